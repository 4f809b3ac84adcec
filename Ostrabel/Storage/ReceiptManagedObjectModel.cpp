#include "Ostrabel/Storage/ReceiptManagedObjectModel.h"

#include <QDateTime>
#include <QUuid>

namespace {

AttributeDescription required(const QString& name, AttributeType type, AttributeValue defaultValue)
{
    return AttributeDescription{name, type, false, std::move(defaultValue), false};
}

AttributeDescription optional(const QString& name, AttributeType type, bool external = false)
{
    return AttributeDescription{name, type, true, AttributeValue(), external};
}

RelationshipDescription toMany(const QString& name, const QString& destination, const QString& inverse, DeleteRule rule)
{
    RelationshipDescription r;
    r.name = name;
    r.destinationEntity = destination;
    r.inverseName = inverse;
    r.isToMany = true;
    r.deleteRule = rule;
    return r;
}

RelationshipDescription toOne(const QString& name, const QString& destination, const QString& inverse, DeleteRule rule)
{
    RelationshipDescription r;
    r.name = name;
    r.destinationEntity = destination;
    r.inverseName = inverse;
    r.isToMany = false;
    r.maxCount = 1;
    r.deleteRule = rule;
    return r;
}

}  // namespace

ObjectModelPtr ReceiptManagedObjectModel::make()
{
    using T = AttributeType;
    const AttributeValue buildTimeId = QUuid::createUuid();
    const AttributeValue buildTimeDate = QDateTime::currentDateTimeUtc();
    const AttributeValue zero = Decimal(0);
    const AttributeValue empty = QString();

    EntityDescription document{QStringLiteral("ReceiptDocument"), QStringLiteral("ReceiptDocumentMO"), {}, {}};
    document.attributes = {
        required(QStringLiteral("id"), T::uuid, buildTimeId),
        required(QStringLiteral("createdAt"), T::date, buildTimeDate),
        required(QStringLiteral("updatedAt"), T::date, buildTimeDate),
        required(QStringLiteral("merchantName"), T::string, empty),
        optional(QStringLiteral("merchantNameTranslated"), T::string),
        optional(QStringLiteral("purchaseDate"), T::date),
        required(QStringLiteral("currencyCode"), T::string, QStringLiteral("USD")),
        optional(QStringLiteral("billNumber"), T::string),
        optional(QStringLiteral("paymentBarcode"), T::string),
        optional(QStringLiteral("paymentMethod"), T::string),
        optional(QStringLiteral("recognizedSubtotal"), T::decimal),
        optional(QStringLiteral("recognizedTotal"), T::decimal),
        optional(QStringLiteral("notes"), T::string),
        optional(QStringLiteral("notesTranslated"), T::string),
        optional(QStringLiteral("sourceImageData"), T::binaryData, true),
        optional(QStringLiteral("thumbnailData"), T::binaryData, true),
        optional(QStringLiteral("ocrRawText"), T::string),
        optional(QStringLiteral("ocrRawTextTranslated"), T::string),
        optional(QStringLiteral("ocrLanguageCode"), T::string),
        optional(QStringLiteral("translationLanguageCode"), T::string),
        optional(QStringLiteral("folderId"), T::uuid),
        required(QStringLiteral("tax"), T::decimal, zero),
        required(QStringLiteral("tip"), T::decimal, zero),
        required(QStringLiteral("fees"), T::decimal, zero),
        required(QStringLiteral("subtotal"), T::decimal, zero),
        required(QStringLiteral("total"), T::decimal, zero),
    };
    document.relationships = {
        toMany(QStringLiteral("items"), QStringLiteral("ReceiptItem"), QStringLiteral("document"), DeleteRule::cascade),
        toMany(QStringLiteral("tags"), QStringLiteral("Tag"), QStringLiteral("documents"), DeleteRule::nullify),
    };

    EntityDescription item{QStringLiteral("ReceiptItem"), QStringLiteral("ReceiptItemMO"), {}, {}};
    item.attributes = {
        required(QStringLiteral("id"), T::uuid, buildTimeId),
        required(QStringLiteral("name"), T::string, empty),
        optional(QStringLiteral("nameTranslated"), T::string),
        required(QStringLiteral("quantity"), T::integer64, std::int64_t(1)),
        required(QStringLiteral("unitPrice"), T::decimal, zero),
        required(QStringLiteral("lineTotal"), T::decimal, zero),
        required(QStringLiteral("sortIndex"), T::integer64, std::int64_t(0)),
        optional(QStringLiteral("groupId"), T::uuid),
        required(QStringLiteral("confidence"), T::doubleType, 1.0),
        required(QStringLiteral("isLowConfidence"), T::boolean, false),
    };
    item.relationships = {
        toOne(QStringLiteral("document"), QStringLiteral("ReceiptDocument"), QStringLiteral("items"), DeleteRule::nullify),
    };

    EntityDescription folder{QStringLiteral("Folder"), QStringLiteral("FolderMO"), {}, {}};
    folder.attributes = {
        required(QStringLiteral("id"), T::uuid, buildTimeId),
        required(QStringLiteral("name"), T::string, empty),
        optional(QStringLiteral("systemSymbol"), T::string),
        required(QStringLiteral("createdAt"), T::date, buildTimeDate),
        required(QStringLiteral("updatedAt"), T::date, buildTimeDate),
    };

    EntityDescription tag{QStringLiteral("Tag"), QStringLiteral("TagMO"), {}, {}};
    tag.attributes = {
        required(QStringLiteral("id"), T::uuid, buildTimeId),
        required(QStringLiteral("name"), T::string, empty),
        required(QStringLiteral("createdAt"), T::date, buildTimeDate),
        required(QStringLiteral("updatedAt"), T::date, buildTimeDate),
    };
    tag.relationships = {
        toMany(QStringLiteral("documents"), QStringLiteral("ReceiptDocument"), QStringLiteral("tags"), DeleteRule::nullify),
    };

    EntityDescription report{QStringLiteral("ExpenseReport"), QStringLiteral("ExpenseReportMO"), {}, {}};
    report.attributes = {
        required(QStringLiteral("id"), T::uuid, buildTimeId),
        required(QStringLiteral("name"), T::string, empty),
        optional(QStringLiteral("startDate"), T::date),
        optional(QStringLiteral("endDate"), T::date),
        optional(QStringLiteral("note"), T::string),
        required(QStringLiteral("status"), T::string, QStringLiteral("draft")),
        optional(QStringLiteral("receiptIdsData"), T::binaryData, true),
        required(QStringLiteral("createdAt"), T::date, buildTimeDate),
        required(QStringLiteral("updatedAt"), T::date, buildTimeDate),
    };

    return std::make_shared<const ObjectModel>(QList<EntityDescription>{document, item, folder, tag, report}, 1);
}
