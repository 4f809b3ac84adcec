#include "Shared/macOS/MacImageIO.h"

#include "Ostrabel/Localization/Localization.h"
#include "Ostrabel/macOS/FilePanelPresenter.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSaveFile>

#include <poppler/qt6/poppler-qt6.h>

#include <cmath>
#include <memory>
#include <mutex>

namespace {

constexpr const char* kUnreadableText = QT_TRANSLATE_NOOP("Localization", "Unable to read this image or PDF.");
constexpr const char* kEmptyClipboardText = QT_TRANSLATE_NOOP("Localization", "Copy an image to the clipboard first.");

// Enough for the decoder's full-size buffer of a 16000 × 12000 photograph at four bytes a pixel,
// which it then scales down to the image side limit; a header claiming more is refused before
// anything is allocated.
constexpr int kDecoderAllocationLimitMegabytes = 1024;

[[noreturn]] void unreadable()
{
    throw MacImageIO::ImageError(MacImageIO::ImageError::unreadable);
}

QString localPath(const QUrl& url)
{
    if (!url.isLocalFile())
        unreadable();
    const QString path = url.toLocalFile();
    if (path.isEmpty())
        unreadable();
    return path;
}

bool isPDF(const QString& path)
{
    return QFileInfo(path).suffix().toLower() == QLatin1String("pdf");
}

void quietPoppler(const QString&, const QVariant&) {}

std::unique_ptr<Poppler::Document> openPDF(const QString& path)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { Poppler::setDebugErrorFunction(&quietPoppler, QVariant()); });
    if (!QFileInfo(path).isFile())
        unreadable();
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked() || document->numPages() <= 0)
        unreadable();
    return document;
}

QImageReader& configured(QImageReader& reader)
{
    static std::once_flag limit;
    std::call_once(limit, [] { QImageReader::setAllocationLimit(kDecoderAllocationLimitMegabytes); });
    reader.setAutoTransform(true);
    return reader;
}

QImage renderPage(const QString& path, int index)
{
    std::unique_ptr<Poppler::Document> document = openPDF(path);
    if (index < 0 || index >= document->numPages())
        unreadable();
    std::unique_ptr<Poppler::Page> page(document->page(index));
    if (!page)
        unreadable();

    const QSizeF points = page->pageSizeF();
    const double width = points.width();
    const double height = points.height();
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0)
        unreadable();
    const double scale = std::min(MacImageIO::kPageRenderSide / std::max(width, height), MacImageIO::kMaximumPageScale);
    const int pixelWidth = std::max(1, static_cast<int>(width * scale));
    const int pixelHeight = std::max(1, static_cast<int>(height * scale));

    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    document->setPaperColor(Qt::white);
    const QImage rendered = page->renderToImage(72.0 * scale, 72.0 * scale, 0, 0, pixelWidth, pixelHeight);
    if (rendered.isNull())
        unreadable();

    // The bitmap has exactly the page's size at the scale, and transparent parts come out white.
    QImage bitmap(pixelWidth, pixelHeight, QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull())
        unreadable();
    bitmap.fill(Qt::white);
    QPainter painter(&bitmap);
    painter.drawImage(0, 0, rendered);
    painter.end();
    return bitmap;
}

QImage decodeImage(const QString& path, int index)
{
    if (index != 0)
        unreadable();
    QImageReader reader(path);
    configured(reader);
    if (!reader.canRead())
        unreadable();

    // Scale the first frame down while decoding when its longer side exceeds the limit. The size
    // is the one before the orientation is applied; turning keeps the longer side.
    const QSize size = reader.size();
    const int longer = std::max(size.width(), size.height());
    if (size.isValid() && longer > MacImageIO::kMaximumImageSide) {
        const double factor = static_cast<double>(MacImageIO::kMaximumImageSide) / longer;
        reader.setScaledSize(QSize(std::max(1, static_cast<int>(size.width() * factor)),
                                   std::max(1, static_cast<int>(size.height() * factor))));
    }
    QImage image;
    if (!reader.read(&image) || image.isNull())
        unreadable();
    if (std::max(image.width(), image.height()) > MacImageIO::kMaximumImageSide)
        image = image.scaled(MacImageIO::kMaximumImageSide, MacImageIO::kMaximumImageSide, Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    if (image.isNull())
        unreadable();
    return image;
}

}  // namespace

