#pragma once

#include <QString>
#include <QStringList>

// Texts of the library window with inserted values. A key forms its placeholders with "%@" for a
// text and "%lld" for a whole number, filled in order.
namespace LibraryTexts {

// `key` from the default table with each "%@" replaced by the next of `values`.
QString format(const char* key, const QStringList& values);

// A count line such as "%lld receipts" or "%lld receipts selected": the installed language's
// plural form for `count` when it has one, else the English singular for one ("1 receipt") and the
// key's own form otherwise; the number in the user's locale.
QString counted(const char* key, qint64 count);

} // namespace LibraryTexts
