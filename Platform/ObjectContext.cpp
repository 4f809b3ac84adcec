#include "Platform/ObjectContext.h"

#include "Platform/StoreNotificationCenter.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <optional>

namespace {

constexpr int kChunk = 500;
constexpr std::int64_t kPruneEvery = 100; // transactions between prunings of the change history

QString q(const QString& identifier)
{
    return PersistentStore::quoted(identifier);
}

QString placeholders(qsizetype count)
{
    QStringList marks;
    marks.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(u',');
}

std::optional<QUuid> objectId(const ManagedObject& object)
{
    if (!object.entity().attribute(QStringLiteral("id")))
        return std::nullopt;
    return object.uuidValue(QStringLiteral("id"));
}

} // namespace

Predicate Predicate::equalTo(const QString& attribute, AttributeValue value)
{
    return Predicate { Kind::equalTo, attribute, { std::move(value) } };
}

Predicate Predicate::in(const QString& attribute, QList<AttributeValue> values)
{
    return Predicate { Kind::in, attribute, std::move(values) };
}

Predicate Predicate::equalToIgnoringCaseAndDiacritics(const QString& attribute, const QString& text)
{
    return Predicate { Kind::equalToIgnoringCaseAndDiacritics, attribute, { AttributeValue(text) } };
}

ObjectContext::ObjectContext(std::shared_ptr<PersistentStore> store, Kind kind, SqliteConnection* mainConnection)
    : m_store(std::move(store))
    , m_kind(kind)
    , m_mainConnection(mainConnection)
{
    if (m_store)
        m_entities.resize(static_cast<std::size_t>(m_store->model().entities().size()));
}

ObjectContext::~ObjectContext() = default;

void ObjectContext::requireStore() const
{
    if (!m_store || (m_kind == Kind::main && !m_mainConnection))
        throw PersistentStore::notLoadedError();
}

void ObjectContext::openBackgroundConnection()
{
    requireStore();
    m_backgroundConnection = m_store->openConnection();
}

void ObjectContext::closeBackgroundConnection()
{
    m_transaction.reset();
    m_backgroundConnection.reset();
}

SqliteConnection& ObjectContext::connection()
{
    requireStore();
    if (m_kind == Kind::main)
        return *m_mainConnection;
    if (!m_backgroundConnection)
        throw ObjectStoreError(QStringLiteral("A background context is used outside of perform."));
    beginWorkIfNeeded();
    return *m_backgroundConnection;
}

void ObjectContext::beginWorkIfNeeded()
{
    // A background context holds the write lock from its first read to its save, so that what it
    // read is what it writes over.
    if (m_kind == Kind::background && !m_transaction) {
        m_transaction
            = std::make_unique<SqliteTransaction>(*m_backgroundConnection, SqliteTransaction::Kind::immediate);
        m_backgroundConnection->exec(QStringLiteral("PRAGMA defer_foreign_keys = ON"));
    }
}

int ObjectContext::entityIndex(const QString& name) const
{
    const auto& entities = m_store->model().entities();
    for (int i = 0; i < entities.size(); ++i) {
        if (entities[i].name == name)
            return i;
    }
    throw ObjectStoreError(QStringLiteral("The model has no entity named %1.").arg(name));
}

QString ObjectContext::selectColumns(const EntityDescription& entity) const
{
    QStringList columns { QStringLiteral("pk") };
    for (const auto& attribute : entity.attributes)
        columns << q(attribute.name);
    for (const auto& relationship : entity.relationships) {
        if (PersistentStore::storesKeyColumn(m_store->model(), relationship))
            columns << q(relationship.name);
    }
    return columns.join(QStringLiteral(", "));
}

