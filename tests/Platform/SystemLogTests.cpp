/*
 * Tests that a log line goes to a datagram socket when one is listening and to a standard-error
 * descriptor otherwise. The first test supplies its own socket path and a pipe, so it can read
 * both ends and see that the line arrived at exactly one of them. The second redirects the real
 * standard error and covers the function without parameters, which is possible only on a machine
 * with no log socket of its own.
 */
#include "Platform/SystemLog.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

namespace {

// A datagram socket bound at `path`, as a syslog daemon has one at /dev/log.
int bindLogSocket(const QByteArray& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The address was zeroed above, so the copied path stays NUL-terminated as long as it is
    // shorter than sun_path.
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

QByteArray readAvailable(int fd)
{
    char buffer[4096];
    // MSG_DONTWAIT makes a missing message come back as an empty array, so the caller's
    // expectation fails and the test does not hang.
    const ssize_t size = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return size > 0 ? QByteArray(buffer, size) : QByteArray();
}

} // namespace

TEST(SystemLog, LinesGoToTheLogSocketOrElseToStandardError)
{
    struct Case {
        const char* name;
        std::function<int(const QByteArray&)> make; // the listening descriptor, or -1
        bool logged;
    };
    const QList<Case> cases {
        { "a listening log socket", &bindLogSocket, true },
        { "no socket", [](const QByteArray&) { return -1; }, false },
        { "a socket nobody listens on",
            [](const QByteArray& path) {
                ::close(bindLogSocket(path));
                // Closing the descriptor leaves the bound name on disk, so the path exists but
                // sending to it is refused.
                return -1;
            },
            false },
        { "a file",
            [](const QByteArray& path) {
                ::close(::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
                return -1;
            },
            false },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("log")));
        const int listening = item.make(path);
        int standardError[2];
        // The write end stays open during the read below, so without O_NONBLOCK an empty pipe
        // would block that read forever.
        ASSERT_EQ(::pipe2(standardError, O_CLOEXEC | O_NONBLOCK), 0);

        writeToSystemLogAt(QStringLiteral("ReceiptStore loadPersistentStores error: disk I/O error"), path.constData(),
            standardError[1]);

        char buffer[4096];
        const ssize_t size = ::read(standardError[0], buffer, sizeof buffer);
        const QByteArray onStandardError = size > 0 ? QByteArray(buffer, size) : QByteArray();
        if (item.logged) {
            const QByteArray message = readAvailable(listening);
            // The number in brackets is the syslog priority: facility 1 × 8 + severity 3 = 11, a
            // user-level error. Only the start and the end of the message are compared, because
            // the text between them is not fixed here.
            EXPECT_TRUE(message.startsWith("<11>")) << message.constData();
            EXPECT_TRUE(message.endsWith(" ostrabel[" + QByteArray::number(::getpid())
                + "]: ReceiptStore loadPersistentStores error: disk I/O error"))
                << message.constData();
            EXPECT_TRUE(onStandardError.isEmpty());
        } else {
            // On standard error the line has no priority or process number, but it does end in a
            // line feed, which the datagram lacks.
            EXPECT_EQ(
                onStandardError, QByteArray("ostrabel: ReceiptStore loadPersistentStores error: disk I/O error\n"));
        }
        if (listening >= 0)
            ::close(listening);
        ::close(standardError[0]);
        ::close(standardError[1]);
    }
}

TEST(SystemLog, WithoutASystemLogTheApplicationsLinesReachStandardError)
{
    // Where the path exists the line could go to the real log, and nothing would reach the pipe.
    if (::access("/dev/log", F_OK) == 0)
        GTEST_SKIP() << "this machine has a system log";
    int captured[2];
    ASSERT_EQ(::pipe2(captured, O_CLOEXEC | O_NONBLOCK), 0);
    // Standard error belongs to the whole process, so the original is kept and put back before any
    // check is made; otherwise later output would vanish into the pipe.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(captured[1], STDERR_FILENO);
    writeToSystemLog(QStringLiteral("the library could not be opened"));
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    char buffer[4096];
    const ssize_t size = ::read(captured[0], buffer, sizeof buffer);
    EXPECT_EQ(QByteArray(buffer, size > 0 ? size : 0), QByteArray("ostrabel: the library could not be opened\n"));
    ::close(captured[0]);
    ::close(captured[1]);
}
