/*
 * Lends pooled connections to background reads and decodes the columns those reads meet. A lease
 * takes an idle connection or opens one, begins a transaction, and on destruction rolls back what
 * was not committed and returns the connection if there is room. The pool is shared between the
 * reader and its leases, so a read still running after the reader is gone keeps its store and
 * connections. The column decoders give nothing for NULL and pass unreadable values to the store's
 * damage report, which also supplies the fallback.
 */
#include "Platform/StoreReader.h"

#include <QDateTime>

#include <array>

namespace {

// Idle connections kept for later reads; more than this only while reads overlap.
constexpr std::size_t kIdleConnections = 2;

// The value of each hex digit, -1 for any other byte.
constexpr std::array<signed char, 256> kHexValues = [] {
    std::array<signed char, 256> values {};
    values.fill(-1);
    for (int c = 0; c < 10; ++c)
        values[static_cast<std::size_t>('0' + c)] = static_cast<signed char>(c);
    for (int c = 0; c < 6; ++c) {
        values[static_cast<std::size_t>('A' + c)] = static_cast<signed char>(10 + c);
        values[static_cast<std::size_t>('a' + c)] = static_cast<signed char>(10 + c);
    }
    return values;
}();

// The canonical 36-character form that the store writes, read without building a string; any
// other form goes to QUuid's own parser.
std::optional<QUuid> canonicalUuid(QByteArrayView text)
{
    // The length is tested first, which keeps every fixed index below within the text.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    // Where each byte's two digits start.
    static constexpr int kStarts[16] = { 0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34 };
    std::array<unsigned char, 16> bytes {};
    int invalid = 0;
    for (int i = 0; i < 16; ++i) {
        const int high = kHexValues[static_cast<unsigned char>(text[kStarts[i]])];
        const int low = kHexValues[static_cast<unsigned char>(text[kStarts[i] + 1])];
        // A bad digit is -1, whose sign bit survives every later OR, so one test after the loop
        // covers all 32 digits.
        invalid |= high | low;
        // For example, "3f" gives 3 and 15, and 3 << 4 | 15 is 63.
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(high << 4 | low);
    }
    if (invalid < 0)
        return std::nullopt;
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), 16));
}

} // namespace

struct StoreReader::Pool {
    // Set once by the reader's constructor and read without the lock; the mutex guards only
    // `idle`.
    std::shared_ptr<PersistentStore> store;
    QMutex mutex;
    std::vector<std::unique_ptr<SqliteConnection>> idle;
};

StoreReader::StoreReader(std::shared_ptr<PersistentStore> store)
    : m_pool(std::make_shared<Pool>())
{
    m_pool->store = std::move(store);
}

