// A writer in a process of its own, for the tests of reads made while another process writes:
// saves RECEIPTS receipts into STORE and says "ready", then rewrites each of them ROUNDS times.
// Every save gives a receipt a new generation g: the merchant name "gen g" and 1 + g % 7 items,
// all named "gen g". Says "done" at the end.
#include "Ostrabel/Storage/ReceiptStore.h"
#include "Platform/BlockingWait.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

ReceiptDocument generation(ReceiptDocument document, int g)
{
    document.merchantName = QStringLiteral("gen %1").arg(g);
    document.items.clear();
    for (int i = 0; i < 1 + g % 7; ++i) {
        ReceiptItem item;
        item.name = document.merchantName;
        item.unitPrice = Decimal(i + 1);
        document.items.append(item);
    }
    return document;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: store_writer_peer STORE RECEIPTS ROUNDS\n");
        return 2;
    }
    ReceiptStoreEnvironment environment;
    environment.storeFilePath = arguments[1];
    environment.defaults = std::make_shared<MemoryUserDefaults>();
    environment.log = [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); };
    environment.entitlement = [](const QString&) { return std::optional<QVariant>(); };
    ReceiptStore store(QStringLiteral("iCloud.test"), environment);
    QList<ReceiptDocument> receipts(arguments[2].toInt());
    for (ReceiptDocument& receipt : receipts) {
        receipt.currencyCode = QStringLiteral("EUR");
        receipt = generation(receipt, 0);
        blockingWait(store.save(receipt));
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const int rounds = arguments[3].toInt();
    for (int g = 1; g <= rounds; ++g) {
        for (const ReceiptDocument& receipt : receipts)
            blockingWait(store.save(generation(receipt, g)));
    }
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}
