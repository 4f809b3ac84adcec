/*
 * Keeps a local SQLite store and one account's rows in the PostgreSQL schema "ostrabel" in step,
 * in both directions. Export turns library batches, local history transactions and rounds of
 * refused records into one kind of package, which a shared sending path commits on the server
 * under an installation id and a local transaction number, so a resend after a crash is
 * recognised. Import reads server records above the last seen sequence, writes rows first and
 * links second, and logs them in the local history under its own context name so that export
 * passes over them. Progress lives in state tables of the same SQLite file. The server must be
 * attached before anything is exported, because that supplies the notification channel and notices
 * a change of account, and import does nothing while the whole library is still owed.
 */
#include "Platform/CloudMirrorSync.h"

#include "Platform/PostgresConnection.h"
#include "Platform/Sha256.h"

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

// The mirror's bookkeeping in the store file, committed with the rows it describes.
const QString kStateTable = QStringLiteral("CloudMirrorState");
// Records the server refused, sent again with a later export.
const QString kRefusedTable = QStringLiteral("CloudMirrorRefused");
// The mirror's row among the history's consumers.
const QString kHistoryConsumer = QStringLiteral("CloudMirror");

// Keys of the state table.
const QString kInstallation = QStringLiteral("installation");
// The account last attached, as role@database@address:port. Finding a different one in `attach`
// means this library has not been sent there yet.
const QString kAccount = QStringLiteral("account");
// "0" while the whole library is owed and "1" once it is sent. A missing key also reads as owed
// through `stateNumber`, so the constructor settles it at the first opening.
const QString kBaselineDone = QStringLiteral("baselineDone");
// A random text in the fingerprint of the library's batches. It stays the same for all batches of
// one export; an empty value makes the next batch draw a new one.
const QString kBaselineNonce = QStringLiteral("baselineNonce");
// The last history change the library export covers; what comes after goes change by change.
const QString kBaselineChange = QStringLiteral("baselineChange");
// How many batches of the library the server has, where the last one ended, and where the one
// being sent ends (noted before it is sent, so that sending it again after a crash is the same).
const QString kBaselineBatch = QStringLiteral("baselineBatch");
// Both positions are written as "table:key". The start is exclusive, so reading goes on with keys
// above it.
const QString kBaselineStart = QStringLiteral("baselineStart");
// Inclusive, and present only between noting a batch and confirming it. Its presence therefore
// tells `readLibraryBatch` that it is repeating a batch and must stop at exactly this place.
const QString kBaselineEnd = QStringLiteral("baselineEnd");
// The last changeId of the history that needs no more sending. Write it through
// `setExportedChange`, which keeps the history's consumer row equal to it.
const QString kExportedChange = QStringLiteral("exportedChange");
// The highest server sequence already imported from the attached account. Sequences are counted
// per account, so it goes back to 0 when the account changes.
const QString kSeenSequence = QStringLiteral("seenSequence");
// The round of refused records being sent, and its nonce.
const QString kRefusedRound = QStringLiteral("refusedRound");
// Emptied when a round is finished, so that the next round draws its own.
const QString kRefusedNonce = QStringLiteral("refusedNonce");

// Change types of the history.
const QString kInsert = QStringLiteral("insert");
const QString kUpdate = QStringLiteral("update");
const QString kDelete = QStringLiteral("delete");

// Fields of the records' JSON.
const QString kEntityField = QStringLiteral("entity");
const QString kObjectIdField = QStringLiteral("object_id");
const QString kPropertiesField = QStringLiteral("properties");
const QString kSha256Field = QStringLiteral("sha256");
const QString kSizeField = QStringLiteral("size");
const QString kBase64Field = QStringLiteral("base64");
// A text that JSON on the server cannot hold, as the base64 of its UTF-8.
const QString kTextBase64Field = QStringLiteral("textBase64");

// A library batch holds at most this many records, about this many bytes in memory (the records'
// JSON and the page images held in rows), and about this many bytes of page images read from their
// files one at a time.
constexpr int kBatchRecords = 2000;
constexpr qint64 kBatchBytes = 32 * 1024 * 1024;
constexpr qint64 kBatchFileBytes = 256 * 1024 * 1024;
// Binary values of attributes kept outside the rows when large go as assets from this size on,
// also while the store holds them in the row.
constexpr qint64 kAssetMinimumBytes = 16 * 1024;
// The server's local transaction numbers for the transactions that are not one of the history:
// the library's batches count down from 0, the rounds of refused records from here.
constexpr qint64 kFirstRefusedRound = -(qint64(1) << 40);

QString q(const QString& identifier)
{
    return PersistentStore::quoted(identifier);
}

QString historyTable()
{
    return q(PersistentStore::historyTable());
}

// The one spelling in which ids are compared as text: upper case, no braces. PostgreSQL prints a
// uuid in lower case, so an id from the server has to pass through here before it is looked up in
// an "id" column or used in an ObjectKey. Text that is no uuid comes out as the null uuid.
QString canonicalId(const QString& text)
{
    return QUuid::fromString(text).toString(QUuid::WithoutBraces).toUpper();
}

QByteArray compactJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void ensureStateTables(SqliteConnection& local)
{
    local.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (key TEXT PRIMARY KEY, value TEXT NOT NULL)")
                   .arg(q(kStateTable)));
    // `round` is NULL while a record waits and holds a number once `exportRefused` has taken it
    // into a round. The primary key keeps one row for each record, however often it is refused.
    local.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (entity TEXT NOT NULL, objectId TEXT NOT NULL, "
                              "round INTEGER, PRIMARY KEY (entity, objectId))")
                   .arg(q(kRefusedTable)));
    // `setExportedChange` writes to this table, so it has to exist before the constructor decides
    // about the library export.
    local.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (consumer TEXT PRIMARY KEY, changeId INTEGER NOT NULL)")
                   .arg(q(PersistentStore::historyCursorTable())));
}

std::optional<QString> stateValue(SqliteConnection& local, const QString& key)
{
    SqliteStatement statement = local.prepare(QStringLiteral("SELECT value FROM %1 WHERE key = ?").arg(q(kStateTable)));
    statement.bindText(1, key);
    if (!statement.step())
        return std::nullopt;
    return statement.columnText(0);
}

// A missing key reads as 0, and callers count on that: the first batch and the first round are
// number 0, an unset cursor starts before the first change, and an unset seen sequence imports
// from the beginning.
qint64 stateNumber(SqliteConnection& local, const QString& key)
{
    return stateValue(local, key).value_or(QString()).toLongLong();
}

void setState(SqliteConnection& local, const QString& key, const QString& value)
{
    SqliteStatement statement = local.prepare(QStringLiteral("INSERT INTO %1 (key, value) VALUES (?, ?) "
                                                             "ON CONFLICT (key) DO UPDATE SET value = excluded.value")
                                                  .arg(q(kStateTable)));
    statement.bindText(1, key);
    statement.bindText(2, value);
    statement.run();
}

void clearState(SqliteConnection& local, const QString& key)
{
    SqliteStatement statement = local.prepare(QStringLiteral("DELETE FROM %1 WHERE key = ?").arg(q(kStateTable)));
    statement.bindText(1, key);
    statement.run();
}

// The export's position in the change history, also held as the history's consumer so that
// pruning keeps every change not exported yet, however long the server stays away.
void setExportedChange(SqliteConnection& local, qint64 changeId)
{
    // The position is written twice, here and in the consumer row below, and the two must agree.
    // The function opens no transaction of its own; its callers hold one, so both writes are
    // committed together.
    setState(local, kExportedChange, QString::number(changeId));
    SqliteStatement cursor
        = local.prepare(QStringLiteral("INSERT INTO %1 (consumer, changeId) VALUES (?, ?) "
                                       "ON CONFLICT (consumer) DO UPDATE SET changeId = excluded.changeId")
                            .arg(q(PersistentStore::historyCursorTable())));
    cursor.bindText(1, kHistoryConsumer);
    cursor.bindInt(2, changeId);
    cursor.run();
}

// Owes the account the library from its start, as a new export.
void restartLibraryExport(SqliteConnection& local, bool owed)
{
    // With the positions cleared, the next batch is number 0 and starts before the first row of
    // the first table. Callers hold the transaction, so the flag and the positions change
    // together.
    setState(local, kBaselineDone, owed ? QStringLiteral("0") : QStringLiteral("1"));
    setState(local, kBaselineNonce, QString());
    for (const QString& key : { kBaselineChange, kBaselineBatch, kBaselineStart, kBaselineEnd })
        clearState(local, key);
}

qint64 lastHistoryChange(SqliteConnection& local)
{
    // 0 for an empty history, which is also the cursor value that lies before the first change.
    return local.queryInt(QStringLiteral("SELECT coalesce(max(changeId), 0) FROM %1").arg(historyTable()));
}

// A place in the library: a table by its place in the library's order, and a row's key in it.
struct LibraryPosition {
    // Runs past the tables on purpose. With 5 tables, 0 to 4 are tables, 5 is the stage that sends
    // deletions, where `key` is a changeId instead of a pk, and 6 means that nothing is left to
    // read.
    int table = 0;
    std::int64_t key = 0;
    QString text() const { return QStringLiteral("%1:%2").arg(table).arg(key); }
    static std::optional<LibraryPosition> parse(const std::optional<QString>& text)
    {
        // Empty text counts as no position, like a missing key, so callers can tell "nothing
        // noted" from the real position 0:0.
        if (!text || text->isEmpty())
            return std::nullopt;
        return LibraryPosition { text->section(u':', 0, 0).toInt(), text->section(u':', 1, 1).toLongLong() };
    }
};

void rollbackQuietly(pg::Connection& server)
{
    // On a broken connection there is nothing to roll back with; the server drops the open
    // transaction when the session ends.
    if (!server.isOk())
        return;
    // This runs while another exception is being handled. A pg::Error escaping from here would
    // take the place of the one that explains the failure.
    try {
        server.exec(QStringLiteral("ROLLBACK"));
    } catch (const pg::Error&) {
    }
}

// What one local transaction did to one object.
struct Touched {
    // Takes precedence over `properties`: an object inserted and then edited in the same
    // transaction goes once, as a full record.
    bool inserted = false;
    QSet<QString> properties;
};

// Properties changed here that the server has not seen yet; `all` for objects inserted or deleted,
// or refused by the server.
struct Pending {
    bool all = false;
    QSet<QString> properties;
    bool covers(const QString& property) const { return all || properties.contains(property); }
};

