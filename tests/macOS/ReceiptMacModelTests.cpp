/*
 * Drives a ReceiptMacModel through start-up, iCloud events and its discard and close questions,
 * then checks the state it shows and the change signals it sent. Settings such as entitled or the
 * saved defaults are put in place before the model is made, and the fixture's counters and
 * recorded alerts tell what the model asked of its surroundings. The tests run the model's
 * coroutines to their end with blockingWait, or hold the tasks themselves where two calls must
 * overlap. Start-up governs most results: until it has succeeded, reloads and imports have no
 * effect, while the status check works without it.
 */
#include "tests/macOS/ModelTestSupport.h"

#include "Platform/StoreNotificationCenter.h"

#include <QScopeGuard>

namespace {

using ModelStartup = ModelFixture;

TEST_F(ModelStartup, InitialStateFollowsDeclaredDefaults)
{
    // makeModel() hands over a model on which start() has not run, so these are the values a view
    // sees before any loading: not ready, no error, and a status text that still promises a check.
    ReceiptMacModel& m = makeModel();
    EXPECT_TRUE(m.documents().isEmpty());
    EXPECT_TRUE(m.folders().isEmpty());
    EXPECT_TRUE(m.selection().isEmpty());
    EXPECT_FALSE(m.folder());
    EXPECT_FALSE(m.reportID());
    EXPECT_EQ(m.search(), QString());
    EXPECT_EQ(m.sort(), ReceiptSortOrder::newest);
    EXPECT_FALSE(m.ready());
    EXPECT_FALSE(m.busy());
    EXPECT_FALSE(m.error());
    EXPECT_EQ(m.syncStatus(), QStringLiteral("Checking iCloud…"));
    EXPECT_FALSE(m.showReportCreator());
    EXPECT_FALSE(m.editorRevision().isNull());
    EXPECT_FALSE(m.newDraft());
    EXPECT_TRUE(m.pendingImportReviews().isEmpty());
    EXPECT_FALSE(m.hasUnsavedEditorChanges());
}

TEST_F(ModelStartup, EveryAssignmentIsAnnouncedEvenWhenEqual)
{
    // The setter does not compare old and new text: two equal assignments give two searchChanged
    // and two visibleChanged signals. An early return for equal values would bring both counts
    // down to 1.
    ReceiptMacModel& m = makeModel();
    int searches = 0;
    int visibles = 0;
    QObject::connect(&m, &ReceiptMacModel::searchChanged, [&] { ++searches; });
    QObject::connect(&m, &ReceiptMacModel::visibleChanged, [&] { ++visibles; });
    m.setSearch(QStringLiteral("milk"));
    m.setSearch(QStringLiteral("milk"));
    EXPECT_EQ(searches, 2);
    EXPECT_EQ(visibles, 2);
}

TEST_F(ModelStartup, LoadedLocalStoreStartsAtOnceWithoutRegistering)
{
    // No sleep means start() found the store loaded at its first look, and a single
    // documentsChanged means start-up filled the list with one reload.
    ReceiptMacModel& m = makeModel();
    int documentAssignments = 0;
    QObject::connect(&m, &ReceiptMacModel::documentsChanged, [&] { ++documentAssignments; });
    blockingWait(m.start());
    EXPECT_TRUE(m.ready());
    EXPECT_EQ(sleeps, 0);
    EXPECT_EQ(documentAssignments, 1);
    EXPECT_EQ(registrations, 0);
    EXPECT_EQ(m.syncStatus(), QStringLiteral("Stored on this Mac. iCloud is unavailable."));
}

TEST_F(ModelStartup, MirroredStoreWithoutAccountRegistersOnceForTwoCallers)
{
    entitled = true;
    sleepsOnTheEventLoop = true; // the later caller waits on the event loop while the first runs
    ReceiptMacModel& m = makeModel();
    if (!m.storage().container().isCloudMirroring())
        GTEST_SKIP() << "no cloud mirroring on this machine";
    int documentAssignments = 0;
    QObject::connect(&m, &ReceiptMacModel::documentsChanged, [&] { ++documentAssignments; });
    // Both calls are made before either is awaited, so the second meets a start-up already under
    // way. It has to wait for that one rather than return early or run its own, which is why ready
    // is checked as soon as the second task ends.
    QCoro::Task<> first = m.start();
    QCoro::Task<> second = m.start();
    blockingWait(std::move(second));
    EXPECT_TRUE(m.ready());
    // The first task is finished as well before counting, so that a second reload or registration
    // made late in either call would show up in the totals.
    blockingWait(std::move(first));
    EXPECT_EQ(documentAssignments, 1);
    EXPECT_EQ(registrations, 1);
    EXPECT_EQ(m.syncStatus(), QStringLiteral("Stored on this Mac. iCloud is unavailable."));
}

TEST_F(ModelStartup, StoreThatNeverLoadsLeavesTheModelNotReadyForGood)
{
    // A folder where the store file should be: it cannot be opened.
    ReceiptMacModel& m = makeModel(dir.path());
    // start() looks for a loaded store again and again with a sleep in between, and gives up after
    // 100 sleeps. The status text stays at its initial value because giving up comes before any
    // account check.
    blockingWait(m.start());
    EXPECT_EQ(sleeps, 100);
    EXPECT_FALSE(m.ready());
    EXPECT_EQ(m.error(), QStringLiteral("The receipt library could not be opened. Relaunch the app to try again."));
    EXPECT_EQ(m.syncStatus(), QStringLiteral("Checking iCloud…"));

    // Later calls return at once; imports and reloads do nothing and say nothing more.
    m.setError(std::nullopt);
    // The error was cleared just before, so that an error seen further down could come only from
    // these later calls. The sleep count staying at 100 shows that the failure is remembered and
    // the polling is not repeated.
    blockingWait(m.start());
    EXPECT_EQ(sleeps, 100);
    blockingWait(m.importURLs({ writeImage(QStringLiteral("a.png"), 400) }));
    blockingWait(m.reload());
    EXPECT_FALSE(m.error());
    EXPECT_FALSE(m.busy());
}

TEST_F(ModelStartup, LaterCallerStopsWaitingWhenCancelled)
{
    sleepsOnTheEventLoop = true;
    ReceiptMacModel& m = makeModel(dir.path());
    bool firstDone = false;
    // The first start-up sleeps on the event loop; a cancelled later caller returns meanwhile.
    QCoro::Task<> first = [](ReceiptMacModel& model, bool& done) -> QCoro::Task<> {
        // The lambda object is destroyed at the end of this statement while its coroutine lives
        // on. The model and the flag are therefore passed as parameters, which the coroutine frame
        // keeps, and not as captures, which would dangle.
        QCoro::Task<> starting = model.start();
        co_await starting;
        done = true;
    }(m, firstDone);
    CancellationToken cancellation;
    cancellation.cancel();
    blockingWait(m.start(cancellation));
    EXPECT_FALSE(firstDone);
    // Fewer than 100 sleeps proves that the cancelled call came back in the middle of the first
    // caller's polling and not after it.
    EXPECT_LT(sleeps, 100);
    blockingWait(std::move(first));
    EXPECT_TRUE(firstDone);
    // The token belongs to the second call alone: the first start-up still goes through its full
    // 100 sleeps.
    EXPECT_EQ(sleeps, 100);
}

TEST_F(ModelStartup, ReloadBeforeReadyChangesNothingAndLaterPrunesVanishedSelection)
{
    ReceiptMacModel& m = makeModel();
    // The receipts are in the store before the model has started, so the empty list after the
    // first reload is due to the model not being ready and not to an empty store.
    const ReceiptDocument kept = storedReceipt(QStringLiteral("Kept"));
    const ReceiptDocument gone = storedReceipt(QStringLiteral("Gone"));
    m.setSelection({ kept.id, gone.id });
    blockingWait(m.reload());
    EXPECT_TRUE(m.documents().isEmpty());
    // A reload that pruned the selection against the still empty list would drop both ids here.
    // Pruning may happen only against a list that was really read.
    EXPECT_EQ(m.selection().size(), 2);

    blockingWait(m.start());
    ASSERT_EQ(m.documents().size(), 2);
    // The receipt is deleted through the store and not through the model, so the model learns of
    // it at the next reload, which takes the vanished id out of the selection and keeps the other.
    blockingWait(store().deleteReceipt(gone.id));
    blockingWait(m.reload());
    EXPECT_EQ(m.selection(), QSet<QUuid> { kept.id });
}

using ModelCloudEvents = ModelFixture;

TEST_F(ModelCloudEvents, EventsOfTheStoresOwnContainerSetTheStatusAndEndedOnesReload)
{
    entitled = true;
    ReceiptMacModel& m = startedModel();
    if (!m.storage().container().isCloudMirroring())
        GTEST_SKIP() << "no cloud mirroring on this machine";
    int reloads = 0;
    QObject::connect(&m, &ReceiptMacModel::documentsChanged, [&] { ++reloads; });
    const QString before = m.syncStatus();

    // Hours and minutes on the 24-hour clock of the C locale.
    const QLocale previousLocale;
    QLocale::setDefault(QLocale::c());
    // The default locale is global to the process, so it is put back on every way out of the test,
    // or later tests would format times with it.
    const auto restoreLocale = qScopeGuard([&] { QLocale::setDefault(previousLocale); });
    const QDateTime fivePastTwo(QDate::currentDate(), QTime(14, 5));
    struct Case {
        const char* name;
        QObject* sender;
        std::optional<CloudMirroringEvent> event;
        QString status; // empty: unchanged
        int reloads;
    };
    PersistentContainer& own = m.storage().container();
    QObject stranger;
    // This event has no end date, which is what marks it as still running; the others have ended.
    CloudMirroringEvent running;
    CloudMirroringEvent succeeded;
    succeeded.endDate = fivePastTwo;
    succeeded.succeeded = true;
    CloudMirroringEvent failed;
    failed.endDate = fivePastTwo;
    failed.error = QStringLiteral("The network connection was lost.");
    CloudMirroringEvent endedQuietly;
    endedQuietly.endDate = fivePastTwo;
    // The order of the rows matters, because an empty status means that the text of the row before
    // stays. The first two rows keep the text from start-up, and the last keeps the failure
    // message even though its event causes a reload.
    const Case cases[] = {
        { "another container", &stranger, succeeded, {}, 0 },
        { "no event", &own, std::nullopt, {}, 0 },
        { "running", &own, running, QStringLiteral("Syncing with iCloud…"), 0 },
        { "succeeded", &own, succeeded, QStringLiteral("Last iCloud activity: 14:05"), 1 },
        { "failed", &own, failed, QStringLiteral("iCloud sync failed: The network connection was lost."), 1 },
        { "ended without success or error", &own, endedQuietly, {}, 1 },
    };
    QString expected = before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reloads = 0;
        // Handed over directly: the mirror posts events of its own, which this test leaves out.
        StoreNotification notification;
        notification.object = c.sender;
        if (c.event)
            notification.userInfo.insert(cloudMirroringEventUserInfoKey(), QVariant::fromValue(*c.event));
        m.handleCloudEvent(notification);
        QDeadlineTimer settle(c.reloads ? 30000 : 200);
        while (!settle.hasExpired() && reloads < c.reloads)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        if (!c.status.isEmpty())
            expected = c.status;
        EXPECT_EQ(m.syncStatus(), expected);
        EXPECT_EQ(reloads, c.reloads);
        EXPECT_FALSE(m.error());
    }
}

