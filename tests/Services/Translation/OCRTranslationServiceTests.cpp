#include "tests/Services/Processor/ProcessorTestSupport.h"
#include "tests/Services/Translation/ScriptedTranslation.h"

#include "Ostrabel/Services/Translation/OCRTranslationService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

ReceiptItem item(const QString& name, std::int64_t sortIndex)
{
    ReceiptItem i;
    i.name = name;
    i.sortIndex = sortIndex;
    return i;
}

// An English receipt as the processor builds it: no notes.
ReceiptDocument englishReceipt()
{
    ReceiptDocument d;
    d.merchantName = QStringLiteral("Corner Shop");
    d.ocrRawText = QStringLiteral("Corner Shop\nMilk 2.49\nThank you");
    // The list order (Milk, nameless, Bread) differs from the sort order (Bread 0, Milk 1,
    // nameless 2) on purpose, so a test can tell whether the items were re-sorted. The nameless
    // item shows what happens to a text with nothing to translate.
    d.items = { item(QStringLiteral("Milk"), 1), item(QString(), 2), item(QStringLiteral("Bread"), 0) };
    return d;
}

// The inputs of one service call, with defaults under which translation takes place. Change fields
// before calling service(), which reads them at that moment.
struct Scenario {
    bool enabled = true;
    std::optional<QString> language = QStringLiteral("en");
    // The first entry decides the target: en-US further down does not stop an English receipt from
    // being translated into German.
    QStringList preferred = { QStringLiteral("de-DE"), QStringLiteral("en-US") };
    // Shared with the service, so a test can script it beforehand and read what it was asked to
    // translate afterwards.
    std::shared_ptr<ScriptedTranslator> translator = std::make_shared<ScriptedTranslator>();
    // Null until service() is called, and replaced by a new one on each call.
    std::shared_ptr<ScriptedLanguageRecognizer> recognizer;

    OCRTranslationService service()
    {
        auto defaults = std::make_shared<MemoryUserDefaults>();
        // When disabled, the key is left unset rather than set to false, so the "preference off"
        // case also shows that translation is off by default.
        if (enabled)
            defaults->setValue(QStringLiteral("ostrabel.ocr.translate.enabled"), true);
        recognizer = std::make_shared<ScriptedLanguageRecognizer>(language);
        // The lambda holds its own copy of the preferred languages, so changing the field later
        // does not affect a service already built.
        return OCRTranslationService(
            defaults, recognizer, [p = preferred] { return p; }, translator);
    }
};

ReceiptDocument translated(Scenario& setup, const ReceiptDocument& document)
{
    // The temporary service lives until the end of this full expression, so it is still there
    // while runToEnd waits for the result.
    const auto outcome = runToEnd(setup.service().translateIfNeeded(document));
    // A fatal ASSERT needs a function returning void, so a missing value is reported here and an
    // empty document is returned in its place.
    EXPECT_TRUE(outcome.value);
    return outcome.value.value_or(ReceiptDocument {});
}

} // namespace

TEST(OCRTranslationService, NothingChangesWithoutPreferenceTextLanguageOrPreferredLanguage)
{
    // Every text here is only whitespace, including the item name, so the document has fields that
    // are set but nothing worth translating.
    ReceiptDocument blank;
    blank.merchantName = QStringLiteral("  \n ");
    blank.notes = QStringLiteral("\n");
    blank.ocrRawText = QStringLiteral(" ");
    blank.items = { item(QStringLiteral("\n"), 0) };

    struct Case {
        const char* name;
        Scenario setup;
        ReceiptDocument document;
    };
    Case cases[] = {
        { "preference off",
            [] {
                Scenario s;
                s.enabled = false;
                return s;
            }(),
            englishReceipt() },
        { "only blanks", Scenario {}, blank },
        { "no language",
            [] {
                Scenario s;
                s.language = std::nullopt;
                return s;
            }(),
            englishReceipt() },
        { "no preferred language",
            [] {
                Scenario s;
                s.preferred = {};
                return s;
            }(),
            englishReceipt() },
    };
    // The cases are not const because building the service stores a new recognizer in the
    // scenario.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Equality covers the whole document: the language codes stay absent too and the items
        // keep their list order.
        EXPECT_EQ(translated(c.setup, c.document), c.document);
        EXPECT_TRUE(c.setup.translator->translatedTexts().isEmpty());
    }
}