AttributeValue ObjectContext::readValue(const EntityDescription& entity, const AttributeDescription& attribute,
    SqliteStatement& statement, int column, QString* storedReference) const
{
    if (statement.isNull(column))
        return {};
    // A damaged stored value loads as absent (or, where the attribute needs a value, as its default),
    // reported once, rather than as a value that is not one.
    const auto damaged = [&](const QString& what) -> AttributeValue {
        return m_store->damagedValue(entity, attribute, statement.columnInt(0), what);
    };
    switch (attribute.type) {
    case AttributeType::uuid: {
        const QString text = statement.columnText(column);
        const QUuid id = QUuid::fromString(text);
        if (id.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000"))
            return damaged(QStringLiteral("an unreadable identifier"));
        return id;
    }
    case AttributeType::date:
        return QDateTime::fromMSecsSinceEpoch(statement.columnInt(column), Qt::UTC);
    case AttributeType::string:
        return statement.columnText(column);
    case AttributeType::decimal: {
        const auto value = Decimal::fromString(statement.columnText(column));
        if (!value || value->isNaN())
            return damaged(QStringLiteral("an unreadable amount"));
        return *value;
    }
    case AttributeType::integer64:
        return std::int64_t(statement.columnInt(column));
    case AttributeType::doubleType:
        return statement.columnDouble(column);
    case AttributeType::boolean:
        return statement.columnInt(column) != 0;
    case AttributeType::binaryData: {
        QByteArray missing;
        if (std::optional<Blob> blob = m_store->storedBlob(statement, column, storedReference, &missing))
            return std::move(*blob);
        return damaged(QStringLiteral("a missing data file (%1)").arg(QString::fromLatin1(missing.toHex())));
    }
    }
    return {};
}

void ObjectContext::bindValue(SqliteStatement& statement, int index, const AttributeDescription& attribute,
    const AttributeValue& value, QString* reference, std::vector<PendingFile>* toStore) const
{
    reference->clear();
    if (attribute.type == AttributeType::binaryData && attribute.allowsExternalBinaryDataStorage) {
        if (const Blob* blob = std::get_if<Blob>(&value); blob && blob->size() > ExternalDataStore::kInlineLimit) {
            // New content goes to the disk while its digest, which names it, is computed.
            ExternalDataStore::StagedFile staged;
            if (!blob->knownSha256())
                staged = m_store->externalData()->stage(*blob);
            const QByteArray digest = blob->sha256();
            *reference = ExternalDataStore::reference(digest, blob->size());
            toStore->push_back({ digest, *blob, std::move(staged), index, reference });
            statement.bindText(index, *reference);
            return;
        }
    }
    PersistentStore::bindPlain(statement, index, value);
}

ManagedObject* ObjectContext::registerRow(int entityIndex, SqliteStatement& statement, bool refresh)
{
    const EntityDescription& entity = m_store->model().entities()[entityIndex];
    const std::int64_t key = statement.columnInt(0);
    auto& registry = m_entities[static_cast<std::size_t>(entityIndex)].byKey;
    ManagedObject* object = nullptr;
    if (auto found = registry.find(key); found != registry.end()) {
        object = found->second;
        if (!refresh)
            return object;
    } else {
        m_objects.push_back(std::unique_ptr<ManagedObject>(new ManagedObject(*this, entity, entityIndex)));
        object = m_objects.back().get();
        object->m_key = key;
        registry.emplace(key, object);
    }
    // Values that this context has not changed follow the store.
    int column = 1;
    for (int i = 0; i < entity.attributes.size(); ++i, ++column) {
        const auto slot = static_cast<std::size_t>(i);
        QString reference;
        AttributeValue value = readValue(entity, entity.attributes[i], statement, column, &reference);
        object->m_storedReferences[slot] = reference;
        if (!object->m_changed[slot])
            object->m_values[slot] = std::move(value);
    }
    for (int r = 0; r < entity.relationships.size(); ++r) {
        const auto slot = static_cast<std::size_t>(r);
        if (PersistentStore::storesKeyColumn(m_store->model(), entity.relationships[r])) {
            auto& toOne = object->m_toOne[slot];
            if (!toOne.changed) {
                toOne.key = statement.isNull(column) ? 0 : statement.columnInt(column);
                toOne.target = nullptr;
                toOne.resolved = false;
            }
            ++column;
        } else if (entity.relationships[r].isToMany && !object->m_toMany[slot].changed) {
            object->m_toMany[slot].loaded = false;
            object->m_toMany[slot].members.clear();
        }
    }
    return object;
}

ManagedObject* ObjectContext::objectForKey(int entityIndex, std::int64_t key)
{
    auto& registry = m_entities[static_cast<std::size_t>(entityIndex)].byKey;
    if (auto found = registry.find(key); found != registry.end())
        return found->second;
    const EntityDescription& entity = m_store->model().entities()[entityIndex];
    SqliteStatement statement = connection().prepare(
        QStringLiteral("SELECT %1 FROM %2 WHERE pk = ?").arg(selectColumns(entity), q(entity.name)));
    statement.bindInt(1, key);
    return statement.step() ? registerRow(entityIndex, statement, false) : nullptr;
}

QList<ManagedObject*> ObjectContext::fetch(const FetchRequest& request)
{
    requireStore();
    const int index = entityIndex(request.entityName);
    const EntityDescription& entity = m_store->model().entities()[index];
    SqliteConnection& db = connection();
    // The main context reads a fetch and its prefetches from one snapshot.
    std::optional<SqliteTransaction> snapshot;
    if (m_kind == Kind::main && !db.inTransaction())
        snapshot.emplace(db, SqliteTransaction::Kind::deferred);

    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(selectColumns(entity), q(entity.name));
    QList<AttributeValue> bound;
    if (const auto& predicate = request.predicate) {
        if (!entity.attribute(predicate->attribute))
            throw ObjectStoreError(
                QStringLiteral("The entity %1 has no attribute %2.").arg(entity.name, predicate->attribute));
        const QString column = q(predicate->attribute);
        switch (predicate->kind) {
        case Predicate::Kind::equalTo:
            if (predicate->values.isEmpty() || attribute::isNone(predicate->values.first())) {
                sql += QStringLiteral(" WHERE %1 IS NULL").arg(column);
            } else {
                sql += QStringLiteral(" WHERE %1 = ?").arg(column);
                bound << predicate->values.first();
            }
            break;
        case Predicate::Kind::in:
            sql += predicate->values.isEmpty()
                ? QStringLiteral(" WHERE 0")
                : QStringLiteral(" WHERE %1 IN (%2)").arg(column, placeholders(predicate->values.size()));
            bound << predicate->values;
            break;
        case Predicate::Kind::equalToIgnoringCaseAndDiacritics:
            sql += QStringLiteral(" WHERE fold_cd(%1) = fold_cd(?)").arg(column);
            bound << predicate->values.first();
            break;
        }
    }
    QStringList order;
    for (const auto& sort : request.sortDescriptors) {
        if (!entity.attribute(sort.attribute))
            throw ObjectStoreError(
                QStringLiteral("The entity %1 has no attribute %2.").arg(entity.name, sort.attribute));
        order << q(sort.attribute) + (sort.ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
    }
    order << QStringLiteral("pk ASC");
    sql += QStringLiteral(" ORDER BY ") + order.join(QStringLiteral(", "));

    SqliteStatement statement = db.prepare(sql);
    for (int i = 0; i < bound.size(); ++i)
        PersistentStore::bindPlain(statement, i + 1, bound[i]);
    QList<ManagedObject*> results;
    while (statement.step()) {
        ManagedObject* object = registerRow(index, statement, true);
        if (!object->isDeleted())
            results << object;
    }
    // Objects inserted in this context and not yet saved match too when they satisfy the predicate.
    for (const auto& owned : m_objects) {
        ManagedObject* object = owned.get();
        if (!object->m_inserted || object->m_deleted || object->m_entityIndex != index)
            continue;
        bool matches = true;
        if (const auto& predicate = request.predicate) {
            const AttributeValue& value = object->value(predicate->attribute);
            if (predicate->kind == Predicate::Kind::in)
                matches = predicate->values.contains(value);
            else if (predicate->kind == Predicate::Kind::equalTo)
                matches = !predicate->values.isEmpty() && value == predicate->values.first();
            else
                matches = false;
        }
        if (matches)
            results << object;
    }
    for (const QString& relationship : request.relationshipKeyPathsForPrefetching)
        prefetch(results, relationship);
    if (snapshot)
        snapshot->commit();
    return results;
}

void ObjectContext::faultToMany(ManagedObject* object, int relationshipIndex)
{
    if (object->m_key == 0) {
        completeToMany(object, relationshipIndex, {});
        return;
    }
    prefetch({ object }, object->entity().relationships[relationshipIndex].name);
}

void ObjectContext::completeToMany(ManagedObject* owner, int relationshipIndex, const QList<ManagedObject*>& stored)
{
    const RelationshipDescription& relationship = owner->entity().relationships[relationshipIndex];
    const int destination = entityIndex(relationship.destinationEntity);
    const EntityDescription& destinationEntity = m_store->model().entities()[destination];
    const RelationshipDescription* inverse = destinationEntity.relationship(relationship.inverseName);
    const int inverseIndex = static_cast<int>(inverse - destinationEntity.relationships.constData());
    QList<ManagedObject*> members;
    if (!inverse->isToMany) {
        // Stored members that still point here, and objects of this context that now do.
        auto pointsHere = [&](ManagedObject* candidate) {
            const auto& slot = candidate->m_toOne[static_cast<std::size_t>(inverseIndex)];
            if (slot.changed || slot.resolved)
                return slot.target == owner;
            return owner->m_key != 0 && slot.key == owner->m_key;
        };
        for (ManagedObject* candidate : stored) {
            if (pointsHere(candidate) && !members.contains(candidate))
                members << candidate;
        }
        for (ManagedObject* candidate : m_toOneChanges) {
            if (candidate->m_entityIndex == destination
                && candidate->m_toOne[static_cast<std::size_t>(inverseIndex)].changed
                && candidate->m_toOne[static_cast<std::size_t>(inverseIndex)].target == owner
                && !members.contains(candidate))
                members << candidate;
        }
    } else {
        members = stored;
        for (const LinkChange& change : m_linkChanges) {
            ManagedObject* other = nullptr;
            if (change.source == owner && change.relationshipIndex == relationshipIndex)
                other = change.target;
            else if (change.target == owner && change.source->m_entityIndex == destination
                && change.source->entity().relationships[change.relationshipIndex].name == relationship.inverseName)
                other = change.source;
            if (!other)
                continue;
            if (change.added && !members.contains(other))
                members << other;
            if (!change.added)
                members.removeAll(other);
        }
    }
    auto& slot = owner->m_toMany[static_cast<std::size_t>(relationshipIndex)];
    slot.members = members;
    slot.loaded = true;
}

void ObjectContext::prefetch(const QList<ManagedObject*>& objects, const QString& relationshipName)
{
    if (objects.isEmpty())
        return;
    const EntityDescription& entity = objects.first()->entity();
    const RelationshipDescription* relationship = entity.relationship(relationshipName);
    if (!relationship)
        throw ObjectStoreError(
            QStringLiteral("The entity %1 has no relationship %2.").arg(entity.name, relationshipName));
    const int relationshipIndex = static_cast<int>(relationship - entity.relationships.constData());
    if (!relationship->isToMany) {
        for (ManagedObject* object : objects)
            object->toOne(relationshipName);
        return;
    }
    QList<ManagedObject*> owners;
    for (ManagedObject* object : objects) {
        if (!object->m_toMany[static_cast<std::size_t>(relationshipIndex)].loaded)
            owners << object;
    }
    QHash<std::int64_t, QList<ManagedObject*>> stored;
    QList<std::int64_t> keys;
    for (ManagedObject* owner : owners) {
        if (owner->m_key)
            keys << owner->m_key;
    }
    const int destination = entityIndex(relationship->destinationEntity);
    const EntityDescription& destinationEntity = m_store->model().entities()[destination];
    const RelationshipDescription* inverse = destinationEntity.relationship(relationship->inverseName);
    SqliteConnection& db = connection();
    for (qsizetype start = 0; start < keys.size(); start += kChunk) {
        const QList<std::int64_t> chunk = keys.mid(start, kChunk);
        if (!inverse->isToMany) {
            const int keyColumn = [&] {
                int column = 1 + static_cast<int>(destinationEntity.attributes.size());
                for (const auto& r : destinationEntity.relationships) {
                    if (r.name == inverse->name)
                        return column;
                    if (PersistentStore::storesKeyColumn(m_store->model(), r))
                        ++column;
                }
                return column;
            }();
            SqliteStatement statement = db.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 IN (%4) ORDER BY pk")
                                                       .arg(selectColumns(destinationEntity), q(destinationEntity.name),
                                                           q(inverse->name), placeholders(chunk.size())));
            for (int i = 0; i < chunk.size(); ++i)
                statement.bindInt(i + 1, chunk[i]);
            while (statement.step()) {
                const std::int64_t ownerKey = statement.columnInt(keyColumn);
                stored[ownerKey] << registerRow(destination, statement, false);
            }
        } else {
            const QString join = PersistentStore::joinTable(m_store->model(), entity, *relationship);
            SqliteStatement links
                = db.prepare(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %1 IN (%4) ORDER BY %2")
                                 .arg(q(entity.name), q(destinationEntity.name), q(join), placeholders(chunk.size())));
            for (int i = 0; i < chunk.size(); ++i)
                links.bindInt(i + 1, chunk[i]);
            QList<QPair<std::int64_t, std::int64_t>> pairs;
            QList<std::int64_t> missing;
            auto& registry = m_entities[static_cast<std::size_t>(destination)].byKey;
            while (links.step()) {
                pairs.append({ links.columnInt(0), links.columnInt(1) });
                if (!registry.count(pairs.last().second) && !missing.contains(pairs.last().second))
                    missing << pairs.last().second;
            }
            for (qsizetype m = 0; m < missing.size(); m += kChunk) {
                const QList<std::int64_t> part = missing.mid(m, kChunk);
                SqliteStatement rows = db.prepare(
                    QStringLiteral("SELECT %1 FROM %2 WHERE pk IN (%3)")
                        .arg(selectColumns(destinationEntity), q(destinationEntity.name), placeholders(part.size())));
                for (int i = 0; i < part.size(); ++i)
                    rows.bindInt(i + 1, part[i]);
                while (rows.step())
                    registerRow(destination, rows, false);
            }
            for (const auto& [ownerKey, memberKey] : pairs) {
                if (auto found = registry.find(memberKey); found != registry.end())
                    stored[ownerKey] << found->second;
            }
        }
    }
    for (ManagedObject* owner : owners)
        completeToMany(owner, relationshipIndex, owner->m_key ? stored.value(owner->m_key) : QList<ManagedObject*>());
}

ManagedObject* ObjectContext::insertNewObject(const QString& entityName)
{
    requireStore();
    const int index = entityIndex(entityName);
    const EntityDescription& entity = m_store->model().entities()[index];
    m_objects.push_back(std::unique_ptr<ManagedObject>(new ManagedObject(*this, entity, index)));
    ManagedObject* object = m_objects.back().get();
    object->m_inserted = true;
    // Every attribute starts at the model's default; an inserted object writes all of them.
    for (int i = 0; i < entity.attributes.size(); ++i) {
        object->m_values[static_cast<std::size_t>(i)] = entity.attributes[i].defaultValue;
        object->m_changed[static_cast<std::size_t>(i)] = true;
    }
    for (int r = 0; r < entity.relationships.size(); ++r) {
        object->m_toOne[static_cast<std::size_t>(r)].resolved = true;
        object->m_toMany[static_cast<std::size_t>(r)].loaded = true;
    }
    return object;
}

void ObjectContext::recordLink(ManagedObject* source, int relationshipIndex, ManagedObject* target, bool added)
{
    m_linkChanges.push_back({ source, relationshipIndex, target, added });
}

void ObjectContext::deleteObject(ManagedObject* object)
{
    if (!object || object->m_deleted)
        return;
    object->m_deleted = true;
    const EntityDescription& entity = object->entity();
    for (int r = 0; r < entity.relationships.size(); ++r) {
        const RelationshipDescription& relationship = entity.relationships[r];
        const EntityDescription* destination = m_store->model().entity(relationship.destinationEntity);
        const RelationshipDescription* inverse = destination->relationship(relationship.inverseName);
        if (relationship.isToMany) {
            const QList<ManagedObject*> members = object->toMany(relationship.name);
            for (ManagedObject* member : members) {
                if (relationship.deleteRule == DeleteRule::cascade) {
                    deleteObject(member);
                } else if (!inverse->isToMany) {
                    member->setToOne(relationship.inverseName, nullptr);
                } else {
                    member->detach(member->relationshipIndex(relationship.inverseName), object);
                    recordLink(object, r, member, false);
                }
            }
        } else if (ManagedObject* target = object->toOne(relationship.name)) {
            if (relationship.deleteRule == DeleteRule::cascade)
                deleteObject(target);
            else
                target->detach(target->relationshipIndex(relationship.inverseName), object);
        }
    }
}

bool ObjectContext::hasChanges() const
{
    if (!m_linkChanges.empty())
        return true;
    for (const auto& owned : m_objects) {
        const ManagedObject& object = *owned;
        if (object.m_inserted ? !object.m_deleted : (object.m_deleted || object.hasChanges()))
            return true;
    }
    return false;
}

void ObjectContext::reset()
{
    m_linkChanges.clear();
    m_toOneChanges.clear();
    m_objects.clear();
    for (auto& state : m_entities)
        state.byKey.clear();
}

// What one save writes and what it has written so far, handed from phase to phase.
struct ObjectContext::SaveRun {
    SaveRun(SqliteConnection& connection, const ObjectModel& objectModel)
        : db(connection)
        , model(objectModel)
    {
    }

    SqliteConnection& db;
    const ObjectModel& model;
    QList<ManagedObject*> inserted; // parents before children
    QList<ManagedObject*> updated;
    QList<ManagedObject*> deleted;
    QSet<ManagedObject*> touched; // updated, or on either side of a changed link
    std::vector<PendingFile> toStore;
    QList<ManagedObject*> keyed; // objects that got a key in this save, undone on failure
    std::unique_ptr<ExternalDataStore::Lock> lock;
    std::unordered_map<ManagedObject*, std::vector<QString>> references; // content references as written
    QList<QPair<ManagedObject*, int>> lateKeys; // to-one keys of targets inserted after their source
};

// One transaction: the rows inserted, updated and deleted, the links changed, the change
// history; then the context is marked saved and the save is announced. A failure rolls the
// transaction back and leaves the context's changes as they were.
void ObjectContext::save()
{
    requireStore();
    if (!hasChanges())
        return;
    SqliteConnection& db = connection();
    std::optional<SqliteTransaction> ownTransaction;
    if (m_kind == Kind::main) {
        ownTransaction.emplace(db, SqliteTransaction::Kind::immediate);
        db.exec(QStringLiteral("PRAGMA defer_foreign_keys = ON"));
    }
    SaveRun run(db, m_store->model());
    collectChanges(run);
    try {
        writeInserts(run);
        writeLateKeys(run);
        writeUpdates(run);
        writeLinks(run);
        writeDeletes(run);
        // Files that rows stop referring to stay until the store's next opening sweeps them, so that
        // copies loaded before this save can still read their bytes (and be saved again).
        const ContextDidSaveInfo info = describeSave(run);
        if (m_store->options().historyTracking)
            recordHistory(run, info);

        if (ownTransaction)
            ownTransaction->commit();
        else
            m_transaction->commit();
        m_transaction.reset();
        run.lock.reset();

        markSaved(run);
        postDidSave(info);
    } catch (...) {
        for (ManagedObject* object : run.keyed)
            object->m_key = 0;
        m_transaction.reset();
        throw;
    }
}

void ObjectContext::collectChanges(SaveRun& run) const
{
    for (const auto& owned : m_objects) {
        ManagedObject* object = owned.get();
        if (object->m_inserted) {
            if (!object->m_deleted)
                run.inserted << object;
        } else if (object->m_deleted) {
            run.deleted << object;
        } else if (object->hasChanges()) {
            run.updated << object;
        }
    }
    // Parents before children, so that most key columns can be written at insert.
    std::stable_sort(run.inserted.begin(), run.inserted.end(),
        [](const ManagedObject* a, const ManagedObject* b) { return a->m_entityIndex < b->m_entityIndex; });
    run.touched = QSet<ManagedObject*>(run.updated.begin(), run.updated.end());
    for (const LinkChange& change : m_linkChanges) {
        for (ManagedObject* side : { change.source, change.target }) {
            if (!side->m_inserted && !side->m_deleted)
                run.touched.insert(side);
        }
    }
}

// Content files go to the disk before the row that refers to them. Content whose bytes are gone
// (its file went missing or was damaged after it loaded) is written as absent.
void ObjectContext::storeFiles(SaveRun& run, SqliteStatement& statement)
{
    if (run.toStore.empty())
        return;
    if (!run.lock)
        run.lock = std::make_unique<ExternalDataStore::Lock>(*m_store->externalData());
    for (PendingFile& file : run.toStore) {
        if (!m_store->externalData()->store(file.digest, file.blob, std::move(file.staged))) {
            m_store->reportOnce(*file.reference,
                QStringLiteral("ObjectStore: the data of %1 is no longer available; "
                               "it is saved as absent.")
                    .arg(*file.reference));
            statement.bindNull(file.parameter);
            file.reference->clear();
        }
    }
    run.toStore.clear();
}

void ObjectContext::writeInserts(SaveRun& run)
{
    for (ManagedObject* object : run.inserted) {
        const EntityDescription& entity = object->entity();
        QStringList columns;
        for (const auto& attribute : entity.attributes)
            columns << q(attribute.name);
        QList<int> keyRelationships;
        for (int r = 0; r < entity.relationships.size(); ++r) {
            if (PersistentStore::storesKeyColumn(run.model, entity.relationships[r])) {
                columns << q(entity.relationships[r].name);
                keyRelationships << r;
            }
        }
        SqliteStatement statement
            = run.db.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                 .arg(q(entity.name), columns.join(u','), placeholders(columns.size())));
        auto& refs = run.references[object];
        refs.resize(static_cast<std::size_t>(entity.attributes.size()));
        int parameter = 1;
        for (int i = 0; i < entity.attributes.size(); ++i, ++parameter) {
            bindValue(statement, parameter, entity.attributes[i], object->m_values[static_cast<std::size_t>(i)],
                &refs[static_cast<std::size_t>(i)], &run.toStore);
        }
        for (int r : keyRelationships) {
            // A target without a key yet is inserted later in this save: its key follows then.
            ManagedObject* target = object->m_toOne[static_cast<std::size_t>(r)].target;
            if (target && !target->m_key)
                run.lateKeys.append({ object, r });
            if (target && target->m_key)
                statement.bindInt(parameter, target->m_key);
            else
                statement.bindNull(parameter);
            ++parameter;
        }
        storeFiles(run, statement);
        statement.run();
        object->m_key = run.db.lastInsertRowId();
        run.keyed << object;
    }
}

