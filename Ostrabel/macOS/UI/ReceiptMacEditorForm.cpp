/*
 * Shows the state's draft as editable sections and writes the user's changes back into it. A
 * handler calls edit or editItem, which changes the draft through the state; the state's
 * draftChanged signal then runs showDraft, which brings the widgets up to date. Two members keep
 * this circle from disturbing the user: m_editSource names the field being typed in, which is left
 * as it is, and m_showing silences handlers whose signals also fire for changes made by code. The
 * sections must all exist before the first showDraft.
 */
#include "Ostrabel/macOS/UI/ReceiptMacEditorForm.h"

#include "Ostrabel/Localization/Localization.h"
#include "Ostrabel/Models/OCRTranslationDisplayMode.h"
#include "Ostrabel/macOS/ReceiptMacPreferences.h"
#include "Ostrabel/macOS/UI/DisclosureSection.h"
#include "Ostrabel/macOS/UI/LocaleNumberFormat.h"
#include "Ostrabel/macOS/UI/ReceiptImageView.h"
#include "Ostrabel/macOS/UI/ReceiptMacEditorState.h"
#include "Ostrabel/macOS/UI/SymbolIcon.h"
#include "Platform/DateFormatting.h"
#include "Shared/macOS/TextStyles.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

// Column widths of the line items, in points.
namespace {
constexpr int kQuantityWidth = 50;
constexpr int kUnitPriceWidth = 90;
constexpr int kHeaderTotalWidth = 85;
// Narrower than the header's 85, as a row also has to fit its remove button after the total.
constexpr int kRowTotalWidth = 75;
constexpr int kCurrencyWidth = 80;
constexpr int kNotesMinimumLines = 3;
constexpr int kNotesMaximumLines = 8;

QGroupBox* titledBox(const QString& title, QWidget* parent)
{
    // Children inherit a widget's font, so the headline font set here would reach the fields too;
    // boxContent stops it.
    auto* box = new QGroupBox(title, parent);
    box->setFont(TextStyles::headline());
    return box;
}

// Group box titles are bold; their content keeps the body font.
QVBoxLayout* boxContent(QGroupBox* box, int spacing)
{
    auto* content = new QWidget(box);
    QFont body = QApplication::font();
    body.setBold(false); // explicitly, or the bold title would pass on to the fields
    content->setFont(body);
    auto* outer = new QVBoxLayout(box);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(content);
    // The layout belongs to the inner widget, so callers get that widget back from
    // layout->parentWidget() and use it as the parent of their fields.
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(spacing);
    return layout;
}

QLineEdit* textField(const QString& placeholder, QWidget* parent, const char* objectName)
{
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    // The title shows only while the field is empty: keep it within reach once a value hides it.
    field->setAccessibleName(placeholder);
    field->setToolTip(placeholder);
    field->setObjectName(QString::fromLatin1(objectName));
    return field;
}

QLabel* selectableLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setWordWrap(true);
    // Recognized text or a merchant name may contain something like <b>, which the default format
    // could take for markup. Plain text shows it as written.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

// "%@ %@"-style keys: each %@ takes the next value.
QString insertValues(QString text, const QStringList& values)
{
    // With "%@ %@" and the values 12.50 and EUR, the first pass gives "12.50 %@" and the second
    // "12.50 EUR". Values beyond the last %@ are ignored, and a %@ without a value stays in the
    // text.
    for (const QString& value : values) {
        const qsizetype at = text.indexOf(QStringLiteral("%@"));
        if (at < 0)
            break;
        text.replace(at, 2, value);
    }
    return text;
}

// A receipt without a purchase date shows its creation date, in local time. The picker's handler
// starts from the same function, so what is shown and what is edited agree.
QDateTime shownDate(const ReceiptDocument& draft)
{
    return draft.purchaseDate.value_or(draft.createdAt).toLocalTime();
}

// One translated field is enough. A translation counts as soon as it is present, even if its text
// is empty.
bool hasTranslation(const ReceiptDocument& draft)
{
    return draft.merchantNameTranslated || draft.notesTranslated
        || std::any_of(draft.items.begin(), draft.items.end(),
            [](const ReceiptItem& item) { return item.nameTranslated.has_value(); });
}

// The ids in order, so that comparing two lists reveals an added, removed or moved item but not an
// edited one.
QList<QUuid> itemIds(const QList<ReceiptItem>& items)
{
    QList<QUuid> ids;
    ids.reserve(items.size());
    for (const ReceiptItem& item : items)
        ids.append(item.id);
    return ids;
}

} // namespace

// Points to the widgets of one line item. The struct belongs to the form and is deleted by hand,
// while the widgets belong to their Qt parent. The id is the item's at the time the row was made.
struct ReceiptMacEditorForm::ItemRow {
    QUuid id;
    QWidget* widget = nullptr;
    QLineEdit* name = nullptr;
    QLineEdit* quantity = nullptr;
    QLineEdit* unitPrice = nullptr;
    QLabel* total = nullptr;
    QToolButton* remove = nullptr;
};

