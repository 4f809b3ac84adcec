/*
 * Opens the receipt database, with cloud mirroring if the process is entitled to it, and writes or
 * deletes receipts in it. The constructor fills the gaps in its environment and then calls open(),
 * which loads the store, falls back to a local container if a mirroring one fails, and sets up the
 * view context and the reader. Each save or deletion gets a background context of its own and runs
 * inside perform(), working only on values captured beforehand. The availability check asks the
 * cloud service on a worker thread.
 */
#include "Ostrabel/Storage/ReceiptStore.h"

#include "Ostrabel/Storage/EntityQueries.h"

#include "Ostrabel/Models/PreferenceKeys.h"

#include "Ostrabel/Storage/ReceiptManagedObjectModel.h"

#include "Platform/CloudServices.h"
#include "Platform/StoreReader.h"
#include "Platform/SystemLog.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace {

const QString kEntitlementKey = QStringLiteral("com.apple.developer.icloud-services");

// Used for both load attempts in open(), so that the local fallback opens the same file with the
// same options as the mirroring container.
StoreOptions storeOptions(const std::function<void(const QString&)>& log)
{
    StoreOptions options;
    options.log = log;
    options.historyTracking = true;
    options.remoteChangeNotification = true;
    options.migrateAutomatically = true;
    options.inferMappingAutomatically = true;
    return options;
}

// With message "disk full", code 13 and path "/d/x.sqlite" the result is "disk full (code 13,
// store /d/x.sqlite)".
QString fullDescription(const ObjectStoreError& error, const QString& path)
{
    return QStringLiteral("%1 (code %2, store %3)").arg(error.message()).arg(error.code()).arg(path);
}

// Accepts a list only: a single text "CloudKit" gives false, as does an absent or invalid value.
bool entitledToCloudKit(const std::optional<QVariant>& value)
{
    if (!value || !value->isValid())
        return false;
    if (value->typeId() == QMetaType::QStringList)
        return value->toStringList().contains(QStringLiteral("CloudKit"));
    if (value->typeId() == QMetaType::QVariantList) {
        // A mixed list is refused as a whole: ["CloudKit", "Other"] gives true, but ["CloudKit",
        // 3] gives false although the text is in it.
        bool allTexts = true;
        bool found = false;
        for (const QVariant& element : value->toList()) {
            allTexts = allTexts && element.typeId() == QMetaType::QString;
            found
                = found || (element.typeId() == QMetaType::QString && element.toString() == QLatin1String("CloudKit"));
        }
        return allTexts && found;
    }
    return false;
}

} // namespace

// Gives save() something to return when there is nothing to do, because save() is not a coroutine
// and cannot use co_return itself.
QCoro::Task<> ReceiptStore::finishedTask()
{
    co_return;
}

ReceiptStore::ReceiptStore(const QString& cloudContainerIdentifier, ReceiptStoreEnvironment environment)
    : m_cloudContainerIdentifier(cloudContainerIdentifier)
    , m_environment(std::move(environment))
{
    // The defaults must be filled in before open(), which calls the entitlement and log functions;
    // historyEnabled() and save() later use the settings and the clock without a check.
    if (!m_environment.defaults)
        m_environment.defaults = UserDefaults::standard();
    if (!m_environment.log)
        m_environment.log = &writeToSystemLog;
    if (!m_environment.entitlement)
        m_environment.entitlement = &cloud::processEntitlement;
    if (!m_environment.clock)
        m_environment.clock = &QDateTime::currentDateTimeUtc;
    open();
}

ReceiptStore::~ReceiptStore() = default;

