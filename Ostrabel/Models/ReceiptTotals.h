#pragma once

#include "Platform/Decimal.h"

// What every list, sort and export shows as a receipt's amounts; derived on demand.
struct ReceiptTotals {
    Decimal subtotal;
    Decimal tax;
    Decimal tip;
    Decimal fees;
    Decimal total;

    friend bool operator==(const ReceiptTotals&, const ReceiptTotals&) = default;
};
