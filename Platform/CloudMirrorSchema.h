#pragma once

#include <QString>

#include <optional>

namespace pg {
class Connection;
}

// The mirror's tables on the server, in the schema "ostrabel", upgraded by numbered migrations.
// Every row carries its owner, the role that wrote it, and row-level security (forced, so that
// the tables' owner is held to it as well) lets a role see and change only its own rows: one role
// is one account's private database. Each account is granted only what its own rows need (no
// table-wide UPDATE, DELETE or TRUNCATE, so no account can lock a table against the others).
//
// On a shared server an administrator creates the schema with `administratorScript`, owned by a
// role that cannot log in (or by the administrator); on a server of one user, the first
// installation whose role may create it does so. An account mirrors only into a schema whose
// owners could not read other accounts' rows anyway: its own role, a superuser, a role with
// CREATEROLE, or a role that cannot log in.
namespace cloudschema {

// The newest schema this build reads and writes.
constexpr int kVersion = 2;

// How long any statement of the opening check waits, for the server or for a lock.
constexpr int kStatementTimeoutSeconds = 5;

// The server's schema version, none before the first set-up.
std::optional<int> serverVersion(pg::Connection& connection);

// Thrown by `migrate` for a server schema this build must not touch.
struct NewerSchemaError {
    int serverVersion;
    QString message() const;
};

// Thrown by `migrate` when the schema or one of its tables belongs to a role that could read and
// change every account's rows: nothing of the library goes there.
struct UntrustedOwnerError {
    QString object; // "schema ostrabel", "table ostrabel.records"
    QString owner;
    QString message() const;
};

// The opening check, in one transaction whose every statement waits at most
// kStatementTimeoutSeconds: refuses a newer schema and an untrusted owner, brings an older or
// missing schema to `kVersion` (only when no other connection is doing so at the moment), makes
// sure the role has its account row, and returns the account's notification channel. A statement
// that times out, or a migration that another connection holds, throws pg::Error with
// pg::Failure::unreachable, as a server that does not answer.
QString migrate(pg::Connection& connection);

// Whether the account's schema can be used: present at a version this build knows with trusted
// owners, or absent while the role may create it. Bounded as `migrate` is.
bool isUsable(pg::Connection& connection);

// The SQL (one statement, for psql) that creates the schema at `kVersion` or upgrades an older
// one, made of the same steps as `migrate`'s; the objects belong to the role that runs it.
QString administratorScript();

} // namespace cloudschema
