// Measures the application model.
//
//   bench-model list [--receipts N] [--dir DIR]
//                                      reads of `visible` over a library of N receipts (10000):
//                                      a four-letter search, and the merchant order; with DIR the
//                                      library is kept there and reused by the next run
//   bench-model import [--pages N] [--receipts N] [--dir DIR]
//                                      imports an N-page rendered PDF (10) through the real
//                                      recogniser into an empty library and into a copy of one of
//                                      N receipts (10000; 0 skips it), probing the main event loop
//                                      with a 5 ms timer; then reads the same rendered pages with
//                                      plain `tesseract LIST stdout --psm 6`, one process over the
//                                      list of page images, for pages per minute against pages
//                                      per minute (skipped without tesseract on the PATH)
//   bench-model csv [--receipts N] [--dir DIR]
//                                      the receipt-level and item-level CSV and the plain-text
//                                      export of a library of N receipts (10000), against
//                                      `sqlite3 -csv` reading the same receipt rows from the
//                                      library file (skipped without sqlite3 on the PATH)
//
// Each library lives in a temporary folder unless DIR names one; nothing touches the user's files.
#include "Ostrabel/Services/ReceiptCSVExporter.h"
#include "Ostrabel/Services/ReceiptProcessor.h"
#include "Ostrabel/Storage/ReceiptStore.h"
#include "Ostrabel/macOS/ReceiptMacModel.h"
#include "Ostrabel/macOS/ReceiptMacPreferences.h"
#include "Platform/BlockingWait.h"
#include "Shared/macOS/MacImageIO.h"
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

#include "tools/ToolUsage.h"
#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace {

const QStringList kWords { QStringLiteral("Bread"), QStringLiteral("Oat Milk"), QStringLiteral("Eggs"),
    QStringLiteral("Apples"), QStringLiteral("Coffee"), QStringLiteral("Rice"), QStringLiteral("Butter"),
    QStringLiteral("Cheese"), QStringLiteral("Tea"), QStringLiteral("Pasta"), QStringLiteral("Tomatoes"),
    QStringLiteral("Olive Oil") };
const QStringList kMerchants { QStringLiteral("Corner Market"), QStringLiteral("Bäckerei Schmidt"),
    QStringLiteral("Café Central"), QStringLiteral("Store"), QStringLiteral("Fresh Foods"),
    QStringLiteral("Hardware Depot") };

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
    auto preferences = ReceiptMacPreferences { environment.defaults };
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
    blockingWait(model.reload()); // a fresh list, as after every save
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

// A library of `receipts` receipts with 5 items and 2 tags each in 20 folders at `path`, unless
// one is there already.
void fillLibrary(const QString& path, int receipts)
{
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
            d.tagIds = { tags[n % tags.size()], tags[(n * 7 + 3) % tags.size()] };
            d.notes = n % 5 == 0 ? std::optional<QString>(QStringLiteral("Paid by card")) : std::nullopt;
            for (int i = 0; i < 5; ++i) {
                ReceiptItem item;
                item.name = kWords[(n + i * 5) % kWords.size()];
                item.quantity = 1 + i;
                item.unitPrice
                    = *Decimal::fromString(QStringLiteral("%1.%2").arg(i + 1).arg(n % 100, 2, 10, QLatin1Char('0')));
                d.items << item;
            }
            blockingWait(store.save(d));
        }
        std::printf("library of %d receipts (5 items, 2 tags each, 20 folders) filled in %.1f s\n", receipts,
            filling.elapsed() / 1000.0);
    }
}

QString libraryPath(const QTemporaryDir& dir, const QString& keptIn)
{
    return (keptIn.isEmpty() ? dir.path() : keptIn) + QStringLiteral("/Ostrabel.sqlite");
}

int benchList(int receipts, const QString& keptIn)
{
    QTemporaryDir dir;
    const QString path = libraryPath(dir, keptIn);
    fillLibrary(path, receipts);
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

// Runs `program` with `arguments` to its end, its standard output read and dropped; the wall time
// in seconds, or nothing when it could not run or failed.
std::optional<double> timedRun(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] { process.readAllStandardOutput(); });
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    process.readAllStandardOutput();
    return timer.nsecsElapsed() / 1e9;
}

// Imports the PDF into the library at `path` and prints its pages per minute and the longest
// event-loop stall; the pages per minute.
double timeImport(const QString& path, const QString& pdf, int pages, const char* label)
{
    QDir().mkpath(QFileInfo(path).path());
    std::unique_ptr<ReceiptMacModel> model = modelOver(path);
    const qsizetype before = model->documents().size();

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
    blockingWait(model->importURLs({ QUrl::fromLocalFile(pdf) }));
    const double seconds = importing.nsecsElapsed() / 1e9;
    probe.stop();
    std::printf("import of %d pages %s: %.1f s, %.1f pages per minute, %lld stored, longest stall %.1f ms, error: %s\n",
        pages, label, seconds, pages * 60.0 / seconds, static_cast<long long>(model->documents().size() - before),
        milliseconds(longest), qPrintable(model->error().value_or(QStringLiteral("none"))));
    return pages * 60.0 / seconds;
}

