#pragma once

#include "Platform/PersistentStore.h"

#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>

namespace pg {
class Connection;
}

// The two directions of mirroring one store file to its account, run by the mirror's own thread
// over a connection of its own to the file.
//
// Export: every local transaction of the change history, in order and once, becomes one server
// transaction with the next sequence number of the account, carrying the current values of the
// properties it changed (all of them for an insert) and a tombstone for each deletion. Page images
// go once per account, by their SHA-256. The first export of an installation to an account sends
// the whole library instead, as one transaction.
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
    int exportOnce(pg::Connection& server);
    // Within a transaction of the caller's.
    void decideWholeLibraryExport();
    struct EntityColumns;
    const EntityColumns& columns(const QString& entity) const;

    std::shared_ptr<PersistentStore> m_store;
    SqliteConnection& m_local;
    QUuid m_installation;
    QString m_channel;
    std::vector<std::shared_ptr<EntityColumns>> m_columns;
    QSet<qint64> m_sentSequences;
};
