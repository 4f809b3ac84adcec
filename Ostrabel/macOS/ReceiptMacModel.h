#pragma once

#include "Ostrabel/Models/ExpenseReport.h"
#include "Ostrabel/Models/Folder.h"
#include "Ostrabel/Models/ReceiptDocument.h"
#include "Ostrabel/Models/ReceiptSortOrder.h"
#include "Ostrabel/Models/Tag.h"
#include "Ostrabel/macOS/ReceiptMacExportFormat.h"
#include "Ostrabel/macOS/ReceiptMacPreferences.h"
#include "Platform/Cancellation.h"
#include "Platform/LocalizedError.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AlertPresenter;
class FilePanelPresenter;
class ReceiptProcessor;
class ReceiptStore;
struct StoreNotification;

// What the model takes from its surroundings; every member left empty gets the application's own.
struct ReceiptMacModelEnvironment {
    // Modal questions and file panels. Without them every question reads as closed (so nothing
    // is discarded) and every panel as cancelled; the application sets the real ones.
    std::shared_ptr<AlertPresenter> alerts;
    std::shared_ptr<FilePanelPresenter> filePanels;
    // A new processor for one page. Default: the machine's own recogniser and translator.
    std::function<std::unique_ptr<ReceiptProcessor>()> makeProcessor;
    // One suspension of start-up's wait for the store; fails once the caller's token is
    // cancelled. Default: a main-thread timer.
    std::function<QCoro::Task<>(std::chrono::milliseconds, CancellationToken)> sleep;
    // Asks for pushes of the cloud mirror. Called only for a mirroring store. Default: the
    // process's registration, after which every mirroring container listens to its server.
    std::function<void()> registerForRemoteNotifications;
    // The time stamped on new receipts, folders and reports. Default: the system clock.
    std::function<QDateTime()> now;
};

