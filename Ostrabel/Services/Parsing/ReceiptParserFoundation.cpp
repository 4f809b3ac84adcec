// The parser's patterns and keyword lists, line assembly, price tokens and label predicates.

#include "Ostrabel/Services/Parsing/ReceiptParser.h"
#include "Ostrabel/Services/Parsing/ReceiptParserMemo.h"

#include <unicode/uchar.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QVarLengthArray>
#include <unicode/locid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

using icu::UnicodeString;

namespace {

// Copies a zero-terminated UTF-16 literal into a string of its own; the constructor builds its
// keyword lists with it.
UnicodeString u(const char16_t* text)
{
    return UnicodeString(text);
}

// Goes through the cache of compilePattern(), so the result is null when the text does not
// compile. find(), firstGroup() and replaceAll() accept a null pattern and treat it as one that
// matches nothing.
ReceiptParser::Pattern compile(const char16_t* text, uint32_t flags = 0)
{
    return ReceiptParser::compilePattern(text, flags);
}

// The reading-order comparator: the higher one first when their centres are more than 0.012
// apart, otherwise the one further left.
bool readsBefore(const QRectF& a, const QRectF& b)
{
    using namespace receipt_geometry;
    const double dy = midY(a) - midY(b);
    // The larger midY is read first, so y grows upwards here. Centres at 0.500 and 0.508 differ by
    // 0.008 and count as one row, where the left edge decides; 0.500 and 0.520 are different rows
    // and 0.520 comes first.
    if (std::abs(dy) > 0.012)
        return midY(a) > midY(b);
    return minX(a) < minX(b);
}

// What text.indexOf(needle) >= 0 gives, without the library's general search: a needle that
// neither starts with a trail surrogate nor ends with a lead surrogate can never split a
// surrogate pair, so a plain search of the code units finds the same.
bool holdsNeedle(const UnicodeString& text, std::u16string_view needle)
{
    // An empty needle counts as not found. This also has to come before front() and back() below,
    // which need at least one unit.
    if (needle.empty() || text.isBogus())
        return false;
    if (U16_IS_TRAIL(needle.front()) || U16_IS_LEAD(needle.back()))
        return text.indexOf(needle.data(), static_cast<int32_t>(needle.size()), 0) >= 0;
    const char16_t* units = text.getBuffer();
    const std::size_t length = static_cast<std::size_t>(text.length());
    const std::size_t size = needle.size();
    // Must come before last is computed: the sizes are unsigned, so a needle longer than the text
    // would make length - size wrap around to a huge value.
    if (size > length)
        return false;
    const char16_t first = needle.front();
    const std::size_t last = length - size;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Eight starting positions at a time: those where the first two units match.
    if (size >= 2) {
        const __m128i firsts = _mm_set1_epi16(static_cast<short>(first));
        const __m128i seconds = _mm_set1_epi16(static_cast<short>(needle[1]));
        // One round reads units i to i + 8, because the second load starts one unit later; hence
        // the bound of nine units. Starting positions too close to the end for that are left to
        // the plain loop below.
        for (; i + 9 <= length && i <= last; i += 8) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 1));
            unsigned mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(here, firsts), _mm_cmpeq_epi16(next, seconds))));
            while (mask != 0) {
                // The byte mask has two bits for each 16-bit unit, so the lowest set bit is even
                // and half of it is the unit's offset. Bit 6, for example, means position i + 3.
                // Both bits are cleared afterwards to get to the next candidate.
                const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
                const std::size_t position = i + bit / 2;
                // A block can hold candidates beyond last, where the rest of the needle would run
                // past the text, so the position is checked before std::equal reads anything.
                if (position <= last && std::equal(needle.begin() + 2, needle.end(), units + position + 2))
                    return true;
                mask &= ~(3u << bit);
            }
        }
    }
#endif
    // Goes on where the vector loop stopped. It does the whole search for needles of a single
    // unit, for short texts and for builds without SSE2.
    for (; i <= last; ++i) {
        if (units[i] != first)
            continue;
        std::size_t k = 1;
        while (k < size && units[i + k] == needle[k])
            ++k;
        if (k == size)
            return true;
    }
    return false;
}

