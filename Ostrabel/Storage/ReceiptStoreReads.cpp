// The store's reads of receipts: one query per table over a reading connection, rows joined in
// memory into records, off the main thread.
#include "Ostrabel/Storage/ReceiptStore.h"

#include "Ostrabel/Storage/ReceiptDocumentMO.h"
#include "Ostrabel/Storage/ReceiptItemMO.h"
#include "Ostrabel/Storage/TagMO.h"
#include "Platform/StoreReader.h"

#include <QHash>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

QString q(const QString& identifier)
{
    return PersistentStore::quoted(identifier);
}

// Records start as copies of blank ones: a new record would make a fresh identifier and read the
// clock, which a read of every receipt need not pay for.
const ReceiptDocument& blankDocument()
{
    static const ReceiptDocument blank;
    return blank;
}

const ReceiptItem& blankItem()
{
    static const ReceiptItem blank;
    return blank;
}

// One copy of each short text that many records repeat (currency codes, payment methods,
// merchants, item names): the records share it as Qt strings share their data. The table stops
// growing at a bound, so that a library of texts that never repeat pays little for it.
class SharedTexts {
public:
    static constexpr qsizetype kLongest = 48; // longer texts are rarely repeated
    static constexpr qsizetype kMostTexts = 4096;

    QString text(QByteArrayView utf8)
    {
        if (utf8.size() > kLongest)
            return QString::fromUtf8(utf8);
        const QByteArray probe = QByteArray::fromRawData(utf8.data(), utf8.size());
        if (const auto found = m_texts.constFind(probe); found != m_texts.constEnd())
            return *found;
        const QString text = QString::fromUtf8(utf8);
        if (m_texts.size() < kMostTexts)
            m_texts.insert(QByteArray(utf8.data(), utf8.size()), text);
        return text;
    }
    std::optional<QString> text(const SqliteStatement& statement, int column)
    {
        if (statement.isNull(column))
            return std::nullopt;
        return text(statement.columnUtf8(column));
    }

private:
    QHash<QByteArray, QString> m_texts;
};

std::optional<QString> longText(const SqliteStatement& statement, int column)
{
    if (statement.isNull(column))
        return std::nullopt;
    return QString::fromUtf8(statement.columnUtf8(column));
}

// Columns of a SELECT in the order named, each with its attribute's index in the entity.
class Selection {
public:
    Selection(const StoredColumns& columns, const QStringList& names)
    {
        QStringList quoted { QStringLiteral("pk") };
        for (const QString& name : names) {
            m_attributes.push_back(columns.attributeIndex(name));
            quoted << q(name);
        }
        m_list = quoted.join(QStringLiteral(", "));
    }
    // The list for the SELECT: the primary key first, then the named columns.
    QString list() const { return m_list; }
    // Where the `n`th named column sits in a row, and its attribute.
    static int column(int n) { return n + 1; }
    int attribute(int n) const { return m_attributes[static_cast<std::size_t>(n)]; }

private:
    std::vector<int> m_attributes;
    QString m_list;
};

// The receipt columns in the order the reader takes them.
enum DocumentColumn {
    dId,
    dCreatedAt,
    dUpdatedAt,
    dMerchantName,
    dMerchantNameTranslated,
    dPurchaseDate,
    dCurrencyCode,
    dBillNumber,
    dPaymentBarcode,
    dPaymentMethod,
    dRecognizedSubtotal,
    dRecognizedTotal,
    dNotes,
    dNotesTranslated,
    dSourceImageData,
    dThumbnailData,
    dOcrRawText,
    dOcrRawTextTranslated,
    dOcrLanguageCode,
    dTranslationLanguageCode,
    dFolderId,
    dTax,
    dTip,
    dFees,
};

QStringList documentColumnNames()
{
    using D = ReceiptDocumentMO::Attributes;
    return { D::id.name, D::createdAt.name, D::updatedAt.name, D::merchantName.name, D::merchantNameTranslated.name,
        D::purchaseDate.name, D::currencyCode.name, D::billNumber.name, D::paymentBarcode.name, D::paymentMethod.name,
        D::recognizedSubtotal.name, D::recognizedTotal.name, D::notes.name, D::notesTranslated.name,
        D::sourceImageData.name, D::thumbnailData.name, D::ocrRawText.name, D::ocrRawTextTranslated.name,
        D::ocrLanguageCode.name, D::translationLanguageCode.name, D::folderId.name, D::tax.name, D::tip.name,
        D::fees.name };
}

