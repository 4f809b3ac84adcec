/*
 * Drives a receipt store over a real SQLite file and checks what comes back, mostly by building a
 * record, saving it, loading it by id and comparing. Store calls go through run(), which yields
 * the result or throws the store's error. Where the store's own answers can't show enough, a test
 * opens a second SqliteConnection on the same path, or looks into the "-external" folder beside
 * the store, where large page images lie. Dropping m_store makes the next store() call open the
 * same file anew. Tests also steer the store through m_defaults and m_clock, and count the lines
 * in m_log.
 */
#include "tests/Storage/StoreFixture.h"

#include "Ostrabel/Models/PreferenceKeys.h"
#include "Platform/SqliteDatabase.h"
#include "Platform/StoreNotificationCenter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace {

// The price is given as text so that its digits never pass through a double. A sortIndex left at 0
// asks the store to put in the item's position when it saves.
ReceiptItem item(const QString& name, const char* price, std::int64_t quantity = 1, std::int64_t sortIndex = 0)
{
    ReceiptItem i;
    i.name = name;
    i.unitPrice = dec(price);
    i.quantity = quantity;
    i.sortIndex = sortIndex;
    return i;
}

// A receipt with every field set.
ReceiptDocument fullReceipt()
{
    ReceiptDocument d;
    // The odd 123 milliseconds would show a stamp that was cut to whole seconds.
    d.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    d.updatedAt = d.createdAt;
    // Quotes, a semicolon and an SQL statement in the name would break any save that pasted text
    // into its statements instead of binding it.
    d.merchantName = QStringLiteral("Café \"Zur Post\"; DROP TABLE ReceiptDocument; --");
    d.merchantNameTranslated = QStringLiteral("Post Office Café");
    d.purchaseDate = QDateTime::fromMSecsSinceEpoch(1699990000999, Qt::UTC);
    d.currencyCode = QStringLiteral("EUR");
    d.items = { item(QStringLiteral("Brötchen"), "0.45", 6), item(QStringLiteral("Kaffee"), "3.3333333333", 3) };
    d.items[1].nameTranslated = QStringLiteral("Coffee");
    d.items[1].groupId = QUuid::createUuid();
    d.items[1].confidence = 0.4321;
    d.items[1].isLowConfidence = true;
    // The negative last amount checks that a sign survives; the 0.5 is the tip, which the test of
    // damaged values reads back.
    d.adjustments = { dec("1.19"), dec("0.5"), dec("-0.01") };
    d.billNumber = QStringLiteral("A-17");
    d.paymentBarcode = QStringLiteral("0042");
    d.paymentMethod = QStringLiteral("Visa");
    // Matches the items: 6 x 0.45 = 2.70 and 3 x 3.3333333333 = 9.9999999999, together
    // 12.6999999999.
    d.recognizedSubtotal = dec("12.6999999999");
    // 38 significant digits, more than a double or a 64-bit integer can hold, so a detour through
    // either would change the value.
    d.recognizedTotal = dec("123456789012345678901234567890.12345678");
    d.notes = QStringLiteral("line one\nline two 'quoted'");
    // Present but empty, which must not come back as absent. The empty thumbnail below asks the
    // same of image data.
    d.notesTranslated = QStringLiteral("");
    // The length is passed because the data holds a zero byte: 8 bytes of signature, the zero and
    // "small" make 14, and a length found by scanning would stop at 8.
    d.sourceImageData = Blob(QByteArray("\x89PNG\r\n\x1a\n\0small", 14));
    d.thumbnailData = Blob(QByteArray());
    d.ocrRawText = QStringLiteral("CAFÉ\nTOTAL 12,70");
    d.ocrRawTextTranslated = QStringLiteral("CAFE\nTOTAL 12.70");
    d.ocrLanguageCode = QStringLiteral("de");
    d.translationLanguageCode = QStringLiteral("en");
    d.folderId = QUuid::createUuid();
    return d;
}

// Fills a page with xorshift noise that depends on the seed alone, so a test can call it again
// with the same seed to get the expected bytes instead of keeping them. The default of 1 MiB is
// large enough for the store to keep the page as a file of its own. Different seeds stand for
// different pages.
QByteArray pageBytes(int seed, int size = 1 << 20)
{
    QByteArray bytes(size, '\0');
    // The state must not be 0, since the shifts and xors below would then give 0 forever; the
    // small seeds used here keep it far from that.
    quint32 x = 2463534242u + static_cast<quint32>(seed);
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x);
    }
    return bytes;
}

// Lists the page files by name. Hidden entries are not asked for, so names that begin with a dot,
// such as ".lock", are left out of the counts. A folder that does not exist gives an empty list.
QStringList externalFiles(const QString& storePath)
{
    return QDir(storePath + QStringLiteral("-external")).entryList(QDir::Files | QDir::NoDotAndDotDot);
}

} // namespace

class ReceiptStoreTest : public StoreFixture { };

