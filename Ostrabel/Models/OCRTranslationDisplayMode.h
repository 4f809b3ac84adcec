#pragma once

#include "Ostrabel/Models/RawValue.h"

enum class OCRTranslationDisplayMode { original, translated, both };

template <>
struct RawValues<OCRTranslationDisplayMode> {
    static constexpr std::array<std::pair<OCRTranslationDisplayMode, const char*>, 3> cases{{
        {OCRTranslationDisplayMode::original, "original"},
        {OCRTranslationDisplayMode::translated, "translated"},
        {OCRTranslationDisplayMode::both, "both"},
    }};
};
