#pragma once

#include <QObject>
#include <QString>

#include <memory>

class PersistentContainer;
class PersistentStore;
class QThread;

namespace detail {
class CloudMirrorWorker;
}

// Mirrors one loaded store file to the account behind a libpq service, on a thread of its own.
// The local file stays the source of every read. Each set-up, import and export is announced
// twice through the store notification centre, as started and as ended, with the container as
// the notification's object. Local saves are exported as they commit; the other installations'
// changes are imported at set-up and, once the process registered for remote notifications, when
// the server announces them. When the server goes away the mirror reconnects with growing pauses;
// changes wait in the local history meanwhile.
class CloudMirror : public QObject {
    Q_OBJECT
public:
    // Sets the mirror up, synchronously as far as the server's schema goes, each statement bounded
    // in time. Throws ObjectStoreError when the store must not be mirrored to the service: a server
    // schema newer than this build, tables that belong to a role that could read other accounts'
    // rows, or a service that cannot be used at all. A server that cannot be reached or does not
    // answer in time, or that refuses the role, is no such error: the mirror keeps trying.
    CloudMirror(PersistentContainer& container, std::shared_ptr<PersistentStore> store, const QString& serviceName);
    ~CloudMirror() override;

    // Exports what the local history holds and the server has not seen. Any thread.
    void exportChanges();

private:
    std::unique_ptr<QThread> m_thread;
    detail::CloudMirrorWorker* m_worker = nullptr; // lives on m_thread
    std::shared_ptr<PersistentStore> m_store;
};
