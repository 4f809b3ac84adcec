/*
 * Describes one line of a receipt and computes its amount from price and quantity, so no stored
 * amount can drift from them.
 */
#pragma once

#include "Platform/Decimal.h"

#include <QString>
#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <optional>

struct ReceiptItem {
    // Random for a new item, so two items with the same contents are unequal unless the id is
    // copied too.
    QUuid id = QUuid::createUuid();
    QString name;
    std::optional<QString> nameTranslated;
    std::int64_t quantity = 1;
    Decimal unitPrice;
    std::int64_t sortIndex = 0;
    std::optional<QUuid> groupId;
    double confidence = 1.0;
    bool isLowConfidence = false;

    // unitPrice × quantity, exact up to 38 digits.
    Decimal lineAmount() const { return unitPrice * Decimal(quantity); }

    friend bool operator==(const ReceiptItem& a, const ReceiptItem& b);
    std::size_t hash() const;
};

inline std::size_t qHash(const ReceiptItem& item, std::size_t seed = 0)
{
    return item.hash() ^ seed;
}
