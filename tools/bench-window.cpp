// Measures the application window as users feel it over libraries of growing size: the real
// window on the offscreen platform, with a 5 ms main-thread timer whose longest gap between two
// ticks is the longest the event loop went without running (the longest stall).
//
//   bench-window [--receipts N[,N…]] [--dir DIR] [--pages N] [--cases LIST] [--timeout S]
//
// For each size (1000,10000,50000 by default) the library is the one `bench-model list` builds
// (5 items and 2 tags per receipt, 20 folders), made once in DIR and kept there. The cases, each in a
// child process of its own and each that changes the library on a copy of it:
//   launch    seconds from launch to the first painted list, resident memory (and its growth per
//             receipt against an empty library), the search field's one-letter redraw
//   save      an edit typed into the editor and saved, until the window has settled
//   delete    deleting one receipt
//   remote    another process saving into the same library
//   import    a PDF of --pages rendered receipts (20) imported through the real recogniser: pages per
//             minute against the same import into an empty library, and the longest stall
//   deleteall "Delete All Receipts" against the model's own deletions without the window; given up
//             after --timeout seconds (120)
#include "Ostrabel/Storage/ReceiptStore.h"
#include "Ostrabel/macOS/ReceiptMacModel.h"
#include "Ostrabel/macOS/UI/OstrabelMacApp.h"
#include "Ostrabel/macOS/UI/ReceiptListColumn.h"
#include "Ostrabel/macOS/UI/ReceiptMacView.h"
#include "Platform/BlockingWait.h"
#include "tools/BenchLibrary.h"
#include "tools/StoreToolSupport.h"
#include "tools/ToolUsage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include <unistd.h>

namespace {

// Holds the one clock that main() starts before it creates the application. FirstPaint and Window
// read it, so it must be running before either is used.
QElapsedTimer& sinceLaunch()
{
    static QElapsedTimer timer;
    return timer;
}

// Seconds since the kernel started this process (10 ms resolution), so that the launch figure
// includes loading the program and its libraries.
double processAge()
{
    // Answers -1 when either file cannot be opened, as on a system without /proc.
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The command name stands in parentheses and may itself hold spaces or brackets, so the split
    // begins after the last ')' and its space. Index 0 is then the third field of the line, and
    // index 19 the 22nd, the start time in clock ticks since boot. With 100 ticks a second, 12345
    // ticks are 123.45 s, and an uptime of 124.00 s gives an age of 0.55 s.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double started = fields.value(19).toDouble() / double(sysconf(_SC_CLK_TCK));
    return uptime.readAll().split(' ').first().toDouble() - started;
}

// The store and the model's preferences are given the same defaults object, so both work on one
// set of settings. The returned model owns the store.
std::unique_ptr<ReceiptMacModel> modelOver(const QString& path, std::shared_ptr<UserDefaults> defaults)
{
    ReceiptStoreEnvironment environment = toolStoreEnvironment(path);
    environment.defaults = defaults;
    auto store = std::make_unique<ReceiptStore>(QStringLiteral(OSTRABEL_CLOUD_CONTAINER), environment);
    return std::make_unique<ReceiptMacModel>(std::move(store), ReceiptMacPreferences { defaults });
}

// Notes the first paint of the list's viewport that shows rows (or of an empty library's list).
class FirstPaint final : public QObject {
public:
    FirstPaint(QListView* list, bool empty)
        : m_list(list)
        , m_empty(empty)
    {
        // A scroll area paints its content on the viewport, so the filter has to sit there and not
        // on the list itself.
        list->viewport()->installEventFilter(this);
    }
    // Milliseconds on the sinceLaunch() clock, or -1 while no fitting paint has come. Window's
    // constructor waits for it to leave -1.
    qint64 at = -1;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The filter sees the event before the viewport handles it, so the time is that of the
        // paint's beginning. Once set it is never moved by later paints. An empty library never
        // gets rows, so there the first paint of any kind counts.
        if (at < 0 && event->type() == QEvent::Paint && (m_empty || m_list->model()->rowCount() > 0))
            at = sinceLaunch().elapsed();
        // False lets the event go on to the viewport; true would swallow the paint.
        return false;
    }

private:
    QListView* m_list;
    bool m_empty;
};

