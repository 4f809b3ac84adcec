#include "Ostrabel/macOS/ReceiptMacPDFExporter.h"

#include "Platform/DateFormatting.h"
#include "Shared/macOS/MacImageIO.h"

#include <QBuffer>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QImageReader>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// Page geometry in points. Layout positions run bottom-up from the lower left, as on paper; the
// painter's run top-down, so every drawing call turns a layout y into kPageHeight - y.
constexpr double kPageHeight = 792;
constexpr double kMargin = 48;
constexpr double kColumnWidth = 516;
constexpr double kTopOfPage = 744;
constexpr double kLowestParagraphStart = 76;
constexpr double kEmptyParagraphAdvance = 18;
constexpr double kMinimumParagraphAdvance = 18;
constexpr double kParagraphSpacing = 5;
constexpr double kMaximumImageHeight = 350;
constexpr double kImageSpacing = 16;
constexpr double kReceiptSpacing = 16;
constexpr double kRegularPointSize = 10;
constexpr double kBoldPointSize = 12;
constexpr double kEmbeddedDotsPerInch = 300;
constexpr double kPointsPerInch = 72;

// The same decoder budget as the page input, so that any image the import stored decodes here too.
constexpr int kDecoderAllocationLimitMegabytes = 1024;

[[noreturn]] void unreadable()
{
    throw MacImageIO::ImageError(MacImageIO::ImageError::unreadable);
}

QFont systemSansFont(double pointSize, bool bold)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setItalic(false);
    // Unhinted outlines with fractional advances: the page is resolution-independent.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Forced line breaks inside a paragraph (notes typed over several lines) stay line breaks.
QString withLineSeparators(QString text)
{
    text.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    text.replace(QLatin1Char('\r'), QChar::LineSeparator);
    return text;
}