void ObjectContext::writeLateKeys(SaveRun& run)
{
    for (const auto& [object, r] : run.lateKeys) {
        const EntityDescription& entity = object->entity();
        SqliteStatement statement = run.db.prepare(
            QStringLiteral("UPDATE %1 SET %2 = ? WHERE pk = ?").arg(q(entity.name), q(entity.relationships[r].name)));
        ManagedObject* target = object->m_toOne[static_cast<std::size_t>(r)].target;
        statement.bindInt(1, target->m_key);
        statement.bindInt(2, object->m_key);
        statement.run();
    }
}

// Only what changed, so that concurrent writers of other properties keep theirs.
void ObjectContext::writeUpdates(SaveRun& run)
{
    for (ManagedObject* object : run.updated) {
        const EntityDescription& entity = object->entity();
        QStringList assignments;
        QList<int> attributes;
        QList<int> keyRelationships;
        for (int i = 0; i < entity.attributes.size(); ++i) {
            if (object->m_changed[static_cast<std::size_t>(i)]) {
                assignments << q(entity.attributes[i].name) + QStringLiteral(" = ?");
                attributes << i;
            }
        }
        for (int r = 0; r < entity.relationships.size(); ++r) {
            if (PersistentStore::storesKeyColumn(run.model, entity.relationships[r])
                && object->m_toOne[static_cast<std::size_t>(r)].changed) {
                assignments << q(entity.relationships[r].name) + QStringLiteral(" = ?");
                keyRelationships << r;
            }
        }
        if (assignments.isEmpty())
            continue;
        SqliteStatement statement = run.db.prepare(QStringLiteral("UPDATE %1 SET %2 WHERE pk = ?")
                                                       .arg(q(entity.name), assignments.join(QStringLiteral(", "))));
        auto& refs = run.references[object];
        refs.resize(static_cast<std::size_t>(entity.attributes.size()));
        int parameter = 1;
        for (int i : attributes) {
            bindValue(statement, parameter++, entity.attributes[i], object->m_values[static_cast<std::size_t>(i)],
                &refs[static_cast<std::size_t>(i)], &run.toStore);
        }
        for (int r : keyRelationships) {
            ManagedObject* target = object->m_toOne[static_cast<std::size_t>(r)].target;
            if (target && !target->isDeleted())
                statement.bindInt(parameter++, target->m_key);
            else
                statement.bindNull(parameter++);
        }
        statement.bindInt(parameter, object->m_key);
        storeFiles(run, statement);
        statement.run();
    }
}

