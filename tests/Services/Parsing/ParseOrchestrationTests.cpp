/*
 * Checks the steps that combine partial results into one parse, first singly and then together.
 * Two summaries are merged, one of two item lists is chosen, and subtotal, tax, tip and total are
 * then tested against each other, corrected, derived or dropped. The whole parses build text
 * blocks with positions and follow them through to merchant, date, items and amounts. The last
 * test feeds broken positions and texts, for which the parser must still return a result.
 */
#include "Ostrabel/Services/Parsing/ReceiptParser.h"
#include "tests/Services/Parsing/ParserTestSupport.h"

#include <QTimeZone>

#include <limits>

#include <gtest/gtest.h>

using namespace parser_test;

namespace {

using OptD = std::optional<Decimal>;

// A null pointer stands for an amount that was not found, which the parser keeps apart from an
// amount of zero.
OptD od(const char* text)
{
    return text ? OptD(D(text)) : std::nullopt;
}
std::string str(const OptD& value)
{
    return value ? value->toStdString() : "none";
}

// Subtotal and total may be null, but tax and tip must be given, since the summary holds them as
// plain decimals with zero for none.
SummaryExtraction summary(
    const char* subtotal, const char* tax, const char* tip, const char* total, std::optional<int> start = std::nullopt)
{
    SummaryExtraction s;
    s.subtotal = od(subtotal);
    s.tax = D(tax);
    s.tip = D(tip);
    s.total = od(total);
    s.summaryStartIndex = start;
    return s;
}

ReceiptItem item(const char* name, const char* unitPrice, std::int64_t quantity = 1)
{
    ReceiptItem i;
    i.name = QString::fromUtf8(name);
    i.unitPrice = D(unitPrice);
    i.quantity = quantity;
    return i;
}

// The sum is count times each, so a test picks it directly: 2 items of "5" make 10, and 5 items of
// "1" make 5.
QList<ReceiptItem> itemsSumming(int count, const char* each)
{
    QList<ReceiptItem> list;
    for (int i = 0; i < count; ++i)
        list.append(item("ITEM", each));
    return list;
}

// The primary summary wins unless it is empty or unlikely. A subtotal of 5 gives way to 20 while
// 15 does not, and missing fields are filled from the fallback one by one, so the third row mixes
// both sources. A negative tax passes through the merge unchanged, and normalizedTax turns it into
// 0 later.
TEST(ParseOrchestration, MergesTheTwoSummaries)
{
    struct Case {
        SummaryExtraction primary, fallback;
        const char *subtotal, *tax, *tip, *total;
        int start;
    };
    // For the tax rows, the gap 21.50 - 20.00 is 1.50, which the second tax meets exactly. With a
    // total of 21.15 the gap is 1.15, and 0.80 and 1.50 are both 0.35 away, so the primary tax
    // stays.
    const Case cases[] = {
        { summary("5.00", "0", "0", nullptr), summary("20.00", "0", "0", nullptr), "20", "0", "0", "none", -1 },
        { summary("15.00", "0", "0", nullptr), summary("20.00", "0", "0", nullptr), "15", "0", "0", "none", -1 },
        { summary(nullptr, "0", "0", nullptr, 3), summary("20.00", "0", "0", "1.00", 5), "20", "0", "0", "1", 3 },
        { summary(nullptr, "0", "0", nullptr), summary(nullptr, "0", "0", nullptr, 5), "none", "0", "0", "none", 5 },
        // The tax nearer the gap between total and subtotal; the primary one on a tie.
        { summary("20.00", "0.80", "0", "21.50"), summary("20.00", "1.50", "0", "21.50"), "20", "1.5", "0", "21.5",
            -1 },
        { summary("20.00", "0.80", "0", "21.15"), summary("20.00", "1.50", "0", "21.15"), "20", "0.8", "0", "21.15",
            -1 },
        { summary(nullptr, "0", "0", nullptr), summary(nullptr, "0.70", "2.00", nullptr), "none", "0.7", "2", "none",
            -1 },
        { summary(nullptr, "-1.00", "0", nullptr), summary(nullptr, "0", "0", nullptr), "none", "-1", "0", "none", -1 },
    };
    for (const Case& c : cases) {
        const SummaryExtraction m = ReceiptParser::mergedSummary(c.primary, c.fallback);
        EXPECT_EQ(str(m.subtotal), c.subtotal);
        EXPECT_EQ(m.tax.toStdString(), c.tax);
        EXPECT_EQ(m.tip.toStdString(), c.tip);
        EXPECT_EQ(str(m.total), c.total);
        // A missing start index is compared as -1, which no real line index can be.
        EXPECT_EQ(m.summaryStartIndex.value_or(-1), c.start);
    }
}

// The four items give two: the negative amount and the blank name are dropped. The sort index is
// the position in the input, so "Bread" keeps 2 and a gap remains, and the id of "Milk" survives
// the trimming of its name.
TEST(ParseOrchestration, SanitizesAndChoosesTheItemSet)
{
    ReceiptItem milk = item("  Milk ", "2.50");
    const QList<ReceiptItem> sanitized = ReceiptParser::sanitizeExtractedItems(
        { milk, item("DISCOUNT", "-1.00"), item("Bread", "1.00"), item(" ", "3") });
    ASSERT_EQ(sanitized.size(), 2);
    EXPECT_EQ(sanitized[0].name, QStringLiteral("Milk"));
    EXPECT_EQ(sanitized[0].id, milk.id);
    EXPECT_EQ(sanitized[0].sortIndex, 0);
    EXPECT_EQ(sanitized[1].sortIndex, 2);

    // Reports which list was chosen. The calls below pass lists of different lengths, so the size
    // already tells them apart, and the id confirms that the first item came from the visual list.
    auto pick = [](const QList<ReceiptItem>& visual, const QList<ReceiptItem>& raw, const char* subtotal,
                    std::optional<int> count) {
        const QList<ReceiptItem> chosen = ReceiptParser::chooseBestItems(visual, raw, od(subtotal), count);
        return chosen.size() == visual.size() && (chosen.isEmpty() || chosen[0].id == visual[0].id) ? "visual" : "raw";
    };
    // The last argument is the expected number of items: three visual items meet it exactly, so
    // the longer raw list loses.
    EXPECT_STREQ(pick(itemsSumming(3, "1"), itemsSumming(5, "1"), nullptr, 3), "visual");
    EXPECT_STREQ(pick(itemsSumming(2, "1"), itemsSumming(3, "1"), nullptr, 3), "raw");
    // Consistency with the subtotal decides whatever the counts.
    EXPECT_STREQ(pick(itemsSumming(2, "5"), itemsSumming(5, "1"), "10.00", std::nullopt), "visual");
    // Neither consistent, or no subtotal: two more items win, else the scores.
    EXPECT_STREQ(pick(itemsSumming(2, "1"), itemsSumming(4, "1"), nullptr, std::nullopt), "raw");
    EXPECT_STREQ(pick(itemsSumming(3, "1"), itemsSumming(4, "1"), nullptr, std::nullopt), "raw");
    // One extra item is not enough to win outright, so the scores decide. Plain items earn 3 each,
    // and the number in these names costs the four items 4.8 together, leaving 7.2 against 9.
    QList<ReceiptItem> numbered = itemsSumming(4, "1");
    for (ReceiptItem& i : numbered)
        i.name = QStringLiteral("ITEM 123456");
    EXPECT_STREQ(pick(itemsSumming(3, "1"), numbered, nullptr, std::nullopt), "visual"); // 9 against 12 - 4.8
    EXPECT_TRUE(ReceiptParser::chooseBestItems({}, {}, std::nullopt, std::nullopt).isEmpty());

    EXPECT_DOUBLE_EQ(ReceiptParser::itemSetScore({}, std::nullopt, std::nullopt), -1000);
    // The three items give 9. The other two terms reward a sum of 3 close to the subtotal of 4,
    // and a count one short of the expected 4.
    EXPECT_DOUBLE_EQ(ReceiptParser::itemSetScore(itemsSumming(3, "1"), od("4"), 4), 9 + 2.5 + 1.5);
    // The difference is measured against the first amount: 3.5 / 10 is 0.35 and still passes,
    // while 3.51 / 10 does not.
    EXPECT_TRUE(ReceiptParser::isSubtotalConsistent(D("10"), D("6.5"))); // exactly 0.35
    EXPECT_FALSE(ReceiptParser::isSubtotalConsistent(D("10"), D("6.49")));
    EXPECT_FALSE(ReceiptParser::isSubtotalConsistent(D("10"), D("0")));
}

TEST(ParseOrchestration, Normalizers)
{
    // A subtotal above the total is worked out again as total less tax and tip, here 10.00 - 0.80
    // = 9.20. In the next case there is no tax or tip to take off, so the result is none and not a
    // copy of the total.
    EXPECT_EQ(str(ReceiptParser::normalizedSubtotal(od("10.01"), od("10.00"), D("0.80"), D("0"))), "9.2");
    EXPECT_EQ(str(ReceiptParser::normalizedSubtotal(od("50.00"), od("30.00"), D("0"), D("0"))), "none");
    EXPECT_EQ(str(ReceiptParser::normalizedSubtotal(od("8.00"), std::nullopt, D("1"), D("0"))), "8");
    // A missing subtotal is derived as 10.80 - 0.80 = 10. With no tax and no tip, as in the next
    // case, it stays missing.
    EXPECT_EQ(str(ReceiptParser::normalizedSubtotal(std::nullopt, od("10.80"), D("0.80"), D("0"))), "10");
    EXPECT_EQ(str(ReceiptParser::normalizedSubtotal(std::nullopt, od("10.80"), D("0"), D("0"))), "none");

    // A total has to fit the subtotal: 25.00 is more than twice 10.00 and is dropped, and so is
    // 8.99, while 9.00 is still accepted.
    EXPECT_EQ(str(ReceiptParser::normalizedTotal(od("25.00"), od("10.00"), D("0"), D("0"))), "none");
    EXPECT_EQ(str(ReceiptParser::normalizedTotal(od("8.99"), od("10.00"), D("0"), D("0"))), "none");
    EXPECT_EQ(str(ReceiptParser::normalizedTotal(od("9.00"), od("10.00"), D("0"), D("0"))), "9");
    // A missing total becomes subtotal plus tax, and the negative tip is left out: 10.00 + 0.80 =
    // 10.80.
    EXPECT_EQ(str(ReceiptParser::normalizedTotal(std::nullopt, od("10.00"), D("0.8"), D("-1"))), "10.8");
    EXPECT_EQ(str(ReceiptParser::normalizedTotal(std::nullopt, std::nullopt, D("0.8"), D("0"))), "none");

    // A tax of 5.00 is about 0.42 of the subtotal of 12.00 and becomes 0, while 4.20 is 0.35 of it
    // and stays. Without a subtotal there is no such test, so 9 is kept, but a negative tax is
    // still set to 0.
    EXPECT_EQ(ReceiptParser::normalizedTax(D("5.00"), od("12.00"), std::nullopt).toStdString(), "0");
    EXPECT_EQ(ReceiptParser::normalizedTax(D("4.20"), od("12.00"), std::nullopt).toStdString(), "4.2");
    EXPECT_EQ(ReceiptParser::normalizedTax(D("-1"), std::nullopt, std::nullopt).toStdString(), "0");
    EXPECT_EQ(ReceiptParser::normalizedTax(D("9"), std::nullopt, std::nullopt).toStdString(), "9");
    EXPECT_EQ(ReceiptParser::normalizedTip(D("5.00"), od("8.00"), std::nullopt).toStdString(), "0");
    EXPECT_EQ(ReceiptParser::normalizedTip(D("-1.00"), std::nullopt, std::nullopt).toStdString(), "0");
    // The tip is a modest share of the subtotal, but it is larger than the whole total of 1.50, so
    // it becomes 0. With a total of 10 the same tip stays.
    EXPECT_EQ(ReceiptParser::normalizedTip(D("2.00"), od("8.00"), od("1.50")).toStdString(), "0");
    EXPECT_EQ(ReceiptParser::normalizedTip(D("2.00"), od("8.00"), od("10")).toStdString(), "2");
    // The inferred tax is what remains of the total after subtotal and tip, so 13.50 - 10.00 - 1
    // gives 2.5 in the last case. A remainder of 15.00 on a subtotal of 10.00 is too large to be a
    // tax and gives none.
    EXPECT_EQ(str(ReceiptParser::inferredTaxFromTotals(od("12.34"), od("10.00"), D("0"))), "2.34");
    EXPECT_EQ(str(ReceiptParser::inferredTaxFromTotals(od("25.00"), od("10.00"), D("0"))), "none");
    EXPECT_EQ(str(ReceiptParser::inferredTaxFromTotals(od("13.50"), od("10.00"), D("1"))), "2.5");
}

// Whole parses on visual lines placed from the top down, the label in the left column and the
// amount in the right one.
QList<OCRTextBlock> receipt(std::initializer_list<std::pair<const char*, const char*>> rows)
{
    QList<OCRTextBlock> blocks;
    // Larger y values lie higher on the page, so y starts near 1 and falls by 0.03 for each row.
    // Both blocks of a row share one y, which makes them one line.
    double y = 0.95;
    for (const auto& [left, right] : rows) {
        blocks.append(block(left, 0.1, y, 0.4));
        // A null second entry means that the row is a single block, either a heading or a line
        // with its amount in the same text.
        if (right)
            blocks.append(block(right, 0.7, y, 0.15));
        y -= 0.03;
    }
    return blocks;
}

// Writes subtotal, tax, tip and total in this order. A missing subtotal or total reads "none",
// while tax and tip read 0.
std::string amounts(const ReceiptParseResult& r)
{
    return str(r.subtotal) + " " + r.tax.toStdString() + " " + r.tip.toStdString() + " " + str(r.total);
}

TEST(ParseOrchestration, WholeParses)
{
    // The parser is given a fixed current time, so the results do not depend on the day the test
    // is run.
    ReceiptParser parser([] { return QDateTime(QDate(2025, 6, 1), QTime(9, 0), QTimeZone::systemTimeZone()); });

    // An empty receipt is valid input. It yields the placeholder merchant and leaves the other
    // fields empty or zero.
    const ReceiptParseResult empty = parser.parse({});
    EXPECT_EQ(empty.merchantName, QStringLiteral("Unknown Merchant"));
    EXPECT_FALSE(empty.purchaseDate.has_value());
    EXPECT_TRUE(empty.items.isEmpty());
    EXPECT_EQ(amounts(empty), "none 0 0 none");
    EXPECT_FALSE(empty.billNumber || empty.paymentBarcode || empty.paymentMethod);

    const ReceiptParseResult full
        = parser.parse(receipt({ { "GREEN LEAF MARKET", nullptr }, { "03/04/2025 14:22", nullptr }, { "MILK", "2.49" },
            { "BREAD", "3.51" }, { "SUBTOTAL", "6.00" }, { "TAX", "0.48" }, { "TOTAL", "6.48" }, { "VISA", "6.48" } }));
    EXPECT_EQ(full.merchantName, QStringLiteral("GREEN LEAF MARKET"));
    // The date is read with the month first, so 03/04/2025 is the fourth of March.
    EXPECT_EQ(full.purchaseDate, QDateTime(QDate(2025, 3, 4), QTime(14, 22), QTimeZone::systemTimeZone()));
    ASSERT_EQ(full.items.size(), 2);
    EXPECT_EQ(full.items[0].name, QStringLiteral("MILK"));
    EXPECT_EQ(full.items[1].unitPrice, D("3.51"));
    EXPECT_EQ(amounts(full), "6 0.48 0 6.48");
    EXPECT_EQ(full.paymentMethod, QStringLiteral("Visa"));

    // Only a total: the items give the subtotal and the tax is inferred from the gap.
    const ReceiptParseResult inferred = parser.parse(receipt({ { "CORNER SHOP", nullptr }, { "APPLES 4.00", nullptr },
        { "PEARS 6.00", nullptr }, { "TOTAL 12.34", nullptr } }));
    EXPECT_EQ(inferred.items.size(), 2);
    // The items add up to 4.00 + 6.00 = 10, and 12.34 - 10 leaves 2.34 as tax.
    EXPECT_EQ(amounts(inferred), "10 2.34 0 12.34");

    // A recognised total more than twice the subtotal is replaced by subtotal plus extras.
    const ReceiptParseResult dropped = parser.parse(receipt({ { "CORNER SHOP", nullptr }, { "APPLES 4.00", nullptr },
        { "PEARS 6.00", nullptr }, { "TOTAL 25.00", nullptr } }));
    // The gap of 15 is not taken as tax either, so the new total is 10 + 0 + 0.
    EXPECT_EQ(amounts(dropped), "10 0 0 10");

    // A printed tax short of the gap by 0.10 or more gives way to the gap; a smaller shortfall stays.
    auto withTax = [&](const char* tax, const char* total) {
        return amounts(parser.parse(receipt({ { "CORNER SHOP", nullptr }, { "APPLES 4.00", nullptr },
            { "PEARS 6.00", nullptr }, { "SUBTOTAL 10.00", nullptr }, { tax, nullptr }, { total, nullptr } })));
    };
    // The gaps are 1.20, 1.05 and 1.20. A tax of 1.00 is short by 0.20 in the first case and is
    // raised to 1.20, and in the second it is short by only 0.05 and stays. In the third, 1.50 is
    // more than the gap and is not lowered.
    EXPECT_EQ(withTax("TAX 1.00", "TOTAL 11.20"), "10 1.2 0 11.2");
    EXPECT_EQ(withTax("TAX 1.00", "TOTAL 11.05"), "10 1 0 11.05");
    EXPECT_EQ(withTax("TAX 1.50", "TOTAL 11.20"), "10 1.5 0 11.2");

    // A subtotal far above the total is dropped and the item sum takes its place.
    const ReceiptParseResult high = parser.parse(receipt({ { "CORNER SHOP", nullptr }, { "APPLES 4.00", nullptr },
        { "PEARS 6.00", nullptr }, { "SUBTOTAL 50.00", nullptr }, { "TOTAL 10.00", nullptr } }));
    EXPECT_EQ(amounts(high), "10 0 0 10");
}

} // namespace

