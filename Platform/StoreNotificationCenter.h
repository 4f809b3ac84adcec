#pragma once

#include "Platform/ObjectContext.h"

#include <QObject>
#include <QString>

// The process-wide notifications of the object store, delivered on the main thread from any
// sender: a context's successful save and a change committed to a store file by another
// connection or process.
class StoreNotificationCenter : public QObject {
    Q_OBJECT
public:
    static StoreNotificationCenter& defaultCenter();

    // Emits on the main thread; callable from any thread.
    void postContextDidSave(const ContextDidSaveInfo& info);
    void postRemoteChange(const QString& storePath);

Q_SIGNALS:
    void contextDidSave(const ContextDidSaveInfo& info);
    void storeRemoteChange(const QString& storePath);

private:
    StoreNotificationCenter();
};
