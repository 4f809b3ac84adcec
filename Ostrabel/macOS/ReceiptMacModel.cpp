#include "Ostrabel/macOS/ReceiptMacModel.h"

#include "Ostrabel/Localization/Localization.h"
#include "Ostrabel/Services/ReceiptCSVExporter.h"
#include "Ostrabel/Services/ReceiptProcessor.h"
#include "Ostrabel/Storage/ReceiptStore.h"
#include "Ostrabel/macOS/AlertPresenter.h"
#include "Ostrabel/macOS/ReceiptMacPDFExporter.h"
#include "Platform/CloudServices.h"
#include "Platform/DateFormatting.h"
#include "Platform/StoreNotificationCenter.h"
#include "Shared/macOS/FilePanelPresenter.h"
#include "Shared/macOS/MacImageIO.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLocale>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <coroutine>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char* kCheckingCloudText = QT_TRANSLATE_NOOP("Localization", "Checking iCloud…");
constexpr const char* kLibraryUnavailableText
    = QT_TRANSLATE_NOOP("Localization", "The receipt library could not be opened. Relaunch the app to try again.");
constexpr const char* kCloudAvailableText
    = QT_TRANSLATE_NOOP("Localization", "iCloud available — waiting for sync events");
constexpr const char* kLocalOnlyText = QT_TRANSLATE_NOOP("Localization", "Stored on this Mac. iCloud is unavailable.");
constexpr const char* kSyncFailedPrefix = QT_TRANSLATE_NOOP("Localization", "iCloud sync failed: ");
constexpr const char* kSyncingText = QT_TRANSLATE_NOOP("Localization", "Syncing with iCloud…");
constexpr const char* kLastActivityPrefix = QT_TRANSLATE_NOOP("Localization", "Last iCloud activity: ");
constexpr const char* kDiscardQuestion = QT_TRANSLATE_NOOP("Localization", "Discard unsaved edits?");
constexpr const char* kCancelButton = QT_TRANSLATE_NOOP("Localization", "Cancel");
constexpr const char* kDiscardButton = QT_TRANSLATE_NOOP("Localization", "Discard");
constexpr const char* kWaitForProcessingText
    = QT_TRANSLATE_NOOP("Localization", "Please wait for receipt processing to finish.");
constexpr const char* kFinishReviewingText
    = QT_TRANSLATE_NOOP("Localization", "Finish reviewing the current imports before importing more receipts.");

// A sleep of a caller that stopped waiting.
class CancelledSleep : public std::exception { };

constexpr int kStoreWaitAttempts = 100;
constexpr auto kStartupPoll = 100ms;
// The shortest and longest pause before each reload of a burst after its first two.
constexpr auto kBurstReloadPause = 100ms;
constexpr auto kLongestBurstReloadPause = 1000ms;

QDateTime receiptDate(const ReceiptDocument& document)
{
    return document.purchaseDate.value_or(document.createdAt);
}

// Case folded by the locale's rules and composed, so that a search ignores case and the way an
// accented letter is encoded, but not the accent.
QString folded(const QString& text, bool turkic)
{
    // Most receipt text is ASCII, whose folding is lower-casing and which is always composed.
    // (Turkic rules fold the ASCII capital I to a dotless i, so they always take the full path.)
    const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
    if (!turkic && std::all_of(units, units + text.size(), [](char16_t unit) { return unit < 0x80; })) {
        QString lowered = text;
        for (QChar& c : lowered)
            if (c >= u'A' && c <= u'Z')
                c = QChar(c.unicode() + 32);
        return lowered;
    }
    icu::UnicodeString unicode(false, units, text.size());
    unicode.foldCase(turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) {
        icu::UnicodeString composed = nfc->normalize(unicode, status);
        if (U_SUCCESS(status))
            unicode = composed;
    }
    return QString(reinterpret_cast<const QChar*>(unicode.getBuffer()), unicode.length());
}

bool isTurkic(const QLocale& locale)
{
    return locale.language() == QLocale::Turkish || locale.language() == QLocale::Azerbaijani;
}

// Whether folded `text` holds folded `query` as a whole: a match followed by a combining mark
// is part of another letter ("cafe" is not in "café" written with a combining accent).
bool containsFolded(const QString& text, const QString& query)
{
    for (qsizetype from = 0;;) {
        const qsizetype at = text.indexOf(query, from);
        if (at < 0)
            return false;
        const qsizetype end = at + query.size();
        if (end >= text.size() || !text.at(end).isMark())
            return true;
        from = at + 1;
    }
}

// Whether two lists give `visible` the same names to search: the same ids with the same names, in
// the same order.
template <class Named> bool sameNames(const QList<Named>& a, const QList<Named>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
        [](const Named& x, const Named& y) { return x.id == y.id && x.name == y.name; });
}

// Whether two lists give `visible` the same filter by the active report: the same ids with the
// same receipts, in the same order.
bool sameReceiptLists(const QList<ExpenseReport>& a, const QList<ExpenseReport>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
        [](const ExpenseReport& x, const ExpenseReport& y) { return x.id == y.id && x.receiptIds == y.receiptIds; });
}

// Runs `work` as a new main-thread task once the event loop next runs, without waiting for it;
// nothing runs when the model is gone by then. `work` starts a coroutine whose arguments are
// values: the lambda itself is gone once the coroutine first suspends.
void launch(QObject* context, std::function<void()> work)
{
    QTimer::singleShot(0, context, std::move(work));
}

} // namespace