// The order matters: the description has to be complete before the stores are loaded, and the view
// context and reader must be set up after a possible fallback, because that replaces the
// container.
void ReceiptStore::open()
{
    m_model = ReceiptManagedObjectModel::make();
    const bool mirroring = entitledToCloudKit(m_environment.entitlement(kEntitlementKey));
    m_container = std::make_unique<PersistentContainer>(
        QStringLiteral("Ostrabel"), m_model, mirroring ? ContainerKind::cloudMirroring : ContainerKind::local);
    if (m_container->persistentStoreDescriptions().isEmpty())
        qFatal("ReceiptStore: persistent store description missing.");

    // A path given by the environment wins; otherwise the file goes under the bundle's folder in
    // the user's data directory, and without such a directory the process stops.
    if (m_environment.storeFilePath) {
        m_storeFilePath = *m_environment.storeFilePath;
    } else {
        const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (dataHome.isEmpty())
            qFatal("ReceiptStore: no data directory.");
        m_storeFilePath = dataHome + u'/' + QStringLiteral(OSTRABEL_BUNDLE_ID) + QStringLiteral("/Ostrabel.sqlite");
    }
    // A folder that cannot be made shows up as the store's load error.
    QDir().mkpath(QFileInfo(m_storeFilePath).absolutePath());

    // This reference belongs to the first container and must not be used once the fallback below
    // has replaced m_container.
    PersistentStoreDescription& description = m_container->persistentStoreDescriptions().first();
    description.url = m_storeFilePath;
    if (mirroring)
        description.cloudContainerIdentifier = m_cloudContainerIdentifier;
    description.options = storeOptions(m_environment.log);

    bool failed = false;
    // `failed` is a local captured by reference and tested right after the call, so this relies on
    // the callback having run by the time loadPersistentStores() returns.
    m_container->loadPersistentStores([&](const PersistentStoreDescription&, const ObjectStoreError* error) {
        if (!error)
            return;
        failed = true;
        m_environment.log(
            QStringLiteral("ReceiptStore loadPersistentStores error: ") + fullDescription(*error, m_storeFilePath));
    });
    // Only a mirroring container is retried. If a local one fails, the error is logged and the
    // setup goes on.
    if (failed && m_container->isCloudMirroring()) {
        // Fall back to a plain local container on the same file, for the rest of the process.
        m_container = std::make_unique<PersistentContainer>(QStringLiteral("Ostrabel"), m_model, ContainerKind::local);
        // The new container has its own description, so path and options are set again; the cloud
        // identifier is left out.
        PersistentStoreDescription& local = m_container->persistentStoreDescriptions().first();
        local.url = m_storeFilePath;
        local.options = storeOptions(m_environment.log);
        m_container->loadPersistentStores([&](const PersistentStoreDescription&, const ObjectStoreError* error) {
            if (error) {
                m_environment.log(QStringLiteral("ReceiptStore local loadPersistentStores error: ")
                    + fullDescription(*error, m_storeFilePath));
            }
        });
    }
    configureViewContext();
    // Built from the store of the final container; a reader made before the fallback would refer
    // to the store of the replaced one.
    m_reader = std::make_unique<StoreReader>(m_container->store());
    m_reader->openAhead();
}

void ReceiptStore::configureViewContext()
{
    ObjectContext& context = m_container->viewContext();
    context.setAutomaticallyMergesChangesFromParent(true);
    context.setMergePolicy(MergePolicy::mergeByPropertyObjectTrump);
    context.setName(QStringLiteral("ReceiptStore.viewContext"));
}

// A missing key counts as enabled, so history is off only after it was explicitly switched off.
// save() asks this, deleteReceipt() does not.
bool ReceiptStore::historyEnabled() const
{
    const UserDefaults& defaults = *m_environment.defaults;
    const QString key = QString::fromLatin1(PreferenceKeys::historyEnabled);
    return defaults.contains(key) ? defaults.boolValue(key) : true;
}

// A separate context per operation keeps unsaved changes of one write out of another. The caller
// picks the policy: save() merges, deleteReceipt() lets a conflict fail.
std::shared_ptr<ObjectContext> ReceiptStore::newWriteContext(MergePolicy policy, const QString& name) const
{
    auto context = m_container->newBackgroundContext();
    context->setMergePolicy(policy);
    context->setName(name);
    return context;
}