using ObjectKey = QPair<QString, QString>; // entity, object id

QJsonValue encodeText(const QString& text)
{
    // PostgreSQL's jsonb rejects the character U+0000, so such a text travels wrapped in an
    // object. For example, the three characters a, NUL, b become {"textBase64":"YQBi"}; other text
    // stays a plain JSON string.
    if (!text.contains(QChar(u'\0')))
        return text;
    return QJsonObject { { kTextBase64Field, QString::fromLatin1(text.toUtf8().toBase64()) } };
}

QString decodeText(const QJsonValue& value)
{
    // The type alone tells the two forms apart: `encodeText` makes an object only for a text it
    // had to wrap.
    if (value.isObject())
        return QString::fromUtf8(
            QByteArray::fromBase64(value.toObject().value(kTextBase64Field).toString().toLatin1()));
    return value.toString();
}

QJsonObject assetValue(const QByteArray& digest, qint64 size)
{
    // The size travels beside the digest so that the receiving side can write a complete reference
    // into its row without having the bytes.
    return QJsonObject { { kSha256Field, QString::fromLatin1(digest.toHex()) }, { kSizeField, size } };
}

// The column's value as it travels. With `assets`, notes the images it refers to (by digest and
// size), and keeps in `inlineAssets` the bytes of those the row holds itself.
QJsonValue encodeColumn(const AttributeDescription& attribute, SqliteStatement& statement, int column,
    QMap<QByteArray, qint64>* assets, QHash<QByteArray, QByteArray>* inlineAssets)
{
    // SQL NULL goes as an explicit JSON null, which is different from a property left out: null
    // clears the value on the other side, a missing property leaves it alone.
    if (statement.isNull(column))
        return QJsonValue::Null;
    switch (attribute.type) {
    case AttributeType::uuid:
    case AttributeType::string:
    case AttributeType::decimal:
        return encodeText(statement.columnText(column));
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
        // A text in a binary column may be a reference to an image kept outside the row. Digest
        // and size are then taken from the reference, and the image itself is not read here.
        if (statement.isText(column)
            && ExternalDataStore::parseReference(statement.columnText(column), &digest, &size)) {
            // `applyRows` calls this without `assets`, just to compare a stored value with an
            // incoming one. When `assets` is given, `inlineAssets` must be given too, since it is
            // written to further down without a check of its own.
            if (assets)
                assets->insert(digest, size);
            return assetValue(digest, size);
        }
        // Text that is not a reference counts as ordinary content, taken as its UTF-8 bytes.
        const QByteArray bytes
            = statement.isText(column) ? statement.columnText(column).toUtf8() : statement.columnBlob(column);
        // The limit is inclusive: 16383 bytes still travel as base64 inside the record, 16384
        // bytes go as an asset. An attribute that does not allow external storage stays inside the
        // record at any size.
        if (attribute.allowsExternalBinaryDataStorage && bytes.size() >= kAssetMinimumBytes) {
            // A page image goes as an asset whatever its size, so that no record carries one.
            digest = sha256Digest(bytes);
            if (assets) {
                assets->insert(digest, bytes.size());
                inlineAssets->insert(digest, bytes);
            }
            return assetValue(digest, bytes.size());
        }
        return QJsonObject { { kBase64Field, QString::fromLatin1(bytes.toBase64()) } };
    }
    }
    return QJsonValue::Null;
}

void bindJson(SqliteStatement& statement, int index, const AttributeDescription& attribute, const QJsonValue& value)
{
    // The reverse of `encodeColumn`. The two functions must treat each type alike, because
    // `applyRows` compares an encoded local value with the incoming one to find out whether
    // anything changed.
    if (value.isNull() || value.isUndefined()) {
        statement.bindNull(index);
        return;
    }
    switch (attribute.type) {
    case AttributeType::uuid:
        // Stored in the canonical spelling, because later lookups compare ids as text.
        statement.bindText(index, canonicalId(value.toString()));
        return;
    case AttributeType::string:
    case AttributeType::decimal:
        statement.bindText(index, decodeText(value));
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
        if (object.contains(kSha256Field)) {
            // The bytes stay on the server until the value is first read.
            const QByteArray digest = QByteArray::fromHex(object.value(kSha256Field).toString().toLatin1());
            // Bound as text, not as a blob. That is how `encodeColumn` recognises a reference, so
            // a value imported this way encodes again to the same digest and size even though its
            // bytes are not in this file.
            statement.bindText(index, ExternalDataStore::reference(digest, object.value(kSizeField).toInteger()));
        } else {
            statement.bindBlob(index, QByteArray::fromBase64(object.value(kBase64Field).toString().toLatin1()));
        }
        return;
    }
    }
    statement.bindNull(index);
}

// Server statements name every object and function with its schema: they run with an empty
// search path, so that no schema of another role can stand in for ours.
const QString kLockAccount = QStringLiteral("SELECT 1 FROM ostrabel.accounts WHERE owner = current_user FOR UPDATE");
// $1 is a JSON array of records, $2 the sequence and $3 the installation; the three statements
// share this layout so that `writeRecords` can run them alike. This one replaces the properties as
// a whole and revives a record marked deleted, which suits a record inserted here.
const QString kUpsertRecords = QStringLiteral(
    "INSERT INTO ostrabel.records (entity, object_id, properties, deleted, sequence, installation) "
    "SELECT r.entity, r.object_id, r.properties, false, $2, $3 FROM "
    "pg_catalog.jsonb_to_recordset($1::pg_catalog.jsonb) AS r(entity pg_catalog.text, object_id pg_catalog.uuid, "
    "properties pg_catalog.jsonb) "
    "ON CONFLICT (owner, entity, object_id) DO UPDATE SET properties = excluded.properties, "
    "deleted = false, sequence = excluded.sequence, installation = excluded.installation");
// Property by property; an edit of a record deleted meanwhile does not bring it back.
const QString kMergeRecords = QStringLiteral(
    "INSERT INTO ostrabel.records (entity, object_id, properties, deleted, sequence, installation) "
    "SELECT r.entity, r.object_id, r.properties, false, $2, $3 FROM "
    "pg_catalog.jsonb_to_recordset($1::pg_catalog.jsonb) AS r(entity pg_catalog.text, object_id pg_catalog.uuid, "
    "properties pg_catalog.jsonb) "
    "ON CONFLICT (owner, entity, object_id) DO UPDATE SET properties = CASE WHEN "
    "ostrabel.records.deleted THEN ostrabel.records.properties ELSE ostrabel.records.properties || "
    "excluded.properties END, sequence = excluded.sequence, installation = excluded.installation");
// A deletion is stored as an empty record with `deleted` set, also for a record the server never
// had. The row has to remain and take the new sequence, because the other installations find
// changes by sequence and would not notice a missing row.
const QString kDeleteRecords = QStringLiteral(
    "INSERT INTO ostrabel.records (entity, object_id, properties, deleted, sequence, installation) "
    "SELECT r.entity, r.object_id, '{}'::pg_catalog.jsonb, true, $2, $3 FROM "
    "pg_catalog.jsonb_to_recordset($1::pg_catalog.jsonb) AS r(entity pg_catalog.text, object_id pg_catalog.uuid) "
    "ON CONFLICT (owner, entity, object_id) DO UPDATE SET properties = '{}'::pg_catalog.jsonb, deleted = true, "
    "sequence = excluded.sequence, installation = excluded.installation");

// The server holds another file's transaction under this installation and number.
struct InstallationCopied { };

} // namespace

struct MirrorSync::EntityColumns {
    // Points into the store's model, so it is good only as long as that model is.
    const EntityDescription* entity = nullptr;
    // The table's place in the model. It is not its place in `m_libraryOrder`, which is what the
    // saved library positions count by.
    int index = 0;
    // Indexes into `entity->relationships`, in the same order as the key columns at the end of
    // `select`. `recordOf` finds a column by this order, so the two must grow together.
    QList<int> keyRelationships; // kept as a key column of this table
    QList<int> ownedJoins; // many-to-many links kept in a join table of this side
    QString select; // pk, the attributes, then the key columns
};

// One server transaction on its way: records as their JSON texts.
struct MirrorSync::Outgoing {
    // Entity and id are kept beside the finished JSON so that refusals and the comparison with the
    // server's records need not parse it again.
    struct Entry {
        QString entity;
        QString id;
        QByteArray json;
        qint64 changedAt = 0; // for a library's deletion: when this file deleted the record
    };
    // Three kinds of number share this field: a history transaction uses its own id, library
    // batches use 0, -1, -2 and so on, and rounds of refused records count down from
    // `kFirstRefusedRound`. Together with the installation it is the key under which the server
    // remembers what it has committed.
    qint64 localTransaction = 0;
    // The last history change this transaction covers. The server stores it and hands it back when
    // the same transaction is sent again, so the local cursor can move on without writing anything
    // twice.
    qint64 lastChange = 0;
    // Tells this transaction from another file's of the same number: a copy of the store file
    // carries on with the same installation and numbers.
    QString fingerprint;
    QList<Entry> full; // records inserted here: every property
    QList<Entry> partial; // records updated here: the changed properties
    QList<Entry> tombstones;
    // Keyed by digest, so an image used by several records is uploaded and counted once.
    QMap<QByteArray, qint64> assets; // every image the records name
    // A digest missing here is looked for in the external store by `uploadAssets`.
    QHash<QByteArray, QByteArray> inlineAssets; // the bytes of those held in rows
    // Counts the records' JSON only; image bytes are added separately where a batch is measured.
    qint64 bytes = 0;
    // A library batch: the account's newer records win over its own.
    bool yieldsToServer = false;

    // Assets do not count: without a record that names them there is nothing to send.
    bool isEmpty() const { return full.isEmpty() && partial.isEmpty() && tombstones.isEmpty(); }
    void add(QList<Entry>& list, const QString& entity, const QString& id, const QJsonObject& properties,
        qint64 changedAt = 0)
    {
        // Without properties the field is left out altogether, which is the form of a tombstone;
        // the delete statement does not read it.
        QJsonObject entry { { kEntityField, entity }, { kObjectIdField, id } };
        if (!properties.isEmpty())
            entry.insert(kPropertiesField, properties);
        list.append({ entity, id, compactJson(entry), changedAt });
        bytes += list.last().json.size();
    }
    qint64 size() const { return full.size() + partial.size() + tombstones.size(); }
    static QByteArray jsonArray(const QList<Entry>& entries)
    {
        // The entries are JSON texts already, so they are only joined. A length above 1 means that
        // something follows the opening bracket, so a comma is due.
        QByteArray text("[");
        for (const auto& entry : entries) {
            if (text.size() > 1)
                text += ',';
            text += entry.json;
        }
        return text + ']';
    }
};

