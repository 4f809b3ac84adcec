// The parser's entry point: reads a page in both line orders, merges the two summaries, chooses
// one item set and reconciles subtotal, tax, tip and total.

#include "Ostrabel/Services/Parsing/ReceiptParser.h"

#include "Ostrabel/Localization/Localization.h"

#include <algorithm>
#include <cmath>

using icu::UnicodeString;

namespace {

const Decimal kZero(0);

// Dereferences the parsed value unchecked, so the text must be a valid decimal number. Going
// through text keeps a ratio such as 0.35 exact, which a double would not.
Decimal dec(const char* text)
{
    return *Decimal::fromString(std::string_view(text));
}

// Thresholds of the merge and the reconciliation.
const Decimal kFallbackRatio = dec("0.6");
// Shared by isSubtotalConsistent, normalizedTax and inferredTaxFromTotals, so a change here moves
// the limits of all three.
const Decimal kConsistencyRatio = dec("0.35");
const Decimal kSubtotalOverTotal = dec("1.2");
const Decimal kSubtotalTolerance = dec("0.02");
const Decimal kItemSumShare = dec("0.75");
const Decimal kFitMargin = dec("0.05");
const Decimal kTotalLowRatio = dec("0.9");
const Decimal kTotalHighRatio = dec("2.0");
const Decimal kTipShare = dec("0.5");
const Decimal kTaxShortfall = dec("0.10");

// False for a missing value as well as for zero and below, so callers may dereference once it has
// returned true.
bool positive(const std::optional<Decimal>& value)
{
    return value && *value > kZero;
}

Decimal positivePart(const Decimal& value)
{
    return value.isNegative() ? kZero : value;
}

// Each part is clamped on its own, so a negative tip cannot eat into the tax: tax 2.00 with tip
// -1.00 gives 2.00, not 1.00.
Decimal extras(const Decimal& tax, const Decimal& tip)
{
    return positivePart(tax) + positivePart(tip);
}

// The primary amount, unless it is missing or well below a fallback one.
std::optional<Decimal> mergedAmount(const std::optional<Decimal>& primary, const std::optional<Decimal>& fallback)
{
    if (!primary)
        return fallback;
    // With a fallback of 10.00 the limit is 6.00: a primary 5.00 gives way, while exactly 6.00
    // stays.
    if (positive(primary) && positive(fallback) && *primary < *fallback * kFallbackRatio)
        return fallback;
    return primary;
}

int numberCharacterCount(const QString& text)
{
    const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
    const int32_t length = static_cast<int32_t>(text.size());
    int count = 0;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        // Advances i itself, by two units for a surrogate pair, which is why the loop header has
        // no increment.
        U16_NEXT(units, i, length, c);
        if (ReceiptParser::isNumberCharacter(c))
            ++count;
    }
    return count;
}

} // namespace

