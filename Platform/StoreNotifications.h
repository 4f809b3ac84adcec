#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

// What the store's notifications carry, apart from the contexts and containers that send them,
// so that a view can listen without compiling the object store.

struct ChangedObject {
    QString entity;
    std::int64_t key = 0;
    std::optional<QUuid> id; // the object's `id` attribute when its entity has one
};

// What one successful save wrote.
struct ContextDidSaveInfo {
    QString contextName;
    QString storePath;
    QList<ChangedObject> inserted;
    QList<ChangedObject> updated;
    QList<ChangedObject> deleted;
};
Q_DECLARE_METATYPE(ContextDidSaveInfo)

// An event of cloud mirroring (set-up, import, export).
struct CloudMirroringEvent {
    enum class Type { setup, importing, exporting };
    Type type = Type::setup;
    std::optional<QString> error;
    std::optional<QDateTime> endDate; // absent while running
    bool succeeded = false;
};
Q_DECLARE_METATYPE(CloudMirroringEvent)
