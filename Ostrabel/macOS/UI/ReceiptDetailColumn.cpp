/*
 * Switches the detail column between a placeholder and an editor, following the model's selection,
 * documents and editor revision. The model's signals lead to update(), which either passes the one
 * selected receipt to showEditor() or drops the editor and shows the placeholder. showEditor()
 * keeps the current editor while the identity is unchanged and otherwise replaces it. Saving goes
 * the other way: the editor calls the save callback, the model saves, and storedCopyAfterSave()
 * hands the stored copy back.
 */
#include "Ostrabel/macOS/UI/ReceiptDetailColumn.h"

#include "Ostrabel/Localization/Localization.h"
#include "Ostrabel/macOS/ReceiptMacModel.h"
#include "Ostrabel/macOS/UI/ReceiptMacEditor.h"
#include "Ostrabel/macOS/UI/SymbolIcon.h"
#include "Shared/macOS/TextStyles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

QCoro::Task<std::optional<ReceiptDocument>> storedCopyAfterSave(
    QPointer<ReceiptMacModel> model, QUuid id, QCoro::Task<bool> saving, bool closeDraft)
{
    const bool saved = co_await saving;
    // The model is tested after the wait, not before, because it can be destroyed while the save
    // is running; the QPointer is null then.
    if (!saved || !model)
        co_return std::nullopt;
    if (closeDraft)
        model->setNewDraft(std::nullopt);
    // The receipt is looked up again by id because the list may have been reloaded during the
    // save. If the id is no longer there, the caller gets nothing, just as after a failed save.
    for (const ReceiptDocument& stored : model->documents())
        if (stored.id == id)
            co_return stored;
    co_return std::nullopt;
}

ReceiptDetailColumn::ReceiptDetailColumn(
    ReceiptMacModel& model, std::shared_ptr<UserDefaults> defaults, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_defaults(std::move(defaults))
{
    m_stack = new QStackedLayout(this);

    // The empty state: a large symbol, a title, a description and the buttons.
    m_placeholder = new QWidget(this);
    m_placeholder->setObjectName(QStringLiteral("placeholder"));
    auto* layout = new QVBoxLayout(m_placeholder);
    layout->addStretch(1);
    auto* symbol = new QLabel(m_placeholder);
    symbol->setPixmap(
        SymbolIcon::icon(QStringLiteral("doc.text.magnifyingglass"), TextStyles::secondary(), true).pixmap(56, 56));
    symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol);
    m_placeholderTitle = new QLabel(m_placeholder);
    m_placeholderTitle->setObjectName(QStringLiteral("placeholderTitle"));
    m_placeholderTitle->setFont(TextStyles::title2());
    m_placeholderTitle->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_placeholderTitle);
    auto* description = new QLabel(
        Localization::string("Import images or PDFs, edit line items, and export your records."), m_placeholder);
    description->setAlignment(Qt::AlignCenter);
    description->setWordWrap(true);
    TextStyles::setSecondary(description);
    layout->addWidget(description);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_import = new QPushButton(Localization::string("Import Receipts…"), m_placeholder);
    m_exportCsv = new QPushButton(Localization::string("Export CSV"), m_placeholder);
    m_exportPdf = new QPushButton(Localization::string("Export PDF"), m_placeholder);
    buttons->addWidget(m_import);
    buttons->addWidget(m_exportCsv);
    buttons->addWidget(m_exportPdf);
    buttons->addStretch(1);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    layout->addStretch(1);
    m_stack->addWidget(m_placeholder);

    connect(m_import, &QPushButton::clicked, &m_model, &ReceiptMacModel::chooseImport);
    connect(m_exportCsv, &QPushButton::clicked, this,
        [this] { m_model.exportReceipts(false, ReceiptMacExportFormat::csv); });
    connect(m_exportPdf, &QPushButton::clicked, this,
        [this] { m_model.exportReceipts(false, ReceiptMacExportFormat::pdf); });

    // One change in the model may raise several of these signals. Repeated calls to update() do no
    // harm, because showEditor() returns early when neither the identity nor the receipt has
    // changed.
    connect(&m_model, &ReceiptMacModel::selectionChanged, this, &ReceiptDetailColumn::update);
    connect(&m_model, &ReceiptMacModel::selectedDocumentsChanged, this, &ReceiptDetailColumn::update);
    connect(&m_model, &ReceiptMacModel::documentsChanged, this, &ReceiptDetailColumn::update);
    connect(&m_model, &ReceiptMacModel::editorRevisionChanged, this, &ReceiptDetailColumn::update);
    // Readiness and business affect the placeholder's import button, so these two signals leave
    // the editor alone.
    connect(&m_model, &ReceiptMacModel::readyChanged, this, &ReceiptDetailColumn::updatePlaceholder);
    connect(&m_model, &ReceiptMacModel::busyChanged, this, &ReceiptDetailColumn::updatePlaceholder);
    // Folders and tags are not part of the editor's identity, so an open editor has to be handed
    // new lists directly; a new editor gets the current ones in its constructor.
    connect(&m_model, &ReceiptMacModel::foldersChanged, this, [this] {
        if (m_editor)
            m_editor->setFolders(m_model.folders());
    });
    connect(&m_model, &ReceiptMacModel::tagsChanged, this, [this] {
        if (m_editor)
            m_editor->setTags(m_model.tags());
    });
    // Shows the selection the model already has, without waiting for a first signal.
    update();
}

