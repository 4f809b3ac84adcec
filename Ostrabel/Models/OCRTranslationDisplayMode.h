/*
 * Names the ways to show recognised and translated text. The RawValue templates read the case
 * table to convert modes to and from text, and titleKey gives a key for Localization::ostrabel.
 */
#pragma once

#include "Ostrabel/Models/RawValue.h"

#include <QtGlobal>

enum class OCRTranslationDisplayMode { original, translated, both };

template <> struct RawValues<OCRTranslationDisplayMode> {
    // A mode left out here would get an empty raw value and could not be read back.
    static constexpr std::array<std::pair<OCRTranslationDisplayMode, const char*>, 3> cases { {
        { OCRTranslationDisplayMode::original, "original" },
        { OCRTranslationDisplayMode::translated, "translated" },
        { OCRTranslationDisplayMode::both, "both" },
    } };
};

// The key of the mode's title in the string table "Ostrabel".
constexpr const char* titleKey(OCRTranslationDisplayMode mode)
{
    switch (mode) {
    case OCRTranslationDisplayMode::original:
        return QT_TRANSLATE_NOOP("Ostrabel", "ostrabel.settings.translation_mode.original");
    case OCRTranslationDisplayMode::translated:
        return QT_TRANSLATE_NOOP("Ostrabel", "ostrabel.settings.translation_mode.translated");
    case OCRTranslationDisplayMode::both:
        return QT_TRANSLATE_NOOP("Ostrabel", "ostrabel.settings.translation_mode.both");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "";
}
