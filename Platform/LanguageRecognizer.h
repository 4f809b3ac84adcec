#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Identifies the dominant language of a text.
class LanguageRecognizer {
public:
    virtual ~LanguageRecognizer() = default;

    // The language identifier of the text's dominant language ("en", "de", "zh-Hans", …), or
    // nothing when no language can be told.
    virtual std::optional<QString> dominantLanguage(const QString& text) const = 0;

    // The recogniser of this machine (CLD2).
    static std::shared_ptr<LanguageRecognizer> system();
};

// CLD2 over the whole text, read as plain UTF-8 text.
class CLD2LanguageRecognizer final : public LanguageRecognizer {
public:
    std::optional<QString> dominantLanguage(const QString& text) const override;
};

// The user's preferred languages, most preferred first, as language identifiers with their
// region where the user has one ("de-DE", "en").
QStringList userPreferredLanguages();
