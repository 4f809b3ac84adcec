/*
 * Prepares one SQLite store file for an object model and keeps large binary values as files in a
 * folder beside it. `load` checks the file before changing it, switches it to write-ahead logging,
 * creates or extends the schema under a write lock, prunes the change history and sweeps unused
 * data files. A row holds a binary value inline as a blob, or as a text that names a data file by
 * digest and size; `storedBlob` tells the two apart. A data file is staged, flushed and then named
 * by its digest, and a folder lock keeps saves and sweeps apart. A connection needs `configure`
 * before it can rely on foreign keys or `fold_cd`.
 */
#include "Platform/PersistentStore.h"

#include "Platform/LocalFiles.h"
#include "Platform/Sha256.h"
#include "Platform/SystemLog.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <QUuid>

#include <sqlite3.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Case- and diacritic-insensitive form of a text: decomposed, marks removed, case folded.
void foldCaseAndDiacritics(sqlite3_context* context, int, sqlite3_value** arguments)
{
    // NULL folds to NULL, so a comparison with an absent value stays unknown, as in plain SQL.
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    // The order matters: sqlite3_value_text16 converts the value to UTF-16, and the byte count
    // asked for next belongs to that form. "né" is 2 units, so 4 bytes, halved to 2.
    const auto* text = static_cast<const char16_t*>(sqlite3_value_text16(arguments[0]));
    const int length = sqlite3_value_bytes16(arguments[0]) / 2;
    // ICU calls do nothing once the status holds a failure, so one check covers several calls.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        sqlite3_result_error(context, "text folding is unavailable", -1);
        return;
    }
    // This constructor reads SQLite's buffer in place, without a copy; `false` says that the text
    // need not end in a zero.
    icu::UnicodeString decomposed = nfd->normalize(icu::UnicodeString(false, text, length), status);
    icu::UnicodeString stripped;
    // Steps by code point rather than by unit: a character outside the basic plane takes two
    // units, and half of it has no category of its own.
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        // "É" decomposes to "E" and U+0301; the mark is dropped here, and folding then gives "e".
        // Spacing and enclosing marks stay.
        if (u_charType(c) != U_NON_SPACING_MARK)
            stripped.append(c);
        i += U16_LENGTH(c);
    }
    stripped.foldCase();
    // Composes again, so that what decomposition merely split, such as a Hangul syllable, returns
    // to its usual single character.
    const icu::UnicodeString result = nfc->normalize(stripped, status);
    if (U_FAILURE(status)) {
        sqlite3_result_error(context, "text folding failed", -1);
        return;
    }
    // The length is in bytes. SQLITE_TRANSIENT makes SQLite copy the text, because `result` is
    // gone when this function returns.
    sqlite3_result_text16(context, result.getBuffer(), result.length() * 2, SQLITE_TRANSIENT);
}

// Must agree with what `bindPlain` writes: a date is an integer, while a UUID and a decimal are
// text. A decimal kept as REAL would lose exact digits.
QString sqlType(AttributeType type)
{
    switch (type) {
    case AttributeType::uuid:
    case AttributeType::string:
    case AttributeType::decimal:
        return QStringLiteral("TEXT");
    case AttributeType::date:
    case AttributeType::integer64:
    case AttributeType::boolean:
        return QStringLiteral("INTEGER");
    case AttributeType::doubleType:
        return QStringLiteral("REAL");
    // A BLOB column converts nothing, so a text reference to a data file stays text, and typeof()
    // can tell it from inline bytes.
    case AttributeType::binaryData:
        return QStringLiteral("BLOB");
    }
    return QStringLiteral("BLOB");
}

bool storesKeyColumn(const ObjectModel& model, const RelationshipDescription& relationship)
{
    if (relationship.isToMany)
        return false;
    const EntityDescription* destination = model.entity(relationship.destinationEntity);
    const RelationshipDescription* inverse
        = destination ? destination->relationship(relationship.inverseName) : nullptr;
    return !inverse || inverse->isToMany;
}

// The delete rule that applies to this key column when the row it points at is deleted.
QString onDelete(const ObjectModel& model, const RelationshipDescription& relationship)
{
    // The rule is read from the inverse, because that side says what happens to its objects when
    // it goes. If Folder.notes cascades, the Note.folder column gets ON DELETE CASCADE; with
    // another rule or no inverse the key is set to null and the row stays.
    const EntityDescription* destination = model.entity(relationship.destinationEntity);
    const RelationshipDescription* inverse
        = destination ? destination->relationship(relationship.inverseName) : nullptr;
    return inverse && inverse->deleteRule == DeleteRule::cascade ? QStringLiteral("CASCADE")
                                                                 : QStringLiteral("SET NULL");
}

QString columnDefinition(const AttributeDescription& attribute, bool required)
{
    QString sql = PersistentStore::quoted(attribute.name) + u' ' + sqlType(attribute.type);
    if (required)
        sql += QStringLiteral(" NOT NULL");
    return sql;
}

// `load` takes an empty list together with version 0 as the sign of a new file.
QStringList tableNames(SqliteConnection& connection)
{
    QStringList names;
    SqliteStatement statement
        = connection.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"));
    while (statement.step())
        names << statement.columnText(0);
    return names;
}