ReceiptDetailColumn::~ReceiptDetailColumn()
{
    // Done here while the members still exist. Left to QWidget's own destructor, the editor would
    // be deleted after them.
    dropEditor();
}

void ReceiptDetailColumn::update()
{
    const QList<ReceiptDocument> selected = m_model.selectedDocuments();
    // The selection and the selected documents are read separately, so the list is checked too
    // before first() is called, which needs an element.
    if (m_model.selection().size() == 1 && !selected.isEmpty()) {
        const ReceiptDocument& receipt = selected.first();
        // Each UUID text has 36 characters, so the identity is 72 characters long and needs no
        // separator to be unambiguous.
        showEditor(receipt,
            receipt.id.toString(QUuid::WithoutBraces).toUpper()
                + m_model.editorRevision().toString(QUuid::WithoutBraces).toUpper());
        return;
    }
    dropEditor();
    updatePlaceholder();
    m_stack->setCurrentWidget(m_placeholder);
}

void ReceiptDetailColumn::updatePlaceholder()
{
    const bool empty = m_model.selection().isEmpty();
    m_placeholderTitle->setText(
        empty ? Localization::string("Select a receipt") : Localization::string("Multiple receipts selected"));
    // The same condition as for the File menu's import command.
    m_import->setEnabled(m_model.ready() && !m_model.busy());
    // Never disabled, not even while busy.
    m_exportCsv->setVisible(!empty);
    m_exportPdf->setVisible(!empty);
}

void ReceiptDetailColumn::showEditor(const ReceiptDocument& receipt, const QString& identity)
{
    // Same receipt and same revision: the editor stays. It is given the document again only if the
    // copy differs from the last one shown, so a change to another receipt does not disturb it.
    if (m_editor && identity == m_identity) {
        if (m_shownCopy != receipt) {
            m_shownCopy = receipt;
            m_editor->setDocument(receipt);
        }
        return;
    }
    dropEditor();
    m_identity = identity;
    m_shownCopy = receipt;
    // The callbacks hold a QPointer rather than the column's reference, since a save still under
    // way can outlast both the column and the model.
    QPointer<ReceiptMacModel> model(&m_model);
    auto save = [model](ReceiptDocument edited, std::optional<QDateTime> baseline) {
        // The id is copied out first because the next line moves the record away, and the order in
        // which call arguments are evaluated is not fixed.
        const QUuid id = edited.id;
        return storedCopyAfterSave(model, id, model->save(std::move(edited), std::move(baseline)), false);
    };
    auto onDirtyChange = [model](bool dirty) {
        if (model)
            model->setHasUnsavedEditorChanges(dirty);
    };
    m_editor = new ReceiptMacEditor(
        receipt, m_model.folders(), m_model.tags(), false, save, onDirtyChange, m_defaults, this);
    m_stack->addWidget(m_editor);
    m_stack->setCurrentWidget(m_editor);
}

void ReceiptDetailColumn::dropEditor()
{
    if (!m_editor)
        return;
    // Deleted at once: its going away reports "no unsaved edits" before anything else runs.
    ReceiptMacEditor* editor = m_editor;
    // The members are cleared before the delete, because the editor's destruction reports to the
    // model, whose signals can lead back into this class. Such a nested call then finds no editor
    // and does not touch the one being deleted. The empty identity also makes the next
    // showEditor() build a new one.
    m_editor = nullptr;
    m_identity.clear();
    m_shownCopy.reset();
    m_stack->removeWidget(editor);
    delete editor;
}
