// Item names: the line tests the item readers share, the two operations that turn a line text
// into a clean item name or reject it, and the first line of the item section.

#include "Ostrabel/Services/Parsing/ReceiptParser.h"
#include "Ostrabel/Services/Parsing/ReceiptParserItemText.h"
#include "Ostrabel/Services/Parsing/ReceiptParserMemo.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <vector>

using icu::UnicodeString;

namespace {

// Each text is compiled once per process; every parser gets its own copy.
ItemPatterns::Pattern compilePattern(const char16_t* text, uint32_t flags = 0)
{
    return ReceiptParser::compilePattern(text, flags);
}

// Plain substring search without word boundaries: "member" is also found in "members". Case
// counts, so the needles must be written in the case of the text passed in.
bool containsAnyOf(const UnicodeString& text, std::initializer_list<const char16_t*> needles)
{
    for (const char16_t* needle : needles) {
        if (ReceiptParser::contains(text, item_text::literal(needle)))
            return true;
    }
    return false;
}

bool equalsAnyOf(const UnicodeString& text, std::initializer_list<std::u16string_view> candidates)
{
    // A bogus string is ICU's failed state and has no readable buffer, so it leaves before the
    // view is built.
    if (text.isBogus())
        return false;
    // Borrows the buffer of `text` without copying; it must not outlive this call.
    const std::u16string_view units(text.getBuffer(), static_cast<std::size_t>(text.length()));
    for (const std::u16string_view candidate : candidates) {
        if (units == candidate)
            return true;
    }
    return false;
}

// Compares whole words, unlike containsAnyOf: a set that holds "items" does not satisfy "item".
bool holdsAnyOf(const std::set<UnicodeString>& words, std::initializer_list<const char16_t*> candidates)
{
    for (const char16_t* candidate : candidates) {
        if (words.count(item_text::literal(candidate)) > 0)
            return true;
    }
    return false;
}

// The number of letters of the text.
int letterCount(const UnicodeString& text)
{
    int count = 0;
    item_text::forEachCodePoint(text, [&](UChar32 c) {
        count += item_text::isLetter(c) ? 1 : 0;
        return true;
    });
    return count;
}

// Whether the text, upper-cased, contains " OP", " TR" or " TE".
bool hasRegisterLetterPair(const UnicodeString& text)
{
    // Other scripts need full upper-casing, because the bit trick below holds for ASCII alone.
    if (!item_text::isAscii(text)) {
        UnicodeString upper(text);
        upper.toUpper(icu::Locale::getRoot());
        return containsAnyOf(upper, { u" OP", u" TR", u" TE" });
    }
    for (int32_t i = 0; i + 2 < text.length(); ++i) {
        if (text.charAt(i) != u' ')
            continue;
        // Clearing bit 0x20 turns "o" (0x6F) into "O" (0x4F) and leaves capitals alone.
        // Non-letters may change too, but none of them can land on the four letters compared here.
        const char16_t a = text.charAt(i + 1) & ~0x20;
        const char16_t b = text.charAt(i + 2) & ~0x20;
        if ((a == u'O' && b == u'P') || (a == u'T' && (b == u'R' || b == u'E')))
            return true;
    }
    return false;
}

} // namespace