QSet<QString> columnNames(SqliteConnection& connection, const QString& table)
{
    QSet<QString> names;
    SqliteStatement statement = connection.prepare(QStringLiteral("SELECT name FROM pragma_table_info(?)"));
    statement.bindText(1, table);
    while (statement.step())
        names.insert(statement.columnText(0));
    return names;
}

// Tables, columns and indexes of the model that the file lacks; all of them for a new file.
void createMissingSchema(SqliteConnection& connection, const ObjectModel& model, bool upgrading)
{
    // Read once, before anything is created: tables made further down are not in this list. Run
    // this inside a transaction, as `load` does, so that a failure halfway leaves the file as it
    // was.
    const QStringList existing = tableNames(connection);
    for (const auto& entity : model.entities()) {
        const QString table = PersistentStore::quoted(entity.name);
        if (!existing.contains(entity.name)) {
            // An INTEGER PRIMARY KEY is SQLite's own row id under another name, so lookups by `pk`
            // need no further index.
            QStringList columns { QStringLiteral("pk INTEGER PRIMARY KEY") };
            for (const auto& attribute : entity.attributes)
                columns << columnDefinition(attribute, !attribute.isOptional);
            for (const auto& relationship : entity.relationships) {
                if (storesKeyColumn(model, relationship)) {
                    // The table referred to may not exist yet. SQLite looks for it when rows
                    // change, not when the table is created, so the order of the entities does not
                    // matter here.
                    columns << PersistentStore::quoted(relationship.name) + QStringLiteral(" INTEGER REFERENCES ")
                            + PersistentStore::quoted(relationship.destinationEntity)
                            + QStringLiteral("(pk) ON DELETE ") + onDelete(model, relationship);
                }
            }
            connection.exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(table, columns.join(QStringLiteral(", "))));
        } else if (upgrading) {
            // Lightweight upgrade: new attributes become new columns; required ones take their default.
            const QSet<QString> present = columnNames(connection, entity.name);
            for (const auto& attribute : entity.attributes) {
                if (present.contains(attribute.name))
                    continue;
                // Added without NOT NULL even for a required attribute: SQLite refuses to add a
                // NOT NULL column that declares no default. The update below fills the existing
                // rows instead.
                connection.exec(
                    QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(table, columnDefinition(attribute, false)));
                if (!attribute.isOptional) {
                    SqliteStatement update = connection.prepare(
                        QStringLiteral("UPDATE %1 SET %2 = ?").arg(table, PersistentStore::quoted(attribute.name)));
                    // Bound as a parameter, so the default takes the same stored form as a value
                    // written through `bindPlain`.
                    PersistentStore::bindPlain(update, 1, attribute.defaultValue);
                    update.run();
                }
            }
            for (const auto& relationship : entity.relationships) {
                if (storesKeyColumn(model, relationship) && !present.contains(relationship.name)) {
                    // Rows that are already there get NULL, so they start without a target.
                    connection.exec(
                        QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 INTEGER REFERENCES %3(pk) ON DELETE %4")
                            .arg(table, PersistentStore::quoted(relationship.name),
                                PersistentStore::quoted(relationship.destinationEntity),
                                onDelete(model, relationship)));
                }
            }
        }
        for (const auto& relationship : entity.relationships) {
            if (storesKeyColumn(model, relationship)) {
                // SQLite searches this column whenever a row it points at is deleted, to apply the
                // delete rule; without the index each such delete would scan the table.
                connection.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(%3)")
                                    .arg(PersistentStore::quoted(entity.name + u'_' + relationship.name), table,
                                        PersistentStore::quoted(relationship.name)));
            }
            if (relationship.isToMany) {
                // Both sides of a many-to-many pair get the same name from `joinTable`, but it
                // matches the entity and relationship at hand on one side alone. For a to-many
                // side with a to-one inverse the name is empty, as the key column does the work.
                const QString join = PersistentStore::joinTable(model, entity, relationship);
                // The side that owns the join table creates it, once.
                if (join.isEmpty() || existing.contains(join) || join != entity.name + u'_' + relationship.name)
                    continue;
                const QString a = PersistentStore::quoted(entity.name);
                const QString b = PersistentStore::quoted(relationship.destinationEntity);
                // The pair of keys is the primary key, so two rows can be linked once at most.
                // Without a row id, the table is itself the index for lookups by its first column.
                connection.exec(QStringLiteral(
                    "CREATE TABLE IF NOT EXISTS %1 (%2 INTEGER NOT NULL REFERENCES %2(pk) ON DELETE CASCADE, "
                    "%3 INTEGER NOT NULL REFERENCES %3(pk) ON DELETE CASCADE, "
                    "PRIMARY KEY(%2, %3)) WITHOUT ROWID")
                                    .arg(PersistentStore::quoted(join), a, b));
                // The primary key cannot serve a search by the second column alone; this index
                // covers the other direction, and cascades from that side.
                connection.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(%3)")
                                    .arg(PersistentStore::quoted(join + u'_' + relationship.destinationEntity),
                                        PersistentStore::quoted(join), b));
            }
        }
        if (entity.attribute(QStringLiteral("id"))) {
            // Lookups by id are the store's most frequent; the index does not make ids unique.
            connection.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(\"id\")")
                                .arg(PersistentStore::quoted(entity.name + QStringLiteral("_id")), table));
        }
        for (const auto& attribute : entity.attributes) {
            if (attribute.allowsExternalBinaryDataStorage) {
                const QString column = PersistentStore::quoted(attribute.name);
                // A partial index that holds just the rows with a reference. Its condition is the
                // one `sweepExternalData` queries with, so the sweep can find references without
                // going through the inline blobs.
                connection.exec(
                    QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(%3) WHERE typeof(%3) = 'text'")
                        .arg(PersistentStore::quoted(entity.name + u'_' + attribute.name + QStringLiteral("_external")),
                            table, column));
            }
        }
    }
    // AUTOINCREMENT keeps a `changeId` from being used again after its row is pruned, so a
    // position saved by a history consumer does not come to mean another change.
    if (!existing.contains(PersistentStore::historyTable())) {
        const QString history = PersistentStore::quoted(PersistentStore::historyTable());
        connection.exec(QStringLiteral(
            "CREATE TABLE %1 (changeId INTEGER PRIMARY KEY AUTOINCREMENT, transactionId INTEGER NOT NULL, "
            "timestamp INTEGER NOT NULL, author TEXT, contextName TEXT, entity TEXT NOT NULL, objectKey INTEGER NOT "
            "NULL, "
            "objectId TEXT, changeType TEXT NOT NULL, changedProperties TEXT)")
                            .arg(history));
        // Pruning asks for the highest `transactionId`, which this index gives without a scan.
        connection.exec(
            QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(transactionId)")
                .arg(PersistentStore::quoted(PersistentStore::historyTable() + QStringLiteral("_transactionId")),
                    history));
    }
}