// What a read of `visible` needs of `documents` that does not change until the list is assigned
// again: the folded search texts, the dates, the amounts and the merchant collation keys, each
// part made on the first read that needs it.
struct ReceiptMacModel::SearchIndex {
    QString localeName;
    bool turkic = false;
    // Each receipt's merchant, notes and item names, folded, one after the other: receipt i's
    // texts are texts[starts[i]] up to texts[starts[i + 1]].
    std::optional<std::vector<QString>> texts;
    std::vector<std::size_t> starts;
    std::optional<std::vector<qint64>> dates; // milliseconds since the epoch
    std::optional<std::vector<Decimal>> amounts;
    std::optional<std::vector<QByteArray>> merchantKeys;

    // Whether any folded text of receipt `i` holds the folded query.
    bool matches(const QList<ReceiptDocument>& documents, qsizetype i, const QString& query)
    {
        if (!texts)
            foldTexts(documents);
        const auto first = texts->begin() + static_cast<std::ptrdiff_t>(starts[static_cast<std::size_t>(i)]);
        const auto last = texts->begin() + static_cast<std::ptrdiff_t>(starts[static_cast<std::size_t>(i) + 1]);
        return std::any_of(first, last, [&](const QString& text) { return containsFolded(text, query); });
    }

    void foldTexts(const QList<ReceiptDocument>& documents)
    {
        texts.emplace();
        texts->reserve(static_cast<std::size_t>(documents.size()) * 7);
        starts.clear();
        starts.reserve(static_cast<std::size_t>(documents.size()) + 1);
        // Merchants and item names repeat across a library: each distinct text is folded once
        // and its folded copy shared.
        QHash<QString, QString> memo;
        memo.reserve(1024);
        const auto fold = [&](const QString& text) {
            auto found = memo.constFind(text);
            if (found == memo.constEnd())
                found = memo.insert(text, folded(text, turkic));
            texts->push_back(*found);
        };
        for (const ReceiptDocument& document : documents) {
            starts.push_back(texts->size());
            fold(document.merchantName);
            if (document.notes)
                fold(*document.notes);
            for (const ReceiptItem& item : document.items)
                fold(item.name);
        }
        starts.push_back(texts->size());
    }

    const std::vector<qint64>& receiptDates(const QList<ReceiptDocument>& documents)
    {
        if (!dates) {
            dates.emplace();
            dates->reserve(static_cast<std::size_t>(documents.size()));
            for (const ReceiptDocument& document : documents)
                dates->push_back(receiptDate(document).toMSecsSinceEpoch());
        }
        return *dates;
    }

    const std::vector<Decimal>& totals(const QList<ReceiptDocument>& documents)
    {
        if (!amounts) {
            amounts.emplace();
            amounts->reserve(static_cast<std::size_t>(documents.size()));
            for (const ReceiptDocument& document : documents)
                amounts->push_back(document.totals().total);
        }
        return *amounts;
    }

    // Sort keys of the merchant names by the locale's collation, with runs of digits compared
    // by their value ("Store 2" before "Store 10").
    const std::vector<QByteArray>& merchantOrder(const QList<ReceiptDocument>& documents)
    {
        if (merchantKeys)
            return *merchantKeys;
        merchantKeys.emplace();
        merchantKeys->reserve(static_cast<std::size_t>(documents.size()));
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(
            icu::Collator::createInstance(icu::Locale(localeName.toUtf8().constData()), status));
        if (U_SUCCESS(status))
            collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        if (U_FAILURE(status)) {
            for (const ReceiptDocument& document : documents)
                merchantKeys->push_back(document.merchantName.toUtf8());
            return *merchantKeys;
        }
        QHash<QString, QByteArray> memo;
        for (const ReceiptDocument& document : documents) {
            auto found = memo.constFind(document.merchantName);
            if (found == memo.constEnd()) {
                const icu::UnicodeString name(false, reinterpret_cast<const char16_t*>(document.merchantName.utf16()),
                    document.merchantName.size());
                const int32_t length = collator->getSortKey(name, nullptr, 0);
                QByteArray key(length, Qt::Uninitialized);
                collator->getSortKey(name, reinterpret_cast<uint8_t*>(key.data()), length);
                found = memo.insert(document.merchantName, key);
            }
            merchantKeys->push_back(*found);
        }
        return *merchantKeys;
    }
};

ReceiptMacModel::ImportError::ImportError(Case c)
    : m_case(c)
{
}

QString ReceiptMacModel::ImportError::localizedDescription() const
{
    switch (m_case) {
    case noText:
        return Localization::string("No receipt text was detected. Try a clearer image.");
    case conflict:
        return Localization::string(
            "This receipt changed on another device. Reopen it before saving to avoid overwriting those changes.");
    case deleted:
        return Localization::string("This receipt was deleted on another device. Your changes were not saved.");
    }
    return genericErrorDescription();
}

ReceiptMacModel::ReceiptMacModel(std::unique_ptr<ReceiptStore> storage, ReceiptMacPreferences preferences,
    ReceiptMacModelEnvironment environment, QObject* parent)
    : QObject(parent)
    , m_storage(storage ? std::move(storage) : std::make_unique<ReceiptStore>(QStringLiteral(OSTRABEL_CLOUD_CONTAINER)))
    , m_syncStatus(Localization::string(kCheckingCloudText))
    , m_editorRevision(QUuid::createUuid())
    , m_preferences(std::move(preferences))
    , m_environment(std::move(environment))
{
    if (!m_environment.makeProcessor)
        m_environment.makeProcessor = [] { return std::make_unique<ReceiptProcessor>(); };
    if (!m_environment.sleep)
        m_environment.sleep = [](std::chrono::milliseconds duration, CancellationToken cancellation) -> QCoro::Task<> {
            if (cancellation.isCancelled())
                throw CancelledSleep();
            QCoro::Task<> sleeping = QCoro::sleepFor(duration);
            co_await sleeping;
        };
    if (!m_environment.registerForRemoteNotifications)
        m_environment.registerForRemoteNotifications = &cloud::registerForRemoteNotifications;
    if (!m_environment.now)
        m_environment.now = [] { return QDateTime::currentDateTimeUtc(); };
}

