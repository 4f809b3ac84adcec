#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Dates as the user reads them: the current locale, its calendar and the current time zone.
namespace DateFormatting {

// A numeric date without time ("3/14/2025" in United States English).
QString numericDate(const QDateTime& date, const QLocale& locale = QLocale::system());
// An abbreviated date without time ("Mar 14, 2025" in United States English).
QString abbreviatedDate(const QDateTime& date, const QLocale& locale = QLocale::system());
// The fixed pattern "yyyy-MM-dd" in the user's calendar and time zone.
QString isoStyleDay(const QDateTime& date, const QLocale& locale = QLocale::system());

}  // namespace DateFormatting
