/*
 * Gives typed reads and writes of one line of a receipt and of its link to that receipt.
 * ReceiptStore::save reuses or inserts the stored object, fills it through the setters and
 * attaches it with setDocument(). The values are independent of one another here: changing one
 * recalculates nothing else.
 */
#pragma once

#include "Ostrabel/Models/ReceiptItem.h"
#include "Ostrabel/Storage/EntityObject.h"

// Typed access to a stored ReceiptItem.
class ReceiptItemMO : public EntityObject {
public:
    static QString entityName() { return QStringLiteral("ReceiptItem"); }
    using EntityObject::EntityObject;

    struct Attributes {
        static inline const EntityAttribute<QUuid> id { QStringLiteral("id") };
        static inline const EntityAttribute<QString> name { QStringLiteral("name") };
        static inline const EntityAttribute<QString> nameTranslated { QStringLiteral("nameTranslated") };
        static inline const EntityAttribute<std::int64_t> quantity { QStringLiteral("quantity") };
        static inline const EntityAttribute<Decimal> unitPrice { QStringLiteral("unitPrice") };
        // save() writes the record's lineAmount() here; setQuantity() and setUnitPrice() leave it
        // as it was.
        static inline const EntityAttribute<Decimal> lineTotal { QStringLiteral("lineTotal") };
        // save() stores the item's position in the list when the record's own index is 0.
        static inline const EntityAttribute<std::int64_t> sortIndex { QStringLiteral("sortIndex") };
        static inline const EntityAttribute<QUuid> groupId { QStringLiteral("groupId") };
        static inline const EntityAttribute<double> confidence { QStringLiteral("confidence") };
        static inline const EntityAttribute<bool> isLowConfidence { QStringLiteral("isLowConfidence") };
    };
    struct Relationships {
        static inline const QString document = QStringLiteral("document");
    };

    QUuid id() const { return get(Attributes::id); }
    void setId(const QUuid& v) { set(Attributes::id, v); }
    QString name() const { return get(Attributes::name); }
    void setName(const QString& v) { set(Attributes::name, v); }
    std::optional<QString> nameTranslated() const { return getOptional(Attributes::nameTranslated); }
    void setNameTranslated(const std::optional<QString>& v) { set(Attributes::nameTranslated, v); }
    std::int64_t quantity() const { return get(Attributes::quantity); }
    // The parameter has to be exactly std::int64_t: set() deduces T from both arguments, and a
    // plain int would not compile.
    void setQuantity(std::int64_t v) { set(Attributes::quantity, v); }
    Decimal unitPrice() const { return get(Attributes::unitPrice); }
    void setUnitPrice(const Decimal& v) { set(Attributes::unitPrice, v); }
    Decimal lineTotal() const { return get(Attributes::lineTotal); }
    void setLineTotal(const Decimal& v) { set(Attributes::lineTotal, v); }
    std::int64_t sortIndex() const { return get(Attributes::sortIndex); }
    void setSortIndex(std::int64_t v) { set(Attributes::sortIndex, v); }
    std::optional<QUuid> groupId() const { return getOptional(Attributes::groupId); }
    void setGroupId(const std::optional<QUuid>& v) { set(Attributes::groupId, v); }
    // The model gives a new item 1.0, but an absent value would read as 0.0 through get().
    double confidence() const { return get(Attributes::confidence); }
    void setConfidence(double v) { set(Attributes::confidence, v); }
    bool isLowConfidence() const { return get(Attributes::isLowConfidence); }
    // A flag of its own, not derived from `confidence`; whoever changes one has to decide about
    // the other.
    void setIsLowConfidence(bool v) { set(Attributes::isLowConfidence, v); }

    // Returned as a bare ManagedObject, because ReceiptDocumentMO.h already includes this header
    // and cannot be included back.
    ManagedObject* document() const { return m_object->toOne(Relationships::document); }
    // This is how save() puts an item into a receipt; the model names the receipt's `items` as the
    // inverse.
    void setDocument(ManagedObject* document) { m_object->setToOne(Relationships::document, document); }
};
