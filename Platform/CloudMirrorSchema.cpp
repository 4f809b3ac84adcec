#include "Platform/CloudMirrorSchema.h"

#include "Platform/PostgresConnection.h"

#include <QStringList>

namespace cloudschema {

namespace {

// A fixed key for the set-up lock, shared by every installation.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(7302114905)";

const QStringList& tablesWithOwner()
{
    static const QStringList tables{QStringLiteral("accounts"), QStringLiteral("transactions"), QStringLiteral("records"),
                                    QStringLiteral("assets")};
    return tables;
}

// Version 1: the account's sequence counter, one row per exported local transaction (so that a
// transaction sent twice is stored once), the merged state of every record, and page images by
// digest.
QStringList migrationToVersion1()
{
    QStringList statements{
        QStringLiteral("CREATE SCHEMA IF NOT EXISTS ostrabel"),
        QStringLiteral("CREATE TABLE ostrabel.schema_info (version integer NOT NULL)"),
        QStringLiteral("INSERT INTO ostrabel.schema_info (version) VALUES (1)"),
        QStringLiteral("CREATE TABLE ostrabel.accounts (owner name PRIMARY KEY DEFAULT current_user, "
                       "last_sequence bigint NOT NULL DEFAULT 0)"),
        QStringLiteral("CREATE TABLE ostrabel.transactions (owner name NOT NULL DEFAULT current_user, "
                       "sequence bigint NOT NULL, installation uuid NOT NULL, local_transaction bigint NOT NULL, "
                       "last_change bigint NOT NULL, fingerprint text NOT NULL, "
                       "committed_at timestamptz NOT NULL DEFAULT now(), PRIMARY KEY (owner, sequence), "
                       "UNIQUE (owner, installation, local_transaction))"),
        QStringLiteral("CREATE TABLE ostrabel.records (owner name NOT NULL DEFAULT current_user, entity text NOT NULL, "
                       "object_id uuid NOT NULL, properties jsonb NOT NULL, deleted boolean NOT NULL, "
                       "sequence bigint NOT NULL, installation uuid NOT NULL, PRIMARY KEY (owner, entity, object_id))"),
        QStringLiteral("CREATE INDEX records_owner_sequence ON ostrabel.records (owner, sequence)"),
        QStringLiteral("CREATE TABLE ostrabel.assets (owner name NOT NULL DEFAULT current_user, sha256 bytea NOT NULL, "
                       "size bigint NOT NULL, data bytea NOT NULL, PRIMARY KEY (owner, sha256))"),
        // Page images are compressed already.
        QStringLiteral("ALTER TABLE ostrabel.assets ALTER COLUMN data SET STORAGE EXTERNAL"),
        QStringLiteral("GRANT USAGE ON SCHEMA ostrabel TO PUBLIC"),
        QStringLiteral("GRANT SELECT ON ostrabel.schema_info TO PUBLIC"),
    };
    for (const QString& table : tablesWithOwner()) {
        const QString name = QStringLiteral("ostrabel.") + table;
        statements << QStringLiteral("ALTER TABLE %1 ENABLE ROW LEVEL SECURITY").arg(name)
                   << QStringLiteral("ALTER TABLE %1 FORCE ROW LEVEL SECURITY").arg(name)
                   << QStringLiteral("CREATE POLICY own_rows ON %1 USING (owner = current_user) "
                                     "WITH CHECK (owner = current_user)")
                          .arg(name)
                   << QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON %1 TO PUBLIC").arg(name);
    }
    return statements;
}

}  // namespace

QString NewerSchemaError::message() const
{
    return QStringLiteral("The cloud database uses a newer schema (version %1) than this version of the application "
                          "can mirror (version %2).")
        .arg(serverVersion)
        .arg(kVersion);
}

std::optional<int> serverVersion(pg::Connection& connection)
{
    const pg::Result present = connection.exec(QStringLiteral("SELECT to_regclass('ostrabel.schema_info') IS NOT NULL"));
    if (present.text(0, 0) != QLatin1String("t"))
        return std::nullopt;
    const pg::Result version = connection.exec(QStringLiteral("SELECT coalesce(max(version), 0) FROM ostrabel.schema_info"));
    return static_cast<int>(version.integer(0, 0));
}

void migrate(pg::Connection& connection)
{
    connection.exec(QStringLiteral("BEGIN"));
    try {
        connection.exec(QString::fromLatin1(kMigrationLock));
        const std::optional<int> version = serverVersion(connection);
        if (version && *version > kVersion)
            throw NewerSchemaError{*version};
        if (!version) {
            for (const QString& statement : migrationToVersion1())
                connection.exec(statement);
        }
        // Later versions add their steps here, each from the version before it.
        connection.exec(QStringLiteral("INSERT INTO ostrabel.accounts (owner) VALUES (current_user) ON CONFLICT DO NOTHING"));
        connection.exec(QStringLiteral("COMMIT"));
    } catch (...) {
        if (connection.isOk()) {
            try {
                connection.exec(QStringLiteral("ROLLBACK"));
            } catch (const pg::Error&) {
            }
        }
        throw;
    }
}

bool isUsable(pg::Connection& connection)
{
    const std::optional<int> version = serverVersion(connection);
    if (!version) {
        const pg::Result mayCreate
            = connection.exec(QStringLiteral("SELECT has_database_privilege(current_database(), 'CREATE')"));
        return mayCreate.text(0, 0) == QLatin1String("t");
    }
    if (*version > kVersion)
        return false;
    connection.exec(QStringLiteral("SELECT 1 FROM ostrabel.accounts LIMIT 1"));
    return true;
}

QString channel(pg::Connection& connection)
{
    return connection.exec(QStringLiteral("SELECT 'ostrabel_' || md5(current_user)")).text(0, 0);
}

}  // namespace cloudschema
