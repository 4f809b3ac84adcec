#pragma once

#include "Platform/Blob.h"

#include <QImage>
#include <QSize>
#include <QWidget>

#include <optional>

// A receipt page, shown whole (aspect ratio kept), centred, at most 360 points high. The page
// bytes are decoded and scaled down on the thread pool, never on the main thread, so a
// 3000 × 4000 page costs the form nothing while the user types.
class ReceiptImageView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaximumHeight = 360;

    explicit ReceiptImageView(QWidget* parent = nullptr);

    // Whether the bytes name a readable image (its header only; the pixels come later).
    static bool canShow(const Blob& bytes);
    // Starts decoding; a decode still running for earlier bytes is dropped when it arrives.
    void setImageData(const Blob& bytes);
    const QImage& image() const { return m_image; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    // The decoded image arrived (null when the bytes could not be decoded after all).
    void imageDecoded(bool ok);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    QSize m_pageSize; // the full page's size, known from the header at once
    int m_generation = 0;
};
