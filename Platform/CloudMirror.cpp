#include "Platform/CloudMirror.h"

#include "Platform/CloudMirrorSchema.h"
#include "Platform/CloudMirrorSync.h"
#include "Platform/CloudServices.h"
#include "Platform/PersistentContainer.h"
#include "Platform/PostgresConnection.h"
#include "Platform/Sha256.h"
#include "Platform/StoreNotificationCenter.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <optional>

namespace {

constexpr int kConnectTimeoutSeconds = cloudschema::kStatementTimeoutSeconds;
constexpr int kFirstRetryMs = 250;
constexpr int kLongestRetryMs = 8000;
// After a round that announcements started and that found nothing to import, the next such round
// waits this long from its start: announcements that name no change (a burst of them, say) cost
// a round per pause, while each real change is imported as soon as it is announced.
constexpr int kFruitlessAnnouncementPauseMs = 500;

// Fetches page images that a receiving installation has only by digest, when they are first read;
// from any thread, one at a time over a connection of its own.
class AssetSource {
public:
    explicit AssetSource(QString serviceName)
        : m_serviceName(std::move(serviceName))
    {
    }

    QByteArray fetch(const QByteArray& sha256)
    {
        QMutexLocker locker(&m_mutex);
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                if (!m_connection || !m_connection->isOk())
                    m_connection = pg::Connection::open(m_serviceName, kConnectTimeoutSeconds);
                const pg::Result result = m_connection->exec(
                    QStringLiteral("SELECT data FROM ostrabel.assets WHERE owner = current_user AND sha256 = $1"),
                    { pg::Param::bytes(sha256) }, true);
                if (result.rows() == 0)
                    return QByteArray();
                QByteArray bytes = result.bytes(0, 0);
                return sha256Digest(bytes) == sha256 ? bytes : QByteArray();
            } catch (const pg::Error&) {
                // A connection left over from before the server restarted fails once; try afresh.
                m_connection.reset();
            }
        }
        return QByteArray();
    }

private:
    QString m_serviceName;
    QMutex m_mutex;
    std::unique_ptr<pg::Connection> m_connection;
};

// The status line shows an event's error on one line: libpq's first line says what failed, the
// lines after it are hints.
QString oneLine(const QString& message)
{
    const QString first = message.section(u'\n', 0, 0).trimmed();
    return first.isEmpty() ? message.simplified() : first;
}

CloudMirroringEvent startedEvent(CloudMirroringEvent::Type type)
{
    CloudMirroringEvent event;
    event.type = type;
    return event;
}

CloudMirroringEvent endedEvent(CloudMirroringEvent::Type type, const std::optional<QString>& error)
{
    CloudMirroringEvent event;
    event.type = type;
    event.endDate = QDateTime::currentDateTimeUtc();
    event.succeeded = !error;
    if (error)
        event.error = oneLine(*error);
    return event;
}

} // namespace

namespace detail {

// Owns the server connection and the mirror's own connection to the store file; everything here
// runs on the mirror's thread.
class CloudMirrorWorker : public QObject {
public:
    CloudMirrorWorker(PersistentContainer* container, std::shared_ptr<PersistentStore> store, QString serviceName)
        : m_container(container)
        , m_store(std::move(store))
        , m_serviceName(std::move(serviceName))
    {
    }

    // Takes over the connection of the synchronous set-up (none when the server did not answer).
    void begin(std::unique_ptr<SqliteConnection> local, std::unique_ptr<MirrorSync> sync,
        std::unique_ptr<pg::Connection> connection, std::optional<QString> connectError)
    {
        m_local = std::move(local);
        m_sync = std::move(sync);
        m_retry = new QTimer(this);
        m_retry->setSingleShot(true);
        connect(m_retry, &QTimer::timeout, this, [this] {
            post(startedEvent(CloudMirroringEvent::Type::setup));
            setUp(nullptr, std::nullopt);
        });
        setUp(std::move(connection), connectError);
    }

    // Stops the statement that may be waiting on the server, so that the thread can end. Any thread.
    void interrupt()
    {
        std::shared_ptr<pg::CancelHandle> handle;
        {
            QMutexLocker locker(&m_cancelMutex);
            handle = m_cancelHandle;
        }
        if (handle)
            handle->cancel();
    }