// The receipt's source image as a bitmap no larger than it is embedded; nothing when the bytes do
// not decode. Large scans are scaled while decoding where the format allows it. Runs on any thread.
std::optional<QImage> sourceBitmap(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    if (!reader.canRead())
        return std::nullopt;

    const QSize size = reader.size();
    if (size.isValid() && !size.isEmpty()) {
        const QSize limit = ReceiptMacPDFExporter::embeddedPixelLimit(ReceiptMacPDFExporter::drawnSize(size));
        if (size.width() > limit.width() || size.height() > limit.height())
            reader.setScaledSize(size.scaled(limit, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;

    const QSize limit = ReceiptMacPDFExporter::embeddedPixelLimit(ReceiptMacPDFExporter::drawnSize(image.size()));
    if (image.width() > limit.width() || image.height() > limit.height())
        image = image.scaled(limit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (image.isNull())
        return std::nullopt;
    return image;
}

// The receipts' source bitmaps, decoded and scaled on the thread pool while the document is laid
// out. Decoding runs only a few receipts ahead of the layout, so that a long export holds no
// more than a few bitmaps at once; the layout takes them in receipt order.
class SourceBitmaps {
public:
    explicit SourceBitmaps(const QList<ReceiptDocument>& receipts)
        : m_receipts(receipts)
        , m_ahead(std::max(2, QThreadPool::globalInstance()->maxThreadCount() + 2))
    {
        // The decoder budget is process-wide; it is raised here, before any decoder runs.
        if (QImageReader::allocationLimit() < kDecoderAllocationLimitMegabytes)
            QImageReader::setAllocationLimit(kDecoderAllocationLimitMegabytes);
        for (qsizetype i = 0; i < m_receipts.size(); ++i) {
            if (m_receipts[i].sourceImageData)
                m_withImages.append(i);
        }
        while (m_started < m_withImages.size() && m_running.size() < m_ahead)
            startNext();
    }

    // Waits for decodes still running: they may not outlive the export that started them.
    ~SourceBitmaps()
    {
        for (QFuture<std::optional<QImage>>& running : m_running)
            running.waitForFinished();
    }

    SourceBitmaps(const SourceBitmaps&) = delete;
    SourceBitmaps& operator=(const SourceBitmaps&) = delete;

    // The bitmap of receipt `index`; nothing when it has no image or its image does not decode.
    // Indexes are asked for in increasing order.
    std::optional<QImage> take(qsizetype index)
    {
        if (m_taken >= m_withImages.size() || m_withImages[m_taken] != index)
            return std::nullopt;
        ++m_taken;
        QFuture<std::optional<QImage>> next = m_running.takeFirst();
        if (m_started < m_withImages.size())
            startNext();
        return next.result();
    }

private:
    void startNext()
    {
        const Blob image = *m_receipts[m_withImages[m_started++]].sourceImageData;
        m_running.append(
            QtConcurrent::run(QThreadPool::globalInstance(), [image] { return sourceBitmap(image.bytes()); }));
    }

    const QList<ReceiptDocument>& m_receipts;
    const qsizetype m_ahead;
    QList<qsizetype> m_withImages; // indexes of the receipts that have image data
    qsizetype m_started = 0; // how many of them were handed to the pool
    qsizetype m_taken = 0; // how many of them the layout took
    QList<QFuture<std::optional<QImage>>> m_running;
};

// One document being written: the pages, the painter and the layout cursor.
class PDFDocument {
public:
    explicit PDFDocument(QBuffer* buffer)
        : m_writer(buffer)
        , m_regular(systemSansFont(kRegularPointSize, false))
        , m_bold(systemSansFont(kBoldPointSize, true))
    {
        // One device unit is one point, so that layout and drawing share their numbers.
        m_writer.setResolution(static_cast<int>(kPointsPerInch));
        const QPageLayout letter(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(), QPageLayout::Point);
        if (!m_writer.setPageLayout(letter) || !m_painter.begin(&m_writer))
            unreadable();
        m_painter.setPen(Qt::black);
        m_painter.setRenderHint(QPainter::SmoothPixmapTransform);
    }

    // Lays out one paragraph at the cursor, continuing on new pages as long as text remains.
    void paragraph(const QString& text, bool bold)
    {
        if (text.isEmpty()) {
            m_cursor -= kEmptyParagraphAdvance;
            return;
        }

        QTextLayout layout(withLineSeparators(text), bold ? m_bold : m_regular, &m_writer);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setUseDesignMetrics(true);
        // Natural alignment: the leading edge of the paragraph's own direction. The layout takes
        // the alignment as given, so a right-to-left paragraph is aligned right explicitly.
        const bool rightToLeft = text.isRightToLeft();
        option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        option.setAlignment((rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute);
        layout.setTextOption(option);
        QList<QTextLine> lines;
        double y = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(kColumnWidth);
            line.setPosition(QPointF(0, y));
            y += line.height();
            lines.append(line);
        }
        layout.endLayout();
        if (lines.isEmpty())
            unreadable();

        if (m_cursor < kLowestParagraphStart)
            newPage();
        qsizetype first = 0;
        while (first < lines.size()) {
            // The frame is the column from the bottom margin up to the cursor; whole lines only.
            const double available = m_cursor - kMargin;
            qsizetype end = first;
            double height = 0;
            while (end < lines.size() && height + lines[end].height() <= available) {
                height += lines[end].height();
                ++end;
            }
            if (end == first)
                unreadable();

            const QPointF origin(kMargin, (kPageHeight - m_cursor) - lines[first].y());
            m_painter.save();
            for (qsizetype i = first; i < end; ++i)
                lines[i].draw(&m_painter, origin);
            m_painter.restore();

            m_cursor -= ReceiptMacPDFExporter::paragraphAdvance(height);
            first = end;
            if (first < lines.size())
                newPage();
        }
    }

    void image(const QImage& bitmap)
    {
        const QSizeF drawn = ReceiptMacPDFExporter::drawnSize(bitmap.size());
        if (m_cursor - drawn.height() < kMargin)
            newPage();
        m_painter.drawImage(QRectF(QPointF(kMargin, kPageHeight - m_cursor), drawn), bitmap);
        m_cursor -= drawn.height() + kImageSpacing;
    }

    void skip(double points) { m_cursor -= points; }

    void finish()
    {
        if (!m_painter.end())
            unreadable();
    }

private:
    void newPage()
    {
        if (!m_writer.newPage())
            unreadable();
        m_cursor = kTopOfPage;
    }

    QPdfWriter m_writer;
    QPainter m_painter;
    QFont m_regular;
    QFont m_bold;
    double m_cursor = kTopOfPage;
};

QString itemLine(const ReceiptItem& item, const QString& currencyCode)
{
    return item.name + QStringLiteral("   ") + QString::number(item.quantity) + QStringLiteral(" \u00D7 ")
        + item.unitPrice.toString() + QStringLiteral(" = ") + item.lineAmount().toString() + QLatin1Char(' ')
        + currencyCode;
}

void writeReceipt(PDFDocument& document, const ReceiptDocument& receipt, const DateFormatting::Formatter& dates,
    std::optional<QImage> bitmap)
{
    const ReceiptTotals totals = receipt.totals();
    document.paragraph(receipt.merchantName.isEmpty() ? QStringLiteral("Receipt") : receipt.merchantName, true);
    document.paragraph(dates.format(receipt.purchaseDate.value_or(receipt.createdAt)), false);
    for (const ReceiptItem& item : receipt.items)
        document.paragraph(itemLine(item, receipt.currencyCode), false);
    document.paragraph(QStringLiteral("Tax: ") + totals.tax.toString() + QStringLiteral("   Tip: ")
            + totals.tip.toString() + QStringLiteral("   Fees: ") + totals.fees.toString(),
        false);
    document.paragraph(
        QStringLiteral("Total: ") + totals.total.toString() + QLatin1Char(' ') + receipt.currencyCode, true);
    if (receipt.notes && !receipt.notes->isEmpty())
        document.paragraph(*receipt.notes, false);
    if (bitmap)
        document.image(*bitmap);
    document.skip(kReceiptSpacing);
}

} // namespace

QByteArray ReceiptMacPDFExporter::pdf(const QString& name, const QList<ReceiptDocument>& receipts)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        unreadable();
    {
        SourceBitmaps bitmaps(receipts);
        const DateFormatting::Formatter dates(DateFormatting::Formatter::Style::abbreviated);
        PDFDocument document(&buffer);
        document.paragraph(name, true);
        for (qsizetype i = 0; i < receipts.size(); ++i) {
            std::optional<QImage> bitmap = bitmaps.take(i);
            writeReceipt(document, receipts[i], dates, std::move(bitmap));
        }
        document.finish();
    }
    buffer.close();
    if (bytes.isEmpty())
        unreadable();
    return bytes;
}

double ReceiptMacPDFExporter::paragraphAdvance(double height)
{
    return std::max(std::ceil(height) + kParagraphSpacing, kMinimumParagraphAdvance);
}

QSizeF ReceiptMacPDFExporter::drawnSize(QSize pixels)
{
    if (pixels.isEmpty())
        return QSizeF();
    const double scale = std::min(kColumnWidth / pixels.width(), kMaximumImageHeight / pixels.height());
    return QSizeF(pixels.width() * scale, pixels.height() * scale);
}

QSize ReceiptMacPDFExporter::embeddedPixelLimit(QSizeF drawn)
{
    const double pixelsPerPoint = kEmbeddedDotsPerInch / kPointsPerInch;
    return QSize(std::max(1, static_cast<int>(std::ceil(drawn.width() * pixelsPerPoint - 1e-6))),
        std::max(1, static_cast<int>(std::ceil(drawn.height() * pixelsPerPoint - 1e-6))));
}