ReceiptParseResult ReceiptParser::parse(const QList<OCRTextBlock>& blocks) const
{
    // Declared first so that it outlives every step below and the visual and raw passes share what
    // it remembers.
    const TextMemoScope memo;
    const QList<ReceiptLine> visualLines = buildLines(blocks);
    const QList<ReceiptLine> rawLines = buildRawLines(blocks);

    ReceiptParseResult result;
    if (const std::optional<UnicodeString> merchant = detectMerchantName(visualLines))
        result.merchantName = toQString(*merchant);
    else
        result.merchantName
            = Localization::ostrabel(QT_TRANSLATE_NOOP("Ostrabel", "ostrabel.placeholder.unknown_merchant"));
    result.purchaseDate = extractPurchaseDate(visualLines);

    const SummaryExtraction visualSummary = extractSummary(visualLines);
    const SummaryExtraction rawSummary = extractSummary(rawLines);
    const SummaryExtraction merged = mergedSummary(visualSummary, rawSummary);

    std::optional<int> expectedItemCount = extractExpectedItemCount(rawLines);
    if (!expectedItemCount)
        expectedItemCount = extractExpectedItemCount(visualLines);

    const PaymentMetadataExtraction payment = extractPaymentMetadata(visualLines);

    // Each line order is read with its own summary, not the merged one, whose start index may come
    // from the other order.
    const QList<ReceiptItem> visualItems = extractItems(visualLines, visualSummary);
    const QList<ReceiptItem> rawItems = extractItems(rawLines, rawSummary);
    result.items = chooseBestItems(visualItems, rawItems, merged.subtotal, expectedItemCount);

    // Amount reconciliation.
    const std::optional<Decimal> normalized = normalizedSubtotal(merged.subtotal, merged.total, merged.tax, merged.tip);
    const Decimal sum = itemSum(result.items);
    // Weighs the item sum against the read subtotal. The branches go from missing evidence to a
    // comparison with the total, so the last one can rely on all three amounts being positive.
    std::optional<Decimal> subtotal;
    if (!(sum > kZero)) {
        subtotal = normalized;
    } else if (!positive(normalized)) {
        subtotal = sum;
    } else if (*normalized < sum * kItemSumShare) {
        // Items that add up to clearly more than the read subtotal win without asking the total:
        // for a sum of 20.00, a subtotal below 15.00 is replaced.
        subtotal = sum;
    } else if (!positive(merged.total)) {
        subtotal = normalized;
    } else {
        const Decimal extra = extras(merged.tax, merged.tip);
        const Decimal subtotalFit = (*merged.total - (*normalized + extra)).abs();
        const Decimal sumFit = (*merged.total - (sum + extra)).abs();
        // The item sum must explain the total better by more than 0.05, otherwise the read
        // subtotal stays. With total 22.00 and extras 2.00, a subtotal of 16.00 misses by 4.00 and
        // a sum of 20.00 by nothing, so 20.00 is taken.
        subtotal = sumFit + kFitMargin < subtotalFit ? sum : *normalized;
    }

    // Provisional: the limits on tax and tip need a total, while a calculated total needs tax and
    // tip.
    const std::optional<Decimal> firstTotal = normalizedTotal(merged.total, subtotal, merged.tax, merged.tip);
    Decimal tax = normalizedTax(merged.tax, firstTotal, subtotal);
    const Decimal tip = normalizedTip(merged.tip, subtotal, firstTotal);
    // Works from the merged total rather than firstTotal, which may itself have been calculated
    // from the tax being checked.
    if (const std::optional<Decimal> inferred = inferredTaxFromTotals(merged.total, subtotal, tip)) {
        // Only ever raises the tax. With 2.00 inferred, a read 1.95 is kept, but 1.50 becomes
        // 2.00.
        if (tax.isZero() || *inferred - tax >= kTaxShortfall)
            tax = *inferred;
    }
    // A positive firstTotal passes through unchanged. If the first call rejected the read total,
    // this one calculates it: total 50.00 against subtotal 20.00 is dropped, and tax 2.00 without
    // a tip then gives 22.00.
    const std::optional<Decimal> total = normalizedTotal(firstTotal, subtotal, tax, tip);

    result.subtotal = subtotal;
    result.tax = tax;
    result.tip = tip;
    result.total = total;
    result.billNumber = payment.billNumber;
    result.paymentBarcode = payment.paymentBarcode;
    result.paymentMethod = payment.paymentMethod;
    return result;
}

SummaryExtraction ReceiptParser::mergedSummary(const SummaryExtraction& primary, const SummaryExtraction& fallback)
{
    SummaryExtraction merged;
    merged.subtotal = mergedAmount(primary.subtotal, fallback.subtotal);
    merged.total = mergedAmount(primary.total, fallback.total);

    if (primary.tax > kZero && fallback.tax > kZero && merged.subtotal && merged.total
        && *merged.total - *merged.subtotal > kZero) {
        // Needs the subtotal and total merged above. The tax nearer to their difference wins, the
        // primary one on a tie: for 20.00 and 22.00, a fallback tax of 2.00 beats a primary 0.20.
        // Any tip is still part of this gap.
        const Decimal gap = *merged.total - *merged.subtotal;
        const Decimal primaryDistance = (primary.tax - gap).abs();
        const Decimal fallbackDistance = (fallback.tax - gap).abs();
        merged.tax = fallbackDistance < primaryDistance ? fallback.tax : primary.tax;
    } else if (primary.tax > kZero) {
        merged.tax = primary.tax;
    } else if (fallback.tax > kZero) {
        merged.tax = fallback.tax;
    } else {
        merged.tax = primary.tax;
    }

    if (primary.tip > kZero)
        merged.tip = primary.tip;
    else if (fallback.tip > kZero)
        merged.tip = fallback.tip;
    else
        merged.tip = primary.tip;

    merged.summaryStartIndex = primary.summaryStartIndex ? primary.summaryStartIndex : fallback.summaryStartIndex;
    return merged;
}

