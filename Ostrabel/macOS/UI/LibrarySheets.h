#pragma once

#include "Ostrabel/Models/ReceiptDocument.h"

#include <QDialog>
#include <QUuid>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class ReceiptMacEditor;
class ReceiptMacModel;
class UserDefaults;

// The library window's sheets: window-modal dialogs over it. Their fields are the model's texts,
// so what the user typed survives the sheet. Return in a field presses nothing.

// Spaces and tabs removed from both ends; line breaks stay.
QString trimmedOfSpacesAndTabs(const QString& text);

// "Folders & Tags": a new folder, a new tag, and "Done" (Escape).
class OrganizerSheet final : public QDialog {
    Q_OBJECT
public:
    OrganizerSheet(ReceiptMacModel& model, QWidget* parent);

    QLineEdit* folderField() const { return m_folderField; }
    QPushButton* addFolderButton() const { return m_addFolder; }
    QPushButton* doneButton() const { return m_done; }

private:
    void updateButtons();

    ReceiptMacModel& m_model;
    QLineEdit* m_folderField = nullptr;
    QLineEdit* m_tagField = nullptr;
    QPushButton* m_addFolder = nullptr;
    QPushButton* m_addTag = nullptr;
    QPushButton* m_done = nullptr;
};

// "Create Expense Report" from the selected receipts.
class ReportCreatorSheet final : public QDialog {
    Q_OBJECT
public:
    ReportCreatorSheet(ReceiptMacModel& model, QWidget* parent);

    QLineEdit* nameField() const { return m_name; }
    QLabel* countLabel() const { return m_count; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* createButton() const { return m_create; }

private:
    void update();

    ReceiptMacModel& m_model;
    QLineEdit* m_name = nullptr;
    QLabel* m_count = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_create = nullptr;
};

// The editor of a new or imported receipt that is not stored yet, with "Cancel" (Escape). The
// sheet belongs to one receipt: another receipt in the model's draft is another sheet.
class DraftSheet final : public QDialog {
    Q_OBJECT
public:
    DraftSheet(
        ReceiptMacModel& model, const ReceiptDocument& draft, std::shared_ptr<UserDefaults> defaults, QWidget* parent);

    QUuid receiptId() const { return m_receiptId; }
    ReceiptMacEditor* editor() const { return m_editor; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    QUuid m_receiptId;
    ReceiptMacEditor* m_editor = nullptr;
    QPushButton* m_cancel = nullptr;
};
