/*
 * Builds a fixed-size dialog of four tabs and keeps its controls in step with two sources, the
 * preference store and the receipt model. User input goes out to one of them; their change signals
 * come back to showPreferences() and showModelState(), which read all the values again instead of
 * tracking what changed. The constructor makes the tabs first, then connects the signals, then
 * runs both methods once, as they use the controls without creating them. Deleting the library is
 * a coroutine that can outlive the window.
 */
#include "Ostrabel/macOS/UI/ReceiptMacSettings.h"

#include "Ostrabel/Localization/Localization.h"
#include "Ostrabel/Models/OCRTranslationDisplayMode.h"
#include "Ostrabel/Models/PreferenceKeys.h"
#include "Ostrabel/macOS/AlertPresenter.h"
#include "Ostrabel/macOS/ReceiptMacExportFormat.h"
#include "Ostrabel/macOS/ReceiptMacModel.h"
#include "Ostrabel/macOS/UI/QtAlertPresenter.h"
#include "Ostrabel/macOS/UI/SymbolIcon.h"
#include "Platform/Translator.h"
#include "Platform/UserDefaults.h"
#include "Shared/macOS/MacAboutSettings.h"
#include "Shared/macOS/TextStyles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include <utility>

namespace {

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

// Word wrap lets a long explanation break inside the fixed tab width instead of asking the layout
// for more room.
QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(TextStyles::caption());
    TextStyles::setSecondary(label);
    return label;
}

// One section of a grouped form: a titled box whose rows stack.
QVBoxLayout* section(const QString& title, QVBoxLayout* form, QWidget* parent)
{
    // The rows layout is installed on the box, so widgets made with the page as parent move under
    // the box once they are added to the rows.
    auto* box = new QGroupBox(title, parent);
    form->addWidget(box);
    auto* rows = new QVBoxLayout(box);
    rows->setSpacing(8);
    return rows;
}

// A row with a label at the leading edge and its control or value at the trailing edge.
void labelledRow(QVBoxLayout* rows, const QString& label, QWidget* value)
{
    auto* row = new QHBoxLayout;
    // replace() edits its string in place, hence the copy. With a buddy set, QLabel reads a single
    // ampersand as a shortcut mark, so "Region & currency" is passed as "Region && currency" and
    // shown with one ampersand.
    QString shown = label;
    auto* title = new QLabel(shown.replace(u'&', QStringLiteral("&&")), value->parentWidget()); // no mnemonic
    title->setBuddy(value);
    row->addWidget(title);
    row->addStretch(1);
    row->addWidget(value);
    rows->addLayout(row);
}

// Hands back two things: the page as the result and its layout through the reference. The page has
// no parent yet; the tab widget takes ownership when the constructor adds it.
QWidget* formPage(QVBoxLayout*& form)
{
    auto* page = new QWidget;
    form = new QVBoxLayout(page);
    form->setContentsMargins(16, 16, 16, 16);
    form->setSpacing(14);
    return page;
}

// Looks up the item by its stored data, not by its visible title, so the translated titles play no
// part in the match. The blocker keeps the picker silent while its index follows the store.
void selectData(QComboBox* picker, const QString& data)
{
    const QSignalBlocker blocker(picker);
    picker->setCurrentIndex(picker->findData(data)); // -1, no choice, for a value that names none
}

} // namespace

// Passes empty services on, which makes the main constructor choose the system translator and
// message boxes over this dialog.
ReceiptMacSettings::ReceiptMacSettings(ReceiptMacModel& model, std::shared_ptr<UserDefaults> defaults, QWidget* parent)
    : ReceiptMacSettings(model, std::move(defaults), Services {}, parent)
{
}

