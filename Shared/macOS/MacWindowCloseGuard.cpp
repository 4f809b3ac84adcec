#include "Shared/macOS/MacWindowCloseGuard.h"

#include <QCloseEvent>

MacWindowCloseGuard::MacWindowCloseGuard(std::function<bool()> canClose, QWidget* parent)
    : QWidget(parent)
    , m_canClose(std::move(canClose))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(0, 0);
    follow();
}

MacWindowCloseGuard::~MacWindowCloseGuard()
{
    detach();
    for (const QPointer<QWidget>& ancestor : std::as_const(m_ancestors)) {
        if (ancestor)
            ancestor->removeEventFilter(this);
    }
}

void MacWindowCloseGuard::setCanClose(std::function<bool()> canClose)
{
    m_canClose = std::move(canClose);
    // Installing a filter again puts it first, ahead of the ones installed since.
    if (m_window)
        m_window->installEventFilter(this);
}

bool MacWindowCloseGuard::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange)
        follow();
    return QWidget::event(event);
}

bool MacWindowCloseGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Close) {
        if (!windowShouldClose()) {
            event->ignore();
            return true;
        }
        return false; // the window's own handling decides
    }
    if (event->type() == QEvent::ParentChange)
        follow();
    return false;
}

void MacWindowCloseGuard::attach(QWidget* window)
{
    if (window == m_window)
        return;
    detach();
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
}

void MacWindowCloseGuard::detach()
{
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = nullptr;
}

void MacWindowCloseGuard::follow()
{
    // The ancestors between the guard and its window are watched for their own moves; the window
    // itself is watched for its close events and for becoming a child of another window.
    QList<QPointer<QWidget>> ancestors;
    QWidget* window = nullptr;
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (ancestor->isWindow()) {
            window = ancestor;
            break;
        }
        ancestors.append(ancestor);
    }
    for (const QPointer<QWidget>& ancestor : std::as_const(m_ancestors)) {
        if (ancestor && ancestor != m_window)
            ancestor->removeEventFilter(this);
    }
    attach(window);
    m_ancestors = ancestors;
    for (const QPointer<QWidget>& ancestor : std::as_const(m_ancestors))
        ancestor->installEventFilter(this);
}

bool MacWindowCloseGuard::windowShouldClose()
{
    // Qt itself keeps a second close request behind an open question (its modal alert) from
    // reaching the window, so the question is never asked twice.
    return !m_canClose || m_canClose();
}