// The probe: a 5 ms main-thread timer; every gap between two ticks longer than 20 ms is noted.
class StallProbe final {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    // Clears the figures of an earlier use. With m_last at 0, the first gap counts from this call
    // and not from the first tick, so work that blocks right after start() is measured too.
    void start()
    {
        m_stalls.clear();
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    void stop()
    {
        // A last tick by hand closes the gap that is still open. Without it, a stall that lasts
        // until stop() would be missing from the figures.
        tick();
        m_timer.stop();
    }
    double longestMs() const { return double(m_longest) / 1e6; }
    // The noted gaps in whole milliseconds and in the order they happened, such as "37,112", or
    // "none". The text has no spaces, so it stays one value of the RESULT line.
    QString stalls() const
    {
        QStringList texts;
        for (const qint64 stall : m_stalls)
            texts << QString::number(double(stall) / 1e6, 'f', 0);
        return texts.isEmpty() ? QStringLiteral("none") : texts.join(QLatin1Char(','));
    }

private:
    // Works in nanoseconds. Ticks at 5, 10 and 47 ms give gaps of 5, 5 and 37 ms: the last is the
    // longest and, being over 20 ms, is noted as well. A gap of 12 ms can raise the longest but is
    // not listed.
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 gap = now - m_last;
        m_longest = std::max(m_longest, gap);
        if (gap > 20'000'000)
            m_stalls << gap;
        m_last = now;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    QList<qint64> m_stalls;
};

// The real application over one library, shown, with its first list painted.
class Window final {
public:
    explicit Window(const QString& path, bool empty = false)
    {
        auto defaults = std::make_shared<MemoryUserDefaults>();
        OstrabelMacApp::Environment environment;
        environment.defaults = defaults;
        // The path is captured by value, so the factory does not depend on the constructor's
        // argument still being there when it is called.
        environment.makeModel = [path](std::shared_ptr<UserDefaults> d) { return modelOver(path, d); };
        app = std::make_unique<OstrabelMacApp>(environment);
        column = app->libraryView().listColumn();
        // Installed before show(), so that the first paint cannot slip by unseen.
        firstPaint = std::make_unique<FirstPaint>(column->listView(), empty);
        app->show();
        // Gives up 300 s after launch, and `at` then stays -1.
        while (firstPaint->at < 0 && sinceLaunch().elapsed() < 300000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Start-up's own work (the cloud status, a first notification) ends before a case begins.
        settle([] { return true; }, 30000);
        // Connected after the start-up settle(), so that call ends after 1.5 s of running the
        // loop, whatever the model assigns meanwhile. From here on, each assignment restarts the
        // quiet period and moves lastAt.
        QObject::connect(&app->model(), &ReceiptMacModel::documentsChanged, [this] {
            lastAssignment.restart();
            lastAt = caseClock.isValid() ? caseClock.elapsed() : 0;
        });
    }

    ReceiptMacModel& model() { return app->model(); }

    // Runs the event loop until `done` holds and then until the model has assigned no library for
    // 1.5 s (longer than the store's 1 s look for other processes' changes), at most `timeoutMs`.
    // Answers the milliseconds until the last assignment, or -1 when `done` never held.
    qint64 settle(const std::function<bool()>& done, qint64 timeoutMs)
    {
        // The clock starts here and not at the action being measured. What a click or call did
        // before settle() was entered is missing from the answer, though a StallProbe started
        // earlier still covers it.
        caseClock.start();
        lastAssignment.start();
        lastAt = 0;
        // Wakes the loop while it waits, so that it sleeps between events instead of spinning.
        QTimer wake;
        wake.start(10);
        qint64 doneAt = -1;
        for (;;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            // `done` is not asked again once it has held, so a condition that later turns false
            // does not undo it.
            if (doneAt < 0 && done())
                doneAt = caseClock.elapsed();
            // If `done` holds at 400 ms and the last assignment comes at 900 ms, the call returns
            // 900 after about 2400 ms. With no assignment at all it returns 0, and still after no
            // less than 1.5 s.
            if (doneAt >= 0 && lastAssignment.elapsed() > 1500)
                return lastAt;
            // When time runs out after `done` has held but while assignments still come in, the
            // answer is the latest of them and not -1.
            if (caseClock.elapsed() > timeoutMs)
                return doneAt < 0 ? -1 : lastAt;
        }
    }

    std::unique_ptr<OstrabelMacApp> app;
    ReceiptListColumn* column = nullptr;
    // Declared after `app` and so destroyed before it: the filter goes while the viewport it
    // watches still exists.
    std::unique_ptr<FirstPaint> firstPaint;
    QElapsedTimer lastAssignment;
    QElapsedTimer caseClock;
    qint64 lastAt = 0;
};

// Searches the list from the front and answers null when no receipt has the id. Callers look the
// receipt up afresh at each poll of settle() instead of keeping the pointer, as a reload may
// replace the list.
const ReceiptDocument* find(const ReceiptMacModel& model, const QUuid& id)
{
    for (const ReceiptDocument& document : model.documents())
        if (document.id == id)
            return &document;
    return nullptr;
}

// The parent process finds the figures by their key names through resultValue(), so a key renamed
// here must be renamed in main() too. A settled time of -1 means the awaited state never came.
void printCase(const char* name, qsizetype receipts, const StallProbe& probe, qint64 settledMs)
{
    std::printf("RESULT %s receipts=%lld longest_stall_ms=%.0f stalls_over_20ms_ms=%s until_settled_ms=%lld\n", name,
        qint64(receipts), probe.longestMs(), qPrintable(probe.stalls()), settledMs);
}

int measureLaunch(const QString& path)
{
    // Must be looked up before the window opens the store, as the file may exist afterwards. The
    // flag tells FirstPaint to accept a paint without rows.
    const bool empty = !QFileInfo::exists(path);
    Window window(path, empty);
    const double age = processAge();
    // Read before the searches and reloads below, so their memory does not count towards the
    // growth per receipt.
    const qint64 rss = statusValue("VmRSS:");
    ReceiptListColumn& column = *window.column;
    std::printf("RESULT launch receipts=%d first_painted_list_s=%.3f from_exec_s=%.2f rss_kb=%lld\n",
        column.listView()->model()->rowCount(), window.firstPaint->at / 1000.0, age, rss);

    // One letter typed into the search field, then the list redrawn; each letter after a clear.
    QList<double> redraws;
    for (const QChar letter : QStringLiteral("meiart")) {
        column.searchField()->clear();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        QTest::keyClick(column.searchField(), letter.toLatin1());
        // repaint() draws before it returns, whereas update() would leave the drawing to a later
        // event outside the timed stretch.
        column.listView()->viewport()->repaint();
        redraws << timer.nsecsElapsed() / 1e6;
    }
    std::printf("RESULT search one_letter_redraw_median_ms=%.1f max_ms=%.1f\n", median(redraws),
        *std::max_element(redraws.begin(), redraws.end()));
    column.searchField()->clear();
    QCoreApplication::processEvents();

    // The main thread's share of a reload of the unchanged library: from the announcement of the
    // new documents to the reload's last assignment (the selection's), as the median of five, with
    // the list's resets per reload and the longest stall of the whole reload (the store's read
    // included while it runs on the main thread).
    ReceiptMacModel& model = window.model();
    int resets = 0;
    QObject::connect(column.listView()->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    QElapsedTimer clock;
    clock.start();
    qint64 announced = -1;
    qint64 assigned = -1;
    // Keeps the first announcement of a round, while the selection handler below overwrites its
    // time and so keeps the last. An announcement at 120.0 ms and selections at 121.0 and 128.5 ms
    // make a share of 8.5 ms.
    QObject::connect(&model, &ReceiptMacModel::documentsChanged, [&] {
        if (announced < 0)
            announced = clock.nsecsElapsed();
    });
    QObject::connect(&model, &ReceiptMacModel::selectionChanged, [&] { assigned = clock.nsecsElapsed(); });
    // Again with a search typed: the first read after the reload then searches every receipt.
    for (const char* search : { "", "milk" }) {
        column.searchField()->setText(QString::fromLatin1(search));
        // Lets the effects of the new search text run first, so that the resets they cause are not
        // counted among those of the reloads.
        QCoreApplication::processEvents();
        // Counts over all five rounds and is divided by kRounds when printed: 10 resets are 2.0
        // per reload.
        resets = 0;
        QList<double> shares;
        QList<double> stalls;
        constexpr int kRounds = 5;
        for (int round = 0; round < kRounds; ++round) {
            announced = assigned = -1;
            StallProbe probe;
            probe.start();
            blockingWait(model.reload());
            probe.stop();
            shares << (assigned - announced) / 1e6;
            stalls << probe.longestMs();
        }
        // The two kinds need different names, because main() reads the figures of the plain
        // "reload" line alone.
        std::printf("RESULT %s receipts=%lld share_ms=%.1f list_resets_per_reload=%.1f longest_stall_ms=%.0f\n",
            *search ? "reload-searching" : "reload", qint64(model.documents().size()), median(shares),
            double(resets) / kRounds, median(stalls));
    }
    return 0;
}

int measureSave(const QString& path)
{
    Window window(path);
    ReceiptMacModel& model = window.model();
    const ReceiptDocument first = model.visible().value(0);
    // Selecting the receipt is what brings up the editor, whose fields the settle() below looks
    // for by object name until both are there.
    model.updateSelection({ first.id });
    QLineEdit* merchant = nullptr;
    QAbstractButton* save = nullptr;
    window.settle(
        [&] {
            QWidget* editor = window.app->mainWindow().findChild<QWidget*>(QStringLiteral("receiptEditor"));
            merchant = editor ? editor->findChild<QLineEdit*>(QStringLiteral("merchant")) : nullptr;
            save = editor ? editor->findChild<QAbstractButton*>(QStringLiteral("saveChanges")) : nullptr;
            return merchant && save;
        },
        30000);
    if (!merchant || !save) {
        std::fprintf(stderr, "bench-window: the editor did not open\n");
        return 1;
    }
    QTest::keyClicks(merchant, QStringLiteral(" edited"));
    QCoreApplication::processEvents();
    // Read back from the field instead of being put together from the old name, so the comparison
    // holds wherever the cursor stood when the text was typed.
    const QString edited = merchant->text();
    StallProbe probe;
    // Started before the click, so that work done inside the click handler itself counts as a
    // stall.
    probe.start();
    save->click();
    const qint64 settled = window.settle(
        [&] {
            // The new name has to show in the model's own list, so the wait covers the save and
            // the model's taking it over.
            const ReceiptDocument* stored = find(model, first.id);
            return stored && stored->merchantName == edited;
        },
        300000);
    probe.stop();
    printCase("save", model.documents().size(), probe, settled);
    return settled < 0 ? 1 : 0;
}

int measureDeleteOne(const QString& path)
{
    Window window(path);
    ReceiptMacModel& model = window.model();
    const qsizetype before = model.documents().size();
    model.updateSelection({ model.visible().value(0).id });
    QCoreApplication::processEvents();
    StallProbe probe;
    probe.start();
    // A QCoro task starts at once: its part up to the first suspension runs inside this call,
    // already under the probe, and the rest while settle() turns the event loop.
    QCoro::Task<> deleting = model.deleteSelected();
    const qint64 settled = window.settle([&] { return model.documents().size() == before - 1; }, 300000);
    probe.stop();
    printCase("delete", before, probe, settled);
    return settled < 0 ? 1 : 0;
}

int measureRemote(const QString& path)
{
    Window window(path);
    ReceiptMacModel& model = window.model();
    // Takes a receipt from the middle of the list, index 500 of 1000.
    const QUuid id = model.documents().value(model.documents().size() / 2).id;
    const QString merchant = QStringLiteral("Saved by another process");
    StallProbe probe;
    probe.start();
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedChannels);
    // The writer is this same program in its "write" mode, which ends in writeOne(). Its start-up
    // time is therefore part of until_settled_ms.
    writer.start(QCoreApplication::applicationFilePath(),
        { "--mode", "write", "--store", path, "--id", id.toString(), "--merchant", merchant });
    const qint64 settled = window.settle(
        [&] {
            const ReceiptDocument* stored = find(model, id);
            return stored && stored->merchantName == merchant;
        },
        300000);
    probe.stop();
    // Waited for after the probe has stopped, because this call blocks the thread and would show
    // up as a stall. Leaving it out could destroy the QProcess while the child runs, which kills
    // the child.
    writer.waitForFinished(-1);
    printCase("remote", model.documents().size(), probe, settled);
    return settled < 0 ? 1 : 0;
}

// The other process of `remote`: saves one receipt with a new merchant name.
int writeOne(const QString& path, const QUuid& id, const QString& merchant)
{
    // Loads the whole receipt and changes just the name and the update time, so the other fields
    // are saved as they were. An unknown id ends the process with 1.
    ReceiptStore store(QStringLiteral(OSTRABEL_CLOUD_CONTAINER), toolStoreEnvironment(path));
    std::optional<ReceiptDocument> document = blockingWait(store.load(id));
    if (!document)
        return 1;
    document->merchantName = merchant;
    document->updatedAt = QDateTime::currentDateTimeUtc();
    blockingWait(store.save(*document));
    return 0;
}

// A PDF of `pages` rendered receipts.
void writeReceiptPdf(const QString& path, int pages)
{
    // At 150 units an inch the page of 80 by 200 mm measures about 472 by 1181 units. The 16 lines
    // stand 40 units apart from y = 60 to y = 660, so they fit its height.
    QPdfWriter writer(path);
    writer.setResolution(150);
    writer.setPageSize(QPageSize(QSizeF(80, 200), QPageSize::Millimeter));
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans Mono"), 11);
    painter.setFont(font);
    for (int page = 0; page < pages; ++page) {
        // The writer begins with a page already open, so a new one is needed only between
        // receipts; calling this for page 0 would leave a blank page in front.
        if (page > 0)
            writer.newPage();
        QStringList lines = { QStringLiteral("CORNER MARKET %1").arg(page), QStringLiteral("12 MAIN STREET"),
            QStringLiteral("01/03/2026 10:%1").arg(10 + page, 2, 10, QLatin1Char('0')), QString() };
        // The page number goes into the item's name and price, so pages differ in their text. Item
        // 2 of page 12 reads "ITEM C 12" with the price 3.29: i + 1, then page % 10, then a fixed
        // 9.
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

int measureImport(const QString& path, const QString& pdf, int pages)
{
    const bool empty = !QFileInfo::exists(path);
    Window window(path, empty);
    ReceiptMacModel& model = window.model();
    const qsizetype before = model.documents().size();
    StallProbe probe;
    QElapsedTimer total;
    total.start();
    probe.start();
    window.app->openFiles({ pdf });
    // The import may begin a little after openFiles() returns. Without this wait the loop below
    // could find the model idle and end at once. After 10 s without a start it goes on regardless.
    while (!model.busy() && total.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Has no time limit. The probe's 5 ms timer keeps waking the loop, so the end of the import is
    // noticed even if no other event follows.
    while (model.busy())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Taken before settle(), whose quiet 1.5 s would otherwise lower the rate. 20 pages in 40 s
    // are 30 pages a minute.
    const double seconds = total.nsecsElapsed() / 1e9;
    window.settle([] { return true; }, 300000);
    probe.stop();
    std::printf("RESULT import receipts=%lld pages=%d imported=%lld seconds=%.1f pages_per_min=%.1f "
                "longest_stall_ms=%.0f stalls_over_20ms_ms=%s\n",
        qint64(before), pages, qint64(model.documents().size() - before), seconds, pages * 60.0 / seconds,
        probe.longestMs(), qPrintable(probe.stalls()));
    return 0;
}

int measureDeleteAll(const QString& path, int timeoutSeconds)
{
    Window window(path);
    ReceiptMacModel& model = window.model();
    const qsizetype before = model.documents().size();
    StallProbe probe;
    QElapsedTimer total;
    total.start();
    probe.start();
    // Unlike the import, there is no wait for busy() to turn true: the loop below relies on the
    // model being busy by the time this call returns.
    QCoro::Task<bool> deleting = model.deleteAllReceipts();
    while (model.busy() && total.elapsed() < timeoutSeconds * 1000LL)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (model.busy()) {
        probe.stop();
        // main() looks for "finished=no" to tell a run that was given up from a timed one; the
        // seconds here are the limit and not a measurement.
        std::printf("RESULT deleteall receipts=%lld finished=no seconds=%d still_listed=%lld longest_stall_ms=%.0f\n",
            qint64(before), timeoutSeconds, qint64(model.documents().size()), probe.longestMs());
        // std::_Exit() does not flush stdio, so without this the RESULT line could be lost in the
        // pipe to the parent.
        std::fflush(stdout);
        std::_Exit(0); // the deletions would go on; nothing here needs to end in order
    }
    const double seconds = total.nsecsElapsed() / 1e9;
    window.settle([] { return true; }, 300000);
    probe.stop();
    std::printf("RESULT deleteall receipts=%lld finished=yes seconds=%.2f still_listed=%lld longest_stall_ms=%.0f\n",
        qint64(before), seconds, qint64(model.documents().size()), probe.longestMs());
    return 0;
}

// The same deletions by the model alone: no window, so no notification reloads.
int measureDeleteAllModel(const QString& path)
{
    auto defaults = std::make_shared<MemoryUserDefaults>();
    std::unique_ptr<ReceiptMacModel> model = modelOver(path, defaults);
    // The library is loaded before the count is taken and the clock starts, so loading is no part
    // of the seconds.
    blockingWait(model->start());
    const qsizetype before = model->documents().size();
    QElapsedTimer total;
    total.start();
    const bool deleted = blockingWait(model->deleteAllReceipts());
    std::printf("RESULT deleteall-model receipts=%lld finished=%s seconds=%.2f\n", qint64(before),
        deleted ? "yes" : "no", total.nsecsElapsed() / 1e9);
    return 0;
}

// Copies the whole tree, hidden files included, so whatever lies beside the .sqlite file comes
// along. QFile::copy() does not overwrite, so `to` should be a fresh folder, as copyOf() provides.
void copyLibrary(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    QDirIterator files(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(file);
        // QFile::copy() creates no folders, so the target's parent has to exist first.
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(file, target);
    }
}

// A value `key=` of a child's RESULT line `kind`, or NaN.
double resultValue(const QString& output, const QString& kind, const QString& key)
{
    // The space after the kind keeps "reload" from matching a "reload-searching" line, and
    // "deleteall" a "deleteall-model" one. If no line matches, the text is empty and the answer is
    // NaN.
    const QRegularExpression line(QStringLiteral("^RESULT %1 .*$").arg(kind), QRegularExpression::MultilineOption);
    const QString text = line.match(output).captured(0);
    const QRegularExpression value(QStringLiteral("\\b%1=([-0-9.]+)").arg(key));
    const QRegularExpressionMatch found = value.match(text);
    return found.hasMatch() ? found.captured(1).toDouble() : std::nan("");
}

} // namespace

int main(int argc, char** argv)
{
    if (printedUsage(
            argc, argv, "bench-window [--receipts N[,N...]] [--dir DIR] [--pages N] [--cases LIST] [--timeout S]"))
        return 0;
    sinceLaunch().start();
    // The platform plugin is chosen when QApplication is constructed, so this has to be set before
    // it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A limit set by the caller is kept. The children started below inherit the variable, so it
    // reaches the processes that do the measuring.
    if (qEnvironmentVariableIsEmpty("OMP_THREAD_LIMIT"))
        qputenv("OMP_THREAD_LIMIT", "1");
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    const ToolArguments options(args);
    const int pages = options.value(QStringLiteral("--pages"), QStringLiteral("20")).toInt();
    const int timeout = options.value(QStringLiteral("--timeout"), QStringLiteral("120")).toInt();
    const QString mode = options.value(QStringLiteral("--mode"), QString());
    const QString path = options.value(QStringLiteral("--store"), QString());
    if (mode == QLatin1String("launch"))
        return measureLaunch(path);
    if (mode == QLatin1String("save"))
        return measureSave(path);
    if (mode == QLatin1String("delete"))
        return measureDeleteOne(path);
    if (mode == QLatin1String("remote"))
        return measureRemote(path);
    if (mode == QLatin1String("write"))
        return writeOne(path, QUuid(options.value(QStringLiteral("--id"), QString())),
            options.value(QStringLiteral("--merchant"), {}));
    if (mode == QLatin1String("import"))
        return measureImport(path, options.value(QStringLiteral("--pdf"), QString()), pages);
    if (mode == QLatin1String("deleteall"))
        return measureDeleteAll(path, timeout);
    if (mode == QLatin1String("deleteall-model"))
        return measureDeleteAllModel(path);
    // Stops a mistyped mode here; otherwise the child would go on as a parent and start the whole
    // series of measurements itself.
    if (!mode.isEmpty()) {
        std::fprintf(stderr, "bench-window: no mode %s\n", qPrintable(mode));
        return 2;
    }

    QList<int> sizes;
    for (const QString& size :
        options.value(QStringLiteral("--receipts"), QStringLiteral("1000,10000,50000")).split(','))
        sizes << size.toInt();
    const QStringList cases
        = options.value(QStringLiteral("--cases"), QStringLiteral("launch,save,delete,remote,import,deleteall"))
              .split(',');
    QTemporaryDir temporary;
    const QString dir = QDir(options.value(QStringLiteral("--dir"), temporary.path())).absolutePath();
    // Kept apart from `dir`, so copies, empty libraries and the PDF never land among the libraries
    // that are kept. The folder is removed when main() returns.
    QTemporaryDir scratch;
    std::printf("bench-window: libraries of bench-model list in %s\n", qPrintable(dir));
    std::fflush(stdout);
    // Collects the child's standard output to read figures from and prints it once the child has
    // ended, while its error output passes straight through. A failed child is reported but does
    // not stop the series; figures it did not print become NaN.
    auto run = [&](const QStringList& arguments) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The recogniser's debug lines would bury the figures.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!environment.contains(QStringLiteral("QT_LOGGING_RULES")))
            environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
        child.setProcessEnvironment(environment);
        child.start(application.applicationFilePath(), arguments);
        child.waitForFinished(-1);
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        std::printf("%s", qPrintable(output));
        std::fflush(stdout);
        // The argument lists begin with "--mode", so value(1) is the name of the mode.
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            std::printf("  (%s ended with %d)\n", qPrintable(arguments.value(1)), child.exitCode());
        return output;
    };
    // Never set back between sizes, so each copy gets a folder that did not exist before. With all
    // cases chosen, the first size uses 1 to 6 and the next begins at 7.
    int copies = 0;
    auto copyOf = [&](const QString& library) {
        const QString to = scratch.filePath(QString::number(++copies));
        copyLibrary(library, to);
        return to + QStringLiteral("/Ostrabel.sqlite");
    };
    const QString emptyStore = scratch.filePath(QStringLiteral("empty/Ostrabel.sqlite"));
    const QString pdf = scratch.filePath(QStringLiteral("receipts.pdf"));
    // Written once and used for all imports, so the rates of different libraries are for the same
    // pages.
    writeReceiptPdf(pdf, pages);

    std::map<QString, double> emptyFigures;
    if (cases.contains(QLatin1String("launch"))) {
        std::printf("== empty library\n");
        emptyFigures["rss"] = resultValue(run({ "--mode", "launch", "--store", emptyStore }), "launch", "rss_kb");
    }
    if (cases.contains(QLatin1String("import"))) {
        // Has a folder of its own, because the launch above may have left a store at emptyStore
        // and measureImport() judges emptiness by the missing file.
        QDir().mkpath(QFileInfo(emptyStore).path() + QStringLiteral("-import"));
        const QString store = QFileInfo(emptyStore).path() + QStringLiteral("-import/Ostrabel.sqlite");
        emptyFigures["ppm"] = resultValue(
            run({ "--mode", "import", "--store", store, "--pdf", pdf, "--pages", QString::number(pages) }), "import",
            "pages_per_min");
    }

    QStringList summary;
    for (const int receipts : sizes) {
        const QString library = dir + QStringLiteral("/library-%1").arg(receipts);
        const QString store = library + QStringLiteral("/Ostrabel.sqlite");
        if (!QFile::exists(store)) {
            QDir().mkpath(library);
            QProcess builder;
            builder.setProcessChannelMode(QProcess::ForwardedChannels);
            // bench-model is expected in the same folder as this program. Success is judged by the
            // store being there afterwards, not by the exit code.
            builder.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench-model"),
                { "list", "--receipts", QString::number(receipts), "--dir", library });
            builder.waitForFinished(-1);
            if (!QFile::exists(store))
                return 1;
        }
        std::printf("== %d receipts\n", receipts);
        std::fflush(stdout);
        QStringList line { QString::number(receipts) };
        // NaN prints as "-". As NaN also passes through the divisions below, a missing figure
        // takes its ratio with it instead of showing a false number.
        auto figure = [&](double value, int decimals = 0) {
            return std::isnan(value) ? QStringLiteral("-") : QString::number(value, 'f', decimals);
        };
        if (cases.contains(QLatin1String("launch"))) {
            // Runs on the kept library itself, where the other cases get a copy.
            const QString output = run({ "--mode", "launch", "--store", store });
            line << QStringLiteral("launch %1 s").arg(figure(resultValue(output, "launch", "first_painted_list_s"), 3))
                 << QStringLiteral("reload share %1 ms, %2 resets")
                        .arg(figure(resultValue(output, "reload", "share_ms"), 1),
                            figure(resultValue(output, "reload", "list_resets_per_reload"), 1))
                 << QStringLiteral("%1 KB/receipt")
                        .arg(figure((resultValue(output, "launch", "rss_kb") - emptyFigures["rss"]) / receipts, 1));
        }
        // The names serve three times: as an entry of --cases, as the child's mode and as the kind
        // of its RESULT line.
        for (const char* name : { "save", "delete", "remote" }) {
            if (!cases.contains(QLatin1String(name)))
                continue;
            const QString output = run({ "--mode", name, "--store", copyOf(library) });
            line << QStringLiteral("%1 %2 ms").arg(name, figure(resultValue(output, name, "longest_stall_ms")));
        }
        if (cases.contains(QLatin1String("import"))) {
            const QString output = run(
                { "--mode", "import", "--store", copyOf(library), "--pdf", pdf, "--pages", QString::number(pages) });
            const double ppm = resultValue(output, "import", "pages_per_min");
            // The ratio compares with the import into the empty library: 24 pages a minute against
            // 30 there is 0.80.
            line << QStringLiteral("import %1 pages/min (%2× empty), stall %3 ms")
                        .arg(figure(ppm, 1), figure(ppm / emptyFigures["ppm"], 2),
                            figure(resultValue(output, "import", "longest_stall_ms")));
        }
        if (cases.contains(QLatin1String("deleteall"))) {
            const QString windowed
                = run({ "--mode", "deleteall", "--store", copyOf(library), "--timeout", QString::number(timeout) });
            const QString alone = run({ "--mode", "deleteall-model", "--store", copyOf(library) });
            // A run that was given up has no duration, so its seconds are dropped: the summary
            // then shows "> 120" with the default limit and "-" for the ratio.
            const double seconds = windowed.contains(QLatin1String("finished=no"))
                ? std::nan("")
                : resultValue(windowed, "deleteall", "seconds");
            const double own = resultValue(alone, "deleteall-model", "seconds");
            // The ratio is the window's time over the model's own: 30 s against 10 s prints 3.00.
            line << QStringLiteral("delete-all %1 s vs model %2 s (%3×), stall %4 ms")
                        .arg(std::isnan(seconds) ? QStringLiteral("> %1").arg(timeout) : figure(seconds, 1),
                            figure(own, 1), figure(seconds / own, 2),
                            figure(resultValue(windowed, "deleteall", "longest_stall_ms")));
        }
        summary << line.join(QStringLiteral(" | "));
        // The copies of this size are no longer needed.
        for (int n = 1; n <= copies; ++n)
            QDir(scratch.filePath(QString::number(n))).removeRecursively();
    }
    std::printf("== summary (longest main-thread stall of each case)\n");
    for (const QString& line : summary)
        std::printf("%s\n", qPrintable(line));
    return 0;
}
