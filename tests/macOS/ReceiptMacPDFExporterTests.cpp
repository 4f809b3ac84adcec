/*
 * Exports receipts with ReceiptMacPDFExporter and checks the finished PDF by reading it back, so
 * that what is tested is the page a reader would see. Poppler supplies the words with their boxes,
 * which printedLines joins into lines, and a rendered page in which redArea finds the test images
 * by their colour. The pixel sizes of embedded images come from a search through the raw bytes of
 * the file. Positions are in points from the top left of the page, and expected distances are
 * taken from the exporter's own paragraphAdvance and drawnSize, which have their own checks
 * against fixed numbers.
 */
#include "Ostrabel/macOS/ReceiptMacPDFExporter.h"
#include "Platform/DateFormatting.h"
#include "Shared/macOS/MacImageIO.h"
#include "tests/support/Fixtures.h"

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>
#include <QThreadPool>

#include <poppler/qt6/poppler-qt6.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// Page geometry as Poppler reports it: points from the top of a 792-point page.
constexpr double kTopLine = 792 - 744; // where the cursor starts
// With these numbers the cursor starts at 48, the last place for a paragraph to start is 716, and
// text may reach down to 744. The 28 points between the last two let a paragraph that starts low
// still print a line.
constexpr double kLowestStart = 792 - 76; // no paragraph starts below this
constexpr double kBottomLine = 792 - 48; // nothing reaches below this
constexpr double kTolerance = 0.75;

// One printed line as Poppler reads it back: its words joined by single blanks.
struct PrintedLine {
    int page = 0;
    QRectF box;
    QString text;
};

// The check here records a failure but does not stop the test, and the pointer is null when
// Poppler cannot load the bytes.
std::unique_ptr<Poppler::Document> readBack(const QByteArray& pdf)
{
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
    EXPECT_TRUE(document && !document->isLocked());
    return document;
}

QList<PrintedLine> printedLines(const QByteArray& pdf)
{
    // Poppler delivers single words, so lines are rebuilt from their positions. The result runs
    // page by page, from top to bottom, which lets the tests address a line by its index.
    QList<PrintedLine> lines;
    const std::unique_ptr<Poppler::Document> document = readBack(pdf);
    for (int p = 0; document && p < document->numPages(); ++p) {
        const std::unique_ptr<Poppler::Page> page(document->page(p));
        std::vector<std::unique_ptr<Poppler::TextBox>> words = page->textList();
        // Tops that differ by no more than 1 point count as the same line, and there the left edge
        // decides. Without this order the words of one line might not be neighbours, and the loop
        // below joins neighbours only.
        std::stable_sort(words.begin(), words.end(), [](const auto& a, const auto& b) {
            return a->boundingBox().top() < b->boundingBox().top() - 1
                || (std::abs(a->boundingBox().top() - b->boundingBox().top()) <= 1
                    && a->boundingBox().left() < b->boundingBox().left());
        });
        for (const auto& word : words) {
            const QRectF box = word->boundingBox();
            if (!lines.isEmpty() && lines.last().page == p && std::abs(lines.last().box.top() - box.top()) <= 1) {
                // The box grows to cover all words joined so far, so its left and right edges are
                // those of the whole line. The alignment tests rely on that.
                lines.last().box |= box;
                lines.last().text += QLatin1Char(' ') + word->text();
            } else {
                lines.append({ p, box, word->text() });
            }
        }
    }
    return lines;
}

QStringList texts(const QList<PrintedLine>& lines)
{
    QStringList result;
    for (const PrintedLine& line : lines)
        result << line.text;
    return result;
}

int pageCount(const QByteArray& pdf)
{
    // A document that did not load counts as 0 pages, so a test that asserts its page count first
    // stops there, before it touches a page.
    const std::unique_ptr<Poppler::Document> document = readBack(pdf);
    return document ? document->numPages() : 0;
}

