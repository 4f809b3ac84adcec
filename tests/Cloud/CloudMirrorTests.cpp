/*
 * Runs receipt stores against a test PostgreSQL server and checks that what one store file saves
 * reaches the others. Most tests share one path: open stores by name, save through one, wait for
 * the mirror to send and receive, then compare the other store's receipts and the server's tables.
 * The mirror works in the background, so tests wait on a condition before they assert. Failures
 * are produced by stopping the server, locking or refusing its rows, ageing or copying a store
 * file, and killing a second process. The fixture's server, event list, remote-change list and log
 * are the state they read.
 */
#include "tests/Cloud/CloudFixture.h"

#include "Ostrabel/macOS/ReceiptMacModel.h"
#include "Platform/CloudMirrorSchema.h"
#include "Platform/CloudServices.h"
#include "Platform/PersistentContainer.h"

#include <QFileInfo>

namespace {

using Type = CloudMirroringEvent::Type;

// Builds the path where a store keeps a fetched page: the store path plus "-external/" and the
// page's SHA-256 in hex. The name depends on the content alone, so a test can work out B's file
// from A's blob.
QString externalFile(const QString& storePath, const Blob& blob)
{
    return storePath + QStringLiteral("-external/") + QString::fromLatin1(blob.sha256().toHex());
}

} // namespace

class CloudMirrorTest : public CloudFixture {
protected:
    // The fixture is set up first, then the process registers for remote notifications. The first
    // test relies on this when it waits for a remote change of store b.
    void SetUp() override
    {
        CloudFixture::SetUp();
        cloud::registerForRemoteNotifications();
    }
};

TEST_F(CloudMirrorTest, ReceiptCreatedEditedAndDeletedOnOneInstallationFollowsOnTheOther)
{
    auto a = openStore(QStringLiteral("a"));
    auto b = openStore(QStringLiteral("b"));
    ASSERT_TRUE(a->container().isCloudMirroring());
    ASSERT_TRUE(b->container().isCloudMirroring());
    // The last argument is the number of ended events to get past: 0 waits for the first to end, 1
    // for the second. Failed runs count as ended too.
    ASSERT_TRUE(waitForEnded(*a, Type::setup, 0));
    ASSERT_TRUE(waitForEnded(*b, Type::importing, 0));

    // The folder and tag are saved before the receipt that refers to them, so that the test can
    // check on B that the references arrive with the same ids.
    Folder folder;
    folder.name = QStringLiteral("Travel");
    run(a->save(folder));
    const QUuid tag = run(a->ensureTag(QStringLiteral("Food")));
    ReceiptDocument receipt = receiptFrom(QStringLiteral("Corner Shop"), 300 * 1024, 7);
    receipt.folderId = folder.id;
    receipt.tagIds = { tag };
    receipt.notes = QStringLiteral("first");
    run(a->save(receipt));

    ASSERT_TRUE(
        waitForReceipts(*b, [&](const QList<ReceiptDocument>& all) { return find(all, receipt.id).has_value(); }));
    // Changes are filtered by B's store path, since A's store lives in the same process and could
    // be announced in the same list.
    EXPECT_TRUE(waitUntil([&] { return !m_remoteChanges.filter(storePath(QStringLiteral("b"))).isEmpty(); }));
    ReceiptDocument onB = *find(receipts(*b), receipt.id);
    EXPECT_EQ(onB.merchantName, QStringLiteral("Corner Shop"));
    EXPECT_EQ(onB.notes, QStringLiteral("first"));
    EXPECT_EQ(onB.folderId, folder.id);
    EXPECT_EQ(onB.tagIds, QList<QUuid> { tag });
    ASSERT_EQ(onB.items.size(), 1);
    EXPECT_EQ(onB.items[0].name, QStringLiteral("Milk"));
    EXPECT_EQ(onB.items[0].unitPrice, *Decimal::fromString("1.25"));
    EXPECT_EQ(onB.currencyCode, QStringLiteral("EUR"));
    EXPECT_EQ(run(b->loadFolders()).size(), 1);
    // The page travels by digest; B fetches it when it is first read.
    ASSERT_TRUE(onB.sourceImageData.has_value());
    // The order of these checks matters. The size is known without the page, so the file must
    // still be absent after it is read; calling bytes() fetches the page and leaves the file
    // behind. Comparing the bytes any earlier would make the absence check fail.
    EXPECT_EQ(onB.sourceImageData->size(), 300 * 1024);
    EXPECT_FALSE(QFileInfo::exists(externalFile(storePath(QStringLiteral("b")), *receipt.sourceImageData)));
    EXPECT_EQ(onB.sourceImageData->bytes(), receipt.sourceImageData->bytes());
    EXPECT_TRUE(QFileInfo::exists(externalFile(storePath(QStringLiteral("b")), *receipt.sourceImageData)));

    // The edit starts from the stored receipt and covers different kinds of change at once: a
    // replaced text, a value removed, a new page and a number inside an item.
    ReceiptDocument edited = *find(receipts(*a), receipt.id);
    edited.merchantName = QStringLiteral("Corner Shop & Deli");
    edited.notes.reset();
    edited.sourceImageData = Blob(pageBytes(200 * 1024, 8));
    edited.items[0].quantity = 3;
    run(a->save(edited));
    // Waiting for the new merchant name is enough, because the other changes were made in the same
    // save. The old receipt already satisfies a check on the id alone.
    ASSERT_TRUE(waitForReceipts(*b, [&](const QList<ReceiptDocument>& all) {
        const auto found = find(all, receipt.id);
        return found && found->merchantName == QStringLiteral("Corner Shop & Deli");
    }));
    onB = *find(receipts(*b), receipt.id);
    EXPECT_FALSE(onB.notes.has_value());
    EXPECT_EQ(onB.items.size(), 1);
    EXPECT_EQ(onB.items[0].quantity, 3);
    // The second page has other bytes and so another digest; B must follow the new digest and not
    // show the page it fetched before.
    EXPECT_EQ(onB.sourceImageData->bytes(), edited.sourceImageData->bytes());

    run(a->deleteReceipt(receipt.id));
    ASSERT_TRUE(waitForReceipts(*b, [](const QList<ReceiptDocument>& all) { return all.isEmpty(); }));
    EXPECT_EQ(run(b->loadTags()).size(), 1); // tags and folders stay

    // Every set-up, import and export of A was announced as started, then ended.
    for (Type type : { Type::setup, Type::importing, Type::exporting }) {
        // A start and its end are separate events, and only the end carries an endDate. Three
        // finished exports give 6 events with 3 ended, and 3 * 2 == 6; while a fourth runs there
        // are 7 and the equality fails, so the wait lasts until nothing is in progress.
        ASSERT_TRUE(waitUntil([&] { return endedCount(eventsOf(*a, type)) * 2 == eventsOf(*a, type).size(); }));
        const QList<CloudMirroringEvent> events = eventsOf(*a, type);
        ASSERT_FALSE(events.isEmpty());
        EXPECT_FALSE(events.first().endDate.has_value());
        EXPECT_EQ(endedCount(events) * 2, events.size());
        for (const CloudMirroringEvent& event : events) {
            if (event.endDate) {
                EXPECT_TRUE(event.succeeded && !event.error) << event.error.value_or(QString()).toStdString();
            }
        }
    }
}

