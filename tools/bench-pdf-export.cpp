// Measures the PDF export: N receipts with five items each and a page image of about 1 MB (a
// scanned US Letter page, PNG), exported into one document. Prints seconds per run and the file
// size; --out keeps the last document for a look.
//
// For reference it then runs `img2pdf` over the same page images (one process for all of them,
// as the export is one call) and prints the export's time and size against it; without img2pdf
// on the PATH the reference is skipped.
//
//   bench-pdf-export [--receipts N] [--runs R] [--out FILE]
#include "Ostrabel/macOS/ReceiptMacPDFExporter.h"
#include "Shared/macOS/MacImageIO.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "tools/ToolUsage.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>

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
        painter.drawText(80, 120 + row * 36,
            QStringLiteral("ITEM %1 OF RECEIPT %2 ........ %3.%4")
                .arg(row)
                .arg(seed)
                .arg(row * 3 + 1)
                .arg(seed % 100, 2, 10, QLatin1Char('0')));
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

// img2pdf over the same page images, written to files first (not timed).
void referenceImg2pdf(const QList<ReceiptDocument>& documents, double exportSeconds, qint64 exportBytes)
{
    const QString img2pdf = QStandardPaths::findExecutable(QStringLiteral("img2pdf"));
    if (img2pdf.isEmpty()) {
        std::printf("img2pdf not found: reference skipped\n");
        return;
    }
    QTemporaryDir dir;
    QStringList arguments;
    for (qsizetype n = 0; n < documents.size(); ++n) {
        const QString path = dir.filePath(QStringLiteral("page-%1.png").arg(n, 5, 10, QLatin1Char('0')));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(documents[n].sourceImageData->bytes()) < 0) {
            std::printf("could not write the page images: reference skipped\n");
            return;
        }
        arguments << path;
    }
    const QString out = dir.filePath(QStringLiteral("img2pdf.pdf"));
    arguments << QStringLiteral("-o") << out;
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(img2pdf, arguments);
    const bool finished = process.waitForFinished(-1);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::printf("img2pdf failed: reference skipped\n");
        return;
    }
    const qint64 bytes = QFileInfo(out).size();
    std::printf("img2pdf of the same images: %.2f s, file %.1f MB; export/img2pdf time %.2f, size %.2f\n", seconds,
        bytes / 1048576.0, exportSeconds / seconds, bytes > 0 ? double(exportBytes) / bytes : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    if (printedUsage(argc, argv, "bench-pdf-export [--receipts N] [--runs N] [--out FILE]"))
        return 0;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const ToolArguments arguments(app.arguments());
    const int receipts = arguments.intValue(QStringLiteral("--receipts"), 100);
    const int runs = arguments.intValue(QStringLiteral("--runs"), 3);
    const QString out = arguments.value(QStringLiteral("--out"));

    QList<ReceiptDocument> documents;
    qint64 imageBytes = 0;
    for (int n = 0; n < receipts; ++n) {
        documents << makeReceipt(n, scannedPage(n));
        imageBytes += documents.last().sourceImageData->size();
    }
    std::printf(
        "%d receipts, page images %.2f MB on average\n", receipts, receipts ? imageBytes / 1048576.0 / receipts : 0.0);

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
    const double exportSeconds = seconds.isEmpty() ? 0.0 : seconds[seconds.size() / 2];
    std::printf("median %.2f s, file %.1f MB (%lld bytes)\n", exportSeconds, pdf.size() / 1048576.0,
        static_cast<long long>(pdf.size()));
    referenceImg2pdf(documents, exportSeconds, pdf.size());
    if (!out.isEmpty()) {
        QFile file(out);
        if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
            return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