MirrorSync::MirrorSync(std::shared_ptr<PersistentStore> store, SqliteConnection& local)
    : m_store(std::move(store))
    , m_local(local)
{
    // Works out how each entity maps to SQL columns, the order in which the library is sent, and
    // this file's identity. The other methods rely on these and do not check for them.
    const ObjectModel& model = m_store->model();
    for (int i = 0; i < model.entities().size(); ++i) {
        auto columns = std::make_shared<EntityColumns>();
        const EntityDescription& entity = model.entities()[i];
        columns->entity = &entity;
        columns->index = i;
        // This order fixes the column numbers used elsewhere: pk is column 0, attribute i is
        // column i + 1, and the key columns follow the last attribute.
        QStringList select { QStringLiteral("pk") };
        for (const auto& attribute : entity.attributes)
            select << q(attribute.name);
        for (int r = 0; r < entity.relationships.size(); ++r) {
            const RelationshipDescription& relationship = entity.relationships[r];
            if (PersistentStore::storesKeyColumn(model, relationship)) {
                columns->keyRelationships << r;
                select << q(relationship.name);
            } else if (PersistentStore::joinTable(model, entity, relationship)
                == entity.name + u'_' + relationship.name) {
                // A many-to-many relationship belongs to this side only when the join table is
                // named after it, as entity, underscore, relationship. Otherwise it is not
                // collected here and so does not travel with this entity's records.
                columns->ownedJoins << r;
            }
        }
        columns->select = select.join(QStringLiteral(", "));
        m_columns.push_back(std::move(columns));
    }
    // The library goes with the targets of links before the records that link to them, so that an
    // installation importing between its batches finds every link's target.
    QList<const EntityColumns*> remaining;
    for (const auto& columns : m_columns)
        remaining << columns.get();
    // Takes out one table in each turn, the first whose link targets have all been taken already.
    // If Book links to Author, Book is passed over until Author is gone. Saved library positions
    // store places in this order, so it has to come out the same at the next opening while an
    // export is under way; it depends on nothing but the model.
    while (!remaining.isEmpty()) {
        // Used when no table is ready, as when two entities link to each other. Taking the first
        // one left breaks the circle and guarantees that the loop ends.
        qsizetype next = 0;
        for (qsizetype candidate = 0; candidate < remaining.size(); ++candidate) {
            const EntityColumns& table = *remaining[candidate];
            const bool ready = std::none_of(remaining.begin(), remaining.end(), [&](const EntityColumns* other) {
                // An entity that links to itself would otherwise wait for itself forever.
                if (other == &table)
                    return false;
                for (int r : table.keyRelationships + table.ownedJoins) {
                    if (table.entity->relationships[r].destinationEntity == other->entity->name)
                        return true;
                }
                return false;
            });
            if (ready) {
                next = candidate;
                break;
            }
        }
        m_libraryOrder.push_back(remaining.takeAt(next));
    }
    ensureStateTables(m_local);
    // An immediate transaction takes SQLite's write lock before the first read. Two connections
    // opening a new file at the same moment therefore cannot both find no installation and each
    // invent one.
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
    // Expects the caller to hold a write transaction, so that the look at the tables and the
    // decision drawn from it belong together.
    bool rows = false;
    for (const auto& table : m_columns) {
        if (m_local.queryInt(QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1)").arg(q(table->entity->name)))) {
            rows = true;
            break;
        }
    }
    // An empty library has no whole-library export to send: its history from now on is all.
    restartLibraryExport(m_local, rows);
    // With rows present the cursor waits at 0, and its consumer row holds the history back from
    // pruning, until the finished library export moves it. For an empty library whose last change
    // is 57, the cursor starts at 57 and the first change sent is 58.
    setExportedChange(m_local, rows ? 0 : lastHistoryChange(m_local));
}

const MirrorSync::EntityColumns* MirrorSync::findColumns(const QString& entity) const
{
    // Gives null for an entity this build's model does not have. Callers skip such records, so
    // each use needs the check.
    for (const auto& columns : m_columns) {
        if (columns->entity->name == entity)
            return columns.get();
    }
    return nullptr;
}

void MirrorSync::attach(pg::Connection& server, const QString& channel)
{
    // Kept for `sendOnce`, which notifies the account's listeners on it.
    m_channel = channel;
    // Role, database and server endpoint together stand for the account. Over a Unix socket
    // PostgreSQL reports no server address, and without the coalesce the whole text would become
    // null; it reads like role@database@local:5432 instead.
    const QString account
        = server
              .exec(QStringLiteral("SELECT current_user || '@' || pg_catalog.current_database() || '@' || "
                                   "coalesce(pg_catalog.inet_server_addr()::pg_catalog.text, 'local') || ':' || "
                                   "pg_catalog.current_setting('port')"))
              .text(0, 0);
    SqliteTransaction transaction(m_local, SqliteTransaction::Kind::immediate);
    const std::optional<QString> previous = stateValue(m_local, kAccount);
    // At the first attachment there is no previous value: the account is noted and nothing else
    // changes. Attaching the same account again writes nothing.
    if (previous != account) {
        setState(m_local, kAccount, account);
        // The first account keeps what was decided at the opening; another one has none of this
        // library. Nothing is imported from it before the library is sent, so the library is this
        // file's rows only.
        if (previous && !previous->isEmpty()) {
            // The old number counts another account's sequence. Kept, it would make the import
            // pass over records of the new account with lower numbers.
            setState(m_local, kSeenSequence, QStringLiteral("0"));
            decideWholeLibraryExport();
        }
    }
    transaction.commit();
}

// Export.

QJsonObject MirrorSync::recordOf(
    const EntityColumns& table, SqliteStatement& row, const QSet<QString>* only, Outgoing& outgoing)
{
    // `row` must stand on a row read with `table.select`, since columns are found by position.
    // `only` limits the record to the named properties, and null means all of them. Images met on
    // the way are noted in `outgoing`, so the record must be sent with that same object.
    QJsonObject properties;
    const EntityDescription& entity = *table.entity;
    for (int i = 0; i < entity.attributes.size(); ++i) {
        if (!only || only->contains(entity.attributes[i].name))
            properties.insert(entity.attributes[i].name,
                encodeColumn(entity.attributes[i], row, i + 1, &outgoing.assets, &outgoing.inlineAssets));
    }
    const std::int64_t key = row.columnInt(0);
    for (int k = 0; k < table.keyRelationships.size(); ++k) {
        const RelationshipDescription& relationship = entity.relationships[table.keyRelationships[k]];
        if (only && !only->contains(relationship.name))
            continue;
        // For an entity with 3 attributes, the second key column (k = 1) is column 1 + 3 + 1 = 5.
        const int column = 1 + static_cast<int>(entity.attributes.size()) + k;
        // Stays null both for an unset link and for one whose target row is not found.
        QJsonValue target = QJsonValue::Null;
        if (!row.isNull(column)) {
            // A pk has meaning only inside this file, so a link travels as the id of its target.
            SqliteStatement lookup = m_local.prepare(
                QStringLiteral("SELECT \"id\" FROM %1 WHERE pk = ?").arg(q(relationship.destinationEntity)));
            lookup.bindInt(1, row.columnInt(column));
            if (lookup.step())
                target = lookup.columnText(0);
        }
        properties.insert(relationship.name, target);
    }
    const ObjectModel& model = m_store->model();
    for (int r : table.ownedJoins) {
        const RelationshipDescription& relationship = entity.relationships[r];
        if (only && !only->contains(relationship.name))
            continue;
        const QString join = PersistentStore::joinTable(model, entity, relationship);
        // Sorted by id so that the same set of links gives the same JSON array. The join table's
        // two columns carry the names of the two entities.
        SqliteStatement links = m_local.prepare(
            QStringLiteral("SELECT d.\"id\" FROM %1 j JOIN %2 d ON d.pk = j.%3 "
                           "WHERE j.%4 = ? ORDER BY d.\"id\"")
                .arg(q(join), q(relationship.destinationEntity), q(relationship.destinationEntity), q(entity.name)));
        links.bindInt(1, key);
        QJsonArray ids;
        while (links.step())
            ids.append(links.columnText(0));
        // The array is the complete set of links and replaces the receiver's set. An object
        // without links sends an empty array, which clears them there.
        properties.insert(relationship.name, ids);
    }
    return properties;
}

std::optional<SqliteStatement> MirrorSync::currentRow(const EntityColumns& table, const QString& id)
{
    // Where several rows share an id, the lowest pk stands for the object; `firstKey` and the
    // library export choose the same one. The statement is returned standing on the row, so the
    // caller reads its columns directly.
    SqliteStatement row = m_local.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE \"id\" = ? ORDER BY pk LIMIT 1")
                                              .arg(table.select, q(table.entity->name)));
    row.bindText(1, id);
    if (!row.step())
        return std::nullopt;
    return row;
}

namespace {

// The properties of `names` that travel: attributes and the relationships kept on this side.
QSet<QString> exportable(const EntityDescription& entity, const QList<int>& relationships, const QSet<QString>& names)
{
    // The history may also name relationships that are kept on the other side. They drop out here,
    // and when nothing remains the callers send no record.
    QSet<QString> kept;
    for (const auto& attribute : entity.attributes) {
        if (names.contains(attribute.name))
            kept.insert(attribute.name);
    }
    for (int r : relationships) {
        if (names.contains(entity.relationships[r].name))
            kept.insert(entity.relationships[r].name);
    }
    return kept;
}

} // namespace

bool MirrorSync::needsWholeLibraryExport()
{
    return stateNumber(m_local, kBaselineDone) == 0;
}

