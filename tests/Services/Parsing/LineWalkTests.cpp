/*
 * Checks extractItems, which walks the receipt lines and returns the items in order. A line may
 * hold a whole item, or a name and a price may wait for each other on separate lines, and a table
 * with enough rows takes precedence over the walk. The summary's start index ends the item area,
 * after which prices can still complete names that are waiting. describe() writes the items as
 * name, quantity, unit price and sort index, so one string comparison covers the whole result.
 */
#include "Ostrabel/Services/Parsing/ReceiptParser.h"
#include "tests/Services/Parsing/ParserTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace parser_test;

namespace {

// Sets only the start index and does not check it, so a test can also pass an index that is
// negative or past the end.
SummaryExtraction summaryStartingAt(int index)
{
    SummaryExtraction summary;
    summary.summaryStartIndex = index;
    return summary;
}

} // namespace

// The rightmost amount is the price of the whole line and is divided by the quantity: "2 x MILK
// 3.98" gives 3.98 / 2 = 1.99, and the printed unit price in "2 x MILK 1.99 3.98" changes nothing.
// Lines that give no item use up no sort index, so "BREAD" after the skipped subtotal is #0.
TEST(LineWalk, ItemsOnTheirOwnLines)
{
    struct Case {
        std::vector<const char*> lines;
        const char* expected;
    };
    const Case cases[] = {
        { { "BANANAS 1.99" }, "BANANAS 1 x 1.99 #0" },
        { { "2 x MILK 3.98" }, "MILK 2 x 1.99 #0" },
        { { "2 x MILK 1.99 3.98" }, "MILK 2 x 1.99 #0" },
        { { "MILK 1.99 x 2 3.98" }, "" },
        { { "COUPON 1.00" }, "COUPON 1 x -1 #0" },
        // The labelled quantity stays in the name; only times signs are taken out.
        { { "QTY 3 EGGS 6.00", "BREAD 2.49" }, "QTY 3 EGGS 3 x 2 #0; BREAD 1 x 2.49 #1" },
        // A summary line that is also a non-item line is passed over.
        { { "SUBTOTAL 12.99", "BREAD 2.49" }, "BREAD 1 x 2.49 #0" },
        // Summary lines that are no non-item lines end the items.
        { { "SUBT0TAL 12.99", "BREAD 2.49" }, "" },
        { { "SALESTAX 0.84", "BREAD 2.49" }, "" },
        { { "MULTIPLE GRAIN BREAD 2.99", "MILK 1.99" }, "" },
    };
    for (const Case& c : cases) {
        QList<ReceiptLine> lines;
        for (const char* text : c.lines)
            lines.append(ReceiptLine { U(text), QRectF(), 0.9 });
        EXPECT_EQ(describe(parser().extractItems(lines, {})), c.expected) << c.lines.front();
    }
}

// The first waiting name takes the first price, so "MILK" gets 1.99 although "BREAD" stands closer
// to it. The less certain line sets the confidence of the pair: 0.5 comes from the name line of
// "MILK" and 0.7 from the price line of "BREAD". For the limes, 1.50 / 3 gives 0.5.
TEST(LineWalk, NamesAndPricesOnSeparateLinesPairInOrder)
{
    QList<ReceiptLine> lines = linesOf({ "MILK", "BREAD", "1.99", "2.49" });
    lines[0].confidence = 0.5;
    lines[3].confidence = 0.7;
    const QList<ReceiptItem> items = parser().extractItems(lines, {});
    EXPECT_EQ(describe(items), "MILK 1 x 1.99 #0; BREAD 1 x 2.49 #1");
    ASSERT_EQ(items.size(), 2);
    EXPECT_DOUBLE_EQ(items[0].confidence, 0.5);
    EXPECT_TRUE(items[0].isLowConfidence);
    EXPECT_DOUBLE_EQ(items[1].confidence, 0.7);

    // A quantity on the name line counts for the joined pair; a name line keeps its text.
    EXPECT_EQ(describe(parser().extractItems(linesOf({ "3 x LIMES", "1.50" }), {})), "3 x LIMES 3 x 0.5 #0");
}

// "MILK" is at index 3. A price at 43 is 40 lines below and still pairs, and one at 44 is 41 lines
// below and comes too late. The "VISA" lines between them are neither names nor prices, so only
// the distance changes.
TEST(LineWalk, WaitingEntriesExpireAfterTheWindow)
{
    for (int priceIndex : { 43, 44 }) {
        QList<ReceiptLine> lines = linesOf({ "x", "x", "x", "MILK" });
        while (lines.size() < priceIndex)
            lines.append(ReceiptLine { U("VISA"), QRectF(), 0.9 });
        lines.append(ReceiptLine { U("1.99"), QRectF(), 0.9 });
        EXPECT_EQ(describe(parser().extractItems(lines, {})), priceIndex == 43 ? "MILK 1 x 1.99 #0" : "") << priceIndex;
    }
}

