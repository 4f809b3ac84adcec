#include "Ostrabel/macOS/UI/InstanceChannel.h"

#include "Platform/LocalFiles.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <optional>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr quint32 kMagic = 0x4f535452; // "OSTR"
// The second form of the message: names as bytes, and taken only on the launch's confirmation.
constexpr quint32 kVersion = 2;
constexpr qint64 kMaxMessageBytes = 512 * 1024;
const QByteArray kAcknowledgement = QByteArrayLiteral("ok\n");
const QByteArray kConfirmation = QByteArrayLiteral("go\n");
// How often a launch tries again to reach an instance that holds the lock but does not accept.
constexpr int kRetryIntervalMs = 50;

const char* const kBufferProperty = "ostrabelBuffer";
const char* const kFilesProperty = "ostrabelFiles";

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

QByteArray encode(const QList<QUrl>& files)
{
    QList<QByteArray> names;
    for (const QUrl& file : files) {
        const QByteArray name = LocalFiles::nativePath(file);
        if (!name.isEmpty())
            names.append(LocalFiles::absolutePath(name));
    }
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << kMagic << kVersion << names;
    QByteArray message;
    QDataStream framed(&message, QIODevice::WriteOnly);
    framed << quint32(payload.size());
    message.append(payload);
    return message;
}

std::optional<QList<QUrl>> decode(const QByteArray& payload)
{
    QDataStream in(payload);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    quint32 version = 0;
    QList<QByteArray> names;
    in >> magic >> version >> names;
    if (in.status() != QDataStream::Ok || magic != kMagic || version != kVersion)
        return std::nullopt;
    QList<QUrl> accepted;
    for (const QByteArray& name : names) {
        // Only absolute names: the sender resolved them against its own working folder.
        if (name.startsWith('/') && !name.contains('\0'))
            accepted.append(LocalFiles::fileURL(name));
    }
    return accepted;
}

QString describe(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

InstanceChannel::InstanceChannel(QString socketPath, QObject* parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
{
}

InstanceChannel::~InstanceChannel()
{
    // The socket goes before the lock, so that the next holder of the lock finds the path free.
    if (m_server)
        m_server->close();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString InstanceChannel::defaultSocketPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/" OSTRABEL_BUNDLE_ID ".socket");
}

QString InstanceChannel::lockPath() const
{
    return m_socketPath + QStringLiteral(".lock");
}

InstanceChannel::Role InstanceChannel::claim(const QList<QUrl>& files, int timeoutMs)
{
    m_errorString.clear();
    // The lock file stays where it is for good: removing it would let two processes lock two
    // different files under one name.
    const QByteArray lockName = QFile::encodeName(lockPath());
    const int lockFd = ::open(lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) {
        m_errorString = QStringLiteral("The lock file %1 cannot be opened: %2.").arg(lockPath(), describe(errno));
        return Role::failed;
    }
    struct stat status { };
    if (::fstat(lockFd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid()) {
        ::close(lockFd);
        m_errorString = QStringLiteral("The lock file %1 is not a file of this user's.").arg(lockPath());
        return Role::failed;
    }

    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
            m_lockFd = lockFd;
            if (clearSocketPath() && listen())
                return Role::primary;
            ::close(m_lockFd);
            m_lockFd = -1;
            return Role::failed;
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            m_errorString = QStringLiteral("The lock file %1 cannot be locked: %2.").arg(lockPath(), describe(errno));
            ::close(lockFd);
            return Role::failed;
        }
        // An instance runs, whether or not it answers.
        const HandOver outcome = handOver(files, static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
        if (outcome == HandOver::taken) {
            ::close(lockFd);
            return Role::handedOver;
        }
        if (outcome == HandOver::noAnswer || deadline.hasExpired()) {
            ::close(lockFd);
            m_errorString = outcome == HandOver::noAnswer
                ? QStringLiteral(
                    "Ostrabel is already running but did not answer in time; nothing was handed over to it.")
                : QStringLiteral("Ostrabel is already running but does not accept connections (it may be stopped or "
                                 "busy); nothing was handed over to it.");
            return Role::failed;
        }
        // Not listening yet, or too busy to accept: wait for it, never in its place.
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(kRetryIntervalMs, deadline.remainingTime())));
    }
}

