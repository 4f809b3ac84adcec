#include "Platform/DateFormatting.h"

#include <QLocale>

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

namespace {

icu::Locale icuLocale(const QLocale& locale)
{
    return icu::Locale(locale.name().toUtf8().constData());
}

std::unique_ptr<icu::DateFormat> makeFormatter(DateFormatting::Formatter::Style style, const QLocale& locale)
{
    using Style = DateFormatting::Formatter::Style;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> formatter;
    switch (style) {
    case Style::numeric:
        formatter.reset(
            icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString("yMd"), icuLocale(locale), status));
        break;
    case Style::abbreviated:
        formatter.reset(
            icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString("yMMMd"), icuLocale(locale), status));
        break;
    case Style::isoStyleDay:
        formatter
            = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("yyyy-MM-dd"), icuLocale(locale), status);
        break;
    }
    if (U_FAILURE(status))
        return nullptr;
    return formatter;
}

} // namespace

namespace DateFormatting {

struct Formatter::Impl {
    std::unique_ptr<icu::DateFormat> formatter;
};

Formatter::Formatter(Style style, const QLocale& locale)
    : m_impl(std::make_unique<Impl>(Impl { makeFormatter(style, locale) }))
{
}

Formatter::~Formatter() = default;

QString Formatter::format(const QDateTime& date) const
{
    if (!m_impl->formatter)
        return date.toLocalTime().date().toString(Qt::ISODate);
    icu::UnicodeString out;
    m_impl->formatter->format(static_cast<UDate>(date.toMSecsSinceEpoch()), out);
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

QString numericDate(const QDateTime& date, const QLocale& locale)
{
    return Formatter(Formatter::Style::numeric, locale).format(date);
}

QString abbreviatedDate(const QDateTime& date, const QLocale& locale)
{
    return Formatter(Formatter::Style::abbreviated, locale).format(date);
}

QString isoStyleDay(const QDateTime& date, const QLocale& locale)
{
    return Formatter(Formatter::Style::isoStyleDay, locale).format(date);
}

} // namespace DateFormatting
