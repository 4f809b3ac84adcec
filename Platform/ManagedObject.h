#pragma once

#include "Platform/ObjectModel.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class ObjectContext;

// One persisted object: a row of its entity's table as seen by one context. Objects are owned by
// their context and live until it is reset or destroyed. Setting a value marks it changed; the
// context writes exactly the changed values when it saves.
class ManagedObject {
public:
    const EntityDescription& entity() const { return *m_entity; }
    ObjectContext& context() const { return *m_context; }

    bool isDeleted() const { return m_deleted; }
    bool hasChanges() const;

    const AttributeValue& value(const QString& attributeName) const;
    void setValue(const QString& attributeName, AttributeValue value);

    // To-one relationship: the related object or none.
    ManagedObject* toOne(const QString& relationshipName);
    void setToOne(const QString& relationshipName, ManagedObject* target);

    // To-many relationship: an unordered set, listed in the store's order.
    QList<ManagedObject*> toMany(const QString& relationshipName);
    void setToMany(const QString& relationshipName, const QList<ManagedObject*>& targets);

    // Typed readers; an absent value or another type reads as none.
    std::optional<QUuid> uuidValue(const QString& name) const { return attribute::get<QUuid>(value(name)); }
    std::optional<QString> stringValue(const QString& name) const { return attribute::get<QString>(value(name)); }
    std::optional<bool> boolValue(const QString& name) const { return attribute::get<bool>(value(name)); }

private:
    friend class ObjectContext;
    ManagedObject(ObjectContext& context, const EntityDescription& entity, int entityIndex);

    struct ToOne {
        std::int64_t key = 0; // stored primary key of the target, 0 for none
        ManagedObject* target = nullptr; // resolved or newly set target
        bool resolved = false;
        bool changed = false;
    };
    struct ToMany {
        bool loaded = false;
        QList<ManagedObject*> members;
        bool changed = false;
    };

    int relationshipIndex(const QString& name) const;
    void attach(int relationshipIndex, ManagedObject* other); // in-memory set maintenance only
    void detach(int relationshipIndex, ManagedObject* other);

    ObjectContext* m_context;
    const EntityDescription* m_entity;
    int m_entityIndex;
    std::int64_t m_key = 0; // primary key in the store, 0 until inserted
    bool m_inserted = false;
    bool m_deleted = false;
    std::vector<AttributeValue> m_values;
    std::vector<bool> m_changed;
    std::vector<QString> m_storedReferences; // external-data references as stored, per attribute
    std::vector<ToOne> m_toOne; // per relationship; unused for to-many
    std::vector<ToMany> m_toMany; // per relationship; unused for to-one
};
