#include "Platform/CloudMirrorSync.h"

#include "Platform/PostgresConnection.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <optional>

namespace {

const QString kStateTable = QStringLiteral("CloudMirrorState");

QString q(const QString& identifier) { return PersistentStore::quoted(identifier); }

QString historyTable() { return PersistentStore::quoted(PersistentStore::historyTable()); }

QString canonicalId(const QString& text) { return QUuid::fromString(text).toString(QUuid::WithoutBraces).toUpper(); }

QString compactJson(const QJsonArray& array) { return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)); }

// The bookkeeping rows, kept in the store file so that they commit with the rows they describe.
void ensureStateTable(SqliteConnection& local)
{
    local.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS \"CloudMirrorState\" (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
    local.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (consumer TEXT PRIMARY KEY, changeId INTEGER NOT NULL)")
                   .arg(PersistentStore::quoted(PersistentStore::historyCursorTable())));
}

std::optional<QString> stateValue(SqliteConnection& local, const QString& key)
{
    SqliteStatement statement = local.prepare(QStringLiteral("SELECT value FROM \"CloudMirrorState\" WHERE key = ?"));
    statement.bindText(1, key);
    if (!statement.step())
        return std::nullopt;
    return statement.columnText(0);
}

qint64 stateNumber(SqliteConnection& local, const QString& key) { return stateValue(local, key).value_or(QString()).toLongLong(); }

void setState(SqliteConnection& local, const QString& key, const QString& value)
{
    SqliteStatement statement
        = local.prepare(QStringLiteral("INSERT INTO \"CloudMirrorState\" (key, value) VALUES (?, ?) "
                                       "ON CONFLICT (key) DO UPDATE SET value = excluded.value"));
    statement.bindText(1, key);
    statement.bindText(2, value);
    statement.run();
}

// The export's position in the change history, also held as the history's consumer so that
// pruning keeps every change not exported yet, however long the server stays away.
void setExportedChange(SqliteConnection& local, qint64 changeId)
{
    setState(local, QStringLiteral("exportedChange"), QString::number(changeId));
    SqliteStatement cursor = local.prepare(QStringLiteral("INSERT INTO %1 (consumer, changeId) VALUES ('CloudMirror', ?) "
                                                          "ON CONFLICT (consumer) DO UPDATE SET changeId = excluded.changeId")
                                               .arg(PersistentStore::quoted(PersistentStore::historyCursorTable())));
    cursor.bindInt(1, changeId);
    cursor.run();
}

const QString kInstallation = QStringLiteral("installation");
const QString kAccount = QStringLiteral("account");
const QString kBaselineDone = QStringLiteral("baselineDone");
const QString kBaselineNonce = QStringLiteral("baselineNonce");
const QString kExportedChange = QStringLiteral("exportedChange");
const QString kSeenSequence = QStringLiteral("seenSequence");

void rollbackQuietly(pg::Connection& server)
{
    if (!server.isOk())
        return;
    try {
        server.exec(QStringLiteral("ROLLBACK"));
    } catch (const pg::Error&) {
    }
}

// What one local transaction did to one object.
struct Touched {
    bool inserted = false;
    QSet<QString> properties;
};

// Properties changed here that the server has not seen yet; `all` for objects inserted or deleted.
struct Pending {
    bool all = false;
    QSet<QString> properties;
    bool covers(const QString& property) const { return all || properties.contains(property); }
};

}  // namespace

struct MirrorSync::EntityColumns {
    const EntityDescription* entity = nullptr;
    int index = 0;
    QList<int> keyRelationships;  // kept as a key column of this table
    QList<int> ownedJoins;  // many-to-many links kept in a join table of this side
    QString select;  // pk, the attributes, then the key columns
};

MirrorSync::MirrorSync(std::shared_ptr<PersistentStore> store, SqliteConnection& local)
    : m_store(std::move(store)), m_local(local)
{
    const ObjectModel& model = m_store->model();
    for (int i = 0; i < model.entities().size(); ++i) {
        auto columns = std::make_shared<EntityColumns>();
        const EntityDescription& entity = model.entities()[i];
        columns->entity = &entity;
        columns->index = i;
        QStringList select{QStringLiteral("pk")};
        for (const auto& attribute : entity.attributes)
            select << q(attribute.name);
        for (int r = 0; r < entity.relationships.size(); ++r) {
            const RelationshipDescription& relationship = entity.relationships[r];
            if (PersistentStore::storesKeyColumn(model, relationship)) {
                columns->keyRelationships << r;
                select << q(relationship.name);
            } else if (PersistentStore::joinTable(model, entity, relationship) == entity.name + u'_' + relationship.name) {
                columns->ownedJoins << r;
            }
        }
        columns->select = select.join(QStringLiteral(", "));
        m_columns.push_back(std::move(columns));
    }
    ensureStateTable(m_local);
    SqliteTransaction transaction(m_local, SqliteTransaction::Kind::immediate);
    const std::optional<QString> installation = stateValue(m_local, kInstallation);
    m_installation = installation ? QUuid::fromString(*installation) : QUuid::createUuid();
    if (!installation)
        setState(m_local, kInstallation, m_installation.toString(QUuid::WithoutBraces));
    // Decided once, when the mirroring container opens the file and before it can save to it, so
    // that a save made a moment later goes as its own transaction whatever the mirror's thread does.
    if (!stateValue(m_local, kBaselineDone))
        decideWholeLibraryExport();
    transaction.commit();
}

