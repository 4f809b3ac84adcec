// Measures the application window over a large library and during an import:
//   - seconds from launch to the first painted receipt list, and resident memory after start-up
//     beside the store's own loadAll() figure;
//   - the time to filter and redraw the list after typing one letter in the search field;
//   - the longest stall of the event loop while a 10-page PDF is imported.
//
//   bench-window [--receipts N] [--dir DIR] [--pages N]
//
// The library (N receipts with 1 MB page images, 10,000 by default) is built once in DIR and
// kept; every measurement runs in a child process of its own under the offscreen platform.
#include "Ostrabel/Storage/ReceiptStore.h"
#include "Ostrabel/macOS/ReceiptMacModel.h"
#include "Ostrabel/macOS/UI/OstrabelMacApp.h"
#include "Ostrabel/macOS/UI/ReceiptListColumn.h"
#include "Ostrabel/macOS/UI/ReceiptMacView.h"
#include "Platform/BlockingWait.h"
#include "tools/BenchLibrary.h"
#include "tools/StoreToolSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include <unistd.h>
#include "tools/ToolUsage.h"

namespace {

QElapsedTimer& sinceLaunch()
{
    static QElapsedTimer timer;
    return timer;
}

// Seconds since the kernel started this process (10 ms resolution), so that the launch figure
// includes loading the program and its libraries.
double processAge()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double started = fields.value(19).toDouble() / double(sysconf(_SC_CLK_TCK));
    return uptime.readAll().split(' ').first().toDouble() - started;
}

std::unique_ptr<ReceiptMacModel> modelOver(const QString& path, std::shared_ptr<UserDefaults> defaults)
{
    ReceiptStoreEnvironment environment = toolStoreEnvironment(path);
    environment.defaults = defaults;
    auto store = std::make_unique<ReceiptStore>(QStringLiteral(OSTRABEL_CLOUD_CONTAINER), environment);
    return std::make_unique<ReceiptMacModel>(std::move(store), ReceiptMacPreferences { defaults });
}

// Notes the first paint of the list's viewport that shows rows.
class FirstPaint final : public QObject {
public:
    FirstPaint(QListView* list)
        : m_list(list)
    {
        list->viewport()->installEventFilter(this);
    }
    qint64 at = -1;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (at < 0 && event->type() == QEvent::Paint && m_list->model()->rowCount() > 0)
            at = sinceLaunch().elapsed();
        return false;
    }

private:
    QListView* m_list;
};

int build(const QString& path, int receipts)
{
    ReceiptStore store(QStringLiteral(OSTRABEL_CLOUD_CONTAINER), toolStoreEnvironment(path));
    QElapsedTimer timer;
    timer.start();
    for (int n = 0; n < receipts; ++n)
        blockingWait(store.save(makeReceipt(n, true)));
    std::printf("  built %d receipts with 1 MB pages in %.1f s\n", receipts, timer.elapsed() / 1000.0);
    return 0;
}

int measureLoadAll(const QString& path)
{
    const qint64 before = statusValue("VmRSS:");
    ReceiptStore store(QStringLiteral(OSTRABEL_CLOUD_CONTAINER), toolStoreEnvironment(path));
    const QList<ReceiptDocument> all = blockingWait(store.loadAll());
    std::printf("RESULT store receipts=%lld rss_before_kb=%lld rss_after_loadAll_kb=%lld\n", qint64(all.size()), before,
        statusValue("VmRSS:"));
    return 0;
}

