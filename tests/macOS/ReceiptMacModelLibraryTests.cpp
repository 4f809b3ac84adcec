/*
 * Covers work on receipts already in the library: searching, filtering, sorting, selecting,
 * saving, deleting, and grouping them into folders, tags and reports. Tests write to the store
 * directly, reload the model so that it sees the change, then act through the model and compare
 * merchant names in order. Fixed creation times make that order predictable. Questions to the user
 * are answered from a prepared list, and signal counters show whether the model reloaded or became
 * busy.
 */
#include "tests/macOS/ModelTestSupport.h"

#include "Platform/SqliteDatabase.h"
#include "tests/support/Fixtures.h"

namespace {

class ModelLibrary : public ModelFixture {
protected:
    // Returns the receipt as read back from the store, so later comparisons, above all of
    // updatedAt, use the stored form and not the object built by the test. An empty currency
    // becomes USD first. The receipt must really have been stored, because the loaded result is
    // dereferenced unchecked.
    ReceiptDocument save(ReceiptDocument document)
    {
        if (document.currencyCode.isEmpty())
            document.currencyCode = QStringLiteral("USD");
        blockingWait(store().save(document));
        return *blockingWait(store().load(document.id));
    }

    // Both timestamps get the same value. The receipt is only built here and reaches the store
    // through save().
    static ReceiptDocument receipt(const QString& merchant, const QDateTime& created)
    {
        ReceiptDocument document;
        document.merchantName = merchant;
        document.createdAt = created;
        document.updatedAt = created;
        return document;
    }

    // Keeps the list's order, so comparing with an expected list checks the sorting as well as the
    // content.
    static QStringList merchants(const QList<ReceiptDocument>& documents)
    {
        QStringList names;
        for (const ReceiptDocument& document : documents)
            names << document.merchantName;
        return names;
    }

