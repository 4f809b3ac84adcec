// The relationships of the stored receipts, and the JSON form of a report's receipt ids.
#include "Ostrabel/Storage/ExpenseReportMO.h"
#include "Ostrabel/Storage/ReceiptDocumentMO.h"

#include "Ostrabel/Models/ExpenseReportStatus.h"
#include "Ostrabel/Models/TextEquality.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

#include <algorithm>

// Each call builds a new list of wrappers around the current objects, so save() can delete items
// while it loops over the result. No ordering by sortIndex is applied.
QList<ReceiptItemMO> ReceiptDocumentMO::items() const
{
    QList<ReceiptItemMO> list;
    for (ManagedObject* object : m_object->toMany(Relationships::items))
        list << ReceiptItemMO(object);
    return list;
}

QList<TagMO> ReceiptDocumentMO::tags() const
{
    QList<TagMO> list;
    for (ManagedObject* object : m_object->toMany(Relationships::tags))
        list << TagMO(object);
    return list;
}

// Replaces the whole relationship, so a caller that wants to keep a tag has to pass it again, as
// syncTags() does.
void ReceiptDocumentMO::setTags(const QList<TagMO>& tags)
{
    QList<ManagedObject*> objects;
    for (const TagMO& tag : tags)
        objects << tag.object();
    m_object->setToMany(Relationships::tags, objects);
}

// Unwraps the Blob. nullopt means that the attribute is absent, which stays distinct here from
// bytes that hold an empty array.
std::optional<QByteArray> ExpenseReportMO::receiptIdsData() const
{
    const auto blob = getOptional(Attributes::receiptIdsData);
    if (!blob)
        return std::nullopt;
    return blob->bytes();
}

void ExpenseReportMO::setReceiptIdsData(const std::optional<QByteArray>& v)
{
    set(Attributes::receiptIdsData, v ? std::optional<Blob>(Blob(*v)) : std::nullopt);
}

// Order and duplicates are kept. An empty list gives "[]" rather than absent data, and both decode
// to an empty list.
QByteArray ExpenseReportMO::encodeReceiptIds(const QList<QUuid>& ids)
{
    QJsonArray array;
    for (const QUuid& id : ids)
        array.append(text::uuidText(id));
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// The result is all or nothing: if the second of three elements is a number, the answer is an
// empty list, not the two good ids.
QList<QUuid> ExpenseReportMO::decodeReceiptIds(const std::optional<QByteArray>& data)
{
    if (!data)
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    // Only the hyphenated 36-character form, in either case, is a UUID text.
    static const QRegularExpression uuidText(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    QList<QUuid> ids;
    for (const QJsonValue& value : document.array()) {
        // QUuid::fromString() would also take a braced form and gives a null id for bad text, so
        // the pattern has to be checked first.
        if (!value.isString() || !uuidText.match(value.toString()).hasMatch())
            return {};
        ids << QUuid::fromString(value.toString());
    }
    return ids;
}

QList<QUuid> ExpenseReportMO::receiptIds() const
{
    return decodeReceiptIds(receiptIdsData());
}

void ExpenseReportMO::setReceiptIds(const QList<QUuid>& ids)
{
    setReceiptIdsData(encodeReceiptIds(ids));
}

ExpenseReport ExpenseReportMO::toModel() const
{
    ExpenseReport r;
    r.id = id();
    r.name = name();
    r.startDate = startDate();
    r.endDate = endDate();
    r.note = note();
    // Another text such as "Exported", or an absent status, gives draft.
    r.status = status() == QLatin1String("exported") ? ExpenseReportStatus::exported : ExpenseReportStatus::draft;
    r.receiptIds = receiptIds();
    r.createdAt = createdAt();
    r.updatedAt = updatedAt();
    return r;
}