ReceiptMacEditorForm::ReceiptMacEditorForm(
    ReceiptMacEditorState& state, QList<Folder> folders, QList<Tag> tags, QString translationDisplay, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_folders(std::move(folders))
    , m_tags(std::move(tags))
    , m_translationDisplay(std::move(translationDisplay))
{
    setObjectName(QStringLiteral("receiptForm"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(18);
    layout->setContentsMargins(16, 16, 16, 16);

    m_imageSection = new DisclosureSection(Localization::string("Original Receipt"), this);
    m_imageSection->setObjectName(QStringLiteral("originalReceipt"));
    m_imageView = new ReceiptImageView;
    m_imageView->setObjectName(QStringLiteral("receiptImage"));
    m_imageSection->setContent(m_imageView);
    // Hidden from the start, because showImage returns early for a receipt without an image and
    // would not hide it.
    m_imageSection->hide();
    // canShow reads just the header, so a damaged page can pass it and fail here. showImage does
    // not show the section again for the same data, so it stays hidden.
    connect(m_imageView, &ReceiptImageView::imageDecoded, this, [this](bool ok) {
        if (!ok)
            m_imageSection->hide();
    });
    layout->addWidget(m_imageSection);

    m_previewBox = titledBox(Localization::string("Translation Preview"), this);
    m_previewBox->setObjectName(QStringLiteral("translationPreview"));
    m_previewLines = boxContent(m_previewBox, 8);
    layout->addWidget(m_previewBox);

    layout->addWidget(makeReceiptSection());
    layout->addWidget(makeItemsSection());
    layout->addWidget(makeAmountsSection());
    layout->addWidget(makeOrganizationSection());

    m_textSection = new DisclosureSection(Localization::string("Recognized Text"), this);
    m_textSection->setObjectName(QStringLiteral("recognizedTextSection"));
    m_recognizedText = selectableLabel(nullptr);
    m_recognizedText->setObjectName(QStringLiteral("recognizedText"));
    m_recognizedText->setFont(TextStyles::monospacedCaption());
    m_textSection->setContent(m_recognizedText);
    layout->addWidget(m_textSection);
    layout->addStretch(1);

    // Connected after the sections are built, since showDraft touches widgets in all of them.
    connect(&m_state, &ReceiptMacEditorState::draftChanged, this, &ReceiptMacEditorForm::showDraft);
    showDraft();
}

ReceiptMacEditorForm::~ReceiptMacEditorForm()
{
    // Frees the structs; the row widgets go with their parent.
    qDeleteAll(m_itemRows);
}

QWidget* ReceiptMacEditorForm::makeReceiptSection()
{
    auto* box = titledBox(Localization::string("Receipt"), this);
    box->setObjectName(QStringLiteral("receiptSection"));
    auto* rows = boxContent(box, 12);
    QWidget* content = rows->parentWidget();

    // The text fields listen to textEdited, which fires for the user's typing and not for setText,
    // so filling them from the draft causes no edit. Passing the field to edit keeps it from being
    // rewritten while the user types.
    m_merchant = textField(Localization::string("Merchant"), content, "merchant");
    connect(m_merchant, &QLineEdit::textEdited, this,
        [this](const QString& text) { edit(m_merchant, [&](ReceiptDocument& d) { d.merchantName = text; }); });
    rows->addWidget(m_merchant);

    auto* dateRow = new QHBoxLayout;
    auto* dateLabel = new QLabel(Localization::string("Date"), content);
    dateRow->addWidget(dateLabel);
    m_date = new QDateEdit(content);
    m_date->setObjectName(QStringLiteral("date"));
    m_date->setCalendarPopup(true);
    // The date as the receipt list shows it, with a four-digit year.
    m_date->setDisplayFormat(DateFormatting::abbreviatedDateEditFormat(m_date->locale()));
    dateLabel->setBuddy(m_date);
    // Unlike textEdited, this signal also fires when showReceiptFields sets the date. Without the
    // m_showing check, merely opening a receipt that has no purchase date would store its creation
    // date as one.
    connect(m_date, &QDateEdit::userDateChanged, this, [this](QDate date) {
        if (m_showing || !date.isValid())
            return;
        edit(m_date, [&](ReceiptDocument& d) {
            // A date-only picker keeps the time of day of the date it showed.
            const QDateTime shown = shownDate(d);
            // A receipt dated 3 May 18:40 moved to 5 May becomes 5 May 18:40, in the zone of the
            // shown date.
            d.purchaseDate = QDateTime(date, shown.time(), shown.timeZone());
        });
    });
    dateRow->addWidget(m_date);
    dateRow->addStretch(1);
    m_currency = textField(Localization::string("Currency"), content, "currency");
    m_currency->setFixedWidth(kCurrencyWidth);
    connect(m_currency, &QLineEdit::textEdited, this,
        [this](const QString& text) { edit(m_currency, [&](ReceiptDocument& d) { d.currencyCode = text; }); });
    dateRow->addWidget(m_currency);
    rows->addLayout(dateRow);

    m_billNumber = textField(Localization::string("Bill number"), content, "billNumber");
    // Once edited, a cleared field stores an empty text, not an absent value. Both are shown as an
    // empty field; the payment method below works the same way.
    connect(m_billNumber, &QLineEdit::textEdited, this,
        [this](const QString& text) { edit(m_billNumber, [&](ReceiptDocument& d) { d.billNumber = text; }); });
    rows->addWidget(m_billNumber);

    m_paymentMethod = textField(Localization::string("Payment method"), content, "paymentMethod");
    connect(m_paymentMethod, &QLineEdit::textEdited, this,
        [this](const QString& text) { edit(m_paymentMethod, [&](ReceiptDocument& d) { d.paymentMethod = text; }); });
    rows->addWidget(m_paymentMethod);
    return box;
}

QWidget* ReceiptMacEditorForm::makeItemsSection()
{
    auto* box = titledBox(Localization::string("Line Items"), this);
    box->setObjectName(QStringLiteral("lineItems"));
    auto* rows = boxContent(box, 10);
    QWidget* content = rows->parentWidget();

    auto* header = new QHBoxLayout;
    const auto headerText = [&](const QString& text, int width) {
        auto* label = new QLabel(text, content);
        label->setFont(TextStyles::caption());
        TextStyles::setSecondary(label);
        // A width of 0 leaves the label at its natural size, as for "Item", whose column takes the
        // remaining space.
        if (width > 0)
            label->setFixedWidth(width);
        header->addWidget(label);
    };
    headerText(Localization::string("Item"), 0);
    header->addStretch(1);
    headerText(Localization::string("Qty"), kQuantityWidth);
    headerText(Localization::string("Unit price"), kUnitPriceWidth);
    headerText(Localization::string("Total"), kHeaderTotalWidth);
    rows->addLayout(header);

    m_itemRowsLayout = new QVBoxLayout;
    m_itemRowsLayout->setContentsMargins(0, 0, 0, 0);
    m_itemRowsLayout->setSpacing(10);
    // Must be added here before any row is made: makeItemRow finds its parent widget through this
    // layout, and a layout that is not installed anywhere has none.
    rows->addLayout(m_itemRowsLayout);

    m_addItem = new QPushButton(SymbolIcon::icon(QStringLiteral("plus")), Localization::string("Add Item"), content);
    QPushButton* addItem = m_addItem;
    addItem->setObjectName(QStringLiteral("addItem"));
    connect(addItem, &QPushButton::clicked, this, [this] {
        // No source is named, because a click has no typed text to protect.
        edit(nullptr, [](ReceiptDocument& d) {
            ReceiptItem item;
            item.quantity = 1;
            item.unitPrice = Decimal(0);
            // Read before the append, so with three items present the new one gets index 3.
            item.sortIndex = d.items.size();
            item.confidence = 1.0;
            item.isLowConfidence = false;
            d.items.append(item);
        });
    });
    rows->addWidget(addItem, 0, Qt::AlignLeft);
    return box;
}

QWidget* ReceiptMacEditorForm::makeAmountsSection()
{
    auto* box = titledBox(Localization::string("Amounts"), this);
    box->setObjectName(QStringLiteral("amounts"));
    auto* rows = boxContent(box, 10);
    QWidget* content = rows->parentWidget();

    auto* adjustments = new QHBoxLayout;
    // The member pointer chooses the adjustment, so tax, tip and fees share the same two handlers.
    // The local field is also called edit, which is why the method is called through this.
    const auto amountField = [&](const QString& placeholder, const char* name, Decimal ReceiptAdjustments::*field) {
        QLineEdit* edit = textField(placeholder, content, name);
        // Text that does not parse, such as a half-typed number, leaves the draft at its last good
        // value.
        connect(edit, &QLineEdit::textEdited, this, [this, edit, field](const QString& text) {
            if (const auto value = LocaleNumberFormat::parseDecimal(text))
                this->edit(edit, [&](ReceiptDocument& d) { d.adjustments.*field = *value; });
        });
        // Return or leaving the field replaces whatever was typed with the stored value, so text
        // that was not accepted does not stay on screen.
        connect(edit, &QLineEdit::editingFinished, this, [this, edit, field] {
            edit->setText(LocaleNumberFormat::formatDecimal(m_state.draft().adjustments.*field));
        });
        adjustments->addWidget(edit);
        return edit;
    };
    m_tax = amountField(Localization::string("Tax"), "tax", &ReceiptAdjustments::tax);
    m_tip = amountField(Localization::string("Tip"), "tip", &ReceiptAdjustments::tip);
    m_fees = amountField(Localization::string("Fees"), "fees", &ReceiptAdjustments::fees);
    rows->addLayout(adjustments);

    auto* totalRow = new QHBoxLayout;
    totalRow->addWidget(new QLabel(Localization::string("Receipt total"), content));
    m_receiptTotal = textField(Localization::string("Optional"), content, "receiptTotal");
    // The parse result goes into the draft as it comes, unlike the adjustments above, which skip
    // text that does not parse.
    connect(m_receiptTotal, &QLineEdit::textEdited, this, [this](const QString& text) {
        edit(m_receiptTotal,
            [&](ReceiptDocument& d) { d.recognizedTotal = LocaleNumberFormat::parseReceiptTotal(text); });
    });
    totalRow->addWidget(m_receiptTotal, 1);
    rows->addLayout(totalRow);

    auto* calculatedRow = new QHBoxLayout;
    calculatedRow->addWidget(new QLabel(Localization::string("Calculated total"), content));
    calculatedRow->addStretch(1);
    m_calculatedTotal = new QLabel(content);
    m_calculatedTotal->setObjectName(QStringLiteral("calculatedTotal"));
    QFont bold = m_calculatedTotal->font();
    bold.setBold(true);
    m_calculatedTotal->setFont(bold);
    calculatedRow->addWidget(m_calculatedTotal);
    rows->addLayout(calculatedRow);

    m_difference = new QWidget(content);
    m_difference->setObjectName(QStringLiteral("amountDifference"));
    auto* warning = new QHBoxLayout(m_difference);
    warning->setContentsMargins(0, 0, 0, 0);
    warning->setSpacing(4);
    auto* warningIcon = new QLabel(m_difference);
    warningIcon->setPixmap(
        SymbolIcon::icon(QStringLiteral("exclamationmark.triangle"), TextStyles::orange(), true).pixmap(14, 14));
    warning->addWidget(warningIcon);
    m_differenceText = new QLabel(m_difference);
    m_differenceText->setObjectName(QStringLiteral("amountDifferenceText"));
    m_differenceText->setFont(TextStyles::caption());
    m_differenceText->setStyleSheet(QStringLiteral("color: %1").arg(TextStyles::orange().name()));
    warning->addWidget(m_differenceText);
    warning->addStretch(1);
    rows->addWidget(m_difference);
    return box;
}

QWidget* ReceiptMacEditorForm::makeOrganizationSection()
{
    auto* box = titledBox(Localization::string("Organization"), this);
    box->setObjectName(QStringLiteral("organization"));
    auto* rows = boxContent(box, 10);
    QWidget* content = rows->parentWidget();

    auto* folderRow = new QHBoxLayout;
    auto* folderLabel = new QLabel(Localization::string("Folder"), content);
    folderRow->addWidget(folderLabel);
    m_folder = new QComboBox(content);
    m_folder->setObjectName(QStringLiteral("folder"));
    m_folder->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    folderLabel->setBuddy(m_folder);
    // Choice 0 is "Unfiled" and folder i stands at i + 1, so index 2 means m_folders.at(1). The
    // list is read at the time of the click, so m_folders and the choices have to change together.
    connect(m_folder, &QComboBox::activated, this, [this](int index) {
        edit(m_folder, [&](ReceiptDocument& d) {
            if (index <= 0 || index > m_folders.size())
                d.folderId.reset();
            else
                d.folderId = m_folders.at(index - 1).id;
        });
    });
    folderRow->addWidget(m_folder);
    folderRow->addStretch(1);
    rows->addLayout(folderRow);
    rebuildFolderChoices();

    m_tagLayout = new QVBoxLayout;
    m_tagLayout->setContentsMargins(0, 0, 0, 0);
    m_tagLayout->setSpacing(6);
    // The layout must be attached before rebuildTagToggles runs, which takes the check boxes'
    // parent from it.
    rows->addLayout(m_tagLayout);
    rebuildTagToggles();

    m_notes = new QPlainTextEdit(content);
    m_notes->setObjectName(QStringLiteral("notes"));
    m_notes->setPlaceholderText(Localization::string("Notes"));
    // Tab moves on to the next field and does not enter a tab character.
    m_notes->setTabChangesFocus(true);
    m_notes->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_notes->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_notes->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A plain text edit has no signal for typing alone, so this one also fires when the draft is
    // shown. The height has to follow in both cases, which is why it is fitted before the check.
    connect(m_notes, &QPlainTextEdit::textChanged, this, [this] {
        fitNotesHeight();
        if (m_showing)
            return;
        const QString text = m_notes->toPlainText();
        edit(m_notes, [&](ReceiptDocument& d) { d.notes = text; });
    });
    rows->addWidget(m_notes);
    fitNotesHeight();
    return box;
}

// Marks the field the change comes from for as long as editDraft runs. When draftChanged arrives
// within that call, the show methods skip the marked field, so its text is not reformatted and its
// cursor does not jump. The rollback restores the earlier mark, even after an exception.
void ReceiptMacEditorForm::edit(QWidget* source, const std::function<void(ReceiptDocument&)>& change)
{
    QScopedValueRollback<QWidget*> rollback(m_editSource, source);
    m_state.editDraft(change);
}

// Finds the item for a row's field in two steps: by the position of the row that holds the field,
// if the id there matches, else by the first item with that id. With two items sharing an id,
// typing in the second row gives position 1 and changes the second item. If neither step finds an
// item, nothing changes. The field must be a direct child of the row's widget.
void ReceiptMacEditorForm::editItem(QWidget* source, const QUuid& id, const std::function<void(ReceiptItem&)>& change)
{
    // The row's position names the item, so that two items sharing an id stay apart.
    const auto row = std::find_if(
        m_itemRows.begin(), m_itemRows.end(), [&](const ItemRow* r) { return r->widget == source->parentWidget(); });
    const qsizetype position = row == m_itemRows.end() ? -1 : row - m_itemRows.begin();
    edit(source, [&](ReceiptDocument& d) {
        if (position >= 0 && position < d.items.size() && d.items[position].id == id) {
            change(d.items[position]);
            return;
        }
        const auto it = std::find_if(d.items.begin(), d.items.end(), [&](const ReceiptItem& i) { return i.id == id; });
        if (it != d.items.end())
            change(*it);
    });
}

void ReceiptMacEditorForm::setFolders(const QList<Folder>& folders)
{
    // An unchanged list would otherwise rebuild the picker for nothing.
    if (folders == m_folders)
        return;
    m_folders = folders;
    rebuildFolderChoices();
    // The rebuilt picker stands at "Unfiled", so the draft's folder has to be selected again.
    showOrganization();
}

void ReceiptMacEditorForm::setTags(const QList<Tag>& tags)
{
    if (tags == m_tags)
        return;
    m_tags = tags;
    rebuildTagToggles();
    // New check boxes start unchecked and take their state from the draft here.
    showOrganization();
}

void ReceiptMacEditorForm::setTranslationDisplay(const QString& translationDisplay)
{
    if (translationDisplay == m_translationDisplay)
        return;
    m_translationDisplay = translationDisplay;
    // The mode affects nothing but the preview, so the rest of the form is left alone.
    showTranslationPreview();
}

bool ReceiptMacEditorForm::hasDecodedImage() const
{
    return !m_imageView->image().isNull();
}

void ReceiptMacEditorForm::setIfDifferent(QLineEdit* field, const QString& text)
{
    // setText moves the cursor to the end and clears the undo history, even for the same text, so
    // it is avoided when nothing differs.
    if (field != m_editSource && field->text() != text)
        field->setText(text);
}

void ReceiptMacEditorForm::showDraft()
{
    // The date and notes handlers check this flag. The other handlers use signals that fire for
    // the user's own actions and do not need it.
    QScopedValueRollback<bool> showing(m_showing, true);
    showImage();
    showTranslationPreview();
    showReceiptFields();
    showItems();
    showAmounts();
    showOrganization();
    showRecognizedText();
}

void ReceiptMacEditorForm::showImage()
{
    const auto& data = m_state.draft().sourceImageData;
    if (data == m_shownImage)
        return;
    // Remembered before the check, so bytes that cannot be shown are examined once and not again
    // at every keystroke. It also keeps typing from restarting the decode.
    m_shownImage = data;
    const bool show = data && ReceiptImageView::canShow(*data);
    m_imageSection->setVisible(show);
    if (show)
        m_imageView->setImageData(*data);
}

void ReceiptMacEditorForm::showTranslationPreview()
{
    const ReceiptDocument& d = m_state.draft();
    const bool show = m_translationDisplay != QLatin1String("original") && hasTranslation(d);
    m_previewBox->setVisible(show);
    if (!show)
        return;
    // A preference text that matches no mode shows the original names.
    const OCRTranslationDisplayMode mode
        = fromRawValue<OCRTranslationDisplayMode>(m_translationDisplay).value_or(OCRTranslationDisplayMode::original);
    QStringList texts;
    // The merchant must come first, since the first line gets the headline font below.
    texts.append(ReceiptMacPreferences::display(d.merchantName, d.merchantNameTranslated, mode));
    for (const ReceiptItem& item : d.items)
        texts.append(ReceiptMacPreferences::display(item.name, item.nameTranslated, mode));
    if (d.notes)
        texts.append(ReceiptMacPreferences::display(*d.notes, d.notesTranslated, mode));
    // Keeps the labels, and any text selected in them, when an edit did not touch what they show.
    // The texts are also kept while the box is hidden, so showing it again with the same ones
    // needs no rebuild.
    if (texts == m_previewTexts)
        return;
    m_previewTexts = texts;
    QWidget* content = m_previewLines->parentWidget();
    // takeAt hands the item over and deletes neither it nor its label, so both have to be deleted
    // here.
    while (QLayoutItem* old = m_previewLines->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    for (qsizetype i = 0; i < texts.size(); ++i) {
        QLabel* line = selectableLabel(content);
        line->setText(texts.at(i));
        if (i == 0)
            line->setFont(TextStyles::headline());
        m_previewLines->addWidget(line);
    }
}

void ReceiptMacEditorForm::showReceiptFields()
{
    const ReceiptDocument& d = m_state.draft();
    setIfDifferent(m_merchant, d.merchantName);
    // The date is compared without its time, so a change of the time of day alone leaves the
    // picker as it is.
    if (m_date != m_editSource) {
        const QDate date = shownDate(d).date();
        if (m_date->date() != date)
            m_date->setDate(date);
    }
    setIfDifferent(m_currency, d.currencyCode);
    setIfDifferent(m_billNumber, d.billNumber.value_or(QString()));
    setIfDifferent(m_paymentMethod, d.paymentMethod.value_or(QString()));
}

// Makes the widgets and handlers of one row but neither fills nor places them: rebuildItemRows
// puts the row into the layout and showItems writes the values. The caller owns the returned
// struct.
ReceiptMacEditorForm::ItemRow* ReceiptMacEditorForm::makeItemRow(const ReceiptItem& item)
{
    auto* row = new ItemRow;
    row->id = item.id;
    row->widget = new QWidget(m_itemRowsLayout->parentWidget());
    row->widget->setObjectName(QStringLiteral("itemRow"));
    auto* layout = new QHBoxLayout(row->widget);
    layout->setContentsMargins(0, 0, 0, 0);

    // The fields are direct children of row->widget, which is how editItem gets from a field to
    // its row.
    row->name = textField(Localization::string("Item name"), row->widget, "itemName");
    layout->addWidget(row->name, 1);
    row->quantity = textField(Localization::string("Qty"), row->widget, "itemQuantity");
    row->quantity->setFixedWidth(kQuantityWidth);
    layout->addWidget(row->quantity);
    row->unitPrice = textField(Localization::string("Unit price"), row->widget, "itemUnitPrice");
    row->unitPrice->setFixedWidth(kUnitPriceWidth);
    layout->addWidget(row->unitPrice);
    row->total = new QLabel(row->widget);
    row->total->setObjectName(QStringLiteral("itemTotal"));
    row->total->setFixedWidth(kRowTotalWidth);
    row->total->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(row->total);
    auto* remove = new QToolButton(row->widget);
    row->remove = remove;
    remove->setObjectName(QStringLiteral("removeItem"));
    remove->setAutoRaise(true);
    remove->setIcon(SymbolIcon::icon(QStringLiteral("minus.circle")));
    remove->setToolTip(Localization::string("Remove"));
    layout->addWidget(remove);

    // The handlers capture copies of the id and the field pointers, never the row itself.
    // rebuildItemRows deletes the struct at once, while the widgets live on until the event loop
    // returns, possibly with a handler still running.
    const QUuid id = item.id;
    QLineEdit* name = row->name;
    QLineEdit* quantity = row->quantity;
    QLineEdit* unitPrice = row->unitPrice;
    connect(name, &QLineEdit::textEdited, this,
        [this, id, name](const QString& text) { editItem(name, id, [&](ReceiptItem& i) { i.name = text; }); });
    // As with the adjustments, text that does not parse leaves the stored quantity as it was.
    connect(quantity, &QLineEdit::textEdited, this, [this, id, quantity](const QString& text) {
        if (const auto value = LocaleNumberFormat::parseInteger(text))
            editItem(quantity, id, [&](ReceiptItem& i) { i.quantity = *value; });
    });
    connect(unitPrice, &QLineEdit::textEdited, this, [this, id, unitPrice](const QString& text) {
        if (const auto value = LocaleNumberFormat::parseDecimal(text))
            editItem(unitPrice, id, [&](ReceiptItem& i) { i.unitPrice = *value; });
    });
    // When editing ends, a number field shows the value the draft holds, in the locale's format.
    const auto showStored = [this, id](QLineEdit* field, bool isQuantity) {
        for (const ReceiptItem& i : m_state.draft().items) {
            if (i.id != id)
                continue;
            field->setText(isQuantity ? LocaleNumberFormat::formatInteger(i.quantity)
                                      : LocaleNumberFormat::formatDecimal(i.unitPrice));
            return;
        }
    };
    connect(quantity, &QLineEdit::editingFinished, this, [showStored, quantity] { showStored(quantity, true); });
    connect(unitPrice, &QLineEdit::editingFinished, this, [showStored, unitPrice] { showStored(unitPrice, false); });
    // The click removes the item from the draft; the row itself goes when draftChanged leads to
    // rebuildItemRows.
    connect(remove, &QToolButton::clicked, this, [this, id] {
        edit(nullptr, [&](ReceiptDocument& d) { d.items.removeIf([&](const ReceiptItem& i) { return i.id == id; }); });
    });
    return row;
}

// Matches rows to the draft's items by id, reuses those that fit, makes the missing ones and
// discards the rest. For rows A, B, C and items C, A, D, the rows C and A are kept, D is made and
// B is discarded.
void ReceiptMacEditorForm::rebuildItemRows()
{
    const QList<ReceiptItem>& items = m_state.draft().items;
    // Rows of items that stay are kept (with their focus and cursor); the others are made anew.
    QList<ItemRow*> rows;
    rows.reserve(items.size());
    QList<ItemRow*> unused = m_itemRows;
    for (const ReceiptItem& item : items) {
        const auto it = std::find_if(unused.begin(), unused.end(), [&](ItemRow* r) { return r->id == item.id; });
        if (it != unused.end()) {
            rows.append(*it);
            // A reused row leaves the pool, so two items sharing an id get a row each.
            unused.erase(it);
        } else {
            rows.append(makeItemRow(item));
        }
    }
    for (ItemRow* row : unused) {
        // Later: the row's own remove button may be the one whose click is being handled.
        m_itemRowsLayout->removeWidget(row->widget);
        // The widget exists until the event loop deletes it, so without hiding it would stay
        // visible for a moment outside the layout.
        row->widget->hide();
        row->widget->deleteLater();
        delete row;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // A kept row already in the layout is moved to its new place. Going upwards from 0 leaves
        // the places before i settled.
        m_itemRowsLayout->insertWidget(int(i), rows.at(i)->widget);
        rows.at(i)->widget->show(); // at once, not when the layout gets round to it
    }
    m_itemRows = rows;

    // Rows are made after the sections below them: keep the keyboard's order the reading order.
    QWidget* previous = m_paymentMethod;
    for (ItemRow* row : m_itemRows) {
        for (QWidget* next :
            std::initializer_list<QWidget*> { row->name, row->quantity, row->unitPrice, row->remove }) {
            QWidget::setTabOrder(previous, next);
            previous = next;
        }
    }
    // With no items this links the payment method straight to the Add Item button.
    QWidget::setTabOrder(previous, m_addItem);
    // m_tax belongs to a section built later, so this relies on the constructor finishing every
    // section before the first showDraft.
    QWidget::setTabOrder(m_addItem, m_tax);
}

void ReceiptMacEditorForm::showItems()
{
    const QList<ReceiptItem>& items = m_state.draft().items;
    QList<QUuid> shown;
    shown.reserve(m_itemRows.size());
    for (const ItemRow* row : m_itemRows)
        shown.append(row->id);
    // Typing in a row leaves the ids as they are, so the rows are rebuilt just when items are
    // added, removed or reordered. After this, row i belongs to item i, which the loop below
    // depends on.
    if (shown != itemIds(items))
        rebuildItemRows();
    for (qsizetype i = 0; i < items.size(); ++i) {
        const ReceiptItem& item = items.at(i);
        ItemRow* row = m_itemRows.at(i);
        setIfDifferent(row->name, item.name);
        // Compares the numbers, not the texts, so an entry written differently but meaning the
        // same value is left alone. A new row's empty quantity does not parse to the stored one
        // and is filled in here.
        if (row->quantity != m_editSource && LocaleNumberFormat::parseInteger(row->quantity->text()) != item.quantity)
            row->quantity->setText(LocaleNumberFormat::formatInteger(item.quantity));
        if (row->unitPrice != m_editSource
            && LocaleNumberFormat::parseDecimal(row->unitPrice->text()) != item.unitPrice)
            row->unitPrice->setText(LocaleNumberFormat::formatDecimal(item.unitPrice));
        // A label nobody types in, so it needs no check of the edit source and follows each change
        // of quantity or price.
        const QString total = item.lineAmount().toString();
        if (row->total->text() != total)
            row->total->setText(total);
    }
}

void ReceiptMacEditorForm::showAmounts()
{
    const ReceiptDocument& d = m_state.draft();
    // Compares by value like the item prices: a field is rewritten when its text stands for
    // another amount, not when it is merely formatted differently.
    const auto showAmount = [this](QLineEdit* field, const Decimal& value) {
        if (field != m_editSource && LocaleNumberFormat::parseDecimal(field->text()) != value)
            field->setText(LocaleNumberFormat::formatDecimal(value));
    };
    showAmount(m_tax, d.adjustments.tax);
    showAmount(m_tip, d.adjustments.tip);
    showAmount(m_fees, d.adjustments.fees);
    if (m_receiptTotal != m_editSource
        && LocaleNumberFormat::parseReceiptTotal(m_receiptTotal->text()) != d.recognizedTotal)
        m_receiptTotal->setText(d.recognizedTotal ? d.recognizedTotal->toString() : QString());

    const ReceiptValidation validation = d.validation();
    m_calculatedTotal->setText(
        insertValues(Localization::string("%@ %@"), { validation.calculatedTotal.toString(), d.currencyCode }));
    // A receipt with nothing to compare against has no difference and gives no warning; neither
    // does a difference within the tolerance.
    const bool warn = validation.difference && !validation.isWithinTolerance;
    m_difference->setVisible(warn);
    if (warn)
        m_differenceText->setText(Localization::string("Amount difference: ") + validation.difference->toString());
}

void ReceiptMacEditorForm::rebuildFolderChoices()
{
    // Clearing and refilling move the current index several times; the blocker keeps those steps
    // from being signalled. Afterwards the picker stands at 0, so callers must select the draft's
    // folder themselves.
    const QSignalBlocker blocker(m_folder);
    m_folder->clear();
    m_folder->addItem(Localization::string("Unfiled"));
    for (const Folder& folder : m_folders)
        m_folder->addItem(folder.name);
}

// Makes one check box per tag in the order of m_tags, so the same position in m_tagToggles and
// m_tags means the same tag. The old boxes are deleted at once, unlike item rows, so this must not
// run inside a check box's own click handler.
void ReceiptMacEditorForm::rebuildTagToggles()
{
    qDeleteAll(m_tagToggles);
    m_tagToggles.clear();
    QWidget* content = m_tagLayout->parentWidget();
    for (const Tag& tag : m_tags) {
        auto* toggle = new QCheckBox(tag.name, content);
        toggle->setObjectName(QStringLiteral("tagToggle"));
        const QUuid id = tag.id;
        connect(toggle, &QCheckBox::clicked, this, [this, id, toggle](bool on) {
            edit(toggle, [&](ReceiptDocument& d) {
                // Removing first means ticking a tag that is already present does not list it
                // twice, and unticking removes every copy.
                d.tagIds.removeAll(id);
                if (on)
                    d.tagIds.append(id);
            });
        });
        m_tagLayout->addWidget(toggle);
        m_tagToggles.append(toggle);
    }
}

void ReceiptMacEditorForm::showOrganization()
{
    const ReceiptDocument& d = m_state.draft();
    int folderIndex = 0;
    if (d.folderId) {
        // A folder id that is not among the choices selects nothing, which differs from "Unfiled"
        // at 0. The draft keeps the id; the third folder in the list would give 3.
        folderIndex = -1;
        for (qsizetype i = 0; i < m_folders.size(); ++i) {
            if (m_folders.at(i).id == *d.folderId) {
                folderIndex = int(i) + 1;
                break;
            }
        }
    }
    if (m_folder->currentIndex() != folderIndex) {
        const QSignalBlocker blocker(m_folder);
        m_folder->setCurrentIndex(folderIndex);
    }
    // setChecked does not fire clicked, so bringing the boxes in line with the draft causes no
    // edit.
    for (qsizetype i = 0; i < m_tagToggles.size() && i < m_tags.size(); ++i) {
        const bool on = d.tagIds.contains(m_tags.at(i).id);
        if (m_tagToggles.at(i)->isChecked() != on)
            m_tagToggles.at(i)->setChecked(on);
    }
    if (m_notes != m_editSource) {
        const QString notes = d.notes.value_or(QString());
        // setPlainText resets the cursor and the undo history, so it runs just when the notes
        // really differ. An absent note is shown as empty text.
        if (m_notes->toPlainText() != notes)
            m_notes->setPlainText(notes);
    }
}

// Sets the height to the number of laid-out lines, kept between 3 and 8. One line still gets the
// height of three, five get five, and twelve get eight with a scroll bar for the rest.
void ReceiptMacEditorForm::fitNotesHeight()
{
    const QFontMetrics metrics(m_notes->font());
    // Lines as laid out (wrapped), not paragraphs.
    int lines = 0;
    for (QTextBlock block = m_notes->document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    lines = std::clamp(lines, kNotesMinimumLines, kNotesMaximumLines);
    // The frame and the document margin each take space at the top and the bottom, hence twice.
    const int frame = 2 * m_notes->frameWidth() + int(2 * m_notes->document()->documentMargin());
    const int height = lines * metrics.lineSpacing() + frame;
    if (m_notes->height() != height)
        m_notes->setFixedHeight(height);
}

void ReceiptMacEditorForm::showRecognizedText()
{
    const auto& text = m_state.draft().ocrRawText;
    const bool show = text && !text->isEmpty();
    // Absent and empty text both hide the section, and the label is emptied too, so no earlier
    // receipt's text remains in it.
    m_textSection->setVisible(show);
    const QString shown = show ? *text : QString();
    if (m_recognizedText->text() != shown)
        m_recognizedText->setText(shown);
}
