#pragma once

#include "Ostrabel/Models/Folder.h"
#include "Platform/ManagedObject.h"

// Typed access to a stored Folder.
class FolderMO {
public:
    static QString entityName() { return QStringLiteral("Folder"); }
    explicit FolderMO(ManagedObject* object) : m_object(object) {}
    ManagedObject* object() const { return m_object; }

    QUuid id() const { return m_object->uuidValue(QStringLiteral("id")).value_or(QUuid()); }
    void setId(const QUuid& v) { m_object->setValue(QStringLiteral("id"), v); }
    QString name() const { return m_object->stringValue(QStringLiteral("name")).value_or(QString()); }
    void setName(const QString& v) { m_object->setValue(QStringLiteral("name"), v); }
    std::optional<QString> systemSymbol() const { return m_object->stringValue(QStringLiteral("systemSymbol")); }
    void setSystemSymbol(const std::optional<QString>& v)
    {
        m_object->setValue(QStringLiteral("systemSymbol"), attribute::from(v));
    }
    QDateTime createdAt() const { return m_object->dateValue(QStringLiteral("createdAt")).value_or(QDateTime()); }
    void setCreatedAt(const QDateTime& v) { m_object->setValue(QStringLiteral("createdAt"), v); }
    QDateTime updatedAt() const { return m_object->dateValue(QStringLiteral("updatedAt")).value_or(QDateTime()); }
    void setUpdatedAt(const QDateTime& v) { m_object->setValue(QStringLiteral("updatedAt"), v); }

    Folder toModel() const { return Folder{id(), name(), systemSymbol(), createdAt(), updatedAt()}; }

private:
    ManagedObject* m_object;
};
