// Several processes on one receipt store at once. First opens: three processes open the same new
// file at the same moment, round after round; every one must load the store and save. Savers: four
// processes save (and now and then delete) receipts with page images on one file at the same time,
// sharing some page contents; afterwards the file is intact, holds exactly what they left, and
// every page reads back whole.
//
//   store-concurrency-test [--rounds N] [--saves M] [--dir DIR]
//   store-concurrency-test --open-child --store FILE --at MSECS     (used by the driver)
//   store-concurrency-test --save-child --store FILE --index I --saves M --at MSECS
#include "Ostrabel/Storage/ReceiptStore.h"
#include "Platform/BlockingWait.h"
#include "Platform/SqliteDatabase.h"
#include "tools/StoreToolSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "tools/ToolUsage.h"
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Fixed, because the driver and the savers derive receipt ids from it in separate processes and
// must arrive at the same ones.
const QUuid kNamespace = QUuid::fromString(QStringLiteral("0C6B7F3A-2B5E-4F0D-8A59-3D1E6C9B7A21"));

// The bytes depend on the seed alone, so the driver can rebuild a page for comparison instead of
// having it passed over. Sizes differ too: seed 0 gives 80000 bytes, seed 4 gives 84000.
QByteArray page(int seed)
{
    QByteArray bytes(80000 + seed * 1000, '\0');
    quint32 x = 0x2545F491u ^ static_cast<quint32>(seed);
    for (auto& byte : bytes) {
        x = x * 1664525u + 1013904223u;
        byte = static_cast<char>(x >> 24);
    }
    return bytes;
}

// Savers choose page (index + k) % kPages, so contents are shared between processes: receipt 1 of
// saver 0 and receipt 0 of saver 1 both carry page 1.
constexpr int kPages = 5;

QUuid receiptId(int index, int k)
{
    return QUuid::createUuidV5(kNamespace, QStringLiteral("%1/%2").arg(index).arg(k));
}

// True at steps 6, 13, 20 and so on. The first is above 0 and two are never adjacent, so receipt k
// - 1 was saved by the step just before. savers() uses the same rule to work out what must remain.
bool deletedBySaver(int k)
{
    return k % 7 == 6;
} // the saver deletes its receipt k - 1 at step k

// The moment is wall-clock time in milliseconds since the epoch, which processes on one machine
// share. One already past, such as the default 0, returns at once; without the test a negative
// wait would become a huge unsigned sleep.
void waitUntil(qint64 at)
{
    const qint64 wait = at - QDateTime::currentMSecsSinceEpoch();
    if (wait > 0)
        QThread::msleep(static_cast<unsigned long>(wait));
}

// The wait comes before the store is constructed, so it is the opening and creation of the file
// that collides. Exit code 3 means no store was loaded, 4 that the save threw.
int openChild(const QString& path, qint64 at)
{
    waitUntil(at);
    ReceiptStore store(QStringLiteral("iCloud.concurrency"), toolStoreEnvironment(path));
    if (store.container().persistentStores().isEmpty())
        return 3;
    // No id is set here. firstOpens counts three receipts afterwards, so documents made in
    // separate processes have to come with different ids.
    ReceiptDocument document;
    document.merchantName = QStringLiteral("first open");
    try {
        blockingWait(store.save(document));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "save failed: %s\n", error.what());
        return 4;
    }
    return 0;
}

int saveChild(const QString& path, int index, int saves, qint64 at)
{
    ReceiptStore store(QStringLiteral("iCloud.concurrency"), toolStoreEnvironment(path));
    if (store.container().persistentStores().isEmpty())
        return 3;
    // Unlike in openChild, the store is already open when the wait begins, so the saves and
    // deletes overlap rather than the openings.
    waitUntil(at);
    try {
        for (int k = 0; k < saves; ++k) {
            if (deletedBySaver(k)) {
                blockingWait(store.deleteReceipt(receiptId(index, k - 1)));
                continue;
            }
            ReceiptDocument document;
            document.id = receiptId(index, k);
            document.merchantName = QStringLiteral("saver %1 receipt %2").arg(index).arg(k);
            document.sourceImageData = Blob(page((index + k) % kPages));
            blockingWait(store.save(document));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "saver %d failed: %s\n", index, error.what());
        return 4;
    }
    return 0;
}

// Starts the children, waits for all of them and says whether each ended with 0.
bool runChildren(const std::vector<QStringList>& arguments, const char* what, int round)
{
    // QProcess can be neither copied nor moved, hence the pointers. A child still running when the
    // vector is destroyed is killed by the QProcess destructor.
    std::vector<std::unique_ptr<QProcess>> children;
    for (const QStringList& args : arguments) {
        children.push_back(std::make_unique<QProcess>());
        children.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // start() does not wait for the child to end. Waiting inside this loop would run the
        // children one after another and nothing would collide.
        children.back()->start(QCoreApplication::applicationFilePath(), args);
    }
    bool ok = true;
    for (std::size_t i = 0; i < children.size(); ++i) {
        QProcess& child = *children[i];
        // The two minutes are granted anew for each child. A failure does not leave the loop, so
        // the remaining children are still waited for and reported.
        if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            std::fprintf(stderr, "%s round %d: process %zu failed (exit code %d)\n", what, round, i, child.exitCode());
            ok = false;
        }
    }
    return ok;
}

bool intact(const QString& path, const char* what)
{
    SqliteConnection db(path);
    // SQLite answers with the single row "ok" for a sound file and with descriptions of the damage
    // otherwise.
    const QString integrity = db.queryText(QStringLiteral("PRAGMA integrity_check"));
    if (integrity != QLatin1String("ok")) {
        std::fprintf(stderr, "%s: integrity check: %s\n", what, qPrintable(integrity));
        return false;
    }
    return true;
}

