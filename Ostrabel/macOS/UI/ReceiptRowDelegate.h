#pragma once

#include <QIcon>
#include <QStyledItemDelegate>

// Draws a receipt row in two lines: the title in the headline style with the orange warning
// symbol at the trailing edge when the receipt's items miss its total, then the date and the
// amount in the caption style and the secondary colour. 5 points above, between and below.
class ReceiptRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ReceiptRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QIcon m_warning;
};