// Checks the merge rule: a field changed on one side survives the other side's save, and a field
// changed on both takes the value that reaches the server last.
TEST_F(CloudMirrorTest, ConcurrentEditsMergePropertyByPropertyAndTheLaterWriterWins)
{
    auto a = openStore(QStringLiteral("a"));
    auto b = openStore(QStringLiteral("b"));
    const ReceiptDocument receipt = receiptFrom(QStringLiteral("Market"));
    run(a->save(receipt));
    ASSERT_TRUE(
        waitForReceipts(*b, [&](const QList<ReceiptDocument>& all) { return find(all, receipt.id).has_value(); }));

    // Both edit while the server is away: different fields on each side, and the merchant on both.
    m_server.stop();
    // Both edits start from the same synced receipt. A changes merchant and bill number, B
    // merchant and notes, so the merchant is the one real conflict.
    ReceiptDocument onA = *find(receipts(*a), receipt.id);
    onA.merchantName = QStringLiteral("Market (A)");
    onA.billNumber = QStringLiteral("A-17");
    run(a->save(onA));
    ReceiptDocument onB = *find(receipts(*b), receipt.id);
    onB.notes = QStringLiteral("noted on B");
    onB.merchantName = QStringLiteral("Market (B)");
    run(b->save(onB));
    // A reaches the server first, B after it: B's merchant is the later write.
    b.reset();
    ASSERT_TRUE(m_server.start());
    // Attempts that failed while the server was stopped also end, so the wait counts on from the
    // present number instead of from 0.
    const qsizetype exportsBefore = endedCount(eventsOf(*a, Type::exporting));
    ASSERT_TRUE(waitForEnded(*a, Type::exporting, exportsBefore));
    // B's edit was saved in its file before the store was closed, so opening the same file again
    // brings it back to be sent after A's.
    b = openStore(QStringLiteral("b"));

    // Holds only for the full merge: merchant from B, bill number from A, notes from B. If whole
    // receipts replaced each other, B's later write would have wiped out "A-17".
    auto merged = [&](const QList<ReceiptDocument>& all) {
        const auto found = find(all, receipt.id);
        return found && found->merchantName == QStringLiteral("Market (B)")
            && found->billNumber == QStringLiteral("A-17") && found->notes == QStringLiteral("noted on B");
    };
    EXPECT_TRUE(waitForReceipts(*b, merged));
    EXPECT_TRUE(waitForReceipts(*a, merged));
}

