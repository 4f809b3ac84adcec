#pragma once

#include "Ostrabel/macOS/UI/LibrarySheets.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class LibrarySidebar;
class QAction;
class QSplitter;
class QToolBar;
class QToolButton;
class ReceiptDetailColumn;
class ReceiptListColumn;
class ReceiptMacModel;
class UserDefaults;

// The library window's content: the toolbar over the three columns (sidebar, receipt list,
// detail), the drop target for files, the delete confirmation, the error alert, the organizer,
// report-creator and draft sheets, the start-up of the model and the store's notifications.
// Everything it shows is the model's; it decides only when a control is enabled, what it passes
// and which of its three flags (delete confirmation, drop hover, organizer) is set.
class ReceiptMacView final : public QWidget {
    Q_OBJECT
public:
    // `defaults` holds the translation display mode; `openSettings` opens the settings window.
    ReceiptMacView(ReceiptMacModel& model, std::shared_ptr<UserDefaults> defaults, std::function<void()> openSettings,
        QWidget* parent = nullptr);
    ~ReceiptMacView() override;

    // The view's own state.
    bool confirmDelete() const { return m_deleteConfirmation != nullptr; }
    bool dropTarget() const { return m_dropTarget; }
    bool showOrganizer() const { return m_organizer != nullptr; }
    void setShowOrganizer(bool show);
    void setConfirmDelete(bool show);

    // Parts, for the window and for tests.
    QToolBar* toolbar() const { return m_toolbar; }
    QAction* importAction() const { return m_import; }
    QAction* newReceiptAction() const { return m_newReceipt; }
    QAction* settingsAction() const { return m_settings; }
    QAction* reloadAction() const { return m_reload; }
    QToolButton* exportButton() const { return m_exportButton; }
    QAction* deleteAction() const { return m_delete; }
    QSplitter* splitter() const { return m_splitter; }
    LibrarySidebar* sidebar() const { return m_sidebar; }
    ReceiptListColumn* listColumn() const { return m_list; }
    ReceiptDetailColumn* detailColumn() const { return m_detail; }
    QMessageBox* errorAlert() const { return m_errorAlert; }
    QMessageBox* deleteConfirmation() const { return m_deleteConfirmation; }
    OrganizerSheet* organizer() const { return m_organizer; }
    ReportCreatorSheet* reportCreator() const { return m_reportCreator; }
    DraftSheet* draftSheet() const { return m_draftSheet; }

    // A drop of the items of a "text/uri-list", one entry each, in order. Refused (false) while
    // the model is not ready or busy; otherwise accepted at once and imported in one call.
    bool drop(const QByteArray& uriList);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class DropOutline;

    void buildToolbar();
    void updateCommands();
    void setDropTarget(bool hovering);
    void updateErrorAlert();
    void updateReportCreator();
    void updateDraftSheet();
    void dismissDraftSheet();
    void updateContentEnabled();
    void subscribeToStoreNotifications();

    ReceiptMacModel& m_model;
    std::shared_ptr<UserDefaults> m_defaults;
    std::function<void()> m_openSettings;
    QToolBar* m_toolbar = nullptr;
    QAction* m_import = nullptr;
    QAction* m_newReceipt = nullptr;
    QAction* m_settings = nullptr;
    QAction* m_reload = nullptr;
    QToolButton* m_exportButton = nullptr;
    QAction* m_delete = nullptr;
    QSplitter* m_splitter = nullptr;
    LibrarySidebar* m_sidebar = nullptr;
    ReceiptListColumn* m_list = nullptr;
    ReceiptDetailColumn* m_detail = nullptr;
    DropOutline* m_outline = nullptr;
    bool m_dropTarget = false;
    bool m_started = false;
    QPointer<QMessageBox> m_errorAlert;
    QPointer<QMessageBox> m_deleteConfirmation;
    QPointer<OrganizerSheet> m_organizer;
    QPointer<ReportCreatorSheet> m_reportCreator;
    QPointer<DraftSheet> m_draftSheet;
};
