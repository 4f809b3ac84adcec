/*
 * Checks the ground layer of receipt parsing: joining text blocks into lines, reading amounts out
 * of a line, folding case and white space, and sorting lines into kinds such as total, tax,
 * tender, address or price only. The fixture tests hold literal inputs against exact expected
 * results. The tests after them compare two routes to one answer instead: hand-written matchers
 * against compiled patterns, a plain search against ICU's, and remembered answers against fresh
 * ones. Order matters in the last of these, since the fresh answers have to be collected before
 * the remembering scope opens.
 */
#include "Ostrabel/Services/Parsing/ReceiptParser.h"
#include "tests/Services/Parsing/ParserTestSupport.h"

#include <gtest/gtest.h>

using namespace parser_test;

namespace {

// GoogleTest builds a new fixture object for each test, so every test starts with its own parser
// and nothing carries over between them.
class ParserFoundation : public ::testing::Test {
protected:
    ReceiptParser parser;

    // Reduces lines to plain strings in the order given, so one comparison covers text, count and
    // order together.
    std::vector<std::string> lineTexts(const QList<ReceiptLine>& lines)
    {
        std::vector<std::string> out;
        for (const ReceiptLine& line : lines)
            out.push_back(S(line.text));
        return out;
    }
    // The line-kind checks expect text that is already lowered. Going through the parser's own
    // lowering gives them the form they see in use, with white space collapsed as well.
    icu::UnicodeString low(const char* text) { return parser.loweredText(U(text)); }
};

using Texts = std::vector<std::string>;

TEST_F(ParserFoundation, VisualLinesJoinBlocksWithinTheTolerance)
{
    // Slightly higher but within 0.012: same line, ordered by x.
    EXPECT_EQ(lineTexts(parser.buildLines({ block("MILK", 0.60, 0.500), block("2 x", 0.10, 0.505) })),
        (Texts { "2 x MILK" }));
    // 0.02 apart with tolerance max(0.009, 0.012): two lines, the higher first.
    EXPECT_EQ(
        lineTexts(parser.buildLines({ block("LOW", 0.1, 0.50), block("HIGH", 0.1, 0.52) })), (Texts { "HIGH", "LOW" }));
    // The tall block's own tolerance (0.045) covers the distance 0.035.
    EXPECT_EQ(
        lineTexts(parser.buildLines({ block("A", 0.1, 0.535), block("B", 0.5, 0.50, 0.2, 0.05) })), (Texts { "A B" }));
    // Blank blocks are dropped, inner runs of white space collapse.
    EXPECT_EQ(
        lineTexts(parser.buildLines({ block("   ", 0.1, 0.5), block(" A \t  B ", 0.3, 0.5) })), (Texts { "A B" }));
}

// Both blocks share one vertical position, so they merge. The merged box runs from 0.1 to 0.7 +
// 0.2 = 0.9, hence width 0.8, and takes the taller height, 0.02. Confidence is the mean of the
// two, (0.8 + 0.6) / 2 = 0.7.
TEST_F(ParserFoundation, VisualLineBoundsAndConfidence)
{
    const QList<ReceiptLine> lines
        = parser.buildLines({ block("TOTAL", 0.1, 0.5, 0.2, 0.01, 0.8), block("9.99", 0.7, 0.5, 0.2, 0.02, 0.6) });
    ASSERT_EQ(lines.size(), 1);
    EXPECT_NEAR(lines[0].confidence, 0.7, 1e-12);
    EXPECT_NEAR(lines[0].bounds.x(), 0.1, 1e-12);
    EXPECT_NEAR(lines[0].bounds.width(), 0.8, 1e-12);
    EXPECT_NEAR(lines[0].bounds.height(), 0.02, 1e-12);
    // No blocks give no lines, not one empty line.
    EXPECT_TRUE(parser.buildLines({}).isEmpty());
}

// Unlike the visual lines, raw lines are neither sorted nor merged: "low" stays first although the
// other block sits at 0.9. The blank block is still dropped and inner spaces still collapse.
TEST_F(ParserFoundation, RawLinesKeepOrderAndFloorConfidence)
{
    const QList<ReceiptLine> lines = parser.buildRawLines(
        { block("low", 0.1, 0.1, 0.2, 0.01, 0.3), block(" ", 0.1, 0.9), block("high  one", 0.1, 0.9, 0.2, 0.01, 0.9) });
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(S(lines[0].text), "low");
    // The block came in with 0.3 and is raised to 0.6, while the 0.9 below is left as it was.
    EXPECT_DOUBLE_EQ(lines[0].confidence, 0.6);
    EXPECT_EQ(S(lines[1].text), "high one");
    EXPECT_DOUBLE_EQ(lines[1].confidence, 0.9);
    // Raw lines carry no position, so code that relies on bounds has to cope with a null
    // rectangle.
    EXPECT_EQ(lines[0].bounds, QRectF());
}

// Location and length index the text after price normalisation, not the text passed in. "TOTAL 12
// . 50" becomes "TOTAL 12.50", where the amount starts at 6 and is 5 long; in the input it would
// span 7.
TEST_F(ParserFoundation, PriceTokensReferToTheNormalisedLine)
{
    const QList<PriceToken> tokens = parser.extractPrices(U("TOTAL 12 . 50"), false);
    ASSERT_EQ(tokens.size(), 1);
    EXPECT_EQ(S(tokens[0].raw), "12.50");
    EXPECT_EQ(tokens[0].value, D("12.50"));
    EXPECT_EQ(tokens[0].fractionDigitsCount, 2);
    EXPECT_TRUE(tokens[0].hasFractionDigits);
    EXPECT_EQ(tokens[0].location, 6);
    EXPECT_EQ(tokens[0].length, 5);

    // The second argument permits the relaxed fallback. Without it a bare whole number is no
    // price; with it "QTY 3" yields 3, marked as having no fraction digits.
    EXPECT_TRUE(parser.extractPrices(U("QTY 3"), false).isEmpty());
    const QList<PriceToken> relaxed = parser.extractPrices(U("QTY 3"), true);
    ASSERT_EQ(relaxed.size(), 1);
    EXPECT_EQ(relaxed[0].value, D("3"));
    EXPECT_FALSE(relaxed[0].hasFractionDigits);
    // A relaxed zero is discarded, whereas the strict "-0.00" below is kept.
    EXPECT_TRUE(parser.extractPrices(U("0"), true).isEmpty());
    EXPECT_TRUE(parser.extractPrices(U("0"), false).isEmpty());

    // Strict tokens are kept whatever their value; relaxed ones are not tried then.
    const QList<PriceToken> strict = parser.extractPrices(U("DISC -0.00 7 -4.99 1,234.56 12.345"), true);
    // The strict amounts are -0.00, -4.99 and 1,234.56. The bare 7 is missing because finding a
    // strict amount rules out the relaxed pass, and 12.345 has three digits after its point.
    ASSERT_EQ(strict.size(), 3);
    EXPECT_EQ(strict[0].value, D("0"));
    EXPECT_EQ(strict[1].value, D("-4.99"));
    EXPECT_EQ(strict[2].value, D("1234.56"));

    // Offsets are UTF-16 units: the euro sign before it takes one, an emoji two.
    const QList<PriceToken> wide = parser.extractPrices(U("\xF0\x9F\x8D\x8E\xE2\x82\xAC 3,50"), false);
    ASSERT_EQ(wide.size(), 1);
    // Two units for the emoji, one for the euro sign and one for the space put the first digit at
    // 4.
    EXPECT_EQ(wide[0].location, 4);
}

TEST_F(ParserFoundation, StrictTokensReadTheWholeIntegerPart)
{
    struct Case {
        const char* text;
        std::vector<const char*> values; // the strict tokens, left to right
    };
    const Case cases[] = {
        { "2500.00", { "2500" } },
        { "TV 2500.00", { "2500" } },
        { "-$2500.00", { "-2500" } },
        { "123456789999.99", { "123456789999.99" } },
        { "1,234.56", { "1234.56" } },
        { "1.234.567,89", { "1234567.89" } },
        { "12.34", { "12.34" } },
        { "55,57", { "55.57" } },
        { "12,345", {} },
        { "1234.5", {} },
        { "1234,567.89", { "234567.89" } }, // a long run before a group: the group and what precedes it
        { "TOTAL 1,234.56 2000.00", { "1234.56", "2000" } },
    };
    for (const Case& c : cases) {
        const QList<PriceToken> tokens = parser.extractPrices(U(c.text), false);
        // Has to be an ASSERT: on a wrong count it leaves the test before the loop below can index
        // past the end of the tokens.
        ASSERT_EQ(tokens.size(), static_cast<qsizetype>(c.values.size())) << c.text;
        for (std::size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(tokens[static_cast<qsizetype>(i)].value, D(c.values[i])) << c.text;
    }
}

TEST_F(ParserFoundation, DecimalsAndFractionDigits)
{
    // With both separators present the last one marks the decimals; a lone comma does too, so
    // "1,234" is 1.234. Parentheses and the Unicode minus sign negate. Text without a number gives
    // 0, so a caller can't tell it from a real zero. The split literal is needed because a hex
    // escape would swallow the digit 2 after it.
    const std::pair<const char*, const char*> cases[] = {
        { "-4.99", "-4.99" },
        { "$1,299.00", "1299" },
        { "1.234,56", "1234.56" },
        { "1,234", "1.234" },
        { "$12", "12" },
        { "(3.00)", "-3" },
        { "\xE2\x88\x92"
          "2.50",
            "-2.5" },
        { "abc", "0" },
        { "", "0" },
        { ".", "0" },
        { " 7 ", "7" },
        { "1.", "1" },
    };
    // Compares the printed form, which also pins that trailing zeros are dropped: "$1,299.00"
    // prints as 1299.
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ReceiptParser::parseDecimal(U(in)).toString().toStdString(), out) << in;

    EXPECT_EQ(ReceiptParser::fractionDigitsCount(U("12")), 0);
    EXPECT_EQ(ReceiptParser::fractionDigitsCount(U("1,234.5")), 1);
    EXPECT_EQ(ReceiptParser::fractionDigitsCount(U("1.234,56")), 2);
}

TEST_F(ParserFoundation, SharedTextRules)
{
    // Lowering squeezes each run of white space to one space but does not trim, so a leading or
    // trailing space survives. Callers that need clean ends have to trim as well.
    EXPECT_EQ(S(parser.loweredText(U("  ÄBC\t\tDEF "))), " äbc def ");
    EXPECT_EQ(S(ReceiptParser::trimmed(U("\n A B \u3000"))), "A B");
    EXPECT_EQ(ReceiptParser::wordSet(U("milk 2% milk, ½ & café")).size(), 4u); // milk, 2, ½, café
    // Digits and hyphens both end a run: tax, vat and gst.
    EXPECT_EQ(ReceiptParser::letterRuns(U("tax1 vat-gst")).size(), 3);
    EXPECT_EQ(S(parser.loweredText(U(" MILK\t 2L\r\nX "))), " milk 2l x ");
    // The label tolerates a hyphen or space in the middle, a 0 read for o, a 1 read for l, and
    // extra letters in front.
    for (const char* text : { "sub-total", "sub total", "subt0tal", "sub tota1", "sssubtotal", "subsubtotal 4.00" })
        EXPECT_TRUE(ReceiptParser::containsSubtotalLabel(U(text))) << text;
    for (const char* text : { "SUBTOTAL", "sub 2 total", "subtota", "total sub" }) // the first must be lowered first
        EXPECT_FALSE(ReceiptParser::containsSubtotalLabel(U(text))) << text;
    // An x counts as a times marker beside a number, with or without a space, but not as the first
    // letter of a word.
    EXPECT_TRUE(parser.matchesTimesMarker(U("2 x 1.99")));
    EXPECT_TRUE(parser.matchesTimesMarker(U("1.99x")));
    EXPECT_FALSE(parser.matchesTimesMarker(U("XL SHIRT")));
}

// Collapsing and price normalisation are written out by hand; they must give exactly what the
// regular-expression replacements give.
TEST_F(ParserFoundation, CollapsingAndPriceNormalisationMatchTheirPatterns)
{
    // ICU calls do nothing when handed a status that already failed, so the single check after
    // both compilations covers the two of them.
    UErrorCode status = U_ZERO_ERROR;
    UParseError error;
    std::unique_ptr<icu::RegexPattern> space(icu::RegexPattern::compile(U("\\s+"), 0, error, status));
    // The digits sit in lookarounds and are not consumed, so one digit can serve two separators:
    // "1 , 2 . 3" becomes "1,2.3". In "1 . . 2" neither point has a digit on both sides, so
    // nothing changes.
    std::unique_ptr<icu::RegexPattern> price(
        icu::RegexPattern::compile(U("(?<=\\d)\\s*([\\.,])\\s*(?=\\d)"), 0, error, status));
    ASSERT_TRUE(U_SUCCESS(status));
    // Besides the plain cases there are Unicode spaces, a line separator and digits outside ASCII,
    // one of them a surrogate pair, because \s and \d match those in ICU too. Literals are split
    // where the next character would be read as part of the hex escape.
    const char* texts[] = {
        "",
        " ",
        "a  b",
        " a\tb\n",
        "12 . 50",
        "12 .50 , 3",
        "1 , 2 . 3",
        "x. 5",
        "5 .x",
        "1..2",
        "1 . . 2",
        "\xC2\xA0\xE2\x80\x83"
        "a\xE3\x80\x80",
        "\xD9\xA1 . \xD9\xA2",
        "\xF0\x9D\x9F\x8F , 3",
        "9\xE2\x80\xA8.\xE2\x80\xA8"
        "1",
        "TOTAL 12 . 50",
        "a\r\n\r\nb",
    };
    for (const char* t : texts) {
        EXPECT_EQ(S(ReceiptParser::collapsed(U(t))), S(ReceiptParser::replaceAll(space.get(), U(t), U(" ")))) << t;
        EXPECT_EQ(S(ReceiptParser::priceNormalized(U(t))), S(ReceiptParser::replaceAll(price.get(), U(t), U("$1"))))
            << t;
    }
}

TEST_F(ParserFoundation, SummaryKeywordAndLineKinds)
{
    // The four answers are independent and none can be derived from another: "taxable" is a tax
    // line without being a summary keyword, "subtotal" is a keyword but no total, and the points
    // line counts as a total without being a keyword.
    struct Case {
        const char* text;
        bool summaryKeyword, total, tax, tender;
    };
    const Case cases[] = {
        { "amount", true, true, false, false },
        { "balance forward", true, true, false, false },
        { "amount of points earned this visit", false, true, false, false },
        { "amount paid 20.00", true, false, false, true },
        { "subtotal", true, false, false, false },
        { "sub total", true, false, false, false },
        { "total savings", true, false, false, false },
        { "total", true, true, false, false },
        { "balance due", true, true, false, false },
        { "grand total 12.00", true, true, false, false },
        { "tax total 1.00", true, false, true, false },
        { "total tender", true, false, false, true },
        { "taxable", false, false, true, false },
        { "cash tendered 20.00", false, false, false, true },
        { "change 1.00", true, false, false, false },
        { "bananas 1.99", false, false, false, false },
    };
    for (const Case& c : cases) {
        const icu::UnicodeString l = low(c.text);
        EXPECT_EQ(parser.containsSummaryKeyword(l), c.summaryKeyword) << c.text;
        EXPECT_EQ(parser.isTotalLine(l), c.total) << c.text;
        EXPECT_EQ(ReceiptParser::isTaxLine(l), c.tax) << c.text;
        EXPECT_EQ(ReceiptParser::isTenderLine(l), c.tender) << c.text;
    }
    EXPECT_EQ(ReceiptParser::taxMarkerCount(U("sales tax")), 1);
    EXPECT_EQ(ReceiptParser::taxMarkerCount(U("net")), 1);
    EXPECT_EQ(ReceiptParser::taxMarkerCount(U("gst 5% tax")), 2);
    // Each occurrence counts, even with a digit attached, so tax1 and tax2 make 2.
    EXPECT_EQ(ReceiptParser::taxMarkerCount(U("tax1 0.50 tax2 0.70")), 2);
    EXPECT_TRUE(ReceiptParser::isTipLine(U("tip")));
    EXPECT_TRUE(ReceiptParser::isLikelyPostSummaryStopLine(U("thank you for shopping")));
    // Letters of any script count: A, b, ç and 日, but not the 1 or the space.
    EXPECT_EQ(ReceiptParser::countLetters(U("Ab1 ç日")), 4);
}

TEST_F(ParserFoundation, AddressColumnHeaderAndPriceOnlyLines)
{
    for (const char* text : { "123 Main Street", "1234 Elm", "Springfield, IL 62704", "Portland, or" })
        EXPECT_TRUE(parser.isLikelyAddressLikeLine(U(text), low(text))) << text;
    // Lines that have to remain possible items: a four-digit number with a price behind it, and a
    // short number in front of a word.
    for (const char* text : { "1234 APPLES 3.99", "MILK 2.49", "12 EGGS" })
        EXPECT_FALSE(parser.isLikelyAddressLikeLine(U(text), low(text))) << text;

    EXPECT_TRUE(parser.isLikelyTableColumnHeaderLine(
        U("Item Description Qty Price Amount"), low("Item Description Qty Price Amount")));
    EXPECT_TRUE(parser.isLikelyTableColumnHeaderLine(U("ITEM QTY PRICE SUB-TOTAL"), low("ITEM QTY PRICE SUB-TOTAL")));
    // The same kind of column words followed by an amount is data, not a header.
    EXPECT_FALSE(
        parser.isLikelyTableColumnHeaderLine(U("Item Qty Price Total 12.00"), low("Item Qty Price Total 12.00")));

    // All of these are price only except the last, whose word makes the comparison expect false. A
    // single letter after the amount is tolerated, and a bare whole number is enough.
    for (const char* text : { "12.99", "$12.99", "\xE2\x82\xAC 3,50", "12.99 A", "7", "TOTAL: 7" })
        EXPECT_EQ(parser.isLikelyPriceOnlyLine(U(text)), std::string(text) != "TOTAL: 7") << text;
    // A second amount or a two-letter word is already too much.
    for (const char* text : { "MILK 2.49", "2.49 1.99", "AB 2.49", "nothing" })
        EXPECT_FALSE(parser.isLikelyPriceOnlyLine(U(text))) << text;
}

} // namespace

