#pragma once

#include <QRectF>
#include <QString>

#include <cstddef>

// One recognised text fragment: its text, the recogniser's confidence (0 to 1) and its box in
// normalised page coordinates (0 to 1) with the origin at the lower left, so a larger y is higher
// on the page. QRectF's y is the box's bottom edge here.
struct OCRTextBlock {
    QString text;
    double confidence = 0;
    QRectF boundingBox;

    // Texts equal, confidences equal as numbers (NaN equals nothing), and exactly the same rectangle
    // once negative widths or heights are turned positive.
    friend bool operator==(const OCRTextBlock& a, const OCRTextBlock& b);
    std::size_t hash() const;
};

inline std::size_t qHash(const OCRTextBlock& b, std::size_t seed = 0)
{
    return b.hash() ^ seed;
}
