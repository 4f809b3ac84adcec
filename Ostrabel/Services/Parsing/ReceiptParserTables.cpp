// Receipts printed as tables: headings on one line followed by one row per line, or a table that
// the recogniser read column by column (names, then quantities, then unit prices, then totals).

#include "Ostrabel/Services/Parsing/ReceiptParser.h"
#include "Ostrabel/Services/Parsing/ReceiptParserItemText.h"

#include <algorithm>
#include <cmath>
#include <limits>

using icu::UnicodeString;

namespace {

// The range clipped to the lines that exist.
LineRange clipped(LineRange range, const QList<ReceiptLine>& lines)
{
    // A range partly or wholly outside the list is cut to fit: { -2, 50 } over 10 lines becomes {
    // 0, 10 }. A range that lies past the end comes back with its start above its end, which the
    // loops over it treat as empty.
    const int count = static_cast<int>(lines.size());
    return LineRange { std::max(range.start, 0), std::min(range.end, count) };
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Column headings: the whole line is the heading.

bool ReceiptParser::isItemColumnHeaderLine(const UnicodeString& lowered) const
{
    // The two cheap tests turn most lines away before the label is normalised. The letters are the
    // initials of the labels accepted below, and 15 is the length of the longest of them without
    // its blank: "item" has 4 letters and "description" 11. A new label must satisfy both tests as
    // well as the comparison.
    if (!item_text::startsWithOneOf(lowered, u"idp") || item_text::nonSpaceCount(lowered, 15) > 15)
        return false;
    const UnicodeString t = item_text::normalizedLabel(lowered, false);
    return t == UnicodeString(u"item") || t == UnicodeString(u"description") || t == UnicodeString(u"product")
        || t == UnicodeString(u"item description");
}

bool ReceiptParser::isQuantityColumnHeaderLine(const UnicodeString& lowered) const
{
    // "quantity", the longer of the two labels, has 8 letters, so a line that goes on after the
    // word fails here.
    if (!item_text::startsWithOneOf(lowered, u"q") || item_text::nonSpaceCount(lowered, 8) > 8)
        return false;
    const UnicodeString t = item_text::normalizedLabel(lowered, false);
    return t == UnicodeString(u"qty") || t == UnicodeString(u"quantity");
}

bool ReceiptParser::isUnitPriceColumnHeaderLine(const UnicodeString& lowered) const
{
    if (!item_text::startsWithOneOf(lowered, u"up") || item_text::nonSpaceCount(lowered, 10) > 10) // "unit-price"
        return false;
    const UnicodeString t = item_text::normalizedLabel(lowered, true);
    return t == UnicodeString(u"unit price") || t == UnicodeString(u"price");
}

bool ReceiptParser::isTableTotalColumnHeaderLine(const UnicodeString& lowered) const
{
    // "total" has exactly 5 letters. A summary line such as "total 12.50" has 10 characters
    // besides the blank and is therefore not taken for a column heading.
    if (!item_text::startsWithOneOf(lowered, u"t") || item_text::nonSpaceCount(lowered, 5) > 5)
        return false;
    return item_text::normalizedLabel(lowered, false) == UnicodeString(u"total");
}

// Gives the first matching line as an index into the whole list, not as an offset into the range,
// so a caller can start its next search at the result plus one. The matcher is a pointer to a
// member of this class and is handed the lowered text, as the heading tests expect.
std::optional<int> ReceiptParser::findHeaderIndex(
    const QList<ReceiptLine>& lines, LineRange range, HeaderTest matcher) const
{
    const LineRange r = clipped(range, lines);
    for (int i = r.start; i < r.end; ++i) {
        if ((this->*matcher)(loweredText(lines[i].text)))
            return i;
    }
    return std::nullopt;
}

// The earliest line that passes any of the three tests wins, whatever kind of table its heading
// belongs to.
std::optional<int> ReceiptParser::firstTableHeaderIndex(const QList<ReceiptLine>& lines, LineRange range) const
{
    const LineRange r = clipped(range, lines);
    for (int i = r.start; i < r.end; ++i) {
        const UnicodeString l = loweredText(lines[i].text);
        if (isInlineTableHeaderLine(l) || item_text::columnHeaderLike(*this, lines[i].text, l)
            || isItemColumnHeaderLine(l))
            return i;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Inline table: one row per line below a heading line.

QList<ReceiptItem> ReceiptParser::extractInlineHeaderTableItems(
    const QList<ReceiptLine>& lines, int upperBound, const SummaryExtraction& summary) const
{
    QList<ReceiptItem> items;
    const int bound = std::min(upperBound, static_cast<int>(lines.size()));
    if (bound <= 0)
        return items;
    const std::optional<int> header = findInlineTableHeaderIndex(lines, bound);
    // A heading on the last line within the bound has no rows under it.
    if (!header || *header + 1 >= bound)
        return items;

    // The summary tests must come before the non-item test. That one only skips a line, so a
    // subtotal line that it also matched would be passed over and the lines beneath it would be
    // read as rows.
    for (int i = *header + 1; i < bound; ++i) {
        const UnicodeString l = loweredText(lines[i].text);
        // The summary ends the table.
        if (containsSubtotalLabel(l) || isTaxLine(l) || isTotalLine(l) || isTipLine(l) || isTenderLine(l))
            return items;
        if (isLikelyNonItemLine(l))
            continue;
        // The number of items found so far serves as the sort index, so rows that yield nothing
        // leave no gap in the numbering.
        if (std::optional<ReceiptItem> item = parseInlineTableRow(lines[i], summary, items.size()))
            items.append(*item);
    }
    return items;
}

std::optional<ReceiptItem> ReceiptParser::parseInlineTableRow(
    const ReceiptLine& line, const SummaryExtraction& summary, std::int64_t sortIndex) const
{
    // Quantity, amounts and name are all cut from this normalised text. The summary test and the
    // price adjustment further down get the line as it was read.
    const UnicodeString t = priceNormalized(line.text);

    // Leading quantity.
    if (!itemPatterns.leadingQuantity)
        return std::nullopt;
    std::optional<std::int64_t> quantity;
    {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(itemPatterns.leadingQuantity->matcher(t, status));
        // The status is tested before the matcher is used, because ICU gives back no matcher when
        // creating one fails. It is tested again afterwards, since the search can fail too.
        if (U_FAILURE(status) || !matcher->find(0, status) || U_FAILURE(status))
            return std::nullopt;
        const UnicodeString whole = matcher->group(status);
        if (U_FAILURE(status))
            return std::nullopt;
        // The match may hold more than the number itself, so only its ASCII digits are kept: a
        // match of "2 x " leaves "2".
        UnicodeString digits;
        for (int32_t i = 0; i < whole.length(); ++i) {
            const char16_t c = whole.charAt(i);
            if (c >= u'0' && c <= u'9')
                digits.append(c);
        }
        quantity = item_text::readDecimalInteger(digits);
    }
    // A number that could not be read and a quantity of zero both reject the row. The division by
    // the quantity at the end relies on this.
    if (!quantity || *quantity < 1)
        return std::nullopt;
    const std::int64_t q = *quantity;

    const QList<PriceToken> prices = plausibleItemPrices(t);
    if (prices.isEmpty())
        return std::nullopt;

    // Name: the text between the quantity and the trailing amounts.
    UnicodeString rest = t;
    // If the prefix cannot be removed, the whole text stays in place and the name is made from
    // that.
    if (itemPatterns.leadingQuantityPrefix) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(itemPatterns.leadingQuantityPrefix->matcher(t, status));
        if (U_SUCCESS(status)) {
            UnicodeString replaced = matcher->replaceFirst(UnicodeString(), status);
            if (U_SUCCESS(status))
                rest = replaced;
        }
    }
    // A row ends in its unit price alone or in unit price and line amount, so one or two amounts
    // are cut from the end: "2 Tea 3.50 7.00" loses 7.00, then 3.50. Even with three or more
    // prices only two are removed.
    const int trailingAmounts = prices.size() == 1 ? 1 : 2;
    for (int k = 0; k < trailingAmounts && itemPatterns.trailingRowAmount; ++k) {
        UErrorCode status = U_ZERO_ERROR;
        // An ICU matcher refers to its input instead of copying it, so the input must stay
        // unchanged while the matcher lives. The copy allows the remaining text to be reassigned
        // inside the loop.
        const UnicodeString current = rest;
        std::unique_ptr<icu::RegexMatcher> matcher(itemPatterns.trailingRowAmount->matcher(current, status));
        if (U_FAILURE(status))
            break;
        UnicodeString replaced = matcher->replaceFirst(UnicodeString(), status);
        if (U_FAILURE(status))
            break;
        rest = replaced;
    }
    const std::optional<UnicodeString> name = sanitizeItemName(rest);
    if (!name)
        return std::nullopt;

    // A single amount is the unit price; of two or more, the last is the line amount.
    Decimal amount;
    // "2 Tea 3.50" has one amount, so the line comes to 3.50 * 2 = 7.00. "2 Tea 3.50 7.00" has
    // two, and the last gives 7.00 directly.
    if (prices.size() == 1)
        amount = q == 1 ? prices.first().value : prices.first().value * Decimal(q);
    else
        amount = prices.last().value;
    // Rows that come to zero or less, such as a printed discount, do not become items.
    if (!(amount > decimalConstant<0>()))
        return std::nullopt;

    // The comparison with the summary needs the amount of the whole line, so it comes before the
    // division into a unit price.
    if (isLikelySummaryPseudoItem(*name, loweredText(line.text), amount, summary))
        return std::nullopt;

    // The unit price is always worked back from the line amount. Where a printed unit price
    // disagrees with it, the line amount wins: "2 Tea 3.60 7.00" gives 3.50.
    Decimal price = q == 1 ? amount : amount / Decimal(q);
    price = adjustedPrice(line.text, price);
    return makeParserItem(*name, q, price, sortIndex, line.confidence);
}

// ---------------------------------------------------------------------------------------------
// Column table: headings on lines of their own, each followed by its column.

QList<ReceiptItem> ReceiptParser::extractStructuredTableItems(
    const QList<ReceiptLine>& lines, int upperBound, const SummaryExtraction& summary) const
{
    // The headings must come in the order item, quantity, unit price, because each search starts
    // on the line after the previous find. If one is missing or out of order, the result is empty.
    // The columns carry no link to each other, so everything below pairs them by position: the
    // first name with the first price and the first quantity, and so on.
    QList<ReceiptItem> items;
    const int lineCount = static_cast<int>(lines.size());
    const int u = std::min(upperBound, lineCount);
    if (u <= 0)
        return items;

    const std::optional<int> itemHeader = findHeaderIndex(lines, { 0, u }, &ReceiptParser::isItemColumnHeaderLine);
    if (!itemHeader)
        return items;
    const std::optional<int> quantityHeader
        = findHeaderIndex(lines, { *itemHeader + 1, u }, &ReceiptParser::isQuantityColumnHeaderLine);
    if (!quantityHeader)
        return items;
    const std::optional<int> priceHeader
        = findHeaderIndex(lines, { *quantityHeader + 1, u }, &ReceiptParser::isUnitPriceColumnHeaderLine);
    if (!priceHeader)
        return items;

    // The total heading may be the line at which the item area ends.
    std::optional<int> totalHeader
        = findHeaderIndex(lines, { *priceHeader + 1, u }, &ReceiptParser::isTableTotalColumnHeaderLine);
    // The search above stops short of the line at the bound, so that line is tested by itself. The
    // comparison with the line count keeps the index inside the list.
    if (!totalHeader && u < lineCount && isTableTotalColumnHeaderLine(loweredText(lines[u].text)))
        totalHeader = u;

    struct NameRow {
        UnicodeString name;
        UnicodeString sourceText;
        double confidence = 0;
        int index = 0;
    };
    QList<NameRow> names;
    // The span up to the price heading also takes in the quantity heading and its numbers. The row
    // name test filters those out, so names are found even when quantities are mixed in among
    // them.
    for (int i = *itemHeader + 1; i < *priceHeader; ++i) {
        const UnicodeString& text = lines[i].text;
        if (!isLikelyTableRowNameLine(text, loweredText(text)))
            continue;
        if (const std::optional<UnicodeString> name = sanitizeItemName(text))
            names.append(NameRow { *name, text, lines[i].confidence, i });
    }
    // A single name is not accepted as a column table.
    const int n = static_cast<int>(names.size());
    if (n < 2)
        return items;

    // Without a total heading the price column is taken to run to the end of the item area.
    const int priceEnd = totalHeader ? *totalHeader : u;
    if (*priceHeader + 1 >= priceEnd)
        return items;
    // With fewer prices than names the pairing by position would be a guess, so the table is given
    // up. Surplus prices are allowed, and only the first ones, as many as there are names, are
    // used.
    const QList<PriceToken> unitTokens = collectStrictMonetaryTokens(lines, { *priceHeader + 1, priceEnd });
    if (unitTokens.size() < n)
        return items;

    const QList<std::int64_t> standalone = collectStandaloneIntegerValues(lines, { *quantityHeader + 1, *priceHeader });
    QList<std::int64_t> quantities;
    // Printed quantities are preferred, but only when there is at least one for each name.
    // Otherwise the quantities are worked out from the totals column.
    if (standalone.size() >= n) {
        quantities = standalone.mid(0, n);
    } else {
        // This list stays empty without a total heading, and the inference then falls back to a
        // quantity of 1 for each row.
        QList<Decimal> totals;
        if (totalHeader) {
            const LineRange range = tableTotalValueRange(lines, *totalHeader, u);
            for (const PriceToken& token : collectStrictMonetaryTokens(lines, range))
                totals.append(token.value);
        }
        QList<Decimal> unitValues;
        for (int k = 0; k < n; ++k)
            unitValues.append(unitTokens[k].value);
        quantities = inferQuantities(standalone, unitValues, totals, n);
        if (quantities.size() != n)
            quantities = QList<std::int64_t>(n, 1);
    }

    for (int k = 0; k < n; ++k) {
        const NameRow& row = names[k];
        const PriceToken& unit = unitTokens[k];
        const std::int64_t q = quantities[k] < 2 ? 1 : quantities[k];
        // Name and price come from different lines here. Joining them gives the price adjustment
        // and the summary test one text holding both, such as "Tea 3.50", like a row of the inline
        // table.
        UnicodeString joined = row.sourceText;
        joined.append(u' ').append(unit.raw);
        const Decimal price = adjustedPrice(joined, unit.value);
        // The summary test gets the line amount, not the unit price. The sort index is the
        // position among the names, so a rejected row leaves a gap, unlike in the inline table.
        if (!isLikelySummaryPseudoItem(row.name, loweredText(joined), price * Decimal(q), summary))
            items.append(makeParserItem(row.name, q, price, k, row.confidence));
    }
    return items;
}

// Decides by exclusion: headings, summary words, address-like text, prices and bare quantities are
// turned away, and what is left must hold at least three letters. A line with a price is refused
// because in this layout the amounts stand in columns of their own.
bool ReceiptParser::isLikelyTableRowNameLine(const UnicodeString& text, const UnicodeString& lowered) const
{
    if (isItemColumnHeaderLine(lowered) || isQuantityColumnHeaderLine(lowered))
        return false;
    const UnicodeString t = item_text::normalizedLabel(lowered, true);
    if (t == UnicodeString(u"unit price") || t == UnicodeString(u"price"))
        return false;
    if (isTableTotalColumnHeaderLine(lowered) || item_text::summaryKeyword(*this, lowered))
        return false;
    if (isLikelyNonItemLine(lowered))
        return false;
    if (item_text::addressLike(*this, text, lowered))
        return false;
    if (item_text::findNeedingDigit(strictPriceRegex.get(), text))
        return false;
    if (item_text::findNeedingDigit(itemPatterns.bareQuantity.get(), text))
        return false;
    return countLetters(text) >= 3;
}

QList<PriceToken> ReceiptParser::collectStrictMonetaryTokens(const QList<ReceiptLine>& lines, LineRange range) const
{
    QList<PriceToken> tokens;
    const LineRange r = clipped(range, lines);
    for (int i = r.start; i < r.end; ++i) {
        const UnicodeString& text = lines[i].text;
        const QList<PriceToken> prices = plausibleItemPrices(text);
        if (prices.isEmpty())
            continue;
        if (isLikelyPriceOnlyLine(text) || matchesTimesMarker(text) || countLetters(text) < 2)
            tokens.append(prices);
    }
    return tokens;
}

LineRange ReceiptParser::tableTotalValueRange(
    const QList<ReceiptLine>& lines, int headerIndex, int summaryUpperBound) const
{
    // Wide arithmetic, so that no index given can overflow.
    const std::int64_t lineCount = lines.size();
    // The values start on the line after the heading; a negative index is raised to the first
    // line.
    const std::int64_t wideStart = std::max<std::int64_t>(std::int64_t { headerIndex } + 1, 0);
    // With the heading on the last line nothing follows it, and an empty range is returned.
    if (wideStart >= lineCount) {
        const int past = static_cast<int>(std::min<std::int64_t>(wideStart, std::numeric_limits<int>::max()));
        return { past, past };
    }
    const int start = static_cast<int>(wideStart);
    // The totals column can run on past the item area, so the window reaches 24 lines beyond the
    // bound, and at least one line beyond the heading. With 100 lines, heading 10 and bound 12 the
    // range is 11 to 36; with heading 40 and the same bound it is 41 to 42.
    const int end = static_cast<int>(std::min<std::int64_t>(
        std::max<std::int64_t>(std::int64_t { summaryUpperBound } + 24, std::int64_t { headerIndex } + 2), lineCount));
    // Reached only when both given indexes are negative.
    if (end <= start)
        return { start, start };
    // The first subtotal, additional charges or taxed amount line closes the range, so that
    // summary amounts are not paired with rows. A tax label without an amount does not close it.
    for (int i = start; i < end; ++i) {
        const UnicodeString l = loweredText(lines[i].text);
        const bool taxWithAmount = isTaxLine(l) && item_text::findNeedingDigit(strictPriceRegex.get(), lines[i].text);
        if (containsSubtotalLabel(l) || contains(l, UnicodeString(u"additional charges")) || taxWithAmount)
            return { start, std::max(start, i) };
    }
    return { start, end };
}

QList<std::int64_t> ReceiptParser::collectStandaloneIntegerValues(
    const QList<ReceiptLine>& lines, LineRange range) const
{
    // Takes only lines that match the whole-number pattern. Zeros and numbers that cannot be read
    // are dropped, so each value returned is at least 1.
    QList<std::int64_t> values;
    const LineRange r = clipped(range, lines);
    for (int i = r.start; i < r.end; ++i) {
        const UnicodeString text = trimmed(lines[i].text);
        if (!item_text::findNeedingDigit(itemPatterns.standaloneInteger.get(), text))
            continue;
        const std::optional<std::int64_t> value = item_text::readDecimalInteger(text);
        if (value && *value > 0)
            values.append(*value);
    }
    return values;
}

// Derives each quantity as total divided by unit price, matched by position. The result has
// exactly the requested number of entries, and a row that cannot be settled counts as 1.
QList<std::int64_t> ReceiptParser::inferQuantities(const QList<std::int64_t>& fallback,
    const QList<Decimal>& unitPrices, const QList<Decimal>& totals, int targetCount)
{
    const int n = std::max(targetCount, 0);
    // Enough printed quantities make the arithmetic unnecessary.
    if (fallback.size() >= n)
        return fallback.mid(0, n);
    if (unitPrices.size() < n || totals.size() < n)
        return QList<std::int64_t>(n, 1);

    QList<std::int64_t> quantities;
    quantities.reserve(n);
    for (int k = 0; k < n; ++k) {
        std::int64_t quantity = 1;
        // Skips rows priced at zero, which would otherwise divide by zero.
        if (unitPrices[k] > decimalConstant<0>()) {
            const double d = (totals[k] / unitPrices[k]).toDouble();
            const double m = std::round(d); // halves away from zero
            // The ratio must lie within 0.08 of a whole number from 1 to 999. 7.50 / 2.50 is 3 and
            // is accepted, and 10.00 / 3.30 is about 3.03 and still gives 3. 10.20 / 3.30 is about
            // 3.09, too far off, so the quantity stays 1.
            if (std::isfinite(d) && m >= 1 && m <= 999 && std::abs(d - m) <= 0.08)
                quantity = static_cast<std::int64_t>(m);
        }
        quantities.append(quantity);
    }
    return quantities;
}
