/*
 * Serves the model's visible receipts to the list view, with an id-to-row index beside them and
 * one lazily filled text slot per row. reload replaces the receipts, the index and the slots
 * together within a model reset, so they always describe the same rows. A change of the
 * translation display keeps the rows and merely drops the cached texts, which data then rebuilds
 * on demand through texts.
 */
#include "Ostrabel/macOS/UI/ReceiptListModel.h"

#include "Ostrabel/Localization/Localization.h"
#include "Ostrabel/Models/PreferenceKeys.h"
#include "Ostrabel/macOS/ReceiptMacModel.h"
#include "Ostrabel/macOS/ReceiptMacPreferences.h"
#include "Ostrabel/macOS/UI/LibraryTexts.h"
#include "Platform/DateFormatting.h"
#include "Platform/UserDefaults.h"

// The cached strings of one row. An empty slot in m_texts means they have not been made yet.
struct ReceiptListModel::RowTexts {
    QString title;
    QString date;
    QString amount;
    bool warning = false;
};

ReceiptListModel::ReceiptListModel(ReceiptMacModel& model, std::shared_ptr<UserDefaults> defaults, QObject* parent)
    : QAbstractListModel(parent)
    , m_model(model)
    , m_defaults(std::move(defaults))
{
    m_mode = displayMode();
    connect(&m_model, &ReceiptMacModel::visibleChanged, this, &ReceiptListModel::reload);
    // Without defaults the model still works and the names stay in the original mode.
    if (m_defaults) {
        connect(m_defaults.get(), &UserDefaults::changed, this, [this](const QString& key) {
            if (key == QLatin1String(PreferenceKeys::translateDisplay))
                displayModeChanged();
        });
    }
    reload();
}

// Defined here because destroying m_texts needs the complete RowTexts, which the header merely
// declares.
ReceiptListModel::~ReceiptListModel() = default;

int ReceiptListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_receipts.size());
}

QVariant ReceiptListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return texts(index.row()).title;
    case IdRole:
        return m_receipts.at(index.row()).id;
    case DateTextRole:
        return texts(index.row()).date;
    case AmountTextRole:
        return texts(index.row()).amount;
    case WarningRole:
        return texts(index.row()).warning;
    default:
        return {};
    }
}

QHash<int, QByteArray> ReceiptListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IdRole, "receiptId");
    names.insert(DateTextRole, "dateText");
    names.insert(AmountTextRole, "amountText");
    names.insert(WarningRole, "warning");
    return names;
}

int ReceiptListModel::row(const QUuid& id) const
{
    return m_rows.value(id, -1);
}

QUuid ReceiptListModel::id(int row) const
{
    return row >= 0 && row < m_receipts.size() ? m_receipts.at(row).id : QUuid();
}

QString ReceiptListModel::title(const ReceiptDocument& receipt, OCRTranslationDisplayMode mode)
{
    // Any character counts as a name, a lone blank included.
    if (receipt.merchantName.isEmpty())
        return Localization::string("Untitled Receipt");
    return ReceiptMacPreferences::display(receipt.merchantName, receipt.merchantNameTranslated, mode);
}

QString ReceiptListModel::amountText(const ReceiptDocument& receipt)
{
    return LibraryTexts::format(
        QT_TRANSLATE_NOOP("Localization", "%@ %@"), { receipt.totals().total.toString(), receipt.currencyCode });
}

void ReceiptListModel::reload()
{
    // `visible` announces every assignment of its inputs; one that left the list as computed
    // gives the very list shown, and the rows stay as they are.
    QList<ReceiptDocument> receipts = m_model.visible();
    // Compares the shared storage, not the contents, so the check costs the same for any length.
    // An equal list in storage of its own still resets the rows.
    if (receipts.isSharedWith(m_receipts))
        return;
    beginResetModel();
    m_receipts = std::move(receipts);
    m_rows.clear();
    m_rows.reserve(m_receipts.size());
    for (int row = 0; row < m_receipts.size(); ++row)
        m_rows.insert(m_receipts.at(row).id, row);
    // Clearing before resizing leaves every slot empty; a plain resize would keep the old rows'
    // texts. The size must match m_receipts, because texts uses one row number for both.
    m_texts.clear();
    m_texts.resize(m_receipts.size());
    endResetModel();
}

void ReceiptListModel::displayModeChanged()
{
    const OCRTranslationDisplayMode mode = displayMode();
    if (mode == m_mode)
        return;
    m_mode = mode;
    for (auto& texts : m_texts)
        texts.reset();
    // The mode affects the title, which serves these two roles. The check for an empty list avoids
    // asking for row -1.
    if (!m_receipts.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_receipts.size()) - 1), { Qt::DisplayRole, Qt::ToolTipRole });
}

OCRTranslationDisplayMode ReceiptListModel::displayMode() const
{
    // Missing defaults, a missing value and an unknown value all end as the original mode.
    if (!m_defaults)
        return OCRTranslationDisplayMode::original;
    const std::optional<QString> raw = m_defaults->stringValue(QString::fromLatin1(PreferenceKeys::translateDisplay));
    return fromRawValue<OCRTranslationDisplayMode>(raw.value_or(QString()))
        .value_or(OCRTranslationDisplayMode::original);
}

const ReceiptListModel::RowTexts& ReceiptListModel::texts(int row) const
{
    // The reference returned stays valid until the slot is reset, by a reload or a change of mode.
    std::unique_ptr<RowTexts>& slot = m_texts.at(row);
    if (!slot) {
        const ReceiptDocument& receipt = m_receipts.at(row);
        slot = std::make_unique<RowTexts>();
        slot->title = title(receipt, m_mode);
        slot->date = DateFormatting::abbreviatedDate(receipt.purchaseDate.value_or(receipt.createdAt));
        slot->amount = amountText(receipt);
        slot->warning = !receipt.validation().isWithinTolerance;
    }
    return *slot;
}
