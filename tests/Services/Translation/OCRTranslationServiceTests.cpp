#include "tests/Services/Translation/ScriptedTranslation.h"
#include "tests/Services/Processor/ProcessorTestSupport.h"

#include "Ostrabel/Services/Translation/OCRTranslationService.h"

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
    d.items = {item(QStringLiteral("Milk"), 1), item(QString(), 2), item(QStringLiteral("Bread"), 0)};
    return d;
}

struct Scenario {
    bool enabled = true;
    std::optional<QString> language = QStringLiteral("en");
    QStringList preferred = {QStringLiteral("de-DE"), QStringLiteral("en-US")};
    std::shared_ptr<ScriptedTranslator> translator = std::make_shared<ScriptedTranslator>();
    std::shared_ptr<ScriptedLanguageRecognizer> recognizer;

    OCRTranslationService service()
    {
        auto defaults = std::make_shared<MemoryUserDefaults>();
        if (enabled)
            defaults->setValue(QStringLiteral("ostrabel.ocr.translate.enabled"), true);
        recognizer = std::make_shared<ScriptedLanguageRecognizer>(language);
        return OCRTranslationService(defaults, recognizer, [p = preferred] { return p; }, translator);
    }
};

ReceiptDocument translated(Scenario& setup, const ReceiptDocument& document)
{
    const auto outcome = runToEnd(setup.service().translateIfNeeded(document));
    EXPECT_TRUE(outcome.value);
    return outcome.value.value_or(ReceiptDocument{});
}

}  // namespace

TEST(OCRTranslationService, NothingChangesWithoutPreferenceTextLanguageOrPreferredLanguage)
{
    ReceiptDocument blank;
    blank.merchantName = QStringLiteral("  \n ");
    blank.notes = QStringLiteral("\n");
    blank.ocrRawText = QStringLiteral(" ");
    blank.items = {item(QStringLiteral("\n"), 0)};

    struct Case {
        const char* name;
        Scenario setup;
        ReceiptDocument document;
    };
    Case cases[] = {
        {"preference off", [] { Scenario s; s.enabled = false; return s; }(), englishReceipt()},
        {"only blanks", Scenario{}, blank},
        {"no language", [] { Scenario s; s.language = std::nullopt; return s; }(), englishReceipt()},
        {"no preferred language", [] { Scenario s; s.preferred = {}; return s; }(), englishReceipt()},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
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
        {"same language", "de", true, false, "de"},
        {"no translator", "en", false, false, "en"},
        {"pair missing", "en", true, true, "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario setup;
        setup.language = c.language;
        setup.translator->available = c.available;
        const ReceiptDocument original = englishReceipt();
        if (c.pairMissing)
            setup.translator->failingTexts = {"Corner Shop", "Corner Shop\nMilk 2.49\nThank you", "Milk", "Bread"};
        const ReceiptDocument result = translated(setup, original);

        ReceiptDocument expected = original;
        expected.ocrLanguageCode = c.expectedLanguage;
        expected.translationLanguageCode = QStringLiteral("de-DE");
        if (c.pairMissing)
            expected.items = {original.items[2], original.items[0], original.items[1]};  // re-sorted
        EXPECT_EQ(result, expected);
    }
}

TEST(OCRTranslationService, TranslatesMerchantNotesRawTextAndItemNamesInSortOrder)
{
    Scenario setup;
    ReceiptDocument original = englishReceipt();
    const ReceiptDocument result = translated(setup, original);

    // The language is told from every text together, items first.
    EXPECT_EQ(setup.recognizer->texts(),
              QStringList{"Milk\n\nBread\nCorner Shop\n\nCorner Shop\nMilk 2.49\nThank you"});
    EXPECT_EQ(setup.translator->sessions(), QStringList{"en>de"});
    EXPECT_EQ(result.ocrLanguageCode, QStringLiteral("en"));
    EXPECT_EQ(result.translationLanguageCode, QStringLiteral("de-DE"));
    EXPECT_EQ(result.merchantNameTranslated, QStringLiteral("de:Corner Shop"));
    EXPECT_EQ(result.ocrRawTextTranslated, QStringLiteral("de:Corner Shop\nMilk 2.49\nThank you"));
    EXPECT_FALSE(result.notes);
    EXPECT_FALSE(result.notesTranslated);
    ASSERT_EQ(result.items.size(), 3);
    EXPECT_EQ(result.items[0].name, QStringLiteral("Bread"));
    EXPECT_EQ(result.items[0].nameTranslated, QStringLiteral("de:Bread"));
    EXPECT_EQ(result.items[1].nameTranslated, QStringLiteral("de:Milk"));
    EXPECT_EQ(result.items[2].name, QString());
    EXPECT_FALSE(result.items[2].nameTranslated);
    // One string at a time, in this order.
    EXPECT_EQ(setup.translator->translatedTexts(),
              (QStringList{"Corner Shop", "Corner Shop\nMilk 2.49\nThank you", "Bread", "Milk"}));

    // With notes, and a merchant name whose translation fails: only that field stays absent.
    Scenario failing;
    failing.translator->failingTexts = {"Corner Shop"};
    original.notes = QStringLiteral("Lunch with the team");
    original.merchantNameTranslated = QStringLiteral("stale");
    const ReceiptDocument partly = translated(failing, original);
    EXPECT_FALSE(partly.merchantNameTranslated);
    EXPECT_EQ(partly.notesTranslated, QStringLiteral("de:Lunch with the team"));
    EXPECT_EQ(partly.ocrRawTextTranslated, QStringLiteral("de:Corner Shop\nMilk 2.49\nThank you"));
    EXPECT_EQ(partly.items[1].nameTranslated, QStringLiteral("de:Milk"));
}

TEST(OCRTranslationService, ItemsComeBackInStableSortIndexOrder)
{
    Scenario setup;
    auto session = setup.translator->makeSession("en", QStringLiteral("de"), {});
    const QList<ReceiptItem> items = {item("two", 2), item("zero-a", 0), item("one", 1), item("zero-b", 0)};
    const auto outcome = runToEnd(OCRTranslationService::translateItems(items, session));
    ASSERT_TRUE(outcome.value);
    QStringList names;
    for (const ReceiptItem& i : *outcome.value)
        names.append(i.name);
    EXPECT_EQ(names, (QStringList{"zero-a", "zero-b", "one", "two"}));
}

TEST(OCRTranslationService, LanguageCodes)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"en", "en-US", true}, {"zh-Hans", "zh-TW", true}, {"pt-BR", "es-ES", false},
        {"DE", "de-AT", true}, {"-en", "en", true},       {"", "en", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OCRTranslationService::isSameLanguage(c.a, c.b), c.same) << c.a << " " << c.b;

    EXPECT_EQ(OCRTranslationService::localeLanguage("zh-Hans"), QStringLiteral("zh"));
    EXPECT_EQ(OCRTranslationService::localeLanguage("de-DE"), QStringLiteral("de"));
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
    EXPECT_EQ(cld2.dominantLanguage(QStringLiteral("超市收据 牛奶 面包 合计 谢谢光临 欢迎下次再来")),
              QStringLiteral("zh-Hans"));
    EXPECT_FALSE(cld2.dominantLanguage(QStringLiteral("2.49 3.20 = 5.69")));
}

