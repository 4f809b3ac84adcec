// Measures the receipt store:
//   - loadAll() over a library of receipts with five items, two of 40 tags and one of 20 folders
//     each: the first load of a process and the median of later ones, against reading the same
//     rows and columns with SQLite directly in the same process (the engine's own cost), and the
//     longest time the calling thread's event loop stands still during a read (and apart from
//     it, the time to free a read's list on that thread);
//   - the same over a library with a 1 MB page image per receipt;
//   - single saves.
//
//   bench-store [--receipts N] [--dir DIR] [--case library|images]
//
// Libraries are built once in DIR (kept when DIR is given) and every measurement runs in a child
// process of its own, so that neither the memory nor the warm caches of one carry into the next.
#include "Ostrabel/Storage/ReceiptStore.h"
#include "Platform/BlockingWait.h"
#include "tools/BenchLibrary.h"
#include "tools/StoreToolSupport.h"
#include "tools/ToolUsage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kFolders = 20;
constexpr int kTags = 40;
constexpr int kWarmRuns = 5;

int build(const QString& path, int receipts, bool withImages)
{
    ReceiptStore store(QStringLiteral(OSTRABEL_CLOUD_CONTAINER), toolStoreEnvironment(path));
    QList<QUuid> folders;
    for (int i = 0; i < kFolders; ++i) {
        Folder folder;
        folder.name = QStringLiteral("Folder %1").arg(i);
        blockingWait(store.save(folder));
        folders << folder.id;
    }
    QList<QUuid> tags;
    for (int i = 0; i < kTags; ++i)
        tags << blockingWait(store.ensureTag(QStringLiteral("tag %1").arg(i)));
    QElapsedTimer timer;
    timer.start();
    for (int n = 0; n < receipts; ++n) {
        ReceiptDocument document = makeReceipt(n, withImages);
        document.folderId = folders[n % folders.size()];
        document.tagIds = { tags[n % tags.size()], tags[(n * 7 + 3) % tags.size()] };
        blockingWait(store.save(document));
    }
    std::printf("  built %d receipts in %.1f s (%.2f ms per save)\n", receipts, timer.elapsed() / 1000.0,
        double(timer.elapsed()) / receipts);
    return 0;
}

// Every row and column that loadAll() reads, stepped through with the engine's own accessors and
// nothing built from them: the floor that the store's read is compared with.
std::int64_t readDirectly(sqlite3* db)
{
    static const char* const queries[] = {
        "SELECT pk, id, createdAt, updatedAt, merchantName, merchantNameTranslated, purchaseDate, currencyCode, "
        "billNumber, paymentBarcode, paymentMethod, recognizedSubtotal, recognizedTotal, notes, notesTranslated, "
        "sourceImageData, thumbnailData, ocrRawText, ocrRawTextTranslated, ocrLanguageCode, translationLanguageCode, "
        "folderId, tax, tip, fees FROM ReceiptDocument ORDER BY createdAt DESC, pk",
        "SELECT document, id, name, nameTranslated, quantity, unitPrice, sortIndex, groupId, confidence, "
        "isLowConfidence FROM ReceiptItem ORDER BY pk",
        "SELECT ReceiptDocument, Tag FROM ReceiptDocument_tags ORDER BY ReceiptDocument, Tag",
        "SELECT pk, id FROM Tag",
    };
    std::int64_t checksum = 0;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const char* sql : queries) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "bench-store: %s\n", sqlite3_errmsg(db));
            std::exit(1);
        }
        const int columns = sqlite3_column_count(statement);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(statement, c)) {
                case SQLITE_INTEGER:
                    checksum += sqlite3_column_int64(statement, c);
                    break;
                case SQLITE_FLOAT:
                    checksum += static_cast<std::int64_t>(sqlite3_column_double(statement, c));
                    break;
                case SQLITE_TEXT:
                    checksum += sqlite3_column_text(statement, c)[0] + sqlite3_column_bytes(statement, c);
                    break;
                case SQLITE_BLOB:
                    checksum += sqlite3_column_bytes(statement, c);
                    break;
                default:
                    break;
                }
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return checksum;
}

struct Timings {
    double firstMs = 0;
    double warmMs = 0;
    qint64 count = 0;
};

// `read` once cold and kWarmRuns times warm; `release` (outside the timing) drops what the
// previous read returned.
template <class Read, class Release> Timings timeReads(Read read, Release release)
{
    Timings timings;
    QList<double> warm;
    for (int run = 0; run <= kWarmRuns; ++run) {
        release();
        QElapsedTimer timer;
        timer.start();
        timings.count = read();
        const double ms = timer.nsecsElapsed() / 1e6;
        if (run == 0)
            timings.firstMs = ms;
        else
            warm << ms;
    }
    timings.warmMs = median(warm);
    return timings;
}

int measureDirect(const QString& path, const QString& caseName)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "bench-store: cannot open %s\n", qPrintable(path));
        return 1;
    }
    const Timings timings = timeReads([db] { return readDirectly(db); }, [] {});
    std::printf("RESULT %s reader=sqlite first_ms=%.1f warm_median_ms=%.1f\n", qPrintable(caseName), timings.firstMs,
        timings.warmMs);
    sqlite3_close(db);
    return 0;
}

