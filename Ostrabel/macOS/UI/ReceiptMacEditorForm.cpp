#include "Ostrabel/macOS/UI/ReceiptMacEditorForm.h"

#include "Ostrabel/macOS/UI/ReceiptMacEditorState.h"

#include <utility>

ReceiptMacEditorForm::ReceiptMacEditorForm(ReceiptMacEditorState& state, QList<Folder> folders, QList<Tag> tags,
                                           QString translationDisplay, QWidget* parent)
    : QWidget(parent),
      m_state(state),
      m_folders(std::move(folders)),
      m_tags(std::move(tags)),
      m_translationDisplay(std::move(translationDisplay))
{
}

ReceiptMacEditorForm::~ReceiptMacEditorForm() = default;

void ReceiptMacEditorForm::setFolders(const QList<Folder>& folders) { m_folders = folders; }
void ReceiptMacEditorForm::setTags(const QList<Tag>& tags) { m_tags = tags; }
void ReceiptMacEditorForm::setTranslationDisplay(const QString& translationDisplay)
{
    m_translationDisplay = translationDisplay;
}
bool ReceiptMacEditorForm::hasDecodedImage() const { return false; }
