/*
 * Presses Alt+F in the active main window, checks that the popup is the menu of the menu bar's
 * first entry, and saves a picture of it.
 */
#include "tests/UI/LibraryWindowFixture.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>

TEST_F(LibraryWindowTest, AltFOpensTheFileMenu)
{
    makeApp();
    QApplication::setActiveWindow(&window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    QMenuBar* bar = window().menuBar();
    ASSERT_FALSE(bar->actions().isEmpty());
    QAction* file = bar->actions().first();
    EXPECT_EQ(file->text(), QStringLiteral("&File"));

    QTest::keyClick(&window(), Qt::Key_F, Qt::AltModifier);
    // The popup need not be open when keyClick returns, so it is awaited.
    waitUntil([] { return QApplication::activePopupWidget() != nullptr; });
    auto* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown, file->menu());
    saveScreenshot(*shown, QStringLiteral("file-menu"));
    shown->close();
}
