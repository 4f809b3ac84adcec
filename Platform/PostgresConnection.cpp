#include "Platform/PostgresConnection.h"

#include <libpq-fe.h>

#include <vector>

namespace pg {

namespace {

// libpq reports a failed connection in text only; a "FATAL" line means the server answered.
Failure classifyConnectFailure(pg_conn* connection, const QString& message)
{
    if (PQconnectionNeedsPassword(connection))
        return Failure::authentication;
    if (message.contains(QLatin1String("FATAL"))) {
        static const char* const refusals[] = { "password authentication failed", "no password supplied",
            "does not exist", "pg_hba.conf", "authentication failed", "permission denied" };
        for (const char* refusal : refusals) {
            if (message.contains(QLatin1String(refusal)))
                return Failure::authentication;
        }
        // The server is starting up, shutting down or out of connections.
        if (message.contains(QLatin1String("starting up")) || message.contains(QLatin1String("shutting down"))
            || message.contains(QLatin1String("too many")))
            return Failure::unreachable;
        return Failure::other;
    }
    if (message.contains(QLatin1String("service")) && !message.contains(QLatin1String("connection to server")))
        return Failure::other; // a service file without that service, or a malformed one
    return Failure::unreachable;
}

QString trimmedMessage(const char* text)
{
    return QString::fromUtf8(text).trimmed();
}

// What a failed statement says, without libpq's severity prefix ("ERROR:  ") and hint lines.
QString statementMessage(pg_result* result, pg_conn* connection)
{
    if (result) {
        const QString primary = trimmedMessage(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY));
        if (!primary.isEmpty())
            return primary;
        const QString whole = trimmedMessage(PQresultErrorMessage(result));
        if (!whole.isEmpty())
            return whole;
    }
    return trimmedMessage(PQerrorMessage(connection));
}

} // namespace

Error::Error(Failure failure, const QString& message, QString sqlState)
    : std::runtime_error(message.toStdString())
    , m_failure(failure)
    , m_sqlState(std::move(sqlState))
{
}

Result::Result(pg_result* result)
    : m_result(result)
{
}
Result::Result(Result&& other) noexcept
    : m_result(std::exchange(other.m_result, nullptr))
{
}
Result& Result::operator=(Result&& other) noexcept
{
    if (this != &other) {
        if (m_result)
            PQclear(m_result);
        m_result = std::exchange(other.m_result, nullptr);
    }
    return *this;
}
Result::~Result()
{
    if (m_result)
        PQclear(m_result);
}

int Result::rows() const
{
    return PQntuples(m_result);
}
bool Result::isNull(int row, int column) const
{
    return PQgetisnull(m_result, row, column);
}
QString Result::text(int row, int column) const
{
    return QString::fromUtf8(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
}
QByteArray Result::bytes(int row, int column) const
{
    return QByteArray(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
}
qint64 Result::integer(int row, int column) const
{
    return text(row, column).toLongLong();
}

CancelHandle::CancelHandle(pg_conn* connection)
    : m_cancel(PQgetCancel(connection))
{
}

CancelHandle::~CancelHandle()
{
    if (m_cancel)
        PQfreeCancel(m_cancel);
}

void CancelHandle::cancel()
{
    char error[256];
    if (m_cancel)
        PQcancel(m_cancel, error, sizeof(error));
}

Connection::Connection(pg_conn* connection)
    : m_connection(connection)
{
}

Connection::~Connection()
{
    PQfinish(m_connection);
}

std::unique_ptr<Connection> Connection::open(const QString& serviceName, int timeoutSeconds)
{
    // Keyword arrays, not a connection string, so that no value can add parameters of its own.
    const QByteArray service = serviceName.toUtf8();
    const QByteArray timeout = QByteArray::number(timeoutSeconds);
    // A server that vanishes mid-statement (a dropped network) is noticed within half a minute.
    // An empty search path from the first statement on: every name a statement uses is qualified
    // with its schema, so no schema another role created can put a function or table in its way.
    const char* keywords[] = { "service", "connect_timeout", "application_name", "client_encoding", "options",
        "keepalives_idle", "keepalives_interval", "keepalives_count", "tcp_user_timeout", nullptr };
    const char* values[] = { service.constData(), timeout.constData(), "Ostrabel", "UTF8", "-c search_path=", "10", "5",
        "3", "20000", nullptr };
    pg_conn* connection = PQconnectdbParams(keywords, values, 0);
    if (!connection)
        throw Error(Failure::other, QStringLiteral("Out of memory."));
    if (PQstatus(connection) != CONNECTION_OK) {
        const QString message = trimmedMessage(PQerrorMessage(connection));
        const Failure failure = classifyConnectFailure(connection, message);
        PQfinish(connection);
        throw Error(failure, message);
    }
    // The server's notices (a shutdown warning, say) are not ours to print.
    PQsetNoticeProcessor(
        connection, [](void*, const char*) {}, nullptr);
    return std::unique_ptr<Connection>(new Connection(connection));
}

Result Connection::exec(const QString& sql, const QList<Param>& params, bool binaryResult)
{
    const QByteArray statement = sql.toUtf8();
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    values.reserve(static_cast<std::size_t>(params.size()));
    for (const Param& param : params) {
        values.push_back(param.value ? param.value->constData() : nullptr);
        lengths.push_back(param.value ? static_cast<int>(param.value->size()) : 0);
        formats.push_back(param.binary ? 1 : 0);
    }
    pg_result* result = PQexecParams(m_connection, statement.constData(), static_cast<int>(params.size()), nullptr,
        values.data(), lengths.data(), formats.data(), binaryResult ? 1 : 0);
    Result owned(result);
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const QString sqlState = result ? QString::fromLatin1(PQresultErrorField(result, PG_DIAG_SQLSTATE)) : QString();
        // A broken connection means the server went away; anything else is the statement's.
        const Failure failure = PQstatus(m_connection) == CONNECTION_BAD ? Failure::unreachable : Failure::other;
        throw Error(failure, statementMessage(result, m_connection), sqlState);
    }
    return owned;
}

bool Connection::isOk() const
{
    return PQstatus(m_connection) == CONNECTION_OK;
}

int Connection::socket() const
{
    return PQsocket(m_connection);
}

bool Connection::consumeInput()
{
    return PQconsumeInput(m_connection) == 1 && isOk();
}

QList<Notification> Connection::takeNotifications()
{
    QList<Notification> notifications;
    while (PGnotify* notify = PQnotifies(m_connection)) {
        notifications.append({ QString::fromUtf8(notify->relname), QString::fromUtf8(notify->extra) });
        PQfreemem(notify);
    }
    return notifications;
}

QString Connection::quoteIdentifier(const QString& identifier) const
{
    const QByteArray raw = identifier.toUtf8();
    char* quoted = PQescapeIdentifier(m_connection, raw.constData(), static_cast<std::size_t>(raw.size()));
    if (!quoted)
        throw Error(Failure::other, trimmedMessage(PQerrorMessage(m_connection)));
    const QString text = QString::fromUtf8(quoted);
    PQfreemem(quoted);
    return text;
}

QString Connection::user() const
{
    return QString::fromUtf8(PQuser(m_connection));
}

} // namespace pg
