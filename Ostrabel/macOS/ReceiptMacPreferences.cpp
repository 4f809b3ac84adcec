/*
 * Reads the stored import and export preferences, falling back to a default when the store is null
 * or the key is absent, and turns receipts and translated texts into strings for display and
 * export. The preference readers look the value up on every call and cache nothing; the text
 * functions are static and use only their arguments.
 */
#include "Ostrabel/macOS/ReceiptMacPreferences.h"

#include "Ostrabel/Localization/Localization.h"
#include "Ostrabel/Models/TextEquality.h"
#include "Platform/DateFormatting.h"

#include <QStringList>

QString title(ReceiptMacExportFormat format)
{
    switch (format) {
    case ReceiptMacExportFormat::csv:
        return Localization::string("CSV");
    case ReceiptMacExportFormat::pdf:
        return Localization::string("PDF");
    case ReceiptMacExportFormat::text:
        return Localization::string("Text");
    }
    // Reached only by a value outside the enumerators, which gets an empty title.
    return QString();
}

bool ReceiptMacPreferences::automaticallySaveImports() const
{
    const QString key = QString::fromLatin1(PreferenceKeys::automaticallySaveImports);
    // A key never written has to be told apart from a stored false, so presence is tested before
    // the value is read.
    if (!defaults || !defaults->contains(key))
        return true;
    return defaults->boolValue(key);
}

ReceiptMacExportFormat ReceiptMacPreferences::exportFormat() const
{
    const std::optional<QString> stored
        = defaults ? defaults->stringValue(QString::fromLatin1(PreferenceKeys::exportDefaultFormat)) : std::nullopt;
    if (!stored)
        return ReceiptMacExportFormat::csv;
    // A stored string that matches no format falls back here; a null store or an absent key has
    // already returned above.
    return fromRawValue<ReceiptMacExportFormat>(*stored).value_or(ReceiptMacExportFormat::csv);
}

QString ReceiptMacPreferences::display(
    const QString& original, const std::optional<QString>& translated, OCRTranslationDisplayMode mode)
{
    // Without the equality test, the mode that shows both would print the same text twice: "Total"
    // translated as "Total" stays one line.
    if (!translated || translated->isEmpty() || text::canonicallyEqual(*translated, original))
        return original;
    switch (mode) {
    case OCRTranslationDisplayMode::original:
        return original;
    case OCRTranslationDisplayMode::translated:
        return *translated;
    case OCRTranslationDisplayMode::both:
        return original + QLatin1Char('\n') + *translated;
    }
    return original;
}

QString ReceiptMacPreferences::plainText(const QList<ReceiptDocument>& receipts)
{
    // One formatter for the whole listing: building one costs far more than formatting a date.
    const DateFormatting::Formatter dates(DateFormatting::Formatter::Style::numeric);
    QStringList blocks;
    blocks.reserve(receipts.size());
    for (const auto& receipt : receipts) {
        QStringList lines;
        lines << receipt.merchantName;
        lines << dates.format(receipt.purchaseDate.value_or(receipt.createdAt));
        for (const auto& item : receipt.items) {
            lines << item.name + QStringLiteral(" \u2014 ") + QString::number(item.quantity)
                    + QStringLiteral(" \u00D7 ") + item.unitPrice.toString() + QStringLiteral(" = ")
                    + item.lineAmount().toString() + QLatin1Char(' ') + receipt.currencyCode;
        }
        lines << QStringLiteral("Tax: ") + receipt.adjustments.tax.toString() + QStringLiteral("  Tip: ")
                + receipt.adjustments.tip.toString() + QStringLiteral("  Fees: ") + receipt.adjustments.fees.toString();
        lines << QStringLiteral("Total: ") + receipt.totals().total.toString() + QLatin1Char(' ')
                + receipt.currencyCode;
        // Absent and empty notes add no line, so such a block ends with its total.
        if (receipt.notes && !receipt.notes->isEmpty())
            lines << *receipt.notes;
        blocks << lines.join(QLatin1Char('\n'));
    }
    // The rule stands only between blocks: three receipts get two rules, one receipt gets none,
    // and an empty list gives an empty string.
    return blocks.join(QStringLiteral("\n\n--------------------\n\n"));
}
