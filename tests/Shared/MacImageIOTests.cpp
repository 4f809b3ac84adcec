#include "Shared/macOS/MacImageIO.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>

namespace {

class MacImageIOTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    QUrl write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return QUrl::fromLocalFile(path);
    }

    // A PDF made by Qt with one page per size, each in points, with a black bar across its top.
    QUrl writePDF(const QString& name, const QList<QSizeF>& pages)
    {
        const QString path = dir.filePath(name);
        QPdfWriter writer(path);
        writer.setResolution(72);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setPageSize(QPageSize(pages.first(), QPageSize::Point));
        QPainter painter(&writer);
        for (int i = 0; i < pages.size(); ++i) {
            if (i > 0) {
                writer.setPageSize(QPageSize(pages[i], QPageSize::Point));
                writer.newPage();
            }
            painter.fillRect(QRectF(0, 0, pages[i].width(), 10), Qt::black);
        }
        painter.end();
        return QUrl::fromLocalFile(path);
    }
};

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage sampleImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 4, Qt::red);
    return image;
}

// A PDF written by hand from its objects (numbered from 1), with a correct cross-reference table.
QByteArray handmadePDF(const QList<QByteArray>& objects, const QByteArray& trailerExtra = {})
{
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R " + trailerExtra +
           " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

QByteArray onePagePDF(const QByteArray& mediaBox)
{
    return handmadePDF({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                        "<< /Type /Page /Parent 2 0 R /MediaBox " + mediaBox + " >>"});
}

quint32 crc32Of(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<quint8>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header claims `width` × `height` pixels, with a few bytes of image data.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    auto chunk = [](const QByteArray& type, const QByteArray& data) {
        QByteArray out(4, '\0');
        qToBigEndian<quint32>(static_cast<quint32>(data.size()), out.data());
        const QByteArray body = type + data;
        out += body;
        QByteArray crc(4, '\0');
        qToBigEndian<quint32>(crc32Of(body), crc.data());
        return out + crc;
    };
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 8;  // bit depth
    header[9] = 6;  // RGBA
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", QByteArray(16, '\0')) +
           chunk("IEND", {});
}

// A JPEG carrying the Exif orientation `orientation` (6: the camera was turned a quarter clockwise).
QByteArray jpegWithOrientation(const QImage& image, quint16 orientation)
{
    const QByteArray jpeg = encoded(image, "JPEG");
    QByteArray tiff("MM\0*\0\0\0\x08", 8);
    tiff += QByteArray("\0\x01", 2);                   // one entry
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8);  // Orientation, SHORT, count 1
    QByteArray value(4, '\0');
    qToBigEndian<quint16>(orientation, value.data());
    tiff += value + QByteArray(4, '\0');  // no next directory
    const QByteArray exif = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    QByteArray length(2, '\0');
    qToBigEndian<quint16>(static_cast<quint16>(exif.size() + 2), length.data());
    segment += length + exif;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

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

}  // namespace

