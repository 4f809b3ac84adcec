/*
 * Drives the alert and file panels through real modal dialogs and checks what the calls return. A
 * modal call blocks until its dialog closes, so each test first queues an action with whenModal
 * and then calls the presenter; the action runs inside the dialog's event loop and has to close
 * it. The folder tests move HOME and the working folder into a temporary tree, and share one
 * defaults object with the presenter to see which folders it remembers.
 */
#include "Ostrabel/Models/PreferenceKeys.h"
#include "Ostrabel/macOS/UI/QtAlertPresenter.h"
#include "Ostrabel/macOS/UI/QtFilePanelPresenter.h"
#include "Platform/UserDefaults.h"
#include "Shared/macOS/MacImageIO.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Acts on the modal dialog once it is shown.
void whenModal(std::function<void(QWidget*)> act)
{
    // A zero timer fires only once an event loop runs, which here is the loop of the blocking call
    // made after whenModal returns.
    QTimer::singleShot(0, [act = std::move(act)] {
        QWidget* dialog = QApplication::activeModalWidget();
        // With no modal dialog up yet, the action is queued again for the next pass. It keeps
        // waiting until one appears, so each whenModal needs exactly one dialog to follow it.
        if (!dialog) {
            whenModal(act);
            return;
        }
        act(dialog);
    });
}

// Drops the "&" that marks a shortcut letter, so "&Discard" matches "Discard". text() returns a
// copy, so the button itself keeps its mark.
QAbstractButton* buttonNamed(QWidget* dialog, const QString& text)
{
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
        if (button->text().remove(QLatin1Char('&')) == text)
            return button;
    return nullptr;
}

TEST(QtAlertPresenter, AnswersTheIndexOfThePressedButton)
{
    QtAlertPresenter alerts;
    // The answer is the place in the row's button list: Discard gives 1, while Return and Escape
    // both give 0, the first button. An empty list still leaves one button, answered as 0.
    const struct {
        const char* name;
        QStringList buttons;
        std::function<void(QWidget*)> act;
        std::optional<int> answer;
    } cases[] = {
        { "second button", { QStringLiteral("Cancel"), QStringLiteral("Discard") },
            [](QWidget* dialog) {
                const QString directory = QStringLiteral(OSTRABEL_SCREENSHOT_DIR);
                // Saving a pixmap does not create folders, so the folder has to exist first.
                QDir().mkpath(directory);
                // The picture is taken before the click, which closes the dialog.
                dialog->grab().save(directory + QStringLiteral("/discard-question.png"));
                buttonNamed(dialog, QStringLiteral("Discard"))->click();
            },
            1 },
        { "Return presses the first", { QStringLiteral("Cancel"), QStringLiteral("Discard") },
            [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Return); }, 0 },
        { "Escape", { QStringLiteral("Cancel"), QStringLiteral("Discard") },
            [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }, 0 },
        { "the single default button", {}, [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Return); }, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString shownText;
        // Capturing by reference works because runModal below does not return until this action
        // has closed the dialog, while shownText and c are still alive.
        whenModal([&](QWidget* dialog) {
            // This is the object name Qt itself gives the message label. The text is read before
            // c.act, because the dialog is closed afterwards.
            shownText = dialog->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
            c.act(dialog);
        });
        EXPECT_EQ(alerts.runModal(QStringLiteral("Discard unsaved edits?"), QString(), c.buttons), c.answer);
        EXPECT_EQ(shownText, QStringLiteral("Discard unsaved edits?"));
    }
}

TEST(QtFilePanelPresenter, OpenPanelFiltersImagesAndPDFTogether)
{
    QStringList types = MacImageIO::imageContentTypes();
    types << QStringLiteral("application/pdf");
    const QStringList filters = QtFilePanelPresenter::openNameFilters(types);
    // Calling first() on an empty list is undefined, so the test stops here if there are no
    // filters. The first entry alone has to cover images and PDF.
    ASSERT_FALSE(filters.isEmpty());
    for (const char* pattern : { "*.png", "*.jpg", "*.pdf" })
        EXPECT_TRUE(filters.first().contains(QLatin1String(pattern))) << pattern;
}