int measureWindow(const QString& path)
{
    auto defaults = std::make_shared<MemoryUserDefaults>();
    OstrabelMacApp::Environment environment;
    environment.defaults = defaults;
    environment.makeModel = [path](std::shared_ptr<UserDefaults> d) { return modelOver(path, d); };
    OstrabelMacApp app(environment);
    ReceiptListColumn& column = *app.libraryView().listColumn();
    FirstPaint firstPaint(column.listView());
    app.show();
    while (firstPaint.at < 0 && sinceLaunch().elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double age = processAge();
    const qint64 rss = statusValue("VmRSS:");
    std::printf(
        "RESULT window rows=%d first_painted_list_s=%.3f (from main) %.2f (from exec) rss_after_startup_kb=%lld\n",
        column.listView()->model()->rowCount(), firstPaint.at / 1000.0, age, rss);

    // One letter typed into the search field, then the list redrawn; each letter after a clear.
    QList<double> redraws;
    for (const QChar letter : QStringLiteral("meiart")) {
        column.searchField()->clear();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        QTest::keyClick(column.searchField(), letter.toLatin1());
        column.listView()->viewport()->repaint();
        redraws << timer.nsecsElapsed() / 1e6;
    }
    std::printf("RESULT search one_letter_redraw_median_ms=%.1f max_ms=%.1f\n", median(redraws),
        *std::max_element(redraws.begin(), redraws.end()));
    return 0;
}

// A PDF of `pages` rendered receipts.
void writeReceiptPdf(const QString& path, int pages)
{
    QPdfWriter writer(path);
    writer.setResolution(150);
    writer.setPageSize(QPageSize(QSizeF(80, 200), QPageSize::Millimeter));
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans Mono"), 11);
    painter.setFont(font);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        QStringList lines = { QStringLiteral("CORNER MARKET %1").arg(page), QStringLiteral("12 MAIN STREET"),
            QStringLiteral("01/03/2026 10:%1").arg(10 + page, 2, 10, QLatin1Char('0')), QString() };
        for (int i = 0; i < 8; ++i)
            lines << QStringLiteral("ITEM %1 %2          %3.%4").arg(QChar('A' + i)).arg(page).arg(i + 1).arg(page % 10)
                    + QStringLiteral("9");
        lines << QString() << QStringLiteral("SUBTOTAL       40.00") << QStringLiteral("TAX             3.20")
              << QStringLiteral("TOTAL          43.20");
        int y = 60;
        for (const QString& line : lines) {
            painter.drawText(20, y, line);
            y += 40;
        }
    }
}

int measureImport(const QString& folder, int pages)
{
    const QString pdf = folder + QStringLiteral("/ten-pages.pdf");
    writeReceiptPdf(pdf, pages);
    auto defaults = std::make_shared<MemoryUserDefaults>();
    OstrabelMacApp::Environment environment;
    environment.defaults = defaults;
    const QString store = folder + QStringLiteral("/import/Ostrabel.sqlite");
    QDir().mkpath(folder + QStringLiteral("/import"));
    environment.makeModel = [store](std::shared_ptr<UserDefaults> d) { return modelOver(store, d); };
    OstrabelMacApp app(environment);
    app.show();
    ReceiptMacModel& model = app.model();
    while (!model.ready())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    // A 5 ms heartbeat; the longest gap between two beats is the longest stall.
    QElapsedTimer beat;
    qint64 longest = 0;
    qint64 last = 0;
    QTimer heartbeat;
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = beat.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    QElapsedTimer total;
    total.start();
    beat.start();
    heartbeat.start();
    app.openFiles({ pdf });
    while (!model.busy() && total.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    while (model.busy())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    heartbeat.stop();
    std::printf("RESULT import pages=%d receipts=%lld seconds=%.1f longest_event_loop_stall_ms=%lld\n", pages,
        qint64(model.documents().size()), total.elapsed() / 1000.0, longest);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (printedUsage(argc, argv, "bench-window [--receipts N] [--dir DIR] [--pages N]"))
        return 0;
    sinceLaunch().start();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("OMP_THREAD_LIMIT", "1");
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    auto option = [&](const QString& name, const QString& fallback) {
        const qsizetype i = args.indexOf(name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
    };
    const int receipts = option(QStringLiteral("--receipts"), QStringLiteral("10000")).toInt();
    const int pages = option(QStringLiteral("--pages"), QStringLiteral("10")).toInt();
    const QString mode = option(QStringLiteral("--mode"), QString());
    const QString path = option(QStringLiteral("--store"), QString());
    if (mode == QLatin1String("build"))
        return build(path, receipts);
    if (mode == QLatin1String("loadall"))
        return measureLoadAll(path);
    if (mode == QLatin1String("window"))
        return measureWindow(path);
    if (mode == QLatin1String("import"))
        return measureImport(path, pages);

    QTemporaryDir temporary;
    const QString dir = option(QStringLiteral("--dir"), temporary.path());
    const QString store = dir + QStringLiteral("/library-%1/Ostrabel.sqlite").arg(receipts);
    QDir().mkpath(QFileInfo(store).path());
    std::printf("bench-window: %d receipts with 1 MB pages in %s\n", receipts, qPrintable(dir));
    std::fflush(stdout);
    auto run
        = [&](const QStringList& arguments) { return QProcess::execute(application.applicationFilePath(), arguments); };
    if (!QFile::exists(store)) {
        if (const int rc = run({ "--mode", "build", "--store", store, "--receipts", QString::number(receipts) });
            rc != 0)
            return rc;
    }
    for (const char* step : { "loadall", "window" }) {
        if (const int rc = run({ "--mode", step, "--store", store }); rc != 0)
            return rc;
    }
    QTemporaryDir importFolder;
    return run({ "--mode", "import", "--store", importFolder.path(), "--pages", QString::number(pages) });
}
