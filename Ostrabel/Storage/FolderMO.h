/*
 * Wraps one stored Folder so that its attributes are read and written by type, and turns it into a
 * plain Folder record. The getters and setters go straight to the wrapped ManagedObject through
 * EntityObject, so nothing is cached here.
 */
#pragma once

#include "Ostrabel/Models/Folder.h"
#include "Ostrabel/Storage/EntityObject.h"

// Typed access to a stored Folder.
class FolderMO : public EntityObject {
public:
    static QString entityName() { return QStringLiteral("Folder"); }
    using EntityObject::EntityObject;

    struct Attributes {
        static inline const EntityAttribute<QUuid> id { QStringLiteral("id") };
        static inline const EntityAttribute<QString> name { QStringLiteral("name") };
        static inline const EntityAttribute<QString> systemSymbol { QStringLiteral("systemSymbol") };
        static inline const EntityAttribute<QDateTime> createdAt { QStringLiteral("createdAt") };
        static inline const EntityAttribute<QDateTime> updatedAt { QStringLiteral("updatedAt") };
    };

    QUuid id() const { return get(Attributes::id); }
    void setId(const QUuid& v) { set(Attributes::id, v); }
    QString name() const { return get(Attributes::name); }
    void setName(const QString& v) { set(Attributes::name, v); }
    // An absent symbol reads as nullopt, whereas an absent name reads as an empty string.
    std::optional<QString> systemSymbol() const { return getOptional(Attributes::systemSymbol); }
    void setSystemSymbol(const std::optional<QString>& v) { set(Attributes::systemSymbol, v); }
    QDateTime createdAt() const { return get(Attributes::createdAt); }
    void setCreatedAt(const QDateTime& v) { set(Attributes::createdAt, v); }
    QDateTime updatedAt() const { return get(Attributes::updatedAt); }
    void setUpdatedAt(const QDateTime& v) { set(Attributes::updatedAt, v); }

    // The values are positional and must follow the order of Folder's members; createdAt and
    // updatedAt have one type, so swapping them would still compile.
    Folder toModel() const { return Folder { id(), name(), systemSymbol(), createdAt(), updatedAt() }; }
};
