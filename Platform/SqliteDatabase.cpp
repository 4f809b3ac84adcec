/*
 * Wraps SQLite's C interface in owning objects and turns failed calls into exceptions. A
 * connection opens the database and prepares statements; values are bound to a statement, step()
 * moves through its rows, and the column readers copy or view the current row. Failures become an
 * ObjectStoreError carrying SQLite's text, its result code and the system errno, from which a
 * user-facing cause is worked out. A transaction object begins on construction and rolls back on
 * destruction unless commit() succeeded. Statements keep a pointer to their connection, so the
 * connection has to outlive them.
 */
#include "Platform/SqliteDatabase.h"

#include "Platform/StringTables.h"

#include <sqlite3.h>

#include <cerrno>

namespace {

// The macro only marks the literals for translation; the lookup waits until localizedDescription()
// runs.
constexpr const char* kDiskFullText
    = QT_TRANSLATE_NOOP("Localization", "The library could not be saved because the disk is full.");
constexpr const char* kNotWritableText = QT_TRANSLATE_NOOP(
    "Localization", "The library could not be saved because Ostrabel has no permission to write to its folder.");
constexpr const char* kDiskErrorText
    = QT_TRANSLATE_NOOP("Localization", "The library could not be read or saved because of a disk error.");

} // namespace

ObjectStoreError::ObjectStoreError(const QString& message, int code, int systemError)
    : m_message(message)
    , m_code(code)
    , m_systemError(systemError)
{
}

// The errno is consulted first because it is more specific: a database that cannot be opened
// because of EACCES has a result code that falls under `other` below, yet is reported as
// notWritable.
ObjectStoreError::Cause ObjectStoreError::cause() const
{
    switch (m_systemError) {
    case ENOSPC:
    case EDQUOT:
        return Cause::diskFull;
    case EACCES:
    case EPERM:
    case EROFS:
        return Cause::notWritable;
    case EIO:
        return Cause::diskError;
    default:
        break;
    }
    // Extended codes keep the primary code in their low byte: SQLITE_IOERR_WRITE is 778, and 778 &
    // 0xff is 10, SQLITE_IOERR.
    switch (m_code & 0xff) {
    case SQLITE_FULL:
        return Cause::diskFull;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return Cause::notWritable;
    case SQLITE_IOERR:
        return Cause::diskError;
    default:
        return Cause::other;
    }
}

QString ObjectStoreError::localizedDescription() const
{
    switch (cause()) {
    case Cause::diskFull:
        return StringTables::defaultString(kDiskFullText);
    case Cause::notWritable:
        return StringTables::defaultString(kNotWritableText);
    case Cause::diskError:
        return StringTables::defaultString(kDiskErrorText);
    case Cause::other:
        break;
    }
    // With no known cause, the caller gets the raw message as it was stored, untranslated.
    return m_message;
}

SqliteConnection::SqliteConnection(const QString& path, Mode mode)
    : m_path(path)
{
    // NOMUTEX drops SQLite's own locking of the connection, so two threads must not use it at the
    // same time.
    const int flags = (mode == Mode::readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
        | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle holding the details; it is null when SQLite
        // could not allocate one, and then only rc is left to describe the failure.
        const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        const int code = m_db ? sqlite3_extended_errcode(m_db) : rc;
        const int systemError = m_db ? sqlite3_system_errno(m_db) : 0;
        // The destructor does not run when a constructor throws, so the handle is released here,
        // after its error details have been read.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw ObjectStoreError(message, code, systemError);
    }
    // From here on, calls return extended codes directly, which lets the bind functions and step()
    // pass their rc straight to raise().
    sqlite3_extended_result_codes(m_db, 1);
    // Writers from other connections wait for each other instead of failing at once.
    sqlite3_busy_timeout(m_db, 30000);
}

SqliteConnection::~SqliteConnection()
{
    if (m_db)
        sqlite3_close_v2(m_db);
}

void SqliteConnection::raise(int rc) const
{
    QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
    // Some failures, such as misuse, may not be recorded on the handle; the generic text for rc
    // then replaces an empty or misleading message.
    if (message.isEmpty() || message == QLatin1String("not an error"))
        message = QString::fromUtf8(sqlite3_errstr(rc));
    throw ObjectStoreError(message, rc, sqlite3_system_errno(m_db));
}

void SqliteConnection::exec(const QString& sql)
{
    char* error = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // The text belongs to SQLite, so it is copied before being freed.
        const QString message = error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(error);
        throw ObjectStoreError(message, sqlite3_extended_errcode(m_db), sqlite3_system_errno(m_db));
    }
}

SqliteStatement SqliteConnection::prepare(const QString& sql)
{
    sqlite3_stmt* statement = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    // Only the first statement in the text is compiled, since the tail pointer is not requested;
    // exec() runs a whole sequence.
    const int rc = sqlite3_prepare_v2(m_db, utf8.constData(), static_cast<int>(utf8.size()), &statement, nullptr);
    if (rc != SQLITE_OK)
        raise(sqlite3_extended_errcode(m_db));
    return SqliteStatement(*this, statement);
}

