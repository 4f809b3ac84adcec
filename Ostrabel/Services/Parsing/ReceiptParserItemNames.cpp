// Item names: the line tests the item readers share, the two operations that turn a line text
// into a clean item name or reject it, and the first line of the item section.

#include "ReceiptParser.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

using icu::UnicodeString;

namespace {

ItemPatterns::Pattern compilePattern(const char16_t* text, uint32_t flags = 0)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    ItemPatterns::Pattern pattern(icu::RegexPattern::compile(UnicodeString(text), flags, parseError, status));
    if (U_FAILURE(status))
        return nullptr;
    return pattern;
}

bool containsAnyOf(const UnicodeString& text, std::initializer_list<const char16_t*> needles)
{
    for (const char16_t* needle : needles) {
        if (text.indexOf(UnicodeString(needle)) >= 0)
            return true;
    }
    return false;
}

template <typename List>
bool containsAnyEntry(const UnicodeString& text, const List& entries)
{
    for (const UnicodeString& entry : entries) {
        if (text.indexOf(entry) >= 0)
            return true;
    }
    return false;
}

bool equalsAnyOf(const UnicodeString& text, std::initializer_list<const char16_t*> candidates)
{
    for (const char16_t* candidate : candidates) {
        if (text == UnicodeString(candidate))
            return true;
    }
    return false;
}

bool holdsAnyOf(const std::set<UnicodeString>& words, std::initializer_list<const char16_t*> candidates)
{
    for (const char16_t* candidate : candidates) {
        if (words.count(UnicodeString(candidate)) > 0)
            return true;
    }
    return false;
}

}  // namespace

ItemPatterns::ItemPatterns()
    : anyAmount(compilePattern(u"[-+]?\\$?\\d{1,3}(?:[\\.,]\\d{3})*[\\.,]\\d{2}(?!\\d)"))
    , storeAndTrailNumbers(compilePattern(u"\\bST\\s*#?\\s*\\d+\\b.*?\\bTR\\s*#?\\s*\\d+\\b", UREGEX_CASE_INSENSITIVE))
    , registerCode(compilePattern(u"\\b(?:OP|TE|ST|TR)\\s*#?\\s*\\d+\\b", UREGEX_CASE_INSENSITIVE))
    , longDigitRun(compilePattern(u"\\b\\d{8,}\\b"))
    , whitespaceRunOfTwo(compilePattern(u"\\s{2,}"))
    , bulletSigns(compilePattern(u"[*\u2022\u00B7]"))
    , trailingAmount(compilePattern(u"\\s+[-+]?\\$?\\d{1,3}(?:[\\.,]\\d{3})*[\\.,]\\d{2}(?!\\d)$"))
    , sixDigitRun(compilePattern(u"\\d{6,}"))
    , registerLine(compilePattern(u"\\b(?:st|op|te|tr)\\s*#\\s*\\d+"))
    , leadingSmallQuantity(compilePattern(u"^\\s*\\d{1,2}\\s+[A-Za-z]"))
    , leadingQuantity(compilePattern(u"^\\s*(\\d{1,3})\\b"))
    , leadingQuantityPrefix(compilePattern(u"^\\s*\\d{1,3}\\s+"))
    , trailingRowAmount(compilePattern(u"\\s+[-+]?\\$?\\d{1,3}(?:[\\.,]\\d{3})*[\\.,]\\d{2}(?!\\d)\\s*$"))
    , bareQuantity(compilePattern(u"^\\s*\\d{1,3}\\s*$"))
    , standaloneInteger(compilePattern(u"^\\d{1,3}$"))
{
}

ItemPatterns::~ItemPatterns() = default;

// ---------------------------------------------------------------------------------------------
// Text measures

int ReceiptParser::characterCount(const UnicodeString& text)
{
    // Below U+0300 every UTF-16 unit is a character of its own, except a carriage return
    // followed by a line feed.
    bool simple = true;
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t c = text.charAt(i);
        if (c >= 0x0300 || c == u'\r') {
            simple = false;
            break;
        }
    }
    if (simple)
        return text.length();

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator)
        return text.countChar32();
    iterator->setText(text);
    int count = 0;
    for (int32_t position = iterator->next(); position != icu::BreakIterator::DONE; position = iterator->next())
        ++count;
    return count;
}

QList<UnicodeString> ReceiptParser::words(const UnicodeString& text)
{
    QList<UnicodeString> result;
    UnicodeString current;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        if (isLetter(c) || isNumberCharacter(c)) {
            current.append(c);
        } else if (!current.isEmpty()) {
            result.append(current);
            current.remove();
        }
        i += U16_LENGTH(c);
    }
    if (!current.isEmpty())
        result.append(current);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Line tests