    // Noon UTC on the given day of March 2025; `n` has to lie between 1 and 31 to give a valid
    // date.
    QDateTime day(int n) const { return QDateTime(QDate(2025, 3, n), QTime(12, 0), Qt::UTC); }
};

TEST_F(ModelLibrary, SearchLooksAtMerchantNotesItemsTagsAndFolderIgnoringCaseButNotAccents)
{
    ReceiptMacModel& m = startedModel();
    Folder milkFolder;
    milkFolder.name = QStringLiteral("Milk");
    blockingWait(store().save(milkFolder));
    const QUuid milkRun = blockingWait(store().ensureTag(QStringLiteral("milk run")));

    ReceiptDocument item = receipt(QStringLiteral("Corner Shop"), day(1));
    // The leading colons are needed because the local variable `item` hides the helper function of
    // that name.
    item.items = { ::item("Oat Milk", 1, "2.49") };
    save(item);
    ReceiptDocument notes = receipt(QStringLiteral("Notes"), day(2));
    notes.notes = QStringLiteral("Remember the MILK");
    save(notes);
    ReceiptDocument tagged = receipt(QStringLiteral("Tagged"), day(3));
    tagged.tagIds = { milkRun };
    save(tagged);
    ReceiptDocument filed = receipt(QStringLiteral("Filed"), day(4));
    filed.folderId = milkFolder.id;
    save(filed);
    // This receipt has "milk" in three places that the search leaves out: the translated item
    // name, the raw text and the translated merchant name. It must therefore not turn up for
    // "milk".
    ReceiptDocument hidden = receipt(QStringLiteral("Translated"), day(5));
    ReceiptItem translated = ::item("Leche", 1, "1.00");
    translated.nameTranslated = QStringLiteral("Milk");
    hidden.items = { translated };
    hidden.ocrRawText = QStringLiteral("MILK 1.00");
    hidden.merchantNameTranslated = QStringLiteral("Milk Bar");
    save(hidden);
    save(receipt(QStringLiteral("Café Central"), day(6)));
    blockingWait(m.reload());

    // Spaces and line breaks around the search text are ignored. "  milk " then finds Filed by its
    // folder, Tagged by its tag, Notes by its note and Corner Shop by its item. "cafe" finds
    // nothing because the accent counts, and an empty search hides nothing.
    const struct {
        const char* search;
        QStringList expected; // newest first
    } cases[] = {
        { "  milk \n",
            { QStringLiteral("Filed"), QStringLiteral("Tagged"), QStringLiteral("Notes"),
                QStringLiteral("Corner Shop") } },
        { "cafe", {} },
        { "CAFÉ", { QStringLiteral("Café Central") } },
        { "cafe\u0301", { QStringLiteral("Café Central") } }, // the same letter, written with a combining accent
        { "", merchants(m.documents()) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        m.setSearch(QString::fromUtf8(c.search));
        EXPECT_EQ(merchants(m.visible()), c.expected);
    }
}

TEST_F(ModelLibrary, FiltersCombineAndAVanishedReportFiltersNothing)
{
    ReceiptMacModel& m = startedModel();
    Folder folder;
    folder.name = QStringLiteral("Work");
    blockingWait(store().save(folder));
    const QUuid tag = blockingWait(store().ensureTag(QStringLiteral("travel")));
    ReceiptDocument a = receipt(QStringLiteral("Milk Bar"), day(1));
    a.folderId = folder.id;
    a.tagIds = { tag };
    save(a);
    ReceiptDocument b = receipt(QStringLiteral("Milk Shop"), day(2));
    save(b);
    ReceiptDocument c = receipt(QStringLiteral("Bakery"), day(3));
    c.folderId = folder.id;
    save(c);
    blockingWait(m.reload());

    m.setFolder(folder.id);
    m.setSearch(QStringLiteral("milk"));
    // Bakery passes the folder filter and Milk Shop the search; only Milk Bar passes both.
    EXPECT_EQ(merchants(m.visible()), QStringList { QStringLiteral("Milk Bar") });
    m.setSearch(QString());
    m.setTag(tag);
    EXPECT_EQ(merchants(m.visible()), QStringList { QStringLiteral("Milk Bar") });
    m.setTag(std::nullopt);
    m.setFolder(std::nullopt);
    // An ID that belongs to no report must not empty the list: the filter is ignored and all three
    // receipts stay visible.
    m.setReportID(QUuid::createUuid());
    EXPECT_EQ(m.visible().size(), 3);

    // The selection is not narrowed by what the list hides.
    m.setSelection({ a.id, b.id });
    m.setFolder(folder.id);
    // Milk Shop lies outside the folder and is hidden from the list, yet it is still among the
    // selected documents, in the library's order.
    EXPECT_EQ(
        merchants(m.selectedDocuments()), (QStringList { QStringLiteral("Milk Shop"), QStringLiteral("Milk Bar") }));
}

TEST_F(ModelLibrary, SortsAreStableAndUseThePurchaseDateOrTheCreationTime)
{
    ReceiptMacModel& m = startedModel();
    // "Store 10" and "Store 2" test how names are sorted: digits are compared as numbers, so 2
    // comes before 10, where a plain comparison of characters would reverse them. Case is ignored
    // as well, or "apple" would come after the capitals.
    ReceiptDocument older = receipt(QStringLiteral("Store 10"), day(1));
    older.purchaseDate = day(10);
    older.items = { ::item("A", 1, "5") };
    save(older);
    ReceiptDocument newer = receipt(QStringLiteral("Store 2"), day(2));
    newer.purchaseDate = day(10); // same date: the store's order (newer creation first) stays
    newer.items = { ::item("A", 1, "5") };
    save(newer);
    ReceiptDocument undated = receipt(QStringLiteral("apple"), day(5)); // sorts by its creation
    undated.items = { ::item("A", 2, "10") };
    save(undated);
    ReceiptDocument cheap = receipt(QStringLiteral("Zebra"), day(3));
    cheap.purchaseDate = day(20);
    cheap.items = { ::item("A", 1, "0.5") };
    save(cheap);
    blockingWait(m.reload());

    // The two stores share their date and their amount, so "Store 2" stays ahead of "Store 10" in
    // both directions. Getting "oldest" by reversing the "newest" list would swap them and fail
    // here.
    const struct {
        ReceiptSortOrder sort;
        QStringList expected;
    } cases[] = {
        { ReceiptSortOrder::newest,
            { QStringLiteral("Zebra"), QStringLiteral("Store 2"), QStringLiteral("Store 10"),
                QStringLiteral("apple") } },
        { ReceiptSortOrder::oldest,
            { QStringLiteral("apple"), QStringLiteral("Store 2"), QStringLiteral("Store 10"),
                QStringLiteral("Zebra") } },
        { ReceiptSortOrder::amountHighToLow,
            { QStringLiteral("apple"), QStringLiteral("Store 2"), QStringLiteral("Store 10"),
                QStringLiteral("Zebra") } },
        { ReceiptSortOrder::amountLowToHigh,
            { QStringLiteral("Zebra"), QStringLiteral("Store 2"), QStringLiteral("Store 10"),
                QStringLiteral("apple") } },
        { ReceiptSortOrder::merchant,
            { QStringLiteral("apple"), QStringLiteral("Store 2"), QStringLiteral("Store 10"),
                QStringLiteral("Zebra") } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.sort).toStdString());
        m.setSort(c.sort);
        EXPECT_EQ(merchants(m.visible()), c.expected);
    }
}

TEST_F(ModelLibrary, SelectionChangeAsksOnlyWhenTheSetDiffersAndEditsWouldBeLost)
{
    ReceiptMacModel& m = startedModel();
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    m.setSelection({ a });
    // setSelection() assigns without asking. The flag is raised afterwards, so that
    // updateSelection() has edits to protect.
    m.setHasUnsavedEditorChanges(true);
    int assignments = 0;
    QObject::connect(&m, &ReceiptMacModel::selectionChanged, [&] { ++assignments; });

    m.updateSelection({ a });
    // An equal set is still assigned and the signal is sent, but no question is asked, since the
    // edited receipt stays selected.
    EXPECT_EQ(assignments, 1);
    EXPECT_TRUE(alerts->shown.isEmpty());

    // "Cancel" keeps the old selection along with the edits.
    alerts->answers = { 0 };
    m.updateSelection({ b });
    EXPECT_EQ(m.selection(), QSet<QUuid> { a });
    EXPECT_TRUE(m.hasUnsavedEditorChanges());
    EXPECT_EQ(alerts->shown.size(), 1);

    // "Discard" gives up the edits, which also lowers the flag, and lets the selection move.
    alerts->answers = { 1 };
    m.updateSelection({ b });
    EXPECT_EQ(m.selection(), QSet<QUuid> { b });
    EXPECT_FALSE(m.hasUnsavedEditorChanges());
}

TEST_F(ModelLibrary, SaveChecksTheBaselineAgainstTheStoredReceipt)
{
    ReceiptMacModel& m = startedModel();
    const ReceiptDocument stored = save(receipt(QStringLiteral("Shop"), day(1)));
    blockingWait(m.reload());

    // The edited copy keeps the stored receipt's ID, so each save below is aimed at the same
    // receipt.
    ReceiptDocument edited = stored;
    edited.merchantName = QStringLiteral("Edited");
    const char* changed
        = "This receipt changed on another device. Reopen it before saving to avoid overwriting those changes.";
    // The baseline has to equal the stored updatedAt exactly; earlier and later values are both
    // refused. The matching case comes last because a successful save changes updatedAt, after
    // which the same baseline would no longer fit.
    const struct {
        const char* name;
        QDateTime baseline;
        bool saved;
        const char* error;
    } cases[] = {
        { "changed a second after the baseline", stored.updatedAt.addSecs(-1), false, changed },
        // Stamped earlier than the editor's copy by a device whose clock runs behind.
        { "changed a millisecond before the baseline", stored.updatedAt.addMSecs(1), false, changed },
        { "changed a day before the baseline", stored.updatedAt.addDays(1), false, changed },
        { "unchanged since the baseline", stored.updatedAt, true, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m.setError(std::nullopt);
        m.setHasUnsavedEditorChanges(true);
        // Emptied so that the check below can tell whether the save selected the receipt.
        m.setSelection({});
        EXPECT_EQ(blockingWait(m.save(edited, c.baseline)), c.saved);
        EXPECT_EQ(m.error(), c.error ? std::optional<QString>(QString::fromUtf8(c.error)) : std::nullopt);
        // A refused save keeps the edits marked as unsaved, so they are not lost unnoticed.
        EXPECT_EQ(m.hasUnsavedEditorChanges(), !c.saved);
        EXPECT_EQ(m.selection(), c.saved ? QSet<QUuid> { stored.id } : QSet<QUuid> {});
    }
    EXPECT_EQ(m.documents()[0].merchantName, QStringLiteral("Edited"));
    // A save moves updatedAt forward, so an editor still holding the old value is refused from
    // then on.
    EXPECT_GT(m.documents()[0].updatedAt, stored.updatedAt);

    // Deleted in the store without a reload, so the model still lists the receipt and can supply a
    // current baseline. The save has to notice that the receipt is gone and must not create it
    // again.
    blockingWait(store().deleteReceipt(stored.id));
    EXPECT_FALSE(blockingWait(m.save(edited, m.documents()[0].updatedAt)));
    EXPECT_EQ(m.error(), QStringLiteral("This receipt was deleted on another device. Your changes were not saved."));
}

TEST_F(ModelLibrary, DraftSavesWithoutBaselineAndNothingSavesBeforeReady)
{
    // This model has been made but not started. Saving returns false, sets no error and writes
    // nothing to the store.
    ReceiptMacModel& notReady = makeModel();
    ReceiptDocument draft = receipt(QStringLiteral("Draft"), day(1));
    EXPECT_FALSE(blockingWait(notReady.save(draft, std::nullopt)));
    EXPECT_FALSE(notReady.error());
    EXPECT_FALSE(blockingWait(store().load(draft.id)));

    ReceiptMacModel& m = startedModel();
    EXPECT_TRUE(blockingWait(m.save(draft, std::nullopt)));
    EXPECT_FALSE(m.hasUnsavedEditorChanges());
    // With no edits pending, the saved draft becomes the selection; the second draft below is
    // saved while edits are pending and leaves the selection as it is.
    EXPECT_EQ(m.selection(), QSet<QUuid> { draft.id });
    ASSERT_EQ(m.documents().size(), 1);

    // A draft is not the library editor's receipt: that editor's edits and its receipt stay.
    ReceiptDocument another = receipt(QStringLiteral("Another draft"), day(2));
    m.setHasUnsavedEditorChanges(true);
    EXPECT_TRUE(blockingWait(m.save(another, std::nullopt)));
    EXPECT_TRUE(m.hasUnsavedEditorChanges());
    EXPECT_EQ(m.selection(), QSet<QUuid> { draft.id });
    EXPECT_EQ(m.documents().size(), 2);
    EXPECT_TRUE(alerts->shown.isEmpty());
}

TEST_F(ModelLibrary, DeletingTheSelectionTakesItOutOfReports)
{
    ReceiptMacModel& m = startedModel();
    const ReceiptDocument a = save(receipt(QStringLiteral("A"), day(1)));
    const ReceiptDocument b = save(receipt(QStringLiteral("B"), day(2)));
    const ReceiptDocument c = save(receipt(QStringLiteral("C"), day(3)));
    const ReceiptDocument d = save(receipt(QStringLiteral("D"), day(4)));
    ExpenseReport report;
    report.name = QStringLiteral("Trip");
    // One of the report's receipts is about to be deleted and the other stays.
    report.receiptIds = { b.id, d.id };
    blockingWait(store().save(report));
    blockingWait(m.reload());

    m.setSelection({ a.id, b.id, c.id });
    blockingWait(m.deleteSelected());
    EXPECT_TRUE(m.selection().isEmpty());
    EXPECT_EQ(merchants(m.documents()), QStringList { QStringLiteral("D") });
    ASSERT_EQ(m.reports().size(), 1);
    // The deleted receipt's ID is removed from the report as well, so the report does not point at
    // something that no longer exists.
    EXPECT_EQ(m.reports()[0].receiptIds, QList<QUuid> { d.id });
}

TEST_F(ModelLibrary, DeletingAllAsksFirstAndKeepsFoldersTagsAndReports)
{
    ReceiptMacModel& m = startedModel();
    Folder folder;
    folder.name = QStringLiteral("Work");
    blockingWait(store().save(folder));
    blockingWait(store().ensureTag(QStringLiteral("travel")));
    const ReceiptDocument a = save(receipt(QStringLiteral("A"), day(1)));
    const ReceiptDocument b = save(receipt(QStringLiteral("B"), day(2)));
    ExpenseReport report;
    report.name = QStringLiteral("Trip");
    report.receiptIds = { a.id, b.id };
    blockingWait(store().save(report));
    blockingWait(m.reload());
    m.setSelection({ a.id });

    m.setHasUnsavedEditorChanges(true);
    // Answers are used up in order: the first call is cancelled, the second goes ahead.
    alerts->answers = { 0, 1 };
    EXPECT_FALSE(blockingWait(m.deleteAllReceipts()));
    EXPECT_EQ(m.documents().size(), 2);
    int busyChanges = 0;
    // Connected after the cancelled call, so the two changes counted are the start and end of the
    // real deletion.
    QObject::connect(&m, &ReceiptMacModel::busyChanged, [&] { ++busyChanges; });
    EXPECT_TRUE(blockingWait(m.deleteAllReceipts()));
    EXPECT_EQ(busyChanges, 2);
    EXPECT_TRUE(m.documents().isEmpty());
    EXPECT_TRUE(m.selection().isEmpty());
    EXPECT_EQ(m.folders().size(), 1);
    EXPECT_EQ(m.tags().size(), 1);
    ASSERT_EQ(m.reports().size(), 1);
    // The report itself remains and only its list of receipts is emptied.
    EXPECT_TRUE(m.reports()[0].receiptIds.isEmpty());
}

TEST_F(ModelLibrary, AFailingDeletionStopsWithTheStoresTextAndKeepsTheSelection)
{
    ReceiptMacModel& m = startedModel();
    const ReceiptDocument a = save(receipt(QStringLiteral("A"), day(1)));
    const ReceiptDocument b = save(receipt(QStringLiteral("B"), day(2)));
    blockingWait(m.reload());
    // The trigger is created through a second connection to the library file and makes each
    // deletion of a receipt fail with the given text, which the model has to pass on.
    SqliteConnection saboteur(storePath());
    saboteur.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON \"ReceiptDocument\" "
                                 "BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); END"));