TEST(QtFilePanelPresenter, SavePanelSuggestsTheNameAndGivesTheChosenFile)
{
    QtFilePanelPresenter panels;
    QTemporaryDir dir;
    whenModal([&](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        // ASSERT_TRUE returns from this lambda only, not from the test, and needs the lambda to
        // return void.
        ASSERT_TRUE(dialog);
        // The fresh temporary folder holds no Receipts.csv, so accepting raises no question about
        // replacing a file.
        dialog->setDirectory(dir.path());
        dialog->selectFile(QStringLiteral("Receipts.csv"));
        // QFileDialog makes accept protected, but it is a slot and can be called by name through
        // the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    const std::optional<QUrl> chosen = panels.runSavePanel(QStringLiteral("Receipts.csv"), QStringLiteral("text/csv"));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->fileName(), QStringLiteral("Receipts.csv"));

    // A cancelled panel must give an empty optional, not an empty URL.
    whenModal([](QWidget* widget) { qobject_cast<QDialog*>(widget)->reject(); });
    EXPECT_FALSE(panels.runSavePanel(QStringLiteral("Receipts.csv"), QStringLiteral("text/csv")));
}

// A home folder of the test's own, and a working folder elsewhere that no panel may start in.
class PanelFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp keeps the test body from running, so no test goes on with
        // the real home folder.
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(home()) && QDir().mkpath(working()));
        // On Unix, QDir::homePath reads HOME, so this redirects the home folder Qt reports.
        qputenv("HOME", home().toLocal8Bit());
        QDir::setCurrent(working());
    }
    void TearDown() override
    {
        // A null value means HOME was not set at all, so it is removed again instead of being left
        // as an empty string.
        if (previousHome.isNull())
            qunsetenv("HOME");
        else
            qputenv("HOME", previousHome);
        // Leaves the temporary tree before root, destroyed after TearDown, deletes it.
        QDir::setCurrent(previousWorking);
    }
    QString home() const { return root.filePath(QStringLiteral("home")); }
    QString working() const { return root.filePath(QStringLiteral("working")); }
    QString folder(const char* name) const
    {
        const QString path = root.filePath(QString::fromLatin1(name));
        // EXPECT is used because ASSERT macros work only in functions returning void.
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }

    QTemporaryDir root;
    // Both previous values are read while the fixture is constructed, before SetUp changes them.
    const QByteArray previousHome = qEnvironmentVariableIsSet("HOME") ? qgetenv("HOME") : QByteArray();
    const QString previousWorking = QDir::currentPath();
    // Shared with the presenter, so a test can store a folder under a key and the presenter finds
    // it.
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
};

TEST_F(PanelFolders, EachKindStartsWhereItWasLastLeftElseInItsStandardFolderElseHome)
{
    using Kind = QtFilePanelPresenter::Kind;
    QtFilePanelPresenter panels(nullptr, defaults);
    const QString openKey = QString::fromLatin1(PreferenceKeys::openPanelFolder);
    const QString recent = folder("recent");
    // The steps build on each other and their order matters: Pictures and Documents stay for the
    // later steps, and the last one removes a folder whose path is still stored. Only the open key
    // is set, so the save folder stays Documents.
    const struct {
        const char* name;
        std::function<void()> before;
        QString open;
        QString save;
    } steps[] = {
        { "no standard folders", [] {}, home(), home() },
        { "Pictures and Documents",
            [&] {
                QDir(home()).mkdir(QStringLiteral("Pictures"));
                QDir(home()).mkdir(QStringLiteral("Documents"));
            },
            home() + QStringLiteral("/Pictures"), home() + QStringLiteral("/Documents") },
        { "an open panel left from a folder", [&] { defaults->setValue(openKey, recent); }, recent,
            home() + QStringLiteral("/Documents") },
        { "that folder removed", [&] { ASSERT_TRUE(QDir(recent).removeRecursively()); },
            home() + QStringLiteral("/Pictures"), home() + QStringLiteral("/Documents") },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The same presenter serves all steps, so startFolder has to notice changes on disk and in
        // the defaults at each call.
        step.before();
        EXPECT_EQ(panels.startFolder(Kind::open), step.open);
        EXPECT_EQ(panels.startFolder(Kind::save), step.save);
    }
}