// Where the pure red of a test image lands on a page, in points from the top left; empty when none.
QRectF redArea(const QByteArray& pdf, int pageIndex)
{
    // Two pixels per point: a red area 700 pixels high is reported as 350 points.
    constexpr double kDpi = 144;
    const std::unique_ptr<Poppler::Document> document = readBack(pdf);
    const std::unique_ptr<Poppler::Page> page(document->page(pageIndex));
    // Converted so that each pixel is one 32-bit QRgb value, as the cast of the scan line below
    // requires.
    const QImage image = page->renderToImage(kDpi, kDpi).convertToFormat(QImage::Format_RGB32);
    // Grows into the smallest rectangle around all red pixels. The colour test uses limits instead
    // of exact equality, so pixels slightly changed by scaling still count.
    QRect area;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qRed(row[x]) > 200 && qGreen(row[x]) < 80 && qBlue(row[x]) < 80)
                area |= QRect(x, y, 1, 1);
        }
    }
    const double scale = 72 / kDpi;
    return QRectF(area.x() * scale, area.y() * scale, area.width() * scale, area.height() * scale);
}

// The pixel sizes of the images embedded in the document, in the order written.
QList<QSize> embeddedImageSizes(const QByteArray& pdf)
{
    QList<QSize> sizes;
    // Finds an image dictionary by its subtype and then takes the width and height that follow, in
    // that order. The part that refuses ">>" keeps a match inside one dictionary, so the size of a
    // later object is never paired with this image.
    static const QRegularExpression image(
        QStringLiteral(R"(/Subtype\s*/Image(?:(?!>>).)*?/Width\s+(\d+)(?:(?!>>).)*?/Height\s+(\d+))"),
        QRegularExpression::DotMatchesEverythingOption);
    // Latin-1 turns each byte into one character, so the binary parts of the file cannot upset the
    // search as they could with UTF-8.
    const QString latin = QString::fromLatin1(pdf);
    for (auto it = image.globalMatch(latin); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        sizes << QSize(match.captured(1).toInt(), match.captured(2).toInt());
    }
    return sizes;
}

QByteArray redPNG(int width, int height)
{
    // Plain red is the colour redArea looks for, and the black text on the page cannot be mistaken
    // for it.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    return MacImageIO::png(image);
}

ReceiptDocument receipt(const QString& merchant)
{
    ReceiptDocument d;
    d.merchantName = merchant;
    d.purchaseDate = localNoon(2025, 3, 14);
    d.currencyCode = QStringLiteral("USD");
    return d;
}

