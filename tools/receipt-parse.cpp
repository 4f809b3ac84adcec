// receipt-parse [FILE]: runs the receipt parser on OCR text blocks given as JSON and prints the
// parse result as one JSON object.
//
// Input (FILE, or standard input without one or with "-"):
//   {"blocks":[{"text":"MILK 2.49","confidence":0.93,"box":[x,y,w,h]}, ...]}
// with boxes in normalised page coordinates, origin at the lower left, y the bottom edge. A block
// without "confidence" counts 1.0, one without "box" has the zero box.
//
// Output, keys always in this order, amounts as plain decimal strings, absent values as null:
//   {"merchantName":...,"purchaseDate":"2025-03-04T14:22:00+01:00"|null,"items":[{"name":...,
//    "quantity":2,"unitPrice":"1.99","sortIndex":0,"confidence":0.9,"isLowConfidence":false}],
//    "subtotal":...,"tax":...,"tip":...,"total":...,"billNumber":...,"paymentBarcode":...,
//    "paymentMethod":...}
//
// Exit status: 0 on success, 2 for unreadable or malformed input (one line on standard error).

#include "Ostrabel/Services/Parsing/ReceiptParser.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "tools/ToolUsage.h"
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

namespace {

// Returns the exit status along with printing the message, so that main can end with "return
// fail(error)" on either input failure.
int fail(const std::string& message)
{
    std::fprintf(stderr, "receipt-parse: %s\n", message.c_str());
    return 2;
}

// Returns the text as a quoted JSON string. It walks the UTF-8 bytes rather than the UTF-16 units.
// Every byte that has to be escaped is ASCII, so bytes from 0x80 up are copied through and
// multi-byte characters stay whole.
std::string jsonString(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    std::string out = "\"";
    for (const char ch : utf8) {
        // Where char is signed, a byte such as 0xC3 would be negative, pass the "< 0x20" test
        // below and be escaped as a control character.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += "\"";
    return out;
}

std::string jsonOptional(const std::optional<QString>& text)
{
    return text ? jsonString(*text) : "null";
}

std::string jsonAmount(const Decimal& value)
{
    return jsonString(value.toString());
}

// The dereferenced value is a plain Decimal, so the call goes to the overload above and does not
// recurse.
std::string jsonAmount(const std::optional<Decimal>& value)
{
    return value ? jsonAmount(*value) : "null";
}

std::string jsonNumber(double value)
{
    // JSON has no notation for NaN or infinity, so writing them as numbers would make the whole
    // output unparsable.
    if (!std::isfinite(value))
        return "null";
    char buffer[64];
    // Without a precision, to_chars writes the shortest digits that read back as the same double,
    // so 0.9 stays 0.9, and it ignores the locale. The longest result is 24 characters, which is
    // why the error code is not looked at. No terminator is written, so the string must end at
    // result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// ISO 8601 with the local offset, e.g. 2025-03-04T14:22:00+01:00.
std::string jsonDate(const std::optional<QDateTime>& date)
{
    if (!date || !date->isValid())
        return "null";
    const int offset = date->offsetFromUtc();
    // The sign is dropped here and printed separately, since dividing a negative offset would put
    // a minus into both fields. For example, -12600 seconds gives 210 minutes and prints as
    // -03:30.
    const int magnitude = std::abs(offset) / 60;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return jsonString(date->toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + QString::fromLatin1(zone));
}

// Returns the raw bytes, or nullopt with error filled in. Empty input is not a failure here: it
// comes back as an empty array, which readBlocks then rejects as malformed JSON.
std::optional<QByteArray> readInput(int argc, char** argv, std::string& error)
{
    if (argc > 2) {
        error = "usage: receipt-parse [FILE]";
        return std::nullopt;
    }
    if (argc == 2 && std::string(argv[1]) != "-") {
        QFile file(QString::fromLocal8Bit(argv[1]));
        if (!file.open(QIODevice::ReadOnly)) {
            error = "cannot read " + std::string(argv[1]) + ": " + file.errorString().toStdString();
            return std::nullopt;
        }
        return file.readAll();
    }
    // Stream buffer iterators keep whitespace, which formatted reads would skip. The extra
    // parentheses around the first argument stop the line from being parsed as a function
    // declaration.
    std::string data((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
}

// The blocks of the input document, or an error text.
std::optional<QList<OCRTextBlock>> readBlocks(const QByteArray& data, std::string& error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = "malformed JSON at offset " + std::to_string(parseError.offset) + ": "
            + parseError.errorString().toStdString();
        return std::nullopt;
    }
    if (!document.isObject() || !document.object().value(QStringLiteral("blocks")).isArray()) {
        error = "malformed input: expected an object with a \"blocks\" array";
        return std::nullopt;
    }
    QList<OCRTextBlock> blocks;
    const QJsonArray array = document.object().value(QStringLiteral("blocks")).toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        // Blocks are counted from 0 in the messages, matching their index in the array.
        const std::string where = "block " + std::to_string(i);
        if (!array[i].isObject()) {
            error = "malformed input: " + where + " is not an object";
            return std::nullopt;
        }
        const QJsonObject object = array[i].toObject();
        OCRTextBlock block;
        const QJsonValue text = object.value(QStringLiteral("text"));
        if (!text.isString()) {
            error = "malformed input: " + where + " has no \"text\" string";
            return std::nullopt;
        }
        block.text = text.toString();
        const QJsonValue confidence = object.value(QStringLiteral("confidence"));
        // Only a missing key gets the default. An explicit null is neither undefined nor a number,
        // so it ends in the error branch.
        if (confidence.isUndefined()) {
            block.confidence = 1.0;
        } else if (confidence.isDouble()) {
            block.confidence = confidence.toDouble();
        } else {
            error = "malformed input: " + where + " has a \"confidence\" that is not a number";
            return std::nullopt;
        }
        const QJsonValue box = object.value(QStringLiteral("box"));
        if (!box.isUndefined()) {
            const QJsonArray values = box.toArray();
            // The size is checked before anything is indexed, so the four accesses below stay in
            // range. A "box" of null or another type gives an empty array and is rejected by
            // isArray.
            bool numbers = box.isArray() && values.size() == 4;
            for (const QJsonValue& v : values)
                numbers = numbers && v.isDouble();
            if (!numbers) {
                error = "malformed input: " + where + " has a \"box\" that is not four numbers";
                return std::nullopt;
            }
            // As y is the bottom edge here, QRectF's top() returns the lower edge of the block and
            // bottom() the upper one.
            block.boundingBox
                = QRectF(values[0].toDouble(), values[1].toDouble(), values[2].toDouble(), values[3].toDouble());
        }
        blocks.append(block);
    }
    return blocks;
}

// The object is put together as text because QJsonObject sorts its keys, which would lose the
// fixed key order promised above.
std::string resultJson(const ReceiptParseResult& result)
{
    std::string out = "{";
    out += "\"merchantName\":" + jsonString(result.merchantName);
    out += ",\"purchaseDate\":" + jsonDate(result.purchaseDate);
    out += ",\"items\":[";
    for (qsizetype i = 0; i < result.items.size(); ++i) {
        const ReceiptItem& item = result.items[i];
        // The comma goes before each item except the first, so an empty list gives [] and there is
        // no trailing comma.
        if (i > 0)
            out += ",";
        out += "{\"name\":" + jsonString(item.name);
        out += ",\"quantity\":" + std::to_string(item.quantity);
        out += ",\"unitPrice\":" + jsonAmount(item.unitPrice);
        out += ",\"sortIndex\":" + std::to_string(item.sortIndex);
        out += ",\"confidence\":" + jsonNumber(item.confidence);
        out += std::string(",\"isLowConfidence\":") + (item.isLowConfidence ? "true" : "false") + "}";
    }
    out += "]";
    out += ",\"subtotal\":" + jsonAmount(result.subtotal);
    out += ",\"tax\":" + jsonAmount(result.tax);
    out += ",\"tip\":" + jsonAmount(result.tip);
    out += ",\"total\":" + jsonAmount(result.total);
    out += ",\"billNumber\":" + jsonOptional(result.billNumber);
    out += ",\"paymentBarcode\":" + jsonOptional(result.paymentBarcode);
    out += ",\"paymentMethod\":" + jsonOptional(result.paymentMethod);
    out += "}";
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (printedUsage(argc, argv, "receipt-parse [FILE]   (OCR blocks as JSON from FILE or stdin; \"-\" is stdin)"))
        return 0;
    // QCoreApplication takes argc by reference and may remove options that it handles itself, so
    // readInput sees what is left.
    QCoreApplication app(argc, argv);
    std::string error;
    const std::optional<QByteArray> data = readInput(argc, argv, error);
    if (!data)
        return fail(error);
    const std::optional<QList<OCRTextBlock>> blocks = readBlocks(*data, error);
    if (!blocks)
        return fail(error);

    const ReceiptParser parser;
    // The complete text is built before the first byte is written, and both error returns come
    // earlier, so malformed input leaves no partial JSON on standard output.
    const std::string json = resultJson(parser.parse(*blocks));
    std::fwrite(json.data(), 1, json.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
