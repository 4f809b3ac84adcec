/*
 * Opens one store for a container and keeps its view context in step with it. Loading sets up the
 * store, the main connection, an optional mirror and then a view context over them. From then on
 * changes arrive by two paths: did-save notices, and a check of the store file for commits by
 * other connections. That check is run by file watching and by a timer, and compares against a
 * position in m_dataVersion and m_lastHistoryChange that must be taken before a mirror starts.
 */
#include "Platform/PersistentContainer.h"

#include "Platform/CloudMirror.h"
#include "Platform/StoreNotificationCenter.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

// The author tag carries a fresh UUID, so two containers of the same name still tell their history
// rows apart. It is built from m_name because the parameter has been moved from.
PersistentContainer::PersistentContainer(QString name, ObjectModelPtr model, ContainerKind kind)
    : m_name(std::move(name))
    , m_model(std::move(model))
    , m_kind(kind)
    , m_author(m_name + u':' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
{
    // The default store file is named after the container: "Notes" gives Notes.sqlite in the
    // generic data folder.
    PersistentStoreDescription description;
    description.url = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/' + m_name
        + QStringLiteral(".sqlite");
    m_descriptions << description;
    // A context without a store keeps m_viewContext non-null before loading, though its fetches
    // and saves fail.
    m_viewContext = std::make_shared<ObjectContext>(nullptr, ObjectContext::Kind::main);
}

PersistentContainer::~PersistentContainer()
{
    // The mirror was given a reference to this container and goes first; the view context holds a
    // plain pointer to the main connection, so it is dropped before that connection.
    m_mirror.reset();
    m_viewContext.reset();
    m_mainConnection.reset();
}

// Calls completion once per description, with null for success. A failed description leaves no
// store behind, so the next is still tried; after a success the rest are refused.
void PersistentContainer::loadPersistentStores(
    const std::function<void(const PersistentStoreDescription&, const ObjectStoreError*)>& completion)
{
    for (const PersistentStoreDescription& description : m_descriptions) {
        if (m_store) {
            const ObjectStoreError error(QStringLiteral("This container keeps one store only."));
            completion(description, &error);
            continue;
        }
        try {
            std::unique_ptr<SqliteConnection> connection;
            m_store = PersistentStore::load(description.url, m_model, description.options, m_author, &connection);
            // Must be set before the remote position is noted, which queries through it.
            m_mainConnection = std::move(connection);
            // Where the remote-change watch starts, taken before the mirror's thread can import.
            if (description.options.remoteChangeNotification)
                noteRemoteChangePosition();
            if (isCloudMirroring()) {
                // Throwing here reaches the handler below, so a store that opened but cannot be
                // mirrored is given up as well.
                if (!description.cloudContainerIdentifier || !m_store->options().historyTracking)
                    throw ObjectStoreError(
                        QStringLiteral("Mirroring needs a cloud container identifier and history tracking."));
                m_mirror = std::make_unique<CloudMirror>(*this, m_store, *description.cloudContainerIdentifier);
            }
        } catch (const ObjectStoreError& error) {
            m_mirror.reset();
            m_mainConnection.reset();
            m_store.reset();
            completion(description, &error);
            continue;
        }
        // Replaces the storeless context, so a pointer taken before loading still refers to the
        // old one, and settings made on it are not carried over.
        m_viewContext = std::make_shared<ObjectContext>(m_store, ObjectContext::Kind::main, m_mainConnection.get());
        connect(&StoreNotificationCenter::defaultCenter(), &StoreNotificationCenter::contextDidSave, this,
            [this](const ContextDidSaveInfo& info) {
                if (m_mirror && info.storePath == m_store->path())
                    m_mirror->exportChanges();
                if (m_viewContext->automaticallyMergesChangesFromParent()) {
                    try {
                        m_viewContext->mergeChanges(info);
                    } catch (const ObjectStoreError&) {
                    }
                }
            });
        if (description.options.remoteChangeNotification)
            watchForRemoteChanges();
        completion(description, nullptr);
    }
}

QStringList PersistentContainer::persistentStores() const
{
    return m_store ? QStringList { m_store->path() } : QStringList();
}

// Shared ownership is required: perform() calls shared_from_this() to keep the context alive while
// it works.
std::shared_ptr<ObjectContext> PersistentContainer::newBackgroundContext() const
{
    return std::make_shared<ObjectContext>(m_store, ObjectContext::Kind::background);
}

namespace {

QString historyTable()
{
    return PersistentStore::quoted(PersistentStore::historyTable());
}

} // namespace

// data_version is only comparable between reads on the same connection, so both this and the later
// check use the main one. An empty history table gives 0, so a first change numbered 1 counts as
// new.
void PersistentContainer::noteRemoteChangePosition()
{
    try {
        m_dataVersion = m_mainConnection->queryInt(QStringLiteral("PRAGMA data_version"));
        if (m_store->options().historyTracking)
            m_lastHistoryChange = m_mainConnection->queryInt(
                QStringLiteral("SELECT coalesce(max(changeId), 0) FROM %1").arg(historyTable()));
    } catch (const ObjectStoreError&) {
    }
}

void PersistentContainer::watchForRemoteChanges()
{
    const QString path = m_store->path();
    m_watcher = new QFileSystemWatcher(this);
    // The folder is watched too, because the -wal file can appear later and a file that is removed
    // drops out of the watch; each event therefore adds the files again.
    m_watcher->addPath(QFileInfo(path).absolutePath());
    auto watchFiles = [this, path] {
        for (const QString& file : { path, path + QStringLiteral("-wal") }) {
            if (QFileInfo::exists(file) && !m_watcher->files().contains(file))
                m_watcher->addPath(file);
        }
    };
    watchFiles();
    auto schedule = [this, watchFiles] {
        watchFiles();
        // Folds a burst into one look: events at 0, 5 and 20 ms lead to a single check at about 25
        // ms.
        if (m_checkPending)
            return;
        m_checkPending = true;
        // A writer updates the shared index after its last log write, which the watch cannot see:
        // look a moment later.
        QTimer::singleShot(25, this, [this] {
            m_checkPending = false;
            checkForRemoteChanges();
        });
    };
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, schedule);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, schedule);
    // A slow look in any case, for changes the watch misses (a file replaced, a remote file system).
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, &PersistentContainer::checkForRemoteChanges);
    poll->start(1000);
}