TEST(ReceiptMacPDFExporter, WritesTheReceiptsParagraphsTopDownInTheirOwnTexts)
{
    ReceiptDocument shop = receipt(QStringLiteral("Corner Shop"));
    // The translated texts are set so that their absence can be seen: the expected lines below
    // hold the merchant, item and notes as they were entered.
    shop.merchantNameTranslated = QStringLiteral("Tienda");
    shop.items = { item("Milk", 2, "1.25"), item("", 1, "3") };
    shop.items[0].nameTranslated = QStringLiteral("Leche");
    // The total is worked out from the parts: 2 × 1.25 + 1 × 3 + 0.5 + 1 = 7.
    shop.adjustments.tax = dec("0.5");
    shop.adjustments.tip = dec("1");
    shop.notes = QStringLiteral("Paid cash");
    shop.notesTranslated = QStringLiteral("Efectivo");
    ReceiptDocument undated = receipt(QString());
    // The second receipt lacks nearly everything and shows the substitutes: "Receipt" for the
    // empty merchant, the creation date for the purchase date, and the recognized total where
    // there are no items. Its empty notes print no line.
    undated.purchaseDate.reset();
    undated.createdAt = localNoon(2024, 12, 1);
    undated.recognizedTotal = dec("9.99");
    undated.notes = QString();

    const QByteArray pdf = ReceiptMacPDFExporter::pdf(QStringLiteral("Trip"), { shop, undated });
    ASSERT_EQ(pageCount(pdf), 1);
    const QList<PrintedLine> lines = printedLines(pdf);
    EXPECT_EQ(texts(lines),
        QStringList({
            QStringLiteral("Trip"),
            QStringLiteral("Corner Shop"),
            DateFormatting::abbreviatedDate(localNoon(2025, 3, 14)),
            QStringLiteral("Milk 2 \u00D7 1.25 = 2.5 USD"),
            QStringLiteral("1 \u00D7 3 = 3 USD"),
            QStringLiteral("Tax: 0.5 Tip: 1 Fees: 0"),
            QStringLiteral("Total: 7 USD"),
            QStringLiteral("Paid cash"),
            QStringLiteral("Receipt"),
            DateFormatting::abbreviatedDate(localNoon(2024, 12, 1)),
            QStringLiteral("Tax: 0 Tip: 0 Fees: 0"),
            QStringLiteral("Total: 9.99 USD"),
        }));
    // The indexes below depend on this count: 0 is the title, 1 to 7 the first receipt and 8 to 11
    // the second.
    ASSERT_EQ(lines.size(), 12);

    // The title starts at the top line; each paragraph moves the cursor by its height rounded up
    // plus 5, at least 18, and each receipt ends with 16 more.
    EXPECT_NEAR(lines[0].box.top(), kTopLine, kTolerance);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const double receiptGap = i == 8 ? 16 : 0;
        EXPECT_NEAR(lines[i].box.top() - lines[i - 1].box.top(),
            ReceiptMacPDFExporter::paragraphAdvance(lines[i - 1].box.height()) + receiptGap, kTolerance)
            << lines[i].text.toStdString();
        EXPECT_NEAR(lines[i].box.left(), i == 4 ? 48 + lines[i].box.height() * 0.6 : 48, i == 4 ? 5 : 1)
            << "an empty item name leaves the three blanks in front: " << lines[i].text.toStdString();
    }
    // Regular lines at 10 points keep the minimum spacing; the bold ones are the larger font.
    EXPECT_NEAR(lines[3].box.top() - lines[2].box.top(), 18, kTolerance);
    EXPECT_GT(lines[1].box.height(), lines[2].box.height() * 1.1);
}

TEST(ReceiptMacPDFExporter, AnEmptyTitleOnlyMovesTheCursor)
{
    const QList<PrintedLine> lines
        = printedLines(ReceiptMacPDFExporter::pdf(QString(), { receipt(QStringLiteral("A")) }));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[0].text, QStringLiteral("A"));
    // The empty paragraph prints nothing but still takes the minimum step, so the merchant starts
    // at 48 + 18 = 66.
    EXPECT_NEAR(lines[0].box.top(), kTopLine + 18, kTolerance);
}

TEST(ReceiptMacPDFExporter, AlignsEachParagraphToTheLeadingEdgeOfItsOwnDirection)
{
    const QList<PrintedLine> lines = printedLines(ReceiptMacPDFExporter::pdf(
        QStringLiteral("Title"), { receipt(QString::fromUtf8("\u05E9\u05D5\u05E7 \u05D4\u05DB\u05E8\u05DE\u05DC")) }));
    ASSERT_GE(lines.size(), 2);
    EXPECT_NEAR(lines[0].box.left(), 48, 1);
    // The right margin lies at 612 - 48 = 564. The left edge is checked as well, because a line
    // stretched over the whole column would also end there.
    EXPECT_NEAR(lines[1].box.right(), 564, 1) << "a right-to-left merchant name ends at the right margin";
    EXPECT_GT(lines[1].box.left(), 300);
}

TEST(ReceiptMacPDFExporter, ParagraphAdvanceRoundsUpAndKeepsTheMinimum)
{
    // The height is rounded up before 5 is added, and 18 is the floor: 10.2 gives 11 + 5 = 16 and
    // so 18, 13 gives exactly 18, and 13.01 already gives 14 + 5 = 19.
    const std::pair<double, double> cases[]
        = { { 10.2, 18 }, { 30.5, 36 }, { 13, 18 }, { 13.01, 19 }, { 0, 18 }, { 100, 105 } };
    for (const auto& [height, advance] : cases)
        EXPECT_EQ(ReceiptMacPDFExporter::paragraphAdvance(height), advance) << height;
}