enum ItemColumn {
    iId,
    iName,
    iNameTranslated,
    iQuantity,
    iUnitPrice,
    iSortIndex,
    iGroupId,
    iConfidence,
    iIsLowConfidence
};

QStringList itemColumnNames()
{
    using I = ReceiptItemMO::Attributes;
    return { I::id.name, I::name.name, I::nameTranslated.name, I::quantity.name, I::unitPrice.name, I::sortIndex.name,
        I::groupId.name, I::confidence.name, I::isLowConfidence.name };
}

// Where the record of each primary key sits in the list being read: a table indexed by key where
// the keys are dense enough (as in a store that mostly grows), a hash otherwise.
class Positions {
public:
    static constexpr qsizetype kNone = -1;

    // Keys of the records to come lie in [first, last]; `count` of them.
    void expect(std::int64_t first, std::int64_t last, std::int64_t count)
    {
        if (count > 0 && last >= first && last - first < 4 * count + 1024) {
            m_first = first;
            m_table.assign(static_cast<std::size_t>(last - first + 1), kNone);
        }
    }
    void insert(std::int64_t key, qsizetype position)
    {
        if (!m_table.empty() && key >= m_first && key - m_first < std::int64_t(m_table.size()))
            m_table[static_cast<std::size_t>(key - m_first)] = position;
        else
            m_hash.insert(key, position);
        if (m_someKey == 0)
            m_someKey = key;
    }
    qsizetype find(std::int64_t key) const
    {
        if (!m_table.empty() && key >= m_first && key - m_first < std::int64_t(m_table.size()))
            return m_table[static_cast<std::size_t>(key - m_first)];
        return m_hash.value(key, kNone);
    }
    // The key of the first record, for reads of one.
    std::int64_t firstKey() const { return m_someKey; }

private:
    std::int64_t m_first = 0;
    std::vector<qsizetype> m_table;
    QHash<std::int64_t, qsizetype> m_hash;
    std::int64_t m_someKey = 0;
};

// Collects rows that belong to records, row by row, and hands each run of rows of one record to
// that record's list in one piece.
template <class T> class Runs {
public:
    using ListOf = std::function<QList<T>&(qsizetype position)>;
    Runs(const Positions& positions, ListOf listOf)
        : m_positions(positions)
        , m_listOf(std::move(listOf))
    {
    }

    // Starts a row of the record with primary key `owner`; false when there is no such record.
    bool startRow(std::int64_t owner)
    {
        if (owner == m_owner && m_position >= 0)
            return true;
        finish();
        m_owner = owner;
        m_position = m_positions.find(owner);
        return m_position >= 0;
    }
    T& add(const T& value)
    {
        m_run.push_back(value);
        return m_run.back();
    }
    void finish()
    {
        if (m_run.empty())
            return;
        QList<T>& list = m_listOf(m_position);
        list.reserve(list.size() + static_cast<qsizetype>(m_run.size()));
        for (T& value : m_run)
            list.append(std::move(value));
        m_run.clear();
    }

private:
    const Positions& m_positions;
    ListOf m_listOf;
    std::vector<T> m_run;
    std::int64_t m_owner = 0;
    qsizetype m_position = -1;
};

class ReceiptReader {
public:
    ReceiptReader(SqliteConnection& db, const PersistentStore& store)
        : m_db(db)
        , m_store(store)
        , m_documentEntity(*store.model().entity(ReceiptDocumentMO::entityName()))
        , m_itemEntity(*store.model().entity(ReceiptItemMO::entityName()))
        , m_tagEntity(*store.model().entity(TagMO::entityName()))
        , m_documentColumns(store, m_documentEntity)
        , m_itemColumns(store, m_itemEntity)
        , m_tagColumns(store, m_tagEntity)
    {
    }

