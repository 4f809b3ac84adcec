#pragma once

#include <QImage>
#include <QSize>

#include <optional>

// Pixel operations that prepare a page bitmap for text recognition. Results are 8-bit RGBA with
// premultiplied alpha.
namespace ImageFilters {

// The page drawn into a new bitmap of `size` with high-quality (smooth) interpolation, filling
// the whole bitmap. Nothing when the bitmap cannot be made.
std::optional<QImage> scaled(const QImage& image, QSize size);

// Colour controls: the colour mixed towards its luminance by `saturation` (0 gives grey), then
// `contrast` applied around mid-grey and `brightness` added, each channel clamped to 0..1.
// Nothing for a null image or when the bitmap cannot be made.
std::optional<QImage> colorControls(const QImage& image, double saturation, double contrast, double brightness);

// Luminance sharpening: an unsharp mask on the luminance only, adding `sharpness` times the
// difference between a pixel's luminance and that of its blurred neighbourhood to every colour
// channel. Nothing for a null image or when the bitmap cannot be made.
std::optional<QImage> sharpenLuminance(const QImage& image, double sharpness);

} // namespace ImageFilters