bool containsAny(const UnicodeString& text, std::initializer_list<std::u16string_view> needles)
{
    for (const std::u16string_view needle : needles) {
        if (holdsNeedle(text, needle))
            return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Remembered results within one parse

namespace {
// The memo of the innermost open scope on this thread. Null means that no scope is open, and
// extractPrices() then computes its answer each time. As each thread has its own pointer, lookups
// need no lock.
thread_local ReceiptParser::TextMemoScope::Memo* t_memo = nullptr;
}

ReceiptParser::TextMemoScope::Memo* ReceiptParser::TextMemoScope::Memo::current()
{
    return t_memo;
}

// The slot count must be a power of two, since factsOf() and grow() turn a hash into an index with
// "& (size - 1)". Doubling in grow() keeps it so.
ReceiptParser::TextMemoScope::Memo::Memo()
    : m_slots(1024) // a page has a few hundred distinct texts; growing on the way costs more
{
}

// The records were built with placement new in memory from m_pool, so their destructors have to be
// called by hand. Without this, the strings and lists they hold would not be released.
ReceiptParser::TextMemoScope::Memo::~Memo()
{
    for (const Slot& slot : m_slots) {
        if (slot.facts)
            slot.facts->~TextFacts();
    }
}

// Looks the text up in an open-addressing table with linear probing and adds an empty record if
// there is none. The returned reference outlives a growth of the table: the slots hold only
// pointers, while the records stay where m_pool put them. It ends with the memo.
TextFacts& ReceiptParser::TextMemoScope::Memo::factsOf(const UnicodeString& text)
{
    const std::u16string_view key(text.getBuffer(), static_cast<std::size_t>(std::max(text.length(), 0)));
    // The predicates tend to ask several things about one text in a row, so the last slot is tried
    // before anything is hashed.
    if (m_last && equal(m_last->key, key))
        return *m_last->facts;
    const std::uint64_t hash = hashOf(key);
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = static_cast<std::size_t>(hash) & mask;
    // A slot without facts is free and ends the probe. There is always one, because the table is
    // never left more than half full. Hashes are compared first, so the full text comparison runs
    // only on likely hits.
    for (; m_slots[i].facts; i = (i + 1) & mask) {
        if (m_slots[i].hash == hash && equal(m_slots[i].key, key)) {
            m_last = &m_slots[i];
            return *m_slots[i].facts;
        }
    }
    // A new record, with its own copy of the key.
    auto* units = static_cast<char16_t*>(
        m_pool.allocate(std::max<std::size_t>(key.size(), 1) * sizeof(char16_t), alignof(char16_t)));
    std::copy(key.begin(), key.end(), units);
    TextFacts* facts = new (m_pool.allocate(sizeof(TextFacts), alignof(TextFacts))) TextFacts();
    m_slots[i] = Slot { hash, std::u16string_view(units, key.size()), facts };
    m_last = &m_slots[i];
    // Grows once more than half of the slots are in use: with 1024 slots the 513th record gives
    // 1026 > 1024 and the table goes to 2048.
    if (++m_count * 2 > m_slots.size()) {
        grow();
        // m_last points into the slot array that grow() has just replaced, so keeping it would
        // leave a dangling pointer.
        m_last = nullptr;
    }
    return *facts;
}

// Doubles the table and places every used slot anew, since a slot's index depends on the table
// size. Keys and records are not copied; only the slots that point to them move.
void ReceiptParser::TextMemoScope::Memo::grow()
{
    std::vector<Slot> old(m_slots.size() * 2);
    old.swap(m_slots);
    const std::size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (!slot.facts)
            continue;
        // The stored hash spares reading the text again. The keys are known to differ from each
        // other, so the first free slot will do and no comparison is needed.
        std::size_t i = static_cast<std::size_t>(slot.hash) & mask;
        while (m_slots[i].facts)
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}

std::uint64_t ReceiptParser::TextMemoScope::Memo::hashOf(std::u16string_view text)
{
    const char* bytes = reinterpret_cast<const char*>(text.data());
    std::size_t size = text.size() * sizeof(char16_t);
    // The length goes into the starting value, so that texts which differ only by trailing zero
    // units, and would look alike after the padding below, still start from different states.
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ size;
    for (; size >= 8; bytes += 8, size -= 8) {
        std::uint64_t word;
        // memcpy rather than a cast, since the text need not be aligned for 64-bit reads.
        std::memcpy(&word, bytes, 8);
        h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    if (size > 0) {
        // The last 2, 4 or 6 bytes go into a zeroed word, so the bytes that are not filled have a
        // fixed value and equal texts get equal hashes.
        std::uint64_t word = 0;
        std::memcpy(&word, bytes, size);
        h = (h ^ word) * 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 29;
    }
    return h;
}

// Opens a fresh, empty memo for this thread and remembers the one that was current. Scopes can be
// nested, but the inner one does not see what the outer one has remembered.
ReceiptParser::TextMemoScope::TextMemoScope()
    : m_memo(std::make_unique<Memo>())
    , m_previous(t_memo)
{
    t_memo = m_memo.get();
}

// Puts the outer memo back, or null for the outermost scope. Scopes therefore have to end in the
// reverse order of their creation and on the thread that opened them. References obtained from
// factsOf() end here too.
ReceiptParser::TextMemoScope::~TextMemoScope()
{
    t_memo = m_previous;
}

// ---------------------------------------------------------------------------------------------
// Geometry

namespace receipt_geometry {
// Works on the corners and turns them back into origin and size: x ranges 0.1 to 0.3 and 0.5 to
// 0.6 give x = 0.1 and width 0.5. Unlike QRectF::united(), it does not leave out a null rectangle,
// whose corner would take part in the result.
QRectF united(const QRectF& a, const QRectF& b)
{
    const double x0 = std::min(minX(a), minX(b));
    const double y0 = std::min(minY(a), minY(b));
    const double x1 = std::max(maxX(a), maxX(b));
    const double y1 = std::max(maxY(a), maxY(b));
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}
} // namespace receipt_geometry

// ---------------------------------------------------------------------------------------------
// Construction

ReceiptParser::Pattern ReceiptParser::compilePattern(std::u16string_view text, uint32_t flags)
{
    // Compiled patterns of the process, by text and flags; never destroyed, so that parsers
    // living in static storage can still be built and dropped at exit.
    static std::mutex mutex;
    static auto* compiled = new std::map<std::pair<std::u16string, uint32_t>, std::unique_ptr<icu::RegexPattern>>();
    // Held until the function returns, so the lookup, the compilation and the cloning of a cached
    // pattern do not overlap between threads.
    const std::lock_guard<std::mutex> lock(mutex);
    auto key = std::make_pair(std::u16string(text), flags);
    auto found = compiled->find(key);
    if (found == compiled->end()) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
            UnicodeString(text.data(), static_cast<int32_t>(text.size())), flags, parseError, status));
        // A pattern that fails to compile is stored as null. Later requests for it get a null
        // result from the cache without another attempt.
        if (U_FAILURE(status))
            pattern.reset();
        found = compiled->emplace(std::move(key), std::move(pattern)).first;
    }
    if (!found->second)
        return nullptr;
    // Every caller gets a clone of its own and the cached pattern stays in the map, so a parser
    // can be destroyed without touching what others use.
    return Pattern(found->second->clone());
}

// The patterns come from the shared cache, so building further parsers compiles nothing again. The
// keyword lists are in lower case and can only be found in lowered text. In quantityRegex the
// look-behind keeps decimals from being taken as a quantity: "12 x 0.50" gives 12, but the 99 of
// "3.99 x 2" does not count. Amounts are matched by strictMatchAt() and relaxedMatchAt(), which
// must be changed together with the two price patterns.
ReceiptParser::ReceiptParser(std::function<QDateTime()> now)
    : strictPriceRegex(compile(u"([-+]?\\$?(?:\\d{1,3}(?:[\\.,]\\d{3})+|\\d+)[\\.,]\\d{2}(?!\\d))"))
    , relaxedPriceRegex(compile(u"([-+]?\\$?\\d{1,4})"))
    , quantityRegex(compile(u"(?<![\\d\\.,])(\\d{1,3})\\s*[xX\u00D7@](?=\\s|\\d|$)"))
    , quantityWithLabelRegex(compile(u"\\bqty\\s*[:#-]?\\s*(\\d{1,3})\\b", UREGEX_CASE_INSENSITIVE))
    , phoneRegex(compile(u"\\(?\\d{3}\\)?[-\\s]?\\d{3}[-\\s]\\d{4}"))
    , dateRegex(compile(u"\\b\\d{1,2}[/-]\\d{1,2}(?:[/-]\\d{2,4})?\\b"))
    , timeRegex(compile(u"\\b\\d{1,2}[:\\.]\\d{2}(?:[:\\.]\\d{2})?\\b"))
    , billIdRegex(
          compile(u"(?:bill|invoice|receipt|check|order|ticket|ref|reference|receipt\\s*#|bill\\s*#|invoice\\s*#)"
                  u"\\s*(?:no\\.?|num(?:ber)?|id)?\\s*[:#\\-]?\\s*([A-Z0-9\\-]{3,})",
              UREGEX_CASE_INSENSITIVE))
    , transactionIdRegex(
          compile(u"(?:trans(?:action)?\\s*id|approval|auth(?:orization)?)\\s*[:#\\-]?\\s*([A-Z0-9\\-]{3,})",
              UREGEX_CASE_INSENSITIVE))
    , trailNumberRegex(compile(u"\\b(?:tr|tc)\\s*#\\s*([A-Z0-9\\-]{3,})\\b", UREGEX_CASE_INSENSITIVE))
    , itemsSoldRegex(compile(u"(?:#\\s*)?items?\\s+sold\\s*[:#-]?\\s*(\\d{1,3})", UREGEX_CASE_INSENSITIVE))
    , nonItemKeywords { u(u"approval"), u(u"trans id"), u(u"validation"), u(u"payment"), u(u"change due"), u(u"visa"),
        u(u"mastercard"), u(u"amex"), u(u"customer copy"), u(u"items sold"), u(u"manager"), u(u"store"), u(u"tc#"),
        u(u"barcode"), u(u"money order"), u(u"need a"), u(u"receipt"), u(u"bill to"), u(u"ship to"),
        u(u"receipt total"), u(u"receipt #"), u(u"receipt date"), u(u"due date"), u(u"p.o."), u(u"payment instruction"),
        u(u"terms & conditions"), u(u"online receipt") }
    , headerNoiseKeywords { u(u"walmart"), u(u"wal-mart"), u(u"always low prices"), u(u"we sell for less"),
        u(u"manager"), u(u"customer copy"), u(u"items sold"), u(u"receipt"), u(u"online receipt"), u(u"bill to"),
        u(u"ship to") }
    , summaryLabelKeywords { u(u"subtotal"), u(u"sub total"), u(u"total"), u(u"amount"), u(u"amount due"),
        u(u"balance"), u(u"balance due"), u(u"tax"), u(u"vat"), u(u"gst"), u(u"tip"), u(u"gratuity"), u(u"tender"),
        u(u"change"), u(u"fees"), u(u"fee") }
    , m_timesMarker(compile(u"(?<!\\d[\\.,]\\d{2})\\b[xX]\\b|\\d[\\.,]\\d{2}\\s*[xX]\\b"))
    , m_houseNumber(compile(u"^\\s*\\d{3,5}\\s+[A-Za-z]"))
    , m_regionPostalCode(compile(u"\\b[a-z]{2}\\b\\s*\\d{4,6}"))
    , m_commaRegionCode(compile(u",\\s*[a-z]{2}\\b"))
    , m_longDigitRun(compile(u"\\d{10,}"))
    , m_now(std::move(now))
{
    // Without a clock from the caller the system's local time is used, so m_now can be called
    // without a check.
    if (!m_now)
        m_now = [] { return QDateTime::currentDateTime(); };
    // Kept as an upper bound on the label length, in UTF-16 units. With the present list it is 11,
    // from "balance due". Computing it from the list keeps it right when labels are added.
    for (const UnicodeString& label : summaryLabelKeywords)
        m_longestSummaryLabel = std::max(m_longestSummaryLabel, label.length());
}

