/*
 * Keeps one translator for the whole process and does each lookup under the mutex that guards its
 * replacement, so install() cannot destroy the tables while a lookup is using them.
 */
#include "Platform/StringTables.h"

#include <QCoreApplication>
#include <QMutex>
#include <QTranslator>

namespace {

QMutex& tablesMutex()
{
    static QMutex mutex;
    return mutex;
}

std::unique_ptr<QTranslator>& installedTables()
{
    static std::unique_ptr<QTranslator> tables;
    return tables;
}

} // namespace

namespace StringTables {

QString translation(const char* table, const char* key)
{
    QMutexLocker lock(&tablesMutex());
    if (const auto& tables = installedTables())
        return tables->translate(table, key);
    return {};
}

QString defaultString(const char* key)
{
    const QString translated = translation(kDefaultTable, key);
    if (!translated.isEmpty())
        return translated;
    // Translators installed on the application are asked next; if none knows the key, the key
    // itself comes back.
    return QCoreApplication::translate(kDefaultTable, key);
}

void install(std::unique_ptr<QTranslator> tables)
{
    QMutexLocker lock(&tablesMutex());
    installedTables() = std::move(tables);
}

} // namespace StringTables
