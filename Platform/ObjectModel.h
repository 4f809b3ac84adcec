#pragma once

#include "Platform/Blob.h"
#include "Platform/Decimal.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

// The description of a persisted object model, built in code: entities with typed attributes and
// relationships. The object store creates its tables from it, one per entity.

enum class AttributeType { uuid, date, string, decimal, integer64, doubleType, boolean, binaryData };

// A stored value; monostate is "no value" (an absent optional).
using AttributeValue
    = std::variant<std::monostate, QUuid, QDateTime, QString, Decimal, std::int64_t, double, bool, Blob>;

struct AttributeDescription {
    QString name;
    AttributeType type = AttributeType::string;
    bool isOptional = true;
    AttributeValue defaultValue; // monostate: none
    bool allowsExternalBinaryDataStorage = false;
};

enum class DeleteRule { nullify, cascade };

struct RelationshipDescription {
    QString name;
    QString destinationEntity;
    QString inverseName;
    bool isToMany = false;
    bool isOptional = true;
    int minCount = 0;
    int maxCount = 0; // 0: no maximum
    bool isOrdered = false;
    DeleteRule deleteRule = DeleteRule::nullify;
};

struct EntityDescription {
    QString name;
    QString managedObjectClassName;
    QList<AttributeDescription> attributes;
    QList<RelationshipDescription> relationships;

    const AttributeDescription* attribute(const QString& name) const;
    const RelationshipDescription* relationship(const QString& name) const;
    int attributeIndex(const QString& name) const; // -1 when unknown
};

class ObjectModel {
public:
    explicit ObjectModel(QList<EntityDescription> entities, int versionNumber = 1);

    const QList<EntityDescription>& entities() const { return m_entities; }
    const EntityDescription* entity(const QString& name) const;
    // Schema version written into store files; a file of a higher version is not opened.
    int versionNumber() const { return m_versionNumber; }

private:
    QList<EntityDescription> m_entities;
    int m_versionNumber;
};

using ObjectModelPtr = std::shared_ptr<const ObjectModel>;

// Value access helpers.
namespace attribute {
inline bool isNone(const AttributeValue& v)
{
    return std::holds_alternative<std::monostate>(v);
}
template <class T> std::optional<T> get(const AttributeValue& v)
{
    if (const T* p = std::get_if<T>(&v))
        return *p;
    return std::nullopt;
}
template <class T> AttributeValue from(const std::optional<T>& v)
{
    return v ? AttributeValue(*v) : AttributeValue();
}
} // namespace attribute
