// Measures the cloud mirror against a PostgreSQL server of its own (durable, on this machine):
//   1. the first mirror of a library of N receipts with K KiB page images to an empty account,
//      in a process of its own (its time and peak resident memory), against loading the same
//      rows and bytes with one COPY per table through psql;
//   2. the time from a save on one installation to the remote-change notification on another
//      (median over R saves);
//   3. a new installation's first sync of that library: its time and resident memory, measured
//      in a process of its own (page images stay on the server until shown).
// Usage: bench-mirror [--receipts N] [--page-kib K] [--rounds R]
#include "Ostrabel/Storage/ReceiptStore.h"
#include "Platform/BlockingWait.h"
#include "Platform/CloudServices.h"
#include "Platform/PersistentContainer.h"
#include "Platform/StoreNotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "tests/support/PostgresServer.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>

#include "tools/ToolUsage.h"
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Used both as the name the stores are opened with and as the service that main adds to the
// server's service file; the two must stay the same.
const QString kService = QStringLiteral("iCloud.bench");

ReceiptStoreEnvironment environmentFor(const QString& path)
{
    ReceiptStoreEnvironment environment;
    environment.storeFilePath = path;
    environment.defaults = std::make_shared<MemoryUserDefaults>();
    // Log lines must stay off standard output: in the child processes that stream carries the one
    // line of figures that the parent splits at spaces.
    environment.log = [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); };
    return environment;
}

std::unique_ptr<ReceiptStore> openStore(const QString& path, bool mirrored)
{
    ReceiptStoreEnvironment environment = environmentFor(path);
    // The answer decides the kind of store: a value turns mirroring on, no value keeps the library
    // local. Step 1 needs both kinds on the same file, first local to fill it, then mirrored to
    // export it.
    environment.entitlement = [mirrored](const QString&) {
        return mirrored ? std::optional<QVariant>(QStringList { QStringLiteral("CloudKit") }) : std::nullopt;
    };
    return std::make_unique<ReceiptStore>(kService, environment);
}

ReceiptDocument receipt(int n, qsizetype pageBytes)
{
    ReceiptDocument document;
    document.merchantName = QStringLiteral("Merchant %1").arg(n);
    document.currencyCode = QStringLiteral("EUR");
    document.ocrRawText = QStringLiteral("MERCHANT %1\nMILK 1.25\nBREAD 2.10\nTOTAL 3.35").arg(n);
    for (int i = 0; i < 5; ++i) {
        ReceiptItem item;
        item.name = QStringLiteral("Item %1").arg(i);
        item.quantity = 1 + i;
        item.unitPrice = *Decimal::fromString("1.25");
        document.items << item;
    }
    // With `--page-kib 0` the receipts carry no page at all, which leaves only the rows to be
    // measured.
    if (pageBytes > 0) {
        // The buffer starts uninitialized and is filled in whole 32-bit words, so `pageBytes` must
        // be a multiple of 4. The caller passes KiB times 1024, which is. The seed is the
        // receipt's number plus one, so a page has the same bytes in every run.
        QByteArray page(pageBytes, Qt::Uninitialized);
        QRandomGenerator generator(static_cast<quint32>(n + 1));
        generator.fillRange(reinterpret_cast<quint32*>(page.data()), pageBytes / 4);
        document.sourceImageData = Blob(page);
    }
    return document;
}

// Polls `done`, running the event loop between checks so that handlers which change the condition
// can be called. The condition is tested before the clock, so one that already holds succeeds even
// with a timeout of 0.
bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Waits for the container's next ended event of that type.
bool waitForEnded(
    PersistentContainer& container, CloudMirroringEvent::Type type, int timeoutMs, bool* succeeded = nullptr)
{
    bool ended = false;
    // Connection context for the lambda below, which captures locals by reference. It is destroyed
    // on return, before `ended`, and that disconnects the lambda; without it a later event would
    // write to variables that no longer exist.
    QObject receiver;
    QObject::connect(&StoreNotificationCenter::defaultCenter(), &StoreNotificationCenter::cloudEventChanged, &receiver,
        [&](const StoreNotification& notification) {
            const auto event
                = notification.userInfo.value(cloudMirroringEventUserInfoKey()).value<CloudMirroringEvent>();
            // Several stores can be open in one process (A is while B is waited for), so the
            // sender is compared too. An event without an end date is still under way and is
            // passed over. On a timeout `succeeded` is left untouched, so the caller has to
            // initialize it.
            if (notification.object == &container && event.type == type && event.endDate) {
                ended = true;
                if (succeeded)
                    *succeeded = event.succeeded;
            }
        });
    return waitUntil([&] { return ended; }, timeoutMs);
}