ReceiptParser::~ReceiptParser() = default;

// ---------------------------------------------------------------------------------------------
// Text rules

bool ReceiptParser::isWhitespaceOrNewline(UChar32 c)
{
    if (c < 0x80)
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    // U+0085 has to be named because its general category is control character, so the category
    // test below would not take it for white space.
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85)
        return true;
    const int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool ReceiptParser::isLetter(UChar32 c)
{
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    return u_isalpha(c);
}

// Broader than u_isdigit(): beyond ASCII, any character with a numeric value counts, including
// fractions such as U+00BD. wordSet() and fractionDigitsCount() use this wide meaning, while the
// price matching accepts decimal digits only.
bool ReceiptParser::isNumberCharacter(UChar32 c)
{
    if (c < 0x80)
        return c >= u'0' && c <= u'9';
    return u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
}

UnicodeString ReceiptParser::trimmed(const UnicodeString& text)
{
    // Most texts start and end with a character that is plainly no white space.
    const int32_t length = text.length();
    // Units below 0x80 are whole characters, so looking at one unit at each end is enough here.
    // Any other text takes the slower path that reads whole code points.
    if (length > 0) {
        const char16_t front = text.charAt(0);
        const char16_t back = text.charAt(length - 1);
        if (front < 0x80 && back < 0x80 && !isWhitespaceOrNewline(front) && !isWhitespaceOrNewline(back))
            return text;
    }
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end) {
        const UChar32 c = text.char32At(start);
        if (!isWhitespaceOrNewline(c))
            break;
        start += U16_LENGTH(c);
    }
    while (end > start) {
        // Steps back by a whole code point, so that a surrogate pair at the end is never cut in
        // half.
        const int32_t previous = text.moveIndex32(end, -1);
        if (!isWhitespaceOrNewline(text.char32At(previous)))
            break;
        end = previous;
    }
    return UnicodeString(text, start, end - start);
}

// The same as replacing every match of "\\s+" (the White_Space property) by one blank, without
// running the regular-expression engine on every line.
UnicodeString ReceiptParser::collapsed(const UnicodeString& text)
{
    // White_Space among the ASCII characters: tab to carriage return and the blank.
    auto isSpace = [](UChar32 c) { return c < 0x80 ? c == 0x20 || (c >= 0x09 && c <= 0x0D) : u_isUWhiteSpace(c); };
    // First pass: looks for anything that would change, so that clean text is returned without
    // being rebuilt. A single blank is fine as it is; a tab, a line break or a blank followed by
    // more white space is not.
    bool unchanged = true;
    for (int32_t i = 0; i < text.length() && unchanged;) {
        const char16_t unit = text.charAt(i);
        if (unit < 0x80 && unit != 0x20 && !(unit >= 0x09 && unit <= 0x0D)) {
            ++i; // plainly no white space
            continue;
        }
        const UChar32 c = text.char32At(i);
        const int32_t next = i + U16_LENGTH(c);
        if (isSpace(c) && (c != u' ' || (next < text.length() && isSpace(text.char32At(next)))))
            unchanged = false;
        i = next;
    }
    if (unchanged)
        return text;
    UnicodeString out;
    bool inRun = false;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        // Only the first character of a run writes a blank. White space at either end becomes one
        // blank as well and is not removed, which is why callers combine this with trimmed().
        if (isSpace(c)) {
            if (!inRun)
                out.append(u' ');
            inRun = true;
        } else {
            out.append(c);
            inRun = false;
        }
    }
    return out;
}

// The result has its white space collapsed as well as its letters lowered, so positions in it need
// not agree with positions in the original text.
UnicodeString ReceiptParser::loweredText(const UnicodeString& text)
{
    return rememberedFact(text, &TextFacts::lowered, [&] { return computeLowered(text); });
}

UnicodeString ReceiptParser::computeLowered(const UnicodeString& text)
{
    const int32_t length = text.length();
    bool ascii = true;
    for (int32_t i = 0; i < length && ascii; ++i)
        ascii = text.charAt(i) < 0x80;
    if (!ascii) {
        UnicodeString lowered(text);
        // The root locale keeps the result the same on every machine. Under Turkish rules, for
        // example, "I" would become a dotless letter and keywords such as "tip" would no longer be
        // found.
        lowered.toLower(icu::Locale::getRoot());
        return collapsed(lowered);
    }
    // Plain ASCII in one pass: letters lower-case one by one (the full mapping gives the same
    // there) and every run of white space becomes one blank, as collapsed() does.
    UnicodeString lowered;
    // The output is never longer than the input, since each unit read writes at most one, so a
    // buffer of the input's length is enough. Until releaseBuffer() sets the final length, the
    // string must not be used in any other way.
    char16_t* out = lowered.getBuffer(length);
    if (!out)
        return collapsed(text);
    int32_t n = 0;
    bool inRun = false;
    for (int32_t i = 0; i < length; ++i) {
        const char16_t c = text.charAt(i);
        if (c == 0x20 || (c >= 0x09 && c <= 0x0D)) {
            if (!inRun)
                out[n++] = u' ';
            inRun = true;
            continue;
        }
        inRun = false;
        out[n++] = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    }
    lowered.releaseBuffer(n);
    return lowered;
}