    void requestExport()
    {
        if (m_exportQueued.exchange(true))
            return;
        QMetaObject::invokeMethod(this, [this] {
            m_exportQueued = false;
            if (m_connection)
                runExport();
        });
    }

    void requestSync()
    {
        QMetaObject::invokeMethod(this, [this] {
            if (!m_connection)
                return;
            runImport();
            if (m_connection)
                runExport();
        });
    }

    void enablePush()
    {
        QMetaObject::invokeMethod(this, [this] {
            if (m_pushEnabled)
                return;
            m_pushEnabled = true;
            if (!m_connection)
                return; // the set-up listens
            listen();
            // What came before listening is not announced any more.
            if (m_connection)
                runImport();
        });
    }

private:
    void post(const CloudMirroringEvent& event)
    {
        StoreNotificationCenter::defaultCenter().postCloudEvent(m_container, event);
        QPointer<PersistentContainer> container(m_container);
        QMetaObject::invokeMethod(m_container, [container, event] {
            if (container)
                Q_EMIT container->eventChanged(event);
        });
    }

    // The set-up event has been posted as started; this ends it.
    void setUp(std::unique_ptr<pg::Connection> connection, std::optional<QString> connectError)
    {
        std::optional<QString> error = connectError;
        try {
            if (!m_local) {
                m_local = m_store->openConnection();
                m_sync = std::make_unique<MirrorSync>(m_store, *m_local);
            }
            if (!connection && !error)
                connection = pg::Connection::open(m_serviceName, kConnectTimeoutSeconds);
            if (connection) {
                m_channel = cloudschema::migrate(*connection);
                m_sync->attach(*connection, m_channel);
            }
        } catch (const cloudschema::NewerSchemaError& newer) {
            // Mirroring stops for this process rather than writing to a format it does not know.
            refuse(newer.message());
            return;
        } catch (const cloudschema::UntrustedOwnerError& untrusted) {
            // Nor does the library go into tables that another account could read.
            refuse(untrusted.message());
            return;
        } catch (const pg::Error& failure) {
            error = failure.message();
        } catch (const ObjectStoreError& failure) {
            error = failure.message();
        }
        if (error || !connection) {
            post(endedEvent(CloudMirroringEvent::Type::setup, error));
            scheduleRetry();
            return;
        }
        m_connection = std::move(connection);
        {
            QMutexLocker locker(&m_cancelMutex);
            m_cancelHandle = m_connection->cancelHandle();
        }
        m_retryDelayMs = kFirstRetryMs;
        m_notifier = new QSocketNotifier(m_connection->socket(), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { readServer(); });
        if (m_pushEnabled)
            listen();
        if (!m_connection)
            return;
        post(endedEvent(CloudMirroringEvent::Type::setup, std::nullopt));
        runImport();
        if (m_connection)
            runExport();
    }

    // Mirroring stops for the rest of the process; the system log says why, once.
    void refuse(const QString& reason)
    {
        post(endedEvent(CloudMirroringEvent::Type::setup, reason));
        m_refused = true;
        // On the container's thread, where the store's other diagnostics are written.
        const std::function<void(const QString&)> log = m_store->options().log;
        if (log)
            QMetaObject::invokeMethod(
                m_container, [log, line = QStringLiteral("CloudMirror: ") + reason] { log(line); });
    }

    void listen()
    {
        try {
            m_connection->exec(QStringLiteral("LISTEN ") + m_connection->quoteIdentifier(m_channel));
        } catch (const pg::Error&) {
            lostConnection();
        }
    }

    void scheduleRetry()
    {
        if (m_refused)
            return;
        m_retry->start(m_retryDelayMs);
        m_retryDelayMs = std::min(m_retryDelayMs * 2, kLongestRetryMs);
    }

    void lostConnection()
    {
        if (m_notifier) {
            m_notifier->setEnabled(false);
            m_notifier->deleteLater();
            m_notifier = nullptr;
        }
        m_connection.reset();
        scheduleRetry();
    }