ReceiptMacSettings::ReceiptMacSettings(
    ReceiptMacModel& model, std::shared_ptr<UserDefaults> defaults, Services services, QWidget* parent)
    : QDialog(parent)
    , m_model(model)
    , m_defaults(std::move(defaults))
    , m_alerts(services.alerts ? std::move(services.alerts) : std::make_shared<QtAlertPresenter>(this))
{
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(Localization::string("Settings"));
    // The translator is asked one question and not kept. The answer fixes, for the life of the
    // window, whether m_translate exists or stays null.
    const std::shared_ptr<const Translator> translator
        = services.translator ? services.translator : Translator::system();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    m_tabs->setFixedSize(620, 610);
    m_tabs->addTab(makeGeneralTab(translator->isAvailable()), SymbolIcon::icon(QStringLiteral("gearshape")),
        Localization::string("General"));
    m_tabs->addTab(makeCloudTab(), SymbolIcon::icon(QStringLiteral("icloud")), Localization::string("iCloud"));
    m_tabs->addTab(makeDataTab(), SymbolIcon::icon(QStringLiteral("externaldrive")), Localization::string("Data"));
    m_tabs->addTab(
        new MacAboutSettings(QStringLiteral("Ostrabel"), QString::fromLatin1(Localization::kAboutDescriptionKey),
            QString::fromLatin1(Localization::kOstrabelTable), MacAboutSettings::privacyPolicyURL()),
        SymbolIcon::icon(QStringLiteral("info.circle")), Localization::string("About"));
    m_tabs->setCurrentIndex(0);
    layout->addWidget(m_tabs);
    // Holds the dialog at the layout's size hint. With zero margins and a single tab widget fixed
    // at 620 by 610, that is the size of the content, and the user can't resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Without a store there is nothing to follow, and showPreferences() returns early for the same
    // reason.
    if (m_defaults)
        connect(m_defaults.get(), &UserDefaults::changed, this, &ReceiptMacSettings::showPreferences);
    // The braced list has one element type, so a signal can join this loop only if its signature
    // matches the others. One slot serves them all because showModelState() reads the whole state
    // each time.
    for (auto signal : { &ReceiptMacModel::readyChanged, &ReceiptMacModel::busyChanged,
             &ReceiptMacModel::documentsChanged, &ReceiptMacModel::syncStatusChanged })
        connect(&m_model, signal, this, &ReceiptMacSettings::showModelState);
    // The signals report later changes only, so the controls get their first values here.
    showPreferences();
    showModelState();
}

ReceiptMacSettings::~ReceiptMacSettings() = default;

