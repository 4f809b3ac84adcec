/*
 * Holds a named tag with its own id and timestamps; equality and hash() cover the same four
 * fields, so a renamed tag no longer equals its earlier copy.
 */
#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <cstddef>

struct Tag {
    QUuid id = QUuid::createUuid();
    QString name;
    QDateTime createdAt = QDateTime::currentDateTimeUtc();
    QDateTime updatedAt = createdAt;

    friend bool operator==(const Tag& a, const Tag& b);
    std::size_t hash() const;
};

inline std::size_t qHash(const Tag& t, std::size_t seed = 0)
{
    return t.hash() ^ seed;
}