MacImageIO::ImageError::ImageError(Case kind) : m_kind(kind) {}

QString MacImageIO::ImageError::localizedDescription() const
{
    return localizedDescription(m_kind);
}

QString MacImageIO::ImageError::localizedDescription(Case kind)
{
    switch (kind) {
    case unreadable:
        return Localization::string(kUnreadableText);
    case emptyClipboard:
        return Localization::string(kEmptyClipboardText);
    }
    return Localization::string(kUnreadableText);
}

int MacImageIO::imageCount(const QUrl& at)
{
    const QString path = localPath(at);
    if (isPDF(path))
        return openPDF(path)->numPages();
    QImageReader reader(path);
    configured(reader);
    // Only the first frame of an image file is imported, however many it holds.
    if (!reader.canRead())
        unreadable();
    return 1;
}

QImage MacImageIO::image(const QUrl& at, int index)
{
    const QString path = localPath(at);
    return isPDF(path) ? renderPage(path, index) : decodeImage(path, index);
}

QByteArray MacImageIO::png(const QImage& image)
{
    if (image.isNull())
        unreadable();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        unreadable();
    buffer.close();
    return bytes;
}

// Access to a file the user chose is not scoped on this platform: whatever the process may read it
// reads, so the page input opens files directly and has nothing to start or stop around a call.

MacImageIO::WriteError::WriteError(const QString& description)
    : m_description(description)
{
}

std::optional<QUrl> MacImageIO::fileURL(const QVariant& item)
{
    std::optional<QUrl> candidate;
    if (item.metaType() == QMetaType::fromType<QUrl>()) {
        candidate = item.toUrl();
    } else if (item.metaType() == QMetaType::fromType<QByteArray>()) {
        // A "text/uri-list" entry may end in a line break; the URL is the text before it.
        const QByteArray bytes = item.toByteArray().trimmed();
        const QUrl url = QUrl::fromEncoded(bytes, QUrl::StrictMode);
        if (!bytes.isEmpty() && url.isValid())
            candidate = url;
    }
    if (!candidate || !candidate->isLocalFile())
        return std::nullopt;
    return candidate;
}

QStringList MacImageIO::imageContentTypes()
{
    QStringList types;
    for (const QByteArray& type : QImageReader::supportedMimeTypes())
        types << QString::fromLatin1(type);
    return types;
}

QList<QUrl> MacImageIO::chooseImages(FilePanelPresenter& panels, bool includingPDF, bool multiple)
{
    QStringList types = imageContentTypes();
    if (includingPDF)
        types << QStringLiteral("application/pdf");
    return panels.runOpenPanel(types, multiple);
}

bool MacImageIO::save(const QByteArray& data, const QString& name, const QString& type, FilePanelPresenter& panels)
{
    const std::optional<QUrl> chosen = panels.runSavePanel(name, type);
    if (!chosen || chosen->isEmpty())
        return false;
    if (!chosen->isLocalFile())
        throw WriteError(genericErrorDescription());
    // Written beside the target and renamed over it only when complete, so a failure leaves any
    // existing file untouched.
    QSaveFile file(chosen->toLocalFile());
    if (!file.open(QIODevice::WriteOnly))
        throw WriteError(file.errorString());
    if (file.write(data) != data.size()) {
        const QString description = file.errorString();
        file.cancelWriting();
        throw WriteError(description);
    }
    if (!file.commit())
        throw WriteError(file.errorString());
    return true;
}
