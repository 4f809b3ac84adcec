/*
 * Turns a symbol name into an icon by trying sources in a fixed order. icon() settles the colour
 * and asks the icon theme first, unless the tint is forced. drawn() then takes the shipped SVG,
 * and after that the strokes in draw(). The SVG and the strokes are both rendered through
 * iconOfSizes(), so they come in the same pixel sizes. The table in themeNames() also decides
 * which symbols count as known once no SVG is found.
 */
#include "Ostrabel/macOS/UI/SymbolIcon.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QStringList>
#include <QSvgRenderer>

#include <functional>

namespace SymbolIcon {
namespace {

// Theme names tried in order: the freedesktop icon-naming name first, then what common themes
// (Adwaita, Breeze) call the same thing.
QStringList themeNames(const QString& symbol)
{
    // Built once, on the first call. A name that is not listed gives an empty list, which drawn()
    // reads as an unknown symbol, so a symbol added to draw() needs an entry here too.
    static const QHash<QString, QStringList> names {
        { QStringLiteral("minus.circle"), { QStringLiteral("list-remove") } },
        { QStringLiteral("plus"), { QStringLiteral("list-add") } },
        { QStringLiteral("checkmark.circle.fill"), { QStringLiteral("emblem-ok") } },
        { QStringLiteral("exclamationmark.triangle"), { QStringLiteral("dialog-warning") } },
        { QStringLiteral("gearshape"), { QStringLiteral("preferences-system"), QStringLiteral("emblem-system") } },
        { QStringLiteral("icloud"), { QStringLiteral("folder-cloud") } },
        { QStringLiteral("externaldrive"), { QStringLiteral("drive-harddisk") } },
        { QStringLiteral("info.circle"), { QStringLiteral("help-about") } },
        { QStringLiteral("tray.full"), { QStringLiteral("mail-inbox"), QStringLiteral("folder-documents") } },
        { QStringLiteral("folder"), { QStringLiteral("folder") } },
        { QStringLiteral("tag"), { QStringLiteral("tag"), QStringLiteral("bookmark-new") } },
        { QStringLiteral("doc.text"), { QStringLiteral("x-office-document"), QStringLiteral("text-x-generic") } },
        { QStringLiteral("doc.text.magnifyingglass"),
            { QStringLiteral("edit-find"), QStringLiteral("system-search") } },
        { QStringLiteral("square.and.arrow.down"),
            { QStringLiteral("document-import"), QStringLiteral("document-open") } },
        { QStringLiteral("arrow.clockwise"), { QStringLiteral("view-refresh") } },
        { QStringLiteral("square.and.arrow.up"),
            { QStringLiteral("document-export"), QStringLiteral("document-send"), QStringLiteral("send-to") } },
        { QStringLiteral("trash"), { QStringLiteral("user-trash"), QStringLiteral("edit-delete") } },
    };
    return names.value(symbol);
}

// An icon of the usual sizes, each painted by `paint` on a transparent square of that size.
QIcon iconOfSizes(const std::function<void(QPainter&, int size)>& paint)
{
    QIcon out;
    for (const int size : { 16, 32, 64 }) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        paint(p, size);
        // Painting ends before the pixmap is handed to the icon.
        p.end();
        out.addPixmap(pixmap);
    }
    return out;
}

// A shipped drawing, ":/symbols/<symbol>.svg", in black strokes that take the tint.
QIcon shippedDrawing(const QString& symbol, const QColor& color)
{
    QFile file(QStringLiteral(":/symbols/%1.svg").arg(symbol));
    // The null icon returned here tells drawn() to go on to its own strokes.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    // A plain text replacement, so a drawing must write its black as "#000": with a red tint,
    // "#000000" would become "#ff0000000". HexRgb also drops the tint's alpha, which draw() keeps.
    svg.replace("#000", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    // render() fills the painter's whole viewport, so the size is not needed.
    return iconOfSizes([&](QPainter& p, int) { renderer.render(&p); });
}

// Drawn on a 16-unit grid.
void draw(QPainter& p, const QString& symbol, const QColor& color)
{
    // The width is in grid units and scales with the painter: 1.6 pixels at size 16, 6.4 at 64.
    // The round cap is what makes drawPoint() leave a round dot.
    QPen pen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (symbol == u"minus.circle") {
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.drawLine(QPointF(5, 8), QPointF(11, 8));
    } else if (symbol == u"plus") {
        p.drawLine(QPointF(8, 3), QPointF(8, 13));
        p.drawLine(QPointF(3, 8), QPointF(13, 8));
    } else if (symbol == u"checkmark.circle.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        // The tick is white whatever the tint, since the disc under it already has the tint's
        // colour.
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({ QPointF(4.5, 8.2), QPointF(7, 10.6), QPointF(11.5, 5.5) }));
    } else if (symbol == u"exclamationmark.triangle") {
        QPainterPath path;
        path.moveTo(8, 1.5);
        path.lineTo(15, 14.5);
        path.lineTo(1, 14.5);
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(8, 6), QPointF(8, 10));
        p.drawPoint(QPointF(8, 12.4));
    } else if (symbol == u"gearshape") {
        p.drawEllipse(QRectF(4, 4, 8, 8));
        for (int i = 0; i < 8; ++i) {
            p.save();
            // Moves the origin to the centre of the grid so that each tooth turns around it. For i
            // = 2 the turn is 90 degrees, and the line runs from (12, 8) to (14.8, 8).
            p.translate(8, 8);
            p.rotate(i * 45.0);
            p.drawLine(QPointF(0, -4), QPointF(0, -6.8));
            p.restore();
        }
    } else if (symbol == u"icloud") {
        QPainterPath path;
        path.moveTo(4, 12.5);
        // Angles count from three o'clock, and a negative sweep runs clockwise. This arc goes from
        // the bottom (4, 12.5) round the left to the top; the last one comes down the right side,
        // and closing the path draws the flat base.
        path.arcTo(QRectF(1, 7.5, 6, 5), 270, -180);
        path.arcTo(QRectF(4, 3.5, 8, 8), 160, -150);
        path.arcTo(QRectF(10, 7.5, 5, 5), 90, -180);
        path.closeSubpath();
        p.drawPath(path);
    } else if (symbol == u"externaldrive") {
        p.drawRoundedRect(QRectF(1.5, 5, 13, 7), 2, 2);
        p.drawPoint(QPointF(12, 8.5));
    } else if (symbol == u"info.circle") {
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.drawLine(QPointF(8, 7), QPointF(8, 11.5));
        p.drawPoint(QPointF(8, 4.8));
    }
}