    // Every receipt, newest creation first (ties by storage order); or the first stored with `id`.
    QList<ReceiptDocument> read(const std::optional<QUuid>& id)
    {
        readDocuments(id);
        if (m_documents.isEmpty())
            return {};
        readItems(id);
        readTags(id);
        return std::move(m_documents);
    }

private:
    // The receipts' own rows, and where each primary key's record sits.
    void readDocuments(const std::optional<QUuid>& id)
    {
        const Selection selection(m_documentColumns, documentColumnNames());
        const QString table = q(m_documentEntity.name);
        QString sql = QStringLiteral("SELECT %1 FROM %2").arg(selection.list(), table);
        if (id) {
            sql += QStringLiteral(" WHERE %1 = ? ORDER BY pk LIMIT 1").arg(q(ReceiptDocumentMO::Attributes::id.name));
        } else {
            sql += QStringLiteral(" ORDER BY %1 DESC, pk ASC").arg(q(ReceiptDocumentMO::Attributes::createdAt.name));
            SqliteStatement extent
                = m_db.prepare(QStringLiteral("SELECT count(*), min(pk), max(pk) FROM %1").arg(table));
            if (extent.step()) {
                m_documents.reserve(extent.columnInt(0));
                m_positions.expect(extent.columnInt(1), extent.columnInt(2), extent.columnInt(0));
            }
        }
        SqliteStatement statement = m_db.prepare(sql);
        if (id)
            PersistentStore::bindPlain(statement, 1, *id);
        const StoredColumns& c = m_documentColumns;
        auto col = [](int n) { return Selection::column(n); };
        while (statement.step()) {
            const std::int64_t key = statement.columnInt(0);
            auto attribute = [&](int n) { return selection.attribute(n); };
            ReceiptDocument& d = m_documents.emplaceBack(blankDocument());
            d.id = c.uuid(statement, col(dId), attribute(dId), key).value_or(QUuid());
            d.createdAt = c.date(statement, col(dCreatedAt)).value_or(QDateTime());
            d.updatedAt = c.date(statement, col(dUpdatedAt)).value_or(QDateTime());
            d.merchantName = m_texts.text(statement, col(dMerchantName)).value_or(QString());
            d.merchantNameTranslated = m_texts.text(statement, col(dMerchantNameTranslated));
            d.purchaseDate = c.date(statement, col(dPurchaseDate));
            d.currencyCode = m_texts.text(statement, col(dCurrencyCode)).value_or(QString());
            d.billNumber = longText(statement, col(dBillNumber));
            d.paymentBarcode = longText(statement, col(dPaymentBarcode));
            d.paymentMethod = m_texts.text(statement, col(dPaymentMethod));
            d.recognizedSubtotal = c.decimal(statement, col(dRecognizedSubtotal), attribute(dRecognizedSubtotal), key);
            d.recognizedTotal = c.decimal(statement, col(dRecognizedTotal), attribute(dRecognizedTotal), key);
            d.notes = longText(statement, col(dNotes));
            d.notesTranslated = longText(statement, col(dNotesTranslated));
            d.sourceImageData = c.blob(statement, col(dSourceImageData), attribute(dSourceImageData), key);
            d.thumbnailData = c.blob(statement, col(dThumbnailData), attribute(dThumbnailData), key);
            d.ocrRawText = longText(statement, col(dOcrRawText));
            d.ocrRawTextTranslated = longText(statement, col(dOcrRawTextTranslated));
            d.ocrLanguageCode = m_texts.text(statement, col(dOcrLanguageCode));
            d.translationLanguageCode = m_texts.text(statement, col(dTranslationLanguageCode));
            d.folderId = c.uuid(statement, col(dFolderId), attribute(dFolderId), key);
            d.adjustments.tax = c.decimal(statement, col(dTax), attribute(dTax), key).value_or(Decimal());
            d.adjustments.tip = c.decimal(statement, col(dTip), attribute(dTip), key).value_or(Decimal());
            d.adjustments.fees = c.decimal(statement, col(dFees), attribute(dFees), key).value_or(Decimal());
            m_positions.insert(key, m_documents.size() - 1);
        }
    }

