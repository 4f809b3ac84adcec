/*
 * Checks the readers for receipts laid out as tables. In one layout a header line is followed by a
 * full row per line; in the other each heading is followed by its column of values, and names,
 * quantities and prices are paired by position. The helpers behind the column layout are tested on
 * their own: the range of the total column, the values accepted in it, and quantities worked out
 * from totals. Upper bounds are exclusive line indexes, and results are compared as text through
 * describe().
 */
#include "Ostrabel/Services/Parsing/ReceiptParser.h"
#include "tests/Services/Parsing/ParserTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace parser_test;

namespace {

} // namespace

TEST(TableLayout, InlineTableReadsOneRowPerLineUntilTheSummary)
{
    // VISA is passed over without ending the table, whereas SUBTOTAL ends it, so BREAD is not
    // read. The sort index counts accepted items, which is why MILK gets #1 with no gap for VISA.
    const QList<ReceiptLine> lines = linesOf({ "SHOP", "QTY DESCRIPTION PRICE AMOUNT", "2 BANANAS 0.99 1.98",
        "VISA 1.00", "1 MILK 3.49", "SUBTOTAL 5.47", "1 BREAD 2.00" });
    // An empty summary offers no start index, so the SUBTOTAL line itself has to stop the reading.
    const SummaryExtraction summary;
    EXPECT_EQ(
        describe(parser().extractInlineHeaderTableItems(lines, 7, summary)), "BANANAS 2 x 0.99 #0; MILK 1 x 3.49 #1");
    // The header must have a row below it within the upper bound.
    EXPECT_TRUE(parser().extractInlineHeaderTableItems(lines, 2, summary).isEmpty());
    EXPECT_TRUE(parser().extractInlineHeaderTableItems(lines, 0, summary).isEmpty());
    // Well-formed rows are not enough: without a header line there is no inline table.
    EXPECT_TRUE(parser()
                    .extractInlineHeaderTableItems(linesOf({ "2 BANANAS 0.99 1.98", "1 MILK 3.49" }), 2, summary)
                    .isEmpty());
}

TEST(TableLayout, InlineRows)
{
    struct Case {
        const char* row;
        const char* expected; // empty: no item
    };
    // A row needs a quantity above zero in front and an amount behind the name. A single amount is
    // the unit price; with several, the first is. A coupon's price turns negative, so 1.00 becomes
    // -1.
    const Case cases[] = {
        { "3 APPLES 0.50", "APPLES 3 x 0.5 #0" },
        { "3 APPLES", "" },
        { "APPLES 0.50", "" },
        { "0 APPLES 0.50", "" },
        { "1 STORE BAG 0.10", "" },
        { "2 COUPON 1.00 2.00", "COUPON 2 x -1 #0" },
        { "2 GRAPES 1 . 50 3 . 00", "GRAPES 2 x 1.5 #0" }, // amounts with blanks around the point
        { "3 PEARS 1.00 2.00 3.00", "PEARS 3 x 1 #0" }, // the last amount is the line amount
        { "2 LAPTOP 1250.00 2500.00", "LAPTOP 2 x 1250 #0" },
        { "1 SUBTOTAL 5.00", "" },
        { "2 FREEBIE 0.00", "" },
    };
    const SummaryExtraction summary;
    for (const Case& c : cases) {
        const std::optional<ReceiptItem> item
            = parser().parseInlineTableRow(ReceiptLine { U(c.row), QRectF(), 0.8 }, summary, 0);
        // A refused row becomes an empty string, which is what the table expects for it.
        EXPECT_EQ(item ? describe({ *item }) : std::string(), c.expected) << c.row;
        if (item) {
            // The item takes over the confidence of its line.
            EXPECT_DOUBLE_EQ(item->confidence, 0.8);
        }
    }
}

TEST(TableLayout, ColumnTableWithQuantities)
{
    // The headings stand at 0, 3 and 6 with two values under each, so the first name goes with the
    // first quantity and the first price.
    const QList<ReceiptLine> lines = linesOf({ "Item", "BANANAS", "MILK", "Qty", "2", "1", "Price", "0.99", "3.49" });
    EXPECT_EQ(describe(parser().extractStructuredTableItems(lines, 9, {})), "BANANAS 2 x 0.99 #0; MILK 1 x 3.49 #1");
}

