#pragma once

#include "Ostrabel/Models/ReceiptItem.h"
#include "Platform/ManagedObject.h"

class ReceiptDocumentMO;

// Typed access to a stored ReceiptItem.
class ReceiptItemMO {
public:
    static QString entityName() { return QStringLiteral("ReceiptItem"); }
    explicit ReceiptItemMO(ManagedObject* object) : m_object(object) {}
    ManagedObject* object() const { return m_object; }

    QUuid id() const { return m_object->uuidValue(QStringLiteral("id")).value_or(QUuid()); }
    void setId(const QUuid& v) { m_object->setValue(QStringLiteral("id"), v); }
    QString name() const { return m_object->stringValue(QStringLiteral("name")).value_or(QString()); }
    void setName(const QString& v) { m_object->setValue(QStringLiteral("name"), v); }
    std::optional<QString> nameTranslated() const { return m_object->stringValue(QStringLiteral("nameTranslated")); }
    void setNameTranslated(const std::optional<QString>& v)
    {
        m_object->setValue(QStringLiteral("nameTranslated"), attribute::from(v));
    }
    std::int64_t quantity() const { return m_object->integerValue(QStringLiteral("quantity")).value_or(0); }
    void setQuantity(std::int64_t v) { m_object->setValue(QStringLiteral("quantity"), v); }
    Decimal unitPrice() const { return m_object->decimalValue(QStringLiteral("unitPrice")).value_or(Decimal()); }
    void setUnitPrice(const Decimal& v) { m_object->setValue(QStringLiteral("unitPrice"), v); }
    Decimal lineTotal() const { return m_object->decimalValue(QStringLiteral("lineTotal")).value_or(Decimal()); }
    void setLineTotal(const Decimal& v) { m_object->setValue(QStringLiteral("lineTotal"), v); }
    std::int64_t sortIndex() const { return m_object->integerValue(QStringLiteral("sortIndex")).value_or(0); }
    void setSortIndex(std::int64_t v) { m_object->setValue(QStringLiteral("sortIndex"), v); }
    std::optional<QUuid> groupId() const { return m_object->uuidValue(QStringLiteral("groupId")); }
    void setGroupId(const std::optional<QUuid>& v) { m_object->setValue(QStringLiteral("groupId"), attribute::from(v)); }
    double confidence() const { return m_object->doubleValue(QStringLiteral("confidence")).value_or(0.0); }
    void setConfidence(double v) { m_object->setValue(QStringLiteral("confidence"), v); }
    bool isLowConfidence() const { return m_object->boolValue(QStringLiteral("isLowConfidence")).value_or(false); }
    void setIsLowConfidence(bool v) { m_object->setValue(QStringLiteral("isLowConfidence"), v); }

    ManagedObject* document() const { return m_object->toOne(QStringLiteral("document")); }
    void setDocument(ManagedObject* document) { m_object->setToOne(QStringLiteral("document"), document); }

    // The item record; the stored line total is not read.
    ReceiptItem toModel() const;

private:
    ManagedObject* m_object;
};
