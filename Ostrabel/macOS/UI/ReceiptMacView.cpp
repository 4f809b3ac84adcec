/*
 * Lays out the library, a toolbar above a splitter with sidebar, list and detail, and turns model
 * state into alerts and sheets. Commands and file drops go to the model; its signals come back to
 * the update methods, which open, refresh or close a window until it matches the model's value.
 * The member for each open window also marks it as already open, so when that member is cleared
 * relative to closing decides whether a close counts as the user's. The model is started on the
 * first show, and store notifications make it reload.
 */
#include "Ostrabel/macOS/UI/ReceiptMacView.h"

#include "Ostrabel/Localization/Localization.h"
#include "Ostrabel/macOS/ReceiptMacModel.h"
#include "Ostrabel/macOS/UI/LaunchTask.h"
#include "Ostrabel/macOS/UI/LibrarySheets.h"
#include "Ostrabel/macOS/UI/LibrarySidebar.h"
#include "Ostrabel/macOS/UI/ReceiptDetailColumn.h"
#include "Ostrabel/macOS/UI/ReceiptListColumn.h"
#include "Ostrabel/macOS/UI/SymbolIcon.h"
#include "Platform/StoreNotificationCenter.h"
#include "Shared/macOS/MacImageIO.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Checked when a drag enters and read when it drops, so both steps look at the same data.
constexpr auto kUriListType = "text/uri-list";
} // namespace

// The accent outline over the whole content while a drag of files hovers: a rounded rectangle,
// 12 points of corner radius, a 4-point stroke, inset by the standard padding. It never takes a
// mouse event.
class ReceiptMacView::DropOutline final : public QWidget {
public:
    explicit DropOutline(QWidget* parent)
        : QWidget(parent)
    {
        // The outline is raised above the panes while it shows; letting mouse events through keeps
        // it from catching input meant for the content below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Nothing is filled behind the stroke, so the library stays visible through the outline.
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(palette().color(QPalette::Highlight), 4);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The inset leaves 768 by 568 of an 800 by 600 view. The 4-point stroke is centred on that
        // edge, so it covers 14 to 18 points from each side.
        const QRectF box = QRectF(rect()).adjusted(16, 16, -16, -16);
        painter.drawRoundedRect(box, 12, 12);
    }
};

ReceiptMacView::ReceiptMacView(
    ReceiptMacModel& model, std::shared_ptr<UserDefaults> defaults, std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_defaults(std::move(defaults))
    , m_openSettings(std::move(openSettings))
{
    setObjectName(QStringLiteral("library"));
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Has to come before updateCommands() at the end of the constructor, which sets the toolbar's
    // actions without checking that they exist.
    buildToolbar();
    layout->addWidget(m_toolbar);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    m_sidebar = new LibrarySidebar(m_model, m_splitter);
    m_sidebar->setMinimumWidth(200);
    m_sidebar->setMaximumWidth(300);
    m_list = new ReceiptListColumn(m_model, m_defaults, m_splitter);
    m_list->setMaximumWidth(460);
    m_detail = new ReceiptDetailColumn(m_model, m_defaults, m_splitter);
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_list);
    m_splitter->addWidget(m_detail);
    // Extra width goes to the detail pane alone. The sidebar stays between 200 and 300 points and
    // the list at 460 or less, whatever the window's width.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 0);
    m_splitter->setStretchFactor(2, 1);
    // Starting widths for a total of 1380; at another width the splitter shares out the difference
    // in proportion to these numbers.
    m_splitter->setSizes({ 230, 330, 820 });
    layout->addWidget(m_splitter, 1);

    // A child outside the layout, so its geometry is set by hand. resizeEvent() and
    // setDropTarget() use it unchecked, so it must exist once the constructor ends.
    m_outline = new DropOutline(this);

    connect(m_sidebar, &LibrarySidebar::manageFoldersAndTagsRequested, this, [this] { setShowOrganizer(true); });
    connect(&m_model, &ReceiptMacModel::readyChanged, this, &ReceiptMacView::updateCommands);
    connect(&m_model, &ReceiptMacModel::busyChanged, this, &ReceiptMacView::updateCommands);
    connect(&m_model, &ReceiptMacModel::selectionChanged, this, &ReceiptMacView::updateCommands);
    connect(&m_model, &ReceiptMacModel::errorChanged, this, &ReceiptMacView::updateErrorAlert);
    connect(&m_model, &ReceiptMacModel::showReportCreatorChanged, this, &ReceiptMacView::updateReportCreator);
    connect(&m_model, &ReceiptMacModel::newDraftChanged, this, &ReceiptMacView::updateDraftSheet);
    subscribeToStoreNotifications();
    updateCommands();
}

ReceiptMacView::~ReceiptMacView() = default;

