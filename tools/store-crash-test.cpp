// Crash test of the receipt store. A child process saves, edits and deletes receipts in a fixed
// sequence and reports each operation that returned; the driver kills it with SIGKILL at a random
// moment, then checks that the file passes SQLite's integrity check and that the library holds
// exactly the effect of every reported operation (plus, possibly, the one that was under way), and
// that reopening it leaves exactly the page files that its rows refer to.
//
//   store-crash-test [--runs N] [--dir DIR] [--seed S]
//   store-crash-test --child --store FILE --start K     (used by the driver)
#include "Ostrabel/Storage/ReceiptStore.h"
#include "Platform/BlockingWait.h"
#include "Platform/SqliteDatabase.h"
#include "tools/StoreToolSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include "tools/ToolUsage.h"
#include <csignal>
#include <cstdio>
#include <optional>

namespace {

// Fixed, so that the driver and each restarted child give step k the same receipt id.
const QUuid kNamespace = QUuid::fromString(QStringLiteral("6F1B1B59-7D7E-4B0C-9C55-8C3E0A7D2B11"));

QUuid receiptId(int k)
{
    return QUuid::createUuidV5(kNamespace, QString::number(k));
}

// Repeatable from seed and size, which lets the driver rebuild the exact bytes that a killed child
// was saving.
QByteArray page(int seed, int size)
{
    QByteArray bytes(size, '\0');
    quint32 x = 0x9E3779B9u ^ static_cast<quint32>(seed);
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

// Depends on k alone, with no clock or random value, because child and driver build the document
// separately and the results are compared. Quotes, a semicolon and non-ASCII text in the name have
// to survive storage unchanged.
ReceiptDocument created(int k)
{
    ReceiptDocument d;
    d.id = receiptId(k);
    d.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000000LL + k, Qt::UTC);
    d.updatedAt = d.createdAt;
    d.merchantName = QStringLiteral("Shop \"%1\"; ünïcødé 🧾").arg(k);
    d.currencyCode = QStringLiteral("EUR");
    // arg() replaces each occurrence of the marker, so it can follow repeated(): k = 8 gives two
    // lines, both "note 8".
    d.notes = QStringLiteral("note %1\n").repeated(1 + k % 7).arg(k);
    for (int i = 0; i < 1 + k % 4; ++i) {
        ReceiptItem item;
        item.id = QUuid::createUuidV5(kNamespace, QStringLiteral("%1/%2").arg(k).arg(i));
        item.name = QStringLiteral("item %1").arg(i);
        item.quantity = i + 1;
        item.unitPrice = *Decimal::fromString(QStringLiteral("%1.%2").arg(k % 50).arg(i));
        item.sortIndex = i;
        d.items << item;
    }
    // One receipt in three has a page, of 70000 to 299999 bytes. For k = 3 the size is 70000 +
    // 23757 = 93757.
    if (k % 3 == 0)
        d.sourceImageData = Blob(page(k, 70000 + (k * 7919) % 230000));
    return d;
}

// Starts from the receipt of step k - 2 and keeps its id. That step need not have created it: step
// 9 is a removal, so step 11 saves receipt 9 for the first time. Updates therefore have to work as
// insert or replace, in the store as in apply().
ReceiptDocument edited(int k)
{
    ReceiptDocument d = created(k - 2);
    d.merchantName += QStringLiteral(" (edited %1)").arg(k);
    if (!d.items.isEmpty())
        d.items.removeFirst();
    if (k % 2 == 0)
        d.sourceImageData = Blob(page(k, 100000));
    else
        d.sourceImageData.reset();
    return d;
}

enum class Kind { create, update, remove };

// The order of the tests decides: 19 meets both conditions and is an update. Removals thus fall on
// 9, 29, 49 and so on, and take receipts 4, 24 and 44, which were create steps and are not touched
// by updates.
Kind kindOf(int k)
{
    if (k % 4 == 3)
        return Kind::update;
    if (k % 10 == 9)
        return Kind::remove;
    return Kind::create;
}

using State = QMap<QUuid, ReceiptDocument>;

// The driver's model of one step. It must stay in line with the switch in child(), or a sound
// store would be reported as different. Removing an absent id changes nothing.
void apply(State& state, int k)
{
    switch (kindOf(k)) {
    case Kind::create:
        state.insert(receiptId(k), created(k));
        break;
    case Kind::update: {
        ReceiptDocument d = edited(k);
        state.insert(d.id, d);
        break;
    }
    case Kind::remove:
        state.remove(receiptId(k - 5));
        break;
    }
}

// Has no normal end once the store is open: it goes on until the driver kills it. Code 3 says that
// no store was loaded.
int child(const QString& path, int start)
{
    ReceiptStore store(QStringLiteral("iCloud.crash"), toolStoreEnvironment(path));
    if (store.container().persistentStores().isEmpty())
        return 3;
    for (int k = start;; ++k) {
        switch (kindOf(k)) {
        case Kind::create:
            blockingWait(store.save(created(k)));
            break;
        case Kind::update:
            blockingWait(store.save(edited(k)));
            break;
        case Kind::remove:
            blockingWait(store.deleteReceipt(receiptId(k - 5)));
            break;
        }
        // Printed after the operation has returned, so a reported step must be found in the file
        // later. The flush is needed because output to a pipe is buffered, and SIGKILL would
        // discard reports still in the buffer; the driver would then find more steps committed
        // than the one it allows for.
        std::printf("ok %d\n", k);
        std::fflush(stdout);
    }
}

// Compares the stored library with a state; returns the first difference, or nothing.
std::optional<QString> difference(const QList<ReceiptDocument>& stored, const State& state)
{
    // With equal sizes and distinct ids, finding each stored receipt in the state proves that none
    // is missing, so no second loop is needed.
    if (stored.size() != state.size())
        return QStringLiteral("%1 receipts stored, %2 expected").arg(stored.size()).arg(state.size());
    for (const ReceiptDocument& s : stored) {
        auto found = state.find(s.id);
        if (found == state.end())
            return QStringLiteral("unexpected receipt %1").arg(s.id.toString());
        ReceiptDocument expected = *found;
        // Takes the stored time over into the expected copy, which leaves updatedAt out of the
        // comparison.
        expected.updatedAt = s.updatedAt;
        if (!(s == expected))
            return QStringLiteral("receipt %1 differs").arg(s.merchantName);
        // Compares the page contents themselves, so the verdict does not rest on how the
        // documents' equality treats a Blob.
        if (expected.sourceImageData && s.sourceImageData->bytes() != expected.sourceImageData->bytes())
            return QStringLiteral("page of %1 damaged").arg(s.merchantName);
    }
    return std::nullopt;
}

// Page files that no row refers to, or references without their file; nothing when they match.
std::optional<QString> strayPageFiles(const QString& path)
{
    // Columns holding text rather than a blob are taken as references, with the file name as the
    // second field between colons: "a:b:c" would give "b". As a set it counts a file shared by
    // several rows once.
    QSet<QString> referenced;
    SqliteConnection db(path);
    for (const char* sql : { "SELECT sourceImageData FROM ReceiptDocument WHERE typeof(sourceImageData) = 'text'",
             "SELECT thumbnailData FROM ReceiptDocument WHERE typeof(thumbnailData) = 'text'",
             "SELECT receiptIdsData FROM ExpenseReport WHERE typeof(receiptIdsData) = 'text'" }) {
        SqliteStatement statement = db.prepare(QString::fromLatin1(sql));
        while (statement.step())
            referenced.insert(statement.columnText(0).section(u':', 1, 1));
    }
    QSet<QString> files;
    // Hidden files are listed too, so leftovers with a leading dot count as stray; the lock file
    // is the one exception. A missing directory gives an empty list, which matches only if no row
    // refers to a file.
    for (const QString& name : QDir(path + QStringLiteral("-external")).entryList(QDir::Files | QDir::Hidden)) {
        if (name != QLatin1String(".lock"))
            files.insert(name);
    }
    if (files == referenced)
        return std::nullopt;
    return QStringLiteral("%1 page files left that no receipt uses, %2 referenced pages without their file")
        .arg((files - referenced).size())
        .arg((referenced - files).size());
}

// Runs build on each other: file, state and step number carry over, so later kills hit a store
// that has already been through recovery. Returns 0 when the runs pass, 1 when a check fails and 2
// when a child does not start.
int driver(int runs, const QString& dir, quint32 seed)
{
    const QString path = dir + QStringLiteral("/Ostrabel.sqlite");
    // The same seed repeats the sequence of delays, though not the exact step at which a kill
    // lands.
    QRandomGenerator random(seed);
    // Starts empty, so the directory must not already hold a store when the first run begins.
    State state;
    int next = 0;
    int committedTotal = 0;
    int inflightCommitted = 0;
    for (int run = 1; run <= runs; ++run) {
        QProcess process;
        // Keeps error text out of the "ok" lines that are parsed below.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--child"), QStringLiteral("--store"), path, QStringLiteral("--start"),
                QString::number(next) });
        if (!process.waitForStarted()) {
            std::fprintf(stderr, "run %d: child did not start\n", run);
            return 2;
        }
        // Gives 50 to 1249 ms, so a kill may land during opening as well as between or within
        // operations.
        const int delay = 50 + static_cast<int>(random.bounded(1200));
        QThread::msleep(static_cast<unsigned long>(delay));
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        process.waitForFinished(10000);
        // Stands if the child was killed before its first report: no step counts as reported, and
        // step next is the one that may have been under way.
        int acked = next - 1;
        for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
            if (line.startsWith("ok "))
                acked = line.mid(3).toInt();
        }
        const QByteArray errors = process.readAllStandardError();
        // A kill by signal shows as CrashExit. A normal exit, such as code 3, means that the child
        // gave up before the signal.
        if (process.exitStatus() != QProcess::CrashExit) {
            std::fprintf(
                stderr, "run %d: child ended by itself (code %d): %s\n", run, process.exitCode(), errors.constData());
            return 1;
        }

        {
            // Looks at the file before the store opens it again; the block closes this connection
            // first. foreign_key_check returns a row per violation, so an empty answer means none.
            SqliteConnection db(path);
            const QString integrity = db.queryText(QStringLiteral("PRAGMA integrity_check"));
            if (integrity != QLatin1String("ok")) {
                std::fprintf(stderr, "run %d: integrity check: %s\n", run, qPrintable(integrity));
                return 1;
            }
            if (!db.queryText(QStringLiteral("PRAGMA foreign_key_check")).isEmpty()) {
                std::fprintf(stderr, "run %d: foreign key check failed\n", run);
                return 1;
            }
        }
        State acknowledged = state;
        for (int k = next; k <= acked; ++k)
            apply(acknowledged, k);
        // The kill can fall between commit and report, so the step after the last reported one may
        // or may not be in the file. Both outcomes are accepted, but nothing in between.
        State withInflight = acknowledged;
        apply(withInflight, acked + 1);

        // As if the next start came much later: page files of interrupted saves are old enough for
        // the opening's sweep, which must leave exactly the files that rows refer to.
        const QString external = path + QStringLiteral("-external");
        for (const QFileInfo& info : QDir(external).entryInfoList(QDir::Files | QDir::Hidden)) {
            // Qt can set a file's time only while the file is open.
            QFile file(info.absoluteFilePath());
            if (file.open(QIODevice::ReadWrite))
                file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime);
        }
        // Declared inside the loop body, so it is closed again before the next child starts on the
        // same file.
        ReceiptStore store(QStringLiteral("iCloud.crash"), toolStoreEnvironment(path));
        if (store.container().persistentStores().isEmpty()) {
            std::fprintf(stderr, "run %d: the store does not open\n", run);
            return 1;
        }
        if (const auto leftover = strayPageFiles(path)) {
            std::fprintf(stderr, "run %d: %s\n", run, qPrintable(*leftover));
            return 1;
        }
        const QList<ReceiptDocument> stored = blockingWait(store.loadAll());
        // The state that matched becomes the base for the next run. If the step under way would
        // change nothing, both states are equal and it is not counted as committed.
        const auto missing = difference(stored, acknowledged);
        if (!missing) {
            state = acknowledged;
        } else if (!difference(stored, withInflight)) {
            state = withInflight;
            ++inflightCommitted;
        } else {
            std::fprintf(stderr, "run %d (killed after %d ms, last reported operation %d): %s\n", run, delay, acked,
                qPrintable(*missing));
            return 1;
        }
        committedTotal += acked - next + 1;
        std::printf("run %d: killed after %4d ms, %3d operations reported, %4d receipts intact, integrity ok\n", run,
            delay, acked - next + 1, static_cast<int>(stored.size()));
        std::fflush(stdout);
        // Skips the step under way, whose outcome is already settled in state. With next = 10 and
        // 14 reported last, five steps are verified, step 15 was under way and the next child
        // starts at 16.
        next = acked + 2;
    }
    std::printf("store-crash-test: %d runs passed, %d reported operations verified, %d in-flight operations found "
                "committed\n",
        runs, committedTotal, inflightCommitted);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (printedUsage(argc, argv, "store-crash-test [--runs N] [--dir DIR] [--seed S]"))
        return 0;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const ToolArguments options(args);
    // Handled before the temporary directory and the seed, which belong to the driver alone.
    if (options.has(QStringLiteral("--child")))
        return child(options.value(QStringLiteral("--store"), QString()),
            options.value(QStringLiteral("--start"), QStringLiteral("0")).toInt());
    QTemporaryDir temporary;
    const QString dir = options.value(QStringLiteral("--dir"), temporary.path());
    QDir().mkpath(dir);
    // Without --seed a random one is drawn; it is printed below so that the delays can be
    // repeated.
    const quint32 seed
        = options.value(QStringLiteral("--seed"), QString::number(QRandomGenerator::system()->generate())).toUInt();
    std::printf("store-crash-test: seed %u, store in %s\n", seed, qPrintable(dir));
    return driver(options.value(QStringLiteral("--runs"), QStringLiteral("20")).toInt(), dir, seed);
}
