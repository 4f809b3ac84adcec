/*
 * Exercises MacImageIO on real files: counting the images or pages in a file, decoding one of them
 * by index, and encoding to PNG. The helpers at the top build images, PDFs, TIFFs and HEICs in
 * memory, some of them byte by byte, and the fixture writes them into a temporary folder so that
 * the code under test gets file URLs. expectUnreadable states the shared contract for bad input:
 * one error kind with one message. Later tests cover special files, names that are not UTF-8, and
 * decoder messages that must not reach the log or the terminal.
 */
#include "Platform/LocalFiles.h"
#include "Shared/macOS/MacImageIO.h"
#include "tests/support/BadFiles.h"
#include "tests/support/FileFixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtEndian>

#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <qcoro/qcorotask.h>

#include "Platform/BlockingWait.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using BadFiles::encoded;
using BadFiles::handmadePDF;
using BadFiles::pngClaiming;

class MacImageIOTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    QUrl write(const QString& name, const QByteArray& bytes)
    {
        return FileFixtures::writeFile(dir.filePath(name), bytes);
    }

    // A PDF made by Qt with one page per size, each in points, with a black bar across its top.
    QUrl writePDF(const QString& name, const QList<QSizeF>& pages)
    {
        // The bar is 4000 points wide so that it spans even the widest page used here, which is
        // 3000 points.
        return FileFixtures::writePDF(dir.filePath(name), pages, QRectF(0, 0, 4000, 10));
    }
};

// Only the top left is red, half the width and a quarter of the height, and the rest is white.
// This lack of symmetry lets a test see whether a picture was turned: at 300 by 200 the red area
// is 150 by 50.
QImage sampleImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 4, Qt::red);
    return image;
}

QByteArray onePagePDF(const QByteArray& mediaBox)
{
    return handmadePDF({ "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox " + mediaBox + " >>" });
}

// A JPEG carrying the Exif orientation `orientation` (6: the camera was turned a quarter clockwise).
QByteArray jpegWithOrientation(const QImage& image, quint16 orientation)
{
    const QByteArray jpeg = encoded(image, "JPEG");
    // The length is passed explicitly because the data contains zero bytes, at which a plain C
    // string would end. The same holds for the pieces that follow.
    QByteArray tiff("MM\0*\0\0\0\x08", 8);
    tiff += QByteArray("\0\x01", 2); // one entry
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8); // Orientation, SHORT, count 1
    // A two-byte value sits at the front of its four-byte field, so orientation 6 is stored as 00
    // 06 00 00.
    QByteArray value(4, '\0');
    qToBigEndian<quint16>(orientation, value.data());
    tiff += value + QByteArray(4, '\0'); // no next directory
    const QByteArray exif = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    QByteArray length(2, '\0');
    // The segment length counts its own two bytes but not the marker before it. Here exif is 6 +
    // 26 = 32 bytes long, so 34 is written.
    qToBigEndian<quint16>(static_cast<quint16>(exif.size() + 2), length.data());
    segment += length + exif;
    // The segment goes in directly after the two-byte start marker of the JPEG, ahead of
    // everything the encoder wrote.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// A HEIC photograph of `image` whose file says to show it turned by `orientation`; empty when this
// machine's libheif has no HEVC encoder.
QByteArray heicOf(const QImage& image, heif_orientation orientation)
{
    if (!heif_have_encoder_for_format(heif_compression_HEVC))
        return {};
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    heif_context* context = heif_context_alloc();
    heif_image* picture = nullptr;
    heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &picture);
    heif_image_add_plane(picture, heif_channel_interleaved, rgb.width(), rgb.height(), 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
    // Rows are copied one by one because the two sides may pad them differently. Each copy takes
    // the pixels alone, for example 900 bytes for a row of 300 pixels, and steps by the stride
    // that libheif reported.
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(plane + y * stride, rgb.constScanLine(y), static_cast<std::size_t>(rgb.width() * 3));
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
    heif_encoding_options* options = heif_encoding_options_alloc();
    // The pixels are encoded as they are; the turn is only noted in the file, so a reader has to
    // apply it.
    options->image_orientation = orientation;
    heif_context_encode_image(context, picture, encoder, options, nullptr);
    heif_encoding_options_free(options);
    heif_encoder_release(encoder);
    heif_image_release(picture);
    QByteArray bytes;
    // The lambda captures nothing because libheif takes a plain function pointer. The target array
    // travels through userdata instead, and appending allows for data that arrives in several
    // pieces.
    heif_writer writer { 1, [](heif_context*, const void* data, size_t size, void* userdata) {
                            static_cast<QByteArray*>(userdata)->append(
                                static_cast<const char*>(data), static_cast<qsizetype>(size));
                            return heif_error { heif_error_Ok, heif_suberror_Unspecified, "" };
                        } };
    heif_context_write(context, &writer, &bytes);
    heif_context_free(context);
    return bytes;
}

