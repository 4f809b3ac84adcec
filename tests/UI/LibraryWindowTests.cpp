/*
 * Drives the whole application window over a real store and checks that commands, sidebar, list,
 * detail column, sheets and alerts agree with the model. Tests change state through widgets or
 * directly on `library` and read the effect on the other side. Questions and save panels are
 * answered by the scripted `alerts` and `panels`; `recognizer` supplies lines by image height, and
 * its `onPage` callback lets a test act in the middle of an import. `library` is set when the
 * application builds its model, so it is null before that. Effects that come through the event
 * loop are awaited before they are checked.
 */
#include "tests/UI/LibraryWindowFixture.h"

#include "Ostrabel/Models/PreferenceKeys.h"
#include "Platform/SqliteDatabase.h"
#include "Platform/StoreNotificationCenter.h"
#include "Shared/macOS/MacLifecycleDelegate.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>

namespace {

// The state of every command and toolbar item, in one comparable line.
struct Commands {
    // All nine flags are bools filled in by position, here, in commandsOf and in the tests'
    // expected values. A flag that is added or moved in one place only can still compile and then
    // compares the wrong controls.
    bool importCommand, newCommand, exportCommand;
    bool importItem, newItem, settingsItem, reloadItem, exportItem, deleteItem;
    bool operator==(const Commands&) const = default;
};

// Takes a snapshot at the moment of the call, the three application commands first, then the six
// toolbar controls. To see the state during an import it has to be called from inside the page
// callback.
Commands commandsOf(OstrabelMacApp& app)
{
    ReceiptMacView& view = app.libraryView();
    return { app.importCommand()->isEnabled(), app.newReceiptCommand()->isEnabled(), app.exportCommand()->isEnabled(),
        view.importAction()->isEnabled(), view.newReceiptAction()->isEnabled(), view.settingsAction()->isEnabled(),
        view.reloadAction()->isEnabled(), view.exportButton()->isEnabled(), view.deleteAction()->isEnabled() };
}

// Lets GoogleTest print a failed comparison readably, commands before the space and toolbar items
// after it: a ready library with nothing selected prints as "110 111100". It is found through the
// namespace of Commands, so the two have to stay together.
std::ostream& operator<<(std::ostream& out, const Commands& c)
{
    return out << c.importCommand << c.newCommand << c.exportCommand << ' ' << c.importItem << c.newItem
               << c.settingsItem << c.reloadItem << c.exportItem << c.deleteItem;
}

// Builds a text/uri-list body in which `unreadable` is always the second entry: two URLs give
// first, unreadable, second. Each entry ends in CR LF, as the format asks. `urls` must not be
// empty, since its first element is taken without a check.
QByteArray uriList(const QList<QUrl>& urls, const QByteArray& unreadable)
{
    QByteArray list = urls.at(0).toEncoded() + "\r\n" + unreadable + "\r\n";
    for (qsizetype i = 1; i < urls.size(); ++i)
        list += urls.at(i).toEncoded() + "\r\n";
    return list;
}

} // namespace

TEST_F(LibraryWindowTest, TheMainWindowHasItsTitleSizesAndColumns)
{
    makeApp();
    QMainWindow& main = window();
    EXPECT_EQ(main.objectName(), QStringLiteral("main"));
    EXPECT_EQ(main.windowTitle(), QStringLiteral("Ostrabel"));
    EXPECT_EQ(main.size(), QSize(1380, 860));
    EXPECT_EQ(main.minimumSize(), QSize(1080, 680));
    const QList<int> widths = view().splitter()->sizes();
    // Stops the test here if the number differs, because the checks below index all three columns.
    ASSERT_EQ(widths.size(), 3);
    EXPECT_GE(widths[0], 200);
    EXPECT_LE(widths[0], 300);
    EXPECT_GE(widths[1], 300);
    EXPECT_LE(widths[1], 460);
    // The detail column gets what is left. Even with the other two at their upper bounds of 300
    // and 460, that is 1380 - 760 = 620, less the splitter handles.
    EXPECT_GT(widths[2], widths[1]);
    EXPECT_EQ(
        view().listColumn()->searchField()->placeholderText(), QStringLiteral("Search merchants, items, tags, notes"));
    EXPECT_EQ(view().listColumn()->sortPicker()->count(), 5);
    EXPECT_EQ(view().listColumn()->sortPicker()->itemText(0), QStringLiteral("Newest First"));
    // The picker keeps its fixed width, so every title has to fit in it uncut.
    const QComboBox* sort = view().listColumn()->sortPicker();
    EXPECT_LE(sort->sizeHint().width(), sort->width()) << "a sort title is cut off";
    saveScreenshot(main, QStringLiteral("main-window-empty"));
}