TEST_F(MacImageIOTest, BadInputsAreUnreadableForCountAndImage)
{
    const QByteArray jpeg = encoded(sampleImage(300, 200), "JPEG");
    const QByteArray png = encoded(sampleImage(300, 200), "PNG");
    QByteArray noise(4096, '\0');
    QRandomGenerator generator(7);
    for (auto& byte : noise)
        byte = static_cast<char>(generator.bounded(256));
    const QByteArray catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const QByteArray noPages = handmadePDF({catalog, "<< /Type /Pages /Kids [] /Count 0 >>"});
    // Standard security handler with a user password: the empty password does not open it.
    const QByteArray encrypted = handmadePDF(
        {catalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
         "<< /Filter /Standard /V 1 /R 2 /P -4 /O <" + QByteArray(64, 'a') + "> /U <" + QByteArray(64, 'b') + "> >>"},
        "/Encrypt 4 0 R /ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>]");

    // A truncated image still has a readable header, so it counts as one image until decoded.
    const struct {
        const char* name;
        QByteArray bytes;
        bool headerReadable;
    } cases[] = {
        {"truncated.jpg", jpeg.left(120), true},
        {"truncated.png", png.left(60), true},
        {"random.png", noise, false},
        {"random.pdf", noise, false},
        {"empty.jpg", {}, false},
        {"no-pages.pdf", noPages, false},
        {"locked.pdf", encrypted, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QUrl url = write(QString::fromLatin1(c.name), c.bytes);
        if (c.headerReadable)
            EXPECT_EQ(MacImageIO::imageCount(url), 1);
        else
            expectUnreadable([&] { MacImageIO::imageCount(url); });
        expectUnreadable([&] { MacImageIO::image(url, 0); });
    }
    expectUnreadable([&] { MacImageIO::imageCount(QUrl::fromLocalFile(dir.filePath("missing.png"))); });
    expectUnreadable([&] { MacImageIO::image(QUrl(QStringLiteral("https://example.com/receipt.png")), 0); });
}

TEST_F(MacImageIOTest, ImagesCutShortInTheirDataDecodeOrFailButNeverCrash)
{
    const QByteArray jpeg = encoded(sampleImage(400, 300), "JPEG");
    const QByteArray png = encoded(sampleImage(400, 300), "PNG");
    for (const auto& [name, bytes] : {std::pair{QStringLiteral("half.jpg"), jpeg.left(jpeg.size() / 2)},
                                      std::pair{QStringLiteral("half.png"), png.left(png.size() / 2)}}) {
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
    const QUrl url = writePDF(QStringLiteral("RECEIPTS.PDF"), {{612, 792}, {1000, 4000}, {3000, 3000}});
    ASSERT_EQ(MacImageIO::imageCount(url), 3);

    const struct {
        int index;
        QSize size;
    } pages[] = {{0, {1836, 2376}}, {1, {750, 3000}}, {2, {3000, 3000}}};
    for (const auto& page : pages) {
        SCOPED_TRACE(page.index);
        const QImage image = MacImageIO::image(url, page.index);
        EXPECT_EQ(image.size(), page.size);
        EXPECT_EQ(image.format(), QImage::Format_RGBA8888_Premultiplied);
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::white));
        EXPECT_EQ(image.pixelColor(image.width() / 2, 2), QColor(Qt::black));
    }
    expectUnreadable([&] { MacImageIO::image(url, 3); });
    expectUnreadable([&] { MacImageIO::image(url, -1); });
}

TEST_F(MacImageIOTest, FileKindFollowsTheExtensionOnly)
{
    const QByteArray png = encoded(sampleImage(30, 20), "PNG");
    for (const QString& name : {QStringLiteral("page.jpeg"), QStringLiteral("page.heic"), QStringLiteral("page")}) {
        SCOPED_TRACE(name.toStdString());
        const QUrl url = write(name, png);
        EXPECT_EQ(MacImageIO::imageCount(url), 1);
        EXPECT_EQ(MacImageIO::image(url, 0).size(), QSize(30, 20));
        expectUnreadable([&] { MacImageIO::image(url, 1); });
    }
    // A PDF under another extension is tried as an image, and an image named .pdf as a PDF.
    const QUrl pdf = writePDF(QStringLiteral("letter.pdf"), {{612, 792}});
    QFile::copy(pdf.toLocalFile(), dir.filePath("letter.png"));
    expectUnreadable([&] { MacImageIO::imageCount(QUrl::fromLocalFile(dir.filePath("letter.png"))); });
    expectUnreadable([&] { MacImageIO::imageCount(write(QStringLiteral("photo.Pdf"), png)); });
}

TEST_F(MacImageIOTest, PhotoComesBackUprightAndLimitedToTwelveThousandPixels)
{
    const QUrl turned = write(QStringLiteral("turned.jpg"), jpegWithOrientation(sampleImage(40, 20), 6));
    EXPECT_EQ(MacImageIO::image(turned, 0).size(), QSize(20, 40));

    QImage photo(16000, 12000, QImage::Format_RGB888);
    photo.fill(QColor(200, 180, 160));
    const QUrl large = write(QStringLiteral("large.jpg"), encoded(photo, "JPEG"));
    photo = QImage();
    EXPECT_EQ(MacImageIO::image(large, 0).size(), QSize(12000, 9000));
}

TEST_F(MacImageIOTest, PNGRoundTripsAndRefusesANullBitmap)
{
    const QImage image = sampleImage(64, 48);
    const QByteArray bytes = MacImageIO::png(image);
    ASSERT_TRUE(bytes.startsWith("\x89PNG"));
    const QImage decoded = QImage::fromData(bytes, "PNG");
    EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB32), image);
    expectUnreadable([] { MacImageIO::png(QImage()); });
}
