#pragma once

#include "Ostrabel/Models/ReceiptDocument.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <gtest/gtest.h>

// Files the tests write for the page input and the import to read.
namespace FileFixtures {

// `bytes` written to `path`, as a file URL.
inline QUrl writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    EXPECT_EQ(file.write(bytes), bytes.size());
    return QUrl::fromLocalFile(path);
}

// A PDF made by Qt with one page per size, in points, each with `mark` (in points) filled black,
// as a file URL.
inline QUrl writePDF(const QString& path, const QList<QSizeF>& pages, const QRectF& mark)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(pages.first(), QPageSize::Point));
    QPainter painter(&writer);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            writer.setPageSize(QPageSize(pages[i], QPageSize::Point));
            writer.newPage();
        }
        painter.fillRect(mark, Qt::black);
    }
    painter.end();
    return QUrl::fromLocalFile(path);
}

// A receipt in US dollars from `merchant`, created and last changed at `created`.
inline ReceiptDocument receipt(const QString& merchant, const QDateTime& created = QDateTime::currentDateTimeUtc())
{
    ReceiptDocument document;
    document.merchantName = merchant;
    document.createdAt = created;
    document.updatedAt = created;
    document.currencyCode = QStringLiteral("USD");
    return document;
}

} // namespace FileFixtures
