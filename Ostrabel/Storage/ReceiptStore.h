#pragma once

#include "Ostrabel/Models/ExpenseReport.h"
#include "Ostrabel/Models/Folder.h"
#include "Ostrabel/Models/ReceiptDocument.h"
#include "Ostrabel/Models/Tag.h"
#include "Ostrabel/Storage/ReceiptDocumentMO.h"
#include "Platform/PersistentContainer.h"
#include "Platform/UserDefaults.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class StoreReader;

// What the store takes from its surroundings; every member has the application's own default.
struct ReceiptStoreEnvironment {
    std::optional<QString> storeFilePath; // default: <data location>/<bundle id>/Ostrabel.sqlite
    std::shared_ptr<UserDefaults> defaults; // default: UserDefaults::standard()
    std::function<void(const QString&)> log; // default: the system log
    std::function<std::optional<QVariant>(const QString&)> entitlement; // default: the process's own
    // The time a receipt save stamps, called on the writing thread; default: the system clock.
    std::function<QDateTime()> clock;
};

// The receipt library's one store: receipts, folders, tags and expense reports in a local object
// store, converted to and from records. Every operation starts on the main thread. Receipts are
// read off it, on a reading connection, each read in one transaction (a receipt always comes with
// all of its items and tags as one save left them); folders, tags and reports are read on the main
// context; each write runs on a background context of its own. The caller awaits every one.
// Errors are the object store's own, passed on unchanged.
class ReceiptStore {
public:
    // Opens the store at once (mirrored when the process is entitled to cloud services, else
    // local; local on the same file when the mirrored store fails to load).
    explicit ReceiptStore(const QString& cloudContainerIdentifier, ReceiptStoreEnvironment environment = {});
    ~ReceiptStore();
    ReceiptStore(const ReceiptStore&) = delete;
    ReceiptStore& operator=(const ReceiptStore&) = delete;

    // The container in use: whether a store loaded (`persistentStores()`), whether it mirrors,
    // and the object that posts its events.
    PersistentContainer& container() const { return *m_container; }
    QString cloudContainerIdentifier() const { return m_cloudContainerIdentifier; }
    QString storeFilePath() const { return m_storeFilePath; }

    // Whether receipts are kept: the user default when present, else true. Read at every call.
    bool historyEnabled() const;

    // Receipts. A save stamps `updatedAt` with the clock's time, or one millisecond (the stored
    // resolution) after the stored stamp when the clock is not past it, so that every save of a
    // receipt moves its `updatedAt` forward.
    QCoro::Task<> save(ReceiptDocument document);
    QCoro::Task<QList<ReceiptDocument>> loadAll();
    QCoro::Task<std::optional<ReceiptDocument>> load(QUuid id);
    QCoro::Task<> deleteReceipt(QUuid id);
    QCoro::Task<bool> checkCloudKitAvailable();

    // Folders, tags and expense reports.
    QCoro::Task<QList<Folder>> loadFolders();
    QCoro::Task<> save(Folder folder);
    QCoro::Task<QList<Tag>> loadTags();
    QCoro::Task<QUuid> ensureTag(QString name);
    QCoro::Task<QList<ExpenseReport>> loadExpenseReports();
    QCoro::Task<> save(ExpenseReport expenseReport);
    QCoro::Task<> removeReceiptFromReports(QUuid receiptId);

private:
    // Makes the receipt's tag set match `tagIds`: repeated ids count once, ids without a tag are
    // dropped.
    static void syncTags(ReceiptDocumentMO& document, const QList<QUuid>& tagIds, ObjectContext& context);

    static QCoro::Task<> finishedTask();
    void open();
    void configureViewContext();
    std::shared_ptr<ObjectContext> newWriteContext(MergePolicy policy, const QString& name) const;

    QString m_cloudContainerIdentifier;
    ReceiptStoreEnvironment m_environment;
    QString m_storeFilePath;
    ObjectModelPtr m_model;
    std::unique_ptr<PersistentContainer> m_container;
    std::unique_ptr<StoreReader> m_reader; // over the container's store
};