    // Any error ends the event; a broken connection also starts the reconnection.
    template <class Work> void runEvent(CloudMirroringEvent::Type type, Work work)
    {
        post(startedEvent(type));
        std::optional<QString> error;
        try {
            work();
        } catch (const pg::Error& failure) {
            error = failure.message();
        } catch (const ObjectStoreError& failure) {
            error = failure.message();
        }
        post(endedEvent(type, error));
        if (error && (!m_connection || !m_connection->isOk()))
            lostConnection();
        else if (error)
            scheduleRetryOfWork();
    }

    // A refused statement with the connection still up: try the whole round again later.
    void scheduleRetryOfWork()
    {
        QTimer::singleShot(m_retryDelayMs, this, [this] { requestSync(); });
        m_retryDelayMs = std::min(m_retryDelayMs * 2, kLongestRetryMs);
    }

    void runImport()
    {
        m_lastImportFound = false;
        // A library that has never been sent goes first: imported rows are not this installation's.
        bool owed = true;
        try {
            owed = m_sync->needsWholeLibraryExport();
        } catch (const ObjectStoreError&) {
        }
        if (owed) {
            runExport();
            try {
                owed = !m_connection || m_sync->needsWholeLibraryExport();
            } catch (const ObjectStoreError&) {
            }
            if (owed)
                return; // the failed export has its retry
        }
        runEvent(CloudMirroringEvent::Type::importing, [this] {
            m_lastImportFound = m_sync->importChanges(*m_connection) > 0;
            if (m_lastImportFound) {
                // The window reloads on the store's remote-change notification: announce it now.
                QPointer<PersistentContainer> container(m_container);
                QMetaObject::invokeMethod(m_container, [container] {
                    if (container)
                        container->checkForRemoteChangesNow();
                });
            }
        });
        if (m_connection)
            takeNotifications();
    }

    void runExport()
    {
        bool pending = false;
        try {
            pending = m_sync->hasPendingExport();
        } catch (const ObjectStoreError&) {
            pending = true; // the export reports it
        }
        if (!pending)
            return;
        const QUuid installation = m_sync->installation();
        runEvent(CloudMirroringEvent::Type::exporting, [this] { m_sync->exportPending(*m_connection); });
        if (!m_connection)
            return;
        takeNotifications();
        // A copied file that just became an installation of its own took the original's
        // announcements for its own: it catches up with them now.
        if (m_sync->installation() != installation)
            runImport();
    }

    void readServer()
    {
        if (!m_connection)
            return;
        if (!m_connection->consumeInput()) {
            lostConnection();
            return;
        }
        takeNotifications();
    }

    // Another file's export: import it. Our own exports come back too and are skipped, known by
    // their sequences: a copy of the file announces its exports under the same installation until
    // it is found out, and only a colliding local transaction finds it out.
    void takeNotifications()
    {
        bool foreign = false;
        for (const pg::Notification& notification : m_connection->takeNotifications()) {
            bool numbered = false;
            const qint64 sequence = notification.payload.section(u':', -1).toLongLong(&numbered);
            if (!numbered || !m_sync->takeOwnSequence(sequence))
                foreign = true;
        }
        if (foreign)
            scheduleAnnouncedImport();
    }

    // At most one round waits at a time, however many announcements arrive meanwhile; those that
    // arrive while a round runs get one more round after it.
    void scheduleAnnouncedImport()
    {
        if (m_announcedRoundRunning) {
            m_announcedAgain = true;
            return;
        }
        if (m_announcedImportPending)
            return;
        m_announcedImportPending = true;
        const qint64 wait
            = m_announcedRoundFruitless ? kFruitlessAnnouncementPauseMs - m_sinceAnnouncedImport.elapsed() : 0;
        QTimer::singleShot(std::max<qint64>(0, wait), this, [this] {
            m_announcedImportPending = false;
            if (!m_connection)
                return;
            m_sinceAnnouncedImport.start();
            m_announcedRoundRunning = true;
            runImport();
            m_announcedRoundRunning = false;
            m_announcedRoundFruitless = !m_lastImportFound;
            if (std::exchange(m_announcedAgain, false))
                scheduleAnnouncedImport();
        });
    }

