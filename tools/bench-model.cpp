// Measures the application model.
//
//   bench-model list [--receipts N] [--dir DIR]
//                                      reads of `visible` over a library of N receipts (10000):
//                                      a four-letter search, and the merchant order; with DIR the
//                                      library is kept there and reused by the next run
//   bench-model import [--pages N]     imports an N-page rendered PDF (10) through the real
//                                      recogniser, probing the main event loop with a 5 ms timer,
//                                      then scans the same pages with receipt-scan, one process
//                                      per page, for pages per minute against pages per minute
//
// Each library lives in a temporary folder; nothing touches the user's files.
#include "Ostrabel/Storage/ReceiptStore.h"
#include "Ostrabel/macOS/ReceiptMacModel.h"
#include "Platform/BlockingWait.h"
#include "tools/StoreToolSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>
#include "tools/ToolUsage.h"

namespace {

const QStringList kWords{QStringLiteral("Bread"),  QStringLiteral("Oat Milk"), QStringLiteral("Eggs"),
                         QStringLiteral("Apples"), QStringLiteral("Coffee"),   QStringLiteral("Rice"),
                         QStringLiteral("Butter"), QStringLiteral("Cheese"),   QStringLiteral("Tea"),
                         QStringLiteral("Pasta"),  QStringLiteral("Tomatoes"), QStringLiteral("Olive Oil")};
const QStringList kMerchants{QStringLiteral("Corner Market"), QStringLiteral("Bäckerei Schmidt"),
                             QStringLiteral("Café Central"),  QStringLiteral("Store"),
                             QStringLiteral("Fresh Foods"),   QStringLiteral("Hardware Depot")};

double milliseconds(qint64 nanoseconds)
{
    return static_cast<double>(nanoseconds) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::unique_ptr<ReceiptMacModel> modelOver(const QString& path)
{
    ReceiptStoreEnvironment environment = toolStoreEnvironment(path);
    auto preferences = ReceiptMacPreferences{environment.defaults};
    auto model = std::make_unique<ReceiptMacModel>(
        std::make_unique<ReceiptStore>(QStringLiteral("iCloud.bench"), environment), preferences);
    blockingWait(model->start());
    return model;
}

// Times reads of `visible`: the first after the library was reloaded (nothing of it prepared
// yet), then reads after the search was typed again (the library unchanged), as the median of
// `reads`.
void timeReads(ReceiptMacModel& model, const char* label, int reads = 30)
{
    QElapsedTimer timer;
    timer.start();
    blockingWait(model.reload());  // a fresh list, as after every save
    const double reloading = milliseconds(timer.nsecsElapsed());
    timer.restart();
    qsizetype shown = model.visible().size();
    const double first = milliseconds(timer.nsecsElapsed());
    std::vector<double> later;
    for (int i = 0; i < reads; ++i) {
        model.setSearch(model.search());
        timer.restart();
        shown = model.visible().size();
        later.push_back(milliseconds(timer.nsecsElapsed()));
    }
    std::printf("%-34s after a reload (itself %.0f ms) %6.2f ms, after typing median %6.2f ms (%lld shown)\n", label,
                reloading, first, median(later), static_cast<long long>(shown));
}

int benchList(int receipts, const QString& keptIn)
{
    QTemporaryDir dir;
    const QString path = (keptIn.isEmpty() ? dir.path() : keptIn) + QStringLiteral("/Ostrabel.sqlite");
    if (!QFileInfo::exists(path)) {
        ReceiptStore store(QStringLiteral("iCloud.bench"), toolStoreEnvironment(path));
        QList<QUuid> folders;
        for (int i = 0; i < 20; ++i) {
            Folder folder;
            folder.name = QStringLiteral("Folder %1").arg(i);
            blockingWait(store.save(folder));
            folders << folder.id;
        }
        QList<QUuid> tags;
        for (int i = 0; i < 40; ++i)
            tags << blockingWait(store.ensureTag(QStringLiteral("tag %1").arg(i)));
        QElapsedTimer filling;
        filling.start();
        for (int n = 0; n < receipts; ++n) {
            ReceiptDocument d;
            d.createdAt = QDateTime::fromMSecsSinceEpoch(1600000000000LL + n * 60000LL, Qt::UTC);
            d.updatedAt = d.createdAt;
            d.merchantName = kMerchants[n % kMerchants.size()] + QStringLiteral(" %1").arg(n % 37);
            d.currencyCode = QStringLiteral("EUR");
            d.folderId = folders[n % folders.size()];
            d.tagIds = {tags[n % tags.size()], tags[(n * 7 + 3) % tags.size()]};
            d.notes = n % 5 == 0 ? std::optional<QString>(QStringLiteral("Paid by card")) : std::nullopt;
            for (int i = 0; i < 5; ++i) {
                ReceiptItem item;
                item.name = kWords[(n + i * 5) % kWords.size()];
                item.quantity = 1 + i;
                item.unitPrice = *Decimal::fromString(QStringLiteral("%1.%2").arg(i + 1).arg(n % 100, 2, 10, QLatin1Char('0')));
                d.items << item;
            }
            blockingWait(store.save(d));
        }
        std::printf("library of %d receipts (5 items, 2 tags each, 20 folders) filled in %.1f s\n", receipts,
                    filling.elapsed() / 1000.0);
    }
    std::unique_ptr<ReceiptMacModel> model = modelOver(path);
    std::printf("documents loaded: %lld\n", static_cast<long long>(model->documents().size()));

    model->setSearch(QStringLiteral("milk"));
    timeReads(*model, "search \"milk\", newest first");
    model->setSearch(QStringLiteral("cafe"));
    timeReads(*model, "search \"cafe\", newest first");
    model->setSearch(QString());
    model->setSort(ReceiptSortOrder::merchant);
    timeReads(*model, "no search, merchant order");
    model->setSearch(QStringLiteral("milk"));
    timeReads(*model, "search \"milk\", merchant order");
    return 0;
}

QString writeReceiptPDF(const QString& path, int pages)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(16);
    painter.setFont(font);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        int y = 80;
        painter.drawText(80, y, kMerchants[page % kMerchants.size()].toUpper());
        y += 40;
        for (int i = 0; i < 10; ++i) {
            painter.drawText(80, y, kWords[(page + i) % kWords.size()].toUpper());
            painter.drawText(400, y, QStringLiteral("%1.%2").arg(i + 1).arg(page % 10) + QLatin1Char('9'));
            y += 28;
        }
        painter.drawText(80, y + 20, QStringLiteral("TOTAL"));
        painter.drawText(400, y + 20, QStringLiteral("%1.00").arg(60 + page));
    }
    painter.end();
    return path;
}

