#pragma once

#include "Ostrabel/Models/ReceiptDocument.h"

#include <QDateTime>
#include <QObject>

#include <functional>
#include <optional>

// The receipt editor's state without any widget: the draft being edited, the last copy the store
// accepted, and the flags of a save and of a change made elsewhere. The editor widget is a skin
// over it; tests drive it directly.
//
// Dirty means: a receipt not stored yet, or a draft that differs from the accepted copy by record
// equality (so typing a value back removes the edit). The host's unsaved-changes callback hears the
// dirty value after every change of the draft and of the accepted copy, never on creation, and
// false when the editor goes away (disappear()). While a save runs, a newer stored copy is ignored: it is the
// model's own reload of that save.
class ReceiptMacEditorState final : public QObject {
    Q_OBJECT

public:
    using DirtyChangeCallback = std::function<void(bool isDirty)>;

    struct SaveRequest {
        ReceiptDocument receipt;
        std::optional<QDateTime> baseline; // nothing for a receipt not stored yet
    };

    ReceiptMacEditorState(
        ReceiptDocument document, bool isNew, DirtyChangeCallback onDirtyChange, QObject* parent = nullptr);

    const ReceiptDocument& document() const { return m_document; }
    const ReceiptDocument& draft() const { return m_draft; }
    const ReceiptDocument& original() const { return m_original; }
    bool isNew() const { return m_isNew; }
    bool isSaving() const { return m_saving; }
    bool isRemoteChanged() const { return m_remoteChanged; }
    bool isSaved() const { return m_saved; }
    bool isDirty() const;
    bool canSave() const;

    // An edit of the form. Replacing the draft by an equal copy is no change.
    void setDraft(ReceiptDocument draft);
    void editDraft(const std::function<void(ReceiptDocument&)>& edit);

    // The host's latest copy of the stored receipt. A new `updatedAt` is a change underneath:
    // taken silently without edits, a banner with edits, ignored while saving.
    void setDocument(ReceiptDocument document);

    // Drops the edits for the host's latest copy and clears the banner.
    void reloadReceipt();

    // Starts a save when one is allowed; the caller hands the request to the host's save and
    // reports its answer to finishSave.
    std::optional<SaveRequest> beginSave();
    // The stored copy, or nothing when the save failed (which changes nothing but `saving`).
    void finishSave(const std::optional<ReceiptDocument>& stored);

    // The editor leaves the screen: the host hears false, and nothing after that.
    void disappear();

Q_SIGNALS:
    // The draft was replaced (the form shows it again).
    void draftChanged();
    // Anything the header, the banner or the save button show may have changed.
    void statusChanged();

private:
    enum class DraftChange { edit, saveResult };
    void replace(std::optional<ReceiptDocument> draft, std::optional<ReceiptDocument> original, DraftChange kind);
    void reportDirty();

    ReceiptDocument m_document;
    ReceiptDocument m_draft;
    ReceiptDocument m_original;
    bool m_isNew;
    bool m_saving = false;
    bool m_remoteChanged = false;
    bool m_saved = false;
    bool m_gone = false;
    DirtyChangeCallback m_onDirtyChange;
};
