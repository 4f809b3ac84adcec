#pragma once

#include "Platform/StoreNotifications.h"

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

// A notification with a sender and details, as the cloud container posts its events.
struct StoreNotification {
    QPointer<QObject> object; // the sender; null once it is gone
    QVariantMap userInfo;
};

// The key under which a cloud event's notification carries its CloudMirroringEvent.
QString cloudMirroringEventUserInfoKey();

// The process-wide notifications of the object store, delivered on the main thread from any
// sender: a context's successful save, a change committed to a store file by another
// connection or process, and the progress of a container's cloud mirroring.
class StoreNotificationCenter : public QObject {
    Q_OBJECT
public:
    static StoreNotificationCenter& defaultCenter();

    // Emits on the main thread; callable from any thread.
    void postContextDidSave(const ContextDidSaveInfo& info);
    void postRemoteChange(const QString& storePath);
    // `container` is the notification's object; the event sits in its userInfo under
    // cloudMirroringEventUserInfoKey().
    void postCloudEvent(QObject* container, const CloudMirroringEvent& event);

Q_SIGNALS:
    void contextDidSave(const ContextDidSaveInfo& info);
    void storeRemoteChange(const QString& storePath);
    void cloudEventChanged(const StoreNotification& notification);

private:
    StoreNotificationCenter();
};

Q_DECLARE_METATYPE(StoreNotification)
