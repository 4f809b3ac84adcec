#pragma once

// Text helpers of the item readers. The item readers look at every line several times, so the
// white-space rules are done by hand here rather than with a pattern; each gives exactly what the
// pattern named beside it gives.

#include "ReceiptParser.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <string>

namespace item_text {

// What "\s" matches.
inline bool isSpace(UChar32 c)
{
    if (c < 0x80)
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    return ReceiptParser::isWhitespaceOrNewline(c);
}

// Every run of white space replaced by one blank (the pattern "\s+"), when `minimumRun` is 1;
// only runs of two or more (the pattern "\s{2,}") when it is 2.
inline icu::UnicodeString collapsedRuns(const icu::UnicodeString& text, int minimumRun = 1)
{
    const int32_t length = text.length();
    // Most texts are already collapsed: no white space but single blanks.
    bool unchanged = true;
    bool previousSpace = false;
    for (int32_t i = 0; i < length && unchanged;) {
        const UChar32 c = text.char32At(i);
        const bool space = isSpace(c);
        if (space && (previousSpace || (minimumRun == 1 && c != u' ')))
            unchanged = false;
        previousSpace = space;
        i += U16_LENGTH(c);
    }
    if (unchanged)
        return text;

    std::u16string out;
    out.reserve(static_cast<std::size_t>(length));
    int32_t i = 0;
    while (i < length) {
        const UChar32 c = text.char32At(i);
        const int32_t width = U16_LENGTH(c);
        if (!isSpace(c)) {
            for (int32_t k = 0; k < width; ++k)
                out.push_back(text.charAt(i + k));
            i += width;
            continue;
        }
        const int32_t runStart = i;
        int run = 0;
        while (i < length) {
            const UChar32 s = text.char32At(i);
            if (!isSpace(s))
                break;
            ++run;
            i += U16_LENGTH(s);
        }
        if (run >= minimumRun) {
            out.push_back(u' ');
        } else {
            for (int32_t k = runStart; k < i; ++k)
                out.push_back(text.charAt(k));
        }
    }
    return icu::UnicodeString(out.data(), static_cast<int32_t>(out.size()));
}

inline bool isAscii(const icu::UnicodeString& text)
{
    const char16_t* units = text.getBuffer();
    for (int32_t i = 0; i < text.length(); ++i) {
        if (units[i] >= 0x80)
            return false;
    }
    return true;
}

// Full Unicode lower-casing. Plain ASCII text is lower-cased by hand, which gives the same result.
inline icu::UnicodeString lowerCased(const icu::UnicodeString& text)
{
    icu::UnicodeString result(text);
    if (isAscii(text)) {
        for (int32_t i = 0; i < result.length(); ++i) {
            const char16_t c = result.charAt(i);
            if (c >= u'A' && c <= u'Z')
                result.setCharAt(i, static_cast<char16_t>(c + 32));
        }
    } else {
        result.toLower(icu::Locale::getRoot());
    }
    return result;
}

// Full Unicode lower-casing, then collapsing: the lowered text of a line.
inline icu::UnicodeString lowered(const icu::UnicodeString& text) { return collapsedRuns(lowerCased(text)); }

// A needle for the plain searches, without copying it.
inline icu::UnicodeString literal(const char16_t* text) { return icu::UnicodeString(true, text, -1); }

// Collapsed and trimmed, with every "-" replaced by a blank when `dashesAsBlanks` is set.
inline icu::UnicodeString normalizedLabel(const icu::UnicodeString& text, bool dashesAsBlanks)
{
    icu::UnicodeString result = ReceiptParser::trimmed(collapsedRuns(text));
    if (dashesAsBlanks)
        result.findAndReplace(icu::UnicodeString(u"-"), icu::UnicodeString(u" "));
    return result;
}

// Whether the text holds a character that "\d" matches; patterns that need a digit cannot match
// without one.
inline bool hasDigit(const icu::UnicodeString& text)
{
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        if (u_isdigit(c))
            return true;
        i += U16_LENGTH(c);
    }
    return false;
}

// Whether a line can hold a strict amount: that needs digits and a "." or ",".
inline bool mayHoldStrictPrice(const icu::UnicodeString& text)
{
    return hasDigit(text) && (text.indexOf(u'.') >= 0 || text.indexOf(u',') >= 0);
}

// A search for a pattern that cannot match without a digit.
inline bool findNeedingDigit(const icu::RegexPattern* pattern, const icu::UnicodeString& text)
{
    return hasDigit(text) && ReceiptParser::find(pattern, text);
}

