#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// The symbols the views name ("minus.circle", "plus", "checkmark.circle.fill",
// "exclamationmark.triangle", "gearshape", "icloud", "externaldrive", "info.circle", and the
// library window's "tray.full", "folder", "tag", "doc.text", "doc.text.magnifyingglass",
// "square.and.arrow.down", "arrow.clockwise", "square.and.arrow.up", "trash"): the icon theme's
// equivalent when the theme has one, else a small drawing of our own, so that every symbol shows on
// a desktop without an icon theme (and under the offscreen platform). An unknown symbol gives an
// empty icon.
namespace SymbolIcon {

// `tint` colours the drawn fallback; themed icons keep their own colours unless `forceTint`.
QIcon icon(const QString& symbolName, const QColor& tint = QColor(), bool forceTint = false);

} // namespace SymbolIcon
