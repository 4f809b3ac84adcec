/*
 * Turns the texts of a recognised receipt into translations stored beside the originals, behind a
 * chain of checks that can each end the work early. The public calls copy the service into static
 * coroutines, which hold everything they need by value and push language detection, session
 * opening and translation onto the thread pool. A batch gathers the texts with pointers to their
 * destinations, one run translates them, and the results are written back by position. The record
 * being filled therefore has to stay put, with its items already sorted, from gathering to writing
 * back.
 */
#include "Ostrabel/Services/Translation/OCRTranslationService.h"

#include "Ostrabel/Models/PreferenceKeys.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace {

// Several translations off the calling thread, in one go where the translator can.
QCoro::Task<QList<std::optional<QString>>> translateTexts(
    std::shared_ptr<TranslationSession> session, QStringList texts)
{
    // The lambda captures the session and the texts by value, so the pool thread still has both if
    // the awaiting coroutine goes away.
    QFuture<QList<std::optional<QString>>> translation
        = QtConcurrent::run([session, texts] { return session->translateAll(texts); });
    QList<std::optional<QString>> result = co_await translation;
    co_return result;
}

void sortBySortIndex(QList<ReceiptItem>& items)
{
    // Stability matters for items sharing a sortIndex: they keep the relative order they came in.
    std::stable_sort(items.begin(), items.end(),
        [](const ReceiptItem& a, const ReceiptItem& b) { return a.sortIndex < b.sortIndex; });
}

// The texts of one receipt, translated in one translator run (a run costs far more than its
// words), each translation written where its text was added from. Empty texts are left out. The
// records the targets point into must stay in place until the translations are applied.
class TranslationBatch {
public:
    void add(const QString& text, std::optional<QString>* target)
    {
        // The target of an empty text is left untouched, so any translation it already held stays.
        if (text.isEmpty())
            return;
        m_texts << text;
        m_targets << target;
    }
    void addItemNames(QList<ReceiptItem>& items)
    {
        // Iterating the non-const list detaches it first, so the stored pointers lead into this
        // record's own storage and not into one shared with another copy.
        for (ReceiptItem& item : items)
            add(item.name, &item.nameTranslated);
    }
    const QStringList& texts() const { return m_texts; }
    // A text without a translation (a failed one, or one missing from the run) gets none.
    void apply(const QList<std::optional<QString>>& translations) const
    {
        // Position is the only link between a translation and its field. With texts "Shop" and
        // "Tea" and a run that returns one entry, index 0 fills the merchant name's target and
        // index 1 is reset to nullopt, even if it held an older translation.
        for (qsizetype i = 0; i < m_targets.size(); ++i)
            *m_targets[i] = i < translations.size() ? translations[i] : std::nullopt;
    }

private:
    // Parallel lists: entry i of one belongs to entry i of the other, which holds because add()
    // appends to both or to neither.
    QStringList m_texts;
    QList<std::optional<QString>*> m_targets;
};

QString primaryPart(const QString& code)
{
    // Skipping empty parts makes "-en-US" give "en"; an empty code has no parts and comes back as
    // it is.
    const QStringList parts = code.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? code : parts.first();
}

} // namespace

OCRTranslationService::OCRTranslationService()
    : OCRTranslationService(
        UserDefaults::standard(), LanguageRecognizer::system(), &userPreferredLanguages, Translator::system())
{
}

OCRTranslationService::OCRTranslationService(std::shared_ptr<UserDefaults> defaults,
    std::shared_ptr<LanguageRecognizer> languageRecognizer, std::function<QStringList()> preferredLanguages,
    std::shared_ptr<Translator> translator)
    : m_defaults(std::move(defaults))
    , m_languageRecognizer(std::move(languageRecognizer))
    , m_preferredLanguages(std::move(preferredLanguages))
    , m_translator(std::move(translator))
{
}

QCoro::Task<ReceiptDocument> OCRTranslationService::translateIfNeeded(
    ReceiptDocument document, CancellationToken cancellation) const
{
    // Passing *this by value puts a copy of the service into the coroutine's frame, so nothing
    // there refers back to this object.
    return translateIfNeededWith(*this, std::move(document), std::move(cancellation));
}

QCoro::Task<ReceiptDocument> OCRTranslationService::translate(ReceiptDocument document, QString sourceLanguageCode,
    QString targetLanguageCode, CancellationToken cancellation) const
{
    return translateWith(*this, std::move(document), std::move(sourceLanguageCode), std::move(targetLanguageCode),
        std::move(cancellation));
}

