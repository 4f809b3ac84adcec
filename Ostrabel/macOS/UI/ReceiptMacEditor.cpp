/*
 * Assembles the editor around three parts: a state object holding the draft, a scrolled form that
 * edits it, and a header and banner that report on it. Edits in the form go to the state, whose
 * statusChanged signal makes updateStatus refresh the labels, the button and the banner. Saving
 * runs from the state's beginSave through the host's coroutine to finishSave. The form refers to
 * the state directly, so the state must be created before it and destroyed after it.
 */
#include "Ostrabel/macOS/UI/ReceiptMacEditor.h"

#include "Ostrabel/Localization/Localization.h"
#include "Ostrabel/macOS/ReceiptMacPreferences.h"
#include "Ostrabel/macOS/UI/ReceiptMacEditorForm.h"
#include "Ostrabel/macOS/UI/ReceiptMacEditorState.h"
#include "Ostrabel/macOS/UI/SymbolIcon.h"
#include "Platform/UserDefaults.h"
#include "Shared/macOS/TextStyles.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

namespace {

// A save that fails by throwing counts as any failed save: the host has reported it.
QCoro::Task<std::optional<ReceiptDocument>> answerOf(QCoro::Task<std::optional<ReceiptDocument>> save)
{
    // The await has to stand inside the try block: a coroutine's exception comes out where its
    // result is awaited. Nothing is rethrown, so finishSave still runs and the save does not stay
    // open.
    try {
        co_return co_await std::move(save);
    } catch (...) {
        co_return std::nullopt;
    }
}

// Gives the preference as its raw text; the form turns it into a mode. Missing defaults and a
// missing value both read as "original".
QString translationDisplay(const UserDefaults* defaults)
{
    if (!defaults)
        return QStringLiteral("original");
    return defaults->stringValue(QString::fromLatin1(PreferenceKeys::translateDisplay))
        .value_or(QStringLiteral("original"));
}

} // namespace

