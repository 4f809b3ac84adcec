/*
 * Checks how numbers turn into text and back in US English and German, where comma and full stop
 * swap roles. Tables of cases run through the formatting and parsing functions, and a refused text
 * must come back as an empty optional, not as zero. Parsed decimals in the tables are compared as
 * text, so a lost or altered digit fails the case.
 */
#include "Ostrabel/macOS/UI/LocaleNumberFormat.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace LocaleNumberFormat;

const QLocale kEnglish(QStringLiteral("en_US"));
const QLocale kGerman(QStringLiteral("de_DE"));

// An empty optional stays empty, which keeps a refused text apart from a parsed "0".
std::optional<QString> plain(const std::optional<Decimal>& d)
{
    if (!d)
        return std::nullopt;
    return d->toString();
}

TEST(LocaleNumberFormat, FormatsDecimalsExactlyWithTheLocalesMarks)
{
    struct Case {
        const char* value;
        const char* english;
        const char* german;
    };
    // The last row has 28 significant digits, more than the 17 or so a double can carry, so going
    // through a double would alter its tail.
    const Case cases[] = {
        { "2.25", "2.25", "2,25" },
        { "1234.5", "1,234.5", "1.234,5" },
        { "-0.02", "-0.02", "-0,02" },
        { "10", "10", "10" },
        { "0", "0", "0" },
        { "1234567.123456789012345678901", "1,234,567.123456789012345678901", "1.234.567,123456789012345678901" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatDecimal(dec(c.value), kEnglish), QString::fromUtf8(c.english)) << c.value;
        EXPECT_EQ(formatDecimal(dec(c.value), kGerman), QString::fromUtf8(c.german)) << c.value;
    }
}

TEST(LocaleNumberFormat, ReadsDecimalsDigitForDigit)
{
    struct Case {
        const QLocale& locale;
        const char* text;
        std::optional<const char*> value;
    };
    // Expected values are in plain form: outer spaces and trailing zeros are gone, so "1,234.50"
    // gives "1234.5". German "2.25" is refused because the full stop groups there and only two
    // digits follow it.
    const Case cases[] = {
        { kEnglish, "2.25", "2.25" },
        { kEnglish, "1,234.50", "1234.5" },
        { kEnglish, "1234.5", "1234.5" },
        { kEnglish, " -3.10 ", "-3.1" },
        { kEnglish, ".5", "0.5" },
        { kEnglish, "0.1000000000000000000000000000001", "0.1000000000000000000000000000001" },
        { kEnglish, "2,25", std::nullopt }, // a grouping mark must lead three digits
        { kEnglish, "1,2345", std::nullopt },
        { kEnglish, "", std::nullopt },
        { kEnglish, "12abc", std::nullopt },
        { kEnglish, "1.2.3", std::nullopt },
        { kGerman, "2,25", "2.25" },
        { kGerman, "1.234,5", "1234.5" },
        { kGerman, "2.25", std::nullopt },
        { kGerman, "-0,02", "-0.02" },
    };
    for (const Case& c : cases) {
        // Naming optional<QString> in one branch gives the conditional a type that nullopt can
        // convert to.
        const auto expected = c.value ? std::optional<QString>(QString::fromUtf8(*c.value)) : std::nullopt;
        EXPECT_EQ(plain(parseDecimal(QString::fromUtf8(c.text), c.locale)), expected)
            << c.locale.name().toStdString() << " " << c.text;
    }
}

TEST(LocaleNumberFormat, RoundTripsEveryFormattedAmount)
{
    // Here the decimals themselves are compared. 999999.99 is written 999,999.99 or 999.999,99,
    // and reading must drop the grouping mark again.
    for (const char* value : { "0.01", "999999.99", "-1234.5678", "100000" }) {
        for (const QLocale& locale : { kEnglish, kGerman })
            EXPECT_EQ(parseDecimal(formatDecimal(dec(value), locale), locale), dec(value)) << value;
    }
}

TEST(LocaleNumberFormat, QuantitiesUseTheIntegerFormat)
{
    EXPECT_EQ(formatInteger(1234, kEnglish), QStringLiteral("1,234"));
    EXPECT_EQ(formatInteger(1234, kGerman), QStringLiteral("1.234"));
    EXPECT_EQ(parseInteger(QStringLiteral("1,234"), kEnglish), 1234);
    EXPECT_EQ(parseInteger(QStringLiteral("1.234"), kGerman), 1234);
    EXPECT_EQ(parseInteger(QStringLiteral("3"), kGerman), 3);
    // A fraction is refused, not rounded or cut to 1.
    EXPECT_EQ(parseInteger(QStringLiteral("1.5"), kEnglish), std::nullopt);
    EXPECT_EQ(parseInteger(QStringLiteral("x"), kEnglish), std::nullopt);
    // Twenty nines exceed even the unsigned 64-bit range of about 1.8e19, and must give nothing
    // instead of a wrapped or clamped number.
    EXPECT_EQ(parseInteger(QStringLiteral("99999999999999999999"), kEnglish), std::nullopt);
}

TEST(LocaleNumberFormat, ReceiptTotalTriesTheLocaleThenAFullStop)
{
    struct Case {
        const QLocale& locale;
        const char* text;
        std::optional<const char*> value;
    };
    // German "10.5" fails as grouping, since one digit follows the mark, and succeeds on the
    // second reading. English "10,5" fails both ways.
    const Case cases[] = {
        { kGerman, "10,5", "10.5" },
        { kGerman, "10.5", "10.5" }, // read again without the locale
        { kEnglish, "10.5", "10.5" },
        { kEnglish, "10,5", std::nullopt },
        { kEnglish, "", std::nullopt },
        { kEnglish, "  ", std::nullopt },
        { kEnglish, "ten", std::nullopt },
    };
    for (const Case& c : cases) {
        const auto expected = c.value ? std::optional<QString>(QString::fromUtf8(*c.value)) : std::nullopt;
        EXPECT_EQ(plain(parseReceiptTotal(QString::fromUtf8(c.text), c.locale)), expected)
            << c.locale.name().toStdString() << " " << c.text;
    }
}

} // namespace
