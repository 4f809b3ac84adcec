#pragma once

#include "Platform/Decimal.h"

#include <optional>

// How far the items and adjustments are from the printed total; derived on demand.
struct ReceiptValidation {
    Decimal calculatedTotal;
    std::optional<Decimal> recognizedTotal;
    std::optional<Decimal> difference;
    bool isWithinTolerance = true;

    static const Decimal& tolerance(); // 0.01

    friend bool operator==(const ReceiptValidation&, const ReceiptValidation&) = default;
};
