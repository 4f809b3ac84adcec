#pragma once

#include "Platform/Decimal.h"

#include <cstddef>

struct ReceiptAdjustments {
    Decimal tax;
    Decimal tip;
    Decimal fees;

    // Amount by amount; two not-a-number amounts count as equal.
    friend bool operator==(const ReceiptAdjustments& a, const ReceiptAdjustments& b);
    std::size_t hash() const;
};

inline std::size_t qHash(const ReceiptAdjustments& a, std::size_t seed = 0)
{
    return a.hash() ^ seed;
}
