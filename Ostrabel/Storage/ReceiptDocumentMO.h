#pragma once

#include "Ostrabel/Models/ReceiptDocument.h"
#include "Platform/ManagedObject.h"
#include "Ostrabel/Storage/ReceiptItemMO.h"
#include "Ostrabel/Storage/TagMO.h"

// Typed access to a stored ReceiptDocument with its items and tags.
class ReceiptDocumentMO {
public:
    static QString entityName() { return QStringLiteral("ReceiptDocument"); }
    explicit ReceiptDocumentMO(ManagedObject* object) : m_object(object) {}
    ManagedObject* object() const { return m_object; }

#define OSTRABEL_TEXT(getter, setter, key) \
    QString getter() const { return m_object->stringValue(QStringLiteral(key)).value_or(QString()); } \
    void setter(const QString& v) { m_object->setValue(QStringLiteral(key), v); }
#define OSTRABEL_OPTIONAL(Type, getter, setter, key, reader) \
    std::optional<Type> getter() const { return m_object->reader(QStringLiteral(key)); } \
    void setter(const std::optional<Type>& v) { m_object->setValue(QStringLiteral(key), attribute::from(v)); }
#define OSTRABEL_REQUIRED(Type, getter, setter, key, reader) \
    Type getter() const { return m_object->reader(QStringLiteral(key)).value_or(Type()); } \
    void setter(const Type& v) { m_object->setValue(QStringLiteral(key), v); }

    OSTRABEL_REQUIRED(QUuid, id, setId, "id", uuidValue)
    OSTRABEL_REQUIRED(QDateTime, createdAt, setCreatedAt, "createdAt", dateValue)
    OSTRABEL_REQUIRED(QDateTime, updatedAt, setUpdatedAt, "updatedAt", dateValue)
    OSTRABEL_TEXT(merchantName, setMerchantName, "merchantName")
    OSTRABEL_OPTIONAL(QString, merchantNameTranslated, setMerchantNameTranslated, "merchantNameTranslated", stringValue)
    OSTRABEL_OPTIONAL(QDateTime, purchaseDate, setPurchaseDate, "purchaseDate", dateValue)
    OSTRABEL_TEXT(currencyCode, setCurrencyCode, "currencyCode")
    OSTRABEL_OPTIONAL(QString, billNumber, setBillNumber, "billNumber", stringValue)
    OSTRABEL_OPTIONAL(QString, paymentBarcode, setPaymentBarcode, "paymentBarcode", stringValue)
    OSTRABEL_OPTIONAL(QString, paymentMethod, setPaymentMethod, "paymentMethod", stringValue)
    OSTRABEL_OPTIONAL(Decimal, recognizedSubtotal, setRecognizedSubtotal, "recognizedSubtotal", decimalValue)
    OSTRABEL_OPTIONAL(Decimal, recognizedTotal, setRecognizedTotal, "recognizedTotal", decimalValue)
    OSTRABEL_OPTIONAL(QString, notes, setNotes, "notes", stringValue)
    OSTRABEL_OPTIONAL(QString, notesTranslated, setNotesTranslated, "notesTranslated", stringValue)
    OSTRABEL_OPTIONAL(Blob, sourceImageData, setSourceImageData, "sourceImageData", blobValue)
    OSTRABEL_OPTIONAL(Blob, thumbnailData, setThumbnailData, "thumbnailData", blobValue)
    OSTRABEL_OPTIONAL(QString, ocrRawText, setOcrRawText, "ocrRawText", stringValue)
    OSTRABEL_OPTIONAL(QString, ocrRawTextTranslated, setOcrRawTextTranslated, "ocrRawTextTranslated", stringValue)
    OSTRABEL_OPTIONAL(QString, ocrLanguageCode, setOcrLanguageCode, "ocrLanguageCode", stringValue)
    OSTRABEL_OPTIONAL(QString, translationLanguageCode, setTranslationLanguageCode, "translationLanguageCode", stringValue)
    OSTRABEL_OPTIONAL(QUuid, folderId, setFolderId, "folderId", uuidValue)
    OSTRABEL_REQUIRED(Decimal, tax, setTax, "tax", decimalValue)
    OSTRABEL_REQUIRED(Decimal, tip, setTip, "tip", decimalValue)
    OSTRABEL_REQUIRED(Decimal, fees, setFees, "fees", decimalValue)
    OSTRABEL_REQUIRED(Decimal, subtotal, setSubtotal, "subtotal", decimalValue)
    OSTRABEL_REQUIRED(Decimal, total, setTotal, "total", decimalValue)

#undef OSTRABEL_TEXT
#undef OSTRABEL_OPTIONAL
#undef OSTRABEL_REQUIRED

    QList<ReceiptItemMO> items() const;
    QList<TagMO> tags() const;
    void setTags(const QList<TagMO>& tags);

    // The receipt record: items by `sortIndex` (stable), tag ids in the tag set's order; the stored
    // subtotal and total are not read.
    ReceiptDocument toModel() const;

private:
    ManagedObject* m_object;
};
