/*
 * Sends close requests to real Qt windows and checks three things: how often the canClose question
 * is asked, whether the window's own closeEvent still gets its say, and whether the window stays
 * visible. A request meets the guard first; a "no" ends it there, and a "yes" passes it on to
 * other event filters and then to the window. RecordingWindow and RecordingFilter count what gets
 * past the guard, and answering() builds questions that count how often they are asked. The later
 * tests move the guard between parents, since the window it guards follows from where it sits in
 * the widget tree.
 */
#include "Shared/macOS/MacWindowCloseGuard.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMainWindow>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A top-level window whose own close handling accepts or refuses, and which counts what reaches it.
class RecordingWindow : public QWidget {
public:
    bool acceptsClose = true;
    int closeRequests = 0;
    int resizes = 0;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        ++closeRequests;
        event->setAccepted(acceptsClose);
    }
    void resizeEvent(QResizeEvent*) override { ++resizes; }
};

// Another handler on the window, recording the events it sees and passing them on.
class RecordingFilter : public QObject {
public:
    // Types are kept in order of arrival, so a test can check both what came through and what came
    // last.
    QList<QEvent::Type> seen;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Showing a window produces many other events, so only the types the tests compare are
        // kept.
        if (event->type() == QEvent::Close || event->type() == QEvent::Resize || event->type() == QEvent::User)
            seen << event->type();
        // False lets the event travel on to the next filter and the window, so recording never
        // changes the outcome.
        return false;
    }
};

// The answer is copied but the counter is held by reference, so the counter must outlive every
// call of the returned function.
std::function<bool()> answering(bool answer, int& asked)
{
    return [answer, &asked] {
        ++asked;
        return answer;
    };
}

TEST(MacWindowCloseGuard, AsksCanCloseFirstAndThenLetsTheWindowsOwnHandlingDecide)
{
    struct Case {
        bool canClose;
        bool windowAccepts;
        bool closes;
        int windowAsked;
    };
    const Case cases[] = {
        { false, true, false, 0 }, // "Cancel": the window's handler is not asked
        { true, false, false, 1 }, // allowed, but the window's own handler refuses
        { true, true, true, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.canClose << c.windowAccepts);
        RecordingWindow window;
        window.acceptsClose = c.windowAccepts;
        int asked = 0;
        // The window is the guard's parent and deletes it at the end of each round.
        new MacWindowCloseGuard(answering(c.canClose, asked), &window);
        window.show();
        EXPECT_EQ(window.close(), c.closes);
        EXPECT_EQ(window.isVisible(), !c.closes);
        EXPECT_EQ(asked, 1);
        // For the first row this is 0: canClose said no, so closeEvent never ran although the
        // question was asked once.
        EXPECT_EQ(window.closeRequests, c.windowAsked);
    }
}

TEST(MacWindowCloseGuard, GuardsARequestFromTheWindowSystemToo)
{
    QMainWindow window;
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    int asked = 0;
    bool allowed = false;
    layout->addWidget(new MacWindowCloseGuard(
        [&] {
            ++asked;
            return allowed;
        },
        content));
    window.setCentralWidget(content);
    window.resize(400, 300);
    window.show();
    // A widget has no QWindow until its native window is created, which show() does; the lines
    // below dereference it.
    ASSERT_TRUE(window.windowHandle());

    // This enters at the QWindow and not through QWidget::close(), so the guard has to catch the
    // close event itself.
    EXPECT_FALSE(window.windowHandle()->close());
    EXPECT_TRUE(window.isVisible());
    allowed = true;
    EXPECT_TRUE(window.windowHandle()->close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(asked, 2);
}

TEST(MacWindowCloseGuard, EveryOtherEventReachesTheWindowAndItsHandlersUntouched)
{
    RecordingWindow window;
    RecordingFilter earlier;
    window.installEventFilter(&earlier);
    int asked = 0;
    // Qt runs the filter installed last first, so the guard now stands in front of the recording
    // filter.
    new MacWindowCloseGuard(answering(true, asked), &window);

    QResizeEvent resize(QSize(300, 200), QSize(100, 100));
    QCoreApplication::sendEvent(&window, &resize);
    QEvent custom(QEvent::User);
    QCoreApplication::sendEvent(&window, &custom);
    EXPECT_EQ(window.resizes, 1);
    EXPECT_EQ(earlier.seen, QList<QEvent::Type>({ QEvent::Resize, QEvent::User }));
    EXPECT_EQ(asked, 0);

    window.show();
    window.close();
    // Only the last entry is compared, because show() may add resize events of its own before the
    // close.
    EXPECT_EQ(earlier.seen.last(), QEvent::Close) << "an allowed close goes on to the handler it displaced";
}

TEST(MacWindowCloseGuard, AnUpdateTakesTheNewQuestionAndGoesInFrontOfAHandlerInstalledSince)
{
    RecordingWindow window;
    int firstAsked = 0;
    auto* guard = new MacWindowCloseGuard(answering(false, firstAsked), &window);
    RecordingFilter later;
    window.installEventFilter(&later);
    window.show();
    // Drops whatever show() produced, so that the next comparison sees the close alone.
    later.seen.clear();

    window.close();
    EXPECT_EQ(later.seen, QList<QEvent::Type> { QEvent::Close }) << "the later handler is in front before the update";
    EXPECT_EQ(firstAsked, 1);

    int secondAsked = 0;
    guard->setCanClose(answering(false, secondAsked));
    later.seen.clear();
    window.close();
    EXPECT_TRUE(later.seen.isEmpty()) << "after the update the guard answers first";
    EXPECT_EQ(firstAsked, 1);
    EXPECT_EQ(secondAsked, 1);
    EXPECT_EQ(guard->guardedWindow(), &window);

    // Updating again while in front changes nothing.
    guard->setCanClose(answering(false, secondAsked));
    window.close();
    EXPECT_TRUE(later.seen.isEmpty());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.closeRequests, 0);
}

