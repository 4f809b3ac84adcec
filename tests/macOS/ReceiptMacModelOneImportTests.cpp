#include "tests/macOS/ModelTestSupport.h"

namespace {

// One import at a time, even when another one starts while the first asks its discard question:
// the question's event loop still serves the application (a second launch handing over a file).
class OneImport : public ModelFixture {
protected:
    void SetUp() override
    {
        // Two pages of a first file, two of a second.
        for (int height : { 600, 603, 606, 609 })
            recognizer->linesByHeight[height]
                = receiptLines(QStringLiteral("SHOP %1").arg(height), QStringLiteral("MILK"), QStringLiteral("2.49"));
    }
};

TEST_F(OneImport, NoImportStartsWhileAnotherAsksItsQuestion)
{
    const struct {
        const char* name;
        bool throughThePanel; // the first import comes from "Import Receipts…", else from importURLs
    } cases[] = { { "import of given files", false }, { "import chosen in the open panel", true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiptMacModel& m = startedModel();
        const QUrl first = writePDF(QStringLiteral("first.pdf"), { 200, 201 });
        const QUrl second = writePDF(QStringLiteral("second.pdf"), { 202, 203 });

        QList<int> pages;
        QList<bool> busyAtPage;
        recognizer->onPage = [&](int height) {
            if (pages.isEmpty() || pages.last() != height) {
                pages.append(height);
                busyAtPage.append(m.busy());
            }
        };
        QList<bool> busyChanges;
        QObject::connect(&m, &ReceiptMacModel::busyChanged, &m, [&] { busyChanges.append(m.busy()); });

        // The editor holds edits, so the first import asks; while it asks, the second arrives.
        m.setHasUnsavedEditorChanges(true);
        alerts->shown.clear();
        alerts->answers = { 1, 1 };
        std::optional<QCoro::Task<>> overlapping;
        bool arrived = false;
        alerts->whileShown = [&] {
            if (!std::exchange(arrived, true))
                overlapping.emplace(m.importURLs({ second }));
        };
        if (c.throughThePanel) {
            panels->openAnswer = { first };
            m.chooseImport();
        } else {
            blockingWait(m.importURLs({ first }));
        }
        waitUntil([&] { return busyChanges.size() >= 2 && !m.busy(); });
        ASSERT_TRUE(overlapping);
        blockingWait(std::move(*overlapping));
        alerts->whileShown = nullptr;

        // The first import ran alone and whole; the second found it under way and did nothing.
        EXPECT_EQ(pages, (QList<int> { 600, 603 }));
        EXPECT_EQ(busyAtPage, (QList<bool> { true, true }));
        EXPECT_EQ(busyChanges, (QList<bool> { true, false }));
        EXPECT_EQ(alerts->shown.size(), 1);
        EXPECT_EQ(m.documents().size(), 2);
        for (const ReceiptDocument& document : m.documents())
            blockingWait(store().deleteReceipt(document.id));
    }
}

} // namespace