// The application's one model: the library state that the windows show and every operation on
// it. It lives on the main thread and never leaves it; page decoding, recognition and the store's
// writes run elsewhere while its coroutines wait. Every published property announces every
// assignment, equal or not, through its change signal. Failures never reach the caller: their
// localized text goes to `error`.
class ReceiptMacModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<ReceiptDocument> documents READ documents NOTIFY documentsChanged)
    Q_PROPERTY(QList<Folder> folders READ folders NOTIFY foldersChanged)
    Q_PROPERTY(QList<Tag> tags READ tags NOTIFY tagsChanged)
    Q_PROPERTY(QList<ExpenseReport> reports READ reports NOTIFY reportsChanged)
    Q_PROPERTY(QSet<QUuid> selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(std::optional<QUuid> folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(std::optional<QUuid> tag READ tag WRITE setTag NOTIFY tagChanged)
    Q_PROPERTY(std::optional<QUuid> reportID READ reportID WRITE setReportID NOTIFY reportIDChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(ReceiptSortOrder sort READ sort WRITE setSort NOTIFY sortChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(std::optional<QString> error READ error WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(QString syncStatus READ syncStatus NOTIFY syncStatusChanged)
    Q_PROPERTY(QString newFolderName READ newFolderName WRITE setNewFolderName NOTIFY newFolderNameChanged)
    Q_PROPERTY(QString newTagName READ newTagName WRITE setNewTagName NOTIFY newTagNameChanged)
    Q_PROPERTY(QString newReportName READ newReportName WRITE setNewReportName NOTIFY newReportNameChanged)
    Q_PROPERTY(bool showReportCreator READ showReportCreator WRITE setShowReportCreator NOTIFY showReportCreatorChanged)
    Q_PROPERTY(QUuid editorRevision READ editorRevision NOTIFY editorRevisionChanged)
    Q_PROPERTY(std::optional<ReceiptDocument> newDraft READ newDraft WRITE setNewDraft NOTIFY newDraftChanged)
    // Computed afresh on every read; the signals say when a read may give something new.
    Q_PROPERTY(QList<ReceiptDocument> visible READ visible NOTIFY visibleChanged)
    Q_PROPERTY(QList<ReceiptDocument> selectedDocuments READ selectedDocuments NOTIFY selectedDocumentsChanged)

public:
    // The model's own errors, each with one text for the user.
    class ImportError : public LocalizedError {
    public:
        enum Case {
            noText, // a page without items and without recognised text
            conflict, // the stored receipt changed after the editor took its copy
            deleted, // the stored receipt is gone
        };

        explicit ImportError(Case c);
        Case code() const noexcept { return m_case; }
        // The text the user sees, for the current locale.
        QString localizedDescription() const override;

        friend bool operator==(const ImportError& a, const ImportError& b) { return a.m_case == b.m_case; }

    private:
        Case m_case;
    };

    // Without a store the model opens the application's own (in the data location, for the cloud
    // container of the build), which opens its file at once.
    explicit ReceiptMacModel(std::unique_ptr<ReceiptStore> storage, ReceiptMacPreferences preferences,
        ReceiptMacModelEnvironment environment = {}, QObject* parent = nullptr);
    ~ReceiptMacModel() override;
    ReceiptMacModel(const ReceiptMacModel&) = delete;
    ReceiptMacModel& operator=(const ReceiptMacModel&) = delete;

    ReceiptStore& storage() const { return *m_storage; }
    const ReceiptMacPreferences& preferences() const { return m_preferences; }

    // Published state, in declared order.
    const QList<ReceiptDocument>& documents() const { return m_documents; } // newest creation first
    const QList<Folder>& folders() const { return m_folders; } // oldest first
    const QList<Tag>& tags() const { return m_tags; } // by name
    const QList<ExpenseReport>& reports() const { return m_reports; } // latest update first
    const QSet<QUuid>& selection() const { return m_selection; }
    // Replaces the selection without the discard question (the sidebar's report row).
    void setSelection(const QSet<QUuid>& selection);
    const std::optional<QUuid>& folder() const { return m_folder; }
    void setFolder(const std::optional<QUuid>& folder);
    const std::optional<QUuid>& tag() const { return m_tag; }
    void setTag(const std::optional<QUuid>& tag);
    const std::optional<QUuid>& reportID() const { return m_reportID; }
    void setReportID(const std::optional<QUuid>& reportID);
    const QString& search() const { return m_search; }
    void setSearch(const QString& search);
    ReceiptSortOrder sort() const { return m_sort; }
    void setSort(ReceiptSortOrder sort);
    bool ready() const { return m_ready; }
    bool busy() const { return m_busy; }
    const std::optional<QString>& error() const { return m_error; }
    void setError(const std::optional<QString>& error);
    const QString& syncStatus() const { return m_syncStatus; }
    const QString& newFolderName() const { return m_newFolderName; }
    void setNewFolderName(const QString& name);
    const QString& newTagName() const { return m_newTagName; }
    void setNewTagName(const QString& name);
    const QString& newReportName() const { return m_newReportName; }
    void setNewReportName(const QString& name);
    bool showReportCreator() const { return m_showReportCreator; }
    void setShowReportCreator(bool show);
    QUuid editorRevision() const { return m_editorRevision; }
    const std::optional<ReceiptDocument>& newDraft() const { return m_newDraft; }
    void setNewDraft(const std::optional<ReceiptDocument>& draft);

    // Not published: imports waiting for review, first in first out; none of them is stored.
    const QList<ReceiptDocument>& pendingImportReviews() const { return m_pendingImportReviews; }
    // Not published, written by the library window: whether the editor holds unsaved edits.
    bool hasUnsavedEditorChanges() const { return m_hasUnsavedEditorChanges; }
    void setHasUnsavedEditorChanges(bool value) { m_hasUnsavedEditorChanges = value; }

    // The receipts the list shows: `documents` filtered by folder, tag, active report and search
    // (case-insensitive by the current locale, accents significant), stable-sorted by `sort`.
    QList<ReceiptDocument> visible() const;
    // The receipts of `documents` whose id is selected, in library order.
    QList<ReceiptDocument> selectedDocuments() const;
    // The first report in `reports` with the id `reportID`, if any.
    std::optional<ExpenseReport> activeReport() const;

    // Start-up: waits up to 100 × 100 ms for a loaded store, then loads the library and sets the
    // cloud status. Runs once; later calls wait until the first has finished or their caller
    // cancels `cancellation`.
    QCoro::Task<> start(CancellationToken cancellation = {});
    // Loads every list anew and prunes the selection. Nothing before `ready`; never throws.
    // Returns once a reload that started after the call has finished. Calls that arrive while a
    // reload runs share the one reload queued behind it, so calls that come together cost at most
    // two reloads. Reloads that keep following each other (a notification for every deleted
    // receipt) are paced: from the third in a row on, each waits four times as long as the
    // previous one took (0.1 to 1 s) before it starts, and calls during that wait share it too.
    QCoro::Task<> reload();
    // A reload runs, or one is queued behind it or waits its turn.
    bool reloadPending() const { return m_reloadRunning; }
    // While the model deletes every receipt, the reloads that the store's notifications would ask
    // for are left out: the reload that ends the deletion starts after all of them.
    bool holdsNotificationReloads() const { return m_holdingNotificationReloads; }
    // A cloud-mirroring event of the store's own container: the status line, then a reload once
    // the event has ended.
    void handleCloudEvent(const StoreNotification& notification);
    QCoro::Task<> refreshCloudStatus();
    // true when the caller may go on; asks "Discard unsaved edits?" when anything is unsaved.
    bool confirmDiscard();
    // The same question for the draft alone, when the user dismisses an edited draft: true on
    // "Discard". It drops nothing itself, so the imports still waiting for review stay.
    bool confirmDiscardDraft();
    // true when the window may close or the application quit; refuses while busy.
    bool confirmClose();

    // Import and review. One import at a time: from before its discard question to its end, no
    // other import starts.
    void chooseImport();
    QCoro::Task<> importURLs(QList<QUrl> urls);
    // Files opened with the application, one list per arrival. Each list is imported in one call
    // once start-up has ended and no import and no question of the model is under way, lists in
    // the order they came; none is dropped. A list that cannot be imported then (the library did
    // not open, imports wait for review) says so for each of its files through `error`.
    void importOpenedFiles(QList<QUrl> urls);
    void newReceipt();
    void showNextImportedReceipt();

    // Library operations.
    void updateSelection(const QSet<QUuid>& selection);
    // Saves the editor's copy; with a baseline only when the stored receipt is unchanged since.
    QCoro::Task<bool> save(ReceiptDocument document, std::optional<QDateTime> baseline);
    QCoro::Task<> deleteSelected();
    QCoro::Task<bool> deleteAllReceipts();
    QCoro::Task<> addFolder();
    QCoro::Task<> addTag();
    QCoro::Task<> createReport();

    // Builds the file (the selection when `receipts` is nothing), offers it in a save panel and
    // marks the active report exported when exactly its receipts were written.
    void exportReceipts(
        bool itemLevel, ReceiptMacExportFormat format, std::optional<QList<ReceiptDocument>> receipts = std::nullopt);

Q_SIGNALS:
    void documentsChanged();
    void foldersChanged();
    void tagsChanged();
    void reportsChanged();
    void selectionChanged();
    void folderChanged();
    void tagChanged();
    void reportIDChanged();
    void searchChanged();
    void sortChanged();
    void readyChanged();
    void busyChanged();
    void errorChanged();
    void syncStatusChanged();
    void newFolderNameChanged();
    void newTagNameChanged();
    void newReportNameChanged();
    void showReportCreatorChanged();
    void editorRevisionChanged();
    void newDraftChanged();
    void visibleChanged();
    void selectedDocumentsChanged();

private:
    struct SearchIndex;
    // What an assignment of `documents` replaced, on its way to being freed.
    struct Released {
        QList<ReceiptDocument> documents;
        std::optional<QList<ReceiptDocument>> visible;
        std::unique_ptr<SearchIndex> searchIndex;
        ~Released();
    };

    void setDocuments(QList<ReceiptDocument> documents);
    void setFolders(QList<Folder> folders);
    void setTags(QList<Tag> tags);
    void setReports(QList<ExpenseReport> reports);
    void setReady(bool ready);
    void setBusy(bool busy);
    void setSyncStatus(const QString& status);
    void setEditorRevision(const QUuid& revision);
    void setFailure(const std::exception_ptr& failure);
    QDateTime now() const;

    // A modal alert of the model; the opened files wait while one is open.
    std::optional<int> ask(const QString& message, const QStringList& buttons);
    // The import itself, once its caller holds `m_importStarted` and nothing unsaved stands in
    // its way.
    QCoro::Task<> runImport(QList<QUrl> urls);
    // One reload: the receipts, folders, tags and reports in that order, each list assigned as
    // soon as it is loaded; a failure goes to `error` and leaves the later lists as they were.
    QCoro::Task<> reloadOnce();
    // Runs queued reloads one after the other until none is queued.
    QCoro::Task<> runReloads();
    QCoro::Task<> importPages(QUrl url, bool automaticallySave, QList<QUuid>& savedIds);
    // Takes up the opened files on a later turn of the event loop, once.
    void scheduleOpenedFiles();
    void takeOpenedFiles();
    QCoro::Task<> saveExportedReport(ExpenseReport report);
    SearchIndex& searchIndex() const;
    QList<ReceiptDocument> computeVisible() const;

    std::unique_ptr<ReceiptStore> m_storage;
    QList<ReceiptDocument> m_documents;
    QList<Folder> m_folders;
    QList<Tag> m_tags;
    QList<ExpenseReport> m_reports;
    QSet<QUuid> m_selection;
    std::optional<QUuid> m_folder;
    std::optional<QUuid> m_tag;
    std::optional<QUuid> m_reportID;
    QString m_search;
    ReceiptSortOrder m_sort = ReceiptSortOrder::newest;
    bool m_ready = false;
    bool m_busy = false;
    std::optional<QString> m_error;
    QString m_syncStatus;
    QString m_newFolderName;
    QString m_newTagName;
    QString m_newReportName;
    bool m_showReportCreator = false;
    QUuid m_editorRevision;
    std::optional<ReceiptDocument> m_newDraft;
    QList<ReceiptDocument> m_pendingImportReviews;
    ReceiptMacPreferences m_preferences;
    bool m_started = false;
    bool m_startupFinished = false;
    bool m_hasUnsavedEditorChanges = false;
    // An import has begun: set before its discard question, cleared when `busy` goes false.
    bool m_importStarted = false;
    int m_openQuestions = 0;
    QList<QList<QUrl>> m_openedFiles;
    bool m_openedFilesScheduled = false;
    // The reload that starts when the running one ends, with the callers waiting for it; null
    // when none is queued.
    struct ReloadRound;
    std::shared_ptr<ReloadRound> m_queuedReload;
    bool m_reloadRunning = false;
    bool m_holdingNotificationReloads = false;

    ReceiptMacModelEnvironment m_environment;
    // Folded texts and collation keys of `documents`, rebuilt on first use after each assignment
    // of the list or change of the locale, so that no read sees an old one.
    mutable std::unique_ptr<SearchIndex> m_searchIndex;
    // The last computed `visible`. Every setter of a list, filter, search or sort drops it before
    // it emits anything when the assignment changed what the list is made of (the folders' and
    // tags' names, the reports' receipts, anything else), so that no slot can read an old list;
    // a read without such a change gives the very list computed before, shared.
    mutable std::optional<QList<ReceiptDocument>> m_visible;
    mutable QString m_visibleLocale;
};
