#pragma once

#include "Platform/LocalizedError.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

class FilePanelPresenter;

// The application's file input and output: the file a drop delivers, how many importable images a
// file holds, one of them as a bitmap, a bitmap as PNG bytes, the open panel for imports and the
// save panel for exports. A file is a PDF when its extension, lower-cased, is "pdf"; every other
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

    // A failed write of an export: the system's own description of what went wrong.
    class WriteError : public LocalizedError {
    public:
        explicit WriteError(const QString& description);
        QString localizedDescription() const override { return m_description; }

    private:
        QString m_description;
    };

    // Images are limited to this many pixels on the longer side; larger ones are scaled down.
    static constexpr int kMaximumImageSide = 12000;
    // PDF pages are rendered to this many pixels on the longer side, at most three per point.
    static constexpr double kPageRenderSide = 3000;
    static constexpr double kMaximumPageScale = 3.0;

    MacImageIO() = delete;

    // The number of pages of a PDF, 1 for an image file. Throws ImageError.
    static int imageCount(const QUrl& at);
    // The same count worked out on the thread pool, for callers on the main thread: a file that
    // takes long to be refused does not hold the window up. Throws ImageError when awaited.
    static QCoro::Task<int> imageCountInBackground(const QUrl& at);
    // Page `index` of a PDF rendered onto white, or the upright first frame of an image file
    // (index 0 only). Throws ImageError.
    static QImage image(const QUrl& at, int index);
    // The bitmap encoded as PNG. Throws ImageError.
    static QByteArray png(const QImage& image);

    // The file URL a dropped item stands for: a QUrl, or the bytes of a URL (a "text/uri-list"
    // entry). Anything else, and URLs that are not file URLs, give nothing.
    static std::optional<QUrl> fileURL(const QVariant& item);
    // The MIME types of every image the page input reads.
    static QStringList imageContentTypes();
    // The open panel over images, and PDF files when `includingPDF`. Empty when cancelled.
    static QList<QUrl> chooseImages(FilePanelPresenter& panels, bool includingPDF, bool multiple);
    // Offers `data` in the save panel under `name` for the one content `type` and writes it to the
    // chosen file as a whole or not at all: a failed write leaves an existing file as it was and
    // no partial file. true when written, false when cancelled. Throws WriteError.
    static bool save(const QByteArray& data, const QString& name, const QString& type, FilePanelPresenter& panels);
};
