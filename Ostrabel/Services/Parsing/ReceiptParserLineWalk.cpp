// Line items of one line list: the item area above the summary, the table readers first, then a
// walk over the lines that pairs names and prices on the same line or across lines.

#include "Ostrabel/Services/Parsing/ReceiptParser.h"
#include "Ostrabel/Services/Parsing/ReceiptParserItemText.h"

#include <algorithm>
#include <deque>

using icu::UnicodeString;

namespace {

// How many lines a waiting name or price may stay in the queue.
constexpr int kItemModeWindow = 40;
constexpr int kPostSummaryWindow = 80;
// How far past the item area the walk may go to complete waiting names.
constexpr int kPostSummaryReach = 64;

template <typename Candidate> void dropExpired(std::deque<Candidate>& queue, int index, int window)
{
    // The erase keeps the order of the remaining entries, which the first-in, first-out pairing
    // depends on.
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                    [&](const Candidate& c) { return static_cast<std::int64_t>(index) - c.sourceIndex > window; }),
        queue.end());
}

} // namespace

// Both callers take the name out of its queue before the call, so a pair refused here is lost and
// not tried again.
void ReceiptParser::bindPendingPair(const PendingItemCandidate& name, const PendingPriceCandidate& price,
    const SummaryExtraction& summary, QList<ReceiptItem>& items) const
{
    // Quantity and discount words may stand on either line, so both texts are searched as one. An
    // amount of 5.00 with a quantity of 2 gives a unit price of 2.50.
    UnicodeString joined = name.sourceText;
    joined.append(u' ').append(price.sourceText);
    const std::int64_t quantity = extractQuantity(joined);
    const Decimal amount = adjustedPrice(joined, price.token.value);
    const Decimal p = unitPrice(amount, quantity);
    // A negative price from a discount word passes, as only zero is refused.
    if (p.isZero() || isLikelySummaryPseudoItem(name.name, loweredText(joined), p, summary))
        return;
    // The pair is as sure as its weaker half. The current list size as sort index numbers the
    // items from 0 without gaps, because refused pairs add nothing.
    items.append(makeParserItem(name.name, quantity, p, items.size(), std::min(name.confidence, price.confidence)));
}

