/*
 * Builds three dialogs over one shared ReceiptMacModel. The organizer and the report creator tie
 * their text fields to names held by the model, start the model's work from a button without
 * waiting for it, and recompute which buttons are enabled when the model signals a change. The
 * draft sheet wraps a receipt editor whose saves go to the model, and passes the model's later
 * folder and tag lists on to it. Its ways of closing differ in whether the user is asked first,
 * which is settled in reject by the dismissed flag.
 */
#include "Ostrabel/macOS/UI/LibrarySheets.h"

#include "Ostrabel/Localization/Localization.h"
#include "Ostrabel/macOS/ReceiptMacModel.h"
#include "Ostrabel/macOS/UI/LaunchTask.h"
#include "Ostrabel/macOS/UI/LibraryTexts.h"
#include "Ostrabel/macOS/UI/ReceiptDetailColumn.h"
#include "Ostrabel/macOS/UI/ReceiptMacEditor.h"
#include "Ostrabel/macOS/UI/ReceiptMacEditorState.h"
#include "Shared/macOS/TextStyles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A button that Return in a field of the sheet does not press.
QPushButton* sheetButton(const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    // QDialog makes its push buttons auto-default unless told otherwise, and Return in a line edit
    // would then press one of them.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QLabel* sheetTitle(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(TextStyles::title2());
    return label;
}

// Keeps a field and a text of the model in step both ways.
void bindText(QLineEdit* field, ReceiptMacModel& model, const QString& (ReceiptMacModel::*read)() const,
    void (ReceiptMacModel::*write)(const QString&), void (ReceiptMacModel::*changed)())
{
    // Filled before the connections below exist, so showing the model's text does not write it
    // back.
    field->setText((model.*read)());
    // The comparison ends the loop between the two directions: typing "Taxi" writes it to the
    // model, the model's signal finds "Taxi" already in the field, and nothing more is sent. The
    // model is the context object, so the connection goes away with it.
    QObject::connect(field, &QLineEdit::textChanged, &model, [&model, read, write](const QString& text) {
        if (text != (model.*read)())
            (model.*write)(text);
    });
    // Setting an equal text again would still move the cursor to the end while the user types in
    // the middle, hence the check here too.
    QObject::connect(&model, changed, field, [field, &model, read] {
        if (field->text() != (model.*read)())
            field->setText((model.*read)());
    });
}
} // namespace

