#pragma once

#include "Platform/PersistentStore.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace pg {
class Connection;
struct Param;
} // namespace pg

// The two directions of mirroring one store file to its account, run by the mirror's own thread
// over a connection of its own to the file.
//
// Export: every local transaction of the change history, in order and once, becomes one server
// transaction with the next sequence number of the account, carrying the current values of the
// properties it changed (all of them for an insert) and a tombstone for each deletion. Page images
// go once per account, by their SHA-256. The first export of an installation to an account sends
// the whole library instead, in batches of bounded size, each its own server transaction; where
// the account holds a record already, the server's state wins over the library's except for what
// the library changed or deleted after the server's record was written. A record the server
// refuses is left out of its transaction, reported once, and sent again with a later export.
//
// Texts travel byte for byte: a text that the server's JSON cannot hold (one with a NUL character)
// goes encoded.
//
// Import: the records that changed on the server after this installation's last seen sequence are
// applied in one local transaction that also advances that sequence. The server keeps each record
// merged property by property in sequence order, so the last writer wins per property; a property
// changed here and not yet exported keeps the local value, which is exported later and then wins.
// Deletions win over edits. Image bytes are not fetched: the rows refer to them by digest, and the
// store asks for them when they are first read.
class MirrorSync {
public:
    static QString importContextName() { return QStringLiteral("CloudMirror.import"); }

    MirrorSync(std::shared_ptr<PersistentStore> store, SqliteConnection& local);

    // Connects the bookkeeping to the account behind `server`: a different account than last time
    // starts over (whole-library export, import from the start).
    void attach(pg::Connection& server, const QString& channel);
    QUuid installation() const { return m_installation; }

    // Whether this installation owes the account its library as a whole: decided when the file is
    // first mirrored or meets another account, from whether it holds rows then. No import runs
    // while it is owed.
    bool needsWholeLibraryExport();
    bool hasPendingExport();
    // Sends every pending local transaction; returns how many server transactions it committed.
    int exportPending(pg::Connection& server);
    // Applies what the other installations changed; returns how many local rows it changed. Does
    // nothing while the library is owed.
    int importChanges(pg::Connection& server);
    // Whether this file itself committed the server transaction of that sequence, which it then
    // forgets. The installation cannot tell: until a copy of the file is found out, the original
    // and the copy share it.
    bool takeOwnSequence(qint64 sequence) { return m_sentSequences.remove(sequence); }

private:
    struct EntityColumns;
    struct Outgoing;
    struct ImportRound;
    enum class Writing { together, oneByOne };

    int exportOnce(pg::Connection& server);
    // The phases of an export: the library as a whole while it is owed, the change history after
    // it, and the records refused before.
    int exportLibrary(pg::Connection& server);
    int exportHistory(pg::Connection& server);
    int exportRefused(pg::Connection& server);
    // One batch of the library from where the last one ended; false when none is left.
    bool readLibraryBatch(Outgoing& outgoing);
    // One local transaction after `cursor`; false when there is none.
    bool readLocalTransaction(qint64 cursor, Outgoing& outgoing, bool* onlyImported);
    // The server transaction of `outgoing`, with the records the server refuses left out and kept
    // for a later export; returns the last local change the server has for it.
    // Notes in `refused` what the server refused, when given.
    qint64 send(pg::Connection& server, Outgoing& outgoing, QList<QPair<QString, QString>>* refused = nullptr);
    qint64 sendOnce(
        pg::Connection& server, Outgoing& outgoing, Writing writing, QList<QPair<QString, QString>>* refused);
    // Drops from a library batch what the account holds already, keeping what this file changed
    // after the server's record was written.
    void yieldToServerState(pg::Connection& server, Outgoing& outgoing);
    void uploadAssets(pg::Connection& server, const Outgoing& outgoing);
    bool writeRecords(pg::Connection& server, const Outgoing& outgoing, const QList<pg::Param>& recordParams,
        Writing writing, QList<QPair<QString, QString>>* refused);
    // Adds the links of other records to the object at `key` of `target`, each record once.
    void addLinksTo(
        const EntityColumns& target, std::int64_t key, Outgoing& outgoing, QSet<QPair<QString, QString>>& added);
    void keepRefused(const QList<QPair<QString, QString>>& refused, const QString& reason);

    // Every property of one row (or the `only` ones), its relationships by the related objects' ids.
    QJsonObject recordOf(
        const EntityColumns& table, SqliteStatement& row, const QSet<QString>* only, Outgoing& outgoing);
    // The current row of an object, positioned on it; none when it is gone.
    std::optional<SqliteStatement> currentRow(const EntityColumns& table, const QString& id);

    // The phases of an import.
    void readIncoming(pg::Connection& server, qint64 seen, ImportRound& round);
    void readPendingLocalChanges(ImportRound& round);
    void applyRows(ImportRound& round);
    void applyLinks(ImportRound& round);
    void recordImportedHistory(const ImportRound& round);

    // Within a transaction of the caller's.
    void decideWholeLibraryExport();
    const EntityColumns* findColumns(const QString& entity) const;

    std::shared_ptr<PersistentStore> m_store;
    SqliteConnection& m_local;
    QUuid m_installation;
    QString m_channel;
    std::vector<std::shared_ptr<EntityColumns>> m_columns;
    std::vector<const EntityColumns*> m_libraryOrder;
    QSet<qint64> m_sentSequences;
};