void PersistentContainer::checkForRemoteChanges()
{
    if (!m_mainConnection)
        return;
    try {
        // The counter moves whenever another connection has committed to the file.
        const std::int64_t version = m_mainConnection->queryInt(QStringLiteral("PRAGMA data_version"));
        if (version == m_dataVersion)
            return;
        m_dataVersion = version;
        // Without history there is neither an author to compare nor a list of objects to merge, so
        // every move of the counter is announced.
        if (!m_store->options().historyTracking) {
            Q_EMIT remoteChange(m_store->path());
            StoreNotificationCenter::defaultCenter().postRemoteChange(m_store->path());
            return;
        }
        // Our own contexts' saves are announced by their did-save; only other authors count.
        SqliteStatement statement = m_mainConnection->prepare(QStringLiteral(
            "SELECT changeId, author, entity, objectKey, changeType FROM %1 WHERE changeId > ? ORDER BY changeId")
                                                                  .arg(historyTable()));
        statement.bindInt(1, m_lastHistoryChange);
        ContextDidSaveInfo merged;
        merged.storePath = m_store->path();
        // Changes pruned before this process saw them are changes all the same, of unknown objects.
        bool foreign = m_mainConnection->queryInt(
                           QStringLiteral("SELECT coalesce(min(changeId), 0) FROM %1").arg(historyTable()))
            > m_lastHistoryChange + 1;
        // With 10 as the last change seen and 12 as the oldest left, 12 > 11 shows that 11 was
        // pruned, so foreign starts out true.
        while (statement.step()) {
            // Advances past our own rows too, so they are not read again next time.
            m_lastHistoryChange = statement.columnInt(0);
            if (statement.columnText(1) == m_author)
                continue;
            foreign = true;
            const ChangedObject change { statement.columnText(2), statement.columnInt(3), std::nullopt };
            const QString type = statement.columnText(4);
            if (type == QLatin1String("delete"))
                merged.deleted << change;
            else if (type == QLatin1String("update"))
                merged.updated << change;
            else
                merged.inserted << change;
        }
        if (!foreign)
            return;
        // Merged before the announcement, so listeners find the view context already up to date.
        if (m_viewContext->automaticallyMergesChangesFromParent())
            m_viewContext->mergeChanges(merged);
        Q_EMIT remoteChange(m_store->path());
        StoreNotificationCenter::defaultCenter().postRemoteChange(m_store->path());
    } catch (const ObjectStoreError&) {
    }
}