// Switching a new file to write-ahead logging needs the file to itself; the engine answers "busy"
// at once rather than waiting, so wait here as every other step waits for its lock.
void switchToWriteAheadLog(SqliteConnection& connection)
{
    // In milliseconds: retries go on for up to 30 seconds.
    const QDeadlineTimer deadline(30000);
    for (;;) {
        try {
            if (connection.queryText(QStringLiteral("PRAGMA journal_mode = WAL")).compare(u"wal", Qt::CaseInsensitive)
                == 0)
                return;
            // The handler just below catches this too and throws it on, because the deadline has
            // expired.
            if (deadline.hasExpired())
                throw ObjectStoreError(QStringLiteral("The store file could not be switched to write-ahead logging."));
        } catch (const ObjectStoreError& error) {
            // The low byte holds the primary result code, so extended forms of "busy" count as
            // well: 517 & 0xff is 5, SQLITE_BUSY. Any other error ends the wait at once.
            if ((error.code() & 0xff) != SQLITE_BUSY || deadline.hasExpired())
                throw;
        }
        // A pause of 2 to 9 ms, random so that processes opening the same file do not keep
        // retrying in step.
        QThread::msleep(2 + QRandomGenerator::global()->bounded(8));
    }
}

} // namespace

// External data.

struct ExternalDataStore::SourceSlot {
    // Guards `source`; hold it to copy or replace the function, not while calling it.
    std::mutex mutex;
    ContentSource source;
};

ExternalDataStore::ExternalDataStore(const QString& directory)
    : m_directory(directory)
    , m_source(std::make_shared<SourceSlot>())
{
}

// An empty function removes the source; missing files are then no longer fetched.
void ExternalDataStore::setMissingContentSource(ContentSource source) const
{
    std::lock_guard lock(m_source->mutex);
    m_source->source = std::move(source);
}

// `storedBlob` asks this to decide whether a missing file means an absent value or one that may
// still arrive.
bool ExternalDataStore::hasMissingContentSource() const
{
    std::lock_guard lock(m_source->mutex);
    return static_cast<bool>(m_source->source);
}

void ExternalDataStore::fetchMissing(const QByteArray& sha256) const
{
    // Copied under the mutex and called after its release, so a slow fetch holds up nobody who
    // sets or tests the source, and the source may itself call those methods.
    ContentSource source;
    {
        std::lock_guard lock(m_source->mutex);
        source = m_source->source;
    }
    if (!source)
        return;
    const QByteArray bytes = source(sha256);
    // An empty answer counts as "not available". Content with another digest is dropped, so it
    // cannot end up under this name.
    if (bytes.isEmpty() || sha256Digest(bytes) != sha256)
        return;
    try {
        // Taken after the fetch, so other saves and sweeps do not wait for the source.
        Lock lock(*this);
        store(sha256, Blob(bytes));
    } catch (const ObjectStoreError&) {
        // Read once more next time.
    }
}

// The text a row holds in place of the bytes: for 1500 bytes it is "sha256:", 64 hex digits and
// ":1500". `parseReference` reads it back, so change the two together; stored rows depend on the
// format.
QString ExternalDataStore::reference(const QByteArray& sha256, qint64 size)
{
    return QStringLiteral("sha256:%1:%2").arg(QString::fromLatin1(sha256.toHex())).arg(size);
}

