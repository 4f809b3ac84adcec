#include "Platform/LanguageRecognizer.h"

#include <QByteArray>
#include <QLocale>

// The CLD2 header uses the C standard I/O types without including their header, so <cstdio>
// comes first, in a block of its own that include sorting keeps in place.
#include <cstdio>

#include <cld2/public/compact_lang_det.h>

std::shared_ptr<LanguageRecognizer> LanguageRecognizer::system()
{
    return std::make_shared<CLD2LanguageRecognizer>();
}

std::optional<QString> CLD2LanguageRecognizer::dominantLanguage(const QString& text) const
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty())
        return std::nullopt;
    // The language with the largest share of the text. CLD2's summary is not that: it answers
    // English when it found nothing to score, and may answer English for a mixed text whose top
    // language is another.
    CLD2::Language top3[3] = { CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE };
    int percent3[3] = { 0, 0, 0 };
    int textBytes = 0;
    bool isReliable = false;
    CLD2::DetectLanguageSummary(utf8.constData(), static_cast<int>(utf8.size()), /*is_plain_text=*/true, top3, percent3,
        &textBytes, &isReliable);
    if (top3[0] == CLD2::UNKNOWN_LANGUAGE || percent3[0] <= 0)
        return std::nullopt;
    const QString code = QString::fromLatin1(CLD2::LanguageCode(top3[0]));
    if (code.isEmpty() || code == QLatin1String("un"))
        return std::nullopt;
    // CLD2 names a few languages by older codes than the identifiers used elsewhere.
    if (code == QLatin1String("zh"))
        return QStringLiteral("zh-Hans");
    if (code == QLatin1String("iw"))
        return QStringLiteral("he");
    return code;
}

QStringList userPreferredLanguages()
{
    QStringList languages;
    for (const QString& language : QLocale::system().uiLanguages()) {
        if (!language.isEmpty() && language != QLatin1String("C"))
            languages.append(language);
    }
    return languages;
}
