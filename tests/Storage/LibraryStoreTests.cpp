/*
 * Saves folders, tags and expense reports through the store and checks what comes back: list
 * order, timestamps, tag matching, and how receipt ids and the status are kept. Where the loaded
 * value can't show what was stored, a second SQLite connection on the same file reads the raw
 * column, or plants a value that the store would not write itself. Saves whose updatedAt values
 * are compared are set a few milliseconds apart, because the store stamps that time itself.
 */
#include "tests/Storage/StoreFixture.h"

#include "Ostrabel/Storage/ExpenseReportMO.h"
#include "Platform/SqliteDatabase.h"

#include <QThread>

class LibraryStoreTest : public StoreFixture {
protected:
    QByteArray storedReceiptIds(const QUuid& reportId)
    {
        SqliteConnection db(storePath());
        SqliteStatement statement = db.prepare(QStringLiteral("SELECT receiptIdsData FROM ExpenseReport WHERE id = ?"));
        // Parameters count from 1, while result columns count from 0.
        statement.bindText(1, reportId.toString(QUuid::WithoutBraces).toUpper());
        return statement.step() ? statement.columnBlob(0) : QByteArray("<none>");
    }
    // Changes the column in every row of the table, so it suits tests that hold a single row.
    // SQLite can't bind table or column names, so these go into the text in quotes.
    void setStoredColumn(const QString& table, const QString& column, const QVariant& value)
    {
        SqliteConnection db(storePath());
        SqliteStatement statement = db.prepare(QStringLiteral("UPDATE \"%1\" SET \"%2\" = ?").arg(table, column));
        // A blob and a text of the same bytes are different values to SQLite, so byte arrays must
        // be bound as blobs.
        if (value.typeId() == QMetaType::QByteArray)
            statement.bindBlob(1, value.toByteArray());
        else
            statement.bindText(1, value.toString());
        statement.run();
    }
};

TEST_F(LibraryStoreTest, FoldersListOldestFirstAndKeepTheirCreationDate)
{
    Folder later { QUuid::createUuid(), QStringLiteral("Later"), QStringLiteral("folder.fill"),
        QDateTime::fromMSecsSinceEpoch(2000, Qt::UTC), QDateTime::fromMSecsSinceEpoch(2000, Qt::UTC) };
    Folder earlier { QUuid::createUuid(), QStringLiteral("Earlier"), std::nullopt,
        QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC), QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC) };
    // The younger folder is saved first, so the order of insertion can't pass for the order by
    // creation date.
    run(store().save(later));
    run(store().save(earlier));
    QList<Folder> folders = run(store().loadFolders());
    ASSERT_EQ(folders.size(), 2);
    EXPECT_EQ(folders[0].name, QStringLiteral("Earlier"));
    EXPECT_EQ(folders[1].systemSymbol, QStringLiteral("folder.fill"));
    // The folder was handed over with an updatedAt of 2000 ms, so a larger value shows that the
    // store set its own.
    EXPECT_GT(folders[1].updatedAt, later.updatedAt);

    // A changed creation date is not written; an absent symbol clears the stored one.
    later.createdAt = QDateTime::fromMSecsSinceEpoch(1, Qt::UTC);
    later.systemSymbol.reset();
    later.name = QStringLiteral("Renamed");
    run(store().save(later));
    folders = run(store().loadFolders());
    EXPECT_EQ(folders[1].name, QStringLiteral("Renamed"));
    // Had the date of 1 ms been written, this folder would now sort before "Earlier" at 1000 ms
    // and stand at index 0.
    EXPECT_EQ(folders[1].createdAt, QDateTime::fromMSecsSinceEpoch(2000, Qt::UTC));
    EXPECT_FALSE(folders[1].systemSymbol);
}

TEST_F(LibraryStoreTest, TagsListByNameWithPlainComparison)
{
    // The first two calls create a tag each; the last two differ from those only in case and
    // create nothing.
    for (const char* name : { "beta", "Alpha", "alpha", "Beta" })
        run(store().ensureTag(QString::fromUtf8(name)));
    QStringList names;
    for (const Tag& tag : run(store().loadTags()))
        names << tag.name;
    // "alpha" matches "Alpha" ignoring case, so only two tags exist.
    EXPECT_EQ(names, (QStringList { QStringLiteral("Alpha"), QStringLiteral("beta") }));
}