// Sets the receipt's tags to the wanted ids while fetching only those not yet attached. With A and
// B attached and B and C wanted, B is kept, C is fetched and A is dropped. Ids without a stored
// Tag are skipped, and duplicates collapse in the set.
void ReceiptStore::syncTags(ReceiptDocumentMO& document, const QList<QUuid>& tagIds, ObjectContext& context)
{
    const QSet<QUuid> wanted(tagIds.begin(), tagIds.end());
    QList<TagMO> kept;
    QSet<QUuid> keptIds;
    for (const TagMO& tag : document.tags()) {
        if (wanted.contains(tag.id())) {
            kept << tag;
            keptIds.insert(tag.id());
        }
    }
    QList<AttributeValue> missing;
    for (const QUuid& id : wanted) {
        if (!keptIds.contains(id))
            missing << AttributeValue(id);
    }
    if (!missing.isEmpty()) {
        try {
            FetchRequest request { TagMO::entityName(), Predicate::in(TagMO::Attributes::id.name, missing), {}, {} };
            for (ManagedObject* object : context.fetch(request))
                kept << TagMO(object);
        } catch (const ObjectStoreError&) {
            // A failing lookup finds no tags.
        }
    }
    // Reached after a failed lookup too; the receipt then keeps those attached tags that are still
    // wanted.
    document.setTags(kept);
}

// Inserts or updates one receipt with its tags and items. With history switched off nothing is
// written, and the caller gets a finished task that does not tell the two cases apart.
QCoro::Task<> ReceiptStore::save(ReceiptDocument document)
{
    // Not a coroutine, so that the record goes straight into the work (GCC 12, see
    // CONTRIBUTING.md); the task is the context's.
    if (!historyEnabled())
        return finishedTask();
    // An empty code is stored as the locale's currency, or "USD" when it has none.
    QString currency = document.currencyCode;
    if (currency.isEmpty()) {
        currency = QLocale().currencySymbol(QLocale::CurrencyIsoCode);
        if (currency.isEmpty())
            currency = QStringLiteral("USD");
    }
    // Taken before the record is moved into the work below, since `document` is no longer usable
    // here after that.
    const ReceiptTotals totals = document.totals();
    auto context = newWriteContext(MergePolicy::mergeByPropertyObjectTrump, QStringLiteral("ReceiptStore.save"));
    const std::function<QDateTime()> clock = m_environment.clock;
    // The work captures values and a copy of the clock, not `this`, so it does not read the
    // store's members while it runs.
    return context->perform([document = std::move(document), currency, totals, clock](ObjectContext& ctx) {
        auto [stored, isNew] = storedOrNew<ReceiptDocumentMO>(ctx, document.id);
        // Only a new receipt takes id and createdAt; on later saves the stored createdAt stays,
        // even if the record carries another one.
        if (isNew) {
            stored.setId(document.id);
            stored.setCreatedAt(document.createdAt);
        }
        // Later than the stored stamp even within one millisecond or with a clock set back.
        QDateTime now = clock();
        // If the stored stamp is 12:00:00.500 and the clock says 12:00:00.500 or earlier, the new
        // stamp becomes 12:00:00.501.
        if (!isNew && now <= stored.updatedAt())
            now = stored.updatedAt().addMSecs(1);
        stored.setUpdatedAt(now);
        stored.setMerchantName(document.merchantName);
        stored.setMerchantNameTranslated(document.merchantNameTranslated);
        stored.setPurchaseDate(document.purchaseDate);
        stored.setBillNumber(document.billNumber);
        stored.setPaymentBarcode(document.paymentBarcode);
        stored.setPaymentMethod(document.paymentMethod);
        stored.setRecognizedSubtotal(document.recognizedSubtotal);
        stored.setRecognizedTotal(document.recognizedTotal);
        stored.setNotes(document.notes);
        stored.setNotesTranslated(document.notesTranslated);
        stored.setSourceImageData(document.sourceImageData);
        stored.setThumbnailData(document.thumbnailData);
        stored.setOcrRawText(document.ocrRawText);
        stored.setOcrRawTextTranslated(document.ocrRawTextTranslated);
        stored.setOcrLanguageCode(document.ocrLanguageCode);
        stored.setTranslationLanguageCode(document.translationLanguageCode);
        stored.setFolderId(document.folderId);
        stored.setCurrencyCode(currency);
        stored.setTax(document.adjustments.tax);
        stored.setTip(document.adjustments.tip);
        stored.setFees(document.adjustments.fees);
        stored.setSubtotal(totals.subtotal);
        stored.setTotal(totals.total);
        syncTags(stored, document.tagIds, ctx);
        // Items are kept by their ids, so that a save changes only the items and properties that
        // differ and another installation's edit of an item untouched here stays.
        QHash<QUuid, ManagedObject*> previous;
        // Indexes the stored items by id. If two share an id, the first is kept and the others are
        // deleted, so that each id maps to one object.
        for (const ReceiptItemMO& item : stored.items()) {
            if (previous.contains(item.id()))
                ctx.deleteObject(item.object());
            else
                previous.insert(item.id(), item.object());
        }
        for (qsizetype position = 0; position < document.items.size(); ++position) {
            const ReceiptItem& record = document.items[position];
            // A stored item with this id is reused, otherwise a new one is inserted.
            const auto kept = previous.constFind(record.id);
            ReceiptItemMO item(kept != previous.constEnd() ? *kept : ctx.insertNewObject(ReceiptItemMO::entityName()));
            // Taking a matched item out of the map leaves only the items that the record no longer
            // has. A second record with the same id then finds no match and gets a new object.
            if (kept != previous.constEnd())
                previous.erase(kept);
            item.setId(record.id);
            item.setName(record.name);
            item.setNameTranslated(record.nameTranslated);
            item.setQuantity(record.quantity);
            item.setUnitPrice(record.unitPrice);
            item.setLineTotal(record.lineAmount());
            // An index of 0 counts as not set: records with indexes 0, 0 and 5 are stored with 0,
            // 1 and 5.
            item.setSortIndex(record.sortIndex == 0 ? std::int64_t(position) : record.sortIndex);
            item.setGroupId(record.groupId);
            item.setConfidence(record.confidence);
            item.setIsLowConfidence(record.isLowConfidence);
            item.setDocument(stored.object());
        }
        // With A, B and C stored and A and C in the record, only B is left here and is deleted.
        for (ManagedObject* gone : std::as_const(previous))
            ctx.deleteObject(gone);
        // Receipt, tags and items are written by this single save, after the leftovers are marked
        // for deletion.
        ctx.save();
    });
}