// Narrows a begin and end pair from both sides: " \tTaxi " becomes "Taxi". With nothing but blanks
// the first loop runs up to the end, the second does not run, and the result is empty. A line
// break stops the trimming, unlike QString::trimmed.
QString trimmedOfSpacesAndTabs(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

OrganizerSheet::OrganizerSheet(ReceiptMacModel& model, QWidget* parent)
    : QDialog(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("organizer"));
    setWindowTitle(Localization::string("Folders & Tags"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(440);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);
    layout->addWidget(sheetTitle(Localization::string("Folders & Tags"), this));

    auto* folderRow = new QHBoxLayout;
    m_folderField = new QLineEdit(this);
    m_folderField->setPlaceholderText(Localization::string("New folder"));
    m_addFolder = sheetButton(Localization::string("Add Folder"), this);
    folderRow->addWidget(m_folderField, 1);
    folderRow->addWidget(m_addFolder);
    layout->addLayout(folderRow);

    auto* tagRow = new QHBoxLayout;
    m_tagField = new QLineEdit(this);
    m_tagField->setPlaceholderText(Localization::string("New tag"));
    m_addTag = sheetButton(Localization::string("Add Tag"), this);
    tagRow->addWidget(m_tagField, 1);
    tagRow->addWidget(m_addTag);
    layout->addLayout(tagRow);

    m_done = sheetButton(Localization::string("Done"), this);
    auto* doneRow = new QHBoxLayout;
    doneRow->addWidget(m_done);
    doneRow->addStretch(1);
    layout->addLayout(doneRow);

    bindText(m_folderField, m_model, &ReceiptMacModel::newFolderName, &ReceiptMacModel::setNewFolderName,
        &ReceiptMacModel::newFolderNameChanged);
    bindText(m_tagField, m_model, &ReceiptMacModel::newTagName, &ReceiptMacModel::setNewTagName,
        &ReceiptMacModel::newTagNameChanged);
    // The buttons follow the model's text rather than the field's, so they are also right when the
    // model changes a name by itself.
    connect(&m_model, &ReceiptMacModel::newFolderNameChanged, this, &OrganizerSheet::updateButtons);
    connect(&m_model, &ReceiptMacModel::newTagNameChanged, this, &OrganizerSheet::updateButtons);
    // The click returns at once while the model's task runs on; the sheet stays open for the next
    // folder or tag.
    connect(m_addFolder, &QPushButton::clicked, this, [this] { launch(m_model.addFolder()); });
    connect(m_addTag, &QPushButton::clicked, this, [this] { launch(m_model.addTag()); });
    // Escape closes the dialog as "Done" does.
    connect(m_done, &QPushButton::clicked, this, &QDialog::reject);
    // The signals report later changes only, so the names the model already holds are judged here.
    updateButtons();
}

// A name of blanks alone, such as "  ", counts as empty and leaves its button disabled.
void OrganizerSheet::updateButtons()
{
    m_addFolder->setEnabled(!trimmedOfSpacesAndTabs(m_model.newFolderName()).isEmpty());
    m_addTag->setEnabled(!trimmedOfSpacesAndTabs(m_model.newTagName()).isEmpty());
}

ReportCreatorSheet::ReportCreatorSheet(ReceiptMacModel& model, QWidget* parent)
    : QDialog(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("reportCreator"));
    setWindowTitle(Localization::string("Create Expense Report"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(380);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(sheetTitle(Localization::string("Create Expense Report"), this));
    m_name = new QLineEdit(this);
    m_name->setPlaceholderText(Localization::string("Report name"));
    layout->addWidget(m_name);
    m_count = new QLabel(this);
    TextStyles::setCaption(m_count);
    layout->addWidget(m_count);
    auto* buttons = new QHBoxLayout;
    m_cancel = sheetButton(Localization::string("Cancel"), this);
    m_create = sheetButton(Localization::string("Create"), this);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_create);
    layout->addLayout(buttons);

    bindText(m_name, m_model, &ReceiptMacModel::newReportName, &ReceiptMacModel::setNewReportName,
        &ReceiptMacModel::newReportNameChanged);
    // Create depends on both the name and the selection, so a change of either must refresh it.
    connect(&m_model, &ReceiptMacModel::newReportNameChanged, this, &ReportCreatorSheet::update);
    connect(&m_model, &ReceiptMacModel::selectionChanged, this, &ReportCreatorSheet::update);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // This only starts the task; unlike Cancel it does not close the sheet.
    connect(m_create, &QPushButton::clicked, this, [this] { launch(m_model.createReport()); });
    update();
}

// Hides QWidget::update: inside this class the name means refreshing the count and the Create
// button, not requesting a repaint.
void ReportCreatorSheet::update()
{
    // The macro only marks the key for the translation tools and passes it through unchanged; the
    // lookup and the plural form happen in counted, so one selected receipt reads "1 receipt
    // selected" in English.
    m_count->setText(
        LibraryTexts::counted(QT_TRANSLATE_NOOP("Localization", "%lld receipts selected"), m_model.selection().size()));
    m_create->setEnabled(!trimmedOfSpacesAndTabs(m_model.newReportName()).isEmpty() && !m_model.selection().isEmpty());
}

DraftSheet::DraftSheet(
    ReceiptMacModel& model, const ReceiptDocument& draft, std::shared_ptr<UserDefaults> defaults, QWidget* parent)
    : QDialog(parent)
    , m_model(&model)
    , m_receiptId(draft.id)
{
    setObjectName(QStringLiteral("draftSheet"));
    setWindowTitle(Localization::string("New Receipt"));
    setFixedSize(780, 700);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QPointer<ReceiptMacModel> target(&model);
    // No baseline, whatever the editor passed; a successful save closes the sheet, whose
    // dismissal shows the next waiting receipt.
    auto save = [target](ReceiptDocument receipt, std::optional<QDateTime>) {
        // Read before the next line moves the receipt away.
        const QUuid id = receipt.id;
        return storedCopyAfterSave(target, id, target->save(std::move(receipt), std::nullopt), true);
    };
    m_editor = new ReceiptMacEditor(
        draft, model.folders(), model.tags(), true, save, [](bool) {}, std::move(defaults), this);
    layout->addWidget(m_editor, 1);
    m_cancel = sheetButton(Localization::string("Cancel"), this);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 12, 12, 12);
    row->addStretch(1);
    row->addWidget(m_cancel);
    row->addStretch(1);
    layout->addLayout(row);
    // Goes straight to done, past the reject override, so Cancel never asks.
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    // The editor got its folders and tags as they were at construction; these two connections keep
    // them current while the sheet is open, and end with the editor.
    connect(&model, &ReceiptMacModel::foldersChanged, m_editor,
        [this, target] { m_editor->setFolders(target->folders()); });
    connect(&model, &ReceiptMacModel::tagsChanged, m_editor, [this, target] { m_editor->setTags(target->tags()); });
}

// Compares the whole draft with the original, so an edit that the user has taken back no longer
// counts as one.
bool DraftSheet::edited() const
{
    const ReceiptMacEditorState& state = m_editor->state();
    return !(state.draft() == state.original());
}

void DraftSheet::dismiss()
{
    // Must be set before close, because QDialog answers a close by calling reject, which would
    // otherwise ask about an edited draft that the host has already dealt with.
    m_dismissed = true;
    close();
}

// The conditions run in order, so the question appears only for an edited draft, not dismissed by
// the host, whose model still exists. Returning early keeps the dialog visible, and QDialog then
// ignores the close event that led here.
void DraftSheet::reject()
{
    // Escape and the window's close button come here; "Cancel" and the host do not ask.
    if (!m_dismissed && edited() && m_model && !m_model->confirmDiscardDraft())
        return;
    QDialog::reject();
}
