#include "ImageFilters.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ImageFilters {

namespace {

// Luminance weights of the Rec. 709 primaries.
constexpr double kRed = 0.2126;
constexpr double kGreen = 0.7152;
constexpr double kBlue = 0.0722;

std::uint8_t toByte(double value)
{
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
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

}  // namespace

std::optional<QImage> scaled(const QImage& image, QSize size)
{
    if (image.isNull() || size.isEmpty())
        return std::nullopt;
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
    for (int y = 0; y < pixels.height(); ++y) {
        std::uint8_t* p = pixels.scanLine(y);
        for (int x = 0; x < pixels.width(); ++x, p += 4) {
            const double r = p[0] / 255.0, g = p[1] / 255.0, b = p[2] / 255.0;
            const double luma = kRed * r + kGreen * g + kBlue * b;
            const auto adjust = [&](double channel) {
                const double mixed = luma + saturation * (channel - luma);
                return (mixed - 0.5) * contrast + 0.5 + brightness;
            };
            p[0] = toByte(adjust(r));
            p[1] = toByte(adjust(g));
            p[2] = toByte(adjust(b));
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

    std::vector<float> luma(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* p = pixels.constScanLine(y);
        for (int x = 0; x < width; ++x, p += 4)
            luma[static_cast<std::size_t>(y) * width + x] =
                static_cast<float>((kRed * p[0] + kGreen * p[1] + kBlue * p[2]) / 255.0);
    }

    // A 3 × 3 binomial blur (weights 1 2 1), with the edge pixels repeated outside the bitmap.
    const auto at = [&](int x, int y) {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return luma[static_cast<std::size_t>(y) * width + x];
    };
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = pixels.scanLine(y);
        for (int x = 0; x < width; ++x, p += 4) {
            const float blurred = (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1)
                                   + 2 * at(x - 1, y) + 4 * at(x, y) + 2 * at(x + 1, y)
                                   + at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1))
                                  / 16.0f;
            const double delta = sharpness * (at(x, y) - blurred);
            p[0] = toByte(p[0] / 255.0 + delta);
            p[1] = toByte(p[1] / 255.0 + delta);
            p[2] = toByte(p[2] / 255.0 + delta);
        }
    }
    return premultiplied(pixels);
}

}  // namespace ImageFilters
