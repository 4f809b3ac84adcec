#pragma once

#include "Ostrabel/Models/ReceiptDocument.h"
#include "Ostrabel/Models/ReceiptItem.h"
#include "Platform/LanguageRecognizer.h"
#include "Platform/Translator.h"
#include "Platform/UserDefaults.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// Translates the texts of a freshly recognised receipt into the user's language when the user
// has switched translation on (PreferenceKeys::translateEnabled), using only translation models installed on the
// machine.
//
// A copyable value. The platform services it stands on (the user defaults, the language
// recogniser, the user's preferred languages and the translator) default to the machine's own
// and can be replaced for tests. Every asynchronous operation works on its own copy of the
// service, so a caller that stops waiting may drop the service while a call still runs.
class OCRTranslationService {
public:
    OCRTranslationService();
    OCRTranslationService(std::shared_ptr<UserDefaults> defaults,
        std::shared_ptr<LanguageRecognizer> languageRecognizer, std::function<QStringList()> preferredLanguages,
        std::shared_ptr<Translator> translator);

    // The record unchanged, with the detected and the target language codes only, or translated.
    // Never fails. A set `cancellation` makes the translations still to come fail.
    QCoro::Task<ReceiptDocument> translateIfNeeded(ReceiptDocument document, CancellationToken cancellation = {}) const;

    // The record with its merchant name, notes, raw text and item names translated; a text whose
    // translation fails has no translation.
    QCoro::Task<ReceiptDocument> translate(ReceiptDocument document, QString sourceLanguageCode,
        QString targetLanguageCode, CancellationToken cancellation = {}) const;

    // The items in `sortIndex` order (stable), each non-empty name translated; all names in one
    // translator run, as `translate` does with every text of a receipt.
    static QCoro::Task<QList<ReceiptItem>> translateItems(
        QList<ReceiptItem> items, std::shared_ptr<TranslationSession> session);

    // The item names, merchant name, notes and raw text, one per line, trimmed at both ends.
    static QString translationSourceText(const ReceiptDocument& document);

    // Whether the two codes name the same language once reduced to their primary part
    // ("en" and "en-US" do, "pt-BR" and "es-ES" do not).
    static bool isSameLanguage(const QString& a, const QString& b);

    // The primary language of the code, without script or region ("zh-Hans" → "zh"); nothing for
    // an empty code.
    static std::optional<QString> localeLanguage(const QString& code);

private:
    static QCoro::Task<ReceiptDocument> translateIfNeededWith(
        OCRTranslationService service, ReceiptDocument document, CancellationToken cancellation);
    static QCoro::Task<ReceiptDocument> translateWith(OCRTranslationService service, ReceiptDocument document,
        QString sourceLanguageCode, QString targetLanguageCode, CancellationToken cancellation);

    std::shared_ptr<UserDefaults> m_defaults;
    std::shared_ptr<LanguageRecognizer> m_languageRecognizer;
    std::function<QStringList()> m_preferredLanguages;
    std::shared_ptr<Translator> m_translator;
};
