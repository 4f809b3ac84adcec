/*
 * Turns dates into text through ICU formatters chosen by locale, and falls back to a fixed Qt form
 * where ICU yields none. The functions for the three styles build a Formatter for a single call,
 * while a Formatter that is kept reuses its ICU object. The time of day has a formatter of its
 * own. The edit format prints no date: it translates ICU's pattern into Qt's syntax.
 */
#include "Platform/DateFormatting.h"

#include <QLocale>

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace {

icu::Locale icuLocale(const QLocale& locale)
{
    // Only the name, such as "de_DE", reaches ICU; other settings carried by the QLocale do not.
    return icu::Locale(locale.name().toUtf8().constData());
}

QString formatted(const icu::DateFormat* formatter, const QDateTime& date)
{
    if (!formatter)
        return QString();
    icu::UnicodeString out;
    // UDate counts milliseconds since the epoch, as Qt does. Only the instant is passed, so the
    // time zone shown is the formatter's and not that of `date`.
    formatter->format(static_cast<UDate>(date.toMSecsSinceEpoch()), out);
    // Both sides hold UTF-16. The length is passed because the buffer need not end in a NUL.
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

std::unique_ptr<icu::DateFormat> makeFormatter(DateFormatting::Formatter::Style style, const QLocale& locale)
{
    using Style = DateFormatting::Formatter::Style;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> formatter;
    switch (style) {
    case Style::numeric:
        // A skeleton only names the wanted fields; ICU picks their order and separators for the
        // locale.
        formatter.reset(
            icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString("yMd"), icuLocale(locale), status));
        break;
    case Style::abbreviated:
        formatter.reset(
            icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString("yMMMd"), icuLocale(locale), status));
        break;
    // A literal pattern, unlike a skeleton, keeps this order and the hyphens in every locale.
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

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Formatter::~Formatter() = default;

QString Formatter::format(const QDateTime& date) const
{
    // Without an ICU formatter all three styles read as the local day in ISO form.
    if (!m_impl->formatter)
        return date.toLocalTime().date().toString(Qt::ISODate);
    return formatted(m_impl->formatter.get(), date);
}

QString numericDate(const QDateTime& date, const QLocale& locale)
{
    return Formatter(Formatter::Style::numeric, locale).format(date);
}

QString abbreviatedDate(const QDateTime& date, const QLocale& locale)
{
    return Formatter(Formatter::Style::abbreviated, locale).format(date);
}

QString abbreviatedDateEditFormat(const QLocale& locale)
{
    const QString fallback = QStringLiteral("MMM d, yyyy");
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString("yMMMd"), icuLocale(locale), status));
    // Only SimpleDateFormat can give its pattern. The cast of a null formatter is null too, so a
    // failed creation also ends in the fallback.
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(formatter.get());
    if (U_FAILURE(status) || !simple)
        return fallback;
    icu::UnicodeString icuPattern;
    simple->toPattern(icuPattern);
    const QString pattern(reinterpret_cast<const QChar*>(icuPattern.getBuffer()), icuPattern.length());

    // The two syntaxes share their letters for day and month and their quoting; the year becomes
    // "yyyy", the stand-alone month "M", and a field that a date editor cannot show is left out.
    QString result;
    // Takes one quoted text or one run of equal characters per round. German "d. MMM y" passes
    // "d", ".", the space and "MMM" through and widens "y", giving "d. MMM yyyy".
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern.at(i);
        // Quoted text is copied with its quotes, so the letters in 'de' are not taken for fields.
        // If the closing quote is missing, the rest of the pattern counts as quoted.
        if (c == u'\'') {
            const qsizetype end = pattern.indexOf(u'\'', i + 1);
            const qsizetype stop = end < 0 ? pattern.size() : end + 1;
            result += pattern.mid(i, stop - i);
            i = stop;
            continue;
        }
        qsizetype run = 1;
        while (i + run < pattern.size() && pattern.at(i + run) == c)
            ++run;
        // Runs are capped at the longest form kept for the field: "MMMMM" becomes "MMMM", and
        // "LLL" becomes "MMM".
        if (c == u'y' || c == u'Y' || c == u'u')
            result += QStringLiteral("yyyy");
        else if (c == u'M' || c == u'L')
            result += QString(std::min<qsizetype>(run, 4), u'M');
        else if (c == u'd')
            result += QString(std::min<qsizetype>(run, 2), u'd');
        else if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            result += pattern.mid(i, run);
        i += run;
    }
    // A field left out at either end leaves its space behind: "y G" has become "yyyy ".
    result = result.trimmed();
    return result.contains(u'd') && result.contains(u'M') && result.contains(u'y') ? result : fallback;
}

QString isoStyleDay(const QDateTime& date, const QLocale& locale)
{
    return Formatter(Formatter::Style::isoStyleDay, locale).format(date);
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
    // Serves both branches above: a failed formatter gives the local time on the 24-hour clock.
    if (U_FAILURE(status))
        return date.toLocalTime().time().toString(QStringLiteral("HH:mm"));
    return formatted(formatter.get(), date);
}

} // namespace DateFormatting