QWidget* ReceiptMacSettings::makeGeneralTab(bool translatorInstalled)
{
    QVBoxLayout* form = nullptr;
    QWidget* page = formPage(form);

    QVBoxLayout* history = section(Localization::string("History"), form, page);
    m_autoSave = new QCheckBox(Localization::string("Automatically save imported receipts"), page);
    m_autoSave->setObjectName(QStringLiteral("autoSave"));
    // toggled also fires when code changes the box, not just on a click. That is why
    // showPreferences() blocks signals around setChecked(); otherwise, showing a value would write
    // it back.
    connect(m_autoSave, &QCheckBox::toggled, this,
        [this](bool on) { m_defaults->setValue(key(PreferenceKeys::automaticallySaveImports), on); });
    history->addWidget(m_autoSave);
    history->addWidget(
        caption(Localization::string("When off, new imports open for review. Choose Save Changes to keep a "
                                     "receipt. Existing receipts remain available on every device."),
            page));

    QVBoxLayout* exportRows = section(Localization::string("Export"), form, page);
    m_exportFormat = new QComboBox(page);
    m_exportFormat->setObjectName(QStringLiteral("exportFormat"));
    // The title is what the user sees and the raw value is what gets stored, so a title can change
    // without affecting saved preferences. The loop takes in each case that allCases() lists.
    for (const ReceiptMacExportFormat format : allCases<ReceiptMacExportFormat>())
        m_exportFormat->addItem(title(format), rawValue(format));
    // activated fires for a choice made by the user and not for setCurrentIndex(), so filling the
    // picker from the store writes nothing back.
    connect(m_exportFormat, &QComboBox::activated, this, [this](int index) {
        m_defaults->setValue(key(PreferenceKeys::exportDefaultFormat), m_exportFormat->itemData(index).toString());
    });
    labelledRow(exportRows, Localization::string("Default export format"), m_exportFormat);
    exportRows->addWidget(caption(Localization::string("Used by the default export action and ⌘E. You can still select "
                                                       "another format from the Export menu."),
        page));

    QVBoxLayout* region = section(Localization::string("Region"), form, page);
    const QLocale locale;
    // A locale without a territory may have no currency code, and the row then falls back to USD.
    // For a US English locale the label reads "en_US · USD". It is worked out once, while the tab
    // is built.
    QString currency = locale.currencySymbol(QLocale::CurrencyIsoCode);
    if (currency.isEmpty())
        currency = QStringLiteral("USD");
    auto* regionValue = new QLabel(locale.name() + QStringLiteral(" \u00B7 ") + currency, page);
    regionValue->setObjectName(QStringLiteral("region"));
    regionValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    labelledRow(region, Localization::string("Region & currency"), regionValue);
    region->addWidget(caption(Localization::string("New receipts use the system currency. Existing receipt currencies "
                                                   "are kept."),
        page));

    QVBoxLayout* translation = section(Localization::string("Translation"), form, page);
    // One of two rows is built: the toggle, or a notice in its place. The display picker below is
    // added in both cases.
    if (translatorInstalled) {
        m_translate = new QCheckBox(Localization::string("Translate recognized text to the system language"), page);
        m_translate->setObjectName(QStringLiteral("translate"));
        connect(m_translate, &QCheckBox::toggled, this,
            [this](bool on) { m_defaults->setValue(key(PreferenceKeys::translateEnabled), on); });
        translation->addWidget(m_translate);
        translation->addWidget(caption(
            Localization::string("Translation requires the appropriate language models to be installed on this Mac."),
            page));
    } else {
        auto* notice = caption(Localization::string("Receipt translation requires macOS 26 or later."), page);
        notice->setObjectName(QStringLiteral("translationUnavailable"));
        translation->addWidget(notice);
    }
    m_translationDisplay = new QComboBox(page);
    m_translationDisplay->setObjectName(QStringLiteral("translationDisplay"));
    for (const OCRTranslationDisplayMode mode : allCases<OCRTranslationDisplayMode>())
        m_translationDisplay->addItem(Localization::ostrabel(titleKey(mode)), rawValue(mode));
    connect(m_translationDisplay, &QComboBox::activated, this, [this](int index) {
        m_defaults->setValue(key(PreferenceKeys::translateDisplay), m_translationDisplay->itemData(index).toString());
    });
    labelledRow(translation, Localization::string("Translation display"), m_translationDisplay);
    translation->addWidget(caption(Localization::string("Display preferences apply to the receipt list and translation "
                                                        "preview. Original fields remain editable."),
        page));
    // The stretch takes the spare height, so the sections stay together at the top of the page.
    form->addStretch(1);
    return page;
}

QWidget* ReceiptMacSettings::makeCloudTab()
{
    QVBoxLayout* form = nullptr;
    QWidget* page = formPage(form);
    QVBoxLayout* cloud = section(Localization::string("iCloud"), form, page);
    m_syncStatus = new QLabel(page);
    m_syncStatus->setObjectName(QStringLiteral("syncStatus"));
    // The status comes from the model as text; plain format shows characters such as angle
    // brackets as they are instead of reading them as markup.
    m_syncStatus->setTextFormat(Qt::PlainText);
    m_syncStatus->setWordWrap(true);
    m_syncStatus->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    cloud->addWidget(m_syncStatus);
    cloud->addWidget(caption(Localization::string("Receipts sync with the same iCloud account on iPhone and Mac. App "
                                                  "preferences stay on this Mac."),
        page));
    m_checkCloud = new QPushButton(Localization::string("Check iCloud Status"), page);
    m_checkCloud->setObjectName(QStringLiteral("checkCloudStatus"));
    connect(m_checkCloud, &QPushButton::clicked, this, [this] { m_model.refreshCloudStatus(); });
    cloud->addWidget(m_checkCloud, 0, Qt::AlignLeft);
    form->addStretch(1);
    return page;
}