TEST(MacWindowCloseGuard, AttachesWhenItEntersAWindowAndGivesTheWindowBackWhenRemoved)
{
    RecordingWindow first;
    RecordingWindow second;
    first.show();
    second.show();
    int asked = 0;

    // Declared after both windows so that it is destroyed before them; a window that went first
    // would delete the guard as its child, and the pointer would delete it again.
    auto guard = std::make_unique<MacWindowCloseGuard>(answering(false, asked));
    EXPECT_EQ(guard->guardedWindow(), nullptr) << "a guard without parent is in no window";

    // Built inside content that only later moves into the window.
    auto* content = new QWidget;
    auto* inner = new QWidget(content);
    guard->setParent(inner);
    // The guard's own parent stays the same here; it is an ancestor two levels up that enters the
    // window.
    content->setParent(&first);
    EXPECT_EQ(guard->guardedWindow(), &first);
    EXPECT_FALSE(first.close());

    // Moved to another window: the first one closes as before, the second one is guarded.
    guard->setParent(&second);
    EXPECT_EQ(guard->guardedWindow(), &second);
    EXPECT_FALSE(second.close());
    EXPECT_TRUE(first.close());
    // The refused close above never reached closeEvent, so only the allowed one is counted.
    EXPECT_EQ(first.closeRequests, 1);

    // The content it left behind no longer moves it.
    content->setParent(&second);
    EXPECT_EQ(guard->guardedWindow(), &second);

    // Removed: the window's own handling is all that is left.
    const int askedBefore = asked;
    guard.reset();
    EXPECT_TRUE(second.close());
    EXPECT_EQ(asked, askedBefore);
    EXPECT_EQ(second.closeRequests, 1);
}

TEST(MacWindowCloseGuard, FollowsItsWindowWhenTheWindowItselfBecomesAChild)
{
    RecordingWindow outer;
    auto* window = new RecordingWindow;
    int asked = 0;
    auto* guard = new MacWindowCloseGuard(answering(false, asked), window);
    EXPECT_EQ(guard->guardedWindow(), window);
    // The old window is now a plain child, so the top-level window to guard is the outer one.
    window->setParent(&outer);
    EXPECT_EQ(guard->guardedWindow(), &outer);
    outer.show();
    EXPECT_FALSE(outer.close());
    window->setParent(nullptr);
    EXPECT_EQ(guard->guardedWindow(), window);
    EXPECT_TRUE(outer.close());
    // Without a parent nothing else deletes this window; its guard goes with it.
    delete window;
}

TEST(MacWindowCloseGuard, ACloseRequestWhileTheQuestionIsOpenDoesNotAskAgain)
{
    RecordingWindow window;
    window.show();
    int asked = 0;
    new MacWindowCloseGuard(
        [&] {
            ++asked;
            // Runs inside the outer close(), before the first question has its answer.
            window.close(); // the window system asks again behind the alert
            return true;
        },
        &window);
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(asked, 1);
    // Two requests lead to one question and one closeEvent.
    EXPECT_EQ(window.closeRequests, 1);
}

} // namespace
