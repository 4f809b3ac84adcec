/*
 * Checks how ReceiptParser finds subtotal, tax, tip and total in the lines of a receipt, and at
 * which line the summary starts. Small receipts go through extractSummary() whole; the steps it
 * can be built from, such as choosing a token or pairing a block of labels with amounts, are then
 * called directly. The lines carry text and a confidence but empty bounds, so the results rest on
 * wording and order. Amounts are compared as decimal strings, which drop trailing zeros: 10.00 is
 * expected as "10".
 */
#include "Ostrabel/Services/Parsing/ReceiptParser.h"
#include "tests/Services/Parsing/ParserTestSupport.h"

#include <gtest/gtest.h>

using namespace parser_test;

namespace {

QList<ReceiptLine> lines(std::initializer_list<const char*> texts)
{
    QList<ReceiptLine> out;
    for (const char* text : texts)
        out.append(ReceiptLine { U(text), QRectF(), 0.9 });
    return out;
}

// An absent amount turns into "none", so a total that was not found cannot pass for one that was
// read as zero.
std::string opt(const std::optional<Decimal>& value)
{
    return value ? value->toStdString() : "none";
}

// Tax and tip are plain decimals in the result, so "0" also stands for "not found"; subtotal and
// total are optional and use "none" for that.
struct SummaryCase {
    std::vector<const char*> texts;
    const char* subtotal;
    const char* tax;
    const char* tip;
    const char* total;
    int start; // -1: none
};

TEST(ParserSummary, ScansLabelsAndAmounts)
{
    // Repeated labels behave differently by kind. Taxes add up, so 0.50 and 0.70 give 1.2, while a
    // later subtotal replaces an earlier one, 6.00 over 5.00. A tip is replaced as well, and a
    // bare GRATUITY leaves the 3.00 alone. A label without an amount can still open the summary:
    // "Total" followed by "Thank you" starts it at 0 with no total.
    const SummaryCase cases[] = {
        { { "MILK 2.49", "SUBTOTAL 10.00", "TAX 8.25% 0.83", "TOTAL 10.83" }, "10", "0.83", "0", "10.83", 1 },
        { { "Subtotal", "10.00" }, "10", "0", "0", "none", 0 },
        { { "TOTAL 25" }, "none", "0", "0", "25", 0 },
        { { "STATE TAX 0.50", "CITY TAX 0.70", "SUBTOTAL 5.00", "SUBTOTAL 6.00" }, "6", "1.2", "0", "none", 0 },
        { { "PST 0.70" }, "none", "0", "0", "none", -1 },
        { { "SALES TAX", "ITEM COUNT 3", "0.83" }, "none", "0.83", "0", "none", 0 },
        { { "Total", "Thank you" }, "none", "0", "0", "none", 0 },
        { { "TOTAL 18.50", "TENDER 20.00" }, "none", "0", "0", "18.5", 0 },
        { { "CASH TENDERED 20.00" }, "none", "0", "0", "20", 0 },
        { { "ITEM QTY PRICE TOTAL", "MILK 1 2.49 2.49" }, "none", "0", "0", "none", -1 },
        { { "TIP 2.00", "TIP 3.00", "GRATUITY" }, "none", "0", "3", "none", 0 },
        // Tax before anything else; tip before subtotal and total.
        { { "TOTAL TAX 1.20", "SUBTOTAL BEFORE TAX 10.00" }, "none", "11.2", "0", "none", 0 },
        // Label block: labels first, amounts below.
        { { "SUBTOTAL", "TAX", "TOTAL", "10.00", "0.80", "10.80" }, "10", "0.8", "0", "10.8", 0 },
        // The scan takes 10.00 as total and 0.80 as tax; the block then resets tax (no tax label).
        { { "SUBTOTAL", "TOTAL", "10.00", "10.80", "TAX 0.80" }, "10", "0", "0", "10.8", 0 },
        { { "GST 5% 0.50 PST 7% 0.70" }, "none", "1.2", "0", "none", 0 },
        { { "GST PST 0.50 0.70" }, "none", "0.7", "0", "none", 0 },
        { { "TAX1 0.50 TAX2 0.70" }, "none", "1.2", "0", "none", 0 },
    };
    // The same parser reads the cases one after another, so an amount kept from an earlier receipt
    // could spoil a later sum.
    ReceiptParser parser;
    for (const SummaryCase& c : cases) {
        QList<ReceiptLine> input;
        for (const char* text : c.texts)
            input.append(ReceiptLine { U(text), QRectF(), 0.9 });
        const SummaryExtraction s = parser.extractSummary(input);
        // The first text names the case in a failure message.
        const std::string label = c.texts.front();
        EXPECT_EQ(opt(s.subtotal), c.subtotal) << label;
        EXPECT_EQ(s.tax.toStdString(), c.tax) << label;
        EXPECT_EQ(s.tip.toStdString(), c.tip) << label;
        EXPECT_EQ(opt(s.total), c.total) << label;
        // Line indexes count from 0, so -1 cannot be mistaken for a real start.
        EXPECT_EQ(s.summaryStartIndex.value_or(-1), c.start) << label;
    }
}

// A tax label without an amount waits for one on the lines below it, and the two inputs sit on
// either side of the point where the waiting ends.
TEST(ParserSummary, PendingTaxWindowRunsOutAfterEightLines)
{
    ReceiptParser parser;
    QList<ReceiptLine> input = lines({ "SALES TAX" });
    for (int i = 0; i < 8; ++i)
        input.append(ReceiptLine { U("NOTE LINE"), QRectF(), 0.9 });
    // The copy is taken before the insertion, so both inputs share the label at index 0 and the
    // notes at 1 to 8.
    QList<ReceiptLine> ninth = input;
    // Inserting at index 8 pushes the last note down to 9.
    input.insert(8, ReceiptLine { U("0.83"), QRectF(), 0.9 }); // the eighth line after the label
    EXPECT_EQ(parser.extractSummary(input).tax.toStdString(), "0.83");
    ninth.append(ReceiptLine { U("0.83"), QRectF(), 0.9 }); // the ninth
    EXPECT_EQ(parser.extractSummary(ninth).tax.toStdString(), "0");
}

TEST(ParserSummary, TokenChoices)
{
    ReceiptParser parser;
    auto tokens = [&](const char* text) { return parser.extractPrices(U(text), true); };
    auto values = [](const QList<PriceToken>& list) {
        std::vector<std::string> out;
        for (const PriceToken& t : list)
            out.push_back(t.value.toStdString());
        return out;
    };
    using V = std::vector<std::string>;

    // The rate is skipped; with no candidate the last token stands whatever it is.
    EXPECT_EQ(parser.chooseSummaryMonetaryToken(tokens("TAX 8.25% 1.65"), U("TAX 8.25% 1.65"))->value, D("1.65"));
    // The last token is not simply taken: -0.00 loses to the 10.00 before it.
    EXPECT_EQ(parser.chooseSummaryMonetaryToken(tokens("TOTAL 10.00 -0.00"), U("TOTAL 10.00 -0.00"))->value, D("10"));
    // With no better candidate a negative amount comes back with its sign.
    EXPECT_EQ(parser.chooseSummaryMonetaryToken(tokens("DISC -2.00"), U("DISC -2.00"))->value, D("-2"));
    EXPECT_FALSE(parser.chooseSummaryMonetaryToken({}, U("")).has_value());
    // The rate is found where the token ranges point, in the normalised line ('1 . 50 %' is '1.50 %').
    EXPECT_EQ(
        parser.chooseSummaryMonetaryToken(tokens("TOTAL 12.00 1 . 50 %"), U("TOTAL 12.00 1 . 50 %"))->value, D("12"));
    // A rate needs its "%" within three units after the token.
    EXPECT_TRUE(ReceiptParser::isPercentRate(tokens("8.25 %")[0], U("8.25 %")));
    // Four blanks make "%" the fifth unit after the token, outside the window.
    EXPECT_FALSE(ReceiptParser::isPercentRate(tokens("8.25    %")[0], U("8.25    %")));
    EXPECT_FALSE(ReceiptParser::isPercentRate(tokens("8.25")[0], U("8.25")));
    // The value counts too: 40.00 is refused as a rate even with "%" right behind it.
    EXPECT_FALSE(ReceiptParser::isPercentRate(tokens("40.00%")[0], U("40.00%")));

    EXPECT_EQ(values(parser.chooseTaxPriceTokens(tokens("GST 5% 0.50 PST 7% 0.70"), U("GST 5% 0.50 PST 7% 0.70"))),
        (V { "0.5", "0.7" }));
    EXPECT_EQ(values(parser.chooseTaxPriceTokens(tokens("TAX 1 2"), U("TAX 1 2"))), V {}); // no fraction digits

    // The second argument caps how many amounts are taken, from the left: 2 gives both, 1 gives
    // 0.50, 0 gives none.
    EXPECT_EQ(values(parser.deferredTaxAmounts(ReceiptLine { U("0.50 0.70"), {}, 1 }, 2)), (V { "0.5", "0.7" }));
    EXPECT_EQ(values(parser.deferredTaxAmounts(ReceiptLine { U("0.50 0.70"), {}, 1 }, 1)), (V { "0.5" }));
    EXPECT_EQ(values(parser.deferredTaxAmounts(ReceiptLine { U("0.50"), {}, 1 }, 0)), V {});
    EXPECT_EQ(values(parser.deferredTaxAmounts(ReceiptLine { U("2 x 0.50"), {}, 1 }, 1)), V {});
    EXPECT_EQ(values(parser.deferredTaxAmounts(ReceiptLine { U("TOT 0.50"), {}, 1 }, 1)), V {});

    const QList<ReceiptLine> block = lines({ "SUBTOTAL", "TAX", "TOTAL", "10.00", "0.80", "10.80" });
    const auto found = parser.deferredSummaryLabelBlock(block);
    // The checks below dereference the result, so the test must end here if there is none.
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->startIndex, 0);
    EXPECT_EQ(found->lastLabelIndex, 2);
    EXPECT_EQ(found->kinds.size(), 3);
    // A block of one kind, or one without a total, is no block.
    EXPECT_FALSE(parser.deferredSummaryLabelBlock(lines({ "SUBTOTAL", "TAX", "10.00", "0.80" })).has_value());
    EXPECT_FALSE(parser.deferredSummaryLabelBlock(lines({ "TOTAL", "10.00" })).has_value());
    // Amounts below stop at a stop line and skip words without letters to speak of.
    EXPECT_EQ(values(parser.deferredSummaryPriceTokens(
                  lines({ "TOTAL", "10.00", "--", "5%  1.00", "2,500.00", "3.00", "THANK YOU", "4.00" }), 0)),
        (V { "10", "3" }));
}

} // namespace