    m.setSelection({ a.id, b.id });
    int reloads = 0;
    QObject::connect(&m, &ReceiptMacModel::documentsChanged, [&] { ++reloads; });
    blockingWait(m.deleteSelected());
    ASSERT_TRUE(m.error());
    EXPECT_TRUE(m.error()->contains(QStringLiteral("readonly"))) << m.error()->toStdString();
    // Nothing was deleted, so the selection stays and the same deletion can be tried again.
    EXPECT_EQ(m.selection(), (QSet<QUuid> { a.id, b.id }));
    // After a failure deleteSelected() returns without reloading.
    EXPECT_EQ(reloads, 0);

    m.setError(std::nullopt);
    int busyChanges = 0;
    QObject::connect(&m, &ReceiptMacModel::busyChanged, [&] { ++busyChanges; });
    EXPECT_FALSE(blockingWait(m.deleteAllReceipts()));
    EXPECT_TRUE(m.error());
    // Busy is switched off on the failing path too; otherwise the model would refuse later
    // imports.
    EXPECT_EQ(busyChanges, 2);
    EXPECT_FALSE(m.busy());
    // The counter runs on from the first deletion, which added nothing. deleteAllReceipts()
    // reloads once even though it failed.
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(m.documents().size(), 2);
    EXPECT_EQ(m.selection().size(), 2);
}

