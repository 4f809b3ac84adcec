#pragma once

#include "Platform/ObjectModel.h"
#include "Platform/PersistentStore.h"
#include "Platform/SqliteDatabase.h"

#include <QByteArrayView>
#include <QMutex>
#include <QString>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

// Reads of a loaded store that build values rather than managed objects, off the main thread.
// Each read runs on a worker thread over a connection that only reads use, inside one read
// transaction: in WAL mode it sees every change committed before it began and nothing of a save
// that commits while it runs, and it never waits for a writer nor holds one up. Reads may run
// side by side, each on a connection of its own; idle connections are kept for the next read.
class StoreReader {
public:
    // `store` may be null (a container without a loaded store): every read then fails as a
    // context's fetch does.
    explicit StoreReader(std::shared_ptr<PersistentStore> store);

    // Opens the first read's connection and reads the file's schema now, on the calling thread,
    // as the store itself is opened: the first read (the library at start-up) then starts at once.
    // A failure is left for that read to report.
    void openAhead();

    // Runs `work(connection, store)` on a worker thread inside one read transaction while the
    // caller awaits; its result, or its exception, comes back to the caller. The work shares
    // nothing with the caller's thread: capture values only.
    template <class Work>
    auto read(Work work) -> QCoro::Task<std::invoke_result_t<Work, SqliteConnection&, const PersistentStore&>>;

private:
    struct Pool;
    class Lease {
    public:
        explicit Lease(std::shared_ptr<Pool> pool);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        SqliteConnection& connection() { return *m_connection; }
        const PersistentStore& store() const;
        void commit();

    private:
        std::shared_ptr<Pool> m_pool;
        std::unique_ptr<SqliteConnection> m_connection;
        bool m_committed = false;
    };

    template <class R> struct Outcome {
        std::optional<R> value;
        std::exception_ptr error;
    };
    template <class R> static QCoro::Task<R> awaitOutcome(QFuture<std::shared_ptr<Outcome<R>>> future);

    std::shared_ptr<Pool> m_pool;
};

// Typed reads of one stored column, as a context reads it: a value that the file holds but that
// is not one (an unreadable identifier or amount, a page file that is gone) reads as absent, or
// as the attribute's default where it needs a value, and is reported once per process.
class StoredColumns {
public:
    StoredColumns(const PersistentStore& store, const EntityDescription& entity);

    // `attribute` is the attribute's index in the entity; `key` the row's, for the report.
    std::optional<QString> text(const SqliteStatement& statement, int column) const;
    std::optional<QUuid> uuid(const SqliteStatement& statement, int column, int attribute, std::int64_t key) const;
    std::optional<Decimal> decimal(const SqliteStatement& statement, int column, int attribute, std::int64_t key) const;
    std::optional<QDateTime> date(const SqliteStatement& statement, int column) const;
    std::optional<Blob> blob(const SqliteStatement& statement, int column, int attribute, std::int64_t key) const;
    // The index of an attribute by name; throws for a name the entity lacks.
    int attributeIndex(const QString& name) const;
    const EntityDescription& entity() const { return m_entity; }

    // The value that a damaged stored value reads as: absent, or the required attribute's default.
    template <class T> std::optional<T> damaged(int attribute, std::int64_t key, const QString& what) const
    {
        const AttributeValue fallback = reportDamaged(attribute, key, what);
        if (const T* value = std::get_if<T>(&fallback))
            return *value;
        return std::nullopt;
    }

private:
    AttributeValue reportDamaged(int attribute, std::int64_t key, const QString& what) const;

    const PersistentStore& m_store;
    const EntityDescription& m_entity;
};

template <class R> QCoro::Task<R> StoreReader::awaitOutcome(QFuture<std::shared_ptr<Outcome<R>>> future)
{
    const std::shared_ptr<Outcome<R>> outcome = co_await future;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->value);
}

// Not a coroutine itself, so that the work object is never part of a coroutine frame.
template <class Work>
auto StoreReader::read(Work work) -> QCoro::Task<std::invoke_result_t<Work, SqliteConnection&, const PersistentStore&>>
{
    using R = std::invoke_result_t<Work, SqliteConnection&, const PersistentStore&>;
    static_assert(!std::is_void_v<R>, "a read gives a value");
    QFuture<std::shared_ptr<Outcome<R>>> future = QtConcurrent::run([pool = m_pool, work = std::move(work)]() mutable {
        auto outcome = std::make_shared<Outcome<R>>();
        try {
            Lease lease(pool);
            outcome->value = work(lease.connection(), lease.store());
            lease.commit();
        } catch (...) {
            outcome->error = std::current_exception();
        }
        return outcome;
    });
    return awaitOutcome<R>(std::move(future));
}
