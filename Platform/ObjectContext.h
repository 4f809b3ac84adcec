#pragma once

#include "Platform/ManagedObject.h"
#include "Platform/ObjectModel.h"
#include "Platform/PersistentStore.h"
#include "Platform/SqliteDatabase.h"
#include "Platform/StoreNotifications.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

// Conditions of a fetch.
struct Predicate {
    enum class Kind { equalTo, in, equalToIgnoringCaseAndDiacritics };
    Kind kind = Kind::equalTo;
    QString attribute;
    QList<AttributeValue> values;

    static Predicate equalTo(const QString& attribute, AttributeValue value); // "attribute == %@"
    static Predicate in(const QString& attribute, QList<AttributeValue> values); // "attribute IN %@"
    static Predicate equalToIgnoringCaseAndDiacritics(const QString& attribute, const QString& text); // "==[cd]"
};

struct SortDescriptor {
    QString attribute;
    bool ascending = true;
};

struct FetchRequest {
    QString entityName;
    std::optional<Predicate> predicate;
    QList<SortDescriptor> sortDescriptors; // ties, and fetches without sorting, come in the store's order
    QStringList relationshipKeyPathsForPrefetching;
};

// How a save treats properties that another context changed in the meantime. A background
// context reads and saves inside one write transaction, so what it writes over is always the
// latest committed state and its save writes only the properties it changed: later writers win
// property by property under either policy.
enum class MergePolicy {
    error, // a conflicting save fails
    mergeByPropertyObjectTrump, // the saving context's changed properties win, property by property
};

// A scratch pad of objects over one store connection. The main context reads on the main thread;
// a background context lives for one piece of work, which `perform` runs on a worker thread over a
// fresh connection of its own while the caller awaits. A background context's fetches and its
// save form one write transaction, so it always works on the latest committed state.
class ObjectContext : public std::enable_shared_from_this<ObjectContext> {
public:
    enum class Kind { main, background };

    // `store` may be null: a context of a container without a loaded store, on which every fetch
    // and save fails.
    ObjectContext(std::shared_ptr<PersistentStore> store, Kind kind, SqliteConnection* mainConnection = nullptr);
    ~ObjectContext();
    ObjectContext(const ObjectContext&) = delete;
    ObjectContext& operator=(const ObjectContext&) = delete;

    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    void setMergePolicy(MergePolicy policy) { m_mergePolicy = policy; }
    bool automaticallyMergesChangesFromParent() const { return m_automaticallyMerges; }
    void setAutomaticallyMergesChangesFromParent(bool on) { m_automaticallyMerges = on; }
    Kind kind() const { return m_kind; }

    QList<ManagedObject*> fetch(const FetchRequest& request);
    ManagedObject* insertNewObject(const QString& entityName);
    // Deletes the object and applies its relationships' delete rules.
    void deleteObject(ManagedObject* object);
    bool hasChanges() const;
    // Writes every change in one transaction; throws the engine's error and stores nothing on failure.
    void save();
    // Forgets every object and unsaved change.
    void reset();
    // Brings unchanged objects up to date after another context's save.
    void mergeChanges(const ContextDidSaveInfo& info);

    // Runs `work(context)` on a worker thread with a new connection, while the caller awaits; the
    // work's exception, if any, is rethrown to the caller. The context stays alive until the work
    // is done, so the caller need not keep it.
    template <class Work> auto perform(Work work) -> QCoro::Task<std::invoke_result_t<Work, ObjectContext&>>;

private:
    friend class ManagedObject;

    struct EntityState {
        std::unordered_map<std::int64_t, ManagedObject*> byKey;
    };

    SqliteConnection& connection();
    void requireStore() const;
    void beginWorkIfNeeded();
    void openBackgroundConnection();
    void closeBackgroundConnection();

