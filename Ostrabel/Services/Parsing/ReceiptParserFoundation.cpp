// The parser's patterns and keyword lists, line assembly, price tokens and label predicates.

#include "ReceiptParser.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cmath>
#include <string>

using icu::UnicodeString;

namespace {

UnicodeString u(const char16_t* text) { return UnicodeString(text); }

ReceiptParser::Pattern compile(const char16_t* text, uint32_t flags = 0)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(UnicodeString(text), flags, parseError, status));
    if (U_FAILURE(status))
        return nullptr;
    return pattern;
}

// The reading-order comparator: the higher one first when their centres are more than 0.012
// apart, otherwise the one further left.
bool readsBefore(const QRectF& a, const QRectF& b)
{
    using namespace receipt_geometry;
    const double dy = midY(a) - midY(b);
    if (std::abs(dy) > 0.012)
        return midY(a) > midY(b);
    return minX(a) < minX(b);
}

bool containsAny(const UnicodeString& text, std::initializer_list<const char16_t*> needles)
{
    for (const char16_t* needle : needles) {
        if (text.indexOf(UnicodeString(needle)) >= 0)
            return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Geometry

namespace receipt_geometry {
double minX(const QRectF& r) { return std::min(r.x(), r.x() + r.width()); }
double maxX(const QRectF& r) { return std::max(r.x(), r.x() + r.width()); }
double minY(const QRectF& r) { return std::min(r.y(), r.y() + r.height()); }
double maxY(const QRectF& r) { return std::max(r.y(), r.y() + r.height()); }
double midY(const QRectF& r) { return (minY(r) + maxY(r)) / 2; }
double height(const QRectF& r) { return std::abs(r.height()); }

QRectF united(const QRectF& a, const QRectF& b)
{
    const double x0 = std::min(minX(a), minX(b));
    const double y0 = std::min(minY(a), minY(b));
    const double x1 = std::max(maxX(a), maxX(b));
    const double y1 = std::max(maxY(a), maxY(b));
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}
}  // namespace receipt_geometry

// ---------------------------------------------------------------------------------------------
// Construction

ReceiptParser::ReceiptParser(std::function<QDateTime()> now)
    : strictPriceRegex(compile(u"([-+]?\\$?\\d{1,3}(?:[\\.,]\\d{3})*[\\.,]\\d{2}(?!\\d))"))
    , relaxedPriceRegex(compile(u"([-+]?\\$?\\d{1,4})"))
    , quantityRegex(compile(u"(?<![\\d\\.,])(\\d{1,3})\\s*[xX\u00D7@](?=\\s|\\d|$)"))
    , quantityWithLabelRegex(compile(u"\\bqty\\s*[:#-]?\\s*(\\d{1,3})\\b", UREGEX_CASE_INSENSITIVE))
    , phoneRegex(compile(u"\\(?\\d{3}\\)?[-\\s]?\\d{3}[-\\s]\\d{4}"))
    , dateRegex(compile(u"\\b\\d{1,2}[/-]\\d{1,2}(?:[/-]\\d{2,4})?\\b"))
    , timeRegex(compile(u"\\b\\d{1,2}[:\\.]\\d{2}(?:[:\\.]\\d{2})?\\b"))
    , billIdRegex(compile(u"(?:bill|invoice|receipt|check|order|ticket|ref|reference|receipt\\s*#|bill\\s*#|invoice\\s*#)"
                          u"\\s*(?:no\\.?|num(?:ber)?|id)?\\s*[:#\\-]?\\s*([A-Z0-9\\-]{3,})",
                          UREGEX_CASE_INSENSITIVE))
    , transactionIdRegex(compile(u"(?:trans(?:action)?\\s*id|approval|auth(?:orization)?)\\s*[:#\\-]?\\s*([A-Z0-9\\-]{3,})",
                                 UREGEX_CASE_INSENSITIVE))
    , trailNumberRegex(compile(u"\\b(?:tr|tc)\\s*#\\s*([A-Z0-9\\-]{3,})\\b", UREGEX_CASE_INSENSITIVE))
    , itemsSoldRegex(compile(u"(?:#\\s*)?items?\\s+sold\\s*[:#-]?\\s*(\\d{1,3})", UREGEX_CASE_INSENSITIVE))
    , nonItemKeywords{u(u"approval"), u(u"trans id"), u(u"validation"), u(u"payment"), u(u"change due"),
                      u(u"visa"), u(u"mastercard"), u(u"amex"), u(u"customer copy"), u(u"items sold"),
                      u(u"manager"), u(u"store"), u(u"tc#"), u(u"barcode"), u(u"money order"),
                      u(u"need a"), u(u"receipt"), u(u"bill to"), u(u"ship to"), u(u"receipt total"),
                      u(u"receipt #"), u(u"receipt date"), u(u"due date"), u(u"p.o."),
                      u(u"payment instruction"), u(u"terms & conditions"), u(u"online receipt")}
    , headerNoiseKeywords{u(u"walmart"), u(u"wal-mart"), u(u"always low prices"), u(u"we sell for less"),
                          u(u"manager"), u(u"customer copy"), u(u"items sold"), u(u"receipt"),
                          u(u"online receipt"), u(u"bill to"), u(u"ship to")}
    , summaryLabelKeywords{u(u"subtotal"), u(u"sub total"), u(u"total"), u(u"amount"), u(u"amount due"),
                           u(u"balance"), u(u"balance due"), u(u"tax"), u(u"vat"), u(u"gst"), u(u"tip"),
                           u(u"gratuity"), u(u"tender"), u(u"change"), u(u"fees"), u(u"fee")}
    , m_whitespaceRun(compile(u"\\s+"))
    , m_priceNormalization(compile(u"(?<=\\d)\\s*([\\.,])\\s*(?=\\d)"))
    , m_timesMarker(compile(u"(?<!\\d[\\.,]\\d{2})\\b[xX]\\b|\\d[\\.,]\\d{2}\\s*[xX]\\b"))
    , m_houseNumber(compile(u"^\\s*\\d{3,5}\\s+[A-Za-z]"))
    , m_regionPostalCode(compile(u"\\b[a-z]{2}\\b\\s*\\d{4,6}"))
    , m_commaRegionCode(compile(u",\\s*[a-z]{2}\\b"))
    , m_longDigitRun(compile(u"\\d{10,}"))
    , m_now(std::move(now))
{
    if (!m_now)
        m_now = [] { return QDateTime::currentDateTime(); };
}

ReceiptParser::~ReceiptParser() = default;

// ---------------------------------------------------------------------------------------------
// Text rules

bool ReceiptParser::isWhitespaceOrNewline(UChar32 c)
{
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85)
        return true;
    const int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool ReceiptParser::isLetter(UChar32 c) { return u_isalpha(c); }

bool ReceiptParser::isNumberCharacter(UChar32 c) { return u_getNumericValue(c) != U_NO_NUMERIC_VALUE; }

UnicodeString ReceiptParser::trimmed(const UnicodeString& text)
{
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end) {
        const UChar32 c = text.char32At(start);
        if (!isWhitespaceOrNewline(c))
            break;
        start += U16_LENGTH(c);
    }
    while (end > start) {
        const int32_t previous = text.moveIndex32(end, -1);
        if (!isWhitespaceOrNewline(text.char32At(previous)))
            break;
        end = previous;
    }
    return UnicodeString(text, start, end - start);
}

UnicodeString ReceiptParser::collapsed(const UnicodeString& text) const
{
    return replaceAll(m_whitespaceRun.get(), text, UnicodeString(u" "));
}

UnicodeString ReceiptParser::loweredText(const UnicodeString& text) const
{
    UnicodeString lowered(text);
    lowered.toLower(icu::Locale::getRoot());
    return collapsed(lowered);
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

UnicodeString ReceiptParser::priceNormalized(const UnicodeString& text) const
{
    return replaceAll(m_priceNormalization.get(), text, UnicodeString(u"$1"));
}

bool ReceiptParser::matchesTimesMarker(const UnicodeString& text) const { return find(m_timesMarker.get(), text); }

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

UnicodeString ReceiptParser::replaceAll(const icu::RegexPattern* pattern, const UnicodeString& text,
                                        const UnicodeString& replacement)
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

bool ReceiptParser::contains(const UnicodeString& text, const UnicodeString& needle)
{
    return text.indexOf(needle) >= 0;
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
    parts.append(block);
    bounds = receipt_geometry::united(bounds, block.boundingBox);
    confidenceSum += block.confidence;
    yTolerance = std::max(yTolerance, 0.9 * receipt_geometry::height(block.boundingBox));
}

ReceiptLine LineBucket::finalized() const
{
    QList<OCRTextBlock> sorted = parts;
    std::stable_sort(sorted.begin(), sorted.end(), [](const OCRTextBlock& a, const OCRTextBlock& b) {
        return receipt_geometry::minX(a.boundingBox) < receipt_geometry::minX(b.boundingBox);
    });
    QString joined;
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        if (i > 0)
            joined += QLatin1Char(' ');
        joined += sorted[i].text;
    }
    static const ReceiptParser::Pattern whitespaceRun = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        return ReceiptParser::Pattern(icu::RegexPattern::compile(UnicodeString(u"\\s+"), 0, parseError, status));
    }();
    ReceiptLine line;
    line.text = ReceiptParser::trimmed(
        ReceiptParser::replaceAll(whitespaceRun.get(), ReceiptParser::toUnicode(joined), UnicodeString(u" ")));
    line.bounds = bounds;
    const qsizetype count = parts.isEmpty() ? 1 : parts.size();
    line.confidence = confidenceSum / static_cast<double>(count);
    return line;
}

