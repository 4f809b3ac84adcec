#include "Platform/DateFormatting.h"

#include <QLocale>

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <memory>

namespace {

icu::Locale icuLocale(const QLocale& locale)
{
    return icu::Locale(locale.name().toUtf8().constData());
}

QString format(icu::DateFormat* formatter, const QDateTime& date)
{
    if (!formatter)
        return QString();
    icu::UnicodeString out;
    formatter->format(static_cast<UDate>(date.toMSecsSinceEpoch()), out);
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

QString skeletonDate(const char* skeleton, const QDateTime& date, const QLocale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString(skeleton), icuLocale(locale), status));
    if (U_FAILURE(status))
        return date.toLocalTime().date().toString(Qt::ISODate);
    return format(formatter.get(), date);
}

}  // namespace

namespace DateFormatting {

QString numericDate(const QDateTime& date, const QLocale& locale) { return skeletonDate("yMd", date, locale); }

QString abbreviatedDate(const QDateTime& date, const QLocale& locale)
{
    return skeletonDate("yMMMd", date, locale);
}

QString isoStyleDay(const QDateTime& date, const QLocale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat formatter(icu::UnicodeString("yyyy-MM-dd"), icuLocale(locale), status);
    if (U_FAILURE(status))
        return date.toLocalTime().date().toString(Qt::ISODate);
    return format(&formatter, date);
}

QString hoursAndMinutes(const QDateTime& date, const QLocale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> formatter;
    if (locale.language() == QLocale::C) {
        // ICU knows no C locale (it would take the environment's instead): the 24-hour clock.
        formatter
            = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("HH:mm"), icu::Locale::getRoot(), status);
    } else {
        // "j" is the locale's preferred hour (12- or 24-hour clock, with its day period).
        formatter.reset(
            icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString("jm"), icuLocale(locale), status));
    }
    if (U_FAILURE(status))
        return date.toLocalTime().time().toString(QStringLiteral("HH:mm"));
    return format(formatter.get(), date);
}

}  // namespace DateFormatting
