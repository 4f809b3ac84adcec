// The summary scan: printed subtotal, tax, tip and total, and where the summary begins.

#include "Ostrabel/Services/Parsing/ReceiptParser.h"

#include <algorithm>

using icu::UnicodeString;

namespace {

// Tax amounts: zero or more, one or two fraction digits, and no percent rate.
bool isTaxCandidate(const PriceToken& token, const UnicodeString& normalized)
{
    // Zero passes, so a printed tax of 0.00 counts, while a whole number such as 7 is refused for
    // its missing fraction digits. `normalized` must be the text that the token's position refers
    // to.
    return !(token.value < decimalConstant<0>()) && token.fractionDigitsCount >= 1 && token.fractionDigitsCount <= 2
        && !ReceiptParser::isPercentRate(token, normalized);
}

// The tokens of a line that can be tax amounts, in order.
QList<PriceToken> taxCandidates(const QList<PriceToken>& tokens, const UnicodeString& normalized)
{
    QList<PriceToken> candidates;
    for (const PriceToken& token : tokens) {
        if (isTaxCandidate(token, normalized))
            candidates.append(token);
    }
    return candidates;
}

} // namespace

// A token is a rate when its value lies from 1 to 30, both included, and a percent sign is among
// the three characters after it. In "19,0 %" the token ends at 4 and the sign at 5 is found; "45
// %" is above the range.
bool ReceiptParser::isPercentRate(const PriceToken& token, const UnicodeString& text)
{
    if (token.value < decimalConstant<1>() || token.value > decimalConstant<30>())
        return false;
    const int32_t end = token.end();
    // A token at the very end of the text has no room for a percent sign behind it.
    if (end >= text.length())
        return false;
    const int32_t stop = std::min(end + 3, text.length());
    for (int32_t i = end; i < stop; ++i) {
        if (text.charAt(i) == u'%')
            return true;
    }
    return false;
}

// Searches from the right, as the amount usually closes the line: with 45.50 followed by 19 and a
// percent sign, 19 is passed over as a rate and 45.50 is returned.
std::optional<PriceToken> ReceiptParser::chooseSummaryMonetaryToken(
    const QList<PriceToken>& tokens, const UnicodeString& text) const
{
    if (tokens.isEmpty())
        return std::nullopt;
    // Token ranges refer to the price-normalised line, so the rate test looks there too.
    const UnicodeString normalized = priceNormalized(text);
    for (auto it = tokens.crbegin(); it != tokens.crend(); ++it) {
        if (it->value > decimalConstant<0>() && it->fractionDigitsCount <= 2 && !isPercentRate(*it, normalized))
            return *it;
    }
    // With no better choice the last token is returned even if it is zero or a rate. The result is
    // therefore empty only for an empty token list.
    return tokens.last();
}

// Finds the amount of a label whose price is printed on the next line. The label line must hold a
// summary keyword and the next line nothing but a price, so that an ordinary text line does not
// lend its number.
std::optional<PriceToken> ReceiptParser::inferredSummaryPrice(const QList<ReceiptLine>& lines, int index) const
{
    if (index < 0 || index + 1 >= lines.size())
        return std::nullopt;
    if (!containsSummaryKeyword(loweredText(lines[index].text)))
        return std::nullopt;
    const UnicodeString& next = lines[index + 1].text;
    if (!isLikelyPriceOnlyLine(next))
        return std::nullopt;
    return chooseSummaryMonetaryToken(extractPrices(next, true), next);
}

// Tokens are the same only if position, length and raw text all agree. Two amounts of 1.90 at
// different places of a line both stay, and the first of a set of equals keeps its place.
QList<PriceToken> ReceiptParser::dedupPriceTokens(const QList<PriceToken>& tokens)
{
    QList<PriceToken> result;
    for (const PriceToken& token : tokens) {
        const bool seen = std::any_of(result.cbegin(), result.cend(), [&token](const PriceToken& kept) {
            return kept.location == token.location && kept.length == token.length && kept.raw == token.raw;
        });
        if (!seen)
            result.append(token);
    }
    return result;
}