// Closes B while A goes on adding, deleting and renaming, then checks that B catches up, and that
// a brand new installation gets the same library without sending anything of its own.
TEST_F(CloudMirrorTest, AnInstallationThatWasAwayCatchesUpWithEverything)
{
    auto a = openStore(QStringLiteral("a"));
    auto b = openStore(QStringLiteral("b"));
    const ReceiptDocument kept = receiptFrom(QStringLiteral("Kept"), 100 * 1024, 3);
    const ReceiptDocument dropped = receiptFrom(QStringLiteral("Dropped"));
    run(a->save(kept));
    // A's first export sends whatever the library holds by then as one transaction; under load it
    // can start after both saves. Once the first is on the server, every save goes on its own.
    ASSERT_TRUE(waitUntil(
        [&] { return m_server.adminCount(QStringLiteral("SELECT count(*) FROM ostrabel.transactions")) == 1; }));
    run(a->save(dropped));
    // B must hold both receipts before it goes away; otherwise the deletion of the second would
    // not be tested against a copy B already has.
    ASSERT_TRUE(waitForReceipts(*b, [](const QList<ReceiptDocument>& all) { return all.size() == 2; }));
    b.reset();

    QList<QUuid> added;
    // The last argument varies with n, from 10 to 14, to give the five receipts different pages.
    for (int n = 0; n < 5; ++n) {
        const ReceiptDocument receipt = receiptFrom(QStringLiteral("Away %1").arg(n), 80 * 1024, 10 + n);
        added << receipt.id;
        run(a->save(receipt));
    }
    run(a->deleteReceipt(dropped.id));
    ReceiptDocument edited = *find(receipts(*a), kept.id);
    edited.merchantName = QStringLiteral("Kept, renamed");
    run(a->save(edited));
    // Kept and the five new receipts make 6. The dropped one is left out by name, so the number
    // does not depend on whether its deletion has arrived. The rename does not change the number
    // either, which is why B's wait below looks for the new name.
    ASSERT_TRUE(waitUntil([&] {
        return m_server.adminCount(
                   QStringLiteral("SELECT count(*) FROM ostrabel.records WHERE entity = 'ReceiptDocument' "
                                  "AND NOT deleted AND properties->>'merchantName' <> 'Dropped'"))
            == 6;
    }));

    b = openStore(QStringLiteral("b"));
    // Size, new name and missing id are checked together, since the changes may reach B one after
    // another and a state in between must not end the wait.
    ASSERT_TRUE(waitForReceipts(*b, [&](const QList<ReceiptDocument>& all) {
        const auto renamed = find(all, kept.id);
        return all.size() == 6 && renamed && renamed->merchantName == QStringLiteral("Kept, renamed")
            && !find(all, dropped.id);
    }));
    for (const QUuid& id : added)
        EXPECT_TRUE(find(receipts(*b), id).has_value());
    // A new installation's first sync: what it receives is neither sent back nor fetched before
    // it is shown.
    auto c = openStore(QStringLiteral("c"));
    ASSERT_TRUE(waitForReceipts(*c, [](const QList<ReceiptDocument>& all) { return all.size() == 6; }));
    // There is no event to wait for when nothing should happen, so this gives a wrong export by C
    // time to show up in the table.
    QThread::msleep(300);
    QCoreApplication::processEvents();
    // B and C have only received in this test, so A's must be the one installation among the
    // transactions.
    EXPECT_EQ(m_server.adminCount(QStringLiteral("SELECT count(DISTINCT installation) FROM ostrabel.transactions")), 1);
    // Listing the receipts must not fetch their pages. The list is empty as well when the
    // directory was never made.
    EXPECT_TRUE(QDir(storePath(QStringLiteral("c")) + QStringLiteral("-external")).entryList(QDir::Files).isEmpty());
    // A's nine saves and deletions went as nine server transactions, numbered one after the other.
    EXPECT_EQ(m_server.adminCount(QStringLiteral("SELECT count(*) FROM ostrabel.transactions")), 9);
    // Two first saves, five while B was away, one deletion and one rename make 9. A highest number
    // equal to the count shows that none was skipped.
    EXPECT_EQ(m_server.adminCount(QStringLiteral("SELECT max(sequence) FROM ostrabel.transactions")), 9);
}

// Whether a save goes as its own server transaction or inside a whole library must not depend on
// when the mirror's thread first looks at the file: here it can only look once the server is back.
TEST_F(CloudMirrorTest, SavesMadeBeforeTheFirstConnectionTravelAsTheirOwnTransactions)
{
    // The server is stopped before the store opens, so both saves are in the file before the
    // mirror can connect for the first time.
    m_server.stop();
    auto a = openStore(QStringLiteral("a"));
    // Mirroring is a property of how the store was opened, not of a live connection, so it holds
    // here with the server down.
    ASSERT_TRUE(a->container().isCloudMirroring());
    run(a->save(receiptFrom(QStringLiteral("First, offline"))));
    run(a->save(receiptFrom(QStringLiteral("Second, offline"))));
    ASSERT_TRUE(m_server.start());
    ASSERT_TRUE(waitUntil(
        [&] {
            // Attempts that failed before the server returned may be in the list, so the test
            // looks for one that ended and succeeded. The longer limit leaves room for the
            // mirror's retry.
            const QList<CloudMirroringEvent> exports = eventsOf(*a, Type::exporting);
            return std::any_of(
                exports.begin(), exports.end(), [](const CloudMirroringEvent& e) { return e.endDate && e.succeeded; });
        },
        30000));
    // The tables are read right after the first successful export, so that one run has to carry
    // both saves, as two transactions and not as one.
    EXPECT_EQ(
        m_server.adminCount(QStringLiteral("SELECT count(*) FROM ostrabel.records WHERE entity = 'ReceiptDocument'")),
        2);
    EXPECT_EQ(m_server.adminCount(QStringLiteral("SELECT count(*) FROM ostrabel.transactions")), 2);
    // A whole-library export is told by its fingerprint's "library:" prefix; there must be none,
    // since both saves were made with mirroring on.
    EXPECT_EQ(m_server.adminCount(
                  QStringLiteral("SELECT count(*) FROM ostrabel.transactions WHERE fingerprint LIKE 'library:%'")),
        0);
}