TEST(TableLayout, ColumnTableInfersQuantitiesFromTotals)
{
    // Nothing stands between Qty and Unit-Price, so quantities come from division: 1.98 / 0.99 = 2
    // and 3.49 / 3.49 = 1.
    const QList<ReceiptLine> lines
        = linesOf({ "Item", "BANANAS", "MILK", "Qty", "Unit-Price", "0.99", "3.49", "Total", "1.98", "3.49" });
    EXPECT_EQ(describe(parser().extractStructuredTableItems(lines, 10, {})), "BANANAS 2 x 0.99 #0; MILK 1 x 3.49 #1");
    // A total heading that is the line at the upper bound still opens the total column.
    EXPECT_EQ(describe(parser().extractStructuredTableItems(lines, 7, {})), "BANANAS 2 x 0.99 #0; MILK 1 x 3.49 #1");
    // Without a total column every quantity is 1.
    EXPECT_EQ(describe(parser().extractStructuredTableItems(lines, 6, {})), "");
    const QList<ReceiptLine> noTotals = linesOf({ "Item", "BANANAS", "MILK", "Qty", "Price", "0.99", "3.49" });
    EXPECT_EQ(describe(parser().extractStructuredTableItems(noTotals, 7, {})), "BANANAS 1 x 0.99 #0; MILK 1 x 3.49 #1");
}

TEST(TableLayout, ColumnTableThatDoesNotFitGivesNothing)
{
    const SummaryExtraction summary;
    // One name only.
    EXPECT_TRUE(
        parser()
            .extractStructuredTableItems(linesOf({ "Item", "BANANAS", "Qty", "2", "Price", "0.99" }), 6, summary)
            .isEmpty());
    // Fewer unit prices than names.
    EXPECT_TRUE(parser()
                    .extractStructuredTableItems(
                        linesOf({ "Item", "BANANAS", "MILK", "Qty", "2", "1", "Price", "0.99" }), 8, summary)
                    .isEmpty());
    // Headings out of order.
    EXPECT_TRUE(parser()
                    .extractStructuredTableItems(
                        linesOf({ "Qty", "2", "1", "Item", "BANANAS", "MILK", "Price", "0.99", "3.49" }), 9, summary)
                    .isEmpty());
    // A summary label among the names is no name; names and prices still pair in order.
    const QList<ReceiptItem> items = parser().extractStructuredTableItems(
        linesOf({ "Item", "BANANAS", "Tip Jar", "MILK", "Qty", "Price", "0.99", "1.00", "3.49" }), 9, summary);
    // "Tip Jar" is dropped from the names but its 1.00 stays among the prices. MILK therefore
    // pairs with 1.00, and 3.49 is left over.
    EXPECT_EQ(describe(items), "BANANAS 1 x 0.99 #0; MILK 1 x 1 #1");
}

// The range is half open. It starts below the heading and ends at the first stop line, or 24 lines
// past the second argument, or at the end of the list: 12 + 24 = 36.
TEST(TableLayout, TotalColumnRange)
{
    QList<ReceiptLine> lines;
    for (int i = 0; i < 50; ++i)
        lines.append(ReceiptLine { U("1.00"), QRectF(), 0.9 });
    EXPECT_EQ(parser().tableTotalValueRange(lines, 10, 12), (LineRange { 11, 36 }));
    lines[15].text = U("TAX");
    EXPECT_EQ(parser().tableTotalValueRange(lines, 10, 12), (LineRange { 11, 36 }));
    lines[20].text = U("TAX 0.80");
    EXPECT_EQ(parser().tableTotalValueRange(lines, 10, 12), (LineRange { 11, 20 }));
    // The edits pile up, each new stop nearer to the heading than the last, so the nearest one
    // decides the end.
    lines[18].text = U("ADDITIONAL CHARGES");
    EXPECT_EQ(parser().tableTotalValueRange(lines, 10, 12), (LineRange { 11, 18 }));
    // A stop directly below the heading leaves an empty range.
    lines[11].text = U("Sub-Total");
    EXPECT_EQ(parser().tableTotalValueRange(lines, 10, 12), (LineRange { 11, 11 }));
    EXPECT_EQ(parser().tableTotalValueRange(lines, 49, 12), (LineRange { 50, 50 }));
    EXPECT_EQ(parser().tableTotalValueRange(lines, 60, 12), (LineRange { 61, 61 }));
    // Indexes far outside the list give ranges within it or empty ones, never a read outside it.
    const QList<ReceiptLine> plain(50, ReceiptLine { U("1.00"), QRectF(), 0.9 });
    // One more than the largest int does not fit in an int, and neither does the largest int plus
    // 24 in the next check, so both must be limited before adding.
    EXPECT_TRUE(parser().tableTotalValueRange(plain, std::numeric_limits<int>::max(), 12).isEmpty());
    EXPECT_EQ(parser().tableTotalValueRange(plain, 10, std::numeric_limits<int>::max()), (LineRange { 11, 50 }));
    // A negative heading index is raised to a start of 0, and the end is 0 + 24.
    EXPECT_EQ(parser().tableTotalValueRange(plain, -5, 0), (LineRange { 0, 24 }));
}

