/*
 * Holds an expense report whose defaults make it a draft with a fresh id. Equality and hash()
 * cover the same fields, so reports can serve as hash keys through qHash.
 */
#pragma once

#include "Ostrabel/Models/ExpenseReportStatus.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstddef>
#include <optional>

struct ExpenseReport {
    QUuid id = QUuid::createUuid();
    QString name;
    std::optional<QDateTime> startDate;
    std::optional<QDateTime> endDate;
    std::optional<QString> note;
    ExpenseReportStatus status = ExpenseReportStatus::draft;
    QList<QUuid> receiptIds;
    QDateTime createdAt = QDateTime::currentDateTimeUtc();
    /* Copies createdAt, which must stay declared above it. */
    QDateTime updatedAt = createdAt;

    friend bool operator==(const ExpenseReport& a, const ExpenseReport& b);
    std::size_t hash() const;
};

inline std::size_t qHash(const ExpenseReport& r, std::size_t seed = 0)
{
    return r.hash() ^ seed;
}
