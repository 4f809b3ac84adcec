// Work the user has started is never lost without a word: files opened while the library is
// occupied, edits typed while an import runs, an edited draft, and the way out while a draft is
// open.
#include "tests/UI/LibraryWindowFixture.h"

#include "Ostrabel/Models/PreferenceKeys.h"
#include "Ostrabel/macOS/UI/ReceiptMacEditor.h"
#include "Shared/macOS/MacLifecycleDelegate.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>

namespace {

constexpr auto kDiscardQuestion = "Discard unsaved edits?";

// A session manager's side of a logout request.
struct RecordedSession : MacLifecycleDelegate::SessionInteraction {
    QStringList calls;
    bool allowsInteraction() override { return true; }
    void cancel() override { calls << QStringLiteral("cancel"); }
    void release() override { calls << QStringLiteral("release"); }
};

class LibraryKeepsWork : public LibraryWindowTest {
protected:
    void SetUp() override
    {
        for (int height = 700; height < 720; ++height)
            recognizer->linesByHeight.insert(height,
                receiptLines(QStringLiteral("Shop %1").arg(height), QStringLiteral("Tea"), QStringLiteral("2.50")));
    }

    void setAutomaticSaving(bool on)
    {
        defaults->setValue(QString::fromLatin1(PreferenceKeys::automaticallySaveImports), on);
    }

    QString imageFile(int height)
    {
        return writeImage(QStringLiteral("page-%1.png").arg(height), height).toLocalFile();
    }

    static QLineEdit* merchantField(QWidget* editor)
    {
        return editor->findChild<QLineEdit*>(QStringLiteral("merchant"));
    }

    static void type(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        QTest::keyClicks(field, text);
    }

    int questionsAsked() const
    {
        int count = 0;
        for (const auto& shown : alerts->shown)
            count += shown.message == QLatin1String(kDiscardQuestion);
        return count;
    }