namespace {

// Collects the span of group 1, not of the whole match, so context that a pattern matches outside
// the group stays out of the result. Ends are exclusive and offsets count UTF-16 units, which
// makes the pairs directly comparable with the hand matchers' output.
QList<std::pair<int32_t, int32_t>> regexMatches(const icu::RegexPattern& pattern, const icu::UnicodeString& text)
{
    QList<std::pair<int32_t, int32_t>> out;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to the text without copying it, so the text has to outlive the matcher.
    std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(text, status));
    while (m->find(status))
        out.append({ m->start(1, status), m->end(1, status) });
    return out;
}

// The amount matchers are written out by hand; on random texts over the characters that matter
// they must find exactly what the patterns find.
TEST(ParserFoundationPrices, HandMatchersAgreeWithThePatterns)
{
    ReceiptParser parser;
    for (const icu::UnicodeString& text :
        randomTexts(unitsOf(u"0123456789.,.,-+$ x%\u0663\U0001D7CF"), 12345, 20000, 16)) {
        ASSERT_EQ(ReceiptParser::strictPriceMatches(text), regexMatches(*parser.strictPriceRegex, text)) << S(text);
        ASSERT_EQ(ReceiptParser::relaxedPriceMatches(text), regexMatches(*parser.relaxedPriceRegex, text)) << S(text);
        // The yes-or-no check is a separate route and has to agree with the pattern as well.
        ASSERT_EQ(parser.findsStrictPrice(text), ReceiptParser::find(parser.strictPriceRegex.get(), text)) << S(text);
    }
    for (const char* text : { "1,234.56", "1.234", "12.345.67", "-$1,299.00", "1234.56", "0.001", "$ 12", "+-5",
             "1.2.34", "2500.00", "1234,567.89", "12345.67.89", "12345.678.90", "$1234,56" }) {
        EXPECT_EQ(ReceiptParser::strictPriceMatches(U(text)), regexMatches(*parser.strictPriceRegex, U(text))) << text;
        EXPECT_EQ(ReceiptParser::relaxedPriceMatches(U(text)), regexMatches(*parser.relaxedPriceRegex, U(text)))
            << text;
    }
}

