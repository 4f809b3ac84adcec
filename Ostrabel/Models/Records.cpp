// Equality and hashing of the stored records: every field in declared order, texts under
// canonical equivalence, amounts by value, dates by instant, lists in order.
#include "Ostrabel/Models/ExpenseReport.h"
#include "Ostrabel/Models/Folder.h"
#include "Ostrabel/Models/ReceiptDocument.h"
#include "Ostrabel/Models/Tag.h"
#include "Ostrabel/Models/TextEquality.h"

#include <cmath>

namespace {

using text::canonicallyEqual;

// The hashOf overloads must agree with the comparisons below: values that compare equal have to
// hash equal, or hashed containers would lose records.
std::size_t hashOf(const QString& s)
{
    return text::canonicalHash(s);
}
std::size_t hashOf(const QUuid& u)
{
    return qHash(u);
}
// Hashes the instant, so the same moment given in two time zones hashes alike. Invalid dates share
// 0 with the epoch, which is only a harmless collision.
std::size_t hashOf(const QDateTime& d)
{
    return std::hash<qint64> {}(d.isValid() ? d.toMSecsSinceEpoch() : 0);
}
// A damaged amount is not a number; records holding it must still equal their own copies.
std::size_t hashOf(const Decimal& d)
{
    return d.isNaN() ? 0x7ff8 : d.hash();
}
std::size_t hashOf(const Blob& b)
{
    return b.hash();
}
std::size_t hashOf(std::int64_t v)
{
    return std::hash<std::int64_t> {}(v);
}
std::size_t hashOf(bool v)
{
    return std::hash<bool> {}(v);
}
// Negative and positive zero compare equal, so both hash as 0.0; NaNs share one fixed value
// because same() treats them as equal.
std::size_t hashOf(double v)
{
    return std::isnan(v) ? 0x7ff8 : std::hash<double> {}(v == 0.0 ? 0.0 : v);
}
std::size_t hashOf(const ReceiptItem& i)
{
    return i.hash();
}
std::size_t hashOf(const ReceiptAdjustments& a)
{
    return a.hash();
}
std::size_t hashOf(ExpenseReportStatus s)
{
    return std::hash<int> {}(static_cast<int>(s));
}

// Maps a present value's hash h to h * 31 + 1, so a present value hashing to 0 gives 1, while an
// absent one gives 0. An overload for a further field type belongs above these templates, which do
// not find later ones in this unnamed namespace.
template <class T> std::size_t hashOf(const std::optional<T>& v)
{
    return v ? hashOf(*v) * 31 + 1 : 0;
}

template <class T> std::size_t hashOf(const QList<T>& list)
{
    // Starts from the length and then mixes in the elements in order, so reordering a list
    // normally changes its hash.
    std::size_t seed = static_cast<std::size_t>(list.size());
    for (const auto& v : list)
        hashCombine(seed, hashOf(v));
    return seed;
}

template <class... Fields> std::size_t combine(const Fields&... fields)
{
    // The comma fold runs left to right, so position counts: tax 1 with tip 2 normally hashes
    // differently from tax 2 with tip 1.
    std::size_t seed = 0;
    (hashCombine(seed, hashOf(fields)), ...);
    return seed;
}

template <class T> bool same(const T& a, const T& b)
{
    return a == b;
}
bool same(const QString& a, const QString& b)
{
    return canonicallyEqual(a, b);
}
bool same(const Decimal& a, const Decimal& b)
{
    return a == b || (a.isNaN() && b.isNaN());
}
bool same(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}
// The comparison built into std::optional would use Decimal's own ==, without the rule for two
// not-a-number amounts.
bool same(const std::optional<Decimal>& a, const std::optional<Decimal>& b)
{
    return a.has_value() == b.has_value() && (!a || same(*a, *b));
}
bool same(const std::optional<QString>& a, const std::optional<QString>& b)
{
    return canonicallyEqual(a, b);
}

} // namespace

bool operator==(const ReceiptAdjustments& a, const ReceiptAdjustments& b)
{
    return same(a.tax, b.tax) && same(a.tip, b.tip) && same(a.fees, b.fees);
}

std::size_t ReceiptAdjustments::hash() const
{
    return combine(tax, tip, fees);
}

bool operator==(const ReceiptItem& a, const ReceiptItem& b)
{
    return a.id == b.id && same(a.name, b.name) && same(a.nameTranslated, b.nameTranslated) && a.quantity == b.quantity
        && same(a.unitPrice, b.unitPrice) && a.sortIndex == b.sortIndex && a.groupId == b.groupId
        && same(a.confidence, b.confidence) && a.isLowConfidence == b.isLowConfidence;
}

std::size_t ReceiptItem::hash() const
{
    return combine(id, name, nameTranslated, quantity, unitPrice, sortIndex, groupId, confidence, isLowConfidence);
}

bool operator==(const Folder& a, const Folder& b)
{
    return a.id == b.id && same(a.name, b.name) && same(a.systemSymbol, b.systemSymbol) && a.createdAt == b.createdAt
        && a.updatedAt == b.updatedAt;
}

