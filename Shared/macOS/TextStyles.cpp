/*
 * Derives fonts and the secondary colour from the application's current font and palette at each
 * call, and keeps no state. The setters store the result on the widget, so they have to be called
 * again to pick up a later change.
 */
#include "Shared/macOS/TextStyles.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QWidget>

namespace TextStyles {

QFont caption()
{
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

QFont headline()
{
    QFont font = QApplication::font();
    font.setBold(true);
    return font;
}

QFont title2()
{
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    return font;
}

QFont monospacedCaption()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Takes its size from caption(), not from the fixed font, so both kinds of caption match: 8.5
    // pt for a 10 pt application font.
    font.setPointSizeF(caption().pointSizeF());
    return font;
}

QColor orange()
{
    return QColor(0xE0, 0x7B, 0x00);
}
QColor green()
{
    return QColor(0x28, 0xA7, 0x45);
}

QColor secondary()
{
    QColor color = QApplication::palette().color(QPalette::WindowText);
    // Translucent instead of a fixed grey, so it dims the text colour of light and dark palettes
    // alike.
    color.setAlphaF(0.6);
    return color;
}

void setCaption(QWidget* widget)
{
    widget->setFont(caption());
}

void setSecondary(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, secondary());
    palette.setColor(QPalette::Text, secondary());
    widget->setPalette(palette);
}

} // namespace TextStyles
