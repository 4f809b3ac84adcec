#pragma once

#include "Platform/ObjectContext.h"
#include "Platform/ObjectModel.h"
#include "Platform/PersistentStore.h"
#include "Platform/SqliteDatabase.h"
#include "Platform/StoreNotifications.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class CloudMirror;
class QFileSystemWatcher;

// Whether a container mirrors its store to a cloud database.
enum class ContainerKind { local, cloudMirroring };

// Where and how one store is opened.
struct PersistentStoreDescription {
    QString url; // the store file's path
    StoreOptions options;
    std::optional<QString> cloudContainerIdentifier; // mirroring only
};

// A named container of one store file: its main context, background contexts for writes, and
// the notification of changes that other connections or processes commit to the file.
class PersistentContainer : public QObject {
    Q_OBJECT
public:
    PersistentContainer(QString name, ObjectModelPtr model, ContainerKind kind = ContainerKind::local);
    ~PersistentContainer() override;

    QString name() const { return m_name; }
    ContainerKind kind() const { return m_kind; }
    bool isCloudMirroring() const { return m_kind == ContainerKind::cloudMirroring; }
    ObjectModelPtr model() const { return m_model; }

    // One description by default, for "<name>.sqlite" in the data location.
    QList<PersistentStoreDescription>& persistentStoreDescriptions() { return m_descriptions; }

    // Loads every described store before it returns, calling `completion` once per store with the
    // error, or null on success.
    void loadPersistentStores(
        const std::function<void(const PersistentStoreDescription&, const ObjectStoreError*)>& completion);
    // Paths of the stores that loaded.
    QStringList persistentStores() const;
    std::shared_ptr<PersistentStore> store() const { return m_store; }
    // The mirror of a mirroring container's loaded store; null otherwise.
    CloudMirror* mirror() const { return m_mirror.get(); }

    // Looks for changes that other connections committed, at once rather than when the file's
    // watch notices them (a mirror that has just imported). Main thread.
    void checkForRemoteChangesNow() { checkForRemoteChanges(); }

    // The main thread's context. Every read goes through it.
    ObjectContext& viewContext() { return *m_viewContext; }
    // A context for one write; run its work with `perform`.
    std::shared_ptr<ObjectContext> newBackgroundContext() const;

Q_SIGNALS:
    // Another connection or process committed changes to the store file.
    void remoteChange(const QString& storePath);
    // Mirroring progress; only a mirroring container emits it.
    void eventChanged(const CloudMirroringEvent& event);

private:
    void noteRemoteChangePosition();
    void watchForRemoteChanges();
    void checkForRemoteChanges();

    QString m_name;
    ObjectModelPtr m_model;
    ContainerKind m_kind;
    QString m_author;
    QList<PersistentStoreDescription> m_descriptions;
    std::shared_ptr<PersistentStore> m_store;
    std::unique_ptr<SqliteConnection> m_mainConnection;
    std::shared_ptr<ObjectContext> m_viewContext;
    std::unique_ptr<CloudMirror> m_mirror;
    QFileSystemWatcher* m_watcher = nullptr;
    bool m_checkPending = false;
    std::int64_t m_dataVersion = 0;
    std::int64_t m_lastHistoryChange = 0;
};