TEST_F(LibraryStoreTest, EnsureTagMatchesIgnoringCaseAndAccents)
{
    const QUuid cafe = run(store().ensureTag(QStringLiteral("Café")));
    struct Case {
        QString name;
        bool matches;
    };
    // Spaces, tabs, the ideographic space and the no-break space around a name are ignored, and a
    // combining accent counts like a composed one. A line feed is not trimmed, so that name
    // becomes a tag of its own.
    const QList<Case> cases = {
        { QStringLiteral("  café\t"), true },
        { QStringLiteral("CAFE"), true },
        { QStringLiteral("\u3000Cafe\u0301\u00a0"), true },
        { QStringLiteral("Café\n"), false },
        { QStringLiteral("Cafés"), false },
    };
    for (const Case& c : cases) {
        const QUuid id = run(store().ensureTag(c.name));
        EXPECT_EQ(id == cafe, c.matches) << c.name.toStdString();
    }
    const QList<Tag> tags = run(store().loadTags());
    // "Café" and the two names that did not match it; the three matching calls added nothing.
    ASSERT_EQ(tags.size(), 3);
    QStringList names;
    for (const Tag& tag : tags)
        names << tag.name;
    EXPECT_TRUE(names.contains(QStringLiteral("Café"))); // the stored spelling stays
    EXPECT_TRUE(names.contains(QStringLiteral("Café\n"))); // the line feed is kept
    // "Café" sorts first because the other two names begin with it. Its equal times show that
    // being matched does not count as an update.
    EXPECT_EQ(tags[0].createdAt, tags[0].updatedAt);
}

TEST_F(LibraryStoreTest, EnsureTagReturnsTheFirstOfTwoMatchingTags)
{
    const QUuid first = run(store().ensureTag(QStringLiteral("Work")));
    // ensureTag would return "Work" for "work", so the second matching tag has to be inserted past
    // it.
    auto context = store().container().newBackgroundContext();
    run(context->perform([](ObjectContext& ctx) {
        TagMO tag(ctx.insertNewObject(TagMO::entityName()));
        tag.setId(QUuid::createUuid());
        tag.setName(QStringLiteral("work"));
        ctx.save();
    }));
    EXPECT_EQ(run(store().ensureTag(QStringLiteral("WORK"))), first);
}

TEST_F(LibraryStoreTest, ReportsRoundTripAndListMostRecentlyUpdatedFirst)
{
    ExpenseReport older;
    older.name = QStringLiteral("Older");
    ExpenseReport newer;
    newer.name = QStringLiteral("Newer");
    newer.startDate = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
    newer.endDate = QDateTime::fromMSecsSinceEpoch(9000, Qt::UTC);
    newer.note = QStringLiteral("note");
    newer.status = ExpenseReportStatus::exported;
    newer.receiptIds = { QUuid::createUuid(), QUuid::createUuid() };
    run(store().save(older));
    // Lets the clock move on, since two saves within the same millisecond would leave the order by
    // updatedAt open.
    QThread::msleep(3);
    run(store().save(newer));
    const QList<ExpenseReport> reports = run(store().loadExpenseReports());
    ASSERT_EQ(reports.size(), 2);
    ExpenseReport expected = newer;
    // The store sets this time on saving, so it is taken over before all the other fields are
    // compared at once.
    expected.updatedAt = reports[0].updatedAt;
    EXPECT_EQ(reports[0], expected);
    EXPECT_EQ(reports[1].name, QStringLiteral("Older"));
    // An empty list is stored as an empty array, never as an absent value.
    EXPECT_EQ(storedReceiptIds(older.id), QByteArray("[]"));
    // The array has no spaces, the ids are in upper case, and their order is that of the list.
    EXPECT_EQ(storedReceiptIds(newer.id),
        "[\"" + newer.receiptIds[0].toString(QUuid::WithoutBraces).toUpper().toLatin1() + "\",\""
            + newer.receiptIds[1].toString(QUuid::WithoutBraces).toUpper().toLatin1() + "\"]");
}