bool MirrorSync::hasPendingExport()
{
    if (needsWholeLibraryExport())
        return true;
    if (m_local.queryInt(QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1)").arg(q(kRefusedTable))))
        return true;
    // A looks-only question to the local file; the server is not asked. The test for NULL is
    // needed because in SQL a comparison with NULL is not true, so changes without a context name
    // would be missed. Imported changes do not count as pending.
    SqliteStatement statement = m_local.prepare(
        QStringLiteral("SELECT 1 FROM %1 WHERE changeId > ? AND (contextName IS NULL OR contextName != ?) LIMIT 1")
            .arg(historyTable()));
    statement.bindInt(1, stateNumber(m_local, kExportedChange));
    statement.bindText(2, importContextName());
    return statement.step();
}

int MirrorSync::exportPending(pg::Connection& server)
{
    try {
        // Gives the number of transactions handed to the server, including those it turned out to
        // hold already.
        return exportOnce(server);
    } catch (const InstallationCopied&) {
        // This file is a copy of another installation's (a restored backup, say): from now on it
        // is an installation of its own, and sends its whole library again.
        SqliteTransaction transaction(m_local, SqliteTransaction::Kind::immediate);
        // The server side was rolled back before the exception arrived here. The new identity is
        // committed before the second attempt, so a crash in between does not bring the old one
        // back. Seen sequence and cursor return to 0 because both described the other
        // installation's progress.
        m_installation = QUuid::createUuid();
        setState(m_local, kInstallation, m_installation.toString(QUuid::WithoutBraces));
        restartLibraryExport(m_local, true);
        setState(m_local, kSeenSequence, QStringLiteral("0"));
        setExportedChange(m_local, 0);
        transaction.commit();
        return exportOnce(server);
    }
}

int MirrorSync::exportOnce(pg::Connection& server)
{
    // The order matters. Finishing the library sets the cursor from which the history goes on, and
    // records refused by either of them are already waiting when the refused round starts.
    int committed = exportLibrary(server);
    committed += exportHistory(server);
    committed += exportRefused(server);
    return committed;
}

bool MirrorSync::readLibraryBatch(Outgoing& outgoing)
{
    // One read transaction gives all the queries below the same state of the file, even if another
    // connection saves meanwhile.
    SqliteTransaction snapshot(m_local, SqliteTransaction::Kind::deferred);
    std::optional<QString> nonce = stateValue(m_local, kBaselineNonce);
    if (!nonce || nonce->isEmpty())
        nonce = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const std::optional<QString> baselineChange = stateValue(m_local, kBaselineChange);
    // Fixed by the first batch and kept for the rest. If the first batch sees change 400 as the
    // last, the deletions of the library reach up to 400, and from 401 on the history is sent
    // transaction by transaction.
    outgoing.lastChange = baselineChange ? baselineChange->toLongLong() : lastHistoryChange(m_local);
    const qint64 batch = stateNumber(m_local, kBaselineBatch);
    const LibraryPosition start
        = LibraryPosition::parse(stateValue(m_local, kBaselineStart)).value_or(LibraryPosition {});
    const std::optional<LibraryPosition> end = LibraryPosition::parse(stateValue(m_local, kBaselineEnd));
    // Batch 0 is local transaction 0, batch 3 is -3.
    outgoing.localTransaction = -batch;
    outgoing.fingerprint = QStringLiteral("library:%1:%2").arg(*nonce).arg(batch);
    outgoing.yieldsToServer = true;

    // Up to the end noted for this batch, or as far as the batch's bounds allow.
    LibraryPosition last = start;
    bool full = false;
    for (int position = 0; position < static_cast<int>(m_libraryOrder.size()); ++position) {
        const EntityColumns* table = m_libraryOrder[position];
        // Passes over tables finished by earlier batches, tables beyond the noted end, and the
        // rest once the batch is full.
        if (position < start.table || (end && position > end->table) || full)
            continue;
        const int idColumn = 1 + table->entity->attributeIndex(QStringLiteral("id"));
        // Without an "id" attribute the rows have no name the server could know them by, so the
        // entity is left out.
        if (idColumn < 1)
            continue;
        const bool endsHere = end && position == end->table;
        // Objects that share an id are one record; the first is it.
        SqliteStatement rows = m_local.prepare(
            QStringLiteral("SELECT %1 FROM %2 t WHERE pk > ?%3 AND NOT EXISTS "
                           "(SELECT 1 FROM %2 e WHERE e.\"id\" = t.\"id\" AND e.pk < t.pk) "
                           "ORDER BY pk")
                .arg(table->select, q(table->entity->name), endsHere ? QStringLiteral(" AND pk <= ?") : QString()));
        // The key applies only to the table where the last batch stopped; later tables are read
        // from their beginning. With a start of 2:900, table 2 goes on above pk 900 and table 3
        // starts above 0.
        rows.bindInt(1, position == start.table ? start.key : 0);
        if (endsHere)
            rows.bindInt(2, end->key);
        while (rows.step()) {
            const QString id = rows.columnText(idColumn);
            // Moved also for a row with an empty id, which sends nothing, so that the next batch
            // does not meet it again.
            last = { position, rows.columnInt(0) };
            if (!id.isEmpty())
                outgoing.add(outgoing.full, table->entity->name, id, recordOf(*table, rows, nullptr, outgoing));
            // Images that will be read from files are measured apart from those already in memory,
            // because `uploadAssets` loads files one at a time.
            qint64 fileBytes = 0;
            for (auto asset = outgoing.assets.constBegin(); asset != outgoing.assets.constEnd(); ++asset)
                fileBytes += outgoing.inlineAssets.contains(asset.key()) ? 0 : asset.value();
            qint64 memoryBytes = outgoing.bytes;
            for (const QByteArray& bytes : std::as_const(outgoing.inlineAssets))
                memoryBytes += bytes.size();
            // Tested after the row is added, so a single record larger than the bounds still goes,
            // and each batch makes progress. With a noted end the bounds are ignored: a repeated
            // batch must cover the same range as the first time.
            if (!end
                && (outgoing.size() >= kBatchRecords || memoryBytes >= kBatchBytes || fileBytes >= kBatchFileBytes)) {
                full = true;
                break;
            }
        }
        // This table is used up, so the position moves to the start of the next one: after table 2
        // it is 3:0.
        if (!full && !end)
            last = { position + 1, 0 };
    }
    // Then the records this file deleted: where the account still holds them, the newer side wins.
    const int deletions = static_cast<int>(m_libraryOrder.size());
    // Entered only after the tables are done within this batch's limits, and, when repeating a
    // batch, only if its noted end reaches into the deletions.
    if (!full && start.table <= deletions && (!end || end->table >= deletions)) {
        const bool endsHere = end && end->table == deletions;
        SqliteStatement deleted
            = m_local.prepare(QStringLiteral(
                "SELECT changeId, entity, objectId, timestamp FROM %1 WHERE changeType = ? AND objectId IS NOT NULL "
                "AND (contextName IS NULL OR contextName != ?) AND changeId > ? AND changeId <= ?%2 ORDER BY changeId")
                                  .arg(historyTable(), endsHere ? QStringLiteral(" AND changeId <= ?") : QString()));
        deleted.bindText(1, kDelete);
        deleted.bindText(2, importContextName());
        // In this stage the key is a changeId, so a batch that ended at change 120 goes on with
        // the next deletion after 120.
        deleted.bindInt(3, start.table == deletions ? start.key : 0);
        deleted.bindInt(4, outgoing.lastChange);
        if (endsHere)
            deleted.bindInt(5, end->key);
        QSet<ObjectKey> seen;
        while (deleted.step()) {
            last = { deletions, deleted.columnInt(0) };
            const ObjectKey object { deleted.columnText(1), deleted.columnText(2) };
            const EntityColumns* table = findColumns(object.first);
            // Left out are entities the model does not know, objects already taken into this
            // batch, and objects that exist again under the same id, whose rows went with the
            // tables.
            if (!table || seen.contains(object) || currentRow(*table, object.second))
                continue;
            seen.insert(object);
            // The time of the deletion goes along for `yieldToServerState`, which compares it with
            // the time of the server's record.
            outgoing.add(outgoing.tombstones, object.first, object.second, {}, deleted.columnInt(3));
            if (!end && outgoing.size() >= kBatchRecords) {
                full = true;
                break;
            }
        }
        // A start beyond the deletions makes the next call find nothing and return false, which
        // ends the export.
        if (!full && !end)
            last = { deletions + 1, 0 };
    }
    // Rows may have disappeared since the first attempt, so the last one read is not a reliable
    // end. The noted one is.
    if (end)
        last = *end;
    // A batch can be empty and still have moved, for instance over tables without rows. It has to
    // be reported, or the caller would take the export for finished.
    const bool any = !outgoing.isEmpty() || last.text() != start.text();
    // The reading transaction must end before the writing one begins, since SQLite does not nest
    // transactions on one connection.
    snapshot.commit();
    if (!any)
        return false;
    // Noted before it is sent: sent again after a crash, the batch ends at the same place.
    SqliteTransaction transaction(m_local, SqliteTransaction::Kind::immediate);
    setState(m_local, kBaselineNonce, *nonce);
    setState(m_local, kBaselineChange, QString::number(outgoing.lastChange));
    setState(m_local, kBaselineEnd, last.text());
    transaction.commit();
    return true;
}

int MirrorSync::exportLibrary(pg::Connection& server)
{
    int committed = 0;
    while (needsWholeLibraryExport()) {
        Outgoing outgoing;
        // Each turn reads a batch and notes its end, sends it, and then confirms it. A crash
        // before the confirmation repeats the batch under the same number and fingerprint, which
        // the server recognises.
        if (!readLibraryBatch(outgoing)) {
            // The whole library is on the server, and the history up to its start counts as sent.
            SqliteTransaction transaction(m_local, SqliteTransaction::Kind::immediate);
            // The change fixed by the first batch. If no batch was ever noted, nothing had to be
            // sent and the newest change serves instead.
            const qint64 last = stateValue(m_local, kBaselineChange)
                                    .value_or(QString::number(lastHistoryChange(m_local)))
                                    .toLongLong();
            setState(m_local, kBaselineDone, QStringLiteral("1"));
            for (const QString& key : { kBaselineChange, kBaselineBatch, kBaselineStart, kBaselineEnd })
                clearState(m_local, key);
            // In the same transaction as the flag: a finished library with the cursor still at 0
            // would send the old history again.
            setExportedChange(m_local, last);
            transaction.commit();
            break;
        }
        // A batch that only moved the position costs no server transaction, but its end still has
        // to be confirmed below.
        if (!outgoing.isEmpty()) {
            send(server, outgoing);
            ++committed;
        }
        SqliteTransaction transaction(m_local, SqliteTransaction::Kind::immediate);
        // The end becomes the next start, the end is cleared and the number goes up, all at once.
        // After batch 4 ending at 2:900, the state says start 2:900, no end, batch 5.
        setState(m_local, kBaselineStart, stateValue(m_local, kBaselineEnd).value_or(QString()));
        clearState(m_local, kBaselineEnd);
        setState(m_local, kBaselineBatch, QString::number(stateNumber(m_local, kBaselineBatch) + 1));
        transaction.commit();
    }
    return committed;
}

bool MirrorSync::readLocalTransaction(qint64 cursor, Outgoing& outgoing, bool* onlyImported)
{
    SqliteTransaction snapshot(m_local, SqliteTransaction::Kind::deferred);
    // Finds the transaction that owns the first change after the cursor. No such change means that
    // the history is fully sent, and the caller's loop ends.
    SqliteStatement next
        = m_local.prepare(QStringLiteral("SELECT transactionId FROM %1 WHERE changeId > ? ORDER BY changeId LIMIT 1")
                              .arg(historyTable()));
    next.bindInt(1, cursor);
    if (!next.step())
        return false;
    outgoing.localTransaction = next.columnInt(0);
    SqliteStatement rows = m_local.prepare(QStringLiteral(
        "SELECT changeId, entity, objectId, changeType, changedProperties, contextName, timestamp FROM %1 "
        "WHERE transactionId = ? AND changeId > ? ORDER BY changeId")
                                               .arg(historyTable()));
    rows.bindInt(1, outgoing.localTransaction);
    rows.bindInt(2, cursor);
    QList<ObjectKey> order;
    QHash<ObjectKey, Touched> touched;
    *onlyImported = true;
    while (rows.step()) {
        outgoing.lastChange = std::max<qint64>(outgoing.lastChange, rows.columnInt(0));
        // Built again for each row, so the last row decides. Time and number of the last change
        // tell this transaction from one that got the same id in a copied file.
        outgoing.fingerprint = QStringLiteral("history:%1:%2").arg(rows.columnInt(6)).arg(outgoing.lastChange);
        // Imported changes and changes without an object id send nothing, but they have already
        // raised `lastChange`, so the cursor passes them.
        if (rows.columnText(5) == importContextName() || rows.isNull(2))
            continue;
        *onlyImported = false;
        const ObjectKey object { rows.columnText(1), rows.columnText(2) };
        // Objects keep the order of their first change; the hash alone would lose it.
        if (!touched.contains(object))
            order << object;
        Touched& change = touched[object];
        const QString type = rows.columnText(3);
        if (type == kInsert) {
            change.inserted = true;
        } else if (type == kUpdate && !rows.isNull(4)) {
            // The history keeps the names as one comma-separated text, so "title,author" notes two
            // properties. Several updates of one object add up to one set.
            for (const QString& property : rows.columnText(4).split(u',', Qt::SkipEmptyParts))
                change.properties.insert(property);
        }
    }
    for (const ObjectKey& object : order) {
        const EntityColumns* table = findColumns(object.first);
        if (!table)
            continue;
        const Touched& change = touched[object];
        // The object as it is now; gone means deleted, whatever came before in the transaction.
        std::optional<SqliteStatement> row = currentRow(*table, object.second);
        // Values come from the row as it is now, not as the transaction left it. A later edit may
        // therefore travel early and go once more with its own transaction, which changes nothing.
        if (!row) {
            outgoing.add(outgoing.tombstones, object.first, object.second, {});
        } else if (change.inserted) {
            outgoing.add(outgoing.full, object.first, object.second, recordOf(*table, *row, nullptr, outgoing));
        } else {
            const QSet<QString> names
                = exportable(*table->entity, table->keyRelationships + table->ownedJoins, change.properties);
            if (!names.isEmpty())
                outgoing.add(outgoing.partial, object.first, object.second, recordOf(*table, *row, &names, outgoing));
        }
    }
    snapshot.commit();
    return true;
}

int MirrorSync::exportHistory(pg::Connection& server)
{
    int committed = 0;
    for (;;) {
        Outgoing outgoing;
        bool onlyImported = true;
        if (!readLocalTransaction(stateNumber(m_local, kExportedChange), outgoing, &onlyImported))
            break;
        qint64 last = outgoing.lastChange;
        if (!onlyImported && !outgoing.isEmpty()) {
            // For a transaction sent before a crash, the server's stored last change comes back.
            // Taking the larger value keeps the cursor from falling behind what was just read.
            last = std::max(last, send(server, outgoing));
            ++committed;
        }
        // Also reached when nothing was sent. Without this step a transaction of imported changes
        // only would be read again forever.
        SqliteTransaction transaction(m_local, SqliteTransaction::Kind::immediate);
        setExportedChange(m_local, last);
        transaction.commit();
    }
    return committed;
}

// Adds the records that point at the row `key` of `target`, each with just the relationship that
// does so. `added` holds the objects already in the package: PostgreSQL rejects an INSERT with ON
// CONFLICT DO UPDATE that meets the same row twice in one statement.
void MirrorSync::addLinksTo(
    const EntityColumns& target, std::int64_t key, Outgoing& outgoing, QSet<QPair<QString, QString>>& added)
{
    const ObjectModel& model = m_store->model();
    for (const auto& table : m_columns) {
        const EntityDescription& entity = *table->entity;
        const int idColumn = 1 + entity.attributeIndex(QStringLiteral("id"));
        if (idColumn < 1)
            continue;
        // One counter runs over both lists, key columns first. With 2 key relationships, k = 0 and
        // 1 are key columns and k = 2 is the first join table.
        for (int k = 0; k < table->keyRelationships.size() + table->ownedJoins.size(); ++k) {
            const bool keyColumn = k < table->keyRelationships.size();
            const RelationshipDescription& relationship
                = entity.relationships[keyColumn ? table->keyRelationships[k]
                                                 : table->ownedJoins[k - table->keyRelationships.size()]];
            if (relationship.destinationEntity != target.entity->name)
                continue;
            // Both forms read `table.select`, so `recordOf` can take the rows either way; only the
            // test for the link differs.
            const QString sql = keyColumn
                ? QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                      .arg(table->select, q(entity.name), q(relationship.name))
                : QStringLiteral("SELECT %1 FROM %2 WHERE pk IN (SELECT %3 FROM %4 WHERE %5 = ?)")
                      .arg(table->select, q(entity.name), q(entity.name),
                          q(PersistentStore::joinTable(model, entity, relationship)),
                          q(relationship.destinationEntity));
            SqliteStatement rows = m_local.prepare(sql);
            rows.bindInt(1, key);
            const QSet<QString> only { relationship.name };
            while (rows.step()) {
                const ObjectKey object { entity.name, rows.columnText(idColumn) };
                if (object.second.isEmpty() || added.contains(object))
                    continue;
                added.insert(object);
                outgoing.add(outgoing.partial, object.first, object.second, recordOf(*table, rows, &only, outgoing));
            }
        }
    }
}

int MirrorSync::exportRefused(pg::Connection& server)
{
    // A round takes the records it sends before it sends them, so that sending it again after a
    // crash is the same round; a nonce tells it from a copied file's round of the same number.
    if (!m_local.queryInt(QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1)").arg(q(kRefusedTable))))
        return 0;
    const qint64 round = stateNumber(m_local, kRefusedRound);
    QString nonce = stateValue(m_local, kRefusedNonce).value_or(QString());
    {
        SqliteTransaction transaction(m_local, SqliteTransaction::Kind::immediate);
        SqliteStatement taken
            = m_local.prepare(QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1 WHERE round = ?)").arg(q(kRefusedTable)));
        taken.bindInt(1, round);
        taken.step();
        // Records that already carry this round's number were taken before an interruption, and
        // the same ones are sent again. Otherwise up to `kBatchRecords` waiting records are taken
        // now, and the rest stay for later rounds.
        if (!taken.columnInt(0)) {
            SqliteStatement take
                = m_local.prepare(QStringLiteral("UPDATE %1 SET round = ? WHERE rowid IN (SELECT rowid FROM %1 "
                                                 "WHERE round IS NULL ORDER BY entity, objectId LIMIT %2)")
                                      .arg(q(kRefusedTable))
                                      .arg(kBatchRecords));
            take.bindInt(1, round);
            take.run();
        }
        // Stored together with the choice of records, and reused until the round is finished.
        if (nonce.isEmpty()) {
            nonce = QUuid::createUuid().toString(QUuid::WithoutBraces);
            setState(m_local, kRefusedNonce, nonce);
        }
        transaction.commit();
    }

    // The records as they are now, merged into the server's like an edit: a deletion there wins.
    // The links to them go again too: they found no record where they arrived.
    Outgoing outgoing;
    QSet<ObjectKey> partial;
    bool any = false;
    {
        SqliteTransaction snapshot(m_local, SqliteTransaction::Kind::deferred);
        SqliteStatement refused
            = m_local.prepare(QStringLiteral("SELECT entity, objectId FROM %1 WHERE round = ?").arg(q(kRefusedTable)));
        refused.bindInt(1, round);
        while (refused.step()) {
            any = true;
            const ObjectKey object { refused.columnText(0), refused.columnText(1) };
            const EntityColumns* table = findColumns(object.first);
            if (!table)
                continue;
            std::optional<SqliteStatement> row = currentRow(*table, object.second);
            if (!row) {
                // Refused earlier and deleted here since, so the server gets the deletion instead.
                outgoing.add(outgoing.tombstones, object.first, object.second, {});
                continue;
            }
            if (!partial.contains(object)) {
                partial.insert(object);
                outgoing.add(outgoing.partial, object.first, object.second, recordOf(*table, *row, nullptr, outgoing));
            }
            addLinksTo(*table, row->columnInt(0), outgoing, partial);
        }
        snapshot.commit();
    }
    if (!any)
        return 0;
    // Round 0 is -1099511627776 and round 3 is -1099511627779, far below the numbers that library
    // batches reach.
    outgoing.localTransaction = kFirstRefusedRound - round;
    outgoing.fingerprint = QStringLiteral("refused:%1:%2").arg(nonce).arg(round);
    // A round covers no history of its own, so it reports the cursor as it stands, and the value
    // `send` returns is not used.
    outgoing.lastChange = stateNumber(m_local, kExportedChange);
    QList<ObjectKey> refusedAgain;
    send(server, outgoing, &refusedAgain);

    // What the server refused again waits for the next round.
    SqliteTransaction transaction(m_local, SqliteTransaction::Kind::immediate);
    // Must run before the DELETE below. A record refused again still carries this round's number,
    // because `keepRefused` ignores rows that exist; setting it back to NULL is what saves it from
    // being deleted as sent.
    SqliteStatement wait = m_local.prepare(
        QStringLiteral("UPDATE %1 SET round = NULL WHERE entity = ? AND objectId = ?").arg(q(kRefusedTable)));
    for (const ObjectKey& object : std::as_const(refusedAgain)) {
        wait.reset();
        wait.bindText(1, object.first);
        wait.bindText(2, object.second);
        wait.run();
    }
    SqliteStatement sent = m_local.prepare(QStringLiteral("DELETE FROM %1 WHERE round = ?").arg(q(kRefusedTable)));
    sent.bindInt(1, round);
    sent.run();
    // Number and nonce change in the same transaction that removes the sent records, so a crash
    // leaves either the old round complete or the next one not begun.
    setState(m_local, kRefusedRound, QString::number(round + 1));
    setState(m_local, kRefusedNonce, QString());
    transaction.commit();
    return 1;
}

qint64 MirrorSync::send(pg::Connection& server, Outgoing& outgoing, QList<ObjectKey>* refusedOut)
{
    try {
        // The quick way first, one statement for each kind of record. No local transaction is open
        // during the exchange, so a slow server does not hold the SQLite file locked.
        // InstallationCopied is no pg::Error and passes through to `exportPending`.
        return sendOnce(server, outgoing, Writing::together, nullptr);
    } catch (const pg::Error& error) {
        // With the connection gone it is unknown whether the commit arrived. The error goes up,
        // and the next export sends the same transaction again and learns the answer from the
        // server.
        if (!server.isOk())
            throw;
        // Refused with the connection up: again record by record, leaving out those refused.
        QList<ObjectKey> refused;
        // The first attempt was rolled back, so this one starts a new server transaction. It works
        // on `outgoing` as the first left it: a library batch may already have been reduced by
        // `yieldToServerState`.
        const qint64 last = sendOnce(server, outgoing, Writing::oneByOne, &refused);
        keepRefused(refused, error.message());
        if (refusedOut)
            *refusedOut = refused;
        return last;
    }
}

void MirrorSync::keepRefused(const QList<ObjectKey>& refused, const QString& reason)
{
    if (refused.isEmpty())
        return;
    SqliteTransaction transaction(m_local, SqliteTransaction::Kind::immediate);
    // A record that is already waiting, or belongs to the round being sent, keeps its row and its
    // round number.
    SqliteStatement keep = m_local.prepare(
        QStringLiteral("INSERT OR IGNORE INTO %1 (entity, objectId) VALUES (?, ?)").arg(q(kRefusedTable)));
    for (const ObjectKey& object : refused) {
        keep.reset();
        keep.bindText(1, object.first);
        keep.bindText(2, object.second);
        keep.run();
        m_store->reportOnce(QStringLiteral("CloudMirror refused ") + object.first + u' ' + object.second,
            QStringLiteral(
                "CloudMirror: the server refused the %1 record %2 (%3); it is sent again with a later export.")
                .arg(object.first, object.second, reason.section(u'\n', 0, 0).trimmed()));
    }
    transaction.commit();
}

// Commits the transaction on the server unless it is there already (sent before a crash); returns
// the last local change the server has for it. Notes the sequence of a transaction it commits.
qint64 MirrorSync::sendOnce(pg::Connection& server, Outgoing& outgoing, Writing writing, QList<ObjectKey>* refused)
{
    const QString installationText = m_installation.toString(QUuid::WithoutBraces);
    server.exec(QStringLiteral("BEGIN"));
    try {
        // The account row orders the account's writers: sequence numbers commit in their order.
        if (server.exec(kLockAccount).rows() == 0) {
            // The account may have no row yet, and another connection may be adding it at the same
            // moment. The insert then does nothing, and the second SELECT locks the row whoever
            // made it.
            server.exec(
                QStringLiteral("INSERT INTO ostrabel.accounts (owner) VALUES (current_user) ON CONFLICT DO NOTHING"));
            server.exec(kLockAccount);
        }
        // Asked under the lock, so another connection of this account that takes the same lock
        // cannot commit the same transaction between this question and the insert below.
        const pg::Result sent
            = server.exec(QStringLiteral("SELECT last_change, fingerprint FROM ostrabel.transactions "
                                         "WHERE owner = current_user AND installation = $1 AND local_transaction = $2"),
                { pg::Param::text(installationText), pg::Param::number(outgoing.localTransaction) });
        if (sent.rows() > 0) {
            // Same installation and number but a different fingerprint: the number was used for
            // other content. This also happens when the library export was restarted and the
            // account still holds a batch of that number from an earlier one.
            if (sent.text(0, 1) != outgoing.fingerprint)
                throw InstallationCopied();
            server.exec(QStringLiteral("COMMIT"));
            return sent.integer(0, 0);
        }
        if (outgoing.yieldsToServer)
            yieldToServerState(server, outgoing);
        if (outgoing.isEmpty()) {
            // Everything yielded to the server. Rolling back leaves no trace, and the caller moves
            // on as if it had been sent.
            server.exec(QStringLiteral("ROLLBACK"));
            return outgoing.lastChange;
        }
        // Raised while the row is locked, so numbers are given out and committed one after the
        // other: from 41 this transaction gets 42, and its records, its transaction row and its
        // notification all carry 42. A rollback gives the number back.
        const qint64 sequence
            = server
                  .exec(QStringLiteral("UPDATE ostrabel.accounts SET last_sequence = last_sequence + 1 "
                                       "WHERE owner = current_user RETURNING last_sequence"))
                  .integer(0, 0);
        server.exec(
            QStringLiteral("INSERT INTO ostrabel.transactions (sequence, installation, local_transaction, last_change, "
                           "fingerprint) VALUES ($1, $2, $3, $4, $5)"),
            { pg::Param::number(sequence), pg::Param::text(installationText),
                pg::Param::number(outgoing.localTransaction), pg::Param::number(outgoing.lastChange),
                pg::Param::text(outgoing.fingerprint) });
        // In the same transaction as the records, so no other installation can see a record of
        // this transaction before the images uploaded with it.
        uploadAssets(server, outgoing);
        // These become $2 and $3 of the record statements; `writeRecords` puts the JSON in front
        // as $1.
        const QList<pg::Param> recordParams { pg::Param::number(sequence), pg::Param::text(installationText) };
        if (!writeRecords(server, outgoing, recordParams, writing, refused)) {
            // The server refused every record: nothing of this transaction is worth a sequence.
            server.exec(QStringLiteral("ROLLBACK"));
            return outgoing.lastChange;
        }
        // PostgreSQL delivers a notification only when its transaction commits, so a listener that
        // is woken up finds the records. The payload is installation:sequence, which names the
        // sender.
        server.exec(QStringLiteral("SELECT pg_catalog.pg_notify($1, $2)"),
            { pg::Param::text(m_channel), pg::Param::text(installationText + u':' + QString::number(sequence)) });
        server.exec(QStringLiteral("COMMIT"));
        // Only after the commit, since a number that was rolled back is given out again to the
        // next transaction.
        m_sentSequences.insert(sequence);
        return outgoing.lastChange;
    } catch (...) {
        rollbackQuietly(server);
        throw;
    }
}

// Reduces a library batch to what the account lacks or what is newer here. Full records the server
// does not have stay; those it has become partial records with the changes made here later, or
// drop out; deletions stay only where they are newer than the server's record. It reads under the
// account lock taken by `sendOnce`.
void MirrorSync::yieldToServerState(pg::Connection& server, Outgoing& outgoing)
{
    if (outgoing.full.isEmpty() && outgoing.tombstones.isEmpty())
        return;
    QByteArray keys("[");
    for (const auto& entry : outgoing.full + outgoing.tombstones) {
        if (QUuid::fromString(entry.id).isNull())
            continue; // no record of the server's has it; the server refuses the record itself
        if (keys.size() > 1)
            keys += ',';
        keys += compactJson(QJsonObject { { kEntityField, entry.entity }, { kObjectIdField, entry.id } });
    }
    keys += ']';
    // The moment each record the account holds was last written there.
    const pg::Result held = server.exec(
        QStringLiteral("SELECT r.entity, r.object_id::pg_catalog.text, "
                       "(pg_catalog.date_part('epoch', t.committed_at) * 1000)::pg_catalog.int8, r.deleted "
                       "FROM ostrabel.records r LEFT JOIN ostrabel.transactions t ON t.owner = r.owner AND t.sequence "
                       "= r.sequence "
                       "WHERE r.owner = current_user AND (r.entity, r.object_id) IN (SELECT k.entity, k.object_id FROM "
                       "pg_catalog.jsonb_to_recordset($1::pg_catalog.jsonb) AS k(entity pg_catalog.text, object_id "
                       "pg_catalog.uuid))"),
        { pg::Param::text(keys) });
    // In milliseconds since the epoch, like the timestamps of the local history, so the two can be
    // compared directly.
    QHash<ObjectKey, qint64> writtenAt;
    QSet<ObjectKey> deletedThere;
    for (int row = 0; row < held.rows(); ++row) {
        // Brought to the canonical spelling, or the keys would not match those of the local
        // entries.
        const ObjectKey object { held.text(row, 0), canonicalId(held.text(row, 1)) };
        // Without a transaction row the time is unknown. 0 makes the local changes count as newer.
        writtenAt.insert(object, held.isNull(row, 2) ? 0 : held.integer(row, 2));
        if (held.text(row, 3) == QLatin1String("t"))
            deletedThere.insert(object);
    }
    // A deletion of this file's goes where the server's record is older than it; one the server
    // does not have needs no tombstone.
    QList<Outgoing::Entry> tombstones;
    for (const auto& entry : std::as_const(outgoing.tombstones)) {
        const ObjectKey object { entry.entity, entry.id };
        const auto written = writtenAt.constFind(object);
        // If the server's record was written at 1000, a deletion here at 1500 goes and one at 900
        // is dropped. A record already deleted there needs no second tombstone.
        if (written != writtenAt.constEnd() && !deletedThere.contains(object) && *written < entry.changedAt)
            tombstones << entry;
    }
    outgoing.tombstones = tombstones;
    // The account holds none of these records, so the full ones all go as they are.
    if (held.rows() == 0)
        return;

    // What this file changed after the server's record was written, by its own history.
    QHash<ObjectKey, Pending> newer;
    SqliteStatement history
        = m_local.prepare(QStringLiteral("SELECT entity, objectId, timestamp, changeType, changedProperties FROM %1 "
                                         "WHERE objectId IS NOT NULL AND (contextName IS NULL OR contextName != ?)")
                              .arg(historyTable()));
    history.bindText(1, importContextName());
    while (history.step()) {
        const ObjectKey object { history.columnText(0), history.columnText(1) };
        const auto written = writtenAt.constFind(object);
        // Only changes strictly later than the server's write matter. An equal time counts for the
        // server.
        if (written == writtenAt.constEnd() || history.columnInt(2) <= *written)
            continue;
        Pending& change = newer[object];
        if (history.columnText(3) != kUpdate)
            change.all = true;
        else if (!history.isNull(4))
            for (const QString& property : history.columnText(4).split(u',', Qt::SkipEmptyParts))
                change.properties.insert(property);
    }

    QList<Outgoing::Entry> kept;
    for (const auto& entry : std::as_const(outgoing.full)) {
        const ObjectKey object { entry.entity, entry.id };
        if (!writtenAt.contains(object)) {
            kept << entry; // the server does not have it
            continue;
        }
        const auto change = newer.constFind(object);
        const EntityColumns* table = findColumns(entry.entity);
        // Nothing was changed here since the server's write, so the server's version stands and
        // reaches this file through the import.
        if (change == newer.constEnd() || !table)
            continue;
        std::optional<SqliteStatement> row = currentRow(*table, entry.id);
        if (!row)
            continue;
        // Merged like an edit, so that a deletion on the server stays one.
        if (change->all) {
            outgoing.add(outgoing.partial, entry.entity, entry.id, recordOf(*table, *row, nullptr, outgoing));
        } else {
            const QSet<QString> names
                = exportable(*table->entity, table->keyRelationships + table->ownedJoins, change->properties);
            if (!names.isEmpty())
                outgoing.add(outgoing.partial, entry.entity, entry.id, recordOf(*table, *row, &names, outgoing));
        }
    }
    // Replaced only at the end, because the loop above reads the old list.
    outgoing.full = kept;
}

void MirrorSync::uploadAssets(pg::Connection& server, const Outgoing& outgoing)
{
    if (outgoing.assets.isEmpty())
        return;
    const std::shared_ptr<const ExternalDataStore> external = m_store->externalData();
    QStringList digests;
    for (auto it = outgoing.assets.constBegin(); it != outgoing.assets.constEnd(); ++it)
        digests << QString::fromLatin1(it.key().toHex());
    // Asking first avoids reading and sending images the account already has. The digests go as
    // one comma-separated text of hex, which the server splits again.
    const pg::Result present = server.exec(
        QStringLiteral(
            "SELECT pg_catalog.encode(sha256, 'hex') FROM ostrabel.assets WHERE owner = current_user AND sha256 IN "
            "(SELECT pg_catalog.decode(d, 'hex') FROM pg_catalog.unnest(pg_catalog.string_to_array($1, ',')) AS d)"),
        { pg::Param::text(digests.join(u',')) });
    QSet<QString> there;
    for (int row = 0; row < present.rows(); ++row)
        there.insert(present.text(row, 0));
    for (auto it = outgoing.assets.constBegin(); it != outgoing.assets.constEnd(); ++it) {
        if (there.contains(QString::fromLatin1(it.key().toHex())))
            continue;
        // Bytes that were held in a row come from memory; an empty result means that the image has
        // to be looked for in the external store.
        QByteArray bytes = outgoing.inlineAssets.value(it.key());
        if (bytes.isEmpty()) {
            // Only what this file holds: a page still to fetch is on the server already.
            if (!external->contains(it.key(), it.value()))
                continue;
            // One image in memory at a time.
            bytes = external->read(it.key());
        }
        if (bytes.size() != it.value())
            continue; // not here either: the rows still name it
        // The digest identifies the content, so a row that is already there holds the same image
        // and can stay.
        server.exec(QStringLiteral(
                        "INSERT INTO ostrabel.assets (sha256, size, data) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING"),
            { pg::Param::bytes(it.key()), pg::Param::number(it.value()), pg::Param::bytes(bytes) });
    }
}

bool MirrorSync::writeRecords(pg::Connection& server, const Outgoing& outgoing, const QList<pg::Param>& recordParams,
    Writing writing, QList<ObjectKey>* refused)
{
    // Each kind of entry with its statement: inserted records replace, edited ones merge, deleted
    // ones leave a tombstone.
    const std::pair<const QString*, const QList<Outgoing::Entry>*> kinds[] = { { &kUpsertRecords, &outgoing.full },
        { &kMergeRecords, &outgoing.partial }, { &kDeleteRecords, &outgoing.tombstones } };
    // Stays false when each record was refused, and `sendOnce` then rolls back instead of using up
    // a sequence.
    bool wrote = false;
    for (const auto& [statement, entries] : kinds) {
        if (entries->isEmpty())
            continue;
        if (writing == Writing::together) {
            server.exec(*statement, QList<pg::Param> { pg::Param::text(Outgoing::jsonArray(*entries)) } + recordParams);
            wrote = true;
            continue;
        }
        for (const auto& entry : *entries) {
            // In PostgreSQL an error spoils the whole transaction until a rollback. The savepoint
            // limits that to one record, so those written before it survive.
            server.exec(QStringLiteral("SAVEPOINT record"));
            try {
                server.exec(*statement,
                    QList<pg::Param> { pg::Param::text(QByteArray('[' + entry.json + ']')) } + recordParams);
                server.exec(QStringLiteral("RELEASE SAVEPOINT record"));
                wrote = true;
            } catch (const pg::Error&) {
                // A lost connection says nothing about this record, so it must not be listed as
                // refused.
                if (!server.isOk())
                    throw;
                server.exec(QStringLiteral("ROLLBACK TO SAVEPOINT record"));
                // `refused` must be given when writing one by one; the call that writes together
                // passes null and does not get here.
                refused->append({ entry.entity, entry.id });
            }
        }
    }
    return wrote;
}

// Import.

struct MirrorSync::ImportRound {
    struct Incoming {
        const EntityColumns* table;
        QString id;
        QJsonObject properties;
        bool deleted;
    };
    // One changed local row, as it will appear in the history.
    struct Written {
        QString entity;
        std::int64_t key;
        QString id;
        QString type;
        QStringList properties;
    };
    std::vector<Incoming> incoming;
    // Has the same length and order as `incoming`. An entry stays empty for a deleted record and
    // for one left to the local version, and `applyLinks` passes over those.
    std::vector<std::optional<std::int64_t>> keys; // each incoming record's row, once it has one
    qint64 newest = 0;
    QHash<ObjectKey, Pending> pending;
    std::vector<Written> written;
    // From table index and pk to the place in `written`, so that both passes add to the same
    // entry.
    QHash<QPair<int, std::int64_t>, std::size_t> writtenIndex;

    const Pending* pendingFor(const Incoming& record) const
    {
        // Null when this file has no unsent change to the record, in which case the server's
        // values are taken without further questions.
        const auto found = pending.constFind({ record.table->entity->name, record.id });
        return found == pending.constEnd() ? nullptr : &*found;
    }
    void noteWrite(
        const EntityColumns& table, std::int64_t key, const QString& id, const QString& type, const QString& property)
    {
        // The first write decides the type. A row inserted in the first pass and linked in the
        // second stays one "insert" entry, with the link's name among its properties.
        const QPair<int, std::int64_t> slot { table.index, key };
        auto found = writtenIndex.find(slot);
        if (found == writtenIndex.end()) {
            found = writtenIndex.insert(slot, written.size());
            written.push_back({ table.entity->name, key, id, type, {} });
        }
        if (!property.isEmpty() && !written[*found].properties.contains(property))
            written[*found].properties << property;
    }
};

namespace {

std::optional<std::int64_t> firstKey(SqliteConnection& local, const QString& entity, const QString& id)
{
    SqliteStatement lookup
        = local.prepare(QStringLiteral("SELECT pk FROM %1 WHERE \"id\" = ? ORDER BY pk LIMIT 1").arg(q(entity)));
    lookup.bindText(1, id);
    if (!lookup.step())
        return std::nullopt;
    return lookup.columnInt(0);
}

} // namespace

int MirrorSync::importChanges(pg::Connection& server)
{
    // A library that still has to go would take the imported rows along as its own.
    if (needsWholeLibraryExport())
        return 0;
    const qint64 seen = stateNumber(m_local, kSeenSequence);
    ImportRound round;
    // Done before the local transaction begins, so the file is not locked for writing while the
    // server answers.
    readIncoming(server, seen, round);
    if (round.newest == seen)
        return 0;
    // The write lock is taken before the unsent local changes are read. No other connection can
    // save between that reading and the writes, so no fresh edit is overwritten unnoticed.
    SqliteTransaction transaction(m_local, SqliteTransaction::Kind::immediate);
    readPendingLocalChanges(round);
    applyRows(round);
    applyLinks(round);
    recordImportedHistory(round);
    // Committed together with the rows. After a crash either both are there, or the same records
    // are read again.
    setState(m_local, kSeenSequence, QString::number(round.newest));
    transaction.commit();
    return static_cast<int>(round.written.size());
}

void MirrorSync::readIncoming(pg::Connection& server, qint64 seen, ImportRound& round)
{
    // The sequence seen last is excluded. A record carries only its latest state and sequence, so
    // several changes made on the server since then arrive as one.
    const pg::Result result = server.exec(
        QStringLiteral("SELECT entity, object_id::pg_catalog.text, properties::pg_catalog.text, deleted, sequence "
                       "FROM ostrabel.records WHERE owner = current_user AND sequence > $1 ORDER BY sequence"),
        { pg::Param::number(seen) });
    round.newest = seen;
    for (int row = 0; row < result.rows(); ++row) {
        round.newest = std::max(round.newest, result.integer(row, 4));
        const EntityColumns* table = findColumns(result.text(row, 0));
        if (!table)
            continue; // an entity of a later model
        round.incoming.push_back({ table, canonicalId(result.text(row, 1)),
            QJsonDocument::fromJson(result.bytes(row, 2)).object(), result.text(row, 3) == QLatin1String("t") });
    }
    // Parents first, so that most links find their targets in the first pass.
    std::stable_sort(round.incoming.begin(), round.incoming.end(),
        [](const ImportRound::Incoming& a, const ImportRound::Incoming& b) { return a.table->index < b.table->index; });
    // After sorting, because from here on the two lists are matched by position.
    round.keys.resize(round.incoming.size());
}

void MirrorSync::readPendingLocalChanges(ImportRound& round)
{
    SqliteStatement statement
        = m_local.prepare(QStringLiteral("SELECT entity, objectId, changeType, changedProperties FROM %1 "
                                         "WHERE changeId > ? AND (contextName IS NULL OR contextName != ?) "
                                         "AND objectId IS NOT NULL")
                              .arg(historyTable()));
    // Changes up to the cursor are on the server already, so its version of them may be taken.
    statement.bindInt(1, stateNumber(m_local, kExportedChange));
    statement.bindText(2, importContextName());
    while (statement.step()) {
        Pending& entry = round.pending[{ statement.columnText(0), statement.columnText(1) }];
        // An insert or a delete claims the whole record; an update claims just the properties it
        // names.
        if (statement.columnText(2) != kUpdate)
            entry.all = true;
        else if (!statement.isNull(3))
            for (const QString& property : statement.columnText(3).split(u',', Qt::SkipEmptyParts))
                entry.properties.insert(property);
    }
    // A record the server refused is still this file's to send, as it is here.
    SqliteStatement refused = m_local.prepare(QStringLiteral("SELECT entity, objectId FROM %1").arg(q(kRefusedTable)));
    // Marked as a whole, because which of its properties the server lacks is not known here.
    while (refused.step())
        round.pending[{ refused.columnText(0), refused.columnText(1) }].all = true;
}

// First pass: rows and their attributes.
void MirrorSync::applyRows(ImportRound& round)
{
    for (std::size_t n = 0; n < round.incoming.size(); ++n) {
        const ImportRound::Incoming& record = round.incoming[n];
        const EntityColumns& table = *record.table;
        const EntityDescription& entity = *table.entity;
        const Pending* local = round.pendingFor(record);
        // Handled before the local changes are looked at, so a deletion on the server wins over an
        // unsent edit here. All rows that share the id are removed.
        if (record.deleted) {
            SqliteStatement rows
                = m_local.prepare(QStringLiteral("SELECT pk FROM %1 WHERE \"id\" = ?").arg(q(entity.name)));
            rows.bindText(1, record.id);
            // The keys are collected first so that no row is deleted while the query over the same
            // table is still running.
            QList<std::int64_t> doomed;
            while (rows.step())
                doomed << rows.columnInt(0);
            for (std::int64_t key : doomed) {
                SqliteStatement remove
                    = m_local.prepare(QStringLiteral("DELETE FROM %1 WHERE pk = ?").arg(q(entity.name)));
                remove.bindInt(1, key);
                remove.run();
                round.noteWrite(table, key, record.id, kDelete, QString());
            }
            continue;
        }
        if (local && local->all)
            continue; // made or removed here since the last export: that export decides
        std::optional<SqliteStatement> row = currentRow(table, record.id);
        if (!row) {
            QStringList names;
            for (const auto& attribute : entity.attributes)
                names << q(attribute.name);
            // Only attributes are written here. Link targets may be records that come later in the
            // same round, so links wait for `applyLinks`.
            SqliteStatement insert = m_local.prepare(
                QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                    .arg(q(entity.name), names.join(u','), QStringList(names.size(), QStringLiteral("?")).join(u',')));
            for (int i = 0; i < entity.attributes.size(); ++i) {
                const AttributeDescription& attribute = entity.attributes[i];
                // A property the record does not carry takes the attribute's default, except the
                // id, which comes from the record's own key.
                if (record.properties.contains(attribute.name))
                    bindJson(insert, i + 1, attribute, record.properties.value(attribute.name));
                else if (attribute.name == QLatin1String("id"))
                    insert.bindText(i + 1, record.id);
                else
                    PersistentStore::bindPlain(insert, i + 1, attribute.defaultValue);
            }
            insert.run();
            round.keys[n] = m_local.lastInsertRowId();
            round.noteWrite(table, *round.keys[n], record.id, kInsert, QString());
            continue;
        }
        // Noted even if no attribute changes below, because the second pass still has links to
        // compare.
        round.keys[n] = row->columnInt(0);
        QStringList assignments;
        QList<int> changed;
        for (int i = 0; i < entity.attributes.size(); ++i) {
            const AttributeDescription& attribute = entity.attributes[i];
            // Properties missing from the record stay as they are, and those edited here but not
            // yet sent keep the local value. If the title was edited here and the server changes
            // title and year, only the year is taken.
            if (!record.properties.contains(attribute.name) || (local && local->covers(attribute.name)))
                continue;
            // Compared in the travelling form. Equal values are passed over, so a record coming
            // back unchanged causes neither a write nor a history entry. No images are collected
            // for this.
            if (encodeColumn(attribute, *row, i + 1, nullptr, nullptr) == record.properties.value(attribute.name))
                continue;
            assignments << q(attribute.name) + QStringLiteral(" = ?");
            changed << i;
        }
        if (changed.isEmpty())
            continue;
        SqliteStatement update = m_local.prepare(QStringLiteral("UPDATE %1 SET %2 WHERE pk = ?")
                                                     .arg(q(entity.name), assignments.join(QStringLiteral(", "))));
        // The values are bound in the order of `assignments`, and the pk takes the parameter after
        // the last one.
        int parameter = 1;
        for (int i : changed) {
            bindJson(update, parameter++, entity.attributes[i], record.properties.value(entity.attributes[i].name));
            round.noteWrite(table, *round.keys[n], record.id, kUpdate, entity.attributes[i].name);
        }
        update.bindInt(parameter, *round.keys[n]);
        update.run();
    }
}

// Second pass: links, now that every record of the round has its row.
void MirrorSync::applyLinks(ImportRound& round)
{
    const ObjectModel& model = m_store->model();
    for (std::size_t n = 0; n < round.incoming.size(); ++n) {
        const ImportRound::Incoming& record = round.incoming[n];
        if (record.deleted || !round.keys[n])
            continue;
        const EntityColumns& table = *record.table;
        const EntityDescription& entity = *table.entity;
        const Pending* local = round.pendingFor(record);
        // The row found or inserted by `applyRows` for the record at the same position.
        const std::int64_t key = *round.keys[n];
        for (int r : table.keyRelationships) {
            const RelationshipDescription& relationship = entity.relationships[r];
            if (!record.properties.contains(relationship.name) || (local && local->covers(relationship.name)))
                continue;
            const QJsonValue target = record.properties.value(relationship.name);
            std::optional<std::int64_t> targetKey;
            // JSON null leaves the key empty and clears the link. So does an id without a row in
            // this file.
            if (target.isString())
                targetKey = firstKey(m_local, relationship.destinationEntity, canonicalId(target.toString()));
            SqliteStatement current = m_local.prepare(
                QStringLiteral("SELECT %1 FROM %2 WHERE pk = ?").arg(q(relationship.name), q(entity.name)));
            current.bindInt(1, key);
            current.step();
            const std::optional<std::int64_t> stored
                = current.isNull(0) ? std::nullopt : std::optional<std::int64_t>(current.columnInt(0));
            if (stored == targetKey)
                continue;
            SqliteStatement update = m_local.prepare(
                QStringLiteral("UPDATE %1 SET %2 = ? WHERE pk = ?").arg(q(entity.name), q(relationship.name)));
            if (targetKey)
                update.bindInt(1, *targetKey);
            else
                update.bindNull(1);
            update.bindInt(2, key);
            update.run();
            round.noteWrite(table, key, record.id, kUpdate, relationship.name);
        }
        for (int r : table.ownedJoins) {
            const RelationshipDescription& relationship = entity.relationships[r];
            if (!record.properties.contains(relationship.name) || (local && local->covers(relationship.name)))
                continue;
            // Targets that have no row here are left out, since a join row needs a local pk on
            // both sides.
            QSet<std::int64_t> wanted;
            for (const QJsonValue& id : record.properties.value(relationship.name).toArray()) {
                if (const auto target = firstKey(m_local, relationship.destinationEntity, canonicalId(id.toString())))
                    wanted.insert(*target);
            }
            const QString join = q(PersistentStore::joinTable(model, entity, relationship));
            const QString own = q(entity.name);
            const QString other = q(relationship.destinationEntity);
            SqliteStatement current
                = m_local.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(other, join, own));
            current.bindInt(1, key);
            QSet<std::int64_t> stored;
            while (current.step())
                stored.insert(current.columnInt(0));
            // Compared as sets, so the order in the record does not matter and an unchanged set
            // writes nothing.
            if (stored == wanted)
                continue;
            // The whole set is replaced: from stored {1, 2} to wanted {2, 3}, both old rows go and
            // two new ones are added.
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
            round.noteWrite(table, key, record.id, kUpdate, relationship.name);
        }
    }
}

// In the history as another author's, so that the store announces them as remote changes and the
// export leaves them out.
void MirrorSync::recordImportedHistory(const ImportRound& round)
{
    // Without this check a round that changed no row would still compute a transaction number for
    // nothing.
    if (round.written.empty())
        return;
    // One number for the whole round, the next free one. The caller's write transaction keeps
    // other connections from taking the same.
    const std::int64_t historyTransaction
        = m_local.queryInt(QStringLiteral("SELECT coalesce(max(transactionId), 0) + 1 FROM %1").arg(historyTable()));
    SqliteStatement history
        = m_local.prepare(QStringLiteral("INSERT INTO %1 (transactionId, timestamp, author, contextName, entity, "
                                         "objectKey, objectId, changeType, changedProperties) "
                                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
                              .arg(historyTable()));
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    for (const ImportRound::Written& change : round.written) {
        history.reset();
        history.bindInt(1, historyTransaction);
        history.bindInt(2, now);
        history.bindText(3, m_store->author() + QStringLiteral("/mirror"));
        // This is the mark that the export's queries and `readPendingLocalChanges` look for.
        // Without it the imported rows would be sent back to the server as local edits.
        history.bindText(4, importContextName());
        history.bindText(5, change.entity);
        history.bindInt(6, change.key);
        history.bindText(7, change.id);
        history.bindText(8, change.type);
        // NULL, not an empty text, for entries that name no properties, such as deletions.
        if (change.properties.isEmpty())
            history.bindNull(9);
        else
            history.bindText(9, change.properties.join(u','));
        history.run();
    }
}
