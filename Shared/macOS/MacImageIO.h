#pragma once

#include "Platform/LocalizedError.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUrl>

#include <stdexcept>

// The application's page input: how many importable images a file holds, one of them as a bitmap,
// and a bitmap as PNG bytes. A file is a PDF when its extension, lower-cased, is "pdf"; every other
// file is read as an image file (its first frame). Nothing is kept between calls.
class MacImageIO {
public:
    // The failure of page input; every problem with reading or encoding an image is `unreadable`.
    class ImageError : public LocalizedError {
    public:
        enum Case { unreadable, emptyClipboard };

        explicit ImageError(Case kind);
        Case kind() const { return m_kind; }
        // The text the user sees, for the current locale.
        QString localizedDescription() const override;
        static QString localizedDescription(Case kind);

        friend bool operator==(const ImageError& a, const ImageError& b) { return a.m_kind == b.m_kind; }

    private:
        Case m_kind;
    };

    // Images are limited to this many pixels on the longer side; larger ones are scaled down.
    static constexpr int kMaximumImageSide = 12000;
    // PDF pages are rendered to this many pixels on the longer side, at most three per point.
    static constexpr double kPageRenderSide = 3000;
    static constexpr double kMaximumPageScale = 3.0;

    MacImageIO() = delete;

    // The number of pages of a PDF, 1 for an image file. Throws ImageError.
    static int imageCount(const QUrl& at);
    // Page `index` of a PDF rendered onto white, or the upright first frame of an image file
    // (index 0 only). Throws ImageError.
    static QImage image(const QUrl& at, int index);
    // The bitmap encoded as PNG. Throws ImageError.
    static QByteArray png(const QImage& image);
};