// A library that existed before mirroring is owed to the account; while it cannot be sent, nothing
// is imported, so what it finally sends is this file's own rows and not the account's back again.
TEST_F(CloudMirrorTest, ALibraryThatCouldNotBeSentYetDoesNotSendImportedRowsAsItsOwn)
{
    auto a = openStore(QStringLiteral("a"));
    const ReceiptDocument fromA = receiptFrom(QStringLiteral("Made on A"));
    run(a->save(fromA));
    ASSERT_TRUE(waitUntil(
        [&] { return m_server.adminCount(QStringLiteral("SELECT count(*) FROM ostrabel.transactions")) == 1; }));
    // This receipt is saved with the entitlement answering nothing, which opens the store without
    // mirroring. The inner scope closes that store before the same file is opened again as a
    // mirrored one.
    const ReceiptDocument fromB = receiptFrom(QStringLiteral("Made on B before mirroring"));
    {
        ReceiptStoreEnvironment environment;
        environment.storeFilePath = storePath(QStringLiteral("b"));
        environment.defaults = std::make_shared<MemoryUserDefaults>();
        environment.entitlement = [](const QString&) { return std::optional<QVariant>(); };
        ReceiptStore local(kService, environment);
        ASSERT_FALSE(local.container().isCloudMirroring());
        run(local.save(fromB));
    }

    // The trigger makes the insert of a transaction row fail, so an export is refused while
    // reading still works. That isolates the rule: B could import A's receipt here, but must not
    // yet.
    auto admin = m_server.admin();
    admin->exec(QStringLiteral("CREATE FUNCTION public.refuse() RETURNS trigger LANGUAGE plpgsql AS "
                               "$$BEGIN RAISE EXCEPTION 'refused for the test'; END$$"));
    admin->exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON ostrabel.transactions FOR EACH ROW "
                               "EXECUTE FUNCTION public.refuse()"));
    auto b = openStore(QStringLiteral("b"));
    ASSERT_TRUE(b->container().isCloudMirroring());
    // The first refusal, and the retry after it.
    ASSERT_TRUE(waitForEnded(*b, Type::exporting, 1));
    // A's receipt has been on the server since before B was opened, so its absence after two ended
    // exports shows that the import waits for the export.
    EXPECT_FALSE(find(receipts(*b), fromA.id).has_value());
    admin->exec(QStringLiteral("DROP TRIGGER refuse ON ostrabel.transactions"));

    // After the trigger is gone the library goes out on the next retry, which may take a while,
    // hence the longer limit.
    ASSERT_TRUE(waitForReceipts(
        *b, [&](const QList<ReceiptDocument>& all) { return all.size() == 2 && find(all, fromA.id); }, 30000));
    ASSERT_TRUE(
        waitForReceipts(*a, [&](const QList<ReceiptDocument>& all) { return all.size() == 2 && find(all, fromB.id); }));
    // One transaction is A's save and the other B's library. Had B sent A's receipt back in its
    // library, that record would carry sequence 2 instead of the 1 expected below.
    EXPECT_EQ(m_server.adminCount(QStringLiteral("SELECT count(*) FROM ostrabel.transactions")), 2);
    // A's receipt was last written by A's transaction, not by B's library.
    EXPECT_EQ(
        m_server.adminCount(QStringLiteral("SELECT sequence FROM ostrabel.records WHERE entity = 'ReceiptDocument' "
                                           "AND properties->>'merchantName' = 'Made on A'")),
        1);
}

TEST_F(CloudMirrorTest, ChangesMadeWhileTheServerIsAwayForHoursOutliveTheHistorysPruning)
{
    auto a = openStore(QStringLiteral("a"));
    // Lets A finish a first import while the server is up, so that the outage begins after a
    // working connection.
    ASSERT_TRUE(waitForEnded(*a, Type::importing, 0));
    m_server.stop();
    const ReceiptDocument first = receiptFrom(QStringLiteral("First while away"));
    const ReceiptDocument second = receiptFrom(QStringLiteral("Second while away"));
    run(a->save(first));
    run(a->save(second));
    // The store is closed before its file is changed through a plain SQLite connection, so that
    // the mirror does not work on the file at the same time.
    a.reset();
    {
        SqliteConnection file(storePath(QStringLiteral("a")));
        // Moves the history back by 3 * 3600 * 1000 = 10800000 milliseconds, three hours, in place
        // of waiting. Both saves are still unsent at this point and must survive the pruning on
        // the next opening.
        file.exec(QStringLiteral("UPDATE \"ChangeHistory\" SET timestamp = timestamp - %1").arg(3 * 3600 * 1000));
    }
    a = openStore(QStringLiteral("a")); // opening prunes old history
    ASSERT_TRUE(m_server.start());
    // B starts with an empty file, so what it shows can only have come through the server; seeing
    // both receipts proves that A still sent them.
    auto b = openStore(QStringLiteral("b"));
    EXPECT_TRUE(waitForReceipts(
        *b,
        [&](const QList<ReceiptDocument>& all) {
            return find(all, first.id).has_value() && find(all, second.id).has_value();
        },
        30000));
}

TEST_F(CloudMirrorTest, ACopiedStoreFileMirrorsAsAnInstallationOfItsOwn)
{
    const ReceiptDocument shared = receiptFrom(QStringLiteral("Before the copy"));
    {
        auto original = openStore(QStringLiteral("a"));
        run(original->save(shared));
        // The copy is taken after the first export has reached the server and the store is closed,
        // so original and copy start from the same synced state.
        ASSERT_TRUE(waitUntil(
            [&] { return m_server.adminCount(QStringLiteral("SELECT count(*) FROM ostrabel.transactions")) == 1; }));
    }
    // A backup of the file restored on a second machine, say.
    ASSERT_TRUE(copyStoreFile(QStringLiteral("a"), QStringLiteral("c")));
    // Both files are open at once and save without waiting for each other, so two files with the
    // same past export different changes.
    auto a = openStore(QStringLiteral("a"));
    auto c = openStore(QStringLiteral("c"));
    const ReceiptDocument fromA = receiptFrom(QStringLiteral("Saved on the original"));
    const ReceiptDocument fromC = receiptFrom(QStringLiteral("Saved on the copy"));
    run(a->save(fromA));
    run(c->save(fromC));
    auto b = openStore(QStringLiteral("b"));
    // Asking for exactly 3 as well as for the ids rules out a receipt that is lost and one that
    // appears twice.
    auto everything = [&](const QList<ReceiptDocument>& all) {
        return all.size() == 3 && find(all, shared.id) && find(all, fromA.id) && find(all, fromC.id);
    };
    EXPECT_TRUE(waitForReceipts(*b, everything));
    EXPECT_TRUE(waitForReceipts(*a, everything));
    EXPECT_TRUE(waitForReceipts(*c, everything));
}

