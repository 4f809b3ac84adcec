// A second installation in a process of its own, for the tests that kill one: opens the store at
// the given path mirrored to the given service, saves `count` receipts with pages of `pageKiB`,
// says "saved", then says "exported" or "failed" after each export until it is ended (at most a
// minute).
#include "tests/Cloud/CloudFixture.h"

#include "Platform/CloudServices.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 5) {
        std::fprintf(stderr, "usage: cloud_peer STORE SERVICE COUNT PAGE_KIB\n");
        return 2;
    }
    ReceiptStoreEnvironment environment;
    environment.storeFilePath = arguments[1];
    environment.defaults = std::make_shared<MemoryUserDefaults>();
    environment.log = [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); };
    environment.entitlement
        = [](const QString&) { return std::optional<QVariant>(QStringList { QStringLiteral("CloudKit") }); };
    ReceiptStore store(arguments[2], environment);
    cloud::registerForRemoteNotifications();
    QObject::connect(&StoreNotificationCenter::defaultCenter(), &StoreNotificationCenter::cloudEventChanged, &app,
        [](const StoreNotification& notification) {
            const auto event
                = notification.userInfo.value(cloudMirroringEventUserInfoKey()).value<CloudMirroringEvent>();
            if (event.type == CloudMirroringEvent::Type::exporting && event.endDate) {
                std::printf(event.succeeded ? "exported\n" : "failed\n");
                std::fflush(stdout);
            }
        });
    const int count = arguments[3].toInt();
    const qsizetype page = arguments[4].toLongLong() * 1024;
    for (int n = 0; n < count; ++n)
        blockingWait(store.save(receiptFrom(QStringLiteral("Peer %1").arg(n), page, 1000 + n)));
    std::printf("saved\n");
    std::fflush(stdout);
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    return app.exec();
}
