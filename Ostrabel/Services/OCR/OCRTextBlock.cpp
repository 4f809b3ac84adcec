/*
 * Compares and hashes recognised fragments by exact text, confidence and normalised rectangle.
 * Unlike the records, composed and decomposed accents count as different here.
 */
#include "Ostrabel/Services/OCR/OCRTextBlock.h"

#include "Ostrabel/Models/TextEquality.h"

#include <functional>

bool operator==(const OCRTextBlock& a, const OCRTextBlock& b)
{
    // Exactly, as the hash sees them: QRectF's own == allows a tolerance.
    const QRectF r = a.boundingBox.normalized();
    const QRectF s = b.boundingBox.normalized();
    return a.text == b.text && a.confidence == b.confidence && r.x() == s.x() && r.y() == s.y()
        && r.width() == s.width() && r.height() == s.height();
}

std::size_t OCRTextBlock::hash() const
{
    // Zero and negative zero compare equal, so they must hash alike.
    const auto h = [](double v) { return std::hash<double> {}(v == 0.0 ? 0.0 : v); };
    // Normalised as in the comparison, so a box with negative width hashes like its positive
    // equivalent.
    const QRectF r = boundingBox.normalized();
    std::size_t seed = qHash(text);
    hashCombine(seed, h(confidence));
    hashCombine(seed, h(r.x()));
    hashCombine(seed, h(r.y()));
    hashCombine(seed, h(r.width()));
    hashCombine(seed, h(r.height()));
    return seed;
}
