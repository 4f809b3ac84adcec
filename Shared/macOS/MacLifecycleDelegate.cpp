/*
 * Routes the ways of ending the application through one decision. `terminate()` and the session's
 * commit signal both reach applicationShouldTerminate(), which alone calls `canClose`; the first
 * then exits the event loop, the second answers the session manager. Qt's manager is wrapped in a
 * ManagedSession first, so the logout logic sees just the small interface.
 */
#include "Shared/macOS/MacLifecycleDelegate.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScopedValueRollback>
#include <QSessionManager>

namespace {

class ManagedSession final : public MacLifecycleDelegate::SessionInteraction {
public:
    explicit ManagedSession(QSessionManager& manager)
        : m_manager(manager)
    {
    }
    bool allowsInteraction() override { return m_manager.allowsInteraction(); }
    void cancel() override { m_manager.cancel(); }
    void release() override { m_manager.release(); }

private:
    QSessionManager& m_manager;
};

} // namespace

MacLifecycleDelegate::MacLifecycleDelegate(QObject* parent)
    : QObject(parent)
{
}

MacLifecycleDelegate::TerminateReply MacLifecycleDelegate::applicationShouldTerminate()
{
    if (m_asking)
        return TerminateReply::terminateCancel;
    // Set before `canClose` runs, because a modal alert spins a nested event loop that can
    // re-enter here; the rollback clears it on every way out, exceptions included.
    const QScopedValueRollback asking(m_asking, true);
    return !canClose || canClose() ? TerminateReply::terminateNow : TerminateReply::terminateCancel;
}

void MacLifecycleDelegate::install()
{
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application)
        return;
    // Direct, so the answer is given while the signal is still being emitted and `manager` is
    // still valid.
    connect(
        application, &QGuiApplication::commitDataRequest, this,
        [this](QSessionManager& manager) { commitData(manager); }, Qt::DirectConnection);
}

void MacLifecycleDelegate::commitData(SessionInteraction& session)
{
    if (!session.allowsInteraction())
        return;
    if (applicationShouldTerminate() == TerminateReply::terminateCancel)
        session.cancel();
    // Reached on either answer, since leave to interact was granted above and has to be handed
    // back.
    session.release();
}

void MacLifecycleDelegate::commitData(QSessionManager& manager)
{
    ManagedSession session(manager);
    commitData(session);
}

void MacLifecycleDelegate::terminate()
{
    // exit(), not quit(): the question has been answered, and newer Qt versions would have quit()
    // send every window a close request that asks it a second time.
    if (applicationShouldTerminate() == TerminateReply::terminateNow)
        QCoreApplication::exit(0);
}
