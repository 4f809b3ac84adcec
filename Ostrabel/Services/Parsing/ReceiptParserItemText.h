#pragma once

// Text helpers of the item readers. The item readers look at every line several times, so the
// white-space rules and the quick tests that decide whether a pattern can match at all are done
// by hand here; each gives exactly what the pattern or rule named beside it gives.

#include "Ostrabel/Services/Parsing/ReceiptParser.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace item_text {

// Calls `visit` with each code point of the text (a lone surrogate stands for itself) until it
// returns false.
template <typename Visit> inline void forEachCodePoint(const icu::UnicodeString& text, Visit&& visit)
{
    const char16_t* units = text.getBuffer();
    if (!units)
        return;
    const int32_t length = text.length();
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U16_NEXT(units, i, length, c);
        if (!visit(c))
            return;
    }
}

// What "\s" matches.
inline bool isSpace(UChar32 c)
{
    if (c < 0x80)
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    return ReceiptParser::isWhitespaceOrNewline(c);
}

// What "\d" matches.
inline bool isDigit(UChar32 c)
{
    if (c < 0x80)
        return c >= u'0' && c <= u'9';
    return u_isdigit(c);
}

// The letter and number-character properties of the shared text rules.
inline bool isLetter(UChar32 c)
{
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    return ReceiptParser::isLetter(c);
}

inline bool isNumberCharacter(UChar32 c)
{
    if (c < 0x80)
        return c >= u'0' && c <= u'9';
    return ReceiptParser::isNumberCharacter(c);
}

// Every run of white space replaced by one blank (the pattern "\s+"), when `minimumRun` is 1;
// only runs of two or more (the pattern "\s{2,}") when it is 2.
inline icu::UnicodeString collapsedRuns(const icu::UnicodeString& text, int minimumRun = 1)
{
    // Most texts are already collapsed: no white space but single blanks.
    bool unchanged = true;
    bool previousSpace = false;
    forEachCodePoint(text, [&](UChar32 c) {
        const bool space = isSpace(c);
        if (space && (previousSpace || (minimumRun == 1 && c != u' ')))
            unchanged = false;
        previousSpace = space;
        return unchanged;
    });
    if (unchanged)
        return text;

    std::u16string out;
    out.reserve(static_cast<std::size_t>(text.length()));
    std::u16string run;
    int runLength = 0;
    auto flush = [&] {
        if (runLength >= minimumRun)
            out.push_back(u' ');
        else
            out += run;
        run.clear();
        runLength = 0;
    };
    forEachCodePoint(text, [&](UChar32 c) {
        char16_t units[2];
        int32_t width = 0;
        U16_APPEND_UNSAFE(units, width, c);
        if (isSpace(c)) {
            run.append(units, static_cast<std::size_t>(width));
            ++runLength;
        } else {
            if (runLength > 0)
                flush();
            out.append(units, static_cast<std::size_t>(width));
        }
        return true;
    });
    if (runLength > 0)
        flush();
    return icu::UnicodeString(out.data(), static_cast<int32_t>(out.size()));
}

inline bool isAscii(const icu::UnicodeString& text)
{
    const char16_t* units = text.getBuffer();
    for (int32_t i = 0; units && i < text.length(); ++i) {
        if (units[i] >= 0x80)
            return false;
    }
    return true;
}

// Full Unicode lower-casing. Plain ASCII text is lower-cased by hand, which gives the same result.
inline icu::UnicodeString lowerCased(const icu::UnicodeString& text)
{
    if (isAscii(text)) {
        const int32_t length = text.length();
        icu::UnicodeString result;
        char16_t* out = result.getBuffer(length);
        if (!out)
            return text;
        for (int32_t i = 0; i < length; ++i) {
            const char16_t c = text.charAt(i);
            out[i] = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
        }
        result.releaseBuffer(length);
        return result;
    }
    icu::UnicodeString result(text);
    result.toLower(icu::Locale::getRoot());
    return result;
}

// Full Unicode lower-casing, then collapsing: the lowered text of a line.
inline icu::UnicodeString lowered(const icu::UnicodeString& text)
{
    return collapsedRuns(lowerCased(text));
}

// A needle for the plain searches, without copying it.
inline icu::UnicodeString literal(const char16_t* text)
{
    return icu::UnicodeString(true, text, -1);
}

