/*
 * Names the orders for a list of receipts. The case table gives the RawValue templates a text for
 * each order, and titleKey gives the key of its title; no sorting happens here.
 */
#pragma once

#include "Ostrabel/Models/RawValue.h"

#include <QtGlobal>

enum class ReceiptSortOrder { newest, oldest, amountHighToLow, amountLowToHigh, merchant };

template <> struct RawValues<ReceiptSortOrder> {
    // The array size is part of the type, so a new order needs the count raised as well as an
    // entry. allCases() returns the orders in this sequence.
    static constexpr std::array<std::pair<ReceiptSortOrder, const char*>, 5> cases { {
        { ReceiptSortOrder::newest, "newest" },
        { ReceiptSortOrder::oldest, "oldest" },
        { ReceiptSortOrder::amountHighToLow, "amountHighToLow" },
        { ReceiptSortOrder::amountLowToHigh, "amountLowToHigh" },
        { ReceiptSortOrder::merchant, "merchant" },
    } };
};

// The key of the order's title in the string table "Ostrabel".
constexpr const char* titleKey(ReceiptSortOrder order)
{
    switch (order) {
    case ReceiptSortOrder::newest:
        return QT_TRANSLATE_NOOP("Ostrabel", "ostrabel.library.sort.newest");
    case ReceiptSortOrder::oldest:
        return QT_TRANSLATE_NOOP("Ostrabel", "ostrabel.library.sort.oldest");
    case ReceiptSortOrder::amountHighToLow:
        return QT_TRANSLATE_NOOP("Ostrabel", "ostrabel.library.sort.amount_high");
    case ReceiptSortOrder::amountLowToHigh:
        return QT_TRANSLATE_NOOP("Ostrabel", "ostrabel.library.sort.amount_low");
    case ReceiptSortOrder::merchant:
        return QT_TRANSLATE_NOOP("Ostrabel", "ostrabel.library.sort.merchant");
    }
    // Only a value outside the enumerators gets here.
    return "";
}