int measureStore(const QString& path, const QString& caseName, bool withImages)
{
    const qint64 rssBefore = statusValue("VmRSS:");
    ReceiptStore store(QStringLiteral(OSTRABEL_CLOUD_CONTAINER), toolStoreEnvironment(path));
    QList<ReceiptDocument> kept;
    qint64 rssHeld = 0;
    const Timings timings = timeReads(
        [&] {
            kept = blockingWait(store.loadAll());
            return kept.size();
        },
        [&] {
            if (rssHeld == 0 && !kept.isEmpty())
                rssHeld = statusValue("VmRSS:");
            kept = QList<ReceiptDocument>();
        });
    const qint64 peak = statusValue("VmHWM:");
    // Freeing a read's list on the calling thread (as a window does when a reload replaces it),
    // timed apart from the read.
    QElapsedTimer releasing;
    releasing.start();
    kept = QList<ReceiptDocument>();
    const double releaseMs = releasing.nsecsElapsed() / 1e6;
    // How long the calling thread's event loop stood still during one more read: a timer due
    // every millisecond notes the longest gap between its ticks.
    QElapsedTimer sinceTick;
    double longestGapMs = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longestGapMs = std::max(longestGapMs, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    ticks.start(1);
    sinceTick.start();
    kept = blockingWait(store.loadAll());
    longestGapMs = std::max(longestGapMs, sinceTick.nsecsElapsed() / 1e6);
    ticks.stop();
    std::printf("RESULT %s reader=store receipts=%lld first_ms=%.1f warm_median_ms=%.1f us_per_receipt=%.2f "
                "calling_thread_longest_stall_ms=%.1f freeing_the_list_ms=%.1f rss_start_kb=%lld "
                "rss_holding_list_kb=%lld rss_peak_kb=%lld\n",
        qPrintable(caseName), static_cast<long long>(timings.count), timings.firstMs, timings.warmMs,
        timings.count ? timings.warmMs * 1000.0 / double(timings.count) : 0.0, longestGapMs, releaseMs, rssBefore,
        rssHeld, peak);

    // Single saves: an edit of a loaded receipt, a new receipt, and (with images) a new receipt with a new page.
    QList<double> edit, fresh, freshPage;
    QList<QUuid> added;
    for (int i = 0; i < std::min<qsizetype>(30, kept.size()); ++i) {
        ReceiptDocument d = kept[i];
        d.notes = QStringLiteral("edited %1").arg(i);
        QElapsedTimer timer;
        timer.start();
        blockingWait(store.save(d));
        edit << timer.nsecsElapsed() / 1e6;

        ReceiptDocument n = makeReceipt(1000000 + i, false);
        timer.restart();
        blockingWait(store.save(n));
        fresh << timer.nsecsElapsed() / 1e6;
        added << n.id;
        if (withImages) {
            ReceiptDocument p = makeReceipt(2000000 + i, true);
            timer.restart();
            blockingWait(store.save(p));
            freshPage << timer.nsecsElapsed() / 1e6;
            added << p.id;
        }
    }
    // The library keeps its size from run to run.
    for (const QUuid& id : added)
        blockingWait(store.deleteReceipt(id));
    std::printf("RESULT %s save_edit_median_ms=%.2f save_new_median_ms=%.2f", qPrintable(caseName), median(edit),
        median(fresh));
    if (withImages)
        std::printf(" save_new_with_1MB_page_median_ms=%.2f", median(freshPage));
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (printedUsage(argc, argv, "bench-store [--receipts N] [--dir DIR] [--case library|images]"))
        return 0;
    QCoreApplication app(argc, argv);
    const ToolArguments options(app.arguments());
    const int receipts = options.value(QStringLiteral("--receipts"), QStringLiteral("10000")).toInt();
    const QString mode = options.value(QStringLiteral("--mode"), QString());
    const QString caseName = options.value(QStringLiteral("--case"), QString());
    const QString path = options.value(QStringLiteral("--store"), QString());
    const bool withImages = caseName == QLatin1String("images");
    if (mode == QLatin1String("build"))
        return build(path, receipts, withImages);
    if (mode == QLatin1String("measure"))
        return measureStore(path, caseName, withImages);
    if (mode == QLatin1String("direct"))
        return measureDirect(path, caseName);

    QTemporaryDir temporary;
    const QString dir = options.value(QStringLiteral("--dir"), temporary.path());
    const QStringList cases = caseName.isEmpty() ? QStringList { QStringLiteral("library"), QStringLiteral("images") }
                                                 : QStringList { caseName };
    std::printf("bench-store: %d receipts with 5 items, 2 tags and a folder each, libraries in %s\n", receipts,
        qPrintable(dir));
    for (const QString& name : cases) {
        const QString folder = dir + u'/' + name + u'-' + QString::number(receipts);
        const QString store = folder + QStringLiteral("/Ostrabel.sqlite");
        QDir().mkpath(folder);
        std::printf("case %s\n", qPrintable(name));
        std::fflush(stdout);
        auto run = [&](const QString& childMode, QStringList extra = {}) {
            return QProcess::execute(app.applicationFilePath(),
                QStringList { QStringLiteral("--mode"), childMode, QStringLiteral("--case"), name,
                    QStringLiteral("--store"), store }
                    + extra);
        };
        if (!QFile::exists(store)) {
            if (const int rc
                = run(QStringLiteral("build"), { QStringLiteral("--receipts"), QString::number(receipts) }))
                return rc;
        }
        if (const int rc = run(QStringLiteral("direct")))
            return rc;
        if (const int rc = run(QStringLiteral("measure")))
            return rc;
    }
    return 0;
}
