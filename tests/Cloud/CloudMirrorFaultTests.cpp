/*
 * Runs several installations, each a store on its own file, against one Postgres test server and
 * checks that they agree after something went wrong: texts JSON cannot carry, refused or damaged
 * records, a large first export, an old copy, edits made while the server was away. Tests save
 * through one store and poll another until the change shows up, since mirroring runs in the
 * background. Libraries that must exist before mirroring are written with openLocalStore() and
 * closed, then opened again under the same name with openStore().
 */
#include "tests/Cloud/CloudFixture.h"

#include "Platform/CloudServices.h"
#include "Platform/PersistentContainer.h"

namespace {

using Type = CloudMirroringEvent::Type;

// Joins two parts around the NUL, because fromUtf8() on a C string stops at the first one. Either
// part may be empty: "Shop" and "" give five characters, the last of them the NUL.
QString withNul(const char* before, const char* after)
{
    return QString::fromUtf8(before) + QChar(u'\0') + QString::fromUtf8(after);
}

ReceiptItem item(const char* name, std::int64_t quantity)
{
    ReceiptItem item;
    item.name = QString::fromUtf8(name);
    item.quantity = quantity;
    item.unitPrice = *Decimal::fromString("1.25");
    return item;
}

} // namespace

class CloudMirrorFaultTest : public CloudFixture {
protected:
    // Runs before the test body, so the base's event recorder is connected before the first store
    // opens and waitForEnded() can count from zero.
    void SetUp() override
    {
        CloudFixture::SetUp();
        cloud::registerForRemoteNotifications();
    }

    // The library of a file that is not mirrored (yet).
    std::unique_ptr<ReceiptStore> openLocalStore(const QString& name)
    {
        ReceiptStoreEnvironment environment;
        environment.storeFilePath = storePath(name);
        environment.defaults = std::make_shared<MemoryUserDefaults>();
        // No entitlement is what keeps this store local. Path and service are those openStore()
        // uses by default, so opening the same name there later continues with this file.
        environment.entitlement = [](const QString&) { return std::optional<QVariant>(); };
        return std::make_unique<ReceiptStore>(kService, environment);
    }

    qint64 serverCount(const QString& sql) { return m_server.adminCount(sql); }
};

// Each text travels in a receipt of its own, so a failure points at one case. The folder and the
// tag have a NUL in their names too, and every receipt refers to both.
TEST_F(CloudMirrorFaultTest, TextsTheServersJsonCannotHoldTravelByteForByte)
{
    struct Case {
        const char* name;
        std::function<void(ReceiptDocument&)> edit;
    };
    // The fourth case is a backslash followed by u0000 as ordinary text. It has to arrive as those
    // six characters and not be mistaken for an escaped NUL.
    const QList<Case> cases {
        { "a NUL inside the notes", [](ReceiptDocument& r) { r.notes = withNul("before", "after"); } },
        { "a NUL ending the merchant", [](ReceiptDocument& r) { r.merchantName = withNul("Shop", ""); } },
        { "only a NUL", [](ReceiptDocument& r) { r.billNumber = QString(QChar(u'\0')); } },
        { "the escape's own six characters",
            [](ReceiptDocument& r) { r.notes = QStringLiteral("\\u0000 and \"quotes\""); } },
        { "a NUL in an item's name", [](ReceiptDocument& r) { r.items[0].name = withNul("Mi", "lk"); } },
        { "text that is not ASCII",
            [](ReceiptDocument& r) { r.ocrRawText = QStringLiteral("Grüße · 東京 · 🧾"); } },
    };
    auto a = openStore(QStringLiteral("a"));
    auto b = openStore(QStringLiteral("b"));
    Folder folder;
    folder.name = withNul("Travel", "2026");
    run(a->save(folder));
    const QString tagName = withNul("", "Food");
    const QUuid tag = run(a->ensureTag(tagName));
    QList<ReceiptDocument> saved;
    for (const Case& c : cases) {
        ReceiptDocument receipt = receiptFrom(QString::fromUtf8(c.name));
        c.edit(receipt);
        receipt.folderId = folder.id;
        receipt.tagIds = { tag };
        run(a->save(receipt));
        // Read back from A, so that B is compared with what A really stored and not with what was
        // handed to save().
        saved << *find(receipts(*a), receipt.id);
    }
    // Saved after them all: it must not wait behind any of them.
    const ReceiptDocument after = receiptFrom(QStringLiteral("After the others"));
    run(a->save(after));

    // Six cases and the one saved after them make seven receipts. The count alone shows that none
    // was held back; the contents are compared below.
    ASSERT_TRUE(waitForReceipts(*b, [&](const QList<ReceiptDocument>& all) { return all.size() == cases.size() + 1; }));
    const QList<ReceiptDocument> onB = receipts(*b);
    for (qsizetype n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(cases[n].name);
        // Looked up by id, as the order in which B loads its receipts need not be the order of
        // saving.
        const auto arrived = find(onB, saved[n].id);
        ASSERT_TRUE(arrived.has_value());
        EXPECT_EQ(arrived->merchantName, saved[n].merchantName);
        EXPECT_EQ(arrived->notes, saved[n].notes);
        EXPECT_EQ(arrived->billNumber, saved[n].billNumber);
        EXPECT_EQ(arrived->ocrRawText, saved[n].ocrRawText);
        ASSERT_EQ(arrived->items.size(), 1);
        EXPECT_EQ(arrived->items[0].name, saved[n].items[0].name);
        EXPECT_EQ(arrived->tagIds, QList<QUuid> { tag });
    }
    const QList<Folder> folders = run(b->loadFolders());
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders[0].name, folder.name);
    const QList<Tag> tags = run(b->loadTags());
    ASSERT_EQ(tags.size(), 1);
    EXPECT_EQ(tags[0].name, tagName);
    // Texts without a NUL keep the plain form that records already on servers have.
    EXPECT_EQ(serverCount(QStringLiteral("SELECT count(*) FROM ostrabel.records WHERE entity = 'ReceiptDocument' "
                                         "AND properties->>'merchantName' = 'After the others'")),
        1);
}

