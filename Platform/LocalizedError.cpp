/*
 * Gives any failure one sentence for the user, and caches it as UTF-8 inside the error so that the
 * pointer from what() lasts as long as the error does.
 */
#include "Platform/LocalizedError.h"

#include "Platform/StringTables.h"

#include <QtGlobal>

#include <mutex>

const char* LocalizedError::what() const noexcept
{
    // Errors travel between threads in exception pointers; the first reader fixes the text.
    static std::mutex mutex;
    // Held while localizedDescription() runs; the mutex is shared by all errors and not recursive,
    // so an override must not call what().
    std::lock_guard lock(mutex);
    if (!m_hasWhat) {
        try {
            m_what = localizedDescription().toUtf8();
        } catch (...) {
            return "The operation couldn’t be completed.";
        }
        m_hasWhat = true;
    }
    return m_what.constData();
}

QString genericErrorDescription()
{
    return StringTables::defaultString(QT_TRANSLATE_NOOP("Localization", "The operation couldn’t be completed."));
}

QString localizedDescription(const std::exception_ptr& error)
{
    if (!error)
        return genericErrorDescription();
    try {
        std::rethrow_exception(error);
    } catch (const LocalizedError& localized) {
        return localized.localizedDescription();
    } catch (...) {
        return genericErrorDescription();
    }
}
