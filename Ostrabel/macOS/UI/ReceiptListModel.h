#pragma once

#include "Ostrabel/Models/OCRTranslationDisplayMode.h"
#include "Ostrabel/Models/ReceiptDocument.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

class ReceiptMacModel;
class UserDefaults;

// The library window's receipt list: one row per receipt of the model's `visible`, in its order,
// each identified by the receipt's id. The list is read once per change of `visible`; a row's
// texts are made when the view first asks for them, so a long library costs only what is shown.
class ReceiptListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1, // QUuid
        DateTextRole, // purchase date, else creation date, abbreviated
        AmountTextRole, // "<total> <currency code>"
        WarningRole, // bool: the items and adjustments miss the recognised total
    };

    // `defaults` holds the translation display mode of the merchant names.
    ReceiptListModel(ReceiptMacModel& model, std::shared_ptr<UserDefaults> defaults, QObject* parent = nullptr);
    ~ReceiptListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row of a receipt, or -1 when it is not listed.
    int row(const QUuid& id) const;
    QUuid id(int row) const;

    // A row's title: the merchant name as the display mode shows it, or "Untitled Receipt".
    static QString title(const ReceiptDocument& receipt, OCRTranslationDisplayMode mode);
    // "<total> <currency code>", the total in the decimal's plain form.
    static QString amountText(const ReceiptDocument& receipt);

private:
    struct RowTexts;

    void reload();
    void displayModeChanged();
    OCRTranslationDisplayMode displayMode() const;
    const RowTexts& texts(int row) const;

    ReceiptMacModel& m_model;
    std::shared_ptr<UserDefaults> m_defaults;
    QList<ReceiptDocument> m_receipts;
    QHash<QUuid, int> m_rows;
    OCRTranslationDisplayMode m_mode = OCRTranslationDisplayMode::original;
    mutable std::vector<std::unique_ptr<RowTexts>> m_texts;
};