void MirrorSync::decideWholeLibraryExport()
{
    bool rows = false;
    for (const auto& table : m_columns) {
        if (m_local.queryInt(QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1)").arg(q(table->entity->name)))) {
            rows = true;
            break;
        }
    }
    // An empty library has no whole-library export to send: its history from now on is all.
    setState(m_local, kBaselineDone, rows ? QStringLiteral("0") : QStringLiteral("1"));
    setState(m_local, kBaselineNonce, QString());
    setExportedChange(m_local, rows ? 0 : m_local.queryInt(QStringLiteral("SELECT coalesce(max(changeId), 0) FROM %1").arg(historyTable())));
}

const MirrorSync::EntityColumns& MirrorSync::columns(const QString& entity) const
{
    for (const auto& columns : m_columns) {
        if (columns->entity->name == entity)
            return *columns;
    }
    throw ObjectStoreError(QStringLiteral("The model has no entity named %1.").arg(entity));
}

void MirrorSync::attach(pg::Connection& server, const QString& channel)
{
    m_channel = channel;
    const QString account
        = server.exec(QStringLiteral("SELECT current_user || '@' || current_database() || '@' || "
                                     "coalesce(inet_server_addr()::text, 'local') || ':' || current_setting('port')"))
              .text(0, 0);
    SqliteTransaction transaction(m_local, SqliteTransaction::Kind::immediate);
    const std::optional<QString> previous = stateValue(m_local, kAccount);
    if (previous != account) {
        setState(m_local, kAccount, account);
        // The first account keeps what was decided at the opening; another one has none of this
        // library. Nothing is imported from it before the library is sent, so the library is this
        // file's rows only.
        if (previous && !previous->isEmpty()) {
            setState(m_local, kSeenSequence, QStringLiteral("0"));
            decideWholeLibraryExport();
        }
    }
    transaction.commit();
}

namespace {

QJsonValue encodeColumn(const AttributeDescription& attribute, SqliteStatement& statement, int column,
                        QMap<QByteArray, qint64>* assets)
{
    if (statement.isNull(column))
        return QJsonValue::Null;
    switch (attribute.type) {
    case AttributeType::uuid:
    case AttributeType::string:
    case AttributeType::decimal:
        return statement.columnText(column);
    case AttributeType::date:
    case AttributeType::integer64:
        return QJsonValue(qint64(statement.columnInt(column)));
    case AttributeType::boolean:
        return statement.columnInt(column) != 0;
    case AttributeType::doubleType:
        return statement.columnDouble(column);
    case AttributeType::binaryData: {
        QByteArray digest;
        qint64 size = 0;
        if (statement.isText(column) && ExternalDataStore::parseReference(statement.columnText(column), &digest, &size)) {
            if (assets)
                assets->insert(digest, size);
            return QJsonObject{{QStringLiteral("sha256"), QString::fromLatin1(digest.toHex())},
                               {QStringLiteral("size"), size}};
        }
        const QByteArray bytes = statement.isText(column) ? statement.columnText(column).toUtf8() : statement.columnBlob(column);
        return QJsonObject{{QStringLiteral("base64"), QString::fromLatin1(bytes.toBase64())}};
    }
    }
    return QJsonValue::Null;
}

void bindJson(SqliteStatement& statement, int index, const AttributeDescription& attribute, const QJsonValue& value)
{
    if (value.isNull() || value.isUndefined()) {
        statement.bindNull(index);
        return;
    }
    switch (attribute.type) {
    case AttributeType::uuid:
        statement.bindText(index, canonicalId(value.toString()));
        return;
    case AttributeType::string:
    case AttributeType::decimal:
        statement.bindText(index, value.toString());
        return;
    case AttributeType::date:
    case AttributeType::integer64:
        statement.bindInt(index, value.toInteger());
        return;
    case AttributeType::boolean:
        statement.bindInt(index, value.toBool() ? 1 : 0);
        return;
    case AttributeType::doubleType:
        statement.bindDouble(index, value.toDouble());
        return;
    case AttributeType::binaryData: {
        const QJsonObject object = value.toObject();
        if (object.contains(QStringLiteral("sha256"))) {
            // The bytes stay on the server until the value is first read.
            const QByteArray digest = QByteArray::fromHex(object.value(QStringLiteral("sha256")).toString().toLatin1());
            statement.bindText(index, ExternalDataStore::reference(digest, object.value(QStringLiteral("size")).toInteger()));
        } else {
            statement.bindBlob(index, QByteArray::fromBase64(object.value(QStringLiteral("base64")).toString().toLatin1()));
        }
        return;
    }
    }
    statement.bindNull(index);
}

}  // namespace