// The amount patterns take a sign, a dollar sign and thousands groups, then exactly two decimals:
// "1,234.56" matches whole, while "1.999" does not match because a digit follows the second
// decimal. registerLine is written in lower case without the case-insensitive flag, so it must be
// run on lowered text; registerCode and storeAndTrailNumbers carry the flag and run on the text as
// printed.
ItemPatterns::ItemPatterns()
    : anyAmount(compilePattern(u"[-+]?\\$?(?:\\d{1,3}(?:[\\.,]\\d{3})+|\\d+)[\\.,]\\d{2}(?!\\d)"))
    , storeAndTrailNumbers(compilePattern(u"\\bST\\s*#?\\s*\\d+\\b.*?\\bTR\\s*#?\\s*\\d+\\b", UREGEX_CASE_INSENSITIVE))
    , registerCode(compilePattern(u"\\b(?:OP|TE|ST|TR)\\s*#?\\s*\\d+\\b", UREGEX_CASE_INSENSITIVE))
    , longDigitRun(compilePattern(u"\\b\\d{8,}\\b"))
    , trailingAmount(compilePattern(u"\\s+[-+]?\\$?(?:\\d{1,3}(?:[\\.,]\\d{3})+|\\d+)[\\.,]\\d{2}(?!\\d)$"))
    , registerLine(compilePattern(u"\\b(?:st|op|te|tr)\\s*#\\s*\\d+"))
    , leadingSmallQuantity(compilePattern(u"^\\s*\\d{1,2}\\s+[A-Za-z]"))
    , leadingQuantity(compilePattern(u"^\\s*(\\d{1,3})\\b"))
    , leadingQuantityPrefix(compilePattern(u"^\\s*\\d{1,3}\\s+"))
    , trailingRowAmount(compilePattern(u"\\s+[-+]?\\$?(?:\\d{1,3}(?:[\\.,]\\d{3})+|\\d+)[\\.,]\\d{2}(?!\\d)\\s*$"))
    , bareQuantity(compilePattern(u"^\\s*\\d{1,3}\\s*$"))
    , standaloneInteger(compilePattern(u"^\\d{1,3}$"))
{
}

ItemPatterns::~ItemPatterns() = default;

KeywordSet::KeywordSet(std::initializer_list<const char16_t*> needles)
{
    for (const char16_t* needle : needles)
        add(std::u16string(needle));
}

// Files the needle under its first unit, so that foundIn compares at each position just the
// needles that can start there. Needles that are empty or start outside ASCII have no slot in the
// table and go to a list searched one by one.
void KeywordSet::add(std::u16string needle)
{
    const std::size_t index = m_needles.size();
    if (!needle.empty() && needle.front() < 128) {
        m_byFirstUnit[needle.front()].push_back(index);
        // One bit per ASCII unit, spread over 64-bit words: "p" is 112, so it sets bit 48 of word
        // 1.
        m_firstUnits[needle.front() / 64] |= std::uint64_t(1) << (needle.front() % 64);
    } else
        m_others.push_back(index);
    // Comes last because the move empties `needle`, whose first unit is read above; `index` was
    // taken before the list grew and so names this entry.
    m_needles.push_back(std::move(needle));
}

