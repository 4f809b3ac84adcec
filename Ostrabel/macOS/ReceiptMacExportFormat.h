#pragma once

#include "Ostrabel/Models/RawValue.h"

#include <QString>

enum class ReceiptMacExportFormat { csv, pdf, text };

template <> struct RawValues<ReceiptMacExportFormat> {
    static constexpr std::array<std::pair<ReceiptMacExportFormat, const char*>, 3> cases { {
        { ReceiptMacExportFormat::csv, "csv" },
        { ReceiptMacExportFormat::pdf, "pdf" },
        { ReceiptMacExportFormat::text, "text" },
    } };
};

// The label under which the settings window offers the format: "CSV", "PDF" or "Text".
QString title(ReceiptMacExportFormat format);