// A one-page PDF drawing a black square at (`x`, `y`) in page space, 40 points wide.
QByteArray pagePDF(const QByteArray& pageEntries, const QByteArray& pagesEntries = {}, int x = 20, int y = 20)
{
    // The stream's Length is computed from this text, so changing the drawing keeps the PDF
    // consistent. pagesEntries goes on the parent node, which is how a test gives the page an
    // inherited MediaBox.
    const QByteArray content = "0 0 0 rg " + QByteArray::number(x) + " " + QByteArray::number(y) + " 40 40 re f";
    return handmadePDF(
        { "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 " + pagesEntries + " >>",
            "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + pageEntries + " >>",
            "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream" });
}

// An uncompressed grey TIFF with one page per size, each page filled with its shade.
QByteArray multiPageTIFF(const QList<std::pair<QSize, quint8>>& pages)
{
    QByteArray tiff("II*\0", 4);
    tiff += QByteArray(4, '\0'); // offset of the first directory, set below
    // Positions of the four-byte links between directories. The first is at byte 4 of the header;
    // each page fills in the last one and adds its own, and the final link stays 0 to end the
    // chain.
    QList<qsizetype> nextOffsetAt { 4 };
    auto put16 = [](QByteArray& b, quint16 v) {
        b += char(v & 0xFF);
        b += char(v >> 8);
    };
    auto put32 = [&](QByteArray& b, quint32 v) {
        put16(b, quint16(v & 0xFFFF));
        put16(b, quint16(v >> 16));
    };
    for (const auto& [size, shade] : pages) {
        const qsizetype data = tiff.size();
        tiff += QByteArray(size.width() * size.height(), char(shade));
        if (tiff.size() % 2)
            tiff += '\0';
        // The directory's position is known only now, after the pixels. For a first page of 30 by
        // 10, the pixels fill bytes 8 to 307 and 308 is written at byte 4. That directory takes 2
        // + 8 * 12 = 98 bytes, so its own link lies at 406.
        qToLittleEndian<quint32>(quint32(tiff.size()), tiff.data() + nextOffsetAt.last());
        // Each row holds tag, type and value. The rows must stay in ascending order of tag, as
        // TIFF requires, and their number must match the 8 written below.
        const quint32 entries[][3] = { { 256, 4, quint32(size.width()) }, { 257, 4, quint32(size.height()) },
            { 258, 3, 8 }, { 259, 3, 1 }, { 262, 3, 1 }, { 273, 4, quint32(data) }, { 278, 4, quint32(size.height()) },
            { 279, 4, quint32(size.width() * size.height()) } };
        put16(tiff, 8);
        for (const auto& entry : entries) {
            put16(tiff, quint16(entry[0]));
            put16(tiff, quint16(entry[1]));
            put32(tiff, 1);
            // Every entry has a four-byte value field. A 16-bit value takes the first half in
            // little-endian order and needs two zero bytes after it, or the entries that follow
            // would be shifted.
            if (entry[1] == 3) {
                put16(tiff, quint16(entry[2]));
                put16(tiff, 0);
            } else {
                put32(tiff, entry[2]);
            }
        }
        nextOffsetAt << tiff.size();
        put32(tiff, 0);
    }
    return tiff;
}

// Runs the call and expects exactly the unreadable error with its user-facing text. Other
// exception types are not caught here and so fail the test. Its checks are non-fatal, which lets
// loops go on to the next case.
void expectUnreadable(const std::function<void()>& call)
{
    try {
        call();
        ADD_FAILURE() << "expected MacImageIO::ImageError::unreadable";
    } catch (const MacImageIO::ImageError& error) {
        EXPECT_EQ(error.kind(), MacImageIO::ImageError::unreadable);
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("Unable to read this image or PDF."));
    }
}

} // namespace

