/*
 * Paints a receipt row in two layers. The style first draws the item with its text and icon taken
 * out, then the title, warning mark, amount and date are laid over it from the model's roles.
 * paint() and sizeHint() work out the layout separately from the same fonts and spacing constants,
 * so a change to the lines in one must be matched in the other.
 */
#include "Ostrabel/macOS/UI/ReceiptRowDelegate.h"

#include "Ostrabel/macOS/UI/ReceiptListModel.h"
#include "Ostrabel/macOS/UI/SymbolIcon.h"
#include "Shared/macOS/TextStyles.h"

#include <QApplication>
#include <QPainter>

namespace {

constexpr int kPadding = 5;
constexpr int kHorizontalPadding = 8;
constexpr int kLineSpacing = 5;

} // namespace

ReceiptRowDelegate::ReceiptRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
    , m_warning(SymbolIcon::icon(QStringLiteral("exclamationmark.triangle"), TextStyles::orange(), true))
{
}

void ReceiptRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // initStyleOption() fills in the index's text and icon, so they are cleared after it;
    // otherwise the style would draw the title a second time under ours.
    background.text.clear();
    background.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    const QColor primary = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = primary;
    // Derived from the primary colour, so the second line follows the highlight when the row is
    // selected.
    secondary.setAlphaF(selected ? 0.85 : 0.6);

    const QFont headline = TextStyles::headline();
    const QFont caption = TextStyles::caption();
    const QFontMetrics headlineMetrics(headline);
    const QFontMetrics captionMetrics(caption);
    const QRect content = option.rect.adjusted(kHorizontalPadding, kPadding, -kHorizontalPadding, -kPadding);

    painter->save();
    // First line: the title, cut to one line, and the warning mark.
    QRect titleLine(content.left(), content.top(), content.width(), headlineMetrics.height());
    if (index.data(ReceiptListModel::WarningRole).toBool()) {
        const int size = headlineMetrics.height();
        // QRect::right() is the last pixel inside, hence the + 1. With right() at 191 and a size
        // of 16, the mark covers 176 to 191 and the title ends at 171.
        const QRect mark(titleLine.right() - size + 1, titleLine.top(), size, size);
        m_warning.paint(painter, mark);
        titleLine.setRight(mark.left() - kLineSpacing);
    }
    QString title = index.data(Qt::DisplayRole).toString();
    title = title.section(QLatin1Char('\n'), 0, 0);
    painter->setFont(headline);
    painter->setPen(primary);
    painter->drawText(titleLine, Qt::AlignLeft | Qt::AlignVCenter,
        headlineMetrics.elidedText(title, Qt::ElideRight, titleLine.width()));

    // Second line: date and amount.
    const QRect detailLine(
        content.left(), titleLine.bottom() + 1 + kLineSpacing, content.width(), captionMetrics.height());
    painter->setFont(caption);
    painter->setPen(secondary);
    const QString amount = index.data(ReceiptListModel::AmountTextRole).toString();
    const int amountWidth = captionMetrics.horizontalAdvance(amount);
    // The amount is drawn whole; the date gets the width that is left and is elided.
    painter->drawText(detailLine, Qt::AlignRight | Qt::AlignVCenter, amount);
    QRect dateRect = detailLine;
    dateRect.setRight(detailLine.right() - amountWidth - kLineSpacing);
    painter->drawText(dateRect, Qt::AlignLeft | Qt::AlignVCenter,
        captionMetrics.elidedText(
            index.data(ReceiptListModel::DateTextRole).toString(), Qt::ElideRight, dateRect.width()));
    painter->restore();
}

QSize ReceiptRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // With a headline height of 16 and a caption height of 13 this gives 5 + 16 + 5 + 13 + 5 = 44.
    const int height = kPadding + QFontMetrics(TextStyles::headline()).height() + kLineSpacing
        + QFontMetrics(TextStyles::caption()).height() + kPadding;
    return { option.rect.width() > 0 ? option.rect.width() : 200, height };
}