ReceiptMacModel::~ReceiptMacModel() = default;

ReceiptMacModel::Released::~Released() = default;

// Setters: every assignment is announced, equal or not.

void ReceiptMacModel::setDocuments(QList<ReceiptDocument> documents)
{
    // The library before is freed on a pool thread once every slot has let go of it: freeing tens
    // of thousands of receipts would hold up the main thread for tens of milliseconds.
    auto before = std::make_shared<Released>();
    before->documents = std::exchange(m_documents, std::move(documents));
    before->visible = std::exchange(m_visible, std::nullopt);
    before->searchIndex = std::move(m_searchIndex);
    Q_EMIT documentsChanged();
    Q_EMIT visibleChanged();
    Q_EMIT selectedDocumentsChanged();
    QThreadPool::globalInstance()->start([before = std::move(before)]() mutable { before.reset(); });
}

void ReceiptMacModel::setFolders(QList<Folder> folders)
{
    // `visible` reads the folders' names only; a reload brings the same ones nearly every time.
    if (!sameNames(folders, m_folders))
        m_visible.reset();
    m_folders = std::move(folders);
    Q_EMIT foldersChanged();
    Q_EMIT visibleChanged();
}

void ReceiptMacModel::setTags(QList<Tag> tags)
{
    if (!sameNames(tags, m_tags))
        m_visible.reset();
    m_tags = std::move(tags);
    Q_EMIT tagsChanged();
    Q_EMIT visibleChanged();
}

void ReceiptMacModel::setReports(QList<ExpenseReport> reports)
{
    if (!sameReceiptLists(reports, m_reports))
        m_visible.reset();
    m_reports = std::move(reports);
    Q_EMIT reportsChanged();
    Q_EMIT visibleChanged();
}

void ReceiptMacModel::setSelection(const QSet<QUuid>& selection)
{
    m_selection = selection;
    Q_EMIT selectionChanged();
    Q_EMIT selectedDocumentsChanged();
}

void ReceiptMacModel::setFolder(const std::optional<QUuid>& folder)
{
    m_folder = folder;
    m_visible.reset();
    Q_EMIT folderChanged();
    Q_EMIT visibleChanged();
}

void ReceiptMacModel::setTag(const std::optional<QUuid>& tag)
{
    m_tag = tag;
    m_visible.reset();
    Q_EMIT tagChanged();
    Q_EMIT visibleChanged();
}

void ReceiptMacModel::setReportID(const std::optional<QUuid>& reportID)
{
    m_reportID = reportID;
    m_visible.reset();
    Q_EMIT reportIDChanged();
    Q_EMIT visibleChanged();
}

void ReceiptMacModel::setSearch(const QString& search)
{
    m_search = search;
    m_visible.reset();
    Q_EMIT searchChanged();
    Q_EMIT visibleChanged();
}

void ReceiptMacModel::setSort(ReceiptSortOrder sort)
{
    m_sort = sort;
    m_visible.reset();
    Q_EMIT sortChanged();
    Q_EMIT visibleChanged();
}

void ReceiptMacModel::setReady(bool ready)
{
    m_ready = ready;
    Q_EMIT readyChanged();
}

void ReceiptMacModel::setBusy(bool busy)
{
    m_busy = busy;
    Q_EMIT busyChanged();
    if (!busy)
        scheduleOpenedFiles();
}

void ReceiptMacModel::setError(const std::optional<QString>& error)
{
    m_error = error;
    Q_EMIT errorChanged();
}

void ReceiptMacModel::setSyncStatus(const QString& status)
{
    m_syncStatus = status;
    Q_EMIT syncStatusChanged();
}

void ReceiptMacModel::setNewFolderName(const QString& name)
{
    m_newFolderName = name;
    Q_EMIT newFolderNameChanged();
}

void ReceiptMacModel::setNewTagName(const QString& name)
{
    m_newTagName = name;
    Q_EMIT newTagNameChanged();
}

void ReceiptMacModel::setNewReportName(const QString& name)
{
    m_newReportName = name;
    Q_EMIT newReportNameChanged();
}

void ReceiptMacModel::setShowReportCreator(bool show)
{
    m_showReportCreator = show;
    Q_EMIT showReportCreatorChanged();
}

void ReceiptMacModel::setEditorRevision(const QUuid& revision)
{
    m_editorRevision = revision;
    Q_EMIT editorRevisionChanged();
}

void ReceiptMacModel::setNewDraft(const std::optional<ReceiptDocument>& draft)
{
    m_newDraft = draft;
    Q_EMIT newDraftChanged();
}

void ReceiptMacModel::setFailure(const std::exception_ptr& failure)
{
    setError(localizedDescription(failure));
}

QDateTime ReceiptMacModel::now() const
{
    return m_environment.now();
}

// Start-up, reload and the cloud status.