TEST_F(MacImageIOTest, BadInputsAreUnreadableForCountAndImage)
{
    // A truncated image or one that claims too many pixels still has a readable header, and a
    // page without width is still a page: they count as one image until decoded.
    const QStringList countable { QStringLiteral("truncated.jpg"), QStringLiteral("truncated.png"),
        QStringLiteral("zero-width.pdf"), QStringLiteral("huge.png") };
    for (const auto& [name, bytes] : BadFiles::corpus()) {
        SCOPED_TRACE(name.toStdString());
        const QUrl url = write(name, bytes);
        if (countable.contains(name))
            EXPECT_EQ(MacImageIO::imageCount(url), 1);
        else
            expectUnreadable([&] { MacImageIO::imageCount(url); });
        // Decoding must fail for the whole corpus, including the files that were counted as one
        // image above.
        expectUnreadable([&] { MacImageIO::image(url, 0); });
    }
    expectUnreadable([&] { MacImageIO::imageCount(QUrl::fromLocalFile(dir.filePath("missing.png"))); });
    expectUnreadable([&] { MacImageIO::image(QUrl(QStringLiteral("https://example.com/receipt.png")), 0); });
}

TEST_F(MacImageIOTest, ImagesCutShortInTheirDataDecodeOrFailButNeverCrash)
{
    const QByteArray jpeg = encoded(sampleImage(400, 300), "JPEG");
    const QByteArray png = encoded(sampleImage(400, 300), "PNG");
    // Half of each file keeps the header but loses pixel data. Either outcome is accepted, but an
    // image that does come back must have the full size from the header and not a shortened one.
    for (const auto& [name, bytes] : { std::pair { QStringLiteral("half.jpg"), jpeg.left(jpeg.size() / 2) },
             std::pair { QStringLiteral("half.png"), png.left(png.size() / 2) } }) {
        SCOPED_TRACE(name.toStdString());
        const QUrl url = write(name, bytes);
        try {
            const QImage image = MacImageIO::image(url, 0);
            EXPECT_EQ(image.size(), QSize(400, 300));
        } catch (const MacImageIO::ImageError& error) {
            EXPECT_EQ(error.kind(), MacImageIO::ImageError::unreadable);
        }
    }
}

TEST_F(MacImageIOTest, CraftedHugeImageHeaderIsRefusedWithoutAllocating)
{
    // Ten thousand million pixels would take 40 GB at four bytes each, so the size has to be
    // judged from the header before decoding.
    const QUrl url = write(QStringLiteral("huge.png"), pngClaiming(100000, 100000));
    expectUnreadable([&] { MacImageIO::image(url, 0); });
}

TEST_F(MacImageIOTest, PageWithZeroWidthMediaBoxIsUnreadable)
{
    const QUrl url = write(QStringLiteral("flat.pdf"), onePagePDF("[0 0 0 792]"));
    expectUnreadable([&] { MacImageIO::image(url, 0); });
}

TEST_F(MacImageIOTest, PDFPagesRenderAtTheirScaleOntoWhite)
{
    const QUrl url = writePDF(QStringLiteral("RECEIPTS.PDF"), { { 612, 792 }, { 1000, 4000 }, { 3000, 3000 } });
    ASSERT_EQ(MacImageIO::imageCount(url), 3);

    // The sizes fit a scale of 3000 divided by the longer side, but at most 3. For 612 by 792 that
    // is 3, giving 1836 by 2376; for 1000 by 4000 it is 0.75, giving 750 by 3000; for 3000 by 3000
    // it is 1.
    const struct {
        int index;
        QSize size;
    } pages[] = { { 0, { 1836, 2376 } }, { 1, { 750, 3000 } }, { 2, { 3000, 3000 } } };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.index);
        const QImage image = MacImageIO::image(url, page.index);
        EXPECT_EQ(image.size(), page.size);
        EXPECT_EQ(image.format(), QImage::Format_RGBA8888_Premultiplied);
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::white));
        // The bar is 10 points high, which is still 7.5 pixels at the smallest scale of 0.75, so
        // row 2 lies inside it on every page.
        EXPECT_EQ(image.pixelColor(image.width() / 2, 2), QColor(Qt::black));
    }
    expectUnreadable([&] { MacImageIO::image(url, 3); });
    expectUnreadable([&] { MacImageIO::image(url, -1); });
}