// The copy takes the original's export in before it saves, so its own export collides with none
// of the original's and it keeps the original's installation: the original must still take the
// copy's announcement for another file's.
TEST_F(CloudMirrorTest, AnUndetectedCopysExportReachesTheOriginal)
{
    const ReceiptDocument shared = receiptFrom(QStringLiteral("Before the copy"));
    {
        auto original = openStore(QStringLiteral("a"));
        run(original->save(shared));
        ASSERT_TRUE(waitUntil(
            [&] { return m_server.adminCount(QStringLiteral("SELECT count(*) FROM ostrabel.transactions")) == 1; }));
    }
    // The copy is made before the original's second save, so C has to learn of that save from the
    // server.
    ASSERT_TRUE(copyStoreFile(QStringLiteral("a"), QStringLiteral("c")));
    auto a = openStore(QStringLiteral("a"));
    const ReceiptDocument fromA = receiptFrom(QStringLiteral("Saved on the original"));
    run(a->save(fromA));
    ASSERT_TRUE(waitUntil(
        [&] { return m_server.adminCount(QStringLiteral("SELECT count(*) FROM ostrabel.transactions")) == 2; }));
    auto c = openStore(QStringLiteral("c"));
    // C saves only after this import. Saving earlier could collide with the original's export,
    // which is the case tested above this one.
    ASSERT_TRUE(
        waitForReceipts(*c, [&](const QList<ReceiptDocument>& all) { return find(all, fromA.id).has_value(); }));

    const ReceiptDocument fromC = receiptFrom(QStringLiteral("Saved on the copy"));
    run(c->save(fromC));
    ASSERT_TRUE(waitUntil(
        [&] { return m_server.adminCount(QStringLiteral("SELECT count(*) FROM ostrabel.transactions")) == 3; }));
    // Confirms that the situation is the intended one: all three transactions bear the same
    // installation. Without this the last wait could pass because C had taken an identity of its
    // own.
    EXPECT_EQ(m_server.adminCount(QStringLiteral("SELECT count(DISTINCT installation) FROM ostrabel.transactions")), 1);
    // A must import a transaction that carries its own installation, which it would miss if it
    // skipped by installation alone.
    EXPECT_TRUE(waitForReceipts(*a, [&](const QList<ReceiptDocument>& all) {
        return all.size() == 3 && find(all, shared.id) && find(all, fromA.id) && find(all, fromC.id);
    }));
}

TEST_F(CloudMirrorTest, ServerStoppedMidExportEndsTheExportWithAnErrorAndTheChangeArrivesLater)
{
    auto a = openStore(QStringLiteral("a"));
    ASSERT_TRUE(waitForEnded(*a, Type::importing, 0));
    // Hold the account's row so that A's export waits inside its server transaction.
    auto holder = m_server.admin();
    // FOR UPDATE locks the row until the holder's transaction ends. Without BEGIN the lock would
    // be gone as soon as the SELECT finished.
    holder->exec(QStringLiteral("BEGIN"));
    holder->exec(QStringLiteral("SELECT * FROM ostrabel.accounts FOR UPDATE"));
    const ReceiptDocument receipt = receiptFrom(QStringLiteral("Interrupted"), 120 * 1024, 5);
    run(a->save(receipt));
    // The start of an export is announced as an event of its own, so a list that is no longer
    // empty means the export has begun and can be interrupted.
    ASSERT_TRUE(waitUntil([&] { return !eventsOf(*a, Type::exporting).isEmpty(); }));
    m_server.stop();
    holder.reset();

    CloudMirroringEvent ended;
    // The last argument receives the ended event, so the test can check that the export was
    // reported as failed, with a text to show.
    ASSERT_TRUE(waitForEnded(*a, Type::exporting, 0, &ended));
    EXPECT_FALSE(ended.succeeded);
    ASSERT_TRUE(ended.error.has_value());
    EXPECT_FALSE(ended.error->isEmpty());

    // The library goes on locally meanwhile.
    const ReceiptDocument later = receiptFrom(QStringLiteral("Saved while away"));
    run(a->save(later));
    EXPECT_EQ(receipts(*a).size(), 2);

    ASSERT_TRUE(m_server.start());
    // A new installation has nothing but the server to read from, so 2 receipts show that both the
    // interrupted and the later save were sent. The record count then confirms that the repeated
    // export doubled nothing.
    auto b = openStore(QStringLiteral("b"));
    EXPECT_TRUE(waitForReceipts(
        *b, [](const QList<ReceiptDocument>& all) { return all.size() == 2; }, 30000));
    EXPECT_EQ(
        m_server.adminCount(QStringLiteral("SELECT count(*) FROM ostrabel.records WHERE entity = 'ReceiptDocument'")),
        2);
}

