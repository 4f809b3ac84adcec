#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <cstddef>
#include <optional>

struct Folder {
    QUuid id = QUuid::createUuid();
    QString name;
    std::optional<QString> systemSymbol; // icon name shown in the sidebar; a default when absent
    QDateTime createdAt = QDateTime::currentDateTimeUtc();
    QDateTime updatedAt = createdAt;

    friend bool operator==(const Folder& a, const Folder& b);
    std::size_t hash() const;
};

inline std::size_t qHash(const Folder& f, std::size_t seed = 0)
{
    return f.hash() ^ seed;
}
