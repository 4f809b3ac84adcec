#include "tests/Cloud/CloudFixture.h"

#include "Platform/CloudMirrorSchema.h"
#include "Platform/CloudServices.h"
#include "Platform/PersistentContainer.h"

#include <QFileInfo>

namespace {

using Type = CloudMirroringEvent::Type;

std::optional<ReceiptDocument> find(const QList<ReceiptDocument>& receipts, const QUuid& id)
{
    for (const ReceiptDocument& receipt : receipts) {
        if (receipt.id == id)
            return receipt;
    }
    return std::nullopt;
}

QString externalFile(const QString& storePath, const Blob& blob)
{
    return storePath + QStringLiteral("-external/") + QString::fromLatin1(blob.sha256().toHex());
}

}  // namespace

class CloudMirrorTest : public CloudFixture {
protected:
    void SetUp() override
    {
        CloudFixture::SetUp();
        cloud::registerForRemoteNotifications();
    }
};

TEST_F(CloudMirrorTest, ReceiptCreatedEditedAndDeletedOnOneInstallationFollowsOnTheOther)
{
    auto a = openStore(QStringLiteral("a"));
    auto b = openStore(QStringLiteral("b"));
    ASSERT_TRUE(a->container().isCloudMirroring());
    ASSERT_TRUE(b->container().isCloudMirroring());
    ASSERT_TRUE(waitForEnded(*a, Type::setup, 0));
    ASSERT_TRUE(waitForEnded(*b, Type::importing, 0));

    Folder folder;
    folder.name = QStringLiteral("Travel");
    run(a->save(folder));
    const QUuid tag = run(a->ensureTag(QStringLiteral("Food")));
    ReceiptDocument receipt = receiptFrom(QStringLiteral("Corner Shop"), 300 * 1024, 7);
    receipt.folderId = folder.id;
    receipt.tagIds = {tag};
    receipt.notes = QStringLiteral("first");
    run(a->save(receipt));

    ASSERT_TRUE(waitForReceipts(*b, [&](const QList<ReceiptDocument>& all) { return find(all, receipt.id).has_value(); }));
    EXPECT_FALSE(m_remoteChanges.filter(storePath(QStringLiteral("b"))).isEmpty());
    ReceiptDocument onB = *find(receipts(*b), receipt.id);
    EXPECT_EQ(onB.merchantName, QStringLiteral("Corner Shop"));
    EXPECT_EQ(onB.notes, QStringLiteral("first"));
    EXPECT_EQ(onB.folderId, folder.id);
    EXPECT_EQ(onB.tagIds, QList<QUuid>{tag});
    ASSERT_EQ(onB.items.size(), 1);
    EXPECT_EQ(onB.items[0].name, QStringLiteral("Milk"));
    EXPECT_EQ(onB.items[0].unitPrice, *Decimal::fromString("1.25"));
    EXPECT_EQ(onB.currencyCode, QStringLiteral("EUR"));
    EXPECT_EQ(run(b->loadFolders()).size(), 1);
    // The page travels by digest; B fetches it when it is first read.
    ASSERT_TRUE(onB.sourceImageData.has_value());
    EXPECT_EQ(onB.sourceImageData->size(), 300 * 1024);
    EXPECT_FALSE(QFileInfo::exists(externalFile(storePath(QStringLiteral("b")), *receipt.sourceImageData)));
    EXPECT_EQ(onB.sourceImageData->bytes(), receipt.sourceImageData->bytes());
    EXPECT_TRUE(QFileInfo::exists(externalFile(storePath(QStringLiteral("b")), *receipt.sourceImageData)));

    ReceiptDocument edited = *find(receipts(*a), receipt.id);
    edited.merchantName = QStringLiteral("Corner Shop & Deli");
    edited.notes.reset();
    edited.sourceImageData = Blob(pageBytes(200 * 1024, 8));
    edited.items[0].quantity = 3;
    run(a->save(edited));
    ASSERT_TRUE(waitForReceipts(*b, [&](const QList<ReceiptDocument>& all) {
        const auto found = find(all, receipt.id);
        return found && found->merchantName == QStringLiteral("Corner Shop & Deli");
    }));
    onB = *find(receipts(*b), receipt.id);
    EXPECT_FALSE(onB.notes.has_value());
    EXPECT_EQ(onB.items.size(), 1);
    EXPECT_EQ(onB.items[0].quantity, 3);
    EXPECT_EQ(onB.sourceImageData->bytes(), edited.sourceImageData->bytes());

    run(a->deleteReceipt(receipt.id));
    ASSERT_TRUE(waitForReceipts(*b, [](const QList<ReceiptDocument>& all) { return all.isEmpty(); }));
    EXPECT_EQ(run(b->loadTags()).size(), 1);  // tags and folders stay

    // Every set-up, import and export of A was announced as started, then ended.
    for (Type type : {Type::setup, Type::importing, Type::exporting}) {
        const QList<CloudMirroringEvent> events = eventsOf(*a, type);
        ASSERT_FALSE(events.isEmpty());
        EXPECT_FALSE(events.first().endDate.has_value());
        EXPECT_EQ(endedCount(events) * 2, events.size());
        for (const CloudMirroringEvent& event : events) {
            if (event.endDate) {
                EXPECT_TRUE(event.succeeded && !event.error) << event.error.value_or(QString()).toStdString();
            }
        }
    }
}
