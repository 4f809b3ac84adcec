/*
 * Carries one receipt with its items, recognised amounts, images and texts, and derives its
 * amounts from them. The derived amounts are computed on each call and not cached, so a changed
 * item or adjustment shows in the next result.
 */
#pragma once

#include "Ostrabel/Models/ReceiptAdjustments.h"
#include "Ostrabel/Models/ReceiptItem.h"
#include "Ostrabel/Models/ReceiptTotals.h"
#include "Ostrabel/Models/ReceiptValidation.h"
#include "Platform/Blob.h"
#include "Platform/Decimal.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstddef>
#include <optional>

struct ReceiptDocument {
    QUuid id = QUuid::createUuid();
    QDateTime createdAt = QDateTime::currentDateTimeUtc();
    QDateTime updatedAt = createdAt;
    QString merchantName;
    std::optional<QString> merchantNameTranslated;
    std::optional<QDateTime> purchaseDate;
    QString currencyCode;
    QList<ReceiptItem> items;
    ReceiptAdjustments adjustments;
    std::optional<QString> billNumber;
    std::optional<QString> paymentBarcode;
    std::optional<QString> paymentMethod;
    // When set, totals() takes it in place of the item sum; validation() does not use it.
    std::optional<Decimal> recognizedSubtotal;
    // When set, totals() reports it as it stands, and validation() compares the calculated total
    // with it.
    std::optional<Decimal> recognizedTotal;
    std::optional<QString> notes;
    std::optional<QString> notesTranslated;
    std::optional<Blob> sourceImageData; // PNG
    std::optional<Blob> thumbnailData;
    std::optional<QString> ocrRawText;
    std::optional<QString> ocrRawTextTranslated;
    std::optional<QString> ocrLanguageCode;
    std::optional<QString> translationLanguageCode;
    std::optional<QUuid> folderId;
    QList<QUuid> tagIds;

    // Sum of the items' line amounts, in list order; 0 without items.
    Decimal itemSum() const;
    // Prefers recognised amounts and calculates only those that are absent.
    ReceiptTotals totals() const;
    ReceiptValidation validation() const;

    friend bool operator==(const ReceiptDocument& a, const ReceiptDocument& b);
    std::size_t hash() const;
};

inline std::size_t qHash(const ReceiptDocument& d, std::size_t seed = 0)
{
    return d.hash() ^ seed;
}
