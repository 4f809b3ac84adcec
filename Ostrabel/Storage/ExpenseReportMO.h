#pragma once

#include "Ostrabel/Models/ExpenseReport.h"
#include "Ostrabel/Storage/EntityObject.h"

// Typed access to a stored ExpenseReport. The report's receipt ids are kept in `receiptIdsData`
// as a compact JSON array of upper-case UUID texts.
class ExpenseReportMO : public EntityObject {
public:
    static QString entityName() { return QStringLiteral("ExpenseReport"); }
    using EntityObject::EntityObject;

    struct Attributes {
        static inline const EntityAttribute<QUuid> id { QStringLiteral("id") };
        static inline const EntityAttribute<QString> name { QStringLiteral("name") };
        static inline const EntityAttribute<QDateTime> startDate { QStringLiteral("startDate") };
        static inline const EntityAttribute<QDateTime> endDate { QStringLiteral("endDate") };
        static inline const EntityAttribute<QString> note { QStringLiteral("note") };
        static inline const EntityAttribute<QString> status { QStringLiteral("status") };
        static inline const EntityAttribute<Blob> receiptIdsData { QStringLiteral("receiptIdsData") };
        static inline const EntityAttribute<QDateTime> createdAt { QStringLiteral("createdAt") };
        static inline const EntityAttribute<QDateTime> updatedAt { QStringLiteral("updatedAt") };
    };

    QUuid id() const { return get(Attributes::id); }
    void setId(const QUuid& v) { set(Attributes::id, v); }
    QString name() const { return get(Attributes::name); }
    void setName(const QString& v) { set(Attributes::name, v); }
    std::optional<QDateTime> startDate() const { return getOptional(Attributes::startDate); }
    void setStartDate(const std::optional<QDateTime>& v) { set(Attributes::startDate, v); }
    std::optional<QDateTime> endDate() const { return getOptional(Attributes::endDate); }
    void setEndDate(const std::optional<QDateTime>& v) { set(Attributes::endDate, v); }
    std::optional<QString> note() const { return getOptional(Attributes::note); }
    void setNote(const std::optional<QString>& v) { set(Attributes::note, v); }
    QString status() const { return get(Attributes::status); }
    void setStatus(const QString& v) { set(Attributes::status, v); }
    std::optional<QByteArray> receiptIdsData() const;
    void setReceiptIdsData(const std::optional<QByteArray>& v);
    QDateTime createdAt() const { return get(Attributes::createdAt); }
    void setCreatedAt(const QDateTime& v) { set(Attributes::createdAt, v); }
    QDateTime updatedAt() const { return get(Attributes::updatedAt); }
    void setUpdatedAt(const QDateTime& v) { set(Attributes::updatedAt, v); }

    // The ids in list order; absent or undecodable data reads as an empty list.
    QList<QUuid> receiptIds() const;
    void setReceiptIds(const QList<QUuid>& ids);

    // The JSON form of a list of ids and its reading, shared with whoever handles the raw data.
    static QByteArray encodeReceiptIds(const QList<QUuid>& ids);
    static QList<QUuid> decodeReceiptIds(const std::optional<QByteArray>& data);

    // `status` is `exported` only for the exact text "exported".
    ExpenseReport toModel() const;
};
