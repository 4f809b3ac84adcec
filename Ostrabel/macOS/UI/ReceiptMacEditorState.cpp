/*
 * Holds one receipt's editing state and funnels edits, reloads and save results into replace(),
 * which compares each incoming copy with the one held before it informs the host and the widgets.
 * A save is a pair of calls, beginSave() and then finishSave(); in between, m_saving blocks a
 * second save and keeps newer stored copies from touching the draft.
 */
#include "Ostrabel/macOS/UI/ReceiptMacEditorState.h"

#include <utility>

ReceiptMacEditorState::ReceiptMacEditorState(
    ReceiptDocument document, bool isNew, DirtyChangeCallback onDirtyChange, QObject* parent)
    : QObject(parent)
    , m_document(document)
    , m_draft(document)
    , m_original(std::move(document))
    , m_isNew(isNew)
    , m_onDirtyChange(std::move(onDirtyChange))
{
}

bool ReceiptMacEditorState::isDirty() const
{
    return m_isNew || !(m_draft == m_original);
}

bool ReceiptMacEditorState::canSave() const
{
    return !m_saving && !m_remoteChanged && isDirty();
}

void ReceiptMacEditorState::setDraft(ReceiptDocument draft)
{
    replace(std::move(draft), std::nullopt, DraftChange::edit);
}

void ReceiptMacEditorState::editDraft(const std::function<void(ReceiptDocument&)>& edit)
{
    // The edit works on a copy, so replace() can still compare the result with the old draft and
    // drop an edit that changed nothing.
    ReceiptDocument edited = m_draft;
    edit(edited);
    setDraft(std::move(edited));
}

void ReceiptMacEditorState::setDocument(ReceiptDocument document)
{
    const bool updatedElsewhere = document.updatedAt != m_document.updatedAt;
    // Stored before the early return, so a copy that arrives during a save is still there for
    // reloadReceipt().
    m_document = std::move(document);
    if (!updatedElsewhere || m_saving)
        return;
    if (m_draft == m_original) {
        replace(m_document, m_document, DraftChange::edit);
    } else if (!m_remoteChanged) {
        m_remoteChanged = true;
        Q_EMIT statusChanged();
    }
}

void ReceiptMacEditorState::reloadReceipt()
{
    const bool bannerWasShown = m_remoteChanged;
    m_remoteChanged = false;
    replace(m_document, m_document, DraftChange::edit);
    if (bannerWasShown)
        Q_EMIT statusChanged();
}

std::optional<ReceiptMacEditorState::SaveRequest> ReceiptMacEditorState::beginSave()
{
    if (!canSave())
        return std::nullopt;
    m_saving = true;
    Q_EMIT statusChanged();
    SaveRequest request { m_draft, std::nullopt };
    if (!m_isNew)
        request.baseline = m_original.updatedAt;
    return request;
}

void ReceiptMacEditorState::finishSave(const std::optional<ReceiptDocument>& stored)
{
    if (stored) {
        m_remoteChanged = false;
        // m_saving is still true while replace() emits, so a listener that calls beginSave() from
        // there gets nothing.
        replace(*stored, *stored, DraftChange::saveResult);
        m_saved = true;
    }
    m_saving = false;
    Q_EMIT statusChanged();
}

void ReceiptMacEditorState::disappear()
{
    if (m_gone)
        return;
    m_gone = true;
    if (m_onDirtyChange)
        m_onDirtyChange(false);
}

// The host hears the dirty value once for each of the two copies that changed, as it would from
// two independent observers of the draft and of the accepted copy.
void ReceiptMacEditorState::replace(
    std::optional<ReceiptDocument> draft, std::optional<ReceiptDocument> original, DraftChange kind)
{
    // Both comparisons come before either assignment and both reports after them, so the host
    // doesn't see a half-replaced pair. If a reload changes draft and original, it hears the same
    // value twice.
    const bool draftChanges = draft && !(*draft == m_draft);
    const bool originalChanges = original && !(*original == m_original);
    if (draftChanges)
        m_draft = std::move(*draft);
    if (originalChanges)
        m_original = std::move(*original);
    if (draftChanges && kind == DraftChange::edit)
        m_saved = false;
    if (draftChanges)
        reportDirty();
    if (originalChanges)
        reportDirty();
    if (draftChanges)
        Q_EMIT draftChanged();
    if (draftChanges || originalChanges)
        Q_EMIT statusChanged();
}

void ReceiptMacEditorState::reportDirty()
{
    if (m_onDirtyChange && !m_gone)
        m_onDirtyChange(isDirty());
}