std::set<UnicodeString> ReceiptParser::wordSet(const UnicodeString& text)
{
    std::set<UnicodeString> words;
    UnicodeString current;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        if (isLetter(c) || isNumberCharacter(c)) {
            current.append(c);
        } else if (!current.isEmpty()) {
            words.insert(current);
            current.remove();
        }
        i += U16_LENGTH(c);
    }
    if (!current.isEmpty())
        words.insert(current);
    return words;
}

// Unlike wordSet(), this keeps order and repetitions and also ends a run at a digit: "tax1 tax2"
// gives "tax" twice, where wordSet() gives "tax1" and "tax2".
QList<UnicodeString> ReceiptParser::letterRuns(const UnicodeString& text)
{
    QList<UnicodeString> runs;
    UnicodeString current;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        if (isLetter(c)) {
            current.append(c);
        } else if (!current.isEmpty()) {
            runs.append(current);
            current.remove();
        }
        i += U16_LENGTH(c);
    }
    if (!current.isEmpty())
        runs.append(current);
    return runs;
}

// The same as replacing every match of "(?<=\\d)\\s*([\\.,])\\s*(?=\\d)" by "$1": white space around a
// separator that stands between two digits is dropped.
UnicodeString ReceiptParser::priceNormalized(const UnicodeString& text)
{
    // Only white space right before or after a separator can be dropped (white space is never a
    // surrogate, so looking at single units is enough).
    const int32_t n = text.length();
    // First pass: text without white space next to a separator is returned as it is, so most lines
    // are not rebuilt.
    bool changes = false;
    for (int32_t i = 0; i < n && !changes; ++i) {
        const char16_t c = text.charAt(i);
        if (c == u'.' || c == u',')
            changes
                = (i > 0 && u_isUWhiteSpace(text.charAt(i - 1))) || (i + 1 < n && u_isUWhiteSpace(text.charAt(i + 1)));
    }
    if (!changes)
        return text;
    UnicodeString out;
    bool previousIsDigit = false;
    for (int32_t i = 0; i < n;) {
        // Looks ahead from just behind a digit, over white space, a separator and more white
        // space, to a digit. "3 . 99" becomes "3.99", and "3 . each" stays as it is because no
        // digit follows.
        if (previousIsDigit) {
            int32_t j = i;
            while (j < n && u_isUWhiteSpace(text.char32At(j)))
                j += U16_LENGTH(text.char32At(j));
            if (j < n && (text.charAt(j) == u'.' || text.charAt(j) == u',')) {
                int32_t k = j + 1;
                while (k < n && u_isUWhiteSpace(text.char32At(k)))
                    k += U16_LENGTH(text.char32At(k));
                if (k < n && u_isdigit(text.char32At(k))) {
                    out.append(text.charAt(j));
                    // Jumps to the digit without copying it; the next round does that and sets
                    // previousIsDigit again, so chains such as "1 , 234 . 56" are joined all the
                    // way to "1,234.56".
                    i = k;
                    previousIsDigit = false; // the separator; the digit follows
                    continue;
                }
            }
        }
        const UChar32 c = text.char32At(i);
        out.append(c);
        previousIsDigit = u_isdigit(c);
        i += U16_LENGTH(c);
    }
    return out;
}

bool ReceiptParser::matchesTimesMarker(const UnicodeString& text) const
{
    return find(m_timesMarker.get(), text);
}

// Looks for a match anywhere in the text. A null pattern or an error from the engine counts as no
// match, so callers cannot tell a failure from a text that does not fit.
bool ReceiptParser::find(const icu::RegexPattern* pattern, const UnicodeString& text)
{
    if (!pattern)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status))
        return false;
    const bool found = matcher->find(0, status);
    return U_SUCCESS(status) && found;
}

std::optional<UnicodeString> ReceiptParser::firstGroup(
    const icu::RegexPattern* pattern, const UnicodeString& text, int group)
{
    if (!pattern)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status) || !matcher->find(0, status) || U_FAILURE(status))
        return std::nullopt;
    if (group > matcher->groupCount())
        return std::nullopt;
    const int32_t start = matcher->start(group, status);
    const int32_t end = matcher->end(group, status);
    // start is -1 when the pattern matched but this group took no part in the match; that too
    // gives no value rather than an empty string.
    if (U_FAILURE(status) || start < 0)
        return std::nullopt;
    return UnicodeString(text, start, end - start);
}

// The replacement follows ICU's rules, where "$" refers to a group and a backslash escapes, so
// literal text holding either must be escaped by the caller. On a null pattern or an error the
// text comes back unchanged.
UnicodeString ReceiptParser::replaceAll(
    const icu::RegexPattern* pattern, const UnicodeString& text, const UnicodeString& replacement)
{
    if (!pattern)
        return text;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status))
        return text;
    UnicodeString result = matcher->replaceAll(replacement, status);
    return U_SUCCESS(status) ? result : text;
}

// An empty needle is never found, as holdsNeedle() decides. The comparison is exact, so both sides
// need the same case.
bool ReceiptParser::contains(const UnicodeString& text, const UnicodeString& needle)
{
    if (needle.isBogus())
        return false;
    return holdsNeedle(text, std::u16string_view(needle.getBuffer(), static_cast<std::size_t>(needle.length())));
}