QCoro::Task<> ReceiptMacModel::start(CancellationToken cancellation)
{
    if (m_started) {
        while (!m_startupFinished && !cancellation.isCancelled()) {
            try {
                QCoro::Task<> sleeping = m_environment.sleep(kStartupPoll, cancellation);
                co_await sleeping;
            } catch (...) {
            }
        }
        co_return;
    }
    m_started = true;

    PersistentContainer& container = m_storage->container();
    for (int attempt = 0; attempt < kStoreWaitAttempts && container.persistentStores().isEmpty(); ++attempt) {
        try {
            QCoro::Task<> sleeping = m_environment.sleep(kStartupPoll, cancellation);
            co_await sleeping;
        } catch (...) {
            // A failed sleep still counts as one of the attempts.
        }
    }
    setReady(!m_storage->container().persistentStores().isEmpty());
    if (!m_ready) {
        setError(Localization::string(kLibraryUnavailableText));
        m_startupFinished = true;
        scheduleOpenedFiles();
        co_return;
    }

    QCoro::Task<> reloading = reload();
    co_await reloading;
    QCoro::Task<bool> checking = m_storage->checkCloudKitAvailable();
    const bool available = co_await checking;
    const bool mirrors = m_storage->container().isCloudMirroring();
    if (mirrors)
        m_environment.registerForRemoteNotifications();
    setSyncStatus(Localization::string(mirrors && available ? kCloudAvailableText : kLocalOnlyText));
    m_startupFinished = true;
    scheduleOpenedFiles();
}

// Callers waiting for one reload; they resume, in the order they came, once it has finished.
struct ReceiptMacModel::ReloadRound {
    bool finished = false;
    std::vector<std::coroutine_handle<>> waiters;

    struct Awaiter {
        std::shared_ptr<ReloadRound> round;
        bool await_ready() const noexcept { return round->finished; }
        void await_suspend(std::coroutine_handle<> waiter) { round->waiters.push_back(waiter); }
        void await_resume() const noexcept { }
    };
};

QCoro::Task<> ReceiptMacModel::reload()
{
    if (!m_ready)
        co_return;
    if (!m_queuedReload)
        m_queuedReload = std::make_shared<ReloadRound>();
    const std::shared_ptr<ReloadRound> round = m_queuedReload;
    if (!m_reloadRunning) {
        // Runs by itself from here; its task handle is not needed.
        QCoro::Task<> running = runReloads();
        Q_UNUSED(running);
    }
    ReloadRound::Awaiter waiting { round }; // named: GCC 12 (CONTRIBUTING.md)
    co_await waiting;
}

QCoro::Task<> ReceiptMacModel::runReloads()
{
    // A model that is gone by the time a read comes back does nothing more, and its waiting
    // callers never resume.
    const QPointer<ReceiptMacModel> self(this);
    m_reloadRunning = true;
    // A reload and the one queued behind it run back to back (a save's own reload after its
    // notification's). A third in a row answers a burst (a notification for every deleted
    // receipt): from there on each waits four times as long as the previous reload took, so that
    // the burst's own writes, and their continuations on this thread, keep at least four fifths
    // of the time. A round is taken only when its reload starts, so it still starts after every
    // request it answers.
    int inARow = 0;
    std::chrono::nanoseconds lastReload { 0 };
    while (m_queuedReload) {
        if (++inARow > 2) {
            QCoro::Task<> pausing
                = QCoro::sleepFor(std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(4 * lastReload),
                    kBurstReloadPause, kLongestBurstReloadPause));
            co_await pausing;
            if (!self)
                co_return;
        }
        const std::shared_ptr<ReloadRound> round = std::exchange(m_queuedReload, nullptr);
        QElapsedTimer took;
        took.start();
        QCoro::Task<> reloading = reloadOnce();
        co_await reloading;
        if (!self)
            co_return;
        lastReload = std::chrono::nanoseconds(took.nsecsElapsed());
        round->finished = true;
        for (const std::coroutine_handle<> waiter : std::exchange(round->waiters, {})) {
            waiter.resume();
            if (!self)
                co_return;
        }
    }
    m_reloadRunning = false;
}

QCoro::Task<> ReceiptMacModel::reloadOnce()
{
    const QPointer<ReceiptMacModel> self(this);
    try {
        QCoro::Task<QList<ReceiptDocument>> loadingDocuments = m_storage->loadAll();
        QList<ReceiptDocument> documents = co_await loadingDocuments;
        if (!self)
            co_return;
        setDocuments(std::move(documents));
        QCoro::Task<QList<Folder>> loadingFolders = m_storage->loadFolders();
        setFolders(co_await loadingFolders);
        QCoro::Task<QList<Tag>> loadingTags = m_storage->loadTags();
        setTags(co_await loadingTags);
        QCoro::Task<QList<ExpenseReport>> loadingReports = m_storage->loadExpenseReports();
        setReports(co_await loadingReports);
        QSet<QUuid> existing;
        existing.reserve(m_documents.size());
        for (const ReceiptDocument& document : m_documents)
            existing.insert(document.id);
        setSelection(QSet<QUuid>(m_selection).intersect(existing));
    } catch (...) {
        if (self)
            setFailure(std::current_exception());
    }
}