// Export.

namespace {

struct OutgoingTransaction {
    qint64 localTransaction = 0;
    qint64 lastChange = 0;
    // Tells this transaction from another file's of the same number: a copy of the store file
    // carries on with the same installation and numbers.
    QString fingerprint;
    QJsonArray full;  // records inserted here: every property
    QJsonArray partial;  // records updated here: the changed properties
    QJsonArray tombstones;
    QMap<QByteArray, qint64> assets;
    bool isEmpty() const { return full.isEmpty() && partial.isEmpty() && tombstones.isEmpty(); }
};

// The server holds another file's transaction under this installation and number.
struct InstallationCopied {};

// Commits the transaction on the server unless it is there already (sent before a crash); returns
// the last local change the server has for it. Notes the sequence of a transaction it commits.
qint64 sendTransaction(pg::Connection& server, const OutgoingTransaction& outgoing, const QUuid& installation,
                       const QString& channel, const std::shared_ptr<const ExternalDataStore>& external,
                       QSet<qint64>& sentSequences)
{
    const QString installationText = installation.toString(QUuid::WithoutBraces);
    server.exec(QStringLiteral("BEGIN"));
    try {
        // The account row orders the account's writers: sequence numbers commit in their order.
        if (server.exec(QStringLiteral("SELECT 1 FROM ostrabel.accounts WHERE owner = current_user FOR UPDATE")).rows() == 0) {
            server.exec(QStringLiteral("INSERT INTO ostrabel.accounts (owner) VALUES (current_user) ON CONFLICT DO NOTHING"));
            server.exec(QStringLiteral("SELECT 1 FROM ostrabel.accounts WHERE owner = current_user FOR UPDATE"));
        }
        const pg::Result sent = server.exec(
            QStringLiteral("SELECT last_change, fingerprint FROM ostrabel.transactions WHERE owner = current_user "
                           "AND installation = $1 AND local_transaction = $2"),
            {pg::Param::text(installationText), pg::Param::number(outgoing.localTransaction)});
        if (sent.rows() > 0) {
            if (sent.text(0, 1) != outgoing.fingerprint)
                throw InstallationCopied();
            server.exec(QStringLiteral("COMMIT"));
            return sent.integer(0, 0);
        }
        const qint64 sequence
            = server.exec(QStringLiteral("UPDATE ostrabel.accounts SET last_sequence = last_sequence + 1 "
                                         "WHERE owner = current_user RETURNING last_sequence"))
                  .integer(0, 0);
        server.exec(QStringLiteral("INSERT INTO ostrabel.transactions (sequence, installation, local_transaction, last_change, "
                                   "fingerprint) VALUES ($1, $2, $3, $4, $5)"),
                    {pg::Param::number(sequence), pg::Param::text(installationText), pg::Param::number(outgoing.localTransaction),
                     pg::Param::number(outgoing.lastChange), pg::Param::text(outgoing.fingerprint)});
        if (!outgoing.assets.isEmpty()) {
            QStringList digests;
            for (auto it = outgoing.assets.constBegin(); it != outgoing.assets.constEnd(); ++it)
                digests << QString::fromLatin1(it.key().toHex());
            const pg::Result present = server.exec(
                QStringLiteral("SELECT encode(sha256, 'hex') FROM ostrabel.assets WHERE owner = current_user AND sha256 IN "
                               "(SELECT decode(d, 'hex') FROM unnest(string_to_array($1, ',')) AS d)"),
                {pg::Param::text(digests.join(u','))});
            QSet<QString> there;
            for (int row = 0; row < present.rows(); ++row)
                there.insert(present.text(row, 0));
            for (auto it = outgoing.assets.constBegin(); it != outgoing.assets.constEnd(); ++it) {
                // Only what this file holds: a page still to fetch is on the server already.
                if (there.contains(QString::fromLatin1(it.key().toHex())) || !external->contains(it.key(), it.value()))
                    continue;
                // One image in memory at a time.
                const QByteArray bytes = external->read(it.key());
                if (bytes.size() != it.value())
                    continue;  // not here either: the rows still name it
                server.exec(QStringLiteral("INSERT INTO ostrabel.assets (sha256, size, data) VALUES ($1, $2, $3) "
                                           "ON CONFLICT DO NOTHING"),
                            {pg::Param::bytes(it.key()), pg::Param::number(it.value()), pg::Param::bytes(bytes)});
            }
        }
        const QList<pg::Param> recordParams{pg::Param::number(sequence), pg::Param::text(installationText)};
        if (!outgoing.full.isEmpty()) {
            server.exec(QStringLiteral(
                            "INSERT INTO ostrabel.records (entity, object_id, properties, deleted, sequence, installation) "
                            "SELECT r.entity, r.object_id, r.properties, false, $2, $3 FROM "
                            "jsonb_to_recordset($1::jsonb) AS r(entity text, object_id uuid, properties jsonb) "
                            "ON CONFLICT (owner, entity, object_id) DO UPDATE SET properties = excluded.properties, "
                            "deleted = false, sequence = excluded.sequence, installation = excluded.installation"),
                        QList<pg::Param>{pg::Param::text(compactJson(outgoing.full))} + recordParams);
        }
        if (!outgoing.partial.isEmpty()) {
            // Property by property; an edit of a record deleted meanwhile does not bring it back.
            server.exec(QStringLiteral(
                            "INSERT INTO ostrabel.records (entity, object_id, properties, deleted, sequence, installation) "
                            "SELECT r.entity, r.object_id, r.properties, false, $2, $3 FROM "
                            "jsonb_to_recordset($1::jsonb) AS r(entity text, object_id uuid, properties jsonb) "
                            "ON CONFLICT (owner, entity, object_id) DO UPDATE SET properties = CASE WHEN "
                            "ostrabel.records.deleted THEN ostrabel.records.properties ELSE ostrabel.records.properties || "
                            "excluded.properties END, sequence = excluded.sequence, installation = excluded.installation"),
                        QList<pg::Param>{pg::Param::text(compactJson(outgoing.partial))} + recordParams);
        }
        if (!outgoing.tombstones.isEmpty()) {
            server.exec(QStringLiteral(
                            "INSERT INTO ostrabel.records (entity, object_id, properties, deleted, sequence, installation) "
                            "SELECT r.entity, r.object_id, '{}'::jsonb, true, $2, $3 FROM "
                            "jsonb_to_recordset($1::jsonb) AS r(entity text, object_id uuid) "
                            "ON CONFLICT (owner, entity, object_id) DO UPDATE SET properties = '{}'::jsonb, deleted = true, "
                            "sequence = excluded.sequence, installation = excluded.installation"),
                        QList<pg::Param>{pg::Param::text(compactJson(outgoing.tombstones))} + recordParams);
        }
        server.exec(QStringLiteral("SELECT pg_notify($1, $2)"),
                    {pg::Param::text(channel), pg::Param::text(installationText + u':' + QString::number(sequence))});
        server.exec(QStringLiteral("COMMIT"));
        sentSequences.insert(sequence);
        return outgoing.lastChange;
    } catch (...) {
        rollbackQuietly(server);
        throw;
    }
}

}  // namespace

