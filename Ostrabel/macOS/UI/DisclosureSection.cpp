/*
 * Shows a title button above an optional content widget and hides or shows that widget on each
 * click. Clicks and callers both go through setExpanded, which keeps the flag, the arrow and the
 * content's visibility in step.
 */
#include "Ostrabel/macOS/UI/DisclosureSection.h"

#include "Shared/macOS/TextStyles.h"

#include <QToolButton>
#include <QVBoxLayout>

DisclosureSection::DisclosureSection(const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_toggle(new QToolButton(this))
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(6);
    m_toggle->setText(title);
    m_toggle->setFont(TextStyles::headline());
    m_toggle->setAutoRaise(true);
    m_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toggle->setArrowType(Qt::RightArrow);
    m_toggle->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_layout->addWidget(m_toggle, 0, Qt::AlignLeft);
    connect(m_toggle, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
}

void DisclosureSection::setContent(QWidget* content)
{
    // The previous content is destroyed, so pointers to it end here; null just leaves the section
    // empty.
    delete m_content;
    m_content = content;
    if (!m_content)
        return;
    m_content->setParent(this);
    m_layout->addWidget(m_content);
    // New content takes on the current state, since the section may have been opened while it was
    // empty.
    m_content->setVisible(isExpanded());
}

bool DisclosureSection::isExpanded() const
{
    return m_expanded;
}

void DisclosureSection::setExpanded(bool expanded)
{
    m_expanded = expanded;
    m_toggle->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    if (m_content)
        m_content->setVisible(expanded);
}
