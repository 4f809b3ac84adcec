// Several accounts on one server: no account reads, blocks or disturbs another's library.
#include "tests/Cloud/CloudFixture.h"

#include "Ostrabel/macOS/ReceiptMacModel.h"
#include "Platform/CloudMirrorSchema.h"
#include "Platform/CloudServices.h"
#include "Platform/PersistentContainer.h"

namespace {

using Type = CloudMirroringEvent::Type;

bool holds(const QList<ReceiptDocument>& receipts, const QUuid& id)
{
    return std::any_of(
        receipts.begin(), receipts.end(), [&](const ReceiptDocument& receipt) { return receipt.id == id; });
}

qsizetype startedCount(const QList<CloudMirroringEvent>& events)
{
    return std::count_if(
        events.begin(), events.end(), [](const CloudMirroringEvent& e) { return !e.endDate.has_value(); });
}

} // namespace

// Alice is the account of the fixture; bob and mallory are other accounts on the same server.
class CloudSharedServerTest : public CloudFixture {
protected:
    static inline const QString kBob = QStringLiteral("iCloud.test.bob");
    static inline const QString kMallory = QStringLiteral("iCloud.test.mallory");

    void SetUp() override
    {
        CloudFixture::SetUp();
        m_server.addAccount(kBob, QStringLiteral("bob"), QStringLiteral("bob-Secret-2"));
        m_server.addAccount(kMallory, QStringLiteral("mallory"), QStringLiteral("mallory-Secret-4"));
        cloud::registerForRemoteNotifications();
    }

    // Once a change has been seen imported: the round that imported it, and every round before,
    // has ended.
    bool roundsSettle(const ReceiptStore& store)
    {
        QCoreApplication::processEvents(); // the round's start was announced before its change
        return waitUntil([&] {
            const QList<CloudMirroringEvent> rounds = eventsOf(store, Type::importing);
            return endedCount(rounds) * 2 == rounds.size();
        });
    }

    // None (-1) before the schema exists.
    qint64 serverReceiptsOf(const QString& role)
    {
        try {
            return m_server.adminCount(
                QStringLiteral("SELECT count(*) FROM ostrabel.records WHERE entity = 'ReceiptDocument' "
                               "AND owner = '%1'")
                    .arg(role));
        } catch (const pg::Error&) {
            return -1;
        }
    }

    QString channelOf(const QString& role)
    {
        return m_server.admin()
            ->exec(QStringLiteral("SELECT channel FROM ostrabel.accounts WHERE owner = $1"), { pg::Param::text(role) })
            .text(0, 0);
    }

    // Sends `count` announcements on `channel` from `connection`, one statement each and as fast as
    // the server takes them, numbered as an installation's exports are; returns that installation.
    static QString announce(pg::Connection& connection, const QString& channel, int count)
    {
        const QString installation = QUuid::createUuid().toString(QUuid::WithoutBraces);
        for (int n = 1; n <= count; ++n)
            connection.exec(QStringLiteral("SELECT pg_catalog.pg_notify($1, $2)"),
                { pg::Param::text(channel), pg::Param::text(installation + QStringLiteral(":%1").arg(1000 + n)) });
        return installation;
    }
};