// Reads one figure from the process's status; `field` includes the colon. For "VmRSS:" a line such
// as "VmRSS:   5120 kB" is cut to "5120 kB" and then to 5120. VmRSS is the resident memory now,
// VmHWM its peak since the process started. A field that is not found gives 0.
qint64 kibibytesOf(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// Counts the files directly in the folder, not those in subfolders. A folder that does not exist
// counts as 0.
int countFiles(const QString& directory)
{
    int count = 0;
    for (QDirIterator it(directory, QDir::Files); it.hasNext(); it.next())
        ++count;
    return count;
}

// The child process of step 1: the time to the end of the first export, whether it succeeded,
// and the peak resident memory.
int firstExport(const QString& path)
{
    // Taken before the store is opened, so that the peak can be set against what the bare process
    // already uses.
    const qint64 before = kibibytesOf("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    auto store = openStore(path, true);
    bool succeeded = false;
    const bool ended = waitForEnded(store->container(), CloudMirroringEvent::Type::exporting, 1200000, &succeeded);
    // Four fields in the order main reads them: milliseconds, 1 or 0 for success, peak KiB, KiB at
    // start. A failed or timed-out export still exits with 0 and is told by the second field.
    std::printf("%lld %d %lld %lld\n", static_cast<long long>(timer.elapsed()), ended && succeeded ? 1 : 0,
        static_cast<long long>(kibibytesOf("VmHWM:")), static_cast<long long>(before));
    return 0;
}

// The child process of step 3.
int firstSync(const QString& path)
{
    const qint64 before = kibibytesOf("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    auto store = openStore(path, true);
    if (!waitForEnded(store->container(), CloudMirroringEvent::Type::importing, 600000))
        return 1;
    // The timer runs on after this reading, so the second figure printed covers the sync and the
    // loading together: 3000 ms of sync and 500 ms of loading print as 3000 and 3500.
    const qint64 syncMs = timer.elapsed();
    const QList<ReceiptDocument> all = blockingWait(store->loadAll());
    std::printf("%lld %lld %lld %lld %d %lld\n", static_cast<long long>(syncMs),
        static_cast<long long>(timer.elapsed()), static_cast<long long>(kibibytesOf("VmHWM:")),
        static_cast<long long>(before), countFiles(path + QStringLiteral("-external")),
        static_cast<long long>(all.size()));
    return 0;
}

// Connects through the socket folder as the administrator, whom the cluster lets in there without
// a password. `-X` skips the user's psqlrc. A backslash command has to be the whole of a `-c`
// string, so each \copy takes a call of its own.
bool runPsql(const PostgresServer& server, const QString& database, const QString& command)
{
    QProcess psql;
    psql.start(QStringLiteral("psql"),
        { QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
            QStringLiteral("-h"), server.socketDirectory(), QStringLiteral("-p"), QString::number(server.port()),
            QStringLiteral("-U"), QString::fromLatin1(PostgresServer::kAdmin), QStringLiteral("-d"), database,
            QStringLiteral("-c"), command });
    psql.waitForFinished(-1);
    if (psql.exitCode() != 0)
        std::fprintf(stderr, "psql: %s\n", psql.readAllStandardError().constData());
    return psql.exitCode() == 0;
}

} // namespace

// The steps build on each other: step 1 fills library A and mirrors it to the server, step 2 edits
// receipts in A and watches B, and step 3 syncs C from what the server then holds. A failed
// export, sync or wait ends the run with 1; a failed COPY is only marked in the printed line.
int main(int argc, char** argv)
{
    if (printedUsage(argc, argv, "bench-mirror [--receipts N] [--page-kib K] [--rounds R]"))
        return 0;
    QCoreApplication app(argc, argv);
    const ToolArguments arguments(app.arguments());
    // The program starts itself again with these two options, each followed by a store path. They
    // are handled before the server is created, since a child has to use its parent's server. It
    // finds it through PGSERVICEFILE and PGPASSFILE, which the server object sets and child
    // processes inherit.
    if (arguments.has(QStringLiteral("--first-sync")))
        return firstSync(arguments.value(QStringLiteral("--first-sync")));
    if (arguments.has(QStringLiteral("--first-export")))
        return firstExport(arguments.value(QStringLiteral("--first-export")));
    const int receipts = arguments.intValue(QStringLiteral("--receipts"), 1000);
    const int pageKiB = arguments.intValue(QStringLiteral("--page-kib"), 1024);
    const int rounds = arguments.intValue(QStringLiteral("--rounds"), 30);

    // Durable, so flushes to disk are part of both the mirror's time and COPY's.
    PostgresServer server(true);
    if (!server.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errors()));
        return 1;
    }
    server.addAccount(kService, QStringLiteral("bench"), QStringLiteral("bench-Secret-1"));
    QTemporaryDir dir;
    const QString pathA = dir.path() + QStringLiteral("/a/Ostrabel.sqlite");
    const QString pathB = dir.path() + QStringLiteral("/b/Ostrabel.sqlite");
    const QString pathC = dir.path() + QStringLiteral("/c/Ostrabel.sqlite");
    for (const QString& path : { pathA, pathB, pathC })
        QDir().mkpath(QFileInfo(path).absolutePath());

    std::printf("library: %d receipts, %d KiB page each\n", receipts, pageKiB);
    {
        // Filled without mirroring, so that the whole library is still waiting when the exporter
        // opens it. The block closes this store before the child process opens the same file.
        auto local = openStore(pathA, false);
        for (int n = 0; n < receipts; ++n)
            blockingWait(local->save(receipt(n, qsizetype(pageKiB) * 1024)));
    }

    // 1. The first mirror: from opening the mirrored store to the end of its first export, in a
    // process of its own so that its peak memory is the export's.
    QProcess exporter;
    exporter.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--first-export"), pathA });
    exporter.waitForFinished(-1);
    const QList<QByteArray> exported = exporter.readAllStandardOutput().trimmed().split(' ');
    if (exporter.exitCode() != 0 || exported.size() != 4) {
        std::fprintf(stderr, "the first export failed: %s\n", exporter.readAllStandardError().constData());
        return 1;
    }
    std::printf("first export: peak resident memory %.1f MiB (%.1f MiB at start)\n", exported[2].toLongLong() / 1024.0,
        exported[3].toLongLong() / 1024.0);
    if (exported[1] != "1") {
        std::fprintf(stderr, "the first export did not succeed (%s ms)\n", exported[0].constData());
        return 1;
    }
    const double mirrorSeconds = exported[0].toLongLong() / 1000.0;
    QElapsedTimer timer;
    // Opened only after the exporter has exited. It stays open through the COPY measurement and
    // makes the saves of step 2.
    auto a = openStore(pathA, true);

    // The same rows and bytes, one COPY per table, into an empty copy of the schema.
    QTemporaryDir dumps;
    const QStringList tables { QStringLiteral("accounts"), QStringLiteral("transactions"), QStringLiteral("records"),
        QStringLiteral("assets") };
    // Writing the dump files is preparation and is not timed. \copy reads and writes files on the
    // client's side, so this folder need not be accessible to the server's own user.
    for (const QString& table : tables) {
        runPsql(server, QStringLiteral("ostrabel"),
            QStringLiteral("\\copy ostrabel.%1 TO '%2/%1.copy' (FORMAT binary)").arg(table, dumps.path()));
    }
    server.admin()->exec(QStringLiteral("CREATE DATABASE copytarget TEMPLATE template0"));
    runPsql(server, QStringLiteral("copytarget"), QStringLiteral("CREATE SCHEMA ostrabel"));
    runPsql(server, QStringLiteral("ostrabel"), QStringLiteral("SELECT 1"));
    {
        // The schema alone, from the mirror's database.
        QProcess dump;
        dump.start(QString::fromLatin1(PostgresServer::kBinaries) + QStringLiteral("/pg_dump"),
            { QStringLiteral("-s"), QStringLiteral("-n"), QStringLiteral("ostrabel"), QStringLiteral("-h"),
                server.socketDirectory(), QStringLiteral("-p"), QString::number(server.port()), QStringLiteral("-U"),
                QString::fromLatin1(PostgresServer::kAdmin), QStringLiteral("-f"),
                dumps.path() + QStringLiteral("/schema.sql"), QStringLiteral("ostrabel") });
        dump.waitForFinished(-1);
        // The dump of a named schema creates that schema itself, so the empty one made above has
        // to go before the file is loaded.
        runPsql(server, QStringLiteral("copytarget"), QStringLiteral("DROP SCHEMA ostrabel"));
        QProcess load;
        load.start(QStringLiteral("psql"),
            { QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-h"), server.socketDirectory(),
                QStringLiteral("-p"), QString::number(server.port()), QStringLiteral("-U"),
                QString::fromLatin1(PostgresServer::kAdmin), QStringLiteral("-d"), QStringLiteral("copytarget"),
                QStringLiteral("-f"), dumps.path() + QStringLiteral("/schema.sql") });
        load.waitForFinished(-1);
    }
    QStringList copies;
    for (const QString& table : tables)
        copies << QStringLiteral("\\copy ostrabel.%1 FROM '%2/%1.copy' (FORMAT binary)").arg(table, dumps.path());
    // Restarted here so that only the loading counts, not the dumps or the setup of the target
    // database.
    timer.restart();
    bool copied = true;
    // The call stands before `&& copied`, so the remaining tables are still loaded after one has
    // failed.
    for (const QString& copy : copies)
        copied = runPsql(server, QStringLiteral("copytarget"), copy) && copied;
    const double copySeconds = timer.elapsed() / 1000.0;
    std::printf("first mirror: %.2f s; COPY per table through psql: %.2f s%s; ratio %.2f\n", mirrorSeconds, copySeconds,
        copied ? "" : " (failed)", mirrorSeconds / copySeconds);

    // 2. From a save on A to B's remote-change notification.
    cloud::registerForRemoteNotifications();
    auto b = openStore(pathB, true);
    // B's first import has to end before the rounds begin; otherwise its changes could be taken
    // for the answer to a save.
    if (!waitForEnded(b->container(), CloudMirroringEvent::Type::importing, 600000))
        return 1;
    int remoteChanges = 0;
    QObject receiver;
    // Notifications for other stores, A's own among them, add 0; one for B's path adds 1.
    QObject::connect(&StoreNotificationCenter::defaultCenter(), &StoreNotificationCenter::storeRemoteChange, &receiver,
        [&](const QString& path) { remoteChanges += path == pathB; });
    QList<double> latencies;
    const QList<ReceiptDocument> all = blockingWait(a->loadAll());
    // Each round edits a different receipt, so the library's size also limits the rounds: 30
    // rounds on 12 receipts make 12 saves.
    for (int round = 0; round < rounds && round < all.size(); ++round) {
        ReceiptDocument edited = all[round];
        edited.merchantName += QStringLiteral(" (edited)");
        // Read before the save, so a notification that arrives while the save is still being
        // waited for counts as well.
        const int before = remoteChanges;
        QElapsedTimer latency;
        latency.start();
        blockingWait(a->save(edited));
        if (!waitUntil([&] { return remoteChanges > before; }, 10000)) {
            std::fprintf(stderr, "no remote change on B\n");
            return 1;
        }
        latencies << latency.nsecsElapsed() / 1e6;
        // The pause falls after the sample is taken and so is not part of it. Notifications that
        // arrive late are handled here, before the next round reads its starting count.
        QThread::msleep(50);
        QCoreApplication::processEvents();
    }
    std::sort(latencies.begin(), latencies.end());
    // With no receipts or no rounds there are no samples, and the median, first and last must not
    // be read. For 30 saves the median is the 16th smallest.
    if (!latencies.isEmpty()) {
        std::printf("save on A to remote change on B: median %.1f ms, min %.1f ms, max %.1f ms over %lld saves\n",
            latencies[latencies.size() / 2], latencies.first(), latencies.last(),
            static_cast<long long>(latencies.size()));
    }
    // Both stores are closed before step 3, so their mirroring does not compete with the child for
    // the server.
    b.reset();
    a.reset();

    // 3. A new installation's first sync, in a process of its own.
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--first-sync"), pathC });
    child.waitForFinished(-1);
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    // The child exits with 1 and prints no figures when its import does not end in time; the count
    // of six also guards the indexes used below.
    if (child.exitCode() != 0 || figures.size() != 6) {
        std::fprintf(stderr, "the first sync failed: %s\n", child.readAllStandardError().constData());
        return 1;
    }
    std::printf(
        "first sync of a new installation: %s ms to the end of its import (%s ms with loading all %s receipts); "
        "peak resident memory %.1f MiB (%.1f MiB at start); page files fetched: %s\n",
        figures[0].constData(), figures[1].constData(), figures[5].constData(), figures[2].toLongLong() / 1024.0,
        figures[3].toLongLong() / 1024.0, figures[4].constData());
    return 0;
}
