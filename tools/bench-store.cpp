// Measures the receipt store: loadAll() over a library of receipts with five items each, once
// without page images and once with a 1 MB page image per receipt, and single saves.
//
//   bench-store [--receipts N] [--dir DIR]
//
// Each library is built and measured in a child process of its own, so that the resident memory
// of one case does not carry into the other.
#include "Ostrabel/Storage/ReceiptStore.h"
#include "Platform/BlockingWait.h"
#include "tools/BenchLibrary.h"
#include "tools/StoreToolSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include "tools/ToolUsage.h"

namespace {

int build(const QString& path, int receipts, bool withImages)
{
    ReceiptStore store(QStringLiteral(OSTRABEL_CLOUD_CONTAINER), toolStoreEnvironment(path));
    QElapsedTimer timer;
    timer.start();
    for (int n = 0; n < receipts; ++n)
        blockingWait(store.save(makeReceipt(n, withImages)));
    std::printf("  built %d receipts in %.1f s (%.2f ms per save)\n", receipts, timer.elapsed() / 1000.0,
                double(timer.elapsed()) / receipts);
    return 0;
}

int measure(const QString& path, bool withImages)
{
    const qint64 rssBefore = statusValue("VmRSS:");
    ReceiptStore store(QStringLiteral(OSTRABEL_CLOUD_CONTAINER), toolStoreEnvironment(path));
    QList<double> times;
    qint64 rssAfterFirst = 0;
    int count = 0;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        QList<ReceiptDocument> all = blockingWait(store.loadAll());
        times << timer.nsecsElapsed() / 1e6;
        count = static_cast<int>(all.size());
        if (run == 0)
            rssAfterFirst = statusValue("VmRSS:");
    }
    const qint64 rssHeld = statusValue("VmRSS:");
    const qint64 peak = statusValue("VmHWM:");
    std::printf("RESULT %s receipts=%d loadAll_first_ms=%.1f loadAll_median_ms=%.1f rss_start_kb=%lld rss_after_kb=%lld "
                "rss_peak_kb=%lld\n",
                withImages ? "images" : "plain", count, times[0], median(times), rssBefore, rssAfterFirst, peak);
    (void)rssHeld;

    // Single saves: an edit of a loaded receipt, a new receipt, and (with images) a new receipt with a new page.
    QList<ReceiptDocument> all = blockingWait(store.loadAll());
    QList<double> edit, fresh, freshPage;
    for (int i = 0; i < 30; ++i) {
        ReceiptDocument d = all[i];
        d.notes = QStringLiteral("edited %1").arg(i);
        QElapsedTimer timer;
        timer.start();
        blockingWait(store.save(d));
        edit << timer.nsecsElapsed() / 1e6;

        ReceiptDocument n = makeReceipt(1000000 + i, false);
        timer.restart();
        blockingWait(store.save(n));
        fresh << timer.nsecsElapsed() / 1e6;
        if (withImages) {
            ReceiptDocument p = makeReceipt(2000000 + i, true);
            timer.restart();
            blockingWait(store.save(p));
            freshPage << timer.nsecsElapsed() / 1e6;
        }
    }
    std::printf("RESULT %s save_edit_median_ms=%.2f save_new_median_ms=%.2f", withImages ? "images" : "plain",
                median(edit), median(fresh));
    if (withImages)
        std::printf(" save_new_with_1MB_page_median_ms=%.2f", median(freshPage));
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (printedUsage(argc, argv, "bench-store [--receipts N]"))
        return 0;
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    auto option = [&](const QString& name, const QString& fallback) {
        const qsizetype i = args.indexOf(name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
    };
    const int receipts = option(QStringLiteral("--receipts"), QStringLiteral("10000")).toInt();
    const QString mode = option(QStringLiteral("--mode"), QString());
    const QString caseName = option(QStringLiteral("--case"), QString());
    const QString path = option(QStringLiteral("--store"), QString());
    if (mode == QLatin1String("build"))
        return build(path, receipts, caseName == QLatin1String("images"));
    if (mode == QLatin1String("measure"))
        return measure(path, caseName == QLatin1String("images"));

    QTemporaryDir temporary;
    const QString dir = option(QStringLiteral("--dir"), temporary.path());
    std::printf("bench-store: %d receipts with 5 items each, libraries in %s\n", receipts, qPrintable(dir));
    for (const QString& name : {QStringLiteral("plain"), QStringLiteral("images")}) {
        const QString store = dir + u'/' + name + QStringLiteral("/Ostrabel.sqlite");
        QDir().mkpath(dir + u'/' + name);
        std::printf("case %s\n", qPrintable(name));
        std::fflush(stdout);
        if (!QFile::exists(store)) {
            const int rc = QProcess::execute(app.applicationFilePath(),
                                             {QStringLiteral("--mode"), QStringLiteral("build"), QStringLiteral("--case"), name,
                                              QStringLiteral("--store"), store, QStringLiteral("--receipts"), QString::number(receipts)});
            if (rc != 0)
                return rc;
        }
        const int rc = QProcess::execute(app.applicationFilePath(), {QStringLiteral("--mode"), QStringLiteral("measure"),
                                                                     QStringLiteral("--case"), name, QStringLiteral("--store"), store});
        if (rc != 0)
            return rc;
    }
    return 0;
}