    // The receipt's items in storage order, then each receipt's list sorted by `sortIndex`
    // (stable, so that equal positions keep storage order).
    void readItems(const std::optional<QUuid>& id)
    {
        const Selection selection(m_itemColumns, itemColumnNames());
        const QString owner = q(ReceiptItemMO::Relationships::document);
        QString sql = QStringLiteral("SELECT %1, %2 FROM %3").arg(selection.list(), owner, q(m_itemEntity.name));
        if (id)
            sql += QStringLiteral(" WHERE %1 = ?").arg(owner);
        sql += QStringLiteral(" ORDER BY pk");
        SqliteStatement statement = m_db.prepare(sql);
        if (id)
            statement.bindInt(1, m_positions.firstKey());
        const int ownerColumn = Selection::column(static_cast<int>(itemColumnNames().size()));
        const StoredColumns& c = m_itemColumns;
        auto col = [](int n) { return Selection::column(n); };
        // A receipt's items are stored together, so they come in runs: each run goes into its
        // list at once, which then has exactly the room it needs.
        Runs<ReceiptItem> runs(
            m_positions, [this](qsizetype position) -> QList<ReceiptItem>& { return m_documents[position].items; });
        while (statement.step()) {
            if (!runs.startRow(statement.columnInt(ownerColumn)))
                continue; // an item of no receipt
            const std::int64_t key = statement.columnInt(0);
            auto attribute = [&](int n) { return selection.attribute(n); };
            ReceiptItem& item = runs.add(blankItem());
            item.id = c.uuid(statement, col(iId), attribute(iId), key).value_or(QUuid());
            item.name = m_texts.text(statement, col(iName)).value_or(QString());
            item.nameTranslated = m_texts.text(statement, col(iNameTranslated));
            item.quantity = statement.columnInt(col(iQuantity));
            item.unitPrice = c.decimal(statement, col(iUnitPrice), attribute(iUnitPrice), key).value_or(Decimal());
            item.sortIndex = statement.columnInt(col(iSortIndex));
            item.groupId = c.uuid(statement, col(iGroupId), attribute(iGroupId), key);
            item.confidence = statement.columnDouble(col(iConfidence));
            item.isLowConfidence = statement.columnInt(col(iIsLowConfidence)) != 0;
        }
        runs.finish();
        for (ReceiptDocument& document : m_documents) {
            auto bySortIndex = [](const ReceiptItem& a, const ReceiptItem& b) { return a.sortIndex < b.sortIndex; };
            if (!std::is_sorted(document.items.cbegin(), document.items.cend(), bySortIndex))
                std::stable_sort(document.items.begin(), document.items.end(), bySortIndex);
        }
    }

    // The ids of each receipt's tags, in the order of the tags' storage.
    void readTags(const std::optional<QUuid>& id)
    {
        QHash<std::int64_t, QUuid> tagIds;
        {
            const Selection selection(m_tagColumns, { TagMO::Attributes::id.name });
            SqliteStatement statement
                = m_db.prepare(QStringLiteral("SELECT %1 FROM %2").arg(selection.list(), q(m_tagEntity.name)));
            while (statement.step()) {
                const std::int64_t key = statement.columnInt(0);
                tagIds.insert(key, m_tagColumns.uuid(statement, 1, selection.attribute(0), key).value_or(QUuid()));
            }
        }
        const RelationshipDescription* tags = m_documentEntity.relationship(ReceiptDocumentMO::Relationships::tags);
        const QString join = PersistentStore::joinTable(m_store.model(), m_documentEntity, *tags);
        const QString documentKey = q(m_documentEntity.name);
        QString sql = QStringLiteral("SELECT %1, %2 FROM %3").arg(documentKey, q(m_tagEntity.name), q(join));
        if (id)
            sql += QStringLiteral(" WHERE %1 = ?").arg(documentKey);
        sql += QStringLiteral(" ORDER BY %1, %2").arg(documentKey, q(m_tagEntity.name));
        SqliteStatement statement = m_db.prepare(sql);
        if (id)
            statement.bindInt(1, m_positions.firstKey());
        Runs<QUuid> runs(
            m_positions, [this](qsizetype position) -> QList<QUuid>& { return m_documents[position].tagIds; });
        while (statement.step()) {
            const auto tag = tagIds.constFind(statement.columnInt(1));
            if (tag != tagIds.constEnd() && runs.startRow(statement.columnInt(0)))
                runs.add(*tag);
        }
        runs.finish();
    }

    SqliteConnection& m_db;
    const PersistentStore& m_store;
    const EntityDescription& m_documentEntity;
    const EntityDescription& m_itemEntity;
    const EntityDescription& m_tagEntity;
    StoredColumns m_documentColumns;
    StoredColumns m_itemColumns;
    StoredColumns m_tagColumns;
    SharedTexts m_texts;
    QList<ReceiptDocument> m_documents;
    Positions m_positions;
};

} // namespace

QCoro::Task<QList<ReceiptDocument>> ReceiptStore::loadAll()
{
    if (!historyEnabled())
        co_return QList<ReceiptDocument>();
    QCoro::Task<QList<ReceiptDocument>> reading = m_reader->read(
        [](SqliteConnection& db, const PersistentStore& store) { return ReceiptReader(db, store).read(std::nullopt); });
    co_return co_await reading;
}

QCoro::Task<std::optional<ReceiptDocument>> ReceiptStore::load(QUuid id)
{
    if (!historyEnabled())
        co_return std::nullopt;
    QCoro::Task<std::optional<ReceiptDocument>> reading
        = m_reader->read([id](SqliteConnection& db, const PersistentStore& store) -> std::optional<ReceiptDocument> {
              QList<ReceiptDocument> found = ReceiptReader(db, store).read(id);
              if (found.isEmpty())
                  return std::nullopt;
              return std::move(found.first());
          });
    co_return co_await reading;
}