QList<ReceiptItem> ReceiptParser::sanitizeExtractedItems(const QList<ReceiptItem>& items)
{
    QList<ReceiptItem> kept;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const ReceiptItem& item = items[i];
        // A name that needs no trimming is kept as it is.
        const UnicodeString unicodeName = toUnicode(item.name);
        const UnicodeString trimmedName = trimmed(unicodeName);
        const QString name = trimmedName.length() == unicodeName.length() ? item.name : toQString(trimmedName);
        if (name.isEmpty() || !(item.unitPrice > kZero))
            continue;
        ReceiptItem copy = item;
        copy.name = name;
        // The position in the incoming list, so dropped items leave gaps: losing the second of
        // three gives 0 and 2. The order is unaffected.
        copy.sortIndex = i;
        kept.append(copy);
    }
    return kept;
}

Decimal ReceiptParser::itemSum(const QList<ReceiptItem>& items)
{
    Decimal sum;
    for (const ReceiptItem& item : items) {
        // A price times one is the price itself: the product of at most 38 digits is exact.
        if (item.quantity == 1)
            sum += item.unitPrice;
        else
            sum += item.lineAmount();
    }
    return sum;
}

bool ReceiptParser::isSubtotalConsistent(const Decimal& expectedSubtotal, const Decimal& candidate)
{
    if (!(candidate > kZero))
        return false;
    // Dividing by the larger amount makes the test symmetric, and the divisor is above zero
    // because the candidate is. Amounts of 10.00 and 6.50 differ by exactly 0.35 and pass; 10.00
    // and 6.40 do not.
    const Decimal larger = expectedSubtotal > candidate ? expectedSubtotal : candidate;
    const Decimal ratio = (expectedSubtotal - candidate).abs() / larger;
    return ratio <= kConsistencyRatio;
}

// Higher is better. Three items where four are expected score 9 + 2.5; a sum of 18.00 against a
// subtotal of 20.00 adds 2.4, making 13.9. The count bonus is gone at a difference of two, the
// subtotal bonus at a deviation of one half.
double ReceiptParser::itemSetScore(const QList<ReceiptItem>& items, const std::optional<Decimal>& expectedSubtotal,
    const std::optional<int>& expectedItemCount)
{
    // Below any score a non-empty set can reach, since an item brings 3 and loses at most 1.2.
    if (items.isEmpty())
        return -1000;
    const double n = static_cast<double>(items.size());
    double score = 3 * n;
    if (expectedItemCount && *expectedItemCount >= 1)
        score += std::max(0.0, 5 - 2.5 * std::abs(n - *expectedItemCount));
    if (positive(expectedSubtotal)) {
        const double ratio = ((itemSum(items) - *expectedSubtotal).abs() / *expectedSubtotal).toDouble();
        score += std::max(0.0, 3 - 6 * ratio);
    }
    for (const ReceiptItem& item : items) {
        if (numberCharacterCount(item.name) > 4)
            score -= 1.2;
    }
    return score;
}

// Tries the evidence in a fixed order: stated item count, agreement with the subtotal, a clear
// lead in size, then the score. A step that cannot separate the two sets hands over to the next.
QList<ReceiptItem> ReceiptParser::chooseBestItems(const QList<ReceiptItem>& primary,
    const QList<ReceiptItem>& secondary, const std::optional<Decimal>& expectedSubtotal,
    const std::optional<int>& expectedItemCount)
{
    const QList<ReceiptItem> visual = sanitizeExtractedItems(primary);
    const QList<ReceiptItem> raw = sanitizeExtractedItems(secondary);

    // The comparison is strict, so equal scores go to the visual set.
    auto byScore = [&](const std::optional<Decimal>& subtotal) {
        return itemSetScore(raw, subtotal, expectedItemCount) > itemSetScore(visual, subtotal, expectedItemCount)
            ? raw
            : visual;
    };

    if (expectedItemCount && *expectedItemCount > 0) {
        // Distances from the stated count. With five expected, three visual and five raw items
        // give 2 and 0, so raw wins; only equal distances go on to the next test.
        const qsizetype dV = std::abs(visual.size() - *expectedItemCount);
        const qsizetype dR = std::abs(raw.size() - *expectedItemCount);
        if (dV >= dR + 1)
            return raw;
        if (dV < dR)
            return visual;
    }
    if (positive(expectedSubtotal)) {
        const bool visualConsistent = isSubtotalConsistent(*expectedSubtotal, itemSum(visual));
        const bool rawConsistent = isSubtotalConsistent(*expectedSubtotal, itemSum(raw));
        if (visualConsistent != rawConsistent)
            return visualConsistent ? visual : raw;
        if (visualConsistent && rawConsistent)
            return byScore(expectedSubtotal);
    }
    // Also settles sets on either side of the stated count: with four expected, sizes 3 and 5 are
    // equally far off, and the larger set is taken unless the subtotal has decided.
    if (raw.size() >= visual.size() + 2)
        return raw;
    if (visual.size() >= raw.size() + 2)
        return visual;
    // Reached when there is no positive subtotal or neither set agrees with it, so the score
    // leaves the subtotal out.
    return byScore(std::nullopt);
}