TEST_F(CloudMirrorFaultTest, ARecordTheServerRefusesDoesNotHoldUpTheRecordsAfterItAndIsSentAgainLater)
{
    auto a = openStore(QStringLiteral("a"));
    auto b = openStore(QStringLiteral("b"));
    // The trigger below needs ostrabel.records to exist, so A first has to have finished an import
    // against the server.
    ASSERT_TRUE(waitForEnded(*a, Type::importing, 0));
    auto admin = m_server.admin();
    // Refuses by merchant name. For records without that property, such as items, the comparison
    // yields NULL, which IF treats as false, so they pass. RETURN NEW matters: a BEFORE trigger
    // returning NULL would silently drop the row.
    admin->exec(QStringLiteral("CREATE FUNCTION public.refuse_record() RETURNS trigger LANGUAGE plpgsql AS "
                               "$$BEGIN IF NEW.properties->>'merchantName' = 'Refused' THEN "
                               "RAISE EXCEPTION 'refused for the test'; END IF; RETURN NEW; END$$"));
    admin->exec(QStringLiteral("CREATE TRIGGER refuse_record BEFORE INSERT OR UPDATE ON ostrabel.records FOR EACH ROW "
                               "EXECUTE FUNCTION public.refuse_record()"));
    const ReceiptDocument refused = receiptFrom(QStringLiteral("Refused"));
    const ReceiptDocument next = receiptFrom(QStringLiteral("Saved next"));
    run(a->save(refused));
    run(a->save(next));
    // `next` was saved after the refused receipt, so its arrival on B proves that the export went
    // on past the refusal.
    ASSERT_TRUE(waitForReceipts(*b, [&](const QList<ReceiptDocument>& all) { return find(all, next.id).has_value(); }));
    EXPECT_FALSE(find(receipts(*b), refused.id).has_value());
    // The log names the record by its id in upper case without braces, and filter() is
    // case-sensitive, hence the conversion. Exactly one line may mention it.
    EXPECT_EQ(m_log.filter(refused.id.toString(QUuid::WithoutBraces).toUpper()).size(), 1)
        << m_log.join(u'\n').toStdString();

    // Once the server takes it, the next export brings it along, and it stays A's.
    admin->exec(QStringLiteral("DROP TRIGGER refuse_record ON ostrabel.records"));
    // The refused receipt is not touched again; saving another one gives A a reason to export, and
    // that export has to carry both.
    const ReceiptDocument later = receiptFrom(QStringLiteral("Saved later"));
    run(a->save(later));
    EXPECT_TRUE(waitForReceipts(*b, [&](const QList<ReceiptDocument>& all) {
        const auto arrived = find(all, refused.id);
        // Three receipts: refused, next and later. The refused one must also have its single milk
        // item, so its link to the item has to survive the separate sending.
        return all.size() == 3 && arrived && arrived->items.size() == 1 && find(all, later.id);
    }));
    EXPECT_EQ(receipts(*a).size(), 3);
}