// Passes over the text once, however many needles there are. No case folding takes place: callers
// give lowered text and lower-case needles.
bool KeywordSet::foundIn(const UnicodeString& text) const
{
    const char16_t* units = text.getBuffer();
    const std::size_t length = static_cast<std::size_t>(std::max(text.length(), 0));
    if (units) {
        for (std::size_t i = 0; i < length; ++i) {
            const char16_t c = units[i];
            // The range test must come first, since both tables are indexed by `c` and cover ASCII
            // alone. The bit test then dismisses most characters without touching the index lists.
            if (c >= 128 || ((m_firstUnits[c / 64] >> (c % 64)) & 1) == 0)
                continue;
            for (const std::size_t index : m_byFirstUnit[c]) {
                const std::u16string& needle = m_needles[index];
                // The first unit matches; most candidates fail at the second, looked at first.
                if (needle.size() > length - i || (needle.size() > 1 && units[i + 1] != needle[1]))
                    continue;
                if (std::u16string_view(units + i, needle.size()) == needle)
                    return true;
            }
        }
    }
    // These needles have no entry in the table, so each takes a search of its own over the whole
    // text.
    for (const std::size_t index : m_others) {
        const std::u16string& needle = m_needles[index];
        if (text.indexOf(needle.data(), static_cast<int32_t>(needle.size()), 0) >= 0)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Text measures

int ReceiptParser::characterCount(const UnicodeString& text)
{
    // Below U+0300 every UTF-16 unit is a character of its own, except a carriage return
    // followed by a line feed.
    bool simple = true;
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t c = text.charAt(i);
        // Combining marks start at U+0300: "e" followed by U+0301 is two units but one character.
        // A lone carriage return also takes the slow way, which sorts out whether a line feed
        // belongs to it.
        if (c >= 0x0300 || c == u'\r') {
            simple = false;
            break;
        }
    }
    if (simple)
        return text.length();

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Code points are the fallback measure; they can exceed the visible characters but keep the
    // length limits working.
    if (U_FAILURE(status) || !iterator)
        return text.countChar32();
    iterator->setText(text);
    int count = 0;
    for (int32_t position = iterator->next(); position != icu::BreakIterator::DONE; position = iterator->next())
        ++count;
    return count;
}

// Anything that is neither letter nor number character ends a word, so "M&M'S 12CT" gives "M",
// "M", "S" and "12CT". Case is kept; callers that compare words pass lowered text.
QList<UnicodeString> ReceiptParser::words(const UnicodeString& text)
{
    QList<UnicodeString> result;
    UnicodeString current;
    item_text::forEachCodePoint(text, [&](UChar32 c) {
        if (item_text::isLetter(c) || item_text::isNumberCharacter(c)) {
            current.append(c);
        } else if (!current.isEmpty()) {
            result.append(current);
            current.remove();
        }
        return true;
    });
    // A word that reaches the end of the text has no separator after it to close it.
    if (!current.isEmpty())
        result.append(current);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Line tests

bool ReceiptParser::isLikelyNonItemLine(const UnicodeString& lowered) const
{
    return rememberedLabelTest(lowered, LabelTest::nonItem,
        [&] { return item_text::summaryKeyword(*this, lowered) || itemPatterns.nonItems.foundIn(lowered); });
}

bool ReceiptParser::isLikelyColumnLabelName(const UnicodeString& lowered) const
{
    // The letters are the initials of all the labels below, and the limit fits the longest, "item
    // description", with its 15 non-blank characters plus a dash. A new label with another initial
    // or a greater length needs this line changed as well, or it is turned away here.
    if (!item_text::startsWithOneOf(lowered, u"dpqsiual") || item_text::nonSpaceCount(lowered, 16) > 16)
        return false; // no label starts so, or longer than every label, a dash included
    const UnicodeString t = item_text::normalizedLabel(lowered, true);
    return equalsAnyOf(t,
        { u"description", u"price", u"qty", u"quantity", u"subtotal", u"item", u"items", u"unit", u"amount",
            u"unit price", u"line total", u"item description" });
}

// Cuts everything that is not name out of an item line, in an order that matters; the result may
// be empty. "BANANAS 1.99 F" with the price "1.99" becomes "BANANAS  F", then "BANANAS F", then
// "BANANAS". Whether what remains is a usable name is left to sanitizeItemName.
UnicodeString ReceiptParser::cleanedItemName(const UnicodeString& text, const UnicodeString& priceRaw) const
{
    UnicodeString name(text);
    if (!priceRaw.isEmpty())
        name.findAndReplace(priceRaw, UnicodeString());
    // Quantities ('2 x', '3@'), further amounts, register codes and article numbers. Each pattern
    // needs a digit, a quantity also a times sign and an amount a "." or ",".
    if (item_text::hasDigit(name) && item_text::containsAnyChar(name, u"xX\u00D7@"))
        name = replaceAll(quantityRegex.get(), name, UnicodeString());
    if (item_text::hasDigit(name) && item_text::containsAnyChar(name, u".,"))
        name = replaceAll(itemPatterns.anyAmount.get(), name, UnicodeString());
    // Must precede the single register codes. This pattern removes the whole stretch from ST to
    // TR, including what lies between; had the step below removed "ST# 02117" and "TR# 0634"
    // first, it would find nothing and the middle would stay in the name.
    if (item_text::mayHoldStoreAndTrailNumbers(name))
        name = replaceAll(itemPatterns.storeAndTrailNumbers.get(), name, UnicodeString());
    if (item_text::mayHoldRegisterCode(name))
        name = replaceAll(itemPatterns.registerCode.get(), name, UnicodeString());
    if (item_text::hasDigitRun(name, 8)) // "\b\d{8,}\b" needs eight digits in a row
        name = replaceAll(itemPatterns.longDigitRun.get(), name, UnicodeString());
    // The cuts above leave gaps. They are closed first, so that a trailing flag stands one blank
    // behind the name, where the loop below looks for it.
    name = trimmed(item_text::collapsedRuns(name, 2));
    // Trailing tax and food-stamp flags ('BANANAS 1.99 F').
    while (name.endsWith(item_text::literal(u" E")) || name.endsWith(item_text::literal(u" F"))
        || name.endsWith(item_text::literal(u" K"))) {
        // Two units go: the blank and the letter. Several flags come off one per round, "MILK E F"
        // to "MILK E" to "MILK"; the trim makes the next one the end of the text again.
        name.truncate(name.length() - 2);
        name = trimmed(name);
    }
    return name;
}

// The candidate text is the only key handed over with the computation, so the answer must not come
// to depend on the line's position or its neighbours.
std::optional<UnicodeString> ReceiptParser::sanitizeItemName(const UnicodeString& candidate) const
{
    return rememberedFact(candidate, &TextFacts::name, [&] { return computeItemName(candidate); });
}

// Cleans first and tests afterwards, so every test sees the name as it would be returned. A single
// failed test gives none; no attempt is made to repair the text further.
std::optional<UnicodeString> ReceiptParser::computeItemName(const UnicodeString& candidate) const
{
    // Bullets and asterisks ("[*•·]") become blanks.
    UnicodeString n(candidate);
    for (int32_t i = 0; i < n.length(); ++i) {
        const char16_t c = n.charAt(i);
        // A blank instead of a deletion keeps "A*B" two words, and the unchanged length keeps the
        // loop's index right.
        if (c == u'*' || c == 0x2022 || c == 0x00B7)
            n.setCharAt(i, u' ');
    }
    n = trimmed(item_text::collapsedRuns(n, 2));
    // The amount pattern is anchored at the end and ends in a digit, so other texts skip the
    // search. "MILK 3.99" becomes "MILK".
    if (item_text::endsWithDigit(n))
        n = trimmed(replaceAll(itemPatterns.trailingAmount.get(), n, UnicodeString()));

    int letters = 0;
    int numberCharacters = 0;
    int wordCharacters = 0;
    item_text::forEachCodePoint(n, [&](UChar32 c) {
        const bool letter = item_text::isLetter(c);
        const bool number = item_text::isNumberCharacter(c);
        letters += letter ? 1 : 0;
        numberCharacters += number ? 1 : 0;
        wordCharacters += (letter || number) ? 1 : 0;
        return true;
    });
    const int length = characterCount(n);
    if (length < 2 || length > 44 || letters < 2)
        return std::nullopt;
    // Rejects texts that are mostly numbers. "7UP 12345" has 6 number characters among 8 and fails
    // at 0.75; "V8 JUICE 64" has 3 among 9 and passes at 0.33.
    if (static_cast<double>(numberCharacters) / static_cast<double>(std::max(wordCharacters, 1)) > 0.55)
        return std::nullopt;

    if (n.indexOf(u'#') >= 0)
        return std::nullopt;

    if (hasRegisterLetterPair(n))
        return std::nullopt;

    // Lowered from the cleaned `n`, not from the candidate, so a bullet or trailing amount cannot
    // hide a label from the tests.
    const UnicodeString l = loweredText(n);
    if (isLikelyNonItemLine(l) || isLikelyColumnLabelName(l) || item_text::columnHeaderLike(*this, n, l)
        || item_text::addressLike(*this, n, l))
        return std::nullopt;

    if (item_text::findDate(dateRegex.get(), n) || item_text::findPhone(phoneRegex.get(), n))
        return std::nullopt;

    return item_text::collapsedRuns(n, 2);
}

// Accepts a line with an article number next to real words, such as "0012345 BANANAS". A price on
// the line is no obstacle, in contrast to isLikelyItemNameLine without an article number.
bool ReceiptParser::isLikelyCatalogItemLine(const UnicodeString& text, const UnicodeString& lowered) const
{
    // Most lines have no article number; that is the quickest test.
    if (!item_text::hasDigitRun(text, 6))
        return false;
    const int length = characterCount(text);
    if (length < 4 || length > 48 || letterCount(text) < 3)
        return false;
    if (item_text::summaryKeyword(*this, lowered) || itemPatterns.nonItems.foundIn(lowered))
        return false;
    if (containsAnyOf(lowered, { u"member", u"wholesale", u"green town" }))
        return false;
    if (item_text::findDate(dateRegex.get(), text) || item_text::findTime(timeRegex.get(), text)
        || item_text::findPhone(phoneRegex.get(), text))
        return false;
    // One word of three or more letters and nothing else is enough. Mixed words such as "12ct" do
    // not count, which keeps out lines made of codes.
    for (const UnicodeString& word : words(lowered)) {
        if (word.countChar32() < 3)
            continue;
        bool lettersOnly = true;
        item_text::forEachCodePoint(word, [&](UChar32 c) {
            lettersOnly = item_text::isLetter(c);
            // Returning false ends the walk at the first character that is not a letter, so
            // `lettersOnly` keeps that verdict.
            return lettersOnly;
        });
        if (lettersOnly)
            return true;
    }
    return false;
}

// Two ways to a yes: with a run of six digits isLikelyCatalogItemLine decides, otherwise the line
// must be free of prices, keywords, dates and phone numbers and have at most four words. `lowered`
// has to be the lowered form of the same `text`.
bool ReceiptParser::isLikelyItemNameLine(const UnicodeString& text, const UnicodeString& lowered) const
{
    const int length = characterCount(text);
    if (length < 2 || length > 32 || letterCount(text) < 2)
        return false;
    if (text.indexOf(u'#') >= 0)
        return false;
    if (isLikelyColumnLabelName(lowered) || item_text::columnHeaderLike(*this, text, lowered)
        || item_text::addressLike(*this, text, lowered))
        return false;
    const bool articleNumber = item_text::hasDigitRun(text, 6);
    if (articleNumber && contains(lowered, UnicodeString(u"member")))
        return false;
    // Hands over the verdict completely, so the price and word-count tests below do not apply to
    // catalogue lines.
    if (articleNumber)
        return isLikelyCatalogItemLine(text, lowered);
    // A name line here is one whose price stands elsewhere; the section search looks for it on the
    // lines below.
    if (bestStrictItemPriceToken(text))
        return false;
    if (item_text::summaryKeyword(*this, lowered) || itemPatterns.nonItems.foundIn(lowered)
        || itemPatterns.headerNoise.foundIn(lowered))
        return false;
    if (lowered.indexOf(u'#') >= 0 && item_text::findNeedingDigit(itemPatterns.registerLine.get(), lowered))
        return false; // the pattern needs a "#"
    if (item_text::findDate(dateRegex.get(), text) || item_text::findTime(timeRegex.get(), text)
        || item_text::findPhone(phoneRegex.get(), text))
        return false;
    // Fewer than five words: the runs of letters and number characters, counted up to five.
    int wordCount = 0;
    // A word is counted where it begins, at the change from outside to inside. "GV 2% MILK GAL"
    // counts gv, 2, milk and gal, four words, and passes.
    bool inWord = false;
    item_text::forEachCodePoint(lowered, [&](UChar32 c) {
        const bool wordCharacter = item_text::isLetter(c) || item_text::isNumberCharacter(c);
        if (wordCharacter && !inWord)
            ++wordCount;
        inWord = wordCharacter;
        return wordCount < 5;
    });
    return wordCount < 5;
}

bool ReceiptParser::isInlineTableHeaderLine(const UnicodeString& lowered) const
{
    // Every heading line names a price column.
    if (!contains(lowered, item_text::literal(u"price")))
        return false;
    // From here on whole words count, so "prices" gets through the test above but not this one.
    // The four kinds of column may stand in any order, and every one must be there.
    const std::set<UnicodeString> w = wordSet(item_text::normalizedLabel(lowered, true));
    if (w.empty())
        return false;
    return holdsAnyOf(w, { u"qty", u"quantity" }) && holdsAnyOf(w, { u"description", u"item", u"product" })
        && holdsAnyOf(w, { u"price" }) && holdsAnyOf(w, { u"amount", u"total" });
}

std::optional<int> ReceiptParser::findInlineTableHeaderIndex(const QList<ReceiptLine>& lines, int upperBound) const
{
    // Clamping allows a bound beyond the list; a bound of zero or less gives none.
    const int end = std::min(upperBound, static_cast<int>(lines.size()));
    for (int i = 0; i < end; ++i) {
        // A heading names a price column, which an ASCII line shows without lowering.
        if (!item_text::mayLowerToHold(lines[i].text, u"price"))
            continue;
        if (isInlineTableHeaderLine(loweredText(lines[i].text)))
            return i;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Start of the item section

int ReceiptParser::detectItemSectionStartIndex(const QList<ReceiptLine>& lines, int upperBound) const
{
    // Tries the clues one after another and returns at the first that holds: table header,
    // register line, quantity pair, catalogue lines, name with price. A later clue counts only if
    // all before it failed on every line, even where it would point to an earlier line. The result
    // is a valid index below the bound, or 0 when there are no lines.
    const int bound = std::min(upperBound, static_cast<int>(lines.size()));
    if (bound < 1)
        return 0;

    // After an inline table header: the line below it.
    if (const std::optional<int> header = findInlineTableHeaderIndex(lines, bound))
        return std::min(*header + 1, bound - 1);

    // Lowered texts and line tests, each worked out once and only when a step needs it.
    std::vector<std::optional<UnicodeString>> loweredTexts(static_cast<std::size_t>(bound));
    // The reference stays valid because the vector has its full size from the start and is never
    // resized.
    auto lowered = [&](int i) -> const UnicodeString& {
        std::optional<UnicodeString>& slot = loweredTexts[static_cast<std::size_t>(i)];
        if (!slot)
            slot = loweredText(lines[i].text);
        return *slot;
    };

    // A register line ('ST# 02117 OP# 009 TE# 06 TR# 0634') opens the items itself.
    for (int i = 0; i < bound; ++i) {
        // The "#" is looked for in the text as printed, so lines without one are not lowered for
        // this step.
        if (lines[i].text.indexOf(u'#') >= 0
            && item_text::findNeedingDigit(itemPatterns.registerLine.get(), lowered(i)))
            return i;
    }

    // Two consecutive lines that start with a small quantity ('2 BANANAS').
    auto isQuantityLine = [&](int i) {
        const UnicodeString& text = lines[i].text;
        return item_text::startsWithSmallQuantityAndWord(text) && find(itemPatterns.leadingSmallQuantity.get(), text)
            && !(item_text::mayHoldStrictPrice(text) && findsStrictPrice(text)) && !isLikelyNonItemLine(lowered(i))
            && !item_text::addressLike(*this, text, lowered(i));
    };
    // Each line is tested once: the verdict on the next line is carried over as the previous one
    // of the following round. With a single line there is no pair and the step yields nothing.
    bool previousQualifies = bound > 0 && isQuantityLine(0);
    for (int p = 0; p + 1 < bound; ++p) {
        const bool nextQualifies = isQuantityLine(p + 1);
        // The first line of the pair opens the section.
        if (previousQualifies && nextQualifies)
            return p;
        previousQualifies = nextQualifies;
    }

    // Catalogue lines: at least two among a line and the four after it.
    std::vector<signed char> catalogLines(static_cast<std::size_t>(bound), -1);
    auto isCatalogLine = [&](int i) {
        // -1 stands for not yet tested, 0 for no and 1 for yes. The windows below overlap, so a
        // line can be asked about up to five times but is worked out once.
        signed char& slot = catalogLines[static_cast<std::size_t>(i)];
        if (slot < 0)
            slot = isLikelyCatalogItemLine(lines[i].text, lowered(i)) ? 1 : 0;
        return slot == 1;
    };
    for (int k = 0; k < bound; ++k) {
        if (!isCatalogLine(k))
            continue;
        int count = 0;
        for (int m = k; m <= std::min(k + 4, bound - 1); ++m)
            count += isCatalogLine(m) ? 1 : 0;
        if (count >= 2)
            return k;
    }

    // A name line with a plausible price on it or on one of the two lines below.
    std::vector<signed char> pricedLines(static_cast<std::size_t>(bound), -1);
    auto hasPlausiblePrice = [&](int m) {
        signed char& slot = pricedLines[static_cast<std::size_t>(m)];
        if (slot < 0) {
            const std::optional<PriceToken> token = bestStrictItemPriceToken(lines[m].text);
            slot = token && isPlausibleItemPrice(*token, lines[m].text) ? 1 : 0;
        }
        return slot == 1;
    };
    for (int j = 0; j < bound; ++j) {
        if (!isLikelyItemNameLine(lines[j].text, lowered(j)))
            continue;
        // Starting at `j` itself matters for lines with an article number; other lines with a
        // strict price have already been turned down by isLikelyItemNameLine and can qualify
        // through the two lines below.
        for (int m = j; m <= std::min(j + 2, bound - 1); ++m) {
            if (hasPlausiblePrice(m))
                return j;
        }
    }
    return 0;
}