// An unknown id is no error: the work ends without saving. Items go with the receipt through the
// model's cascade rule, while tags stay.
QCoro::Task<> ReceiptStore::deleteReceipt(QUuid id)
{
    // The platform's default policy: a conflicting save fails.
    auto context = newWriteContext(MergePolicy::error, QStringLiteral("ReceiptStore.delete"));
    return context->perform([id](ObjectContext& ctx) {
        const QList<ManagedObject*> found = fetchById<ReceiptDocumentMO>(ctx, id);
        if (found.isEmpty())
            return;
        ctx.deleteObject(found.first());
        ctx.save();
    });
}

// A local container, including the one from the fallback, gives false at once without asking the
// server.
QCoro::Task<bool> ReceiptStore::checkCloudKitAvailable()
{
    if (!m_container->isCloudMirroring())
        co_return false;
    // Asking the server can take seconds; the main thread goes on meanwhile.
    const QString identifier = m_cloudContainerIdentifier;
    // The worker gets a copy of the identifier, and after the wait only the local status is read,
    // so no member is touched from the other thread.
    const cloud::AccountStatus status = co_await QtConcurrent::run([identifier] {
        try {
            return cloud::accountStatus(identifier);
        } catch (...) {
            // A failed query is turned into a status, so the caller sees false instead of an
            // exception.
            return cloud::AccountStatus::couldNotDetermine;
        }
    });
    co_return status == cloud::AccountStatus::available;
}
