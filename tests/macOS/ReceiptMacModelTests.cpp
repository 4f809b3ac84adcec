#include "tests/macOS/ModelTestSupport.h"


namespace {

using ModelStartup = ModelFixture;

TEST_F(ModelStartup, InitialStateFollowsDeclaredDefaults)
{
    ReceiptMacModel& m = makeModel();
    EXPECT_TRUE(m.documents().isEmpty());
    EXPECT_TRUE(m.selection().isEmpty());
    EXPECT_FALSE(m.folder());
    EXPECT_EQ(m.sort(), ReceiptSortOrder::newest);
    EXPECT_FALSE(m.ready());
    EXPECT_FALSE(m.busy());
    EXPECT_FALSE(m.error());
    EXPECT_EQ(m.syncStatus(), QStringLiteral("Checking iCloud…"));
    EXPECT_FALSE(m.editorRevision().isNull());
    EXPECT_FALSE(m.newDraft());
    EXPECT_FALSE(m.hasUnsavedEditorChanges());
}

TEST_F(ModelStartup, LoadedLocalStoreStartsWithoutSleepingOrRegistering)
{
    ReceiptMacModel& m = makeModel();
    int documentAssignments = 0;
    QObject::connect(&m, &ReceiptMacModel::documentsChanged, [&] { ++documentAssignments; });
    blockingWait(m.start());
    EXPECT_TRUE(m.ready());
    EXPECT_EQ(sleeps, 0);
    EXPECT_EQ(documentAssignments, 1);
    EXPECT_EQ(registrations, 0);
    EXPECT_EQ(m.syncStatus(), QStringLiteral("Stored on this Mac. iCloud is unavailable."));
}

TEST_F(ModelStartup, DiscardQuestionOnlyWhenSomethingIsUnsaved)
{
    ReceiptMacModel& m = startedModel();
    EXPECT_TRUE(m.confirmDiscard());
    EXPECT_TRUE(alerts->shown.isEmpty());

    m.setHasUnsavedEditorChanges(true);
    alerts->answers = {0};
    EXPECT_FALSE(m.confirmDiscard());
    EXPECT_TRUE(m.hasUnsavedEditorChanges());
    ASSERT_EQ(alerts->shown.size(), 1);
    EXPECT_EQ(alerts->shown[0].message, QStringLiteral("Discard unsaved edits?"));
    EXPECT_EQ(alerts->shown[0].buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Discard")}));

    const QUuid revision = m.editorRevision();
    alerts->answers = {1};
    EXPECT_TRUE(m.confirmDiscard());
    EXPECT_FALSE(m.hasUnsavedEditorChanges());
    EXPECT_NE(m.editorRevision(), revision);
}

using ModelImport = ModelFixture;

TEST_F(ModelImport, AutomaticImportStoresAndSelectsEachFile)
{
    ReceiptMacModel& m = startedModel();
    recognizer->linesByHeight[400] = receiptLines(QStringLiteral("CORNER SHOP"), QStringLiteral("MILK"), QStringLiteral("2.49"));
    recognizer->linesByHeight[410] = receiptLines(QStringLiteral("BAKERY"), QStringLiteral("BREAD"), QStringLiteral("3.10"));
    const QList<QUrl> urls{writeImage(QStringLiteral("a.png"), 400), writeImage(QStringLiteral("b.png"), 410)};

    blockingWait(m.importURLs(urls));
    EXPECT_FALSE(m.busy());
    EXPECT_FALSE(m.error()) << m.error().value_or(QString()).toStdString();
    ASSERT_EQ(m.documents().size(), 2);
    EXPECT_EQ(m.selection().size(), 2);
    for (const ReceiptDocument& document : m.documents()) {
        ASSERT_TRUE(document.sourceImageData);
        EXPECT_FALSE(QImage::fromData(document.sourceImageData->bytes(), "PNG").isNull());
    }
}

}  // namespace
