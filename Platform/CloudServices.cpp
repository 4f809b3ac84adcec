#include "Platform/CloudServices.h"

namespace cloud {

std::optional<QVariant> processEntitlement(const QString&) { return std::nullopt; }

AccountStatus accountStatus(const QString&) { return AccountStatus::couldNotDetermine; }

}  // namespace cloud
