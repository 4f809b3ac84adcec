/*
 * Drives the settings window through its real widgets, over a model whose store lives in a
 * temporary folder and whose preferences live in memory. Each test makes the model first, then the
 * window, and finds controls by object name. Clicks and emitted signals go in at the widgets;
 * results are read from the preferences, the model, the scripted alerts and panels, or the labels.
 * Work that goes on after a click is awaited by running the event loop, so a check placed right
 * after the click sees the state in between.
 */
#include "Ostrabel/Models/PreferenceKeys.h"
#include "Ostrabel/macOS/UI/ReceiptMacSettings.h"
#include "Platform/Translator.h"
#include "tests/macOS/ModelTestSupport.h"
#include "tests/support/EditorFixtures.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <gtest/gtest.h>

namespace {

// Its answer to isAvailable() is fixed at construction, so a test picks the installed or missing
// case without depending on the machine. Sessions are null: it serves tests of the settings
// controls, not of a translation.
class FixedTranslator final : public Translator {
public:
    explicit FixedTranslator(bool installed)
        : m_installed(installed)
    {
    }
    bool isAvailable() const override { return m_installed; }
    std::shared_ptr<TranslationSession> makeSession(
        const QString&, const std::optional<QString>&, CancellationToken) const override
    {
        return nullptr;
    }

private:
    bool m_installed;
};

// The window keeps to the test body as a local, so it is gone before TearDown resets the model it
// was built on.
class SettingsTest : public ModelFixture {
protected:
    // Kept apart from the inherited `alerts`, which the model gets through its environment. A test
    // can thus script and count the window's own question and the model's question separately.
    std::shared_ptr<ScriptedAlerts> confirmations = std::make_shared<ScriptedAlerts>();

    // Needs makeModel() or startedModel() first, since it dereferences `model`. Every call builds
    // a new window with its own translator over the same model and preferences.
    std::unique_ptr<ReceiptMacSettings> makeSettings(bool translatorInstalled = true)
    {
        ReceiptMacSettings::Services services;
        services.translator = std::make_shared<FixedTranslator>(translatorInstalled);
        services.alerts = confirmations;
        auto settings = std::make_unique<ReceiptMacSettings>(*model, defaults, services);
        settings->show();
        return settings;
    }

