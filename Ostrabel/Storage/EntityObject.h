#pragma once

#include "Platform/ManagedObject.h"

#include <QString>

#include <optional>

// One attribute of a stored entity, named once and typed as the records read it. The model
// definition (ReceiptManagedObjectModel) and the entity classes both name attributes through
// these, so that a name is written in one place.
template <typename T> struct EntityAttribute {
    QString name;
};

// The common face of the entity classes: typed reads and writes of one stored object. A required
// attribute that is absent (or of another type) reads as the type's default value.
class EntityObject {
public:
    explicit EntityObject(ManagedObject* object)
        : m_object(object)
    {
    }
    ManagedObject* object() const { return m_object; }

protected:
    template <typename T> T get(const EntityAttribute<T>& which) const
    {
        return attribute::get<T>(m_object->value(which.name)).value_or(T());
    }
    template <typename T> std::optional<T> getOptional(const EntityAttribute<T>& which) const
    {
        return attribute::get<T>(m_object->value(which.name));
    }
    template <typename T> void set(const EntityAttribute<T>& which, const T& value)
    {
        m_object->setValue(which.name, value);
    }
    template <typename T> void set(const EntityAttribute<T>& which, const std::optional<T>& value)
    {
        m_object->setValue(which.name, attribute::from(value));
    }

    ManagedObject* m_object;
};
