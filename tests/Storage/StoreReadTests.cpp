#include "tests/Storage/StoreFixture.h"

#include <QCoreApplication>
#include <QProcess>

namespace {

class StoreReadTest : public StoreFixture { };

// Each receipt as one save left it: its items are those of the same generation as its name.
void expectWhole(const QList<ReceiptDocument>& receipts)
{
    for (const ReceiptDocument& receipt : receipts) {
        const int generation = receipt.merchantName.mid(4).toInt();
        ASSERT_EQ(receipt.items.size(), 1 + generation % 7) << qPrintable(receipt.merchantName);
        for (const ReceiptItem& item : receipt.items)
            EXPECT_EQ(item.name, receipt.merchantName);
    }
}

// Another process rewrites every receipt over and over while this one reads the library: each
// read shows every receipt whole, and once the writer is done a read shows all it committed.
TEST_F(StoreReadTest, ReadsSeeOneCommittedStateWhileAnotherProcessWrites)
{
    constexpr int kReceipts = 10;
    constexpr int kRounds = 60;
    QProcess writer;
    writer.start(QCoreApplication::applicationDirPath() + QStringLiteral("/store_writer_peer"),
        { storePath(), QString::number(kReceipts), QString::number(kRounds) });
    ASSERT_TRUE(writer.waitForStarted());
    ASSERT_TRUE(writer.waitForReadyRead(60000));
    ASSERT_EQ(writer.readLine().trimmed(), QByteArray("ready"));

    int readsWhileWriting = 0;
    while (writer.state() == QProcess::Running) {
        const QList<ReceiptDocument> receipts = run(store().loadAll());
        ASSERT_EQ(receipts.size(), kReceipts);
        expectWhole(receipts);
        ++readsWhileWriting;
    }
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    EXPECT_EQ(writer.readAll().trimmed(), QByteArray("done"));
    EXPECT_GT(readsWhileWriting, 0);

    const QList<ReceiptDocument> last = run(store().loadAll());
    ASSERT_EQ(last.size(), kReceipts);
    expectWhole(last);
    for (const ReceiptDocument& receipt : last)
        EXPECT_EQ(receipt.merchantName, QStringLiteral("gen %1").arg(kRounds));
    for (const ReceiptDocument& receipt : last) {
        const std::optional<ReceiptDocument> one = run(store().load(receipt.id));
        ASSERT_TRUE(one);
        EXPECT_EQ(*one, receipt);
    }
}

} // namespace