void ReceiptMacModel::handleCloudEvent(const StoreNotification& notification)
{
    PersistentContainer& container = m_storage->container();
    if (!container.isCloudMirroring() || notification.object.data() != &container)
        return;
    const QVariant payload = notification.userInfo.value(cloudMirroringEventUserInfoKey());
    if (payload.metaType() != QMetaType::fromType<CloudMirroringEvent>())
        return;
    const CloudMirroringEvent event = payload.value<CloudMirroringEvent>();
    if (event.error) {
        setSyncStatus(Localization::string(kSyncFailedPrefix) + *event.error);
    } else if (!event.endDate) {
        setSyncStatus(Localization::string(kSyncingText));
    } else if (event.succeeded) {
        const QString time = DateFormatting::hoursAndMinutes(*event.endDate, QLocale());
        setSyncStatus(Localization::string(kLastActivityPrefix) + time);
    }
    if (event.endDate)
        launch(this, [this] { reload(); });
}

QCoro::Task<> ReceiptMacModel::refreshCloudStatus()
{
    QCoro::Task<bool> checking = m_storage->checkCloudKitAvailable();
    const bool available = co_await checking;
    setSyncStatus(Localization::string(available ? kCloudAvailableText : kLocalOnlyText));
}

std::optional<int> ReceiptMacModel::ask(const QString& message, const QStringList& buttons)
{
    if (!m_environment.alerts)
        return std::nullopt;
    // The alert's own event loop keeps serving the application (a file handed over by a second
    // launch among it): opened files wait until it is answered.
    ++m_openQuestions;
    const std::optional<int> answer = m_environment.alerts->runModal(message, QString(), buttons);
    --m_openQuestions;
    scheduleOpenedFiles();
    return answer;
}

bool ReceiptMacModel::confirmDiscard()
{
    if (!m_hasUnsavedEditorChanges && !m_newDraft && m_pendingImportReviews.isEmpty())
        return true;
    if (!confirmDiscardDraft())
        return false;
    m_hasUnsavedEditorChanges = false;
    setEditorRevision(QUuid::createUuid());
    // The queue goes first: the closing draft sheet asks for the next waiting receipt at once.
    m_pendingImportReviews.clear();
    setNewDraft(std::nullopt);
    return true;
}

bool ReceiptMacModel::confirmDiscardDraft()
{
    return ask(Localization::string(kDiscardQuestion),
               { Localization::string(kCancelButton), Localization::string(kDiscardButton) })
        == 1;
}

bool ReceiptMacModel::confirmClose()
{
    if (m_busy) {
        ask(Localization::string(kWaitForProcessingText), {});
        return false;
    }
    return confirmDiscard();
}

// Import and review.

void ReceiptMacModel::chooseImport()
{
    if (!m_ready || m_busy || m_importStarted)
        return;
    // The import counts as started from its question on, through the panel, until it ends.
    m_importStarted = true;
    if (!confirmDiscard()) {
        m_importStarted = false;
        scheduleOpenedFiles();
        return;
    }
    QList<QUrl> urls;
    if (m_environment.filePanels)
        urls = MacImageIO::chooseImages(*m_environment.filePanels, true, true);
    // Nothing can be unsaved by now: the task goes straight to the import.
    launch(this, [this, urls] { runImport(urls); });
}

QCoro::Task<> ReceiptMacModel::importURLs(QList<QUrl> urls)
{
    if (!m_ready || m_busy || m_importStarted)
        co_return;
    if (m_newDraft || !m_pendingImportReviews.isEmpty()) {
        setError(Localization::string(kFinishReviewingText));
        co_return;
    }
    // Marked before the question, whose event loop may start another import meanwhile.
    m_importStarted = true;
    if (!confirmDiscard()) {
        m_importStarted = false;
        scheduleOpenedFiles();
        co_return;
    }
    QCoro::Task<> running = runImport(std::move(urls));
    co_await running;
}

void ReceiptMacModel::importOpenedFiles(QList<QUrl> urls)
{
    m_openedFiles.append(std::move(urls));
    scheduleOpenedFiles();
}

void ReceiptMacModel::scheduleOpenedFiles()
{
    if (m_openedFiles.isEmpty() || m_openedFilesScheduled)
        return;
    m_openedFilesScheduled = true;
    launch(this, [this] {
        m_openedFilesScheduled = false;
        takeOpenedFiles();
    });
}

void ReceiptMacModel::takeOpenedFiles()
{
    if (m_openedFiles.isEmpty())
        return;
    // Each of these ends by taking the opened files up again.
    if (!m_startupFinished) {
        if (!m_started)
            start(); // the first caller runs start-up
        return;
    }
    if (m_busy || m_importStarted || m_openQuestions > 0)
        return;
    const QList<QUrl> urls = m_openedFiles.takeFirst();
    std::optional<QString> refusal;
    if (!m_ready)
        refusal = Localization::string(kLibraryUnavailableText);
    else if (m_newDraft || !m_pendingImportReviews.isEmpty())
        refusal = Localization::string(kFinishReviewingText);
    if (refusal) {
        for (const QUrl& url : urls)
            setError(url.fileName() + QStringLiteral(": ") + *refusal);
        scheduleOpenedFiles();
        return;
    }
    importURLs(urls);
}

QCoro::Task<> ReceiptMacModel::runImport(QList<QUrl> urls)
{
    setBusy(true);
    const bool automaticallySave = m_preferences.automaticallySaveImports();
    QList<QUuid> savedIds;
    for (const QUrl& url : urls) {
        try {
            QCoro::Task<> importing = importPages(url, automaticallySave, savedIds);
            co_await importing;
        } catch (...) {
            setError(url.fileName() + QStringLiteral(": ") + localizedDescription(std::current_exception()));
        }
    }
    QCoro::Task<> reloading = reload();
    co_await reloading;
    // Edits typed in the editor while the import ran are not replaced without the question.
    if (!savedIds.isEmpty())
        updateSelection(QSet<QUuid>(savedIds.begin(), savedIds.end()));
    showNextImportedReceipt();
    m_importStarted = false;
    setBusy(false);
}