std::size_t Folder::hash() const
{
    return combine(id, name, systemSymbol, createdAt, updatedAt);
}

bool operator==(const Tag& a, const Tag& b)
{
    return a.id == b.id && same(a.name, b.name) && a.createdAt == b.createdAt && a.updatedAt == b.updatedAt;
}

std::size_t Tag::hash() const
{
    return combine(id, name, createdAt, updatedAt);
}

bool operator==(const ExpenseReport& a, const ExpenseReport& b)
{
    return a.id == b.id && same(a.name, b.name) && a.startDate == b.startDate && a.endDate == b.endDate
        && same(a.note, b.note) && a.status == b.status && a.receiptIds == b.receiptIds && a.createdAt == b.createdAt
        && a.updatedAt == b.updatedAt;
}

std::size_t ExpenseReport::hash() const
{
    return combine(id, name, startDate, endDate, note, status, receiptIds, createdAt, updatedAt);
}

// The id is compared first, so receipts with different ids are told apart without looking at texts
// or images. A field added to the struct belongs here too, and may enter hash() only if it is
// compared here.
bool operator==(const ReceiptDocument& a, const ReceiptDocument& b)
{
    return a.id == b.id && a.createdAt == b.createdAt && a.updatedAt == b.updatedAt
        && same(a.merchantName, b.merchantName) && same(a.merchantNameTranslated, b.merchantNameTranslated)
        && a.purchaseDate == b.purchaseDate && same(a.currencyCode, b.currencyCode) && a.items == b.items
        && a.adjustments == b.adjustments && same(a.billNumber, b.billNumber)
        && same(a.paymentBarcode, b.paymentBarcode) && same(a.paymentMethod, b.paymentMethod)
        && same(a.recognizedSubtotal, b.recognizedSubtotal) && same(a.recognizedTotal, b.recognizedTotal)
        && same(a.notes, b.notes) && same(a.notesTranslated, b.notesTranslated)
        && a.sourceImageData == b.sourceImageData && a.thumbnailData == b.thumbnailData
        && same(a.ocrRawText, b.ocrRawText) && same(a.ocrRawTextTranslated, b.ocrRawTextTranslated)
        && same(a.ocrLanguageCode, b.ocrLanguageCode) && same(a.translationLanguageCode, b.translationLanguageCode)
        && a.folderId == b.folderId && a.tagIds == b.tagIds;
}

std::size_t ReceiptDocument::hash() const
{
    std::size_t seed = combine(id, createdAt, updatedAt, merchantName, merchantNameTranslated, purchaseDate,
        currencyCode, items, adjustments, billNumber, paymentBarcode, paymentMethod);
    // The second half is hashed on its own and mixed in as a single value, so moving a field
    // between the halves changes the result.
    hashCombine(seed,
        combine(recognizedSubtotal, recognizedTotal, notes, notesTranslated, sourceImageData, thumbnailData, ocrRawText,
            ocrRawTextTranslated, ocrLanguageCode, translationLanguageCode, folderId, tagIds));
    return seed;
}

// Totals and validation.

const Decimal& ReceiptValidation::tolerance()
{
    // Parsed once, on the first call; the dereference relies on this literal being a valid
    // decimal.
    static const Decimal value = *Decimal::fromString("0.01");
    return value;
}

Decimal ReceiptDocument::itemSum() const
{
    Decimal sum;
    for (const auto& item : items)
        sum += item.lineAmount();
    return sum;
}

ReceiptTotals ReceiptDocument::totals() const
{
    ReceiptTotals t;
    // With a recognised subtotal of 10.00, items adding up to 9.50, tax 0.80, tip 1.00 and no
    // fees, the subtotal stays 10.00 and, without a recognised total, the total becomes 11.80.
    t.subtotal = recognizedSubtotal ? *recognizedSubtotal : itemSum();
    t.tax = adjustments.tax;
    t.tip = adjustments.tip;
    t.fees = adjustments.fees;
    // A recognised total is taken unchanged, so the parts shown beside it need not add up to it.
    t.total = recognizedTotal ? *recognizedTotal : ((t.subtotal + t.tax) + t.tip) + t.fees;
    return t;
}

ReceiptValidation ReceiptDocument::validation() const
{
    ReceiptValidation v;
    // Starts from the items even when a subtotal was recognised, so this can differ from
    // totals().total. The receipt above gives 9.50 + 0.80 + 1.00 = 11.30 here.
    v.calculatedTotal = ((itemSum() + adjustments.tax) + adjustments.tip) + adjustments.fees;
    v.recognizedTotal = recognizedTotal;
    // Without a printed total there is nothing to contradict: difference stays empty and the
    // receipt passes.
    if (!recognizedTotal) {
        v.isWithinTolerance = true;
        return v;
    }
    // Positive when the printed total is higher: 11.80 printed against 11.30 calculated gives
    // 0.50, which is out of tolerance.
    v.difference = *recognizedTotal - v.calculatedTotal;
    // The limit itself passes: a difference of 0.01 or -0.01 is accepted, 0.02 is not.
    v.isWithinTolerance = !(ReceiptValidation::tolerance() < v.difference->abs());
    return v;
}
