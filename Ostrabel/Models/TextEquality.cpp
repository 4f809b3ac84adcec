/*
 * Compares and hashes texts by their NFC form, using ICU. Equality and hash both go through
 * canonical(), which keeps them consistent.
 */
#include "Ostrabel/Models/TextEquality.h"

#include <QHash>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace text {

QString canonical(const QString& s)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // If ICU fails, the text is used as it is, so comparison becomes exact.
    if (U_FAILURE(status))
        return s;
    // The false flag and explicit length make this a read-only alias of the buffer of s, not a
    // copy, so s must outlive it.
    const icu::UnicodeString source(
        false, reinterpret_cast<const char16_t*>(s.utf16()), static_cast<int32_t>(s.size()));
    if (nfc->isNormalized(source, status) && U_SUCCESS(status))
        return s;
    // ICU calls do nothing when handed a failed status, so it is cleared first.
    status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = nfc->normalize(source, status);
    if (U_FAILURE(status))
        return s;
    return QString(reinterpret_cast<const QChar*>(normalized.getBuffer()), normalized.length());
}

bool canonicallyEqual(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    return canonical(a) == canonical(b);
}

bool canonicallyEqual(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || canonicallyEqual(*a, *b);
}

std::size_t canonicalHash(const QString& s)
{
    return qHash(canonical(s));
}

QString uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace text