TEST_F(ReceiptStoreTest, OpensLocallyAndAnswersNoCloudAccount)
{
    EXPECT_EQ(store().container().persistentStores(), QStringList { storePath() });
    EXPECT_FALSE(store().container().isCloudMirroring());
    EXPECT_EQ(store().container().name(), QStringLiteral("Ostrabel"));
    EXPECT_FALSE(run(store().checkCloudKitAvailable()));
    // Neither opening the store nor asking for the account may log anything; later tests count log
    // lines and rely on starting from none.
    EXPECT_TRUE(m_log.isEmpty());
}

TEST_F(ReceiptStoreTest, DefaultLocationIsTheBundleFolderInTheDataHome)
{
    // The test-mode data home, never the user's. It lies under the home folder, which every test
    // run on this machine shares (another build's run of this very test among them): a home of
    // its own keeps the removals of one run from pulling the store out from under another.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray previousHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    // Set up before the assertion below, which leaves the test at once when it fails. Being
    // declared after the folder and before the store, it runs once the store is closed and while
    // the folder still exists.
    const auto restoreHome = qScopeGuard([&] { qputenv("HOME", previousHome); });
    // Stops the test before a store is opened if the data home did not follow HOME.
    ASSERT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).startsWith(home.path()));
    ReceiptStoreEnvironment environment;
    environment.defaults = m_defaults;
    // The environment names no file, so the store has to work out its own location.
    ReceiptStore defaultStore(QStringLiteral("iCloud.test"), environment);
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/'
        + QStringLiteral(OSTRABEL_BUNDLE_ID) + QStringLiteral("/Ostrabel.sqlite");
    EXPECT_EQ(defaultStore.storeFilePath(), expected);
    EXPECT_EQ(defaultStore.container().persistentStores(), QStringList { expected });
}

TEST_F(ReceiptStoreTest, EveryFieldRoundTripsExactly)
{
    const ReceiptDocument original = fullReceipt();
    run(store().save(original));
    const auto loaded = run(store().load(original.id));
    ASSERT_TRUE(loaded);
    ReceiptDocument expected = original;
    // Two things may differ from what was saved: the store stamps updatedAt itself, and a
    // sortIndex of 0 becomes the item's position, here 0 and 1.
    expected.updatedAt = loaded->updatedAt;
    expected.items[0].sortIndex = 0;
    expected.items[1].sortIndex = 1;
    EXPECT_EQ(*loaded, expected);
    // Exact text, not only canonically equal; exact decimal digits.
    EXPECT_EQ(loaded->merchantName, original.merchantName);
    EXPECT_EQ(loaded->recognizedTotal->toString(), QStringLiteral("123456789012345678901234567890.12345678"));
    // Compared as an optional, so that a text stored as null fails here although it would also
    // read as empty.
    EXPECT_EQ(loaded->notesTranslated, std::optional<QString>(QString()));
    EXPECT_TRUE(loaded->thumbnailData && loaded->thumbnailData->isEmpty());
    EXPECT_EQ(loaded->purchaseDate->toMSecsSinceEpoch(), 1699990000999);

    // A fresh store on the same file reads the same record.
    m_store.reset();
    const auto reopened = run(store().load(original.id));
    ASSERT_TRUE(reopened);
    EXPECT_EQ(*reopened, *loaded);
}

TEST_F(ReceiptStoreTest, TextsRoundTripUnchanged)
{
    // 200003 characters; the different ending shows a text that was cut off.
    const QString longText = QString(200000, QChar(u'x')) + QStringLiteral("end");
    const QStringList texts = {
        QStringLiteral("it's \"quoted\"; DELETE FROM Tag;"),
        QStringLiteral("e\u0301 versus \u00e9"), // decomposed and composed forms stay as written
        QString::fromUtf8("\xF0\x9F\xA7\xBE receipt \xF0\x9F\x98\x80 \xE2\x80\x8F\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D "
                          "\xE4\xB8\xAD\xE6\x96\x87"),
        QStringLiteral("\u0001\u001f tabs\tand\r\nbreaks \u2028 \uFEFF \uFFFD"),
        QStringLiteral("   "),
        longText,
    };
    for (const QString& text : texts) {
        ReceiptDocument d;
        d.merchantName = text;
        d.notes = text;
        // The store takes any text that is not empty as a currency code, even blanks, and does not
        // check or trim it.
        d.currencyCode = text;
        d.items = { item(text, "1") };
        run(store().save(d));
        const auto loaded = run(store().load(d.id));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->merchantName, text);
        EXPECT_EQ(loaded->notes, text);
        EXPECT_EQ(loaded->currencyCode, text);
        // value(0) gives a default item when the list is empty, so a lost item fails the
        // comparison instead of stopping the run.
        EXPECT_EQ(loaded->items.value(0).name, text);
    }
}

