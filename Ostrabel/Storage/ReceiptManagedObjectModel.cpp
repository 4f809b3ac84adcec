/*
 * Builds the description of the five stored entities from the attribute and relationship names
 * that the entity classes declare. Small helpers turn each name into a required or optional
 * attribute, or into one side of a relationship, and make() gathers them per entity into one
 * constant model. Sharing the names keeps the model and the typed accessors in step, but the
 * AttributeType beside each name is written by hand and must fit the accessor's C++ type.
 */
#include "Ostrabel/Storage/ReceiptManagedObjectModel.h"

#include "Ostrabel/Storage/ExpenseReportMO.h"
#include "Ostrabel/Storage/FolderMO.h"
#include "Ostrabel/Storage/ReceiptDocumentMO.h"
#include "Ostrabel/Storage/ReceiptItemMO.h"
#include "Ostrabel/Storage/TagMO.h"

#include <QDateTime>
#include <QUuid>

namespace {

// A required attribute takes the default given here when an object is inserted without a value.
// Nothing checks that the default fits `type`, so a date attribute must be handed a date.
template <typename T>
AttributeDescription required(const EntityAttribute<T>& attribute, AttributeType type, AttributeValue defaultValue)
{
    return AttributeDescription { attribute.name, type, false, std::move(defaultValue), false };
}

// An optional attribute starts with an empty AttributeValue, which the entity classes read as
// nullopt. `external` is passed as true for the image data and the receipt ids.
template <typename T>
AttributeDescription optional(const EntityAttribute<T>& attribute, AttributeType type, bool external = false)
{
    return AttributeDescription { attribute.name, type, true, AttributeValue(), external };
}

// Describes one direction only. The destination must declare the opposite one with `name` and
// `inverse` exchanged: `items` on the receipt goes with `document` on the item.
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

// Differs from toMany() in the flag and in the explicit limit of one object.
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

} // namespace

