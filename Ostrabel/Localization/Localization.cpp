#include "Ostrabel/Localization/Localization.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMutex>
#include <QTranslator>

#include <memory>

namespace {

QTranslator& englishTable()
{
    static QTranslator* translator = [] {
        auto* t = new QTranslator;
        (void)t->load(QStringLiteral(":/i18n/ostrabel_en.qm"));
        return t;
    }();
    return *translator;
}

QMutex& localeMutex()
{
    static QMutex mutex;
    return mutex;
}

std::unique_ptr<QTranslator>& localeTable()
{
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

}  // namespace

namespace Localization {

QString string(const char* key)
{
    {
        QMutexLocker lock(&localeMutex());
        if (const auto& t = localeTable()) {
            const QString translated = t->translate(kDefaultTable, key);
            if (!translated.isEmpty())
                return translated;
        }
    }
    return QCoreApplication::translate(kDefaultTable, key);
}

QString ostrabel(const char* key)
{
    {
        QMutexLocker lock(&localeMutex());
        if (const auto& t = localeTable()) {
            const QString translated = t->translate(kOstrabelTable, key);
            if (!translated.isEmpty())
                return translated;
        }
    }
    const QString english = englishTable().translate(kOstrabelTable, key);
    return english.isEmpty() ? QString::fromUtf8(key) : english;
}

void installTranslations(const QString& localeName)
{
    auto t = std::make_unique<QTranslator>();
    if (!t->load(QLocale(localeName), QStringLiteral("ostrabel"), QStringLiteral("_"), QStringLiteral(":/i18n")))
        return;
    QMutexLocker lock(&localeMutex());
    localeTable() = std::move(t);
}

}  // namespace Localization
