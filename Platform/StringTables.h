#pragma once

#include <QString>

#include <memory>

class QTranslator;

// The string tables of the user's language: one Qt translation file whose contexts are the
// tables. The application installs it at start-up; until then every lookup finds nothing and
// callers fall back to their own text. Lookups and installation are thread-safe.
namespace StringTables {

// The table whose English text is the key itself. Its name is the context of its texts in the
// translation files.
inline constexpr const char* kDefaultTable = "Localization";

// The installed language's translation of `key` in `table`, or an empty text.
QString translation(const char* table, const char* key);
// A text of the default table: its translation for the user's language, else the key.
QString defaultString(const char* key);
// Replaces the installed language's tables.
void install(std::unique_ptr<QTranslator> tables);

} // namespace StringTables
