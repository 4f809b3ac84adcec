#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The one face of the system's failures: a sentence for the user, in the user's language. The
// image input, the object store, the recogniser, the processor and the application model throw
// errors of this kind; `what()` gives the same sentence as UTF-8, for logs and tools.
class LocalizedError : public std::exception {
public:
    virtual QString localizedDescription() const = 0;
    const char* what() const noexcept override;

private:
    mutable QByteArray m_what;
    mutable bool m_hasWhat = false;
};

// The user's text for any caught failure: a LocalizedError's own sentence, otherwise (another
// exception, or none at all) the generic "The operation couldn’t be completed.".
QString localizedDescription(const std::exception_ptr& error);

// The generic sentence for a failure without a text of its own.
QString genericErrorDescription();