QList<ReceiptLine> ReceiptParser::buildLines(const QList<OCRTextBlock>& blocks) const
{
    QList<OCRTextBlock> cleaned;
    cleaned.reserve(blocks.size());
    for (const OCRTextBlock& block : blocks) {
        const UnicodeString text = collapsed(trimmed(toUnicode(block.text)));
        if (text.isEmpty())
            continue;
        OCRTextBlock copy = block;
        copy.text = toQString(text);
        cleaned.append(copy);
    }
    std::stable_sort(cleaned.begin(), cleaned.end(), [](const OCRTextBlock& a, const OCRTextBlock& b) {
        return readsBefore(a.boundingBox, b.boundingBox);
    });

    QList<LineBucket> buckets;
    for (const OCRTextBlock& block : cleaned) {
        const double blockMid = receipt_geometry::midY(block.boundingBox);
        const double tolerance = std::max(0.9 * receipt_geometry::height(block.boundingBox), 0.012);
        bool taken = false;
        for (LineBucket& bucket : buckets) {
            if (std::max(bucket.yTolerance, tolerance) >= std::abs(receipt_geometry::midY(bucket.bounds) - blockMid)) {
                bucket.append(block);
                taken = true;
                break;
            }
        }
        if (!taken) {
            LineBucket bucket;
            bucket.parts.append(block);
            bucket.bounds = block.boundingBox;
            bucket.confidenceSum = block.confidence;
            bucket.yTolerance = tolerance;
            buckets.append(bucket);
        }
    }

    QList<ReceiptLine> lines;
    lines.reserve(buckets.size());
    for (const LineBucket& bucket : buckets) {
        ReceiptLine line = bucket.finalized();
        if (!line.text.isEmpty())
            lines.append(line);
    }
    std::stable_sort(lines.begin(), lines.end(), [](const ReceiptLine& a, const ReceiptLine& b) {
        return readsBefore(a.bounds, b.bounds);
    });
    return lines;
}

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
        line.confidence = std::max(block.confidence, 0.6);
        lines.append(line);
    }
    return lines;
}