TEST_F(CloudMirrorTest, ASecondRoleSeesNoneOfTheFirstRolesRows)
{
    // The schema is made before a store opens. PostgreSQL lets a table's owner alter it and, by
    // default, pass its row-level security, so the checks below need roles that do not own the
    // tables.
    createSchemaAsAdministrator();
    m_server.addAccount(QStringLiteral("iCloud.test.bob"), QStringLiteral("bob"), QStringLiteral("bob-Secret-2"));
    auto alice = openStore(QStringLiteral("alice"));
    run(alice->save(receiptFrom(QStringLiteral("Alice's"), 90 * 1024, 9)));
    // Waits until Alice's page is on the server. Without rows of hers to hide, the zero counts for
    // Bob would prove nothing.
    ASSERT_TRUE(
        waitUntil([&] { return m_server.adminCount(QStringLiteral("SELECT count(*) FROM ostrabel.assets")) == 1; }));

    auto bobStore = openStore(QStringLiteral("bob"), QStringLiteral("iCloud.test.bob"));
    ASSERT_TRUE(bobStore->container().isCloudMirroring());
    ASSERT_TRUE(waitForEnded(*bobStore, Type::importing, 0));
    EXPECT_TRUE(receipts(*bobStore).isEmpty());

    // Goes past the store and queries as Bob directly, so the server's own rules are tested and
    // not just what the mirror asks for.
    auto bob = m_server.as(QStringLiteral("iCloud.test.bob"));
    for (const char* table : { "records", "assets", "transactions" })
        EXPECT_EQ(
            bob->exec(QStringLiteral("SELECT count(*) FROM ostrabel.%1").arg(QLatin1String(table))).integer(0, 0), 0)
            << table;
    EXPECT_EQ(bob->exec(QStringLiteral("SELECT count(*) FROM ostrabel.accounts")).integer(0, 0), 1); // bob's own
    // This statement has no WHERE and raises no error: row-level security hides Alice's rows from
    // it, so it changes none. The administrator's count at the end, which sees all rows, confirms
    // that.
    bob->exec(QStringLiteral("UPDATE ostrabel.records SET deleted = true"));
    // An insert is different from an update: a new row naming another owner is refused with an
    // error and not quietly left out.
    EXPECT_THROW(bob->exec(QStringLiteral(
                     "INSERT INTO ostrabel.records (owner, entity, object_id, properties, deleted, sequence, "
                     "installation) VALUES ('alice', 'Tag', gen_random_uuid(), '{}', false, 1, gen_random_uuid())")),
        pg::Error);
    EXPECT_THROW(bob->exec(QStringLiteral("ALTER TABLE ostrabel.records DISABLE ROW LEVEL SECURITY")), pg::Error);
    EXPECT_EQ(m_server.adminCount(QStringLiteral("SELECT count(*) FROM ostrabel.records WHERE deleted")), 0);
}

TEST_F(CloudMirrorTest, ANewerServerSchemaFallsBackToTheLocalStoreWithTheLogText)
{
    {
        auto first = openStore(QStringLiteral("a"));
        ASSERT_TRUE(first->container().isCloudMirroring());
        run(first->save(receiptFrom(QStringLiteral("Before"))));
        // The first receipt must be on the server before the highest sequence is noted, or its
        // late arrival would look like an export from the fallback store.
        ASSERT_TRUE(waitForEnded(*first, Type::exporting, 0));
    }
    // One above the version this build knows stands for a server that a later build has upgraded.
    m_server.admin()->exec(
        QStringLiteral("UPDATE ostrabel.schema_info SET version = %1").arg(cloudschema::kVersion + 1));
    const qint64 sequence = m_server.adminCount(QStringLiteral("SELECT max(sequence) FROM ostrabel.records"));

    auto store = openStore(QStringLiteral("a"));
    EXPECT_FALSE(store->container().isCloudMirroring());
    // Falling back means losing the mirror, not the data: a persistent store is loaded, and the
    // receipt saved before is still there beside the new one, 2 in all.
    ASSERT_FALSE(store->container().persistentStores().isEmpty());
    ASSERT_EQ(m_log.size(), 1);
    EXPECT_TRUE(m_log[0].startsWith(QStringLiteral("ReceiptStore loadPersistentStores error: ")))
        << m_log[0].toStdString();
    EXPECT_TRUE(m_log[0].contains(QStringLiteral("newer schema"))) << m_log[0].toStdString();
    EXPECT_FALSE(run(store->checkCloudKitAvailable()));
    run(store->save(receiptFrom(QStringLiteral("After"))));
    EXPECT_EQ(receipts(*store).size(), 2);
    // Leaves time for an export that should not happen; the unchanged highest sequence then shows
    // that the second receipt stayed local.
    QThread::msleep(300);
    EXPECT_EQ(m_server.adminCount(QStringLiteral("SELECT max(sequence) FROM ostrabel.records")), sequence);
}

TEST_F(CloudMirrorTest, AccountStatusTellsAvailableSignedOutAndUnreachableApart)
{
    // The two passwords differ, so the server refuses the sign-in. That has to read as no account,
    // while a server that cannot be reached is a passing state.
    m_server.addAccount(QStringLiteral("iCloud.test.signedout"), QStringLiteral("carol"),
        QStringLiteral("carol-Secret-3"), QStringLiteral("an old password"));
    m_server.addUnreachableService(QStringLiteral("iCloud.test.away"));
    struct Case {
        QString service;
        cloud::AccountStatus status;
        bool available;
    };
    const QList<Case> cases {
        { kService, cloud::AccountStatus::available, true },
        { QStringLiteral("iCloud.test.signedout"), cloud::AccountStatus::noAccount, false },
        { QStringLiteral("iCloud.test.away"), cloud::AccountStatus::temporarilyUnavailable, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service.toStdString());
        EXPECT_EQ(cloud::accountStatus(c.service), c.status);
        // The service name also serves as the store name, so the cases do not share a file.
        auto store = openStore(c.service, c.service);
        EXPECT_TRUE(store->container().isCloudMirroring()); // signed out or away, it still mirrors later
        EXPECT_EQ(run(store->checkCloudKitAvailable()), c.available);
    }
    // A refused or unreachable account is no load error and writes nothing to the log, unlike the
    // newer schema in the test before.
    EXPECT_TRUE(m_log.isEmpty()) << m_log.join(u'\n').toStdString();
    // A service that is not defined at all is treated like a signed-out one.
    EXPECT_EQ(cloud::accountStatus(QStringLiteral("iCloud.test.undefined")), cloud::AccountStatus::noAccount);
}

