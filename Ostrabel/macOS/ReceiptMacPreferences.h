#pragma once

#include "Ostrabel/Models/OCRTranslationDisplayMode.h"
#include "Ostrabel/Models/PreferenceKeys.h"
#include "Ostrabel/Models/ReceiptDocument.h"
#include "Ostrabel/macOS/ReceiptMacExportFormat.h"
#include "Platform/UserDefaults.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

// The preferences the application model reads; the settings window writes the same keys
// (PreferenceKeys).
struct ReceiptMacPreferences {
    std::shared_ptr<UserDefaults> defaults;

    // On when the key has never been written.
    bool automaticallySaveImports() const;
    // "pdf" and "text" choose those formats; anything else, or nothing, is CSV.
    ReceiptMacExportFormat exportFormat() const;

    // The text to show for an original that may have a translation.
    static QString display(
        const QString& original, const std::optional<QString>& translated, OCRTranslationDisplayMode mode);

    // The plain-text export of the receipts, one block each.
    static QString plainText(const QList<ReceiptDocument>& receipts);
};