QCoro::Task<> ReceiptMacModel::importPages(QUrl url, bool automaticallySave, QList<QUuid>& savedIds)
{
    // Counting can take long for a large file that is no PDF after all: off the main thread too.
    QCoro::Task<int> counting = MacImageIO::imageCountInBackground(url);
    const int count = co_await counting;
    for (int index = 0; index < count; ++index) {
        // Decoding and encoding the page leave the main thread; failures come back as values
        // because the thread pool only carries its own exception type.
        struct Outcome {
            QImage bitmap;
            QByteArray png;
            std::exception_ptr failure;
        };
        QFuture<Outcome> decoding = QtConcurrent::run([url, index] {
            Outcome decoded;
            try {
                decoded.bitmap = MacImageIO::image(url, index);
            } catch (...) {
                decoded.failure = std::current_exception();
            }
            return decoded;
        });
        Outcome page = co_await decoding;
        if (page.failure)
            std::rethrow_exception(page.failure);

        // The page's PNG is made while the page is recognised: the two only read the bitmap.
        QFuture<Outcome> encoding = QtConcurrent::run([bitmap = page.bitmap] {
            Outcome encoded;
            try {
                encoded.png = MacImageIO::png(bitmap);
            } catch (...) {
                encoded.failure = std::current_exception();
            }
            return encoded;
        });
        std::unique_ptr<ReceiptProcessor> processor = m_environment.makeProcessor();
        QCoro::Task<ReceiptDocument> processing = processor->process(page.bitmap);
        std::exception_ptr processingFailure;
        ReceiptDocument receipt;
        try {
            receipt = co_await processing;
        } catch (...) {
            processingFailure = std::current_exception();
        }
        processor.reset();
        page.bitmap = QImage();
        // The encoding is waited for either way, so that no page's work outlives its turn.
        Outcome encoded = co_await encoding;
        if (processingFailure)
            std::rethrow_exception(processingFailure);
        if (encoded.failure)
            std::rethrow_exception(encoded.failure);
        if (receipt.items.isEmpty() && (!receipt.ocrRawText || receipt.ocrRawText->isEmpty()))
            throw ImportError(ImportError::noText);
        receipt.sourceImageData = Blob(std::move(encoded.png));
        receipt.folderId = m_folder;
        if (automaticallySave) {
            QCoro::Task<> saving = m_storage->save(receipt);
            co_await saving;
            savedIds.append(receipt.id);
        } else {
            m_pendingImportReviews.append(receipt);
        }
    }
}

void ReceiptMacModel::newReceipt()
{
    if (!confirmDiscard())
        return;
    ReceiptDocument draft;
    draft.id = QUuid::createUuid();
    draft.createdAt = now();
    draft.updatedAt = now();
    draft.merchantName = QString();
    draft.currencyCode = ReceiptProcessor::currencyCode(QLocale());
    draft.folderId = m_folder;
    setNewDraft(draft);
}

void ReceiptMacModel::showNextImportedReceipt()
{
    if (m_newDraft || m_pendingImportReviews.isEmpty())
        return;
    setNewDraft(m_pendingImportReviews.takeFirst());
}

// Library operations.

ReceiptMacModel::SearchIndex& ReceiptMacModel::searchIndex() const
{
    const QLocale locale;
    if (!m_searchIndex || m_searchIndex->localeName != locale.name()) {
        m_searchIndex = std::make_unique<SearchIndex>();
        m_searchIndex->localeName = locale.name();
        m_searchIndex->turkic = isTurkic(locale);
    }
    return *m_searchIndex;
}

QList<ReceiptDocument> ReceiptMacModel::visible() const
{
    // The list stays as computed until one of its inputs is assigned again or the locale
    // changes; the window reads it for the list and again for its count.
    const QString localeName = QLocale().name();
    if (!m_visible || m_visibleLocale != localeName) {
        m_visible = computeVisible();
        m_visibleLocale = localeName;
    }
    return *m_visible;
}

