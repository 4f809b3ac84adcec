#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// Keeps one running Ostrabel per user, so there is one main window and one store connection that
// writes. The first process listens on a local socket in the user's runtime folder; a later one
// hands it the files it was started with and exits. A socket left behind by a process that died is
// recognised (nobody answers on it) and replaced.
//
// Only the user's own processes can connect: the socket file is created for the owner alone and
// every peer's user id is checked before a message is read. A message is at most a few hundred
// kilobytes of absolute file paths; anything else is dropped.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary, // this process listens; it runs the application
        handedOver, // a running instance took the files; this process should exit
        failed, // an instance runs but did not answer; this process must not start another
    };

    explicit InstanceChannel(QString socketPath, QObject* parent = nullptr);
    ~InstanceChannel() override;

    // "<runtime folder>/org.ostrabel.Ostrabel.socket".
    static QString defaultSocketPath();

    // Becomes the listening instance, or hands `files` (made absolute against the current
    // directory) to the one that listens already. Waits at most `timeoutMs` for its answer.
    Role claim(const QStringList& files, int timeoutMs = 5000);

    QString socketPath() const { return m_socketPath; }

Q_SIGNALS:
    // A later launch handed over its files (possibly none: the user started Ostrabel again).
    void filesReceived(const QStringList& files);

private:
    Role handOver(QLocalSocket& socket, const QStringList& files, int timeoutMs);
    bool listen();
    void acceptConnections();
    void readMessage(QLocalSocket* socket);

    QString m_socketPath;
    QLocalServer* m_server = nullptr;
};