TEST(TableLayout, ColumnValues)
{
    // Blanks around a number are ignored. Zero, 1000, and texts that are more than a whole number
    // are left out.
    const QList<ReceiptLine> lines = linesOf({ "2", " 12 ", "0", "1000", "2 x", "2.00", "abc" });
    EXPECT_EQ(parser().collectStandaloneIntegerValues(lines, { 0, 7 }), (QList<std::int64_t> { 2, 12 }));
    // An end past the list is cut to its size.
    EXPECT_EQ(parser().collectStandaloneIntegerValues(lines, { 1, 100 }), (QList<std::int64_t> { 12 }));

    // A line with a name or a rate gives no token, while "2 x 1.50 3.00" gives both amounts and a
    // leading "=" does no harm.
    const QList<ReceiptLine> prices
        = linesOf({ "0.99", "MILK 3.49", "2 x 1.50 3.00", "= 4.00", "5%  1.00", "TV 2500.00" });
    QList<std::string> values;
    for (const PriceToken& token : parser().collectStrictMonetaryTokens(prices, { 0, 6 }))
        values.append(token.value.toStdString());
    EXPECT_EQ(values, (QList<std::string> { "0.99", "1.5", "3", "4" }));
}

TEST(TableLayout, InferQuantities)
{
    const QList<Decimal> units { D("1.99"), D("1.99"), D("0.99"), D("0"), D("0.50") };
    const QList<Decimal> totals { D("5.97"), D("5.00"), D("2.00"), D("3.00"), D("1000.00") };
    // 5.97 / 1.99 = 3. 5.00 / 1.99 is about 2.51, too far from 3, so it stays 1. 2.00 / 0.99 is
    // about 2.02, close enough to 2. A zero price cannot be divided by, and 1000.00 / 0.50 = 2000
    // is refused as too large.
    EXPECT_EQ(ReceiptParser::inferQuantities({}, units, totals, 5), (QList<std::int64_t> { 3, 1, 2, 1, 1 }));
    // One quantity for two names is incomplete, so it is dropped and both come from the totals:
    // 3.00 / 1.00 and 4.00 / 2.00.
    EXPECT_EQ(ReceiptParser::inferQuantities({ 2 }, { D("1.00"), D("2.00") }, { D("3.00"), D("4.00") }, 2),
        (QList<std::int64_t> { 3, 2 }));
    // A complete list is returned as it is, without prices or totals.
    EXPECT_EQ(ReceiptParser::inferQuantities({ 2, 1 }, {}, {}, 2), (QList<std::int64_t> { 2, 1 }));
    // One price for two names: even the first falls back to 1, although 3.00 / 1.00 would be 3.
    EXPECT_EQ(ReceiptParser::inferQuantities({}, { D("1.00") }, { D("3.00") }, 2), (QList<std::int64_t> { 1, 1 }));
    // 2.5 rounds away from zero to 3, which is too far from 2.5.
    EXPECT_EQ(ReceiptParser::inferQuantities({}, { D("2.00") }, { D("5.00") }, 1), (QList<std::int64_t> { 1 }));
}