TEST(ReceiptMacPDFExporter, ScalesEachImageIntoTheColumnAndEmbedsItAtMost300Dpi)
{
    // Expected sizes for one source image: the drawn size is in points, the embedded size in
    // pixels.
    struct Case {
        QSize pixels;
        QSizeF drawn;
        QSize embedded;
    };
    // The drawn size is the largest of the same shape that fits 516 × 350 points. For 1000 × 2000
    // the height decides, with 350 / 2000 = 0.175, and the width becomes 175. The limit for
    // embedding is the drawn size / 72 × 300: 516 points allow 2150 pixels, so 2000 pass unchanged
    // and 6000 are reduced.
    const Case cases[] = {
        { { 1000, 2000 }, { 175, 350 }, { 729, 1459 } }, // down to the height limit; 300 dpi is 729 × 1458.3
        { { 100, 100 }, { 350, 350 }, { 100, 100 } }, // scaled up when drawn, never when embedded
        { { 2000, 500 }, { 516, 129 }, { 2000, 500 } }, // down to the column width, below 300 dpi already
        { { 6000, 1500 }, { 516, 129 }, { 2150, 537 } }, // far above 300 dpi: embedded smaller
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.pixels.width()).arg(c.pixels.height()).toStdString());
        // The computed size must be exact, while the rendered page further down is measured in
        // half points and gets a tolerance of 1.
        EXPECT_NEAR(ReceiptMacPDFExporter::drawnSize(c.pixels).width(), c.drawn.width(), 1e-9);
        EXPECT_NEAR(ReceiptMacPDFExporter::drawnSize(c.pixels).height(), c.drawn.height(), 1e-9);

        ReceiptDocument scanned = receipt(QStringLiteral("Scan"));
        scanned.sourceImageData = Blob(redPNG(c.pixels.width(), c.pixels.height()));
        const QByteArray pdf = ReceiptMacPDFExporter::pdf(QStringLiteral("Images"), { scanned });
        ASSERT_EQ(pageCount(pdf), 1);
        const QList<PrintedLine> lines = printedLines(pdf);
        ASSERT_FALSE(lines.isEmpty());
        const QRectF area = redArea(pdf, 0);
        EXPECT_NEAR(area.left(), 48, 1);
        EXPECT_NEAR(area.width(), c.drawn.width(), 1);
        EXPECT_NEAR(area.height(), c.drawn.height(), 1);
        // The image starts where the paragraph after the total would have started.
        EXPECT_NEAR(
            area.top(), lines.last().box.top() + ReceiptMacPDFExporter::paragraphAdvance(lines.last().box.height()), 1);

        const QList<QSize> embedded = embeddedImageSizes(pdf);
        ASSERT_EQ(embedded.size(), 1);
        // One pixel of tolerance, because the 300 dpi limit is seldom a whole number, as with
        // 1458.3 or 537.5, and may be rounded either way.
        EXPECT_NEAR(embedded[0].width(), c.embedded.width(), 1);
        EXPECT_NEAR(embedded[0].height(), c.embedded.height(), 1);
    }
}

TEST(ReceiptMacPDFExporter, SkipsImageDataThatDoesNotDecode)
{
    // One receipt has bytes that begin like a PNG but cannot be decoded, the other a Blob made
    // without data. Both must go through the export without an image and without an error.
    ReceiptDocument broken = receipt(QStringLiteral("Broken"));
    broken.sourceImageData = Blob(QByteArray("\x89PNG\r\n\x1a\n not really", 20));
    ReceiptDocument empty = receipt(QStringLiteral("Empty"));
    empty.sourceImageData = Blob();
    const QByteArray pdf = ReceiptMacPDFExporter::pdf(QStringLiteral("T"), { broken, empty });
    EXPECT_EQ(pageCount(pdf), 1);
    EXPECT_TRUE(embeddedImageSizes(pdf).isEmpty());
    // Two total lines show that both receipts were laid out to the end and that bad image data
    // does not cut a receipt short. Without items, adjustments or a recognized total the sum is 0.
    EXPECT_EQ(texts(printedLines(pdf)).count(QStringLiteral("Total: 0 USD")), 2);
}

