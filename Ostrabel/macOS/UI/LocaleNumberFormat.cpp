/*
 * Converts between numbers and text in a locale's notation. Parsing goes through readNumber, which
 * strips sign, grouping and local decimal point down to a plain form such as "-1234.5" and hands
 * that to Decimal; formatting takes Decimal's plain text and puts the local signs back. Unreadable
 * input gives an empty optional.
 */
#include "Ostrabel/macOS/UI/LocaleNumberFormat.h"

#include <string>

namespace LocaleNumberFormat {
namespace {

// An empty or longer group separator never matches the first test.
bool isGroupSeparator(QChar c, const QString& groupSeparator)
{
    if (groupSeparator.size() == 1 && c == groupSeparator.front())
        return true;
    // Locales that group with a (narrow) no-break space also accept a plain blank as typed.
    const bool spaceGrouping = groupSeparator == QStringLiteral("\u00A0") || groupSeparator == QStringLiteral("\u202F");
    return spaceGrouping && (c == u' ' || c == u'\u00A0' || c == u'\u202F');
}

bool isMinus(QChar c, const QLocale& locale)
{
    return c == u'-' || c == u'\u2212' || locale.negativeSign() == QString(c);
}

QString groupedDigits(const QString& digits, const QString& groupSeparator)
{
    QString out;
    out.reserve(digits.size() + digits.size() / 3);
    // The first group takes what is left over from groups of three: "1234567" starts with 1 digit
    // and gives 1, 234, 567, while "123456" starts with a full 3.
    const qsizetype first = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    out += digits.left(first);
    for (qsizetype i = first; i < digits.size(); i += 3) {
        out += groupSeparator;
        out += digits.mid(i, 3);
    }
    return out;
}

// The integer part's ASCII digits with any grouping taken out, when the grouping is well placed
// (every separator followed by exactly three digits); nothing otherwise.
std::optional<std::string> ungroupedDigits(QStringView text, const QString& groupSeparator, bool allowGrouping)
{
    std::string digits;
    // For "1,234" the count goes from -1 to 0 at the comma and ends at 3, which is accepted;
    // "1,23" ends at 2 and is refused. The length of the group before the first separator is not
    // checked.
    qsizetype sinceSeparator = -1; // digits since the last separator; -1 before the first
    for (QChar c : text) {
        if (c >= u'0' && c <= u'9') {
            digits.push_back(char(c.unicode()));
            if (sinceSeparator >= 0)
                ++sinceSeparator;
        } else if (allowGrouping && isGroupSeparator(c, groupSeparator)) {
            // A separator may not come first, nor after a group that is not three digits long.
            if (digits.empty() || (sinceSeparator >= 0 && sinceSeparator != 3))
                return std::nullopt;
            sinceSeparator = 0;
        } else {
            return std::nullopt;
        }
    }
    if (sinceSeparator >= 0 && sinceSeparator != 3)
        return std::nullopt;
    // Empty input gives an empty string, not a failure, so that readNumber can accept a missing
    // integer or fraction part.
    return digits;
}

// Sign, integer digits (optionally grouped), optionally the separator and fraction digits.
std::optional<Decimal> readNumber(
    const QString& input, const QLocale& locale, const QString& decimalPoint, bool allowGrouping)
{
    QStringView text = QStringView(input).trimmed();
    bool negative = false;
    if (!text.isEmpty() && (isMinus(text.front(), locale) || text.front() == u'+')) {
        negative = isMinus(text.front(), locale);
        text = text.mid(1);
    }
    // With a decimal comma and grouping by dots, "-1.234,5" has lost its sign by now and splits
    // into "1.234" and "5", which end up as "-1234.5".
    const qsizetype point = text.indexOf(decimalPoint);
    const QStringView integerText = point < 0 ? text : text.left(point);
    const QStringView fractionText = point < 0 ? QStringView() : text.mid(point + decimalPoint.size());
    const auto integerDigits = ungroupedDigits(integerText, locale.groupSeparator(), allowGrouping);
    const auto fractionDigits = ungroupedDigits(fractionText, QString(), false);
    // One side may be empty, so ",5" reads as 0.5 and "5," as 5, but a lone sign or decimal point
    // is refused.
    if (!integerDigits || !fractionDigits || (integerDigits->empty() && fractionDigits->empty()))
        return std::nullopt;
    std::string plain = negative ? "-" : "";
    plain += integerDigits->empty() ? "0" : *integerDigits;
    if (!fractionDigits->empty())
        plain += "." + *fractionDigits;
    return Decimal::fromString(std::string_view(plain));
}

} // namespace

QString formatInteger(std::int64_t value, const QLocale& locale)
{
    return locale.toString(qlonglong(value));
}

std::optional<std::int64_t> parseInteger(const QString& text, const QLocale& locale)
{
    const auto number = readNumber(text, locale, locale.decimalPoint(), true);
    // Checks the number's plain text, so a value that still shows a fraction there is refused
    // rather than rounded.
    if (!number || number->toString().contains(u'.'))
        return std::nullopt;
    bool ok = false;
    const qlonglong value = number->toString().toLongLong(&ok);
    // Fails when the digits do not fit into 64 bits.
    if (!ok)
        return std::nullopt;
    return std::int64_t(value);
}

QString formatDecimal(const Decimal& value, const QLocale& locale)
{
    if (value.isNaN())
        return value.toString();
    QString plain = value.toString();
    // The sign is taken off first so that it does not count as a digit when the groups are formed.
    const bool negative = plain.startsWith(u'-');
    if (negative)
        plain.remove(0, 1);
    const qsizetype point = plain.indexOf(u'.');
    QString out = negative ? locale.negativeSign() : QString();
    out += groupedDigits(point < 0 ? plain : plain.left(point), locale.groupSeparator());
    if (point >= 0)
        out += locale.decimalPoint() + plain.mid(point + 1);
    return out;
}

std::optional<Decimal> parseDecimal(const QString& text, const QLocale& locale)
{
    return readNumber(text, locale, locale.decimalPoint(), true);
}

// Tries the local notation first, then the plain one. With a decimal comma, "12,50" is read at
// once, while "12.50" fails there and goes to Decimal as typed. Grouping is refused because
// "1.250" would otherwise turn into 1250 in a locale that groups with dots.
std::optional<Decimal> parseReceiptTotal(const QString& text, const QLocale& locale)
{
    if (auto localized = readNumber(text, locale, locale.decimalPoint(), false))
        return localized;
    return Decimal::fromString(text.trimmed());
}

} // namespace LocaleNumberFormat