// On the first save createdAt comes from the record, while updatedAt comes from the clock and the
// record's 2000 is ignored. On the second save the stored createdAt wins: the record says 5000 and
// 1000 stays.
TEST_F(ReceiptStoreTest, UpsertKeepsIdAndCreationDateAndMovesUpdatedAt)
{
    ReceiptDocument d;
    d.merchantName = QStringLiteral("First");
    d.createdAt = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
    d.updatedAt = QDateTime::fromMSecsSinceEpoch(2000, Qt::UTC);
    const QDateTime before = QDateTime::currentDateTimeUtc();
    run(store().save(d));
    const auto first = run(store().load(d.id));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->createdAt, d.createdAt);
    EXPECT_GE(first->updatedAt, before);

    // Lets the clock move past the first stamp, so that the second one can come from the clock
    // itself.
    QThread::msleep(5);
    d.merchantName = QStringLiteral("Second");
    d.createdAt = QDateTime::fromMSecsSinceEpoch(5000, Qt::UTC);
    run(store().save(d));
    const QList<ReceiptDocument> all = run(store().loadAll());
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].id, d.id);
    EXPECT_EQ(all[0].merchantName, QStringLiteral("Second"));
    EXPECT_EQ(all[0].createdAt, QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC));
    EXPECT_GT(all[0].updatedAt, first->updatedAt);
}

// The stamp is the later of the clock's time and the stored stamp plus one millisecond. After
// three saves at t the stamp is t + 2, so a clock set back an hour still gives t + 3. Stamps of
// one receipt therefore always grow, and of two copies the later save can be told.
TEST_F(ReceiptStoreTest, EverySaveMovesUpdatedAtForwardWhateverTheClockSays)
{
    const qint64 t = 1700000000000;
    // Atomic because the store may read the clock on its work thread while the test sets it here.
    std::atomic<qint64> clockTime = t;
    m_clock = [&clockTime] { return QDateTime::fromMSecsSinceEpoch(clockTime, Qt::UTC); };
    ReceiptDocument d;
    d.merchantName = QStringLiteral("Shop");
    // A day ahead of the clock: were it kept, every expected stamp below would be wrong.
    d.updatedAt = QDateTime::fromMSecsSinceEpoch(t + 86400000, Qt::UTC); // the record's own stamp is not kept
    const struct {
        const char* name;
        qint64 clock;
        qint64 stamped;
    } saves[] = {
        { "a new receipt takes the clock's time", t, t },
        { "a second save in the same millisecond", t, t + 1 },
        { "a third one", t, t + 2 },
        { "a clock set back an hour", t - 3600000, t + 3 },
        { "a clock one millisecond past the stored stamp", t + 4, t + 4 },
        { "a clock well ahead", t + 60000, t + 60000 },
    };
    for (const auto& save : saves) {
        SCOPED_TRACE(save.name);
        clockTime = save.clock;
        run(store().save(d));
        const auto loaded = run(store().load(d.id));
        ASSERT_TRUE(loaded);
        // Both sides are taken relative to t, so a failure prints a small offset instead of two
        // long numbers.
        EXPECT_EQ(loaded->updatedAt.toMSecsSinceEpoch() - t, save.stamped - t);
    }
}

// Only an empty code is filled in. The C locale has no currency, which leads to USD; a single
// blank counts as a code and stays.
TEST_F(ReceiptStoreTest, EmptyCurrencyTakesTheLocalesCode)
{
    struct Case {
        QLocale locale;
        QString code;
        QString stored;
    };
    // The default locale belongs to the whole process, so it is remembered here and put back at
    // the end, or later tests would run under the last case's locale.
    const QLocale previous;
    const QList<Case> cases = {
        { QLocale(QLocale::German, QLocale::Germany), QString(), QStringLiteral("EUR") },
        { QLocale(QLocale::Japanese, QLocale::Japan), QString(), QStringLiteral("JPY") },
        { QLocale::c(), QString(), QStringLiteral("USD") },
        { QLocale(QLocale::German, QLocale::Germany), QStringLiteral(" "), QStringLiteral(" ") },
        { QLocale(QLocale::German, QLocale::Germany), QStringLiteral("CHF"), QStringLiteral("CHF") },
    };
    for (const Case& c : cases) {
        QLocale::setDefault(c.locale);
        ReceiptDocument d;
        d.currencyCode = c.code;
        run(store().save(d));
        EXPECT_EQ(run(store().load(d.id))->currencyCode, c.stored) << c.locale.name().toStdString();
    }
    QLocale::setDefault(previous);
}