// Tries the amounts printed after percent signs first. Without any, the number of tax markers in
// the line decides how many amounts are taken from its right end.
QList<PriceToken> ReceiptParser::chooseTaxPriceTokens(const QList<PriceToken>& tokens, const UnicodeString& text) const
{
    const UnicodeString normalized = priceNormalized(text);
    const QList<PriceToken> candidates = taxCandidates(tokens, normalized);
    if (candidates.isEmpty())
        return {};

    // Positions are taken in the normalised text, since they are compared with token locations.
    QList<int32_t> percents;
    for (int32_t i = 0; i < normalized.length(); ++i) {
        if (normalized.charAt(i) == u'%')
            percents.append(i);
    }
    if (!percents.isEmpty()) {
        QList<PriceToken> picked;
        for (qsizetype p = 0; p < percents.size(); ++p) {
            const int32_t after = percents[p];
            const bool hasNext = p + 1 < percents.size();
            for (const PriceToken& candidate : candidates) {
                // Takes the first amount between this percent sign and the next. In "7% 0.70 19%
                // 1.90" the signs stand at 1 and 10, so 0.70 at 3 and 1.90 at 12 are picked.
                if (candidate.location > after && (!hasNext || candidate.location < percents[p + 1])) {
                    picked.append(candidate);
                    break;
                }
            }
        }
        // Nothing is picked when the amounts stand before their rates; the marker count below then
        // decides.
        if (!picked.isEmpty())
            return dedupPriceTokens(picked);
    }

    const int k = taxMarkerCount(loweredText(text));
    if (k < 2)
        return { candidates.last() };
    // With two markers and the amounts 10.00, 0.70 and 1.90 the last two are taken. If there are
    // fewer amounts than markers, all of them are returned and `extractSummary` keeps the
    // difference pending.
    const qsizetype count = std::min<qsizetype>(k, candidates.size());
    return candidates.mid(candidates.size() - count);
}

// Reads amounts that may belong to tax labels on earlier lines, at most `maxCount` of them. An
// empty list means that the line does not qualify.
QList<PriceToken> ReceiptParser::deferredTaxAmounts(const ReceiptLine& line, int maxCount) const
{
    if (maxCount <= 0)
        return {};
    const UnicodeString lowered = loweredText(line.text);
    // The amount on such a line belongs to its own label, not to a tax label above.
    if (containsSubtotalLabel(lowered) || isTotalLine(lowered) || isTipLine(lowered) || isTenderLine(lowered))
        return {};
    // A times sign or three letters point to an item or other text; one or two letters, such as a
    // tax class, are allowed.
    if (matchesTimesMarker(line.text) || countLetters(line.text) >= 3)
        return {};

    const QList<PriceToken> tokens = extractPrices(line.text, true);
    const UnicodeString normalized = priceNormalized(line.text);
    const QList<PriceToken> candidates = taxCandidates(tokens, normalized);
    if (candidates.isEmpty())
        return {};
    // Without a rate the amounts are taken from the left, in the order of the labels that wait for
    // them.
    if (lowered.indexOf(u'%') < 0)
        return candidates.mid(0, std::min<qsizetype>(maxCount, candidates.size()));
    const QList<PriceToken> chosen = chooseTaxPriceTokens(tokens, line.text);
    return chosen.mid(0, std::min<qsizetype>(maxCount, chosen.size()));
}

std::optional<PriceToken> ReceiptParser::inferredTaxPrice(const QList<ReceiptLine>& lines, int index) const
{
    if (index < 0 || index + 1 >= lines.size())
        return std::nullopt;
    const QList<PriceToken> amounts = deferredTaxAmounts(lines[index + 1], 1);
    if (amounts.isEmpty())
        return std::nullopt;
    // One amount at most was asked for, so the last is also the first.
    return amounts.last();
}

