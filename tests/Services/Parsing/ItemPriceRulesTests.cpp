/*
 * Checks the rules that turn the amounts on a line into an item's price, quantity and flags. The
 * tests follow the steps of that work: which amounts are plausible, which one is chosen, when a
 * discount makes it negative, how many units it covers and what one unit costs. The last two deal
 * with summary lines posing as items and with the finished item. Amounts are compared as decimals,
 * so "2,000.00" on a line equals "2000" in a table.
 */
#include "Ostrabel/Services/Parsing/ReceiptParser.h"
#include "tests/Services/Parsing/ParserTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

using namespace parser_test;

namespace {

// Builds a whole-number token by hand, because plausibleItemPrices returns nothing for a line such
// as "ITEM 12". With no fraction digits set, the token falls under the stricter limit for whole
// numbers.
PriceToken relaxedToken(const char* value)
{
    PriceToken token;
    token.raw = U(value);
    token.value = D(value);
    token.fractionDigitsCount = 0;
    token.hasFractionDigits = false;
    return token;
}

} // namespace

// The range is above 0 and up to 2000 inclusive, so 2,000.01 is already out. An amount out of
// range drops out alone: "BANANAS 1.99 -0.50 2.49" keeps the other two in order. A percent sign
// rules out the whole line, so the 12.50 after "8.5%" is lost as well.
TEST(ItemPriceRules, PlausibleItemPricesKeepPositiveAmountsUpTo2000WithoutPercent)
{
    struct Case {
        const char* line;
        std::vector<const char*> prices;
    };
    const Case cases[] = {
        { "TAX 8.5% 12.50", {} }, { "TV 2,000.00", { "2000" } }, { "TV 2,000.01", {} }, { "TV 2000.00", { "2000" } },
        { "TV 2500.00", {} }, { "FREE 0.00", {} }, { "REFUND -3.00", {} },
        { "BANANAS 1.99 -0.50 2.49", { "1.99", "2.49" } }, { "ITEM 12", {} }, // relaxed tokens never count
    };
    for (const Case& c : cases) {
        const QList<PriceToken> found = parser().plausibleItemPrices(U(c.line));
        // The sizes must agree before the loop indexes both lists, so a mismatch ends the test
        // here.
        ASSERT_EQ(found.size(), static_cast<qsizetype>(c.prices.size())) << c.line;
        for (size_t i = 0; i < c.prices.size(); ++i)
            EXPECT_EQ(found[static_cast<qsizetype>(i)].value, D(c.prices[i])) << c.line;
    }
    // Whole numbers pass only up to 99.
    EXPECT_TRUE(ReceiptParser::isPlausibleItemPrice(relaxedToken("99"), U("ITEM 99")));
    EXPECT_FALSE(ReceiptParser::isPlausibleItemPrice(relaxedToken("100"), U("ITEM 100")));
}

TEST(ItemPriceRules, BestStrictTokenIsTheRightmostPositiveTwoDigitAmount)
{
    struct Case {
        const char* line;
        const char* expected; // nullptr: none
    };
    const Case cases[] = {
        { "2 @ 1.99 3.98", "3.98" },
        { "BANANAS 1.99 -0.50", "1.99" },
        { "ITEM 12", nullptr },
        { "TV 2,500.00", "2500" }, // no upper limit here
        { "TV 2500.00", "2500" },
        { "TAX 8.25% 1.65", "1.65" },
    };
    for (const Case& c : cases) {
        const std::optional<PriceToken> token = parser().bestStrictItemPriceToken(U(c.line));
        if (!c.expected) {
            EXPECT_FALSE(token) << c.line;
            continue;
        }
        // Stops before the empty optional would be dereferenced on the next line.
        ASSERT_TRUE(token) << c.line;
        EXPECT_EQ(token->value, D(c.expected)) << c.line;
    }
}