TEST_F(MacImageIOTest, FileKindFollowsTheExtensionOnly)
{
    const QByteArray png = encoded(sampleImage(30, 20), "PNG");
    // All three files hold PNG data. Any name that does not end in .pdf leads to the image path,
    // where the content and not the extension selects the decoder.
    for (const QString& name : { QStringLiteral("page.jpeg"), QStringLiteral("page.heic"), QStringLiteral("page") }) {
        SCOPED_TRACE(name.toStdString());
        const QUrl url = write(name, png);
        EXPECT_EQ(MacImageIO::imageCount(url), 1);
        EXPECT_EQ(MacImageIO::image(url, 0).size(), QSize(30, 20));
        expectUnreadable([&] { MacImageIO::image(url, 1); });
    }
    // A PDF under another extension is tried as an image, and an image named .pdf as a PDF.
    const QUrl pdf = writePDF(QStringLiteral("letter.pdf"), { { 612, 792 } });
    QFile::copy(pdf.toLocalFile(), dir.filePath("letter.png"));
    expectUnreadable([&] { MacImageIO::imageCount(QUrl::fromLocalFile(dir.filePath("letter.png"))); });
    // The mixed case matters: .Pdf must be taken for a PDF too, and PNG data then fails as one.
    expectUnreadable([&] { MacImageIO::imageCount(write(QStringLiteral("photo.Pdf"), png)); });
}

TEST_F(MacImageIOTest, PhotoComesBackUprightAndLimitedToTwelveThousandPixels)
{
    const QUrl turned = write(QStringLiteral("turned.jpg"), jpegWithOrientation(sampleImage(40, 20), 6));
    EXPECT_EQ(MacImageIO::image(turned, 0).size(), QSize(20, 40));

    // The longer side is cut to 12000 and the shorter follows in proportion: 16000 by 12000 times
    // 0.75 gives 12000 by 9000.
    QImage photo(16000, 12000, QImage::Format_RGB888);
    photo.fill(QColor(200, 180, 160));
    const QUrl large = write(QStringLiteral("large.jpg"), encoded(photo, "JPEG"));
    // Frees the 576 MB source before the large decode, so that both bitmaps are not in memory
    // together.
    photo = QImage();
    EXPECT_EQ(MacImageIO::image(large, 0).size(), QSize(12000, 9000));
}

TEST_F(MacImageIOTest, PNGRoundTripsAndRefusesANullBitmap)
{
    const QImage image = sampleImage(64, 48);
    const QByteArray bytes = MacImageIO::png(image);
    ASSERT_TRUE(bytes.startsWith("\x89PNG"));
    const QImage decoded = QImage::fromData(bytes, "PNG");
    // QImage compares formats as well as pixels, so the decoded image is first brought to the
    // format of the source.
    EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB32), image);
    expectUnreadable([] { MacImageIO::png(QImage()); });
}

TEST_F(MacImageIOTest, PagesAreSizedAndDrawnFromTheirMediaBox)
{
    // The square's centre is at (520, 720), 72 points below the top of a 792-point page, which at
    // scale 3 is pixel (1560, 216). The cropped case shows that CropBox neither shrinks the page
    // nor hides the square. In the offset case box and square move by 100 together, so the pixel
    // stays. Turned clockwise, the centre lands 720 points from the left and 520 from the top, at
    // (2160, 1560).
    const struct {
        const char* name;
        QByteArray pdf;
        QSize size; // empty: unreadable
        QPoint black; // a pixel of the square drawn at (500, 700) in page space
    } cases[] = {
        { "cropped", pagePDF("/MediaBox [0 0 612 792] /CropBox [0 0 306 396]", {}, 500, 700), { 1836, 2376 },
            { 1560, 216 } },
        { "inherited", pagePDF({}, "/MediaBox [0 0 612 792]", 500, 700), { 1836, 2376 }, { 1560, 216 } },
        { "offset", pagePDF("/MediaBox [100 100 712 892]", {}, 600, 800), { 1836, 2376 }, { 1560, 216 } },
        { "turned", pagePDF("/MediaBox [0 0 612 792] /Rotate 90", {}, 500, 700), { 2376, 1836 }, { 2160, 1560 } },
        { "empty box", pagePDF("/MediaBox [0 0 0 0]"), {}, {} },
        { "empty inherited box", pagePDF({}, "/MediaBox [0 0 0 0]"), {}, {} },
        { "no height", pagePDF("/MediaBox [0 0 612 0]"), {}, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QUrl url = write(QStringLiteral("page.pdf"), c.pdf);
        // Pages with an empty box still count as one; the size is not judged until the page is
        // rendered.
        EXPECT_EQ(MacImageIO::imageCount(url), 1);
        if (c.size.isEmpty()) {
            expectUnreadable([&] { MacImageIO::image(url, 0); });
            continue;
        }
        const QImage image = MacImageIO::image(url, 0);
        EXPECT_EQ(image.size(), c.size);
        EXPECT_EQ(image.pixelColor(c.black), QColor(Qt::black));
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::white));
    }
}

