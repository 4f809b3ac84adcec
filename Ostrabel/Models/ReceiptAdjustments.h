#pragma once

#include "Platform/Decimal.h"

#include <cstddef>

struct ReceiptAdjustments {
    Decimal tax;
    Decimal tip;
    Decimal fees;

    friend bool operator==(const ReceiptAdjustments&, const ReceiptAdjustments&) = default;
    std::size_t hash() const;
};

inline std::size_t qHash(const ReceiptAdjustments& a, std::size_t seed = 0) { return a.hash() ^ seed; }
