/*
 * Shows the model's folders, tags and expense reports as rows of a list widget and turns a click
 * or key press on a row into a change of the model's filter. Each item carries its kind and, for
 * rows other than headers, an id; lookup, activation and colouring work from these two values.
 * Control runs in a circle: activate sets the filter on the model, the model's signals call
 * updateHighlight, and that recolours the rows. New lists from the model go through rebuild, which
 * replaces the items only when something they show has changed.
 */
#include "Ostrabel/macOS/UI/LibrarySidebar.h"

#include "Ostrabel/Localization/Localization.h"
#include "Ostrabel/macOS/ReceiptMacModel.h"
#include "Ostrabel/macOS/UI/SymbolIcon.h"
#include "Shared/macOS/TextStyles.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace {

// Item data slots for the row's kind and id. Headers store no id, which reads back as a null one.
constexpr int kKindRole = Qt::UserRole + 1;
constexpr int kIdRole = Qt::UserRole + 2;

// Relies on addHeader and addRow storing the kind. An item without it would read as 0, the header
// kind, which activate ignores.
LibrarySidebar::RowKind kindOf(const QListWidgetItem* item)
{
    return static_cast<LibrarySidebar::RowKind>(item->data(kKindRole).toInt());
}

} // namespace

LibrarySidebar::LibrarySidebar(ReceiptMacModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title = new QLabel(Localization::string("Ostrabel"), this);
    title->setObjectName(QStringLiteral("sidebarTitle"));
    title->setFont(TextStyles::headline());
    title->setContentsMargins(12, 10, 12, 6);
    layout->addWidget(title);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("sidebar"));
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // A click must not leave a focus frame on the row, which would read as a selection beside the
    // accent colour; Tab still reaches the rows for the keyboard.
    m_list->setFocusPolicy(Qt::TabFocus);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setIconSize(QSize(16, 16));
    m_list->setUniformItemSizes(false);
    // Lets eventFilter see the list's key presses before the list handles them.
    m_list->installEventFilter(this);
    layout->addWidget(m_list, 1);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("syncStatus"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_status->setContentsMargins(12, 6, 12, 10);
    TextStyles::setCaption(m_status);
    TextStyles::setSecondary(m_status);
    layout->addWidget(m_status);

    connect(m_list, &QListWidget::itemClicked, this, &LibrarySidebar::activate);
    connect(&m_model, &ReceiptMacModel::foldersChanged, this, &LibrarySidebar::rebuild);
    connect(&m_model, &ReceiptMacModel::tagsChanged, this, &LibrarySidebar::rebuild);
    connect(&m_model, &ReceiptMacModel::reportsChanged, this, &LibrarySidebar::rebuild);
    // A changed filter only recolours the existing rows; the three list signals above may replace
    // them.
    connect(&m_model, &ReceiptMacModel::folderChanged, this, &LibrarySidebar::updateHighlight);
    connect(&m_model, &ReceiptMacModel::tagChanged, this, &LibrarySidebar::updateHighlight);
    connect(&m_model, &ReceiptMacModel::reportIDChanged, this, &LibrarySidebar::updateHighlight);
    connect(&m_model, &ReceiptMacModel::syncStatusChanged, this, [this] { m_status->setText(m_model.syncStatus()); });
    // The connections report later changes only, so the present status and rows are filled in
    // here.
    m_status->setText(m_model.syncStatus());
    rebuild();
}

// Both kind and id must match. "All Receipts" and the manage row store a null id, which the
// default argument finds. The pointer is good only until the next rebuild, which deletes the
// items.
QListWidgetItem* LibrarySidebar::row(RowKind kind, const QUuid& id) const
{
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        if (kindOf(item) == kind && item->data(kIdRole).toUuid() == id)
            return item;
    }
    return nullptr;
}

// The list's current item may be null when a key is pressed, hence the check. A folder, tag or
// report row sets its own filter and clears the other two, so they do not combine; "All Receipts"
// clears all three.
void LibrarySidebar::activate(QListWidgetItem* item)
{
    if (!item)
        return;
    const QUuid id = item->data(kIdRole).toUuid();
    switch (kindOf(item)) {
    case RowKind::header:
        return;
    case RowKind::allReceipts:
        m_model.setFolder(std::nullopt);
        m_model.setTag(std::nullopt);
        m_model.setReportID(std::nullopt);
        return;
    case RowKind::folder:
        m_model.setFolder(id);
        m_model.setTag(std::nullopt);
        m_model.setReportID(std::nullopt);
        return;
    case RowKind::tag:
        m_model.setTag(id);
        m_model.setFolder(std::nullopt);
        m_model.setReportID(std::nullopt);
        return;
    case RowKind::report: {
        // Asked before anything changes, since this row also replaces the selection: a refusal
        // leaves the filters and the selection as they were.
        if (!m_model.confirmDiscard())
            return;
        // Collects the report's receipts as a set before the setters below run. If the model no
        // longer has a report with this id, the set stays empty and so does the selection.
        QSet<QUuid> receipts;
        for (const ExpenseReport& report : m_model.reports()) {
            if (report.id == id) {
                receipts = QSet<QUuid>(report.receiptIds.begin(), report.receiptIds.end());
                break;
            }
        }
        m_model.setReportID(id);
        m_model.setFolder(std::nullopt);
        m_model.setTag(std::nullopt);
        // Directly, not through updateSelection: the question has been asked.
        m_model.setSelection(receipts);
        return;
    }
    case RowKind::manage:
        Q_EMIT manageFoldersAndTagsRequested();
        return;
    }
}

