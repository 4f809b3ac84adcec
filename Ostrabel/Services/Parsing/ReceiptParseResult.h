/*
 * Carries one page's reconciled values out of ReceiptParser::parse(): an empty optional means the
 * value was not found, a state that tax and tip do not have.
 */
#pragma once

#include "Ostrabel/Models/ReceiptItem.h"
#include "Platform/Decimal.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// What the parser read from one page.
struct ReceiptParseResult {
    QString merchantName;
    std::optional<QDateTime> purchaseDate;
    QList<ReceiptItem> items;
    std::optional<Decimal> subtotal;
    Decimal tax;
    Decimal tip;
    std::optional<Decimal> total;
    std::optional<QString> billNumber;
    std::optional<QString> paymentBarcode;
    std::optional<QString> paymentMethod;
};