// The discount word is found in any case and also inside a longer word, so "Promotional mug" turns
// 2.00 into -2.00. An amount that is already negative keeps its sign, so -1.50 is not flipped back
// to a charge, and zero stays zero.
TEST(ItemPriceRules, DiscountLinesNegatePositiveAmounts)
{
    struct Case {
        const char* line;
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        { "COUPON 2.00", "2.00", "-2.00" },
        { "Promotional mug", "2.00", "-2.00" },
        { "STORE DISCOUNT", "0.50", "-0.50" },
        { "MEMBER SAVINGS", "1.00", "-1.00" },
        { "SAVINGS -1.50", "-1.50", "-1.50" },
        { "COUPON", "0", "0" },
        { "Milk", "2.00", "2.00" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReceiptParser::adjustedPrice(U(c.line), D(c.value)), D(c.expected)) << c.line;
}

// A number counts after the label or before a times or at sign, so in "MILK 1.99 x 2" the 2 is not
// used. A value out of range falls back to 1 and not to the nearest limit: both "QTY 0" and "1000
// x PAPER" give 1. The result is therefore fit to divide by.
TEST(ItemPriceRules, ExtractQuantityPrefersTheLabelAndClamps)
{
    struct Case {
        const char* line;
        std::int64_t expected;
    };
    const Case cases[] = {
        { "QTY 3 BANANAS", 3 },
        { "qty: 4", 4 },
        { "2 x MILK 3.98", 2 },
        { "3 @ 1.99", 3 },
        { "4\u00D7 SODA", 4 },
        { "2 x MILK QTY 5", 5 }, // the label wins over the times sign
        { "MILK 1.99 x 2", 1 },
        { "QTY 0", 1 },
        { "1000 x PAPER", 1 },
        { "MILK", 1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(parser().extractQuantity(U(c.line)), c.expected) << c.line;
}

// A quantity of 0 returns the price unchanged, so there is no division by zero. The last case
// compares text to fix how many digits are kept. Rounding 10.00 / 3 to 3.33 would give 9.99 when
// multiplied back and lose a cent.
TEST(ItemPriceRules, UnitPriceDividesExactlyWithoutRoundingToCents)
{
    EXPECT_EQ(ReceiptParser::unitPrice(D("7.50"), 3), D("2.5"));
    EXPECT_EQ(ReceiptParser::unitPrice(D("7.50"), 1), D("7.50"));
    EXPECT_EQ(ReceiptParser::unitPrice(D("7.50"), 0), D("7.50"));
    EXPECT_EQ(ReceiptParser::unitPrice(D("10.00"), 3).toStdString(), "3.3333333333333333333333333333333333333");
}

// Either the name or the lowered line is enough. Rows with the line "x" leave the decision to the
// name, and "bananas tax 1.99" is caught by its line although the name is harmless.
TEST(ItemPriceRules, SummaryPseudoItemsAreRecognisedByNameOrLine)
{
    struct Case {
        const char* name;
        const char* lineLower;
        bool expected;
    };
    const Case cases[] = {
        { "Subtotal", "subtotal 12.50", true }, { "SUB  TOTAL", "x", true },
        { "Sub Total", "x", true }, // through the name without blanks
        { "Change", "x", true }, { "Balance Due", "x", true }, { "AMOUNT DUE", "x", true },
        { "Bananas", "bananas tax 1.99", true }, { "Bananas", "bananas 1.99", false },
        { "Total Wine", "total wine 9.99", true }, // the line holds the word "total"
    };
    // The summary stays at its defaults and the price is 1 in each row, so only the name and the
    // line differ between rows.
    const SummaryExtraction summary;
    for (const Case& c : cases)
        EXPECT_EQ(parser().isLikelySummaryPseudoItem(U(c.name), U(c.lineLower), D("1"), summary), c.expected) << c.name;
}

TEST(ItemPriceRules, ParserItemsCarryANewIdAndTheLowConfidenceFlag)
{
    const ReceiptItem a = ReceiptParser::makeParserItem(U("MILK"), 2, D("1.99"), 4, 0.55);
    const ReceiptItem b = ReceiptParser::makeParserItem(U("MILK"), 2, D("1.99"), 4, 0.5499);
    EXPECT_EQ(a.name, QStringLiteral("MILK"));
    EXPECT_EQ(a.quantity, 2);
    EXPECT_EQ(a.unitPrice, D("1.99"));
    EXPECT_EQ(a.sortIndex, 4);
    EXPECT_FALSE(a.nameTranslated);
    EXPECT_FALSE(a.groupId);
    EXPECT_FALSE(a.isLowConfidence);
    EXPECT_TRUE(b.isLowConfidence);
    EXPECT_FALSE(a.id.isNull());
    EXPECT_NE(a.id, b.id);
}