namespace {

// The parser is total: broken boxes and confidences and odd texts still give a result.
TEST(ParseOrchestration, HostileBlocksStillParse)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QList<OCRTextBlock> blocks;
    // Each value is paired with each other one and with itself, which gives 64 blocks with
    // infinite, huge, negative, zero or undefined positions, sizes and confidences.
    const double values[] = { nan, inf, -inf, -1e308, 1e308, -0.5, 0, 0.5 };
    int k = 0;
    for (double a : values) {
        for (double b : values) {
            OCRTextBlock block;
            // The texts take turns by k: a total, an item, and half of a surrogate pair, which is
            // not valid text on its own.
            block.text = (k % 3 == 0) ? QStringLiteral("TOTAL 12.50")
                : (k % 3 == 1)        ? QStringLiteral("MILK 2.49")
                                      : QString(QChar(0xD800));
            block.confidence = b;
            block.boundingBox = QRectF(a, b, a, -b);
            blocks.append(block);
            ++k;
        }
    }
    ReceiptParser parser;
    const ReceiptParseResult first = parser.parse(blocks);
    // The same blocks are parsed twice and must give the same answer. Comparisons with NaN are
    // false, so an ordering that relied on them could make the result unpredictable.
    const ReceiptParseResult second = parser.parse(blocks);
    EXPECT_FALSE(first.merchantName.isEmpty());
    EXPECT_EQ(first.items.size(), second.items.size());
    EXPECT_EQ(amounts(first), amounts(second));

    // A negative height counts as its size: these two blocks share a line.
    OCRTextBlock up = block("LEFT", 0.1, 0.5);
    OCRTextBlock down;
    down.text = QStringLiteral("RIGHT");
    down.confidence = 0.9;
    down.boundingBox = QRectF(0.6, 0.505, 0.2, -0.01);
    // The blocks are passed with the right one first, so the expected text also shows that a line
    // is put together from left to right.
    const QList<ReceiptLine> lines = parser.buildLines({ down, up });
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(S(lines[0].text), "LEFT RIGHT");
}

} // namespace
