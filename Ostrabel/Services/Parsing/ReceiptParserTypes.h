#pragma once

#include "Ostrabel/Services/OCR/OCRTextBlock.h"
#include "Platform/Decimal.h"

#include <QList>
#include <QRectF>

#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

// Working records of the receipt parser. Texts are ICU strings so that every offset is a UTF-16
// index into the text it names.

// One line of receipt text.
struct ReceiptLine {
    icu::UnicodeString text; // trimmed, single blanks between words, never empty
    QRectF bounds; // union of the line's block boxes; the zero rectangle for raw lines
    double confidence = 0; // 0 to 1
};

// The working state of one visual line while blocks are gathered into it.
struct LineBucket {
    QList<OCRTextBlock> parts; // cleaned blocks, in the order they joined
    QRectF bounds; // union of their boxes
    double confidenceSum = 0;
    double yTolerance = 0; // vertical distance within which another block may join

    void append(const OCRTextBlock& block);
    ReceiptLine finalized() const;
};

// A small whole number as a Decimal, built once: the token rules compare against these all the time.
template <int N> const Decimal& decimalConstant()
{
    static const Decimal value(N);
    return value;
}

// One amount found in a line.
struct PriceToken {
    icu::UnicodeString raw; // the amount as it stands in the price-normalised line, e.g. "-1,234.50"
    Decimal value;
    bool hasFractionDigits = false;
    int fractionDigitsCount = 0;
    std::int32_t location = 0; // UTF-16 offset of `raw` within the price-normalised line
    std::int32_t length = 0; // UTF-16 length of `raw`

    std::int32_t end() const { return location + length; }
};

// The printed subtotal, tax, tip and total of one line list, and where the summary starts.
struct SummaryExtraction {
    std::optional<Decimal> subtotal;
    Decimal tax;
    Decimal tip;
    std::optional<Decimal> total;
    std::optional<int> summaryStartIndex;
};

// The kind of a label line in a block of summary labels.
enum class DeferredSummaryLabelKind { subtotal, tax, tip, total };

// A run of summary label lines without amounts.
struct DeferredSummaryLabelBlock {
    int startIndex = 0; // first line of the block
    int lastLabelIndex = 0; // last label line of the block
    QList<DeferredSummaryLabelKind> kinds;
};

// Geometry of the normalised page boxes, taken from the standardised rectangle (a negative width
// or height counts as its absolute value).
namespace receipt_geometry {
inline double minX(const QRectF& r)
{
    return std::min(r.x(), r.x() + r.width());
}
inline double maxX(const QRectF& r)
{
    return std::max(r.x(), r.x() + r.width());
}
inline double minY(const QRectF& r)
{
    return std::min(r.y(), r.y() + r.height());
}
inline double maxY(const QRectF& r)
{
    return std::max(r.y(), r.y() + r.height());
}
inline double midY(const QRectF& r)
{
    return (minY(r) + maxY(r)) / 2;
}
inline double height(const QRectF& r)
{
    return std::abs(r.height());
}
// The smallest rectangle holding both; an empty rectangle still counts as its corner point.
QRectF united(const QRectF& a, const QRectF& b);
} // namespace receipt_geometry

// A date read from a token.
struct ParsedDate {
    int year = 0;
    int month = 0;
    int day = 0;
    bool hasExplicitYear = false; // the token itself carried a year
};

// A time read from a token.
struct ParsedTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// How the receipt was paid, as far as its lines tell.
struct PaymentMetadataExtraction {
    std::optional<QString> billNumber;
    std::optional<QString> paymentBarcode;
    std::optional<QString> paymentMethod;
};