TEST(OCRTranslationPlatform, ApertiumTranslatesWithAnInstalledPairOnly)
{
    ApertiumTranslator apertium;
    if (!apertium.installedPairs().contains(QStringLiteral("eng-spa")))
        GTEST_SKIP() << "Apertium's eng-spa pair is not installed";
    EXPECT_EQ(ApertiumTranslator::apertiumLanguageCode("en"), QStringLiteral("eng"));
    EXPECT_EQ(ApertiumTranslator::apertiumLanguageCode("es"), QStringLiteral("spa"));
    EXPECT_EQ(ApertiumTranslator::apertiumLanguageCode("xx"), QString());

    // The real service with the real language recogniser and translator.
    auto defaults = std::make_shared<MemoryUserDefaults>();
    defaults->setValue(QStringLiteral("ostrabel.ocr.translate.enabled"), true);
    auto translator = std::make_shared<ApertiumTranslator>();
    OCRTranslationService service(defaults, LanguageRecognizer::system(), [] { return QStringList{"es-ES"}; },
                                  translator);
    ReceiptDocument receipt;
    receipt.merchantName = QStringLiteral("Thank you");
    receipt.ocrRawText = QStringLiteral("Milk and bread\nThank you for shopping with us");
    receipt.items = {item(QStringLiteral("Milk"), 0)};
    const auto outcome = runToEnd(service.translateIfNeeded(receipt));
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(outcome.value->ocrLanguageCode, QStringLiteral("en"));
    EXPECT_EQ(outcome.value->translationLanguageCode, QStringLiteral("es-ES"));
    EXPECT_EQ(outcome.value->merchantNameTranslated, QStringLiteral("Gracias"));
    EXPECT_EQ(outcome.value->items[0].nameTranslated, QStringLiteral("Leche"));
    ASSERT_TRUE(outcome.value->ocrRawTextTranslated);
    EXPECT_TRUE(outcome.value->ocrRawTextTranslated->startsWith(QStringLiteral("Leche y pan\n")))
        << outcome.value->ocrRawTextTranslated->toStdString();

    // A pair that is not installed fails every translation.
    auto missing = apertium.makeSession(QStringLiteral("en"), QStringLiteral("xh"), {});
    EXPECT_FALSE(missing->translate(QStringLiteral("Milk")));
    // A cancelled session starts no more translations.
    auto cancelled = apertium.makeSession(QStringLiteral("en"), QStringLiteral("es"),
                                          cancelledToken());
    EXPECT_FALSE(cancelled->translate(QStringLiteral("Milk")));
}
