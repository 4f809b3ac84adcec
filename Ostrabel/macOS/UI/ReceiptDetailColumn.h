#pragma once

#include "Ostrabel/Models/ReceiptDocument.h"
#include "Ostrabel/macOS/UI/ReceiptMacEditor.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QStackedLayout;
class ReceiptMacModel;
class UserDefaults;

// The library window's detail column: the editor of the one selected receipt, or the placeholder.
// The editor's identity is the receipt's id followed by the model's editor revision: while it
// stays, the editor keeps its state and receives each newer copy; when it changes (another
// receipt, or discarded edits), a new editor is built from the model's copy.
class ReceiptDetailColumn final : public QWidget {
    Q_OBJECT
public:
    ReceiptDetailColumn(ReceiptMacModel& model, std::shared_ptr<UserDefaults> defaults, QWidget* parent = nullptr);
    ~ReceiptDetailColumn() override;

    ReceiptMacEditor* editor() const { return m_editor; }
    QString editorIdentity() const { return m_identity; }
    QWidget* placeholder() const { return m_placeholder; }
    QLabel* placeholderTitle() const { return m_placeholderTitle; }
    QPushButton* importButton() const { return m_import; }
    QPushButton* exportCsvButton() const { return m_exportCsv; }
    QPushButton* exportPdfButton() const { return m_exportPdf; }

private:
    void update();
    void updatePlaceholder();
    void showEditor(const ReceiptDocument& receipt, const QString& identity);
    void dropEditor();

    ReceiptMacModel& m_model;
    std::shared_ptr<UserDefaults> m_defaults;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_placeholder = nullptr;
    QLabel* m_placeholderTitle = nullptr;
    QPushButton* m_import = nullptr;
    QPushButton* m_exportCsv = nullptr;
    QPushButton* m_exportPdf = nullptr;
    QPointer<ReceiptMacEditor> m_editor;
    QString m_identity;
    std::optional<ReceiptDocument> m_shownCopy;
};
