// libFuzzer target: arbitrary block lists through the receipt parser, which must neither crash,
// hang nor trip a sanitizer whatever the texts, confidences and boxes.

#include "Ostrabel/Services/Parsing/ReceiptParser.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// Ordinary page values most of the time, now and then one of the values a broken recogniser
// might hand over.
double number(FuzzedDataProvider& data)
{
    switch (data.ConsumeIntegralInRange<int>(0, 9)) {
    case 0:
        return std::numeric_limits<double>::quiet_NaN();
    case 1:
        return std::numeric_limits<double>::infinity();
    case 2:
        return -std::numeric_limits<double>::infinity();
    case 3:
        return data.ConsumeFloatingPoint<double>(); // any double, huge and negative included
    case 4:
        return -data.ConsumeProbability<double>();
    default:
        return data.ConsumeProbability<double>();
    }
}

QString text(FuzzedDataProvider& data)
{
    const std::size_t length = data.ConsumeIntegralInRange<std::size_t>(0, 120);
    if (data.ConsumeBool()) {
        // Raw UTF-16 units: lone surrogates and every other code unit.
        QString s;
        for (std::size_t i = 0; i < length && data.remaining_bytes() >= 2; ++i)
            s.append(QChar(data.ConsumeIntegral<char16_t>()));
        return s;
    }
    const std::string bytes = data.ConsumeBytesAsString(length);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QList<std::pair<int32_t, int32_t>> regexMatches(const icu::RegexPattern& pattern, const icu::UnicodeString& text)
{
    QList<std::pair<int32_t, int32_t>> out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(text, status));
    while (U_SUCCESS(status) && m->find(status))
        out.append({ m->start(1, status), m->end(1, status) });
    return out;
}

// The hand-written amount matchers must agree with the patterns they stand for.
void checkAmountMatchers(const ReceiptParser& parser, const QString& text)
{
    const icu::UnicodeString u = ReceiptParser::toUnicode(text);
    if (ReceiptParser::strictPriceMatches(u) != regexMatches(*parser.strictPriceRegex, u)
        || ReceiptParser::relaxedPriceMatches(u) != regexMatches(*parser.relaxedPriceRegex, u))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    static const ReceiptParser parser;
    FuzzedDataProvider data(bytes, size);
    QList<OCRTextBlock> blocks;
    const int count = data.ConsumeIntegralInRange<int>(0, 80);
    for (int i = 0; i < count && data.remaining_bytes() > 0; ++i) {
        OCRTextBlock block;
        block.text = text(data);
        block.confidence = number(data);
        const double x = number(data);
        const double y = number(data);
        const double w = number(data);
        const double h = number(data);
        block.boundingBox = QRectF(x, y, w, h);
        checkAmountMatchers(parser, block.text);
        blocks.append(block);
    }
    const ReceiptParseResult result = parser.parse(blocks);
    (void)result;
    return 0;
}
