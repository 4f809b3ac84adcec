/*
 * Runs a real store against replaced page files and failing databases, and checks what a user
 * would get. One test saves a receipt whose image goes to a file beside the store, puts something
 * else at that path and expects an empty image, whether the swap comes before or after loading.
 * The other two check the text an ObjectStoreError shows: first on errors built by hand from an
 * engine code and an errno value, then on errors SQLite itself raises through SqliteConnection.
 */
#include "tests/Storage/StoreFixture.h"
#include "tests/support/FifoWatch.h"

#include "Platform/SqliteDatabase.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <functional>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray pageOf(int size)
{
    QByteArray bytes(size, '\0');
    // The product is taken unsigned because at 300 KiB it passes the range of int: 307199 * 7919
    // is 2432708881. Byte 1 is 7919 >> 3 = 989, cut to its low eight bits, 221; byte 2 is 187, so
    // neighbours differ and the page is no run of zeros.
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((static_cast<quint32>(i) * 7919u) >> 3);
    return bytes;
}

class StoreFilesTest : public StoreFixture {
protected:
    // The one page file of the store.
    QByteArray pageFile() const
    {
        const QDir folder(storePath() + QStringLiteral("-external"));
        const QStringList names = folder.entryList(QDir::Files | QDir::NoDotAndDotDot);
        EXPECT_EQ(names.size(), 1);
        return names.isEmpty() ? QByteArray() : QFile::encodeName(folder.filePath(names.first()));
    }
};

} // namespace

// What may take a page file's place while the application runs: a page that is opened must never
// hang the reader, fill its memory or pass off other bytes as the page.
TEST_F(StoreFilesTest, APageFileReplacedByWhatIsNotItReadsAsNoData)
{
    const QByteArray page = pageOf(300 * 1024);
    struct Case {
        const char* name;
        // Called once path has been unlinked; spare is an unused name outside the page folder. An
        // ASSERT that fails in here leaves only the lambda, not the test.
        std::function<void(const QByteArray& path, const QByteArray& spare)> swap;
    };
    const QList<Case> cases {
        { "a FIFO", [](const QByteArray& path, const QByteArray&) { ASSERT_EQ(::mkfifo(path.constData(), 0600), 0); } },
        { "a link to /dev/zero",
            [](const QByteArray& path, const QByteArray&) { ASSERT_EQ(::symlink("/dev/zero", path.constData()), 0); } },
        { "a link to a copy of the page",
            [&](const QByteArray& path, const QByteArray& spare) {
                // The bytes behind this link equal the page, so comparing content alone would
                // accept them; the test still expects no data.
                QFile copy(QFile::decodeName(spare));
                ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
                copy.write(page);
                copy.close();
                ASSERT_EQ(::symlink(spare.constData(), path.constData()), 0);
            } },
        { "a folder",
            [](const QByteArray& path, const QByteArray&) { ASSERT_EQ(::mkdir(path.constData(), 0700), 0); } },
        { "a larger file that starts with the page",
            [&](const QByteArray& path, const QByteArray&) {
                // The first 307200 bytes match the page and 1048576 more follow, so a reader that
                // stopped at the expected length would notice nothing. The file is flushed and
                // closed as it goes out of scope, before the page is read.
                QFile file(QFile::decodeName(path));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(page);
                file.write(QByteArray(1024 * 1024, 'x'));
            } },
    };
    for (const bool loadedFirst : { true, false }) {
        for (const Case& item : cases) {
            SCOPED_TRACE(std::string(item.name) + (loadedFirst ? ", read after loading" : ", at loading"));
            // The store is closed before its folder is wiped; store() then opens a new one on the
            // same path, so no page from the previous round remains for pageFile() to count.
            m_store.reset();
            ASSERT_TRUE(QDir(m_dir.path()).removeRecursively());
            ASSERT_TRUE(QDir().mkpath(m_dir.path()));
            ReceiptDocument document;
            document.sourceImageData = Blob(page);
            run(store().save(document));
            const QByteArray path = pageFile();
            const QByteArray spare = QFile::encodeName(m_dir.filePath(QStringLiteral("spare")));

            std::optional<ReceiptDocument> loaded;
            if (loadedFirst)
                loaded = run(store().load(document.id));
            // mkfifo, symlink and mkdir fail with EEXIST while the name is taken.
            ASSERT_EQ(::unlink(path.constData()), 0);
            item.swap(path, spare);
            const FifoWatch watch(path);
            if (!loadedFirst)
                loaded = run(store().load(document.id));
            ASSERT_TRUE(loaded);
            const QByteArray read = loaded->sourceImageData ? loaded->sourceImageData->bytes() : QByteArray();
            EXPECT_TRUE(read.isEmpty());
            EXPECT_FALSE(watch.readerCame());
        }
    }
}