void ObjectContext::writeLinks(SaveRun& run)
{
    for (const LinkChange& change : m_linkChanges) {
        if (change.source->m_deleted || change.target->m_deleted)
            continue; // the row's deletion removes its links
        const EntityDescription& entity = change.source->entity();
        const RelationshipDescription& relationship = entity.relationships[change.relationshipIndex];
        const QString join = PersistentStore::joinTable(run.model, entity, relationship);
        const QString sql = change.added ? QStringLiteral("INSERT OR IGNORE INTO %1 (%2, %3) VALUES (?, ?)")
                                         : QStringLiteral("DELETE FROM %1 WHERE %2 = ? AND %3 = ?");
        SqliteStatement statement = run.db.prepare(sql.arg(q(join), q(entity.name), q(relationship.destinationEntity)));
        statement.bindInt(1, change.source->m_key);
        statement.bindInt(2, change.target->m_key);
        statement.run();
    }
}

// Key columns and links of related rows follow the foreign keys' rules.
void ObjectContext::writeDeletes(SaveRun& run)
{
    for (ManagedObject* object : run.deleted) {
        SqliteStatement statement
            = run.db.prepare(QStringLiteral("DELETE FROM %1 WHERE pk = ?").arg(q(object->entity().name)));
        statement.bindInt(1, object->m_key);
        statement.run();
    }
}

