// The lifecycle delegate and the close guard asking the application model's close question, as
// the shell wires them.
#include "Shared/macOS/MacLifecycleDelegate.h"
#include "Shared/macOS/MacWindowCloseGuard.h"
#include "tests/macOS/ModelTestSupport.h"

#include <QCloseEvent>
#include <QWidget>

namespace {

// The window's own close handling, the one the guard displaces.
class MainWindowStandIn : public QWidget {
public:
    bool acceptsClose = true;
    // Counts the close events that get through to the window itself. It stays at 0 when the guard
    // stops the event first.
    int closeRequests = 0;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        ++closeRequests;
        event->setAccepted(acceptsClose);
    }
};

class CloseQuestion : public ModelFixture {
protected:
    MacLifecycleDelegate delegate;
    MainWindowStandIn window;

    // Quitting and closing put the same question to the model. Both lambdas hold the model by
    // reference, so it must live as long as the delegate and the guard can still ask.
    void wire(ReceiptMacModel& m)
    {
        delegate.canClose = [&m] { return m.confirmClose(); };
        new MacWindowCloseGuard([&m] { return m.confirmClose(); }, &window);
        window.show();
    }
};

TEST_F(CloseQuestion, QuittingWithNothingPendingAsksNothing)
{
    ReceiptMacModel& m = startedModel();
    wire(m);
    EXPECT_EQ(delegate.applicationShouldTerminate(), MacLifecycleDelegate::TerminateReply::terminateNow);
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(alerts->shown.isEmpty());
}

TEST_F(CloseQuestion, NothingClosesWhileAnImportRuns)
{
    ReceiptMacModel& m = startedModel();
    wire(m);
    // The recognised lines are chosen by image height, so this 400 has to match the one given to
    // writeImage below.
    recognizer->linesByHeight[400]
        = { QStringLiteral("CORNER SHOP"), QStringLiteral("MILK 2.49"), QStringLiteral("TOTAL 2.49") };
    std::optional<MacLifecycleDelegate::TerminateReply> quitReply;
    std::optional<bool> closed;
    // Quitting and closing are tried from inside the page callback because the import is certain
    // to be running there. The early return keeps a second page from asking again, which would add
    // alerts to the two counted below.
    recognizer->onPage = [&](int) {
        if (quitReply)
            return;
        quitReply = delegate.applicationShouldTerminate();
        closed = window.close();
    };
    blockingWait(m.importURLs({ writeImage(QStringLiteral("a.png"), 400) }));

    // Both optionals start empty, and an empty optional equals no value, so these two checks also
    // prove that the callback ran.
    EXPECT_EQ(quitReply, MacLifecycleDelegate::TerminateReply::terminateCancel);
    EXPECT_EQ(closed, false);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.closeRequests, 0);
    ASSERT_EQ(alerts->shown.size(), 2);
    for (const auto& shown : alerts->shown)
        EXPECT_EQ(shown.message, QStringLiteral("Please wait for receipt processing to finish."));
}

TEST_F(CloseQuestion, UnsavedEditsAskBeforeTheWindowsOwnHandlingDecides)
{
    struct Case {
        int button; // 0 "Cancel", 1 "Discard"
        bool windowAccepts;
        bool closes;
        int windowAsked;
    };
    // Cancel stops at the guard, so the window is asked 0 times. Discard passes the event on, and
    // the window's own answer then decides: it closes in the second case and stays open in the
    // third.
    const Case cases[] = { { 0, true, false, 0 }, { 1, true, true, 1 }, { 1, false, false, 1 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.button << c.windowAccepts);
        ReceiptMacModel& m = startedModel();
        MainWindowStandIn mainWindow;
        mainWindow.acceptsClose = c.windowAccepts;
        new MacWindowCloseGuard([&m] { return m.confirmClose(); }, &mainWindow);
        mainWindow.show();
        alerts->shown.clear();
        m.setHasUnsavedEditorChanges(true);
        alerts->answers = { c.button };

        EXPECT_EQ(mainWindow.close(), c.closes);
        ASSERT_EQ(alerts->shown.size(), 1);
        EXPECT_EQ(alerts->shown[0].message, QStringLiteral("Discard unsaved edits?"));
        EXPECT_EQ(mainWindow.closeRequests, c.windowAsked);
        // Discarding clears the flag even in the third case, where the window then refuses to
        // close.
        EXPECT_EQ(m.hasUnsavedEditorChanges(), c.button == 0);
    }
}

} // namespace