// The page images are decoded on the thread pool, a few receipts ahead of the layout: with far more
// receipts than run ahead, some without an image and some whose image does not decode, each image
// still lands under its own receipt.
TEST(ReceiptMacPDFExporter, EmbedsEveryImageUnderItsOwnReceipt)
{
    // Scales with the machine, so that the work cannot all be started at once: a pool of 8 threads
    // gives 3 × 10 + 1 = 31 receipts.
    const int receipts = 3 * (QThreadPool::globalInstance()->maxThreadCount() + 2) + 1;
    QList<ReceiptDocument> documents;
    QList<QSize> expected;
    for (int n = 0; n < receipts; ++n) {
        ReceiptDocument d = receipt(QStringLiteral("Shop %1").arg(n));
        // Mixes the kinds: receipts 3 and 8 hold data that does not decode, receipts 4 and 11 have
        // no image, and their neighbours have a good one.
        if (n % 5 == 3) {
            d.sourceImageData = Blob(QByteArray("not an image"));
        } else if (n % 7 != 4) {
            // The width is different for each receipt, so an image that is swapped, lost or
            // doubled changes the list of sizes. The images are small enough to be embedded
            // without reduction, so the sizes come back unchanged.
            const QSize pixels(20 + n, 10 + n % 3);
            d.sourceImageData = Blob(redPNG(pixels.width(), pixels.height()));
            expected << pixels;
        }
        documents << d;
    }
    EXPECT_EQ(embeddedImageSizes(ReceiptMacPDFExporter::pdf(QStringLiteral("Many"), documents)), expected);
}

TEST(ReceiptMacPDFExporter, ManyItemsContinueOnTheNextPageAndNoParagraphStartsTooLow)
{
    ReceiptDocument big = receipt(QStringLiteral("Warehouse"));
    for (int i = 0; i < 90; ++i)
        big.items << item(QStringLiteral("Article %1").arg(i).toUtf8().constData(), 1, "1");
    const QByteArray pdf = ReceiptMacPDFExporter::pdf(QStringLiteral("Big"), { big });
    // Paragraphs are at least 18 points apart, so no more than 38 can start between 48 and 716.
    // The 90 items alone therefore need three pages.
    EXPECT_EQ(pageCount(pdf), 3);

    const QList<PrintedLine> lines = printedLines(pdf);
    QStringList articles;
    for (const PrintedLine& line : lines) {
        EXPECT_LE(line.box.top(), kLowestStart + kTolerance) << line.text.toStdString();
        EXPECT_LE(line.box.bottom(), kBottomLine + kTolerance) << line.text.toStdString();
        if (line.text.startsWith(QLatin1String("Article")))
            articles << line.text.section(QLatin1Char(' '), 1, 1);
    }
    QStringList expected;
    for (int i = 0; i < 90; ++i)
        expected << QString::number(i);
    // Comparing the whole sequence shows that no item is lost, repeated or moved where a page
    // ends.
    EXPECT_EQ(articles, expected);
    // The first page is left out, since its top line is the title, checked elsewhere. The pages
    // after it must start again at the top margin.
    for (int page = 1; page < 3; ++page) {
        const auto first
            = std::find_if(lines.begin(), lines.end(), [&](const PrintedLine& l) { return l.page == page; });
        ASSERT_NE(first, lines.end());
        EXPECT_NEAR(first->box.top(), kTopLine, kTolerance);
    }
}