// Writes to `sha256` and `size` just before it returns true; on failure both keep what the caller
// put there.
bool ExternalDataStore::parseReference(const QString& reference, QByteArray* sha256, qint64* size)
{
    const QStringList parts = reference.split(u':');
    if (parts.size() != 3 || parts[0] != QLatin1String("sha256") || parts[1].size() != 64)
        return false;
    bool ok = false;
    const qint64 parsedSize = parts[2].toLongLong(&ok);
    if (!ok || parsedSize < 0)
        return false;
    const QByteArray digest = QByteArray::fromHex(parts[1].toLatin1());
    if (digest.size() != 32)
        return false;
    *sha256 = digest;
    *size = parsedSize;
    return true;
}

// Named by content alone, so equal values share one file however many rows refer to them.
QString ExternalDataStore::pathFor(const QByteArray& sha256) const
{
    return m_directory + u'/' + QString::fromLatin1(sha256.toHex());
}

bool ExternalDataStore::contains(const QByteArray& sha256, qint64 size) const
{
    // The file itself, never what a link at its name points to.
    struct stat status { };
    // A cheap test that reads no content: a damaged file of the right size passes. `store` and
    // `read` look at the bytes themselves.
    return ::lstat(QFile::encodeName(pathFor(sha256)).constData(), &status) == 0 && S_ISREG(status.st_mode)
        && status.st_size == size;
}

QByteArray ExternalDataStore::readFile(const QByteArray& sha256, qint64 expectedSize) const
{
    // Whatever has taken the file's place since the store loaded: a link is not followed, a FIFO
    // or a device is never read (nor waited for), and no more is read than the row says.
    const int fd = LocalFiles::openRegularFile(QFile::encodeName(pathFor(sha256)), LocalFiles::Links::refuse);
    if (fd < 0)
        return QByteArray();
    QFile file;
    // On success QFile owns the descriptor and closes it; on failure it is still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QByteArray();
    }
    const qint64 size = file.size();
    // A negative `expectedSize` means the size is not known and skips this check.
    if (expectedSize >= 0 && size != expectedSize)
        return QByteArray();
    QByteArray bytes = file.read(size);
    // A short read counts as a failure. Failure and an empty file both give an empty array; `read`
    // tells them apart by the digest.
    return bytes.size() == size ? bytes : QByteArray();
}

namespace {

// Closes a descriptor when leaving the scope.
struct Descriptor {
    // Negative means that nothing is open, as after a failed open().
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        // One call may write less than asked, so the loop goes on from where it stopped. With at
        // most 1 GiB per call, 2.5 GiB takes three calls or more.
        const ssize_t written = ::write(fd, data, static_cast<std::size_t>(std::min<qint64>(size, 1 << 30)));
        if (written < 0) {
            // A signal came before anything was written; the same bytes are tried again.
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// A file's name belongs to its folder, so flushing the file does not make a new or changed name
// durable; this does.
bool syncDirectory(const QByteArray& directory)
{
    Descriptor dir { ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    return dir.fd >= 0 && ::fsync(dir.fd) == 0;
}

// `sweep` knows leftovers by this prefix, so change it in both places. It lies in the same folder
// as the final name, since rename() cannot cross file systems.
QByteArray temporaryName(const QByteArray& directory)
{
    return directory + "/.staged-" + QUuid::createUuid().toByteArray(QUuid::Id128);
}

} // namespace

// The source is left with no descriptor and no path, so a single object closes and unlinks the
// file.
ExternalDataStore::StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_openError(other.m_openError)
    , m_temporaryPath(std::exchange(other.m_temporaryPath, QByteArray()))
{
}

ExternalDataStore::StagedFile& ExternalDataStore::StagedFile::operator=(StagedFile&& other) noexcept
{
    // Without this test, assigning an object to itself would first close and delete its own file.
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_openError = other.m_openError;
        m_temporaryPath = std::exchange(other.m_temporaryPath, QByteArray());
    }
    return *this;
}

ExternalDataStore::StagedFile::~StagedFile()
{
    close();
}

// Closing a file that has no name discards its content unless it has been linked. A temporary name
// still set here means the file was not put in place, so the name is removed as well.
void ExternalDataStore::StagedFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_temporaryPath.isEmpty())
        ::unlink(m_temporaryPath.constData());
    m_fd = -1;
    m_temporaryPath.clear();
}