// Plain Tesseract over the pages as the import renders them (grey, 300 dpi given), in one
// process: a list file of page images, so that start-up is paid once as the import pays it once.
std::optional<double> tesseractPagesPerMinute(const QList<QImage>& pages, const QTemporaryDir& dir)
{
    const QString tesseract = QStandardPaths::findExecutable(QStringLiteral("tesseract"));
    if (tesseract.isEmpty()) {
        std::printf("tesseract not found: reference skipped\n");
        return std::nullopt;
    }
    QStringList images;
    for (qsizetype page = 0; page < pages.size(); ++page) {
        QImage image = pages[page].convertToFormat(QImage::Format_Grayscale8);
        const int dotsPerMeter = qRound(300 / 0.0254);
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        images << dir.filePath(QStringLiteral("page-%1.png").arg(page, 4, 10, QLatin1Char('0')));
        if (!image.save(images.last(), "PNG")) {
            std::printf("could not write the page images: reference skipped\n");
            return std::nullopt;
        }
    }
    QFile list(dir.filePath(QStringLiteral("pages.txt")));
    if (!list.open(QIODevice::WriteOnly)
        || list.write((images.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0) {
        std::printf("could not write the list of page images: reference skipped\n");
        return std::nullopt;
    }
    list.close();
    const std::optional<double> seconds = timedRun(
        tesseract, { list.fileName(), QStringLiteral("stdout"), QStringLiteral("--psm"), QStringLiteral("6") });
    if (!seconds) {
        std::printf("tesseract failed: reference skipped\n");
        return std::nullopt;
    }
    std::printf("tesseract LIST stdout --psm 6 over the same %lld pages: %.1f s, %.1f pages per minute\n",
        static_cast<long long>(pages.size()), *seconds, pages.size() * 60.0 / *seconds);
    return pages.size() * 60.0 / *seconds;
}

// The application's own recognition of the same pages in this process, page after page, without
// parsing or storing: the share of the import that is recognition.
double recognitionPagesPerMinute(const QList<QImage>& pages)
{
    const ReceiptProcessor processor;
    QElapsedTimer timer;
    timer.start();
    for (const QImage& page : pages) {
        try {
            QCoro::Task<QList<OCRTextBlock>> recognizing = processor.recognizeWithFallback(page);
            blockingWait(std::move(recognizing));
        } catch (const std::exception& error) {
            std::printf("recognition failed: %s\n", error.what());
        }
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("the recogniser alone over the same %lld pages: %.1f s, %.1f pages per minute\n",
        static_cast<long long>(pages.size()), seconds, pages.size() * 60.0 / seconds);
    return pages.size() * 60.0 / seconds;
}

int benchImport(int pages, int receipts, const QString& keptIn)
{
    QTemporaryDir dir;
    const QString pdf = writeReceiptPDF(dir.filePath(QStringLiteral("receipts.pdf")), pages);
    const double empty
        = timeImport(dir.filePath(QStringLiteral("empty/Ostrabel.sqlite")), pdf, pages, "into an empty library");
    std::optional<double> full;
    if (receipts > 0) {
        // The import goes into a copy, so that a kept library stays as it was filled.
        const QString filled = libraryPath(dir, keptIn);
        fillLibrary(filled, receipts);
        QDir().mkpath(dir.filePath(QStringLiteral("full")));
        const QString copy = dir.filePath(QStringLiteral("full/Ostrabel.sqlite"));
        if (!QFile::copy(filled, copy)) {
            std::printf("could not copy the library of %d receipts\n", receipts);
            return 1;
        }
        full = timeImport(copy, pdf, pages, qPrintable(QStringLiteral("into %1 receipts").arg(receipts)));
    }
    // The pages as the import renders them.
    QList<QImage> rendered;
    for (int page = 0; page < pages; ++page)
        rendered << MacImageIO::image(QUrl::fromLocalFile(pdf), page);
    const double recognition = recognitionPagesPerMinute(rendered);
    if (const std::optional<double> plain = tesseractPagesPerMinute(rendered, dir)) {
        std::printf("pages per minute against plain tesseract: recognition alone %.2f, import %.2f into an empty "
                    "library",
            recognition / *plain, empty / *plain);
        if (full)
            std::printf(", %.2f into %d receipts", *full / *plain, receipts);
        std::printf("\n");
    }
    return 0;
}

// The library's receipt rows as the receipt-level CSV holds them, read by the engine itself.
const char* kReceiptRowsQuery = R"(SELECT
  date(coalesce(r.purchaseDate, r.createdAt) / 1000, 'unixepoch', 'localtime') AS Date,
  CASE r.merchantName WHEN '' THEN '-' ELSE r.merchantName END AS Merchant,
  coalesce(f.name, '') AS Folder,
  coalesce((SELECT group_concat(t.name, ';') FROM ReceiptDocument_tags rt JOIN Tag t ON t.pk = rt.Tag
            WHERE rt.ReceiptDocument = r.pk), '') AS Tags,
  r.subtotal AS Subtotal, r.tax AS Tax, r.tip AS Tip, r.fees AS Fees, r.total AS Total, r.currencyCode AS Currency
FROM ReceiptDocument r LEFT JOIN Folder f ON f.id = r.folderId
ORDER BY r.createdAt DESC)";

// The median of `runs` timings of `work`, in milliseconds.
double medianMilliseconds(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(milliseconds(timer.nsecsElapsed()));
    }
    return median(times);
}

int benchCSV(int receipts, const QString& keptIn)
{
    QTemporaryDir dir;
    const QString path = libraryPath(dir, keptIn);
    fillLibrary(path, receipts);
    std::unique_ptr<ReceiptMacModel> model = modelOver(path);
    const QList<ReceiptDocument>& documents = model->documents();
    constexpr int kRuns = 7;

    // What the export does between the menu command and the save panel.
    qsizetype bytes = 0;
    const auto folderNames = ReceiptCSVExporter::buildFolderNameMap(model->folders());
    const auto tagNames = ReceiptCSVExporter::buildTagNameMap(model->tags());
    const double receiptLevel = medianMilliseconds(kRuns, [&] {
        bytes = ReceiptCSVExporter::csv(documents, ReceiptCSVExporter::buildFolderNameMap(model->folders()),
            ReceiptCSVExporter::buildTagNameMap(model->tags()))
                    .toUtf8()
                    .size();
    });
    std::printf("receipt-level CSV of %lld receipts: median %.1f ms (%lld bytes)\n",
        static_cast<long long>(documents.size()), receiptLevel, static_cast<long long>(bytes));
    const double itemLevel = medianMilliseconds(
        kRuns, [&] { bytes = ReceiptCSVExporter::itemLevelCSV(documents, folderNames, tagNames).toUtf8().size(); });
    std::printf("item-level CSV: median %.1f ms (%lld bytes)\n", itemLevel, static_cast<long long>(bytes));
    const double text
        = medianMilliseconds(kRuns, [&] { bytes = ReceiptMacPreferences::plainText(documents).toUtf8().size(); });
    std::printf("plain text: median %.1f ms (%lld bytes)\n", text, static_cast<long long>(bytes));

    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (sqlite3.isEmpty()) {
        std::printf("sqlite3 not found: reference skipped\n");
        return 0;
    }
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        const std::optional<double> seconds = timedRun(sqlite3,
            { QStringLiteral("-readonly"), QStringLiteral("-csv"), QStringLiteral("-header"), path,
                QString::fromLatin1(kReceiptRowsQuery) });
        if (!seconds) {
            std::printf("sqlite3 failed: reference skipped\n");
            return 0;
        }
        times.push_back(*seconds * 1000);
    }
    const double reference = median(times);
    std::printf("sqlite3 -csv of the same receipt rows: median %.1f ms; receipt-level CSV/sqlite3 %.2f\n", reference,
        receiptLevel / reference);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (printedUsage(argc, argv, "bench-model list [--receipts N] [--dir DIR] | import [--pages N]"))
        return 0;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("OMP_THREAD_LIMIT"))
        qputenv("OMP_THREAD_LIMIT", "1");
    QStandardPaths::setTestModeEnabled(true);
    QGuiApplication app(argc, argv);
    const ToolArguments arguments(app.arguments());
    const int receipts = arguments.intValue(QStringLiteral("--receipts"), 10000);
    const QString keptIn = arguments.value(QStringLiteral("--dir"));
    if (arguments.first() == QLatin1String("list"))
        return benchList(receipts, keptIn);
    if (arguments.first() == QLatin1String("import"))
        return benchImport(arguments.intValue(QStringLiteral("--pages"), 10), receipts, keptIn);
    if (arguments.first() == QLatin1String("csv"))
        return benchCSV(receipts, keptIn);
    std::fprintf(stderr,
        "usage: bench-model list [--receipts N] [--dir DIR] | import [--pages N] [--receipts N] "
        "[--dir DIR] | csv [--receipts N] [--dir DIR]\n");
    return 2;
}