    void deleteAllStored()
    {
        for (const ReceiptDocument& document : QList<ReceiptDocument>(library->documents()))
            blockingWait(library->storage().deleteReceipt(document.id));
        blockingWait(library->reload());
    }
};

// Files opened while an import runs wait and come in the order they came, each arrival in one
// import; a file opened while a question is open waits until it has been answered.
TEST_F(LibraryKeepsWork, FilesOpenedWhileTheLibraryIsOccupiedWaitTheirTurn)
{
    makeApp();
    QList<int> pages;
    int imports = 0;
    QObject::connect(library, &ReceiptMacModel::busyChanged, library, [&] { imports += library->busy(); });
    bool openedMore = false;
    recognizer->onPage = [&](int height) {
        if (!std::exchange(openedMore, true)) {
            app->openFiles({ imageFile(701) });
            app->openFiles({ imageFile(702), imageFile(703) });
        }
        if (pages.isEmpty() || pages.last() != height)
            pages.append(height);
    };
    app->openFiles({ imageFile(700) });
    waitUntil([this] { return library->documents().size() == 4 && !library->busy(); });
    EXPECT_EQ(pages, QList<int>({ 700, 701, 702, 703 }));
    EXPECT_EQ(imports, 3);

    // The editor holds edits and another receipt is chosen: the file handed over while that
    // question is open waits, and its own import asks afterwards.
    deleteAllStored();
    const ReceiptDocument alpha = addReceipt(QStringLiteral("Alpha"));
    const ReceiptDocument beta = addReceipt(QStringLiteral("Beta"));
    library->updateSelection({ alpha.id });
    type(merchantField(view().detailColumn()->editor()), QStringLiteral(" edited"));
    ASSERT_TRUE(library->hasUnsavedEditorChanges());
    pages.clear();
    std::optional<qsizetype> pagesWhileAsked;
    bool arrived = false;
    alerts->whileShown = [&] {
        if (std::exchange(arrived, true))
            return;
        app->openFiles({ imageFile(710) });
        settle(200);
        pagesWhileAsked = pages.size();
    };
    alerts->answers = { 0, 1 }; // keep the edits; then let the import discard them
    library->updateSelection({ beta.id });
    EXPECT_EQ(library->selection(), QSet<QUuid>({ alpha.id }));
    waitUntil([this] { return library->documents().size() == 3 && !library->busy(); });
    EXPECT_EQ(pagesWhileAsked, 0);
    EXPECT_EQ(pages, QList<int>({ 710 }));
    EXPECT_EQ(questionsAsked(), 2);
}

// An opened file that cannot be imported when its turn comes names itself in the error.
TEST_F(LibraryKeepsWork, AnOpenedFileThatCannotBeImportedSaysSo)
{
    const struct {
        const char* name;
        bool unreadableLibrary;
        const char* error;
    } cases[] = {
        { "library not opened", true,
            "page-705.png: The receipt library could not be opened. Relaunch the app to try again." },
        { "imports waiting for review", false,
            "page-705.png: Finish reviewing the current imports before importing more receipts." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.reset();
        QFile::remove(storePath());
        if (c.unreadableLibrary)
            writeFile(QStringLiteral("Ostrabel.sqlite"), QByteArray(4096, 'x'));
        setAutomaticSaving(false);
        makeApp(false);
        app->openFiles({ imageFile(704) });
        if (!c.unreadableLibrary)
            waitUntil([this] { return library->newDraft().has_value(); });
        app->openFiles({ imageFile(705) });
        waitUntil([&] { return library->error() == QString::fromUtf8(c.error); });
        EXPECT_EQ(library->error(), QString::fromUtf8(c.error));
    }
}

// Edits typed into the library's editor while an import runs survive the import's end: the
// selection of the imported receipts asks first, and saving a reviewed draft leaves them alone.
TEST_F(LibraryKeepsWork, EditsTypedDuringAnImportOutliveIt)
{
    const struct {
        const char* name;
        bool automaticSaving;
        int questions; // "Cancel" to each
    } cases[] = {
        { "imported receipts stored at once", true, 1 },
        { "imported receipt reviewed and saved", false, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setAutomaticSaving(c.automaticSaving);
        makeApp();
        const ReceiptDocument stored = addReceipt(QStringLiteral("Alpha"));
        library->updateSelection({ stored.id });
        QPointer<ReceiptMacEditor> editor = view().detailColumn()->editor();
        ASSERT_NE(editor, nullptr);
        bool typed = false;
        recognizer->onPage = [&](int) {
            if (!std::exchange(typed, true))
                type(merchantField(editor), QStringLiteral(" typed"));
        };
        alerts->shown.clear();
        alerts->answers = { 0 };
        blockingWait(library->importURLs({ QUrl::fromLocalFile(imageFile(706)) }));
        recognizer->onPage = nullptr;
        if (!c.automaticSaving) {
            waitUntil([this] { return view().draftSheet() != nullptr; });
            view().draftSheet()->editor()->findChild<QPushButton*>(QStringLiteral("saveChanges"))->click();
            waitUntil([this] { return library->documents().size() == 2 && view().draftSheet() == nullptr; });
        }
        EXPECT_EQ(library->documents().size(), 2);
        EXPECT_EQ(questionsAsked(), c.questions);
        ASSERT_EQ(view().detailColumn()->editor(), editor) << "the editor was replaced";
        EXPECT_EQ(editor->state().draft().merchantName, QStringLiteral("Alpha typed"));
        EXPECT_TRUE(library->hasUnsavedEditorChanges());
        EXPECT_EQ(library->selection(), QSet<QUuid>({ stored.id }));
        deleteAllStored();
    }
}

// While a reviewed import or a new receipt is open in its window, Quit, the session's logout and
// the library window's close all still reach the model, whose question covers the draft.
TEST_F(LibraryKeepsWork, QuitAndCloseStayReachableWhileADraftIsOpen)
{
    enum class Way { quitShortcut, logout, closeWindow };
    const struct {
        const char* name;
        Way way;
    } ways[] = { { "Ctrl+Q in the draft window", Way::quitShortcut }, { "the session's logout", Way::logout },
        { "closing the library window", Way::closeWindow } };
    for (bool review : { true, false }) {
        SCOPED_TRACE(review ? "reviewing imports" : "new receipt");
        setAutomaticSaving(false);
        makeApp();
        // The desktop's Quit binding; the offscreen platform has none of its own.
        QAction* quit = nullptr;
        for (QAction* action : window().findChildren<QAction*>())
            if (action->menuRole() == QAction::QuitRole)
                quit = action;
        ASSERT_NE(quit, nullptr);
        quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        if (review)
            blockingWait(
                library->importURLs({ QUrl::fromLocalFile(imageFile(707)), QUrl::fromLocalFile(imageFile(708)) }));
        else
            library->newReceipt();
        waitUntil([this] { return view().draftSheet() != nullptr; });
        DraftSheet* sheet = view().draftSheet();
        // A window behind a modal one never hears the window manager's close request.
        EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
        EXPECT_FALSE(view().toolbar()->isEnabled());
        if (review)
            saveScreenshot(window(), QStringLiteral("main-window-reviewing"));

        for (const auto& w : ways) {
            SCOPED_TRACE(w.name);
            alerts->shown.clear();
            alerts->answers = { 0 }; // Cancel
            switch (w.way) {
            case Way::quitShortcut:
                sheet->activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
                QTest::keyClick(sheet, Qt::Key_Q, Qt::ControlModifier);
                break;
            case Way::logout: {
                RecordedSession session;
                app->lifecycle().commitData(session);
                EXPECT_EQ(session.calls, QStringList({ "cancel", "release" }));
                break;
            }
            case Way::closeWindow:
                EXPECT_FALSE(window().close());
                break;
            }
            EXPECT_EQ(questionsAsked(), 1);
            EXPECT_EQ(view().draftSheet(), sheet);
            EXPECT_TRUE(window().isVisible());
        }
        // "Discard" drops the draft and whatever waits behind it, and the window closes.
        alerts->answers = { 1 };
        EXPECT_TRUE(window().close());
        waitUntil([this] { return !library->newDraft() && view().draftSheet() == nullptr; });
        EXPECT_TRUE(library->pendingImportReviews().isEmpty());
        EXPECT_TRUE(library->documents().isEmpty());
    }
}

// Escape and the window's close button drop a draft the user edited only after the question;
// "Cancel" drops it at once, and an untouched draft goes without a question.
TEST_F(LibraryKeepsWork, DismissingAnEditedDraftAsksFirst)
{
    enum class Dismissal { escape, closeButton, cancelButton };
    const struct {
        const char* name;
        Dismissal dismissal;
        bool edited;
        std::optional<int> answer; // nothing: no question
        bool kept;
    } cases[] = {
        { "Escape, edited, Cancel", Dismissal::escape, true, 0, true },
        { "Escape, edited, Discard", Dismissal::escape, true, 1, false },
        { "close button, edited, Cancel", Dismissal::closeButton, true, 0, true },
        { "close button, edited, Discard", Dismissal::closeButton, true, 1, false },
        { "Escape, untouched", Dismissal::escape, false, std::nullopt, false },
        { "close button, untouched", Dismissal::closeButton, false, std::nullopt, false },
        { "Cancel, edited", Dismissal::cancelButton, true, std::nullopt, false },
    };
    makeApp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        library->newReceipt();
        waitUntil([this] { return view().draftSheet() != nullptr; });
        QPointer<DraftSheet> sheet = view().draftSheet();
        QPointer<QLineEdit> merchant = merchantField(sheet->editor());
        if (c.edited)
            type(merchant, QStringLiteral("Typed"));
        alerts->shown.clear();
        alerts->answers.clear();
        if (c.answer)
            alerts->answers = { *c.answer };
        switch (c.dismissal) {
        case Dismissal::escape:
            QTest::keyClick(merchant, Qt::Key_Escape);
            break;
        case Dismissal::closeButton:
            sheet->close();
            break;
        case Dismissal::cancelButton:
            sheet->cancelButton()->click();
            break;
        }
        EXPECT_EQ(questionsAsked(), c.answer ? 1 : 0);
        if (c.kept) {
            settle();
            ASSERT_TRUE(sheet) << "the draft was dropped";
            EXPECT_EQ(view().draftSheet(), sheet);
            EXPECT_TRUE(sheet->isVisible());
            EXPECT_EQ(merchant->text(), QStringLiteral("Typed"));
            ASSERT_TRUE(library->newDraft());
            sheet->cancelButton()->click();
        }
        waitUntil([this] { return !library->newDraft() && view().draftSheet() == nullptr; });
        EXPECT_TRUE(library->documents().isEmpty());
    }
}

} // namespace