std::optional<Decimal> ReceiptParser::normalizedSubtotal(
    const std::optional<Decimal>& subtotal, const std::optional<Decimal>& total, const Decimal& tax, const Decimal& tip)
{
    const Decimal extra = extras(tax, tip);
    if (positive(subtotal)) {
        if (!total)
            return subtotal;
        // A subtotal more than a fifth above the total is discarded: 30.00 against 20.00 exceeds
        // the limit of 24.00.
        if (*total > kZero && *total * kSubtotalOverTotal < *subtotal)
            return std::nullopt;
        // A subtotal practically equal to the total although tax or tip exists is taken for the
        // total itself: 22.00 for both with tax 2.00 gives 20.00.
        if (*total > kZero && extra > kZero && (*subtotal - *total).abs() <= kSubtotalTolerance
            && *total - extra > kZero)
            return *total - extra;
        return subtotal;
    }
    // A missing subtotal is derived only when there are extras to take off; otherwise it stays
    // absent and parse() can use the item sum.
    if (positive(total) && extra > kZero && *total - extra > kZero)
        return *total - extra;
    return std::nullopt;
}

std::optional<Decimal> ReceiptParser::normalizedTotal(
    const std::optional<Decimal>& total, const std::optional<Decimal>& subtotal, const Decimal& tax, const Decimal& tip)
{
    if (positive(total)) {
        // Both bounds are included: a subtotal of 20.00 accepts totals from 18.00 to 40.00.
        // Without a positive subtotal there is nothing to compare with and the total stands.
        if (positive(subtotal) && (*total < *subtotal * kTotalLowRatio || *subtotal * kTotalHighRatio < *total))
            return std::nullopt;
        return total;
    }
    if (positive(subtotal)) {
        const Decimal sum = *subtotal + extras(tax, tip);
        if (sum > kZero)
            return sum;
    }
    return std::nullopt;
}

Decimal ReceiptParser::normalizedTax(
    const Decimal& tax, const std::optional<Decimal>& total, const std::optional<Decimal>& subtotal)
{
    const Decimal value = tax.isNegative() ? kZero : tax;
    std::optional<Decimal> base;
    if (positive(total))
        base = total;
    else if (positive(subtotal))
        base = subtotal;
    if (!base)
        return value;
    // Too large a tax is dropped, not capped: for a total of 22.00, 7.70 stays and 8.00 becomes
    // zero.
    return value > *base * kConsistencyRatio ? kZero : value;
}

Decimal ReceiptParser::normalizedTip(
    const Decimal& tip, const std::optional<Decimal>& subtotal, const std::optional<Decimal>& total)
{
    if (!(tip > kZero))
        return kZero;
    // Half the subtotal is still accepted: for 20.00, a tip of 10.00 stays and 10.01 becomes zero.
    if (positive(subtotal) && tip > *subtotal * kTipShare)
        return kZero;
    // Within parse() this matters only without a positive subtotal, because a total that passed
    // normalizedTotal is at least nine tenths of the subtotal.
    if (positive(total) && tip > *total)
        return kZero;
    return tip;
}

std::optional<Decimal> ReceiptParser::inferredTaxFromTotals(
    const std::optional<Decimal>& total, const std::optional<Decimal>& subtotal, const Decimal& tip)
{
    if (!positive(total) || !positive(subtotal))
        return std::nullopt;
    // What the total leaves after subtotal and tip: 22.00 less 20.00 gives 2.00. A remainder of
    // 10.00 would exceed the limit of 7.00 and give none, as does zero or less. A negative tip
    // counts as zero, so it cannot inflate the tax.
    const Decimal value = *total - *subtotal - positivePart(tip);
    if (value > kZero && !(value > *subtotal * kConsistencyRatio))
        return value;
    return std::nullopt;
}
