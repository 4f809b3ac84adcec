// Rules about amounts on item lines, shared by the line walk and the table readers: which tokens
// can be an item price, discount signs, stated quantities, unit prices, summary amounts printed
// like items, and how a parser item is built.

#include "Ostrabel/Services/Parsing/ReceiptParser.h"
#include "Ostrabel/Services/Parsing/ReceiptParserItemText.h"

#include <unicode/locid.h>

#include <algorithm>
#include <string>

using icu::UnicodeString;

namespace {

// Whether the text holds "qty" in any mix of cases.
bool containsQtyLetters(const UnicodeString& text)
{
    for (int32_t i = 0; i + 2 < text.length(); ++i) {
        const char16_t q = text.charAt(i) | 0x20;
        const char16_t t = text.charAt(i + 1) | 0x20;
        const char16_t y = text.charAt(i + 2) | 0x20;
        if (q == u'q' && t == u't' && y == u'y')
            return true;
    }
    return false;
}

std::int64_t clampQuantity(std::int64_t value)
{
    return std::clamp<std::int64_t>(value, 1, 999);
}

} // namespace

bool ReceiptParser::isPlausibleItemPrice(const PriceToken& token, const UnicodeString& lineText)
{
    if (lineText.indexOf(u'%') >= 0)
        return false;
    if (!(token.value > decimalConstant<0>()) || !(token.value <= decimalConstant<2000>()))
        return false;
    return token.hasFractionDigits || token.value <= decimalConstant<99>();
}

QList<PriceToken> ReceiptParser::plausibleItemPrices(const UnicodeString& lineText) const
{
    if (!item_text::mayHoldStrictPrice(lineText))
        return {};
    const QList<PriceToken> tokens = extractPrices(lineText, false);
    // Usually every token can be a price; the list is then passed on as it is.
    qsizetype kept = 0;
    while (kept < tokens.size() && isPlausibleItemPrice(tokens[kept], lineText))
        ++kept;
    if (kept == tokens.size())
        return tokens;
    QList<PriceToken> plausible = tokens.mid(0, kept);
    for (qsizetype i = kept + 1; i < tokens.size(); ++i) {
        if (isPlausibleItemPrice(tokens[i], lineText))
            plausible.append(tokens[i]);
    }
    return plausible;
}

std::optional<PriceToken> ReceiptParser::bestStrictItemPriceToken(const UnicodeString& text) const
{
    std::optional<PriceToken> best;
    if (!item_text::mayHoldStrictPrice(text))
        return best;
    for (const PriceToken& token : extractPrices(text, false)) {
        if (token.hasFractionDigits && token.fractionDigitsCount == 2 && token.value > decimalConstant<0>())
            best = token;
    }
    return best;
}

Decimal ReceiptParser::adjustedPrice(const UnicodeString& text, const Decimal& value)
{
    // The words hold no white space, so the lowered text (collapsed too) holds one exactly when
    // the lower-cased text does; it is usually known already.
    static const KeywordSet discountWords { u"discount", u"coupon", u"savings", u"promo" };
    const bool discount = discountWords.foundIn(loweredText(text));
    if (discount && value > decimalConstant<0>())
        return -value;
    return value;
}

std::int64_t ReceiptParser::extractQuantity(const UnicodeString& text) const
{
    // The label needs the letters "qty" in some case; the times sign one of its signs.
    if (containsQtyLetters(text)) {
        if (const std::optional<UnicodeString> group = firstGroup(quantityWithLabelRegex.get(), text, 1)) {
            if (const std::optional<std::int64_t> quantity = item_text::readDecimalInteger(*group))
                return clampQuantity(*quantity);
        }
    }
    if (!item_text::containsAnyChar(text, u"xX\u00D7@"))
        return 1;
    if (const std::optional<UnicodeString> group = firstGroup(quantityRegex.get(), text, 1)) {
        const std::optional<std::int64_t> quantity = item_text::readDecimalInteger(*group);
        return quantity ? clampQuantity(*quantity) : 1;
    }
    return 1;
}

Decimal ReceiptParser::unitPrice(const Decimal& amount, std::int64_t quantity)
{
    if (quantity < 2)
        return amount;
    return amount / Decimal(quantity);
}

bool ReceiptParser::isLikelySummaryPseudoItem(const UnicodeString& name, const UnicodeString& lineLower,
    const Decimal& /*price*/, const SummaryExtraction& /*summary*/) const
{
    const UnicodeString n = trimmed(loweredText(name));
    // The name without its blanks.
    UnicodeString c;
    if (n.indexOf(u' ') < 0) {
        c = n;
    } else {
        std::u16string units;
        units.reserve(static_cast<std::size_t>(n.length()));
        for (int32_t i = 0; i < n.length(); ++i) {
            if (n.charAt(i) != u' ')
                units.push_back(n.charAt(i));
        }
        c = UnicodeString(units.data(), static_cast<int32_t>(units.size()));
    }
    // No label is longer than the longest one.
    auto isLabel = [this](const UnicodeString& text) {
        return text.length() <= m_longestSummaryLabel && summaryLabelKeywords.count(text) > 0;
    };
    if (isLabel(n) || isLabel(c))
        return true;
    return item_text::summaryKeyword(*this, lineLower);
}

ReceiptItem ReceiptParser::makeParserItem(
    const UnicodeString& name, std::int64_t quantity, const Decimal& price, std::int64_t sortIndex, double confidence)
{
    ReceiptItem item;
    // The record's id is a new UUID from its construction.
    item.name = toQString(name);
    item.nameTranslated = std::nullopt;
    item.quantity = quantity;
    item.unitPrice = price;
    item.sortIndex = sortIndex;
    item.groupId = std::nullopt;
    item.confidence = confidence;
    item.isLowConfidence = confidence < 0.55;
    return item;
}
