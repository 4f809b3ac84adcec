#pragma once

#include "Platform/ObjectModel.h"
#include "Platform/SqliteDatabase.h"

#include <QByteArray>
#include <QString>

#include <QMutex>
#include <QSet>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Options of a store, set on its description before loading.
struct StoreOptions {
    bool historyTracking = false; // every save appends to the change history in its transaction
    bool remoteChangeNotification = false; // signal commits made by other connections or processes
    bool migrateAutomatically = false; // upgrade an older file in place
    bool inferMappingAutomatically = false; // derive the upgrade from the model (added tables/columns)
    // Where damaged stored values are reported (once each per process); default: the system log.
    std::function<void(const QString&)> log;
};

// Where a Binary Data attribute's bytes live when they are large: files beside the store, named by
// the SHA-256 of their content, so that fetching objects never reads them. The column then holds
// a reference text instead of the bytes.
class ExternalDataStore {
public:
    static constexpr qint64 kInlineLimit = 64 * 1024; // larger values go to a file

    explicit ExternalDataStore(const QString& directory);

    QString directory() const { return m_directory; }
    static QString reference(const QByteArray& sha256, qint64 size);
    // Digest and size from a reference; false for a text that is not one.
    static bool parseReference(const QString& reference, QByteArray* sha256, qint64* size);

    // A file of content whose digest is not known yet: its bytes are on their way to the disk, but
    // it has no name in the folder until `store` gives it one. Dropped unnamed.
    class StagedFile {
    public:
        StagedFile() = default;
        StagedFile(StagedFile&& other) noexcept;
        StagedFile& operator=(StagedFile&& other) noexcept;
        ~StagedFile();
        bool isOpen() const { return m_fd >= 0; }

    private:
        friend class ExternalDataStore;
        void close();
        int m_fd = -1;
        int m_openError = 0; // the errno that stopped staging
        QByteArray m_temporaryPath; // set where the file system has no unnamed files
    };

    // Starts writing the content, so that the disk works while the caller computes the digest. A
    // file that cannot be staged comes back closed, and `store` writes the content itself.
    StagedFile stage(const Blob& blob) const;
    // Makes sure the content is stored, durably, before a transaction refers to it; uses the staged
    // file when one is given and the content is not there yet.
    // A file already under the content's name is checked against the content in hand (or trusted,
    // for a blob that is the store's own unread file) and replaced when it differs. False when the
    // content's bytes are gone (a lazy blob whose file went missing or was damaged): nothing is
    // written then.
    bool store(const QByteArray& sha256, const Blob& blob, StagedFile staged) const;
    bool store(const QByteArray& sha256, const Blob& blob) const { return store(sha256, blob, StagedFile()); }
    // The content, checked against its digest; empty when missing or damaged. Any thread. Only a
    // regular file under the content's name is read (no link, FIFO or device), and only when it has
    // `expectedSize` bytes (any size when negative).
    QByteArray read(const QByteArray& sha256, qint64 expectedSize = -1) const;
    // Where content missing from the folder can still be had (a cloud mirror's server): `read`
    // asks it and keeps what it gives, when the digest matches. May change while the store is in
    // use; none removes it.
    using ContentSource = std::function<QByteArray(const QByteArray& sha256)>;
    void setMissingContentSource(ContentSource source) const;
    bool hasMissingContentSource() const;
    void remove(const QByteArray& sha256) const;
    bool contains(const QByteArray& sha256, qint64 size) const;
    // Removes content files that no row refers to, and staging files left by interrupted saves,
    // when they are older than `minimumAge` seconds; call under the lock. Returns how many.
    int sweep(const QSet<QByteArray>& referenced, qint64 minimumAge) const;
    // Reports a problem with one stored item once per process.
    void reportOnce(const QString& key, const QString& text) const;
    void setLog(std::function<void(const QString&)> log) { m_log = std::move(log); }