bool MirrorSync::needsWholeLibraryExport() { return stateNumber(m_local, kBaselineDone) == 0; }

bool MirrorSync::hasPendingExport()
{
    if (needsWholeLibraryExport())
        return true;
    SqliteStatement statement = m_local.prepare(QStringLiteral(
        "SELECT 1 FROM %1 WHERE changeId > ? AND (contextName IS NULL OR contextName != ?) LIMIT 1").arg(historyTable()));
    statement.bindInt(1, stateNumber(m_local, kExportedChange));
    statement.bindText(2, importContextName());
    return statement.step();
}

int MirrorSync::exportPending(pg::Connection& server)
{
    try {
        return exportOnce(server);
    } catch (const InstallationCopied&) {
        // This file is a copy of another installation's (a restored backup, say): from now on it
        // is an installation of its own, and sends its whole library as one.
        SqliteTransaction transaction(m_local, SqliteTransaction::Kind::immediate);
        m_installation = QUuid::createUuid();
        setState(m_local, kInstallation, m_installation.toString(QUuid::WithoutBraces));
        setState(m_local, kBaselineDone, QStringLiteral("0"));
        setState(m_local, kBaselineNonce, QString());
        setState(m_local, kSeenSequence, QStringLiteral("0"));
        setExportedChange(m_local, 0);
        transaction.commit();
        return exportOnce(server);
    }
}