ObjectModelPtr ReceiptManagedObjectModel::make()
{
    using T = AttributeType;
    // This id and the date below are only placeholders for an inserted object; save() overwrites
    // id, createdAt and updatedAt on a new receipt, since otherwise objects would share them.
    const AttributeValue buildTimeId = QUuid::createUuid();
    const AttributeValue buildTimeDate = QDateTime::currentDateTimeUtc();
    const AttributeValue zero = Decimal(0);
    const AttributeValue empty = QString();

    EntityDescription document { ReceiptDocumentMO::entityName(), QStringLiteral("ReceiptDocumentMO"), {}, {} };
    using D = ReceiptDocumentMO::Attributes;
    // The required attributes are those read with get() in ReceiptDocumentMO, the optional ones
    // those read with getOptional(). "USD" is also the last fallback of save() for an empty
    // currency code.
    document.attributes = {
        required(D::id, T::uuid, buildTimeId),
        required(D::createdAt, T::date, buildTimeDate),
        required(D::updatedAt, T::date, buildTimeDate),
        required(D::merchantName, T::string, empty),
        optional(D::merchantNameTranslated, T::string),
        optional(D::purchaseDate, T::date),
        required(D::currencyCode, T::string, QStringLiteral("USD")),
        optional(D::billNumber, T::string),
        optional(D::paymentBarcode, T::string),
        optional(D::paymentMethod, T::string),
        optional(D::recognizedSubtotal, T::decimal),
        optional(D::recognizedTotal, T::decimal),
        optional(D::notes, T::string),
        optional(D::notesTranslated, T::string),
        optional(D::sourceImageData, T::binaryData, true),
        optional(D::thumbnailData, T::binaryData, true),
        optional(D::ocrRawText, T::string),
        optional(D::ocrRawTextTranslated, T::string),
        optional(D::ocrLanguageCode, T::string),
        optional(D::translationLanguageCode, T::string),
        optional(D::folderId, T::uuid),
        required(D::tax, T::decimal, zero),
        required(D::tip, T::decimal, zero),
        required(D::fees, T::decimal, zero),
        required(D::subtotal, T::decimal, zero),
        required(D::total, T::decimal, zero),
    };
    // Items belong to their receipt, so the cascade rule deletes them with it. Tags are shared
    // among receipts, so deleting a receipt only cuts the links.
    document.relationships = {
        toMany(ReceiptDocumentMO::Relationships::items, ReceiptItemMO::entityName(),
            ReceiptItemMO::Relationships::document, DeleteRule::cascade),
        toMany(ReceiptDocumentMO::Relationships::tags, TagMO::entityName(), TagMO::Relationships::documents,
            DeleteRule::nullify),
    };

    EntityDescription item { ReceiptItemMO::entityName(), QStringLiteral("ReceiptItemMO"), {}, {} };
    using I = ReceiptItemMO::Attributes;
    // A new item starts with quantity 1, while ReceiptItemMO::quantity() reads an absent value as
    // 0; the default matters only at insertion.
    item.attributes = {
        required(I::id, T::uuid, buildTimeId),
        required(I::name, T::string, empty),
        optional(I::nameTranslated, T::string),
        required(I::quantity, T::integer64, std::int64_t(1)),
        required(I::unitPrice, T::decimal, zero),
        required(I::lineTotal, T::decimal, zero),
        required(I::sortIndex, T::integer64, std::int64_t(0)),
        optional(I::groupId, T::uuid),
        required(I::confidence, T::doubleType, 1.0),
        required(I::isLowConfidence, T::boolean, false),
    };
    // Deleting one item leaves the receipt in place; with cascade here, the removal of a single
    // line would take the whole receipt along.
    item.relationships = {
        toOne(ReceiptItemMO::Relationships::document, ReceiptDocumentMO::entityName(),
            ReceiptDocumentMO::Relationships::items, DeleteRule::nullify),
    };

    EntityDescription folder { FolderMO::entityName(), QStringLiteral("FolderMO"), {}, {} };
    using F = FolderMO::Attributes;
    // Folder has no relationships. Receipts point to it by `folderId`, so no delete rule updates
    // them when a folder goes.
    folder.attributes = {
        required(F::id, T::uuid, buildTimeId),
        required(F::name, T::string, empty),
        optional(F::systemSymbol, T::string),
        required(F::createdAt, T::date, buildTimeDate),
        required(F::updatedAt, T::date, buildTimeDate),
    };

    EntityDescription tag { TagMO::entityName(), QStringLiteral("TagMO"), {}, {} };
    using G = TagMO::Attributes;
    tag.attributes = {
        required(G::id, T::uuid, buildTimeId),
        required(G::name, T::string, empty),
        required(G::createdAt, T::date, buildTimeDate),
        required(G::updatedAt, T::date, buildTimeDate),
    };
    // Many-to-many with the receipt's `tags`: both sides are to-many and both nullify, so neither
    // a tag nor a receipt deletes the other.
    tag.relationships = {
        toMany(TagMO::Relationships::documents, ReceiptDocumentMO::entityName(), ReceiptDocumentMO::Relationships::tags,
            DeleteRule::nullify),
    };

    EntityDescription report { ExpenseReportMO::entityName(), QStringLiteral("ExpenseReportMO"), {}, {} };
    using E = ExpenseReportMO::Attributes;
    // The receipts of a report are ids inside `receiptIdsData`, not a relationship, so an id may
    // stay in the list after its receipt is deleted. The default "draft" is read back by toModel()
    // as draft.
    report.attributes = {
        required(E::id, T::uuid, buildTimeId),
        required(E::name, T::string, empty),
        optional(E::startDate, T::date),
        optional(E::endDate, T::date),
        optional(E::note, T::string),
        required(E::status, T::string, QStringLiteral("draft")),
        optional(E::receiptIdsData, T::binaryData, true),
        required(E::createdAt, T::date, buildTimeDate),
        required(E::updatedAt, T::date, buildTimeDate),
    };

    // An entity described above becomes part of the model only through this list, and the
    // destinations of its relationships have to be listed too. The model is const once it is
    // shared.
    return std::make_shared<const ObjectModel>(QList<EntityDescription> { document, item, folder, tag, report }, 1);
}
