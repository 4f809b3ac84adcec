// Header fields: the merchant's name, the purchase date, the printed item count and how the
// receipt was paid.

#include "Ostrabel/Services/Parsing/ReceiptParser.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

using icu::UnicodeString;

namespace {

// Needles looked for in a lowered line, in this order, and the payment method each names.
struct PaymentMethodRow {
    // Has to be lower-case, because it is compared with the lowered line; a capital letter here
    // would keep the row from being found.
    const char16_t* needle;
    const char* name;
};
// Row order settles a line that names several methods. "VISA DEBIT" holds both "visa" and "debit",
// and the earlier row makes it "Visa"; that is why the card brands stand before the general words
// "debit", "credit" and "cash".
constexpr PaymentMethodRow kPaymentMethods[] = {
    { u"mastercard", "MasterCard" },
    { u"master card", "MasterCard" },
    { u"visa", "Visa" },
    { u"amex", "American Express" },
    { u"american express", "American Express" },
    { u"discover", "Discover" },
    { u"unionpay", "UnionPay" },
    { u"jcb", "JCB" },
    { u"debit", "Debit Card" },
    { u"credit", "Credit Card" },
    { u"cash", "Cash" },
    { u"apple pay", "Apple Pay" },
    { u"google pay", "Google Pay" },
    { u"paypal", "PayPal" },
    { u"alipay", "Alipay" },
    { u"wechat", "WeChat Pay" },
};

// The words one of which every match of an identifier pattern starts with (the patterns match
// case-insensitively).
const KeywordSet& billWords()
{
    // Tied to billIdRegex, as the two sets below are tied to transactionIdRegex and
    // trailNumberRegex. An alternative added to one of those patterns needs its word in the
    // matching set, or ASCII lines that hold it are skipped before the pattern runs.
    static const KeywordSet words { u"bill", u"invoice", u"receipt", u"check", u"order", u"ticket", u"ref" };
    return words;
}

const KeywordSet& transactionWords()
{
    static const KeywordSet words { u"trans", u"approval", u"auth" };
    return words;
}

const KeywordSet& trailWords()
{
    // Such short words also turn up inside others ("strawberry" holds "tr"). That costs a needless
    // pattern search and nothing more, because the pattern still decides.
    static const KeywordSet words { u"tr", u"tc" };
    return words;
}

// Whether an identifier pattern can match at all: for a text of ASCII characters only, one of its
// words must appear, in any case. Other texts are always searched (case folding reaches beyond
// ASCII there). The words hold no white space, so `lowered`, the lowered text of the line that
// `text` is the trimmed form of, holds one exactly when the lower-cased `text` does.
bool mayMatchIdentifier(const KeywordSet& words, const UnicodeString& text, const UnicodeString& lowered)
{
    // A single unit outside ASCII is enough to have the text searched: the long s (U+017F), for
    // instance, folds to "s" in a case-insensitive match, while a plain substring test for "trans"
    // would miss it.
    for (int32_t i = 0; i < text.length(); ++i) {
        if (text.charAt(i) >= 0x80)
            return true;
    }
    return words.foundIn(lowered);
}

// The text of the whole first match, or none.
std::optional<UnicodeString> firstMatch(const icu::RegexPattern* pattern, const UnicodeString& text)
{
    return ReceiptParser::firstGroup(pattern, text, 0);
}

// Splits at any of the separators and drops empty pieces.
QList<UnicodeString> splitPieces(const UnicodeString& text, const UnicodeString& separators)
{
    // "03//15/" split at "/" gives "03" and "15": neither the doubled nor the trailing separator
    // leaves an empty piece, so the size of the list is the number of real fields.
    QList<UnicodeString> pieces;
    UnicodeString current;
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t c = text.charAt(i);
        if (separators.indexOf(c) >= 0) {
            if (!current.isEmpty())
                pieces.append(current);
            current.remove();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        pieces.append(current);
    return pieces;
}

// A piece that is no whole number, or one too large for 64 bits, is left out. The result can
// therefore be shorter than the input, and the callers check its size before they index it.
QList<std::int64_t> wholeNumbers(const QList<UnicodeString>& pieces)
{
    QList<std::int64_t> numbers;
    for (const UnicodeString& piece : pieces) {
        if (const std::optional<std::int64_t> n = ReceiptParser::wholeNumber(piece))
            numbers.append(*n);
    }
    return numbers;
}

UnicodeString upperCased(const UnicodeString& text)
{
    // The root locale keeps the result independent of the user's language; under Turkish rules "i"
    // would become a dotted capital. The text can grow, since "ß" becomes "SS".
    UnicodeString upper(text);
    upper.toUpper(icu::Locale::getRoot());
    return upper;
}

UnicodeString lowerCased(const UnicodeString& text)
{
    UnicodeString lower(text);
    lower.toLower(icu::Locale::getRoot());
    return lower;
}

} // namespace

// Strict reading: an optional sign and then ASCII digits to the end. Blanks, separators, an empty
// text and a lone sign all give none, so callers trim first where blanks are possible.
std::optional<std::int64_t> ReceiptParser::wholeNumber(const UnicodeString& text)
{
    int32_t i = 0;
    bool negative = false;
    if (i < text.length() && (text.charAt(i) == u'+' || text.charAt(i) == u'-')) {
        negative = text.charAt(i) == u'-';
        ++i;
    }
    if (i >= text.length())
        return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.length(); ++i) {
        const char16_t c = text.charAt(i);
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Tested before the multiplication, because signed overflow is undefined. With
        // 922337203685477580 read so far, a next digit 7 still fits and 8 does not.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    // The magnitude is built as a positive number, so the negation cannot overflow. The price is
    // that the smallest 64-bit value, one further from zero than the largest, is rejected.
    return negative ? -value : value;
}

// Counts what a reader sees as characters: "e" followed by a combining accent is one. The length
// limits for merchant names and bill numbers rest on this count.
int ReceiptParser::userCharacterCount(const UnicodeString& text)
{
    // Printable ASCII: every character stands alone.
    bool printableAscii = true;
    for (int32_t i = 0; i < text.length() && printableAscii; ++i)
        printableAscii = text.charAt(i) >= 0x20 && text.charAt(i) < 0x7F;
    if (printableAscii)
        return text.length();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without an iterator the code points are counted instead, which can overcount combined
    // characters but still gives a usable length.
    if (U_FAILURE(status) || !it)
        return text.countChar32();
    it->setText(text);
    int count = 0;
    it->first();
    // The iterator starts at boundary 0, and each further boundary closes one character, so the
    // number of steps is the count.
    while (it->next() != icu::BreakIterator::DONE)
        ++count;
    return count;
}

// ---------------------------------------------------------------------------------------------
// Merchant name

std::optional<UnicodeString> ReceiptParser::detectMerchantName(const QList<ReceiptLine>& lines) const
{
    // Holds the trimmed text in its printed case; capitals are applied to the winner at the end,
    // after the share of upper-case letters has been scored.
    std::optional<UnicodeString> best;
    double bestScore = 0;
    // Only the first ten lines compete. An empty list leaves the loop unentered and gives no name.
    const qsizetype count = std::min<qsizetype>(lines.size(), 10);
    for (qsizetype i = 0; i < count; ++i) {
        const ReceiptLine& line = lines[i];
        const UnicodeString t = trimmed(line.text);
        const UnicodeString l = lowerCased(t);
        const int characters = userCharacterCount(t);
        if (characters < 3 || characters > 28)
            continue;
        if (containsSummaryKeyword(l))
            continue;
        // A line with a price on it is taken for an item or a total, not for a name.
        if (findsStrictPrice(t))
            continue;
        const bool nonItem = std::any_of(nonItemKeywords.cbegin(), nonItemKeywords.cend(),
            [&l](const UnicodeString& keyword) { return contains(l, keyword); });
        if (nonItem)
            continue;
        if (isLikelyAddressLikeLine(t, l))
            continue;
        const int letters = countLetters(t);
        if (letters < 3)
            continue;

        int upper = 0;
        bool hasNumber = false;
        for (int32_t k = 0; k < t.length();) {
            const UChar32 c = t.char32At(k);
            if (isLetter(c) && u_isUUppercase(c))
                ++upper;
            if (isNumberCharacter(c))
                hasNumber = true;
            // Steps by whole code points, so that a letter outside the basic plane is tested once
            // and not as two surrogates.
            k += U16_LENGTH(c);
        }
        // Height on the page weighs double, and a larger midY ranks higher. A line at 0.9 with
        // confidence 0.95 and all letters in capitals gets 1.8 + 0.95 + 1 = 3.75; a digit in it
        // takes that down to 2.95.
        double score = 2 * receipt_geometry::midY(line.bounds) + line.confidence
            + static_cast<double>(upper) / static_cast<double>(std::max(letters, 1));
        if (hasNumber)
            score -= 0.8;
        if (characters > 22)
            score -= 0.4;
        // The first candidate is taken whatever its score, so a score at or below zero can still
        // win. Later ones must be strictly better, which leaves ties to the earlier line.
        if (!best || score > bestScore) {
            best = t;
            bestScore = score;
        }
    }
    if (!best)
        return std::nullopt;
    return upperCased(*best);
}

// ---------------------------------------------------------------------------------------------
// Purchase date

std::optional<ParsedDate> ReceiptParser::parseDateToken(const UnicodeString& token, int fallbackYear)
{
    // Both separators are accepted, even mixed. The signs that wholeNumber would read cannot come
    // from a "-" here, since the split has already consumed it.
    const QList<std::int64_t> numbers = wholeNumbers(splitPieces(token, ReceiptParser::literal(u"/-")));
    if (numbers.size() < 2)
        return std::nullopt;
    const std::int64_t a = numbers[0];
    const std::int64_t b = numbers[1];
    std::int64_t year = numbers.size() >= 3 ? numbers[2] : fallbackYear;
    // Two-digit years pivot at 70: 24 becomes 2024 and 69 becomes 2069, while 70 becomes 1970 and
    // 85 becomes 1985.
    if (year < 100)
        year += year < 70 ? 2000 : 1900;
    // Month first, unless the first number cannot be a month. "03/04" is 4 March; "25/04" has a =
    // 25, so the month is 4 and the day 25.
    const std::int64_t month = a < 13 ? a : b;
    const std::int64_t day = a < 13 ? b : a;
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    // Checked before the narrowing cast below, which would otherwise change a huge year into some
    // other number.
    if (year < std::numeric_limits<int>::min() || year > std::numeric_limits<int>::max())
        return std::nullopt;
    return ParsedDate { static_cast<int>(year), static_cast<int>(month), static_cast<int>(day), numbers.size() >= 3 };
}

std::optional<ParsedTime> ReceiptParser::parseTimeToken(const UnicodeString& token)
{
    UnicodeString text(token);
    // Turns "14.35" into "14:35", so that one split serves both notations; without a third number
    // the seconds are 0.
    text.findAndReplace(ReceiptParser::literal(u"."), ReceiptParser::literal(u":"));
    const QList<std::int64_t> numbers = wholeNumbers(splitPieces(text, ReceiptParser::literal(u":")));
    if (numbers.size() != 2 && numbers.size() != 3)
        return std::nullopt;
    const std::int64_t hour = numbers[0];
    const std::int64_t minute = numbers[1];
    const std::int64_t second = numbers.size() == 3 ? numbers[2] : 0;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    return ParsedTime { static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second) };
}

