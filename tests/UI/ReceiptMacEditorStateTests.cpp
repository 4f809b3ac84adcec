/*
 * Checks the editor's state without widgets: a draft held beside the original it is compared with,
 * the two halves of a save, and a document that changes underneath. Edits go through editDraft,
 * and the host's callback hears when the dirty flag flips. beginSave hands out a request and
 * blocks further saves until finishSave brings the stored copy, or nothing after a failure. What
 * setDocument does depends on the stamp, on whether there are edits and on whether a save is
 * running.
 */
#include "Ostrabel/macOS/UI/ReceiptMacEditorState.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

ReceiptDocument storedReceipt()
{
    ReceiptDocument d;
    d.merchantName = QStringLiteral("Corner Shop");
    d.items = { item("Bread", 1, "2.50"), item("Milk", 2, "1.10") };
    // The stamp lies a minute back, so a copy that a test stamps with the current time is sure to
    // differ; two readings of the clock could fall in the same millisecond.
    d.updatedAt = QDateTime::currentDateTimeUtc().addSecs(-60);
    return d;
}

// The editor's state with a record of what the host heard.
struct Editor {
    explicit Editor(ReceiptDocument d = storedReceipt(), bool isNew = false)
        : reports(std::make_shared<std::vector<bool>>())
        , state(d, isNew, [r = reports](bool dirty) { r->push_back(dirty); })
    {
    }
    // Must stay declared before `state`: members are built in this order, and the callback given
    // to `state` copies this pointer.
    std::shared_ptr<std::vector<bool>> reports;
    ReceiptMacEditorState state;
};

// The later stamp is what makes the copy count as new; the merchant only shows which version the
// editor holds.
ReceiptDocument changedElsewhere(ReceiptDocument d, const char* merchant)
{
    d.merchantName = QString::fromUtf8(merchant);
    d.updatedAt = d.updatedAt.addSecs(30);
    return d;
}

TEST(ReceiptEditorState, StoredReceiptUntouchedIsCleanAndReportsNothing)
{
    Editor e;
    EXPECT_FALSE(e.state.isDirty());
    EXPECT_FALSE(e.state.canSave());
    EXPECT_FALSE(e.state.beginSave().has_value());
    EXPECT_TRUE(e.reports->empty());
}

TEST(ReceiptEditorState, NewReceiptCanBeSavedAtOnceWithoutBaseline)
{
    // A new receipt is dirty from the start, but the callback tells of flips only, so the host
    // hears nothing. The request has no baseline because no stored version exists to compare with.
    Editor e(storedReceipt(), true);
    EXPECT_TRUE(e.state.isDirty());
    EXPECT_TRUE(e.state.canSave());
    const auto request = e.state.beginSave();
    ASSERT_TRUE(request.has_value());
    EXPECT_FALSE(request->baseline.has_value());
    EXPECT_TRUE(e.reports->empty());
}

TEST(ReceiptEditorState, DirtyIsEqualityNotAnEditCounter)
{
    Editor e;
    e.state.editDraft([](ReceiptDocument& d) { d.merchantName = QStringLiteral("Corner Shop!"); });
    EXPECT_TRUE(e.state.isDirty());
    EXPECT_TRUE(e.state.canSave());
    e.state.editDraft([](ReceiptDocument& d) { d.merchantName = QStringLiteral("Corner Shop"); });
    EXPECT_FALSE(e.state.isDirty());
    EXPECT_FALSE(e.state.canSave());
    // One report for each flip: true when the "!" is added, false when the old name is back.
    EXPECT_EQ(*e.reports, (std::vector<bool> { true, false }));

    // Writing the value the draft already holds is no change and reports nothing.
    e.state.editDraft([](ReceiptDocument&) {});
    EXPECT_EQ(e.reports->size(), 2u);

    // The order of items counts.
    e.state.editDraft([](ReceiptDocument& d) { d.items.swapItemsAt(0, 1); });
    EXPECT_TRUE(e.state.isDirty());
}

TEST(ReceiptEditorState, SaveSendsBaselineAndTakesTheStoredCopy)
{
    Editor e;
    // The baseline is the stamp of the version the edits started from, read here before editing
    // and saving.
    const QDateTime baseline = e.state.original().updatedAt;
    e.state.editDraft([](ReceiptDocument& d) { d.merchantName = QStringLiteral("Edited"); });
    const auto request = e.state.beginSave();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->baseline, baseline);
    EXPECT_EQ(request->receipt.merchantName, QStringLiteral("Edited"));
    EXPECT_TRUE(e.state.isSaving());
    EXPECT_FALSE(e.state.canSave());
    EXPECT_FALSE(e.state.beginSave().has_value());

    // Typing goes on while the save runs; the stored copy replaces it.
    e.state.editDraft([](ReceiptDocument& d) { d.merchantName = QStringLiteral("Typed during save"); });
    ReceiptDocument stored = request->receipt;
    // The store's answer carries the sent receipt under a new stamp. It becomes both draft and
    // original, which is why the state is clean afterwards.
    stored.updatedAt = QDateTime::currentDateTimeUtc();
    e.state.finishSave(stored);
    EXPECT_EQ(e.state.draft(), stored);
    EXPECT_EQ(e.state.original(), stored);
    EXPECT_FALSE(e.state.isSaving());
    EXPECT_TRUE(e.state.isSaved());
    EXPECT_FALSE(e.state.isDirty());
    EXPECT_FALSE(e.reports->back());

    // The next edit clears the saved mark.
    e.state.editDraft([](ReceiptDocument& d) { d.notes = QStringLiteral("x"); });
    EXPECT_FALSE(e.state.isSaved());
}

