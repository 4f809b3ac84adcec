/*
 * Tests the two ways LocalFiles deals with native file names: converting raw bytes to a file URL
 * and back, and opening a name only if it leads to a regular file. The names are handled as
 * QByteArray throughout, because a Unix name need not be valid text. Both tests are tables, and
 * the second builds its links and FIFO in a temporary folder first.
 */
#include "Platform/LocalFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

TEST(LocalFiles, AFileURLKeepsEveryByteOfTheName)
{
    const QByteArray here = QFile::encodeName(QDir::currentPath());
    struct Case {
        QByteArray given;
        QByteArray absolute;
    };
    // Besides reserved characters such as #, ? and %, the table has bytes that are not valid
    // UTF-8. The last three rows show that the result is absolute and tidied: "/a/./b/../c.png"
    // becomes "/a/c.png", and doubled or trailing slashes go.
    const QList<Case> cases {
        { "/tmp/receipt.png", "/tmp/receipt.png" },
        { "/tmp/with space & #hash?.png", "/tmp/with space & #hash?.png" },
        { "/tmp/100%.png", "/tmp/100%.png" },
        { "/tmp/caf\xc3\xa9.png", "/tmp/caf\xc3\xa9.png" },
        { "/tmp/bad\xff"
          "name.png",
            "/tmp/bad\xff"
            "name.png" },
        { "/tmp/\xe9t\xe9/\x80.pdf", "/tmp/\xe9t\xe9/\x80.pdf" },
        { "relative/x.png", here + "/relative/x.png" },
        { "/a/./b/../c.png", "/a/c.png" },
        { "//a//b/", "/a/b" },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.given.toPercentEncoding().constData());
        const QUrl url = LocalFiles::fileURL(item.given);
        EXPECT_TRUE(url.isLocalFile());
        EXPECT_EQ(LocalFiles::nativePath(url), item.absolute);
        // A trip through the encoded text must lose nothing, as happens when a URL is stored or
        // handed over as a string.
        EXPECT_EQ(LocalFiles::nativePath(QUrl::fromEncoded(url.toEncoded())), item.absolute);
        // A name that decodes is the same URL Qt makes of it, so that URLs from a drop or a dialog
        // compare equal.
        const QString text = QFile::decodeName(item.absolute);
        // Names that do not survive decoding and encoding, such as one with the byte 0xff under
        // UTF-8, have no faithful QString, so the comparison with Qt's own URL is skipped for
        // them.
        if (QFile::encodeName(text) == item.absolute) {
            EXPECT_EQ(url, QUrl::fromLocalFile(text));
            EXPECT_EQ(LocalFiles::nativePath(QUrl::fromLocalFile(text)), item.absolute);
        }
    }
    EXPECT_TRUE(LocalFiles::nativePath(QUrl(QStringLiteral("https://example.com/a.png"))).isEmpty());
}

TEST(LocalFiles, OnlyARegularFileIsOpenedAndNeverWaitedFor)
{
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray file = folder + "/page";
    {
        // The inner scope closes the file, which flushes the five bytes before anything reads
        // them.
        QFile out(QFile::decodeName(file));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("bytes");
    }
    ASSERT_EQ(::symlink(file.constData(), (folder + "/link").constData()), 0);
    ASSERT_EQ(::symlink("/dev/zero", (folder + "/zero").constData()), 0);
    // The FIFO has no writer, so a plain blocking open for reading would hang the test here.
    ASSERT_EQ(::mkfifo((folder + "/fifo").constData(), 0600), 0);
    struct Case {
        QByteArray name;
        LocalFiles::Links links;
        bool opens;
    };
    // The same link opens or fails depending on Links alone. The link to /dev/zero is refused even
    // when links are followed, since what counts is the type of the target.
    const QList<Case> cases {
        { file, LocalFiles::Links::refuse, true },
        { folder + "/link", LocalFiles::Links::follow, true },
        { folder + "/link", LocalFiles::Links::refuse, false },
        { folder + "/zero", LocalFiles::Links::follow, false },
        { folder + "/fifo", LocalFiles::Links::follow, false },
        { folder, LocalFiles::Links::follow, false },
        { folder + "/missing", LocalFiles::Links::follow, false },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name.constData());
        const int fd = LocalFiles::openRegularFile(item.name, item.links);
        EXPECT_EQ(fd >= 0, item.opens);
        if (fd >= 0) {
            char buffer[8];
            EXPECT_EQ(::read(fd, buffer, sizeof buffer), 5);
            ::close(fd);
        }
    }
}
