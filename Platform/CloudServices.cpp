/*
 * Finds out from the libpq service file whether the process has a cloud service, and from the
 * server how its account stands. The entitlement and the account check both begin with the file,
 * so a name it does not define costs no connection. The check opens a connection for itself alone
 * and turns a pg::Error into a status. Remote notifications stand apart: one shared object holds a
 * flag and announces it by a signal.
 */
#include "Platform/CloudServices.h"

#include "Platform/CloudMirrorSchema.h"
#include "Platform/PostgresConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace cloud {

QString serviceFilePath()
{
    const QByteArray configured = qgetenv("PGSERVICEFILE");
    if (!configured.isEmpty())
        return QFile::decodeName(configured);
    return QDir::homePath() + QStringLiteral("/.pg_service.conf");
}

bool serviceFileDefines(const QString& serviceName)
{
    QFile file(serviceFilePath());
    if (serviceName.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // The name must match exactly, case and inner spaces included: "[main]" has 6 characters,
        // of which mid(1, 4) takes "main".
        if (line.startsWith(u'[') && line.endsWith(u']') && line.mid(1, line.size() - 2) == serviceName)
            return true;
    }
    return false;
}

std::optional<QVariant> processEntitlement(const QString& key)
{
    if (key != iCloudServicesEntitlement || !serviceFileDefines(QStringLiteral(OSTRABEL_CLOUD_CONTAINER)))
        return std::nullopt;
    return QVariant(QStringList { QStringLiteral("CloudKit") });
}

AccountStatus accountStatus(const QString& containerIdentifier)
{
    if (!serviceFileDefines(containerIdentifier))
        return AccountStatus::noAccount;
    try {
        const std::unique_ptr<pg::Connection> connection
            = pg::Connection::open(containerIdentifier, cloudschema::kStatementTimeoutSeconds);
        return cloudschema::isUsable(*connection) ? AccountStatus::available : AccountStatus::couldNotDetermine;
    } catch (const pg::Error& error) {
        switch (error.failure()) {
        case pg::Failure::authentication:
            return AccountStatus::noAccount;
        case pg::Failure::unreachable:
            return AccountStatus::temporarilyUnavailable;
        case pg::Failure::other:
            break;
        }
    }
    return AccountStatus::couldNotDetermine;
}

RemoteNotifications& RemoteNotifications::shared()
{
    // Never deleted, so it outlasts the application object. A first call from a worker thread
    // still leaves it living on the application's thread.
    static RemoteNotifications* notifications = [] {
        auto* created = new RemoteNotifications;
        if (QCoreApplication* app = QCoreApplication::instance())
            created->moveToThread(app->thread());
        return created;
    }();
    return *notifications;
}

void RemoteNotifications::registerForRemoteNotifications()
{
    if (m_registered)
        return;
    // Set before the signal, so that a slot asking isRegistered() sees true.
    m_registered = true;
    Q_EMIT registered();
}

} // namespace cloud