TEST(ReceiptEditorState, FailedSaveChangesNothingButSaving)
{
    Editor e;
    e.state.editDraft([](ReceiptDocument& d) { d.merchantName = QStringLiteral("Edited"); });
    const ReceiptDocument draft = e.state.draft();
    ASSERT_TRUE(e.state.beginSave());
    // Copied after beginSave, so the comparison below covers just what finishSave reports. The
    // draft stays dirty throughout, hence no flip and no report.
    const auto reportsBefore = *e.reports;
    e.state.finishSave(std::nullopt);
    EXPECT_EQ(e.state.draft(), draft);
    EXPECT_FALSE(e.state.isSaving());
    EXPECT_FALSE(e.state.isSaved());
    EXPECT_TRUE(e.state.canSave());
    EXPECT_EQ(*e.reports, reportsBefore);
}

TEST(ReceiptEditorState, ChangeUnderneathWithoutEditsIsTakenSilently)
{
    Editor e;
    // With no edits to lose, the newer document replaces draft and original together and no banner
    // is needed.
    const ReceiptDocument newer = changedElsewhere(e.state.document(), "From the phone");
    e.state.setDocument(newer);
    EXPECT_EQ(e.state.draft(), newer);
    EXPECT_EQ(e.state.original(), newer);
    EXPECT_FALSE(e.state.isRemoteChanged());
    EXPECT_FALSE(e.state.isDirty());
}

TEST(ReceiptEditorState, ChangeUnderneathWithEditsShowsBannerUntilReload)
{
    Editor e;
    e.state.editDraft([](ReceiptDocument& d) { d.merchantName = QStringLiteral("My edit"); });
    // document() is the version last handed in, without the edit, so this is a newer sibling of
    // the stored receipt and not of the draft.
    const ReceiptDocument newer = changedElsewhere(e.state.document(), "From the phone");
    e.state.setDocument(newer);
    EXPECT_TRUE(e.state.isRemoteChanged());
    EXPECT_FALSE(e.state.canSave());
    EXPECT_EQ(e.state.draft().merchantName, QStringLiteral("My edit"));

    // Undoing the edit by hand leaves the banner and keeps saving off.
    e.state.editDraft([](ReceiptDocument& d) { d.merchantName = QStringLiteral("Corner Shop"); });
    EXPECT_FALSE(e.state.isDirty());
    EXPECT_TRUE(e.state.isRemoteChanged());
    EXPECT_FALSE(e.state.canSave());

    // The held-back version now becomes draft and original, and the edits are dropped.
    e.state.reloadReceipt();
    EXPECT_FALSE(e.state.isRemoteChanged());
    EXPECT_EQ(e.state.draft(), newer);
    EXPECT_EQ(e.state.original(), newer);
}

TEST(ReceiptEditorState, OnlyANewUpdatedAtCountsAsAChangeUnderneath)
{
    Editor e;
    e.state.editDraft([](ReceiptDocument& d) { d.merchantName = QStringLiteral("My edit"); });
    // The content differs but the stamp does not, so the copy is not taken for a change and the
    // edit survives.
    ReceiptDocument sameStamp = e.state.document();
    sameStamp.notes = QStringLiteral("reloaded copy");
    e.state.setDocument(sameStamp);
    EXPECT_FALSE(e.state.isRemoteChanged());
    EXPECT_EQ(e.state.draft().merchantName, QStringLiteral("My edit"));
}

TEST(ReceiptEditorState, ChangeWhileSavingIsIgnoredEvenWhenTheSaveFails)
{
    Editor e;
    e.state.editDraft([](ReceiptDocument& d) { d.merchantName = QStringLiteral("My edit"); });
    ASSERT_TRUE(e.state.beginSave());
    // While a save runs, a newer document is expected to be the echo of that save. It is not kept
    // for later either: after the failure there is still no banner and saving is possible again.
    e.state.setDocument(changedElsewhere(e.state.document(), "Model reload"));
    EXPECT_FALSE(e.state.isRemoteChanged());
    e.state.finishSave(std::nullopt);
    EXPECT_FALSE(e.state.isRemoteChanged());
    EXPECT_EQ(e.state.draft().merchantName, QStringLiteral("My edit"));
    EXPECT_TRUE(e.state.canSave());
}

TEST(ReceiptEditorState, SilentTakeOverAndReloadClearTheSavedMark)
{
    Editor e;
    e.state.editDraft([](ReceiptDocument& d) { d.merchantName = QStringLiteral("Edited"); });
    auto request = e.state.beginSave();
    ReceiptDocument stored = request->receipt;
    stored.updatedAt = QDateTime::currentDateTimeUtc();
    e.state.setDocument(stored); // the model's reload during its own save
    // The reload comes before the save's own answer. Since it was ignored while saving, finishSave
    // still sets the saved mark.
    e.state.finishSave(stored);
    ASSERT_TRUE(e.state.isSaved());
    // The state is clean after the save, so this later stamp is taken over silently and the mark
    // goes with it.
    e.state.setDocument(changedElsewhere(stored, "Phone"));
    EXPECT_FALSE(e.state.isSaved());
    EXPECT_EQ(e.state.draft().merchantName, QStringLiteral("Phone"));
}

TEST(ReceiptEditorState, DisappearingReportsFalseOnce)
{
    Editor e;
    e.state.editDraft([](ReceiptDocument& d) { d.merchantName = QStringLiteral("Edited"); });
    // The first call turns the reported state from true to false; the second finds it false
    // already and stays silent.
    e.state.disappear();
    e.state.disappear();
    EXPECT_EQ(*e.reports, (std::vector<bool> { true, false }));
}

} // namespace
