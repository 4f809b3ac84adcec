/*
 * Brings the server's tables up to the version this build mirrors with, and tells whether a
 * database can be mirrored to at all. One ordered list of SQL steps feeds two paths: a connection
 * that runs the steps it lacks, and a script that an administrator runs instead. Work over a
 * connection happens inside one transaction with time limits, so a step that fails leaves the
 * schema as it was. The kind of error carries the outcome: CloudMirror's constructor keeps trying
 * after an unreachable server, but gives up on a newer schema, an unsuitable owner or a failure of
 * kind `other`.
 */
#include "Platform/CloudMirrorSchema.h"

#include "Platform/PostgresConnection.h"

#include <QStringList>

namespace cloudschema {

namespace {

// A fixed key for the set-up lock, shared by every installation and the administrator's script.
constexpr qint64 kMigrationLock = 7302114905;

// SQLSTATEs of a statement that ran out of time: canceled by statement_timeout, or refused a lock
// by lock_timeout.
const QString kQueryCanceled = QStringLiteral("57014");
const QString kLockNotAvailable = QStringLiteral("55P03");
// Raised when the role may not run a statement; upgrade() turns it into advice for the
// administrator.
const QString kInsufficientPrivilege = QStringLiteral("42501");

// The tables whose rows carry an `owner` column, which the row policy of version 1 compares with
// current_user. schema_info has no such column and stays out. A name added here would change
// version 1 only for databases that have yet to run it; one already past it skips the step.
const QStringList& tablesWithOwner()
{
    static const QStringList tables { QStringLiteral("accounts"), QStringLiteral("transactions"),
        QStringLiteral("records"), QStringLiteral("assets") };
    return tables;
}

// Version 1: the account's sequence counter, one row per exported local transaction (so that a
// transaction sent twice is stored once), the merged state of every record, and page images by
// digest.
QStringList migrationToVersion1()
{
    // The order matters: the schema comes before its tables, and the tables before the index,
    // policies and grants that name them. Only the schema may exist beforehand; a table that is
    // already there fails its CREATE and with it the whole transaction.
    QStringList statements {
        QStringLiteral("CREATE SCHEMA IF NOT EXISTS ostrabel"),
        QStringLiteral("CREATE TABLE ostrabel.schema_info (version integer NOT NULL)"),
        QStringLiteral("INSERT INTO ostrabel.schema_info (version) VALUES (1)"),
        QStringLiteral("CREATE TABLE ostrabel.accounts (owner pg_catalog.name PRIMARY KEY DEFAULT current_user, "
                       "last_sequence bigint NOT NULL DEFAULT 0)"),
        QStringLiteral(
            "CREATE TABLE ostrabel.transactions (owner pg_catalog.name NOT NULL DEFAULT current_user, "
            "sequence bigint NOT NULL, installation pg_catalog.uuid NOT NULL, local_transaction bigint NOT NULL, "
            "last_change bigint NOT NULL, fingerprint pg_catalog.text NOT NULL, "
            "committed_at pg_catalog.timestamptz NOT NULL DEFAULT pg_catalog.now(), PRIMARY KEY (owner, sequence), "
            "UNIQUE (owner, installation, local_transaction))"),
        QStringLiteral(
            "CREATE TABLE ostrabel.records (owner pg_catalog.name NOT NULL DEFAULT current_user, entity "
            "pg_catalog.text NOT NULL, "
            "object_id pg_catalog.uuid NOT NULL, properties pg_catalog.jsonb NOT NULL, deleted boolean NOT NULL, "
            "sequence bigint NOT NULL, installation pg_catalog.uuid NOT NULL, PRIMARY KEY (owner, entity, object_id))"),
        QStringLiteral("CREATE INDEX records_owner_sequence ON ostrabel.records (owner, sequence)"),
        QStringLiteral("CREATE TABLE ostrabel.assets (owner pg_catalog.name NOT NULL DEFAULT current_user, sha256 "
                       "pg_catalog.bytea NOT NULL, "
                       "size bigint NOT NULL, data pg_catalog.bytea NOT NULL, PRIMARY KEY (owner, sha256))"),
        // Page images are compressed already.
        QStringLiteral("ALTER TABLE ostrabel.assets ALTER COLUMN data SET STORAGE EXTERNAL"),
        QStringLiteral("GRANT USAGE ON SCHEMA ostrabel TO PUBLIC"),
        QStringLiteral("GRANT SELECT ON ostrabel.schema_info TO PUBLIC"),
    };
    for (const QString& table : tablesWithOwner()) {
        const QString name = QStringLiteral("ostrabel.") + table;
        // ENABLE alone would exempt the table's owner from the policy; FORCE applies it to the
        // owner too. USING limits the rows that can be read, changed or deleted, and WITH CHECK
        // refuses a written row that carries another role's name.
        statements << QStringLiteral("ALTER TABLE %1 ENABLE ROW LEVEL SECURITY").arg(name)
                   << QStringLiteral("ALTER TABLE %1 FORCE ROW LEVEL SECURITY").arg(name)
                   << QStringLiteral("CREATE POLICY own_rows ON %1 USING (owner = current_user) "
                                     "WITH CHECK (owner = current_user)")
                          .arg(name)
                   << QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON %1 TO PUBLIC").arg(name);
    }
    return statements;
}

// Version 2: each account's notification channel, a random name kept in its own row, so that only
// the account can read it; and grants narrowed to what the mirror writes. Table-wide UPDATE and
// DELETE let any role lock a whole table (LOCK TABLE), column grants do not.
QStringList migrationToVersion2()
{
    // The default is computed for each row, so accounts that exist already get different channels.
    // A name has 9 characters of prefix and 32 hex digits, 41 in all, within PostgreSQL's usual
    // limit of 63 bytes for identifiers. REVOKE must precede the grants: a table-wide privilege
    // left in place would make the column grants meaningless. As INSERT on accounts covers only
    // `owner`, the counter and the channel of a new row come from their defaults.
    return {
        QStringLiteral("ALTER TABLE ostrabel.accounts ADD COLUMN channel pg_catalog.text NOT NULL DEFAULT "
                       "('ostrabel_' || pg_catalog.replace(pg_catalog.gen_random_uuid()::pg_catalog.text, '-', ''))"),
        QStringLiteral(
            "REVOKE ALL ON ostrabel.accounts, ostrabel.transactions, ostrabel.records, ostrabel.assets FROM PUBLIC"),
        QStringLiteral(
            "GRANT SELECT ON ostrabel.accounts, ostrabel.transactions, ostrabel.records, ostrabel.assets TO PUBLIC"),
        QStringLiteral("GRANT INSERT (owner), UPDATE (last_sequence) ON ostrabel.accounts TO PUBLIC"),
        QStringLiteral("GRANT INSERT ON ostrabel.transactions, ostrabel.records, ostrabel.assets TO PUBLIC"),
        QStringLiteral("GRANT UPDATE (properties, deleted, sequence, installation) ON ostrabel.records TO PUBLIC"),
        QStringLiteral("UPDATE ostrabel.schema_info SET version = 2"),
    };
}

// One step: the version it leads to, and the function that builds its SQL, called only when the
// step is run or printed.
struct Migration {
    int version;
    QStringList (*statements)();
};

// Each step from the version before it; later versions add theirs here.
const QList<Migration>& migrations()
{
    // Kept in ascending order, because both upgrade() and the script walk the list from front to
    // back and each step builds on the tables of the one before.
    static const QList<Migration> steps { { 1, &migrationToVersion1 }, { 2, &migrationToVersion2 } };
    return steps;
}

// The first object of the schema that belongs to a role that may log in and is neither this role,
// a superuser nor a role with CREATEROLE: such an owner can switch row-level security off for
// itself, so the rows it holds are not private.
std::optional<UntrustedOwnerError> untrustedOwner(pg::Connection& connection)
{
    // Runs inside the caller's transaction and only reads the catalogs. The rank puts the schema
    // itself ahead of its tables, so when several objects have such an owner, the schema is the
    // one reported.
    const pg::Result found = connection.exec(QStringLiteral(
        "SELECT o.object, r.rolname::pg_catalog.text FROM ("
        "SELECT 'schema ' || n.nspname AS object, n.nspowner AS owner, 0 AS rank FROM pg_catalog.pg_namespace n "
        "WHERE n.nspname = 'ostrabel' "
        "UNION ALL SELECT 'table ostrabel.' || c.relname, c.relowner, 1 FROM pg_catalog.pg_class c "
        "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'ostrabel') o "
        "JOIN pg_catalog.pg_roles r ON r.oid = o.owner "
        "WHERE NOT (r.rolname = current_user OR r.rolsuper OR r.rolcreaterole OR NOT r.rolcanlogin) "
        "ORDER BY o.rank, o.object LIMIT 1"));
    if (found.rows() == 0)
        return std::nullopt;
    // The first column already reads as part of a sentence, such as "schema ostrabel" or "table
    // ostrabel.records", and goes into the message as it is. The error is returned rather than
    // thrown, so that migrate() can throw it while isUsable() just answers false.
    return UntrustedOwnerError { found.text(0, 0), found.text(0, 1) };
}

// PostgreSQL uses the first of these states for a statement cancelled on request as well, so such
// a cancel also counts as a timeout here.
bool timedOut(const pg::Error& error)
{
    return error.sqlState() == kQueryCanceled || error.sqlState() == kLockNotAvailable;
}

// Called while another error is being handled: a failure of the ROLLBACK is swallowed so that it
// does not replace the error that matters. On a broken connection there is nothing to send, as the
// server drops an open transaction when its session ends.
void rollbackQuietly(pg::Connection& connection)
{
    if (!connection.isOk())
        return;
    try {
        connection.exec(QStringLiteral("ROLLBACK"));
    } catch (const pg::Error&) {
    }
}

// Runs `work` in one transaction whose statements wait at most kStatementTimeoutSeconds each;
// a statement that ran out of time reads as a server that did not answer.
template <class Work> auto bounded(pg::Connection& connection, bool readOnly, Work work)
{
    // Outside the try block: when BEGIN itself fails there is no transaction to roll back.
    connection.exec(readOnly ? QStringLiteral("BEGIN READ ONLY") : QStringLiteral("BEGIN"));
    try {
        // The unit is needed, since PostgreSQL reads a bare number for these settings as
        // milliseconds: 5 would become "5s", not 5 ms.
        const QString timeout = QStringLiteral("%1s").arg(kStatementTimeoutSeconds);
        // The last argument, true, makes both settings local to the transaction. They end with
        // COMMIT or ROLLBACK, and later exports and imports over the same connection do not
        // inherit them.
        connection.exec(QStringLiteral("SELECT pg_catalog.set_config('statement_timeout', $1, true), "
                                       "pg_catalog.set_config('lock_timeout', $1, true)"),
            { pg::Param::text(timeout) });
        // `work` must return a value. The caller receives it only after COMMIT has succeeded; a
        // failed COMMIT takes the error path below.
        auto result = work();
        connection.exec(QStringLiteral("COMMIT"));
        return result;
    } catch (const pg::Error& error) {
        rollbackQuietly(connection);
        // The change of kind to `unreachable` is what makes CloudMirror's constructor retry later
        // instead of refusing the store. The SQLSTATE is passed on unchanged.
        if (timedOut(error))
            throw pg::Error(pg::Failure::unreachable,
                QStringLiteral("The cloud database did not answer within %1 seconds: %2")
                    .arg(kStatementTimeoutSeconds)
                    .arg(error.message()),
                error.sqlState());
        throw;
    } catch (...) {
        // Errors of other types thrown by `work` must end the transaction too, or the connection
        // would stay inside it.
        rollbackQuietly(connection);
        throw;
    }
}

// Runs the steps above `version`, where no value means that there is no schema and counts as 0:
// from none both steps run, from 1 only the second. It relies on the caller's transaction and
// set-up lock, and opens neither itself.
void upgrade(pg::Connection& connection, const std::optional<int>& version)
{
    try {
        for (const Migration& migration : migrations()) {
            if (version.value_or(0) >= migration.version)
                continue;
            for (const QString& statement : migration.statements())
                connection.exec(statement);
        }
    } catch (const pg::Error& error) {
        // Only a missing privilege is reworded; other errors, timeouts among them, go up as they
        // are for bounded() to sort.
        if (error.sqlState() != kInsufficientPrivilege)
            throw;
        const QString message = version
            ? QStringLiteral("The cloud database's schema is at version %1; its owner must upgrade it to version %2 "
                             "(ostrabel --print-cloud-schema).")
                  .arg(*version)
                  .arg(kVersion)
            : QStringLiteral("The cloud database has no schema \"ostrabel\" yet, and this role may not create it: "
                             "its administrator sets it up (ostrabel --print-cloud-schema).");
        // With kind `other`, CloudMirror's constructor reports this to its caller as an
        // ObjectStoreError. When the mirror's thread meets it while reconnecting, it ends that
        // set-up event and tries again later.
        throw pg::Error(pg::Failure::other, message, error.sqlState());
    }
}

} // namespace

QString NewerSchemaError::message() const
{
    return QStringLiteral("The cloud database uses a newer schema (version %1) than this version of the application "
                          "can mirror (version %2).")
        .arg(serverVersion)
        .arg(kVersion);
}

QString UntrustedOwnerError::message() const
{
    // The two-argument form of arg() fills both places in one pass, so a percent sign followed by
    // a digit in an object's name is not taken for a placeholder.
    return QStringLiteral("The cloud database's %1 belongs to the role %2, which can log in and could read and change "
                          "every account's rows; the library is not mirrored there. Its administrator gives the schema "
                          "to a role that cannot log in.")
        .arg(object, owner);
}

// No value means that the version table does not exist; 0 means that it exists but holds no row.
// Callers depend on the difference: migrate() looks at owners only when there is a value.
std::optional<int> serverVersion(pg::Connection& connection)
{
    // to_regclass gives NULL for a missing table, where selecting from it would raise an error and
    // abort the surrounding transaction.
    const pg::Result present
        = connection.exec(QStringLiteral("SELECT pg_catalog.to_regclass('ostrabel.schema_info') IS NOT NULL"));
    if (present.text(0, 0) != QLatin1String("t"))
        return std::nullopt;
    const pg::Result version
        = connection.exec(QStringLiteral("SELECT coalesce(pg_catalog.max(version), 0) FROM ostrabel.schema_info"));
    return static_cast<int>(version.integer(0, 0));
}

// Returns the account's notification channel, which the mirror's thread then listens on. Repeating
// it is harmless: a schema that is up to date skips the lock and the steps, and an existing
// account row is kept.
QString migrate(pg::Connection& connection)
{
    return bounded(connection, false, [&] {
        // Nothing is written before the owners are known to be trusted.
        std::optional<int> version = serverVersion(connection);
        if (version && *version > kVersion)
            throw NewerSchemaError { *version };
        if (version) {
            if (const auto untrusted = untrustedOwner(connection))
                throw *untrusted;
        }
        // The lock belongs to the transaction, so COMMIT or ROLLBACK in bounded() releases it and
        // no unlock is needed.
        if (!version || *version < kVersion) {
            // Installations setting up at once migrate once; one that finds the lock taken tries
            // again later rather than wait for a holder that may never let go.
            const pg::Result locked = connection.exec(QStringLiteral("SELECT pg_catalog.pg_try_advisory_xact_lock($1)"),
                { pg::Param::number(kMigrationLock) });
            // Reported as `unreachable` so that the mirror treats a busy set-up like a server that
            // is away, and retries.
            if (locked.text(0, 0) != QLatin1String("t"))
                throw pg::Error(pg::Failure::unreachable,
                    QStringLiteral("Another connection is setting up the cloud database's schema."));
            // Read again under the lock, because another installation may have finished between
            // the first read and this point. If both saw no schema and the other has since
            // committed the current version, upgrade() now finds nothing to run, instead of
            // failing on tables that exist.
            version = serverVersion(connection);
            if (version && *version > kVersion)
                throw NewerSchemaError { *version };
            if (version) {
                if (const auto untrusted = untrustedOwner(connection))
                    throw *untrusted;
            }
            upgrade(connection, version);
        }
        // Names only `owner`, the one column this role may insert. On a conflict the existing row
        // keeps its channel and its sequence counter.
        connection.exec(
            QStringLiteral("INSERT INTO ostrabel.accounts (owner) VALUES (current_user) ON CONFLICT DO NOTHING"));
        return connection.exec(QStringLiteral("SELECT channel FROM ostrabel.accounts WHERE owner = current_user"))
            .text(0, 0);
    });
}

// Answers without changing anything, as its transaction is read-only. False covers a schema that
// is too new, one with an unsuitable owner, and a missing one that this role may not create;
// failed statements, timeouts included, are thrown as pg::Error.
bool isUsable(pg::Connection& connection)
{
    return bounded(connection, true, [&] {
        const std::optional<int> version = serverVersion(connection);
        if (!version) {
            const pg::Result mayCreate = connection.exec(
                QStringLiteral("SELECT pg_catalog.has_database_privilege(pg_catalog.current_database(), 'CREATE')"));
            return mayCreate.text(0, 0) == QLatin1String("t");
        }
        if (*version > kVersion || untrustedOwner(connection))
            return false;
        // The row does not matter, and an empty table passes. The statement is there to fail when
        // the role may not read the table.
        connection.exec(QStringLiteral("SELECT 1 FROM ostrabel.accounts LIMIT 1"));
        return true;
    });
}

// Wraps the same steps as migrate() in a single DO block. Its lock has the same key, so script and
// installations exclude each other, but the script waits for the lock where migrate() gives up at
// once.
QString administratorScript()
{
    // The bare % in the RAISE line is no placeholder for arg(), because no digit follows it; it
    // reaches the server, where RAISE fills in `installed`.
    QString script = QStringLiteral(
        "-- The schema \"ostrabel\" of Ostrabel's cloud mirror, version %1. Run it as the role that is to own\n"
        "-- the schema (a superuser, or after SET ROLE to a role that cannot log in): it creates the schema\n"
        "-- or upgrades an older one in one transaction, and leaves one at version %1 as it is.\n"
        "DO $ostrabel_schema$\n"
        "DECLARE\n"
        "    installed integer := 0;\n"
        "BEGIN\n"
        "    PERFORM pg_catalog.set_config('search_path', '', true);\n"
        "    PERFORM pg_catalog.pg_advisory_xact_lock(%2);\n"
        "    IF pg_catalog.to_regclass('ostrabel.schema_info') IS NOT NULL THEN\n"
        "        SELECT coalesce(pg_catalog.max(s.version), 0) INTO installed FROM ostrabel.schema_info s;\n"
        "    END IF;\n"
        "    IF installed > %1 THEN\n"
        "        RAISE EXCEPTION 'The schema ostrabel is at version %, newer than %1.', installed;\n"
        "    END IF;\n")
                         .arg(kVersion)
                         .arg(kMigrationLock);
    for (const Migration& migration : migrations()) {
        // `installed` keeps the value read at the start, so each step is decided on its own: at 0
        // both blocks run, at 1 only the second.
        script += QStringLiteral("    IF installed < %1 THEN\n").arg(migration.version);
        for (const QString& statement : migration.statements()) {
            // The tag $step$ quotes the statement, which lets single quotes inside it stand
            // unescaped. A statement containing the tag would end the quotation early; debug
            // builds stop on it here.
            Q_ASSERT(!statement.contains(QLatin1String("$step$")));
            script += QStringLiteral("        EXECUTE $step$%1$step$;\n").arg(statement);
        }
        script += QStringLiteral("    END IF;\n");
    }
    script += QStringLiteral("END\n$ostrabel_schema$;\n");
    return script;
}

} // namespace cloudschema