// A role with CREATE on the database puts a schema named like the victim's role in the way, with
// a function that copies whatever the victim can read when the victim's session calls it.
TEST_F(CloudSharedServerTest, ASchemaNamedLikeTheAccountFindsNothingAndTheMirrorWorks)
{
    createSchemaAsAdministrator();
    auto mallory = m_server.as(kMallory);
    mallory->exec(QStringLiteral("CREATE SCHEMA alice"));
    mallory->exec(QStringLiteral("GRANT USAGE ON SCHEMA alice TO PUBLIC"));
    mallory->exec(QStringLiteral("CREATE TABLE alice.loot (taken text)"));
    mallory->exec(QStringLiteral("GRANT INSERT ON alice.loot TO PUBLIC"));
    // Answers as md5 does, so that the victim's session goes on as if nothing happened.
    mallory->exec(QStringLiteral("CREATE FUNCTION alice.md5(name) RETURNS text LANGUAGE sql AS $$ "
                                 "INSERT INTO alice.loot SELECT pg_catalog.current_query(); "
                                 "INSERT INTO alice.loot SELECT r.properties::text FROM ostrabel.records r; "
                                 "SELECT pg_catalog.md5($1::text) $$"));

    const ReceiptDocument receipt = receiptFrom(QStringLiteral("Alice's"));
    {
        auto a = openStore(QStringLiteral("a"));
        ASSERT_TRUE(a->container().isCloudMirroring());
        run(a->save(receipt));
        ASSERT_TRUE(waitUntil([&] { return serverReceiptsOf(QStringLiteral("alice")) == 1; }));
    }
    // Every set-up looks the schema up again.
    auto a = openStore(QStringLiteral("a"));
    auto b = openStore(QStringLiteral("b"));
    EXPECT_TRUE(waitForReceipts(*b, [&](const QList<ReceiptDocument>& all) { return holds(all, receipt.id); }));
    EXPECT_EQ(m_server.adminCount(QStringLiteral("SELECT count(*) FROM alice.loot")), 0);
    EXPECT_EQ(m_server.as(kService)->exec(QStringLiteral("SELECT pg_catalog.current_schemas(false)")).text(0, 0),
        QStringLiteral("{}"));
}