// A damaged row that the server cannot take (an id that is no UUID) in a library sent as a whole.
TEST_F(CloudMirrorFaultTest, ALibraryRowTheServerCannotTakeDoesNotHoldUpTheLibrary)
{
    const ReceiptDocument kept = receiptFrom(QStringLiteral("Kept"));
    {
        // The inner scope closes the store before the file is edited directly below, and before it
        // is opened again for mirroring.
        auto local = openLocalStore(QStringLiteral("a"));
        run(local->save(kept));
        run(local->ensureTag(QStringLiteral("Odd")));
    }
    {
        SqliteConnection file(storePath(QStringLiteral("a")));
        // Without a WHERE clause this hits every tag, but "Odd" is the only one in the file.
        file.exec(QStringLiteral("UPDATE \"Tag\" SET \"id\" = 'not-a-uuid'"));
    }
    auto a = openStore(QStringLiteral("a"));
    auto b = openStore(QStringLiteral("b"));
    EXPECT_TRUE(waitForReceipts(*b, [&](const QList<ReceiptDocument>& all) { return find(all, kept.id).has_value(); }));
    // The row may be skipped but not silently: some log line has to name the bad id. It is polled
    // for, as the line need not be there yet when the receipt arrives.
    EXPECT_TRUE(waitUntil([&] { return !m_log.filter(QStringLiteral("not-a-uuid")).isEmpty(); }))
        << m_log.join(u'\n').toStdString();
}

TEST_F(CloudMirrorFaultTest, TheFirstExportGoesInBatchesOfItsOwnWithPagesAsAssets)
{
    // Enough records for more than one batch, each receipt with a page small enough to be kept in
    // its row.
    constexpr int kReceipts = 100;
    // 61,440 bytes, a multiple of four, so pageBytes() fills the whole page with its 32-bit
    // numbers and leaves no uninitialised rest.
    constexpr qsizetype kPage = 60 * 1024;
    QList<ReceiptDocument> library;
    QUuid tag;
    {
        auto local = openLocalStore(QStringLiteral("a"));
        tag = run(local->ensureTag(QStringLiteral("Groceries")));
        for (int n = 0; n < kReceipts; ++n) {
            // Seeds 100 to 199 give every receipt a different page, so a page attached to the
            // wrong receipt fails the byte comparison at the end.
            ReceiptDocument receipt = receiptFrom(QStringLiteral("Receipt %1").arg(n), kPage, 100 + n);
            // With the milk from receiptFrom() this makes 20 items. A receipt thus stands for 21
            // records, and the library for 2,100 and the tag.
            for (int i = 0; i < 19; ++i)
                receipt.items << item("Extra", i + 1);
            receipt.tagIds = { tag };
            run(local->save(receipt));
            library << receipt;
        }
    }
    auto a = openStore(QStringLiteral("a"));
    auto b = openStore(QStringLiteral("b"));
    // B may import between the batches: every link must still find its target.
    ASSERT_TRUE(waitForReceipts(
        *b,
        [&](const QList<ReceiptDocument>& all) {
            // The size is checked first because all_of() is true for an empty list. Polling sees
            // half-imported states as well; they just fail the condition until the rest is in.
            return all.size() == kReceipts && std::all_of(all.begin(), all.end(), [&](const ReceiptDocument& r) {
                return r.items.size() == 20 && r.tagIds == QList<QUuid> { tag };
            });
        },
        60000));

    // More than one transaction marked as part of the library shows that the export was really
    // split.
    EXPECT_GT(
        serverCount(QStringLiteral("SELECT count(*) FROM ostrabel.transactions WHERE fingerprint LIKE 'library:%'")),
        1);
    // The ? operator tests for a key, so this counts records that carry their page inline. Records
    // without an image give NULL and are not counted.
    EXPECT_EQ(serverCount(QStringLiteral(
                  "SELECT count(*) FROM ostrabel.records WHERE properties->'sourceImageData' ? 'base64'")),
        0);
    EXPECT_EQ(serverCount(QStringLiteral("SELECT count(*) FROM ostrabel.assets")), kReceipts);
    const QList<ReceiptDocument> onB = receipts(*b);
    for (const ReceiptDocument& receipt : library) {
        const auto arrived = find(onB, receipt.id);
        ASSERT_TRUE(arrived.has_value());
        ASSERT_TRUE(arrived->sourceImageData.has_value());
        EXPECT_EQ(arrived->sourceImageData->bytes(), receipt.sourceImageData->bytes());
    }
}