// Both real dialogs: they start in their folder, open large enough that the Size, Type and Date
// columns show their whole texts beside the names, and remember the folder they were left from.
TEST_F(PanelFolders, DialogsShowTheirColumnsAndRememberTheirFolder)
{
    // Both folders lie beside home, not in it, so neither can be mistaken for a default start
    // folder.
    const QString scans = folder("scans");
    const QString exports = folder("exports");
    // One file for each panel's filter, with a long name and a size of "95.3 KiB".
    QFile page(scans + QStringLiteral("/a-rather-long-receipt-name-from-the-scanner-0001.png"));
    QFile table(scans + QStringLiteral("/an-earlier-export-of-the-whole-library-2026.csv"));
    for (QFile* file : { &page, &table }) {
        ASSERT_TRUE(file->open(QIODevice::WriteOnly));
        // 97600 / 1024 is 95.3125, which is shown as 95.3.
        file->write(QByteArray(97600, 'x'));
        file->close();
    }
    QtFilePanelPresenter panels(nullptr, defaults);
    QString startedIn;
    // Checks the shown dialog; the caller closes it whatever the outcome.
    const auto check = [&](QFileDialog* dialog, const QString& screenshot) {
        // Read before the next line moves the dialog elsewhere.
        startedIn = dialog->directory().absolutePath();
        dialog->setDirectory(scans);
        auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_TRUE(view);
        // The file list fills in the background. Of the two files in scans, the panel's filter
        // leaves one, so a single row means that both loading and filtering are done.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) == 1; }));
        // Lets pending layout and column resizing finish before anything is measured.
        QApplication::processEvents();
        EXPECT_GT(dialog->width(), 624);
        EXPECT_GT(dialog->height(), 412);
        const QHeaderView* header = view->header();
        // Starts at 1 because column 0 holds the names, whose width is not checked.
        for (int column = 1; column < header->count(); ++column) {
            SCOPED_TRACE(column);
            // QTreeView makes sizeHintForColumn protected, while the base class has it public. The
            // call is virtual, so the tree's own version still answers.
            EXPECT_GE(header->sectionSize(column), static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column));
            // The column's right edge must lie within the visible area: one starting at 500 and
            // 100 wide needs a viewport of at least 600.
            EXPECT_LE(header->sectionViewportPosition(column) + header->sectionSize(column), view->viewport()->width());
        }
        dialog->grab().save(QStringLiteral(OSTRABEL_SCREENSHOT_DIR "/") + screenshot);
    };

    whenModal([&](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        ASSERT_TRUE(dialog);
        check(dialog, QStringLiteral("open-panel.png"));
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QFileInfo(page).fileName());
        QMetaObject::invokeMethod(dialog, "accept");
        // If accept was refused, the dialog is still open and runOpenPanel would never return.
        // Rejecting lets the test fail instead of hang.
        if (dialog->isVisible())
            dialog->reject();
    });
    EXPECT_EQ(panels.runOpenPanel({ QStringLiteral("image/png") }, true).size(), 1);
    // Nothing is remembered yet and this home has no Pictures folder, so the panel falls back to
    // home.
    EXPECT_EQ(startedIn, home());
    EXPECT_EQ(panels.startFolder(QtFilePanelPresenter::Kind::open), scans);

    whenModal([&](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        ASSERT_TRUE(dialog);
        check(dialog, QStringLiteral("save-panel.png"));
        // Leaves from a different folder than the open panel did, so a mix-up of the two memories
        // would show.
        dialog->setDirectory(exports);
        dialog->selectFile(QStringLiteral("Receipts.csv"));
        QMetaObject::invokeMethod(dialog, "accept");
        if (dialog->isVisible())
            dialog->reject();
    });
    const std::optional<QUrl> saved = panels.runSavePanel(QStringLiteral("Receipts.csv"), QStringLiteral("text/csv"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->toLocalFile(), exports + QStringLiteral("/Receipts.csv"));
    // Still home, although the open panel has already stored scans: the save panel does not take
    // over that folder.
    EXPECT_EQ(startedIn, home());
    EXPECT_EQ(panels.startFolder(QtFilePanelPresenter::Kind::save), exports);
    EXPECT_EQ(panels.startFolder(QtFilePanelPresenter::Kind::open), scans);
}

} // namespace