// ---------------------------------------------------------------------------------------------
// Price tokens

namespace {

void appendMatches(const icu::RegexPattern& pattern, const UnicodeString& normalized, bool strict,
                   QList<PriceToken>& tokens)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(normalized, status));
    if (U_FAILURE(status))
        return;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher->start(1, status);
        const int32_t end = matcher->end(1, status);
        if (U_FAILURE(status) || start < 0)
            break;
        PriceToken token;
        token.raw = UnicodeString(normalized, start, end - start);
        token.value = ReceiptParser::parseDecimal(token.raw);
        token.fractionDigitsCount = ReceiptParser::fractionDigitsCount(token.raw);
        token.hasFractionDigits = token.fractionDigitsCount > 0;
        token.location = start;
        token.length = end - start;
        if (strict || token.value > Decimal(0))
            tokens.append(token);
    }
}

}  // namespace

QList<PriceToken> ReceiptParser::extractPrices(const UnicodeString& text, bool allowRelaxed) const
{
    const UnicodeString normalized = priceNormalized(text);
    QList<PriceToken> tokens;
    if (strictPriceRegex)
        appendMatches(*strictPriceRegex, normalized, true, tokens);
    if (!tokens.isEmpty() || !allowRelaxed)
        return tokens;
    if (relaxedPriceRegex)
        appendMatches(*relaxedPriceRegex, normalized, false, tokens);
    return tokens;
}

int ReceiptParser::fractionDigitsCount(const UnicodeString& text)
{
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

Decimal ReceiptParser::parseDecimal(const UnicodeString& input)
{
    const UnicodeString text = trimmed(input);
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
    UnicodeString kept;
    for (int32_t i = 0; i < lowered.length(); ++i) {
        char16_t c = lowered.charAt(i);
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
            if (c == u'0')
                c = u'o';
            else if (c == u'1')
                c = u'l';
            kept.append(c);
        }
    }
    return kept.indexOf(UnicodeString(u"subtotal")) >= 0;
}