TEST_F(ModelCloudEvents, EventsOfALocalStoreAreIgnored)
{
    // The event names the model's own container and reports success, so the sender check would let
    // it through. It is ignored because the store is not mirrored.
    ReceiptMacModel& m = startedModel();
    int reloads = 0;
    QObject::connect(&m, &ReceiptMacModel::documentsChanged, [&] { ++reloads; });
    CloudMirroringEvent ended;
    ended.endDate = QDateTime::currentDateTime();
    ended.succeeded = true;
    StoreNotification notification;
    notification.object = &m.storage().container();
    notification.userInfo.insert(cloudMirroringEventUserInfoKey(), QVariant::fromValue(ended));
    m.handleCloudEvent(notification);
    // Gives a reload posted to the event loop a chance to run before the count is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(m.syncStatus(), QStringLiteral("Stored on this Mac. iCloud is unavailable."));
    EXPECT_EQ(reloads, 0);
}

TEST_F(ModelCloudEvents, StatusCheckAnswersForALocalStore)
{
    ReceiptMacModel& m = makeModel();
    // The check sets the status without start(): the model stays not ready and nothing is
    // registered for notifications.
    blockingWait(m.refreshCloudStatus());
    EXPECT_EQ(m.syncStatus(), QStringLiteral("Stored on this Mac. iCloud is unavailable."));
    EXPECT_FALSE(m.ready());
    EXPECT_EQ(registrations, 0);
}