QWidget* ReceiptMacSettings::makeDataTab()
{
    QVBoxLayout* form = nullptr;
    QWidget* page = formPage(form);

    QVBoxLayout* library = section(Localization::string("Receipt Library"), form, page);
    // Created empty; showModelState() fills in the count.
    m_savedReceipts = new QLabel(page);
    m_savedReceipts->setObjectName(QStringLiteral("savedReceipts"));
    labelledRow(library, Localization::string("Saved receipts"), m_savedReceipts);
    m_exportAll = new QPushButton(Localization::string("Export All Receipts…"), page);
    m_exportAll->setObjectName(QStringLiteral("exportAll"));
    // Hands over the full document list, where the library's export menu passes none. The format
    // is read at the click, so a default changed a moment ago on the General tab is picked up from
    // the model's preferences.
    connect(m_exportAll, &QPushButton::clicked, this,
        [this] { m_model.exportReceipts(false, m_model.preferences().exportFormat(), m_model.documents()); });
    library->addWidget(m_exportAll, 0, Qt::AlignLeft);
    library->addWidget(caption(Localization::string("Exports use the default format."), page));

    QVBoxLayout* deletion = section(Localization::string("Delete Data"), form, page);
    m_deleteAll = new QPushButton(Localization::string("Delete All Receipts…"), page);
    m_deleteAll->setObjectName(QStringLiteral("deleteAll"));
    // Red only while it can be pressed; disabled it looks like every disabled button.
    QPalette destructive = m_deleteAll->palette();
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive })
        destructive.setColor(group, QPalette::ButtonText, QColor(0xC6, 0x28, 0x28));
    m_deleteAll->setPalette(destructive);
    connect(m_deleteAll, &QPushButton::clicked, this, &ReceiptMacSettings::confirmDeleteAll);
    deletion->addWidget(m_deleteAll, 0, Qt::AlignLeft);
    deletion->addWidget(
        caption(Localization::string("Deleting receipts also deletes their saved images on synced devices. "
                                     "Folders, tags and reports remain."),
            page));
    m_progress = new QProgressBar(page);
    m_progress->setObjectName(QStringLiteral("deleteProgress"));
    m_progress->setRange(0, 0); // indeterminate
    m_progress->setTextVisible(false);
    // Progress bar and message both start hidden: showModelState() shows the bar while m_deleting
    // is set, and setMessage() shows the label once there is a text.
    m_progress->hide();
    deletion->addWidget(m_progress);
    m_messageLabel = new QLabel(page);
    m_messageLabel->setObjectName(QStringLiteral("deleteMessage"));
    m_messageLabel->setFont(TextStyles::caption());
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setTextFormat(Qt::PlainText);
    m_messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_messageLabel->hide();
    deletion->addWidget(m_messageLabel);
    form->addStretch(1);
    return page;
}

// The window appears before start-up has finished. Until the model is ready, showModelState()
// keeps the check, export and delete buttons disabled.
void ReceiptMacSettings::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A later call only waits for the first start-up to end.
    m_model.start();
}