QList<ReceiptDocument> ReceiptMacModel::computeVisible() const
{
    const QString query = m_search.trimmed();
    const std::optional<ExpenseReport> report = activeReport();
    SearchIndex& index = searchIndex();
    const QString foldedQuery = folded(query, index.turkic);

    // Tags and folders whose names hold the query, by id.
    QSet<QUuid> matchingTags;
    QSet<QUuid> matchingFolders;
    if (!query.isEmpty()) {
        for (const Tag& tag : m_tags)
            if (containsFolded(folded(tag.name, index.turkic), foldedQuery))
                matchingTags.insert(tag.id);
        QSet<QUuid> seenFolders;
        for (const Folder& folder : m_folders) {
            if (seenFolders.contains(folder.id))
                continue; // the first folder with an id is the receipt's
            seenFolders.insert(folder.id);
            if (containsFolded(folded(folder.name, index.turkic), foldedQuery))
                matchingFolders.insert(folder.id);
        }
    }
    QSet<QUuid> reportReceipts;
    if (report)
        reportReceipts = QSet<QUuid>(report->receiptIds.begin(), report->receiptIds.end());

    std::vector<qsizetype> kept;
    kept.reserve(m_documents.size());
    for (qsizetype i = 0; i < m_documents.size(); ++i) {
        const ReceiptDocument& document = m_documents.at(i);
        if (m_folder && document.folderId != m_folder)
            continue;
        if (m_tag && !document.tagIds.contains(*m_tag))
            continue;
        if (report && !reportReceipts.contains(document.id))
            continue;
        if (!query.isEmpty()) {
            bool matches = index.matches(m_documents, i, foldedQuery);
            if (!matches && !matchingTags.isEmpty())
                matches = std::any_of(document.tagIds.begin(), document.tagIds.end(),
                    [&](const QUuid& id) { return matchingTags.contains(id); });
            if (!matches && document.folderId && matchingFolders.contains(*document.folderId))
                matches = true;
            if (!matches)
                continue;
        }
        kept.push_back(i);
    }

    const auto sortBy = [&](const auto& keys, auto comes) {
        std::stable_sort(kept.begin(), kept.end(), [&](qsizetype a, qsizetype b) {
            return comes(keys[static_cast<std::size_t>(a)], keys[static_cast<std::size_t>(b)]);
        });
    };
    switch (m_sort) {
    case ReceiptSortOrder::newest:
        sortBy(index.receiptDates(m_documents), std::greater<>());
        break;
    case ReceiptSortOrder::oldest:
        sortBy(index.receiptDates(m_documents), std::less<>());
        break;
    // An amount that is not a number compares with nothing; it goes after every number, so that
    // the order stays a strict one.
    case ReceiptSortOrder::amountHighToLow:
        sortBy(index.totals(m_documents), [](const Decimal& a, const Decimal& b) {
            return a.isNaN() || b.isNaN() ? !a.isNaN() && b.isNaN() : a > b;
        });
        break;
    case ReceiptSortOrder::amountLowToHigh:
        sortBy(index.totals(m_documents), [](const Decimal& a, const Decimal& b) {
            return a.isNaN() || b.isNaN() ? !a.isNaN() && b.isNaN() : a < b;
        });
        break;
    case ReceiptSortOrder::merchant:
        sortBy(index.merchantOrder(m_documents), std::less<>());
        break;
    }

    // Nothing filtered out and the library's own order: the list itself, shared, not copied.
    bool identity = kept.size() == static_cast<std::size_t>(m_documents.size());
    for (std::size_t i = 0; identity && i < kept.size(); ++i)
        identity = kept[i] == static_cast<qsizetype>(i);
    if (identity)
        return m_documents;
    QList<ReceiptDocument> result;
    result.reserve(static_cast<qsizetype>(kept.size()));
    for (qsizetype i : kept)
        result.append(m_documents.at(i));
    return result;
}

QList<ReceiptDocument> ReceiptMacModel::selectedDocuments() const
{
    QList<ReceiptDocument> result;
    for (const ReceiptDocument& document : m_documents)
        if (m_selection.contains(document.id))
            result.append(document);
    return result;
}

std::optional<ExpenseReport> ReceiptMacModel::activeReport() const
{
    if (!m_reportID)
        return std::nullopt;
    for (const ExpenseReport& report : m_reports)
        if (report.id == *m_reportID)
            return report;
    return std::nullopt;
}

void ReceiptMacModel::updateSelection(const QSet<QUuid>& selection)
{
    if (selection == m_selection) {
        setSelection(selection);
        return;
    }
    if (!confirmDiscard())
        return;
    setSelection(selection);
}

QCoro::Task<bool> ReceiptMacModel::save(ReceiptDocument document, std::optional<QDateTime> baseline)
{
    if (!m_ready)
        co_return false;
    try {
        if (baseline) {
            QCoro::Task<std::optional<ReceiptDocument>> loading = m_storage->load(document.id);
            const std::optional<ReceiptDocument> stored = co_await loading;
            if (!stored)
                throw ImportError(ImportError::deleted);
            // Any other stamp is a change made since the editor took its copy, also one stamped
            // earlier by a device whose clock runs behind.
            if (stored->updatedAt != *baseline)
                throw ImportError(ImportError::conflict);
        }
        QCoro::Task<> saving = m_storage->save(document);
        co_await saving;
    } catch (...) {
        setFailure(std::current_exception());
        co_return false;
    }
    // A receipt saved with a baseline is the library editor's own, whose edits are now stored. A
    // draft (no baseline) is another receipt: the editor's edits stay, and so does its receipt
    // while it holds them.
    const bool editorsReceipt = baseline.has_value();
    if (editorsReceipt)
        m_hasUnsavedEditorChanges = false;
    QCoro::Task<> reloading = reload();
    co_await reloading;
    if (editorsReceipt || !m_hasUnsavedEditorChanges)
        setSelection({ document.id });
    co_return true;
}

QCoro::Task<> ReceiptMacModel::deleteSelected()
{
    const QSet<QUuid> selected = m_selection;
    try {
        for (const QUuid& id : selected) {
            QCoro::Task<> deleting = m_storage->deleteReceipt(id);
            co_await deleting;
            QCoro::Task<> unlisting = m_storage->removeReceiptFromReports(id);
            co_await unlisting;
        }
    } catch (...) {
        setFailure(std::current_exception());
        co_return;
    }
    setSelection({});
    QCoro::Task<> reloading = reload();
    co_await reloading;
}