UnicodeString ReceiptParser::toUnicode(const QString& text)
{
    return UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

QString ReceiptParser::toQString(const UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// ---------------------------------------------------------------------------------------------
// Lines

void LineBucket::append(const OCRTextBlock& block)
{
    // Each block can only widen the bounds and raise the tolerance, so a tall block makes the
    // bucket accept neighbours at a greater distance from then on.
    parts.append(block);
    bounds = receipt_geometry::united(bounds, block.boundingBox);
    confidenceSum += block.confidence;
    yTolerance = std::max(yTolerance, 0.9 * receipt_geometry::height(block.boundingBox));
}

// Puts the parts in order from left to right, joins them with blanks and tidies the result. The
// sort works on a copy, so the bucket itself keeps the order in which its blocks arrived.
ReceiptLine LineBucket::finalized() const
{
    QString joined;
    if (parts.size() == 1) {
        joined = parts.first().text; // most lines are one block
    } else {
        QList<OCRTextBlock> sorted = parts;
        std::stable_sort(sorted.begin(), sorted.end(), [](const OCRTextBlock& a, const OCRTextBlock& b) {
            return receipt_geometry::minX(a.boundingBox) < receipt_geometry::minX(b.boundingBox);
        });
        for (qsizetype i = 0; i < sorted.size(); ++i) {
            if (i > 0)
                joined += QLatin1Char(' ');
            joined += sorted[i].text;
        }
    }
    ReceiptLine line;
    line.text = ReceiptParser::trimmed(ReceiptParser::collapsed(ReceiptParser::toUnicode(joined)));
    line.bounds = bounds;
    // An empty bucket counts as one part, which avoids a division by zero. Otherwise the
    // confidence is the plain average of the blocks, whatever their length.
    const qsizetype count = parts.isEmpty() ? 1 : parts.size();
    line.confidence = confidenceSum / static_cast<double>(count);
    return line;
}

// Groups blocks into lines in four steps: clean the texts and drop the empty ones, sort by
// position, let each block join the first bucket close enough in height, then sort the finished
// lines. The blocks must be sorted before the grouping, since a bucket's centre and tolerance
// depend on what has already joined it.
QList<ReceiptLine> ReceiptParser::buildLines(const QList<OCRTextBlock>& blocks) const
{
    QList<OCRTextBlock> cleaned;
    cleaned.reserve(blocks.size());
    for (const OCRTextBlock& block : blocks) {
        const UnicodeString text = collapsed(trimmed(toUnicode(block.text)));
        if (text.isEmpty())
            continue;
        OCRTextBlock copy = block;
        // Most blocks are clean already; their text is kept rather than copied.
        if (text.length() != block.text.size()
            || std::u16string_view(text.getBuffer(), static_cast<std::size_t>(text.length()))
                != std::u16string_view(
                    reinterpret_cast<const char16_t*>(block.text.utf16()), static_cast<std::size_t>(block.text.size())))
            copy.text = toQString(text);
        cleaned.append(copy);
    }
    std::stable_sort(cleaned.begin(), cleaned.end(),
        [](const OCRTextBlock& a, const OCRTextBlock& b) { return readsBefore(a.boundingBox, b.boundingBox); });

    QList<LineBucket> buckets;
    std::vector<double> bucketMids; // midY of each bucket's bounds, kept up to date
    bucketMids.reserve(static_cast<std::size_t>(cleaned.size()));
    for (const OCRTextBlock& block : cleaned) {
        const double blockMid = receipt_geometry::midY(block.boundingBox);
        // The tolerance follows the block's height, with a floor for small print. A height of 0.02
        // gives 0.018, so a block whose centre is 0.015 away joins; a height of 0.01 would give
        // 0.009 and is raised to 0.012.
        const double tolerance = std::max(0.9 * receipt_geometry::height(block.boundingBox), 0.012);
        bool taken = false;
        for (qsizetype k = 0; k < buckets.size(); ++k) {
            LineBucket& bucket = buckets[k];
            // The larger of the two tolerances applies, so a small block can join a line of tall
            // text. The first bucket that fits wins, even if a later one is nearer.
            if (std::max(bucket.yTolerance, tolerance)
                >= std::abs(bucketMids[static_cast<std::size_t>(k)] - blockMid)) {
                bucket.append(block);
                // The bounds have grown, so the stored centre must follow; otherwise later blocks
                // would be measured against an outdated position.
                bucketMids[static_cast<std::size_t>(k)] = receipt_geometry::midY(bucket.bounds);
                taken = true;
                break;
            }
        }
        if (!taken) {
            // The first block is entered by hand and not through append(), which would unite it
            // with the bounds of a bucket that has none yet.
            LineBucket bucket;
            bucket.parts.append(block);
            bucket.bounds = block.boundingBox;
            bucket.confidenceSum = block.confidence;
            bucket.yTolerance = tolerance;
            buckets.append(bucket);
            bucketMids.push_back(receipt_geometry::midY(block.boundingBox));
        }
    }

    QList<ReceiptLine> lines;
    lines.reserve(buckets.size());
    for (const LineBucket& bucket : buckets) {
        ReceiptLine line = bucket.finalized();
        if (!line.text.isEmpty())
            lines.append(line);
    }
    // Sorted again because the bounds of a bucket may have shifted since it was opened, and with
    // them its place in the reading order.
    std::stable_sort(lines.begin(), lines.end(),
        [](const ReceiptLine& a, const ReceiptLine& b) { return readsBefore(a.bounds, b.bounds); });
    return lines;
}

// Turns each block that is not blank into a line of its own, in the order given, with no grouping
// or sorting. The lines have empty bounds, so position rules have nothing to work with here.
QList<ReceiptLine> ReceiptParser::buildRawLines(const QList<OCRTextBlock>& blocks) const
{
    QList<ReceiptLine> lines;
    lines.reserve(blocks.size());
    for (const OCRTextBlock& block : blocks) {
        UnicodeString text = collapsed(trimmed(toUnicode(block.text)));
        if (text.isEmpty())
            continue;
        ReceiptLine line;
        line.text = text;
        line.bounds = QRectF();
        // Confidence is raised to at least 0.6: 0.3 becomes 0.6, while 0.8 stays.
        line.confidence = std::max(block.confidence, 0.6);
        lines.append(line);
    }
    return lines;
}

// ---------------------------------------------------------------------------------------------
// Price tokens

namespace {

void appendTokens(const QList<std::pair<int32_t, int32_t>>& ranges, const UnicodeString& normalized, bool strict,
    QList<PriceToken>& tokens)
{
    tokens.reserve(tokens.size() + ranges.size());
    for (const auto& [start, end] : ranges) {
        PriceToken token;
        token.raw = UnicodeString(normalized, start, end - start);
        token.value = ReceiptParser::parseDecimal(token.raw);
        token.fractionDigitsCount = ReceiptParser::fractionDigitsCount(token.raw);
        token.hasFractionDigits = token.fractionDigitsCount > 0;
        // Location and length count units in the normalized text, in which priceNormalized() may
        // have dropped white space. They are not positions in the text passed to extractPrices().
        token.location = start;
        token.length = end - start;
        // Strict amounts stay whatever their value, so "0.00" and "-1.50" are kept. A relaxed one
        // must be above zero, which drops a bare "0" or "-5".
        if (strict || token.value > decimalConstant<0>())
            tokens.append(token);
    }
}

// The position after a decimal digit (\d) at i, or -1.
int32_t afterDigit(const UnicodeString& text, int32_t i)
{
    // Being past the end gives -1 like any other miss, so the matchers can chain calls without
    // checking the length themselves. The result is a position and not a flag because a digit
    // outside the basic plane takes two units.
    if (i >= text.length())
        return -1;
    const char16_t unit = text.charAt(i);
    if (unit < 0x80)
        return unit >= u'0' && unit <= u'9' ? i + 1 : -1;
    const UChar32 c = text.char32At(i);
    return u_isdigit(c) ? i + U16_LENGTH(c) : -1;
}

bool isSeparatorAt(const UnicodeString& text, int32_t i)
{
    return i < text.length() && (text.charAt(i) == u'.' || text.charAt(i) == u',');
}

// After an optional sign and an optional dollar sign at p.
int32_t afterSignAndDollar(const UnicodeString& text, int32_t p)
{
    int32_t i = p;
    if (i < text.length() && (text.charAt(i) == u'+' || text.charAt(i) == u'-'))
        ++i;
    if (i < text.length() && text.charAt(i) == u'$')
        ++i;
    return i;
}

// The end of the strict amount pattern's match starting at p, or -1.
int32_t strictMatchAt(const UnicodeString& text, int32_t p)
{
    int32_t i = afterSignAndDollar(text, p);
    int count = 0;
    for (int32_t next; (next = afterDigit(text, i)) >= 0; ++count)
        i = next;
    if (count == 0)
        return -1;
    // Either branch must take the whole run of digits: a digit can follow none of what comes
    // next. A run of more than three digits can only be the ungrouped integer part (\d+).
    if (count > 3) {
        // "1234.56" matches up to its end. "1234.567" gives -1, since a third digit follows the
        // two decimals.
        const int32_t d1 = isSeparatorAt(text, i) ? afterDigit(text, i + 1) : -1;
        const int32_t d2 = d1 >= 0 ? afterDigit(text, d1) : -1;
        return d2 >= 0 && afterDigit(text, d2) < 0 ? d2 : -1;
    }
    // (?:[\.,]\d{3})+ as often as possible, then give groups back until [\.,]\d{2}(?!\d) fits;
    // with every group given back, the short run is the ungrouped integer part.
    QVarLengthArray<int32_t, 8> groupEnds;
    // Each entry is a place where the integer part could end: for "1,234.56" these are 1 and 5.
    // The group loop then stops, as ".56" has only two digits.
    groupEnds.append(i);
    for (;;) {
        int32_t j = groupEnds.last();
        if (!isSeparatorAt(text, j))
            break;
        ++j;
        int digits = 0;
        for (int32_t next; digits < 3 && (next = afterDigit(text, j)) >= 0; ++digits)
            j = next;
        if (digits < 3)
            break;
        groupEnds.append(j);
    }
    // Tries the longest integer part first. In "1,234.56" the entry 5 is followed by ".56" and the
    // match ends at 8. In "1,234,567" no entry is followed by exactly two digits, so the result is
    // -1.
    for (qsizetype k = groupEnds.size() - 1; k >= 0; --k) {
        const int32_t s = groupEnds[k];
        if (!isSeparatorAt(text, s))
            continue;
        const int32_t d1 = afterDigit(text, s + 1);
        const int32_t d2 = d1 >= 0 ? afterDigit(text, d1) : -1;
        if (d2 >= 0 && afterDigit(text, d2) < 0)
            return d2;
    }
    return -1;
}

// The end of the relaxed amount pattern's match starting at p, or -1.
int32_t relaxedMatchAt(const UnicodeString& text, int32_t p)
{
    int32_t i = afterSignAndDollar(text, p);
    int count = 0;
    // Stops after four digits even if more follow. allMatches() then goes on from there, so
    // "12345" yields "1234" and "5".
    for (int32_t next; count < 4 && (next = afterDigit(text, i)) >= 0; ++count)
        i = next;
    return count == 0 ? -1 : i;
}

// Every match, left to right and without overlaps, as the regular-expression engine finds them.
QList<std::pair<int32_t, int32_t>> allMatches(
    const UnicodeString& text, int32_t (*matchAt)(const UnicodeString&, int32_t))
{
    QList<std::pair<int32_t, int32_t>> ranges;
    for (int32_t p = 0; p < text.length();) {
        // Both patterns start with a sign, a dollar sign or a digit.
        const char16_t unit = text.charAt(p);
        if (unit < 0x80 && !(unit >= u'0' && unit <= u'9') && unit != u'+' && unit != u'-' && unit != u'$') {
            ++p;
            continue;
        }
        const int32_t end = matchAt(text, p);
        // Continuing at the end of a match keeps the ranges from overlapping. Without a match, the
        // search moves on by a whole code point, so p always advances and never lands inside a
        // surrogate pair.
        if (end > p) {
            ranges.append({ p, end });
            p = end;
        } else {
            p += U16_LENGTH(text.char32At(p));
        }
    }
    return ranges;
}

} // namespace

// With allowRelaxed, bare numbers are reported only if the text has no strict amount: "2 kg 3.50"
// yields just 3.50 either way, while "2 kg" yields 2 with the flag and nothing without it. The two
// readings are remembered separately for each text.
QList<PriceToken> ReceiptParser::extractPrices(const UnicodeString& text, bool allowRelaxed) const
{
    TextMemoScope::Memo* memo = t_memo;
    if (!memo)
        return computePrices(text, allowRelaxed);
    TextFacts& facts = memo->factsOf(text);
    std::optional<QList<PriceToken>>& reading = allowRelaxed ? facts.relaxedPrices : facts.strictPrices;
    if (reading)
        return *reading;
    // The other reading often is known already. With relaxed tokens allowed the strict ones come
    // back whenever there are any; they alone have fraction digits.
    QList<PriceToken> tokens;
    // An empty strict reading does not settle the relaxed one, so in that case the text still has
    // to be read again.
    if (allowRelaxed && facts.strictPrices && !facts.strictPrices->isEmpty()) {
        tokens = *facts.strictPrices;
    } else if (!allowRelaxed && facts.relaxedPrices) {
        // A list is never mixed, so its first token tells which kind it holds. Without fraction
        // digits the tokens are relaxed ones, which means that the text has no strict amount and
        // the strict reading stays empty.
        if (!facts.relaxedPrices->isEmpty() && facts.relaxedPrices->first().fractionDigitsCount > 0)
            tokens = *facts.relaxedPrices;
    } else {
        tokens = computePrices(text, allowRelaxed);
    }
    reading = tokens;
    return tokens;
}

QList<PriceToken> ReceiptParser::computePrices(const UnicodeString& text, bool allowRelaxed) const
{
    // Both patterns need a digit, the strict one also a separator: lines without them have no
    // tokens, and most item names are such lines.
    bool hasDigit = false;
    for (int32_t i = 0; i < text.length() && !hasDigit;) {
        const char16_t unit = text.charAt(i);
        if (unit < 0x80) {
            hasDigit = unit >= u'0' && unit <= u'9';
            ++i;
            continue;
        }
        const UChar32 c = text.char32At(i);
        hasDigit = u_isdigit(c);
        i += U16_LENGTH(c);
    }
    if (!hasDigit)
        return {};
    if (text.indexOf(u'.') < 0 && text.indexOf(u',') < 0 && !allowRelaxed)
        return {};
    const UnicodeString normalized = priceNormalized(text);
    QList<PriceToken> tokens;
    // The compiled pattern serves only as a switch here; the matching is done by strictMatchAt(),
    // so a change to the pattern's text alone would not change the tokens.
    if (strictPriceRegex)
        appendTokens(strictPriceMatches(normalized), normalized, true, tokens);
    if (!tokens.isEmpty() || !allowRelaxed)
        return tokens;
    if (relaxedPriceRegex)
        appendTokens(relaxedPriceMatches(normalized), normalized, false, tokens);
    return tokens;
}

QList<std::pair<int32_t, int32_t>> ReceiptParser::strictPriceMatches(const UnicodeString& text)
{
    return allMatches(text, strictMatchAt);
}

QList<std::pair<int32_t, int32_t>> ReceiptParser::relaxedPriceMatches(const UnicodeString& text)
{
    return allMatches(text, relaxedMatchAt);
}

// Reads the text as it stands, without priceNormalized(), so "12 . 50" is not found here although
// extractPrices() reports it.
bool ReceiptParser::findsStrictPrice(const UnicodeString& text) const
{
    return strictPriceRegex && !strictPriceMatches(text).isEmpty();
}

int ReceiptParser::fractionDigitsCount(const UnicodeString& text)
{
    // The last separator of either kind is taken as the decimal one: "1,234.56" has two fraction
    // digits. Text without any separator has none, which is how relaxed tokens are recognised.
    const int32_t separator = std::max(text.lastIndexOf(u'.'), text.lastIndexOf(u','));
    if (separator < 0)
        return 0;
    int count = 0;
    for (int32_t i = separator + 1; i < text.length();) {
        const UChar32 c = text.char32At(i);
        if (isNumberCharacter(c))
            ++count;
        i += U16_LENGTH(c);
    }
    return count;
}

// Accepts either decimal style and ignores currency signs and other characters. Text that gives no
// number yields zero, so callers cannot tell it from a real zero.
Decimal ReceiptParser::parseDecimal(const UnicodeString& input)
{
    // White space changes nothing below, so the text is read as it is.
    const UnicodeString& text = input;
    // A minus sign anywhere makes the amount negative, as does a pair of parentheses: "(4.50)"
    // becomes -4.50 and "4.50-" likewise.
    const bool negative = text.indexOf(u'-') >= 0 || text.indexOf(char16_t(0x2212)) >= 0
        || (text.indexOf(u'(') >= 0 && text.indexOf(u')') >= 0);
    std::string kept;
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t c = text.charAt(i);
        if ((c >= u'0' && c <= u'9') || c == u',' || c == u'.')
            kept.push_back(static_cast<char>(c));
    }
    if (kept.empty())
        return Decimal(0);
    const std::size_t lastComma = kept.rfind(',');
    const std::size_t lastPoint = kept.rfind('.');
    std::size_t separator = std::string::npos;
    // With both kinds present, the later one is the decimal separator and the others only group
    // digits: "1.234,56" splits into "1.234" and "56", digitsOnly() strips the point, and the
    // result is 1234.56.
    if (lastComma != std::string::npos && lastPoint != std::string::npos)
        separator = std::max(lastComma, lastPoint);
    else if (lastComma != std::string::npos)
        separator = lastComma;
    else
        separator = lastPoint;

    auto digitsOnly = [](const std::string& s) {
        std::string out;
        for (char c : s) {
            if (c >= '0' && c <= '9')
                out.push_back(c);
        }
        return out;
    };
    std::string number;
    if (separator == std::string::npos) {
        number = kept;
    } else {
        const std::string integerPart = digitsOnly(kept.substr(0, separator));
        const std::string fractionPart = digitsOnly(kept.substr(separator + 1));
        number = fractionPart.empty() ? integerPart : integerPart + "." + fractionPart;
    }
    const std::optional<Decimal> parsed = Decimal::fromString(std::string_view(number));
    if (!parsed || parsed->isNaN())
        return Decimal(0);
    return negative ? -*parsed : *parsed;
}

// ---------------------------------------------------------------------------------------------
// Label predicates

bool ReceiptParser::containsSubtotalLabel(const UnicodeString& lowered)
{
    // The text must already be lower-cased, as capitals are among the skipped characters.
    // "sub-t0ta1" is accepted: the hyphen is skipped, "0" counts as "o" and "1" as "l".
    // "sub2total" is not, because the 2 is kept and breaks the match.
    return rememberedLabelTest(lowered, LabelTest::subtotal, [&] {
        // "subtotal" among the kept characters: the letters a to z, "0" read as "o", "1" as "l" and
        // the other digits as themselves; everything else is skipped. No proper prefix of "subtotal"
        // reappears inside it, so after a mismatch the search starts over at this character.
        static constexpr char16_t word[] = u"subtotal";
        constexpr int size = 8;
        int matched = 0;
        for (int32_t i = 0; i < lowered.length(); ++i) {
            char16_t c = lowered.charAt(i);
            if (c == u'0')
                c = u'o';
            else if (c == u'1')
                c = u'l';
            else if (!((c >= u'a' && c <= u'z') || (c >= u'2' && c <= u'9')))
                continue;
            if (c == word[matched]) {
                if (++matched == size)
                    return true;
            } else {
                matched = c == word[0] ? 1 : 0;
            }
        }
        return false;
    });
}

bool ReceiptParser::containsSummaryKeyword(const UnicodeString& lowered) const
{
    return rememberedLabelTest(lowered, LabelTest::summaryKeyword, [&] {
        // Every keyword below is also a plain substring; a text holding none of them has no keyword.
        static const KeywordSet pieces { u"total", u"tax", u"vat", u"gst", u"tip", u"gratuity", u"tender", u"change",
            u"fee", u"amount", u"balance" };
        // A quick way out before the word set is built. A keyword added below needs a piece here
        // that it contains, as "fee" covers "fees"; otherwise this test would hide it.
        if (!pieces.foundIn(lowered))
            return false;
        const UnicodeString t = trimmed(collapsed(lowered));
        if (containsAny(t, { u"amount due", u"balance due", u"grand total" }))
            return true;
        // From here on whole words count: "taxi 12.00" passes the quick test through "tax" but
        // holds no such word.
        const std::set<UnicodeString> words = wordSet(t);
        auto has = [&words](const char16_t* word) { return words.count(ReceiptParser::literal(word)) > 0; };
        for (const char16_t* word : { u"subtotal", u"total", u"tax", u"vat", u"gst", u"tip", u"gratuity", u"tender",
                 u"change", u"fees", u"fee" }) {
            if (has(word))
                return true;
        }
        // "amount" alone is too common a word, so the line must be short or also say "due" or
        // "paid". "amount: 12.00" has the three words "amount", "12" and "00" and passes.
        if (has(u"amount") && (words.size() < 4 || has(u"due") || has(u"paid")))
            return true;
        // The same limit on length, with no second word to lift it: "balance 12.50" has three
        // words and passes, "new balance shoes 59.99" has five and does not.
        if (has(u"balance") && words.size() < 4)
            return true;
        return false;
    });
}

int ReceiptParser::countLetters(const UnicodeString& text)
{
    int count = 0;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        if (isLetter(c))
            ++count;
        i += U16_LENGTH(c);
    }
    return count;
}

