#pragma once

#include "Ostrabel/macOS/UI/ReceiptMacSettings.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class MacLifecycleDelegate;
class MacWindowCloseGuard;
class QAction;
class QMainWindow;
class QtAlertPresenter;
class QtFilePanelPresenter;
class ReceiptMacModel;
class ReceiptMacView;
class UserDefaults;

// The application: the one model for the life of the process, the lifecycle delegate, the main
// window with the library and the File menu's commands, and the settings window. It holds no
// logic of its own: every command and window event is handed to the model or to the close guard.
class OstrabelMacApp final : public QObject {
    Q_OBJECT
public:
    // What the application takes from its surroundings; every member left empty gets its own.
    struct Environment {
        // The preferences of the model, the library's display mode and the settings window.
        // Default: the standard user defaults.
        std::shared_ptr<UserDefaults> defaults;
        // Builds the one model when the window is first needed. Default: the application's own
        // store, the preferences over `defaults`, and the Qt dialogs as presenters.
        std::function<std::unique_ptr<ReceiptMacModel>(std::shared_ptr<UserDefaults>)> makeModel;
    };

    explicit OstrabelMacApp(Environment environment = {}, QObject* parent = nullptr);
    ~OstrabelMacApp() override;

    MacLifecycleDelegate& lifecycle() const { return *m_lifecycle; }
    // Created on first use and kept until the process ends.
    ReceiptMacModel& model();
    // The main window, built on first use: "Ostrabel", object name "main", 1380 × 860 by default,
    // at least 1080 × 680.
    QMainWindow& mainWindow();
    ReceiptMacView& libraryView();

    // Shows the main window (building it and the model first) and brings it to the front.
    void show();
    // Opens the settings window for the same model.
    void showSettings();
    // Files opened with the application (or handed over by a second launch), all of one call
    // together: the model imports them in one go once start-up has ended and it is free, after
    // those that came before. Relative paths are taken from the current folder.
    void openFiles(const QStringList& paths);
    void openURLs(const QList<QUrl>& urls);

    // The File menu's commands.
    QAction* importCommand() const { return m_importCommand; }
    QAction* newReceiptCommand() const { return m_newReceiptCommand; }
    QAction* exportCommand() const { return m_exportCommand; }

private:
    void buildMainWindow();
    void buildMenus();
    void updateCommands();
    void contentShown();

    Environment m_environment;
    MacLifecycleDelegate* m_lifecycle = nullptr;
    std::shared_ptr<QtAlertPresenter> m_alerts;
    std::shared_ptr<QtFilePanelPresenter> m_filePanels;
    std::unique_ptr<ReceiptMacModel> m_model;
    std::unique_ptr<QMainWindow> m_window;
    ReceiptMacView* m_view = nullptr;
    MacWindowCloseGuard* m_closeGuard = nullptr;
    QPointer<ReceiptMacSettings> m_settings;
    QAction* m_importCommand = nullptr;
    QAction* m_newReceiptCommand = nullptr;
    QAction* m_exportCommand = nullptr;
    QAction* m_settingsCommand = nullptr;
    QAction* m_quitCommand = nullptr;
    bool m_contentShown = false;
};