ContextDidSaveInfo ObjectContext::describeSave(const SaveRun& run) const
{
    ContextDidSaveInfo info;
    info.contextName = m_name;
    info.storePath = m_store->path();
    for (ManagedObject* object : run.inserted)
        info.inserted.append({ object->entity().name, object->m_key, objectId(*object) });
    for (ManagedObject* object : run.updated)
        info.updated.append({ object->entity().name, object->m_key, objectId(*object) });
    for (ManagedObject* object : run.touched) {
        if (!run.updated.contains(object))
            info.updated.append({ object->entity().name, object->m_key, objectId(*object) });
    }
    for (ManagedObject* object : run.deleted)
        info.deleted.append({ object->entity().name, object->m_key, objectId(*object) });
    return info;
}

void ObjectContext::recordHistory(SaveRun& run, const ContextDidSaveInfo& info)
{
    const QString table = q(PersistentStore::historyTable());
    const std::int64_t transaction
        = run.db.queryInt(QStringLiteral("SELECT coalesce(max(transactionId), 0) + 1 FROM %1").arg(table));
    SqliteStatement statement = run.db.prepare(
        QStringLiteral("INSERT INTO %1 (transactionId, timestamp, author, contextName, entity, objectKey, objectId, "
                       "changeType, changedProperties) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .arg(table));
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    auto append = [&](const ChangedObject& change, const char* type, const QString& properties) {
        statement.reset();
        statement.bindInt(1, transaction);
        statement.bindInt(2, now);
        statement.bindText(3, m_store->author());
        if (m_name.isEmpty())
            statement.bindNull(4);
        else
            statement.bindText(4, m_name);
        statement.bindText(5, change.entity);
        statement.bindInt(6, change.key);
        if (change.id)
            statement.bindText(7, change.id->toString(QUuid::WithoutBraces).toUpper());
        else
            statement.bindNull(7);
        statement.bindText(8, QString::fromLatin1(type));
        if (properties.isEmpty())
            statement.bindNull(9);
        else
            statement.bindText(9, properties);
        statement.run();
    };
    for (const auto& change : info.inserted)
        append(change, "insert", QString());
    for (ManagedObject* object : run.touched) {
        QStringList properties;
        const EntityDescription& entity = object->entity();
        for (int i = 0; i < entity.attributes.size(); ++i) {
            if (object->m_changed[static_cast<std::size_t>(i)])
                properties << entity.attributes[i].name;
        }
        for (int r = 0; r < entity.relationships.size(); ++r) {
            if (object->m_toOne[static_cast<std::size_t>(r)].changed
                || object->m_toMany[static_cast<std::size_t>(r)].changed)
                properties << entity.relationships[r].name;
        }
        append({ entity.name, object->m_key, objectId(*object) }, "update", properties.join(u','));
    }
    for (const auto& change : info.deleted)
        append(change, "delete", QString());
    // Old history goes now and then, in the transaction of a save.
    if (transaction % kPruneEvery == 0)
        PersistentStore::pruneHistory(run.db, now);
}

// After the commit: the context now matches the store.
void ObjectContext::markSaved(SaveRun& run)
{
    for (ManagedObject* object : run.inserted) {
        object->m_inserted = false;
        m_entities[static_cast<std::size_t>(object->m_entityIndex)].byKey.emplace(object->m_key, object);
    }
    for (auto& [object, refs] : run.references) {
        for (std::size_t i = 0; i < refs.size(); ++i) {
            if (object->m_changed[i])
                object->m_storedReferences[i] = refs[i];
        }
    }
    for (const auto& owned : m_objects) {
        ManagedObject* object = owned.get();
        std::fill(object->m_changed.begin(), object->m_changed.end(), false);
        for (auto& slot : object->m_toOne) {
            if (slot.changed) {
                slot.key = slot.target && !slot.target->m_deleted ? slot.target->m_key : 0;
                slot.changed = false;
            }
        }
        for (auto& slot : object->m_toMany)
            slot.changed = false;
    }
    for (ManagedObject* object : run.deleted)
        m_entities[static_cast<std::size_t>(object->m_entityIndex)].byKey.erase(object->m_key);
    m_linkChanges.clear();
    m_toOneChanges.clear();
}

void ObjectContext::mergeChanges(const ContextDidSaveInfo& info)
{
    if (!m_store || info.storePath != m_store->path() || m_kind != Kind::main || !m_mainConnection)
        return;
    for (const auto& list : { info.updated, info.deleted }) {
        for (const ChangedObject& change : list) {
            int index = -1;
            try {
                index = entityIndex(change.entity);
            } catch (const ObjectStoreError&) {
                continue;
            }
            auto& registry = m_entities[static_cast<std::size_t>(index)].byKey;
            auto found = registry.find(change.key);
            if (found == registry.end())
                continue;
            ManagedObject* object = found->second;
            const EntityDescription& entity = object->entity();
            SqliteStatement statement = m_mainConnection->prepare(
                QStringLiteral("SELECT %1 FROM %2 WHERE pk = ?").arg(selectColumns(entity), q(entity.name)));
            statement.bindInt(1, change.key);
            if (statement.step()) {
                registerRow(index, statement, true);
            } else if (!object->hasChanges()) {
                object->m_deleted = true;
                registry.erase(found);
            }
        }
    }
}

void ObjectContext::postDidSave(const ContextDidSaveInfo& info) const
{
    StoreNotificationCenter::defaultCenter().postContextDidSave(info);
}