// Writes the content but gives it no final name and takes no lock. On failure the result is not
// open; the caller must test `isOpen`.
ExternalDataStore::StagedFile ExternalDataStore::stage(const Blob& blob) const
{
    StagedFile staged;
    const QByteArray bytes = blob.bytes();
    // The content cannot be had in full, for example because the data file behind the blob is gone
    // and reads as empty.
    if (bytes.size() != blob.size())
        return staged;
    const QByteArray directory = QFile::encodeName(m_directory);
    // A file without a name disappears by itself if the process dies. O_EXCL is left out on
    // purpose here: with O_TMPFILE it would forbid linking the file to a name later.
    staged.m_fd = ::open(directory.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // These errors can mean that the file system or kernel has no unnamed files. Others, such as a
    // missing folder, would hit the named file too and are returned as they are.
    if (staged.m_fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        staged.m_temporaryPath = temporaryName(directory);
        staged.m_fd = ::open(staged.m_temporaryPath.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        // No file was created, so `close` must have no name to unlink.
        if (staged.m_fd < 0)
            staged.m_temporaryPath.clear();
    }
    if (staged.m_fd < 0) {
        staged.m_openError = errno;
        return staged;
    }
    if (!writeAll(staged.m_fd, bytes.constData(), bytes.size())) {
        // Kept first, because `close` makes system calls that may overwrite errno.
        const int error = errno;
        staged.close();
        staged.m_openError = error;
        return staged;
    }
    // Only a head start: `store` waits for the data with fdatasync.
    ::sync_file_range(staged.m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    return staged;
}

// Returns true once the content is on disk under its digest, false when the blob cannot supply all
// its bytes, and throws when the disk refuses. `staged` may be an earlier result of `stage` or
// empty. Hold the folder lock until the referring row commits, so that a sweep cannot take the
// file in between.
bool ExternalDataStore::store(const QByteArray& sha256, const Blob& blob, StagedFile staged) const
{
    if (contains(sha256, blob.size())) {
        // The store's own page, not read since it loaded, is that very file: nothing better to write.
        if (!blob.isLoaded() && blob.knownSha256() == sha256)
            return true;
        // A file of the right size may still be damaged: keep it only when it holds these bytes.
        const QByteArray bytes = blob.bytes();
        if (bytes.size() != blob.size())
            return false;
        // Otherwise the file in place is damaged, and the steps below replace it.
        if (readFile(sha256, blob.size()) == bytes)
            return true;
        if (!staged.isOpen())
            staged = stage(blob);
    }
    const QByteArray directory = QFile::encodeName(m_directory);
    const QByteArray target = QFile::encodeName(pathFor(sha256));
    // Called right after the failing call, so that errno still tells why.
    const auto failed
        = [] { return ObjectStoreError(QStringLiteral("The data could not be written to disk."), 0, errno); };

    // The content is written to a file without a name (or, where the file system has none, under a
    // temporary name), flushed to disk, and only then given its final name; the folder is flushed
    // last. So a file under its final name is complete, and its name is on disk, before any
    // transaction that refers to it commits.
    if (!staged.isOpen()) {
        // A `stage` call made before the folder existed comes back unopened; the folder is created
        // here and the content staged again.
        if (!QDir().mkpath(m_directory))
            throw ObjectStoreError(QStringLiteral("The folder “%1” could not be created.").arg(m_directory), 0, errno);
        staged = stage(blob);
        if (!staged.isOpen()) {
            if (blob.bytes().size() != blob.size())
                return false;
            if (staged.m_openError)
                throw ObjectStoreError(
                    QString::fromLocal8Bit(std::strerror(staged.m_openError)), 0, staged.m_openError);
            throw failed();
        }
    }
    // Write errors that the system put off also show up here, before the file gets its final name.
    if (::fdatasync(staged.m_fd) != 0)
        throw failed();
    if (staged.m_temporaryPath.isEmpty()) {
        // Linking through this path gives an unnamed file a name without the privilege that
        // linking a bare descriptor can need. It has to be followed, since the entry is itself a
        // link; hence AT_SYMLINK_FOLLOW.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(staged.m_fd);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno != EEXIST)
                throw failed();
            // A damaged file holds the name: link beside it and replace it in one step.
            staged.m_temporaryPath = temporaryName(directory);
            if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, staged.m_temporaryPath.constData(), AT_SYMLINK_FOLLOW)
                != 0) {
                staged.m_temporaryPath.clear();
                throw failed();
            }
        }
    }
    // Reached by the file system without unnamed files and by the replacement of a damaged file.
    // rename() swaps the name in one step, so a reader finds the old file or the new one, not a
    // partial one.
    if (!staged.m_temporaryPath.isEmpty()) {
        if (::rename(staged.m_temporaryPath.constData(), target.constData()) != 0)
            throw failed(); // the staged file's name goes with it
        // The temporary name no longer exists, so there is nothing left for the destructor to
        // unlink.
        staged.m_temporaryPath.clear();
    }
    if (!syncDirectory(directory))
        throw failed();
    return true;
}

QByteArray ExternalDataStore::read(const QByteArray& sha256, qint64 expectedSize) const
{
    const QByteArray name8 = QFile::encodeName(pathFor(sha256));
    struct stat status { };
    // Fetches just when the file does not exist; another error, such as a denied access, is no
    // reason to fetch it again.
    if (::lstat(name8.constData(), &status) != 0 && errno == ENOENT)
        fetchMissing(sha256);
    const QString name = QString::fromLatin1(sha256.toHex());
    // Looks again, because the fetch may have put the file in place.
    if (::lstat(name8.constData(), &status) != 0) {
        reportOnce(name, QStringLiteral("ObjectStore: the data file %1 is missing; it reads as no data.").arg(name));
        return QByteArray();
    }
    // A file that cannot be read, or has the wrong size, comes back empty and is then caught by
    // the digest check too.
    QByteArray bytes = readFile(sha256, expectedSize);
    // Never hand out damaged content as if it were the stored value.
    if (sha256Digest(bytes) != sha256) {
        reportOnce(name, QStringLiteral("ObjectStore: the data file %1 is damaged; it reads as no data.").arg(name));
        return QByteArray();
    }
    return bytes;
}

