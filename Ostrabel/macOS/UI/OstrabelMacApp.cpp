/*
 * Creates the model and the main window on first use, and connects menu commands, window events
 * and opened files to the model. show() goes through mainWindow() to buildMainWindow(), which
 * takes the model first, then lays out the library view and the close guard, and builds the menus
 * last. From there the model's signals drive updateCommands(), which enables or disables the menu
 * commands. Opened files and URLs take another path, from openFiles() through openURLs() into the
 * model, and that path does not build the window.
 */
#include "Ostrabel/macOS/UI/OstrabelMacApp.h"

#include "Ostrabel/Localization/Localization.h"
#include "Ostrabel/Storage/ReceiptStore.h"
#include "Ostrabel/macOS/ReceiptMacModel.h"
#include "Ostrabel/macOS/ReceiptMacPreferences.h"
#include "Ostrabel/macOS/UI/QtAlertPresenter.h"
#include "Ostrabel/macOS/UI/QtFilePanelPresenter.h"
#include "Ostrabel/macOS/UI/ReceiptMacSettings.h"
#include "Ostrabel/macOS/UI/ReceiptMacView.h"
#include "Platform/UserDefaults.h"
#include "Shared/macOS/MacLifecycleDelegate.h"
#include "Shared/macOS/MacWindowCloseGuard.h"

#include <QAction>
#include <QEvent>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenuBar>
#include <QVBoxLayout>

namespace {

// Tells when the window's content is first shown.
class ShownWatcher final : public QObject {
public:
    // The watched widget is also the parent, so the watcher is deleted with it and the caller need
    // not keep a pointer.
    ShownWatcher(QWidget* watched, std::function<void()> onShown)
        : QObject(watched)
        , m_onShown(std::move(onShown))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The callback is moved out and the member cleared before the call, so a further Show
        // event, even one raised during the callback, finds nothing to run. The explicit null is
        // needed because a moved-from std::function may still hold something.
        if (event->type() == QEvent::Show && m_onShown) {
            auto onShown = std::move(m_onShown);
            m_onShown = nullptr;
            onShown();
        }
        // The base class returns false here, so the widget still receives its own event.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onShown;
};

} // namespace