// Gives each line the first role that fits, in the order tax, pending tax amount, tip, subtotal,
// total, tender, other keyword. Tax amounts add up, while a later tip, subtotal or total replaces
// an earlier one.
SummaryExtraction ReceiptParser::extractSummary(const QList<ReceiptLine>& lines) const
{
    SummaryExtraction summary;
    // `pending` counts tax labels still without an amount, and `window` how many more lines may go
    // by without supplying one.
    int pending = 0;
    int window = 0;
    auto recordStart = [&summary](int i) {
        if (!summary.summaryStartIndex)
            summary.summaryStartIndex = i;
    };

    for (int i = 0; i < lines.size(); ++i) {
        const ReceiptLine& line = lines[i];
        const UnicodeString lowered = loweredText(line.text);
        // Column titles can contain words like tax or total; skipping the line keeps them from
        // marking the summary start.
        if (isLikelyTableColumnHeaderLine(line.text, lowered))
            continue;

        const QList<PriceToken> tokens = extractPrices(line.text, true);
        // The outer optional tells whether the search was done, the inner one whether it found an
        // amount, so a failed search is not repeated either.
        std::optional<std::optional<PriceToken>> amountCache;
        auto amount = [&]() -> const std::optional<PriceToken>& {
            if (!amountCache) {
                std::optional<PriceToken> token = chooseSummaryMonetaryToken(tokens, line.text);
                // The next line is consulted only when this one has no price token at all.
                if (!token)
                    token = inferredSummaryPrice(lines, i);
                amountCache = token;
            }
            return *amountCache;
        };

        if (isTaxLine(lowered)) {
            recordStart(i);
            const int k = taxMarkerCount(lowered);
            int remaining = k;
            const QList<PriceToken> chosen = chooseTaxPriceTokens(tokens, line.text);
            if (!chosen.isEmpty()) {
                for (const PriceToken& token : chosen)
                    summary.tax += token.value;
                // Two markers with one amount leave 1 open. More amounts than markers make this
                // negative, which the test below treats as nothing open.
                remaining = k - static_cast<int>(chosen.size());
            } else if (const std::optional<PriceToken> inferred = inferredTaxPrice(lines, i)) {
                summary.tax += inferred->value;
                remaining = k - 1;
            }
            if (remaining > 0) {
                // Open labels of several tax lines add up, and each such line starts the window
                // afresh.
                pending += remaining;
                window = 8;
            }
            continue;
        }

        if (pending >= 1) {
            if (window < 1) {
                // The window is used up, so the open labels are given up; the line itself still
                // goes through the label tests below.
                pending = 0;
                window = 0;
            } else {
                const QList<PriceToken> deferred = deferredTaxAmounts(line, pending);
                if (!deferred.isEmpty()) {
                    for (const PriceToken& token : deferred)
                        summary.tax += token.value;
                    pending = std::max(0, pending - static_cast<int>(deferred.size()));
                    // A find leaves room for at least four more lines: 8 becomes 7, 5 becomes 4,
                    // and 1 goes back up to 4.
                    window = window < 6 ? 4 : window - 1;
                    // The amount is used up as tax, so the line must not be read as another label
                    // too.
                    continue;
                }
                window -= 1;
            }
        }

        if (isTipLine(lowered)) {
            recordStart(i);
            // The start is recorded even when no amount is found, because the label alone ends the
            // item area.
            if (amount())
                summary.tip = amount()->value;
            continue;
        }
        // Tested before the total, so a line that passes both tests counts as a subtotal.
        if (containsSubtotalLabel(lowered)) {
            recordStart(i);
            if (amount())
                summary.subtotal = amount()->value;
            continue;
        }
        if (isTotalLine(lowered)) {
            if (amount())
                summary.total = amount()->value;
            recordStart(i);
            continue;
        }
        // A payment stands in for the total only while none is known; a total line further down
        // still replaces it. Without an amount the line goes on to the keyword test.
        if (isTenderLine(lowered) && !summary.total && amount()) {
            summary.total = amount()->value;
            recordStart(i);
            continue;
        }
        if (containsSummaryKeyword(lowered))
            recordStart(i);
    }

    // Must run last, as it overrides what the scan found and compares its block with the recorded
    // start.
    applyDeferredSummaryLabelBlockFallback(lines, summary);
    return summary;
}

// Looks for labels printed as a block with their amounts elsewhere. The longest run of label lines
// wins if it has two or more labels and a total among them; of equally long runs the first is
// kept.
std::optional<DeferredSummaryLabelBlock> ReceiptParser::deferredSummaryLabelBlock(const QList<ReceiptLine>& lines) const
{
    auto kindOf = [this](const UnicodeString& lowered) -> std::optional<DeferredSummaryLabelKind> {
        if (containsSubtotalLabel(lowered))
            return DeferredSummaryLabelKind::subtotal;
        if (isTaxLine(lowered))
            return DeferredSummaryLabelKind::tax;
        if (isTipLine(lowered))
            return DeferredSummaryLabelKind::tip;
        if (isTotalLine(lowered) || isTenderLine(lowered))
            return DeferredSummaryLabelKind::total;
        return std::nullopt;
    };
    // The kind of a label line: a line with a kind and no strict price token.
    auto labelKind = [&](const ReceiptLine& line) -> std::optional<DeferredSummaryLabelKind> {
        const std::optional<DeferredSummaryLabelKind> kind = kindOf(loweredText(line.text));
        // A label with a price on its own line needs no deferred amount, so it ends the run.
        if (!kind || !extractPrices(line.text, false).isEmpty())
            return std::nullopt;
        return kind;
    };

    std::optional<DeferredSummaryLabelBlock> best;
    int i = 0;
    const int n = static_cast<int>(lines.size());
    while (i < n) {
        std::optional<DeferredSummaryLabelKind> kind = labelKind(lines[i]);
        if (!kind) {
            ++i;
            continue;
        }
        DeferredSummaryLabelBlock block;
        block.startIndex = i;
        block.kinds.append(*kind);
        int j = i + 1;
        while (j < n) {
            kind = labelKind(lines[j]);
            if (!kind)
                break;
            block.kinds.append(*kind);
            ++j;
        }
        // `j` is the first line after the run, so the last label is the one before it.
        block.lastLabelIndex = j - 1;
        if (block.kinds.size() >= 2 && block.kinds.contains(DeferredSummaryLabelKind::total)
            && (!best || block.kinds.size() > best->kinds.size()))
            best = block;
        // Continues behind the run, so runs never overlap and a shorter tail of the same run is
        // not tried.
        i = j;
    }
    return best;
}

