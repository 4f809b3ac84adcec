#pragma once

#include <QString>

#include <optional>

namespace pg {
class Connection;
}

// The mirror's tables on the server, in the schema "ostrabel": created by the first set-up of any
// installation and upgraded by numbered migrations. Every row carries its owner, the role that
// wrote it, and row-level security (forced, so that the tables' owner is held to it as well) lets
// a role see and change only its own rows: one role is one account's private database.
namespace cloudschema {

// The newest schema this build reads and writes.
constexpr int kVersion = 1;

// The server's schema version, none before the first set-up.
std::optional<int> serverVersion(pg::Connection& connection);

// Thrown by `migrate` for a server schema this build must not touch.
struct NewerSchemaError {
    int serverVersion;
    QString message() const;
};

// Brings the server schema to `kVersion` under a lock, so that installations setting up at once do
// it once; refuses a newer schema. Then makes sure the role has its account row.
void migrate(pg::Connection& connection);

// Whether the account's schema can be used: present at a version this build knows, or absent while
// the role may create it.
bool isUsable(pg::Connection& connection);

// The role's notification channel.
QString channel(pg::Connection& connection);

}  // namespace cloudschema
