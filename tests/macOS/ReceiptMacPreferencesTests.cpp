/*
 * Pins the stored preference keys and their defaults, the choice between original and translated
 * text, the plain-text receipt layout, the date and time forms of several locales, and the English
 * localization texts. The preference tests write to a defaults store and read back through
 * ReceiptMacPreferences, first in memory and then through a file opened twice. The display and
 * layout tests call static functions, so they need no store. Tests with many cases loop over a
 * table, and some attach the stored value or locale to a failure so that the row can be found.
 */
#include "Ostrabel/Localization/Localization.h"
#include "Ostrabel/Models/PreferenceKeys.h"
#include "Ostrabel/macOS/ReceiptMacPreferences.h"
#include "tests/support/Fixtures.h"

#include "Platform/DateFormatting.h"

#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(ReceiptMacPreferences, ReadsItsKeysWithTheirDefaults)
{
    auto defaults = std::make_shared<MemoryUserDefaults>();
    // Shares the store with the test, so each write below must show on the next read without
    // building a new object.
    ReceiptMacPreferences prefs { defaults };
    // Nothing is stored yet, so these two reads see the defaults: saving is on and the format is
    // csv.
    EXPECT_TRUE(prefs.automaticallySaveImports());
    EXPECT_EQ(prefs.exportFormat(), ReceiptMacExportFormat::csv);

    defaults->setValue(PreferenceKeys::automaticallySaveImports, false);
    EXPECT_FALSE(prefs.automaticallySaveImports());
    // A text-based settings store can hand a boolean back as a string, so both spellings must be
    // read by their meaning. A non-empty "false" must not count as true.
    defaults->setValue(PreferenceKeys::automaticallySaveImports, QStringLiteral("false"));
    EXPECT_FALSE(prefs.automaticallySaveImports());
    defaults->setValue(PreferenceKeys::automaticallySaveImports, QStringLiteral("true"));
    EXPECT_TRUE(prefs.automaticallySaveImports());

    // Matching is case-sensitive, and whatever is not a known raw value falls back to csv: "PDF",
    // an empty string and the number 3 all do.
    const std::pair<QVariant, ReceiptMacExportFormat> formats[] = {
        { QStringLiteral("pdf"), ReceiptMacExportFormat::pdf },
        { QStringLiteral("text"), ReceiptMacExportFormat::text },
        { QStringLiteral("PDF"), ReceiptMacExportFormat::csv },
        { QStringLiteral(""), ReceiptMacExportFormat::csv },
        { QStringLiteral("csv"), ReceiptMacExportFormat::csv },
        { QVariant(3), ReceiptMacExportFormat::csv },
    };
    for (const auto& [stored, expected] : formats) {
        defaults->setValue(PreferenceKeys::exportDefaultFormat, stored);
        EXPECT_EQ(prefs.exportFormat(), expected) << stored.toString().toStdString();
    }
}

TEST(ReceiptMacPreferences, SettingsDefaultsPersist)
{
    // A folder of its own: another build's run of this test may be going on at the same time.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("ostrabel-prefs-test.conf"));
    {
        // The inner scope destroys the first store before the path is opened again, so the value
        // read below has to come from the file.
        SettingsUserDefaults defaults(path);
        // The key is spelled out to pin the name on disk: renaming it would lose settings users
        // have already saved. The value is false because the default is true, so a failed write or
        // a changed key shows up.
        defaults.setValue(QStringLiteral("ostrabel.mac.automaticallySaveImports"), false);
    }
    auto reopened = std::make_shared<SettingsUserDefaults>(path);
    EXPECT_FALSE(ReceiptMacPreferences { reopened }.automaticallySaveImports());
}

