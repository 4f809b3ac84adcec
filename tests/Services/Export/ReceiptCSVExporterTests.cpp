#include "Ostrabel/Services/ReceiptCSVExporter.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace ReceiptCSVExporter;

const QString kReceiptHeader = QStringLiteral("Date,Merchant,Folder,Tags,Subtotal,Tax,Tip,Fees,Total,Currency");
const QString kItemHeader = QStringLiteral("Date,Merchant,Folder,Tags,Item,Quantity,Unit Price,Line Total,Currency");

TEST(ReceiptCSVExporter, QuotingRule)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Smith, Jones and Co"), QStringLiteral("\"Smith, Jones and Co\"")},
        {QStringLiteral("Joe's \"Diner\""), QStringLiteral("\"Joe's \"\"Diner\"\"\"")},
        {QStringLiteral("two\nlines"), QStringLiteral("\"two\nlines\"")},
        {QStringLiteral("carriage\rreturn"), QStringLiteral("carriage\rreturn")},
        {QStringLiteral("   "), QStringLiteral("   ")},
        {QStringLiteral("groceries;work"), QStringLiteral("groceries;work")},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(quoted(in), out);
}

TEST(ReceiptCSVExporter, EmptyExportsAreTheHeaderAlone)
{
    EXPECT_EQ(csv({}, {}, {}), kReceiptHeader);
    ReceiptDocument noItems;
    EXPECT_EQ(itemLevelCSV({noItems, noItems}, {}, {}), kItemHeader);
}

TEST(ReceiptCSVExporter, BothShapes)
{
    Folder folder;
    folder.name = QStringLiteral("Travel, 2025");
    Tag groceries;
    groceries.name = QStringLiteral("groceries");
    Tag work;
    work.name = QStringLiteral("work");
    const NameMap folders = buildFolderNameMap({folder});
    const NameMap tags = buildTagNameMap({groceries, work});

    ReceiptDocument a;
    a.merchantName = QStringLiteral("Smith, Jones and Co");
    a.merchantNameTranslated = QStringLiteral("Translated");
    a.purchaseDate = localNoon(2025, 3, 4);
    a.currencyCode = QStringLiteral("USD");
    a.folderId = folder.id;
    a.tagIds = {groceries.id, QUuid::createUuid(), work.id, groceries.id};
    ReceiptItem second = item("Bread", 1, "2.00");
    second.sortIndex = 0;
    ReceiptItem first = item("", 3, "1.25");
    first.sortIndex = 5;
    a.items = {first, second};
    a.adjustments = {dec("0.40"), dec("1"), dec("0")};

    ReceiptDocument b;
    b.createdAt = localNoon(2024, 1, 2);
    b.currencyCode = QStringLiteral("EU,R");
    b.folderId = QUuid::createUuid();  // a folder that no longer exists
    b.recognizedTotal = dec("9.90");

    EXPECT_EQ(csv({a, b}, folders, tags),
              kReceiptHeader + QStringLiteral("\n2025-03-04,\"Smith, Jones and Co\",\"Travel, 2025\","
                                              "groceries;work;groceries,5.75,0.4,1,0,7.15,USD\n"
                                              "2024-01-02,-,,,0,0,0,0,9.9,EU,R"));
    EXPECT_EQ(itemLevelCSV({a, b}, folders, tags),
              kItemHeader + QStringLiteral("\n2025-03-04,\"Smith, Jones and Co\",\"Travel, 2025\","
                                           "groceries;work;groceries,-,3,1.25,3.75,USD\n"
                                           "2025-03-04,\"Smith, Jones and Co\",\"Travel, 2025\","
                                           "groceries;work;groceries,Bread,1,2,2,USD"));
}

}  // namespace