OstrabelMacApp::OstrabelMacApp(Environment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_lifecycle(new MacLifecycleDelegate(this))
{
    // Settled here, before the model, the library view or the settings window reads it, so they
    // share one defaults object.
    if (!m_environment.defaults)
        m_environment.defaults = UserDefaults::standard();
}

OstrabelMacApp::~OstrabelMacApp()
{
    // The window's views read the model until they are gone.
    m_window.reset();
}

ReceiptMacModel& OstrabelMacApp::model()
{
    // With an injected makeModel the two presenter pointers stay null, which is why
    // buildMainWindow() tests them before use.
    if (!m_model) {
        if (m_environment.makeModel) {
            m_model = m_environment.makeModel(m_environment.defaults);
        } else {
            // The presenters start without a parent window because the model is built before the
            // window exists. They are shared: the model's environment gets one reference, and the
            // other stays here so that buildMainWindow() can set the parent later.
            m_alerts = std::make_shared<QtAlertPresenter>();
            m_filePanels = std::make_shared<QtFilePanelPresenter>(nullptr, m_environment.defaults);
            ReceiptMacModelEnvironment environment;
            environment.alerts = m_alerts;
            environment.filePanels = m_filePanels;
            m_model = std::make_unique<ReceiptMacModel>(
                nullptr, ReceiptMacPreferences { m_environment.defaults }, std::move(environment));
        }
    }
    return *m_model;
}

QMainWindow& OstrabelMacApp::mainWindow()
{
    if (!m_window)
        buildMainWindow();
    return *m_window;
}

ReceiptMacView& OstrabelMacApp::libraryView()
{
    // m_view is null until the window has been built, so this call has to come before the
    // dereference.
    mainWindow();
    return *m_view;
}

void OstrabelMacApp::buildMainWindow()
{
    // Taking the model first also creates the default presenters, so they exist when their parent
    // window is set below.
    ReceiptMacModel& library = model();
    m_window = std::make_unique<QMainWindow>();
    m_window->setObjectName(QStringLiteral("main"));
    m_window->setWindowTitle(Localization::string("Ostrabel"));

    auto* content = new QWidget(m_window.get());
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new ReceiptMacView(
        library, m_environment.defaults, [this] { showSettings(); }, content);
    layout->addWidget(m_view);
    // Closing the main window asks the model first.
    m_closeGuard = new MacWindowCloseGuard([this] { return model().confirmClose(); }, content);
    m_window->setCentralWidget(content);
    m_window->setMinimumSize(1080, 680);
    m_window->resize(1380, 860);
    // Installed while the window is still hidden, so the first Show event cannot be missed.
    new ShownWatcher(content, [this] { contentShown(); });

    if (m_alerts)
        m_alerts->setParentWindow(m_window.get());
    if (m_filePanels)
        m_filePanels->setParentWindow(m_window.get());
    buildMenus();
}

void OstrabelMacApp::buildMenus()
{
    ReceiptMacModel& library = model();
    QMenu* file = m_window->menuBar()->addMenu(Localization::string("&File"));
    // The model is the receiver, so Qt ends the connection when the model is destroyed.
    m_importCommand = file->addAction(Localization::string("Import Receipts…"), QKeySequence(Qt::CTRL | Qt::Key_O),
        &library, &ReceiptMacModel::chooseImport);
    m_newReceiptCommand = file->addAction(Localization::string("New Receipt"), QKeySequence(Qt::CTRL | Qt::Key_N),
        &library, &ReceiptMacModel::newReceipt);
    // The preferred format as stored at the moment of the command.
    m_exportCommand = file->addAction(
        Localization::string("Export Using Default Format"), QKeySequence(Qt::CTRL | Qt::Key_E), &library, [this] {
            ReceiptMacModel& current = model();
            current.exportReceipts(false, current.preferences().exportFormat());
        });
    file->addSeparator();
    // The desktop's standard commands: the settings window and Quit.
    m_settingsCommand = file->addAction(
        Localization::string("Settings…"), QKeySequence::Preferences, this, &OstrabelMacApp::showSettings);
    file->addSeparator();
    m_quitCommand = file->addAction(
        Localization::string("Quit"), QKeySequence::Quit, m_lifecycle, &MacLifecycleDelegate::terminate);
    // The role is set explicitly because the text is localized: on macOS Qt moves the action into
    // the application menu by its role, whatever the wording.
    m_quitCommand->setMenuRole(QAction::QuitRole);
    // The library's commands act on the main window (not from inside a sheet or the settings
    // window); Quit works from every window.
    m_quitCommand->setShortcutContext(Qt::ApplicationShortcut);

    // Connected after all the actions exist, since updateCommands() dereferences them without a
    // test.
    connect(&library, &ReceiptMacModel::readyChanged, this, &OstrabelMacApp::updateCommands);
    connect(&library, &ReceiptMacModel::busyChanged, this, &OstrabelMacApp::updateCommands);
    connect(&library, &ReceiptMacModel::selectionChanged, this, &OstrabelMacApp::updateCommands);
    // The signals report changes, so the state the model already has must be applied once by hand.
    updateCommands();
}

void OstrabelMacApp::updateCommands()
{
    // Read directly rather than through model(): the callers are buildMenus(), which has just
    // fetched the model, and the model's own signals.
    const ReceiptMacModel& library = *m_model;
    // A ready, idle model with nothing selected gives Import and New Receipt enabled and Export
    // disabled; while it is busy, all three are disabled.
    m_importCommand->setEnabled(library.ready() && !library.busy());
    m_newReceiptCommand->setEnabled(library.ready() && !library.busy());
    m_exportCommand->setEnabled(!library.selection().isEmpty() && !library.busy());
}

void OstrabelMacApp::contentShown()
{
    if (m_contentShown)
        return;
    m_contentShown = true;
    // From now on quitting asks the model too.
    m_lifecycle->canClose = [this] { return model().confirmClose(); };
}

void OstrabelMacApp::show()
{
    QMainWindow& window = mainWindow();
    window.show();
    window.raise();
    window.activateWindow();
}

void OstrabelMacApp::showSettings()
{
    // Closing the settings window deletes it, and the QPointer then becomes null by itself, so the
    // next call builds a new one. While it is open, the same window is brought forward again.
    if (!m_settings) {
        m_settings = new ReceiptMacSettings(model(), m_environment.defaults, &mainWindow());
        m_settings->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
}

void OstrabelMacApp::openFiles(const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    openURLs(urls);
}

void OstrabelMacApp::openURLs(const QList<QUrl>& urls)
{
    QList<QUrl> files;
    // URLs with another scheme, such as https, are dropped. If none remain, model() is not called,
    // so no model is created for nothing.
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            files.append(url);
    }
    if (!files.isEmpty())
        model().importOpenedFiles(files);
}