void ReceiptMacView::buildToolbar()
{
    m_toolbar = new QToolBar(Localization::string("Ostrabel"), this);
    m_toolbar->setObjectName(QStringLiteral("toolbar"));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toolbar->setIconSize(QSize(16, 16));
    m_toolbar->setMovable(false);

    auto icon = [](const char* symbol) { return SymbolIcon::icon(QString::fromLatin1(symbol)); };
    m_import = m_toolbar->addAction(icon("square.and.arrow.down"), Localization::string("Import"));
    m_newReceipt = m_toolbar->addAction(icon("plus"), Localization::string("New Receipt"));
    m_settings = m_toolbar->addAction(icon("gearshape"), Localization::string("Settings…"));
    m_reload = m_toolbar->addAction(icon("arrow.clockwise"), Localization::string("Reload"));

    // Owned by the view, because a tool button doesn't take ownership of the menu it is given.
    auto* exportMenu = new QMenu(this);
    exportMenu->setObjectName(QStringLiteral("exportMenu"));
    // The default format is read when the entry is chosen, not when the menu is built, so a
    // changed preference applies at once. The first argument is true just for the item-level
    // export.
    exportMenu->addAction(Localization::string("Export Using Default Format"), this,
        [this] { m_model.exportReceipts(false, m_model.preferences().exportFormat()); });
    exportMenu->addSeparator();
    exportMenu->addAction(Localization::string("Export CSV"), this,
        [this] { m_model.exportReceipts(false, ReceiptMacExportFormat::csv); });
    exportMenu->addAction(Localization::string("Export Item-level CSV"), this,
        [this] { m_model.exportReceipts(true, ReceiptMacExportFormat::csv); });
    exportMenu->addAction(Localization::string("Export PDF"), this,
        [this] { m_model.exportReceipts(false, ReceiptMacExportFormat::pdf); });
    exportMenu->addAction(Localization::string("Export Text"), this,
        [this] { m_model.exportReceipts(false, ReceiptMacExportFormat::text); });
    exportMenu->addAction(
        Localization::string("Create Expense Report…"), this, [this] { m_model.setShowReportCreator(true); });
    m_exportButton = new QToolButton(m_toolbar);
    m_exportButton->setObjectName(QStringLiteral("export"));
    m_exportButton->setText(Localization::string("Export"));
    m_exportButton->setIcon(icon("square.and.arrow.up"));
    m_exportButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A press opens the menu directly; the button has no action of its own.
    m_exportButton->setPopupMode(QToolButton::InstantPopup);
    m_exportButton->setMenu(exportMenu);
    m_toolbar->addWidget(m_exportButton);

    // Added after the export button because the toolbar shows items in the order they were added.
    m_delete = m_toolbar->addAction(icon("trash"), Localization::string("Delete"));

    connect(m_import, &QAction::triggered, &m_model, &ReceiptMacModel::chooseImport);
    connect(m_newReceipt, &QAction::triggered, &m_model, &ReceiptMacModel::newReceipt);
    connect(m_settings, &QAction::triggered, this, [this] {
        if (m_openSettings)
            m_openSettings();
    });
    connect(m_reload, &QAction::triggered, this, [this] { launch(m_model.reload()); });
    // Only asks for the confirmation; the deletion starts from its Delete button.
    connect(m_delete, &QAction::triggered, this, [this] { setConfirmDelete(true); });
}

// Reload needs a ready model but stays on while it is busy, and Settings is on in every state.
// With a ready, busy model and two receipts selected, those two are the only commands left; once
// the work ends, the others return.
void ReceiptMacView::updateCommands()
{
    const bool ready = m_model.ready();
    const bool busy = m_model.busy();
    const bool selected = !m_model.selection().isEmpty();
    m_import->setEnabled(ready && !busy);
    m_newReceipt->setEnabled(ready && !busy);
    m_settings->setEnabled(true);
    m_reload->setEnabled(ready);
    m_exportButton->setEnabled(selected && !busy);
    m_delete->setEnabled(selected && !busy);
}

// The drop target.

void ReceiptMacView::setDropTarget(bool hovering)
{
    m_dropTarget = hovering;
    m_outline->setVisible(hovering);
    // The size is taken again on each show, and raising puts the outline above the panes.
    if (hovering) {
        m_outline->setGeometry(rect());
        m_outline->raise();
    }
}

void ReceiptMacView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_outline->setGeometry(rect());
}

