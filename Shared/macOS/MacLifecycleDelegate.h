#pragma once

#include <QObject>

#include <functional>

class QSessionManager;

// Answers the application's termination question: the Quit command (Ctrl+Q, connected to
// `terminate()`) and the desktop session's logout request (QGuiApplication::commitDataRequest,
// connected by `install()`) both ask `canClose()` at that moment. The shell points `canClose` at
// the model's close question once the main window's content is shown; until then quitting is
// always allowed. Main thread only; `canClose` may run a modal alert.
class MacLifecycleDelegate : public QObject {
    Q_OBJECT

public:
    enum class TerminateReply { terminateCancel, terminateNow };

    // What a logout request needs of the session manager, so that tests can stand in for it.
    class SessionInteraction {
    public:
        virtual ~SessionInteraction() = default;
        // Asks the session manager for leave to show questions; false when none may be shown.
        virtual bool allowsInteraction() = 0;
        virtual void cancel() = 0;
        virtual void release() = 0;
    };

    explicit MacLifecycleDelegate(QObject* parent = nullptr);

    // The close question; an empty function counts as "yes".
    std::function<bool()> canClose = [] { return true; };

    // Lets termination proceed when `canClose()` says yes, cancels it otherwise; never defers.
    // A question asked while another is still open (a second Ctrl+Q behind a modal alert) is
    // answered "cancel" without asking again.
    TerminateReply applicationShouldTerminate();

    // Takes the session manager's logout requests of the running application.
    void install();

    // The session's logout request: asks when the session manager allows questions and cancels
    // the logout on "no". Without leave to ask nothing can be shown, and the session ends.
    void commitData(SessionInteraction& session);
    void commitData(QSessionManager& manager);

public Q_SLOTS:
    // The Quit command: quits the application when the termination question lets it.
    void terminate();

private:
    bool m_asking = false;
};