QCoro::Task<bool> ReceiptMacModel::deleteAllReceipts()
{
    if (!m_ready || m_busy)
        co_return false;
    if (!confirmDiscard())
        co_return false;
    setBusy(true);
    // Two saves a receipt would otherwise keep a reload of the whole library running beside the
    // deletions until the last one; the reload below starts after every notification they sent.
    m_holdingNotificationReloads = true;
    bool failed = false;
    try {
        QCoro::Task<QList<ReceiptDocument>> loading = m_storage->loadAll();
        const QList<ReceiptDocument> all = co_await loading;
        for (const ReceiptDocument& document : all) {
            QCoro::Task<> deleting = m_storage->deleteReceipt(document.id);
            co_await deleting;
            QCoro::Task<> unlisting = m_storage->removeReceiptFromReports(document.id);
            co_await unlisting;
        }
    } catch (...) {
        setFailure(std::current_exception());
        failed = true;
    }
    m_holdingNotificationReloads = false;
    if (!failed)
        setSelection({});
    QCoro::Task<> reloading = reload();
    co_await reloading;
    setBusy(false);
    co_return !failed;
}

QCoro::Task<> ReceiptMacModel::addFolder()
{
    const QString name = m_newFolderName.trimmed();
    if (name.isEmpty())
        co_return;
    Folder folder;
    folder.id = QUuid::createUuid();
    folder.name = name;
    folder.systemSymbol = std::nullopt;
    folder.createdAt = now();
    folder.updatedAt = now();
    try {
        QCoro::Task<> saving = m_storage->save(folder);
        co_await saving;
    } catch (...) {
        setFailure(std::current_exception());
        co_return;
    }
    setNewFolderName(QString());
    QCoro::Task<> reloading = reload();
    co_await reloading;
}

QCoro::Task<> ReceiptMacModel::addTag()
{
    const QString name = m_newTagName.trimmed();
    if (name.isEmpty())
        co_return;
    try {
        QCoro::Task<QUuid> ensuring = m_storage->ensureTag(name);
        co_await ensuring;
    } catch (...) {
        setFailure(std::current_exception());
        co_return;
    }
    setNewTagName(QString());
    QCoro::Task<> reloading = reload();
    co_await reloading;
}

QCoro::Task<> ReceiptMacModel::createReport()
{
    const QString name = m_newReportName.trimmed();
    if (name.isEmpty() || m_selection.isEmpty())
        co_return;
    ExpenseReport report;
    report.id = QUuid::createUuid();
    report.name = name;
    report.status = ExpenseReportStatus::draft;
    report.receiptIds = QList<QUuid>(m_selection.begin(), m_selection.end());
    report.createdAt = now();
    report.updatedAt = now();
    try {
        QCoro::Task<> saving = m_storage->save(report);
        co_await saving;
    } catch (...) {
        setFailure(std::current_exception());
        co_return;
    }
    setNewReportName(QString());
    setShowReportCreator(false);
    QCoro::Task<> reloading = reload();
    co_await reloading;
    setReportID(report.id);
}

// Export.

void ReceiptMacModel::exportReceipts(
    bool itemLevel, ReceiptMacExportFormat format, std::optional<QList<ReceiptDocument>> receipts)
{
    const QList<ReceiptDocument> exported = receipts ? *receipts : selectedDocuments();
    if (exported.isEmpty())
        return;
    const std::optional<ExpenseReport> report = activeReport();
    const QString baseName = report ? report->name : QStringLiteral("Receipts");
    // The suggested file name is one name, never a path: a report named "Trip 3/4" suggests
    // "Trip 3-4.csv". The PDF's title keeps the report's name as it is.
    const QString fileStem = QString(baseName).replace(QLatin1Char('/'), QLatin1Char('-'));

    bool written = false;
    try {
        QByteArray bytes;
        QString fileName;
        QString contentType;
        switch (format) {
        case ReceiptMacExportFormat::csv: {
            const auto folderNames = ReceiptCSVExporter::buildFolderNameMap(m_folders);
            const auto tagNames = ReceiptCSVExporter::buildTagNameMap(m_tags);
            bytes = (itemLevel ? ReceiptCSVExporter::itemLevelCSV(exported, folderNames, tagNames)
                               : ReceiptCSVExporter::csv(exported, folderNames, tagNames))
                        .toUtf8();
            fileName = fileStem + QStringLiteral(".csv");
            contentType = QStringLiteral("text/csv");
            break;
        }
        case ReceiptMacExportFormat::pdf:
            bytes = ReceiptMacPDFExporter::pdf(baseName, exported);
            fileName = fileStem + QStringLiteral(".pdf");
            contentType = QStringLiteral("application/pdf");
            break;
        case ReceiptMacExportFormat::text:
            bytes = ReceiptMacPreferences::plainText(exported).toUtf8();
            fileName = fileStem + QStringLiteral(".txt");
            contentType = QStringLiteral("text/plain");
            break;
        }
        if (m_environment.filePanels)
            written = MacImageIO::save(bytes, fileName, contentType, *m_environment.filePanels);
    } catch (...) {
        setFailure(std::current_exception());
        return;
    }
    if (!written)
        return;

    const std::optional<ExpenseReport> active = activeReport();
    if (!active)
        return;
    QSet<QUuid> exportedIds;
    for (const ReceiptDocument& document : exported)
        exportedIds.insert(document.id);
    if (exportedIds != QSet<QUuid>(active->receiptIds.begin(), active->receiptIds.end()))
        return;
    ExpenseReport marked = *active;
    marked.status = ExpenseReportStatus::exported;
    launch(this, [this, marked] { saveExportedReport(marked); });
}

QCoro::Task<> ReceiptMacModel::saveExportedReport(ExpenseReport report)
{
    try {
        QCoro::Task<> saving = m_storage->save(report);
        co_await saving;
    } catch (...) {
        setFailure(std::current_exception());
        co_return;
    }
    QCoro::Task<> reloading = reload();
    co_await reloading;
}