// A copy of a library taken before it was ever mirrored, opened after other installations edited
// and deleted its receipts: what the copy changed afterwards goes, the rest of it yields.
TEST_F(CloudMirrorFaultTest, ARestoredOldCopyDoesNotRollBackNewerChanges)
{
    // The names tell each receipt's fate. The first two are changed on B after the copy was taken,
    // the last two on the copy itself while it is offline.
    const ReceiptDocument editedElsewhere = receiptFrom(QStringLiteral("Edited elsewhere"));
    const ReceiptDocument deletedElsewhere = receiptFrom(QStringLiteral("Deleted elsewhere"));
    const ReceiptDocument changedOnCopy = receiptFrom(QStringLiteral("Changed on the copy"));
    const ReceiptDocument deletedOnCopy = receiptFrom(QStringLiteral("Deleted on the copy"));
    {
        auto local = openLocalStore(QStringLiteral("a"));
        for (const ReceiptDocument& receipt : { editedElsewhere, deletedElsewhere, changedOnCopy, deletedOnCopy })
            run(local->save(receipt));
    }
    // Taken after the local store is closed and before A is first mirrored, so the copy holds the
    // same receipt ids but knows nothing of the server.
    ASSERT_TRUE(copyStoreFile(QStringLiteral("a"), QStringLiteral("c")));

    auto a = openStore(QStringLiteral("a"));
    auto b = openStore(QStringLiteral("b"));
    ASSERT_TRUE(waitForReceipts(*b, [](const QList<ReceiptDocument>& all) { return all.size() == 4; }));
    ReceiptDocument onB = *find(receipts(*b), editedElsewhere.id);
    onB.merchantName = QStringLiteral("Edited on B");
    onB.items[0].quantity = 7;
    run(b->save(onB));
    run(b->deleteReceipt(deletedElsewhere.id));
    // Once A sees both of B's changes they are on the server for certain, and it can be stopped
    // without losing them.
    ASSERT_TRUE(waitForReceipts(*a, [&](const QList<ReceiptDocument>& all) {
        const auto edited = find(all, editedElsewhere.id);
        return all.size() == 3 && edited && edited->merchantName == QStringLiteral("Edited on B");
    }));

    // The copy is restored on a machine that is offline for a while, and used there.
    m_server.stop();
    auto c = openStore(QStringLiteral("c"));
    // The store has to mirror even though the server is unreachable; otherwise the edits below
    // would just be local ones and prove nothing.
    ASSERT_TRUE(c->container().isCloudMirroring());
    ReceiptDocument onC = *find(receipts(*c), changedOnCopy.id);
    onC.notes = QStringLiteral("noted on the copy");
    run(c->save(onC));
    // This copy still has the old merchant name and a quantity of 2. Saving it may send the new
    // bill number alone; sending the whole receipt would undo B's edit.
    ReceiptDocument alsoOnC = *find(receipts(*c), editedElsewhere.id);
    alsoOnC.billNumber = QStringLiteral("C-1");
    run(c->save(alsoOnC));
    const ReceiptDocument newOnC = receiptFrom(QStringLiteral("New on the copy"));
    run(c->save(newOnC));
    run(c->deleteReceipt(deletedOnCopy.id));
    ASSERT_TRUE(m_server.start());

    // Of five receipts two are deleted, which leaves three. The one edited on both sides must
    // combine B's merchant name and quantity 7 with the copy's bill number C-1.
    auto converged = [&](const QList<ReceiptDocument>& all) {
        const auto edited = find(all, editedElsewhere.id);
        const auto changed = find(all, changedOnCopy.id);
        return all.size() == 3 && !find(all, deletedElsewhere.id) && !find(all, deletedOnCopy.id)
            && find(all, newOnC.id) && edited && edited->merchantName == QStringLiteral("Edited on B")
            && edited->billNumber == QStringLiteral("C-1") && edited->items.size() == 1
            && edited->items[0].quantity == 7 && changed && changed->notes == QStringLiteral("noted on the copy");
    };
    EXPECT_TRUE(waitForReceipts(*c, converged, 30000));
    // A and B stayed open through the outage, so they also have to reconnect before they can see
    // the copy's changes.
    EXPECT_TRUE(waitForReceipts(*a, converged, 30000));
    EXPECT_TRUE(waitForReceipts(*b, converged, 30000));
}

