/*
 * Builds repeatable receipts for timing runs and offers two helpers for the figures those runs
 * report. The receipt number decides the varying values and also seeds the page image, so runs
 * over the same numbers work on the same contents. The helpers stand apart from the builder: one
 * reads a number from the process's own status in /proc, the other picks the middle of a list of
 * samples.
 */
#pragma once

#include "Ostrabel/Models/ReceiptDocument.h"
#include "Platform/Blob.h"
#include "Platform/Decimal.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>

#include <algorithm>
#include <cstring>

// The benchmarks' library: receipts with five items each and, on request, a 1 MB page image of
// bytes that differ from receipt to receipt (so no two pages share a stored file).
inline QByteArray pageBytes(int seed)
{
    QByteArray bytes(1 << 20, '\0');
    // The multiplier is odd, so different seeds give different starting states, and with them
    // different words.
    quint32 x = 2463534242u ^ static_cast<quint32>(seed * 2654435761u);
    auto* words = reinterpret_cast<quint32*>(bytes.data());
    for (int i = 0; i < bytes.size() / 4; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        words[i] = x;
    }
    return bytes;
}

inline ReceiptDocument makeReceipt(int n, bool withImage)
{
    ReceiptDocument d;
    d.createdAt = QDateTime::fromMSecsSinceEpoch(1600000000000LL + n * 60000LL, Qt::UTC);
    d.updatedAt = d.createdAt;
    d.merchantName = QStringLiteral("Merchant %1").arg(n % 97);
    d.purchaseDate = d.createdAt;
    d.currencyCode = QStringLiteral("EUR");
    for (int i = 0; i < 5; ++i) {
        ReceiptItem item;
        item.name = QStringLiteral("Item %1 of receipt %2").arg(i).arg(n);
        item.quantity = 1 + i;
        // The fraction is padded to two digits: n = 107 and i = 2 give 3.07, where a bare 7 would
        // give 3.7.
        item.unitPrice = *Decimal::fromString(QStringLiteral("%1.%2").arg(i + 1).arg(n % 100, 2, 10, QLatin1Char('0')));
        item.confidence = 0.9;
        d.items << item;
    }
    d.adjustments.tax = *Decimal::fromString("1.19");
    d.recognizedTotal = d.itemSum() + d.adjustments.tax;
    d.paymentMethod = QStringLiteral("Card");
    d.ocrRawText = QStringLiteral("MERCHANT %1\n").arg(n).repeated(20);
    if (withImage)
        d.sourceImageData = Blob(pageBytes(n));
    return d;
}

inline qint64 statusValue(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(static_cast<qsizetype>(strlen(key))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Sorts its own copy, so the caller's order stays. An even count yields the upper middle: 1, 2, 3,
// 4 gives 3.
inline double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}
