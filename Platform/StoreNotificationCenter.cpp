/*
 * Moves store notifications from whatever thread they arise on to the main thread. Each post
 * method copies its arguments into a closure and queues it on the center, so even a post made on
 * the main thread returns before its signal is emitted.
 */
#include "Platform/StoreNotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

StoreNotificationCenter::StoreNotificationCenter()
{
    // Queued closures run in the thread the object lives in; without the move, a center first used
    // on a worker would deliver there.
    if (QCoreApplication* app = QCoreApplication::instance())
        moveToThread(app->thread());
}

StoreNotificationCenter& StoreNotificationCenter::defaultCenter()
{
    static StoreNotificationCenter* center = new StoreNotificationCenter;
    return *center;
}

void StoreNotificationCenter::postContextDidSave(const ContextDidSaveInfo& info)
{
    QMetaObject::invokeMethod(
        this, [this, info] { Q_EMIT contextDidSave(info); }, Qt::QueuedConnection);
}

void StoreNotificationCenter::postRemoteChange(const QString& storePath)
{
    QMetaObject::invokeMethod(
        this, [this, storePath] { Q_EMIT storeRemoteChange(storePath); }, Qt::QueuedConnection);
}

QString cloudMirroringEventUserInfoKey()
{
    return QStringLiteral("event");
}

void StoreNotificationCenter::postCloudEvent(QObject* container, const CloudMirroringEvent& event)
{
    StoreNotification notification { QPointer<QObject>(container),
        { { cloudMirroringEventUserInfoKey(), QVariant::fromValue(event) } } };
    QMetaObject::invokeMethod(
        this, [this, notification] { Q_EMIT cloudEventChanged(notification); }, Qt::QueuedConnection);
}
