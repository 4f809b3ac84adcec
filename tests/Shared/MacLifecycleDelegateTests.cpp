#include "Shared/macOS/MacLifecycleDelegate.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using Reply = MacLifecycleDelegate::TerminateReply;

// A session manager's side of a logout request, as the delegate sees it.
struct RecordedSession : MacLifecycleDelegate::SessionInteraction {
    bool interactionAllowed = true;
    QStringList calls;
    bool allowsInteraction() override
    {
        calls << QStringLiteral("allowsInteraction");
        return interactionAllowed;
    }
    void cancel() override { calls << QStringLiteral("cancel"); }
    void release() override { calls << QStringLiteral("release"); }
};

TEST(MacLifecycleDelegate, AnswersTheTerminationQuestionFromCanCloseAtThatMoment)
{
    MacLifecycleDelegate delegate;
    EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::terminateNow) << "allowed until the shell says otherwise";

    bool allowed = false;
    int asked = 0;
    delegate.canClose = [&] {
        ++asked;
        return allowed;
    };
    EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::terminateCancel);
    allowed = true;
    EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::terminateNow);
    EXPECT_EQ(asked, 2);

    delegate.canClose = nullptr;
    EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::terminateNow);
}

TEST(MacLifecycleDelegate, AQuestionAskedWhileOneIsOpenIsRefusedWithoutAskingAgain)
{
    MacLifecycleDelegate delegate;
    int asked = 0;
    Reply inner = Reply::terminateNow;
    delegate.canClose = [&] {
        // A second Quit arriving while the first one's alert is still up.
        if (++asked == 1)
            inner = delegate.applicationShouldTerminate();
        return true;
    };
    EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::terminateNow);
    EXPECT_EQ(inner, Reply::terminateCancel);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::terminateNow) << "the next question is asked again";
    EXPECT_EQ(asked, 2);
}

TEST(MacLifecycleDelegate, ALogoutIsCancelledOnlyWhenTheQuestionSaysNo)
{
    struct Case {
        bool interactionAllowed;
        bool canClose;
        QStringList calls;
        int asked;
    };
    const Case cases[] = {
        { true, true, { QStringLiteral("allowsInteraction"), QStringLiteral("release") }, 1 },
        { true, false, { QStringLiteral("allowsInteraction"), QStringLiteral("cancel"), QStringLiteral("release") },
            1 },
        // Without leave to show a question nothing is asked, and the logout goes on.
        { false, false, { QStringLiteral("allowsInteraction") }, 0 },
    };
    for (const Case& c : cases) {
        MacLifecycleDelegate delegate;
        int asked = 0;
        delegate.canClose = [&] {
            ++asked;
            return c.canClose;
        };
        RecordedSession session;
        session.interactionAllowed = c.interactionAllowed;
        delegate.commitData(session);
        EXPECT_EQ(session.calls, c.calls) << c.interactionAllowed << c.canClose;
        EXPECT_EQ(asked, c.asked);
    }
}

// Runs the application's event loop with a Quit command in it and exits the process with the
// loop's result; 3 when the loop had to be ended by the fallback timer, because the Quit did not.
[[noreturn]] void quitOnce(bool allowed)
{
    MacLifecycleDelegate delegate;
    int asked = 0;
    delegate.canClose = [&] {
        ++asked;
        return allowed;
    };
    QTimer::singleShot(0, &delegate, &MacLifecycleDelegate::terminate);
    QTimer::singleShot(1000, [] { QCoreApplication::exit(3); });
    const int result = QCoreApplication::exec();
    std::_Exit(asked == 1 ? result : 9);
}

TEST(MacLifecycleDelegateDeathTest, QuitEndsTheEventLoopOnlyWhenTheQuestionAllowsIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(quitOnce(true), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(quitOnce(false), ::testing::ExitedWithCode(3), "");
}

} // namespace
