#include "Platform/SystemLog.h"

#include <QByteArray>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Sends `message` to the syslog socket at `path`, a datagram socket on most systems and a stream
// socket on some; false when nothing listens there.
bool sendToSocket(const char* path, const QByteArray& message)
{
    sockaddr_un address {};
    if (std::strlen(path) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    for (const int type : { SOCK_DGRAM, SOCK_STREAM }) {
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EPROTOTYPE)
                continue;
            return false;
        }
        // A stream socket takes one message per line.
        const QByteArray framed = type == SOCK_STREAM ? message + '\n' : message;
        const bool sent
            = ::send(fd, framed.constData(), static_cast<size_t>(framed.size()), MSG_NOSIGNAL) == framed.size();
        ::close(fd);
        return sent;
    }
    return false;
}

} // namespace

void writeToSystemLogAt(const QString& text, const char* socketPath, int fallbackDescriptor)
{
    // The traditional syslog form: priority (user messages, error), time stamp, program and process.
    char stamp[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    // English month names whatever the locale, as syslog readers expect.
    static const char* const kMonths[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    std::snprintf(stamp, sizeof stamp, "%s %2d %02d:%02d:%02d", kMonths[local.tm_mon % 12], local.tm_mday,
        local.tm_hour, local.tm_min, local.tm_sec);
    const QByteArray line = text.toUtf8();
    const QByteArray message = '<' + QByteArray::number(LOG_USER | LOG_ERR) + '>' + QByteArray(stamp) + " ostrabel["
        + QByteArray::number(::getpid()) + "]: " + line;
    if (sendToSocket(socketPath, message))
        return;
    const QByteArray fallback = "ostrabel: " + line + '\n';
    [[maybe_unused]] const ssize_t written
        = ::write(fallbackDescriptor, fallback.constData(), static_cast<size_t>(fallback.size()));
}

void writeToSystemLog(const QString& text)
{
    writeToSystemLogAt(text, "/dev/log", STDERR_FILENO);
}