TEST(ReceiptMacPreferences, DisplayRule)
{
    using M = OCRTranslationDisplayMode;
    // Uses precomposed accents, one code point each; the decomposed rows below add a combining
    // mark to a plain letter instead.
    const QString original = QStringLiteral("Caf\u00E9 cr\u00E8me");
    struct Case {
        // Both forms of "no translation" are covered: no value at all, and a value holding a null
        // string. Two spaces are not empty, so they count as a translation and are shown.
        std::optional<QString> translated;
        M mode;
        QString expected;
    } cases[] = {
        { QStringLiteral("Cafe creme"), M::both, original + QStringLiteral("\nCafe creme") },
        { QStringLiteral("Cafe creme"), M::translated, QStringLiteral("Cafe creme") },
        { QStringLiteral("Cafe creme"), M::original, original },
        { original, M::translated, original },
        { original, M::both, original },
        // The same text in decomposed form is no translation.
        { QStringLiteral("Cafe\u0301 cre\u0300me"), M::both, original },
        { QStringLiteral("Cafe\u0301 cre\u0300me"), M::translated, original },
        { QString(), M::translated, original },
        { std::nullopt, M::both, original },
        { QStringLiteral("  "), M::translated, QStringLiteral("  ") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReceiptMacPreferences::display(original, c.translated, c.mode), c.expected);
}

TEST(ReceiptMacPreferences, PlainTextLayout)
{
    // The first receipt has translations for its name and notes, yet the expected text holds only
    // the originals.
    ReceiptDocument first;
    first.merchantName = QStringLiteral("Corner Shop");
    first.merchantNameTranslated = QStringLiteral("Tienda");
    first.purchaseDate = localNoon(2025, 3, 14);
    first.currencyCode = QStringLiteral("USD");
    // Line totals are 3 × 1.25 = 3.75 and 1 × 2 = 2. With 0.80 tax, no tip and 1.5 fees the total
    // is 8.05. The unnamed item still gets its line, starting with the space before the dash.
    first.items = { item("Milk", 3, "1.25"), item("", 1, "2") };
    first.adjustments = { dec("0.80"), dec("0"), dec("1.5") };
    first.notes = QStringLiteral("work lunch");
    first.notesTranslated = QStringLiteral("almuerzo");

    // With no merchant name, purchase date, items or notes, this receipt shows an empty first
    // line, its creation date and zero sums, and ends without a line for notes.
    ReceiptDocument second;
    second.createdAt = localNoon(2024, 12, 1);
    second.currencyCode = QStringLiteral("EUR");
    second.notes = QString();

    EXPECT_EQ(ReceiptMacPreferences::plainText({}), QString());
    const QString text = ReceiptMacPreferences::plainText({ first, second });
    // No locale is passed, so the expected dates come from the formatter itself rather than from
    // text tied to one locale.
    const QString dateOne = DateFormatting::numericDate(*first.purchaseDate);
    const QString dateTwo = DateFormatting::numericDate(second.createdAt);
    EXPECT_EQ(text,
        QStringLiteral("Corner Shop\n") + dateOne
            + QStringLiteral("\nMilk \u2014 3 \u00D7 1.25 = 3.75 USD\n \u2014 1 \u00D7 2 = 2 USD\n"
                             "Tax: 0.8  Tip: 0  Fees: 1.5\nTotal: 8.05 USD\nwork lunch"
                             "\n\n--------------------\n\n\n")
            + dateTwo + QStringLiteral("\nTax: 0  Tip: 0  Fees: 0\nTotal: 0 EUR"));
}

TEST(DateFormatting, UserLocaleForms)
{
    const QDateTime date = localNoon(2025, 3, 14);
    const QLocale us(QStringLiteral("en_US"));
    const QLocale de(QStringLiteral("de_DE"));
    // The year has four digits and the day and month are not padded, in each locale's own order.
    EXPECT_EQ(DateFormatting::numericDate(date, us), QStringLiteral("3/14/2025"));
    EXPECT_EQ(DateFormatting::abbreviatedDate(date, us), QStringLiteral("Mar 14, 2025"));
    EXPECT_EQ(DateFormatting::numericDate(date, de), QStringLiteral("14.3.2025"));
    // This form ignores the locale, so both calls must give the same text.
    EXPECT_EQ(DateFormatting::isoStyleDay(date, us), QStringLiteral("2025-03-14"));
    EXPECT_EQ(DateFormatting::isoStyleDay(date, de), QStringLiteral("2025-03-14"));
}

// A date editor with the edit format shows a date as the lists show it, with a four-digit year.
TEST(DateFormatting, TheEditFormatShowsTheAbbreviatedDate)
{
    const struct {
        const char* locale;
        const char* format;
        const char* shown;
    } cases[] = {
        { "en_US", "MMM d, yyyy", "Nov 1, 2019" },
        { "de_DE", "d. MMM yyyy", "1. Nov. 2019" },
        { "en_GB", "d MMM yyyy", "1 Nov 2019" },
        { "fr_FR", "d MMM yyyy", "1 nov. 2019" },
        { "ja_JP", "yyyy年M月d日", "2019年11月1日" },
    };
    const QDateTime date = localNoon(2019, 11, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        const QLocale locale(QString::fromLatin1(c.locale));
        const QString format = DateFormatting::abbreviatedDateEditFormat(locale);
        EXPECT_EQ(format, QString::fromUtf8(c.format));
        // Applying the edit format must give the same text as abbreviatedDate, or a date would
        // change its look when it is edited.
        EXPECT_EQ(locale.toString(date.date(), format), QString::fromUtf8(c.shown));
        EXPECT_EQ(DateFormatting::abbreviatedDate(date, locale), QString::fromUtf8(c.shown));
    }
}

TEST(DateFormatting, HoursAndMinutesOnEveryLocalesClock)
{
    // The 59 seconds show that the time is cut, not rounded: 14:05:59 stays 14:05.
    const QDateTime fivePastTwo(QDate(2025, 3, 14), QTime(14, 5, 59));
    const struct {
        const char* locale;
        const char* time;
    } cases[] = {
        { "C", "14:05" },
        { "de_DE", "14:05" },
        { "en_GB", "14:05" },
        { "fr_FR", "14:05" },
        { "en_US", "2:05 PM" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // Some locales put a narrow no-break space before the day period.
        const QString time = DateFormatting::hoursAndMinutes(fivePastTwo, QLocale(QString::fromLatin1(c.locale)));
        // simplified() turns any such space into a plain one, so a single expected text fits
        // either form.
        EXPECT_EQ(time.simplified(), QString::fromLatin1(c.time));
    }
}

TEST(Localization, TablesFallBackToTheirEnglishTexts)
{
    // The first lookup goes from a key to its English text; in the second the English text is
    // itself the key and comes back unchanged.
    EXPECT_EQ(Localization::ostrabel("ostrabel.placeholder.unknown_merchant"), QStringLiteral("Unknown Merchant"));
    EXPECT_EQ(Localization::string("Discard unsaved edits?"), QStringLiteral("Discard unsaved edits?"));
    EXPECT_EQ(title(ReceiptMacExportFormat::text), QStringLiteral("Text"));
    EXPECT_EQ(rawValue(ReceiptMacExportFormat::pdf), QStringLiteral("pdf"));
}

} // namespace