// Within a parse the parser remembers what it worked out about each text. Whatever the order of
// the questions, and however many texts there are, the remembered answers must be the fresh ones.
TEST(ParserFoundationMemo, RememberedAnswersAreTheFreshOnes)
{
    const ReceiptParser parser;
    std::vector<icu::UnicodeString> texts;
    for (const char* text :
        { "", " ", "TOTAL 12.50", "total 12.50", "Total  12 . 50", "SUBTOTAL", "Sub Total 3,00", "SUB-TOTAL 4.00",
            "TAX 8.25% 1.20", "VAT 2.00 GST 1.00", "2 x MILK 2.49", "1.29", "$ 4.99", "BANANAS", "* EGGS •", "TIP 2.00",
            "GRATUITY", "AMOUNT PAID 5.00", "AMOUNT DUE 5.00", "BALANCE 7", "CHANGE DUE 0.00", "TENDER", "thank you",
            "VISA 12.00", "# ITEMS SOLD 3", "STORE 0042", "QTY 3 @ 1.00", "1234 Harbor Avenue", "Springfield, IL 62704",
            "\xF0\x9F\x8D\x8E\xE2\x82\xAC 3,50", "\xC3\x84PFEL 1,99", "CAF\xC3\x89 \xE2\x80\x83 2.00" })
        texts.push_back(U(text));
    // The explicit length of 8 is required; without it the string would end at the NUL and hold
    // just the A.
    texts.push_back(icu::UnicodeString(u"A\0B 1.00", 8)); // a NUL inside
    texts.push_back(icu::UnicodeString(u"\xD800 1.00 \xDC00X")); // lone surrogates
    // These two also match in length and differ in a single digit, so a lookup that compared less
    // than the whole text would return the wrong amount.
    texts.push_back(icu::UnicodeString(u"ABCDEFGH 1.00")); // the same first eight bytes ...
    texts.push_back(icu::UnicodeString(u"ABCDEFGH 2.00")); // ... as this one
    // Enough random texts for the table to grow a few times.
    for (const icu::UnicodeString& text : randomTexts(unitsOf(u"0123456789., xXTAOLSUBIPt$%-\u00C9"), 7, 3000, 20))
        texts.push_back(text);

    // Spells out the tokens so that a failed comparison shows what differs. The token of "TOTAL
    // 12.50" ends in @6+5/2: location, length, fraction digits.
    auto tokens = [](const QList<PriceToken>& list) {
        std::string out;
        for (const PriceToken& t : list)
            out += S(t.raw) + "=" + t.value.toStdString() + "@" + std::to_string(t.location) + "+"
                + std::to_string(t.length) + "/" + std::to_string(t.fractionDigitsCount) + " ";
        return out;
    };
    // Every remembered answer about a text, relaxed amounts asked before strict ones or after.
    auto answers = [&](const icu::UnicodeString& text, bool relaxedFirst) {
        std::string relaxed;
        std::string strict;
        if (relaxedFirst) {
            relaxed = tokens(parser.extractPrices(text, true));
            strict = tokens(parser.extractPrices(text, false));
        } else {
            strict = tokens(parser.extractPrices(text, false));
            relaxed = tokens(parser.extractPrices(text, true));
        }
        // Strict comes first here whichever was asked first, so results from both orders can be
        // compared as strings.
        std::string out = strict + "|" + relaxed;
        const icu::UnicodeString lowered = parser.loweredText(text);
        const std::optional<icu::UnicodeString> name = parser.sanitizeItemName(text);
        out += "|" + S(lowered) + "|" + (name ? S(*name) : "-") + "|";
        for (const bool answer : { parser.isLikelyPriceOnlyLine(text), ReceiptParser::containsSubtotalLabel(lowered),
                 ReceiptParser::isTaxLine(lowered), ReceiptParser::isTipLine(lowered), parser.isTotalLine(lowered),
                 ReceiptParser::isTenderLine(lowered), parser.containsSummaryKeyword(lowered),
                 parser.isLikelyNonItemLine(lowered) })
            out += answer ? "1" : "0";
        return out;
    };

    // Filled before any scope exists, which makes these the reference answers. Asking again in the
    // other order shows that order is irrelevant even without remembering.
    std::vector<std::string> fresh;
    for (const icu::UnicodeString& text : texts) {
        fresh.push_back(answers(text, true));
        ASSERT_EQ(answers(text, false), fresh.back()) << S(text);
    }
    // Needs a name: an unnamed temporary would be destroyed at the end of this statement, and the
    // loops below would run without it.
    const ReceiptParser::TextMemoScope memo;
    for (std::size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(answers(texts[i], i % 2 == 0), fresh[i]) << S(texts[i]);
    // Walks back over texts already asked about, with the parity flipped, so each text gets both
    // question orders across the two passes. Testing before decrementing lets the unsigned index
    // reach 0 without wrapping inside the body.
    for (std::size_t i = texts.size(); i-- > 0;)
        ASSERT_EQ(answers(texts[i], i % 2 == 1), fresh[i]) << S(texts[i]);
}

// The plain substring search stands in for the library's; on random texts of every length, with
// the needle anywhere (across the blocks the search takes at a time too), they must agree.
TEST(ParserFoundationPrices, PlainSearchAgreesWithTheLibrary)
{
    // The emoji takes two units and the loop picks single units, so texts may also contain halves
    // of it.
    const char16_t alphabet[] = u"abt a\U0001F34E";
    const std::u16string_view units(alphabet);
    // The last needle repeats its own beginning, which catches a search that skips too far after a
    // partial match.
    const char16_t* needles[] = { u"a", u"ab", u"tab", u"abba", u"b a", u"\U0001F34E", u"a\U0001F34E", u"tabtabtab" };
    std::uint32_t seed = 99;
    // A linear congruential generator; unsigned overflow wraps by definition. The fixed seed gives
    // the same texts on every run, so a failure can be repeated.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 20000; ++round) {
        icu::UnicodeString text;
        const int length = static_cast<int>(next() % 40);
        // The low bits of such a generator repeat after short periods, so they are shifted out
        // before the unit is chosen.
        for (int i = 0; i < length; ++i)
            text.append(units[(next() >> 8) % units.size()]);
        for (const char16_t* needle : needles) {
            const icu::UnicodeString n(needle);
            // indexOf gives 0 for a match at the very start and -1 for none, hence >= 0. Lengths
            // run from 0 to 39, so empty texts and texts shorter than the needle are covered.
            ASSERT_EQ(ReceiptParser::contains(text, n), text.indexOf(n) >= 0) << S(text) << " / " << S(n);
        }
    }
}

} // namespace