bool ReceiptParser::isTaxLine(const UnicodeString& lowered)
{
    return rememberedLabelTest(lowered, LabelTest::tax, [&] {
        // A plain substring test, so "taxes" and "salestax" count as well as the bare word.
        return containsAny(lowered, { u"tax", u"vat", u"gst" });
    });
}

// Counts the separate tax words in a line, repetitions included: "gst 5% vat 2%" gives 2. The
// result is at least 1, so a line that isTaxLine() accepts through a longer word such as "taxes"
// still counts as one.
int ReceiptParser::taxMarkerCount(const UnicodeString& lowered)
{
    int count = 0;
    for (const UnicodeString& run : letterRuns(lowered)) {
        if (run == ReceiptParser::literal(u"tax") || run == ReceiptParser::literal(u"vat")
            || run == ReceiptParser::literal(u"gst"))
            ++count;
    }
    return std::max(count, 1);
}

bool ReceiptParser::isTotalLine(const UnicodeString& lowered) const
{
    return rememberedLabelTest(lowered, LabelTest::total, [&] {
        // Every candidate holds one of these as a plain substring.
        if (!containsAny(lowered, { u"total", u"amount", u"balance" }))
            return false;
        const UnicodeString t = trimmed(collapsed(lowered));
        // "total" may stand anywhere, but "amount" and "balance" without "due" must be the whole
        // line or its first word. The blank in "amount " keeps "amounts" from passing.
        const bool candidate = containsAny(lowered, { u"total", u"amount due", u"balance due" })
            || t == ReceiptParser::literal(u"amount") || t.startsWith(ReceiptParser::literal(u"amount "))
            || t == ReceiptParser::literal(u"balance") || t.startsWith(ReceiptParser::literal(u"balance "));
        if (!candidate)
            return false;
        // The exclusions have to follow, since "subtotal" itself contains "total".
        // containsSubtotalLabel() also recognises split and misread spellings such as "sub total"
        // and "subt0tal".
        if (containsSubtotalLabel(lowered))
            return false;
        if (containsAny(lowered, { u"tax total", u"total savings", u"items sold", u"number of items" }))
            return false;
        // "paid" and "tender" are tested as whole words, so a line such as "total tender 20.00",
        // which tells what was handed over, is not taken for the total.
        const std::set<UnicodeString> words = wordSet(t);
        if (words.count(ReceiptParser::literal(u"paid")) || words.count(ReceiptParser::literal(u"tender")))
            return false;
        return !contains(lowered, ReceiptParser::literal(u"amount paid"));
    });
}