void ReceiptMacSettings::showPreferences()
{
    if (!m_defaults)
        return;
    {
        // setChecked() would emit toggled, whose handler writes the preference, so an untouched
        // default would end up stored as if the user had chosen it.
        const QSignalBlocker blocker(m_autoSave);
        const QString autoSaveKey = key(PreferenceKeys::automaticallySaveImports);
        // Automatic saving is on unless it was turned off. A missing key gives a checked box and a
        // stored false an unchecked one; boolValue() alone couldn't tell the two apart.
        m_autoSave->setChecked(!m_defaults->contains(autoSaveKey) || m_defaults->boolValue(autoSaveKey));
    }
    // A missing format counts as csv, while a stored value that matches no item leaves the picker
    // without a choice.
    selectData(m_exportFormat,
        m_defaults->stringValue(key(PreferenceKeys::exportDefaultFormat)).value_or(QStringLiteral("csv")));
    // Null when the tab was built with the notice in place of the toggle.
    if (m_translate) {
        const QSignalBlocker blocker(m_translate);
        m_translate->setChecked(m_defaults->boolValue(key(PreferenceKeys::translateEnabled)));
    }
    selectData(m_translationDisplay,
        m_defaults->stringValue(key(PreferenceKeys::translateDisplay)).value_or(QStringLiteral("original")));
}

void ReceiptMacSettings::showModelState()
{
    m_syncStatus->setText(m_model.syncStatus());
    m_checkCloud->setEnabled(m_model.ready());
    // Grouped the way the user's locale does it: 1234 receipts read "1,234" in US English.
    m_savedReceipts->setText(QLocale().toString(qlonglong(m_model.documents().size())));
    // Exporting and deleting the library share one condition. With 3 receipts, a ready model and
    // nothing running, both buttons are on; once m_deleting is set they go off, even if the model
    // doesn't report busy yet.
    const bool libraryActions = m_model.ready() && !m_model.busy() && !m_deleting && !m_model.documents().isEmpty();
    m_exportAll->setEnabled(libraryActions);
    m_deleteAll->setEnabled(libraryActions);
    m_progress->setVisible(m_deleting);
}

void ReceiptMacSettings::confirmDeleteAll()
{
    // The answer is compared with a position in the button list: 0 is Cancel, 1 is the deletion.
    // No answer at all compares unequal to 1, so it also deletes nothing. If the buttons change
    // order, the number below has to change with them.
    const std::optional<int> answer
        = m_alerts->runModal(Localization::string("Delete all receipts from all synced devices?"),
            Localization::string(
                "This permanently deletes receipt records and their saved images, including copies synced "
                "through iCloud. Export a backup first. Turning off automatic saving never deletes existing "
                "receipts."),
            { Localization::string("Cancel"), Localization::string("Delete All Receipts") });
    if (answer == 1)
        deleteAll();
}

// The caller drops the returned task. A QCoro task starts running at the call and carries on
// without its task object, so the deletion isn't cut short.
QCoro::Task<> ReceiptMacSettings::deleteAll()
{
    setDeleting(true);
    // Taken before the wait, because the dialog may be destroyed while the model is deleting.
    // After the wait, self has to be checked before any member is touched; if the window is gone,
    // the coroutine just ends.
    QPointer<ReceiptMacSettings> self(this);
    ReceiptMacModel& model = m_model;
    const bool deleted = co_await model.deleteAllReceipts();
    if (!self)
        co_return;
    if (deleted)
        setMessage(
            Localization::string("All receipts were deleted. Folders, tags and reports were kept; report receipt "
                                 "references were cleared."));
    else
        setMessage(model.error());
    // Comes after the message on both outcomes, so a failed deletion also hides the progress bar
    // and lets the buttons come back.
    setDeleting(false);
}

void ReceiptMacSettings::setDeleting(bool deleting)
{
    // Set first, since showModelState() reads the flag to decide on the buttons and the progress
    // bar.
    m_deleting = deleting;
    showModelState();
}

// Keeps the text for message() and mirrors it in the label. No value hides the label, which also
// happens when a deletion fails and the model has no error text.
void ReceiptMacSettings::setMessage(std::optional<QString> message)
{
    m_message = std::move(message);
    m_messageLabel->setVisible(m_message.has_value());
    m_messageLabel->setText(m_message.value_or(QString()));
}