void StoreReader::openAhead()
{
    if (!m_pool->store)
        return;
    try {
        std::unique_ptr<SqliteConnection> connection = m_pool->store->openConnection();
        // Opening alone does not touch the file; this query makes the engine load the schema while
        // the connection is still private to this call.
        connection->queryInt(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        QMutexLocker locker(&m_pool->mutex);
        m_pool->idle.push_back(std::move(connection));
    } catch (const ObjectStoreError&) {
    }
}

StoreReader::Lease::Lease(std::shared_ptr<Pool> pool)
    : m_pool(std::move(pool))
{
    if (!m_pool->store)
        throw PersistentStore::notLoadedError();
    {
        // The lock ends with this block, so opening a new connection does not hold up other reads.
        // If BEGIN then throws, the destructor does not run and the connection is closed instead
        // of being pooled.
        QMutexLocker locker(&m_pool->mutex);
        if (!m_pool->idle.empty()) {
            m_connection = std::move(m_pool->idle.back());
            m_pool->idle.pop_back();
        }
    }
    if (!m_connection)
        m_connection = m_pool->store->openConnection();
    // The snapshot is taken by the first statement and held until the commit.
    m_connection->exec(QStringLiteral("BEGIN"));
}

const PersistentStore& StoreReader::Lease::store() const
{
    return *m_pool->store;
}

void StoreReader::Lease::commit()
{
    m_connection->exec(QStringLiteral("COMMIT"));
    // Set only once COMMIT has succeeded; if it throws, the destructor still sees a transaction to
    // roll back.
    m_committed = true;
}

StoreReader::Lease::~Lease()
{
    if (!m_connection)
        return;
    // The engine can end a transaction by itself after some errors, and a ROLLBACK would then
    // fail.
    if (!m_committed && m_connection->inTransaction()) {
        try {
            m_connection->exec(QStringLiteral("ROLLBACK"));
        } catch (...) {
            return; // a connection in an unknown state is not kept
        }
    }
    QMutexLocker locker(&m_pool->mutex);
    // When the pool is full, the connection stays in the lease and is closed with its members,
    // after the lock is released.
    if (m_pool->idle.size() < kIdleConnections)
        m_pool->idle.push_back(std::move(m_connection));
}

// Store and entity are held by reference and must outlive this object.
StoredColumns::StoredColumns(const PersistentStore& store, const EntityDescription& entity)
    : m_store(store)
    , m_entity(entity)
{
}

// A linear search by name, best done once before stepping through rows.
int StoredColumns::attributeIndex(const QString& name) const
{
    for (int i = 0; i < m_entity.attributes.size(); ++i) {
        if (m_entity.attributes[i].name == name)
            return i;
    }
    throw ObjectStoreError(QStringLiteral("The entity %1 has no attribute %2.").arg(m_entity.name, name));
}

AttributeValue StoredColumns::reportDamaged(int attribute, std::int64_t key, const QString& what) const
{
    return m_store.damagedValue(m_entity, m_entity.attributes[attribute], key, what);
}

std::optional<QString> StoredColumns::text(const SqliteStatement& statement, int column) const
{
    if (statement.isNull(column))
        return std::nullopt;
    const QByteArrayView utf8 = statement.columnUtf8(column);
    return QString::fromUtf8(utf8.data(), utf8.size());
}

std::optional<QUuid> StoredColumns::uuid(
    const SqliteStatement& statement, int column, int attribute, std::int64_t key) const
{
    if (statement.isNull(column))
        return std::nullopt;
    const QByteArrayView utf8 = statement.columnUtf8(column);
    if (const std::optional<QUuid> canonical = canonicalUuid(utf8))
        return canonical;
    // Other spellings, such as one in braces, are parsed here; text that cannot be parsed comes
    // back as the null identifier.
    const QUuid id = QUuid::fromString(QAnyStringView(utf8));
    if (id.isNull() && utf8 != QByteArrayView("00000000-0000-0000-0000-000000000000"))
        return damaged<QUuid>(attribute, key, QStringLiteral("an unreadable identifier"));
    return id;
}

std::optional<Decimal> StoredColumns::decimal(
    const SqliteStatement& statement, int column, int attribute, std::int64_t key) const
{
    if (statement.isNull(column))
        return std::nullopt;
    const QByteArrayView utf8 = statement.columnUtf8(column);
    const auto value = Decimal::fromString(std::string_view(utf8.data(), static_cast<std::size_t>(utf8.size())));
    // A text that parses to NaN is no usable amount either, so it is reported like one that does
    // not parse.
    if (!value || value->isNaN())
        return damaged<Decimal>(attribute, key, QStringLiteral("an unreadable amount"));
    return value;
}

std::optional<QDateTime> StoredColumns::date(const SqliteStatement& statement, int column) const
{
    if (statement.isNull(column))
        return std::nullopt;
    // The column holds milliseconds since 1970 in UTC: 1500 reads as one and a half seconds past
    // the epoch.
    return QDateTime::fromMSecsSinceEpoch(statement.columnInt(column), Qt::UTC);
}

std::optional<Blob> StoredColumns::blob(
    const SqliteStatement& statement, int column, int attribute, std::int64_t key) const
{
    if (statement.isNull(column))
        return std::nullopt;
    QString reference;
    QByteArray missing;
    if (std::optional<Blob> value = m_store.storedBlob(statement, column, &reference, &missing))
        return value;
    return damaged<Blob>(
        attribute, key, QStringLiteral("a missing data file (%1)").arg(QString::fromLatin1(missing.toHex())));
}
