#include "Ostrabel/macOS/UI/InstanceChannel.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include <optional>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr quint32 kMagic = 0x4f535452; // "OSTR"
constexpr qint64 kMaxMessageBytes = 512 * 1024;
const QByteArray kAcknowledgement = QByteArrayLiteral("ok\n");

// The socket's peer must be this user: the runtime folder is private already, but a socket path
// given by a test or a packager may not be.
bool peerIsThisUser(const QLocalSocket& socket)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    const auto descriptor = static_cast<int>(socket.socketDescriptor());
    if (descriptor < 0 || getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
}

QByteArray encode(const QStringList& files)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << kMagic << files;
    QByteArray message;
    QDataStream framed(&message, QIODevice::WriteOnly);
    framed << quint32(payload.size());
    message.append(payload);
    return message;
}

std::optional<QStringList> decode(const QByteArray& payload)
{
    QDataStream in(payload);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    QStringList files;
    in >> magic >> files;
    if (in.status() != QDataStream::Ok || magic != kMagic)
        return std::nullopt;
    QStringList accepted;
    for (const QString& file : files) {
        // Only absolute paths: the sender resolved them against its own working folder.
        if (QDir::isAbsolutePath(file))
            accepted.append(QDir::cleanPath(file));
    }
    return accepted;
}

} // namespace

InstanceChannel::InstanceChannel(QString socketPath, QObject* parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
{
}

InstanceChannel::~InstanceChannel()
{
    if (m_server)
        m_server->close();
}

QString InstanceChannel::defaultSocketPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/" OSTRABEL_BUNDLE_ID ".socket");
}

InstanceChannel::Role InstanceChannel::claim(const QStringList& files, int timeoutMs)
{
    // Two launches at the same moment must not both listen: the lock orders them. A lock left by
    // a process that died is taken over by QLockFile itself.
    QLockFile lock(m_socketPath + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(timeoutMs))
        return Role::failed;

    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (socket.waitForConnected(timeoutMs))
        return handOver(socket, files, timeoutMs);
    return listen() ? Role::primary : Role::failed;
}

InstanceChannel::Role InstanceChannel::handOver(QLocalSocket& socket, const QStringList& files, int timeoutMs)
{
    QStringList absolute;
    for (const QString& file : files)
        absolute.append(QFileInfo(file).absoluteFilePath());

    socket.write(encode(absolute));
    if (!socket.waitForBytesWritten(timeoutMs))
        return Role::failed;
    QByteArray answer;
    while (answer.size() < kAcknowledgement.size() && socket.waitForReadyRead(timeoutMs))
        answer.append(socket.readAll());
    return answer.startsWith(kAcknowledgement) ? Role::handedOver : Role::failed;
}

bool InstanceChannel::listen()
{
    // Nobody answered, so a socket file still there belongs to a process that is gone.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &InstanceChannel::acceptConnections);
    return true;
}

void InstanceChannel::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        if (socket->bytesAvailable() > 0)
            readMessage(socket);
    }
}

void InstanceChannel::readMessage(QLocalSocket* socket)
{
    QByteArray buffer = socket->property("ostrabelBuffer").toByteArray() + socket->readAll();
    if (buffer.size() > kMaxMessageBytes + 4) {
        socket->abort();
        return;
    }
    if (buffer.size() < 4) {
        socket->setProperty("ostrabelBuffer", buffer);
        return;
    }
    quint32 length = 0;
    {
        QDataStream in(buffer.left(4));
        in >> length;
    }
    if (length > kMaxMessageBytes) {
        socket->abort();
        return;
    }
    if (buffer.size() < qint64(length) + 4) {
        socket->setProperty("ostrabelBuffer", buffer);
        return;
    }
    socket->setProperty("ostrabelBuffer", QByteArray());
    const auto files = decode(buffer.mid(4, length));
    if (!files) {
        socket->abort();
        return;
    }
    socket->write(kAcknowledgement);
    socket->flush();
    socket->disconnectFromServer();
    Q_EMIT filesReceived(*files);
}
