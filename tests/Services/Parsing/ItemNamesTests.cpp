/*
 * Checks how receipt text is turned into item names and how lines are classed as labels,
 * non-items, catalog lines, table headers or the start of the items. The first tests run tables of
 * short texts through parser() and compare the answer with a literal. The later ones hold the
 * hand-written helpers of item_text against ICU patterns or the parser's own lowered text, over
 * code points, chosen texts and random texts. A change to a pattern or to its hand-written twin
 * therefore has to be made on both sides, or these comparisons fail.
 */
#include "Ostrabel/Services/Parsing/ReceiptParser.h"
#include "Ostrabel/Services/Parsing/ReceiptParserItemText.h"
#include "tests/Services/Parsing/ParserTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using namespace parser_test;

namespace {

std::string sanitized(const char* text)
{
    const std::optional<icu::UnicodeString> name = parser().sanitizeItemName(U(text));
    return name ? S(*name) : std::string("<none>");
}

} // namespace

// The second argument is the text of the price chosen for the line, but other amounts go as well:
// "TV 2500.00 1250.00" with price 1250.00 leaves "TV", and "3@ EGGS 2.00 6.00" loses its unit
// price too. A line made up of register codes and a price gives an empty string, so a caller has
// to expect an empty name here.
TEST(ItemNames, CleanedItemNameStripsPricesQuantitiesCodesAndFlags)
{
    struct Case {
        const char* line;
        const char* price;
        const char* expected;
    };
    const Case cases[] = {
        { "2 x BANANAS 1.99 F", "1.99", "BANANAS" },
        { "ST# 1234 OP# 5 TE# 01 TR# 6789 9.99", "9.99", "" },
        { "MILK 012345678901 2.49", "2.49", "MILK" },
        { "3@ EGGS 2.00 6.00", "6.00", "EGGS" },
        { "BREAD 2.49 E F", "2.49", "BREAD" },
        { "SODA  OP# 12   1.00", "1.00", "SODA" },
        { "CAFE 1.00 e", "1.00", "CAFE e" }, // the flags are capital letters only
        { "TV 2500.00 1250.00", "1250.00", "TV" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(parser().cleanedItemName(U(c.line), U(c.price))), c.expected) << c.line;
}

// Covers both outcomes of sanitizeItemName: a tidied name, as when "* BANANAS  1.99" loses its
// bullet and price, or no value at all. Labels, summary words, phone numbers, dates, payment words
// and street addresses give no value.
TEST(ItemNames, SanitizeItemNameAcceptsOrRejects)
{
    struct Case {
        const char* candidate;
        const char* expected;
    };
    // The letter pairs of the register codes matter at the start of a later word: "TRAIL MIX"
    // passes, while "ORGANIC TRAIL MIX" is refused because "TR" now follows a blank. In the same
    // way "opal" sinks "Şeker opal", and "Şeker bal" stays, which also shows that a non-ASCII
    // first letter is no reason to refuse.
    const Case cases[] = {
        { "* BANANAS  1.99", "BANANAS" },
        { "LAPTOP 1250.00", "LAPTOP" },
        { "\u2022 Milk \u00B7 2%", "Milk 2%" },
        { "TRAIL MIX", "TRAIL MIX" },
        { "A1", "<none>" },
        { "12345 AB", "<none>" }, // digit share 5/7
        { "ITEM #12", "<none>" },
        { "GREEN TEA", "<none>" },
        { "green tea", "<none>" }, // the letter pairs count in any case
        { "Şeker opal", "<none>" },
        { "Şeker bal", "Şeker bal" },
        { "ORGANIC TRAIL MIX", "<none>" },
        { "Qty", "<none>" },
        { "Unit Price", "<none>" },
        { "Subtotal", "<none>" },
        { "555-123-4567 AB", "<none>" },
        { "SALE 12/05", "<none>" },
        { "VISA CARD", "<none>" },
        { "123 Main Street", "<none>" },
        { "Item Description Qty Price Amount", "<none>" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(sanitized(c.candidate), c.expected) << c.candidate;

    // The two lengths sit on either side of the limit: 44 characters are kept unchanged and 45 are
    // refused, not cut short.
    const std::string letters44(44, 'A');
    const std::string letters45(45, 'A');
    EXPECT_EQ(sanitized(letters44.c_str()), letters44);
    EXPECT_EQ(sanitized(letters45.c_str()), "<none>");
    // A letter with a combining accent is one character.
    const std::string accented = std::string(43, 'A') + "e\u0301";
    // The 43 letters, the "e" and the accent make 45 UTF-16 units but 44 characters. A length
    // taken from the string's units would refuse this name, so the limit has to count characters
    // as a reader sees them.
    EXPECT_EQ(sanitized(accented.c_str()), accented);
}

// Labels match as whole phrases after blanks around them are ignored and a hyphen is read as a
// blank, so " unit-price " counts. Near phrases do not: "unit prices" fails, and "total" alone
// fails although "line total" passes.
TEST(ItemNames, ColumnLabelsAndNonItemLines)
{
    for (const char* label : { "description", " unit-price ", "line total", "items", "item description" })
        EXPECT_TRUE(parser().isLikelyColumnLabelName(U(label))) << label;
    for (const char* label : { "unit prices", "total", "bananas" })
        EXPECT_FALSE(parser().isLikelyColumnLabelName(U(label))) << label;

    for (const char* line : { "subtotal 12.99", "visa ****1234", "store #42", "change due 1.00" })
        EXPECT_TRUE(parser().isLikelyNonItemLine(U(line))) << line;
    // The zero in "subt0tal" is not read as an "o" here. The line walk depends on that: it passes
    // over a summary line that is also a non-item line, but ends the items at "SUBT0TAL 12.99".
    for (const char* line : { "bananas 1.99", "subt0tal 12.99" })
        EXPECT_FALSE(parser().isLikelyNonItemLine(U(line))) << line;
}

// The two questions are asked of the same text because their answers differ: a catalog line such
// as "123456 SPRING WATER" is also a name line, while "ORGANIC BANANAS" is only a name line. A
// price on the line rules out both, since a name line is one that still waits for its price.
TEST(ItemNames, CatalogAndNameLines)
{
    struct Case {
        const char* text;
        bool catalog;
        bool nameLine;
    };
    // The rows mark the edges of a name line. Four words pass and five do not, and a number
    // followed by short words such as "AB CD EF" is neither kind. The run of letters is 26 + 7 =
    // 33 characters, which is too long.
    const Case cases[] = {
        { "123456 SPRING WATER", true, true }, { "MEMBER 123456789", false, false },
        { "123456 AB CD EF", false, false }, { "12/05/2024 123456 ABC", false, false },
        { "ORGANIC BANANAS", false, true }, { "ORGANIC BANANAS 1.99", false, false }, { "PAYMENT VISA", false, false },
        { "ST# 12 OP# 3", false, false }, { "ONE TWO THREE FOUR FIVE", false, false },
        { "ONE TWO THREE FOUR", false, true }, { "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFG", false, false }, // 33 characters
        { "WALMART", false, false }, { "Qty", false, false }, { "12:30 LUNCH", false, false },
        { "st 12 op 3", false, true }, // no "#": no register code
    };
    for (const Case& c : cases) {
        const icu::UnicodeString text = U(c.text);
        // Both methods take the text and its lowered form as separate arguments, so the second
        // must be made from the first with the parser's own lowering, or the two could disagree.
        const icu::UnicodeString lowered = parser().loweredText(text);
        EXPECT_EQ(parser().isLikelyCatalogItemLine(text, lowered), c.catalog) << c.text;
        EXPECT_EQ(parser().isLikelyItemNameLine(text, lowered), c.nameLine) << c.text;
    }
}

// The accepted headers name a quantity, an item, a price and a closing amount or total.
// "description qty price" lacks the last of these, and "subtotal" does not stand in for the word
// "total". Empty and blank lines must give false.
TEST(ItemNames, InlineTableHeaders)
{
    for (const char* line : { "qty description unit price amount", "item qty price total", "qty item-price total" })
        EXPECT_TRUE(parser().isInlineTableHeaderLine(U(line))) << line;
    for (const char* line : { "description qty price", "qty item price subtotal", "", "   " })
        EXPECT_FALSE(parser().isInlineTableHeaderLine(U(line))) << line;
}

// The result is the index of the line where reading items begins, looking only at lines below
// upperBound. When nothing marks a start, the answer is 0, so the items are then read from the
// top, and an empty list also gives 0 whatever the bound.
TEST(ItemNames, ItemSectionStart)
{
    struct Case {
        QList<ReceiptLine> lines;
        int upperBound;
        int expected;
    };
    QList<ReceiptLine> headerAt3 = linesOf(
        { "SHOP", "MAIN", "WELCOME", "QTY DESCRIPTION PRICE AMOUNT", "1 MILK 2.49", "x", "x", "x", "x", "x" });
    QList<ReceiptLine> headerAt9 = headerAt3;
    // Moving the header to the last of the ten lines tests the end of the list. The line after it
    // would be index 10, which does not exist, so 9 is expected. "1 MILK 2.49", now at index 3,
    // does not start the section, because the header outweighs it.
    headerAt9.move(3, 9);
    // In the row of register codes the start is the code line itself, index 5. Two quantity lines
    // in a row start the items at the first of them, index 2. A name counts when its price is at
    // most two lines below: "BREAD" at 1 with "2.49" at 3 gives 1, and with the price at 4 gives
    // 0.
    const Case cases[] = {
        { headerAt3, 10, 4 },
        { headerAt9, 10, 9 },
        { linesOf({ "SHOP", "x", "x", "x", "x", "ST# 02117 OP# 009 TE# 06 TR# 0634", "MILK 2.49" }), 7, 5 },
        { linesOf({ "SHOP", "HELLO", "1 BANANAS", "2 APPLES", "MILK 2.49" }), 5, 2 },
        // A single quantity line is passed over; the name with a price below starts the items.
        { linesOf({ "SHOP", "HELLO", "1 BANANAS", "MILK 2.49" }), 4, 1 },
        { linesOf({ "SHOP 1", "123456 SPRING WATER", "x", "654321 SPARKLING WATER", "y" }), 5, 1 },
        { linesOf({ "SHOP", "BREAD", "x", "2.49" }), 4, 1 },
        { linesOf({ "SHOP", "BREAD", "x", "y", "2.49" }), 5, 0 },
        // The price must lie below the upper bound.
        { linesOf({ "SHOP", "BREAD", "2.49" }), 2, 0 },
        { linesOf({ "MILK 2.49" }), 0, 0 },
        { {}, 0, 0 },
        { {}, 5, 0 },
    };
    for (const Case& c : cases) {
        // Some rows have no lines, and first() must not be called on an empty list, so those rows
        // get a fixed label.
        const std::string label = c.lines.isEmpty() ? "<empty>" : S(c.lines.first().text);
        EXPECT_EQ(parser().detectItemSectionStartIndex(c.lines, c.upperBound), c.expected) << label;
    }
}

TEST(ItemNames, HandWrittenWhiteSpaceRulesMatchThePatterns)
{
    // Every code point: "\s" as the pattern engine reads it.
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> space(icu::RegexPattern::compile(U("\\s"), 0, parseError, status));
    // A failed compile gives a null pattern, which the next step would dereference. ASSERT ends
    // the test here, where EXPECT would go on.
    ASSERT_TRUE(U_SUCCESS(status));
    icu::UnicodeString probe;
    // The matcher keeps a reference to the pattern and to probe instead of copying them. Both are
    // declared earlier, so they are destroyed after it.
    std::unique_ptr<icu::RegexMatcher> matcher(space->matcher(probe, status));
    // Mismatches are counted and checked once after the loop. An expectation inside it could print
    // a failure for more than a million characters.
    int mismatches = 0;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        // Values in the surrogate range are halves of UTF-16 pairs and not characters, so they are
        // left out.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        probe.remove().append(c);
        // The text under the matcher has just changed, and reset makes it start again on the new
        // content. Without it the matcher would work from the state of the earlier character.
        matcher->reset(probe);
        if (matcher->matches(status) != item_text::isSpace(c))
            ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);

    // The texts mix tabs, no-break spaces, line and paragraph separators and control characters
    // with letters whose lower case is unusual, such as the dotted capital I. The empty string and
    // a single blank are the smallest inputs.
    const char* texts[] = { "  MILK \t 2 %  ", "Ölçü\u00A0\u00A0SÜT", "İSTANBUL  KEBAP", "A\u2028\u2029B",
        "\u0085x\u000By", "ﬅ Straße", "", " ", "tab\there" };
    std::unique_ptr<icu::RegexPattern> twoOrMore(icu::RegexPattern::compile(U("\\s{2,}"), 0, parseError, status));
    for (const char* text : texts) {
        const icu::UnicodeString t = U(text);
        EXPECT_EQ(S(item_text::lowered(t)), S(parser().loweredText(t))) << text;
        EXPECT_EQ(S(item_text::collapsedRuns(t, 1)), S(parser().collapsed(t))) << text;
        std::unique_ptr<icu::RegexMatcher> m(twoOrMore->matcher(t, status));
        // With a least run of 2, single white space must stay as it is: the lone tab in
        // "tab\there" survives, while the two blanks after "İSTANBUL" become one.
        EXPECT_EQ(S(item_text::collapsedRuns(t, 2)), S(m->replaceAll(U(" "), status))) << text;
    }
}

// Item names skip the register-code, store-and-trail and long-number patterns where a quick look
// tells that they cannot match; wherever a pattern matches, the quick look must let it run.
TEST(ItemNames, QuickLooksLetEveryNameCodeMatchThrough)
{
    // The patterns are taken from the parser itself and not written out again, so a changed
    // pattern is tested against its quick look without an edit here.
    const ItemPatterns& patterns = parser().itemPatterns;
    std::vector<icu::UnicodeString> texts;
    // These texts are chosen by hand around the edges: seven and eight digits, pairs inside longer
    // words such as "STOP 12", pairs with no number, pairs split by a blank, and letters and
    // digits beyond ASCII.
    for (const char* text : { "ST# 02117 OP# 009 TE# 06 TR# 0634", "st 12 tr 3", "sT12 Tr3", "OP 1", "op#2", "te 3",
             "MILK ST 4", "STOP 12", "PASTRY 2", "12345678", "1234567", "A 123456789 B", "TR", "st",
             "\xC5\xBFT 12 TR 4", "\xEF\xAC\x86 9", "O\xE2\x80\x8BP 1", "\xD9\xA1\xD9\xA2 TE 3", "", "ORGANIC MILK 1L",
             "OLIVE OIL 500ML", "T E 1", "S T 1 T R 2" })
        texts.push_back(U(text));
    // Random names of words, marks and numbers that the patterns look for, and near misses.
    const std::vector<std::u16string_view> pieces = { u"ST", u"st", u"sT", u"TR", u"tr", u"OP", u"op", u"TE", u"te",
        u"\u017FT", u"STOP", u"PASTRY", u"MILK", u"X", u" ", u" ", u"#", u" # ", u"1", u"12", u"4567", u"12345678",
        u"123456789", u"\u0661\u0662", u"\u212A", u" ST 12 ", u" TR 3", u"st#4 ", u" tr # 56", u" \u017Ft 7 " };
    for (const icu::UnicodeString& text : randomTexts(pieces, 2024, 20000, 9))
        texts.push_back(text);
    int registerCodes = 0;
    int storeAndTrails = 0;
    int longRuns = 0;
    for (const icu::UnicodeString& t : texts) {
        const bool registerCode = ReceiptParser::find(patterns.registerCode.get(), t);
        const bool storeAndTrail = ReceiptParser::find(patterns.storeAndTrailNumbers.get(), t);
        const bool longDigits = ReceiptParser::find(patterns.longDigitRun.get(), t);
        // The check runs one way only. A match that the quick look denies would be lost, so that
        // fails, but a quick look that says yes without a match is allowed, because the pattern
        // then runs and decides.
        ASSERT_TRUE(!registerCode || item_text::mayHoldRegisterCode(t)) << S(t);
        ASSERT_TRUE(!storeAndTrail || item_text::mayHoldStoreAndTrailNumbers(t)) << S(t);
        // A text in which the long-number pattern finds something must hold a run of eight digits,
        // so the 8 here and the least length in that pattern belong together.
        ASSERT_TRUE(!longDigits || item_text::hasDigitRun(t, 8)) << S(t);
        registerCodes += registerCode ? 1 : 0;
        storeAndTrails += storeAndTrail ? 1 : 0;
        longRuns += longDigits ? 1 : 0;
    }
    // The texts reach every pattern often enough to mean something.
    EXPECT_GT(registerCodes, 1000);
    EXPECT_GT(storeAndTrails, 500);
    EXPECT_GT(longRuns, 500);
    // Case folding beyond ASCII: the long s reads as "s" there.
    EXPECT_TRUE(ReceiptParser::find(patterns.registerCode.get(), U("\xC5\xBFT 12")));
}

// A line's lowered text is only worked out when the line can hold the word looked for there.
TEST(ItemNames, QuickLookForAWordAgreesWithTheLoweredText)
{
    // The fixed texts hold the word in several cases, broken by blanks, cut short, or with one
    // letter replaced. In "@RICE" a sign stands where the "P" should be, which a careless case
    // trick on character codes could let through.
    std::vector<icu::UnicodeString> texts;
    for (const char* text : { "UNIT PRICE", "Price", "pRiCe", "PRIC E", "P R I C E", "PRICE\tQTY", "@RICE",
             "PRI\xC3\x87"
             "E",
             "\xC4\xB0PRICE",
             "PR\xC4\xB0"
             "CE",
             "", "price", "xprice", "PRIC" })
        texts.push_back(U(text));
    // Mostly single letters in both cases, so that the word is often built from pieces or narrowly
    // missed, with a few longer parts to raise the number of hits.
    const std::vector<std::u16string_view> pieces = { u"P", u"p", u"R", u"r", u"I", u"i", u"C", u"c", u"E", u"e", u" ",
        u"\t", u"@", u"\u0130", u"\u212A", u"PRICE", u"pri", u"ce" };
    for (const icu::UnicodeString& text : randomTexts(pieces, 31, 20000, 8))
        texts.push_back(text);
    int found = 0;
    for (const icu::UnicodeString& t : texts) {
        // The slow and certain answer: lower the whole text, then search it. The quick look is
        // measured against this.
        const bool holds = parser().loweredText(t).indexOf(U("price")) >= 0;
        const bool ascii = item_text::isAscii(t);
        // For ASCII text the quick look must be exact in both directions, so "PRIC E" has to give
        // false. For other text it must give true even where the word is absent, as lower casing
        // can change such letters in ways it does not work out, and the lowered text then decides.
        if (ascii)
            ASSERT_EQ(item_text::mayLowerToHold(t, u"price"), holds) << S(t);
        else
            ASSERT_TRUE(item_text::mayLowerToHold(t, u"price")) << S(t);
        found += holds ? 1 : 0;
    }
    EXPECT_GT(found, 1000);
}

// The rule is optional white space, one or two digits, at least one white space, then an ASCII
// letter. So "02  milk" matches, while "123 MAIN" has a digit too many, "2x EGGS" lacks the blank
// and "2 ÉCLAIR" starts with a letter outside A to Z. The Arabic-Indic two does count, because the
// digit class in ICU covers all decimal digits.
TEST(ItemNames, HandWrittenQuantityStartMatchesThePattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(U("^\\s*\\d{1,2}\\s+[A-Za-z]"), 0, parseError, status));
    ASSERT_TRUE(U_SUCCESS(status));
    for (const char* text : { "2 BANANAS", " 12\tEGGS", "123 MAIN", "2", "2 ", "2 4 EGGS", "x 2 EGGS", "\u0662 EGGS",
             "2 \u00C9CLAIR", "02  milk", "", "2x EGGS" }) {
        const icu::UnicodeString t = U(text);
        std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(t, status));
        // ICU returns its own UBool, which can be a small integer type, so the cast makes this a
        // comparison of two bool values.
        EXPECT_EQ(item_text::startsWithSmallQuantityAndWord(t), static_cast<bool>(m->find(0, status))) << text;
    }
}
