#pragma once

#include "Models/Decimal.h"
#include "Models/ReceiptItem.h"
#include "Services/OCR/OCRTextBlock.h"
#include "Services/Parsing/ReceiptParser.h"

#include <QList>
#include <QString>

#include <unicode/unistr.h>

#include <initializer_list>
#include <string>

namespace parser_test {

inline icu::UnicodeString U(const char* utf8) { return icu::UnicodeString::fromUTF8(utf8); }

inline std::string S(const icu::UnicodeString& text)
{
    std::string out;
    return text.toUTF8String(out);
}

inline Decimal D(const char* text) { return Decimal::fromString(std::string_view(text)).value_or(Decimal::notANumber()); }

// A block whose box has its left edge at x, its vertical centre at midY, and the given size.
inline OCRTextBlock block(const char* text, double x, double midY, double width = 0.2, double height = 0.01,
                          double confidence = 0.9)
{
    OCRTextBlock b;
    b.text = QString::fromUtf8(text);
    b.confidence = confidence;
    b.boundingBox = QRectF(x, midY - height / 2, width, height);
    return b;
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
        out.append(ReceiptLine{U(text), QRectF(), confidence});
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

}  // namespace parser_test
