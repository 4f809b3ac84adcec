/*
 * Tests the change announcements and the storage of the preferences classes. Instances of
 * SettingsUserDefaults opened on the same path act as one store: a write through one is readable
 * through the other and is announced by both, while another path stays silent. MemoryUserDefaults
 * is held to the same signal for its own writes. The last test puts something other than a regular
 * file at the path and checks that the object still works from memory and leaves the path alone.
 */
#include "Platform/UserDefaults.h"
#include "tests/support/FifoWatch.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps the order and the duplicates of the emissions, so the tests can tell one announcement from
// two.
QStringList keysOf(const QSignalSpy& spy)
{
    QStringList keys;
    for (const QList<QVariant>& arguments : spy)
        keys.append(arguments.at(0).toString());
    return keys;
}

TEST(UserDefaults, EveryInstanceOverOneFileAnnouncesAnyInstancesWrite)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Ostrabel.conf"));
    SettingsUserDefaults control(path);
    SettingsUserDefaults list(path);
    SettingsUserDefaults elsewhere(dir.filePath(QStringLiteral("Other.conf")));
    QSignalSpy controlChanges(&control, &UserDefaults::changed);
    QSignalSpy listChanges(&list, &UserDefaults::changed);
    QSignalSpy otherChanges(&elsewhere, &UserDefaults::changed);

    control.setValue(QStringLiteral("ostrabel.ocr.translate.enabled"), true);
    // The second instance must see the value at once, with no reload or turn of the event loop in
    // between.
    EXPECT_TRUE(list.boolValue(QStringLiteral("ostrabel.ocr.translate.enabled")));
    list.remove(QStringLiteral("ostrabel.ocr.translate.enabled"));
    EXPECT_FALSE(control.contains(QStringLiteral("ostrabel.ocr.translate.enabled")));

    // The key is expected twice, once for the write and once for the removal. Each instance
    // announces both, whether the change was its own or not.
    const QStringList expected { QStringLiteral("ostrabel.ocr.translate.enabled"),
        QStringLiteral("ostrabel.ocr.translate.enabled") };
    EXPECT_EQ(keysOf(controlChanges), expected);
    EXPECT_EQ(keysOf(listChanges), expected);
    EXPECT_TRUE(otherChanges.isEmpty());
}

TEST(UserDefaults, AReceiverMayWriteAndAGoneInstanceHearsNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Ostrabel.conf"));
    SettingsUserDefaults writer(path);
    auto follower = std::make_unique<SettingsUserDefaults>(path);
    // A receiver that writes in turn must neither deadlock nor lose the second announcement.
    QStringList heard;
    // The connection has follower as its sender, so it ends when follower is destroyed and the
    // captured reference is not used after that.
    QObject::connect(follower.get(), &UserDefaults::changed, [&](const QString& key) {
        heard.append(key);
        // Answering only "a" ends the recursion: writing "b" calls this lambda again, which
        // records the key and returns.
        if (key == QLatin1String("a"))
            follower->setValue(QStringLiteral("b"), 2);
    });
    writer.setValue(QStringLiteral("a"), 1);
    // Both keys are present as soon as setValue returns, so announcements are delivered directly
    // and not queued.
    EXPECT_EQ(heard, (QStringList { QStringLiteral("a"), QStringLiteral("b") }));
    EXPECT_EQ(writer.stringValue(QStringLiteral("b")), QStringLiteral("2"));

    follower.reset();
    QSignalSpy writerChanges(&writer, &UserDefaults::changed);
    writer.setValue(QStringLiteral("a"), 3);
    // A follower that still listened would answer "a" by writing "b", and the count would be 2.
    EXPECT_EQ(writerChanges.size(), 1);
}

TEST(UserDefaults, MemoryDefaultsAnnounceTheirOwnWrites)
{
    MemoryUserDefaults defaults;
    QSignalSpy changes(&defaults, &UserDefaults::changed);
    defaults.setValue(QStringLiteral("k"), 1);
    defaults.remove(QStringLiteral("k"));
    EXPECT_EQ(keysOf(changes), (QStringList { QStringLiteral("k"), QStringLiteral("k") }));
}

} // namespace

TEST(UserDefaults, APreferencesPathThatIsNotARegularFileGivesTheDefaultsAndIsLeftAlone)
{
    struct Case {
        const char* name;
        // ASSERT_EQ needs a function returning void and leaves only the lambda when it fails; the
        // lstat check after the call stops the test if nothing was made.
        std::function<void(const QByteArray&, const QByteArray&)> make; // (path, a spare name beside it)
    };
    const QList<Case> cases {
        { "a FIFO", [](const QByteArray& path, const QByteArray&) { ASSERT_EQ(::mkfifo(path.constData(), 0600), 0); } },
        { "a link to a FIFO",
            [](const QByteArray& path, const QByteArray& spare) {
                ASSERT_EQ(::mkfifo(spare.constData(), 0600), 0);
                ASSERT_EQ(::symlink(spare.constData(), path.constData()), 0);
            } },
        { "a folder",
            [](const QByteArray& path, const QByteArray&) { ASSERT_EQ(::mkdir(path.constData(), 0700), 0); } },
    };
    const QString key = QStringLiteral("ostrabel.ocr.translate.enabled");
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("Ostrabel.conf")));
        const QByteArray spare = QFile::encodeName(dir.filePath(QStringLiteral("pipe")));
        item.make(path, spare);
        // lstat describes the link itself and does not follow it, so a link replaced by a file
        // would be noticed.
        struct stat before { };
        ASSERT_EQ(::lstat(path.constData(), &before), 0);
        {
            // The watches are set up before the defaults are constructed, so an open during
            // construction falls within their time. The scope also ends the defaults before the
            // second lstat, which therefore covers whatever the destructor does.
            const FifoWatch watchPath(path);
            const FifoWatch watchSpare(spare);
            SettingsUserDefaults defaults(QFile::decodeName(path));
            EXPECT_FALSE(defaults.contains(key));
            // Changes hold for the rest of the process.
            defaults.setValue(key, true);
            EXPECT_TRUE(defaults.boolValue(key));
            EXPECT_FALSE(watchPath.readerCame() || watchSpare.readerCame());
        }
        struct stat after { };
        ASSERT_EQ(::lstat(path.constData(), &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
        // An equal inode rules out that the entry was replaced by a new one of the same type, for
        // example by renaming a file over it.
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
}