TEST_F(StoreFilesTest, StoreFailuresNameTheirCauseInTheUsersWords)
{
    const QString full = QStringLiteral("The library could not be saved because the disk is full.");
    const QString notWritable
        = QStringLiteral("The library could not be saved because Ostrabel has no permission to write to its folder.");
    const QString diskError = QStringLiteral("The library could not be read or saved because of a disk error.");
    struct Case {
        const char* name;
        ObjectStoreError error;
        QString shown;
    };
    // SQLITE_CANTOPEN alone does not tell why the open failed; EACCES beside it does.
    // SQLITE_IOERR_WRITE is an extended code whose low byte is SQLITE_IOERR (778 & 0xff = 10). The
    // last case fits none of the three texts, so its message is shown unchanged.
    const QList<Case> cases {
        { "the engine's full disk", ObjectStoreError(QStringLiteral("database or disk is full"), SQLITE_FULL), full },
        { "a page that does not fit", ObjectStoreError(QStringLiteral("No space left on device"), 0, ENOSPC), full },
        { "over the quota", ObjectStoreError(QStringLiteral("Disk quota exceeded"), 0, EDQUOT), full },
        { "a read-only library",
            ObjectStoreError(QStringLiteral("attempt to write a readonly database"), SQLITE_READONLY), notWritable },
        { "a page folder without write permission", ObjectStoreError(QStringLiteral("Permission denied"), 0, EACCES),
            notWritable },
        { "a journal that cannot be made",
            ObjectStoreError(QStringLiteral("unable to open database file"), SQLITE_CANTOPEN, EACCES), notWritable },
        { "a read-only file system", ObjectStoreError(QStringLiteral("Read-only file system"), 0, EROFS), notWritable },
        { "a failing disk", ObjectStoreError(QStringLiteral("disk I/O error"), SQLITE_IOERR_WRITE), diskError },
        { "another failure",
            ObjectStoreError(QStringLiteral("UNIQUE constraint failed: T.x"), SQLITE_CONSTRAINT_UNIQUE),
            QStringLiteral("UNIQUE constraint failed: T.x") },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(item.error.localizedDescription(), item.shown);
        // The engine's own words stay for the log.
        EXPECT_NE(item.error.message(), QString());
    }
}

TEST_F(StoreFilesTest, TheEnginesOwnFailuresCarryTheirCause)
{
    // Saving creates the database and its tables, without which the read-only connection below
    // would have nothing to delete from.
    run(store().save(ReceiptDocument {}));
    const auto failure = [&](const std::function<void()>& work) -> QString {
        try {
            work();
        } catch (const ObjectStoreError& error) {
            return error.localizedDescription();
        }
        return QStringLiteral("no failure");
    };
    EXPECT_EQ(failure([&] {
        SqliteConnection readOnly(storePath(), SqliteConnection::Mode::readOnly);
        readOnly.exec(QStringLiteral("DELETE FROM ReceiptDocument"));
    }),
        QStringLiteral("The library could not be saved because Ostrabel has no permission to write to its folder."));
    EXPECT_EQ(failure([&] {
        SqliteConnection connection(m_dir.filePath(QStringLiteral("small.sqlite")));
        // The page limit belongs to this connection, so the insert must use it too. With 4096-byte
        // pages the file may grow to 8192 bytes: enough for the schema and the table's root page,
        // not for a 100000-byte blob.
        connection.exec(QStringLiteral("PRAGMA max_page_count = 2; CREATE TABLE t (x BLOB)"));
        connection.exec(QStringLiteral("INSERT INTO t VALUES (zeroblob(100000))"));
    }),
        QStringLiteral("The library could not be saved because the disk is full."));
}
