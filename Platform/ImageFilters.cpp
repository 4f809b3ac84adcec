/*
 * Each operation returns a new bitmap and leaves its input unchanged. The two colour operations
 * follow one path: take a straight RGBA copy, compute each channel as a float in 0..1, write it
 * back through toByte, and premultiply at the end. Scaling works on premultiplied pixels from the
 * start. A null bitmap at any stage becomes an empty optional, so callers have a single failure to
 * test for.
 */
#include "Platform/ImageFilters.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ImageFilters {

namespace {

// Luminance weights of the Rec. 709 primaries.
constexpr float kRed = 0.2126f;
constexpr float kGreen = 0.7152f;
// The weights add up to 1, so a grey pixel's luminance equals its channel value and a change of
// saturation leaves greys as they are.
constexpr float kBlue = 0.0722f;

// A channel value of 0..1 as a byte, rounded and clamped.
inline std::uint8_t toByte(float value)
{
    // The cast truncates, so adding 0.5 first rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
    const float scaled = value * 255.0f + 0.5f;
    // Written as a negation so that NaN, which fails every comparison, also ends here and never
    // reaches the cast.
    if (!(scaled > 0.0f))
        return 0;
    if (scaled >= 255.0f)
        return 255;
    return static_cast<std::uint8_t>(scaled);
}

// The bitmap as straight (not premultiplied) RGBA, which the colour operations work on.
std::optional<QImage> straightCopy(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    QImage straight = image.convertToFormat(QImage::Format_RGBA8888);
    if (straight.isNull())
        return std::nullopt;
    return straight;
}

std::optional<QImage> premultiplied(const QImage& straight)
{
    QImage result = straight.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (result.isNull())
        return std::nullopt;
    return result;
}

} // namespace

std::optional<QImage> scaled(const QImage& image, QSize size)
{
    if (image.isNull() || size.isEmpty())
        return std::nullopt;
    // Interpolating premultiplied values weights each colour by its alpha, so the colour of
    // transparent pixels does not bleed into their neighbours.
    const QImage source = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (source.isNull())
        return std::nullopt;
    QImage result = source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (result.isNull() || result.size() != size)
        return std::nullopt;
    if (result.format() != QImage::Format_RGBA8888_Premultiplied)
        result = result.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (result.isNull())
        return std::nullopt;
    return result;
}

std::optional<QImage> colorControls(const QImage& image, double saturation, double contrast, double brightness)
{
    std::optional<QImage> straight = straightCopy(image);
    if (!straight)
        return std::nullopt;
    QImage& pixels = *straight;
    const float s = static_cast<float>(saturation);
    const float c = static_cast<float>(contrast);
    // (mixed - 0.5) × contrast + 0.5 + brightness, as mixed × contrast + offset.
    const float offset = 0.5f - 0.5f * c + static_cast<float>(brightness);
    constexpr float kByte = 1.0f / 255.0f;
    for (int y = 0; y < pixels.height(); ++y) {
        // The non-const scanLine detaches the pixels if they are still shared with the caller's
        // image, so writing here cannot alter it.
        std::uint8_t* p = pixels.scanLine(y);
        for (int x = 0; x < pixels.width(); ++x, p += 4) {
            const float r = p[0] * kByte, g = p[1] * kByte, b = p[2] * kByte;
            const float luma = kRed * r + kGreen * g + kBlue * b;
            // With contrast 2 and brightness 0.1 the offset is -0.4, so mid-grey 0.5 becomes 1.0 -
            // 0.4 = 0.6: only the brightness moves it. Values are clamped once, at the end, and
            // alpha (p[3]) is not touched.
            p[0] = toByte((luma + s * (r - luma)) * c + offset);
            p[1] = toByte((luma + s * (g - luma)) * c + offset);
            p[2] = toByte((luma + s * (b - luma)) * c + offset);
        }
    }
    return premultiplied(pixels);
}

std::optional<QImage> sharpenLuminance(const QImage& image, double sharpness)
{
    std::optional<QImage> straight = straightCopy(image);
    if (!straight)
        return std::nullopt;
    QImage& pixels = *straight;
    const int width = pixels.width();
    const int height = pixels.height();
    const std::size_t w = static_cast<std::size_t>(width);
    constexpr float kByte = 1.0f / 255.0f;

    // Luminance is taken for the whole bitmap before any pixel is written, because the blur of a
    // row also needs the original rows above and below it.
    std::vector<float> luma(w * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* p = pixels.constScanLine(y);
        float* row = &luma[static_cast<std::size_t>(y) * w];
        for (int x = 0; x < width; ++x, p += 4)
            row[x] = (kRed * p[0] + kGreen * p[1] + kBlue * p[2]) * kByte;
    }

    // A 3 × 3 binomial blur (weights 1 2 1 in each direction), with the edge pixels repeated
    // outside the bitmap: first along the rows, then down the columns.
    std::vector<float> across(luma.size());
    for (int y = 0; y < height; ++y) {
        const float* in = &luma[static_cast<std::size_t>(y) * w];
        float* out = &across[static_cast<std::size_t>(y) * w];
        for (int x = 0; x < width; ++x) {
            const float left = in[x > 0 ? x - 1 : 0];
            const float right = in[x + 1 < width ? x + 1 : width - 1];
            out[x] = (left + 2.0f * in[x] + right) * 0.25f;
        }
    }
    const float amount = static_cast<float>(sharpness);
    for (int y = 0; y < height; ++y) {
        const float* above = &across[static_cast<std::size_t>(y > 0 ? y - 1 : 0) * w];
        const float* here = &across[static_cast<std::size_t>(y) * w];
        const float* below = &across[static_cast<std::size_t>(y + 1 < height ? y + 1 : height - 1) * w];
        const float* original = &luma[static_cast<std::size_t>(y) * w];
        std::uint8_t* p = pixels.scanLine(y);
        for (int x = 0; x < width; ++x, p += 4) {
            // A lone pixel of luminance 1 among zeros is 0.5 after the row pass and 0.25 here, so
            // its delta is 0.75 times the amount.
            const float blurred = (above[x] + 2.0f * here[x] + below[x]) * 0.25f;
            const float delta = amount * (original[x] - blurred);
            // Adding the same delta to all three channels keeps the differences between them, and
            // so the hue, unless a channel is clamped.
            p[0] = toByte(p[0] * kByte + delta);
            p[1] = toByte(p[1] * kByte + delta);
            p[2] = toByte(p[2] * kByte + delta);
        }
    }
    return premultiplied(pixels);
}

} // namespace ImageFilters