TEST_F(ReceiptStoreTest, ItemsTakeTheirPositionForSortIndexZero)
{
    {
        ReceiptDocument d;
        d.items = { item(QStringLiteral("a"), "1"), item(QStringLiteral("b"), "2"), item(QStringLiteral("c"), "3") };
        run(store().save(d));
        const auto loaded = run(store().load(d.id));
        ASSERT_EQ(loaded->items.size(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(loaded->items[i].id, d.items[i].id);
            EXPECT_EQ(loaded->items[i].sortIndex, i);
        }
    }
    {
        ReceiptDocument d;
        // Only the 0 is replaced: b stands at position 1 and gets 1, while a and c keep 5. Sorted
        // by index, b then comes first although it was saved second.
        d.items = { item(QStringLiteral("a"), "1", 1, 5), item(QStringLiteral("b"), "2", 1, 0),
            item(QStringLiteral("c"), "3", 1, 5) };
        run(store().save(d));
        const auto loaded = run(store().load(d.id));
        ASSERT_EQ(loaded->items.size(), 3);
        EXPECT_EQ(loaded->items[0].name, QStringLiteral("b"));
        EXPECT_EQ(loaded->items[0].sortIndex, 1);
        EXPECT_EQ(loaded->items[1].sortIndex, 5);
        EXPECT_EQ(loaded->items[2].sortIndex, 5);
    }
}

TEST_F(ReceiptStoreTest, SavingReplacesTheItemListAndKeepsItemIds)
{
    ReceiptDocument d;
    d.items = { item(QStringLiteral("a"), "1"), item(QStringLiteral("b"), "2") };
    run(store().save(d));
    // Leaves b as the only old item. It must keep its id through the second save, while a goes and
    // c is new.
    d.items.removeFirst();
    d.items[0].sortIndex = 0;
    d.items << item(QStringLiteral("c"), "3");
    run(store().save(d));
    const auto loaded = run(store().load(d.id));
    ASSERT_EQ(loaded->items.size(), 2);
    EXPECT_EQ(loaded->items[0].id, d.items[0].id);
    EXPECT_EQ(loaded->items[1].name, QStringLiteral("c"));
    SqliteConnection db(storePath());
    // Counted in the table itself, since item rows left without a receipt would not show in a
    // loaded record.
    EXPECT_EQ(db.queryInt(QStringLiteral("SELECT count(*) FROM ReceiptItem")), 2);
    // The line total is stored beside the item: 3 x 1 gives the text "3".
    EXPECT_EQ(db.queryText(QStringLiteral("SELECT lineTotal FROM ReceiptItem WHERE name = 'c'")), QStringLiteral("3"));
}

TEST_F(ReceiptStoreTest, TagIdsKeepOnlyExistingTagsOnce)
{
    const QUuid work = run(store().ensureTag(QStringLiteral("Work")));
    const QUuid travel = run(store().ensureTag(QStringLiteral("Travel")));
    ReceiptDocument d;
    // Four entries, of which two survive: the random id names no tag, and work is listed twice.
    d.tagIds = { work, QUuid::createUuid(), work, travel };
    run(store().save(d));
    auto loaded = run(store().load(d.id));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(QSet<QUuid>(loaded->tagIds.begin(), loaded->tagIds.end()), (QSet<QUuid> { work, travel }));
    // The set above ignores order but also hides duplicates, so the size is checked as well.
    EXPECT_EQ(loaded->tagIds.size(), 2);

    // A save replaces the links instead of adding to them, so work must be gone afterwards.
    d.tagIds = { travel };
    run(store().save(d));
    EXPECT_EQ(run(store().load(d.id))->tagIds, QList<QUuid> { travel });
}

TEST_F(ReceiptStoreTest, HistoryOffStoresAndListsNothingButStillDeletes)
{
    ReceiptDocument kept;
    run(store().save(kept));
    m_defaults->setValue(PreferenceKeys::historyEnabled, false);
    ReceiptDocument ignored;
    // With history off a save is dropped without an error; the caller is not told.
    run(store().save(ignored));
    EXPECT_TRUE(run(store().loadAll()).isEmpty());
    EXPECT_FALSE(run(store().load(kept.id)));
    // Works although the receipt can't be loaded just now. The final count of 1 proves it: had
    // this delete done nothing, kept would be listed beside the receipt saved last.
    run(store().deleteReceipt(kept.id));
    // Folders and tags are not affected.
    EXPECT_FALSE(run(store().ensureTag(QStringLiteral("Still works"))).isNull());
    EXPECT_EQ(run(store().loadTags()).size(), 1);

    m_defaults->remove(PreferenceKeys::historyEnabled);
    EXPECT_TRUE(run(store().loadAll()).isEmpty());
    // The text "YES" counts as on, just as a boolean true does.
    m_defaults->setValue(PreferenceKeys::historyEnabled, QStringLiteral("YES"));
    run(store().save(ignored));
    EXPECT_EQ(run(store().loadAll()).size(), 1);
}

TEST_F(ReceiptStoreTest, LoadAllListsNewestCreatedFirst)
{
    QList<ReceiptDocument> saved;
    // Newest first gives 3000, the two at 2000 in the order they were saved, then 1000: positions
    // 0, 2, 3 and 1 of the saved list.
    for (qint64 ms : { 3000, 1000, 2000, 2000 }) {
        ReceiptDocument d;
        d.createdAt = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        run(store().save(d));
        saved << d;
    }
    const QList<ReceiptDocument> all = run(store().loadAll());
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all[0].id, saved[0].id);
    EXPECT_EQ(all[1].id, saved[2].id); // ties in the store's order
    EXPECT_EQ(all[2].id, saved[3].id);
    EXPECT_EQ(all[3].id, saved[1].id);
}