// Before start-up, ready, with a selection and during an import: what is enabled, and a disabled
// command does not fire by its shortcut either.
TEST_F(LibraryWindowTest, CommandsAndToolbarFollowReadyBusyAndSelection)
{
    // The window is built but not shown, so the model has not started; show() further down starts
    // it.
    makeApp(false);
    // Not started yet: only Settings….
    EXPECT_EQ(commandsOf(*app), (Commands { false, false, false, false, false, true, false, false, false }));
    app->show();
    waitUntil([this] { return library->ready(); });
    // Ready but with nothing selected: both export controls and Delete stay off, as they act on a
    // selection.
    EXPECT_EQ(commandsOf(*app), (Commands { true, true, false, true, true, true, true, false, false }));
    // The shortcut is pressed while Export is disabled and must open no save panel. The same key
    // press further down, with a receipt selected, shows that the shortcut does work.
    QTest::keyClick(&window(), Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(panels->saved.isEmpty());

    const ReceiptDocument stored = addReceipt(QStringLiteral("Corner Shop"));
    library->updateSelection({ stored.id });
    EXPECT_EQ(commandsOf(*app), (Commands { true, true, true, true, true, true, true, true, true }));
    // Ctrl+E exports the selection in the preferred format as stored now.
    defaults->setValue(QString::fromLatin1(PreferenceKeys::exportDefaultFormat), QStringLiteral("text"));
    QTest::keyClick(&window(), Qt::Key_E, Qt::ControlModifier);
    ASSERT_EQ(panels->saved.size(), 1);
    EXPECT_EQ(panels->saved.first().contentType, QStringLiteral("text/plain"));

    // An empty optional means that the page callback never ran, which the ASSERT after the import
    // turns into a failure instead of comparing a snapshot nobody took.
    std::optional<Commands> duringImport;
    // Both flags start with the value that fails the checks below, so these pass only once the
    // callback has set them.
    bool dropAccepted = true;
    bool processingShown = false;
    // The recogniser looks its lines up by image height, so the page has to be written 500 high to
    // be read as this bakery receipt.
    recognizer->linesByHeight.insert(
        500, receiptLines(QStringLiteral("Bakery"), QStringLiteral("Bread"), QStringLiteral("3.20")));
    recognizer->onPage = [&](int) {
        // Only the first call counts. `duringImport` is set before anything else happens, because
        // saveScreenshot runs the event loop and the callback could be entered again from there.
        if (duringImport)
            return;
        duringImport = commandsOf(*app);
        dropAccepted = view().drop(writeImage(QStringLiteral("late.png"), 500).toEncoded());
        processingShown = view().listColumn()->progressRow()->isVisibleTo(&view());
        saveScreenshot(window(), QStringLiteral("main-window-importing"));
    };
    blockingWait(library->importURLs({ writeImage(QStringLiteral("page.png"), 500) }));
    ASSERT_TRUE(duringImport);
    // Export and Delete are off although a receipt was selected before the import began; Settings
    // and Reload are the only controls that stay on.
    EXPECT_EQ(*duringImport, (Commands { false, false, false, false, false, true, true, false, false }));
    EXPECT_FALSE(dropAccepted);
    EXPECT_TRUE(processingShown);
    EXPECT_FALSE(view().listColumn()->progressRow()->isVisibleTo(&view()));
}

// Carries one receipt's unsaved edits through a folder, a tag and a report row in turn. Each step
// starts from the filter the one before it left, so the order of the steps matters.
TEST_F(LibraryWindowTest, SidebarRowsSetTheFilterAndOnlyAReportAsksFirst)
{
    makeApp();
    const ReceiptDocument a = addReceipt(QStringLiteral("Alpha"));
    const ReceiptDocument b = addReceipt(QStringLiteral("Beta"));
    // addFolder takes no argument and works with the name set on the model, so the name has to
    // come first. Tags and reports go the same way.
    library->setNewFolderName(QStringLiteral("Travel"));
    blockingWait(library->addFolder());
    library->setNewTagName(QStringLiteral("milk run"));
    blockingWait(library->addTag());
    // Both receipts are selected before the report is created, as the report takes its receipts
    // from the selection. The "2 receipts" and the selection of both near the end depend on this
    // line.
    library->updateSelection({ a.id, b.id });
    library->setNewReportName(QStringLiteral("March"));
    blockingWait(library->createReport());
    const Folder folder = library->folders().first();
    const Tag tag = library->tags().first();
    const ExpenseReport report = library->reports().first();

    LibrarySidebar& sidebar = *view().sidebar();
    QStringList rows;
    for (int i = 0; i < sidebar.list()->count(); ++i)
        rows << sidebar.list()->item(i)->text();
    // Section titles are list rows too, and so is the textless row ahead of the last entry; code
    // that counts or indexes rows has to reckon with them.
    EXPECT_EQ(rows,
        QStringList({ "Library", "All Receipts", "Travel", "Tags", "milk run", "Expense Reports", "March", "",
            "Manage Folders & Tags…" }));
    ReceiptListColumn& list = *view().listColumn();
    // Creating the report has also made it the current filter, and the list's title follows.
    EXPECT_EQ(list.titleLabel()->text(), QStringLiteral("March"));

    // One receipt with unsaved edits: folder and tag rows ask nothing and keep the selection.
    library->updateSelection({ a.id });
    ASSERT_NE(view().detailColumn()->editor(), nullptr);
    // The draft is changed through the editor's state instead of by typing; that alone makes the
    // model report unsaved changes.
    view().detailColumn()->editor()->state().editDraft(
        [](ReceiptDocument& d) { d.merchantName = QStringLiteral("Alpha 2"); });
    ASSERT_TRUE(library->hasUnsavedEditorChanges());
    sidebar.activate(sidebar.row(LibrarySidebar::RowKind::folder, folder.id));
    EXPECT_EQ(library->folder(), folder.id);
    EXPECT_EQ(library->reportID(), std::nullopt);
    EXPECT_EQ(list.titleLabel()->text(), QStringLiteral("Travel"));
    const QColor accent = view().palette().color(QPalette::Highlight);
    EXPECT_EQ(sidebar.row(LibrarySidebar::RowKind::folder, folder.id)->foreground().color(), accent);
    // A tag replaces the folder filter instead of narrowing it. The title then falls back to
    // "Receipts", since a tag's name is not shown there.
    sidebar.activate(sidebar.row(LibrarySidebar::RowKind::tag, tag.id));
    EXPECT_EQ(library->tag(), tag.id);
    EXPECT_EQ(library->folder(), std::nullopt);
    EXPECT_EQ(list.titleLabel()->text(), QStringLiteral("Receipts"));
    // The folder row has to lose the accent colour once the tag is active, or two rows would look
    // chosen while only one filter applies.
    EXPECT_NE(sidebar.row(LibrarySidebar::RowKind::folder, folder.id)->foreground().color(), accent);
    EXPECT_TRUE(alerts->shown.isEmpty());
    EXPECT_EQ(library->selection(), QSet<QUuid>({ a.id }));
    // No receipt carries the tag, so the list is empty while Alpha is still selected and its edits
    // are still held: a selection may name a receipt that the filter hides.
    EXPECT_EQ(list.countLabel()->text(), QStringLiteral("0 receipts"));

    // The report row asks; "Cancel" changes nothing, "Discard" filters and selects its receipts.
    alerts->answers = { 0 };
    sidebar.activate(sidebar.row(LibrarySidebar::RowKind::report, report.id));
    EXPECT_EQ(alerts->shown.last().message, QStringLiteral("Discard unsaved edits?"));
    // The filter must still be the tag at this point. Had the report row switched the filter
    // before asking, "Cancel" would leave the list and the selection out of step.
    EXPECT_EQ(library->tag(), tag.id);
    EXPECT_EQ(library->selection(), QSet<QUuid>({ a.id }));
    EXPECT_TRUE(library->hasUnsavedEditorChanges());
    alerts->answers = { 1 };
    sidebar.activate(sidebar.row(LibrarySidebar::RowKind::report, report.id));
    EXPECT_EQ(library->reportID(), report.id);
    EXPECT_EQ(library->tag(), std::nullopt);
    EXPECT_EQ(library->selection(), QSet<QUuid>({ a.id, b.id }));
    EXPECT_EQ(list.countLabel()->text(), QStringLiteral("2 receipts"));

    // The edits were discarded with the previous step, so there is nothing left to ask about and
    // no further answer is scripted.
    sidebar.activate(sidebar.row(LibrarySidebar::RowKind::allReceipts));
    EXPECT_EQ(library->reportID(), std::nullopt);
    EXPECT_EQ(list.titleLabel()->text(), QStringLiteral("Receipts"));
    sidebar.activate(sidebar.row(LibrarySidebar::RowKind::manage));
    ASSERT_TRUE(view().showOrganizer());
    EXPECT_EQ(sidebar.statusLabel()->text(), QStringLiteral("Stored on this Mac. iCloud is unavailable."));
}

// The detail column: the placeholder's titles and buttons, and the editor's identity.
TEST_F(LibraryWindowTest, DetailShowsThePlaceholderOrOneEditorPerIdentity)
{
    makeApp();
    ReceiptDetailColumn& detail = *view().detailColumn();
    EXPECT_EQ(detail.placeholderTitle()->text(), QStringLiteral("Select a receipt"));
    // isVisibleTo asks whether the button would show within the column, whatever the state of the
    // window around it.
    EXPECT_FALSE(detail.exportCsvButton()->isVisibleTo(&detail));
    EXPECT_TRUE(detail.importButton()->isEnabled());

    const ReceiptDocument a = addReceipt(QStringLiteral("Alpha"));
    const ReceiptDocument b = addReceipt(QStringLiteral("Beta"));
    library->updateSelection({ a.id, b.id });
    EXPECT_EQ(detail.editor(), nullptr);
    EXPECT_EQ(detail.placeholderTitle()->text(), QStringLiteral("Multiple receipts selected"));
    EXPECT_TRUE(detail.exportCsvButton()->isVisibleTo(&detail));
    EXPECT_TRUE(detail.exportPdfButton()->isEnabled());
    // One id that names no loaded receipt is no editor either.
    library->setSelection({ QUuid::createUuid() });
    // The title depends on whether the selection is empty and not on how many receipts it names,
    // so one unknown id reads like several receipts.
    EXPECT_EQ(detail.placeholderTitle()->text(), QStringLiteral("Multiple receipts selected"));

    library->updateSelection({ a.id });
    ReceiptMacEditor* editor = detail.editor();
    ASSERT_NE(editor, nullptr);
    // The identity is the receipt's id followed by the model's editor revision, both without
    // braces and in capitals, so a change in either gives a different identity.
    EXPECT_EQ(detail.editorIdentity(),
        a.id.toString(QUuid::WithoutBraces).toUpper()
            + library->editorRevision().toString(QUuid::WithoutBraces).toUpper());
    // A reload keeps the editor and its state.
    blockingWait(library->reload());
    // Comparing the pointers shows that the very same widget survived the reload, and with it the
    // draft its state holds.
    EXPECT_EQ(detail.editor(), editor);
    // Discarded edits rebuild it.
    editor->state().editDraft([](ReceiptDocument& d) { d.notes = QStringLiteral("note"); });
    alerts->answers = { 1 };
    library->updateSelection({ b.id });
    // The editor is fetched again because the discard replaces it; `editor` must not be used from
    // here on.
    ASSERT_NE(detail.editor(), nullptr);
    EXPECT_EQ(detail.editor()->state().document().id, b.id);
    EXPECT_FALSE(library->hasUnsavedEditorChanges());
}

TEST_F(LibraryWindowTest, TheListHandsSelectionsToTheModelAndShowsARefusalBack)
{
    makeApp();
    // Created a minute earlier, so that the newest-first order puts the receipt without a name in
    // row 0 and Alpha in row 1. The row numbers below rest on that.
    const ReceiptDocument a = addReceipt(QStringLiteral("Alpha"), QDateTime::currentDateTimeUtc().addSecs(-60));
    const ReceiptDocument b = addReceipt(QString());
    QListView& list = *view().listColumn()->listView();
    ASSERT_EQ(list.model()->rowCount(), 2);
    EXPECT_EQ(list.model()->index(0, 0).data().toString(), QStringLiteral("Untitled Receipt"));
    EXPECT_EQ(view().listColumn()->countLabel()->text(), QStringLiteral("2 receipts"));

    // Goes through the view's selection model, the way a user's choice reaches the list, and not
    // through the model's updateSelection.
    list.selectionModel()->select(list.model()->index(1, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(library->selection(), QSet<QUuid>({ a.id }));
    view().detailColumn()->editor()->state().editDraft([](ReceiptDocument& d) { d.notes = QStringLiteral("x"); });
    alerts->answers = { 0 }; // Cancel
    list.selectionModel()->select(list.model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(library->selection(), QSet<QUuid>({ a.id }));
    // The view has already moved to row 0 by the time the model asks and refuses. The list
    // therefore has to put row 1 back itself, or it would highlight one receipt while the editor
    // shows another.
    const QModelIndexList shown = list.selectionModel()->selectedIndexes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first().row(), 1);
    Q_UNUSED(b);
}

TEST_F(LibraryWindowTest, SheetsEnableTheirButtonsAndCloseAsTheModelSays)
{
    makeApp();
    const ReceiptDocument a = addReceipt(QStringLiteral("Alpha"));

    view().setShowOrganizer(true);
    OrganizerSheet* organizer = view().organizer();
    ASSERT_NE(organizer, nullptr);
    EXPECT_FALSE(organizer->addFolderButton()->isEnabled());
    QTest::keyClicks(organizer->folderField(), QStringLiteral("  \t "));
    EXPECT_FALSE(organizer->addFolderButton()->isEnabled());
    // Typed text adds up in the field: "Work " comes after the blanks, and the folder is stored as
    // "Work" with the blanks around it dropped.
    QTest::keyClicks(organizer->folderField(), QStringLiteral("Work "));
    EXPECT_TRUE(organizer->addFolderButton()->isEnabled());
    saveScreenshot(*organizer, QStringLiteral("organizer-sheet"));
    // Return in the field must neither add the folder nor close the sheet. The pause gives an add
    // that was started after all the time to show up.
    QTest::keyClick(organizer->folderField(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(library->folders().isEmpty());
    EXPECT_TRUE(view().showOrganizer());
    organizer->addFolderButton()->click();
    // The store's save notification can reload the folders before the add itself has finished
    // and cleared the field: wait for both.
    waitUntil(
        [this, organizer] { return library->folders().size() == 1 && organizer->folderField()->text().isEmpty(); });
    ASSERT_EQ(library->folders().size(), 1);
    EXPECT_EQ(library->folders().first().name, QStringLiteral("Work"));
    EXPECT_EQ(organizer->folderField()->text(), QString());
    organizer->doneButton()->click();
    waitUntil([this] { return !view().showOrganizer(); });
    EXPECT_FALSE(view().showOrganizer());

    library->setShowReportCreator(true);
    ReportCreatorSheet* creator = view().reportCreator();
    ASSERT_NE(creator, nullptr);
    QTest::keyClicks(creator->nameField(), QStringLiteral("Trip"));
    EXPECT_FALSE(creator->createButton()->isEnabled()); // a name, no selection
    // The selection changes while the sheet is open, so its count and its button have to follow
    // the model and not just the state at opening.
    library->updateSelection({ a.id });
    EXPECT_EQ(creator->countLabel()->text(), QStringLiteral("1 receipt selected"));
    saveScreenshot(*creator, QStringLiteral("report-creator-sheet"));
    EXPECT_TRUE(creator->createButton()->isEnabled());
    creator->nameField()->setText(QStringLiteral("  "));
    EXPECT_FALSE(creator->createButton()->isEnabled()); // a selection, a blank name
    creator->cancelButton()->click();
    waitUntil([this] { return !library->showReportCreator() && view().reportCreator() == nullptr; });
    EXPECT_FALSE(library->showReportCreator());
    EXPECT_EQ(view().reportCreator(), nullptr);
    // Opening again brings a new sheet, which is why it is fetched from the view each time;
    // `creator` pointed to the one that was dismissed.
    library->setShowReportCreator(true);
    view().reportCreator()->nameField()->setText(QStringLiteral("Trip"));
    view().reportCreator()->createButton()->click();
    // The sheet goes once the report is stored and shown, which can come a turn later.
    waitUntil([this] {
        return !library->showReportCreator() && view().reportCreator() == nullptr && !library->reports().isEmpty()
            && library->reportID() == library->reports().first().id;
    });
    EXPECT_EQ(view().reportCreator(), nullptr);
    EXPECT_EQ(library->reports().first().name, QStringLiteral("Trip"));
    EXPECT_EQ(library->reportID(), library->reports().first().id);
}

// Imports that wait for review come up one by one in the draft sheet; "Cancel" drops a receipt,
// a save stores it, and each dismissal brings the next.
TEST_F(LibraryWindowTest, TheDraftSheetShowsEachWaitingReceiptInTurn)
{
    makeApp();
    // With automatic saving off, a recognised import becomes a draft that waits for review. The
    // setting is changed after start-up and still counts for the import below.
    defaults->setValue(QString::fromLatin1(PreferenceKeys::automaticallySaveImports), false);
    for (int height : { 501, 502, 503 })
        recognizer->linesByHeight.insert(
            height, receiptLines(QStringLiteral("Shop %1").arg(height), QStringLiteral("Tea"), QStringLiteral("2.50")));
    // The heights tie each file to its shop, 501 for a.png up to 503 for c.png, so the merchant's
    // name tells which draft is showing.
    blockingWait(library->importURLs({ writeImage(QStringLiteral("a.png"), 501),
        writeImage(QStringLiteral("b.png"), 502), writeImage(QStringLiteral("c.png"), 503) }));
    waitUntil([this] { return view().draftSheet() != nullptr; });
    DraftSheet* first = view().draftSheet();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->size(), QSize(780, 700));
    EXPECT_EQ(first->receiptId(), library->newDraft()->id);
    // The name goes in as "Shop 501" and reaches the draft in capitals.
    EXPECT_EQ(library->newDraft()->merchantName, QStringLiteral("SHOP 501"));
    saveScreenshot(*first, QStringLiteral("draft-sheet"));

    // Kept by value, because the sheet goes away after "Cancel" and `first` can no longer be
    // asked.
    const QUuid firstId = first->receiptId();
    first->cancelButton()->click();
    // A wait for just a sheet could be met by the one that is being dismissed. It therefore also
    // asks for a draft with another id and for a sheet that shows that draft.
    waitUntil([&] {
        return library->newDraft() && library->newDraft()->id != firstId && view().draftSheet()
            && view().draftSheet()->receiptId() == library->newDraft()->id;
    });
    DraftSheet* second = view().draftSheet();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(library->newDraft()->merchantName, QStringLiteral("SHOP 502"));
    const QUuid secondId = library->newDraft()->id;
    // The editor's own save goes through the sheet's callback without a baseline, stores the
    // receipt and brings up the last one.
    QPushButton* save = second->editor()->findChild<QPushButton*>(QStringLiteral("saveChanges"));
    ASSERT_NE(save, nullptr);
    save->click();
    waitUntil([&] {
        return library->newDraft() && library->newDraft()->id != secondId && library->documents().size() == 1
            && view().draftSheet() && view().draftSheet()->receiptId() == library->newDraft()->id;
    });
    EXPECT_EQ(library->newDraft()->merchantName, QStringLiteral("SHOP 503"));
    ASSERT_EQ(library->documents().size(), 1);
    // The one stored receipt is the second: the first was cancelled, and the third is still a
    // draft.
    EXPECT_EQ(library->documents().first().id, secondId);
    EXPECT_NE(view().draftSheet(), nullptr);
    EXPECT_EQ(view().draftSheet()->receiptId(), library->newDraft()->id);
    // Escape closes the last one; nothing waits any more.
    QTest::keyClick(view().draftSheet(), Qt::Key_Escape);
    waitUntil([this] { return !library->newDraft() && view().draftSheet() == nullptr; });
    EXPECT_EQ(library->newDraft(), std::nullopt);
    EXPECT_EQ(view().draftSheet(), nullptr);
    EXPECT_EQ(library->documents().size(), 1);
}

// A question that is open when an import ends (say "Please wait…" after Quit) must stay usable:
// the draft sheet that the import brings up waits until it is answered.
TEST_F(LibraryWindowTest, ADraftSheetWaitsForAnOpenQuestion)
{
    makeApp();
    defaults->setValue(QString::fromLatin1(PreferenceKeys::automaticallySaveImports), false);
    QMessageBox question(
        QMessageBox::Information, QString(), QStringLiteral("Please wait"), QMessageBox::Ok, &window());
    question.setWindowModality(Qt::ApplicationModal);
    // open() returns at once, where exec() would block here, so the import can run while the
    // question is up.
    question.open();
    waitUntil([&] { return QApplication::activeModalWidget() == &question; });
    ASSERT_EQ(QApplication::activeModalWidget(), &question);
    recognizer->linesByHeight.insert(
        501, receiptLines(QStringLiteral("Shop"), QStringLiteral("Tea"), QStringLiteral("2.50")));
    blockingWait(library->importURLs({ writeImage(QStringLiteral("a.png"), 501) }));
    // The check is that nothing appears, so a sheet that did not wait for the question gets a
    // moment to come up first.
    settle();
    EXPECT_EQ(view().draftSheet(), nullptr);
    QTest::mouseClick(question.button(QMessageBox::Ok), Qt::LeftButton);
    waitUntil([&] { return !question.isVisible() && view().draftSheet() != nullptr; });
    EXPECT_FALSE(question.isVisible());
    ASSERT_NE(view().draftSheet(), nullptr);
    EXPECT_EQ(view().draftSheet()->receiptId(), library->newDraft()->id);
}

// Three dropped items of which the second gives no file URL: the first and the third are
// imported, in that order, in one import.
TEST_F(LibraryWindowTest, ADropImportsTheItemsThatAreFilesInOrder)
{
    makeApp();
    recognizer->linesByHeight.insert(
        601, receiptLines(QStringLiteral("First"), QStringLiteral("Tea"), QStringLiteral("1")));
    recognizer->linesByHeight.insert(
        603, receiptLines(QStringLiteral("Third"), QStringLiteral("Tea"), QStringLiteral("3")));
    QList<int> order;
    // Calls in a row for the same height count once, so `order` lists pages and not calls.
    recognizer->onPage = [&](int height) {
        if (order.isEmpty() || order.last() != height)
            order.append(height);
    };
    // The list reads one.png, the web address, three.png. The address in the middle has to be
    // skipped without ending the drop or upsetting the order.
    const QByteArray items
        = uriList({ writeImage(QStringLiteral("one.png"), 601), writeImage(QStringLiteral("three.png"), 603) },
            QByteArrayLiteral("https://example.org/two.png"));
    EXPECT_TRUE(view().drop(items));
    waitUntil([this] { return library->documents().size() == 2 && !library->busy(); });
    EXPECT_EQ(order, QList<int>({ 601, 603 }));
    EXPECT_EQ(library->selection().size(), 2);

    // A drag of files shows the outline; one of anything else is not taken.
    QMimeData files;
    files.setData(QStringLiteral("text/uri-list"), items);
    // The event is built by hand and sent straight to the view. It holds only a pointer to
    // `files`, which therefore has to outlive it.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(view().dropTarget());
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&view(), &leave);
    EXPECT_FALSE(view().dropTarget());
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    QDragEnterEvent other(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view(), &other);
    EXPECT_FALSE(other.isAccepted());
}

TEST_F(LibraryWindowTest, TheErrorAlertShowsTheErrorUntilOK)
{
    makeApp();
    // The alert is expected as soon as the error is set, with no turn of the event loop in
    // between.
    library->setError(QStringLiteral("a.png: Unable to read this image or PDF."));
    QMessageBox* alert = view().errorAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Ostrabel"));
    EXPECT_EQ(alert->text(), QStringLiteral("a.png: Unable to read this image or PDF."));
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().first()->text(), QStringLiteral("OK"));
    alert->buttons().first()->click();
    // OK has to clear the model's error as well as close the box; either one left behind would get
    // in the way of the next error.
    waitUntil([this] { return !library->error() && view().errorAlert() == nullptr; });
    EXPECT_EQ(library->error(), std::nullopt);
    EXPECT_EQ(view().errorAlert(), nullptr);
    // The first alert is gone by now, so this error needs a box of its own and not just new text
    // in the old one.
    library->setError(QStringLiteral("later"));
    ASSERT_NE(view().errorAlert(), nullptr);
    EXPECT_EQ(view().errorAlert()->text(), QStringLiteral("later"));
}

TEST_F(LibraryWindowTest, DeletingAsksAndOnlyDeleteDeletes)
{
    makeApp();
    const ReceiptDocument a = addReceipt(QStringLiteral("Alpha"));
    library->updateSelection({ a.id });
    view().deleteAction()->trigger();
    ASSERT_NE(view().deleteConfirmation(), nullptr);
    EXPECT_EQ(view().deleteConfirmation()->text(), QStringLiteral("Delete selected receipts from all synced devices?"));
    view().deleteConfirmation()->button(QMessageBox::Cancel)->click();
    waitUntil([this] { return !view().confirmDelete(); });
    EXPECT_FALSE(view().confirmDelete());
    EXPECT_EQ(library->documents().size(), 1);
    view().deleteAction()->trigger();
    // QMessageBox has no standard button for Delete, so it cannot be had through button() like
    // Cancel and is found by its text.
    QAbstractButton* remove = nullptr;
    for (QAbstractButton* button : view().deleteConfirmation()->buttons())
        if (button->text() == QStringLiteral("Delete"))
            remove = button;
    ASSERT_NE(remove, nullptr);
    remove->click();
    waitUntil([this] { return library->documents().isEmpty(); });
    // The selection has to let go of the deleted receipt, or it would name one that is no longer
    // loaded.
    EXPECT_TRUE(library->selection().isEmpty());
}

// Every context save and remote change gives one reload of its own; a cloud event goes to the
// model, which ignores one of another container.
// Notifications that arrive while a reload runs share the one reload queued behind it: a burst
// of any length costs two reloads, the second of which starts after the last notification.
TEST_F(LibraryWindowTest, ABurstOfStoreNotificationsSharesOneQueuedReload)
{
    makeApp();
    addReceipt(QStringLiteral("Before"));
    // The save's own notification may still be queued or its reload still running: count from
    // the moment none is in flight.
    QCoreApplication::processEvents();
    waitUntil([&] { return !library->reloadPending(); });
    // Created only once no reload is pending; a late one from addReceipt would otherwise be
    // counted with the burst.
    QSignalSpy reloads(library, &ReceiptMacModel::documentsChanged);
    // Another process's change, announced by a burst of notifications.
    SqliteConnection(storePath()).exec(QStringLiteral("UPDATE ReceiptDocument SET merchantName = 'After'"));
    StoreNotificationCenter& center = StoreNotificationCenter::defaultCenter();
    // Twenty notifications, posted without running the event loop in between: the first brings one
    // reload, and the other nineteen share the second.
    for (int i = 0; i < 10; ++i) {
        center.postContextDidSave({});
        center.postRemoteChange(storePath());
    }
    // Waits for at least two reloads and for none to be pending, so that a surplus one would have
    // finished and shows in the exact count below.
    waitUntil([&] { return reloads.count() >= 2 && !library->reloadPending(); });
    EXPECT_EQ(reloads.count(), 2);
    // The name was written straight into the database, past the model, so only a reload that read
    // the store afterwards can have brought it.
    EXPECT_EQ(library->documents().value(0).merchantName, QStringLiteral("After"));

    const QString status = library->syncStatus();
    QObject stranger;
    CloudMirroringEvent event;
    event.endDate = QDateTime::currentDateTime();
    event.succeeded = true;
    center.postCloudEvent(&stranger, event);
    // Nothing should come of the stranger's event, so there is no condition to wait for; the pause
    // gives a wrongly started reload time to be counted.
    settle(200);
    waitUntil([&] { return !library->reloadPending(); });
    EXPECT_EQ(library->syncStatus(), status);
    EXPECT_EQ(reloads.count(), 2);
}

// Deleting every receipt with the window open: the deletions' notifications start no reload of
// their own (each would read the whole library beside the deletions); the one that ends the
// deletion shows the empty library.
TEST_F(LibraryWindowTest, DeletingEveryReceiptEndsWithOneReload)
{
    makeApp();
    for (int i = 0; i < 20; ++i)
        addReceipt(QStringLiteral("Shop %1").arg(i));
    // Delivers the notifications that the twenty saves may have left queued. A reload from them
    // that came late would be recorded among those of the deletion.
    QCoreApplication::processEvents();
    waitUntil([&] { return !library->reloadPending() && library->documents().size() == 20; });
    QList<qsizetype> shown;
    // Notes how many receipts the model holds at each documentsChanged, one entry per signal.
    QObject::connect(
        library, &ReceiptMacModel::documentsChanged, library, [&] { shown.append(library->documents().size()); });
    // A QCoro task starts at once and runs to its first suspension, so the deletion has begun
    // before the wait below first looks at busy().
    QCoro::Task<bool> deleting = library->deleteAllReceipts();
    waitUntil([&] { return !library->busy() && !library->reloadPending(); });
    EXPECT_TRUE(library->documents().isEmpty());
    ASSERT_FALSE(shown.isEmpty());
    // Compared with a list of zeros of the same length: [0] passes, while [12, 0] would mean that
    // a reload read a library that was only partly emptied.
    EXPECT_EQ(shown, QList<qsizetype>(shown.size(), 0)) << "a reload ran while receipts were being deleted";
}

// Files opened with the application together, before the window is shown (the model starts
// itself) or once it runs: every one of them is imported, in the order given, in one import.
TEST_F(LibraryWindowTest, FilesOpenedTogetherAreAllImportedInOneImport)
{
    for (bool beforeStartUp : { true, false }) {
        SCOPED_TRACE(beforeStartUp ? "before start-up" : "once started");
        makeApp(!beforeStartUp);
        QList<int> pages;
        for (int height : { 700, 701, 702 })
            recognizer->linesByHeight.insert(height,
                receiptLines(QStringLiteral("Opened %1").arg(height), QStringLiteral("Tea"), QStringLiteral("1")));
        recognizer->onPage = [&](int height) {
            if (pages.isEmpty() || pages.last() != height)
                pages.append(height);
        };
        if (beforeStartUp) {
            EXPECT_EQ(library, nullptr); // built on first need
        }
        app->openFiles({ writeImage(QStringLiteral("a.png"), 700).toLocalFile(),
            writeImage(QStringLiteral("b.png"), 701).toLocalFile(),
            writeImage(QStringLiteral("c.png"), 702).toLocalFile() });
        int imports = 0;
        // The connection can be made only now, because in the first round `library` is null until
        // openFiles has had the model built. A change to busy adds 1 and a change back adds 0, so
        // the sum is the number of imports.
        QObject::connect(library, &ReceiptMacModel::busyChanged, library, [&] { imports += library->busy(); });
        waitUntil([this] { return library->ready() && library->documents().size() == 3 && !library->busy(); });
        // A second import could start only after the first has ended, so it gets time to show up
        // in `pages` and `imports`.
        settle(200);
        EXPECT_EQ(pages, QList<int>({ 700, 701, 702 }));
        EXPECT_EQ(imports, 1);
        EXPECT_EQ(library->selection().size(), 3);
        EXPECT_FALSE(library->error());
        // In the first round the window comes up only here; showing it must not import the files
        // again.
        app->show();
        EXPECT_EQ(library->documents().size(), 3);
        // Goes over a copy, because the deletions can make the model reload and replace its
        // documents while the loop runs. The next round uses the same store, which has to be empty
        // for a count of 3 to mean the files just opened.
        for (const ReceiptDocument& document : QList<ReceiptDocument>(library->documents()))
            blockingWait(library->storage().deleteReceipt(document.id));
        // The callback refers to this round's `pages`, which goes out of scope at the end of the
        // loop body.
        recognizer->onPage = nullptr;
    }
}

// Closing the window and quitting both ask the model once the content is shown; during an
// import they are refused with the wait message.
TEST_F(LibraryWindowTest, ClosingAndQuittingDuringAnImportAreRefused)
{
    makeApp(false);
    // The content has not been shown yet, so quitting is granted without a question.
    EXPECT_EQ(app->lifecycle().applicationShouldTerminate(), MacLifecycleDelegate::TerminateReply::terminateNow);
    app->show();
    waitUntil([this] { return library->ready(); });
    std::optional<bool> closed;
    std::optional<MacLifecycleDelegate::TerminateReply> quit;
    recognizer->linesByHeight.insert(
        800, receiptLines(QStringLiteral("Busy"), QStringLiteral("Tea"), QStringLiteral("1")));
    recognizer->onPage = [&](int) {
        if (closed)
            return;
        // Both ways out are tried while the import is running, and each puts up its message, hence
        // at least two of them below.
        closed = window().close();
        quit = app->lifecycle().applicationShouldTerminate();
    };
    blockingWait(library->importURLs({ writeImage(QStringLiteral("busy.png"), 800) }));
    // `quit` is set right after `closed`, so this check covers both optionals before they are
    // read.
    ASSERT_TRUE(closed);
    EXPECT_FALSE(*closed);
    EXPECT_EQ(*quit, MacLifecycleDelegate::TerminateReply::terminateCancel);
    EXPECT_TRUE(window().isVisible());
    ASSERT_GE(alerts->shown.size(), 2);
    EXPECT_EQ(alerts->shown.at(0).message, QStringLiteral("Please wait for receipt processing to finish."));
    // Afterwards, with nothing unsaved, quitting asks nothing.
    EXPECT_EQ(app->lifecycle().applicationShouldTerminate(), MacLifecycleDelegate::TerminateReply::terminateNow);
}

TEST_F(LibraryWindowTest, ALibraryOfThirtyReceipts)
{
    makeApp();
    const char* merchants[] = { "Corner Market", "Bäckerei Huber", "City Pharmacy", "Green Grocer", "Café Lumière",
        "Hardware Depot", "Book Nook", "Fuel Stop", "Sushi Bar", "" };
    for (int i = 0; i < 30; ++i) {
        ReceiptDocument document;
        document.merchantName = QString::fromUtf8(merchants[i % 10]);
        // The day is 1 + i without a wrap, and that still gives real dates: February meets only i
        // = 1, 13 and 25, the 2nd, 14th and 26th, and the highest day is 30. With i = 31 the day
        // would be 32.
        document.createdAt = document.updatedAt = localNoon(2026, 1 + i % 12, 1 + i).toUTC();
        document.purchaseDate = localNoon(2026, 1 + i % 12, 1 + i % 28);
        document.currencyCode = i % 3 ? QStringLiteral("USD") : QStringLiteral("EUR");
        document.items = { item("Item", 1 + i % 3, "4.99"), item("Other", 1, "0.5") };
        // The receipts with i = 3, 10, 17 and 24 get a recognised total of 100, far from what
        // their items add up to: for i = 3 that is 4.99 + 0.5 = 5.49.
        if (i % 7 == 3)
            document.recognizedTotal = dec("100");
        blockingWait(library->storage().save(document));
    }
    // One reload for all thirty; the fixture's addReceipt would reload after each save.
    blockingWait(library->reload());
    EXPECT_EQ(view().listColumn()->countLabel()->text(), QStringLiteral("30 receipts"));
    library->updateSelection({ library->visible().at(2).id });
    settle();
    saveScreenshot(window(), QStringLiteral("main-window-30-receipts"));
}

// A library file that is no database: start-up gives up, the window shows why, and nothing that
// needs the library is enabled.
TEST_F(LibraryWindowTest, AnUnreadableLibraryShowsTheStartUpFailure)
{
    // Has to be written before the model starts, as start-up is what opens the file.
    writeFile(QStringLiteral("Ostrabel.sqlite"), QByteArray(4096, 'x'));
    makeApp(false);
    app->show();
    // Waits for the error because ready() never turns true here; the fixture's usual start, which
    // waits for it, would not do.
    waitUntil([this] { return library->error().has_value(); });
    EXPECT_FALSE(library->ready());
    ASSERT_NE(view().errorAlert(), nullptr);
    EXPECT_EQ(view().errorAlert()->text(),
        QStringLiteral("The receipt library could not be opened. Relaunch the app to try again."));
    EXPECT_FALSE(view().importAction()->isEnabled());
    EXPECT_FALSE(view().reloadAction()->isEnabled());
    EXPECT_FALSE(view().drop(QByteArrayLiteral("file:///tmp/a.png")));
}

// The Export menu's items, in order, each with its format; the last opens the report creator.
TEST_F(LibraryWindowTest, TheExportMenuExportsTheSelectionInEachFormat)
{
    makeApp();
    const ReceiptDocument a = addReceipt(QStringLiteral("Alpha"));
    library->updateSelection({ a.id });
    // Set to a format other than CSV, so the first item can be seen to follow the preference: its
    // type has to be application/pdf.
    defaults->setValue(QString::fromLatin1(PreferenceKeys::exportDefaultFormat), QStringLiteral("pdf"));
    QMenu* menu = view().exportButton()->menu();
    ASSERT_NE(menu, nullptr);
    QStringList titles;
    QList<QAction*> items;
    for (QAction* action : menu->actions()) {
        titles << (action->isSeparator() ? QStringLiteral("—") : action->text());
        if (!action->isSeparator())
            items << action;
    }
    EXPECT_EQ(titles,
        QStringList({ "Export Using Default Format", "—", "Export CSV", "Export Item-level CSV", "Export PDF",
            "Export Text", "Create Expense Report…" }));
    // `items` leaves out the separator that `titles` shows as a dash, so 0 to 4 are the five
    // exports and the entry after them opens the report creator.
    for (int i = 0; i < 5; ++i)
        items.at(i)->trigger();
    QStringList types;
    for (const auto& request : panels->saved)
        types << request.contentType;
    EXPECT_EQ(types, QStringList({ "application/pdf", "text/csv", "text/csv", "application/pdf", "text/plain" }));
    items.last()->trigger();
    EXPECT_TRUE(library->showReportCreator());
    EXPECT_NE(view().reportCreator(), nullptr);
}
