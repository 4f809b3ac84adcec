/*
 * Exports receipts as CSV, text and PDF through a save panel whose answer the tests set
 * beforehand. The fixture stores three receipts, reloads the model and keeps its list in `stored`,
 * from which the tests pick by position. A test then calls exportReceipts() and looks at what the
 * panel was asked, what was written and whether the model shows an error. An expense report
 * changes its status only in a task that runs after the export has returned, so those checks keep
 * the event loop turning for a while.
 */
#include "tests/macOS/ModelTestSupport.h"

#include "Ostrabel/Services/ReceiptCSVExporter.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>

namespace {

// Makes a folder refuse new files for as long as it lives: by its permissions, or, for a process
// that permissions do not stop, by the file system's immutable flag.
class UnwritableFolder {
public:
    explicit UnwritableFolder(const QString& path)
        : m_path(path)
    {
        ::chmod(path.toLocal8Bit().constData(), 0555);
        // Mode 0555 stops an ordinary process but not root, so a probe decides whether the
        // immutable flag is needed. If the probe is refused, m_immutable stays false and the
        // destructor leaves chattr alone.
        if (refusesFiles())
            return;
        // A chattr that is missing or fails gives a result other than 0, and the folder may then
        // still accept files. Users of this class therefore have to ask refusesFiles() before
        // relying on it.
        m_immutable = QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("+i"), path }) == 0;
    }
    ~UnwritableFolder()
    {
        // The flag has to go before the mode is restored, because the system refuses chmod on an
        // immutable folder.
        if (m_immutable)
            QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("-i"), m_path });
        ::chmod(m_path.toLocal8Bit().constData(), 0755);
    }
    bool refusesFiles() const
    {
        // Tries to create a file instead of reading the permission bits, since the bits do not
        // tell what a privileged process may do. A probe that succeeds is removed again, so the
        // folder is left as it was.
        QFile probe(m_path + QStringLiteral("/.probe"));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.close();
            probe.remove();
            return false;
        }
        return true;
    }

private:
    QString m_path;
    bool m_immutable = false;
};

class ModelExport : public ModelFixture {
protected:
    QList<ReceiptDocument> stored;

    void SetUp() override
    {
        ReceiptMacModel& m = startedModel();
        for (const char* merchant : { "Corner Shop", "Bakery", "Smith, Jones and Co" }) {
            ReceiptDocument document;
            document.merchantName = QString::fromUtf8(merchant);
            document.currencyCode = QStringLiteral("EUR");
            document.items = { item("Bread", 2, "1.25") };
            blockingWait(store().save(document));
        }
        blockingWait(m.reload());
        stored = m.documents();
    }

    // The IDs of the first `count` receipts in the model's order. `count` must not exceed the size
    // of `stored`.
    QSet<QUuid> ids(qsizetype count) const
    {
        QSet<QUuid> result;
        for (qsizetype i = 0; i < count; ++i)
            result.insert(stored[i].id);
        return result;
    }

