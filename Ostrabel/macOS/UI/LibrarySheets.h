#pragma once

#include "Ostrabel/Models/ReceiptDocument.h"

#include <QDialog>
#include <QPointer>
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

// The editor of a new or imported receipt that is not stored yet, with "Cancel". The sheet
// belongs to one receipt: another receipt in the model's draft is another sheet. It is a window
// of its own above the library window rather than a modal one, so that quitting and closing the
// library window stay reachable (they ask the model, whose question covers the draft); its host
// keeps the library's content out of reach meanwhile. "Cancel" drops the draft at once; Escape
// and the window's close button drop a draft that the user edited only after the discard
// question.
class DraftSheet final : public QDialog {
    Q_OBJECT
public:
    DraftSheet(
        ReceiptMacModel& model, const ReceiptDocument& draft, std::shared_ptr<UserDefaults> defaults, QWidget* parent);

    QUuid receiptId() const { return m_receiptId; }
    ReceiptMacEditor* editor() const { return m_editor; }
    QPushButton* cancelButton() const { return m_cancel; }
    // Whether the user changed the draft since the sheet showed it.
    bool edited() const;
    // Closes the sheet for its host (the draft was saved or dropped), without a question.
    void dismiss();

    void reject() override;

private:
    QPointer<ReceiptMacModel> m_model;
    QUuid m_receiptId;
    ReceiptMacEditor* m_editor = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_dismissed = false;
};