bool ReceiptParser::isLikelyNonItemLine(const UnicodeString& lowered) const
{
    return containsSummaryKeyword(lowered) || containsAnyEntry(lowered, nonItemKeywords);
}

bool ReceiptParser::isLikelyColumnLabelName(const UnicodeString& lowered) const
{
    UnicodeString t = trimmed(collapsed(lowered));
    t.findAndReplace(UnicodeString(u"-"), UnicodeString(u" "));
    return equalsAnyOf(t, {u"description", u"price", u"qty", u"quantity", u"subtotal", u"item", u"items", u"unit",
                           u"amount", u"unit price", u"line total", u"item description"});
}

UnicodeString ReceiptParser::cleanedItemName(const UnicodeString& text, const UnicodeString& priceRaw) const
{
    UnicodeString name(text);
    if (!priceRaw.isEmpty())
        name.findAndReplace(priceRaw, UnicodeString());
    if (quantityRegex)
        name = replaceAll(quantityRegex.get(), name, UnicodeString());
    name = replaceAll(itemPatterns.anyAmount.get(), name, UnicodeString());
    name = replaceAll(itemPatterns.storeAndTrailNumbers.get(), name, UnicodeString());
    name = replaceAll(itemPatterns.registerCode.get(), name, UnicodeString());
    name = replaceAll(itemPatterns.longDigitRun.get(), name, UnicodeString());
    name = trimmed(replaceAll(itemPatterns.whitespaceRunOfTwo.get(), name, UnicodeString(u" ")));
    // Trailing tax and food-stamp flags ('BANANAS 1.99 F').
    while (name.endsWith(UnicodeString(u" E")) || name.endsWith(UnicodeString(u" F"))
           || name.endsWith(UnicodeString(u" K"))) {
        name.truncate(name.length() - 2);
        name = trimmed(name);
    }
    return name;
}

std::optional<UnicodeString> ReceiptParser::sanitizeItemName(const UnicodeString& candidate) const
{
    UnicodeString n = replaceAll(itemPatterns.bulletSigns.get(), candidate, UnicodeString(u" "));
    n = trimmed(replaceAll(itemPatterns.whitespaceRunOfTwo.get(), n, UnicodeString(u" ")));
    n = trimmed(replaceAll(itemPatterns.trailingAmount.get(), n, UnicodeString()));

    const int length = characterCount(n);
    if (length < 2 || length > 44 || countLetters(n) < 2)
        return std::nullopt;

    int numberCharacters = 0;
    int wordCharacters = 0;
    for (int32_t i = 0; i < n.length();) {
        const UChar32 c = n.char32At(i);
        const bool number = isNumberCharacter(c);
        if (number)
            ++numberCharacters;
        if (number || isLetter(c))
            ++wordCharacters;
        i += U16_LENGTH(c);
    }
    if (static_cast<double>(numberCharacters) / static_cast<double>(std::max(wordCharacters, 1)) > 0.55)
        return std::nullopt;

    if (n.indexOf(u'#') >= 0)
        return std::nullopt;

    UnicodeString upper(n);
    upper.toUpper(icu::Locale::getRoot());
    if (containsAnyOf(upper, {u" OP", u" TR", u" TE"}))
        return std::nullopt;

    const UnicodeString l = loweredText(n);
    if (isLikelyNonItemLine(l) || isLikelyColumnLabelName(l) || isLikelyTableColumnHeaderLine(n, l)
        || isLikelyAddressLikeLine(n, l))
        return std::nullopt;

    if (find(dateRegex.get(), n) || find(phoneRegex.get(), n))
        return std::nullopt;

    return replaceAll(itemPatterns.whitespaceRunOfTwo.get(), n, UnicodeString(u" "));
}

bool ReceiptParser::isLikelyCatalogItemLine(const UnicodeString& text, const UnicodeString& lowered) const
{
    const int length = characterCount(text);
    if (!find(itemPatterns.sixDigitRun.get(), text) || length < 4 || length > 48 || countLetters(text) < 3)
        return false;
    if (containsSummaryKeyword(lowered) || containsAnyEntry(lowered, nonItemKeywords))
        return false;
    if (containsAnyOf(lowered, {u"member", u"wholesale", u"green town"}))
        return false;
    if (find(dateRegex.get(), text) || find(timeRegex.get(), text) || find(phoneRegex.get(), text))
        return false;
    for (const UnicodeString& word : words(lowered)) {
        if (word.countChar32() < 3)
            continue;
        bool lettersOnly = true;
        for (int32_t i = 0; i < word.length();) {
            const UChar32 c = word.char32At(i);
            if (!isLetter(c)) {
                lettersOnly = false;
                break;
            }
            i += U16_LENGTH(c);
        }
        if (lettersOnly)
            return true;
    }
    return false;
}

