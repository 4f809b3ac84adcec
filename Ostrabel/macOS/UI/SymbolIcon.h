#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// The symbols the views name ("minus.circle", "plus", "checkmark.circle.fill",
// "exclamationmark.triangle", "gearshape", "icloud", "externaldrive", "info.circle"): the icon
// theme's equivalent when the theme has one, else a small drawing of our own, so that every symbol
// shows on a desktop without an icon theme (and under the offscreen platform).
namespace SymbolIcon {

// `tint` colours the drawn fallback; themed icons keep their own colours unless `forceTint`.
QIcon icon(const QString& symbolName, const QColor& tint = QColor(), bool forceTint = false);

}  // namespace SymbolIcon