TEST_F(ModelLibrary, FoldersAndTagsFromTheTypedNames)
{
    ReceiptMacModel& m = startedModel();
    m.setNewFolderName(QStringLiteral("  Work \n"));
    blockingWait(m.addFolder());
    m.setNewFolderName(QStringLiteral("Work"));
    blockingWait(m.addFolder());
    EXPECT_EQ(m.newFolderName(), QString());
    // Folder names need not be unique. "  Work " is trimmed to the name entered next, and both
    // folders are kept.
    ASSERT_EQ(m.folders().size(), 2);
    EXPECT_EQ(m.folders()[0].name, QStringLiteral("Work"));
    EXPECT_EQ(m.folders()[1].name, QStringLiteral("Work"));
    EXPECT_FALSE(m.folders()[0].systemSymbol);
    // Adding a folder does not make it the active filter.
    EXPECT_FALSE(m.folder());

    m.setNewTagName(QStringLiteral("Travel"));
    blockingWait(m.addTag());
    // Tags, unlike folders, are matched by name after trimming and without regard to case. "
    // travel " therefore finds the existing tag, and the first spelling stays.
    m.setNewTagName(QStringLiteral(" travel "));
    blockingWait(m.addTag());
    EXPECT_EQ(m.newTagName(), QString());
    ASSERT_EQ(m.tags().size(), 1);
    EXPECT_EQ(m.tags()[0].name, QStringLiteral("Travel"));

    // Blank names do nothing, not even a reload.
    int reloads = 0;
    QObject::connect(&m, &ReceiptMacModel::documentsChanged, [&] { ++reloads; });
    m.setNewFolderName(QStringLiteral("  "));
    blockingWait(m.addFolder());
    m.setNewTagName(QStringLiteral("\n"));
    blockingWait(m.addTag());
    EXPECT_EQ(reloads, 0);
    // A blank name stays in the field, whereas a successful addition clears it.
    EXPECT_EQ(m.newFolderName(), QStringLiteral("  "));
}

