#include "Shared/macOS/MacImageIO.h"

#include "Ostrabel/Localization/Localization.h"
#include "Platform/LocalFiles.h"
#include "Shared/macOS/FilePanelPresenter.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSaveFile>
#include <QtEndian>

#include <QFile>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <libheif/heif.h>
#include <poppler/GlobalParams.h>
#include <poppler/PDFDoc.h>
#include <poppler/Page.h>
#include <poppler/SplashOutputDev.h>
#include <poppler/goo/GooString.h>
#include <poppler/splash/SplashBitmap.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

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

// Decoder warnings (libpng's, "Corrupt JPEG data", the format plugins') are no concern of the user's
// terminal: a file that cannot be read fails as unreadable, and one that can is read.
bool isImageInputCategory(const char* name)
{
    return std::strncmp(name, "qt.gui.imageio", 14) == 0 || std::strncmp(name, "qt.imageformats", 15) == 0;
}

QLoggingCategory::CategoryFilter previousCategoryFilter = nullptr;

void filterImageInputCategories(QLoggingCategory* category)
{
    if (previousCategoryFilter)
        previousCategoryFilter(category);
    if (isImageInputCategory(category->categoryName())) {
        for (QtMsgType type : { QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg })
            category->setEnabled(type, false);
    }
}

void quietenImageInput()
{
    static std::once_flag once;
    std::call_once(once, [] { previousCategoryFilter = QLoggingCategory::installFilter(&filterImageInputCategories); });
}

// A file to read, by the bytes of its name (which need not be valid UTF-8) and by a text of the
// name for its extension.
struct InputFile {
    QByteArray native;
    QString name;
};

