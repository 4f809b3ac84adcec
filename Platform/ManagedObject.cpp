/*
 * Holds one object's attributes and relationships in slots that follow the order of its entity
 * description, and flags the slots that were changed. Names are turned into indexes on each call,
 * and an unknown name throws ObjectStoreError. Relationships are filled lazily through the
 * context, at the first read of a slot. A relationship change updates both ends in memory and is
 * noted in the context. The context and the entity are held as plain pointers, so both must
 * outlive any use of the object.
 */
#include "Platform/ManagedObject.h"

#include "Platform/ObjectContext.h"

ManagedObject::ManagedObject(ObjectContext& context, const EntityDescription& entity, int entityIndex)
    : m_context(&context)
    , m_entity(&entity)
    , m_entityIndex(entityIndex)
{
    const auto attributeCount = static_cast<std::size_t>(entity.attributes.size());
    m_values.resize(attributeCount);
    m_changed.assign(attributeCount, false);
    m_storedReferences.resize(attributeCount);
    // Both vectors span all relationships, so an index from relationshipIndex() fits either one.
    m_toOne.resize(static_cast<std::size_t>(entity.relationships.size()));
    m_toMany.resize(static_cast<std::size_t>(entity.relationships.size()));
}

bool ManagedObject::hasChanges() const
{
    for (bool changed : m_changed) {
        if (changed)
            return true;
    }
    for (const auto& slot : m_toOne) {
        if (slot.changed)
            return true;
    }
    // attach() and detach() set this flag too, so an object also counts as changed when another
    // object's to-one is pointed at it or away from it.
    for (const auto& slot : m_toMany) {
        if (slot.changed)
            return true;
    }
    return false;
}

const AttributeValue& ManagedObject::value(const QString& attributeName) const
{
    const int index = m_entity->attributeIndex(attributeName);
    if (index < 0)
        throw ObjectStoreError(QStringLiteral("The entity %1 has no attribute %2.").arg(m_entity->name, attributeName));
    // The reference points into m_values, so a later setValue() of the same attribute changes what
    // it reads.
    return m_values[static_cast<std::size_t>(index)];
}

void ManagedObject::setValue(const QString& attributeName, AttributeValue value)
{
    const int index = m_entity->attributeIndex(attributeName);
    if (index < 0)
        throw ObjectStoreError(QStringLiteral("The entity %1 has no attribute %2.").arg(m_entity->name, attributeName));
    const auto slot = static_cast<std::size_t>(index);
    // Setting a stored object's value to what it already holds is no change: saves write, and the
    // change history lists, only what differs, so that other writers' properties stay theirs.
    if (!m_inserted && !m_changed[slot] && m_values[slot] == value)
        return;
    m_values[slot] = std::move(value);
    // The flag stays set even if a later call restores the earlier value: 5 to 6 and back to 5
    // still counts as a change.
    m_changed[slot] = true;
}

int ManagedObject::relationshipIndex(const QString& name) const
{
    for (int i = 0; i < m_entity->relationships.size(); ++i) {
        if (m_entity->relationships[i].name == name)
            return i;
    }
    throw ObjectStoreError(QStringLiteral("The entity %1 has no relationship %2.").arg(m_entity->name, name));
}

ManagedObject* ManagedObject::toOne(const QString& relationshipName)
{
    const int index = relationshipIndex(relationshipName);
    auto& slot = m_toOne[static_cast<std::size_t>(index)];
    if (!slot.resolved) {
        const int destination = m_context->entityIndex(m_entity->relationships[index].destinationEntity);
        slot.target = slot.key ? m_context->objectForKey(destination, slot.key) : nullptr;
        // Set even when the result is null, so an empty or unmatched key is not looked up again.
        slot.resolved = true;
    }
    return slot.target && !slot.target->isDeleted() ? slot.target : nullptr;
}

