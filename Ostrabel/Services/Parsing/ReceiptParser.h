#pragma once

#include "Ostrabel/Services/OCR/OCRTextBlock.h"
#include "Ostrabel/Services/Parsing/ReceiptParseResult.h"
#include "Ostrabel/Services/Parsing/ReceiptParserTypes.h"

#include <QDateTime>
#include <QList>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

// Records of the item readers, when they keep their own header.
#if __has_include("ReceiptParserItemTypes.h")
#include "Ostrabel/Services/Parsing/ReceiptParserItemTypes.h"
#endif

// Turns the text blocks of one page into a parse result. Pure, synchronous and total: nothing
// fails, what is not found is absent. One parser may parse any number of block lists; its
// patterns are compiled once, in the constructor, and never change.
//
// The building blocks of parse() are public so that the tests can reach them; outside the tests
// only parse() is meant to be called.
class ReceiptParser {
public:
    // `now` gives the current time for the purchase date's year; the system clock when empty.
    explicit ReceiptParser(std::function<QDateTime()> now = {});
    ~ReceiptParser();

    ReceiptParser(const ReceiptParser&) = delete;
    ReceiptParser& operator=(const ReceiptParser&) = delete;

    ReceiptParseResult parse(const QList<OCRTextBlock>& blocks) const;

    // While one exists on a thread, what is worked out there about a text (its lowered form and
    // price tokens, the label tests, the item name; see ReceiptParserMemo.h) is remembered per
    // text (it depends on nothing else), so that the many tests that look at the same line work
    // it out once. parse() holds one for its duration.
    class TextMemoScope {
    public:
        struct Memo;
        TextMemoScope();
        ~TextMemoScope();
        TextMemoScope(const TextMemoScope&) = delete;
        TextMemoScope& operator=(const TextMemoScope&) = delete;

    private:
        std::unique_ptr<Memo> m_memo;
        Memo* m_previous;
    };

    // ---------------------------------------------------------------------------------------
    // Lines, price tokens and label tests

    using Pattern = std::unique_ptr<icu::RegexPattern>; // null when it failed to compile

    // A parser's own copy of a compiled pattern, null when the text does not compile. Each text
    // is compiled once per process; parsers get copies, which cost a small part of a compile.
    static Pattern compilePattern(std::u16string_view text, uint32_t flags = 0);

    // The compiled patterns; see the constructor for their texts.
    Pattern strictPriceRegex;
    Pattern relaxedPriceRegex;
    Pattern quantityRegex;
    Pattern quantityWithLabelRegex; // case-insensitive
    Pattern phoneRegex;
    Pattern dateRegex;
    Pattern timeRegex;
    Pattern billIdRegex; // case-insensitive
    Pattern transactionIdRegex; // case-insensitive
    Pattern trailNumberRegex; // case-insensitive
    Pattern itemsSoldRegex; // case-insensitive

    // Lines whose lowered text contains one of these are no item lines (27 entries).
    const std::array<icu::UnicodeString, 27> nonItemKeywords;
    // Store banners and receipt headings that are never item names (11 entries).
    const std::array<icu::UnicodeString, 11> headerNoiseKeywords;
    // Words of summary labels (16 entries).
    const std::set<icu::UnicodeString> summaryLabelKeywords;

    // Text blocks into visual lines (top of the page down, left to right within a band).
    QList<ReceiptLine> buildLines(const QList<OCRTextBlock>& blocks) const;
    // Text blocks into raw lines: one line per non-empty block, in the recogniser's order.
    QList<ReceiptLine> buildRawLines(const QList<OCRTextBlock>& blocks) const;

    // The amounts of a line in text order; ranges refer to priceNormalized(text).
    QList<PriceToken> extractPrices(const icu::UnicodeString& text, bool allowRelaxed) const;
    // The matches of strictPriceRegex and relaxedPriceRegex in a text, as (start, end) UTF-16
    // offsets, found by hand: the same matches as the patterns give, at a fraction of the cost.
    static QList<std::pair<int32_t, int32_t>> strictPriceMatches(const icu::UnicodeString& text);
    static QList<std::pair<int32_t, int32_t>> relaxedPriceMatches(const icu::UnicodeString& text);
    // What find(strictPriceRegex, text) gives, told by the hand matcher.
    bool findsStrictPrice(const icu::UnicodeString& text) const;
    static int fractionDigitsCount(const icu::UnicodeString& text);
    // Locale-independent: the later of the last "," and the last "." is the decimal point.
    static Decimal parseDecimal(const icu::UnicodeString& text);

