/*
 * Reads a receipt page's size from its header, then decodes the pixels on the thread pool and
 * paints them centred. setImageData stores the header size first, so the layout can reserve the
 * right height before a pixel exists; the finished image then replaces that size and triggers a
 * repaint. A generation counter ties a result to the call that asked for it.
 */
#include "Ostrabel/macOS/UI/ReceiptImageView.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QImageReader>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// The widest the form is expected to get; the height bound is the one that matters.
constexpr int kMaximumDecodedWidth = 1600;

QSize headerSize(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return {};
    QSize size = reader.size();
    // A quarter turn in the metadata swaps the sides: a page stored as 4000 × 3000 with Rotate90
    // measures 3000 × 4000. The other quarter turns contain the same bit, so the mask catches them
    // too.
    if (size.isValid() && (reader.transformation() & QImageIOHandler::TransformationRotate90))
        size.transpose();
    return size;
}

QImage decodeScaled(const Blob& blob, qreal devicePixelRatio)
{
    QBuffer buffer;
    buffer.setData(blob.bytes());
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return image;
    // At a pixel ratio of 2 the bound is 3200 × 720, so a 3000 × 4000 page becomes 540 × 720
    // pixels, painted as 270 × 360 points. Smaller images keep their pixels.
    const QSize bound(
        int(kMaximumDecodedWidth * devicePixelRatio), int(ReceiptImageView::kMaximumHeight * devicePixelRatio));
    if (image.width() > bound.width() || image.height() > bound.height())
        image = image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

} // namespace

ReceiptImageView::ReceiptImageView(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

bool ReceiptImageView::canShow(const Blob& bytes)
{
    return !bytes.isEmpty() && headerSize(bytes.bytes()).isValid();
}

void ReceiptImageView::setImageData(const Blob& bytes)
{
    const int generation = ++m_generation;
    m_image = QImage();
    m_pageSize = headerSize(bytes.bytes());
    updateGeometry();
    update();
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        // An older decode that finishes late must not replace the newer page, so its result is
        // discarded and no signal is sent.
        if (generation != m_generation)
            return;
        m_image = watcher->result();
        if (!m_image.isNull())
            m_pageSize = m_image.size() / m_image.devicePixelRatio();
        updateGeometry();
        update();
        Q_EMIT imageDecoded(!m_image.isNull());
    });
    watcher->setFuture(QtConcurrent::run(decodeScaled, bytes, devicePixelRatioF()));
}

int ReceiptImageView::heightForWidth(int width) const
{
    if (!m_pageSize.isValid() || m_pageSize.width() <= 0)
        return kMaximumHeight;
    // A 3000 × 4000 page at width 300 asks for 400, which the cap turns into 360.
    const qreal height = qreal(width) * m_pageSize.height() / m_pageSize.width();
    return std::min(kMaximumHeight, int(height));
}

QSize ReceiptImageView::sizeHint() const
{
    return QSize(kMaximumHeight, heightForWidth(kMaximumHeight));
}

void ReceiptImageView::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF logical = m_image.size() / m_image.devicePixelRatio();
    QSizeF target = logical.scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF rect(QPointF((width() - target.width()) / 2, (height() - target.height()) / 2), target);
    painter.drawImage(rect, m_image);
}