TEST_F(MacImageIOTest, TiffWebPAndHeicPhotosAreRead)
{
    const QImage picture = sampleImage(300, 200);
    const struct {
        const char* name;
        QByteArray bytes;
        QSize size;
        // A quarter turn clockwise takes (5, 5) in the 200-pixel-high picture to (195, 5), so the
        // red area ends up at the top right.
        QPoint red; // where the picture's red top-left corner lands
    } cases[] = {
        { "scan.tiff", encoded(picture, "TIFF"), { 300, 200 }, { 5, 5 } },
        { "photo.webp", encoded(picture, "WEBP"), { 300, 200 }, { 5, 5 } },
        { "IMG_0001.HEIC", heicOf(picture, heif_orientation_normal), { 300, 200 }, { 5, 5 } },
        { "turned.heic", heicOf(picture, heif_orientation_rotate_90_cw), { 200, 300 }, { 195, 5 } },
        { "heic-without-extension", heicOf(picture, heif_orientation_normal), { 300, 200 }, { 5, 5 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty()) << "no encoder for the fixture";
        const QUrl url = write(QString::fromLatin1(c.name), c.bytes);
        EXPECT_EQ(MacImageIO::imageCount(url), 1);
        const QImage image = MacImageIO::image(url, 0);
        EXPECT_EQ(image.size(), c.size);
        const QColor corner = image.pixelColor(c.red);
        // The limits are loose because lossy formats do not give back pure red.
        EXPECT_GT(corner.red(), 200);
        EXPECT_LT(corner.green(), 60);
        expectUnreadable([&] { MacImageIO::image(url, 1); });
    }
    const QUrl pages = write(QStringLiteral("pages.tif"), multiPageTIFF({ { { 30, 10 }, 0 }, { { 50, 40 }, 255 } }));
    // A TIFF with several pages counts as one image, and its second page cannot be reached by
    // index.
    EXPECT_EQ(MacImageIO::imageCount(pages), 1);
    const QImage first = MacImageIO::image(pages, 0);
    EXPECT_EQ(first.size(), QSize(30, 10));
    EXPECT_EQ(first.pixelColor(3, 3), QColor(Qt::black));
    expectUnreadable([&] { MacImageIO::image(pages, 1); });
    ASSERT_TRUE(QImageReader(pages.toLocalFile()).jumpToImage(1)); // the fixture does hold two pages

    // The open panel offers them.
    const QStringList types = MacImageIO::imageContentTypes();
    for (const char* type : { "image/tiff", "image/webp", "image/heic", "image/heif", "image/png", "image/jpeg" })
        EXPECT_TRUE(types.contains(QLatin1String(type))) << type;

    const QByteArray heic = heicOf(picture, heif_orientation_normal);
    expectUnreadable([&] { MacImageIO::image(write(QStringLiteral("cut.heic"), heic.left(heic.size() / 2)), 0); });
}

TEST_F(MacImageIOTest, FilesThatAreNotRegularFilesAreRefusedAtOnce)
{
    // Opening a pipe for reading normally blocks until something writes to it, and /dev/zero has
    // no end. Code that simply opened or read these paths would hang here and not merely fail.
    const QString fifo = dir.filePath(QStringLiteral("pipe.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString fifoPDF = dir.filePath(QStringLiteral("pipe.pdf"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifoPDF).constData(), 0600), 0);
    for (const QString& path : { fifo, fifoPDF, dir.path(), QStringLiteral("/dev/zero") }) {
        SCOPED_TRACE(path.toStdString());
        expectUnreadable([&] { MacImageIO::imageCount(QUrl::fromLocalFile(path)); });
        expectUnreadable([&] { MacImageIO::image(QUrl::fromLocalFile(path), 0); });
    }
}

TEST_F(MacImageIOTest, WhatCannotBeAPDFIsRefusedWithoutReadingItAll)
{
    // A large file of anything but a PDF, with the word deep inside where a damaged PDF could have it.
    const QString path = dir.filePath(QStringLiteral("bogus.pdf"));
    {
        // The inner block closes the file, and so flushes it, before it is read. The PDF marker is
        // placed at byte 2048, beyond the first 1024 bytes where a header is accepted.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(64LL * 1024 * 1024));
        file.seek(2048);
        file.write("%PDF-1.4 trailer << /Root 1 0 R >>");
    }
    expectUnreadable([&] { MacImageIO::imageCount(QUrl::fromLocalFile(path)); });
    expectUnreadable([&] { MacImageIO::image(QUrl::fromLocalFile(path), 0); });
    // The header must come within the first 1024 bytes, as readers of PDF expect it.
    EXPECT_EQ(
        MacImageIO::imageCount(write(QStringLiteral("late.pdf"), QByteArray(200, ' ') + onePagePDF("[0 0 612 792]"))),
        1);
    expectUnreadable([&] {
        MacImageIO::imageCount(write(QStringLiteral("later.pdf"), QByteArray(1500, ' ') + onePagePDF("[0 0 612 792]")));
    });
}

TEST_F(MacImageIOTest, CountingInTheBackgroundGivesTheCountOrTheError)
{
    const QUrl pdf = writePDF(QStringLiteral("three.pdf"), { { 612, 792 }, { 612, 792 }, { 612, 792 } });
    // blockingWait hands back the task's result, and an exception thrown in the background comes
    // out of it too, which the second half relies on.
    EXPECT_EQ(blockingWait(MacImageIO::imageCountInBackground(pdf)), 3);
    const QUrl bogus = write(QStringLiteral("bogus.pdf"), "not a pdf");
    try {
        blockingWait(MacImageIO::imageCountInBackground(bogus));
        ADD_FAILURE() << "expected unreadable";
    } catch (const MacImageIO::ImageError& error) {
        EXPECT_EQ(error.kind(), MacImageIO::ImageError::unreadable);
    }
}

namespace {
// Kept outside the test because Qt's message handler is a plain function and cannot carry a
// captured list.
QStringList capturedMessages;
void captureMessage(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    capturedMessages << QString::fromLatin1(context.category ? context.category : "") + u' ' + message;
}
} // namespace

TEST_F(MacImageIOTest, DecoderWarningsStayOffTheTerminal)
{
    QImage picture = sampleImage(400, 300);
    QByteArray jpeg = encoded(picture, "JPEG");
    jpeg[jpeg.size() / 2] = '\xFF'; // "Corrupt JPEG data"
    jpeg[jpeg.size() / 2 + 1] = '\xD9';
    QByteArray png = encoded(picture, "PNG");
    // The signature and header chunk take 8 + 25 = 33 bytes and the next length 4 more, so byte 40
    // is the last letter of the second chunk's type, which its checksum covers.
    png[40] = static_cast<char>(png[40] ^ 0x55); // a chunk whose checksum no longer matches
    capturedMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(&captureMessage);
    for (const auto& [name, bytes] :
        { std::pair { QStringLiteral("corrupt.jpg"), jpeg }, std::pair { QStringLiteral("corrupt.png"), png } }) {
        // Whether decoding succeeds does not matter here. Catching the error inside the loop lets
        // the second file run and the previous handler be put back.
        try {
            MacImageIO::image(write(name, bytes), 0);
        } catch (const MacImageIO::ImageError&) {
        }
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(capturedMessages.isEmpty()) << capturedMessages.join(u'\n').toStdString();
    // Other messages still reach the handler.
    EXPECT_TRUE(QLoggingCategory::defaultCategory()->isWarningEnabled());
}

TEST_F(MacImageIOTest, ANameThatIsNotUTF8IsReadFromItsBytes)
{
    const QByteArray folder = QFile::encodeName(dir.path());
    const QUrl pdf = writePDF(QStringLiteral("two.pdf"), { { 612, 792 }, { 612, 792 } });
    struct Case {
        QByteArray name;
        QByteArray bytes;
        int count;
    };
    QFile pdfFile(pdf.toLocalFile());
    ASSERT_TRUE(pdfFile.open(QIODevice::ReadOnly));
    const QList<Case> cases {
        { "bad\xff"
          "name.png",
            encoded(sampleImage(40, 30), "PNG"), 1 },
        { "caf\xe9.jpg", encoded(sampleImage(40, 30), "JPEG"), 1 },
        { "\x80\x81.pdf", pdfFile.readAll(), 2 },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name.toPercentEncoding().constData());
        const QByteArray path = folder + '/' + item.name;
        // The file is created through the system call because the name must reach the disk byte
        // for byte, without a detour through QString. The leading :: on write below is needed to
        // get past the fixture's own write method.
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, item.bytes.constData(), static_cast<size_t>(item.bytes.size())), item.bytes.size());
        ::close(fd);
        // No other file answers to the name as Qt would spell it.
        ASSERT_FALSE(QFileInfo::exists(QFile::decodeName(path)));
        // The URL is built from the raw bytes of the path. The extension still decides the kind of
        // file, as the third case shows with its count of 2 pages.
        const QUrl url = LocalFiles::fileURL(path);
        EXPECT_EQ(MacImageIO::imageCount(url), item.count);
        EXPECT_FALSE(MacImageIO::image(url, 0).isNull());
        // QTemporaryDir cannot remove what it cannot name.
        ::unlink(path.constData());
    }
}

TEST_F(MacImageIOTest, APNGHeaderTheDecoderRefusesIsUnreadableAndNothingReachesTheTerminal)
{
    // Standard error, where the PNG decoder writes what it refuses, goes to a file meanwhile.
    QTemporaryFile captured;
    ASSERT_TRUE(captured.open());
    // A header field changed, after the signature and the header chunk's length and type, with
    // the chunk's checksum made right again.
    const auto withHeaderByte = [](QByteArray png, int offset, char value) {
        // The offset counts within the header chunk's data, which begins after 8 bytes of
        // signature and 8 of length and type. Offset 9, for example, is byte 25 of the file.
        png[8 + 8 + offset] = value;
        QByteArray checksum(4, '\0');
        // The checksum covers the chunk's type and data, 4 + 13 = 17 bytes from byte 12, and is
        // stored right behind them at byte 29. Without this step the checksum would be refused
        // before the changed field was looked at.
        qToBigEndian<quint32>(BadFiles::crc32Of(png.mid(12, 17)), checksum.data());
        png.replace(29, 4, checksum);
        return png;
    };
    const QByteArray fine = pngClaiming(300, 200);
    const QList<std::pair<const char*, QByteArray>> cases {
        { "two million pixels wide", pngClaiming(2000000, 10) },
        { "two million pixels high", pngClaiming(10, 2000000) },
        { "no width", pngClaiming(0, 10) },
        { "bit depth 3", withHeaderByte(fine, 8, 3) },
        { "a palette of 16 bits", withHeaderByte(withHeaderByte(fine, 9, 3), 8, 16) },
        { "colour type 5", withHeaderByte(fine, 9, 5) },
        { "interlace method 2", withHeaderByte(fine, 12, 2) },
        { "a header whose checksum does not match",
            [&] {
                QByteArray png = fine;
                png[29] = static_cast<char>(png[29] ^ 0x01);
                return png;
            }() },
    };
    // Redirecting the descriptor itself also catches what a C library prints. The old one is kept
    // to be restored after the loop, and the stream is flushed before that so that buffered text
    // still goes to the file.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(captured.handle(), STDERR_FILENO);
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const QUrl url = write(QStringLiteral("refused.png"), bytes);
        expectUnreadable([&] { MacImageIO::imageCount(url); });
        expectUnreadable([&] { MacImageIO::image(url, 0); });
    }
    ::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // The duplicated descriptor shares its position with the file, so after any output the
    // position is at the end and must be moved back before reading.
    captured.seek(0);
    const QByteArray terminal = captured.readAll();
    EXPECT_FALSE(terminal.contains("libpng")) << terminal.constData();
}