    // Label predicates. Each takes a lowered text (see loweredText) and never lower-cases it.
    bool containsSummaryKeyword(const icu::UnicodeString& lowered) const;
    static int countLetters(const icu::UnicodeString& text);
    static bool isTaxLine(const icu::UnicodeString& lowered);
    static int taxMarkerCount(const icu::UnicodeString& lowered); // at least 1
    bool isTotalLine(const icu::UnicodeString& lowered) const;
    static bool isTipLine(const icu::UnicodeString& lowered);
    static bool isTenderLine(const icu::UnicodeString& lowered);
    static bool isLikelyPostSummaryStopLine(const icu::UnicodeString& lowered);
    bool isLikelyAddressLikeLine(const icu::UnicodeString& text, const icu::UnicodeString& lowered) const;
    bool isLikelyTableColumnHeaderLine(const icu::UnicodeString& text, const icu::UnicodeString& lowered) const;
    bool isLikelyPriceOnlyLine(const icu::UnicodeString& text) const;
    static bool containsSubtotalLabel(const icu::UnicodeString& lowered);

    // Shared text rules.
    static bool isWhitespaceOrNewline(UChar32 c); // what trimming removes
    static bool isLetter(UChar32 c); // Unicode letter property
    static bool isNumberCharacter(UChar32 c); // has a Unicode numeric value
    static icu::UnicodeString trimmed(const icu::UnicodeString& text);
    // Every run of "\s+" replaced by one blank.
    static icu::UnicodeString collapsed(const icu::UnicodeString& text);
    // Full Unicode lower-casing, then collapsing; not trimmed.
    static icu::UnicodeString loweredText(const icu::UnicodeString& text);
    // Maximal runs of letters and number characters, each once.
    static std::set<icu::UnicodeString> wordSet(const icu::UnicodeString& text);
    // Maximal runs of letters only, in order.
    static QList<icu::UnicodeString> letterRuns(const icu::UnicodeString& text);
    // White space around a "." or "," between two digits removed ('12 . 50' -> '12.50').
    static icu::UnicodeString priceNormalized(const icu::UnicodeString& text);
    // A lone "x" that does not follow an amount, or an amount followed by "x".
    bool matchesTimesMarker(const icu::UnicodeString& text) const;

    // Regular-expression helpers; a null pattern finds nothing.
    static bool find(const icu::RegexPattern* pattern, const icu::UnicodeString& text);
    // The text of `group` (0: the whole match) of the first match; none without a match or when the
    // group did not take part; an empty text when it took part and matched nothing.
    static std::optional<icu::UnicodeString> firstGroup(
        const icu::RegexPattern* pattern, const icu::UnicodeString& text, int group);
    static icu::UnicodeString replaceAll(
        const icu::RegexPattern* pattern, const icu::UnicodeString& text, const icu::UnicodeString& replacement);
    // Plain substring test.
    static bool contains(const icu::UnicodeString& text, const icu::UnicodeString& needle);
    // A read-only view of a literal text, without copying it.
    static icu::UnicodeString literal(const char16_t* text) { return icu::UnicodeString(true, text, -1); }

    static icu::UnicodeString toUnicode(const QString& text);
    static QString toQString(const icu::UnicodeString& text);

    // ---------------------------------------------------------------------------------------
    // Summary amounts

    SummaryExtraction extractSummary(const QList<ReceiptLine>& lines) const;
    std::optional<PriceToken> chooseSummaryMonetaryToken(
        const QList<PriceToken>& tokens, const icu::UnicodeString& text) const;
    std::optional<PriceToken> inferredSummaryPrice(const QList<ReceiptLine>& lines, int index) const;
    QList<PriceToken> chooseTaxPriceTokens(const QList<PriceToken>& tokens, const icu::UnicodeString& text) const;
    static QList<PriceToken> dedupPriceTokens(const QList<PriceToken>& tokens);
    QList<PriceToken> deferredTaxAmounts(const ReceiptLine& line, int maxCount) const;
    std::optional<PriceToken> inferredTaxPrice(const QList<ReceiptLine>& lines, int index) const;
    std::optional<DeferredSummaryLabelBlock> deferredSummaryLabelBlock(const QList<ReceiptLine>& lines) const;
    QList<PriceToken> deferredSummaryPriceTokens(const QList<ReceiptLine>& lines, int lastLabelIndex) const;
    void applyDeferredSummaryLabelBlockFallback(const QList<ReceiptLine>& lines, SummaryExtraction& summary) const;
    // A token between 1 and 30 with a "%" within the three UTF-16 units after its end in `text`.
    static bool isPercentRate(const PriceToken& token, const icu::UnicodeString& text);

    // ---------------------------------------------------------------------------------------
    // Header fields