    // A file that cannot be opened reads as empty, so comparing with expected content also fails
    // when nothing was written.
    QByteArray read(const QString& path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Stores the report, reloads so that the model knows it, and only then makes it the active
    // one. The returned copy keeps the status it had here; later changes have to be read from the
    // model.
    ExpenseReport addReport(const QString& name, const QList<QUuid>& receiptIds)
    {
        ExpenseReport report;
        report.name = name;
        report.receiptIds = receiptIds;
        blockingWait(store().save(report));
        blockingWait(model->reload());
        model->setReportID(report.id);
        return report;
    }

    // The report's status once the export's follow-up task has had time to save it and reload.
    std::optional<ExpenseReportStatus> statusAfterTheFollowUp(const QUuid& id, ExpenseReportStatus expected)
    {
        // Searches the model's list anew on each call, because a reload during the wait can
        // replace it.
        const auto status = [&]() -> std::optional<ExpenseReportStatus> {
            for (const ExpenseReport& report : model->reports())
                if (report.id == id)
                    return report.status;
            return std::nullopt;
        };
        // An expected change gets up to 30 seconds and ends the loop as soon as it is seen. When
        // no change is expected the full 300 milliseconds pass, since only time can show that
        // nothing happens; an unwanted change still ends the loop early.
        QDeadlineTimer deadline(expected == ExpenseReportStatus::exported ? 30000 : 300);
        while (!deadline.hasExpired() && status() != ExpenseReportStatus::exported)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return status();
    }
};

TEST_F(ModelExport, NothingToExportOpensNoPanel)
{
    // Without a list the export uses the selection, which is empty here; the second call passes an
    // empty list outright.
    model->exportReceipts(false, ReceiptMacExportFormat::csv);
    model->exportReceipts(false, ReceiptMacExportFormat::pdf, QList<ReceiptDocument> {});
    EXPECT_TRUE(panels->saved.isEmpty());
    EXPECT_FALSE(model->error());
}

TEST_F(ModelExport, EachFormatSuggestsItsNameAndTypeAndWritesItsContent)
{
    model->setSelection(ids(2));
    // Taken from the model so that the expected rows have the same order as the exported ones; the
    // comparison below is byte for byte.
    const QList<ReceiptDocument> selected = model->selectedDocuments();
    const auto folders = ReceiptCSVExporter::buildFolderNameMap(model->folders());
    const auto tags = ReceiptCSVExporter::buildTagNameMap(model->tags());
    const struct {
        bool itemLevel;
        ReceiptMacExportFormat format;
        const char* name;
        const char* type;
        QByteArray content; // empty: only the start is checked
        const char* starts;
    } cases[] = {
        { false, ReceiptMacExportFormat::csv, "Receipts.csv", "text/csv",
            ReceiptCSVExporter::csv(selected, folders, tags).toUtf8(), nullptr },
        { true, ReceiptMacExportFormat::csv, "Receipts.csv", "text/csv",
            ReceiptCSVExporter::itemLevelCSV(selected, folders, tags).toUtf8(), nullptr },
        { true, ReceiptMacExportFormat::text, "Receipts.txt", "text/plain",
            ReceiptMacPreferences::plainText(selected).toUtf8(), nullptr },
        { true, ReceiptMacExportFormat::pdf, "Receipts.pdf", "application/pdf", {}, "%PDF-" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("out-") + QString::fromLatin1(c.name));
        panels->saveAnswer = QUrl::fromLocalFile(path);
        // The record is emptied in each round, so that one entry means one panel for this format.
        panels->saved.clear();
        model->exportReceipts(c.itemLevel, c.format);
        EXPECT_FALSE(model->error()) << model->error().value_or(QString()).toStdString();
        ASSERT_EQ(panels->saved.size(), 1);
        EXPECT_EQ(panels->saved[0].name, QString::fromLatin1(c.name));
        EXPECT_EQ(panels->saved[0].contentType, QString::fromLatin1(c.type));
        const QByteArray written = read(path);
        // The PDF is checked by its header alone, the other formats by their full content.
        if (c.starts)
            EXPECT_TRUE(written.startsWith(c.starts));
        else
            EXPECT_EQ(written, c.content);
        // These three bytes are the UTF-8 byte order mark, which must not come before the content.
        EXPECT_FALSE(written.startsWith("\xEF\xBB\xBF"));
    }
}

TEST_F(ModelExport, ActiveReportNamesTheFileWithoutPathSeparators)
{
    // Each slash becomes a hyphen and the extension is added, so "Trip 3/4" gives "Trip 3-4.csv".
    // Everything else stays, including a trailing space, and ".." simply becomes "...csv".
    const struct {
        const char* report;
        ReceiptMacExportFormat format;
        const char* suggested;
    } cases[] = {
        { "Q1 Travel ", ReceiptMacExportFormat::csv, "Q1 Travel .csv" },
        { "Trip 3/4", ReceiptMacExportFormat::csv, "Trip 3-4.csv" },
        { "Trip 3/4", ReceiptMacExportFormat::pdf, "Trip 3-4.pdf" },
        { "Trip 3/4", ReceiptMacExportFormat::text, "Trip 3-4.txt" },
        { "/2024//Q1/", ReceiptMacExportFormat::csv, "-2024--Q1-.csv" },
        { "..", ReceiptMacExportFormat::csv, "...csv" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        // The report holds one receipt while all three are exported below: the name follows the
        // active report, not the exported set.
        addReport(QString::fromUtf8(c.report), { stored[0].id });
        panels->saved.clear();
        model->exportReceipts(false, c.format, stored);
        ASSERT_EQ(panels->saved.size(), 1);
        EXPECT_EQ(panels->saved[0].name, QString::fromUtf8(c.suggested));
    }
}

TEST_F(ModelExport, ExactlyTheReportsReceiptsMarkItExported)
{
    // One receipt is listed twice and the order differs from the library's. The three entries
    // stand for two receipts, so exporting the first two of `stored` counts as an exact match.
    const ExpenseReport report = addReport(QStringLiteral("Trip"), { stored[1].id, stored[0].id, stored[1].id });
    // The rounds share one report, so the one that marks it exported has to come last; any draft
    // expectation after it would fail.
    const struct {
        const char* name;
        qsizetype count; // the first `count` receipts are exported
        bool written;
        ExpenseReportStatus status;
    } cases[] = {
        { "one more", 3, true, ExpenseReportStatus::draft },
        { "one fewer", 1, true, ExpenseReportStatus::draft },
        { "cancelled", 2, false, ExpenseReportStatus::draft },
        { "the same receipts in another order", 2, true, ExpenseReportStatus::exported },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No URL stands for a panel that was cancelled.
        panels->saveAnswer = c.written
            ? std::optional<QUrl>(QUrl::fromLocalFile(dir.filePath(QStringLiteral("trip.csv"))))
            : std::nullopt;
        model->exportReceipts(false, ReceiptMacExportFormat::csv, stored.mid(0, c.count));
        EXPECT_EQ(statusAfterTheFollowUp(report.id, c.status), c.status);
        EXPECT_FALSE(model->error());
    }
}

TEST_F(ModelExport, WriteIntoAnUnwritableFolderShowsTheSystemsTextAndLeavesNoFile)
{
    const QString folder = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString existing = folder + QStringLiteral("/Receipts.csv");
    {
        // The inner scope closes the file, so its content is on disk before the folder is locked.
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier export");
    }
    model->setSelection(ids(1));
    {
        // The lock lasts for this block only. Its destructor also runs when the test is skipped,
        // so the folder can be cleaned up either way.
        UnwritableFolder locked(folder);
        if (!locked.refusesFiles())
            GTEST_SKIP() << "this process can write into any folder";
        // A read-only folder refuses new entries but not writing into a file that is already
        // there. The existing target therefore fails only if the export first creates another file
        // in the folder.
        for (const QString& target : { folder + QStringLiteral("/New.csv"), existing }) {
            SCOPED_TRACE(target.toStdString());
            // Cleared so that an error from the first target cannot pass for one from the second.
            model->setError(std::nullopt);
            panels->saveAnswer = QUrl::fromLocalFile(target);
            model->exportReceipts(false, ReceiptMacExportFormat::csv);
            ASSERT_TRUE(model->error());
            EXPECT_FALSE(model->error()->isEmpty());
            EXPECT_NE(*model->error(), QStringLiteral("The operation couldn’t be completed."));
        }
    }
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/New.csv")));
    EXPECT_EQ(read(existing), QByteArray("earlier export"));
    // Hidden files are counted too, so a leftover temporary or probe file would show up beside
    // Receipts.csv.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

} // namespace
