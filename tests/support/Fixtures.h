#pragma once

#include "Ostrabel/Models/ReceiptDocument.h"
#include "Platform/Cancellation.h"
#include "Platform/Decimal.h"

#include <QTimeZone>

// Small builders shared by the tests.
inline Decimal dec(const char* text)
{
    return Decimal::fromString(text).value();
}

inline ReceiptItem item(const char* name, std::int64_t quantity, const char* unitPrice)
{
    ReceiptItem i;
    i.name = QString::fromUtf8(name);
    i.quantity = quantity;
    i.unitPrice = dec(unitPrice);
    return i;
}

// A token whose caller has already stopped waiting.
inline CancellationToken cancelledToken()
{
    CancellationToken token;
    token.cancel();
    return token;
}

// A local date at noon, so that day-based formatting does not depend on the time zone.
inline QDateTime localNoon(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(12, 0), QTimeZone::systemTimeZone());
}