using ModelQuestions = ModelFixture;

TEST_F(ModelQuestions, DiscardQuestionOnlyWhenSomethingIsUnsaved)
{
    ReceiptMacModel& m = startedModel();
    EXPECT_TRUE(m.confirmDiscard());
    EXPECT_TRUE(alerts->shown.isEmpty());

    m.setHasUnsavedEditorChanges(true);
    // Answers are button positions in the order listed below: 0 is Cancel, 1 is Discard, and no
    // value is an alert closed without a button, which counts as a refusal.
    alerts->answers = { 0, std::nullopt };
    EXPECT_FALSE(m.confirmDiscard());
    EXPECT_FALSE(m.confirmDiscard()); // closed without a button
    EXPECT_TRUE(m.hasUnsavedEditorChanges());
    ASSERT_EQ(alerts->shown.size(), 2);
    EXPECT_EQ(alerts->shown[0].message, QStringLiteral("Discard unsaved edits?"));
    EXPECT_EQ(alerts->shown[0].informative, QString());
    EXPECT_EQ(alerts->shown[0].buttons, (QStringList { QStringLiteral("Cancel"), QStringLiteral("Discard") }));

    // Discarding gives the editor a new revision, so the value from before is kept for comparison.
    const QUuid revision = m.editorRevision();
    alerts->answers = { 1 };
    EXPECT_TRUE(m.confirmDiscard());
    EXPECT_FALSE(m.hasUnsavedEditorChanges());
    EXPECT_NE(m.editorRevision(), revision);
}