// Returns the result of the first table reader that finds enough items; otherwise walks the lines
// with two queues, one for names without a price and one for prices without a name.
QList<ReceiptItem> ReceiptParser::extractItems(const QList<ReceiptLine>& lines, const SummaryExtraction& summary) const
{
    const int n = static_cast<int>(lines.size());

    // The item area ends at the summary, unless a table follows the summary start.
    int u = n;
    if (summary.summaryStartIndex) {
        // With 30 lines and a summary start of 20, `u` is 20; a table header found further down
        // sets it back to 30, so the whole list is item area.
        const int t = std::max(*summary.summaryStartIndex, 0);
        u = std::min(n, t);
        if (t < n - 1 && firstTableHeaderIndex(lines, { t + 1, n }))
            u = n;
    }
    // The list is empty or the summary starts on its first line, so there is no item area to read.
    if (u < 1)
        return {};

    // Tables first; a reader's result counts only with two or more items.
    QList<ReceiptItem> tableItems = extractInlineHeaderTableItems(lines, u, summary);
    if (tableItems.size() >= 2)
        return tableItems;
    tableItems = extractStructuredTableItems(lines, u, summary);
    if (tableItems.size() >= 2)
        return tableItems;

    const int s = detectItemSectionStartIndex(lines, u);
    const int e = std::min(u + kPostSummaryReach, n);

    QList<ReceiptItem> items;
    std::deque<PendingItemCandidate> names;
    std::deque<PendingPriceCandidate> prices;
    // Once set this stays set: a summary label above `u` switches the rest of the walk to
    // completing names.
    bool summaryMet = false;

    // Pairs the oldest name with the oldest price until one queue is empty, so names A, B and
    // prices 3.00, 4.00 give A 3.00 and B 4.00. Afterwards at most one queue holds entries.
    auto bindQueues = [&] {
        while (!names.empty() && !prices.empty()) {
            const PendingItemCandidate name = names.front();
            names.pop_front();
            const PendingPriceCandidate price = prices.front();
            prices.pop_front();
            bindPendingPair(name, price, summary, items);
        }
    };

    for (int i = std::max(s, 0); i < e; ++i) {
        const ReceiptLine& line = lines[i];
        const UnicodeString l = loweredText(line.text);
        const bool postSummary = i >= u || summaryMet;
        const int window = postSummary ? kPostSummaryWindow : kItemModeWindow;
        // Expiry comes before the test for waiting names below, so a name that is too old cannot
        // keep the walk going.
        dropExpired(names, i, window);
        dropExpired(prices, i, window);

        if (postSummary) {
            // Only names already waiting are completed; a footer ends the walk.
            if (names.empty() || isLikelyPostSummaryStopLine(l))
                break;
            const QList<PriceToken> found = plausibleItemPrices(line.text);
            if (!found.isEmpty() && (isLikelyPriceOnlyLine(line.text) || matchesTimesMarker(line.text))) {
                // Below the summary all prices of a line are queued, while in the item area a line
                // gives at most its last one.
                for (const PriceToken& token : found)
                    prices.push_back(PendingPriceCandidate { token, line.text, line.confidence, i });
            }
            bindQueues();
            continue;
        }

        // This test comes first, so a line it matches is passed over without setting `summaryMet`,
        // even if it also holds a summary label.
        if (isLikelyNonItemLine(l))
            continue;
        // The line's own amount is not queued, or a waiting name would take the subtotal or tax as
        // its price.
        if (containsSubtotalLabel(l) || isTaxLine(l) || isTotalLine(l) || isTenderLine(l) || isTipLine(l)) {
            summaryMet = true;
            continue;
        }

        const QList<PriceToken> found = plausibleItemPrices(line.text);
        if (!found.isEmpty()) {
            // The last price counts as the line amount: of 3.00 and 6.00 it is 6.00, which a
            // quantity of 2 turns back into a unit price of 3.00.
            const PriceToken& chosen = found.last();
            // Several prices with a times sign but no quantity that the pattern can read: it is
            // unclear which price belongs to the name.
            const bool multiplePrice = found.size() >= 2 && matchesTimesMarker(line.text)
                && (!quantityRegex || !find(quantityRegex.get(), line.text));
            const bool priceOnly = isLikelyPriceOnlyLine(line.text);
            // A price-only line always waits for a name, so its name is not needed.
            const std::optional<UnicodeString> name
                = priceOnly ? std::nullopt : sanitizeItemName(cleanedItemName(line.text, chosen.raw));
            if (name && !priceOnly && !multiplePrice) {
                // Name and price on one line.
                const std::int64_t quantity = extractQuantity(line.text);
                const Decimal amount = adjustedPrice(line.text, chosen.value);
                const Decimal p = unitPrice(amount, quantity);
                if (!p.isZero() && !isLikelySummaryPseudoItem(*name, l, p, summary))
                    items.append(makeParserItem(*name, quantity, p, items.size(), line.confidence));
                // The queues did not change, so there is nothing to pair. A refused line does not
                // leave its price behind for another name either.
                continue;
            }
            // A line without a usable name leaves its price waiting. A named line gets here only
            // with `multiplePrice` set, and then it is dropped whole.
            if (!(name && multiplePrice && !priceOnly))
                prices.push_back(PendingPriceCandidate { chosen, line.text, line.confidence, i });
        } else if (isLikelyItemNameLine(line.text, l)) {
            // The raw line is kept beside the cleaned name, because `bindPendingPair` still looks
            // for a quantity and discount words in it.
            if (const std::optional<UnicodeString> name = sanitizeItemName(line.text))
                names.push_back(PendingItemCandidate { *name, line.text, line.confidence, i });
        }
        // Runs after names and prices alike, so a price printed above its name is paired too.
        bindQueues();
    }

    // Names still waiting take the prices printed below the summary, in order.
    if (names.empty())
        return items;
    const QList<PendingPriceCandidate> leftovers = collectPostSummaryPriceCandidates(lines, u, e);
    // Names left when the prices run out give no item, and prices left when the names run out are
    // ignored.
    for (const PendingPriceCandidate& price : leftovers) {
        if (names.empty())
            break;
        const PendingItemCandidate name = names.front();
        names.pop_front();
        bindPendingPair(name, price, summary, items);
    }
    return items;
}

QList<PendingPriceCandidate> ReceiptParser::collectPostSummaryPriceCandidates(
    const QList<ReceiptLine>& lines, int startIndex, int endIndex) const
{
    QList<PendingPriceCandidate> candidates;
    const int start = std::max(startIndex, 0);
    const int end = std::min(endIndex, static_cast<int>(lines.size()));
    for (int i = start; i < end; ++i) {
        const ReceiptLine& line = lines[i];
        const UnicodeString l = loweredText(line.text);
        // A footer line ends the collection, whereas a line with a summary keyword is merely
        // skipped, since prices may follow it.
        if (isLikelyPostSummaryStopLine(l))
            break;
        if (item_text::summaryKeyword(*this, l))
            continue;
        // A times sign outweighs a non-item word, so such a line can still give its prices.
        const bool timesMarker = matchesTimesMarker(line.text);
        if (itemPatterns.nonItems.foundIn(l) && !timesMarker)
            continue;
        const QList<PriceToken> found = plausibleItemPrices(line.text);
        if (!found.isEmpty() && (isLikelyPriceOnlyLine(line.text) || timesMarker)) {
            // Prices from one line share its text and index and keep their order from left to
            // right.
            for (const PriceToken& token : found)
                candidates.append(PendingPriceCandidate { token, line.text, line.confidence, i });
        }
    }
    return candidates;
}