TEST_F(ReceiptStoreTest, DeletingRemovesItemsAndLinksOnly)
{
    const QUuid tag = run(store().ensureTag(QStringLiteral("Tag")));
    ReceiptDocument d;
    d.items = { item(QStringLiteral("a"), "1"), item(QStringLiteral("b"), "2") };
    d.tagIds = { tag };
    run(store().save(d));
    run(store().deleteReceipt(QUuid::createUuid())); // unknown id: nothing happens
    EXPECT_EQ(run(store().loadAll()).size(), 1);
    run(store().deleteReceipt(d.id));
    EXPECT_TRUE(run(store().loadAll()).isEmpty());
    EXPECT_EQ(run(store().loadTags()).size(), 1);
    SqliteConnection db(storePath());
    EXPECT_EQ(db.queryInt(QStringLiteral("SELECT count(*) FROM ReceiptItem")), 0);
    EXPECT_EQ(db.queryInt(QStringLiteral("SELECT count(*) FROM ReceiptDocument_tags")), 0);
    // SQLite returns one row for each broken reference, so an empty text means that no link points
    // at a deleted row.
    EXPECT_EQ(db.queryText(QStringLiteral("PRAGMA foreign_key_check")), QString());
}

TEST_F(ReceiptStoreTest, PageImagesLoadOnDemandAndLeaveWithTheirLastReceipt)
{
    const QByteArray page = pageBytes(1);
    ReceiptDocument a;
    a.sourceImageData = Blob(page);
    ReceiptDocument b;
    b.sourceImageData = Blob(page); // the same page twice is stored once
    run(store().save(a));
    run(store().save(b));
    // Page files are named by the digest of their content, so two receipts with equal bytes share
    // one file.
    EXPECT_EQ(externalFiles(storePath()).size(), 1);

    const QList<ReceiptDocument> all = run(store().loadAll());
    ASSERT_EQ(all.size(), 2);
    const Blob& loaded = *all[0].sourceImageData;
    // Listing receipts reads no page: the size and digest are known without the file, and the
    // bytes are fetched when bytes() is first called.
    EXPECT_FALSE(loaded.isLoaded());
    EXPECT_EQ(loaded.size(), page.size());
    EXPECT_EQ(*loaded.knownSha256(), QCryptographicHash::hash(page, QCryptographicHash::Sha256));
    EXPECT_EQ(all[0].sourceImageData, std::optional<Blob>(Blob(page))); // equality by digest, without loading
    EXPECT_FALSE(loaded.isLoaded());
    QByteArray fromOtherThread;
    // A page must be readable on a thread other than the one that loaded its receipt. The wait
    // below ends before the result is compared, so there is no race on it.
    QThread* reader = QThread::create([&] { fromOtherThread = loaded.bytes(); });
    reader->start();
    reader->wait();
    delete reader;
    EXPECT_EQ(fromOtherThread, page);

    // Saving the loaded record again rewrites nothing and keeps the page.
    ReceiptDocument reloaded = all[0];
    reloaded.merchantName = QStringLiteral("edited");
    run(store().save(reloaded));
    EXPECT_EQ(externalFiles(storePath()).size(), 1);

    // The page is shared, so deleting one of its receipts must leave it readable for the other.
    run(store().deleteReceipt(a.id));
    EXPECT_EQ(run(store().load(b.id))->sourceImageData->bytes(), page);
    b.sourceImageData = Blob(pageBytes(2));
    run(store().save(b));
    EXPECT_EQ(run(store().load(b.id))->sourceImageData->bytes(), pageBytes(2));
}

TEST_F(ReceiptStoreTest, ACopyLoadedBeforeItsReceiptWasDeletedSavesWithItsPage)
{
    ReceiptDocument document;
    document.sourceImageData = Blob(pageBytes(4));
    run(store().save(document));
    // Taken before the delete, so the save further down works only if the page's bytes can still
    // be had after its receipt is gone.
    ReceiptDocument copy = *run(store().load(document.id));
    run(store().deleteReceipt(document.id));
    EXPECT_FALSE(run(store().load(document.id)));

    copy.merchantName = QStringLiteral("saved again");
    run(store().save(copy)); // inserted again, as for any id that is not stored
    const auto reloaded = run(store().load(document.id));
    ASSERT_TRUE(reloaded && reloaded->sourceImageData);
    EXPECT_EQ(reloaded->merchantName, QStringLiteral("saved again"));
    EXPECT_EQ(reloaded->sourceImageData->bytes(), pageBytes(4));
}

