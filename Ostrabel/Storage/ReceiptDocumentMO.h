/*
 * Gives typed reads and writes of one stored receipt, attribute by attribute, plus its links to
 * items and tags. Single values pass through the getters and setters to the wrapped object, while
 * the relationship methods, defined in ReceiptEntities.cpp, wrap and unwrap lists of objects.
 * ReceiptStore::save fills a receipt through these setters, and ReceiptManagedObjectModel builds
 * the entity from the same names. No setter here calculates anything or touches a second
 * attribute, so the totals and updatedAt change only when a caller writes them.
 */
#pragma once

#include "Ostrabel/Models/ReceiptDocument.h"
#include "Ostrabel/Storage/EntityObject.h"
#include "Ostrabel/Storage/ReceiptItemMO.h"
#include "Ostrabel/Storage/TagMO.h"

// Typed access to a stored ReceiptDocument with its items and tags.
class ReceiptDocumentMO : public EntityObject {
public:
    // Used for fetches and inserts, and by the model as the destination of the relationships that
    // lead from items and tags back to the receipt.
    static QString entityName() { return QStringLiteral("ReceiptDocument"); }
    using EntityObject::EntityObject;

    // The template argument decides which type a read looks for, so it has to agree with the
    // AttributeType given in ReceiptManagedObjectModel: Decimal with decimal, Blob with
    // binaryData. On a mismatch the getters would return a default or nullopt without an error.
    struct Attributes {
        // fetchById() and storedOrNew() find a receipt by this attribute's name, so an entity
        // class used with them needs an `id` here.
        static inline const EntityAttribute<QUuid> id { QStringLiteral("id") };
        static inline const EntityAttribute<QDateTime> createdAt { QStringLiteral("createdAt") };
        static inline const EntityAttribute<QDateTime> updatedAt { QStringLiteral("updatedAt") };
        static inline const EntityAttribute<QString> merchantName { QStringLiteral("merchantName") };
        static inline const EntityAttribute<QString> merchantNameTranslated { QStringLiteral(
            "merchantNameTranslated") };
        static inline const EntityAttribute<QDateTime> purchaseDate { QStringLiteral("purchaseDate") };
        static inline const EntityAttribute<QString> currencyCode { QStringLiteral("currencyCode") };
        static inline const EntityAttribute<QString> billNumber { QStringLiteral("billNumber") };
        static inline const EntityAttribute<QString> paymentBarcode { QStringLiteral("paymentBarcode") };
        static inline const EntityAttribute<QString> paymentMethod { QStringLiteral("paymentMethod") };
        // Optional in the model and without a default, so that "nothing recognized" stays distinct
        // from an amount of zero. save() copies the two recognized amounts from the record, while
        // it computes subtotal and total.
        static inline const EntityAttribute<Decimal> recognizedSubtotal { QStringLiteral("recognizedSubtotal") };
        static inline const EntityAttribute<Decimal> recognizedTotal { QStringLiteral("recognizedTotal") };
        static inline const EntityAttribute<QString> notes { QStringLiteral("notes") };
        static inline const EntityAttribute<QString> notesTranslated { QStringLiteral("notesTranslated") };
        // The two image attributes are the ones that the model marks as external for this entity.
        static inline const EntityAttribute<Blob> sourceImageData { QStringLiteral("sourceImageData") };
        static inline const EntityAttribute<Blob> thumbnailData { QStringLiteral("thumbnailData") };
        static inline const EntityAttribute<QString> ocrRawText { QStringLiteral("ocrRawText") };
        static inline const EntityAttribute<QString> ocrRawTextTranslated { QStringLiteral("ocrRawTextTranslated") };
        static inline const EntityAttribute<QString> ocrLanguageCode { QStringLiteral("ocrLanguageCode") };
        static inline const EntityAttribute<QString> translationLanguageCode { QStringLiteral(
            "translationLanguageCode") };
        // A plain id, not a relationship: the model has no inverse or delete rule between a
        // receipt and its Folder, so the id can outlast the folder.
        static inline const EntityAttribute<QUuid> folderId { QStringLiteral("folderId") };
        static inline const EntityAttribute<Decimal> tax { QStringLiteral("tax") };
        static inline const EntityAttribute<Decimal> tip { QStringLiteral("tip") };
        static inline const EntityAttribute<Decimal> fees { QStringLiteral("fees") };
        // Subtotal and total hold the results of the record's totals() as of the last save();
        // setting tax, tip or fees on this object does not refresh them.
        static inline const EntityAttribute<Decimal> subtotal { QStringLiteral("subtotal") };
        static inline const EntityAttribute<Decimal> total { QStringLiteral("total") };
    };
    // These names pair with `document` in ReceiptItemMO and `documents` in TagMO; the model
    // declares each pair as inverses of one another.
    struct Relationships {
        static inline const QString items = QStringLiteral("items");
        static inline const QString tags = QStringLiteral("tags");
    };

