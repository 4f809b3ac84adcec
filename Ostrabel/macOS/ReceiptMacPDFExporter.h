#pragma once

#include "Ostrabel/Models/ReceiptDocument.h"

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>

// The PDF export: US Letter pages with 48-point margins, a bold title paragraph, then per receipt
// its merchant, date, items, adjustments, total, notes and source image. Labels are fixed English;
// dates follow the user's locale. Translated texts never appear.
//
// Paragraphs flow down the page from a cursor that starts at 744 points on every page; a paragraph
// is never started below 76 points and one that does not fit continues at the top of the next page.
// A source image is scaled to fit 516 by 350 points (up or down) and starts a new page when it would
// reach below the bottom margin; it is embedded at no more than 300 dpi of its drawn size.
//
// Needs a QGuiApplication (fonts). Lays out on the caller's thread while the page images are decoded
// and scaled on the global thread pool; keeps nothing between calls.
class ReceiptMacPDFExporter {
public:
    ReceiptMacPDFExporter() = delete;

    // The whole document in memory. Throws MacImageIO::ImageError (unreadable) when it cannot be
    // produced; nothing of a partial document is returned.
    static QByteArray pdf(const QString& name, const QList<ReceiptDocument>& receipts);

    // How far the cursor moves after a paragraph whose drawn lines need `height` points: the height
    // rounded up to a whole point plus 5, but at least 18.
    static double paragraphAdvance(double height);
    // The size in points at which a bitmap of `pixels` is drawn: fitted into 516 by 350 points.
    static QSizeF drawnSize(QSize pixels);
    // The most pixels an image drawn at `drawn` points is embedded with (300 dpi).
    static QSize embeddedPixelLimit(QSizeF drawn);
};
