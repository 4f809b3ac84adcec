#pragma once

#include "Ostrabel/Models/Tag.h"
#include "Platform/ManagedObject.h"

// Typed access to a stored Tag.
class TagMO {
public:
    static QString entityName() { return QStringLiteral("Tag"); }
    explicit TagMO(ManagedObject* object) : m_object(object) {}
    ManagedObject* object() const { return m_object; }

    QUuid id() const { return m_object->uuidValue(QStringLiteral("id")).value_or(QUuid()); }
    void setId(const QUuid& v) { m_object->setValue(QStringLiteral("id"), v); }
    QString name() const { return m_object->stringValue(QStringLiteral("name")).value_or(QString()); }
    void setName(const QString& v) { m_object->setValue(QStringLiteral("name"), v); }
    QDateTime createdAt() const { return m_object->dateValue(QStringLiteral("createdAt")).value_or(QDateTime()); }
    void setCreatedAt(const QDateTime& v) { m_object->setValue(QStringLiteral("createdAt"), v); }
    QDateTime updatedAt() const { return m_object->dateValue(QStringLiteral("updatedAt")).value_or(QDateTime()); }
    void setUpdatedAt(const QDateTime& v) { m_object->setValue(QStringLiteral("updatedAt"), v); }

    QList<ManagedObject*> documents() const { return m_object->toMany(QStringLiteral("documents")); }

    Tag toModel() const { return Tag{id(), name(), createdAt(), updatedAt()}; }

private:
    ManagedObject* m_object;
};
