#pragma once

#include "Platform/StringTables.h"

#include <QString>

// The application's texts are keys. The default table's English text is the key itself; the
// dotted keys ("ostrabel.…") live in the table "Ostrabel", whose English texts ship with the
// library. Translations for other languages are Qt translation files installed at start-up.
//
// Every text must be visible to lupdate where it is written: a literal passed straight to
// Localization::string() is; a text kept in a constant, and every dotted key, is marked with
// QT_TRANSLATE_NOOP("Localization", …) or QT_TRANSLATE_NOOP("Ostrabel", …). CONTRIBUTING.md says
// how to refresh the translation file after adding texts.
namespace Localization {

inline constexpr const char* kDefaultTable = StringTables::kDefaultTable;
inline constexpr const char* kOstrabelTable = "Ostrabel";

// The About pane's description, a key of the table "Ostrabel".
inline constexpr const char* kAboutDescriptionKey = QT_TRANSLATE_NOOP("Ostrabel", "ostrabel.about.description");

// A text of the default table: its translation for the current locale, else the key.
QString string(const char* key);
// A text of the table "Ostrabel": its translation, else the shipped English text, else the key.
QString ostrabel(const char* key);

// Loads the translation files of `localeName` (e.g. "de_DE") for both tables, when present.
void installTranslations(const QString& localeName);

} // namespace Localization