std::int64_t SqliteConnection::queryInt(const QString& sql)
{
    SqliteStatement statement = prepare(sql);
    // No row and a NULL value both give 0.
    return statement.step() ? statement.columnInt(0) : 0;
}

QString SqliteConnection::queryText(const QString& sql)
{
    SqliteStatement statement = prepare(sql);
    return statement.step() ? statement.columnText(0) : QString();
}

std::int64_t SqliteConnection::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

bool SqliteConnection::inTransaction() const
{
    // Autocommit is off between BEGIN and its end. SQLite can also turn it back on itself when an
    // error forces a rollback.
    return sqlite3_get_autocommit(m_db) == 0;
}

SqliteStatement::SqliteStatement(SqliteConnection& connection, sqlite3_stmt* statement)
    : m_connection(&connection)
    , m_statement(statement)
{
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_connection(other.m_connection)
    , m_statement(other.m_statement)
{
    // Leaves the source empty so that the statement is finalized only once.
    other.m_statement = nullptr;
}

SqliteStatement::~SqliteStatement()
{
    if (m_statement)
        sqlite3_finalize(m_statement);
}

// Parameter indexes start at 1, while the column readers count from 0. Binding to a statement that
// has been stepped fails until reset() is called.
void SqliteStatement::bindNull(int index)
{
    if (const int rc = sqlite3_bind_null(m_statement, index); rc != SQLITE_OK)
        m_connection->raise(rc);
}

void SqliteStatement::bindInt(int index, std::int64_t value)
{
    if (const int rc = sqlite3_bind_int64(m_statement, index, value); rc != SQLITE_OK)
        m_connection->raise(rc);
}

void SqliteStatement::bindDouble(int index, double value)
{
    if (const int rc = sqlite3_bind_double(m_statement, index, value); rc != SQLITE_OK)
        m_connection->raise(rc);
}

void SqliteStatement::bindText(int index, const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy, needed because utf8 is gone when this
    // function returns.
    const int rc = sqlite3_bind_text64(
        m_statement, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        m_connection->raise(rc);
}

void SqliteStatement::bindBlob(int index, const QByteArray& value)
{
    // An empty buffer is a present, zero-length value, never NULL.
    const int rc = value.isEmpty() ? sqlite3_bind_zeroblob(m_statement, index, 0)
                                   : sqlite3_bind_blob64(m_statement, index, value.constData(),
                                       static_cast<sqlite3_uint64>(value.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        m_connection->raise(rc);
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Resetting ends the failed execution, so the statement holds no locks while the exception
    // travels; rc was saved beforehand.
    sqlite3_reset(m_statement);
    m_connection->raise(rc);
}

void SqliteStatement::run()
{
    while (step()) { }
}

void SqliteStatement::reset()
{
    sqlite3_reset(m_statement);
    // sqlite3_reset alone keeps the old bindings. Clearing them makes a parameter that is not
    // bound again NULL instead of a leftover from the previous run.
    sqlite3_clear_bindings(m_statement);
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(m_statement);
}

// Ask for the type before reading the value: once a read has converted it, SQLite leaves the
// reported type undefined.
bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

bool SqliteStatement::isBlob(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_BLOB;
}

bool SqliteStatement::isText(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_TEXT;
}

std::int64_t SqliteStatement::columnInt(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

double SqliteStatement::columnDouble(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

QString SqliteStatement::columnText(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    if (!text)
        return QString();
    // The byte count is taken after the text call, so it measures the UTF-8 form, and text with
    // embedded zero bytes keeps its full length.
    return QString::fromUtf8(text, sqlite3_column_bytes(m_statement, column));
}

// The view points into SQLite's memory without copying. It ends with the next step, reset or
// destruction of the statement, or a conversion of the same column.
QByteArrayView SqliteStatement::columnUtf8(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return text ? QByteArrayView(text, sqlite3_column_bytes(m_statement, column)) : QByteArrayView();
}

QByteArray SqliteStatement::columnBlob(int column) const
{
    // SQLite returns a null pointer for a zero-length blob too, so NULL and empty both read as an
    // empty array; isNull() tells them apart.
    const void* data = sqlite3_column_blob(m_statement, column);
    const int bytes = sqlite3_column_bytes(m_statement, column);
    return data ? QByteArray(static_cast<const char*>(data), bytes) : QByteArray();
}

SqliteTransaction::SqliteTransaction(SqliteConnection& connection, Kind kind)
    : m_connection(connection)
{
    // IMMEDIATE takes the write lock now, waiting up to the 30000 ms busy timeout. A plain BEGIN
    // takes no lock until the first statement needs one.
    m_connection.exec(kind == Kind::immediate ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
}

SqliteTransaction::~SqliteTransaction()
{
    // SQLite may already have rolled back after a severe error, and a second ROLLBACK would fail.
    // Exceptions are swallowed because one leaving a destructor would end the program.
    if (m_open && m_connection.inTransaction()) {
        try {
            m_connection.exec(QStringLiteral("ROLLBACK"));
        } catch (...) {
        }
    }
}

void SqliteTransaction::commit()
{
    m_connection.exec(QStringLiteral("COMMIT"));
    // Reached only when COMMIT succeeded; if it threw, for instance because the database was busy,
    // the destructor still rolls back.
    m_open = false;
}
