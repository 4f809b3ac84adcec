#include "Platform/LanguageRecognizer.h"

#include <QByteArray>
#include <QLocale>

// The CLD2 header uses the C standard I/O types without including their header.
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
    // CLD2 answers English when it found nothing to score; its summary then names no language.
    CLD2::Language top3[3] = {CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE};
    int percent3[3] = {0, 0, 0};
    int textBytes = 0;
    bool isReliable = false;
    const CLD2::Language language = CLD2::DetectLanguageSummary(utf8.constData(), static_cast<int>(utf8.size()),
                                                                /*is_plain_text=*/true, top3, percent3, &textBytes,
                                                                &isReliable);
    if (language == CLD2::UNKNOWN_LANGUAGE || top3[0] == CLD2::UNKNOWN_LANGUAGE)
        return std::nullopt;
    const QString code = QString::fromLatin1(CLD2::LanguageCode(language));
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
