#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <memory>

// Dates as the user reads them: the current locale, its calendar and the current time zone.
namespace DateFormatting {

// A numeric date without time ("3/14/2025" in United States English).
QString numericDate(const QDateTime& date, const QLocale& locale = QLocale::system());
// An abbreviated date without time ("Mar 14, 2025" in United States English).
QString abbreviatedDate(const QDateTime& date, const QLocale& locale = QLocale::system());
// The form of `abbreviatedDate` as a display format of Qt's date editors ("MMM d, yyyy" in United
// States English, "d. MMM yyyy" in German), the year always with four digits, so that a date
// picker shows a date as the lists do.
QString abbreviatedDateEditFormat(const QLocale& locale = QLocale::system());
// The fixed pattern "yyyy-MM-dd" in the user's calendar and time zone.
QString isoStyleDay(const QDateTime& date, const QLocale& locale = QLocale::system());
// The time of day in hours and minutes on the locale's clock ("14:05" in German, "2:05 PM" in
// United States English); the C locale reads as the 24-hour clock of the common data.
QString hoursAndMinutes(const QDateTime& date, const QLocale& locale = QLocale());

// One of the three date styles above, prepared once: building the formatter costs far more than
// formatting a date, so whoever formats many dates (an export, a list) keeps one. Not thread-safe.
class Formatter {
public:
    enum class Style { numeric, abbreviated, isoStyleDay };

    explicit Formatter(Style style, const QLocale& locale = QLocale::system());
    ~Formatter();
    Formatter(const Formatter&) = delete;
    Formatter& operator=(const Formatter&) = delete;

    QString format(const QDateTime& date) const;

private:
    struct Impl; // the ICU formatter, absent when the locale has no such format
    std::unique_ptr<Impl> m_impl;
};

} // namespace DateFormatting
