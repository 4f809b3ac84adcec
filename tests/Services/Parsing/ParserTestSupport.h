#pragma once

#include "Ostrabel/Models/ReceiptItem.h"
#include "Ostrabel/Services/OCR/OCRTextBlock.h"
#include "Ostrabel/Services/Parsing/ReceiptParser.h"
#include "Platform/Decimal.h"

#include <QList>
#include <QString>

#include <unicode/unistr.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace parser_test {

inline icu::UnicodeString U(const char* utf8)
{
    return icu::UnicodeString::fromUTF8(utf8);
}

inline std::string S(const icu::UnicodeString& text)
{
    std::string out;
    return text.toUTF8String(out);
}

inline Decimal D(const char* text)
{
    return Decimal::fromString(std::string_view(text)).value_or(Decimal::notANumber());
}

// A block whose box has its left edge at x, its vertical centre at midY, and the given size.
inline OCRTextBlock block(
    const char* text, double x, double midY, double width = 0.2, double height = 0.01, double confidence = 0.9)
{
    OCRTextBlock b;
    b.text = QString::fromUtf8(text);
    b.confidence = confidence;
    b.boundingBox = QRectF(x, midY - height / 2, width, height);
    return b;
}

// `count` texts, each of fewer than `maxPieces` random picks from `pieces`; the seed fixes them, so
// every run sees the same texts.
inline std::vector<icu::UnicodeString> randomTexts(
    const std::vector<std::u16string_view>& pieces, std::uint32_t seed, int count, int maxPieces)
{
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    std::vector<icu::UnicodeString> texts;
    for (int round = 0; round < count; ++round) {
        icu::UnicodeString text;
        const int length = static_cast<int>(next() % static_cast<std::uint32_t>(maxPieces));
        for (int i = 0; i < length; ++i) {
            const std::u16string_view piece = pieces[(next() >> 8) % pieces.size()];
            text.append(piece.data(), static_cast<int32_t>(piece.size()));
        }
        texts.push_back(text);
    }
    return texts;
}

// The single UTF-16 units of an alphabet, as pieces for randomTexts().
inline std::vector<std::u16string_view> unitsOf(std::u16string_view alphabet)
{
    std::vector<std::u16string_view> units;
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        units.push_back(alphabet.substr(i, 1));
    return units;
}

// One parser for the tests that call its building blocks; it keeps no state between calls.
inline const ReceiptParser& parser()
{
    static const ReceiptParser instance;
    return instance;
}

// Lines without bounds, as the raw line list has them.
inline QList<ReceiptLine> linesOf(std::initializer_list<const char*> texts, double confidence = 0.9)
{
    QList<ReceiptLine> out;
    for (const char* text : texts)
        out.append(ReceiptLine { U(text), QRectF(), confidence });
    return out;
}

// "NAME qty x unit #sortIndex" for each item, joined by "; ".
inline std::string describe(const QList<ReceiptItem>& items)
{
    std::string out;
    for (const ReceiptItem& item : items) {
        if (!out.empty())
            out += "; ";
        out += item.name.toStdString() + " " + std::to_string(item.quantity) + " x " + item.unitPrice.toStdString()
            + " #" + std::to_string(item.sortIndex);
    }
    return out;
}

} // namespace parser_test