bool firstOpens(const QString& dir, int rounds)
{
    int failures = 0;
    for (int round = 1; round <= rounds; ++round) {
        // A folder per round gives the children a file that does not exist yet; the count of three
        // below depends on that.
        const QString folder = dir + QStringLiteral("/open-%1").arg(round);
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/Ostrabel.sqlite");
        // The 300 ms let the children start and reach waitUntil. A child that gets there later
        // skips the wait and opens late, which weakens the collision but not the checks.
        const QString at = QString::number(QDateTime::currentMSecsSinceEpoch() + 300);
        // The parentheses select the count constructor: three copies of one argument list, since
        // the openers need no index.
        std::vector<QStringList> arguments(
            3, { QStringLiteral("--open-child"), QStringLiteral("--store"), path, QStringLiteral("--at"), at });
        if (!runChildren(arguments, "first opens", round) || !intact(path, "first opens")) {
            ++failures;
            continue;
        }
        ReceiptStore store(QStringLiteral("iCloud.concurrency"), toolStoreEnvironment(path));
        const auto stored = blockingWait(store.loadAll()).size();
        if (stored != 3) {
            std::fprintf(stderr, "first opens round %d: %lld receipts stored, 3 expected\n", round,
                static_cast<long long>(stored));
            ++failures;
        }
    }
    std::printf("first opens: %d rounds of 3 processes, %d failed\n", rounds, failures);
    return failures == 0;
}

bool savers(const QString& dir, int saves)
{
    constexpr int kSavers = 4;
    const QString path = dir + QStringLiteral("/savers/Ostrabel.sqlite");
    QDir().mkpath(dir + QStringLiteral("/savers"));
    {
        // Opened and closed again before the savers start, so they meet a finished file and the
        // race to create it stays with firstOpens.
        ReceiptStore store(QStringLiteral("iCloud.concurrency"), toolStoreEnvironment(path)); // an existing file
    }
    const QString at = QString::number(QDateTime::currentMSecsSinceEpoch() + 500);
    std::vector<QStringList> arguments;
    for (int index = 0; index < kSavers; ++index) {
        arguments.push_back({ QStringLiteral("--save-child"), QStringLiteral("--store"), path,
            QStringLiteral("--index"), QString::number(index), QStringLiteral("--saves"), QString::number(saves),
            QStringLiteral("--at"), at });
    }
    if (!runChildren(arguments, "savers", 1) || !intact(path, "savers"))
        return false;

    ReceiptStore store(QStringLiteral("iCloud.concurrency"), toolStoreEnvironment(path));
    QHash<QUuid, ReceiptDocument> stored;
    for (const ReceiptDocument& document : blockingWait(store.loadAll()))
        stored.insert(document.id, document);
    int expected = 0;
    for (int index = 0; index < kSavers; ++index) {
        for (int k = 0; k < saves; ++k) {
            // A receipt remains if its step saved it and the next step did not delete it. The test
            // k + 1 < saves matters at the end: with 6 saves step 6 never runs, so receipt 5
            // stays. With 40 saves there are five delete steps, leaving 30 receipts per saver and
            // 120 in all.
            const bool present = !deletedBySaver(k) && !(k + 1 < saves && deletedBySaver(k + 1));
            const auto found = stored.constFind(receiptId(index, k));
            if (present != (found != stored.constEnd())) {
                std::fprintf(
                    stderr, "savers: receipt %d of saver %d is %s\n", k, index, present ? "missing" : "still there");
                return false;
            }
            if (!present)
                continue;
            ++expected;
            // Deleting one receipt must not take a page that others share. Saver 0 deletes receipt
            // 5, which had page 0, while receipt 4 of saver 1 has the same page and must still
            // read back.
            if (!found->sourceImageData || found->sourceImageData->bytes() != page((index + k) % kPages)) {
                std::fprintf(stderr, "savers: the page of receipt %d of saver %d does not read back\n", k, index);
                return false;
            }
        }
    }
    // The loops look up expected ids only; the total also catches receipts stored under other ids.
    if (stored.size() != expected) {
        std::fprintf(
            stderr, "savers: %lld receipts stored, %d expected\n", static_cast<long long>(stored.size()), expected);
        return false;
    }
    std::printf("savers: %d processes, %d saves each, %d receipts intact with their pages\n", kSavers, saves, expected);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (printedUsage(argc, argv, "store-concurrency-test [--rounds N] [--saves M] [--dir DIR]"))
        return 0;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const ToolArguments options(args);
    const QString store = options.value(QStringLiteral("--store"), QString());
    const qint64 at = options.value(QStringLiteral("--at"), QStringLiteral("0")).toLongLong();
    // The child modes return before the temporary directory is made, so a child works only on the
    // file named by its driver.
    if (options.has(QStringLiteral("--open-child")))
        return openChild(store, at);
    if (options.has(QStringLiteral("--save-child"))) {
        return saveChild(store, options.value(QStringLiteral("--index"), QStringLiteral("0")).toInt(),
            options.value(QStringLiteral("--saves"), QStringLiteral("40")).toInt(), at);
    }
    // Lives until main returns, then removes itself with the stores in it. A directory given by
    // --dir is left in place.
    QTemporaryDir temporary;
    const QString dir = options.value(QStringLiteral("--dir"), temporary.path());
    QDir().mkpath(dir);
    // Both results are computed before they are combined, so the savers run even when a first open
    // failed.
    const bool opens = firstOpens(dir, options.value(QStringLiteral("--rounds"), QStringLiteral("20")).toInt());
    const bool saved = savers(dir, options.value(QStringLiteral("--saves"), QStringLiteral("40")).toInt());
    return opens && saved ? 0 : 1;
}
