#pragma once

#include "Ostrabel/Models/Folder.h"
#include "Ostrabel/Models/ReceiptDocument.h"
#include "Ostrabel/Models/Tag.h"

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QWidget;
class ReceiptMacEditorForm;
class ReceiptMacEditorState;
class UserDefaults;

// The view in which the user reviews and corrects one receipt. It knows nothing of the model or
// the store: its host hands it the receipt, the folder and tag choices and two callbacks, and
// hands it a new copy of the receipt after every reload (setDocument), new lists whenever they
// change. Its identity is the host's business: a host that wants fresh state builds a new editor.
//
// `save` stores the receipt with the given baseline (the accepted copy's `updatedAt`, nothing for
// a new receipt) and gives the accepted stored copy, or nothing when the save failed; the host
// reports the failure itself. `onDirtyChange` hears the unsaved-changes state on every change of
// the draft or of the accepted copy, and false when the editor is destroyed.
class ReceiptMacEditor final : public QWidget {
    Q_OBJECT

public:
    using SaveCallback = std::function<QCoro::Task<std::optional<ReceiptDocument>>(
        ReceiptDocument receipt, std::optional<QDateTime> baseline)>;
    using DirtyChangeCallback = std::function<void(bool isDirty)>;

    // `defaults` holds the translation display preference, which the editor follows while open.
    ReceiptMacEditor(ReceiptDocument document, QList<Folder> folders, QList<Tag> tags, bool isNew, SaveCallback save,
        DirtyChangeCallback onDirtyChange, std::shared_ptr<UserDefaults> defaults, QWidget* parent = nullptr);
    ~ReceiptMacEditor() override;

    void setDocument(const ReceiptDocument& document);
    void setFolders(const QList<Folder>& folders);
    void setTags(const QList<Tag>& tags);

    ReceiptMacEditorState& state() { return *m_state; }

private:
    void save();
    void updateStatus();

    ReceiptMacEditorState* m_state;
    SaveCallback m_save;
    QWidget* m_scroll = nullptr; // holds the form
    ReceiptMacEditorForm* m_form = nullptr;
    QLabel* m_unsavedLabel = nullptr;
    QLabel* m_savedMark = nullptr;
    QPushButton* m_saveButton = nullptr;
    QWidget* m_banner = nullptr;
};