bool ReceiptParser::containsSummaryKeyword(const UnicodeString& lowered) const
{
    const UnicodeString t = trimmed(collapsed(lowered));
    if (containsAny(t, {u"amount due", u"balance due", u"grand total"}))
        return true;
    const std::set<UnicodeString> words = wordSet(t);
    auto has = [&words](const char16_t* word) { return words.count(UnicodeString(word)) > 0; };
    for (const char16_t* word : {u"subtotal", u"total", u"tax", u"vat", u"gst", u"tip", u"gratuity", u"tender",
                                 u"change", u"fees", u"fee"}) {
        if (has(word))
            return true;
    }
    if (has(u"amount") && (words.size() < 4 || has(u"due") || has(u"paid")))
        return true;
    if (has(u"balance") && words.size() < 4)
        return true;
    return false;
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

bool ReceiptParser::isTaxLine(const UnicodeString& lowered) { return containsAny(lowered, {u"tax", u"vat", u"gst"}); }

int ReceiptParser::taxMarkerCount(const UnicodeString& lowered)
{
    int count = 0;
    for (const UnicodeString& run : letterRuns(lowered)) {
        if (run == UnicodeString(u"tax") || run == UnicodeString(u"vat") || run == UnicodeString(u"gst"))
            ++count;
    }
    return std::max(count, 1);
}

bool ReceiptParser::isTotalLine(const UnicodeString& lowered) const
{
    const UnicodeString t = trimmed(collapsed(lowered));
    const bool candidate = containsAny(lowered, {u"total", u"amount due", u"balance due"})
                           || t == UnicodeString(u"amount") || t.startsWith(UnicodeString(u"amount "))
                           || t == UnicodeString(u"balance") || t.startsWith(UnicodeString(u"balance "));
    if (!candidate)
        return false;
    if (containsSubtotalLabel(lowered))
        return false;
    if (containsAny(lowered, {u"tax total", u"total savings", u"items sold", u"number of items"}))
        return false;
    const std::set<UnicodeString> words = wordSet(t);
    if (words.count(UnicodeString(u"paid")) || words.count(UnicodeString(u"tender")))
        return false;
    return !contains(lowered, UnicodeString(u"amount paid"));
}

bool ReceiptParser::isTipLine(const UnicodeString& lowered) { return containsAny(lowered, {u"tip", u"gratuity"}); }

bool ReceiptParser::isTenderLine(const UnicodeString& lowered) { return containsAny(lowered, {u"tend", u"amount paid"}); }

bool ReceiptParser::isLikelyPostSummaryStopLine(const UnicodeString& lowered)
{
    return containsAny(lowered, {u"thank you", u"please come again", u"chip read", u"approved", u"merchant id",
                                 u"tran id", u"seq#", u"aid:"});
}

bool ReceiptParser::isLikelyAddressLikeLine(const UnicodeString& text, const UnicodeString& lowered) const
{
    if (containsAny(lowered, {u" ste ", u" suite ", u" street", u" st ", u" avenue", u" ave ", u" blvd", u" road"}))
        return true;
    if (find(m_houseNumber.get(), text)) {
        if (!strictPriceRegex)
            return true;
        if (!find(strictPriceRegex.get(), text))
            return true;
    }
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
    UnicodeString t = trimmed(collapsed(lowered));
    t.findAndReplace(UnicodeString(u"-"), UnicodeString(u" "));
    const std::set<UnicodeString> words = wordSet(t);
    if (words.empty())
        return false;
    auto hasAny = [&words](std::initializer_list<const char16_t*> list) {
        for (const char16_t* word : list) {
            if (words.count(UnicodeString(word)))
                return true;
        }
        return false;
    };
    return hasAny({u"description", u"item", u"product"}) && hasAny({u"price"}) && hasAny({u"qty", u"quantity"})
           && hasAny({u"amount", u"total", u"subtotal"}) && extractPrices(text, false).isEmpty();
}

bool ReceiptParser::isLikelyPriceOnlyLine(const UnicodeString& text) const
{
    const QList<PriceToken> tokens = extractPrices(text, true);
    if (tokens.size() != 1)
        return false;
    UnicodeString rest(text);
    rest.findAndReplace(tokens.first().raw, UnicodeString());
    UnicodeString remaining;
    for (int32_t i = 0; i < rest.length();) {
        const UChar32 c = rest.char32At(i);
        i += U16_LENGTH(c);
        if (c == u'$' || c == 0x20AC || c == 0x00A3 || c == 0x00A5 || c == u':' || c == u';' || c == u','
            || c == u'.' || c == u'-')
            continue;
        if (u_isUWhiteSpace(c))  // \\s
            continue;
        remaining.append(c);
    }
    return remaining.isEmpty() || countLetters(remaining) < 2;
}
