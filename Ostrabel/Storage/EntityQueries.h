#pragma once

#include "Ostrabel/Storage/EntityObject.h"
#include "Platform/ObjectContext.h"

#include <QList>
#include <QUuid>

#include <utility>

// The store's reads and lookups that every entity class shares. Entity is one of the *MO
// classes: it names its entity, its `id` attribute and its record (`toModel()`).

// Empties the main context after a read, so that it never holds stale objects.
struct ResetAfterRead {
    ObjectContext& context;
    ~ResetAfterRead() { context.reset(); }
};

// The stored objects of Entity whose `id` is `id` (at most one in a sound store).
template <typename Entity> QList<ManagedObject*> fetchById(ObjectContext& context, const QUuid& id)
{
    return context.fetch({ Entity::entityName(), Predicate::equalTo(Entity::Attributes::id.name, id), {}, {} });
}

// The stored object of Entity with `id`, or a new one; the flag is true for a new one.
template <typename Entity> std::pair<Entity, bool> storedOrNew(ObjectContext& context, const QUuid& id)
{
    const QList<ManagedObject*> found = fetchById<Entity>(context, id);
    if (found.isEmpty())
        return { Entity(context.insertNewObject(Entity::entityName())), true };
    return { Entity(found.first()), false };
}

// The records of every stored object of Entity, ordered by one attribute; the main context is
// emptied afterwards.
template <typename Entity, typename T>
auto loadRecords(ObjectContext& context, const EntityAttribute<T>& order, bool ascending)
{
    ResetAfterRead reset { context };
    QList<decltype(std::declval<Entity>().toModel())> records;
    for (ManagedObject* object :
        context.fetch({ Entity::entityName(), std::nullopt, { { order.name, ascending } }, {} }))
        records << Entity(object).toModel();
    return records;
}