    QUuid id() const { return get(Attributes::id); }
    void setId(const QUuid& v) { set(Attributes::id, v); }
    QDateTime createdAt() const { return get(Attributes::createdAt); }
    void setCreatedAt(const QDateTime& v) { set(Attributes::createdAt, v); }
    // save() compares the clock with this stamp, so that the stamp it writes for a stored receipt
    // is later than the one before.
    QDateTime updatedAt() const { return get(Attributes::updatedAt); }
    void setUpdatedAt(const QDateTime& v) { set(Attributes::updatedAt, v); }
    QString merchantName() const { return get(Attributes::merchantName); }
    void setMerchantName(const QString& v) { set(Attributes::merchantName, v); }
    std::optional<QString> merchantNameTranslated() const { return getOptional(Attributes::merchantNameTranslated); }
    // The optional argument selects the set() overload that goes through attribute::from(). T is
    // deduced from both arguments, so the plain overload cannot match here.
    void setMerchantNameTranslated(const std::optional<QString>& v) { set(Attributes::merchantNameTranslated, v); }
    std::optional<QDateTime> purchaseDate() const { return getOptional(Attributes::purchaseDate); }
    void setPurchaseDate(const std::optional<QDateTime>& v) { set(Attributes::purchaseDate, v); }
    // save() replaces an empty code by the locale's currency or "USD" before it calls the setter.
    QString currencyCode() const { return get(Attributes::currencyCode); }
    void setCurrencyCode(const QString& v) { set(Attributes::currencyCode, v); }
    std::optional<QString> billNumber() const { return getOptional(Attributes::billNumber); }
    void setBillNumber(const std::optional<QString>& v) { set(Attributes::billNumber, v); }
    std::optional<QString> paymentBarcode() const { return getOptional(Attributes::paymentBarcode); }
    void setPaymentBarcode(const std::optional<QString>& v) { set(Attributes::paymentBarcode, v); }
    std::optional<QString> paymentMethod() const { return getOptional(Attributes::paymentMethod); }
    void setPaymentMethod(const std::optional<QString>& v) { set(Attributes::paymentMethod, v); }
    std::optional<Decimal> recognizedSubtotal() const { return getOptional(Attributes::recognizedSubtotal); }
    void setRecognizedSubtotal(const std::optional<Decimal>& v) { set(Attributes::recognizedSubtotal, v); }
    std::optional<Decimal> recognizedTotal() const { return getOptional(Attributes::recognizedTotal); }
    void setRecognizedTotal(const std::optional<Decimal>& v) { set(Attributes::recognizedTotal, v); }
    std::optional<QString> notes() const { return getOptional(Attributes::notes); }
    void setNotes(const std::optional<QString>& v) { set(Attributes::notes, v); }
    std::optional<QString> notesTranslated() const { return getOptional(Attributes::notesTranslated); }
    void setNotesTranslated(const std::optional<QString>& v) { set(Attributes::notesTranslated, v); }
    // Hands out the Blob itself, unlike ExpenseReportMO::receiptIdsData(), which unwraps it to a
    // QByteArray.
    std::optional<Blob> sourceImageData() const { return getOptional(Attributes::sourceImageData); }
    void setSourceImageData(const std::optional<Blob>& v) { set(Attributes::sourceImageData, v); }
    std::optional<Blob> thumbnailData() const { return getOptional(Attributes::thumbnailData); }
    void setThumbnailData(const std::optional<Blob>& v) { set(Attributes::thumbnailData, v); }
    std::optional<QString> ocrRawText() const { return getOptional(Attributes::ocrRawText); }
    void setOcrRawText(const std::optional<QString>& v) { set(Attributes::ocrRawText, v); }
    std::optional<QString> ocrRawTextTranslated() const { return getOptional(Attributes::ocrRawTextTranslated); }
    void setOcrRawTextTranslated(const std::optional<QString>& v) { set(Attributes::ocrRawTextTranslated, v); }
    std::optional<QString> ocrLanguageCode() const { return getOptional(Attributes::ocrLanguageCode); }
    void setOcrLanguageCode(const std::optional<QString>& v) { set(Attributes::ocrLanguageCode, v); }
    std::optional<QString> translationLanguageCode() const { return getOptional(Attributes::translationLanguageCode); }
    void setTranslationLanguageCode(const std::optional<QString>& v) { set(Attributes::translationLanguageCode, v); }
    // nullopt stands for no folder; a read through get() would turn that into a null QUuid.
    std::optional<QUuid> folderId() const { return getOptional(Attributes::folderId); }
    void setFolderId(const std::optional<QUuid>& v) { set(Attributes::folderId, v); }
    // The five amounts from here on are required with a default of zero, so callers get a Decimal
    // and need no check for absence.
    Decimal tax() const { return get(Attributes::tax); }
    void setTax(const Decimal& v) { set(Attributes::tax, v); }
    Decimal tip() const { return get(Attributes::tip); }
    void setTip(const Decimal& v) { set(Attributes::tip, v); }
    Decimal fees() const { return get(Attributes::fees); }
    void setFees(const Decimal& v) { set(Attributes::fees, v); }
    Decimal subtotal() const { return get(Attributes::subtotal); }
    void setSubtotal(const Decimal& v) { set(Attributes::subtotal, v); }
    Decimal total() const { return get(Attributes::total); }
    void setTotal(const Decimal& v) { set(Attributes::total, v); }

    // There is no matching setter: an item is attached from its own side, with
    // ReceiptItemMO::setDocument().
    QList<ReceiptItemMO> items() const;
    QList<TagMO> tags() const;
    void setTags(const QList<TagMO>& tags);
};
