#include "Ostrabel/Services/ReceiptCSVExporter.h"

#include "Platform/DateFormatting.h"

#include <QStringList>

namespace ReceiptCSVExporter {

namespace {

// The columns every row of a receipt shares, already quoted.
struct SharedColumns {
    QString date;
    QString merchant;
    QString folder;
    QString tags;
};

SharedColumns sharedColumns(const ReceiptDocument& receipt, const NameMap& folderNames, const NameMap& tagNames)
{
    SharedColumns c;
    c.date = DateFormatting::isoStyleDay(receipt.purchaseDate.value_or(receipt.createdAt));
    c.merchant = quoted(receipt.merchantName.isEmpty() ? QStringLiteral("-") : receipt.merchantName);
    if (receipt.folderId)
        c.folder = quoted(folderNames.value(*receipt.folderId));
    QStringList tags;
    for (const auto& id : receipt.tagIds) {
        const auto it = tagNames.constFind(id);
        if (it != tagNames.constEnd())
            tags << *it;
    }
    c.tags = quoted(tags.join(QLatin1Char(';')));
    return c;
}

}  // namespace

NameMap buildFolderNameMap(const QList<Folder>& folders)
{
    NameMap map;
    for (const auto& folder : folders)
        map.insert(folder.id, folder.name);
    return map;
}

NameMap buildTagNameMap(const QList<Tag>& tags)
{
    NameMap map;
    for (const auto& tag : tags)
        map.insert(tag.id, tag.name);
    return map;
}

QString quoted(const QString& value)
{
    if (!value.contains(QLatin1Char(',')) && !value.contains(QLatin1Char('"')) && !value.contains(QLatin1Char('\n')))
        return value;
    QString escaped = value;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString csv(const QList<ReceiptDocument>& receipts, const NameMap& folderNames, const NameMap& tagNames)
{
    QStringList lines{QStringLiteral("Date,Merchant,Folder,Tags,Subtotal,Tax,Tip,Fees,Total,Currency")};
    for (const auto& receipt : receipts) {
        const SharedColumns c = sharedColumns(receipt, folderNames, tagNames);
        const ReceiptTotals t = receipt.totals();
        lines << QStringList{c.date,
                             c.merchant,
                             c.folder,
                             c.tags,
                             t.subtotal.toString(),
                             t.tax.toString(),
                             t.tip.toString(),
                             t.fees.toString(),
                             t.total.toString(),
                             receipt.currencyCode}
                     .join(QLatin1Char(','));
    }
    return lines.join(QLatin1Char('\n'));
}

QString itemLevelCSV(const QList<ReceiptDocument>& receipts, const NameMap& folderNames, const NameMap& tagNames)
{
    QStringList lines{QStringLiteral("Date,Merchant,Folder,Tags,Item,Quantity,Unit Price,Line Total,Currency")};
    for (const auto& receipt : receipts) {
        if (receipt.items.isEmpty())
            continue;
        const SharedColumns c = sharedColumns(receipt, folderNames, tagNames);
        for (const auto& item : receipt.items) {
            lines << QStringList{c.date,
                                 c.merchant,
                                 c.folder,
                                 c.tags,
                                 quoted(item.name.isEmpty() ? QStringLiteral("-") : item.name),
                                 QString::number(item.quantity),
                                 item.unitPrice.toString(),
                                 item.lineAmount().toString(),
                                 receipt.currencyCode}
                         .join(QLatin1Char(','));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace ReceiptCSVExporter