int ExternalDataStore::sweep(const QSet<QByteArray>& referenced, qint64 minimumAge) const
{
    const QDir folder(m_directory);
    if (!folder.exists())
        return 0;
    // `stage` works without the lock, so a fresh staging file may belong to a save that is still
    // running. The minimum age keeps such files.
    const QDateTime oldest = QDateTime::currentDateTimeUtc().addSecs(-minimumAge);
    int removed = 0;
    // Hidden entries are needed because staging names begin with a dot. The ".lock" file is listed
    // as well, but it matches neither form below and stays.
    for (const QFileInfo& info : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString name = info.fileName();
        bool unused = name.startsWith(QLatin1String(".staged-"));
        if (!unused && name.size() == 64) {
            const QByteArray digest = QByteArray::fromHex(name.toLatin1());
            // The digest must give back exactly this name, because fromHex skips foreign
            // characters and accepts capitals. A file that `pathFor` would not have named is left
            // alone.
            unused = digest.size() == 32 && QString::fromLatin1(digest.toHex()) == name && !referenced.contains(digest);
        }
        if (unused && info.lastModified() < oldest && QFile::remove(info.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

// The mutex is released before the log function runs, so a slow log does not hold up other
// threads, and one that reports again does not lock itself out.
void ExternalDataStore::reportOnce(const QString& key, const QString& text) const
{
    {
        QMutexLocker locker(&m_reportedMutex);
        if (m_reported.contains(key))
            return;
        m_reported.insert(key);
    }
    if (m_log)
        m_log(text);
    else
        writeToSystemLog(text);
}

// Looks at no references and takes no lock: the caller must know that no row needs this content,
// which several rows may share. A file that is already gone is no error.
void ExternalDataStore::remove(const QByteArray& sha256) const
{
    QFile::remove(pathFor(sha256));
}

// An exclusive flock on one file in the folder, which works between processes as well as threads.
// Each Lock opens its own descriptor, so a second one waits for the first even in the same thread:
// do not nest them.
ExternalDataStore::Lock::Lock(const ExternalDataStore& store)
{
    QDir().mkpath(store.m_directory);
    m_fd = ::open(QFile::encodeName(store.m_directory + QStringLiteral("/.lock")).constData(),
        O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0)
        throw ObjectStoreError(QStringLiteral("The store's data folder could not be locked."));
    while (::flock(m_fd, LOCK_EX) != 0) {
        // A signal merely restarts the wait, which has no time limit. On any other error the
        // descriptor is closed here, since the destructor does not run when the constructor
        // throws.
        if (errno != EINTR) {
            ::close(m_fd);
            throw ObjectStoreError(QStringLiteral("The store's data folder could not be locked."));
        }
    }
}

ExternalDataStore::Lock::~Lock()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

// The store.

bool PersistentStore::storesKeyColumn(const ObjectModel& model, const RelationshipDescription& relationship)
{
    // The leading `::` is needed: without it the name would mean this member, which would call
    // itself without end.
    return ::storesKeyColumn(model, relationship);
}

// Writes a value in the form `sqlType` declares, with `index` counted from 1. A UUID is in
// capitals without braces, because text comparison is case-sensitive and needs one spelling. A
// date is in milliseconds since 1970: one second past the epoch is 1000. A blob goes in whole, not
// as a reference.
void PersistentStore::bindPlain(SqliteStatement& statement, int index, const AttributeValue& value)
{
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // No branch catches other types: one added to AttributeValue needs its own case here,
            // or its parameter is silently left unbound.
            if constexpr (std::is_same_v<T, std::monostate>)
                statement.bindNull(index);
            else if constexpr (std::is_same_v<T, QUuid>)
                statement.bindText(index, v.toString(QUuid::WithoutBraces).toUpper());
            else if constexpr (std::is_same_v<T, QDateTime>)
                statement.bindInt(index, v.toMSecsSinceEpoch());
            else if constexpr (std::is_same_v<T, QString>)
                statement.bindText(index, v);
            else if constexpr (std::is_same_v<T, Decimal>)
                statement.bindText(index, v.toString());
            else if constexpr (std::is_same_v<T, std::int64_t>)
                statement.bindInt(index, v);
            else if constexpr (std::is_same_v<T, double>)
                statement.bindDouble(index, v);
            else if constexpr (std::is_same_v<T, bool>)
                statement.bindInt(index, v ? 1 : 0);
            else if constexpr (std::is_same_v<T, Blob>)
                statement.bindBlob(index, v.bytes());
        },
        value);
}

PersistentStore::PersistentStore(QString path, ObjectModelPtr model, StoreOptions options, QString author)
    : m_path(std::move(path))
    , m_model(std::move(model))
    , m_options(options)
    , m_author(std::move(author))
    , m_externalData([this] {
        // "/data/a.sqlite" gets the folder "/data/a.sqlite-external". This reads `m_path` and
        // `m_options`, so both must be declared before `m_externalData` in the class.
        auto external = std::make_shared<ExternalDataStore>(m_path + QStringLiteral("-external"));
        external->setLog(m_options.log);
        return external;
    }())
{
}

// An inner quote is doubled, so a"b becomes "a""b". Quoting also lets a name be an SQL keyword.
QString PersistentStore::quoted(const QString& identifier)
{
    QString escaped = identifier;
    escaped.replace(u'"', QStringLiteral("\"\""));
    return u'"' + escaped + u'"';
}

QString PersistentStore::joinTable(
    const ObjectModel& model, const EntityDescription& entity, const RelationshipDescription& relationship)
{
    const EntityDescription* destination = model.entity(relationship.destinationEntity);
    const RelationshipDescription* inverse
        = destination ? destination->relationship(relationship.inverseName) : nullptr;
    if (!relationship.isToMany || !inverse || !inverse->isToMany)
        return QString();
    // The table belongs to the side whose entity comes first in the model.
    int ownIndex = -1;
    int otherIndex = -1;
    // With Note at 0 and Tag at 2, Note.tags gives "Note_tags" (0 <= 2), and Tag.notes gives it
    // too, by the last line. The name thus hangs on the order of the entities: swapping them in
    // the model would look for "Tag_notes" in files that hold "Note_tags".
    for (int i = 0; i < model.entities().size(); ++i) {
        if (model.entities()[i].name == entity.name)
            ownIndex = i;
        if (model.entities()[i].name == destination->name)
            otherIndex = i;
    }
    if (ownIndex <= otherIndex)
        return entity.name + u'_' + relationship.name;
    return destination->name + u'_' + inverse->name;
}

AttributeValue PersistentStore::damagedValue(
    const EntityDescription& entity, const AttributeDescription& attribute, std::int64_t key, const QString& what) const
{
    // Names the row and the attribute, as in "Note 12.title", and doubles as the key that limits
    // the report to one for each value.
    const QString row = QStringLiteral("%1 %2.%3").arg(entity.name).arg(key).arg(attribute.name);
    reportOnce(row,
        QStringLiteral("ObjectStore: %1 in %2; it loads as %3.")
            .arg(what, row, attribute.isOptional ? QStringLiteral("absent") : QStringLiteral("its default")));
    return attribute.isOptional ? AttributeValue() : attribute.defaultValue;
}

std::optional<Blob> PersistentStore::storedBlob(
    const SqliteStatement& statement, int column, QString* reference, QByteArray* missingDigest) const
{
    // The storage class decides: text may be a reference, anything else is inline. Text that does
    // not parse as a reference falls through and is taken as bytes.
    if (statement.isText(column)) {
        const QString text = statement.columnText(column);
        QByteArray digest;
        qint64 size = 0;
        if (ExternalDataStore::parseReference(text, &digest, &size)) {
            *reference = text;
            // The blob's reader captures this pointer, so it can still read after the store object
            // is gone.
            std::shared_ptr<const ExternalDataStore> external = m_externalData;
            // A file that is gone (a store copied without its folder, an older backup) leaves the
            // value absent, so that the object stays savable; unless a mirror has it still to fetch.
            if (!external->contains(digest, size) && !external->hasMissingContentSource()) {
                *missingDigest = digest;
                return std::nullopt;
            }
            return Blob::lazy(size, digest, [external, digest, size] { return external->read(digest, size); });
        }
    }
    return Blob(statement.columnBlob(column));
}

ObjectStoreError PersistentStore::notLoadedError()
{
    return ObjectStoreError(QStringLiteral("This persistent store coordinator has no persistent stores."));
}

// These settings belong to the connection, not the file, so each new connection needs them. SQLite
// ignores a change to foreign_keys inside a transaction, so call this before one begins; without
// it the ON DELETE rules do nothing.
void PersistentStore::configure(SqliteConnection& connection)
{
    connection.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    // Every commit reaches the disk before the save reports success.
    connection.exec(QStringLiteral("PRAGMA synchronous = FULL"));
    // SQL that uses `fold_cd` fails on a connection that lacks it. "Deterministic" promises the
    // same result for the same text, which lets SQLite reuse results and allow the function in an
    // index.
    sqlite3_create_function_v2(connection.handle(), "fold_cd", 1, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr,
        &foldCaseAndDiacritics, nullptr, nullptr, nullptr);
}

// Expects a file that `load` has prepared: the write-ahead mode is stored in the file and needs no
// second switch.
std::unique_ptr<SqliteConnection> PersistentStore::openConnection() const
{
    auto connection = std::make_unique<SqliteConnection>(m_path);
    configure(*connection);
    return connection;
}

// Throws when the file cannot be used. `mainConnection` may be null; otherwise it receives the
// configured connection, and on a throw it is left as it was.
std::shared_ptr<PersistentStore> PersistentStore::load(const QString& path, ObjectModelPtr model, StoreOptions options,
    QString author, std::unique_ptr<SqliteConnection>* mainConnection)
{
    auto connection = std::make_unique<SqliteConnection>(path);
    // Reading the header first: a file that is not a database, or is damaged, fails here unchanged.
    const std::int64_t version = connection->queryInt(QStringLiteral("PRAGMA user_version"));
    const QStringList tables = tableNames(*connection);
    const int current = model->versionNumber();
    if (version > current) {
        throw ObjectStoreError(QStringLiteral("The store file was written with a newer schema (version %1) than this "
                                              "version of the application can read (version %2).")
                                   .arg(version)
                                   .arg(current));
    }
    const bool isNew = tables.isEmpty() && version == 0;
    const QString firstEntity = model->entities().isEmpty() ? QString() : model->entities().first().name;
    // The model's first entity marks a file as one of ours, so it must be one that stores of every
    // older version have too.
    if (!isNew && !tables.contains(firstEntity))
        throw ObjectStoreError(QStringLiteral("The file is not a store of this application."));
    bool complete = true;
    for (const auto& entity : model->entities()) {
        if (!tables.contains(entity.name)) {
            complete = false;
            break;
        }
        const QSet<QString> present = columnNames(*connection, entity.name);
        for (const auto& attribute : entity.attributes)
            complete = complete && present.contains(attribute.name);
    }
    complete = complete && tables.contains(historyTable());
    // Refused rather than repaired: the schema step below runs just for a file with a lower
    // version.
    if (!isNew && version == current && !complete)
        throw ObjectStoreError(QStringLiteral("The store file's tables do not match its schema version."));
    // Both options must be on for an upgrade. This comes before the first write, so a refused file
    // stays as it was.
    if (!isNew && version < current && !(options.migrateAutomatically && options.inferMappingAutomatically)) {
        throw ObjectStoreError(
            QStringLiteral("The store file has an older schema (version %1) and needs an upgrade.").arg(version));
    }

    // Has to come before the transaction, as SQLite cannot switch to or from this mode inside one.
    switchToWriteAheadLog(*connection);
    configure(*connection);
    {
        // Immediate takes the write lock at the start, so two processes cannot both see the old
        // version and build the schema.
        SqliteTransaction transaction(*connection, SqliteTransaction::Kind::immediate);
        // Another process may have set the file up since the first look: decide again under the lock.
        const std::int64_t lockedVersion = connection->queryInt(QStringLiteral("PRAGMA user_version"));
        if (lockedVersion < current) {
            // The last argument is false for an empty file, where every table is created whole,
            // and true where tables may need new columns. The version is set in the same
            // transaction, so it cannot claim a schema that was not finished.
            createMissingSchema(*connection, *model, !tableNames(*connection).isEmpty() || lockedVersion != 0);
            connection->exec(QStringLiteral("PRAGMA user_version = %1").arg(current));
        }
        // Outside the version test, so a file already at the current version gets the table too.
        // Pruning reads it and must come after.
        connection->exec(
            QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (consumer TEXT PRIMARY KEY, changeId INTEGER NOT NULL)")
                .arg(quoted(historyCursorTable())));
        pruneHistory(*connection, QDateTime::currentMSecsSinceEpoch());
        transaction.commit();
    }
    auto store = std::make_shared<PersistentStore>(path, std::move(model), options, std::move(author));
    // After the commit, because the sweep begins its own transaction on this connection and SQLite
    // does not nest them.
    store->sweepExternalData(*connection);
    if (mainConnection)
        *mainConnection = std::move(connection);
    return store;
}

void PersistentStore::pruneHistory(SqliteConnection& connection, qint64 nowMSecs)
{
    // A row goes when it is past the retention time, not in the newest transaction, and not beyond
    // the slowest consumer: with cursors at 40 and 75, rows above 40 stay. With no cursors min()
    // is null, and the largest 64-bit integer lifts that limit.
    SqliteStatement statement = connection.prepare(
        QStringLiteral("DELETE FROM %1 WHERE timestamp < ?1 "
                       "AND transactionId < (SELECT max(transactionId) FROM %1) "
                       "AND changeId <= coalesce((SELECT min(changeId) FROM %2), 9223372036854775807)")
            .arg(quoted(historyTable()), quoted(historyCursorTable())));
    // The retention is in seconds and the timestamps in milliseconds, hence the factor of 1000.
    statement.bindInt(1, nowMSecs - kHistoryRetentionSeconds * 1000);
    statement.run();
}

void PersistentStore::sweepExternalData(SqliteConnection& connection) const
{
    // Tested first because taking the lock would create the folder.
    if (!QFileInfo(m_externalData->directory()).isDir())
        return;
    // Housekeeping only: a sweep that cannot run leaves the files for the next opening.
    try {
        // Every save that refers to a file holds this lock until it commits, so no reference can
        // appear while the sweep runs.
        ExternalDataStore::Lock lock(*m_externalData);
        QSet<QByteArray> referenced;
        // One read transaction for all the queries, so they see the same state of the file.
        SqliteTransaction snapshot(connection, SqliteTransaction::Kind::deferred);
        for (const auto& entity : m_model->entities()) {
            for (const auto& attribute : entity.attributes) {
                if (attribute.type != AttributeType::binaryData || !attribute.allowsExternalBinaryDataStorage)
                    continue;
                SqliteStatement statement
                    = connection.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE typeof(%1) = 'text'")
                                             .arg(quoted(attribute.name), quoted(entity.name)));
                while (statement.step()) {
                    QByteArray digest;
                    qint64 size = 0;
                    if (ExternalDataStore::parseReference(statement.columnText(0), &digest, &size))
                        referenced.insert(digest);
                }
            }
        }
        snapshot.commit();
        // Reached when every table was read in full. An error above skips the deletion, so an
        // incomplete set of references cannot cost a file that is in use.
        m_externalData->sweep(referenced, kSweepMinimumAgeSeconds);
    } catch (const ObjectStoreError&) {
    }
}