// Collapsed and trimmed, with every "-" replaced by a blank when `dashesAsBlanks` is set.
inline icu::UnicodeString normalizedLabel(const icu::UnicodeString& text, bool dashesAsBlanks)
{
    icu::UnicodeString result = ReceiptParser::trimmed(collapsedRuns(text));
    if (dashesAsBlanks && result.indexOf(u'-') >= 0)
        result.findAndReplace(icu::UnicodeString(u"-"), icu::UnicodeString(u" "));
    return result;
}

// Whether the text holds a character that "\d" matches; patterns that need a digit cannot match
// without one.
inline bool hasDigit(const icu::UnicodeString& text)
{
    bool found = false;
    forEachCodePoint(text, [&](UChar32 c) {
        found = isDigit(c);
        return !found;
    });
    return found;
}

// Whether the text holds a run of at least `count` characters that "\d" matches.
inline bool hasDigitRun(const icu::UnicodeString& text, int count)
{
    int run = 0;
    bool found = false;
    forEachCodePoint(text, [&](UChar32 c) {
        run = isDigit(c) ? run + 1 : 0;
        found = run >= count;
        return !found;
    });
    return found;
}

// Whether the first character that is no white space is one that "\d" matches.
inline bool startsWithDigit(const icu::UnicodeString& text)
{
    bool digit = false;
    forEachCodePoint(text, [&](UChar32 c) {
        if (isSpace(c))
            return true;
        digit = isDigit(c);
        return false;
    });
    return digit;
}

// What "^\s*\d{1,2}\s+[A-Za-z]" finds: white space, one or two digits, white space, a letter.
inline bool startsWithSmallQuantityAndWord(const icu::UnicodeString& text)
{
    enum class Step { leadingSpace, digits, gap } step = Step::leadingSpace;
    int digits = 0;
    bool found = false;
    forEachCodePoint(text, [&](UChar32 c) {
        switch (step) {
        case Step::leadingSpace:
            if (isSpace(c))
                return true;
            if (!isDigit(c))
                return false;
            step = Step::digits;
            digits = 1;
            return true;
        case Step::digits:
            if (isDigit(c))
                return ++digits <= 2;
            if (!isSpace(c))
                return false;
            step = Step::gap;
            return true;
        case Step::gap:
            if (isSpace(c))
                return true;
            found = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
            return false;
        }
        return false;
    });
    return found;
}

// Whether the last character is one that "\d" matches.
inline bool endsWithDigit(const icu::UnicodeString& text)
{
    if (text.isEmpty())
        return false;
    return isDigit(text.char32At(text.moveIndex32(text.length(), -1)));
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
        if (ReceiptParser::contains(text, literal(needle)))
            return true;
    }
    return false;
}

// Whether a line can hold a strict amount: that needs digits and a "." or ",".
inline bool mayHoldStrictPrice(const icu::UnicodeString& text)
{
    return (text.indexOf(u'.') >= 0 || text.indexOf(u',') >= 0) && hasDigit(text);
}

// A search for a pattern that cannot match without a digit.
inline bool findNeedingDigit(const icu::RegexPattern* pattern, const icu::UnicodeString& text)
{
    return hasDigit(text) && ReceiptParser::find(pattern, text);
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
    forEachCodePoint(text, [&](UChar32 c) {
        if (isDigit(c))
            ++digits;
        return digits < 10;
    });
    return digits >= 10 && ReceiptParser::find(pattern, text);
}

// Whether the lowered text of `text` (see ReceiptParser::loweredText) can hold `word`, a word of
// lower-case ASCII letters. For an ASCII text it does exactly when the text holds the word in any
// case (lowering maps A to Z one to one and collapsing touches white space only); other texts
// always may.
inline bool mayLowerToHold(const icu::UnicodeString& text, std::u16string_view word)
{
    const int32_t length = text.length();
    const auto size = static_cast<int32_t>(word.size());
    for (int32_t i = 0; i < length; ++i) {
        if (text.charAt(i) >= 0x80)
            return true;
    }
    for (int32_t i = 0; i + size <= length; ++i) {
        int32_t k = 0;
        while (k < size && (text.charAt(i + k) | 0x20) == word[static_cast<std::size_t>(k)])
            ++k;
        if (k == size)
            return true;
    }
    return false;
}

