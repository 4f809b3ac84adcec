#include "Ostrabel/macOS/UI/SymbolIcon.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

bool anythingDrawn(const QIcon& icon)
{
    const QImage image = icon.pixmap(16, 16).toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
    return false;
}

} // namespace

// Every symbol the windows name has a drawing of its own, so the window shows its icons on a
// system without an icon theme; the drawing takes the tint that carries meaning (the orange
// warning of a receipt row).
TEST(SymbolIcon, EverySymbolOfTheWindowsIsDrawnWithoutATheme)
{
    for (const char* symbol :
        { "tray.full", "folder", "tag", "doc.text", "exclamationmark.triangle", "doc.text.magnifyingglass",
            "square.and.arrow.down", "plus", "gearshape", "arrow.clockwise", "square.and.arrow.up", "trash" }) {
        SCOPED_TRACE(symbol);
        const QIcon icon = SymbolIcon::icon(QString::fromLatin1(symbol), Qt::black, true);
        ASSERT_FALSE(icon.isNull());
        EXPECT_TRUE(anythingDrawn(icon));
    }
    EXPECT_TRUE(SymbolIcon::icon(QStringLiteral("no.such.symbol"), Qt::black, true).isNull());
}

TEST(SymbolIcon, AShippedDrawingTakesTheTint)
{
    const QImage image = SymbolIcon::icon(QStringLiteral("trash"), QColor(255, 149, 0), true).pixmap(64, 64).toImage();
    bool orange = false;
    for (int y = 0; y < image.height() && !orange; ++y)
        for (int x = 0; x < image.width() && !orange; ++x) {
            const QColor c = image.pixelColor(x, y);
            orange = c.alpha() == 255 && c.red() == 255 && c.green() == 149 && c.blue() == 0;
        }
    EXPECT_TRUE(orange);
}
