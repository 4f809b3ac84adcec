/*
 * Wraps a generic managed object so that callers read and write a tag's fields through typed keys
 * instead of raw strings, and can copy them out as a plain `Tag`.
 */
#pragma once

#include "Ostrabel/Models/Tag.h"
#include "Ostrabel/Storage/EntityObject.h"

// Typed access to a stored Tag.
class TagMO : public EntityObject {
public:
    static QString entityName() { return QStringLiteral("Tag"); }
    using EntityObject::EntityObject;

    // Each key pairs the stored attribute's name with its C++ type, so a getter and its setter
    // cannot disagree on either.
    struct Attributes {
        static inline const EntityAttribute<QUuid> id { QStringLiteral("id") };
        static inline const EntityAttribute<QString> name { QStringLiteral("name") };
        static inline const EntityAttribute<QDateTime> createdAt { QStringLiteral("createdAt") };
        static inline const EntityAttribute<QDateTime> updatedAt { QStringLiteral("updatedAt") };
    };
    struct Relationships {
        static inline const QString documents = QStringLiteral("documents");
    };

    QUuid id() const { return get(Attributes::id); }
    void setId(const QUuid& v) { set(Attributes::id, v); }
    QString name() const { return get(Attributes::name); }
    void setName(const QString& v) { set(Attributes::name, v); }
    QDateTime createdAt() const { return get(Attributes::createdAt); }
    void setCreatedAt(const QDateTime& v) { set(Attributes::createdAt, v); }
    QDateTime updatedAt() const { return get(Attributes::updatedAt); }
    void setUpdatedAt(const QDateTime& v) { set(Attributes::updatedAt, v); }

    // Looked up by relationship name and returned as untyped objects, not as a typed wrapper.
    QList<ManagedObject*> documents() const { return m_object->toMany(Relationships::documents); }

    // The values are passed by position, so their order must follow `Tag`'s own; the related
    // documents are not carried over.
    Tag toModel() const { return Tag { id(), name(), createdAt(), updatedAt() }; }
};