int MirrorSync::exportOnce(pg::Connection& server)
{
    const std::shared_ptr<const ExternalDataStore> external = m_store->externalData();
    const ObjectModel& model = m_store->model();
    // Every property of one row, its relationships by the related objects' ids.
    auto recordOf = [&](const EntityColumns& table, SqliteStatement& row, const QSet<QString>* only,
                        QMap<QByteArray, qint64>* assets) {
        QJsonObject properties;
        const EntityDescription& entity = *table.entity;
        for (int i = 0; i < entity.attributes.size(); ++i) {
            if (!only || only->contains(entity.attributes[i].name))
                properties.insert(entity.attributes[i].name, encodeColumn(entity.attributes[i], row, i + 1, assets));
        }
        const std::int64_t key = row.columnInt(0);
        for (int k = 0; k < table.keyRelationships.size(); ++k) {
            const RelationshipDescription& relationship = entity.relationships[table.keyRelationships[k]];
            if (only && !only->contains(relationship.name))
                continue;
            const int column = 1 + static_cast<int>(entity.attributes.size()) + k;
            QJsonValue target = QJsonValue::Null;
            if (!row.isNull(column)) {
                SqliteStatement lookup = m_local.prepare(
                    QStringLiteral("SELECT \"id\" FROM %1 WHERE pk = ?").arg(q(relationship.destinationEntity)));
                lookup.bindInt(1, row.columnInt(column));
                if (lookup.step())
                    target = lookup.columnText(0);
            }
            properties.insert(relationship.name, target);
        }
        for (int r : table.ownedJoins) {
            const RelationshipDescription& relationship = entity.relationships[r];
            if (only && !only->contains(relationship.name))
                continue;
            const QString join = PersistentStore::joinTable(model, entity, relationship);
            SqliteStatement links = m_local.prepare(QStringLiteral("SELECT d.\"id\" FROM %1 j JOIN %2 d ON d.pk = j.%3 "
                                                                   "WHERE j.%4 = ? ORDER BY d.\"id\"")
                                                        .arg(q(join), q(relationship.destinationEntity),
                                                             q(relationship.destinationEntity), q(entity.name)));
            links.bindInt(1, key);
            QJsonArray ids;
            while (links.step())
                ids.append(links.columnText(0));
            properties.insert(relationship.name, ids);
        }
        return properties;
    };
    auto exportable = [](const EntityColumns& table, const QSet<QString>& names) {
        QSet<QString> kept;
        for (const auto& attribute : table.entity->attributes) {
            if (names.contains(attribute.name))
                kept.insert(attribute.name);
        }
        for (int r : table.keyRelationships + table.ownedJoins) {
            if (names.contains(table.entity->relationships[r].name))
                kept.insert(table.entity->relationships[r].name);
        }
        return kept;
    };
    auto recordEntry = [](const QString& entity, const QString& id, const QJsonObject& properties) {
        QJsonObject entry{{QStringLiteral("entity"), entity}, {QStringLiteral("object_id"), id}};
        if (!properties.isEmpty())
            entry.insert(QStringLiteral("properties"), properties);
        return entry;
    };

    int committed = 0;
    if (stateNumber(m_local, kBaselineDone) == 0) {
        // The whole library as it is now, and the history up to now counts as sent.
        OutgoingTransaction outgoing;
        {
            SqliteTransaction snapshot(m_local, SqliteTransaction::Kind::deferred);
            outgoing.lastChange = m_local.queryInt(QStringLiteral("SELECT coalesce(max(changeId), 0) FROM %1").arg(historyTable()));
            for (const auto& table : m_columns) {
                if (!table->entity->attribute(QStringLiteral("id")))
                    continue;
                SqliteStatement rows = m_local.prepare(
                    QStringLiteral("SELECT %1 FROM %2 ORDER BY pk").arg(table->select, q(table->entity->name)));
                QSet<QString> seen;
                const int idColumn = 1 + table->entity->attributeIndex(QStringLiteral("id"));
                while (rows.step()) {
                    const QString id = rows.columnText(idColumn);
                    if (id.isEmpty() || seen.contains(id))
                        continue;  // objects that share an id are one record; the first is it
                    seen.insert(id);
                    outgoing.full.append(recordEntry(table->entity->name, id, recordOf(*table, rows, nullptr, &outgoing.assets)));
                }
            }
            snapshot.commit();
        }
        // Kept until the export is noted as done, so that sending it again after a crash is known.
        std::optional<QString> nonce = stateValue(m_local, kBaselineNonce);
        if (!nonce || nonce->isEmpty()) {
            nonce = QUuid::createUuid().toString(QUuid::WithoutBraces);
            SqliteTransaction transaction(m_local, SqliteTransaction::Kind::immediate);
            setState(m_local, kBaselineNonce, *nonce);
            transaction.commit();
        }
        outgoing.fingerprint = QStringLiteral("library:") + *nonce;
        qint64 last = outgoing.lastChange;
        if (!outgoing.isEmpty()) {
            last = sendTransaction(server, outgoing, m_installation, m_channel, external, m_sentSequences);
            ++committed;
        }
        SqliteTransaction transaction(m_local, SqliteTransaction::Kind::immediate);
        setState(m_local, kBaselineDone, QStringLiteral("1"));
        setExportedChange(m_local, last);
        transaction.commit();
    }

    for (;;) {
        const qint64 cursor = stateNumber(m_local, kExportedChange);
        OutgoingTransaction outgoing;
        bool onlyImported = true;
        {
            SqliteTransaction snapshot(m_local, SqliteTransaction::Kind::deferred);
            SqliteStatement next = m_local.prepare(
                QStringLiteral("SELECT transactionId FROM %1 WHERE changeId > ? ORDER BY changeId LIMIT 1").arg(historyTable()));
            next.bindInt(1, cursor);
            if (!next.step())
                break;
            outgoing.localTransaction = next.columnInt(0);
            SqliteStatement rows = m_local.prepare(QStringLiteral(
                "SELECT changeId, entity, objectId, changeType, changedProperties, contextName, timestamp FROM %1 "
                "WHERE transactionId = ? AND changeId > ? ORDER BY changeId").arg(historyTable()));
            rows.bindInt(1, outgoing.localTransaction);
            rows.bindInt(2, cursor);
            QList<QPair<QString, QString>> order;
            QHash<QPair<QString, QString>, Touched> touched;
            while (rows.step()) {
                outgoing.lastChange = std::max<qint64>(outgoing.lastChange, rows.columnInt(0));
                outgoing.fingerprint = QStringLiteral("history:%1:%2").arg(rows.columnInt(6)).arg(outgoing.lastChange);
                if (rows.columnText(5) == importContextName() || rows.isNull(2))
                    continue;
                onlyImported = false;
                const QPair<QString, QString> object{rows.columnText(1), rows.columnText(2)};
                if (!touched.contains(object))
                    order << object;
                Touched& change = touched[object];
                const QString type = rows.columnText(3);
                if (type == QLatin1String("insert"))
                    change.inserted = true;
                else if (type == QLatin1String("update") && !rows.isNull(4))
                    for (const QString& property : rows.columnText(4).split(u',', Qt::SkipEmptyParts))
                        change.properties.insert(property);
            }
            for (const auto& object : order) {
                const EntityColumns* table = nullptr;
                try {
                    table = &columns(object.first);
                } catch (const ObjectStoreError&) {
                    continue;
                }
                const Touched& change = touched[object];
                // The object as it is now; gone means deleted, whatever came before in the transaction.
                SqliteStatement row = m_local.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE \"id\" = ? ORDER BY pk LIMIT 1")
                                                          .arg(table->select, q(object.first)));
                row.bindText(1, object.second);
                if (!row.step()) {
                    outgoing.tombstones.append(recordEntry(object.first, object.second, {}));
                } else if (change.inserted) {
                    outgoing.full.append(recordEntry(object.first, object.second, recordOf(*table, row, nullptr, &outgoing.assets)));
                } else {
                    const QSet<QString> names = exportable(*table, change.properties);
                    if (!names.isEmpty())
                        outgoing.partial.append(recordEntry(object.first, object.second, recordOf(*table, row, &names, &outgoing.assets)));
                }
            }
            snapshot.commit();
        }
        qint64 last = outgoing.lastChange;
        if (!onlyImported && !outgoing.isEmpty()) {
            last = std::max(last, sendTransaction(server, outgoing, m_installation, m_channel, external, m_sentSequences));
            ++committed;
        }
        SqliteTransaction transaction(m_local, SqliteTransaction::Kind::immediate);
        setExportedChange(m_local, last);
        transaction.commit();
    }
    return committed;
}

