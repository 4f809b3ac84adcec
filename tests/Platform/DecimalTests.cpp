/*
 * Exercises Decimal mostly through text: the helper d parses a literal, an operator is applied,
 * and the result is compared as a Decimal or as its canonical text. Together the cases fix these
 * rules: trailing zeros carry no meaning, equal values hash alike, results are rounded to 38
 * significant digits, and an impossible result is NaN and not a crash.
 */
#include "Platform/Decimal.h"

#include <gtest/gtest.h>

namespace {

// A text that does not parse records a failure naming it and then yields a default Decimal, so the
// remaining cases still run.
Decimal d(const char* text)
{
    auto v = Decimal::fromString(std::string_view(text));
    EXPECT_TRUE(v.has_value()) << text;
    return v.value_or(Decimal());
}

TEST(Decimal, PlainTextForm)
{
    const std::pair<const char*, const char*> cases[] = {
        { "2.50", "2.5" },
        { "10.00", "10" },
        { "-0.02", "-0.02" },
        { "3.75", "3.75" },
        { "0", "0" },
        { "-0", "0" },
        { "0.000", "0" },
        { "1e3", "1000" },
        { ".5", "0.5" },
        { "+7", "7" },
        { "1200", "1200" },
        { "0.0001", "0.0001" },
        { "12345678901234567890123456789012345678", "12345678901234567890123456789012345678" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(d(in).toString().toStdString(), out) << in;
}

TEST(Decimal, RejectsTextThatIsNotANumber)
{
    for (const char* text : { "", "-", ".", "1,5", " 1", "1 ", "Inf", "NaN", "1e", "12abc", "١٢" })
        EXPECT_FALSE(Decimal::fromString(std::string_view(text)).has_value()) << text;
    // Digits outside ASCII are refused by the QString overload as well, although Unicode classes
    // them as decimal digits.
    EXPECT_FALSE(Decimal::fromString(QStringLiteral("١٢")).has_value());
    EXPECT_EQ(Decimal::fromString(QStringLiteral("4.20"))->toString(), QStringLiteral("4.2"));
}

TEST(Decimal, EqualityAndHashByValue)
{
    EXPECT_EQ(d("2.5"), d("2.50"));
    EXPECT_EQ(d("2.5").hash(), d("2.50").hash());
    EXPECT_EQ(d("-0"), d("0"));
    // Negative zero equals zero, so both must hash alike, or a hash container could keep the two
    // as separate keys.
    EXPECT_EQ(d("-0").hash(), Decimal(0).hash());
    EXPECT_LT(d("-1"), d("0.5"));
    EXPECT_GT(d("10"), d("9.999"));
    EXPECT_NE(Decimal::notANumber(), Decimal::notANumber());
}

TEST(Decimal, ExactProductsAndSums)
{
    EXPECT_EQ(d("3.3333333333") * Decimal(3), d("9.9999999999"));
    EXPECT_EQ(d("1.25") * Decimal(3), d("3.75"));
    EXPECT_EQ(d("0.1") + d("0.2"), d("0.3"));
    EXPECT_EQ(d("1") / d("4"), d("0.25"));
    EXPECT_EQ(Decimal(5) - d("7.5"), d("-2.5"));
}

TEST(Decimal, RoundsBeyondThirtyEightDigits)
{
    // 38 digits of 1 followed by 5: the product needs 39 digits and rounds half to even.
    const Decimal a = d("1111111111111111111111111111111111111.5"); // 38 digits
    EXPECT_EQ((a * Decimal(1)).toString(), a.toString());
    // ...25 × 5 = ...125 (39 digits): half to even keeps the 2.
    const Decimal b = d("2222222222222222222222222222222222222.5");
    EXPECT_EQ((b * d("0.5")).toString(), QStringLiteral("1111111111111111111111111111111111111.2"));
    // Addition rounds half away from zero: ...1.25 + 0 at 39 digits becomes ...1.3.
    const Decimal c = d("11111111111111111111111111111111111111"); // 38 digits
    EXPECT_EQ((c + d("0.5")).toString(), QStringLiteral("11111111111111111111111111111111111112"));
    EXPECT_EQ((c + d("0.4")).toString(), QStringLiteral("11111111111111111111111111111111111111"));
    // The leading zero is not a significant digit, so 38 digits follow the point. In the next case
    // the discarded digits begin with 6, which turns the last kept 6 into 7.
    EXPECT_EQ((d("1") / d("3")).toString(), QStringLiteral("0.33333333333333333333333333333333333333"));
    EXPECT_EQ((d("2") / d("3")).toString(), QStringLiteral("0.66666666666666666666666666666666666667"));
}

TEST(Decimal, OverflowAndDivisionByZeroDoNotCrash)
{
    // 9e150 squared would be 8.1e301, which is out of range and so becomes NaN.
    Decimal big = d("9e150");
    const Decimal product = big * big;
    EXPECT_TRUE(product.isNaN());
    EXPECT_EQ(product.toString(), QStringLiteral("NaN"));
    EXPECT_TRUE((Decimal(1) / Decimal(0)).isNaN());
    EXPECT_TRUE((Decimal(0) / Decimal(0)).isNaN());
    EXPECT_DOUBLE_EQ(d("2.5").toDouble(), 2.5);
}

} // namespace
