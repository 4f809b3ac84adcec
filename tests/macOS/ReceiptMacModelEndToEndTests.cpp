/*
 * Runs the whole import path on a PDF drawn by the test, with real page rendering and real text
 * recognition. The fixture writes one Letter page per merchant, the model imports the file, and
 * the results are matched back to their pages by merchant name. One test has the pages stored and
 * selected at once. The other switches automatic saving off and walks through the drafts, saving
 * the first and third and dropping the second.
 */
#include "tests/macOS/ModelTestSupport.h"

#include <QFont>

namespace {

// Three receipt pages in one PDF, through page rendering and the machine's own recogniser.
class ModelEndToEnd : public ModelFixture {
protected:
    const QStringList merchants { QStringLiteral("ALPHA MARKET"), QStringLiteral("BRAVO BAKERY"),
        QStringLiteral("CHARLIE CAFE") };

    void SetUp() override { realRecognizer = true; }

    QUrl writeReceipts()
    {
        const QString path = dir.filePath(QStringLiteral("receipts.pdf"));
        QPdfWriter writer(path);
        // At 72 dots per inch one painter unit is one PDF point, so all coordinates below are
        // points on a page of 612 by 792.
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::Letter));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        font.setPixelSize(16);
        painter.setFont(font);
        const QStringList items { QStringLiteral("BREAD"), QStringLiteral("MILK"), QStringLiteral("EGGS"),
            QStringLiteral("APPLES"), QStringLiteral("RICE"), QStringLiteral("BUTTER"), QStringLiteral("CHEESE"),
            QStringLiteral("COFFEE") };
        for (qsizetype page = 0; page < merchants.size(); ++page) {
            // The writer starts with its first page already open, so a page break is needed only
            // before the second and third. One for page 0 would leave a blank page in front.
            if (page > 0)
                writer.newPage();
            int y = 80;
            painter.drawText(80, y, merchants[page]);
            y += 40;
            for (qsizetype i = 0; i < items.size(); ++i) {
                painter.drawText(80, y, items[i]);
                // The price is the item's number, a point, the page's number and a zero: the third
                // item on the second page costs "3.20".
                painter.drawText(400, y, QStringLiteral("%1.%2").arg(i + 1).arg(page + 1) + QLatin1Char('0'));
                y += 28;
            }
            painter.drawText(80, y + 20, QStringLiteral("TOTAL"));
            painter.drawText(400, y + 20, QStringLiteral("%1").arg(36 + page * 0.8, 0, 'f', 2));
        }
        painter.end();
        return QUrl::fromLocalFile(path);
    }

    static bool mentions(const ReceiptDocument& document, const QString& merchant)
    {
        // Only the merchant's first word has to be recognised, "ALPHA" for "ALPHA MARKET". Case is
        // ignored in the merchant name but counts in the raw text, and missing raw text is treated
        // as empty.
        return document.merchantName.contains(merchant.section(QLatin1Char(' '), 0, 0), Qt::CaseInsensitive)
            || document.ocrRawText.value_or(QString()).contains(merchant.section(QLatin1Char(' '), 0, 0));
    }
};

TEST_F(ModelEndToEnd, ThreePagePDFWithAutomaticSavingStoresAndSelectsEachPage)
{
    ReceiptMacModel& m = startedModel();
    blockingWait(m.importURLs({ writeReceipts() }));
    ASSERT_FALSE(m.error()) << m.error()->toStdString();
    ASSERT_EQ(m.documents().size(), 3);
    EXPECT_EQ(m.selection().size(), 3);
    QSet<QByteArray> images;
    for (const QString& merchant : merchants) {
        const auto found = std::find_if(m.documents().begin(), m.documents().end(),
            [&](const ReceiptDocument& d) { return mentions(d, merchant); });
        ASSERT_NE(found, m.documents().end()) << merchant.toStdString();
        EXPECT_FALSE(found->items.isEmpty());
        ASSERT_TRUE(found->sourceImageData);
        const QImage page = QImage::fromData(found->sourceImageData->bytes(), "PNG");
        EXPECT_EQ(page.size(), QSize(1836, 2376)); // US Letter at three pixels per point
        images.insert(found->sourceImageData->sha256());
    }
    // Three different hashes show that each receipt carries its own page and not a shared image.
    EXPECT_EQ(images.size(), 3);
}

TEST_F(ModelEndToEnd, ThreePagePDFForReviewComesUpPageByPage)
{
    defaults->setValue(QStringLiteral("ostrabel.mac.automaticallySaveImports"), false);
    ReceiptMacModel& m = startedModel();
    blockingWait(m.importURLs({ writeReceipts() }));
    ASSERT_FALSE(m.error()) << m.error()->toStdString();
    EXPECT_TRUE(m.documents().isEmpty());
    ASSERT_TRUE(m.newDraft());
    EXPECT_TRUE(mentions(*m.newDraft(), merchants[0]));
    // Of the three pages one is open as the draft, so two are waiting.
    EXPECT_EQ(m.pendingImportReviews().size(), 2);

    ASSERT_TRUE(blockingWait(m.save(*m.newDraft(), std::nullopt)));
    // showNextImportedReceipt() does nothing while a draft is open, so the draft has to be cleared
    // first.
    m.setNewDraft(std::nullopt);
    m.showNextImportedReceipt();
    ASSERT_TRUE(m.newDraft());
    EXPECT_TRUE(mentions(*m.newDraft(), merchants[1]));
    m.setNewDraft(std::nullopt); // cancelled
    m.showNextImportedReceipt();
    ASSERT_TRUE(m.newDraft());
    EXPECT_TRUE(mentions(*m.newDraft(), merchants[2]));
    ASSERT_TRUE(blockingWait(m.save(*m.newDraft(), std::nullopt)));
    m.setNewDraft(std::nullopt);
    m.showNextImportedReceipt();
    EXPECT_FALSE(m.newDraft());

    ASSERT_EQ(m.documents().size(), 2);
    EXPECT_TRUE(std::none_of(m.documents().begin(), m.documents().end(),
        [&](const ReceiptDocument& d) { return mentions(d, merchants[1]); }));
}

} // namespace