bool ReceiptParser::isTipLine(const UnicodeString& lowered)
{
    return rememberedLabelTest(lowered, LabelTest::tip, [&] { return containsAny(lowered, { u"tip", u"gratuity" }); });
}

bool ReceiptParser::isTenderLine(const UnicodeString& lowered)
{
    return rememberedLabelTest(lowered, LabelTest::tender, [&] {
        // The short stem covers "tender", "tendered" and "tend" with one needle.
        return containsAny(lowered, { u"tend", u"amount paid" });
    });
}

bool ReceiptParser::isLikelyPostSummaryStopLine(const UnicodeString& lowered)
{
    static const KeywordSet footers { u"thank you", u"please come again", u"chip read", u"approved", u"merchant id",
        u"tran id", u"seq#", u"aid:" };
    // One footer phrase anywhere in the line is enough. The text must be lower-cased, as the
    // phrases are.
    return footers.foundIn(lowered);
}

bool ReceiptParser::isLikelyAddressLikeLine(const UnicodeString& text, const UnicodeString& lowered) const
{
    // The blanks are part of the words: " st " needs one on each side, so it is not found in "best
    // stew". Words without a closing blank, such as " street", also match at the end of a line.
    static const KeywordSet streetWords { u" ste ", u" suite ", u" street", u" st ", u" avenue", u" ave ", u" blvd",
        u" road" };
    if (streetWords.foundIn(lowered))
        return true;
    // A number of three to five digits followed by a word looks like a house number, but also like
    // an item code. A strict amount in the line speaks for an item, so only lines without one are
    // accepted here.
    if (find(m_houseNumber.get(), text)) {
        if (!strictPriceRegex)
            return true;
        if (!findsStrictPrice(text))
            return true;
    }
    // Both patterns list lower-case letters only and therefore run on the lowered text. The comma
    // is required first because two letters before a number are common in item lines too.
    if (text.indexOf(u',') >= 0) {
        if (find(m_regionPostalCode.get(), lowered))
            return true;
        if (find(m_commaRegionCode.get(), lowered))
            return true;
    }
    return false;
}