int benchImport(int pages)
{
    QTemporaryDir dir;
    const QString pdf = writeReceiptPDF(dir.filePath(QStringLiteral("receipts.pdf")), pages);
    std::unique_ptr<ReceiptMacModel> model = modelOver(dir.filePath(QStringLiteral("Ostrabel.sqlite")));

    // The probe: a 5 ms timer whose longest gap between two ticks is the longest the event loop
    // went without running.
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    probe.start(5);
    QElapsedTimer importing;
    importing.start();
    blockingWait(model->importURLs({QUrl::fromLocalFile(pdf)}));
    const double seconds = importing.nsecsElapsed() / 1e9;
    probe.stop();
    std::printf("import of %d pages: %.1f s, %.1f pages per minute, %lld stored, error: %s\n", pages, seconds,
                pages * 60.0 / seconds, static_cast<long long>(model->documents().size()),
                qPrintable(model->error().value_or(QStringLiteral("none"))));
    std::printf("longest event-loop stall during the import: %.1f ms (5 ms probe)\n", milliseconds(longest));

    const QString scan = QCoreApplication::applicationDirPath() + QStringLiteral("/receipt-scan");
    QElapsedTimer scanning;
    scanning.start();
    for (int page = 0; page < pages; ++page) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(scan, {pdf, QStringLiteral("--page"), QString::number(page)});
        process.waitForFinished(-1);
        process.readAllStandardOutput();
        if (process.exitCode() != 0)
            std::printf("receipt-scan failed on page %d\n", page);
    }
    const double scanSeconds = scanning.nsecsElapsed() / 1e9;
    std::printf("receipt-scan of the same %d pages: %.1f s, %.1f pages per minute; import/scan ratio %.2f\n", pages,
                scanSeconds, pages * 60.0 / scanSeconds, scanSeconds / seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (printedUsage(argc, argv, "bench-model list [--receipts N] [--dir DIR] | import [--pages N]"))
        return 0;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("OMP_THREAD_LIMIT"))
        qputenv("OMP_THREAD_LIMIT", "1");
    QStandardPaths::setTestModeEnabled(true);
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const auto option = [&](const char* name, int fallback) {
        const qsizetype at = arguments.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1].toInt() : fallback;
    };
    if (arguments.size() >= 2 && arguments[1] == QLatin1String("list")) {
        const qsizetype at = arguments.indexOf(QLatin1String("--dir"));
        const QString keptIn = at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
        return benchList(option("--receipts", 10000), keptIn);
    }
    if (arguments.size() >= 2 && arguments[1] == QLatin1String("import"))
        return benchImport(option("--pages", 10));
    std::fprintf(stderr, "usage: bench-model list [--receipts N] | import [--pages N]\n");
    return 2;
}