// Whether the text holds a run of at least `count` characters that "\d" matches.
inline bool hasDigitRun(const icu::UnicodeString& text, int count)
{
    int run = 0;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        run = u_isdigit(c) ? run + 1 : 0;
        if (run >= count)
            return true;
        i += U16_LENGTH(c);
    }
    return false;
}

// Whether the first character that is no white space is one that "\d" matches.
inline bool startsWithDigit(const icu::UnicodeString& text)
{
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        if (!isSpace(c))
            return u_isdigit(c);
        i += U16_LENGTH(c);
    }
    return false;
}

// Whether the last character is one that "\d" matches.
inline bool endsWithDigit(const icu::UnicodeString& text)
{
    if (text.isEmpty())
        return false;
    return u_isdigit(text.char32At(text.moveIndex32(text.length(), -1)));
}

// Whether the text contains any of the given UTF-16 units.
inline bool containsAnyChar(const icu::UnicodeString& text, const char16_t* units)
{
    for (const char16_t* u = units; *u; ++u) {
        if (text.indexOf(*u) >= 0)
            return true;
    }
    return false;
}

// Whether the text contains any of the needles.
inline bool containsAny(const icu::UnicodeString& text, std::initializer_list<const char16_t*> needles)
{
    for (const char16_t* needle : needles) {
        if (text.indexOf(literal(needle)) >= 0)
            return true;
    }
    return false;
}

// Whether a lowered text can satisfy containsSummaryKeyword(): every keyword it looks for
// contains one of these pieces.
inline bool mayHoldSummaryKeyword(const icu::UnicodeString& lowered)
{
    return containsAny(lowered, {u"total", u"tax", u"vat", u"gst", u"tip", u"gratuity", u"tender", u"change", u"fee",
                                 u"amount", u"balance"});
}

// Whether a line can satisfy isLikelyAddressLikeLine(): it holds a street word, starts with a
// digit after white space, or holds a comma.
inline bool mayBeAddress(const icu::UnicodeString& text, const icu::UnicodeString& lowered)
{
    if (containsAny(lowered, {u" ste ", u" suite ", u" street", u" st ", u" avenue", u" ave ", u" blvd", u" road"}))
        return true;
    if (text.indexOf(u',') >= 0)
        return true;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        if (!isSpace(c))
            return u_isdigit(c);
        i += U16_LENGTH(c);
    }
    return false;
}

// The number of characters that are no white space, up to `limit` + 1.
inline int nonSpaceCount(const icu::UnicodeString& text, int limit)
{
    int count = 0;
    for (int32_t i = 0; i < text.length() && count <= limit;) {
        const UChar32 c = text.char32At(i);
        if (!isSpace(c))
            ++count;
        i += U16_LENGTH(c);
    }
    return count;
}

// Searches for the patterns of dates, times and phone numbers, skipped where the text lacks
// what they need: a date needs "/" or "-", a time ":" or ".", a phone number ten digits.
inline bool findDate(const icu::RegexPattern* pattern, const icu::UnicodeString& text)
{
    return containsAnyChar(text, u"/-") && findNeedingDigit(pattern, text);
}

inline bool findTime(const icu::RegexPattern* pattern, const icu::UnicodeString& text)
{
    return containsAnyChar(text, u":.") && findNeedingDigit(pattern, text);
}

inline bool findPhone(const icu::RegexPattern* pattern, const icu::UnicodeString& text)
{
    int digits = 0;
    for (int32_t i = 0; i < text.length() && digits < 10;) {
        const UChar32 c = text.char32At(i);
        if (u_isdigit(c))
            ++digits;
        i += U16_LENGTH(c);
    }
    return digits >= 10 && ReceiptParser::find(pattern, text);
}

// The parser's predicates behind the quick tests above.
inline bool summaryKeyword(const ReceiptParser& parser, const icu::UnicodeString& lowered)
{
    return mayHoldSummaryKeyword(lowered) && parser.containsSummaryKeyword(lowered);
}

inline bool addressLike(const ReceiptParser& parser, const icu::UnicodeString& text, const icu::UnicodeString& lowered)
{
    return mayBeAddress(text, lowered) && parser.isLikelyAddressLikeLine(text, lowered);
}

// A column header line names a price column.
inline bool columnHeaderLike(const ReceiptParser& parser, const icu::UnicodeString& text,
                             const icu::UnicodeString& lowered)
{
    return lowered.indexOf(icu::UnicodeString(u"price")) >= 0 && parser.isLikelyTableColumnHeaderLine(text, lowered);
}

}  // namespace item_text