QIcon drawn(const QString& symbol, const QColor& color)
{
    if (QIcon shipped = shippedDrawing(symbol, color); !shipped.isNull())
        return shipped;
    // A listed symbol without a branch in draw(), such as "trash", relies on its shipped drawing;
    // without one its pixmaps would stay transparent.
    if (themeNames(symbol).isEmpty())
        return {};
    return iconOfSizes([&](QPainter& p, int size) {
        // Maps the 16-unit grid to the pixmap: at size 64 the factor is 4, and (8, 8) lands on
        // (32, 32).
        p.scale(size / 16.0, size / 16.0);
        draw(p, symbol, color);
    });
}

} // namespace

QIcon icon(const QString& symbolName, const QColor& tint, bool forceTint)
{
    // The palette is read at the time of the call, so an icon drawn earlier keeps its old colour
    // when the palette changes.
    const QColor color = tint.isValid() ? tint : QApplication::palette().color(QPalette::WindowText);
    // Themed icons are returned as they are, so a forced tint has to skip the theme altogether.
    if (!forceTint) {
        for (const QString& name : themeNames(symbolName)) {
            if (QIcon::hasThemeIcon(name))
                return QIcon::fromTheme(name);
        }
    }
    return drawn(symbolName, color);
}

} // namespace SymbolIcon