// Two installations edit one receipt while the server is away; A reaches the server first, so B's
// save is the later one. What B did not change stays A's.
TEST_F(CloudMirrorFaultTest, EditsOfDifferentPartsOfOneReceiptOnTwoInstallationsBothSurvive)
{
    struct Case {
        const char* name;
        std::function<void(ReceiptDocument&)> onA;
        std::function<void(ReceiptDocument&)> onB;
        std::function<bool(const ReceiptDocument&)> merged;
    };
    // The quantity starts at 2 in receiptFrom(), so a 5 can come only from A's edit. The server
    // query further down relies on that.
    const auto quantityOnA = [](ReceiptDocument& r) { r.items[0].quantity = 5; };
    const QList<Case> cases {
        { "notes on B, an item's quantity on A", quantityOnA,
            [](ReceiptDocument& r) { r.notes = QStringLiteral("from B"); },
            [](const ReceiptDocument& r) {
                return r.notes == QStringLiteral("from B") && r.items.size() == 2 && r.items[0].quantity == 5;
            } },
        { "an item added on B, another's quantity on A", quantityOnA,
            [](ReceiptDocument& r) { r.items << item("Eggs", 12); },
            [](const ReceiptDocument& r) {
                return r.items.size() == 3 && r.items[0].quantity == 5 && r.items[2].name == QStringLiteral("Eggs");
            } },
        { "the other item renamed on B, the first's quantity on A", quantityOnA,
            [](ReceiptDocument& r) { r.items[1].name = QStringLiteral("Rye bread"); },
            [](const ReceiptDocument& r) {
                return r.items.size() == 2 && r.items[0].quantity == 5
                    && r.items[1].name == QStringLiteral("Rye bread");
            } },
    };
    // Gives every round new store files. The server is shared by all rounds, so later stores also
    // receive earlier receipts; the checks therefore look for one id and do not count receipts.
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString nameA = QStringLiteral("a%1").arg(round);
        const QString nameB = QStringLiteral("b%1").arg(round++);
        auto a = openStore(nameA);
        auto b = openStore(nameB);
        ReceiptDocument receipt = receiptFrom(QString::fromUtf8(c.name));
        // A second item, so that the merge conditions can tell milk at position 0 from bread at
        // position 1.
        ReceiptItem bread = item("Bread", 1);
        bread.sortIndex = 1;
        receipt.items << bread;
        run(a->save(receipt));
        ASSERT_TRUE(
            waitForReceipts(*b, [&](const QList<ReceiptDocument>& all) { return find(all, receipt.id).has_value(); }));

        // With the server down neither side can see the other's edit, so both start from the same
        // saved state.
        m_server.stop();
        ReceiptDocument onA = *find(receipts(*a), receipt.id);
        c.onA(onA);
        run(a->save(onA));
        ReceiptDocument onB = *find(receipts(*b), receipt.id);
        c.onB(onB);
        run(b->save(onB));
        // Closed before the server returns, so that B cannot send first. Its edit stays in its
        // file until the store is opened again.
        b.reset();
        ASSERT_TRUE(m_server.start());
        // Asks the server itself whether A's edit has arrived; reopening B earlier would leave the
        // order to chance. The ->> operator yields text, hence the quoted 5.
        ASSERT_TRUE(waitUntil([&] {
            return serverCount(QStringLiteral("SELECT count(*) FROM ostrabel.records WHERE entity = 'ReceiptItem' AND "
                                              "object_id = '%1' AND properties->>'quantity' = '5'")
                                   .arg(receipt.items[0].id.toString(QUuid::WithoutBraces)))
                == 1;
        }));
        // Same name, same file: B comes back with its unsent edit and meets A's newer quantity on
        // the server.
        b = openStore(nameB);

        auto merged = [&](const QList<ReceiptDocument>& all) {
            const auto found = find(all, receipt.id);
            return found && c.merged(*found);
        };
        // B has to take in A's quantity without losing its own edit, and A has to receive that
        // edit without falling back to the old quantity.
        EXPECT_TRUE(waitForReceipts(*b, merged));
        EXPECT_TRUE(waitForReceipts(*a, merged));
    }
}