    // Serialises writers that add or drop files, across threads and processes.
    class Lock {
    public:
        explicit Lock(const ExternalDataStore& store);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        int m_fd = -1;
    };

private:
    QString pathFor(const QByteArray& sha256) const;
    QByteArray readFile(const QByteArray& sha256, qint64 expectedSize) const;
    void fetchMissing(const QByteArray& sha256) const;
    QString m_directory;
    std::function<void(const QString&)> m_log;
    mutable QMutex m_reportedMutex;
    mutable QSet<QString> m_reported;
    struct SourceSlot;
    std::shared_ptr<SourceSlot> m_source;
};

// A loaded store file: what every connection and context of a container shares.
class PersistentStore {
public:
    PersistentStore(QString path, ObjectModelPtr model, StoreOptions options, QString author);

    QString path() const { return m_path; }
    const ObjectModel& model() const { return *m_model; }
    const StoreOptions& options() const { return m_options; }
    // Identifies this process's container in the change history.
    QString author() const { return m_author; }
    std::shared_ptr<const ExternalDataStore> externalData() const { return m_externalData; }

    // A new connection set up for this store: WAL, foreign keys, full synchronisation.
    std::unique_ptr<SqliteConnection> openConnection() const;
    static void configure(SqliteConnection& connection);

    // Opens the file, creating, upgrading or refusing it; throws on a file that cannot be used.
    // Nothing is written to a file that is refused.
    static std::shared_ptr<PersistentStore> load(const QString& path, ObjectModelPtr model, StoreOptions options,
        QString author, std::unique_ptr<SqliteConnection>* mainConnection);

    // Binds a value in its column form; binary data inline.
    static void bindPlain(SqliteStatement& statement, int index, const AttributeValue& value);

    // Storage names.
    static QString quoted(const QString& identifier);
    static QString joinTable(
        const ObjectModel& model, const EntityDescription& entity, const RelationshipDescription& relationship);
    // Whether a relationship is kept as a key column of its entity's table (a to-one whose inverse is
    // to-many); to-many relationships with a to-many inverse are kept in a join table.
    static bool storesKeyColumn(const ObjectModel& model, const RelationshipDescription& relationship);
    static QString historyTable() { return QStringLiteral("ChangeHistory"); }
    // Consumers of the history that must see every change (a mirror) keep their position here, one
    // row per consumer: pruning never removes a change after the lowest position.
    static QString historyCursorTable() { return QStringLiteral("ChangeHistoryCursor"); }
    // How long the history keeps changes that no consumer holds. Readers of remote changes look
    // every second; one that missed pruned changes treats them as an unknown remote change.
    static constexpr qint64 kHistoryRetentionSeconds = 60 * 60;
    // Drops history older than the retention period, keeping the latest transaction and every
    // change a consumer has not passed. Runs inside the caller's write transaction.
    static void pruneHistory(SqliteConnection& connection, qint64 nowMSecs);
    // Page files younger than this may belong to a save still in progress: the sweep spares them.
    static constexpr qint64 kSweepMinimumAgeSeconds = 60;
    // Reports a damaged stored value once per process.
    void reportOnce(const QString& key, const QString& text) const { m_externalData->reportOnce(key, text); }
    // What a stored value that is not one (`what` says how) reads as: absent, or the required
    // attribute's default; reported once per process for the row with primary key `key`.
    AttributeValue damagedValue(const EntityDescription& entity, const AttributeDescription& attribute,
        std::int64_t key, const QString& what) const;
    // The value of a binary column: its bytes inline, or a blob read lazily from the external data
    // store when the column holds a reference (kept in `reference`). None when the referenced file
    // is gone and nothing can fetch it; `missingDigest` then names it.
    std::optional<Blob> storedBlob(
        const SqliteStatement& statement, int column, QString* reference, QByteArray* missingDigest) const;
    // The failure of every read and save of a container without a loaded store.
    static ObjectStoreError notLoadedError();

private:
    void sweepExternalData(SqliteConnection& connection) const;

    QString m_path;
    ObjectModelPtr m_model;
    StoreOptions m_options;
    QString m_author;
    std::shared_ptr<const ExternalDataStore> m_externalData;
};
