#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// The process's own entitlements and the cloud account. This platform grants no entitlements,
// so every process reads as not entitled to cloud services.
namespace cloud {

// The value of one of the running process's entitlements, or none when it has none.
std::optional<QVariant> processEntitlement(const QString& key);

enum class AccountStatus { couldNotDetermine, available, restricted, noAccount, temporarilyUnavailable };

// The account status of a cloud container; fails when it cannot be asked.
AccountStatus accountStatus(const QString& containerIdentifier);

}  // namespace cloud