TEST(CloudEntitlement, TheServiceFileDecidesTheCloudEntitlement)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/services.conf");
    // The variable belongs to the whole process, so its value is kept here and put back at the end
    // for the tests that follow.
    const QByteArray previous = qgetenv("PGSERVICEFILE");
    qputenv("PGSERVICEFILE", QFile::encodeName(file));
    // The file does not exist yet, which must give no entitlement.
    EXPECT_FALSE(cloud::processEntitlement(cloud::iCloudServicesEntitlement).has_value());
    QFile services(file);
    ASSERT_TRUE(services.open(QIODevice::WriteOnly));
    // The container's section comes after a comment line and another service, so the reader has to
    // search past both to find it.
    services.write("# mine\n[other]\nhost=localhost\n\n[" OSTRABEL_CLOUD_CONTAINER "]\nhost=localhost\n");
    services.close();
    const auto entitlement = cloud::processEntitlement(cloud::iCloudServicesEntitlement);
    ASSERT_TRUE(entitlement.has_value());
    EXPECT_EQ(entitlement->toStringList(), QStringList { QStringLiteral("CloudKit") });
    EXPECT_FALSE(cloud::processEntitlement(QStringLiteral("com.apple.security.app-sandbox")).has_value());
    // The file has "[other]", so a match here would mean that section names are compared without
    // regard to case.
    EXPECT_FALSE(cloud::serviceFileDefines(QStringLiteral("OTHER")));
    qputenv("PGSERVICEFILE", previous);
}