TEST(OCRTranslationService, CodesAreRecordedEvenWhenNothingIsTranslated)
{
    // The same primary language, no translator, or no installed pair (every translation fails).
    struct Case {
        const char* name;
        QString language;
        bool available;
        bool pairMissing;
        QString expectedLanguage;
    };
    const Case cases[] = {
        { "same language", "de", true, false, "de" },
        { "no translator", "en", false, false, "en" },
        { "pair missing", "en", true, true, "en" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario setup;
        setup.language = c.language;
        setup.translator->available = c.available;
        const ReceiptDocument original = englishReceipt();
        // These are all the non-empty texts of englishReceipt(), so not one translation succeeds.
        // A text added to that receipt must be added here as well.
        if (c.pairMissing)
            setup.translator->failingTexts = { "Corner Shop", "Corner Shop\nMilk 2.49\nThank you", "Milk", "Bread" };
        const ReceiptDocument result = translated(setup, original);

        ReceiptDocument expected = original;
        expected.ocrLanguageCode = c.expectedLanguage;
        // The preferred language is recorded in full, region included, although only its primary
        // part matters for the comparison with the receipt's language.
        expected.translationLanguageCode = QStringLiteral("de-DE");
        // With a translator at hand the items pass through the sorting step even if each
        // translation fails: indices 1, 2, 0 become Bread, Milk, nameless. In the other two cases
        // no translation is tried, so the list order stays.
        if (c.pairMissing)
            expected.items = { original.items[2], original.items[0], original.items[1] }; // re-sorted
        EXPECT_EQ(result, expected);
    }
}

TEST(OCRTranslationService, TranslatesMerchantNotesRawTextAndItemNamesInSortOrder)
{
    Scenario setup;
    ReceiptDocument original = englishReceipt();
    const ReceiptDocument result = translated(setup, original);

    // The language is told from every text together, items first.
    EXPECT_EQ(
        setup.recognizer->texts(), QStringList { "Milk\n\nBread\nCorner Shop\n\nCorner Shop\nMilk 2.49\nThank you" });
    // One session serves the whole receipt, and de-DE is cut down to de for it.
    EXPECT_EQ(setup.translator->sessions(), QStringList { "en>de" });
    EXPECT_EQ(result.ocrLanguageCode, QStringLiteral("en"));
    EXPECT_EQ(result.translationLanguageCode, QStringLiteral("de-DE"));
    EXPECT_EQ(result.merchantNameTranslated, QStringLiteral("de:Corner Shop"));
    EXPECT_EQ(result.ocrRawTextTranslated, QStringLiteral("de:Corner Shop\nMilk 2.49\nThank you"));
    EXPECT_FALSE(result.notes);
    EXPECT_FALSE(result.notesTranslated);
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(result.items.size(), 3);
    EXPECT_EQ(result.items[0].name, QStringLiteral("Bread"));
    EXPECT_EQ(result.items[0].nameTranslated, QStringLiteral("de:Bread"));
    EXPECT_EQ(result.items[1].nameTranslated, QStringLiteral("de:Milk"));
    EXPECT_EQ(result.items[2].name, QString());
    // An empty name is not sent to the translator, so its translation is absent rather than an
    // empty string.
    EXPECT_FALSE(result.items[2].nameTranslated);
    // One string at a time, in this order.
    EXPECT_EQ(setup.translator->translatedTexts(),
        (QStringList { "Corner Shop", "Corner Shop\nMilk 2.49\nThank you", "Bread", "Milk" }));

    // With notes, and a merchant name whose translation fails: only that field stays absent.
    Scenario failing;
    failing.translator->failingTexts = { "Corner Shop" };
    original.notes = QStringLiteral("Lunch with the team");
    // A translation left from an earlier run must not survive when the new one fails, or the
    // document would show a text that no longer belongs to it.
    original.merchantNameTranslated = QStringLiteral("stale");
    const ReceiptDocument partly = translated(failing, original);
    EXPECT_FALSE(partly.merchantNameTranslated);
    EXPECT_EQ(partly.notesTranslated, QStringLiteral("de:Lunch with the team"));
    EXPECT_EQ(partly.ocrRawTextTranslated, QStringLiteral("de:Corner Shop\nMilk 2.49\nThank you"));
    // Index 1 is Milk after sorting; the failed merchant name did not stop the texts that follow
    // it.
    EXPECT_EQ(partly.items[1].nameTranslated, QStringLiteral("de:Milk"));
}

TEST(OCRTranslationService, ItemsComeBackInStableSortIndexOrder)
{
    Scenario setup;
    auto session = setup.translator->makeSession("en", QStringLiteral("de"), {});
    // zero-a and zero-b share index 0, so their order in the result shows whether the sort is
    // stable: the one listed first must stay first.
    const QList<ReceiptItem> items = { item("two", 2), item("zero-a", 0), item("one", 1), item("zero-b", 0) };
    const auto outcome = runToEnd(OCRTranslationService::translateItems(items, session));
    ASSERT_TRUE(outcome.value);
    QStringList names;
    for (const ReceiptItem& i : *outcome.value)
        names.append(i.name);
    EXPECT_EQ(names, (QStringList { "zero-a", "zero-b", "one", "two" }));
}

TEST(OCRTranslationService, LanguageCodes)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Only the primary part counts, without regard to case: zh-Hans and zh-TW both reduce to zh.
    // An empty part before a hyphen is skipped, so -en reduces to en, while an empty code matches
    // no real language.
    const Case cases[] = {
        { "en", "en-US", true },
        { "zh-Hans", "zh-TW", true },
        { "pt-BR", "es-ES", false },
        { "DE", "de-AT", true },
        { "-en", "en", true },
        { "", "en", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(OCRTranslationService::isSameLanguage(c.a, c.b), c.same) << c.a << " " << c.b;

    EXPECT_EQ(OCRTranslationService::localeLanguage("zh-Hans"), QStringLiteral("zh"));
    EXPECT_EQ(OCRTranslationService::localeLanguage("de-DE"), QStringLiteral("de"));
    // An empty code has no primary part, which is reported as an absent value and not as an empty
    // string.
    EXPECT_FALSE(OCRTranslationService::localeLanguage(""));
}

// MARK: - The machine's own language recogniser and translator

TEST(OCRTranslationPlatform, CLD2TellsTheLanguageOfAWholeReceipt)
{
    CLD2LanguageRecognizer cld2;
    EXPECT_EQ(cld2.dominantLanguage(QStringLiteral(
                  "Bäckerei Müller\nVollkornbrot 3,20\nSumme 3,20\nVielen Dank für Ihren Einkauf und bis bald")),
        QStringLiteral("de"));
    EXPECT_EQ(cld2.dominantLanguage(QStringLiteral(
                  "Corner Shop\nWhole milk 2.49\nTotal 2.49\nThank you for shopping with us, see you soon")),
        QStringLiteral("en"));
    // Chinese is answered with its script, zh-Hans for these simplified characters, not as a bare
    // zh.
    EXPECT_EQ(cld2.dominantLanguage(QStringLiteral("超市收据 牛奶 面包 合计 谢谢光临 欢迎下次再来")),
        QStringLiteral("zh-Hans"));
    // Digits and signs alone give no language, so such a receipt would be left untranslated.
    EXPECT_FALSE(cld2.dominantLanguage(QStringLiteral("2.49 3.20 = 5.69")));
}

TEST(OCRTranslationPlatform, CLD2AnswersTheLanguageWithTheLargestShare)
{
    // A long Spanish receipt with English brand names between its items: CLD2's own summary
    // answers English for it, while Spanish has the largest share.
    const QStringList spanish = { "Leche entera", "Pan de molde", "Huevos frescos", "Manzana golden",
        "Platano de Canarias", "Tomate pera", "Cebolla dulce", "Aceite de oliva virgen", "Arroz redondo",
        "Yogur natural", "Queso manchego", "Jamon serrano", "Pollo entero", "Agua mineral", "Zumo de naranja",
        "Galletas maria", "Cafe molido", "Chocolate con leche" };
    const QStringList brands
        = { "Coca Cola Light", "Pringles Original", "Kellogg's Corn Flakes", "Red Bull Energy Drink", "Chips Ahoy",
              "Oreo Cookies", "Nescafe Gold", "Pepsi Max", "Lay's Classic", "Snickers Bar" };
    QString receipt = QStringLiteral("SUPERMERCADO EL SOL\n");
    // Every third line is a brand, which makes 30 English lines against 60 Spanish ones. The
    // prices vary with i: the first line reads "Coca Cola Light 1,10" and the last item ends in
    // "9,19".
    for (int i = 0; i < 90; ++i) {
        receipt += (i % 3 == 0 ? brands[i % 10] : spanish[i % 18])
            + QStringLiteral(" %1,%2\n").arg(1 + i % 9).arg(10 + i % 80);
    }
    receipt += QStringLiteral("TOTAL 123,45\nGracias por su compra\n");
    CLD2LanguageRecognizer cld2;
    EXPECT_EQ(cld2.dominantLanguage(receipt), QStringLiteral("es"));
    EXPECT_FALSE(cld2.dominantLanguage(QStringLiteral("12,50 3,20 = 15,70 # 0042")));
}

namespace {

// A stand-in for the `apertium` program: lists one pair, and answers by running `body` (a shell
// fragment with the text on its standard input), counting its runs in a file beside it.
class FakeApertium {
public:
    explicit FakeApertium(const QByteArray& body)
    {
        const QString path = m_dir.filePath(QStringLiteral("apertium"));
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // The -l branch exits before the counting line, so asking for the installed pairs does not
        // add to runs(). Any other call appends one line to the runs file and then goes on to the
        // body.
        script.write("#!/bin/sh\nif [ \"$1\" = -l ]; then echo eng-spa; exit 0; fi\necho run >> \""
            + QFile::encodeName(m_dir.filePath(QStringLiteral("runs"))) + "\"\n" + body + "\n");
        // The script must be closed before it is run: buffered text has to reach the disk, and
        // Linux refuses to execute a file that is still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_translator = std::make_shared<ApertiumTranslator>(path);
    }

    std::shared_ptr<ApertiumTranslator> translator() const { return m_translator; }
    int runs() const
    {
        QFile file(m_dir.filePath(QStringLiteral("runs")));
        // The runs file first appears with the first counted run, so failing to open it means
        // zero.
        return file.open(QIODevice::ReadOnly) ? static_cast<int>(file.readAll().count('\n')) : 0;
    }

private:
    // Its destructor deletes the script and the run count, so translators and sessions taken from
    // this object are usable only while it lives.
    QTemporaryDir m_dir;
    std::shared_ptr<ApertiumTranslator> m_translator;
};

} // namespace

TEST(OCRTranslationPlatform, ATranslatorRunThatGaveNoWordsFailed)
{
    // Apertium's wrapper exits with 0 when its pipeline aborts, as under a locale that is missing.
    const struct {
        const char* name;
        QByteArray body;
        // The expected answer for "Milk", with nullopt standing for a failed translation. Output
        // alone is not enough: the last case prints LECHE but exits with 1, and so counts as
        // failed.
        std::optional<QString> milk;
    } cases[] = {
        { "aborted pipeline", "cat > /dev/null; echo 'locale::facet::_S_create_c_locale name not valid' >&2; exit 0",
            std::nullopt },
        { "blank output", "cat > /dev/null; printf '  \\n'", std::nullopt },
        { "only under a locale every machine has",
            "if [ \"$LC_ALL\" = C.UTF-8 ]; then tr a-z A-Z; else cat > /dev/null; echo 'bad locale' >&2; fi",
            QStringLiteral("MILK") },
        { "failing exit", "cat > /dev/null; echo LECHE; exit 1", std::nullopt },
    };
    // A locale that does not exist is put in the test's own environment. The third case can answer
    // MILK only if the translator starts its program with LC_ALL set to C.UTF-8; had the program
    // inherited this value, it would print no words.
    qputenv("LC_ALL", "xx_YY.UTF-8");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeApertium apertium(c.body);
        auto session = apertium.translator()->makeSession(QStringLiteral("en"), QStringLiteral("es"), {});
        EXPECT_EQ(session->translate(QStringLiteral("Milk")), c.milk);
        // The same text twice must give two answers, one per position, whether the run succeeds or
        // fails.
        const auto both = session->translateAll({ QStringLiteral("Milk"), QStringLiteral("Milk") });
        EXPECT_EQ(both, (QList<std::optional<QString>> { c.milk, c.milk }));
    }
    // Removed so that programs started by later tests in this process do not inherit the bad
    // locale.
    qunsetenv("LC_ALL");
}

TEST(OCRTranslationPlatform, AReceiptIsTranslatedInOneTranslatorRun)
{
    FakeApertium apertium("tr a-z A-Z");
    auto defaults = std::make_shared<MemoryUserDefaults>();
    defaults->setValue(QStringLiteral("ostrabel.ocr.translate.enabled"), true);
    OCRTranslationService service(
        defaults, std::make_shared<ScriptedLanguageRecognizer>(QStringLiteral("en")),
        [] { return QStringList { "es-ES" }; }, apertium.translator());
    ReceiptDocument receipt;
    receipt.merchantName = QStringLiteral("Corner Shop");
    // The line break inside the notes must not be taken for the border between two texts when they
    // all travel in one run.
    receipt.notes = QStringLiteral("paid\nin cash");
    receipt.ocrRawText = QStringLiteral("Corner Shop\nmilk 2.49");
    // The sort indices run backwards, "item 0" having 89 and "item 89" having 0, so matching
    // answers to items by their original position would be noticed.
    for (int i = 0; i < 90; ++i)
        receipt.items << item(QStringLiteral("item %1").arg(i), 89 - i);
    receipt.items << item(QString(), 90);
    const auto outcome = runToEnd(service.translateIfNeeded(receipt));
    ASSERT_TRUE(outcome.value);
    // Merchant name, notes, raw text and 90 item names make 93 texts for a single run.
    EXPECT_EQ(apertium.runs(), 1);
    EXPECT_EQ(outcome.value->merchantNameTranslated, QStringLiteral("CORNER SHOP"));
    EXPECT_EQ(outcome.value->notesTranslated, QStringLiteral("PAID\nIN CASH"));
    EXPECT_EQ(outcome.value->ocrRawTextTranslated, QStringLiteral("CORNER SHOP\nMILK 2.49"));
    ASSERT_EQ(outcome.value->items.size(), 91);
    // After sorting, position i holds the item numbered 89 - i: position 0 is "ITEM 89" and
    // position 89 is "ITEM 0".
    for (int i = 0; i < 90; ++i)
        EXPECT_EQ(outcome.value->items[i].nameTranslated, QStringLiteral("ITEM %1").arg(89 - i));
    EXPECT_EQ(outcome.value->items[90].nameTranslated, std::nullopt);
}

TEST(OCRTranslationPlatform, ApertiumPassesTheSeparatorThroughAndKeepsEachTextItsOwn)
{
    ApertiumTranslator apertium;
    if (!apertium.installedPairs().contains(QStringLiteral("eng-spa")))
        GTEST_SKIP() << "Apertium's eng-spa pair is not installed";
    // Adjectives and nouns on neighbouring lines would trade places across a plain line break.
    const QStringList texts = { "Whole milk 1L", "Bread rye", "Fresh eggs (12)", "Red apples", "Chicken breast",
        "Orange juice", "Total amount", "Line one\nline two.", "A\n\nB", "   spaced  ", "caf\u00E9 cr\u00E8me",
        "Thank you for shopping!" };
    auto session = apertium.makeSession(QStringLiteral("en"), QStringLiteral("es"), {});
    // Translating each text in a call of its own gives the reference answers, so the test does not
    // depend on the wording of the installed dictionary.
    QList<std::optional<QString>> oneByOne;
    for (const QString& text : texts)
        oneByOne << session->translate(text);
    EXPECT_EQ(session->translateAll(texts), oneByOne);
    // A text that holds the separator itself still comes back whole.
    const QStringList tricky = { QStringLiteral("Milk") + ApertiumTranslator::separator() + QStringLiteral("Bread"),
        QStringLiteral("Eggs") };
    // Cutting the joined texts at each separator would give three pieces for two texts, and Eggs
    // would receive the answer for Bread. Comparing with single calls shows that each answer stays
    // with its text.
    EXPECT_EQ(session->translateAll(tricky),
        (QList<std::optional<QString>> { session->translate(tricky[0]), session->translate(tricky[1]) }));
}

TEST(OCRTranslationPlatform, ApertiumTranslatesWithAnInstalledPairOnly)
{
    ApertiumTranslator apertium;
    if (!apertium.installedPairs().contains(QStringLiteral("eng-spa")))
        GTEST_SKIP() << "Apertium's eng-spa pair is not installed";
    EXPECT_EQ(ApertiumTranslator::apertiumLanguageCode("en"), QStringLiteral("eng"));
    EXPECT_EQ(ApertiumTranslator::apertiumLanguageCode("es"), QStringLiteral("spa"));
    // A code with no Apertium counterpart gives an empty string.
    EXPECT_EQ(ApertiumTranslator::apertiumLanguageCode("xx"), QString());

    // The real service with the real language recogniser and translator.
    auto defaults = std::make_shared<MemoryUserDefaults>();
    defaults->setValue(QStringLiteral("ostrabel.ocr.translate.enabled"), true);
    auto translator = std::make_shared<ApertiumTranslator>();
    OCRTranslationService service(
        defaults, LanguageRecognizer::system(), [] { return QStringList { "es-ES" }; }, translator);
    ReceiptDocument receipt;
    receipt.merchantName = QStringLiteral("Thank you");
    receipt.ocrRawText = QStringLiteral("Milk and bread\nThank you for shopping with us");
    receipt.items = { item(QStringLiteral("Milk"), 0) };
    const auto outcome = runToEnd(service.translateIfNeeded(receipt));
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(outcome.value->ocrLanguageCode, QStringLiteral("en"));
    EXPECT_EQ(outcome.value->translationLanguageCode, QStringLiteral("es-ES"));
    EXPECT_EQ(outcome.value->merchantNameTranslated, QStringLiteral("Gracias"));
    EXPECT_EQ(outcome.value->items[0].nameTranslated, QStringLiteral("Leche"));
    ASSERT_TRUE(outcome.value->ocrRawTextTranslated);
    // Only the first line's wording is fixed. The line break after it must survive translation,
    // while the wording of the second line may vary.
    EXPECT_TRUE(outcome.value->ocrRawTextTranslated->startsWith(QStringLiteral("Leche y pan\n")))
        << outcome.value->ocrRawTextTranslated->toStdString();

    // A pair that is not installed fails every translation.
    auto missing = apertium.makeSession(QStringLiteral("en"), QStringLiteral("xh"), {});
    EXPECT_FALSE(missing->translate(QStringLiteral("Milk")));
    // A cancelled session starts no more translations.
    auto cancelled = apertium.makeSession(QStringLiteral("en"), QStringLiteral("es"), cancelledToken());
    EXPECT_FALSE(cancelled->translate(QStringLiteral("Milk")));
}
