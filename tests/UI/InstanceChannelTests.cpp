#include "Ostrabel/macOS/UI/InstanceChannel.h"
#include "Platform/LocalFiles.h"

#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// A socket file as a process leaves it when it is killed: bound, then never unlinked.
void leaveStaleSocket(const QString& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(address.sun_path, native.constData(), native.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    ASSERT_TRUE(QFile::exists(path));
}

QString socketIn(const QTemporaryDir& runtime)
{
    return runtime.filePath(QStringLiteral(OSTRABEL_BUNDLE_ID ".socket"));
}

// What a launched `ostrabel` sees: the runtime folder of the test, and (should it ever run as the
// application) a library and preferences of its own, never the user's.
QProcessEnvironment launchEnvironment(const QTemporaryDir& runtime)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), runtime.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), runtime.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), runtime.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// A launch of the real executable whose arguments are bytes, as a shell passes them: QProcess
// would turn a name that is not valid UTF-8 into another name.
class RawLaunch {
public:
    RawLaunch(const QTemporaryDir& runtime, const QList<QByteArray>& arguments)
    {
        std::vector<QByteArray> environment;
        const QProcessEnvironment wanted = launchEnvironment(runtime);
        for (const QString& key : wanted.keys())
            environment.push_back(QFile::encodeName(key + u'=' + wanted.value(key)));
        const QByteArray program = QByteArrayLiteral(OSTRABEL_EXECUTABLE);
        const QByteArray folder = QFile::encodeName(runtime.path());
        std::vector<char*> argv { const_cast<char*>(program.constData()) };
        for (const QByteArray& argument : arguments)
            argv.push_back(const_cast<char*>(argument.constData()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (QByteArray& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            if (::chdir(folder.constData()) == 0)
                ::execve(program.constData(), argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~RawLaunch()
    {
        if (m_pid > 0 && !m_finished) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // The exit code once the launch has ended, serving the event loop meanwhile.
    int exitCode()
    {
        int status = 0;
        EXPECT_TRUE(QTest::qWaitFor([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, 20000));
        m_finished = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    bool m_finished = false;
};

// Whether some process holds the lock beside `socketPath`.
bool lockIsHeld(const QString& socketPath)
{
    const int fd = ::open(QFile::encodeName(socketPath + QStringLiteral(".lock")).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

QUrl fileIn(const QTemporaryDir& folder, const QString& name)
{
    return LocalFiles::fileURL(QFile::encodeName(folder.filePath(name)));
}

} // namespace

TEST(InstanceChannel, FirstLaunchListensAndASecondLaunchHandsItsFilesOver)
{
    QTemporaryDir runtime;
    InstanceChannel primary(socketIn(runtime));
    ASSERT_EQ(primary.claim({}), InstanceChannel::Role::primary);
    QSignalSpy received(&primary, &InstanceChannel::filesReceived);

    // The real executable, started as the desktop would start it with a relative path.
    QProcess second;
    second.setProcessEnvironment(launchEnvironment(runtime));
    second.setWorkingDirectory(runtime.path());
    second.start(
        QStringLiteral(OSTRABEL_EXECUTABLE), { QStringLiteral("receipt one.png"), QStringLiteral("/abs/b.pdf") });
    ASSERT_TRUE(second.waitForStarted());
    ASSERT_TRUE(received.wait(10000));
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(received.first().first().value<QList<QUrl>>(),
        QList<QUrl>({ QUrl::fromLocalFile(runtime.filePath(QStringLiteral("receipt one.png"))),
            QUrl::fromLocalFile(QStringLiteral("/abs/b.pdf")) }));
}

TEST(InstanceChannel, ANameThatIsNotUTF8IsHandedOverByteForByte)
{
    QTemporaryDir runtime;
    InstanceChannel primary(socketIn(runtime));
    ASSERT_EQ(primary.claim({}), InstanceChannel::Role::primary);
    QSignalSpy received(&primary, &InstanceChannel::filesReceived);

    const QByteArray name("bad\xff"
                          "name.png");
    RawLaunch second(runtime, { name, QByteArray("/abs/caf\xe9.pdf") });
    ASSERT_TRUE(received.wait(10000));
    EXPECT_EQ(second.exitCode(), 0);
    QList<QByteArray> names;
    for (const QUrl& url : received.first().first().value<QList<QUrl>>())
        names.append(LocalFiles::nativePath(url));
    EXPECT_EQ(
        names, QList<QByteArray>({ QFile::encodeName(runtime.path()) + '/' + name, QByteArray("/abs/caf\xe9.pdf") }));
}

TEST(InstanceChannel, ASocketLeftByADeadProcessIsReplaced)
{
    QTemporaryDir runtime;
    const QString path = runtime.filePath(QStringLiteral("instance.socket"));
    leaveStaleSocket(path);
    InstanceChannel channel(path);
    EXPECT_EQ(channel.claim({ fileIn(runtime, QStringLiteral("a.png")) }), InstanceChannel::Role::primary);
    EXPECT_TRUE(lockIsHeld(path));
}

TEST(InstanceChannel, WhatElseIsAtTheSocketPathIsClearedOnlyWhenEmpty)
{
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        InstanceChannel::Role role;
        const char* explanation; // what the refusal says the path is
    };
    const QList<Case> cases {
        { "an empty folder", [](const QString& path) { QDir().mkpath(path); }, InstanceChannel::Role::primary, "" },
        { "a folder with a file",
            [](const QString& path) {
                QDir().mkpath(path);
                QFile file(path + QStringLiteral("/kept.txt"));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            },
            InstanceChannel::Role::failed, "a folder that is not empty" },
        { "a file",
            [](const QString& path) {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("notes");
            },
            InstanceChannel::Role::failed, "a file" },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        QTemporaryDir runtime;
        const QString path = socketIn(runtime);
        item.make(path);
        InstanceChannel channel(path);
        ASSERT_EQ(channel.claim({}, 200), item.role) << channel.errorString().toStdString();
        if (item.role == InstanceChannel::Role::primary) {
            QLocalSocket client;
            client.connectToServer(path);
            EXPECT_TRUE(client.waitForConnected(10000));
        } else {
            EXPECT_TRUE(channel.errorString().contains(path)) << channel.errorString().toStdString();
            EXPECT_TRUE(channel.errorString().contains(QLatin1String(item.explanation)))
                << channel.errorString().toStdString();
            EXPECT_TRUE(QFileInfo::exists(path));
            // Nobody else may take the place while the path is in the way.
            EXPECT_FALSE(lockIsHeld(path));
        }
    }
}

TEST(InstanceChannel, WhileAnotherProcessHoldsTheLockALaunchNeverListens)
{
    // The holder answers on no socket at all (a stale one lies there, or none): an instance that is
    // stopped, or starting and not listening yet, looks the same from outside.
    for (const bool staleSocket : { false, true }) {
        SCOPED_TRACE(staleSocket ? "with a stale socket" : "without a socket");
        QTemporaryDir runtime;
        const QString path = socketIn(runtime);
        if (staleSocket)
            leaveStaleSocket(path);
        QProcess holder;
        holder.start(QStringLiteral("flock"),
            { path + QStringLiteral(".lock"), QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("echo held; cat") });
        ASSERT_TRUE(holder.waitForReadyRead(10000));
        ASSERT_EQ(holder.readAllStandardOutput(), QByteArray("held\n"));

        InstanceChannel channel(path);
        EXPECT_EQ(channel.claim({ fileIn(runtime, QStringLiteral("a.png")) }, 300), InstanceChannel::Role::failed);
        EXPECT_TRUE(channel.errorString().contains(QLatin1String("nothing was handed over")))
            << channel.errorString().toStdString();
        EXPECT_EQ(QFileInfo::exists(path), staleSocket);

        holder.closeWriteChannel();
        ASSERT_TRUE(holder.waitForFinished(10000));
        // Once the holder is gone the next launch takes its place.
        EXPECT_EQ(channel.claim({}, 300), InstanceChannel::Role::primary);
    }
}

TEST(InstanceChannel, AStoppedInstanceWithAFullQueueKeepsItsPlace)
{
    QTemporaryDir runtime;
    const QString path = socketIn(runtime);
    QProcess first;
    first.setProcessEnvironment(launchEnvironment(runtime));
    first.start(QStringLiteral(OSTRABEL_EXECUTABLE), {});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QLocalSocket probe;
            probe.connectToServer(path);
            return probe.waitForConnected(100);
        },
        20000));
    ::kill(static_cast<pid_t>(first.processId()), SIGSTOP);

    // Connections the stopped instance will never accept, until the system refuses more.
    std::vector<int> queued;
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        std::memcpy(address.sun_path, native.constData(), native.size());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            break;
        }
        queued.push_back(fd);
    }

    InstanceChannel late(path);
    EXPECT_EQ(late.claim({ fileIn(runtime, QStringLiteral("a.png")) }, 300), InstanceChannel::Role::failed);
    EXPECT_TRUE(QFileInfo(path).exists());

    for (const int fd : queued)
        ::close(fd);
    ::kill(static_cast<pid_t>(first.processId()), SIGCONT);
    first.kill();
    first.waitForFinished(10000);
}

TEST(InstanceChannel, ARequestTheLaunchGaveUpOnIsNeverTaken)
{
    QTemporaryDir runtime;
    InstanceChannel primary(socketIn(runtime));
    ASSERT_EQ(primary.claim({}), InstanceChannel::Role::primary);
    QSignalSpy received(&primary, &InstanceChannel::filesReceived);

    // This process serves no events while the launch runs: to the launch it is a stopped instance
    // whose socket already holds its request.
    QProcess unanswered;
    unanswered.setProcessEnvironment(launchEnvironment(runtime));
    unanswered.setWorkingDirectory(runtime.path());
    unanswered.start(QStringLiteral(OSTRABEL_EXECUTABLE), { QStringLiteral("unanswered.png") });
    ASSERT_TRUE(unanswered.waitForFinished(20000));
    EXPECT_EQ(unanswered.exitCode(), 1);
    EXPECT_TRUE(unanswered.readAllStandardError().contains("nothing was handed over"));

    // Resumed, the instance takes the next launch's files and never the withdrawn ones: their
    // request was read before the next one could be confirmed.
    QProcess next;
    next.setProcessEnvironment(launchEnvironment(runtime));
    next.setWorkingDirectory(runtime.path());
    next.start(QStringLiteral(OSTRABEL_EXECUTABLE), { QStringLiteral("next.png") });
    ASSERT_TRUE(received.wait(10000));
    ASSERT_TRUE(next.waitForFinished(10000));
    EXPECT_EQ(next.exitCode(), 0);
    QTest::qWait(0);
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.first().first().value<QList<QUrl>>(),
        QList<QUrl>({ QUrl::fromLocalFile(runtime.filePath(QStringLiteral("next.png"))) }));
}

TEST(InstanceChannel, AMessageThatIsNotAHandOverIsDropped)
{
    QTemporaryDir runtime;
    InstanceChannel primary(runtime.filePath(QStringLiteral("instance.socket")));
    ASSERT_EQ(primary.claim({}), InstanceChannel::Role::primary);
    QSignalSpy received(&primary, &InstanceChannel::filesReceived);

    QLocalSocket intruder;
    intruder.connectToServer(primary.socketPath());
    ASSERT_TRUE(intruder.waitForConnected(10000));
    intruder.write(QByteArray("\x00\x00\x00\x08garbage!", 12));
    intruder.flush();
    QTest::qWait(200);
    EXPECT_EQ(received.count(), 0);
    // A message announcing more than the limit is cut off without being read.
    QLocalSocket greedy;
    greedy.connectToServer(primary.socketPath());
    ASSERT_TRUE(greedy.waitForConnected(10000));
    greedy.write(QByteArray("\x7f\xff\xff\xff", 4));
    greedy.flush();
    // The cut-off is the primary's answer; under load it can take longer than any fixed pause.
    EXPECT_TRUE(QTest::qWaitFor([&] { return greedy.state() == QLocalSocket::UnconnectedState; }, 10000));
    EXPECT_EQ(received.count(), 0);
}