bool ReceiptParser::isLikelyItemNameLine(const UnicodeString& text, const UnicodeString& lowered) const
{
    const int length = characterCount(text);
    if (length < 2 || length > 32 || countLetters(text) < 2)
        return false;
    if (text.indexOf(u'#') >= 0)
        return false;
    if (isLikelyColumnLabelName(lowered) || isLikelyTableColumnHeaderLine(text, lowered)
        || isLikelyAddressLikeLine(text, lowered))
        return false;
    const bool articleNumber = find(itemPatterns.sixDigitRun.get(), text);
    if (articleNumber && contains(lowered, UnicodeString(u"member")))
        return false;
    if (articleNumber)
        return isLikelyCatalogItemLine(text, lowered);
    if (bestStrictItemPriceToken(text))
        return false;
    if (containsSummaryKeyword(lowered) || containsAnyEntry(lowered, nonItemKeywords)
        || containsAnyEntry(lowered, headerNoiseKeywords))
        return false;
    if (find(itemPatterns.registerLine.get(), lowered))
        return false;
    if (find(dateRegex.get(), text) || find(timeRegex.get(), text) || find(phoneRegex.get(), text))
        return false;
    return words(lowered).size() < 5;
}

bool ReceiptParser::isInlineTableHeaderLine(const UnicodeString& lowered) const
{
    UnicodeString t = trimmed(collapsed(lowered));
    t.findAndReplace(UnicodeString(u"-"), UnicodeString(u" "));
    const std::set<UnicodeString> w = wordSet(t);
    if (w.empty())
        return false;
    return holdsAnyOf(w, {u"qty", u"quantity"}) && holdsAnyOf(w, {u"description", u"item", u"product"})
           && holdsAnyOf(w, {u"price"}) && holdsAnyOf(w, {u"amount", u"total"});
}

std::optional<int> ReceiptParser::findInlineTableHeaderIndex(const QList<ReceiptLine>& lines, int upperBound) const
{
    const int end = std::min(upperBound, static_cast<int>(lines.size()));
    for (int i = 0; i < end; ++i) {
        if (isInlineTableHeaderLine(loweredText(lines[i].text)))
            return i;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Start of the item section

int ReceiptParser::detectItemSectionStartIndex(const QList<ReceiptLine>& lines, int upperBound) const
{
    const int bound = std::min(upperBound, static_cast<int>(lines.size()));
    if (bound < 1)
        return 0;

    // After an inline table header: the line below it.
    if (const std::optional<int> header = findInlineTableHeaderIndex(lines, bound))
        return std::min(*header + 1, bound - 1);

    std::vector<UnicodeString> lowered;
    lowered.reserve(static_cast<std::size_t>(bound));
    for (int i = 0; i < bound; ++i)
        lowered.push_back(loweredText(lines[i].text));

    // A register line ('ST# 02117 OP# 009 TE# 06 TR# 0634') opens the items itself.
    for (int i = 0; i < bound; ++i) {
        if (find(itemPatterns.registerLine.get(), lowered[i]))
            return i;
    }

    // Two consecutive lines that start with a small quantity ('2 BANANAS').
    std::vector<char> quantityLine(static_cast<std::size_t>(bound), 0);
    for (int i = 0; i < bound; ++i) {
        const UnicodeString& text = lines[i].text;
        quantityLine[i] = !isLikelyNonItemLine(lowered[i]) && !isLikelyAddressLikeLine(text, lowered[i])
                          && !find(strictPriceRegex.get(), text)
                          && find(itemPatterns.leadingSmallQuantity.get(), text);
    }
    for (int p = 0; p + 1 < bound; ++p) {
        if (quantityLine[p] && quantityLine[p + 1])
            return p;
    }

    // Catalogue lines: at least two among a line and the four after it.
    std::vector<char> catalogLine(static_cast<std::size_t>(bound), 0);
    for (int i = 0; i < bound; ++i)
        catalogLine[i] = isLikelyCatalogItemLine(lines[i].text, lowered[i]);
    for (int k = 0; k < bound; ++k) {
        if (!catalogLine[k])
            continue;
        int count = 0;
        for (int m = k; m <= std::min(k + 4, bound - 1); ++m)
            count += catalogLine[m] ? 1 : 0;
        if (count >= 2)
            return k;
    }

    // A name line with a plausible price on it or on one of the two lines below.
    for (int j = 0; j < bound; ++j) {
        if (!isLikelyItemNameLine(lines[j].text, lowered[j]))
            continue;
        for (int m = j; m <= std::min(j + 2, bound - 1); ++m) {
            const std::optional<PriceToken> token = bestStrictItemPriceToken(lines[m].text);
            if (token && isPlausibleItemPrice(*token, lines[m].text))
                return j;
        }
    }
    return 0;
}