TEST_F(LibraryStoreTest, StoredReceiptIdsReadByTheirRules)
{
    const QUuid id = QUuid::fromString(QStringLiteral("0A1B2C3D-4E5F-6789-ABCD-EF0123456789"));
    struct Case {
        std::optional<QByteArray> data;
        QList<QUuid> ids;
    };
    // Lower case, extra spaces and repeated ids are accepted. One bad entry empties the whole
    // list, and so does an id with braces or without hyphens, a number, an object instead of an
    // array, or a cut-off text.
    const QList<Case> cases = {
        { std::nullopt, {} },
        { QByteArray("[]"), {} },
        { QByteArray("[\"0a1b2c3d-4e5f-6789-abcd-ef0123456789\"]"), { id } },
        { QByteArray(" [ \"0A1B2C3D-4E5F-6789-ABCD-EF0123456789\" ,\"0A1B2C3D-4E5F-6789-ABCD-EF0123456789\"] "),
            { id, id } },
        { QByteArray("[\"0A1B2C3D-4E5F-6789-ABCD-EF0123456789\",\"not-a-uuid\"]"), {} },
        { QByteArray("[\"{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}\"]"), {} },
        { QByteArray("[\"0A1B2C3D4E5F6789ABCDEF0123456789\"]"), {} },
        { QByteArray("[42]"), {} },
        { QByteArray("{\"ids\":[]}"), {} },
        { QByteArray("[\"0A1B2C3D-4E5F-6789-ABCD-EF0123456789\""), {} },
        { QByteArray("\xff\xfe"), {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpenseReportMO::decodeReceiptIds(c.data), c.ids) << c.data.value_or("<absent>").toStdString();
    EXPECT_EQ(ExpenseReportMO::encodeReceiptIds({ id }), QByteArray("[\"0A1B2C3D-4E5F-6789-ABCD-EF0123456789\"]"));
    EXPECT_EQ(ExpenseReportMO::encodeReceiptIds({}), QByteArray("[]"));

    // A stored list with one malformed id loads as empty and is written back as an empty array.
    ExpenseReport report;
    report.receiptIds = { id };
    run(store().save(report));
    setStoredColumn(QStringLiteral("ExpenseReport"), QStringLiteral("receiptIdsData"),
        QByteArray("[\"0A1B2C3D-4E5F-6789-ABCD-EF0123456789\",\"x\"]"));
    // value(0) gives a default report if the list is empty, so a failed load shows up as a failed
    // expectation and not as an access out of range.
    ExpenseReport loaded = run(store().loadExpenseReports()).value(0);
    EXPECT_TRUE(loaded.receiptIds.isEmpty());
    run(store().save(loaded));
    EXPECT_EQ(storedReceiptIds(report.id), QByteArray("[]"));
}

TEST_F(LibraryStoreTest, StatusOtherThanExportedReadsAsDraft)
{
    ExpenseReport report;
    report.status = ExpenseReportStatus::exported;
    run(store().save(report));
    // The capital letter alone makes this an unknown status, as the comparison is exact.
    setStoredColumn(QStringLiteral("ExpenseReport"), QStringLiteral("status"), QStringLiteral("Exported"));
    ExpenseReport loaded = run(store().loadExpenseReports()).value(0);
    EXPECT_EQ(loaded.status, ExpenseReportStatus::draft);
    run(store().save(loaded));
    SqliteConnection db(storePath());
    // The fallback is written back: after one load and save the stored text is "draft".
    EXPECT_EQ(db.queryText(QStringLiteral("SELECT status FROM ExpenseReport")), QStringLiteral("draft"));
}

TEST_F(LibraryStoreTest, RemovingAReceiptTakesOutItsFirstOccurrenceOnly)
{
    const QUuid receipt = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    ExpenseReport twice;
    twice.name = QStringLiteral("twice");
    twice.receiptIds = { receipt, other, receipt };
    ExpenseReport without;
    without.name = QStringLiteral("without");
    without.receiptIds = { other };
    run(store().save(twice));
    run(store().save(without));
    // Looks reports up by name, because a removal changes updatedAt and with it the order of the
    // list.
    auto byName = [&] {
        QMap<QString, ExpenseReport> map;
        for (const ExpenseReport& r : run(store().loadExpenseReports()))
            map.insert(r.name, r);
        return map;
    };
    const auto before = byName();
    QThread::msleep(3);

    run(store().removeReceiptFromReports(receipt));
    auto after = byName();
    // From { receipt, other, receipt } only the entry at index 0 goes; the later repeat stays.
    EXPECT_EQ(after[QStringLiteral("twice")].receiptIds, (QList<QUuid> { other, receipt }));
    EXPECT_GT(after[QStringLiteral("twice")].updatedAt, before[QStringLiteral("twice")].updatedAt);
    // The comparison includes updatedAt, so a report that did not list the receipt must not be
    // saved again.
    EXPECT_EQ(after[QStringLiteral("without")], before[QStringLiteral("without")]);

    // An id that no report lists saves nothing at all.
    SqliteConnection db(storePath());
    // Saving a change appends rows to this table, so an unchanged count shows that nothing was
    // written.
    const auto historyBefore = db.queryInt(QStringLiteral("SELECT count(*) FROM ChangeHistory"));
    run(store().removeReceiptFromReports(QUuid::createUuid()));
    EXPECT_EQ(db.queryInt(QStringLiteral("SELECT count(*) FROM ChangeHistory")), historyBefore);
    EXPECT_EQ(byName(), after);
}