QList<PriceToken> ReceiptParser::deferredSummaryPriceTokens(const QList<ReceiptLine>& lines, int lastLabelIndex) const
{
    QList<PriceToken> result;
    const qsizetype end = std::min<qsizetype>(static_cast<qsizetype>(lastLabelIndex) + 49, lines.size());
    for (qsizetype j = static_cast<qsizetype>(lastLabelIndex) + 1; j < end; ++j) {
        const ReceiptLine& line = lines[j];
        const UnicodeString lowered = loweredText(line.text);
        if (isLikelyPostSummaryStopLine(lowered))
            break;
        QList<PriceToken> kept;
        // A line with a percent sign gives no amounts, since a rate could be taken for one and
        // shift the matching of labels and amounts.
        if (lowered.indexOf(u'%') < 0) {
            for (const PriceToken& token : extractPrices(line.text, false)) {
                if (token.value > decimalConstant<0>() && token.value <= decimalConstant<2000>())
                    kept.append(token);
            }
        }
        if (!kept.isEmpty() && (isLikelyPriceOnlyLine(line.text) || matchesTimesMarker(line.text))) {
            result.append(kept);
            continue;
        }
        // Lines with fewer than three letters or with a summary keyword may stand between the
        // amounts; any other text ends the column.
        if (countLetters(line.text) < 3 || containsSummaryKeyword(lowered))
            continue;
        break;
    }
    return result;
}

void ReceiptParser::applyDeferredSummaryLabelBlockFallback(
    const QList<ReceiptLine>& lines, SummaryExtraction& summary) const
{
    const std::optional<DeferredSummaryLabelBlock> block = deferredSummaryLabelBlock(lines);
    if (!block)
        return;
    const QList<PriceToken> amounts = deferredSummaryPriceTokens(lines, block->lastLabelIndex);
    const qsizetype m = block->kinds.size();
    // With fewer amounts than labels the matching would be a guess, so the summary stays as the
    // scan left it.
    if (amounts.size() < m)
        return;
    // The amounts at the end belong to the labels. For subtotal, tax and total, the amounts 4.00,
    // 6.00, 10.00, 1.90 and 11.90 give 10.00, 1.90 and 11.90; the first two are left out.
    const QList<PriceToken> used = amounts.mid(amounts.size() - m);

    std::optional<Decimal> lastSubtotal;
    std::optional<Decimal> lastTotal;
    Decimal tax;
    Decimal tip;
    // Labels and amounts are matched by position. Repeated tax or tip labels add up, while of
    // repeated subtotals or totals the last one counts.
    for (qsizetype i = 0; i < m; ++i) {
        const Decimal& value = used[i].value;
        switch (block->kinds[i]) {
        case DeferredSummaryLabelKind::subtotal:
            lastSubtotal = value;
            break;
        case DeferredSummaryLabelKind::tax:
            tax += value;
            break;
        case DeferredSummaryLabelKind::tip:
            tip += value;
            break;
        case DeferredSummaryLabelKind::total:
            lastTotal = value;
            break;
        }
    }
    if (lastSubtotal && *lastSubtotal > decimalConstant<0>())
        summary.subtotal = lastSubtotal;
    if (lastTotal && *lastTotal > decimalConstant<0>())
        summary.total = lastTotal;
    // Replaced and not added to, because the scan may already have counted the same printed
    // amounts.
    summary.tax = tax;
    summary.tip = tip;
    // The start can only move up: a recorded 12 and a block at 9 give 9.
    summary.summaryStartIndex
        = summary.summaryStartIndex ? std::min(*summary.summaryStartIndex, block->startIndex) : block->startIndex;
}
