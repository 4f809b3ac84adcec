#pragma once

#include "Ostrabel/Models/Folder.h"
#include "Ostrabel/Models/Tag.h"
#include "Platform/Blob.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class ReceiptImageView;
class ReceiptMacEditorState;
class DisclosureSection;
struct ReceiptDocument;
struct ReceiptItem;

// The sections of the receipt editor, in order: the page image, the translation preview, the
// receipt fields, the line items, the amounts with their check, the organisation and the
// recognised text. Every control writes the editor's draft at once; nothing here saves.
//
// Fields are only rewritten when the draft no longer says what they show, so the text being
// typed is never replaced under the cursor. The page image is decoded and scaled off the main
// thread, once per image.
class ReceiptMacEditorForm final : public QWidget {
    Q_OBJECT

public:
    ReceiptMacEditorForm(ReceiptMacEditorState& state, QList<Folder> folders, QList<Tag> tags,
        QString translationDisplay, QWidget* parent = nullptr);
    ~ReceiptMacEditorForm() override;

    void setFolders(const QList<Folder>& folders);
    void setTags(const QList<Tag>& tags);
    // The stored display preference, as text: any value that names no mode reads as "original".
    void setTranslationDisplay(const QString& translationDisplay);

    // Whether the page image has been decoded and shown (its section exists before that).
    bool hasDecodedImage() const;

private:
    struct ItemRow;

    QWidget* makeReceiptSection();
    QWidget* makeItemsSection();
    QWidget* makeAmountsSection();
    QWidget* makeOrganizationSection();

    void showDraft();
    void showImage();
    void showTranslationPreview();
    void showReceiptFields();
    void showItems();
    void showAmounts();
    void showOrganization();
    void showRecognizedText();
    void rebuildItemRows();
    void rebuildFolderChoices();
    void rebuildTagToggles();
    void fitNotesHeight();

    ItemRow* makeItemRow(const ReceiptItem& item);
    // Changes the draft on behalf of `source`, which is left as the user is typing it.
    void edit(QWidget* source, const std::function<void(ReceiptDocument&)>& change);
    void editItem(QWidget* source, const QUuid& id, const std::function<void(ReceiptItem&)>& change);
    void setIfDifferent(QLineEdit* field, const QString& text);

    ReceiptMacEditorState& m_state;
    QList<Folder> m_folders;
    QList<Tag> m_tags;
    QString m_translationDisplay;
    QWidget* m_editSource = nullptr;
    bool m_showing = false;

    DisclosureSection* m_imageSection = nullptr;
    ReceiptImageView* m_imageView = nullptr;
    std::optional<Blob> m_shownImage;
    QGroupBox* m_previewBox = nullptr;
    QVBoxLayout* m_previewLines = nullptr;
    QStringList m_previewTexts;

    QLineEdit* m_merchant = nullptr;
    QDateEdit* m_date = nullptr;
    QLineEdit* m_currency = nullptr;
    QLineEdit* m_billNumber = nullptr;
    QLineEdit* m_paymentMethod = nullptr;

    QVBoxLayout* m_itemRowsLayout = nullptr;
    QPushButton* m_addItem = nullptr;
    QList<ItemRow*> m_itemRows;

    QLineEdit* m_tax = nullptr;
    QLineEdit* m_tip = nullptr;
    QLineEdit* m_fees = nullptr;
    QLineEdit* m_receiptTotal = nullptr;
    QLabel* m_calculatedTotal = nullptr;
    QWidget* m_difference = nullptr;
    QLabel* m_differenceText = nullptr;

    QComboBox* m_folder = nullptr;
    QVBoxLayout* m_tagLayout = nullptr;
    QList<QCheckBox*> m_tagToggles;
    QPlainTextEdit* m_notes = nullptr;

    DisclosureSection* m_textSection = nullptr;
    QLabel* m_recognizedText = nullptr;
};
