#pragma once

#include "Ostrabel/Storage/ReceiptStore.h"
#include "Platform/BlockingWait.h"
#include "Platform/CloudMirrorSchema.h"
#include "Platform/StoreNotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "tests/support/PostgresServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <functional>
#include <optional>

// Bytes that do not compress, like a photographed page.
inline QByteArray pageBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

inline ReceiptDocument receiptFrom(const QString& merchant, qsizetype imageSize = 0, quint32 seed = 1)
{
    ReceiptDocument receipt;
    receipt.merchantName = merchant;
    receipt.currencyCode = QStringLiteral("EUR");
    ReceiptItem milk;
    milk.name = QStringLiteral("Milk");
    milk.quantity = 2;
    milk.unitPrice = *Decimal::fromString("1.25");
    receipt.items << milk;
    receipt.recognizedTotal = *Decimal::fromString("2.50");
    if (imageSize > 0)
        receipt.sourceImageData = Blob(pageBytes(imageSize, seed));
    return receipt;
}

// The receipt with `id` among `receipts`, or none.
inline std::optional<ReceiptDocument> find(const QList<ReceiptDocument>& receipts, const QUuid& id)
{
    for (const ReceiptDocument& receipt : receipts) {
        if (receipt.id == id)
            return receipt;
    }
    return std::nullopt;
}

// Runs the event loop until `done` holds or `timeoutMs` pass; whether it holds.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// One test server with an account "iCloud.test" (role alice), and installations of that account as
// stores on files of their own, with every cloud event recorded.
class CloudFixture : public ::testing::Test {
protected:
    static inline const QString kService = QStringLiteral("iCloud.test");

    void SetUp() override
    {
        ASSERT_TRUE(m_server.ok()) << m_server.errors().toStdString();
        m_server.addAccount(kService, QStringLiteral("alice"), QStringLiteral("alice-Secret-1"));
        QObject::connect(&StoreNotificationCenter::defaultCenter(), &StoreNotificationCenter::cloudEventChanged,
            &m_receiver, [this](const StoreNotification& notification) {
                m_events.append({ notification.object.data(),
                    notification.userInfo.value(cloudMirroringEventUserInfoKey()).value<CloudMirroringEvent>() });
            });
        QObject::connect(&StoreNotificationCenter::defaultCenter(), &StoreNotificationCenter::storeRemoteChange,
            &m_receiver, [this](const QString& path) { m_remoteChanges << path; });
    }

    // The shared server's set-up: the administrator creates the mirror's schema before any account
    // connects, owned by `owner` (a role the administrator may become), else by the administrator.
    void createSchemaAsAdministrator(const QString& owner = QString())
    {
        auto admin = m_server.admin();
        if (!owner.isEmpty())
            admin->exec(QStringLiteral("SET ROLE ") + admin->quoteIdentifier(owner));
        admin->exec(cloudschema::administratorScript());
    }

    QString storePath(const QString& name) const
    {
        return m_dir.path() + u'/' + name + QStringLiteral("/Ostrabel.sqlite");
    }
    // Copies one installation's store file (with its WAL side files) to another name, as a backup
    // restored on a second machine would be. False when a file could not be copied.
    bool copyStoreFile(const QString& from, const QString& to) const
    {
        QDir().mkpath(QFileInfo(storePath(to)).absolutePath());
        for (const QString& suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") }) {
            if (QFileInfo::exists(storePath(from) + suffix)
                && !QFile::copy(storePath(from) + suffix, storePath(to) + suffix))
                return false;
        }
        return true;
    }

    std::unique_ptr<ReceiptStore> openStore(const QString& name, const QString& service = kService)
    {
        ReceiptStoreEnvironment environment;
        environment.storeFilePath = storePath(name);
        environment.defaults = std::make_shared<MemoryUserDefaults>();
        environment.log = [this](const QString& line) { m_log << line; };
        environment.entitlement
            = [](const QString&) { return std::optional<QVariant>(QStringList { QStringLiteral("CloudKit") }); };
        return std::make_unique<ReceiptStore>(service, environment);
    }

    struct Recorded {
        QObject* object;
        CloudMirroringEvent event;
    };

    QList<CloudMirroringEvent> eventsOf(const ReceiptStore& store, CloudMirroringEvent::Type type) const
    {
        QList<CloudMirroringEvent> found;
        for (const Recorded& recorded : m_events) {
            if (recorded.object == &store.container() && recorded.event.type == type)
                found << recorded.event;
        }
        return found;
    }

    // Waits for the store's next ended event of that type after the ones seen so far.
    bool waitForEnded(const ReceiptStore& store, CloudMirroringEvent::Type type, qsizetype after,
        CloudMirroringEvent* ended = nullptr)
    {
        return waitUntil([&] {
            qsizetype count = 0;
            for (const CloudMirroringEvent& event : eventsOf(store, type)) {
                if (event.endDate && ++count > after) {
                    if (ended)
                        *ended = event;
                    return true;
                }
            }
            return false;
        });
    }

    static qsizetype endedCount(const QList<CloudMirroringEvent>& events)
    {
        return std::count_if(
            events.begin(), events.end(), [](const CloudMirroringEvent& e) { return e.endDate.has_value(); });
    }

    template <class T> static T run(QCoro::Task<T>&& task) { return blockingWait(std::move(task)); }
    static void run(QCoro::Task<>&& task) { blockingWait(std::move(task)); }

    static QList<ReceiptDocument> receipts(ReceiptStore& store) { return blockingWait(store.loadAll()); }

    // Waits until the store's receipts satisfy `condition`.
    static bool waitForReceipts(
        ReceiptStore& store, const std::function<bool(const QList<ReceiptDocument>&)>& condition, int timeoutMs = 15000)
    {
        return waitUntil([&] { return condition(receipts(store)); }, timeoutMs);
    }

    PostgresServer m_server;
    QTemporaryDir m_dir;
    QObject m_receiver;
    QList<Recorded> m_events;
    QStringList m_remoteChanges;
    QStringList m_log;
};