InstanceChannel::HandOver InstanceChannel::handOver(const QList<QUrl>& files, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return HandOver::notConnected;

    socket.write(encode(files));
    QByteArray answer;
    if (socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
        while (answer.size() < kAcknowledgement.size() && !deadline.hasExpired()
            && socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            answer.append(socket.readAll());
    }
    if (!answer.startsWith(kAcknowledgement)) {
        // Withdrawn: without the confirmation the instance drops the request when it reads it.
        socket.abort();
        return HandOver::noAnswer;
    }
    socket.write(kConfirmation);
    if (!socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1000)))) {
        socket.abort();
        return HandOver::noAnswer;
    }
    socket.disconnectFromServer();
    return HandOver::taken;
}

bool InstanceChannel::clearSocketPath()
{
    // Only the holder of the lock gets here, so whatever is at the path belongs to no running
    // instance.
    const QByteArray name = QFile::encodeName(m_socketPath);
    struct stat status { };
    if (::lstat(name.constData(), &status) != 0) {
        if (errno == ENOENT)
            return true;
        m_errorString = QStringLiteral("The socket path %1 cannot be examined: %2.").arg(m_socketPath, describe(errno));
        return false;
    }
    if (S_ISSOCK(status.st_mode)) {
        // Left by an instance that died.
        if (::unlink(name.constData()) == 0)
            return true;
        m_errorString = QStringLiteral("The old socket %1 cannot be removed: %2.").arg(m_socketPath, describe(errno));
        return false;
    }
    // An empty folder holds nothing of anyone's; anything else at the path is not ours to remove.
    if (S_ISDIR(status.st_mode) && ::rmdir(name.constData()) == 0)
        return true;
    const QString what = S_ISDIR(status.st_mode) ? QStringLiteral("a folder that is not empty")
        : S_ISREG(status.st_mode)                ? QStringLiteral("a file")
                                                 : QStringLiteral("something other than a socket");
    m_errorString = QStringLiteral("%1 is %2, where Ostrabel keeps its socket; move it away and start Ostrabel again.")
                        .arg(m_socketPath, what);
    return false;
}

bool InstanceChannel::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        m_errorString = QStringLiteral("Ostrabel cannot listen on %1: %2.").arg(m_socketPath, m_server->errorString());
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
    QByteArray buffer = socket->property(kBufferProperty).toByteArray() + socket->readAll();
    const QVariant acknowledged = socket->property(kFilesProperty);
    if (acknowledged.isValid()) {
        // The request is acknowledged; the files are taken on the launch's confirmation alone.
        if (buffer.size() < kConfirmation.size()) {
            socket->setProperty(kBufferProperty, buffer);
            return;
        }
        const bool confirmed = buffer.startsWith(kConfirmation);
        socket->setProperty(kFilesProperty, QVariant());
        socket->setProperty(kBufferProperty, QByteArray());
        socket->disconnectFromServer();
        if (confirmed)
            Q_EMIT filesReceived(acknowledged.value<QList<QUrl>>());
        return;
    }

    if (buffer.size() > kMaxMessageBytes + 4) {
        socket->abort();
        return;
    }
    if (buffer.size() < 4) {
        socket->setProperty(kBufferProperty, buffer);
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
        socket->setProperty(kBufferProperty, buffer);
        return;
    }
    const auto files = decode(buffer.mid(4, length));
    if (!files) {
        socket->abort();
        return;
    }
    // A launch that has given up has closed its end: then nothing follows, and the request is
    // dropped with the connection.
    socket->setProperty(kFilesProperty, QVariant::fromValue(*files));
    socket->setProperty(kBufferProperty, buffer.mid(4 + length));
    socket->write(kAcknowledgement);
    socket->flush();
    if (socket->property(kBufferProperty).toByteArray().size() > 0)
        readMessage(socket);
}
