#pragma once

#include "Ostrabel/Models/ExpenseReport.h"
#include "Platform/ManagedObject.h"

// Typed access to a stored ExpenseReport. The report's receipt ids are kept in `receiptIdsData`
// as a compact JSON array of upper-case UUID texts.
class ExpenseReportMO {
public:
    static QString entityName() { return QStringLiteral("ExpenseReport"); }
    explicit ExpenseReportMO(ManagedObject* object) : m_object(object) {}
    ManagedObject* object() const { return m_object; }

    QUuid id() const { return m_object->uuidValue(QStringLiteral("id")).value_or(QUuid()); }
    void setId(const QUuid& v) { m_object->setValue(QStringLiteral("id"), v); }
    QString name() const { return m_object->stringValue(QStringLiteral("name")).value_or(QString()); }
    void setName(const QString& v) { m_object->setValue(QStringLiteral("name"), v); }
    std::optional<QDateTime> startDate() const { return m_object->dateValue(QStringLiteral("startDate")); }
    void setStartDate(const std::optional<QDateTime>& v)
    {
        m_object->setValue(QStringLiteral("startDate"), attribute::from(v));
    }
    std::optional<QDateTime> endDate() const { return m_object->dateValue(QStringLiteral("endDate")); }
    void setEndDate(const std::optional<QDateTime>& v) { m_object->setValue(QStringLiteral("endDate"), attribute::from(v)); }
    std::optional<QString> note() const { return m_object->stringValue(QStringLiteral("note")); }
    void setNote(const std::optional<QString>& v) { m_object->setValue(QStringLiteral("note"), attribute::from(v)); }
    QString status() const { return m_object->stringValue(QStringLiteral("status")).value_or(QString()); }
    void setStatus(const QString& v) { m_object->setValue(QStringLiteral("status"), v); }
    std::optional<QByteArray> receiptIdsData() const;
    void setReceiptIdsData(const std::optional<QByteArray>& v);
    QDateTime createdAt() const { return m_object->dateValue(QStringLiteral("createdAt")).value_or(QDateTime()); }
    void setCreatedAt(const QDateTime& v) { m_object->setValue(QStringLiteral("createdAt"), v); }
    QDateTime updatedAt() const { return m_object->dateValue(QStringLiteral("updatedAt")).value_or(QDateTime()); }
    void setUpdatedAt(const QDateTime& v) { m_object->setValue(QStringLiteral("updatedAt"), v); }

    // The ids in list order; absent or undecodable data reads as an empty list.
    QList<QUuid> receiptIds() const;
    void setReceiptIds(const QList<QUuid>& ids);

    // The JSON form of a list of ids and its reading, shared with whoever handles the raw data.
    static QByteArray encodeReceiptIds(const QList<QUuid>& ids);
    static QList<QUuid> decodeReceiptIds(const std::optional<QByteArray>& data);

    // `status` is `exported` only for the exact text "exported".
    ExpenseReport toModel() const;

private:
    ManagedObject* m_object;
};
