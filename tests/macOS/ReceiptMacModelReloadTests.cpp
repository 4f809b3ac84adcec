#include "tests/macOS/ModelTestSupport.h"

#include "Platform/SqliteDatabase.h"

#include <QSignalSpy>
#include <QThreadPool>

#include <vector>

namespace {

class ModelReload : public ModelFixture {
protected:
    // A change committed to the file by a connection of its own, as another process makes it.
    void commitElsewhere(const QString& sql)
    {
        SqliteConnection connection(storePath());
        connection.exec(sql);
    }
};

// One caller of reload(): what the list showed when its call returned.
QCoro::Task<> reloadAndLook(ReceiptMacModel* model, QStringList* seen)
{
    QCoro::Task<> reloading = model->reload();
    co_await reloading;
    seen->append(model->documents().value(0).merchantName);
}

// Requests that arrive while a reload runs share the one queued behind it: twenty requests cost
// two reloads, and every caller after the first resumes only once a reload that started after
// its request, and so after the change made meanwhile, has finished.
TEST_F(ModelReload, RequestsDuringAReloadShareTheOneQueuedBehindIt)
{
    ReceiptMacModel& m = startedModel();
    storedReceipt(QStringLiteral("Before"));
    blockingWait(m.reload());
    QSignalSpy reloads(&m, &ReceiptMacModel::documentsChanged);

    constexpr int kRequests = 20;
    QStringList seen;
    std::vector<QCoro::Task<>> callers;
    callers.push_back(reloadAndLook(&m, &seen));
    commitElsewhere(QStringLiteral("UPDATE ReceiptDocument SET merchantName = 'After'"));
    for (int i = 1; i < kRequests; ++i)
        callers.push_back(reloadAndLook(&m, &seen));
    waitUntil([&] { return seen.size() == kRequests; });

    EXPECT_EQ(reloads.count(), 2);
    for (int i = 1; i < kRequests; ++i)
        EXPECT_EQ(seen[i], QStringLiteral("After")) << "caller " << i;
    EXPECT_EQ(m.documents().value(0).merchantName, QStringLiteral("After"));
    EXPECT_FALSE(m.error());
}

// A caller that, each time it is answered, changes the store and asks again: the reloads follow
// each other for as long as it goes on (paced from the third on), and each answer comes from a
// reload that started after the change made before its request.
QCoro::Task<> changeAndReload(ReceiptMacModel* model, const QString* storePath, int rounds, QStringList* seen)
{
    for (int round = 1; round <= rounds; ++round) {
        SqliteConnection(*storePath)
            .exec(QStringLiteral("UPDATE ReceiptDocument SET merchantName = 'Shop %1'").arg(round));
        QCoro::Task<> reloading = model->reload();
        co_await reloading;
        seen->append(model->documents().value(0).merchantName);
    }
}

TEST_F(ModelReload, RequestsThatKeepComingAreEachAnsweredByALaterReload)
{
    ReceiptMacModel& m = startedModel();
    storedReceipt(QStringLiteral("Shop 0"));
    blockingWait(m.reload());

    constexpr int kRounds = 6;
    const QString path = storePath();
    QStringList seen;
    QCoro::Task<> changing = changeAndReload(&m, &path, kRounds, &seen);
    waitUntil([&] { return seen.size() == kRounds && !m.reloadPending(); });

    QStringList expected;
    for (int round = 1; round <= kRounds; ++round)
        expected << QStringLiteral("Shop %1").arg(round);
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(m.error());
}

// A reload whose read fails sets the engine's error and leaves every list and the selection as
// the last good reload left them, even where the store has changed since; the next good reload
// brings them up to date.
TEST_F(ModelReload, AFailedReloadSetsTheErrorAndKeepsTheLastGoodLists)
{
    ReceiptMacModel& m = startedModel();
    const ReceiptDocument kept = storedReceipt(QStringLiteral("Kept"));
    Folder first;
    first.name = QStringLiteral("First");
    blockingWait(store().save(first));
    blockingWait(store().ensureTag(QStringLiteral("tag")));
    blockingWait(m.reload());
    m.updateSelection({ kept.id });
    const QList<ReceiptDocument> documents = m.documents();
    const QList<Folder> folders = m.folders();
    const QList<Tag> tags = m.tags();

    Folder second;
    second.name = QStringLiteral("Second");
    blockingWait(store().save(second));
    commitElsewhere(QStringLiteral("ALTER TABLE ReceiptItem RENAME TO ReceiptItemAway"));
    blockingWait(m.reload());
    ASSERT_TRUE(m.error());
    EXPECT_TRUE(m.error()->contains(QStringLiteral("ReceiptItem"))) << qPrintable(*m.error());
    EXPECT_EQ(m.documents(), documents);
    EXPECT_EQ(m.folders(), folders);
    EXPECT_EQ(m.tags(), tags);
    EXPECT_EQ(m.selection(), QSet<QUuid> { kept.id });

    commitElsewhere(QStringLiteral("ALTER TABLE ReceiptItemAway RENAME TO ReceiptItem"));
    blockingWait(m.reload());
    EXPECT_EQ(m.documents(), documents);
    EXPECT_EQ(m.folders().size(), 2);
}

// A model that goes away while its reload reads does nothing when the read comes back.
TEST_F(ModelReload, AModelGoneDuringItsReloadIgnoresTheRead)
{
    ReceiptMacModel& m = startedModel();
    storedReceipt(QStringLiteral("Shop"));
    QCoro::Task<> reloading = m.reload();
    model.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    SUCCEED();
}

} // namespace