std::optional<QDateTime> ReceiptParser::extractPurchaseDate(const QList<ReceiptLine>& lines) const
{
    if (!dateRegex)
        return std::nullopt;
    // Read once, so all lines share the same fallback year and the same upper limit even if the
    // year changes during the scan.
    const int currentYear = m_now().toLocalTime().date().year();
    const qsizetype n = lines.size();

    auto timeOf = [this, &lines, n](qsizetype index) -> std::optional<ParsedTime> {
        if (index < 0 || index >= n)
            return std::nullopt;
        // Every time has a ":" or a "."; most lines have neither.
        const UnicodeString& text = lines[index].text;
        if (text.indexOf(u':') < 0 && text.indexOf(u'.') < 0)
            return std::nullopt;
        const std::optional<UnicodeString> token = firstMatch(timeRegex.get(), text);
        if (!token)
            return std::nullopt;
        return parseTimeToken(*token);
    };

    std::optional<QDateTime> best;
    double bestScore = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const ReceiptLine& line = lines[i];
        // Every date has a "/" or a "-".
        if (line.text.indexOf(u'/') < 0 && line.text.indexOf(u'-') < 0)
            continue;
        // The first match stands for the line; a second date further along the same line is not
        // looked at.
        const std::optional<UnicodeString> token = firstMatch(dateRegex.get(), line.text);
        if (!token)
            continue;
        const std::optional<ParsedDate> parsed = parseDateToken(*token, currentYear);
        if (!parsed)
            continue;
        const std::optional<ParsedTime> sameLine = timeOf(i);
        const std::optional<ParsedTime> nextLine = timeOf(i + 1);
        const std::optional<ParsedTime> previousLine = timeOf(i - 1);
        const ParsedTime time = sameLine ? *sameLine
            : nextLine                   ? *nextLine
            : previousLine               ? *previousLine
                                         : ParsedTime { 12, 0, 0 };

        // A day the month does not have (31 February) builds no date.
        const QDate date(parsed->year, parsed->month, parsed->day);
        if (!date.isValid())
            continue;
        const QDateTime dateTime(date, QTime(time.hour, time.minute, time.second), QTimeZone::systemTimeZone());
        if (!dateTime.isValid())
            continue;
        const int year = dateTime.date().year();
        // One year ahead is still accepted, so a clock slightly behind around New Year does not
        // cost the receipt its date.
        if (year < 1990 || year > currentYear + 1)
            continue;

        const UnicodeString lowered = loweredText(line.text);
        // With confidence 0.9, an explicit year and a time on the same line, the score is 0.9 +
        // 0.25 + 0.9 = 2.05. A bare "03/04" with no time near it stays at 0.9, before the word and
        // position bonuses.
        double score = line.confidence;
        if (parsed->hasExplicitYear)
            score += 0.25;
        if (sameLine)
            score += 0.9;
        else if (nextLine || previousLine)
            score += 0.45;
        if (contains(lowered, ReceiptParser::literal(u"date")))
            score += 0.4;
        if (contains(lowered, ReceiptParser::literal(u"time")))
            score += 0.2;
        // Integer division: of 11 lines, indexes 6 to 10 get the bonus.
        if (i > n / 2)
            score += 0.2;
        if (!best || score > bestScore) {
            best = dateTime;
            bestScore = score;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------------------------
// Items sold

std::optional<int> ReceiptParser::extractExpectedItemCount(const QList<ReceiptLine>& lines) const
{
    if (!itemsSoldRegex)
        return std::nullopt;
    for (const ReceiptLine& line : lines) {
        const UnicodeString lowered = loweredText(line.text);
        // Two cheap substring tests that spare most lines the pattern search.
        if (!contains(lowered, ReceiptParser::literal(u"item")) || !contains(lowered, ReceiptParser::literal(u"sold")))
            continue;
        const std::optional<UnicodeString> group = firstGroup(itemsSoldRegex.get(), line.text, 1);
        if (!group || group->isEmpty())
            continue;
        const std::optional<std::int64_t> count = wholeNumber(*group);
        // A count outside 1 to 200 is taken as a misreading, and the search goes on with the next
        // line instead of ending.
        if (count && *count >= 1 && *count <= 200)
            return static_cast<int>(*count);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Payment metadata

std::optional<UnicodeString> ReceiptParser::barcodeCandidate(const UnicodeString& text) const
{
    // Both readings below need ten decimal digits at least.
    int digits = 0;
    // Stops at the tenth digit. Decimal digits of other scripts count here too, although the
    // second reading below keeps ASCII digits alone.
    for (int32_t i = 0; i < text.length() && digits < 10;) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        if (c < 0x80 ? (c >= u'0' && c <= u'9') : u_isdigit(c))
            ++digits;
    }
    if (digits < 10)
        return std::nullopt;
    if (const std::optional<UnicodeString> run = firstMatch(m_longDigitRun.get(), text))
        return run;
    // Second reading, for numbers printed in groups: "TC# 1234 5678 9012" is reduced to "1234 5678
    // 9012", which has 12 digits and is returned with its blanks.
    UnicodeString kept;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        if ((c >= u'0' && c <= u'9') || c == u'-' || u_isUWhiteSpace(c))
            kept.append(c);
    }
    kept = trimmed(kept);
    int numbers = 0;
    for (int32_t i = 0; i < kept.length();) {
        const UChar32 c = kept.char32At(i);
        if (isNumberCharacter(c))
            ++numbers;
        i += U16_LENGTH(c);
    }
    if (numbers >= 10)
        return kept;
    return std::nullopt;
}

PaymentMetadataExtraction ReceiptParser::extractPaymentMetadata(const QList<ReceiptLine>& lines) const
{
    // The three fields are filled independently, each by the first line that offers a value, and
    // are not overwritten afterwards. One line may fill all three, and a field that finds nothing
    // stays unset.
    PaymentMetadataExtraction result;
    const qsizetype n = lines.size();
    for (qsizetype i = 0; i < n; ++i) {
        const UnicodeString t = trimmed(lines[i].text);
        const UnicodeString lowered = loweredText(lines[i].text);

        // One pass tells whether any payment word is there; the table order then picks the first.
        static const KeywordSet paymentWords = [] {
            KeywordSet set;
            for (const PaymentMethodRow& row : kPaymentMethods)
                set.add(std::u16string(row.needle));
            return set;
        }();
        if (!result.paymentMethod && paymentWords.foundIn(lowered)) {
            for (const PaymentMethodRow& row : kPaymentMethods) {
                if (contains(lowered, ReceiptParser::literal(row.needle))) {
                    result.paymentMethod = QString::fromUtf8(row.name);
                    break;
                }
            }
        }

        if (!result.billNumber) {
            const std::pair<const icu::RegexPattern*, const KeywordSet*> patterns[]
                = { { billIdRegex.get(), &billWords() }, { transactionIdRegex.get(), &transactionWords() },
                      { trailNumberRegex.get(), &trailWords() } };
            // The order of the patterns decides within a line; between lines the earlier one wins,
            // even if a later line has a bill number and this one just a transaction number.
            for (const auto& [pattern, words] : patterns) {
                if (!pattern || !mayMatchIdentifier(*words, t, lowered))
                    continue;
                const std::optional<UnicodeString> group = firstGroup(pattern, t, 1);
                if (!group)
                    continue;
                UnicodeString value = trimmed(*group);
                int32_t start = 0;
                int32_t end = value.length();
                // Strips separators the pattern may have captured at the ends: "-1234:" becomes
                // "1234". The bounds checks let a value made of nothing but dashes shrink to
                // empty.
                while (start < end && (value.charAt(start) == u'-' || value.charAt(start) == u':'))
                    ++start;
                while (end > start && (value.charAt(end - 1) == u'-' || value.charAt(end - 1) == u':'))
                    --end;
                value = UnicodeString(value, start, end - start);
                // A shorter value is dropped and the next pattern gets its turn on the same line.
                if (userCharacterCount(value) >= 3) {
                    result.billNumber = toQString(value);
                    break;
                }
            }
        }

        if (!result.paymentBarcode) {
            // The upper half of the receipt needs a telling label, because long numbers there may
            // be something else; below the middle any line with enough digits will do.
            if (contains(lowered, ReceiptParser::literal(u"barcode"))
                || contains(lowered, ReceiptParser::literal(u"tc#"))
                || contains(lowered, ReceiptParser::literal(u"ref#")) || i > n / 2) {
                if (const std::optional<UnicodeString> barcode = barcodeCandidate(t))
                    result.paymentBarcode = toQString(*barcode);
            }
        }
    }
    return result;
}