TEST_F(ModelQuestions, DiscardDropsTheDraftAndTheWaitingImports)
{
    // With automatic saving off, imported receipts wait for the user: the first of the two becomes
    // the draft and the second joins the pending reviews.
    defaults->setValue(QStringLiteral("ostrabel.mac.automaticallySaveImports"), false);
    ReceiptMacModel& m = startedModel();
    recognizer->linesByHeight[400] = receiptLines(QStringLiteral("A"), QStringLiteral("MILK"), QStringLiteral("2.49"));
    blockingWait(m.importURLs({ writeImage(QStringLiteral("a.png"), 400), writeImage(QStringLiteral("b.png"), 400) }));
    ASSERT_TRUE(m.newDraft());
    ASSERT_EQ(m.pendingImportReviews().size(), 1);

    // The unsaved-changes flag is never set here; the draft and the waiting import are reason
    // enough to ask. One question covers both, and nothing reaches the store.
    alerts->answers = { 1 };
    EXPECT_TRUE(m.confirmDiscard());
    EXPECT_EQ(alerts->shown.size(), 1);
    EXPECT_FALSE(m.newDraft());
    EXPECT_TRUE(m.pendingImportReviews().isEmpty());
    EXPECT_TRUE(m.documents().isEmpty());
}

TEST_F(ModelQuestions, CloseIsRefusedWhileBusyAndOtherwiseAsksTheDiscardQuestion)
{
    ReceiptMacModel& m = startedModel();
    EXPECT_TRUE(m.confirmClose());
    EXPECT_TRUE(alerts->shown.isEmpty());

    // While an import waits for its page, closing is refused even with nothing unsaved.
    recognizer->linesByHeight[400] = receiptLines(QStringLiteral("A"), QStringLiteral("MILK"), QStringLiteral("2.49"));
    // Stays without a value if no page is ever recognized, and an empty optional does not equal
    // false, so the check after the import also proves that the question was asked during it.
    std::optional<bool> answerDuringImport;
    recognizer->onPage = [&](int) {
        if (!answerDuringImport)
            answerDuringImport = m.confirmClose();
    };
    blockingWait(m.importURLs({ writeImage(QStringLiteral("a.png"), 400) }));
    EXPECT_EQ(answerDuringImport, false);
    ASSERT_EQ(alerts->shown.size(), 1);
    EXPECT_EQ(alerts->shown[0].message, QStringLiteral("Please wait for receipt processing to finish."));
    EXPECT_TRUE(alerts->shown[0].buttons.isEmpty());

    // The import is over by now, so the refusal comes from the answer Cancel and not from the busy
    // state.
    m.setHasUnsavedEditorChanges(true);
    alerts->answers = { 0 };
    EXPECT_FALSE(m.confirmClose());
    EXPECT_EQ(alerts->shown.last().message, QStringLiteral("Discard unsaved edits?"));
}

} // namespace
