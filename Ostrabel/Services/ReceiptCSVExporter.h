#pragma once

#include "Ostrabel/Models/Folder.h"
#include "Ostrabel/Models/ReceiptDocument.h"
#include "Ostrabel/Models/Tag.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

// Receipts as comma-separated text: one row per receipt, or one row per line item.
namespace ReceiptCSVExporter {

using NameMap = QHash<QUuid, QString>;

NameMap buildFolderNameMap(const QList<Folder>& folders);
NameMap buildTagNameMap(const QList<Tag>& tags);

QString csv(const QList<ReceiptDocument>& receipts, const NameMap& folderNames, const NameMap& tagNames);
QString itemLevelCSV(const QList<ReceiptDocument>& receipts, const NameMap& folderNames, const NameMap& tagNames);

// A value with a comma, a double quote, a line feed or a carriage return in double quotes, its
// quotes doubled; any other value unchanged. Every cell of both shapes goes through this rule.
QString quoted(const QString& value);

} // namespace ReceiptCSVExporter