    // Searches the whole widget tree, so controls on tabs that are not current are found too. The
    // result is null when no child has both this type and this name, which some tests use to prove
    // a control is absent.
    template <class T> static T* child(const ReceiptMacSettings& settings, const char* name)
    {
        return settings.findChild<T*>(QString::fromLatin1(name));
    }
    static QString key(const char* name) { return QString::fromLatin1(name); }
};

TEST_F(SettingsTest, FourTabsAtTheirSizeStartingWithGeneral)
{
    makeModel();
    auto settings = makeSettings();
    QTabWidget* tabs = settings->tabs();
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("General"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("iCloud"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("Data"));
    EXPECT_EQ(tabs->tabText(3), QStringLiteral("About"));
    EXPECT_EQ(tabs->size(), QSize(620, 610));
    EXPECT_EQ(tabs->currentIndex(), 0);
    // Showing the window starts the model.
    waitUntil([&] { return model->ready(); });
}

TEST_F(SettingsTest, ControlsReadAndWriteThePreferencesAtOnce)
{
    // Stored before the window exists, so the first checks cover the initial read. The other
    // controls have nothing stored and show their defaults.
    defaults->setValue(key(PreferenceKeys::exportDefaultFormat), QStringLiteral("pdf"));
    makeModel();
    auto settings = makeSettings();
    auto* format = child<QComboBox>(*settings, "exportFormat");
    auto* autoSave = child<QCheckBox>(*settings, "autoSave");
    auto* translate = child<QCheckBox>(*settings, "translate");
    auto* display = child<QComboBox>(*settings, "translationDisplay");
    EXPECT_EQ(format->currentText(), QStringLiteral("PDF"));
    EXPECT_TRUE(autoSave->isChecked());
    EXPECT_FALSE(translate->isChecked());
    EXPECT_EQ(display->currentText(), QStringLiteral("Original"));
    EXPECT_EQ(display->count(), 3);
    EXPECT_EQ(display->itemText(2), QStringLiteral("Original and Translation"));

    // A stored value that names no format selects nothing; exports then use CSV.
    defaults->setValue(key(PreferenceKeys::exportDefaultFormat), QStringLiteral("PDF"));
    // No event loop runs between the write and this check, so the combo box has to follow the
    // preference synchronously.
    EXPECT_EQ(format->currentIndex(), -1);
    EXPECT_EQ(model->preferences().exportFormat(), ReceiptMacExportFormat::csv);

    // setCurrentIndex() alone does not send activated(), which Qt keeps for a choice by the user,
    // so the test emits it to stand in for one. The check boxes need no such step because click()
    // toggles and signals by itself.
    format->setCurrentIndex(2);
    Q_EMIT format->activated(2);
    EXPECT_EQ(defaults->stringValue(key(PreferenceKeys::exportDefaultFormat)), QStringLiteral("text"));
    EXPECT_EQ(model->preferences().exportFormat(), ReceiptMacExportFormat::text);
    autoSave->click();
    // Compares the stored value itself, so turning the box off must write an explicit false.
    EXPECT_EQ(defaults->value(key(PreferenceKeys::automaticallySaveImports)), QVariant(false));
    EXPECT_FALSE(model->preferences().automaticallySaveImports());
    translate->click();
    EXPECT_TRUE(defaults->boolValue(key(PreferenceKeys::translateEnabled)));
    display->setCurrentIndex(1);
    Q_EMIT display->activated(1);
    EXPECT_EQ(defaults->stringValue(key(PreferenceKeys::translateDisplay)), QStringLiteral("translated"));
}

TEST_F(SettingsTest, TranslationSectionFollowsWhetherATranslatorIsInstalled)
{
    makeModel();
    auto without = makeSettings(false);
    EXPECT_EQ(child<QCheckBox>(*without, "translate"), nullptr);
    // An ASSERT, because the next check dereferences the label.
    ASSERT_NE(child<QLabel>(*without, "translationUnavailable"), nullptr);
    EXPECT_EQ(child<QLabel>(*without, "translationUnavailable")->text(),
        QStringLiteral("Receipt translation requires macOS 26 or later."));
    EXPECT_NE(child<QComboBox>(*without, "translationDisplay"), nullptr);
    saveScreenshot(*without, QStringLiteral("settings-general-no-translator.png"));
    auto with = makeSettings(true);
    EXPECT_NE(child<QCheckBox>(*with, "translate"), nullptr);
    EXPECT_EQ(child<QLabel>(*with, "translationUnavailable"), nullptr);
}

TEST_F(SettingsTest, RegionLineShowsLocaleAndCurrency)
{
    makeModel();
    struct Case {
        const char* locale;
        const char* line;
    };
    for (const Case& c :
        { Case { "en_US", "en_US \u00B7 USD" }, Case { "de_DE", "de_DE \u00B7 EUR" }, Case { "C", "C \u00B7 USD" } }) {
        // A default-constructed QLocale copies the current default, so it has to be taken before
        // setDefault() replaces it.
        const QLocale previous;
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        auto settings = makeSettings();
        // EXPECT rather than ASSERT: a mismatch must still reach the restore below, or the changed
        // process-wide locale would leak into later tests.
        EXPECT_EQ(child<QLabel>(*settings, "region")->text(), QString::fromUtf8(c.line));
        QLocale::setDefault(previous);
    }
}

TEST_F(SettingsTest, DataButtonsNeedAReadyIdleModelWithReceipts)
{
    makeModel();
    auto settings = makeSettings();
    auto* exportAll = child<QPushButton>(*settings, "exportAll");
    auto* deleteAll = child<QPushButton>(*settings, "deleteAll");
    auto* check = child<QPushButton>(*settings, "checkCloudStatus");
    // Start-up has ended once the status is no longer the first one (its reload reads off the
    // main thread).
    waitUntil([&] { return model->ready() && model->syncStatus() != QStringLiteral("Checking iCloud…"); });
    EXPECT_TRUE(check->isEnabled());
    EXPECT_FALSE(exportAll->isEnabled());
    EXPECT_FALSE(deleteAll->isEnabled());
    EXPECT_EQ(
        child<QLabel>(*settings, "syncStatus")->text(), QStringLiteral("Stored on this Mac. iCloud is unavailable."));

    // These go straight into the store, behind the model's back; the count and the buttons change
    // only after the reload.
    for (int i = 0; i < 3; ++i)
        storedReceipt(QStringLiteral("Shop %1").arg(i));
    blockingWait(model->reload());
    EXPECT_EQ(child<QLabel>(*settings, "savedReceipts")->text(), QStringLiteral("3"));
    EXPECT_TRUE(exportAll->isEnabled());
    EXPECT_TRUE(deleteAll->isEnabled());

    // While an import runs the Data buttons wait; the cloud check does not.
    std::optional<bool> exportDuringImport, deleteDuringImport, checkDuringImport;
    // Runs inside importURLs(), before the page is recognised. The optionals tell a hook that
    // never ran from a button that was disabled.
    recognizer->onPage = [&](int) {
        exportDuringImport = exportAll->isEnabled();
        deleteDuringImport = deleteAll->isEnabled();
        checkDuringImport = check->isEnabled();
    };
    // No lines are scripted for a height of 400, so the page is recognised as having no text.
    blockingWait(model->importURLs({ writeImage(QStringLiteral("page.png"), 400) }));
    ASSERT_TRUE(exportDuringImport.has_value());
    EXPECT_FALSE(*exportDuringImport);
    EXPECT_FALSE(*deleteDuringImport);
    EXPECT_TRUE(*checkDuringImport);
    EXPECT_TRUE(exportAll->isEnabled());

    // Export All writes every receipt in the preferred format through the save panel.
    defaults->setValue(key(PreferenceKeys::exportDefaultFormat), QStringLiteral("text"));
    // Has to be set before the click: without an answer the scripted panel returns nullopt.
    panels->saveAnswer = QUrl::fromLocalFile(dir.filePath(QStringLiteral("all.txt")));
    exportAll->click();
    ASSERT_EQ(panels->saved.size(), 1);
    EXPECT_EQ(panels->saved.first().name, QStringLiteral("Receipts.txt"));
    QFile written(dir.filePath(QStringLiteral("all.txt")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(text.contains(QStringLiteral("Shop %1").arg(i).toUtf8()));
}

TEST_F(SettingsTest, DeleteAllIsRedOnlyWhileItCanBePressed)
{
    makeModel();
    auto settings = makeSettings();
    settings->tabs()->setCurrentIndex(2);
    auto* exportAll = child<QPushButton>(*settings, "exportAll");
    auto* deleteAll = child<QPushButton>(*settings, "deleteAll");
    waitUntil([&] { return model->ready(); });
    ASSERT_FALSE(deleteAll->isEnabled());
    saveScreenshot(*settings, QStringLiteral("settings-data-empty.png"));
    // Disabled, it reads like its disabled neighbour; enabled, it stands out from it.
    const QPalette plain = exportAll->palette();
    const QPalette destructive = deleteAll->palette();
    EXPECT_EQ(destructive.color(QPalette::Disabled, QPalette::ButtonText),
        plain.color(QPalette::Disabled, QPalette::ButtonText));
    // Palettes hold the colours of every group at once, so the enabled look can be checked while
    // the button is disabled. Inactive counts too, as it applies when the window loses focus.
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive })
        EXPECT_NE(destructive.color(group, QPalette::ButtonText), plain.color(group, QPalette::ButtonText));
}

TEST_F(SettingsTest, DeleteAllAsksThenDeletesAndTellsWhatWasKept)
{
    startedModel();
    storedReceipt(QStringLiteral("A"));
    storedReceipt(QStringLiteral("B"));
    blockingWait(model->reload());
    auto settings = makeSettings();
    settings->tabs()->setCurrentIndex(2);
    auto* deleteAll = child<QPushButton>(*settings, "deleteAll");

    // Cancel only closes the alert.
    confirmations->answers = { 0 };
    deleteAll->click();
    ASSERT_EQ(confirmations->shown.size(), 1);
    EXPECT_EQ(confirmations->shown[0].message, QStringLiteral("Delete all receipts from all synced devices?"));
    EXPECT_EQ(confirmations->shown[0].buttons,
        (QStringList { QStringLiteral("Cancel"), QStringLiteral("Delete All Receipts") }));
    EXPECT_FALSE(settings->isDeleting());
    EXPECT_EQ(model->documents().size(), 2);

    // Unsaved edits: the model asks to discard them; cancelling that leaves the receipts and, with
    // no error in the model, no message.
    model->setHasUnsavedEditorChanges(true);
    confirmations->answers = { 1 };
    alerts->answers = { 0 };
    deleteAll->click();
    waitUntil([&] { return !settings->isDeleting(); });
    EXPECT_EQ(alerts->shown.size(), 1);
    EXPECT_EQ(model->documents().size(), 2);
    EXPECT_FALSE(settings->message().has_value());
    // isVisibleTo() asks whether the label itself is hidden within the window, whatever the state
    // of the window on screen.
    EXPECT_FALSE(child<QLabel>(*settings, "deleteMessage")->isVisibleTo(settings.get()));

    model->setHasUnsavedEditorChanges(false);
    confirmations->answers = { 1 };
    deleteAll->click();
    // Deletion is still under way when click() returns. These checks must come before anything
    // that runs the event loop, which could let it finish.
    EXPECT_TRUE(settings->isDeleting());
    EXPECT_TRUE(child<QProgressBar>(*settings, "deleteProgress")->isVisibleTo(settings.get()));
    EXPECT_FALSE(deleteAll->isEnabled());
    waitUntil([&] { return !settings->isDeleting(); });
    EXPECT_TRUE(model->documents().isEmpty());
    EXPECT_EQ(settings->message(),
        QStringLiteral("All receipts were deleted. Folders, tags and reports were kept; "
                       "report receipt references were cleared."));
    EXPECT_FALSE(child<QProgressBar>(*settings, "deleteProgress")->isVisibleTo(settings.get()));
    EXPECT_FALSE(deleteAll->isEnabled()); // nothing left to delete
    saveScreenshot(*settings, QStringLiteral("settings-data-after-delete.png"));
}

TEST_F(SettingsTest, ScreenshotsOfEveryTab)
{
    startedModel();
    storedReceipt(QStringLiteral("A"));
    blockingWait(model->reload());
    auto settings = makeSettings();
    // In tab order, as the loop index picks both the tab and the file name.
    const char* names[] = { "settings-general.png", "settings-icloud.png", "settings-data.png", "settings-about.png" };
    for (int i = 0; i < 4; ++i) {
        settings->tabs()->setCurrentIndex(i);
        // Lets pending layout and paint events of the newly chosen tab run before the picture is
        // taken.
        QApplication::processEvents();
        saveScreenshot(*settings, QString::fromLatin1(names[i]));
    }
}

} // namespace