    PersistentContainer* m_container;
    std::shared_ptr<PersistentStore> m_store;
    QString m_serviceName;
    QString m_channel;
    std::unique_ptr<SqliteConnection> m_local;
    std::unique_ptr<MirrorSync> m_sync;
    std::unique_ptr<pg::Connection> m_connection;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_retry = nullptr;
    int m_retryDelayMs = kFirstRetryMs;
    bool m_pushEnabled = false;
    bool m_refused = false;
    bool m_lastImportFound = false;
    bool m_announcedImportPending = false;
    bool m_announcedRoundRunning = false;
    bool m_announcedAgain = false;
    bool m_announcedRoundFruitless = false;
    QElapsedTimer m_sinceAnnouncedImport;
    std::atomic<bool> m_exportQueued { false };
    QMutex m_cancelMutex;
    std::shared_ptr<pg::CancelHandle> m_cancelHandle;
};

} // namespace detail

CloudMirror::CloudMirror(
    PersistentContainer& container, std::shared_ptr<PersistentStore> store, const QString& serviceName)
    : m_store(std::move(store))
{
    StoreNotificationCenter::defaultCenter().postCloudEvent(&container, startedEvent(CloudMirroringEvent::Type::setup));
    std::unique_ptr<pg::Connection> connection;
    std::optional<QString> connectError;
    try {
        connection = pg::Connection::open(serviceName, kConnectTimeoutSeconds);
        cloudschema::migrate(*connection);
    } catch (const cloudschema::NewerSchemaError& newer) {
        const CloudMirroringEvent ended = endedEvent(CloudMirroringEvent::Type::setup, newer.message());
        StoreNotificationCenter::defaultCenter().postCloudEvent(&container, ended);
        throw ObjectStoreError(newer.message());
    } catch (const cloudschema::UntrustedOwnerError& untrusted) {
        const CloudMirroringEvent ended = endedEvent(CloudMirroringEvent::Type::setup, untrusted.message());
        StoreNotificationCenter::defaultCenter().postCloudEvent(&container, ended);
        throw ObjectStoreError(untrusted.message());
    } catch (const pg::Error& error) {
        if (error.failure() == pg::Failure::other) {
            StoreNotificationCenter::defaultCenter().postCloudEvent(
                &container, endedEvent(CloudMirroringEvent::Type::setup, error.message()));
            throw ObjectStoreError(error.message());
        }
        // Not signed in, the server is away or too slow to answer: mirror once it answers.
        connection.reset();
        connectError = error.message();
    }

    // The first sync's decision is taken here, before the container can save: an error leaves it
    // to the mirror's thread, which reports it as the set-up's.
    std::unique_ptr<SqliteConnection> local;
    std::unique_ptr<MirrorSync> sync;
    try {
        local = m_store->openConnection();
        sync = std::make_unique<MirrorSync>(m_store, *local);
    } catch (const ObjectStoreError&) {
        sync.reset();
        local.reset();
    }

    auto source = std::make_shared<AssetSource>(serviceName);
    m_store->externalData()->setMissingContentSource(
        [source](const QByteArray& sha256) { return source->fetch(sha256); });

    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("CloudMirror"));
    m_worker = new detail::CloudMirrorWorker(&container, m_store, serviceName);
    m_worker->moveToThread(m_thread.get());
    connect(m_thread.get(), &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
    // Listening starts with the set-up when the process has registered already.
    cloud::RemoteNotifications& notifications = cloud::RemoteNotifications::shared();
    if (notifications.isRegistered())
        m_worker->enablePush();
    else
        connect(&notifications, &cloud::RemoteNotifications::registered, this, [this] { m_worker->enablePush(); });
    // libpq and SQLite connections may change threads between uses.
    auto* handOver = connection.release();
    auto* localHandOver = local.release();
    auto* syncHandOver = sync.release();
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, handOver, localHandOver, syncHandOver, connectError] {
        worker->begin(std::unique_ptr<SqliteConnection>(localHandOver), std::unique_ptr<MirrorSync>(syncHandOver),
            std::unique_ptr<pg::Connection>(handOver), connectError);
    });
}

CloudMirror::~CloudMirror()
{
    m_store->externalData()->setMissingContentSource(nullptr);
    // The worker is deleted once its thread ends: interrupt it first.
    m_worker->interrupt();
    m_thread->quit();
    m_thread->wait();
}

void CloudMirror::exportChanges()
{
    m_worker->requestExport();
}
