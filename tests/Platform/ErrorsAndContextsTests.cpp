/*
 * Checks the plumbing that carries failures, cancellation and results back to the main thread.
 * Exceptions of several kinds are turned into the text a user sees, and copies of a cancellation
 * token are shown to share one state. Small coroutines that finish after a timer feed
 * MainThreadContext, while spin runs the event loop that lets their continuations arrive. The last
 * test posts a cloud event and unpacks it again from the notification that the store centre emits.
 */
#include "Ostrabel/Services/OCR/VisionOCRService.h"
#include "Ostrabel/Services/ReceiptProcessor.h"
#include "Platform/Cancellation.h"
#include "Platform/LocalizedError.h"
#include "Platform/MainThreadContext.h"
#include "Platform/SqliteDatabase.h"
#include "Platform/StoreNotificationCenter.h"
#include "Shared/macOS/MacImageIO.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

const QString kGeneric = QStringLiteral("The operation couldn’t be completed.");

TEST(LocalizedError, EveryCaughtFailureHasTheUsersText)
{
    struct Case {
        const char* name;
        std::exception_ptr error;
        QString expected;
    };
    // The first four errors carry text meant for the user. A store error with code 5 keeps its own
    // message, whereas the one with code 10 gets a fuller sentence in its place. Everything else
    // falls back to the generic text, including a thrown int and a null exception_ptr, so internal
    // wording such as an address is not displayed.
    const Case cases[] = {
        { "image input", std::make_exception_ptr(MacImageIO::ImageError(MacImageIO::ImageError::unreadable)),
            QStringLiteral("Unable to read this image or PDF.") },
        { "store engine", std::make_exception_ptr(ObjectStoreError(QStringLiteral("database is locked"), 5)),
            QStringLiteral("database is locked") },
        { "store engine, failing disk", std::make_exception_ptr(ObjectStoreError(QStringLiteral("disk I/O error"), 10)),
            QStringLiteral("The library could not be read or saved because of a disk error.") },
        { "recogniser",
            std::make_exception_ptr(OCRRecognitionError(QStringLiteral("Tesseract could not read the image."))),
            QStringLiteral("Tesseract could not read the image.") },
        { "processor", std::make_exception_ptr(ProcessingError(ProcessingError::ocrTimedOut)), kGeneric },
        { "foreign exception", std::make_exception_ptr(std::runtime_error("std::bad_thing at 0x1234")), kGeneric },
        { "not an exception", std::make_exception_ptr(42), kGeneric },
        { "no failure", std::exception_ptr(), kGeneric },
    };
    for (const Case& c : cases)
        EXPECT_EQ(localizedDescription(c.error), c.expected) << c.name;

    // The dash and the curly quotes show that what() holds UTF-8; a Latin-1 conversion would lose
    // them.
    const ObjectStoreError error(QStringLiteral("database is locked — “x”"));
    EXPECT_EQ(QString::fromUtf8(error.what()), error.localizedDescription());
}

TEST(CancellationToken, CopiesShareOneCancellation)
{
    CancellationToken token;
    const CancellationToken copy = token;
    EXPECT_FALSE(copy.isCancelled());
    EXPECT_FALSE(copy.cancelled().isFinished());
    token.cancel();
    // Cancelling twice is allowed: the second call changes nothing, and the future of the copy
    // stays finished.
    token.cancel();
    EXPECT_TRUE(copy.isCancelled());
    EXPECT_TRUE(copy.cancelled().isFinished());
    EXPECT_FALSE(CancellationToken().isCancelled());
}

QCoro::Task<int> answerLater(int value)
{
    // The timer is a local of the coroutine, so it lives in the coroutine frame and survives the
    // suspension at co_await.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(10);
    co_await timer;
    co_return value;
}

QCoro::Task<int> failLater()
{
    // Waiting first makes the exception appear after a suspension, when the caller has already
    // returned from starting the task.
    QCoro::Task<int> waiting = answerLater(0);
    co_await waiting;
    throw ObjectStoreError(QStringLiteral("gone"));
}

void spin(int milliseconds)
{
    // Timers and queued calls are delivered only while an event loop runs, so nothing awaited
    // below finishes before this is called.
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST(MainThreadContext, ContinuationsRunOnlyWhileTheirContextLives)
{
    auto living = std::make_unique<QObject>();
    auto dying = std::make_unique<QObject>();
    std::optional<int> livingValue;
    QString livingError;
    bool dyingCalled = false;
    bool dyingInvoked = false;

    // Either the value callback or the error callback is expected to run. The -1 marks the wrong
    // one, so it cannot be mistaken for the answer 7.
    MainThreadContext::whenFinished(
        answerLater(7), living.get(), [&](int value) { livingValue = value; },
        [&](std::exception_ptr) { livingValue = -1; });
    MainThreadContext::whenFinished(
        failLater(), living.get(), [&](int) {},
        [&](std::exception_ptr error) { livingError = localizedDescription(error); });
    MainThreadContext::whenFinished(
        answerLater(8), dying.get(), [&](int) { dyingCalled = true; }, [&](std::exception_ptr) { dyingCalled = true; });
    // The call is still pending when its context is destroyed on the next line; running it at once
    // would set dyingInvoked and fail the test.
    MainThreadContext::invoke(dying.get(), [&] { dyingInvoked = true; });
    dying.reset(); // the window closed while its work went on

    // 100 ms leaves ample room for the 10 ms timers, so a callback for the destroyed context would
    // have had time to show itself.
    spin(100);
    EXPECT_EQ(livingValue, 7);
    EXPECT_EQ(livingError, QStringLiteral("gone"));
    EXPECT_FALSE(dyingCalled);
    EXPECT_FALSE(dyingInvoked);
}

TEST(StoreNotificationCenter, CloudEventsCarryTheirSenderAndEvent)
{
    QObject container;
    QSignalSpy events(&StoreNotificationCenter::defaultCenter(), &StoreNotificationCenter::cloudEventChanged);
    CloudMirroringEvent event;
    event.type = CloudMirroringEvent::Type::importing;
    event.error = QStringLiteral("The account is not available.");
    event.endDate = QDateTime::currentDateTimeUtc();
    StoreNotificationCenter::defaultCenter().postCloudEvent(&container, event);
    // The wait counts only signals emitted after it begins, so this also requires the centre to
    // deliver through the event loop and not inside postCloudEvent.
    ASSERT_TRUE(events.wait(1000));

    // The signal's single checked argument is a StoreNotification; the event itself travels inside
    // userInfo under its own key and has to be taken out of a second QVariant.
    const auto notification = events.at(0).at(0).value<StoreNotification>();
    EXPECT_EQ(notification.object.data(), &container);
    const auto delivered = notification.userInfo.value(cloudMirroringEventUserInfoKey()).value<CloudMirroringEvent>();
    EXPECT_EQ(delivered.type, CloudMirroringEvent::Type::importing);
    EXPECT_EQ(delivered.error, event.error);
    EXPECT_EQ(delivered.endDate, event.endDate);
    EXPECT_FALSE(delivered.succeeded);
}

} // namespace
