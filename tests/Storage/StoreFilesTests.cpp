#include "tests/Storage/StoreFixture.h"
#include "tests/support/FifoWatch.h"

#include <QDir>
#include <QFile>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray pageOf(int size)
{
    QByteArray bytes(size, '\0');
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
        std::function<void(const QByteArray& path, const QByteArray& spare)> swap;
    };
    const QList<Case> cases {
        { "a FIFO", [](const QByteArray& path, const QByteArray&) { ASSERT_EQ(::mkfifo(path.constData(), 0600), 0); } },
        { "a link to /dev/zero",
            [](const QByteArray& path, const QByteArray&) { ASSERT_EQ(::symlink("/dev/zero", path.constData()), 0); } },
        { "a link to a copy of the page",
            [&](const QByteArray& path, const QByteArray& spare) {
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
                QFile file(QFile::decodeName(path));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(page);
                file.write(QByteArray(64 * 1024 * 1024, 'x'));
            } },
    };
    for (const bool loadedFirst : { true, false }) {
        for (const Case& item : cases) {
            SCOPED_TRACE(std::string(item.name) + (loadedFirst ? ", read after loading" : ", at loading"));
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