InputFile inputFile(const QUrl& url)
{
    InputFile file { LocalFiles::nativePath(url), QString() };
    if (file.native.isEmpty())
        unreadable();
    // Only regular files (or links to them) are read: a FIFO or a device would block or never end.
    struct stat status { };
    if (::stat(file.native.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        unreadable();
    file.name = QFile::decodeName(file.native);
    quietenImageInput();
    return file;
}

bool isPDF(const InputFile& file)
{
    return QFileInfo(file.name).suffix().toLower() == QLatin1String("pdf");
}

// Opens `device` on the file itself, never on what has taken its place since it was checked; it
// keeps the text of the name, whose extension the image reader takes as a hint.
bool open(const InputFile& input, QFile& device)
{
    const int fd = LocalFiles::openRegularFile(input.native, LocalFiles::Links::follow);
    if (fd < 0)
        return false;
    device.setFileName(input.name);
    if (!device.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

// The first bytes of a file; empty when it cannot be read.
QByteArray head(const InputFile& input, qint64 size)
{
    QFile file;
    if (!open(input, file))
        return QByteArray();
    return file.read(size);
}

void quietPoppler(ErrorCategory, Goffset, const char*) { }

std::unique_ptr<PDFDoc> openPDF(const InputFile& path)
{
    // Poppler's shared settings, for the whole process; counted with the Qt binding's.
    static GlobalParamsIniter poppler(&quietPoppler);
    // A file that does not start like a PDF is refused at once: Poppler would scan all of it for a
    // cross-reference table first, which takes close to a minute for gigabytes.
    if (!head(path, 1024).contains("%PDF-"))
        unreadable();
    auto document = std::make_unique<PDFDoc>(std::make_unique<GooString>(path.native.constData()));
    // A locked document does not open without its password.
    if (!document->isOk() || document->getNumPages() <= 0)
        unreadable();
    return document;
}

// The page's own media box as the file states it, inherited from the page tree when the page has
// none. Poppler puts Letter in place of an empty box, which would hide a page that has no area.
std::optional<PDFRectangle> statedMediaBox(PDFDoc& document, Page& page)
{
    Object node = document.getXRef()->fetch(page.getRef());
    for (int depth = 0; depth < 64 && node.isDict(); ++depth) {
        Object box = node.dictLookup("MediaBox");
        if (box.isArray()) {
            if (box.arrayGetLength() != 4)
                return PDFRectangle(0, 0, 0, 0);
            double values[4];
            for (int i = 0; i < 4; ++i) {
                Object value = box.arrayGet(i);
                if (!value.isNum())
                    return PDFRectangle(0, 0, 0, 0);
                values[i] = value.getNum();
            }
            return PDFRectangle(values[0], values[1], values[2], values[3]);
        }
        node = node.dictLookup("Parent");
    }
    return std::nullopt;
}

QImage renderPage(const InputFile& path, int index)
{
    std::unique_ptr<PDFDoc> document = openPDF(path);
    if (index < 0 || index >= document->getNumPages())
        unreadable();
    Page* page = document->getPage(index + 1);
    if (!page)
        unreadable();

    // The page rectangle is the media box, whatever smaller crop box the page also has; the page's
    // own rotation is applied, as every viewer shows it.
    if (const auto stated = statedMediaBox(*document, *page)) {
        const double w = std::abs(stated->x2 - stated->x1);
        const double h = std::abs(stated->y2 - stated->y1);
        if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0)
            unreadable();
    }
    const PDFRectangle* box = page->getMediaBox();
    double width = box->x2 - box->x1;
    double height = box->y2 - box->y1;
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0)
        unreadable();
    if (page->getRotate() % 180 != 0)
        std::swap(width, height);
    const double scale = std::min(MacImageIO::kPageRenderSide / std::max(width, height), MacImageIO::kMaximumPageScale);
    const int pixelWidth = std::max(1, static_cast<int>(width * scale));
    const int pixelHeight = std::max(1, static_cast<int>(height * scale));

    SplashColor white = { 255, 255, 255, 255 };
    SplashOutputDev output(splashModeXBGR8, 4, false, white);
    output.setFontAntialias(true);
    output.setVectorAntialias(true);
    output.startDoc(document.get());
    document->displayPageSlice(&output, index + 1, 72.0 * scale, 72.0 * scale, 0, /* useMediaBox */ true,
        /* crop */ false, /* printing */ false, 0, 0, pixelWidth, pixelHeight);
    SplashBitmap* rendered = output.getBitmap();
    if (!rendered || rendered->getWidth() <= 0 || rendered->getHeight() <= 0)
        unreadable();
    const QImage view(rendered->getDataPtr(), rendered->getWidth(), rendered->getHeight(), rendered->getRowSize(),
        QImage::Format_RGB32);

    // The bitmap has exactly the page's size at the scale, and transparent parts come out white.
    QImage bitmap(pixelWidth, pixelHeight, QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull())
        unreadable();
    bitmap.fill(Qt::white);
    QPainter painter(&bitmap);
    painter.drawImage(0, 0, view);
    painter.end();
    return bitmap;
}

quint32 pngChecksum(const char* data, int size)
{
    quint32 crc = 0xFFFFFFFFu;
    for (int index = 0; index < size; ++index) {
        crc ^= static_cast<quint8>(data[index]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Whether a file that starts like a PNG has a header the PNG decoder accepts. The decoder reports
// a header it refuses on standard error itself, out of reach of Qt's logging, so such files are
// refused here first: the same limits as libpng's, including its default of a million pixels on
// either side, and the header's checksum.
bool hasAcceptablePNGHeader(const InputFile& path)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    const QByteArray bytes = head(path, 33);
    if (!bytes.startsWith(signature))
        return true;
    if (bytes.size() < 33 || qFromBigEndian<quint32>(bytes.constData() + 8) != 13 || bytes.mid(12, 4) != "IHDR"
        || qFromBigEndian<quint32>(bytes.constData() + 29) != pngChecksum(bytes.constData() + 12, 17))
        return false;
    const quint32 width = qFromBigEndian<quint32>(bytes.constData() + 16);
    const quint32 height = qFromBigEndian<quint32>(bytes.constData() + 20);
    const int depth = static_cast<unsigned char>(bytes[24]);
    const int colour = static_cast<unsigned char>(bytes[25]);
    constexpr quint32 kLargestSide = 1000000;
    if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide)
        return false;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
        return false;
    switch (colour) {
    case 0: // grey, any depth
        break;
    case 3: // palette
        if (depth > 8)
            return false;
        break;
    case 2: // RGB, grey with alpha, RGBA
    case 4:
    case 6:
        if (depth < 8)
            return false;
        break;
    default:
        return false;
    }
    // Compression, filter and interlace methods.
    return bytes[26] == 0 && bytes[27] == 0 && (bytes[28] == 0 || bytes[28] == 1);
}

QImageReader& configured(QImageReader& reader)
{
    static std::once_flag limit;
    std::call_once(limit, [] { QImageReader::setAllocationLimit(kDecoderAllocationLimitMegabytes); });
    reader.setAutoTransform(true);
    return reader;
}

// HEIF and HEIC (what phone cameras save) and AVIF, which Qt cannot read, go through libheif.
bool isHEIF(const InputFile& path)
{
    const QByteArray bytes = head(path, 64);
    return !bytes.isEmpty()
        && heif_check_filetype(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<int>(bytes.size()))
        == heif_filetype_yes_supported;
}

struct HeifImage {
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    ~HeifImage()
    {
        heif_image_release(image);
        heif_image_handle_release(handle);
        heif_context_free(context);
    }
};

// A decoded image whose longer side is within the page limit, scaled down smoothly when it is not.
QImage withinSideLimit(QImage image)
{
    if (std::max(image.width(), image.height()) > MacImageIO::kMaximumImageSide)
        image = image.scaled(MacImageIO::kMaximumImageSide, MacImageIO::kMaximumImageSide, Qt::KeepAspectRatio,
            Qt::SmoothTransformation);
    if (image.isNull())
        unreadable();
    return image;
}

// Opens the file's primary image, the one a viewer shows; unreadable when there is none.
void openHEIF(const InputFile& path, HeifImage& heif)
{
    if (!heif.context
        || heif_context_read_from_file(heif.context, path.native.constData(), nullptr).code != heif_error_Ok
        || heif_context_get_primary_image_handle(heif.context, &heif.handle).code != heif_error_Ok || !heif.handle)
        unreadable();
}

QImage decodeHEIF(const InputFile& path)
{
    HeifImage heif;
    openHEIF(path, heif);
    // The same bound as for the other decoders, before anything is allocated.
    const qint64 pixels = qint64(heif_image_handle_get_width(heif.handle)) * heif_image_handle_get_height(heif.handle);
    if (pixels <= 0 || pixels * 4 > qint64(kDecoderAllocationLimitMegabytes) * 1024 * 1024)
        unreadable();
    // Decoding applies the file's rotation and mirroring, so the picture comes out upright.
    if (heif_decode_image(heif.handle, &heif.image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code
        != heif_error_Ok)
        unreadable();
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(heif.image, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(heif.image, heif_channel_interleaved);
    const int height = heif_image_get_height(heif.image, heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0)
        unreadable();
    QImage image = QImage(plane, width, height, stride, QImage::Format_RGBA8888).copy();
    return withinSideLimit(std::move(image));
}

QImage decodeImage(const InputFile& path, int index)
{
    if (index != 0)
        unreadable();
    if (isHEIF(path))
        return decodeHEIF(path);
    QFile device;
    if (!hasAcceptablePNGHeader(path) || !open(path, device))
        unreadable();
    QImageReader reader(&device);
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
    return withinSideLimit(std::move(image));
}

struct Count {
    int count = 0;
    std::exception_ptr failure;
};

QCoro::Task<int> awaitCount(QFuture<Count> counting)
{
    const Count result = co_await counting;
    if (result.failure)
        std::rethrow_exception(result.failure);
    co_return result.count;
}

} // namespace

MacImageIO::ImageError::ImageError(Case kind)
    : m_kind(kind)
{
}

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
    const InputFile path = inputFile(at);
    if (isPDF(path))
        return openPDF(path)->getNumPages();
    // Only the first frame of an image file is imported, however many it holds.
    if (isHEIF(path)) {
        HeifImage heif;
        openHEIF(path, heif);
        return 1;
    }
    QFile device;
    if (!hasAcceptablePNGHeader(path) || !open(path, device))
        unreadable();
    QImageReader reader(&device);
    configured(reader);
    if (!reader.canRead())
        unreadable();
    return 1;
}

QCoro::Task<int> MacImageIO::imageCountInBackground(const QUrl& at)
{
    // Not a coroutine itself: the URL is copied into the work, and the work's failure comes back as
    // a value, since the thread pool only carries its own exception type.
    return awaitCount(QtConcurrent::run([at] {
        Count result;
        try {
            result.count = imageCount(at);
        } catch (...) {
            result.failure = std::current_exception();
        }
        return result;
    }));
}

QImage MacImageIO::image(const QUrl& at, int index)
{
    const InputFile path = inputFile(at);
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
    // Read through libheif rather than Qt.
    for (const char* type : { "image/heic", "image/heif", "image/avif" }) {
        if (!types.contains(QLatin1String(type)))
            types << QString::fromLatin1(type);
    }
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
