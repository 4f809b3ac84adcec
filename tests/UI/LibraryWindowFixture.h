#pragma once

#include "Ostrabel/macOS/UI/LibrarySheets.h"
#include "Ostrabel/macOS/UI/LibrarySidebar.h"
#include "Ostrabel/macOS/UI/OstrabelMacApp.h"
#include "Ostrabel/macOS/UI/ReceiptDetailColumn.h"
#include "Ostrabel/macOS/UI/ReceiptListColumn.h"
#include "Ostrabel/macOS/UI/ReceiptListModel.h"
#include "Ostrabel/macOS/UI/ReceiptMacEditorState.h"
#include "Ostrabel/macOS/UI/ReceiptMacView.h"
#include "tests/macOS/ModelTestSupport.h"
#include "tests/support/Fixtures.h"

#include <QAction>
#include <QDir>
#include <QListView>
#include <QListWidget>
#include <QMainWindow>
#include <QTest>
#include <QToolButton>

// The real application window over a model with a real store in a temporary folder, scripted
// questions and panels and a scripted recogniser.
class LibraryWindowTest : public ModelFixture {
protected:
    std::unique_ptr<OstrabelMacApp> app;
    ReceiptMacModel* library = nullptr;

    void TearDown() override { app.reset(); }

    // Builds the application; `show` shows the window, which starts the model.
    OstrabelMacApp& makeApp(bool show = true)
    {
        OstrabelMacApp::Environment environment;
        environment.defaults = defaults;
        environment.makeModel = [this](std::shared_ptr<UserDefaults>) {
            makeModel();
            library = model.get();
            return std::move(model);
        };
        app = std::make_unique<OstrabelMacApp>(environment);
        if (show) {
            app->show();
            waitUntil([this] { return library->ready(); });
        }
        return *app;
    }

    ReceiptMacView& view() { return app->libraryView(); }
    QMainWindow& window() { return app->mainWindow(); }

    ReceiptDocument addReceipt(const QString& merchant, const QDateTime& created = QDateTime::currentDateTimeUtc())
    {
        ReceiptDocument document = FileFixtures::receipt(merchant, created);
        document.items = { item("Milk", 2, "1.25") };
        return addReceipt(document);
    }

    ReceiptDocument addReceipt(const ReceiptDocument& document)
    {
        blockingWait(library->storage().save(document));
        blockingWait(library->reload());
        return *blockingWait(library->storage().load(document.id));
    }

    // Runs the event loop for a moment, so that queued work (tasks, dialogs) gets its turn.
    static void settle(int ms = 50) { QTest::qWait(ms); }

    // Where the tests leave their screenshots: <build>/screenshots.
    static void saveScreenshot(QWidget& widget, const QString& name)
    {
        // Item views lay out their rows after a short delay.
        settle(100);
        const QString folder = QStringLiteral(OSTRABEL_SCREENSHOT_DIR);
        QDir().mkpath(folder);
        EXPECT_TRUE(widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
    }
};