TEST_F(ReceiptStoreTest, OpeningSweepsOnlyOldPageFilesThatNoRowUses)
{
    ReceiptDocument kept;
    kept.sourceImageData = Blob(pageBytes(5));
    ReceiptDocument replaced;
    replaced.sourceImageData = Blob(pageBytes(6));
    ReceiptDocument deleted;
    deleted.thumbnailData = Blob(pageBytes(7));
    for (const auto& d : { kept, replaced, deleted })
        run(store().save(d));
    replaced.sourceImageData = Blob(pageBytes(8));
    run(store().save(replaced));
    run(store().deleteReceipt(deleted.id));
    // Closes the store, because the sweep under test happens on opening.
    m_store.reset();

    const QString directory = storePath() + QStringLiteral("-external");
    auto nameOf = [](const QByteArray& bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    };
    // What an interrupted save leaves: a content file no row names, and a staging file.
    for (const QString& name : { nameOf(pageBytes(9)), QStringLiteral(".staged-interrupted") }) {
        QFile file(directory + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pageBytes(9));
    }
    const QString young = nameOf(pageBytes(10)); // a save that is still under way
    {
        QFile file(directory + u'/' + young);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pageBytes(10));
    }
    // Two minutes counts as old for the sweep, while a file written during the test does not. The
    // age limit keeps the sweep away from a page whose file is written but whose row is not yet
    // saved.
    const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-120);
    // Hidden is needed to reach the staging file, whose name begins with a dot.
    for (const QString& name : QDir(directory).entryList(QDir::Files | QDir::Hidden)) {
        if (name == young || name == QLatin1String(".lock"))
            continue;
        QFile file(directory + u'/' + name);
        // The time can only be set on an open file, and ReadWrite keeps the content where
        // WriteOnly would empty it.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    }

    ReceiptStore& reopened = store();
    // Pages 5 and 8 are old but in use, and page 10 is unused but young. Pages 6, 7 and 9 and the
    // staging file are both old and unused, so they go. The folder is listed right after store()
    // returns, so the sweep must be finished by then.
    QStringList expected { nameOf(pageBytes(5)), nameOf(pageBytes(8)), young };
    expected.sort();
    QStringList files = QDir(directory).entryList(QDir::Files | QDir::Hidden);
    files.removeAll(QStringLiteral(".lock"));
    files.sort();
    EXPECT_EQ(files, expected);
    EXPECT_EQ(run(reopened.load(kept.id))->sourceImageData->bytes(), pageBytes(5));
    EXPECT_EQ(run(reopened.load(replaced.id))->sourceImageData->bytes(), pageBytes(8));
}

TEST_F(ReceiptStoreTest, AMissingPageFileLoadsAsNoImageAndTheReceiptStaysSavable)
{
    ReceiptDocument document;
    document.sourceImageData = Blob(pageBytes(11));
    run(store().save(document));
    // Keeps a reference to the page from before its file is removed, for the last part of the
    // test.
    ReceiptDocument loadedBefore = *run(store().load(document.id));
    for (const QString& name : externalFiles(storePath()))
        ASSERT_TRUE(QFile::remove(storePath() + QStringLiteral("-external/") + name));

    // Loaded after the file went: no image, one log line however often it loads.
    for (int i = 0; i < 2; ++i) {
        const auto loaded = run(store().load(document.id));
        ASSERT_TRUE(loaded);
        EXPECT_FALSE(loaded->sourceImageData);
    }
    EXPECT_EQ(m_log.size(), 1) << m_log.join(u'\n').toStdString();
    ReceiptDocument edited = *run(store().load(document.id));
    edited.merchantName = QStringLiteral("edited");
    run(store().save(edited));
    EXPECT_EQ(run(store().load(document.id))->merchantName, QStringLiteral("edited"));

    // Loaded before the file went: its save stores the receipt without the page it can no longer read.
    loadedBefore.merchantName = QStringLiteral("edited earlier");
    // The record still claims to have a page, but its bytes can't be read. The save must not fail
    // over that, or the edited text would be lost as well.
    run(store().save(loadedBefore));
    const auto reloaded = run(store().load(document.id));
    EXPECT_EQ(reloaded->merchantName, QStringLiteral("edited earlier"));
    EXPECT_FALSE(reloaded->sourceImageData);
}

