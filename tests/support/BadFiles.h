#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRandomGenerator>
#include <QtEndian>

#include <utility>

// Files that page input must refuse, made in memory: each a name with its extension and bytes.
namespace BadFiles {

inline QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A PDF written by hand from its objects (numbered from 1), with a correct cross-reference table.
inline QByteArray handmadePDF(const QList<QByteArray>& objects, const QByteArray& trailerExtra = {})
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
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R " + trailerExtra
        + " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

inline quint32 crc32Of(const QByteArray& bytes)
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
inline QByteArray pngClaiming(quint32 width, quint32 height)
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
    header[8] = 8; // bit depth
    header[9] = 6; // RGBA
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", QByteArray(16, '\0'))
        + chunk("IEND", {});
}

// Truncated images, random bytes under image and PDF names, an empty file, PDFs without pages,
// locked or with a zero-width page, and an image whose header claims 100000 × 100000 pixels.
inline QList<std::pair<QString, QByteArray>> corpus()
{
    QImage sample(300, 200, QImage::Format_RGB32);
    sample.fill(Qt::white);
    const QByteArray jpeg = encoded(sample, "JPEG");
    const QByteArray png = encoded(sample, "PNG");
    QByteArray noise(4096, '\0');
    QRandomGenerator generator(7);
    for (auto& byte : noise)
        byte = static_cast<char>(generator.bounded(256));
    const QByteArray catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const QByteArray pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    // Standard security handler with a user password: the empty password does not open it.
    const QByteArray encrypted
        = handmadePDF({ catalog, pages, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
                          "<< /Filter /Standard /V 1 /R 2 /P -4 /O <" + QByteArray(64, 'a') + "> /U <"
                              + QByteArray(64, 'b') + "> >>" },
            "/Encrypt 4 0 R /ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>]");
    return {
        { QStringLiteral("truncated.jpg"), jpeg.left(120) },
        { QStringLiteral("truncated.png"), png.left(60) },
        { QStringLiteral("random.png"), noise },
        { QStringLiteral("random.pdf"), noise },
        { QStringLiteral("empty.jpg"), {} },
        { QStringLiteral("no-pages.pdf"), handmadePDF({ catalog, "<< /Type /Pages /Kids [] /Count 0 >>" }) },
        { QStringLiteral("locked.pdf"), encrypted },
        { QStringLiteral("zero-width.pdf"),
            handmadePDF({ catalog, pages, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 0 792] >>" }) },
        { QStringLiteral("huge.png"), pngClaiming(100000, 100000) },
    };
}

} // namespace BadFiles