bool LibrarySidebar::eventFilter(QObject* watched, QEvent* event)
{
    // The rows are buttons: Return and Space press the current one.
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            activate(m_list->currentItem());
            // The key is used up here, so the list does not act on it as well. Other keys, such as
            // the arrows that move the current row, pass through.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LibrarySidebar::rebuild()
{
    // Flattens what the rows show into one list of strings to compare with the last build: three
    // entries for a folder, two for a tag or report. The empty strings mark where a section ends,
    // so an entry that moves from the tags to the reports with the same id and name still counts
    // as a change. Anything newly shown in a row must be added here too, or its changes would not
    // appear.
    QStringList rows;
    for (const Folder& folder : m_model.folders())
        rows << folder.id.toString() << folder.name << folder.systemSymbol.value_or(QStringLiteral("folder"));
    rows << QString();
    for (const Tag& tag : m_model.tags())
        rows << tag.id.toString() << tag.name;
    rows << QString();
    for (const ExpenseReport& report : m_model.reports())
        rows << report.id.toString() << report.name;
    if (m_list->count() > 0 && rows == m_shownRows)
        return;
    m_shownRows = std::move(rows);
    // Deletes the items along with the current row, which is why an unchanged list returns above.
    m_list->clear();
    addHeader(Localization::string("Library"));
    addRow(RowKind::allReceipts, {}, Localization::string("All Receipts"), QStringLiteral("tray.full"));
    for (const Folder& folder : m_model.folders()) {
        const QString symbol = folder.systemSymbol.value_or(QStringLiteral("folder"));
        addRow(RowKind::folder, folder.id, folder.name, symbol);
    }
    addHeader(Localization::string("Tags"));
    for (const Tag& tag : m_model.tags())
        addRow(RowKind::tag, tag.id, tag.name, QStringLiteral("tag"));
    addHeader(Localization::string("Expense Reports"));
    for (const ExpenseReport& report : m_model.reports())
        addRow(RowKind::report, report.id, report.name, QStringLiteral("doc.text"));
    // A header without a title serves as a small gap before the last row.
    addHeader(QString());
    addRow(RowKind::manage, {}, Localization::string("Manage Folders & Tags…"), QString());
    // The new items have no filter colour yet.
    updateHighlight();
}

// Colours the row whose id equals the active filter and sets the others back to the text colour,
// so the previous mark disappears in the same pass. With no filter set, no row matches.
void LibrarySidebar::updateHighlight()
{
    const QColor accent = palette().color(QPalette::Highlight);
    const QColor primary = palette().color(QPalette::Text);
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        const QUuid id = item->data(kIdRole).toUuid();
        bool active = false;
        switch (kindOf(item)) {
        case RowKind::folder:
            active = m_model.folder() == id;
            break;
        case RowKind::tag:
            active = m_model.tag() == id;
            break;
        case RowKind::report:
            active = m_model.reportID() == id;
            break;
        default:
            // Headers keep their secondary colour, and "All Receipts" and the manage row are never
            // marked.
            continue;
        }
        item->setForeground(active ? accent : primary);
    }
}

QListWidgetItem* LibrarySidebar::addHeader(const QString& title)
{
    auto* item = new QListWidgetItem(title, m_list);
    item->setData(kKindRole, int(RowKind::header));
    // Without flags the header is neither enabled nor selectable.
    item->setFlags(Qt::NoItemFlags);
    QFont font = TextStyles::caption();
    font.setBold(true);
    item->setFont(font);
    item->setForeground(TextStyles::secondary());
    // An untitled header is 8 pixels high; a titled one gets its line height plus 14.
    item->setSizeHint(QSize(0, title.isEmpty() ? 8 : QFontMetrics(font).height() + 14));
    return item;
}

QListWidgetItem* LibrarySidebar::addRow(RowKind kind, const QUuid& id, const QString& text, const QString& symbol)
{
    auto* item = new QListWidgetItem(text, m_list);
    item->setData(kKindRole, int(kind));
    item->setData(kIdRole, id);
    // Enabled but not selectable: the row can be clicked and reached by keyboard, yet never
    // becomes a selection.
    item->setFlags(Qt::ItemIsEnabled);
    if (!symbol.isEmpty()) {
        QIcon icon = SymbolIcon::icon(symbol, palette().color(QPalette::Text));
        // A folder's own symbol that we cannot show gets the folder's default one.
        if (icon.isNull() && kind == RowKind::folder)
            icon = SymbolIcon::icon(QStringLiteral("folder"), palette().color(QPalette::Text));
        item->setIcon(icon);
    }
    item->setSizeHint(QSize(0, QFontMetrics(font()).height() + 10));
    return item;
}
