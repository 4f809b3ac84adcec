#pragma once

#include "Ostrabel/Models/RawValue.h"

enum class ReceiptSortOrder { newest, oldest, amountHighToLow, amountLowToHigh, merchant };

template <>
struct RawValues<ReceiptSortOrder> {
    static constexpr std::array<std::pair<ReceiptSortOrder, const char*>, 5> cases{{
        {ReceiptSortOrder::newest, "newest"},
        {ReceiptSortOrder::oldest, "oldest"},
        {ReceiptSortOrder::amountHighToLow, "amountHighToLow"},
        {ReceiptSortOrder::amountLowToHigh, "amountLowToHigh"},
        {ReceiptSortOrder::merchant, "merchant"},
    }};
};
