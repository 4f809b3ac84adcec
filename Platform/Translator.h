#pragma once

#include "Platform/Cancellation.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Translates strings from one installed source language into one target language. Calls block
// and may come from any one thread at a time.
class TranslationSession {
public:
    virtual ~TranslationSession() = default;

    // The translation of `text`, or nothing when it failed (no installed model for the pair,
    // the translator failed, or the session was cancelled).
    virtual std::optional<QString> translate(const QString& text) = 0;

    // The translations of several texts, in their order, each as `translate` would give it. A
    // translator that can do it in one run does; by default the texts go one by one.
    virtual QList<std::optional<QString>> translateAll(const QStringList& texts);
};

// The on-device translator: only language models already installed on the machine are used.
class Translator {
public:
    virtual ~Translator() = default;

    // Whether an on-device translator is installed at all.
    virtual bool isAvailable() const = 0;

    // A session from `sourceLanguage` into `targetLanguage` (ISO 639 language codes without
    // script or region); without a target the translator picks one installed for the source.
    // Once `cancellation` is cancelled, the session's translations still to come fail.
    // A session for a pair that is not installed fails every translation.
    virtual std::shared_ptr<TranslationSession> makeSession(const QString& sourceLanguage,
        const std::optional<QString>& targetLanguage, CancellationToken cancellation) const = 0;

    // Apertium on this machine.
    static std::shared_ptr<Translator> system();
};

// Apertium, run as a child process: `apertium -u SRC-TGT` with the text on standard input, never
// through a shell, under the C.UTF-8 locale (Apertium's pipeline stops at once under a locale that
// is not installed, and still exits with 0). Several texts go in one run, apart by `separator()`.
// Pairs are Apertium's three-letter language codes ("eng-spa"). Empty output for a text that has
// words is a failed translation.
class ApertiumTranslator final : public Translator {
public:
    explicit ApertiumTranslator(QString program = QStringLiteral("apertium"));

    bool isAvailable() const override;
    std::shared_ptr<TranslationSession> makeSession(const QString& sourceLanguage,
        const std::optional<QString>& targetLanguage, CancellationToken cancellation) const override;

    // The installed pairs as `apertium -l` lists them; empty when Apertium is missing.
    QStringList installedPairs() const;

    // Apertium's code for an ISO 639 language code ("en" → "eng"); empty for an unknown one.
    static QString apertiumLanguageCode(const QString& isoCode);

    // What stands between two texts of one run. Apertium passes it through unchanged, and the
    // blank lines around it end a sentence, so that no rule moves words from one text to the next.
    static QString separator() { return QStringLiteral("\n\n@@@@@@\n\n"); }

private:
    QString m_program;
};
