/*
 * Builds the text of both exports through one row writer, which starts out with the heading line
 * and grows by a row at a time. For each receipt the date, merchant, folder and tags cells are
 * prepared as one piece that already ends in a separator. A row is therefore written in a fixed
 * order: new line, shared piece, first cell without a separator, then the remaining cells, each
 * bringing its own. Values pass through a single quoting routine on their way in, while the
 * heading line and the prepared piece are added as they are.
 */
#include "Ostrabel/Services/ReceiptCSVExporter.h"

#include "Platform/DateFormatting.h"

namespace ReceiptCSVExporter {

namespace {

constexpr QChar kSeparator = QLatin1Char(',');
constexpr QChar kLineFeed = QLatin1Char('\n');
constexpr QChar kQuote = QLatin1Char('"');

bool needsQuotes(QStringView value)
{
    for (const QChar c : value) {
        if (c == kSeparator || c == kQuote || c == kLineFeed || c == QLatin1Char('\r'))
            return true;
    }
    return false;
}

// Appends one cell by the quoting rule.
void appendCell(QString& out, QStringView value)
{
    if (!needsQuotes(value)) {
        out += value;
        return;
    }
    // A quote inside the value is written twice: the value 5" nail becomes "5"" nail".
    out += kQuote;
    for (const QChar c : value) {
        if (c == kQuote)
            out += kQuote;
        out += c;
    }
    out += kQuote;
}

// What one export prepares once: the date formatter, far dearer to build than to use.
class RowWriter {
public:
    // The header goes in unquoted, so it must already be a finished line. Its column order has to
    // match the order in which the export functions add their cells.
    RowWriter(QString header, const NameMap& folderNames, const NameMap& tagNames)
        : m_text(std::move(header))
        , m_days(DateFormatting::Formatter::Style::isoStyleDay)
        , m_folderNames(folderNames)
        , m_tagNames(tagNames)
    {
    }

    // The date, merchant, folder and tags cells every row of a receipt starts with, quoted, each
    // followed by the separator.
    QString sharedCells(const ReceiptDocument& receipt) const
    {
        QString cells;
        // A receipt without a purchase date is listed under the day its record was created.
        appendCell(cells, m_days.format(receipt.purchaseDate.value_or(receipt.createdAt)));
        cells += kSeparator;
        appendCell(cells, receipt.merchantName.isEmpty() ? QStringLiteral("-") : receipt.merchantName);
        cells += kSeparator;
        // With no folder, or one that is not in the map, the cell stays empty. The separator after
        // it is written regardless, so later cells keep their columns.
        if (receipt.folderId) {
            const auto folder = m_folderNames.constFind(*receipt.folderId);
            if (folder != m_folderNames.constEnd())
                appendCell(cells, *folder);
        }
        cells += kSeparator;
        QString tags;
        bool first = true;
        for (const auto& id : receipt.tagIds) {
            const auto tag = m_tagNames.constFind(id);
            // Tags that are not in the map are left out without a trace in the cell.
            if (tag == m_tagNames.constEnd())
                continue;
            // The flag, rather than a test for empty text, decides on the semicolon, so a tag with
            // an empty name still keeps its place in the list.
            if (!first)
                tags += QLatin1Char(';');
            tags += *tag;
            first = false;
        }
        appendCell(cells, tags);
        cells += kSeparator;
        return cells;
    }

    // Starts a new line; the text has no line feed after its last line.
    void newLine() { m_text += kLineFeed; }
    void append(QStringView cells) { m_text += cells; }
    // One more cell after a separator.
    void cell(QStringView value)
    {
        m_text += kSeparator;
        appendCell(m_text, value);
    }
    // For the cell right after the shared ones, whose text already ends in a separator.
    void firstCell(QStringView value) { appendCell(m_text, value); }

    // Moves the text out, so this is the last call to make on a writer.
    QString take() { return std::move(m_text); }

private:
    QString m_text;
    const DateFormatting::Formatter m_days;
    // Both maps are held by reference and must outlive the writer.
    const NameMap& m_folderNames;
    const NameMap& m_tagNames;
};

} // namespace

NameMap buildFolderNameMap(const QList<Folder>& folders)
{
    NameMap map;
    // If an id occurs twice, the later name replaces the earlier one.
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
    if (!needsQuotes(value))
        return value;
    QString out;
    appendCell(out, value);
    return out;
}

QString csv(const QList<ReceiptDocument>& receipts, const NameMap& folderNames, const NameMap& tagNames)
{
    RowWriter rows(
        QStringLiteral("Date,Merchant,Folder,Tags,Subtotal,Tax,Tip,Fees,Total,Currency"), folderNames, tagNames);
    // With no receipts the result is the heading line alone, without a line feed.
    for (const auto& receipt : receipts) {
        const ReceiptTotals t = receipt.totals();
        rows.newLine();
        rows.append(rows.sharedCells(receipt));
        rows.firstCell(t.subtotal.toString());
        rows.cell(t.tax.toString());
        rows.cell(t.tip.toString());
        rows.cell(t.fees.toString());
        rows.cell(t.total.toString());
        rows.cell(receipt.currencyCode);
    }
    return rows.take();
}

QString itemLevelCSV(const QList<ReceiptDocument>& receipts, const NameMap& folderNames, const NameMap& tagNames)
{
    RowWriter rows(QStringLiteral("Date,Merchant,Folder,Tags,Item,Quantity,Unit Price,Line Total,Currency"),
        folderNames, tagNames);
    for (const auto& receipt : receipts) {
        // A receipt without items adds no row at all, not even one with empty cells.
        if (receipt.items.isEmpty())
            continue;
        // Formatted once for each receipt, since the same four cells start each of its item rows.
        const QString shared = rows.sharedCells(receipt);
        for (const auto& item : receipt.items) {
            rows.newLine();
            rows.append(shared);
            rows.firstCell(item.name.isEmpty() ? QStringLiteral("-") : item.name);
            rows.cell(QString::number(item.quantity));
            rows.cell(item.unitPrice.toString());
            rows.cell(item.lineAmount().toString());
            rows.cell(receipt.currencyCode);
        }
    }
    return rows.take();
}

} // namespace ReceiptCSVExporter
