#pragma once

#include "Platform/Decimal.h"

#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>

// Number texts of the editor's fields in the user's locale. Amounts go straight between text and
// Decimal, digit by digit, never through a double, so every digit typed is the digit stored.
namespace LocaleNumberFormat {

// The integer format: grouping separators, the locale's minus sign ("1,234" / "1.234").
QString formatInteger(std::int64_t value, const QLocale& locale = QLocale());
// Reads what formatInteger writes, with or without grouping; nothing for anything else.
std::optional<std::int64_t> parseInteger(const QString& text, const QLocale& locale = QLocale());

// The decimal format: grouping, the locale's decimal separator, every significant digit of the
// value ("1,234.5" / "1.234,5"; no trailing zeros).
QString formatDecimal(const Decimal& value, const QLocale& locale = QLocale());
// Reads what formatDecimal writes, with or without grouping. A grouping separator counts only
// between groups of three digits, so "2.25" is no number for de_DE rather than 225.
std::optional<Decimal> parseDecimal(const QString& text, const QLocale& locale = QLocale());

// The receipt total: first a number with the locale's decimal separator (no grouping), then one
// with a full stop; nothing when neither reads the whole text (an empty field among them).
std::optional<Decimal> parseReceiptTotal(const QString& text, const QLocale& locale = QLocale());

} // namespace LocaleNumberFormat