namespace {

// The peer installation of CloudPeer.cpp.
class Peer {
public:
    // Starts the helper program from the directory of the test program. The count is how many
    // receipts it saves and pageKiB the size of their pages; with 0 and 0 it saves none and just
    // mirrors what its file holds.
    Peer(const QString& store, const QString& service, int count, int pageKiB)
    {
        m_process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/cloud_peer"),
            { store, service, QString::number(count), QString::number(pageKiB) });
    }
    // Leaving the scope of a Peer ends its process abruptly and waits until it is gone, so the
    // code after the scope can open the same store file.
    ~Peer()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    // Waits for a line the peer says.
    bool says(const QByteArray& line, int timeoutMs = 20000)
    {
        return waitUntil(
            [&] {
                m_process.waitForReadyRead(10);
                // Output is collected and never cleared, so a line that came before the call is
                // found as well. It has to match a whole line.
                m_output += m_process.readAllStandardOutput();
                return m_output.split('\n').contains(line);
            },
            timeoutMs);
    }
    void kill()
    {
        m_process.kill(); // SIGKILL
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace

// Kills a second process at two critical moments, before the server commits and, by turning the
// file back, as if after it. The server must end up with each receipt once.
TEST_F(CloudMirrorTest, KillingAnInstallationDuringItsExportLosesAndDoublesNothing)
{
    auto b = openStore(QStringLiteral("b"));
    ASSERT_TRUE(waitForEnded(*b, Type::setup, 0));
    const QString peerStore = storePath(QStringLiteral("peer"));
    // The peer gets a bare path, so its directory is made for it beforehand.
    QDir().mkpath(QFileInfo(peerStore).absolutePath());
    const QString receiptRecords
        = QStringLiteral("SELECT count(*) FROM ostrabel.records WHERE entity = 'ReceiptDocument'");
    {
        // The export waits for the account's row inside its server transaction; the peer dies there.
        auto holder = m_server.admin();
        holder->exec(QStringLiteral("BEGIN"));
        holder->exec(QStringLiteral("SELECT * FROM ostrabel.accounts FOR UPDATE"));
        Peer peer(peerStore, kService, 8, 150);
        ASSERT_TRUE(peer.says("saved"));
        // The server itself reports that a session of alice waits on a lock, which places the
        // export inside its open transaction. The peer's "saved" alone would not tell that.
        ASSERT_TRUE(waitUntil([&] {
            return m_server.adminCount(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = 'alice' "
                                                      "AND wait_event_type = 'Lock'"))
                > 0;
        }));
        // The peer is killed while the holder still has the row. Releasing the lock first would
        // let the export commit.
        peer.kill();
    }
    // PostgreSQL rolls back a transaction whose client is gone, so none of the 8 receipts may be
    // there, not even some of them.
    EXPECT_EQ(m_server.adminCount(receiptRecords), 0);

    {
        // A new process on the same file saves nothing itself, so the 8 records that now appear
        // are the ones the killed process had saved locally.
        Peer again(peerStore, kService, 0, 0);
        ASSERT_TRUE(waitUntil([&] { return m_server.adminCount(receiptRecords) == 8; }));
        ASSERT_TRUE(waitForReceipts(*b, [](const QList<ReceiptDocument>& all) { return all.size() == 8; }));
    }
    QSet<QUuid> ids;
    for (const ReceiptDocument& receipt : receipts(*b))
        ids.insert(receipt.id);
    // A set drops repeated ids, so 8 here means eight different receipts and not fewer shown
    // twice.
    EXPECT_EQ(ids.size(), 8);
    EXPECT_EQ(m_server.adminCount(QStringLiteral("SELECT count(*) FROM ostrabel.assets")), 8);

    // Dying after the server committed but before the file noted it: the exports are sent again and
    // the server keeps the first of each.
    {
        Peer more(peerStore, kService, 2, 150); // the same two pages again: stored once
        ASSERT_TRUE(waitUntil([&] { return m_server.adminCount(receiptRecords) == 10; }));
    }
    // 10 receipts share 8 pages, because assets are stored by content.
    EXPECT_EQ(m_server.adminCount(QStringLiteral("SELECT count(*) FROM ostrabel.assets")), 8);
    const qint64 transactions = m_server.adminCount(QStringLiteral("SELECT count(*) FROM ostrabel.transactions"));
    const qint64 sequence = m_server.adminCount(QStringLiteral("SELECT last_sequence FROM ostrabel.accounts"));
    {
        // As the file was before the first server commit: before the whole-library export when
        // there was one (the peer's saves raced its set-up), else before the first saved receipt.
        const bool wholeLibrary = m_server.adminCount(QStringLiteral(
                                      "SELECT count(*) FROM ostrabel.transactions WHERE local_transaction = 0"))
            > 0;
        SqliteConnection file(peerStore);
        // Setting the state back to '0' makes the mirror believe that nothing has been sent,
        // although the server has it all. The peer's scope has ended by now, so no process is
        // using the file.
        file.exec(QStringLiteral("UPDATE \"CloudMirrorState\" SET value = '0' WHERE key = 'exportedChange'"));
        if (wholeLibrary)
            file.exec(QStringLiteral("UPDATE \"CloudMirrorState\" SET value = '0' WHERE key = 'baselineDone'"));
    }
    {
        Peer resent(peerStore, kService, 0, 0);
        // Waits for the peer's own word, since the server's counts are not expected to change and
        // so cannot show that the resending took place.
        ASSERT_TRUE(resent.says("exported"));
    }
    // The transactions are recognised as known and not added again. The account's last sequence
    // stays the same too, so a repeated export does not use up a number.
    EXPECT_EQ(m_server.adminCount(QStringLiteral("SELECT count(*) FROM ostrabel.transactions")), transactions);
    EXPECT_EQ(m_server.adminCount(QStringLiteral("SELECT last_sequence FROM ostrabel.accounts")), sequence);
    EXPECT_EQ(m_server.adminCount(receiptRecords), 10);
    EXPECT_TRUE(waitForReceipts(*b, [](const QList<ReceiptDocument>& all) { return all.size() == 10; }));
}

using CloudStatusTest = CloudFixture;

// This fixture does not register for remote notifications in SetUp, so registration is observed
// through the model's own environment.
TEST_F(CloudStatusTest, TheModelShowsTheAccountsStatusAndFollowsTheMirrorsEvents)
{
    m_server.addAccount(QStringLiteral("iCloud.test.signedout"), QStringLiteral("carol"),
        QStringLiteral("carol-Secret-3"), QStringLiteral("an old password"));
    m_server.addUnreachableService(QStringLiteral("iCloud.test.away"));
    const QString unavailable = QStringLiteral("Stored on this Mac. iCloud is unavailable.");
    struct Case {
        QString service;
        QString status;
    };
    const QList<Case> cases {
        { kService, QStringLiteral("iCloud available — waiting for sync events") },
        { QStringLiteral("iCloud.test.signedout"), unavailable },
        { QStringLiteral("iCloud.test.away"), unavailable },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service.toStdString());
        bool registered = false;
        ReceiptMacModelEnvironment environment;
        // Replaces the real registration with a flag, so the test can see that the model asked for
        // it.
        environment.registerForRemoteNotifications = [&] { registered = true; };
        ReceiptMacModel model(openStore(c.service, c.service),
            ReceiptMacPreferences { std::make_shared<MemoryUserDefaults>() }, environment);
        blockingWait(model.start());
        // The mirror's events are connected to a model only further down, so the text here comes
        // from the account status and stays the same after the refresh.
        EXPECT_EQ(model.syncStatus(), c.status);
        EXPECT_TRUE(registered); // a mirroring store registers, whatever the account says
        blockingWait(model.refreshCloudStatus());
        EXPECT_EQ(model.syncStatus(), c.status);
    }

    // The mirror's events reach the model's status line.
    ReceiptMacModel model(
        openStore(QStringLiteral("events")), ReceiptMacPreferences { std::make_shared<MemoryUserDefaults>() });
    // Connected before start() so that early events are not missed. The model is also the
    // connection's context object, so the connection ends with it and the captured reference is
    // not used afterwards.
    QObject::connect(&StoreNotificationCenter::defaultCenter(), &StoreNotificationCenter::cloudEventChanged, &model,
        [&](const StoreNotification& notification) { model.handleCloudEvent(notification); });
    blockingWait(model.start());
    // Counted before the save, so that the wait is for an export that ends after this point and
    // not for an earlier one.
    const qsizetype exports = endedCount(eventsOf(model.storage(), Type::exporting));
    blockingWait(model.storage().save(receiptFrom(QStringLiteral("Shown"))));
    ASSERT_TRUE(waitForEnded(model.storage(), Type::exporting, exports));
    // Only the start of the text is compared, as what follows it varies. The event reaches the
    // model through the notification, so the line may change a little after the export has ended.
    EXPECT_TRUE(waitUntil([&] { return model.syncStatus().startsWith(QStringLiteral("Last iCloud activity: ")); }))
        << model.syncStatus().toStdString();
    // With the server stopped, the save still succeeds locally and its export fails, which must
    // replace the last activity in the status line.
    m_server.stop();
    blockingWait(model.storage().save(receiptFrom(QStringLiteral("Not sent yet"))));
    EXPECT_TRUE(waitUntil([&] { return model.syncStatus().startsWith(QStringLiteral("iCloud sync failed: ")); }))
        << model.syncStatus().toStdString();
}