    std::optional<icu::UnicodeString> detectMerchantName(const QList<ReceiptLine>& lines) const;
    std::optional<QDateTime> extractPurchaseDate(const QList<ReceiptLine>& lines) const;
    static std::optional<ParsedDate> parseDateToken(const icu::UnicodeString& token, int fallbackYear);
    static std::optional<ParsedTime> parseTimeToken(const icu::UnicodeString& token);
    std::optional<int> extractExpectedItemCount(const QList<ReceiptLine>& lines) const;
    PaymentMetadataExtraction extractPaymentMetadata(const QList<ReceiptLine>& lines) const;
    std::optional<icu::UnicodeString> barcodeCandidate(const icu::UnicodeString& text) const;
    // Characters as the user sees them (extended grapheme clusters).
    static int userCharacterCount(const icu::UnicodeString& text);
    // The text as a whole decimal number ("12", "+3", "-4"), none when it is not one.
    static std::optional<std::int64_t> wholeNumber(const icu::UnicodeString& text);

    // ---------------------------------------------------------------------------------------
    // Choosing the item set and reconciling the amounts

    // Merges the summary of the visual lines (primary) with that of the raw lines (fallback).
    static SummaryExtraction mergedSummary(const SummaryExtraction& primary, const SummaryExtraction& fallback);
    // Trimmed names; items without a name or a positive unit price dropped; sortIndex = position.
    static QList<ReceiptItem> sanitizeExtractedItems(const QList<ReceiptItem>& items);
    static bool isSubtotalConsistent(const Decimal& expectedSubtotal, const Decimal& candidate);
    static double itemSetScore(const QList<ReceiptItem>& items, const std::optional<Decimal>& expectedSubtotal,
        const std::optional<int>& expectedItemCount);
    static QList<ReceiptItem> chooseBestItems(const QList<ReceiptItem>& primary, const QList<ReceiptItem>& secondary,
        const std::optional<Decimal>& expectedSubtotal, const std::optional<int>& expectedItemCount);
    static std::optional<Decimal> normalizedSubtotal(const std::optional<Decimal>& subtotal,
        const std::optional<Decimal>& total, const Decimal& tax, const Decimal& tip);
    static std::optional<Decimal> normalizedTotal(const std::optional<Decimal>& total,
        const std::optional<Decimal>& subtotal, const Decimal& tax, const Decimal& tip);
    static Decimal normalizedTax(
        const Decimal& tax, const std::optional<Decimal>& total, const std::optional<Decimal>& subtotal);
    static Decimal normalizedTip(
        const Decimal& tip, const std::optional<Decimal>& subtotal, const std::optional<Decimal>& total);
    static std::optional<Decimal> inferredTaxFromTotals(
        const std::optional<Decimal>& total, const std::optional<Decimal>& subtotal, const Decimal& tip);
    // The sum of unit price times quantity over the items.
    static Decimal itemSum(const QList<ReceiptItem>& items);

    // ---------------------------------------------------------------------------------------
    // Items: price rules, names, tables and the line walk

    ItemPatterns itemPatterns { nonItemKeywords, headerNoiseKeywords };

    // Price rules shared by the item readers.
    // A token that can be an item's price: no "%" in the line, above 0, at most 2000, and with
    // fraction digits or at most 99.
    static bool isPlausibleItemPrice(const PriceToken& token, const icu::UnicodeString& lineText);
    // The strict tokens of a line that are plausible item prices, in text order.
    QList<PriceToken> plausibleItemPrices(const icu::UnicodeString& lineText) const;
    // The rightmost positive amount with two fraction digits.
    std::optional<PriceToken> bestStrictItemPriceToken(const icu::UnicodeString& text) const;
    // Discount, coupon, savings and promotion lines count their positive amounts negative.
    static Decimal adjustedPrice(const icu::UnicodeString& text, const Decimal& value);
    // The quantity a line states ('QTY 3', '2 x', '3 @'), 1 to 999; 1 when it states none.
    std::int64_t extractQuantity(const icu::UnicodeString& text) const;
    // The price of one unit of a line amount.
    static Decimal unitPrice(const Decimal& amount, std::int64_t quantity);
    // A summary amount printed like an item ('SUBTOTAL 12.50').
    bool isLikelySummaryPseudoItem(const icu::UnicodeString& name, const icu::UnicodeString& lineLower,
        const Decimal& price, const SummaryExtraction& summary) const;
    // A new line item as the parser makes it: new id, no translation, no group.
    static ReceiptItem makeParserItem(const icu::UnicodeString& name, std::int64_t quantity, const Decimal& unitPrice,
        std::int64_t sortIndex, double confidence);

