#include "Ostrabel/Services/OCR/VisionOCRService.h"

#include "Platform/TesseractEngine.h"

#include <QPainter>
#include <QThreadPool>
#include <QTransform>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <exception>

namespace {

// Fragments lower than this fraction of the image height are ignored.
constexpr double kMinimumTextHeight = 0.012;

// Recognition has a pool of its own, so that a request never waits behind work that is itself
// waiting for recognition.
QThreadPool& recognitionPool()
{
    static auto* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return p;
    }();
    return *pool;
}

struct Outcome {
    QList<OCRTextBlock> blocks;
    QString error;
};

// The bitmap turned so that its text stands upright.
QImage upright(const QImage& image, OCRImageOrientation orientation)
{
    switch (orientation) {
    case OCRImageOrientation::up:
        return image;
    case OCRImageOrientation::upMirrored:
        return image.mirrored(true, false);
    case OCRImageOrientation::down:
        return image.transformed(QTransform().rotate(180));
    case OCRImageOrientation::downMirrored:
        return image.mirrored(false, true);
    case OCRImageOrientation::leftMirrored:
        return image.transformed(QTransform().rotate(90)).mirrored(true, false);
    case OCRImageOrientation::right:
        return image.transformed(QTransform().rotate(90));
    case OCRImageOrientation::rightMirrored:
        return image.transformed(QTransform().rotate(90)).mirrored(false, true);
    case OCRImageOrientation::left:
        return image.transformed(QTransform().rotate(270));
    }
    return image;
}

// The grey copy of an image in one of the usual 32-bit formats whose pixels are all opaque and
// neutral (red, green and blue alike), as pages rendered from PDF files and grey scans are; nothing
// for any other image. Grey is then each pixel's own value, which is what the colour-managed
// conversion gives for such pixels as well, at a fraction of its cost.
std::optional<QImage> neutralGrey(const QImage& image)
{
    const QImage::Format format = image.format();
    const bool argb = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32
        || format == QImage::Format_ARGB32_Premultiplied;
    const bool rgba = format == QImage::Format_RGBX8888 || format == QImage::Format_RGBA8888
        || format == QImage::Format_RGBA8888_Premultiplied;
    if (!argb && !rgba)
        return std::nullopt;
    const bool alpha = image.hasAlphaChannel();
    QImage grey(image.size(), QImage::Format_Grayscale8);
    if (grey.isNull())
        return std::nullopt;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        uchar* out = grey.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            int red, green, blue, opacity;
            if (argb) {
                const QRgb pixel = reinterpret_cast<const QRgb*>(row)[x];
                red = qRed(pixel);
                green = qGreen(pixel);
                blue = qBlue(pixel);
                opacity = qAlpha(pixel);
            } else {
                red = row[4 * x];
                green = row[4 * x + 1];
                blue = row[4 * x + 2];
                opacity = row[4 * x + 3];
            }
            if ((alpha && opacity != 255) || red != green || green != blue)
                return std::nullopt;
            out[x] = static_cast<uchar>(red);
        }
    }
    return grey;
}

// Whether every pixel of an image in one of the usual 32-bit formats with alpha is opaque; false
// for other formats.
bool opaqueThroughout(const QImage& image)
{
    const bool argb = image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_ARGB32_Premultiplied;
    const bool rgba
        = image.format() == QImage::Format_RGBA8888 || image.format() == QImage::Format_RGBA8888_Premultiplied;
    if (!argb && !rgba)
        return false;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const uchar alpha = argb ? qAlpha(reinterpret_cast<const QRgb*>(row)[x]) : row[4 * x + 3];
            if (alpha != 255)
                return false;
        }
    }
    return true;
}

// 8-bit grey, with transparent parts read as white paper.
QImage greyOnWhite(const QImage& image)
{
    if (std::optional<QImage> grey = neutralGrey(image))
        return std::move(*grey);
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_Grayscale8);
    // Pages rendered onto white carry an alpha channel that is opaque throughout: drawing them onto
    // white would change no pixel and costs more than the conversion itself.
    if (opaqueThroughout(image))
        return image.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_Grayscale8);
    QImage opaque(image.size(), QImage::Format_RGB32);
    opaque.fill(Qt::white);
    {
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
    }
    return opaque.convertToFormat(QImage::Format_Grayscale8);
}

