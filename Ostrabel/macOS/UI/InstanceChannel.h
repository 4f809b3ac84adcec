#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

class QLocalServer;
class QLocalSocket;

// Keeps one running Ostrabel per user, so there is one main window and one store connection that
// writes. The first process takes a lock beside the socket and holds it for its whole life: that
// lock, not an answer on the socket, says whether an instance runs, so a stopped or busy instance
// is never mistaken for a dead one. The holder listens on a local socket in the user's runtime
// folder; a later launch hands it the files it was started with and exits. A socket file left
// behind by a process that died is replaced by the next one to take the lock.
//
// A hand-over is taken only when both sides agree: the launch sends its files, the running
// instance acknowledges them, and only the launch's confirmation of that acknowledgement makes
// the instance take them. A launch that gets no acknowledgement in time withdraws (closes the
// connection) and reports that nothing was handed over; the instance then drops the request
// whenever it reads it. So what a launch reports is what happens to its files.
//
// Only the user's own processes can connect: the socket file is created for the owner alone and
// every peer's user id is checked before a message is read. A message is at most a few hundred
// kilobytes of absolute file names, kept as bytes; anything else is dropped.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary, // this process holds the lock and listens; it runs the application
        handedOver, // the running instance took the files; this process should exit
        failed, // this process must not run the application: `errorString` says why
    };

    explicit InstanceChannel(QString socketPath, QObject* parent = nullptr);
    ~InstanceChannel() override;

    // "<runtime folder>/org.ostrabel.Ostrabel.socket".
    static QString defaultSocketPath();
    // The lock beside the socket: "<socket path>.lock".
    QString lockPath() const;

    // Becomes the running instance, or hands `files` (local file URLs) to the one that runs.
    // While an instance runs, keeps trying to reach it for at most `timeoutMs`; never becomes a
    // second running instance.
    Role claim(const QList<QUrl>& files, int timeoutMs = 5000);
    // Why the last claim failed, as one plain sentence for the terminal.
    QString errorString() const { return m_errorString; }

    QString socketPath() const { return m_socketPath; }

Q_SIGNALS:
    // A later launch handed over its files (possibly none: the user started Ostrabel again).
    void filesReceived(const QList<QUrl>& files);

private:
    enum class HandOver { taken, notConnected, noAnswer };
    HandOver handOver(const QList<QUrl>& files, int timeoutMs);
    bool clearSocketPath();
    bool listen();
    void acceptConnections();
    void readMessage(QLocalSocket* socket);

    QString m_socketPath;
    QString m_errorString;
    int m_lockFd = -1;
    QLocalServer* m_server = nullptr;
};