TEST(ReceiptMacPDFExporter, AParagraphThatDoesNotFitIsDrawnInPartAndContinuesOnTheNextPage)
{
    ReceiptDocument noted = receipt(QStringLiteral("Notes"));
    QStringList noteLines;
    for (int i = 0; i < 80; ++i)
        noteLines << QStringLiteral("note%1").arg(i);
    // Line breaks within the notes keep them a single paragraph, so this text can be split only
    // inside the paragraph and not between two of them.
    noted.notes = noteLines.join(QLatin1Char('\n'));
    const QByteArray pdf = ReceiptMacPDFExporter::pdf(QStringLiteral("N"), { noted });
    ASSERT_EQ(pageCount(pdf), 2);

    const QList<PrintedLine> lines = printedLines(pdf);
    QStringList notes;
    // These point into the list of lines, which is not changed after this, so they stay valid
    // until the end of the test.
    const PrintedLine* lastOnFirstPage = nullptr;
    const PrintedLine* firstOnSecondPage = nullptr;
    for (const PrintedLine& line : lines) {
        if (!line.text.startsWith(QLatin1String("note")))
            continue;
        notes << line.text;
        if (line.page == 0)
            lastOnFirstPage = &line;
        else if (!firstOnSecondPage)
            firstOnSecondPage = &line;
    }
    EXPECT_EQ(notes, noteLines);
    ASSERT_TRUE(lastOnFirstPage && firstOnSecondPage);
    // The page is filled down to the bottom margin, with no room for one more line.
    EXPECT_LE(lastOnFirstPage->box.bottom(), kBottomLine + kTolerance);
    // The limit of 716 applies to where a paragraph starts. One that is already running uses the
    // page down to 744, so adding one more line height to the last line must go past that.
    EXPECT_GT(lastOnFirstPage->box.bottom() + lastOnFirstPage->box.height(), kBottomLine);
    EXPECT_NEAR(firstOnSecondPage->box.top(), kTopLine, kTolerance);
}

TEST(ReceiptMacPDFExporter, AnImageThatWouldReachBelowTheMarginStartsANewPage)
{
    // Title, merchant, date, 20 items, adjustments and total make 25 paragraphs of at least 18
    // points, so the image would start at 498 or lower and, being 350 high, end below 744.
    ReceiptDocument tall = receipt(QStringLiteral("Tall"));
    for (int i = 0; i < 20; ++i)
        tall.items << item("Thing", 1, "1");
    tall.sourceImageData = Blob(redPNG(100, 100));
    const QByteArray pdf = ReceiptMacPDFExporter::pdf(QStringLiteral("Images"), { tall });
    ASSERT_EQ(pageCount(pdf), 2);
    const QList<PrintedLine> lines = printedLines(pdf);
    ASSERT_FALSE(lines.isEmpty());
    // Room for more text was left on the first page, but not for the image.
    EXPECT_EQ(lines.last().page, 0);
    // The last line ends above 616, which leaves space for several more paragraphs. The page break
    // is therefore caused by the image and not by the text.
    EXPECT_LT(lines.last().box.bottom(), kLowestStart - 100);
    EXPECT_TRUE(redArea(pdf, 0).isEmpty());
    const QRectF area = redArea(pdf, 1);
    EXPECT_NEAR(area.top(), kTopLine, 1);
    // The image keeps its full height on the new page; it is neither shrunk to the space left on
    // the first page nor cut.
    EXPECT_NEAR(area.height(), 350, 1);
}

TEST(ReceiptMacPDFExporter, WritesALetterPageForNoReceipts)
{
    // Without receipts there is still a valid document with the title on it. Its size of 612 × 792
    // points is US Letter, the page height on which the positions at the top are based.
    const QByteArray pdf = ReceiptMacPDFExporter::pdf(QStringLiteral("Nothing"), {});
    const std::unique_ptr<Poppler::Document> document = readBack(pdf);
    ASSERT_EQ(document->numPages(), 1);
    const std::unique_ptr<Poppler::Page> page(document->page(0));
    EXPECT_EQ(page->pageSizeF(), QSizeF(612, 792));
    EXPECT_EQ(texts(printedLines(pdf)), QStringList { QStringLiteral("Nothing") });
}

} // namespace