    int entityIndex(const QString& name) const;
    ManagedObject* registerRow(int entityIndex, SqliteStatement& statement, bool refresh);
    QString selectColumns(const EntityDescription& entity) const;
    ManagedObject* objectForKey(int entityIndex, std::int64_t key);
    void faultToMany(ManagedObject* object, int relationshipIndex);
    void prefetch(const QList<ManagedObject*>& objects, const QString& relationshipName);
    AttributeValue readValue(const EntityDescription& entity, const AttributeDescription& attribute,
        SqliteStatement& statement, int column, QString* storedReference) const;
    // Content for the external data store, written before the row that refers to it.
    struct PendingFile {
        QByteArray digest;
        Blob blob;
        ExternalDataStore::StagedFile staged;
        int parameter = 0; // where the reference is bound
        QString* reference = nullptr; // the reference as it will be stored
    };
    void bindValue(SqliteStatement& statement, int index, const AttributeDescription& attribute,
        const AttributeValue& value, QString* reference, std::vector<PendingFile>* toStore) const;
    void postDidSave(const ContextDidSaveInfo& info) const;

    // The phases of save(), in their order.
    struct SaveRun;
    void collectChanges(SaveRun& run) const;
    void storeFiles(SaveRun& run, SqliteStatement& statement);
    void writeInserts(SaveRun& run);
    void writeLateKeys(SaveRun& run);
    void writeUpdates(SaveRun& run);
    void writeLinks(SaveRun& run);
    void writeDeletes(SaveRun& run);
    ContextDidSaveInfo describeSave(const SaveRun& run) const;
    void recordHistory(SaveRun& run, const ContextDidSaveInfo& info);
    void markSaved(SaveRun& run);
    // A pending change of a many-to-many link, written at save.
    struct LinkChange {
        ManagedObject* source;
        int relationshipIndex;
        ManagedObject* target;
        bool added;
    };
    void recordLink(ManagedObject* source, int relationshipIndex, ManagedObject* target, bool added);
    void completeToMany(ManagedObject* owner, int relationshipIndex, const QList<ManagedObject*>& stored);

    std::shared_ptr<PersistentStore> m_store;
    Kind m_kind;
    SqliteConnection* m_mainConnection = nullptr;
    std::unique_ptr<SqliteConnection> m_backgroundConnection;
    std::unique_ptr<SqliteTransaction> m_transaction;
    QString m_name;
    MergePolicy m_mergePolicy = MergePolicy::error;
    bool m_automaticallyMerges = false;
    std::vector<std::unique_ptr<ManagedObject>> m_objects;
    std::vector<EntityState> m_entities;
    std::vector<LinkChange> m_linkChanges;
    std::vector<ManagedObject*> m_toOneChanges; // objects whose to-one targets were set
};

namespace detail {
template <class R> struct PerformOutcome {
    std::optional<R> value;
    std::exception_ptr error;
};
template <> struct PerformOutcome<void> {
    std::exception_ptr error;
};

template <class R> QCoro::Task<R> awaitOutcome(QFuture<std::shared_ptr<PerformOutcome<R>>> future)
{
    const std::shared_ptr<PerformOutcome<R>> outcome = co_await future;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*outcome->value);
}
} // namespace detail

// Not a coroutine itself, so that the work object is never part of a coroutine frame.
template <class Work> auto ObjectContext::perform(Work work) -> QCoro::Task<std::invoke_result_t<Work, ObjectContext&>>
{
    using R = std::invoke_result_t<Work, ObjectContext&>;
    using Outcome = detail::PerformOutcome<R>;
    QFuture<std::shared_ptr<Outcome>> future
        = QtConcurrent::run([self = shared_from_this(), this, work = std::move(work)]() mutable {
              auto outcome = std::make_shared<Outcome>();
              try {
                  openBackgroundConnection();
                  if constexpr (std::is_void_v<R>)
                      work(*this);
                  else
                      outcome->value = work(*this);
              } catch (...) {
                  outcome->error = std::current_exception();
              }
              closeBackgroundConnection();
              return outcome;
          });
    return detail::awaitOutcome<R>(std::move(future));
}
