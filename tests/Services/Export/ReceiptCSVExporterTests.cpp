/*
 * Compares complete CSV exports, character by character, in both shapes: one row per receipt and
 * one row per item. Folders and tags are stored in a receipt as ids, so each test first builds the
 * name maps that the exporter uses to look them up. The cases cover quoting, empty exports, and
 * receipts with missing, unknown or repeated data. Rows are joined by line feeds, with none after
 * the last.
 */
#include "Ostrabel/Services/ReceiptCSVExporter.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace ReceiptCSVExporter;

const QString kReceiptHeader = QStringLiteral("Date,Merchant,Folder,Tags,Subtotal,Tax,Tip,Fees,Total,Currency");
const QString kItemHeader = QStringLiteral("Date,Merchant,Folder,Tags,Item,Quantity,Unit Price,Line Total,Currency");

// Every cell that holds the separator, a double quote, a line feed or a carriage return is quoted,
// whichever column it is in; anything else is written as it is.
TEST(ReceiptCSVExporter, QuotesEveryCellThatWouldBreakTheRow)
{
    // A quote inside a cell is doubled and the cell is then wrapped, so a lone quote becomes four.
    // Spaces, semicolons and apostrophes need no quoting, and spaces are not trimmed.
    const std::pair<QString, QString> cells[] = {
        { QStringLiteral("Smith, Jones and Co"), QStringLiteral("\"Smith, Jones and Co\"") },
        { QStringLiteral("Joe's \"Diner\""), QStringLiteral("\"Joe's \"\"Diner\"\"\"") },
        { QStringLiteral("\""), QStringLiteral("\"\"\"\"") },
        { QStringLiteral("two\nlines"), QStringLiteral("\"two\nlines\"") },
        { QStringLiteral("carriage\rreturn"), QStringLiteral("\"carriage\rreturn\"") },
        { QStringLiteral("line\r\nend"), QStringLiteral("\"line\r\nend\"") },
        { QStringLiteral("US,D"), QStringLiteral("\"US,D\"") },
        { QStringLiteral("   "), QStringLiteral("   ") },
        { QStringLiteral("groceries;work"), QStringLiteral("groceries;work") },
        { QStringLiteral("Caf\u00E9 'Zur Post'"), QStringLiteral("Caf\u00E9 'Zur Post'") },
    };
    for (const auto& [value, written] : cells) {
        SCOPED_TRACE(value.toStdString());
        EXPECT_EQ(quoted(value), written);

        Folder folder;
        folder.name = value;
        Tag tag;
        tag.name = value;
        ReceiptDocument receipt;
        receipt.merchantName = value;
        receipt.purchaseDate = localNoon(2025, 3, 4);
        receipt.currencyCode = value;
        receipt.folderId = folder.id;
        receipt.tagIds = { tag.id };
        receipt.items = { item("", 2, "1.5") };
        receipt.items[0].name = value;
        const NameMap folders = buildFolderNameMap({ folder });
        const NameMap tags = buildTagNameMap({ tag });

        // arg replaces every %1, so the one written form fills the merchant, folder and tag cells.
        const QString shared = QStringLiteral("2025-03-04,%1,%1,%1,").arg(written);
        // Two units at 1.5 give the subtotal 3. Tax, tip and fees are written as 0 when unset, so
        // the total is 3 as well.
        EXPECT_EQ(csv({ receipt }, folders, tags),
            kReceiptHeader + QLatin1Char('\n') + shared + QStringLiteral("3,0,0,0,3,") + written);
        EXPECT_EQ(itemLevelCSV({ receipt }, folders, tags),
            kItemHeader + QLatin1Char('\n') + shared + written + QStringLiteral(",2,1.5,3,") + written);
    }
}

TEST(ReceiptCSVExporter, EmptyExportsAreTheHeaderAlone)
{
    EXPECT_EQ(csv({}, {}, {}), kReceiptHeader);
    ReceiptDocument noItems;
    // Receipts without items add no rows to the item export, not even blank ones.
    EXPECT_EQ(itemLevelCSV({ noItems, noItems }, {}, {}), kItemHeader);
}

TEST(ReceiptCSVExporter, BothShapes)
{
    Folder folder;
    folder.name = QStringLiteral("Travel, 2025");
    Tag groceries;
    groceries.name = QStringLiteral("groceries");
    Tag work;
    work.name = QStringLiteral("work");
    const NameMap folders = buildFolderNameMap({ folder });
    const NameMap tags = buildTagNameMap({ groceries, work });

    ReceiptDocument a;
    a.merchantName = QStringLiteral("Smith, Jones and Co");
    a.merchantNameTranslated = QStringLiteral("Translated");
    a.purchaseDate = localNoon(2025, 3, 4);
    a.currencyCode = QStringLiteral("USD");
    a.folderId = folder.id;
    // The cell follows the order of the ids: the random one has no name and is dropped, while the
    // repeated one is written again, giving "groceries;work;groceries".
    a.tagIds = { groceries.id, QUuid::createUuid(), work.id, groceries.id };
    ReceiptItem second = item("Bread", 1, "2.00");
    second.sortIndex = 0;
    ReceiptItem first = item("", 3, "1.25");
    // The sort index is set against the list order on purpose. The expected rows follow the list,
    // so the item with index 5 comes first; its empty name is written as "-".
    first.sortIndex = 5;
    a.items = { first, second };
    // The subtotal is 3 × 1.25 + 1 × 2.00 = 5.75, and the adjustments 0.40, 1 and 0 fill tax, tip
    // and fees, which makes the total 7.15. The translated merchant name does not appear in the
    // export.
    a.adjustments = { dec("0.40"), dec("1"), dec("0") };

    ReceiptDocument b;
    // With no purchase date the row takes the creation date, and with no merchant it shows "-".
    b.createdAt = localNoon(2024, 1, 2);
    b.currencyCode = QStringLiteral("EU,R");
    b.folderId = QUuid::createUuid(); // a folder that no longer exists
    // There are no items to add up, so the recognised total is used and written as 9.9 while the
    // subtotal stays 0.
    b.recognizedTotal = dec("9.90");

    EXPECT_EQ(csv({ a, b }, folders, tags),
        kReceiptHeader
            + QStringLiteral("\n2025-03-04,\"Smith, Jones and Co\",\"Travel, 2025\","
                             "groceries;work;groceries,5.75,0.4,1,0,7.15,USD\n"
                             "2024-01-02,-,,,0,0,0,0,9.9,\"EU,R\""));
    EXPECT_EQ(itemLevelCSV({ a, b }, folders, tags),
        kItemHeader
            + QStringLiteral("\n2025-03-04,\"Smith, Jones and Co\",\"Travel, 2025\","
                             "groceries;work;groceries,-,3,1.25,3.75,USD\n"
                             "2025-03-04,\"Smith, Jones and Co\",\"Travel, 2025\","
                             "groceries;work;groceries,Bread,1,2,2,USD"));
}

} // namespace