// Whether an ASCII text holds, in any case, one of the two-letter words given as upper-case pairs
// ("OPTE" for "OP" and "TE"). A case-insensitive pattern that needs one of those words can match
// an ASCII text only when this holds; other texts are always searched (case folding reaches
// beyond ASCII there: "\u017F" folds to "s").
inline bool mayHoldLetterPair(const icu::UnicodeString& text, std::u16string_view pairs)
{
    const int32_t length = text.length();
    for (int32_t i = 0; i < length; ++i) {
        if (text.charAt(i) >= 0x80)
            return true;
    }
    for (int32_t i = 0; i + 1 < length; ++i) {
        const char16_t a = text.charAt(i) >= u'a' && text.charAt(i) <= u'z' ? text.charAt(i) - 32 : text.charAt(i);
        const char16_t b
            = text.charAt(i + 1) >= u'a' && text.charAt(i + 1) <= u'z' ? text.charAt(i + 1) - 32 : text.charAt(i + 1);
        for (std::size_t k = 0; k + 1 < pairs.size(); k += 2) {
            if (a == pairs[k] && b == pairs[k + 1])
                return true;
        }
    }
    return false;
}

// Whether the register code pattern ("\b(?:OP|TE|ST|TR)\s*#?\s*\d+\b", case-insensitive) can
// match: it needs a digit and one of its words.
inline bool mayHoldRegisterCode(const icu::UnicodeString& text)
{
    return hasDigit(text) && mayHoldLetterPair(text, u"OPTESTTR");
}

// Whether the store-and-trail pattern ("\bST ... \bTR ...", case-insensitive) can match: it needs
// a digit and both of its words.
inline bool mayHoldStoreAndTrailNumbers(const icu::UnicodeString& text)
{
    return hasDigit(text) && mayHoldLetterPair(text, u"ST") && mayHoldLetterPair(text, u"TR");
}

// Whether a line can satisfy isLikelyAddressLikeLine(): it holds a street word, starts with a
// digit after white space, or holds a comma.
inline bool mayBeAddress(const icu::UnicodeString& text, const icu::UnicodeString& lowered)
{
    static const KeywordSet streetWords { u" ste ", u" suite ", u" street", u" st ", u" avenue", u" ave ", u" blvd",
        u" road" };
    return text.indexOf(u',') >= 0 || startsWithDigit(text) || streetWords.foundIn(lowered);
}

// The number of characters that are no white space, counted up to `limit` + 1.
inline int nonSpaceCount(const icu::UnicodeString& text, int limit)
{
    int count = 0;
    forEachCodePoint(text, [&](UChar32 c) {
        if (!isSpace(c))
            ++count;
        return count <= limit;
    });
    return count;
}

// Whether the first character that is no white space is one of the given UTF-16 units; a label
// that the text must equal once collapsed and trimmed starts with one of them.
inline bool startsWithOneOf(const icu::UnicodeString& text, const char16_t* units)
{
    bool found = false;
    forEachCodePoint(text, [&](UChar32 c) {
        if (isSpace(c))
            return true;
        for (const char16_t* u = units; *u; ++u)
            found = found || c == *u;
        return false;
    });
    return found;
}

// The parser's predicates behind the quick tests above.
inline bool summaryKeyword(const ReceiptParser& parser, const icu::UnicodeString& lowered)
{
    // Every keyword the predicate looks for contains one of these pieces.
    static const KeywordSet pieces { u"total", u"tax", u"vat", u"gst", u"tip", u"gratuity", u"tender", u"change",
        u"fee", u"amount", u"balance" };
    return pieces.foundIn(lowered) && parser.containsSummaryKeyword(lowered);
}

inline bool addressLike(const ReceiptParser& parser, const icu::UnicodeString& text, const icu::UnicodeString& lowered)
{
    return mayBeAddress(text, lowered) && parser.isLikelyAddressLikeLine(text, lowered);
}

// A column header line names a price column.
inline bool columnHeaderLike(
    const ReceiptParser& parser, const icu::UnicodeString& text, const icu::UnicodeString& lowered)
{
    return ReceiptParser::contains(lowered, literal(u"price")) && parser.isLikelyTableColumnHeaderLine(text, lowered);
}

// Reads a run of ASCII digits as a decimal integer; none for anything else or for an overflow.
inline std::optional<std::int64_t> readDecimalInteger(const icu::UnicodeString& text)
{
    if (text.isEmpty() || text.length() > 18)
        return std::nullopt;
    std::int64_t value = 0;
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t c = text.charAt(i);
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

} // namespace item_text
