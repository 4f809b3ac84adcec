/*
 * Checks the file side of image import and export: which dropped items count as files, what the
 * open panel is asked to offer, and how saving behaves when it is declined, repeated or
 * impossible. ScriptedPanels takes the place of the real panels; it returns the answer set
 * beforehand and records each request for the checks that follow.
 */
#include "Shared/macOS/MacImageIO.h"

#include "tests/macOS/ModelTestSupport.h"

#include <QDir>
#include <QFileInfo>

namespace {

TEST(MacImageIOFiles, DroppedItemsGiveOnlyFileURLs)
{
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/receipt one.png"));
    // The type of the item matters as well as its content. Bytes are parsed as an encoded URL,
    // with the line ending dropped and %20 turned into the space of "receipt one.png", while the
    // same kind of URL held as a string gives nothing.
    const struct {
        const char* name;
        QVariant item;
        std::optional<QUrl> expected;
    } cases[] = {
        { "file URL", QVariant(file), file },
        { "web URL", QVariant(QUrl(QStringLiteral("https://example.com/receipt.png"))), std::nullopt },
        { "bytes of a file URL", QVariant(QByteArray("file:///tmp/receipt%20one.png\r\n")), file },
        { "bytes of a web URL", QVariant(QByteArray("https://example.com/receipt.png")), std::nullopt },
        { "bytes of no URL", QVariant(QByteArray("\x01\x02 not a url %%")), std::nullopt },
        { "empty bytes", QVariant(QByteArray()), std::nullopt },
        { "text", QVariant(QStringLiteral("file:///tmp/receipt.png")), std::nullopt },
        { "nothing", QVariant(), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MacImageIO::fileURL(c.item), c.expected);
    }
}

TEST(MacImageIOFiles, OpenPanelOffersImagesAndPDFOnlyWhenAsked)
{
    ScriptedPanels panels;
    panels.openAnswer = { QUrl::fromLocalFile(QStringLiteral("/tmp/a.png")) };
    EXPECT_EQ(MacImageIO::chooseImages(panels, false, false), panels.openAnswer);
    EXPECT_EQ(MacImageIO::chooseImages(panels, true, true), panels.openAnswer);
    ASSERT_EQ(panels.opened.size(), 2);
    EXPECT_FALSE(panels.opened[0].multiple);
    // The first request must leave PDF out altogether. In the second it has to come last, after
    // the image types.
    EXPECT_FALSE(panels.opened[0].contentTypes.contains(QStringLiteral("application/pdf")));
    EXPECT_TRUE(panels.opened[0].contentTypes.contains(QStringLiteral("image/jpeg")));
    EXPECT_TRUE(panels.opened[1].multiple);
    EXPECT_EQ(panels.opened[1].contentTypes.last(), QStringLiteral("application/pdf"));
}

TEST(MacImageIOFiles, SaveWritesWholeFilesOrNothing)
{
    QTemporaryDir dir;
    ScriptedPanels panels;
    const QString path = dir.filePath(QStringLiteral("Receipts.csv"));

    // With no saveAnswer set the panel is still asked, but save returns false and leaves no file
    // behind.
    EXPECT_FALSE(MacImageIO::save("a,b", QStringLiteral("Receipts.csv"), QStringLiteral("text/csv"), panels));
    EXPECT_FALSE(QFileInfo::exists(path));
    ASSERT_EQ(panels.saved.size(), 1);
    EXPECT_EQ(panels.saved[0].name, QStringLiteral("Receipts.csv"));
    EXPECT_EQ(panels.saved[0].contentType, QStringLiteral("text/csv"));

    panels.saveAnswer = QUrl::fromLocalFile(path);
    EXPECT_TRUE(MacImageIO::save("first", QStringLiteral("Receipts.csv"), QStringLiteral("text/csv"), panels));
    EXPECT_TRUE(MacImageIO::save("second", QStringLiteral("Receipts.csv"), QStringLiteral("text/csv"), panels));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("second"));
    // Hidden files are listed too, so a temporary file left over from either save would raise the
    // count above 1.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // The folder "missing" does not exist, so the write has to fail, and it must be reported by an
    // exception and not by the false that stands for a declined panel.
    panels.saveAnswer = QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing/Receipts.csv")));
    try {
        MacImageIO::save("third", QStringLiteral("Receipts.csv"), QStringLiteral("text/csv"), panels);
        ADD_FAILURE() << "expected a write error";
    } catch (const MacImageIO::WriteError& error) {
        EXPECT_FALSE(error.localizedDescription().isEmpty());
    }
}

} // namespace
