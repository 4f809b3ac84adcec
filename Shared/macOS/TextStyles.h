#pragma once

#include <QColor>
#include <QFont>

class QWidget;

// The text styles and colours the views share, derived from the application font so that they
// follow the desktop's size: body (the application font), caption (smaller), headline (bold),
// title 2 (larger, bold) and the secondary text colour.
namespace TextStyles {

QFont caption();
QFont headline();
QFont title2();
QFont monospacedCaption();

QColor orange();
QColor green();
QColor secondary();

void setCaption(QWidget* widget);
void setSecondary(QWidget* widget);

} // namespace TextStyles
