#pragma once

#include "Ostrabel/Models/ReceiptDocument.h"
#include "Ostrabel/macOS/UI/ReceiptMacEditor.h"

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QStackedLayout;
class ReceiptMacModel;
class UserDefaults;

// What an editor's save gives back once the model's save has answered: the copy that the model's
// reload brought, or nothing when the save failed. With `closeDraft` a successful save also
// empties the model's draft (the draft sheet's save). Its parameters are no records (GCC 12
// mis-destroys record parameters of coroutines), and it holds only values, so it outlives the
// editor that asked.
QCoro::Task<std::optional<ReceiptDocument>> storedCopyAfterSave(
    QPointer<ReceiptMacModel> model, QUuid id, QCoro::Task<bool> saving, bool closeDraft);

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
