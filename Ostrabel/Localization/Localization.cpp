/*
 * Turns text keys into display strings. Lookups ask StringTables first; dotted keys then fall back
 * to a bundled English translator. installTranslations feeds StringTables, so it affects lookups
 * made after it runs.
 */
#include "Ostrabel/Localization/Localization.h"

#include "Platform/StringTables.h"

#include <QLocale>
#include <QTranslator>

#include <memory>

namespace {

QTranslator& englishTable()
{
    static QTranslator* translator = [] {
        // Never deleted, so lookups during static destruction still work.
        auto* t = new QTranslator;
        (void)t->load(QStringLiteral(":/i18n/ostrabel_en.qm"));
        return t;
    }();
    return *translator;
}

} // namespace

namespace Localization {

QString string(const char* key)
{
    return StringTables::defaultString(key);
}

QString ostrabel(const char* key)
{
    const QString translated = StringTables::translation(kOstrabelTable, key);
    if (!translated.isEmpty())
        return translated;
    const QString english = englishTable().translate(kOstrabelTable, key);
    return english.isEmpty() ? QString::fromUtf8(key) : english;
}

void installTranslations(const QString& localeName)
{
    // A failed load returns before install, leaving the translations already in place untouched.
    auto t = std::make_unique<QTranslator>();
    if (!t->load(QLocale(localeName), QStringLiteral("ostrabel"), QStringLiteral("_"), QStringLiteral(":/i18n")))
        return;
    StringTables::install(std::move(t));
}

} // namespace Localization
