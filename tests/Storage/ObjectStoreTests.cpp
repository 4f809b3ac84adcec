/*
 * Checks the layer below the library calls: the object model, the SQLite file made from it, and
 * what happens when a file is opened, upgraded, refused or changed by another connection. Most
 * tests work through the store and then look at the file with a connection of their own. Some do
 * the reverse and prepare the file first, which has to happen before store() is called, because
 * that call opens the file. History and remote changes are followed across several saves, reopened
 * stores and a second container on the same file.
 */
#include "tests/Storage/StoreFixture.h"

#include "Ostrabel/Models/TextEquality.h"
#include "Ostrabel/Storage/ReceiptManagedObjectModel.h"
#include "Platform/PersistentContainer.h"
#include "Platform/SqliteDatabase.h"
#include "Platform/StoreNotificationCenter.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

namespace {

// Hashes the whole content, so a single changed byte shows. A file that can't be opened gives an
// empty array.
QByteArray fileDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

QStringList columns(SqliteConnection& db, const QString& table)
{
    QStringList names;
    SqliteStatement statement = db.prepare(QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"));
    statement.bindText(1, table);
    while (statement.step())
        names << statement.columnText(0);
    return names;
}

// Waits for a signal, processing events, for at most `ms`.
template <class Sender, class Signal> bool waitForSignal(Sender* sender, Signal signal, int ms)
{
    // The loop is also the context of the connection, so the slot, which refers to local
    // variables, is disconnected when the function returns. A signal sent before the call is not
    // noticed.
    QEventLoop loop;
    bool fired = false;
    QObject::connect(sender, signal, &loop, [&] {
        fired = true;
        loop.quit();
    });
    // Ends the wait if the signal never comes; fired then stays false.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return fired;
}

} // namespace

class ObjectStoreTest : public StoreFixture { };

TEST_F(ObjectStoreTest, ModelDescribesTheFiveEntities)
{
    const ObjectModelPtr model = ReceiptManagedObjectModel::make();
    QStringList names;
    for (const auto& entity : model->entities())
        names << entity.name;
    EXPECT_EQ(names,
        (QStringList { QStringLiteral("ReceiptDocument"), QStringLiteral("ReceiptItem"), QStringLiteral("Folder"),
            QStringLiteral("Tag"), QStringLiteral("ExpenseReport") }));
    // Refers into the model, so the model must be kept alive as long as this is used.
    const EntityDescription& document = model->entities()[0];
    EXPECT_EQ(document.managedObjectClassName, QStringLiteral("ReceiptDocumentMO"));
    EXPECT_EQ(document.attributes.size(), 26);
    EXPECT_EQ(model->entities()[1].attributes.size(), 10);
    EXPECT_EQ(model->entities()[2].attributes.size(), 5);
    EXPECT_EQ(model->entities()[3].attributes.size(), 4);
    EXPECT_EQ(model->entities()[4].attributes.size(), 9);
    EXPECT_EQ(document.attribute(QStringLiteral("currencyCode"))->defaultValue, AttributeValue(QStringLiteral("USD")));
    EXPECT_TRUE(document.attribute(QStringLiteral("sourceImageData"))->allowsExternalBinaryDataStorage);
    // Deleting a receipt takes its items along, while its tags are only unlinked and stay for
    // other receipts.
    EXPECT_EQ(document.relationship(QStringLiteral("items"))->deleteRule, DeleteRule::cascade);
    EXPECT_EQ(document.relationship(QStringLiteral("tags"))->deleteRule, DeleteRule::nullify);
    EXPECT_EQ(
        model->entities()[1].attribute(QStringLiteral("quantity"))->defaultValue, AttributeValue(std::int64_t(1)));
    EXPECT_EQ(model->entities()[4].attribute(QStringLiteral("status"))->defaultValue,
        AttributeValue(QStringLiteral("draft")));
    // Build-time defaults are taken once per model.
    const ObjectModelPtr other = ReceiptManagedObjectModel::make();
    // Entities of one model share a single default id, and another model gets a different one.
    // Objects that need an id of their own must therefore be given it explicitly.
    EXPECT_EQ(document.attribute(QStringLiteral("id"))->defaultValue,
        model->entities()[2].attribute(QStringLiteral("id"))->defaultValue);
    EXPECT_NE(document.attribute(QStringLiteral("id"))->defaultValue,
        other->entities()[0].attribute(QStringLiteral("id"))->defaultValue);
}

TEST_F(ObjectStoreTest, FileHasOneTablePerEntityWithTheAttributeNames)
{
    // Called only for its effect: it creates the file that the connection below reads.
    store();
    SqliteConnection db(storePath());
    const ObjectModelPtr model = ReceiptManagedObjectModel::make();
    for (const auto& entity : model->entities()) {
        // The order counts too: first the key, then the attributes as the model lists them, and
        // for items the reference to their receipt at the end.
        QStringList expected { QStringLiteral("pk") };
        for (const auto& attribute : entity.attributes)
            expected << attribute.name;
        if (entity.name == QLatin1String("ReceiptItem"))
            expected << QStringLiteral("document");
        EXPECT_EQ(columns(db, entity.name), expected) << entity.name.toStdString();
    }
    // A receipt can have many tags and a tag many receipts, so the links have a table of their
    // own.
    EXPECT_EQ(columns(db, QStringLiteral("ReceiptDocument_tags")),
        (QStringList { QStringLiteral("ReceiptDocument"), QStringLiteral("Tag") }));
    // WAL mode is recorded in the file itself, which is why a separate connection can see it.
    EXPECT_EQ(db.queryText(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    EXPECT_EQ(db.queryInt(QStringLiteral("PRAGMA user_version")), 1);
    // Typed columns keep decimals and UUIDs as exact text, dates as milliseconds.
    ReceiptDocument d;
    d.recognizedTotal = dec("10.50");
    d.createdAt = QDateTime::fromMSecsSinceEpoch(1234567890123, Qt::UTC);
    run(store().save(d));
    // Joins the three columns into one text to compare their stored form: 10.50 is kept as 10.5,
    // and the date as a plain count of milliseconds.
    EXPECT_EQ(
        db.queryText(QStringLiteral("SELECT recognizedTotal || '|' || id || '|' || createdAt FROM ReceiptDocument")),
        QStringLiteral("10.5|") + text::uuidText(d.id) + QStringLiteral("|1234567890123"));
}

TEST_F(ObjectStoreTest, ObjectsInsertedWithoutValuesTakeTheModelsSingleDefaults)
{
    auto context = store().container().newBackgroundContext();
    // Neither folder is given an id or a date, so both take the values fixed when the store's
    // model was made.
    run(context->perform([](ObjectContext& ctx) {
        ctx.insertNewObject(QStringLiteral("Folder"));
        ctx.insertNewObject(QStringLiteral("Folder"));
        ctx.save();
    }));
    const QList<Folder> folders = run(store().loadFolders());
    ASSERT_EQ(folders.size(), 2);
    // Two separate rows with the same id: the store does not make default ids unique.
    EXPECT_EQ(folders[0].id, folders[1].id);
    EXPECT_EQ(folders[0].createdAt, folders[1].createdAt);
    EXPECT_EQ(folders[0].name, QString());
}

TEST_F(ObjectStoreTest, UnusableFilesLoadNothingAndStayUntouched)
{
    // A real store to cut short, and one from a newer schema.
    QString real;
    {
        const QString path = m_dir.path() + QStringLiteral("/real.sqlite");
        // The store lives only in this block, so it is closed before its file is read as plain
        // bytes.
        auto full = openStore(path);
        // 200 receipts with notes of 2000 characters come to 400,000 characters, well above the
        // size checked below, so half of the file still holds many pages.
        for (int i = 0; i < 200; ++i) {
            ReceiptDocument d;
            d.notes = QString(2000, u'n');
            run(full->save(d));
        }
        real = path;
    }
    QFile source(real);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    source.close();
    ASSERT_GT(bytes.size(), 100000);

    struct Case {
        const char* name;
        QByteArray content;
    };
    QByteArray newer = bytes;
    {
        const QString path = m_dir.path() + QStringLiteral("/newer.sqlite");
        QFile::copy(real, path);
        SqliteConnection db(path);
        // One above the version that the store writes, which marks the file as coming from a newer
        // schema.
        db.exec(QStringLiteral("PRAGMA user_version = 2"));
        // Leaving WAL mode moves all changes into the main file, so the copy read next is complete
        // without a side file.
        db.exec(QStringLiteral("PRAGMA journal_mode = DELETE"));
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        newer = file.readAll();
    }
    const QList<Case> cases = {
        { "not-sqlite", QByteArray("%PDF-1.7\n").repeated(1000) }, { "truncated", bytes.left(bytes.size() / 2) },
        { "newer", newer }, { "foreign", QByteArray() }, // filled below: an SQLite file of another application
    };
    for (Case c : cases) {
        // For "newer" this is the path of the version 2 file made above, so that case writes
        // nothing here.
        const QString path = m_dir.path() + u'/' + QString::fromLatin1(c.name) + QStringLiteral(".sqlite");
        if (QLatin1String(c.name) == QLatin1String("foreign")) {
            // A valid SQLite file without any of the store's tables. Like the file in the upgrade
            // test below it sets no user_version, so the version alone can't tell the two apart.
            SqliteConnection db(path);
            db.exec(QStringLiteral("CREATE TABLE notes (text TEXT)"));
        } else if (QLatin1String(c.name) != QLatin1String("newer")) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
        }
        // Taken before the store opens the file, so that changes made by the attempt to open it
        // are found too.
        const QByteArray before = fileDigest(path);
        // Each round expects exactly one line, so lines of earlier rounds must go.
        m_log.clear();
        auto broken = openStore(path);
        EXPECT_TRUE(broken->container().persistentStores().isEmpty()) << c.name;
        ASSERT_EQ(m_log.size(), 1) << c.name;
        EXPECT_TRUE(m_log[0].startsWith(QStringLiteral("ReceiptStore loadPersistentStores error: "))) << c.name;
        // Saving without a loaded file has to throw, or the caller would believe that the receipt
        // was kept.
        EXPECT_THROW(run(broken->save(ReceiptDocument {})), ObjectStoreError) << c.name;
        // Closes the store before the second digest, so that a write on closing would be noticed
        // as well.
        broken.reset();
        EXPECT_EQ(fileDigest(path), before) << c.name;
    }
}

TEST_F(ObjectStoreTest, OlderFileIsUpgradedInPlace)
{
    // A file of an earlier schema: fewer receipt columns, no reports, no history.
    const QUuid id = QUuid::createUuid();
    {
        // This connection is closed at the end of the block, before store() opens the same file.
        SqliteConnection db(storePath());
        // No user_version is set, so it stays at SQLite's default of 0.
        db.exec(QStringLiteral(
            "CREATE TABLE ReceiptDocument (pk INTEGER PRIMARY KEY, id TEXT NOT NULL, createdAt INTEGER NOT NULL, "
            "updatedAt INTEGER NOT NULL, merchantName TEXT NOT NULL, currencyCode TEXT NOT NULL, tax TEXT NOT NULL, "
            "tip TEXT NOT NULL, fees TEXT NOT NULL)"));
        db.exec(
            QStringLiteral("CREATE TABLE ReceiptItem (pk INTEGER PRIMARY KEY, id TEXT NOT NULL, name TEXT NOT NULL, "
                           "quantity INTEGER NOT NULL, unitPrice TEXT NOT NULL, document INTEGER)"));
        // The first row gets pk 1, the number that the item inserted below uses to point to its
        // receipt.
        SqliteStatement insert = db.prepare(QStringLiteral(
            "INSERT INTO ReceiptDocument (id, createdAt, updatedAt, merchantName, currencyCode, tax, tip, fees) "
            "VALUES (?, 1000, 2000, 'Old Shop', 'EUR', '0.19', '0', '0')"));
        insert.bindText(1, text::uuidText(id));
        insert.run();
        db.exec(QStringLiteral("INSERT INTO ReceiptItem (id, name, quantity, unitPrice, document) "
                               "VALUES ('0A1B2C3D-4E5F-6789-ABCD-EF0123456789', 'Bread', 2, '1.5', 1)"));
    }
    // This first call of store() in the test opens the prepared file and upgrades it.
    EXPECT_EQ(store().container().persistentStores().size(), 1);
    EXPECT_TRUE(m_log.isEmpty());
    const auto loaded = run(store().load(id));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->merchantName, QStringLiteral("Old Shop"));
    // The amount was stored as text and must come back as exactly 0.19, without a detour through
    // floating point.
    EXPECT_EQ(loaded->adjustments.tax, dec("0.19"));
    ASSERT_EQ(loaded->items.size(), 1);
    EXPECT_EQ(loaded->items[0].confidence, 1.0); // a new required attribute takes its default
    EXPECT_FALSE(loaded->notes);
    // The old file had no table for reports, so this save works only if the upgrade created it.
    run(store().save(ExpenseReport {}));
    EXPECT_EQ(run(store().loadExpenseReports()).size(), 1);
    SqliteConnection db(storePath());
    // The upgrade also raises the version, from 0 to 1.
    EXPECT_EQ(db.queryInt(QStringLiteral("PRAGMA user_version")), 1);
}

TEST_F(ObjectStoreTest, EverySaveAppendsItsChangesToTheHistory)
{
    ReceiptDocument d;
    ReceiptItem i;
    d.items = { i };
    run(store().save(d));
    run(store().deleteReceipt(d.id));
    SqliteConnection db(storePath());
    SqliteStatement statement = db.prepare(
        QStringLiteral("SELECT transactionId, entity, objectId, changeType FROM ChangeHistory ORDER BY changeId"));
    QStringList rows;
    while (statement.step()) {
        // Ids are new in each run, so they are replaced by words: the receipt's own id becomes
        // "receipt", anything else "item".
        rows << QStringLiteral("%1 %2 %3 %4")
                    .arg(statement.columnInt(0))
                    .arg(statement.columnText(1),
                        statement.columnText(2) == text::uuidText(d.id) ? QStringLiteral("receipt")
                                                                        : QStringLiteral("item"),
                        statement.columnText(3));
    }
    // Both rows of one save share a transaction number. The item appears in the second transaction
    // although only the receipt was deleted, because the delete cascades.
    EXPECT_EQ(rows,
        (QStringList { QStringLiteral("1 ReceiptDocument receipt insert"), QStringLiteral("1 ReceiptItem item insert"),
            QStringLiteral("2 ReceiptDocument receipt delete"), QStringLiteral("2 ReceiptItem item delete") }));
}

TEST_F(ObjectStoreTest, OpeningPrunesOldHistoryExceptTheLatestAndWhatAConsumerHolds)
{
    // Each of these saves adds a single row, so transactions 1 to 3 are also the first three
    // changes.
    for (int i = 0; i < 3; ++i)
        run(store().save(ReceiptDocument {}));
    {
        SqliteConnection db(storePath());
        // Moves the first three changes back to 1970, old enough to be pruned. The next save keeps
        // its real time.
        db.exec(QStringLiteral("UPDATE ChangeHistory SET timestamp = 0"));
    }
    run(store().save(ReceiptDocument {})); // recent
    // Pruning happens on opening, so the store is closed here and opened again by the next store()
    // call.
    m_store.reset();
    // Opens a new connection for each reading, so none is left open while the store is closed or
    // reopened.
    auto changes = [&] {
        SqliteConnection db(storePath());
        SqliteStatement statement
            = db.prepare(QStringLiteral("SELECT transactionId FROM ChangeHistory ORDER BY changeId"));
        QList<std::int64_t> ids;
        while (statement.step())
            ids << statement.columnInt(0);
        return ids;
    };
    {
        // A consumer that has passed the first change only.
        SqliteConnection db(storePath());
        // The cursor names the last change that the consumer has seen, here the first one. Later
        // changes must stay for it, however old they are.
        db.exec(QStringLiteral(
            "INSERT INTO ChangeHistoryCursor VALUES ('mirror', (SELECT min(changeId) FROM ChangeHistory))"));
    }
    store();
    // Change 1 is old and already passed, so it goes; 2 and 3 are just as old but still held by
    // the cursor.
    EXPECT_EQ(changes(), (QList<std::int64_t> { 2, 3, 4 }));
    m_store.reset();
    {
        SqliteConnection db(storePath());
        db.exec(QStringLiteral("DELETE FROM ChangeHistoryCursor"));
    }
    store();
    // With the cursor gone nothing holds 2 and 3 any longer, and only the latest change remains.
    EXPECT_EQ(changes(), QList<std::int64_t> { 4 });
    run(store().save(ReceiptDocument {}));
    EXPECT_EQ(changes(), (QList<std::int64_t> { 4, 5 })); // numbering goes on
}

TEST_F(ObjectStoreTest, CommitsOfAnotherConnectionSignalARemoteChange)
{
    auto other = openStore(); // a second container on the same file, as another process would be
    ReceiptStore& mine = store();
    int ownRemoteChanges = 0;
    QObject::connect(
        &mine.container(), &PersistentContainer::remoteChange, &mine.container(), [&] { ++ownRemoteChanges; });
    // The store's own save is announced as a save, not as a remote change.
    run(mine.save(ReceiptDocument {}));
    // Runs the event loop for 300 ms, so that a wrongly sent remote change would have time to
    // arrive before the count is checked.
    QEventLoop settle;
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    EXPECT_EQ(ownRemoteChanges, 0);

    ReceiptDocument elsewhere;
    elsewhere.merchantName = QStringLiteral("from elsewhere");
    run(other->save(elsewhere));
    // The signal may already have come while run() waited for the save, and waitForSignal would
    // miss that one, so the counter is looked at first.
    EXPECT_TRUE(ownRemoteChanges > 0 || waitForSignal(&mine.container(), &PersistentContainer::remoteChange, 5000));
    // The signal alone is not enough: the first store must also read the other one's data, not an
    // older state.
    EXPECT_EQ(run(mine.load(elsewhere.id))->merchantName, QStringLiteral("from elsewhere"));
}

TEST_F(ObjectStoreTest, EntitledProcessFallsBackToTheLocalStore)
{
    struct Case {
        QVariant entitlement;
        bool triesMirroring;
    };
    // Mirroring is tried only if the entitlement is a list that contains "CloudKit". The same word
    // as a plain string does not count, and neither does a missing entitlement.
    const QList<Case> cases = {
        { QStringList { QStringLiteral("CloudDocuments"), QStringLiteral("CloudKit") }, true },
        { QStringList { QStringLiteral("CloudDocuments") }, false },
        { QStringLiteral("CloudKit"), false },
        { QVariant(), false },
    };
    for (const Case& c : cases) {
        m_log.clear();
        ReceiptStoreEnvironment environment;
        environment.storeFilePath = storePath();
        environment.defaults = m_defaults;
        environment.log = [this](const QString& line) { m_log << line; };
        environment.entitlement = [&](const QString& key) -> std::optional<QVariant> {
            EXPECT_EQ(key, QStringLiteral("com.apple.developer.icloud-services"));
            // An invalid QVariant stands for a process that does not have the key at all.
            return c.entitlement.isValid() ? std::optional<QVariant>(c.entitlement) : std::nullopt;
        };
        ReceiptStore entitled(QStringLiteral("iCloud.test"), environment);
        // All four cases end with the same local file open, whether or not mirroring was tried
        // first.
        EXPECT_EQ(entitled.container().persistentStores(), QStringList { storePath() });
        EXPECT_FALSE(entitled.container().isCloudMirroring());
        EXPECT_FALSE(run(entitled.checkCloudKitAvailable()));
        // The attempt that fell back leaves one line in the log; without an attempt nothing is
        // logged.
        EXPECT_EQ(m_log.size(), c.triesMirroring ? 1 : 0);
        // The fallback store must also accept writes, not just open.
        run(entitled.save(ReceiptDocument {}));
    }
}

TEST_F(ObjectStoreTest, DeletingATagOrFolderLeavesTheReceipts)
{
    const QUuid tag = run(store().ensureTag(QStringLiteral("Gone")));
    Folder folder;
    run(store().save(folder));
    ReceiptDocument d;
    d.tagIds = { tag };
    d.folderId = folder.id;
    run(store().save(d));
    auto context = store().container().newBackgroundContext();
    run(context->perform([](ObjectContext& ctx) {
        for (const QString& entity : { QStringLiteral("Tag"), QStringLiteral("Folder") }) {
            // Fetches all objects of the entity, here the one tag and the one folder made above.
            for (ManagedObject* object : ctx.fetch({ entity, std::nullopt, {}, {} }))
                ctx.deleteObject(object);
        }
        ctx.save();
    }));
    const auto loaded = run(store().load(d.id));
    ASSERT_TRUE(loaded);
    // The tag is a relationship, so deleting it also removes the link from the receipt.
    EXPECT_TRUE(loaded->tagIds.isEmpty());
    // The folder is kept as a plain id and not as a relationship, so the receipt goes on naming a
    // folder that no longer exists. Code that looks the folder up must expect to find none.
    EXPECT_EQ(loaded->folderId, folder.id);
}
