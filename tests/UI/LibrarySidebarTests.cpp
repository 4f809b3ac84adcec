/*
 * Checks that a library reload refreshes the sidebar without replacing rows that have not changed.
 * The test stores a folder, marks the list item that shows it, and reloads with nothing changed to
 * see whether the mark survives. It then walks a table of changes, each saved through the model's
 * storage and followed by a reload, and compares the folder row's text and icon and the number of
 * rows. The steps share one folder object and one store, so a step's expected values include what
 * the earlier steps left behind.
 */
#include "tests/UI/LibraryWindowFixture.h"

#include "Ostrabel/macOS/UI/LibrarySidebar.h"
#include "Ostrabel/macOS/UI/SymbolIcon.h"

#include <QListWidget>

#include <functional>

// A reload that brings the same folders, tags and reports leaves the sidebar's rows as they are;
// one that brings a renamed folder, a folder's new symbol or a new report shows it.
TEST_F(LibraryWindowTest, SidebarRowsStayOnAnUnchangedReloadAndFollowChanges)
{
    makeApp();
    Folder folder;
    folder.name = QStringLiteral("Travel");
    blockingWait(library->storage().save(folder));
    blockingWait(library->reload());
    LibrarySidebar& sidebar = *view().sidebar();
    QListWidgetItem* shown = sidebar.row(LibrarySidebar::RowKind::folder, folder.id);
    ASSERT_NE(shown, nullptr);
    shown->setData(Qt::UserRole + 100, true); // a mark that only this very row carries
    blockingWait(library->reload());
    // Looked up afresh, because a reload that rebuilt the list could have left `shown` pointing to
    // a deleted item.
    ASSERT_NE(sidebar.row(LibrarySidebar::RowKind::folder, folder.id), nullptr);
    EXPECT_TRUE(sidebar.row(LibrarySidebar::RowKind::folder, folder.id)->data(Qt::UserRole + 100).toBool());

    // QIcon has no equality operator, so icons are drawn at 16 pixels and compared as images.
    const auto image = [&](const QIcon& icon) { return icon.pixmap(16).toImage(); };
    // Counted before the steps run: the rename and the symbol must leave this number, the report
    // adds one.
    const int rows = sidebar.list()->count();
    const struct {
        const char* what;
        std::function<void()> change;
        QString text;
        QString symbol;
        int rows;
    } steps[] = {
        { "renamed",
            [&] {
                folder.name = QStringLiteral("Trips");
                blockingWait(library->storage().save(folder));
            },
            QStringLiteral("Trips"), QStringLiteral("folder"), rows },
        { "a new symbol",
            [&] {
                folder.systemSymbol = QStringLiteral("doc.text");
                blockingWait(library->storage().save(folder));
            },
            QStringLiteral("Trips"), QStringLiteral("doc.text"), rows },
        { "a new report",
            [&] {
                ExpenseReport report;
                report.name = QStringLiteral("March");
                blockingWait(library->storage().save(report));
            },
            QStringLiteral("Trips"), QStringLiteral("doc.text"), rows + 1 },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        blockingWait(library->reload());
        QListWidgetItem* row = sidebar.row(LibrarySidebar::RowKind::folder, folder.id);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->text(), step.text);
        EXPECT_EQ(image(row->icon()), image(SymbolIcon::icon(step.symbol, sidebar.palette().color(QPalette::Text))));
        EXPECT_EQ(sidebar.list()->count(), step.rows);
    }
}
