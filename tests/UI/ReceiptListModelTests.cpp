/*
 * Checks how receipts become rows: title and amount text as static functions of one document, and
 * the live model as a view over the library. The model tests save to the store, await the
 * library's reload and then read the rows, so a saved record shows only after that reload. The
 * display mode comes from the defaults object handed to the list. A fatal model tester watches the
 * list, so an inconsistent row signal aborts the run.
 */
#include "Ostrabel/Models/PreferenceKeys.h"
#include "Ostrabel/macOS/UI/ReceiptListModel.h"
#include "tests/macOS/ModelTestSupport.h"
#include "tests/support/Fixtures.h"

#include <QAbstractItemModelTester>

#include <functional>

namespace {

// Without `translated` the receipt has no translation at all, which differs from having an empty
// one.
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
    // The first row shows that the original name is looked at first: when it is empty the
    // placeholder appears, though a translation exists and is asked for. A single space is not
    // empty and is shown untrimmed.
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
    // The default locale belongs to the whole process, so it is put back at the end. The check in
    // between is an EXPECT, which lets the body run on to that restore even when it fails.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ReceiptDocument document = receipt(QStringLiteral("Markt"));
    document.currencyCode = QStringLiteral("EUR");
    // 3 × 1.50 is 4.50, shown as "4.5": no trailing zero, and a point despite the German default.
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
    // The translation differs from the name, so the title tells which display mode was applied.
    ReceiptDocument second = receipt(QStringLiteral("Beta"), QStringLiteral("Bêta"));
    second.createdAt = second.updatedAt = localNoon(2026, 3, 2).toUTC();
    // The items come to 1 × 2 = 2 against a recognized total of 9.99; this gap sets the warning on
    // Beta's row and not on Alpha's.
    second.recognizedTotal = dec("9.99");
    second.items = { item("Oat Milk", 1, "2") };
    blockingWait(store().save(second));
    blockingWait(library.reload());

    ASSERT_EQ(list.rowCount(), 2);
    // Beta was created a day after Alpha, so the default order puts the newest first.
    EXPECT_EQ(list.id(0), second.id);
    EXPECT_EQ(list.row(first.id), 1);
    EXPECT_EQ(list.index(0).data().toString(), QStringLiteral("Beta"));
    EXPECT_TRUE(list.index(0).data(ReceiptListModel::WarningRole).toBool());
    EXPECT_FALSE(list.index(1).data(ReceiptListModel::WarningRole).toBool());

    // No reload follows; the new mode has to reach the titles through the defaults alone.
    defaults->setValue(QString::fromLatin1(PreferenceKeys::translateDisplay), QStringLiteral("translated"));
    EXPECT_EQ(list.index(0).data().toString(), QStringLiteral("Bêta"));

    // Finds Beta by its item "Oat Milk", so the search drops outer spaces, ignores case and looks
    // into items. A receipt that is filtered out has row -1, though the library still holds it.
    library.setSearch(QStringLiteral(" milk "));
    ASSERT_EQ(list.rowCount(), 1);
    EXPECT_EQ(list.id(0), second.id);
    EXPECT_EQ(list.row(first.id), -1);
    library.setSearch(QString());
    library.setSort(ReceiptSortOrder::oldest);
    EXPECT_EQ(list.id(0), first.id);
}

// A reload assigns all four lists and announces `visible` after each; the rows show every change
// the reload brought (a receipt's new name, a folder's new name that the search matched, a report's
// new receipts), they are made once when only receipts changed, and a filter or sort afterwards
// still re-forms them.
TEST_F(ReceiptListModelTest, ResetsOncePerReloadWithWhatTheReloadChanged)
{
    ReceiptMacModel& library = startedModel();
    ReceiptListModel list(library, defaults);
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    int resets = 0;
    QObject::connect(&list, &QAbstractItemModel::modelReset, [&] { ++resets; });

    Folder folder;
    folder.name = QStringLiteral("Groceries");
    blockingWait(store().save(folder));
    ReceiptDocument filed = storedReceipt(QStringLiteral("Corner Shop"), localNoon(2026, 3, 1).toUTC());
    filed.folderId = folder.id;
    blockingWait(store().save(filed));
    const ReceiptDocument other = storedReceipt(QStringLiteral("Bakery"), localNoon(2026, 3, 2).toUTC());
    ExpenseReport report;
    report.name = QStringLiteral("March");
    report.receiptIds = { other.id };
    blockingWait(store().save(report));

    const auto titles = [&] {
        QStringList shown;
        for (int row = 0; row < list.rowCount(); ++row)
            shown << list.index(row).data().toString();
        return shown;
    };
    // The steps run in order on one library and build on each other, since the lambdas change the
    // captured records themselves. In the third, "groceries" matches only the folder's name, so
    // renaming the folder to "Food" leaves no rows after the reload.
    const struct Step {
        const char* what;
        std::function<void()> change;
        QStringList titles;
        bool onlyReceipts = false; // nothing but receipts changed in the store
    } steps[] = {
        { "a reload of the same library", [] {}, { QStringLiteral("Bakery"), QStringLiteral("Corner Shop") }, true },
        { "a receipt renamed",
            [&] {
                filed.merchantName = QStringLiteral("Corner Market");
                blockingWait(store().save(filed));
            },
            { QStringLiteral("Bakery"), QStringLiteral("Corner Market") }, true },
        { "the searched folder renamed",
            [&] {
                library.setSearch(QStringLiteral("groceries"));
                folder.name = QStringLiteral("Food");
                blockingWait(store().save(folder));
            },
            {} },
        { "the active report given another receipt",
            [&] {
                library.setSearch(QString());
                library.setReportID(report.id);
                report.receiptIds = { filed.id };
                blockingWait(store().save(report));
            },
            { QStringLiteral("Corner Market") } },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // Cleared after the change, because setting a search or a report may reset the model too;
        // only resets made by the reload are counted.
        resets = 0;
        blockingWait(library.reload());
        if (step.onlyReceipts) {
            EXPECT_EQ(resets, 1);
        }
        EXPECT_EQ(titles(), step.titles);
    }

    // The report filter of the last step is still on and has to go before both receipts show
    // again.
    library.setReportID(std::nullopt);
    EXPECT_EQ(titles(), (QStringList { QStringLiteral("Bakery"), QStringLiteral("Corner Market") }));
    library.setSort(ReceiptSortOrder::oldest);
    EXPECT_EQ(titles(), (QStringList { QStringLiteral("Corner Market"), QStringLiteral("Bakery") }));
}