QCoro::Task<ReceiptDocument> OCRTranslationService::translateIfNeededWith(
    OCRTranslationService service, ReceiptDocument document, CancellationToken cancellation)
{
    // Missing defaults count as translation switched off.
    if (!service.m_defaults || !service.m_defaults->boolValue(QLatin1String(PreferenceKeys::translateEnabled)))
        co_return document;

    const QString sourceText = translationSourceText(document);
    // The source text is trimmed, so a receipt holding only white space also stops here, without
    // language codes.
    if (sourceText.isEmpty())
        co_return document;

    // Language identification and the translator's availability are looked up off the caller's
    // thread: the one reads the whole text, the other asks the translator what it has installed.
    struct Decision {
        std::optional<QString> dominantLanguage;
        QStringList preferredLanguages;
        bool translatorAvailable = false;
    };
    QFuture<Decision> deciding = QtConcurrent::run([service, sourceText] {
        Decision d;
        d.dominantLanguage = service.m_languageRecognizer->dominantLanguage(sourceText);
        // The early returns leave the remaining fields at their defaults; the check after the
        // await recognises them by the missing language or the empty list.
        if (!d.dominantLanguage)
            return d;
        d.preferredLanguages = service.m_preferredLanguages ? service.m_preferredLanguages() : QStringList();
        if (d.preferredLanguages.isEmpty())
            return d;
        d.translatorAvailable = service.m_translator && service.m_translator->isAvailable();
        return d;
    });
    const Decision decision = co_await deciding;
    if (!decision.dominantLanguage || decision.preferredLanguages.isEmpty())
        co_return document;

    const QString sourceCode = *decision.dominantLanguage;
    const QString targetCode = decision.preferredLanguages.first();
    ReceiptDocument copy = document;
    // Both codes are recorded before the next check, so a receipt that needs no translation, or
    // can't get one, still carries them.
    copy.ocrLanguageCode = sourceCode;
    copy.translationLanguageCode = targetCode;
    if (isSameLanguage(sourceCode, targetCode) || !decision.translatorAvailable)
        co_return copy;
    QCoro::Task<ReceiptDocument> translation
        = translateWith(std::move(service), std::move(copy), sourceCode, targetCode, std::move(cancellation));
    ReceiptDocument translated = co_await translation;
    co_return translated;
}

QCoro::Task<ReceiptDocument> OCRTranslationService::translateWith(OCRTranslationService service,
    ReceiptDocument document, QString sourceLanguageCode, QString targetLanguageCode, CancellationToken cancellation)
{
    ReceiptDocument copy = std::move(document);
    const std::optional<QString> source = localeLanguage(sourceLanguageCode);
    // This check must come before the session is opened, where source is dereferenced. The target
    // is handed over as an optional and may be empty.
    if (!source || !service.m_translator)
        co_return copy;
    const std::optional<QString> target = localeLanguage(targetLanguageCode);

    const std::shared_ptr<Translator> translator = service.m_translator;
    QFuture<std::shared_ptr<TranslationSession>> opening = QtConcurrent::run(
        [translator, source, target, cancellation] { return translator->makeSession(*source, target, cancellation); });
    const std::shared_ptr<TranslationSession> session = co_await opening;

    // Sorting has to precede the batch: it moves items about, and pointers taken earlier would
    // then write names' translations to the wrong items.
    sortBySortIndex(copy.items);
    TranslationBatch batch;
    batch.add(copy.merchantName, &copy.merchantNameTranslated);
    batch.add(copy.notes.value_or(QString()), &copy.notesTranslated);
    batch.add(copy.ocrRawText.value_or(QString()), &copy.ocrRawTextTranslated);
    batch.addItemNames(copy.items);
    // The batch keeps its pointers here in the coroutine; the pool thread receives only the texts,
    // so the record is written solely after the await.
    QCoro::Task<QList<std::optional<QString>>> translation = translateTexts(session, batch.texts());
    const QList<std::optional<QString>> translations = co_await translation;
    batch.apply(translations);
    co_return copy;
}

QCoro::Task<QList<ReceiptItem>> OCRTranslationService::translateItems(
    QList<ReceiptItem> items, std::shared_ptr<TranslationSession> session)
{
    // The list is this coroutine's own copy, so sorting it and pointing into it leaves the
    // caller's items alone.
    sortBySortIndex(items);
    TranslationBatch batch;
    batch.addItemNames(items);
    QCoro::Task<QList<std::optional<QString>>> translation = translateTexts(session, batch.texts());
    const QList<std::optional<QString>> translations = co_await translation;
    batch.apply(translations);
    co_return items;
}

QString OCRTranslationService::translationSourceText(const ReceiptDocument& document)
{
    QStringList parts;
    for (const ReceiptItem& item : document.items)
        parts.append(item.name);
    parts.append(document.merchantName);
    parts.append(document.notes.value_or(QString()));
    parts.append(document.ocrRawText.value_or(QString()));
    // Absent notes or raw text add empty lines, and trimming removes them at the ends: item
    // "Milk", merchant "Shop" and nothing else give "Milk\nShop".
    return parts.join(QLatin1Char('\n')).trimmed();
}

bool OCRTranslationService::isSameLanguage(const QString& a, const QString& b)
{
    // Script and region play no part: "zh-Hans" and "zh-Hant" both reduce to "zh", so such a pair
    // gets its codes recorded but no translation.
    return primaryPart(a).toLower() == primaryPart(b).toLower();
}

std::optional<QString> OCRTranslationService::localeLanguage(const QString& code)
{
    const QString language = primaryPart(code);
    if (language.isEmpty())
        return std::nullopt;
    return language;
}