TEST_F(ReceiptStoreTest, ADamagedPageOfTheRightSizeReadsAsNoDataAndIsReplacedByTheRightBytes)
{
    const QByteArray page = pageBytes(12);
    ReceiptDocument document;
    document.sourceImageData = Blob(page);
    run(store().save(document));
    const QString path = storePath() + QStringLiteral("-external/") + externalFiles(storePath()).first();
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Overwrites 4 bytes in the middle, so the size stays right and only the digest can show
        // the damage.
        file.seek(1000);
        file.write("XXXX");
    }
    const auto damaged = run(store().load(document.id));
    // Unlike a missing file, a damaged one still loads as an image that is present; the damage
    // shows when its bytes are read.
    ASSERT_TRUE(damaged && damaged->sourceImageData);
    EXPECT_TRUE(damaged->sourceImageData->bytes().isEmpty()); // never the wrong pixels
    EXPECT_TRUE(run(store().load(document.id))->sourceImageData->bytes().isEmpty());
    EXPECT_EQ(m_log.size(), 1) << m_log.join(u'\n').toStdString();

    // The right bytes saved again (another receipt of the same page) replace the damaged file.
    ReceiptDocument again;
    again.sourceImageData = Blob(page);
    run(store().save(again));
    // The older receipt recovers too without being saved, since both receipts refer to the same
    // file.
    EXPECT_EQ(run(store().load(document.id))->sourceImageData->bytes(), page);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), page);
}

TEST_F(ReceiptStoreTest, DamagedStoredValuesLoadAbsentOrAsTheirDefaultOnce)
{
    ReceiptDocument document = fullReceipt();
    // Without a page, the log count at the end covers the damaged values alone.
    document.sourceImageData.reset();
    run(store().save(document));
    {
        SqliteConnection db(storePath());
        // Optional values that can't be read load as absent, while tax and unit price, which can't
        // be absent, load as 0. 'NaN' is treated as damage too and not taken as a number.
        db.exec(QStringLiteral("UPDATE ReceiptDocument SET folderId = 'not-an-id', recognizedTotal = 'garbage', "
                               "recognizedSubtotal = 'NaN', tax = '1..2'"));
        db.exec(QStringLiteral("UPDATE ReceiptItem SET groupId = '{broken', unitPrice = 'x'"));
    }
    for (int i = 0; i < 2; ++i) {
        const auto loaded = run(store().load(document.id));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->folderId, std::nullopt);
        EXPECT_EQ(loaded->recognizedTotal, std::nullopt);
        EXPECT_EQ(loaded->recognizedSubtotal, std::nullopt);
        EXPECT_EQ(loaded->adjustments.tax, Decimal(0));
        // The undamaged tip next to the bad tax must keep its value.
        EXPECT_EQ(loaded->adjustments.tip, dec("0.5"));
        for (const ReceiptItem& item : loaded->items) {
            EXPECT_EQ(item.groupId, std::nullopt);
            EXPECT_EQ(item.unitPrice, Decimal(0));
        }
        // Would fail if a value that does not equal itself, as a NaN, had come through.
        EXPECT_EQ(*loaded, ReceiptDocument(*loaded));
    }
    // One line per damaged value (four on the receipt, two on each of its two items), not per load.
    EXPECT_EQ(m_log.size(), 8) << m_log.join(u'\n').toStdString();
}

TEST_F(ReceiptStoreTest, APageFileCutShortIsReplacedWhole)
{
    const QByteArray page = pageBytes(3);
    const QString directory = storePath() + QStringLiteral("-external");
    const QString name = QString::fromLatin1(QCryptographicHash::hash(page, QCryptographicHash::Sha256).toHex());
    // No store has been opened yet in this test, so the folder has to be made here.
    ASSERT_TRUE(QDir().mkpath(directory));
    QFile damaged(directory + u'/' + name);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // A third of the page under its full, correct name. The save must not take the mere existence
    // of that name as proof that the page is already stored.
    damaged.write(page.left(page.size() / 3));
    damaged.close();

    ReceiptDocument document;
    document.sourceImageData = Blob(page);
    run(store().save(document));
    EXPECT_EQ(externalFiles(storePath()), QStringList { name }); // no temporary file is left behind
    ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
    EXPECT_EQ(damaged.readAll(), page);
    EXPECT_EQ(run(store().load(document.id))->sourceImageData->bytes(), page);
}

TEST_F(ReceiptStoreTest, DuplicateIdsActOnTheFirstFound)
{
    ReceiptDocument d;
    d.merchantName = QStringLiteral("original");
    run(store().save(d));
    // A second object with the same id, as another installation could have made it.
    {
        // Goes past save(), which would find the existing receipt by its id and update it instead
        // of adding a second one.
        auto context = store().container().newBackgroundContext();
        run(context->perform([&](ObjectContext& ctx) {
            ReceiptDocumentMO copy(ctx.insertNewObject(ReceiptDocumentMO::entityName()));
            copy.setId(d.id);
            // The same creation time makes the two a tie, which listing keeps in the store's
            // order.
            copy.setCreatedAt(d.createdAt);
            copy.setUpdatedAt(d.createdAt);
            copy.setMerchantName(QStringLiteral("duplicate"));
            ctx.save();
        }));
    }
    EXPECT_EQ(run(store().loadAll()).size(), 2);
    EXPECT_EQ(run(store().load(d.id))->merchantName, QStringLiteral("original"));
    d.merchantName = QStringLiteral("edited");
    // Changes one of the two only; the other keeps its name, as the sorted list below shows.
    run(store().save(d));
    QStringList names;
    for (const auto& r : run(store().loadAll()))
        names << r.merchantName;
    names.sort();
    EXPECT_EQ(names, (QStringList { QStringLiteral("duplicate"), QStringLiteral("edited") }));
    // Each delete takes one object. After the first, the duplicate is the one found for this id,
    // and the second delete removes it as well.
    run(store().deleteReceipt(d.id));
    ASSERT_EQ(run(store().loadAll()).size(), 1);
    EXPECT_EQ(run(store().load(d.id))->merchantName, QStringLiteral("duplicate"));
    run(store().deleteReceipt(d.id));
    EXPECT_TRUE(run(store().loadAll()).isEmpty());
}