void ReceiptMacView::dragEnterEvent(QDragEnterEvent* event)
{
    // Only items that offer a file URL; the outline shows even when the drop will be refused.
    if (!event->mimeData()->hasFormat(QString::fromLatin1(kUriListType))) {
        // A drag ignored on entry gets no outline, and Qt sends this widget no move or drop for
        // it.
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setDropTarget(true);
}

// Needs no second look at the data, as moves arrive just for a drag that dragEnterEvent()
// accepted.
void ReceiptMacView::dragMoveEvent(QDragMoveEvent* event)
{
    event->acceptProposedAction();
}

void ReceiptMacView::dragLeaveEvent(QDragLeaveEvent* event)
{
    setDropTarget(false);
    QWidget::dragLeaveEvent(event);
}

void ReceiptMacView::dropEvent(QDropEvent* event)
{
    // A drop isn't followed by a leave event, so the outline has to be hidden here as well,
    // whether the files are taken or refused.
    setDropTarget(false);
    if (drop(event->mimeData()->data(QString::fromLatin1(kUriListType))))
        event->acceptProposedAction();
    else
        event->ignore();
}

// The result answers the drag source: true means the import was queued, not that it succeeded. A
// model that isn't ready or is busy refuses the drop.
bool ReceiptMacView::drop(const QByteArray& uriList)
{
    if (!m_model.ready() || m_model.busy())
        return false;
    // Accepted before any item is read; the items are read one after the other, and one that
    // gives no file URL is skipped without a message.
    QTimer::singleShot(0, &m_model, [model = QPointer<ReceiptMacModel>(&m_model), uriList] {
        if (!model)
            return;
        QList<QUrl> urls;
        // The format holds one entry per line, ends lines with a carriage return and line feed,
        // and marks notes with '#'. Splitting at the line feed leaves the carriage return for
        // trimmed() to remove. A note, one file and a final line break give three pieces, of which
        // the file alone is kept.
        for (const QByteArray& line : uriList.split('\n')) {
            const QByteArray entry = line.trimmed();
            if (entry.isEmpty() || entry.startsWith('#'))
                continue;
            if (const std::optional<QUrl> url = MacImageIO::fileURL(QVariant(entry)))
                urls.append(*url);
        }
        launch(model->importURLs(urls));
    });
    return true;
}

// Alerts and sheets.

void ReceiptMacView::setConfirmDelete(bool show)
{
    if (!show) {
        if (m_deleteConfirmation)
            m_deleteConfirmation->close();
        return;
    }
    // A repeated request leaves the open question as it is instead of stacking another.
    if (m_deleteConfirmation)
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, Localization::string("Ostrabel"),
        Localization::string("Delete selected receipts from all synced devices?"), QMessageBox::Cancel, this);
    box->setObjectName(QStringLiteral("deleteConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* deleteButton = box->addButton(Localization::string("Delete"), QMessageBox::DestructiveRole);
    // Return picks Cancel, so deleting takes a deliberate choice of the other button.
    box->setDefaultButton(QMessageBox::Cancel);
    // The custom button has no standard code to test for, so the clicked button is compared by
    // pointer. Cancel and Escape match nothing here and the box just closes.
    connect(box, &QMessageBox::buttonClicked, this, [this, deleteButton](QAbstractButton* button) {
        if (button == deleteButton)
            launch(m_model.deleteSelected());
    });
    m_deleteConfirmation = box;
    box->open();
}

void ReceiptMacView::updateErrorAlert()
{
    const std::optional<QString>& error = m_model.error();
    // The model dropped its error, so the alert goes too. The finished handler then finds no error
    // left to clear.
    if (!error) {
        if (m_errorAlert)
            m_errorAlert->close();
        return;
    }
    // A second error while the alert is open replaces its text, so there is one alert at a time.
    if (m_errorAlert) {
        m_errorAlert->setText(*error);
        return;
    }
    auto* box
        = new QMessageBox(QMessageBox::Warning, Localization::string("Ostrabel"), *error, QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("errorAlert"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->addButton(Localization::string("OK"), QMessageBox::AcceptRole);
    // However it closes, the error is gone; a later one opens the alert again.
    connect(box, &QDialog::finished, this, [this, box] {
        // Cleared before setError() below: if that call leads back into updateErrorAlert(), there
        // is no alert left for it to close again.
        if (m_errorAlert == box)
            m_errorAlert = nullptr;
        if (m_model.error())
            m_model.setError(std::nullopt);
    });
    m_errorAlert = box;
    box->open();
}

// The model has no flag for this sheet; the sidebar's request opens it, and a second request while
// it is open does nothing.
void ReceiptMacView::setShowOrganizer(bool show)
{
    if (!show) {
        if (m_organizer)
            m_organizer->close();
        return;
    }
    if (m_organizer)
        return;
    auto* sheet = new OrganizerSheet(m_model, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_organizer = sheet;
    sheet->open();
}

void ReceiptMacView::updateReportCreator()
{
    if (!m_model.showReportCreator()) {
        if (m_reportCreator) {
            // The member is cleared before the close, so the finished handler sees a different
            // sheet and leaves the model alone. When the user closes the sheet, the member still
            // matches, and the handler resets the model's flag.
            ReportCreatorSheet* sheet = m_reportCreator;
            m_reportCreator = nullptr;
            sheet->close();
        }
        return;
    }
    if (m_reportCreator)
        return;
    auto* sheet = new ReportCreatorSheet(m_model, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_reportCreator == sheet) {
            m_reportCreator = nullptr;
            m_model.setShowReportCreator(false);
        }
    });
    m_reportCreator = sheet;
    sheet->open();
}

void ReceiptMacView::updateDraftSheet()
{
    const std::optional<ReceiptDocument>& draft = m_model.newDraft();
    // The sheet stays while the draft keeps its id, so a change to the same receipt doesn't reopen
    // it. With receipt A open, a draft with id B dismisses the sheet and goes on to open one for
    // B; no draft just dismisses it.
    if (m_draftSheet && (!draft || draft->id != m_draftSheet->receiptId()))
        dismissDraftSheet();
    // The dismissal may have opened the next sheet already.
    if (!draft || m_draftSheet)
        return;
    // A question still open (the import ended while "Please wait…" waited for its answer) would be
    // blocked by a sheet opened now, and neither could be used: open the sheet once it is answered.
    if (QWidget* question = QApplication::activeModalWidget(); question && !qobject_cast<DraftSheet*>(question)) {
        // Both signals are watched because a dialog can finish without being destroyed. Queued
        // delivery lets the question finish closing first, and each connection fires once. If both
        // arrive, the later call finds the sheet open and returns.
        connect(question, &QObject::destroyed, this, &ReceiptMacView::updateDraftSheet,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        if (auto* dialog = qobject_cast<QDialog*>(question))
            connect(dialog, &QDialog::finished, this, &ReceiptMacView::updateDraftSheet,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        return;
    }
    auto* sheet = new DraftSheet(m_model, *draft, m_defaults, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // Closed by the user (Cancel, Escape): the draft is dropped, which dismisses the sheet.
        if (m_draftSheet == sheet)
            m_model.setNewDraft(std::nullopt);
    });
    // Must be set before the next call, which decides from this member whether the library can be
    // reached.
    m_draftSheet = sheet;
    updateContentEnabled();
    // Not modal: a window behind a modal one never hears the window manager's close request, nor
    // the menu's Quit. The library's content is out of reach instead while the sheet is open.
    sheet->show();
}

// Expects an open sheet, as it uses the pointer unchecked. The member is cleared before dismiss()
// so the finished handler doesn't take this for a user's cancel and drop the draft that may
// already be waiting in the model.
void ReceiptMacView::dismissDraftSheet()
{
    DraftSheet* sheet = m_draftSheet;
    m_draftSheet = nullptr;
    sheet->dismiss();
    updateContentEnabled();
    // Every dismissal, for whatever reason, brings up the next receipt waiting for review.
    m_model.showNextImportedReceipt();
}

// Switches off the toolbar and panes as whole widgets and leaves the single commands to
// updateCommands(), so they come back with whatever state it last gave them.
void ReceiptMacView::updateContentEnabled()
{
    const bool reachable = m_draftSheet == nullptr;
    m_toolbar->setEnabled(reachable);
    m_splitter->setEnabled(reachable);
}

// Start-up and notifications.

void ReceiptMacView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A widget gets a show event each time it is shown again; the flag keeps the focus change and
    // the start-up to the first one.
    if (m_started)
        return;
    m_started = true;
    // The list, not the sidebar, starts with the keyboard: the sidebar keeps no current row.
    m_list->listView()->setFocus();
    launch(m_model.start());
}

void ReceiptMacView::subscribeToStoreNotifications()
{
    // Every notification is followed by a reload that starts after it; the model lets the
    // notifications of a burst share one reload, and ends a deletion of every receipt with one.
    StoreNotificationCenter& center = StoreNotificationCenter::defaultCenter();
    const auto reloadAfterNotification = [this] {
        // While the model holds these reloads back, the notification is dropped here rather than
        // queued.
        if (!m_model.holdsNotificationReloads())
            launch(m_model.reload());
    };
    // The view is the context of these connections, so Qt ends them with it and the captured
    // pointer isn't used afterwards.
    connect(&center, &StoreNotificationCenter::contextDidSave, this, reloadAfterNotification);
    connect(&center, &StoreNotificationCenter::storeRemoteChange, this, reloadAfterNotification);
    // Cloud events go to the model with their content and don't trigger a reload from here.
    connect(&center, &StoreNotificationCenter::cloudEventChanged, this,
        [this](const StoreNotification& notification) { m_model.handleCloudEvent(notification); });
}
