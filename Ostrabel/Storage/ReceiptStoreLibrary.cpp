// The store's operations on folders, tags and expense reports.
#include "Ostrabel/Storage/EntityQueries.h"
#include "Ostrabel/Storage/ExpenseReportMO.h"
#include "Ostrabel/Storage/FolderMO.h"
#include "Ostrabel/Storage/ReceiptStore.h"
#include "Ostrabel/Storage/TagMO.h"

#include "Ostrabel/Models/ExpenseReportStatus.h"

namespace {

// Leading and trailing spaces, tabs and other space separators; line breaks stay.
QString trimmedOfWhitespace(const QString& text)
{
    // Unicode classes the tab as a control character, so the category test alone would miss it;
    // the no-break space is a space separator and is trimmed too.
    auto isWhitespace = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype start = 0;
    qsizetype end = text.size();
    // With "\t Taxi " (7 characters) start stops at 2 and end at 6, so mid(2, 4) gives "Taxi". For
    // blank text start reaches end, the second loop does not run and the result is empty.
    while (start < end && isWhitespace(text[start]))
        ++start;
    while (end > start && isWhitespace(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

} // namespace

QCoro::Task<QList<Folder>> ReceiptStore::loadFolders()
{
    co_return loadRecords<FolderMO>(m_container->viewContext(), FolderMO::Attributes::createdAt, true);
}

QCoro::Task<> ReceiptStore::save(Folder folder)
{
    auto context = newWriteContext(MergePolicy::mergeByPropertyObjectTrump, QStringLiteral("ReceiptStore.saveFolder"));
    // This function is no coroutine, so its parameter is gone once the task is returned; the
    // closure therefore owns the folder it writes.
    return context->perform([folder = std::move(folder)](ObjectContext& ctx) {
        auto [stored, isNew] = storedOrNew<FolderMO>(ctx, folder.id);
        // Identity and creation time are written on insert only: saving a known folder with
        // another `createdAt` leaves the stored one as it was.
        if (isNew) {
            stored.setId(folder.id);
            stored.setCreatedAt(folder.createdAt);
        }
        stored.setName(folder.name);
        stored.setSystemSymbol(folder.systemSymbol);
        stored.setUpdatedAt(QDateTime::currentDateTimeUtc());
        ctx.save();
    });
}

QCoro::Task<QList<Tag>> ReceiptStore::loadTags()
{
    co_return loadRecords<TagMO>(m_container->viewContext(), TagMO::Attributes::name, true);
}

QCoro::Task<QUuid> ReceiptStore::ensureTag(QString name)
{
    // The trimmed text serves both the lookup and the new tag, so " Taxi" and "Taxi" lead to one
    // tag.
    const QString trimmed = trimmedOfWhitespace(name);
    auto context = newWriteContext(MergePolicy::mergeByPropertyObjectTrump, QStringLiteral("ReceiptStore.ensureTag"));
    auto work = [trimmed](ObjectContext& ctx) {
        const QList<ManagedObject*> found = ctx.fetch({ TagMO::entityName(),
            Predicate::equalToIgnoringCaseAndDiacritics(TagMO::Attributes::name.name, trimmed), {}, {} });
        // A match on "Café" answers a request for "cafe" with the existing id; nothing is written,
        // so the stored spelling and `updatedAt` stay.
        if (!found.isEmpty())
            return TagMO(found.first()).id();
        TagMO tag(ctx.insertNewObject(TagMO::entityName()));
        const QUuid id = QUuid::createUuid();
        // Read once, so that a new tag's two stamps are equal.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        tag.setId(id);
        tag.setName(trimmed);
        tag.setCreatedAt(now);
        tag.setUpdatedAt(now);
        ctx.save();
        return id;
    };
    return context->perform(std::move(work));
}

QCoro::Task<QList<ExpenseReport>> ReceiptStore::loadExpenseReports()
{
    co_return loadRecords<ExpenseReportMO>(m_container->viewContext(), ExpenseReportMO::Attributes::updatedAt, false);
}

QCoro::Task<> ReceiptStore::save(ExpenseReport expenseReport)
{
    auto context
        = newWriteContext(MergePolicy::mergeByPropertyObjectTrump, QStringLiteral("ReceiptStore.saveExpenseReport"));
    return context->perform([report = std::move(expenseReport)](ObjectContext& ctx) {
        auto [stored, isNew] = storedOrNew<ExpenseReportMO>(ctx, report.id);
        if (isNew) {
            stored.setId(report.id);
            stored.setCreatedAt(report.createdAt);
        }
        stored.setName(report.name);
        stored.setStartDate(report.startDate);
        stored.setEndDate(report.endDate);
        stored.setNote(report.note);
        stored.setStatus(rawValue(report.status));
        // The list is replaced, not merged: ids absent from the record disappear from the stored
        // report.
        stored.setReceiptIds(report.receiptIds);
        stored.setUpdatedAt(QDateTime::currentDateTimeUtc());
        ctx.save();
    });
}

QCoro::Task<> ReceiptStore::removeReceiptFromReports(QUuid receiptId)
{
    auto context = newWriteContext(
        MergePolicy::mergeByPropertyObjectTrump, QStringLiteral("ReceiptStore.removeReceiptFromReports"));
    return context->perform([receiptId](ObjectContext& ctx) {
        bool changed = false;
        // No predicate: every report is fetched and its id list is searched in memory.
        for (ManagedObject* object : ctx.fetch({ ExpenseReportMO::entityName(), std::nullopt, {}, {} })) {
            ExpenseReportMO report(object);
            QList<QUuid> ids = report.receiptIds();
            const qsizetype position = ids.indexOf(receiptId);
            if (position < 0)
                continue;
            ids.removeAt(position);
            // `ids` is a copy, so the removal reaches the report only through this setter.
            report.setReceiptIds(ids);
            // Reports without the receipt were skipped above and keep their stamp, which
            // `loadExpenseReports` sorts by.
            report.setUpdatedAt(QDateTime::currentDateTimeUtc());
            changed = true;
        }
        // One save covers all changed reports; when none held the receipt, nothing is saved.
        if (changed)
            ctx.save();
    });
}
