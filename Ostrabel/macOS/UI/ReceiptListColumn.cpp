/*
 * Builds the column's widgets and keeps them in step with the model in both directions. Typing,
 * sorting and selecting call the model, and the model's change signals write its state back into
 * the widgets. Writing back could set off the same handlers again; a text comparison stops that
 * for the search, the user-only activated signal for sorting, and a flag for the selection. The
 * rows come from a ReceiptListModel, whose reset refreshes the count and the selection.
 */
#include "Ostrabel/macOS/UI/ReceiptListColumn.h"

#include "Ostrabel/Localization/Localization.h"
#include "Ostrabel/Models/RawValue.h"
#include "Ostrabel/macOS/ReceiptMacModel.h"
#include "Ostrabel/macOS/UI/LibraryTexts.h"
#include "Ostrabel/macOS/UI/ReceiptListModel.h"
#include "Ostrabel/macOS/UI/ReceiptRowDelegate.h"
#include "Shared/macOS/TextStyles.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QVBoxLayout>

ReceiptListColumn::ReceiptListColumn(ReceiptMacModel& model, std::shared_ptr<UserDefaults> defaults, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    setMinimumWidth(300);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("contentTitle"));
    m_title->setFont(TextStyles::headline());
    m_title->setContentsMargins(10, 10, 10, 6);
    layout->addWidget(m_title);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(Localization::string("Search merchants, items, tags, notes"));
    m_search->setClearButtonEnabled(true);
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(10, 0, 10, 0);
    searchRow->addWidget(m_search);
    layout->addLayout(searchRow);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 10, 10, 10);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("count"));
    TextStyles::setCaption(m_count);
    TextStyles::setSecondary(m_count);
    m_count->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    header->addWidget(m_count);
    header->addStretch(1);
    m_sort = new QComboBox(this);
    m_sort->setObjectName(QStringLiteral("sort"));
    m_sort->setAccessibleName(Localization::string("Sort"));
    m_sort->setFixedWidth(150);
    for (ReceiptSortOrder order : allCases<ReceiptSortOrder>())
        m_sort->addItem(Localization::ostrabel(titleKey(order)), int(order));
    header->addWidget(m_sort);
    layout->addLayout(header);

    m_listModel = new ReceiptListModel(m_model, std::move(defaults), this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("receipts"));
    m_list->setModel(m_listModel);
    // The view does not take ownership of a delegate, so the list is given as its parent to delete
    // it.
    m_list->setItemDelegate(new ReceiptRowDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The view measures one row and uses that size for the rest, so rows of differing heights
    // would be laid out wrongly.
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_list, 1);

    m_progress = new QWidget(this);
    m_progress->setObjectName(QStringLiteral("processing"));
    auto* progressLayout = new QVBoxLayout(m_progress);
    progressLayout->setContentsMargins(10, 10, 10, 10);
    auto* progressLabel = new QLabel(Localization::string("Processing receipts…"), m_progress);
    auto* bar = new QProgressBar(m_progress);
    // An empty range makes the bar a busy indicator with no percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setAccessibleName(progressLabel->text());
    progressLayout->addWidget(progressLabel);
    progressLayout->addWidget(bar);
    m_progress->setVisible(m_model.busy());
    layout->addWidget(m_progress);

    connect(m_search, &QLineEdit::textEdited, &m_model, &ReceiptMacModel::setSearch);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The clear button changes the text without an edit.
        if (text != m_model.search())
            m_model.setSearch(text);
    });
    // setText fires textChanged too, but by then the field equals the model's search, so the
    // handler above sends nothing back.
    connect(&m_model, &ReceiptMacModel::searchChanged, this, [this] {
        if (m_search->text() != m_model.search())
            m_search->setText(m_model.search());
    });
    // activated fires for the user's choice and not for setCurrentIndex, so showing the model's
    // order below does not set it again. The order travels as the item's data, which keeps it
    // independent of the position in the picker.
    connect(m_sort, &QComboBox::activated, this,
        [this](int index) { m_model.setSort(static_cast<ReceiptSortOrder>(m_sort->itemData(index).toInt())); });
    connect(&m_model, &ReceiptMacModel::sortChanged, this,
        [this] { m_sort->setCurrentIndex(m_sort->findData(int(m_model.sort()))); });
    m_sort->setCurrentIndex(m_sort->findData(int(m_model.sort())));

    connect(&m_model, &ReceiptMacModel::busyChanged, this, [this] { m_progress->setVisible(m_model.busy()); });
    // The title depends on which report or folder is active and on the lists that hold their
    // names, so a rename has to refresh it as well.
    connect(&m_model, &ReceiptMacModel::reportIDChanged, this, &ReceiptListColumn::updateTitle);
    connect(&m_model, &ReceiptMacModel::folderChanged, this, &ReceiptListColumn::updateTitle);
    connect(&m_model, &ReceiptMacModel::reportsChanged, this, &ReceiptListColumn::updateTitle);
    connect(&m_model, &ReceiptMacModel::foldersChanged, this, &ReceiptListColumn::updateTitle);
    connect(m_listModel, &QAbstractItemModel::modelReset, this, &ReceiptListColumn::updateCount);
    // A reset empties the view's selection without a selectionChanged signal, so the model's
    // selection has to be put back. The connection comes after setModel so that it runs once the
    // selection model has cleared itself.
    connect(m_listModel, &QAbstractItemModel::modelReset, this, &ReceiptListColumn::showModelSelection);
    connect(&m_model, &ReceiptMacModel::selectionChanged, this, &ReceiptListColumn::showModelSelection);
    // setModel creates the selection model, so this connection must come after it.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &ReceiptListColumn::selectionMadeInList);
    updateTitle();
    updateCount();
    showModelSelection();
}

ReceiptListColumn::~ReceiptListColumn() = default;

QString ReceiptListColumn::contentTitle() const
{
    // A report id that is not in the list falls through to the folder, and an unknown folder falls
    // through to the general title.
    if (const auto& reportID = m_model.reportID()) {
        for (const ExpenseReport& report : m_model.reports())
            if (report.id == *reportID)
                return report.name;
    }
    if (const auto& folder = m_model.folder()) {
        for (const Folder& candidate : m_model.folders())
            if (candidate.id == *folder)
                return candidate.name;
    }
    return Localization::string("Receipts");
}

void ReceiptListColumn::updateTitle()
{
    m_title->setText(contentTitle());
}

void ReceiptListColumn::updateCount()
{
    m_count->setText(
        LibraryTexts::counted(QT_TRANSLATE_NOOP("Localization", "%lld receipts"), m_listModel->rowCount()));
}

void ReceiptListColumn::showModelSelection()
{
    QItemSelection rows;
    for (const QUuid& id : m_model.selection()) {
        const int row = m_listModel->row(id);
        // A selected receipt that is not listed has row -1 and is skipped; it stays selected in
        // the model.
        if (row >= 0) {
            const QModelIndex index = m_listModel->index(row);
            rows.select(index, index);
        }
    }
    // select() reports back at once through selectionMadeInList. Without the flag, a model
    // selection of three receipts with two of them listed would be sent back as those two, and the
    // third would be lost.
    m_showingModelSelection = true;
    m_list->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
    m_showingModelSelection = false;
}

void ReceiptListColumn::selectionMadeInList()
{
    if (m_showingModelSelection)
        return;
    QSet<QUuid> ids;
    for (const QModelIndex& index : m_list->selectionModel()->selectedIndexes())
        ids.insert(m_listModel->id(index.row()));
    m_model.updateSelection(ids);
    // After a refusal the model keeps its selection; show it again.
    showModelSelection();
}