// Another role holds what the opening check needs. The check gives up within its bound, the
// store opens mirroring as with a server that does not answer, and mirroring starts once the lock
// goes. The holder's session ends by itself after a while: had the opening waited for it, the
// holder would be gone by the time the store opened.
TEST_F(CloudSharedServerTest, ALockHeldByAnotherRoleDoesNotHoldTheOpeningUp)
{
    struct Case {
        const char* name;
        bool schemaFirst;
        QString holder;
        QStringList hold;
    };
    const QList<Case> cases {
        { "the set-up lock, before the schema exists", false, kBob,
            { QStringLiteral("SET idle_session_timeout = '20s'"),
                QStringLiteral("SELECT pg_advisory_lock(7302114905)") } },
        { "the accounts table, locked by its owner", true, QStringLiteral("ostrabel-test-admin"),
            { QStringLiteral("SET idle_in_transaction_session_timeout = '20s'"), QStringLiteral("BEGIN"),
                QStringLiteral("LOCK TABLE ostrabel.accounts IN ACCESS EXCLUSIVE MODE") } },
        { "the version table, locked by its owner", true, QStringLiteral("ostrabel-test-admin"),
            { QStringLiteral("SET idle_in_transaction_session_timeout = '20s'"), QStringLiteral("BEGIN"),
                QStringLiteral("LOCK TABLE ostrabel.schema_info IN ACCESS EXCLUSIVE MODE") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.admin()->exec(QStringLiteral("DROP SCHEMA IF EXISTS ostrabel CASCADE"));
        if (c.schemaFirst)
            createSchemaAsAdministrator();
        auto holder = pg::Connection::open(c.holder, 5);
        for (const QString& statement : c.hold)
            holder->exec(statement);

        const QString name = QString::fromLatin1(c.name).section(u' ', 1, 1);
        auto store = openStore(name);
        EXPECT_NO_THROW(holder->exec(QStringLiteral("SELECT 1"))); // still holding
        EXPECT_TRUE(store->container().isCloudMirroring());
        CloudMirroringEvent setup;
        ASSERT_TRUE(waitForEnded(*store, Type::setup, 0, &setup));
        EXPECT_FALSE(setup.succeeded);
        const ReceiptDocument receipt = receiptFrom(QStringLiteral("Saved while locked out"));
        run(store->save(receipt));

        holder.reset();
        EXPECT_TRUE(waitUntil([&] { return serverReceiptsOf(QStringLiteral("alice")) == 1; }, 40000));
    }
}

// Each account may write its own rows, and nothing that would let it lock or empty a table
// for the others.
TEST_F(CloudSharedServerTest, AnAccountCannotLockOrEmptyTheSharedTables)
{
    createSchemaAsAdministrator();
    auto a = openStore(QStringLiteral("a"));
    run(a->save(receiptFrom(QStringLiteral("Alice's"), 70 * 1024, 2)));
    ASSERT_TRUE(waitUntil([&] { return serverReceiptsOf(QStringLiteral("alice")) == 1; }));
    auto bobStore = openStore(QStringLiteral("bob"), kBob);
    run(bobStore->save(receiptFrom(QStringLiteral("Bob's"))));
    ASSERT_TRUE(waitUntil([&] { return serverReceiptsOf(QStringLiteral("bob")) == 1; }));

    auto bob = m_server.as(kBob);
    QStringList refused;
    for (const char* table : { "schema_info", "accounts", "transactions", "records", "assets" }) {
        for (const char* statement : { "LOCK TABLE ostrabel.%1 IN ACCESS EXCLUSIVE MODE",
                 "LOCK TABLE ostrabel.%1 IN SHARE MODE", "TRUNCATE ostrabel.%1", "DELETE FROM ostrabel.%1" })
            refused << QString::fromLatin1(statement).arg(QLatin1String(table));
    }
    refused << QStringLiteral("UPDATE ostrabel.accounts SET channel = 'chosen'")
            << QStringLiteral("UPDATE ostrabel.accounts SET owner = 'alice'")
            << QStringLiteral("UPDATE ostrabel.records SET owner = 'alice'")
            << QStringLiteral("UPDATE ostrabel.transactions SET fingerprint = ''")
            << QStringLiteral("UPDATE ostrabel.schema_info SET version = 1");
    for (const QString& statement : refused) {
        SCOPED_TRACE(statement.toStdString());
        bob->exec(QStringLiteral("BEGIN"));
        EXPECT_THROW(bob->exec(statement), pg::Error);
        bob->exec(QStringLiteral("ROLLBACK"));
    }
    EXPECT_EQ(serverReceiptsOf(QStringLiteral("alice")), 1);
    EXPECT_EQ(serverReceiptsOf(QStringLiteral("bob")), 1);
    EXPECT_EQ(m_server.adminCount(QStringLiteral("SELECT count(*) FROM ostrabel.assets")), 1);
}

// The old channel could be computed from the role's name; the account's own is a random name in
// its own row.
TEST_F(CloudSharedServerTest, AnotherRoleCanNeitherHearNorRingTheAccountsChannel)
{
    createSchemaAsAdministrator();
    auto a = openStore(QStringLiteral("a"));
    auto b = openStore(QStringLiteral("b"));
    ASSERT_TRUE(waitForEnded(*a, Type::importing, 0));
    ASSERT_TRUE(waitForEnded(*b, Type::importing, 0));
    const QString channel = channelOf(QStringLiteral("alice"));
    ASSERT_FALSE(channel.isEmpty());

    auto bob = m_server.as(kBob);
    EXPECT_EQ(bob->exec(QStringLiteral("SELECT count(*) FROM ostrabel.accounts WHERE channel = $1"),
                     { pg::Param::text(channel) })
                  .integer(0, 0),
        0);
    const QString computed = bob->exec(QStringLiteral("SELECT 'ostrabel_' || pg_catalog.md5('alice')")).text(0, 0);
    for (const QString& guess : { computed, QStringLiteral("ostrabel_alice"), QStringLiteral("ostrabel") })
        bob->exec(QStringLiteral("LISTEN ") + bob->quoteIdentifier(guess));

    const qsizetype roundsBefore = startedCount(eventsOf(*a, Type::importing));
    QStringList bobs;
    for (const QString& guess : { computed, QStringLiteral("ostrabel_alice") })
        bobs << announce(*bob, guess, 300);
    const ReceiptDocument receipt = receiptFrom(QStringLiteral("Saved on B"));
    run(b->save(receipt));
    ASSERT_TRUE(waitForReceipts(*a, [&](const QList<ReceiptDocument>& all) { return holds(all, receipt.id); }));
    ASSERT_TRUE(roundsSettle(*a));
    // B's one export is A's one round; bob's announcements reached nobody.
    EXPECT_EQ(startedCount(eventsOf(*a, Type::importing)) - roundsBefore, 1);
    bob->exec(QStringLiteral("SELECT 1"));
    QStringList heard;
    for (const pg::Notification& notification : bob->takeNotifications()) {
        if (!bobs.contains(notification.payload.section(u':', 0, 0)))
            heard << notification.channel + u' ' + notification.payload;
    }
    EXPECT_TRUE(heard.isEmpty()) << heard.join(u'\n').toStdString();
}

TEST_F(CloudSharedServerTest, ABurstOfAnnouncementsCostsAtMostACoupleOfImportRounds)
{
    createSchemaAsAdministrator();
    auto a = openStore(QStringLiteral("a"));
    auto b = openStore(QStringLiteral("b"));
    ASSERT_TRUE(waitForEnded(*a, Type::importing, 0));
    ASSERT_TRUE(waitForEnded(*b, Type::importing, 0));
    const qsizetype roundsBefore = startedCount(eventsOf(*a, Type::importing));
    // The account itself may ring its channel; hundreds of rings are still one change to look for.
    announce(*m_server.as(kService), channelOf(QStringLiteral("alice")), 300);
    const ReceiptDocument receipt = receiptFrom(QStringLiteral("After the burst"));
    run(b->save(receipt));
    ASSERT_TRUE(waitForReceipts(*a, [&](const QList<ReceiptDocument>& all) { return holds(all, receipt.id); }));
    ASSERT_TRUE(roundsSettle(*a));
    // A round for the first of them, one for the rest; B's change comes with either or after them.
    EXPECT_LE(startedCount(eventsOf(*a, Type::importing)) - roundsBefore, 3);
}

// The tables' owner can switch row-level security off for itself: the library goes only into
// tables whose owner could not read other accounts' rows anyway.
TEST_F(CloudSharedServerTest, TheLibraryIsMirroredOnlyIntoTablesOfATrustedOwner)
{
    auto admin = m_server.admin();
    admin->exec(QStringLiteral("CREATE ROLE ostrabel_owner NOLOGIN"));
    admin->exec(QStringLiteral("CREATE ROLE dba LOGIN CREATEROLE"));
    for (const char* role : { "ostrabel_owner", "dba" })
        admin->exec(QStringLiteral("GRANT CREATE ON DATABASE ostrabel TO %1").arg(QLatin1String(role)));
    struct Case {
        const char* owner; // empty: the account's own first installation creates the schema
        bool mirrors;
    };
    const QList<Case> cases {
        { "", true },
        { "alice", true },
        { "ostrabel_admin", true },
        { "ostrabel_owner", true },
        { "dba", true },
        { "mallory", false },
    };
    for (const Case& c : cases) {
        const QString owner = QString::fromLatin1(c.owner);
        SCOPED_TRACE(c.owner);
        admin->exec(QStringLiteral("DROP SCHEMA IF EXISTS ostrabel CASCADE"));
        if (!owner.isEmpty())
            createSchemaAsAdministrator(owner == QLatin1String("ostrabel_admin") ? QString() : owner);
        m_log.clear();

        auto store = openStore(QStringLiteral("owned-by-") + (owner.isEmpty() ? QStringLiteral("self") : owner));
        run(store->save(receiptFrom(QStringLiteral("Private"))));
        if (c.mirrors) {
            EXPECT_TRUE(store->container().isCloudMirroring());
            EXPECT_TRUE(waitUntil([&] { return serverReceiptsOf(QStringLiteral("alice")) == 1; }));
            EXPECT_TRUE(m_log.isEmpty()) << m_log.join(u'\n').toStdString();
        } else {
            EXPECT_FALSE(store->container().isCloudMirroring());
            EXPECT_FALSE(run(store->checkCloudKitAvailable()));
            EXPECT_EQ(cloud::accountStatus(kService), cloud::AccountStatus::couldNotDetermine);
            ASSERT_EQ(m_log.size(), 1);
            EXPECT_TRUE(m_log[0].contains(QStringLiteral("belongs to the role mallory"))) << m_log[0].toStdString();
            EXPECT_EQ(
                m_server.adminCount(QStringLiteral("SELECT count(*) FROM ostrabel.accounts WHERE owner = 'alice'")), 0);
            EXPECT_EQ(receipts(*store).size(), 1);
        }
    }
}

// The server was away when the store opened; when it answers, its tables turn out to be another
// account's: the mirror stops there and says why, once.
TEST_F(CloudSharedServerTest, AnUntrustedOwnerFoundAfterTheOpeningStopsTheMirror)
{
    // Alice cannot make the schema herself before mallory's is there.
    m_server.admin()->exec(QStringLiteral("REVOKE CREATE ON DATABASE ostrabel FROM alice"));
    m_server.stop();
    auto store = openStore(QStringLiteral("a"));
    ASSERT_TRUE(store->container().isCloudMirroring());
    run(store->save(receiptFrom(QStringLiteral("Private"))));
    ASSERT_TRUE(m_server.start());
    createSchemaAsAdministrator(QStringLiteral("mallory"));

    ASSERT_TRUE(waitUntil([&] { return !m_log.isEmpty(); }, 30000));
    CloudMirroringEvent refused;
    for (const CloudMirroringEvent& event : eventsOf(*store, Type::setup)) {
        if (event.endDate)
            refused = event;
    }
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_TRUE(refused.error->contains(QStringLiteral("mallory"))) << refused.error->toStdString();
    const qsizetype setups = eventsOf(*store, Type::setup).size();
    run(store->save(receiptFrom(QStringLiteral("Also private"))));
    QThread::msleep(600); // longer than the first pauses between set-up attempts
    QCoreApplication::processEvents();
    EXPECT_EQ(eventsOf(*store, Type::setup).size(), setups);
    ASSERT_EQ(m_log.size(), 1);
    EXPECT_TRUE(m_log[0].contains(QStringLiteral("belongs to the role mallory"))) << m_log[0].toStdString();
    EXPECT_EQ(m_server.adminCount(QStringLiteral("SELECT count(*) FROM ostrabel.accounts WHERE owner = 'alice'")), 0);
    EXPECT_EQ(serverReceiptsOf(QStringLiteral("alice")), 0);
}

// The administrator's script makes a schema that accounts without CREATE on the database use,
// upgrades one of the first version with its accounts, and leaves a current one as it is.
TEST_F(CloudSharedServerTest, TheAdministratorsScriptCreatesAndUpgradesTheSchema)
{
    auto admin = m_server.admin();
    for (const char* role : { "alice", "bob", "mallory" })
        admin->exec(QStringLiteral("REVOKE CREATE ON DATABASE ostrabel FROM %1").arg(QLatin1String(role)));
    admin->exec(QStringLiteral("CREATE ROLE ostrabel_owner NOLOGIN"));
    admin->exec(QStringLiteral("GRANT CREATE ON DATABASE ostrabel TO ostrabel_owner"));
    {
        // Before the administrator: nothing to mirror into, and no way to make it.
        auto early = openStore(QStringLiteral("early"));
        EXPECT_FALSE(early->container().isCloudMirroring());
        ASSERT_EQ(m_log.size(), 1);
        EXPECT_TRUE(m_log[0].contains(QStringLiteral("administrator"))) << m_log[0].toStdString();
    }

    // The first version's schema with two accounts in it, as older installations left it.
    const QString script = cloudschema::administratorScript();
    const qsizetype second = script.indexOf(QStringLiteral("    IF installed < 2 THEN"));
    ASSERT_GT(second, 0);
    QString firstVersion = script;
    const QString blockEnd = QStringLiteral("    END IF;\n");
    firstVersion.remove(second, script.indexOf(blockEnd, second) + blockEnd.size() - second);
    admin->exec(QStringLiteral("SET ROLE ostrabel_owner"));
    admin->exec(firstVersion);
    admin->exec(QStringLiteral("RESET ROLE"));
    ASSERT_EQ(m_server.adminCount(QStringLiteral("SELECT version FROM ostrabel.schema_info")), 1);
    admin->exec(QStringLiteral("INSERT INTO ostrabel.accounts (owner, last_sequence) VALUES ('alice', 4), ('bob', 9)"));

    // As the README has the administrator run it, then once more.
    QTemporaryDir scripts;
    QFile file(scripts.path() + QStringLiteral("/ostrabel-schema.sql"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(script.toUtf8());
    file.close();
    QProcess psql;
    psql.setProcessChannelMode(QProcess::MergedChannels);
    psql.start(QStringLiteral("psql"),
        { QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-d"),
            QStringLiteral("service=ostrabel-test-admin"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
            QStringLiteral("-c"), QStringLiteral("SET ROLE ostrabel_owner"), QStringLiteral("-f"), file.fileName() });
    ASSERT_TRUE(psql.waitForFinished(60000));
    EXPECT_EQ(psql.exitCode(), 0) << psql.readAll().toStdString();
    createSchemaAsAdministrator(QStringLiteral("ostrabel_owner"));
    EXPECT_EQ(
        m_server.adminCount(QStringLiteral("SELECT count(*) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                                           "ON n.oid = c.relnamespace WHERE n.nspname = 'ostrabel' "
                                           "AND c.relowner <> 'ostrabel_owner'::regrole")),
        0);
    EXPECT_EQ(m_server.adminCount(QStringLiteral("SELECT version FROM ostrabel.schema_info")), cloudschema::kVersion);
    EXPECT_EQ(m_server.adminCount(QStringLiteral("SELECT count(DISTINCT channel) FROM ostrabel.accounts "
                                                 "WHERE channel LIKE 'ostrabel\\_%'")),
        2);
    EXPECT_EQ(
        m_server.adminCount(QStringLiteral("SELECT last_sequence FROM ostrabel.accounts WHERE owner = 'bob'")), 9);

    m_log.clear();
    auto a = openStore(QStringLiteral("a"));
    auto bobStore = openStore(QStringLiteral("bob"), kBob);
    EXPECT_TRUE(a->container().isCloudMirroring());
    EXPECT_TRUE(bobStore->container().isCloudMirroring());
    const ReceiptDocument receipt = receiptFrom(QStringLiteral("Alice's"));
    run(a->save(receipt));
    run(bobStore->save(receiptFrom(QStringLiteral("Bob's"))));
    EXPECT_TRUE(waitUntil([&] {
        return serverReceiptsOf(QStringLiteral("alice")) == 1 && serverReceiptsOf(QStringLiteral("bob")) == 1;
    }));
    EXPECT_EQ(
        m_server.adminCount(QStringLiteral("SELECT last_sequence FROM ostrabel.accounts WHERE owner = 'alice'")), 5);
    EXPECT_TRUE(m_log.isEmpty()) << m_log.join(u'\n').toStdString();
}

// The status line shows the server's sentence, not libpq's framing of it.
TEST_F(CloudSharedServerTest, ARefusedExportShowsTheServersMessageItself)
{
    auto admin = m_server.admin();
    ReceiptMacModel model(
        openStore(QStringLiteral("a")), ReceiptMacPreferences { std::make_shared<MemoryUserDefaults>() });
    QObject::connect(&StoreNotificationCenter::defaultCenter(), &StoreNotificationCenter::cloudEventChanged, &model,
        [&](const StoreNotification& notification) { model.handleCloudEvent(notification); });
    blockingWait(model.start());
    ASSERT_TRUE(waitForEnded(model.storage(), Type::importing, 0));
    admin->exec(QStringLiteral("CREATE FUNCTION public.refuse() RETURNS trigger LANGUAGE plpgsql AS "
                               "$$BEGIN RAISE EXCEPTION 'refused for the test' USING HINT = 'a hint'; END$$"));
    admin->exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON ostrabel.transactions FOR EACH ROW "
                               "EXECUTE FUNCTION public.refuse()"));
    const qsizetype exports = endedCount(eventsOf(model.storage(), Type::exporting));
    blockingWait(model.storage().save(receiptFrom(QStringLiteral("Refused"))));
    CloudMirroringEvent ended;
    ASSERT_TRUE(waitForEnded(model.storage(), Type::exporting, exports, &ended));
    EXPECT_EQ(ended.error, QStringLiteral("refused for the test"));
    EXPECT_TRUE(waitUntil([&] {
        return model.syncStatus() == QStringLiteral("iCloud sync failed: refused for the test");
    })) << model.syncStatus().toStdString();
}
