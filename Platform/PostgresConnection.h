#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

struct pg_conn;
struct pg_result;
struct pg_cancel;

// A thin owner of one libpq connection, used by one thread at a time. Connection parameters and
// secrets come only from libpq's own sources (the service file, ~/.pgpass, PG* variables): the
// text handed to `open` names a service and never carries a password, and nothing here logs.
namespace pg {

// Why a request failed, as far as the account status cares.
enum class Failure {
    unreachable, // no answer from the server (refused, timed out, no route, no socket)
    authentication, // the server answered and refused the role or its password
    other, // a configuration error, a refused statement, a lost connection mid-work
};

// A failed request. The message is the server's own sentence (without libpq's "ERROR:  "), or
// libpq's text when the server did not answer.
class Error : public std::runtime_error {
public:
    Error(Failure failure, const QString& message, QString sqlState = QString());
    Failure failure() const { return m_failure; }
    QString message() const { return QString::fromUtf8(what()); }
    QString sqlState() const { return m_sqlState; }

private:
    Failure m_failure;
    QString m_sqlState;
};

// One statement parameter: text unless `binary`, SQL NULL when absent.
struct Param {
    std::optional<QByteArray> value;
    bool binary = false;

    static Param text(const QString& value) { return Param { value.toUtf8(), false }; }
    static Param text(const QByteArray& value) { return Param { value, false }; }
    static Param number(qint64 value) { return Param { QByteArray::number(value), false }; }
    static Param bytes(const QByteArray& value) { return Param { value, true }; }
    static Param null() { return Param {}; }
};

class Result {
public:
    explicit Result(pg_result* result);
    Result(Result&&) noexcept;
    Result& operator=(Result&&) noexcept;
    ~Result();

    int rows() const;
    bool isNull(int row, int column) const;
    QString text(int row, int column) const;
    QByteArray bytes(int row, int column) const; // the raw value: binary results give their bytes
    qint64 integer(int row, int column) const;

private:
    pg_result* m_result = nullptr;
};

struct Notification {
    QString channel;
    QString payload;
};

// Asks the server to stop the statement running on one connection; from any thread, also after
// the connection is gone.
class CancelHandle {
public:
    explicit CancelHandle(pg_conn* connection);
    ~CancelHandle();
    CancelHandle(const CancelHandle&) = delete;
    CancelHandle& operator=(const CancelHandle&) = delete;
    void cancel();

private:
    ::pg_cancel* m_cancel;
};

// Every connection starts with an empty search path: statements name each table and function with
// its schema ("ostrabel.", "pg_catalog.").
class Connection {
public:
    // Connects, blocking for at most `timeoutSeconds`; throws pg::Error.
    static std::unique_ptr<Connection> open(const QString& serviceName, int timeoutSeconds);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one statement; results in binary form when `binaryResult`. Throws pg::Error.
    Result exec(const QString& sql, const QList<Param>& params = {}, bool binaryResult = false);
    bool isOk() const;
    int socket() const;
    // Reads what the server sent unasked; false when the connection broke.
    bool consumeInput();
    QList<Notification> takeNotifications();
    QString quoteIdentifier(const QString& identifier) const;
    QString user() const;
    std::shared_ptr<CancelHandle> cancelHandle() const { return std::make_shared<CancelHandle>(m_connection); }

private:
    explicit Connection(pg_conn* connection);
    pg_conn* m_connection;
};

} // namespace pg
