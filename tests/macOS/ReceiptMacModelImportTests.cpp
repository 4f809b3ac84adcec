/*
 * Imports image and PDF files into the model with a fake recogniser that chooses its answer by the
 * height of the page. Heights thus serve as page identities: a page 400 pixels high is read as
 * "SHOP 400". With automatic saving on, pages go straight to the store and become the selection;
 * with it off, the first opens as a draft and the rest wait until a test clears the draft and asks
 * for the next. The other tests refuse, cancel or break an import and check which pages survive
 * and which errors were shown.
 */
#include "tests/macOS/ModelTestSupport.h"

#include "Ostrabel/Models/PreferenceKeys.h"
#include "Platform/SqliteDatabase.h"
#include "tests/support/BadFiles.h"

namespace {

class ModelImport : public ModelFixture {
protected:
    void SetUp() override
    {
        // These four heights have text from the start. A page of another height, such as 300,
        // counts as one on which nothing was recognised unless a test registers lines for it.
        for (int height : { 400, 410, 420, 430 })
            recognizer->linesByHeight[height]
                = receiptLines(QStringLiteral("SHOP %1").arg(height), QStringLiteral("MILK"), QStringLiteral("2.49"));
    }

    // This also takes effect on a running model, so a test can switch between storing and
    // reviewing from one import to the next.
    void setAutomaticSaving(bool on)
    {
        defaults->setValue(QStringLiteral("ostrabel.mac.automaticallySaveImports"), on);
    }

