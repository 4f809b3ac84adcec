#include "Ostrabel/Models/PreferenceKeys.h"
#include "Ostrabel/macOS/UI/ReceiptListModel.h"
#include "tests/macOS/ModelTestSupport.h"
#include "tests/support/Fixtures.h"

#include <QAbstractItemModelTester>

namespace {

ReceiptDocument receipt(const QString& merchant, std::optional<QString> translated = std::nullopt)
{
    ReceiptDocument document;
    document.merchantName = merchant;
    document.merchantNameTranslated = std::move(translated);
    return document;
}

} // namespace

TEST(ReceiptListModel, RowTitleFollowsTheNameAndTheDisplayMode)
{
    struct Case {
        ReceiptDocument receipt;
        OCRTranslationDisplayMode mode;
        QString title;
    } cases[] = {
        { receipt(QString(), QStringLiteral("Bäckerei")), OCRTranslationDisplayMode::translated,
            QStringLiteral("Untitled Receipt") },
        { receipt(QStringLiteral(" ")), OCRTranslationDisplayMode::original, QStringLiteral(" ") },
        { receipt(QStringLiteral("Café"), QStringLiteral("Cafe")), OCRTranslationDisplayMode::translated,
            QStringLiteral("Cafe") },
        { receipt(QStringLiteral("Café"), QStringLiteral("Cafe")), OCRTranslationDisplayMode::both,
            QStringLiteral("Café\nCafe") },
        { receipt(QStringLiteral("Café"), QStringLiteral("Cafe")), OCRTranslationDisplayMode::original,
            QStringLiteral("Café") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReceiptListModel::title(c.receipt, c.mode), c.title) << c.receipt.merchantName.toStdString();
}

TEST(ReceiptListModel, AmountIsThePlainDecimalAndTheCodeEvenWithADecimalComma)
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ReceiptDocument document = receipt(QStringLiteral("Markt"));
    document.currencyCode = QStringLiteral("EUR");
    document.items = { item("Brot", 3, "1.50") };
    EXPECT_EQ(ReceiptListModel::amountText(document), QStringLiteral("4.5 EUR"));
    QLocale::setDefault(previous);
}

class ReceiptListModelTest : public ModelFixture { };

// The list stays a consistent item model through loads, filters, searches and a change of the
// display mode; rows follow `visible`, and an unknown stored mode reads as the original.
TEST_F(ReceiptListModelTest, FollowsVisibleAsAConsistentItemModel)
{
    ReceiptMacModel& library = startedModel();
    defaults->setValue(QString::fromLatin1(PreferenceKeys::translateDisplay), QStringLiteral("sideways"));
    ReceiptListModel list(library, defaults);
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);

    ReceiptDocument first = storedReceipt(QStringLiteral("Alpha"), localNoon(2026, 3, 1).toUTC());
    ReceiptDocument second = receipt(QStringLiteral("Beta"), QStringLiteral("Bêta"));
    second.createdAt = second.updatedAt = localNoon(2026, 3, 2).toUTC();
    second.recognizedTotal = dec("9.99");
    second.items = { item("Oat Milk", 1, "2") };
    blockingWait(store().save(second));
    blockingWait(library.reload());

    ASSERT_EQ(list.rowCount(), 2);
    EXPECT_EQ(list.id(0), second.id);
    EXPECT_EQ(list.row(first.id), 1);
    EXPECT_EQ(list.index(0).data().toString(), QStringLiteral("Beta"));
    EXPECT_TRUE(list.index(0).data(ReceiptListModel::WarningRole).toBool());
    EXPECT_FALSE(list.index(1).data(ReceiptListModel::WarningRole).toBool());

    defaults->setValue(QString::fromLatin1(PreferenceKeys::translateDisplay), QStringLiteral("translated"));
    EXPECT_EQ(list.index(0).data().toString(), QStringLiteral("Bêta"));

    library.setSearch(QStringLiteral(" milk "));
    ASSERT_EQ(list.rowCount(), 1);
    EXPECT_EQ(list.id(0), second.id);
    EXPECT_EQ(list.row(first.id), -1);
    library.setSearch(QString());
    library.setSort(ReceiptSortOrder::oldest);
    EXPECT_EQ(list.id(0), first.id);
}