void ManagedObject::setToOne(const QString& relationshipName, ManagedObject* target)
{
    const int index = relationshipIndex(relationshipName);
    const RelationshipDescription& relationship = m_entity->relationships[index];
    // Reading through toOne() resolves the slot first; without that, the previous target would be
    // unknown and would keep this object in its inverse set.
    ManagedObject* old = toOne(relationshipName);
    if (old == target)
        return;
    auto& slot = m_toOne[static_cast<std::size_t>(index)];
    slot.target = target;
    slot.resolved = true;
    slot.changed = true;
    // Added at every change, so pointing the relationship at one object and then at another lists
    // this object twice.
    m_context->m_toOneChanges.push_back(this);
    // Keep the inverse sets in memory in step.
    if (old) {
        const int inverse = old->relationshipIndex(relationship.inverseName);
        old->detach(inverse, this);
    }
    if (target) {
        const int inverse = target->relationshipIndex(relationship.inverseName);
        target->attach(inverse, this);
    }
}

QList<ManagedObject*> ManagedObject::toMany(const QString& relationshipName)
{
    const int index = relationshipIndex(relationshipName);
    auto& slot = m_toMany[static_cast<std::size_t>(index)];
    if (!slot.loaded)
        m_context->faultToMany(this, index);
    QList<ManagedObject*> members;
    for (ManagedObject* member : slot.members) {
        if (!member->isDeleted())
            members << member;
    }
    return members;
}

void ManagedObject::setToMany(const QString& relationshipName, const QList<ManagedObject*>& targets)
{
    const int index = relationshipIndex(relationshipName);
    const RelationshipDescription& relationship = m_entity->relationships[index];
    // A separate list, which the loops below need: changing a member's to-one calls back into
    // detach() or attach() and alters this slot's own members.
    const QList<ManagedObject*> current = toMany(relationshipName);
    const EntityDescription* destination = m_context->m_store->model().entity(relationship.destinationEntity);
    const RelationshipDescription* inverse = destination->relationship(relationship.inverseName);
    if (!inverse->isToMany) {
        // One-to-many: the membership is kept on the other side.
        for (ManagedObject* member : current) {
            if (!targets.contains(member))
                member->setToOne(relationship.inverseName, nullptr);
        }
        // Going from A, B to B, C clears A's to-one, points C's here and leaves B unmarked. If C
        // belonged to another object, setToOne() also removes it from that object's set.
        for (ManagedObject* member : targets) {
            if (!current.contains(member))
                member->setToOne(relationship.inverseName, this);
        }
        return;
    }
    // Many-to-many: neither side has a to-one to carry the membership, so both sets are updated
    // and the link is recorded once, from this side.
    for (ManagedObject* member : current) {
        if (!targets.contains(member)) {
            detach(index, member);
            member->detach(member->relationshipIndex(relationship.inverseName), this);
            m_context->recordLink(this, index, member, false);
        }
    }
    for (ManagedObject* member : targets) {
        // The second test reads the live set, so a target listed twice is attached and recorded
        // only once.
        if (!current.contains(member) && !m_toMany[static_cast<std::size_t>(index)].members.contains(member)) {
            attach(index, member);
            member->attach(member->relationshipIndex(relationship.inverseName), this);
            m_context->recordLink(this, index, member, true);
        }
    }
}

void ManagedObject::attach(int relationshipIndex, ManagedObject* other)
{
    auto& slot = m_toMany[static_cast<std::size_t>(relationshipIndex)];
    slot.changed = true;
    // An unloaded slot has no full list to keep in step, so only the flag is set. The membership
    // test keeps a member from appearing twice.
    if (slot.loaded && !slot.members.contains(other))
        slot.members << other;
}

void ManagedObject::detach(int relationshipIndex, ManagedObject* other)
{
    auto& slot = m_toMany[static_cast<std::size_t>(relationshipIndex)];
    slot.changed = true;
    if (slot.loaded)
        slot.members.removeAll(other);
}