TEST(LineWalk, ItemAreaEndsAtTheSummaryUnlessATableFollows)
{
    // With the summary on the first line there is no item area left, so even complete item lines
    // give nothing.
    EXPECT_TRUE(parser().extractItems(linesOf({ "BREAD 2.49", "MILK 1.99" }), summaryStartingAt(0)).isEmpty());

    QList<ReceiptLine> lines = linesOf({ "MILK 1.99" });
    while (lines.size() < 30)
        lines.append(ReceiptLine { U("VISA"), QRectF(), 0.9 });
    lines[12].text = U("TOTAL 5.00");
    lines[16].text = U("BREAD 2.49");
    EXPECT_EQ(describe(parser().extractItems(lines, summaryStartingAt(12))), "MILK 1 x 1.99 #0");
    // The label directly above "BREAD 2.49" is the only change from the check before. It shows
    // that items follow the summary, so the walk reads on past index 12.
    lines[15].text = U("Item");
    EXPECT_EQ(describe(parser().extractItems(lines, summaryStartingAt(12))), "MILK 1 x 1.99 #0; BREAD 1 x 2.49 #1");
}

// A table row keeps its quantity column, so "2 BANANAS 0.99 1.98" becomes two at 0.99.
TEST(LineWalk, TablesComeFirstWithTwoOrMoreItems)
{
    const QList<ReceiptItem> table = parser().extractItems(
        linesOf({ "SHOP", "QTY DESCRIPTION PRICE AMOUNT", "2 BANANAS 0.99 1.98", "1 MILK 3.49" }), {});
    EXPECT_EQ(describe(table), "BANANAS 2 x 0.99 #0; MILK 1 x 3.49 #1");

    // One table row is not enough: the walk reads the lines instead.
    const QList<ReceiptItem> walked = parser().extractItems(
        linesOf({ "SHOP", "QTY DESCRIPTION PRICE AMOUNT", "2 BANANAS 0.99 1.98", "BREAD 2.49" }), {});
    // The "2" left in the name and the quantity of 1 show that the walk produced this item:
    // without a times sign or a label it does not read the number as a quantity.
    EXPECT_EQ(describe(walked), "2 BANANAS 1 x 1.98 #0; BREAD 1 x 2.49 #1");
}

// Names still open when the summary begins are filled from the prices below it, in order. With
// three names and two prices, the third name receives the first price, 4.99, again.
TEST(LineWalk, WaitingNamesTakePricesBelowTheSummary)
{
    const QList<ReceiptLine> lines = linesOf({ "CHIPS", "SALSA", "SODA", "4.99", "3.49", "THANK YOU" });
    EXPECT_EQ(describe(parser().extractItems(lines, summaryStartingAt(3))),
        "CHIPS 1 x 4.99 #0; SALSA 1 x 3.49 #1; SODA 1 x 4.99 #2");

    // After the summary only price-only lines and lines with a times sign offer prices.
    EXPECT_EQ(describe(parser().extractItems(linesOf({ "MILK", "TOTAL 9.48" }), summaryStartingAt(1))), "");
    // A bare amount completes "MILK", while the same amount behind the word "TOTAL" does not.
    EXPECT_EQ(describe(parser().extractItems(linesOf({ "MILK", "9.48" }), summaryStartingAt(1))), "MILK 1 x 9.48 #0");
    // The 1.50 is taken as the price of both units, so one costs 0.75.
    EXPECT_EQ(
        describe(parser().extractItems(linesOf({ "MILK", "2 x 1.50" }), summaryStartingAt(1))), "MILK 2 x 0.75 #0");
    // A summary line in the walk switches to completing waiting names.
    EXPECT_EQ(describe(parser().extractItems(linesOf({ "MILK", "SALESTAX 0.50", "BREAD 2.49", "3.00" }), {})),
        "MILK 1 x 3 #0");
}

// Of the eight lines, the bare 1.50 and the 1.00 behind a times sign are offered. An amount behind
// other words, as in "MILK 3.00", is not, nor are two amounts on one line or the 6.00 after
// "APPROVED". Each candidate keeps the index of its line.
TEST(LineWalk, PostSummaryPriceCandidates)
{
    const QList<ReceiptLine> lines
        = linesOf({ "TOTAL 9.00", "1.50", "VISA 2.00", "VISA 2 x 1.00", "MILK 3.00", "4.00 5.00", "APPROVED", "6.00" });
    QList<std::string> values;
    for (const PendingPriceCandidate& c : parser().collectPostSummaryPriceCandidates(lines, 0, 8)) {
        values.append(c.token.value.toStdString() + "@" + std::to_string(c.sourceIndex));
    }
    EXPECT_EQ(values, (QList<std::string> { "1.5@1", "1@3" }));
    // The end index is not part of the range, so equal bounds hold no line. Reversed bounds must
    // also give an empty list.
    EXPECT_TRUE(parser().collectPostSummaryPriceCandidates(lines, 5, 5).isEmpty());
    EXPECT_TRUE(parser().collectPostSummaryPriceCandidates(lines, 6, 2).isEmpty());
}

// A start index past the end leaves all four lines as item area, so "BREAD" is found. A negative
// index leaves none, and an empty list of lines gives no items.
TEST(LineWalk, UnusualInputsGiveNoCrash)
{
    SummaryExtraction beyond = summaryStartingAt(100);
    SummaryExtraction negative = summaryStartingAt(-5);
    const QList<ReceiptLine> lines
        = linesOf({ "MILK", "BREAD 2.49", "", "9999999999999999999999999999999999999999.99" });
    // The long number is read whole, far beyond any item price, so it completes no waiting name.
    EXPECT_EQ(describe(parser().extractItems(lines, beyond)), "BREAD 1 x 2.49 #0");
    EXPECT_TRUE(parser().extractItems(lines, negative).isEmpty());
    EXPECT_TRUE(parser().extractItems({}, {}).isEmpty());
}