// Import.

int MirrorSync::importChanges(pg::Connection& server)
{
    // A library that still has to go would take the imported rows along as its own.
    if (needsWholeLibraryExport())
        return 0;
    const qint64 seen = stateNumber(m_local, kSeenSequence);
    const pg::Result result = server.exec(
        QStringLiteral("SELECT entity, object_id::text, properties::text, deleted, sequence FROM ostrabel.records "
                       "WHERE owner = current_user AND sequence > $1 ORDER BY sequence"),
        {pg::Param::number(seen)});
    if (result.rows() == 0)
        return 0;

    struct Incoming {
        const EntityColumns* table;
        QString id;
        QJsonObject properties;
        bool deleted;
    };
    std::vector<Incoming> incoming;
    qint64 newest = seen;
    for (int row = 0; row < result.rows(); ++row) {
        newest = std::max(newest, result.integer(row, 4));
        const EntityColumns* table = nullptr;
        try {
            table = &columns(result.text(row, 0));
        } catch (const ObjectStoreError&) {
            continue;  // an entity of a later model
        }
        incoming.push_back({table, canonicalId(result.text(row, 1)),
                            QJsonDocument::fromJson(result.bytes(row, 2)).object(), result.text(row, 3) == QLatin1String("t")});
    }
    // Parents first, so that most links find their targets in the first pass.
    std::stable_sort(incoming.begin(), incoming.end(),
                     [](const Incoming& a, const Incoming& b) { return a.table->index < b.table->index; });

    SqliteTransaction transaction(m_local, SqliteTransaction::Kind::immediate);
    QHash<QPair<QString, QString>, Pending> pending;
    {
        SqliteStatement statement = m_local.prepare(QStringLiteral(
            "SELECT entity, objectId, changeType, changedProperties FROM %1 "
            "WHERE changeId > ? AND (contextName IS NULL OR contextName != ?) AND objectId IS NOT NULL").arg(historyTable()));
        statement.bindInt(1, stateNumber(m_local, kExportedChange));
        statement.bindText(2, importContextName());
        while (statement.step()) {
            Pending& entry = pending[{statement.columnText(0), statement.columnText(1)}];
            if (statement.columnText(2) != QLatin1String("update"))
                entry.all = true;
            else if (!statement.isNull(3))
                for (const QString& property : statement.columnText(3).split(u',', Qt::SkipEmptyParts))
                    entry.properties.insert(property);
        }
    }

    struct Written {
        QString entity;
        std::int64_t key;
        QString id;
        const char* type;
        QStringList properties;
    };
    std::vector<Written> written;
    QHash<QPair<int, std::int64_t>, std::size_t> writtenIndex;
    auto noteWrite = [&](const EntityColumns& table, std::int64_t key, const QString& id, const char* type,
                         const QString& property) {
        const QPair<int, std::int64_t> slot{table.index, key};
        auto found = writtenIndex.find(slot);
        if (found == writtenIndex.end()) {
            writtenIndex.insert(slot, written.size());
            written.push_back({table.entity->name, key, id, type, {}});
            found = writtenIndex.find(slot);
        }
        if (!property.isEmpty() && !written[*found].properties.contains(property))
            written[*found].properties << property;
    };
    auto firstKey = [&](const QString& entity, const QString& id) -> std::optional<std::int64_t> {
        SqliteStatement lookup = m_local.prepare(QStringLiteral("SELECT pk FROM %1 WHERE \"id\" = ? ORDER BY pk LIMIT 1").arg(q(entity)));
        lookup.bindText(1, id);
        if (!lookup.step())
            return std::nullopt;
        return lookup.columnInt(0);
    };

    // First pass: rows and their attributes.
    std::vector<std::optional<std::int64_t>> keys(incoming.size());
    for (std::size_t n = 0; n < incoming.size(); ++n) {
        const Incoming& record = incoming[n];
        const EntityColumns& table = *record.table;
        const EntityDescription& entity = *table.entity;
        const Pending* local = nullptr;
        if (auto found = pending.constFind({entity.name, record.id}); found != pending.constEnd())
            local = &*found;
        if (record.deleted) {
            SqliteStatement rows = m_local.prepare(QStringLiteral("SELECT pk FROM %1 WHERE \"id\" = ?").arg(q(entity.name)));
            rows.bindText(1, record.id);
            QList<std::int64_t> doomed;
            while (rows.step())
                doomed << rows.columnInt(0);
            for (std::int64_t key : doomed) {
                SqliteStatement remove = m_local.prepare(QStringLiteral("DELETE FROM %1 WHERE pk = ?").arg(q(entity.name)));
                remove.bindInt(1, key);
                remove.run();
                noteWrite(table, key, record.id, "delete", QString());
            }
            continue;
        }
        if (local && local->all)
            continue;  // made or removed here since the last export: that export decides
        SqliteStatement row = m_local.prepare(
            QStringLiteral("SELECT %1 FROM %2 WHERE \"id\" = ? ORDER BY pk LIMIT 1").arg(table.select, q(entity.name)));
        row.bindText(1, record.id);
        if (!row.step()) {
            QStringList names;
            for (const auto& attribute : entity.attributes)
                names << q(attribute.name);
            SqliteStatement insert = m_local.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                                         .arg(q(entity.name), names.join(u','),
                                                              QStringList(names.size(), QStringLiteral("?")).join(u',')));
            for (int i = 0; i < entity.attributes.size(); ++i) {
                const AttributeDescription& attribute = entity.attributes[i];
                if (record.properties.contains(attribute.name))
                    bindJson(insert, i + 1, attribute, record.properties.value(attribute.name));
                else if (attribute.name == QLatin1String("id"))
                    insert.bindText(i + 1, record.id);
                else
                    PersistentStore::bindPlain(insert, i + 1, attribute.defaultValue);
            }
            insert.run();
            keys[n] = m_local.lastInsertRowId();
            noteWrite(table, *keys[n], record.id, "insert", QString());
            continue;
        }
        keys[n] = row.columnInt(0);
        QStringList assignments;
        QList<int> changed;
        for (int i = 0; i < entity.attributes.size(); ++i) {
            const AttributeDescription& attribute = entity.attributes[i];
            if (!record.properties.contains(attribute.name) || (local && local->covers(attribute.name)))
                continue;
            if (encodeColumn(attribute, row, i + 1, nullptr) == record.properties.value(attribute.name))
                continue;
            assignments << q(attribute.name) + QStringLiteral(" = ?");
            changed << i;
        }
        if (changed.isEmpty())
            continue;
        SqliteStatement update = m_local.prepare(
            QStringLiteral("UPDATE %1 SET %2 WHERE pk = ?").arg(q(entity.name), assignments.join(QStringLiteral(", "))));
        int parameter = 1;
        for (int i : changed) {
            bindJson(update, parameter++, entity.attributes[i], record.properties.value(entity.attributes[i].name));
            noteWrite(table, *keys[n], record.id, "update", entity.attributes[i].name);
        }
        update.bindInt(parameter, *keys[n]);
        update.run();
    }

    // Second pass: links, now that every record of the batch has its row.
    const ObjectModel& model = m_store->model();
    for (std::size_t n = 0; n < incoming.size(); ++n) {
        const Incoming& record = incoming[n];
        if (record.deleted || !keys[n])
            continue;
        const EntityColumns& table = *record.table;
        const EntityDescription& entity = *table.entity;
        const Pending* local = nullptr;
        if (auto found = pending.constFind({entity.name, record.id}); found != pending.constEnd())
            local = &*found;
        const std::int64_t key = *keys[n];
        for (int r : table.keyRelationships) {
            const RelationshipDescription& relationship = entity.relationships[r];
            if (!record.properties.contains(relationship.name) || (local && local->covers(relationship.name)))
                continue;
            const QJsonValue target = record.properties.value(relationship.name);
            std::optional<std::int64_t> targetKey;
            if (target.isString())
                targetKey = firstKey(relationship.destinationEntity, canonicalId(target.toString()));
            SqliteStatement current
                = m_local.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE pk = ?").arg(q(relationship.name), q(entity.name)));
            current.bindInt(1, key);
            current.step();
            const std::optional<std::int64_t> stored
                = current.isNull(0) ? std::nullopt : std::optional<std::int64_t>(current.columnInt(0));
            if (stored == targetKey)
                continue;
            SqliteStatement update
                = m_local.prepare(QStringLiteral("UPDATE %1 SET %2 = ? WHERE pk = ?").arg(q(entity.name), q(relationship.name)));
            if (targetKey)
                update.bindInt(1, *targetKey);
            else
                update.bindNull(1);
            update.bindInt(2, key);
            update.run();
            noteWrite(table, key, record.id, "update", relationship.name);
        }
        for (int r : table.ownedJoins) {
            const RelationshipDescription& relationship = entity.relationships[r];
            if (!record.properties.contains(relationship.name) || (local && local->covers(relationship.name)))
                continue;
            QSet<std::int64_t> wanted;
            for (const QJsonValue& id : record.properties.value(relationship.name).toArray()) {
                if (const auto target = firstKey(relationship.destinationEntity, canonicalId(id.toString())))
                    wanted.insert(*target);
            }
            const QString join = q(PersistentStore::joinTable(model, entity, relationship));
            const QString own = q(entity.name);
            const QString other = q(relationship.destinationEntity);
            SqliteStatement current = m_local.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(other, join, own));
            current.bindInt(1, key);
            QSet<std::int64_t> stored;
            while (current.step())
                stored.insert(current.columnInt(0));
            if (stored == wanted)
                continue;
            SqliteStatement clear = m_local.prepare(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(join, own));
            clear.bindInt(1, key);
            clear.run();
            for (std::int64_t target : wanted) {
                SqliteStatement link = m_local.prepare(
                    QStringLiteral("INSERT OR IGNORE INTO %1 (%2, %3) VALUES (?, ?)").arg(join, own, other));
                link.bindInt(1, key);
                link.bindInt(2, target);
                link.run();
            }
            noteWrite(table, key, record.id, "update", relationship.name);
        }
    }

    if (!written.empty()) {
        // In the history as another author's, so that the store announces them as remote changes and
        // the export leaves them out.
        const std::int64_t historyTransaction
            = m_local.queryInt(QStringLiteral("SELECT coalesce(max(transactionId), 0) + 1 FROM %1").arg(historyTable()));
        SqliteStatement history = m_local.prepare(QStringLiteral(
            "INSERT INTO %1 (transactionId, timestamp, author, contextName, entity, objectKey, objectId, "
            "changeType, changedProperties) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(historyTable()));
        const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
        for (const Written& change : written) {
            history.reset();
            history.bindInt(1, historyTransaction);
            history.bindInt(2, now);
            history.bindText(3, m_store->author() + QStringLiteral("/mirror"));
            history.bindText(4, importContextName());
            history.bindText(5, change.entity);
            history.bindInt(6, change.key);
            history.bindText(7, change.id);
            history.bindText(8, QString::fromLatin1(change.type));
            if (change.properties.isEmpty())
                history.bindNull(9);
            else
                history.bindText(9, change.properties.join(u','));
            history.run();
        }
    }
    setState(m_local, kSeenSequence, QString::number(newest));
    transaction.commit();
    return static_cast<int>(written.size());
}