TEST_F(ReceiptStoreTest, WritesRunOffTheMainThreadAndAnnounceTheirSaveOnIt)
{
    QList<ContextDidSaveInfo> saves;
    QList<QThread*> threads;
    // Declared after the two lists the handler writes to, so it is destroyed first and its
    // connection ends before they do.
    QObject receiver;
    QObject::connect(&StoreNotificationCenter::defaultCenter(), &StoreNotificationCenter::contextDidSave, &receiver,
        [&](const ContextDidSaveInfo& info) {
            if (info.storePath != storePath())
                return; // a save of an earlier test, delivered late
            saves << info;
            threads << QThread::currentThread();
        });
    QThread* workThread = nullptr;
    auto context = store().container().newBackgroundContext();
    run(context->perform([&](ObjectContext&) { workThread = QThread::currentThread(); }));
    EXPECT_NE(workThread, QThread::currentThread());

    ReceiptDocument d;
    run(store().save(d));
    // The announcement arrives through the main thread's event loop, so it may not have been
    // delivered when run() returns.
    QCoreApplication::processEvents();
    ASSERT_EQ(saves.size(), 1);
    EXPECT_EQ(threads[0], QThread::currentThread());
    EXPECT_EQ(saves[0].storePath, storePath());
    ASSERT_EQ(saves[0].inserted.size(), 1);
    // The announcement carries the receipt's own id, so a listener can tell which record was
    // added.
    EXPECT_EQ(saves[0].inserted[0].id, d.id);
    // A delete of nothing saves nothing.
    run(store().deleteReceipt(QUuid::createUuid()));
    QCoreApplication::processEvents();
    EXPECT_EQ(saves.size(), 1);
}

TEST_F(ReceiptStoreTest, EngineErrorsReachTheCallerUnchanged)
{
    // A store that did not load: every operation fails with the engine's text.
    QFile file(storePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 4096 bytes without SQLite's header are not a database, so the store can't load the file.
    // Opening still returns a store object, but one with no persistent stores behind it.
    file.write(QByteArray(4096, 'x'));
    file.close();
    auto broken = openStore();
    ASSERT_TRUE(broken->container().persistentStores().isEmpty());
    const QString expected = QStringLiteral("This persistent store coordinator has no persistent stores.");
    // Caught by hand because EXPECT_THROW checks the type only, and here the text matters too.
    try {
        run(broken->save(ReceiptDocument {}));
        ADD_FAILURE() << "save succeeded";
    } catch (const ObjectStoreError& error) {
        EXPECT_EQ(error.message(), expected);
    }
    EXPECT_THROW(run(broken->loadAll()), ObjectStoreError);
    EXPECT_THROW(run(broken->loadFolders()), ObjectStoreError);
    EXPECT_THROW(run(broken->ensureTag(QStringLiteral("x"))), ObjectStoreError);
}

TEST_F(ReceiptStoreTest, AFailedSaveRethrowsAndStoresNothingOfTheCall)
{
    ReceiptDocument d;
    d.merchantName = QStringLiteral("before");
    d.items = { item(QStringLiteral("a"), "1") };
    run(store().save(d));
    {
        SqliteConnection db(storePath());
        // The trigger is kept in the database file, so the store's own connection meets it after
        // this one closes. It refuses each new item row, and the text it raises must reach the
        // caller as it stands.
        db.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON ReceiptItem BEGIN "
                               "SELECT RAISE(ABORT, 'database or disk is full'); END"));
    }
    d.merchantName = QStringLiteral("after");
    // A new item makes sure the save has a row to insert and so runs into the trigger.
    d.items << item(QStringLiteral("b"), "2");
    try {
        run(store().save(d));
        ADD_FAILURE() << "save succeeded";
    } catch (const ObjectStoreError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("database or disk is full"));
    }
    // ABORT undoes only the statement that failed, so the store has to roll back the rest itself.
    // Loading through the same store also shows that no half-made change, such as the name
    // "after", stays behind in memory.
    const auto loaded = run(store().load(d.id));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->merchantName, QStringLiteral("before"));
    EXPECT_EQ(loaded->items.size(), 1);
}