    // Every text assigned to `error`, in order.
    QStringList recordErrors(ReceiptMacModel& m)
    {
        // The list is shared with the lambda, which lives on after this function returns; a plain
        // local captured by reference would be gone. Clearing the error also sends the signal, but
        // adds no entry.
        auto errors = std::make_shared<QStringList>();
        QObject::connect(&m, &ReceiptMacModel::errorChanged, [errors, &m] {
            if (m.error())
                errors->append(*m.error());
        });
        m_errors = errors;
        return {};
    }
    // Empty as long as recordErrors() has not been called.
    QStringList errors() const { return m_errors ? *m_errors : QStringList(); }

private:
    std::shared_ptr<QStringList> m_errors;
};

TEST_F(ModelImport, AutomaticImportStoresEachPageWithItsImageAndFolderAndSelectsThem)
{
    ReceiptMacModel& m = startedModel();
    Folder folder;
    folder.name = QStringLiteral("Groceries");
    blockingWait(store().save(folder));
    const ReceiptDocument earlier = storedReceipt(QStringLiteral("Earlier"));
    blockingWait(m.reload());
    // Something is selected beforehand, so the final check can show that the import replaces the
    // selection instead of adding to it.
    m.setSelection({ earlier.id });
    m.setFolder(folder.id);

    int busyChanges = 0;
    QObject::connect(&m, &ReceiptMacModel::busyChanged, [&] { ++busyChanges; });
    blockingWait(m.importURLs({ writeImage(QStringLiteral("a.png"), 400), writeImage(QStringLiteral("b.png"), 410) }));

    // Busy goes on once and off once for the whole batch, not for each file.
    EXPECT_EQ(busyChanges, 2);
    EXPECT_FALSE(m.busy());
    EXPECT_FALSE(m.error());
    ASSERT_EQ(m.documents().size(), 3);
    QSet<QUuid> imported;
    for (const ReceiptDocument& document : m.documents()) {
        if (document.id == earlier.id)
            continue;
        imported.insert(document.id);
        EXPECT_EQ(document.folderId, folder.id);
        ASSERT_TRUE(document.sourceImageData);
        const QImage page = QImage::fromData(document.sourceImageData->bytes(), "PNG");
        // The recognised name ends in the page's height, which ties text to image: "SHOP 400" has
        // to carry the picture that is 400 pixels high.
        EXPECT_EQ(page.height(), document.merchantName.endsWith(QStringLiteral("400")) ? 400 : 410)
            << document.merchantName.toStdString();
        EXPECT_FALSE(document.items.isEmpty());
    }
    EXPECT_EQ(m.selection(), imported);
    EXPECT_FALSE(m.newDraft());
}

TEST_F(ModelImport, ReviewQueueShowsPagesInOrderAndStoresOnlyWhatIsSaved)
{
    setAutomaticSaving(false);
    ReceiptMacModel& m = startedModel();
    blockingWait(m.importURLs({ writeImage(QStringLiteral("a.png"), 400), writeImage(QStringLiteral("b.png"), 410),
        writeImage(QStringLiteral("c.png"), 420) }));
    EXPECT_TRUE(m.documents().isEmpty());
    EXPECT_TRUE(m.selection().isEmpty());
    ASSERT_TRUE(m.newDraft());
    EXPECT_EQ(m.newDraft()->merchantName, QStringLiteral("SHOP 400"));
    EXPECT_EQ(m.pendingImportReviews().size(), 2);

    // Saving the first (the sheet closes and asks for the next) brings up the second.
    ASSERT_TRUE(blockingWait(m.save(*m.newDraft(), std::nullopt)));
    m.setNewDraft(std::nullopt);
    m.showNextImportedReceipt();
    ASSERT_TRUE(m.newDraft());
    EXPECT_EQ(m.newDraft()->merchantName, QStringLiteral("SHOP 410"));

    // Cancelling the second drops it and brings up the third.
    m.setNewDraft(std::nullopt);
    m.showNextImportedReceipt();
    ASSERT_TRUE(m.newDraft());
    EXPECT_EQ(m.newDraft()->merchantName, QStringLiteral("SHOP 420"));
    m.showNextImportedReceipt(); // a draft is open: nothing moves
    EXPECT_EQ(m.newDraft()->merchantName, QStringLiteral("SHOP 420"));
    m.setNewDraft(std::nullopt);
    m.showNextImportedReceipt();
    // The queue is empty by now, so asking for the next page leaves no draft open.
    EXPECT_FALSE(m.newDraft());

    ASSERT_EQ(m.documents().size(), 1);
    EXPECT_EQ(m.documents()[0].merchantName, QStringLiteral("SHOP 400"));
}

TEST_F(ModelImport, NewImportIsRefusedWhileADraftIsOpenOrAnImportRuns)
{
    ReceiptMacModel& m = startedModel();
    m.newReceipt();
    ASSERT_TRUE(m.newDraft());
    // An open draft blocks the import even if it did not come from one. The refusal sets an error
    // and stores nothing.
    blockingWait(m.importURLs({ writeImage(QStringLiteral("a.png"), 400) }));
    EXPECT_EQ(m.error(), QStringLiteral("Finish reviewing the current imports before importing more receipts."));
    EXPECT_TRUE(m.documents().isEmpty());
    m.setNewDraft(std::nullopt);
    m.setError(std::nullopt);

    // Two opened files handed over one after the other: the second finds the model busy.
    const QUrl first = writeImage(QStringLiteral("a.png"), 400);
    const QUrl second = writeImage(QStringLiteral("b.png"), 410);
    // The task runs up to its first suspension within the call itself, so the model is already
    // busy when importURLs() returns. The task object is kept and awaited below, after the second
    // import has been turned away.
    QCoro::Task<> importing = m.importURLs({ first });
    EXPECT_TRUE(m.busy());
    blockingWait(m.importURLs({ second }));
    blockingWait(std::move(importing));
    ASSERT_EQ(m.documents().size(), 1);
    EXPECT_EQ(m.documents()[0].merchantName, QStringLiteral("SHOP 400"));
    // Unlike the open draft, a running import refuses the newcomer without any message.
    EXPECT_FALSE(m.error());

    // Deleting everything is refused during an import as well.
    std::optional<bool> deleteAnswer;
    // The recogniser calls this in the middle of an import, which is the moment to try the
    // deletion. The check on deleteAnswer makes it happen once only.
    recognizer->onPage = [&](int) {
        if (!deleteAnswer) {
            QCoro::Task<bool> deleting = m.deleteAllReceipts();
            deleteAnswer = blockingWait(std::move(deleting));
        }
    };
    blockingWait(m.importURLs({ writeImage(QStringLiteral("c.png"), 420) }));
    // An unset answer would not equal false, so this also proves that the callback ran.
    EXPECT_EQ(deleteAnswer, false);
    // "SHOP 400" from before and "SHOP 420" from this import: the refused deletion removed
    // neither.
    EXPECT_EQ(m.documents().size(), 2);
}

TEST_F(ModelImport, EmptyListRunsAnEmptyImportAndCancelledQuestionStopsIt)
{
    ReceiptMacModel& m = startedModel();
    const ReceiptDocument kept = storedReceipt(QStringLiteral("Kept"));
    blockingWait(m.reload());
    m.setSelection({ kept.id });
    int busyChanges = 0;
    QObject::connect(&m, &ReceiptMacModel::busyChanged, [&] { ++busyChanges; });
    // An empty list still switches busy on and off, but unlike a real import it leaves the
    // selection alone.
    blockingWait(m.importURLs({}));
    EXPECT_EQ(busyChanges, 2);
    EXPECT_EQ(m.selection(), QSet<QUuid> { kept.id });

    m.setHasUnsavedEditorChanges(true);
    // Answer 0 is "Cancel". The import then ends before busy is switched on, so the count below
    // stays at 2.
    alerts->answers = { 0 };
    blockingWait(m.importURLs({ writeImage(QStringLiteral("a.png"), 400) }));
    EXPECT_EQ(busyChanges, 2);
    EXPECT_EQ(alerts->shown.size(), 1);
    EXPECT_EQ(m.documents().size(), 1);
}

TEST_F(ModelImport, EachBadFileReportsItselfAndTheGoodOnesBetweenAreStored)
{
    ReceiptMacModel& m = startedModel();
    recordErrors(m);
    QList<QUrl> urls;
    QStringList expected;
    const auto corpus = BadFiles::corpus();
    // Good files go in after the third and the sixth bad one and add nothing to `expected`. The
    // corpus needs at least six entries, or the second good file is left out and the count of two
    // documents fails.
    for (qsizetype i = 0; i < corpus.size(); ++i) {
        urls << writeFile(corpus[i].first, corpus[i].second);
        expected << corpus[i].first + QStringLiteral(": Unable to read this image or PDF.");
        if (i == 2)
            urls << writeImage(QStringLiteral("good-1.png"), 400);
        if (i == 5)
            urls << writeImage(QStringLiteral("good-2.png"), 410);
    }
    blockingWait(m.importURLs(urls));
    // Comparing whole lists checks that there is one error per bad file, in the order of the
    // files, and none for a good one.
    EXPECT_EQ(errors(), expected);
    // The model holds only the latest text, which is why the earlier ones are collected from the
    // signal.
    EXPECT_EQ(m.error(), expected.last());
    EXPECT_EQ(m.documents().size(), 2);
    EXPECT_EQ(m.selection().size(), 2);
    EXPECT_FALSE(m.busy());
}

TEST_F(ModelImport, PageFailuresEndTheirFileAndTheNextFileIsStillImported)
{
    ReceiptMacModel& m = startedModel();
    recordErrors(m);
    // SetUp() has registered lines for height 420 as well; the failure takes precedence over them.
    recognizer->failureByHeight[420] = QStringLiteral("The recogniser stopped.");
    blockingWait(m.importURLs({ writeImage(QStringLiteral("blank.png"), 300),
        writeImage(QStringLiteral("failing.png"), 420), writeImage(QStringLiteral("good.png"), 400) }));
    // A page on which nothing was recognised fails with the processor's own (generic) text.
    EXPECT_EQ(errors(),
        (QStringList { QStringLiteral("blank.png: The operation couldn’t be completed."),
            QStringLiteral("failing.png: The recogniser stopped.") }));
    ASSERT_EQ(m.documents().size(), 1);
    EXPECT_EQ(m.documents()[0].merchantName, QStringLiteral("SHOP 400"));
}

TEST_F(ModelImport, PDFPageThatFailsSkipsTheRestOfItsFileOnly)
{
    ReceiptMacModel& m = startedModel();
    recordErrors(m);
    // PDF pages are rendered at three pixels per point, so a page 200 points high reaches the
    // recogniser 600 pixels high. Image files keep their own height.
    recognizer->linesByHeight[3 * 200]
        = receiptLines(QStringLiteral("PAGE ONE"), QStringLiteral("TEA"), QStringLiteral("1.50"));
    // The second page, 603 pixels high, fails. The first is stored by then and stays, while the
    // third is not imported although its text is registered.
    recognizer->failureByHeight[3 * 201] = QStringLiteral("The recogniser stopped.");
    recognizer->linesByHeight[3 * 202]
        = receiptLines(QStringLiteral("PAGE THREE"), QStringLiteral("TEA"), QStringLiteral("1.50"));
    blockingWait(m.importURLs(
        { writePDF(QStringLiteral("three.pdf"), { 200, 201, 202 }), writeImage(QStringLiteral("next.png"), 400) }));
    EXPECT_EQ(errors(), QStringList { QStringLiteral("three.pdf: The recogniser stopped.") });
    QStringList merchants;
    for (const ReceiptDocument& document : m.documents())
        merchants << document.merchantName;
    // Sorted so that the check does not depend on the library's order.
    merchants.sort();
    EXPECT_EQ(merchants, (QStringList { QStringLiteral("PAGE ONE"), QStringLiteral("SHOP 400") }));
}

TEST_F(ModelImport, TextWithoutItemsIsImportedAndAStoreKeepingNoReceiptsReportsNothing)
{
    // Gives height 300 text without any price, unlike an unregistered height, which would fail.
    recognizer->linesByHeight[300] = { QStringLiteral("THANK YOU"), QStringLiteral("PLEASE COME AGAIN") };
    ReceiptMacModel& m = startedModel();
    blockingWait(m.importURLs({ writeImage(QStringLiteral("words.png"), 300) }));
    ASSERT_EQ(m.documents().size(), 1);
    EXPECT_TRUE(m.documents()[0].items.isEmpty());
    EXPECT_FALSE(m.error());

    // With receipt history off the store keeps nothing: the import selects ids that the list
    // lacks, and the next reload lets them go.
    defaults->setValue(QString::fromLatin1(PreferenceKeys::historyEnabled), false);
    blockingWait(m.importURLs({ writeImage(QStringLiteral("a.png"), 400) }));
    EXPECT_FALSE(m.error());
    EXPECT_EQ(m.selection().size(), 1);
    EXPECT_TRUE(m.documents().isEmpty());
    blockingWait(m.reload());
    EXPECT_TRUE(m.selection().isEmpty());
}

TEST_F(ModelImport, StoreFailingMidImportLosesThatPageOnlyAndTheNextFileIsImported)
{
    ReceiptMacModel& m = startedModel();
    recordErrors(m);
    // While the second file is recognised, the library file starts refusing new receipts; it
    // accepts them again once the third file is reached.
    SqliteConnection saboteur(storePath());
    recognizer->onPage = [&](int height) {
        // Page heights mark the time: 410 is b.png and 420 is c.png. A page is recognised before
        // it is stored, so the trigger is in place for the second receipt and gone again for the
        // third. RAISE(ABORT) makes the insert fail with the given text.
        if (height == 410)
            saboteur.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS refuse BEFORE INSERT ON \"ReceiptDocument\" "
                                         "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
        if (height == 420)
            saboteur.exec(QStringLiteral("DROP TRIGGER IF EXISTS refuse"));
    };
    blockingWait(m.importURLs({ writeImage(QStringLiteral("a.png"), 400), writeImage(QStringLiteral("b.png"), 410),
        writeImage(QStringLiteral("c.png"), 420) }));
    ASSERT_EQ(errors().size(), 1);
    EXPECT_TRUE(errors()[0].startsWith(QStringLiteral("b.png: "))) << errors()[0].toStdString();
    EXPECT_TRUE(errors()[0].contains(QStringLiteral("full"))) << errors()[0].toStdString();
    QStringList merchants;
    for (const ReceiptDocument& document : m.documents())
        merchants << document.merchantName;
    merchants.sort();
    EXPECT_EQ(merchants, (QStringList { QStringLiteral("SHOP 400"), QStringLiteral("SHOP 420") }));
    // The page that could not be stored is lost and is not put in the review queue.
    EXPECT_TRUE(m.pendingImportReviews().isEmpty());
    EXPECT_EQ(m.selection().size(), 2);
}

TEST_F(ModelImport, ChooseImportAsksFirstThenOpensThePanelAndImportsLater)
{
    ReceiptMacModel& m = startedModel();
    setAutomaticSaving(false);
    blockingWait(m.importURLs({ writeImage(QStringLiteral("a.png"), 400), writeImage(QStringLiteral("b.png"), 410) }));
    ASSERT_TRUE(m.newDraft());
    setAutomaticSaving(true);

    // "Discard" drops the waiting imports before the panel opens, even when it is then cancelled.
    int busyChanges = 0;
    QObject::connect(&m, &ReceiptMacModel::busyChanged, [&] { ++busyChanges; });
    // Answer 1 is "Discard". No files are set for the panel yet, so it behaves as cancelled.
    alerts->answers = { 1 };
    m.chooseImport();
    EXPECT_FALSE(m.newDraft());
    EXPECT_TRUE(m.pendingImportReviews().isEmpty());
    ASSERT_EQ(panels->opened.size(), 1);
    EXPECT_TRUE(panels->opened[0].multiple);
    EXPECT_TRUE(panels->opened[0].contentTypes.contains(QStringLiteral("application/pdf")));
    EXPECT_TRUE(panels->opened[0].contentTypes.contains(QStringLiteral("image/png")));
    EXPECT_TRUE(panels->opened[0].contentTypes.contains(QStringLiteral("image/jpeg")));
    // The cancelled panel still runs an import of no files; the next may start once it is over.
    waitUntil([&] { return busyChanges == 2; });

    panels->openAnswer = { writeImage(QStringLiteral("c.png"), 420) };
    m.chooseImport();
    EXPECT_FALSE(m.busy()); // the import starts as a task of its own
    // Waits for busy to end as well as for the receipt, so that the import is over before the test
    // is.
    waitUntil([&] { return m.documents().size() == 1 && !m.busy(); });
    EXPECT_EQ(m.documents()[0].merchantName, QStringLiteral("SHOP 420"));
}

TEST_F(ModelImport, NewReceiptIsABlankDraftInTheActiveFolder)
{
    ReceiptMacModel& m = startedModel();
    // No folder with this ID is stored; the draft takes over the active filter's ID as it is.
    const QUuid folder = QUuid::createUuid();
    m.setFolder(folder);
    m.newReceipt();
    ASSERT_TRUE(m.newDraft());
    const ReceiptDocument& draft = *m.newDraft();
    EXPECT_EQ(draft.folderId, folder);
    EXPECT_EQ(draft.merchantName, QString());
    EXPECT_FALSE(draft.purchaseDate);
    EXPECT_TRUE(draft.items.isEmpty());
    // The currency is the one field that a blank draft has filled in.
    EXPECT_FALSE(draft.currencyCode.isEmpty());
    EXPECT_FALSE(draft.sourceImageData);
    EXPECT_TRUE(draft.tagIds.isEmpty());

    // With the draft open, another blank receipt asks first; "Cancel" keeps the draft.
    alerts->answers = { 0 };
    m.newReceipt();
    EXPECT_EQ(m.newDraft()->id, draft.id);
    EXPECT_EQ(alerts->shown.size(), 1);
}

} // namespace
