// Measures the PDF export: N receipts with five items each and a page image of about 1 MB (a
// scanned US Letter page, PNG), exported into one document. Prints seconds per run and the file
// size; --out keeps the last document for a look.
//
//   bench-pdf-export [--receipts N] [--runs R] [--out FILE]
#include "Ostrabel/macOS/ReceiptMacPDFExporter.h"
#include "Shared/macOS/MacImageIO.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include "tools/ToolUsage.h"

namespace {

// A page of printed lines on slightly noisy paper; the noise keeps the PNG near 1 MB, as a scan.
QByteArray scannedPage(int seed)
{
    QImage page(1275, 1650, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(28);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int row = 0; row < 40; ++row)
        painter.drawText(80, 120 + row * 36, QStringLiteral("ITEM %1 OF RECEIPT %2 ........ %3.%4")
                                                 .arg(row).arg(seed).arg(row * 3 + 1).arg(seed % 100, 2, 10, QLatin1Char('0')));
    painter.end();
    quint32 x = 2463534242u ^ static_cast<quint32>(seed * 2654435761u);
    for (int y = 0; y < page.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(page.scanLine(y));
        for (int i = 0; i < page.width(); ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            if ((x & 7) == 0) {
                const int grain = static_cast<int>((x >> 8) & 15);
                const int v = std::max(0, qGray(line[i]) - grain);
                line[i] = qRgb(v, v, v);
            }
        }
    }
    return MacImageIO::png(page);
}

ReceiptDocument makeReceipt(int n, const QByteArray& image)
{
    ReceiptDocument d;
    d.createdAt = QDateTime::fromMSecsSinceEpoch(1600000000000LL + n * 60000LL, Qt::UTC);
    d.merchantName = QStringLiteral("Merchant %1").arg(n);
    d.currencyCode = QStringLiteral("USD");
    for (int i = 0; i < 5; ++i) {
        ReceiptItem item;
        item.name = QStringLiteral("Item %1 of receipt %2").arg(i).arg(n);
        item.quantity = 1 + i;
        item.unitPrice = *Decimal::fromString(QStringLiteral("%1.%2").arg(i + 1).arg(n % 100, 2, 10, QLatin1Char('0')));
        d.items << item;
    }
    d.adjustments.tax = *Decimal::fromString("1.19");
    d.sourceImageData = Blob(image);
    return d;
}

}  // namespace

int main(int argc, char** argv)
{
    if (printedUsage(argc, argv, "bench-pdf-export [--receipts N] [--runs N] [--out FILE]"))
        return 0;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int receipts = 100;
    int runs = 3;
    QString out;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--receipts"))
            receipts = args[++i].toInt();
        else if (args[i] == QLatin1String("--runs"))
            runs = args[++i].toInt();
        else if (args[i] == QLatin1String("--out"))
            out = args[++i];
    }

    QList<ReceiptDocument> documents;
    qint64 imageBytes = 0;
    for (int n = 0; n < receipts; ++n) {
        documents << makeReceipt(n, scannedPage(n));
        imageBytes += documents.last().sourceImageData->size();
    }
    std::printf("%d receipts, page images %.2f MB on average\n", receipts,
                receipts ? imageBytes / 1048576.0 / receipts : 0.0);

    // What decoding the page images alone costs, for comparison with the whole export.
    QElapsedTimer decoding;
    decoding.start();
    for (const ReceiptDocument& d : documents)
        QImage::fromData(d.sourceImageData->bytes());
    std::printf("decoding the page images alone: %.2f s\n", decoding.nsecsElapsed() / 1e9);

    QByteArray pdf;
    QList<double> seconds;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        pdf = ReceiptMacPDFExporter::pdf(QStringLiteral("Receipts"), documents);
        seconds << timer.nsecsElapsed() / 1e9;
        std::printf("run %d: %.2f s\n", run + 1, seconds.last());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("median %.2f s, file %.1f MB (%lld bytes)\n", seconds.isEmpty() ? 0.0 : seconds[seconds.size() / 2],
                pdf.size() / 1048576.0, static_cast<long long>(pdf.size()));
    if (!out.isEmpty()) {
        QFile file(out);
        if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
            return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
