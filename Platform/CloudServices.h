#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// The process's own entitlements and the cloud account. The cloud is the user's own PostgreSQL
// server: a process is entitled to cloud services exactly when the user's libpq service file
// (PGSERVICEFILE, else ~/.pg_service.conf) defines a service named like the build's cloud container
// identifier, and that service is the account.
namespace cloud {

inline const QString iCloudServicesEntitlement = QStringLiteral("com.apple.developer.icloud-services");

// The value of one of the running process's entitlements, or none when it has none. The cloud
// services entitlement reads as the list ["CloudKit"] when the service is defined.
std::optional<QVariant> processEntitlement(const QString& key);

// The service file libpq reads, and whether it defines `serviceName` (a "[serviceName]" section).
QString serviceFilePath();
bool serviceFileDefines(const QString& serviceName);

enum class AccountStatus { couldNotDetermine, available, restricted, noAccount, temporarilyUnavailable };

// The account status of a cloud container: available when the server answers and the account's
// schema is usable, no account when the server refuses the role or its password, temporarily
// unavailable when it cannot be reached, or its schema checked, within 5 seconds each, otherwise
// could not determine (a schema that must not be used among them). Blocks the calling thread for
// up to that long: call it off the main thread.
AccountStatus accountStatus(const QString& containerIdentifier);

// Registration for pushed changes: once registered, every mirroring container of the process
// listens for the other installations' changes while it runs. Main thread.
class RemoteNotifications : public QObject {
    Q_OBJECT
public:
    static RemoteNotifications& shared();
    bool isRegistered() const { return m_registered; }
    void registerForRemoteNotifications();

Q_SIGNALS:
    void registered();

private:
    RemoteNotifications() = default;
    bool m_registered = false;
};

inline void registerForRemoteNotifications()
{
    RemoteNotifications::shared().registerForRemoteNotifications();
}

} // namespace cloud