bool ReceiptParser::isLikelyTableColumnHeaderLine(const UnicodeString& text, const UnicodeString& lowered) const
{
    // The words needed below are plain substrings too: without them there is no header.
    if (!contains(lowered, ReceiptParser::literal(u"price"))
        || (!contains(lowered, ReceiptParser::literal(u"qty"))
            && !contains(lowered, ReceiptParser::literal(u"quantity"))))
        return false;
    UnicodeString t = trimmed(collapsed(lowered));
    t.findAndReplace(ReceiptParser::literal(u"-"), ReceiptParser::literal(u" "));
    const std::set<UnicodeString> words = wordSet(t);
    if (words.empty())
        return false;
    auto hasAny = [&words](std::initializer_list<const char16_t*> list) {
        for (const char16_t* word : list) {
            if (words.count(ReceiptParser::literal(word)))
                return true;
        }
        return false;
    };
    // All four kinds of column must be named as whole words, and the line must hold no strict
    // amount. "item qty price total" is a header; "item qty price total 3.99" is not.
    return hasAny({ u"description", u"item", u"product" }) && hasAny({ u"price" }) && hasAny({ u"qty", u"quantity" })
        && hasAny({ u"amount", u"total", u"subtotal" }) && extractPrices(text, false).isEmpty();
}

bool ReceiptParser::isLikelyPriceOnlyLine(const UnicodeString& text) const
{
    return rememberedFact(text, &TextFacts::priceOnly, [&] { return computePriceOnly(text); });
}

bool ReceiptParser::computePriceOnly(const UnicodeString& text) const
{
    const QList<PriceToken> tokens = extractPrices(text, true);
    // Exactly one amount is required. As extractPrices() leaves out bare numbers when there is a
    // strict amount, "2 x 3.99" still counts as having one.
    if (tokens.size() != 1)
        return false;
    UnicodeString rest(text);
    // raw comes from the normalized text. If the line had "3 . 99", nothing is replaced and the
    // digits stay in rest; that does no harm, as only letters are counted in the end.
    rest.findAndReplace(tokens.first().raw, UnicodeString());
    // The units of what is left, gathered in a plain buffer and then read as one text.
    std::u16string remaining;
    remaining.reserve(static_cast<std::size_t>(rest.length()));
    for (int32_t i = 0; i < rest.length();) {
        const UChar32 c = rest.char32At(i);
        i += U16_LENGTH(c);
        if (c == u'$' || c == 0x20AC || c == 0x00A3 || c == 0x00A5 || c == u':' || c == u';' || c == u',' || c == u'.'
            || c == u'-')
            continue;
        if (u_isUWhiteSpace(c)) // \\s
            continue;
        char16_t units[2];
        int32_t width = 0;
        U16_APPEND_UNSAFE(units, width, c);
        remaining.append(units, static_cast<std::size_t>(width));
    }
    // One stray letter is tolerated: "$3.99 T" leaves "T" and passes, while "3.99 ea" leaves two
    // letters and does not. The string made here only borrows the buffer of remaining and so must
    // not outlive it.
    return remaining.empty()
        || countLetters(UnicodeString(false, remaining.data(), static_cast<int32_t>(remaining.size()))) < 2;
}
