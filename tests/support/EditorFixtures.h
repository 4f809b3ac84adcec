/*
 * Builds the sample data for editor tests: a painted receipt page as PNG bytes and a filled-in
 * receipt that carries such a page. sampleReceipt paints a new default page on each call that
 * passes none, and painting text needs a running QGuiApplication. The screenshot helpers exist
 * only when the build defines their folder.
 */
#pragma once

#include "Ostrabel/Models/ReceiptDocument.h"
#include "Platform/Blob.h"
#include "tests/support/Fixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QWidget>

// A receipt page as a camera would give it: dark text on an off-white slip, PNG-encoded.
inline Blob receiptPagePng(int width = 600, int height = 900, int itemCount = 3)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x55, 0x55, 0x55));
    QPainter p(&image);
    // Sizes scale with the page: 600 × 900 gives a 480 × 840 slip at (60, 30), 22-pixel text and
    // 33-pixel line steps.
    const QRect slip(width / 10, height / 30, width * 8 / 10, height * 28 / 30);
    p.fillRect(slip, QColor(0xF7, 0xF4, 0xEC));
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(std::max(10, height / 40));
    p.setFont(font);
    p.setPen(Qt::black);
    const int line = font.pixelSize() * 3 / 2;
    int y = slip.top() + line * 2;
    p.drawText(QRect(slip.left(), y - line, slip.width(), line), Qt::AlignCenter, QStringLiteral("CORNER SHOP"));
    y += line;
    // Stops early to keep room for the TOTAL line, so a large itemCount is cut: the default page
    // holds at most 20 items.
    for (int i = 0; i < itemCount && y < slip.bottom() - line * 3; ++i, y += line) {
        p.drawText(slip.left() + line, y, QStringLiteral("ITEM %1").arg(i + 1));
        p.drawText(QRect(slip.left(), y - line, slip.width() - line, line), Qt::AlignRight | Qt::AlignBottom,
            QStringLiteral("%1.99").arg(i % 9 + 1));
    }
    p.drawText(slip.left() + line, y + line, QStringLiteral("TOTAL"));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Blob(bytes);
}

// The receipt the screenshots and the benchmark open: image, items and a total the items miss.
inline ReceiptDocument sampleReceipt(int itemCount = 3, Blob page = receiptPagePng())
{
    ReceiptDocument d;
    d.merchantName = QStringLiteral("Corner Shop");
    d.purchaseDate = localNoon(2026, 11, 14);
    d.currencyCode = QStringLiteral("EUR");
    const char* names[] = { "Sourdough bread", "Whole milk 1 l", "Free-range eggs", "Apples", "Coffee beans" };
    for (int i = 0; i < itemCount; ++i) {
        // Quantities cycle through 1, 2, 3 and prices alternate. Three items give 3.49 + 4.50 +
        // 10.47 = 18.46, or 19.66 with tax, which is 0.34 short of the recognized 20.
        ReceiptItem it = item(names[i % 5], 1 + i % 3, i % 2 ? "2.25" : "3.49");
        it.sortIndex = i;
        d.items.append(it);
    }
    d.adjustments.tax = dec("1.20");
    d.recognizedTotal = dec("20");
    d.billNumber = QStringLiteral("0042-117");
    d.paymentMethod = QStringLiteral("Card");
    d.notes = QStringLiteral("Weekly shopping");
    d.sourceImageData = page;
    d.ocrRawText
        = QStringLiteral("CORNER SHOP\nSourdough bread   3.49\nWhole milk 1 l    2.25\nTOTAL            20.00");
    // Relative to the current time, so the receipt always looks changed two minutes ago, while its
    // purchase date stays fixed.
    d.updatedAt = QDateTime::currentDateTimeUtc().addSecs(-120);
    return d;
}

#ifdef OSTRABEL_SCREENSHOT_DIR
// Screenshots land in the build tree, where the tests run.
inline QString screenshotPath(const QString& name)
{
    QDir dir(QStringLiteral(OSTRABEL_SCREENSHOT_DIR));
    // Creates the folder and its missing parents; an existing folder is fine.
    dir.mkpath(QStringLiteral("."));
    return dir.filePath(name);
}

inline void saveScreenshot(QWidget& widget, const QString& name)
{
    // The image format follows the suffix of the name, so pass one such as "editor.png".
    widget.grab().save(screenshotPath(name));
}
#endif