ReceiptMacEditor::ReceiptMacEditor(ReceiptDocument document, QList<Folder> folders, QList<Tag> tags, bool isNew,
    SaveCallback save, DirtyChangeCallback onDirtyChange, std::shared_ptr<UserDefaults> defaults, QWidget* parent)
    : QWidget(parent)
    , m_state(new ReceiptMacEditorState(std::move(document), isNew, std::move(onDirtyChange), this))
    , m_save(std::move(save))
{
    setObjectName(QStringLiteral("receiptEditor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    auto* title = new QLabel(Localization::string("Receipt Details"), header);
    title->setFont(TextStyles::headline());
    headerRow->addWidget(title);
    m_unsavedLabel = new QLabel(Localization::string("Unsaved changes"), header);
    m_unsavedLabel->setObjectName(QStringLiteral("unsavedChanges"));
    m_unsavedLabel->setFont(TextStyles::caption());
    m_unsavedLabel->setStyleSheet(QStringLiteral("color: %1").arg(TextStyles::orange().name()));
    headerRow->addWidget(m_unsavedLabel);
    headerRow->addStretch(1);
    m_savedMark = new QLabel(header);
    m_savedMark->setObjectName(QStringLiteral("savedMark"));
    m_savedMark->setPixmap(
        SymbolIcon::icon(QStringLiteral("checkmark.circle.fill"), TextStyles::green(), true).pixmap(18, 18));
    headerRow->addWidget(m_savedMark);
    m_saveButton = new QPushButton(Localization::string("Save Changes"), header);
    m_saveButton->setObjectName(QStringLiteral("saveChanges"));
    // The platform's save shortcut presses this button, so it does nothing while updateStatus
    // keeps the button disabled.
    m_saveButton->setShortcut(QKeySequence::Save);
    headerRow->addWidget(m_saveButton);
    layout->addWidget(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    m_banner = new QWidget(this);
    m_banner->setObjectName(QStringLiteral("remoteChangeBanner"));
    // A plain child widget does not paint its palette's window colour unless it is told to fill
    // its background.
    m_banner->setAutoFillBackground(true);
    QPalette bannerPalette = m_banner->palette();
    QColor bannerColor = TextStyles::orange();
    bannerColor.setAlphaF(0.15);
    bannerPalette.setColor(QPalette::Window, bannerColor);
    m_banner->setPalette(bannerPalette);
    auto* bannerRow = new QHBoxLayout(m_banner);
    bannerRow->setContentsMargins(8, 8, 8, 8);
    auto* bannerText = new QLabel(
        Localization::string("This receipt changed on another device. Reload it before saving."), m_banner);
    bannerText->setFont(TextStyles::caption());
    bannerText->setWordWrap(true);
    bannerRow->addWidget(bannerText, 1);
    auto* reloadButton = new QPushButton(Localization::string("Reload Receipt"), m_banner);
    reloadButton->setObjectName(QStringLiteral("reloadReceipt"));
    bannerRow->addWidget(reloadButton);
    layout->addWidget(m_banner);

    auto* scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setObjectName(QStringLiteral("editorScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The form keeps a reference to the state. The scroll area takes ownership of the form in
    // setWidget, so deleting the scroll area deletes the form.
    m_form = new ReceiptMacEditorForm(
        *m_state, std::move(folders), std::move(tags), translationDisplay(defaults.get()), scroll);
    scroll->setWidget(m_form);
    layout->addWidget(scroll, 1);

    connect(m_saveButton, &QPushButton::clicked, this, &ReceiptMacEditor::save);
    connect(reloadButton, &QPushButton::clicked, m_state, &ReceiptMacEditorState::reloadReceipt);
    connect(m_state, &ReceiptMacEditorState::statusChanged, this, &ReceiptMacEditor::updateStatus);
    if (defaults) {
        // The preview follows the settings window at once.
        connect(defaults.get(), &UserDefaults::changed, this,
            [this, weak = std::weak_ptr<UserDefaults>(defaults)](const QString& key) {
                if (key != QLatin1String(PreferenceKeys::translateDisplay))
                    return;
                // The connection holds this lambda, so a strong pointer captured here would let
                // the defaults keep themselves alive for as long as the editor exists.
                if (const auto d = weak.lock())
                    m_form->setTranslationDisplay(translationDisplay(d.get()));
            });
    }
    // statusChanged reports later changes, so the first state has to be shown by hand.
    updateStatus();
}

ReceiptMacEditor::~ReceiptMacEditor()
{
    // The state is told first, while the form and the state are both still whole.
    m_state->disappear();
    // The form reads the state to its end; the state, made first, would otherwise go first.
    delete m_scroll;
}

void ReceiptMacEditor::setDocument(const ReceiptDocument& document)
{
    // A new copy goes to the state, which decides what becomes of the draft. The folder and tag
    // choices below go straight to the form, since they are not part of the receipt.
    m_state->setDocument(document);
}

void ReceiptMacEditor::setFolders(const QList<Folder>& folders)
{
    m_form->setFolders(folders);
}

void ReceiptMacEditor::setTags(const QList<Tag>& tags)
{
    m_form->setTags(tags);
}

void ReceiptMacEditor::save()
{
    // No request means the state refuses to save now. Once it gives one, finishSave must follow,
    // with the stored copy or with nothing.
    const auto request = m_state->beginSave();
    if (!request)
        return;
    // Without a callback the save counts as failed, which still closes the request.
    if (!m_save) {
        m_state->finishSave(std::nullopt);
        return;
    }
    // The answer is dropped when the editor is gone by then; the host has reported it.
    QCoro::connect(answerOf(m_save(request->receipt, request->baseline)), this,
        [this](const std::optional<ReceiptDocument>& stored) { m_state->finishSave(stored); });
}

// Reads the four answers afresh from the state and keeps no copy, so it may be called at any time
// after construction.
void ReceiptMacEditor::updateStatus()
{
    m_unsavedLabel->setVisible(m_state->isDirty());
    m_savedMark->setVisible(m_state->isSaved());
    m_saveButton->setEnabled(m_state->canSave());
    m_banner->setVisible(m_state->isRemoteChanged());
}
