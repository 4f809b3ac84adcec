/*
 * Names the two states of a report and the texts the RawValue templates convert them to and from.
 */
#pragma once

#include "Ostrabel/Models/RawValue.h"

enum class ExpenseReportStatus { draft, exported };

template <> struct RawValues<ExpenseReportStatus> {
    static constexpr std::array<std::pair<ExpenseReportStatus, const char*>, 2> cases { {
        { ExpenseReportStatus::draft, "draft" },
        { ExpenseReportStatus::exported, "exported" },
    } };
};
