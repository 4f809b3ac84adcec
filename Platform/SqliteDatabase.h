#pragma once

#include "Platform/LocalizedError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

// An error of the object store. `message` is the database engine's (or the store's) own English
// text, for logs. The user sees a translated sentence naming the cause where the cause is one a
// user can act on (a full disk, a library folder without write permission, a failing disk), and
// the engine's text otherwise.
class ObjectStoreError : public LocalizedError {
public:
    enum class Cause { diskFull, notWritable, diskError, other };

    // `systemError`: the errno behind the failure, 0 when none is known.
    ObjectStoreError(const QString& message, int code = 0, int systemError = 0);
    QString message() const { return m_message; }
    QString localizedDescription() const override;
    int code() const { return m_code; } // the engine's extended result code, 0 when not the engine's
    int systemError() const { return m_systemError; }
    Cause cause() const;

private:
    QString m_message;
    int m_code;
    int m_systemError;
};

class SqliteStatement;

// One connection to a database file. Connections are used by one thread at a time.
class SqliteConnection {
public:
    enum class Mode { readWrite, readOnly };

    // Opens without reading the file; nothing is written until a statement asks for it.
    SqliteConnection(const QString& path, Mode mode = Mode::readWrite);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Runs statements without parameters (pragmas, schema, transaction control).
    void exec(const QString& sql);
    SqliteStatement prepare(const QString& sql);
    // The first column of the first row of a query without parameters, as an integer.
    std::int64_t queryInt(const QString& sql);
    QString queryText(const QString& sql);

    std::int64_t lastInsertRowId() const;
    bool inTransaction() const;
    QString path() const { return m_path; }
    sqlite3* handle() const { return m_db; }

    [[noreturn]] void raise(int rc) const;

private:
    sqlite3* m_db = nullptr;
    QString m_path;
};

// A prepared statement; every value reaches the engine as a bound parameter.
class SqliteStatement {
public:
    SqliteStatement(SqliteConnection& connection, sqlite3_stmt* statement);
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&&) = delete;
    ~SqliteStatement();

    // Parameters count from 1.
    void bindNull(int index);
    void bindInt(int index, std::int64_t value);
    void bindDouble(int index, double value);
    void bindText(int index, const QString& value);
    void bindBlob(int index, const QByteArray& value);

    // Advances to the next row; false when done.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    void reset();

    int columnCount() const;
    bool isNull(int column) const;
    bool isBlob(int column) const;
    bool isText(int column) const;
    std::int64_t columnInt(int column) const;
    double columnDouble(int column) const;
    QString columnText(int column) const;
    // The column as the engine's UTF-8 text, without a copy: valid until the next step or reset.
    QByteArrayView columnUtf8(int column) const;
    QByteArray columnBlob(int column) const;

private:
    SqliteConnection* m_connection;
    sqlite3_stmt* m_statement;
};

// Opens a transaction and rolls it back unless committed.
class SqliteTransaction {
public:
    enum class Kind { deferred, immediate };
    SqliteTransaction(SqliteConnection& connection, Kind kind);
    ~SqliteTransaction();
    void commit();

private:
    SqliteConnection& m_connection;
    bool m_open = true;
};