// The fast level reads a smaller copy of the page.
constexpr double kFastScale = 0.75;

TesseractReadOptions readOptions(int imageHeight)
{
    TesseractReadOptions options;
    // One uniform block of text suits receipts best; full layout analysis cuts prices off their lines.
    options.pageSegMode = 6;
    options.sourceResolution = 300;
    // Whole lines: the parser reads receipts better from them than from phrases cut at wide gaps.
    options.unit = TesseractFragmentUnit::line;
    options.thresholdingMethod = 0;
    options.minimumFragmentHeight = kMinimumTextHeight * imageHeight;
    // Tesseract's second look at badly read words as light text on dark ground re-reads mostly
    // specks and rules on receipts; it cost about a tenth of the read on scanned receipts and
    // changed no recognised total, date or shop name, so neither level takes it.
    options.invertedTextCheck = false;
    return options;
}

QImage forLevel(const QImage& grey, OCRRecognitionLevel level)
{
    if (level == OCRRecognitionLevel::accurate)
        return grey;
    const int width = std::max(1, static_cast<int>(grey.width() * kFastScale));
    const int height = std::max(1, static_cast<int>(grey.height() * kFastScale));
    return grey.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

Outcome recognize(const QImage& image, OCRImageOrientation orientation, OCRRecognitionLevel recognitionLevel,
    bool usesLanguageCorrection, const std::optional<QStringList>& recognitionLanguages,
    const CancellationToken& cancellation)
{
    const std::function<bool()> cancelled = [cancellation] { return cancellation.isCancelled(); };
    if (cancelled())
        return { {}, QStringLiteral("The recognition request was cancelled.") };
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        return { {}, QStringLiteral("The image to recognize is empty.") };

    try {
        const QImage grey = forLevel(greyOnWhite(upright(image, orientation)), recognitionLevel);
        const QString languages = TesseractLanguages::forIdentifiers(recognitionLanguages);
        auto engine = TesseractEnginePool::shared().acquire(languages, usesLanguageCorrection);
        const auto fragments = engine->read(grey, readOptions(grey.height()), cancelled);
        if (!fragments)
            return { {}, QStringLiteral("The recognition request was cancelled.") };

        const double width = grey.width();
        const double height = grey.height();
        Outcome outcome;
        outcome.blocks.reserve(fragments->size());
        for (const TesseractFragment& fragment : *fragments) {
            const QRect& box = fragment.box;
            // Lower-left origin: the box's y is the distance of its bottom edge from the page's bottom.
            const QRectF normalized(box.x() / width, (height - box.y() - box.height()) / height, box.width() / width,
                box.height() / height);
            outcome.blocks.append({ fragment.text, fragment.confidence, normalized });
        }
        return outcome;
    } catch (const std::exception& error) {
        return { {}, QString::fromUtf8(error.what()) };
    }
}

} // namespace

VisionOCRService::~VisionOCRService() = default;

QCoro::Task<QList<OCRTextBlock>> VisionOCRService::recognizeText(QImage in, OCRImageOrientation orientation,
    OCRRecognitionLevel recognitionLevel, bool usesLanguageCorrection, std::optional<QStringList> recognitionLanguages,
    CancellationToken cancellation)
{
    // The worker leaves its outcome in a place of its own that outlives both sides; the awaiting
    // coroutine reads it once the worker has finished.
    const auto outcome = std::make_shared<Outcome>();
    QFuture<void> done = QtConcurrent::run(&recognitionPool(), [=] {
        *outcome
            = recognize(in, orientation, recognitionLevel, usesLanguageCorrection, recognitionLanguages, cancellation);
    });
    co_await done;
    if (!outcome->error.isEmpty())
        throw OCRRecognitionError(outcome->error);
    co_return outcome->blocks;
}
