#include "Ostrabel/macOS/UI/InstanceChannel.h"

#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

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

} // namespace

TEST(InstanceChannel, FirstLaunchListensAndASecondLaunchHandsItsFilesOver)
{
    QTemporaryDir runtime;
    InstanceChannel primary(runtime.filePath(QStringLiteral(OSTRABEL_BUNDLE_ID ".socket")));
    ASSERT_EQ(primary.claim({}), InstanceChannel::Role::primary);
    QSignalSpy received(&primary, &InstanceChannel::filesReceived);

    // The real executable, started as the desktop would start it with a relative path.
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    // Should the hand-over fail, the child must not reach the user's library or preferences.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), runtime.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), runtime.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(environment);
    second.setWorkingDirectory(runtime.path());
    second.start(
        QStringLiteral(OSTRABEL_EXECUTABLE), { QStringLiteral("receipt one.png"), QStringLiteral("/abs/b.pdf") });
    ASSERT_TRUE(second.waitForStarted());
    ASSERT_TRUE(received.wait(10000));
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(received.first().first().toStringList(),
        QStringList({ runtime.filePath(QStringLiteral("receipt one.png")), QStringLiteral("/abs/b.pdf") }));
}

TEST(InstanceChannel, ASocketLeftByADeadProcessIsReplaced)
{
    QTemporaryDir runtime;
    const QString path = runtime.filePath(QStringLiteral("instance.socket"));
    leaveStaleSocket(path);
    InstanceChannel channel(path);
    EXPECT_EQ(channel.claim({ QStringLiteral("a.png") }), InstanceChannel::Role::primary);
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