    // Item names and the start of the item section.
    bool isLikelyNonItemLine(const icu::UnicodeString& lowered) const;
    bool isLikelyColumnLabelName(const icu::UnicodeString& lowered) const;
    // The line text without its price, quantities, further amounts and register codes.
    icu::UnicodeString cleanedItemName(const icu::UnicodeString& text, const icu::UnicodeString& priceRaw) const;
    // The candidate as a clean item name, or none when it cannot be one.
    std::optional<icu::UnicodeString> sanitizeItemName(const icu::UnicodeString& candidate) const;
    bool isLikelyCatalogItemLine(const icu::UnicodeString& text, const icu::UnicodeString& lowered) const;
    bool isLikelyItemNameLine(const icu::UnicodeString& text, const icu::UnicodeString& lowered) const;
    bool isInlineTableHeaderLine(const icu::UnicodeString& lowered) const;
    std::optional<int> findInlineTableHeaderIndex(const QList<ReceiptLine>& lines, int upperBound) const;
    int detectItemSectionStartIndex(const QList<ReceiptLine>& lines, int upperBound) const;
    // Characters as the user sees them (grapheme clusters).
    static int characterCount(const icu::UnicodeString& text);
    // Maximal runs of letters and number characters, in order, repeats kept.
    static QList<icu::UnicodeString> words(const icu::UnicodeString& text);

    // Tables: headings on one line, or read column by column.
    bool isItemColumnHeaderLine(const icu::UnicodeString& lowered) const;
    bool isQuantityColumnHeaderLine(const icu::UnicodeString& lowered) const;
    bool isUnitPriceColumnHeaderLine(const icu::UnicodeString& lowered) const;
    bool isTableTotalColumnHeaderLine(const icu::UnicodeString& lowered) const;
    using HeaderTest = bool (ReceiptParser::*)(const icu::UnicodeString& lowered) const;
    std::optional<int> findHeaderIndex(const QList<ReceiptLine>& lines, LineRange range, HeaderTest matcher) const;
    std::optional<int> firstTableHeaderIndex(const QList<ReceiptLine>& lines, LineRange range) const;
    QList<ReceiptItem> extractInlineHeaderTableItems(
        const QList<ReceiptLine>& lines, int upperBound, const SummaryExtraction& summary) const;
    std::optional<ReceiptItem> parseInlineTableRow(
        const ReceiptLine& line, const SummaryExtraction& summary, std::int64_t sortIndex) const;
    QList<ReceiptItem> extractStructuredTableItems(
        const QList<ReceiptLine>& lines, int upperBound, const SummaryExtraction& summary) const;
    bool isLikelyTableRowNameLine(const icu::UnicodeString& text, const icu::UnicodeString& lowered) const;
    QList<PriceToken> collectStrictMonetaryTokens(const QList<ReceiptLine>& lines, LineRange range) const;
    LineRange tableTotalValueRange(const QList<ReceiptLine>& lines, int headerIndex, int summaryUpperBound) const;
    QList<std::int64_t> collectStandaloneIntegerValues(const QList<ReceiptLine>& lines, LineRange range) const;
    static QList<std::int64_t> inferQuantities(const QList<std::int64_t>& fallback, const QList<Decimal>& unitPrices,
        const QList<Decimal>& totals, int targetCount);

    // The line walk.
    QList<ReceiptItem> extractItems(const QList<ReceiptLine>& lines, const SummaryExtraction& summary) const;
    QList<PendingPriceCandidate> collectPostSummaryPriceCandidates(
        const QList<ReceiptLine>& lines, int startIndex, int endIndex) const;
    // Pairs a waiting name with a waiting price into an item, unless the pair is no item.
    void bindPendingPair(const PendingItemCandidate& name, const PendingPriceCandidate& price,
        const SummaryExtraction& summary, QList<ReceiptItem>& items) const;

    // ---------------------------------------------------------------------------------------
    // (end of the item readers' section)

private:
    // What the public operations of the same name give, worked out afresh; those remember the
    // answers within a parse.
    QList<PriceToken> computePrices(const icu::UnicodeString& text, bool allowRelaxed) const;
    static icu::UnicodeString computeLowered(const icu::UnicodeString& text);
    bool computePriceOnly(const icu::UnicodeString& text) const;
    std::optional<icu::UnicodeString> computeItemName(const icu::UnicodeString& candidate) const;

    // Helper patterns of the shared text rules, compiled once like the ones above.
    Pattern m_timesMarker;
    Pattern m_houseNumber; // ^\s*\d{3,5}\s+[A-Za-z]
    Pattern m_regionPostalCode; // \b[a-z]{2}\b\s*\d{4,6}
    Pattern m_commaRegionCode; // ,\s*[a-z]{2}\b
    Pattern m_longDigitRun; // \d{10,}
    int32_t m_longestSummaryLabel = 0; // UTF-16 length of the longest summaryLabelKeywords entry

    std::function<QDateTime()> m_now;
};