TEST_F(ModelLibrary, ReportFromTheSelectionBecomesTheActiveReport)
{
    ReceiptMacModel& m = startedModel();
    Folder folder;
    folder.name = QStringLiteral("Work");
    blockingWait(store().save(folder));
    // Only this receipt is put in the folder, so the last check can tell the folder filter from
    // the report filter.
    ReceiptDocument a = receipt(QStringLiteral("A"), day(1));
    a.folderId = folder.id;
    a = save(a);
    const ReceiptDocument b = save(receipt(QStringLiteral("B"), day(2)));
    save(receipt(QStringLiteral("C"), day(3)));
    blockingWait(m.reload());

    m.setNewReportName(QStringLiteral("Trip"));
    blockingWait(m.createReport()); // nothing selected: nothing happens
    EXPECT_TRUE(m.reports().isEmpty());
    EXPECT_EQ(m.newReportName(), QStringLiteral("Trip"));

    m.setSelection({ a.id, b.id });
    // Set by hand so that the check below can show that creating the report closes the creator.
    m.setShowReportCreator(true);
    m.setNewReportName(QStringLiteral(" Trip "));
    blockingWait(m.createReport());
    ASSERT_EQ(m.reports().size(), 1);
    EXPECT_EQ(m.reports()[0].name, QStringLiteral("Trip"));
    EXPECT_EQ(m.reports()[0].status, ExpenseReportStatus::draft);
    EXPECT_EQ(m.reportID(), m.reports()[0].id);
    EXPECT_FALSE(m.showReportCreator());
    EXPECT_EQ(m.newReportName(), QString());
    EXPECT_EQ(m.selection(), (QSet<QUuid> { a.id, b.id }));
    // The new report is now the active filter: C is in the library but not in the report, so it is
    // hidden.
    EXPECT_EQ(merchants(m.visible()), (QStringList { QStringLiteral("B"), QStringLiteral("A") }));
    m.setFolder(folder.id);
    // The folder filter narrows the report's receipts further, which leaves A alone.
    EXPECT_EQ(merchants(m.visible()), QStringList { QStringLiteral("A") });
}

} // namespace
