#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

// An invisible widget that lets `canClose()` veto closing the top-level window it sits in. Once
// inside a window it puts itself in front of that window's close handling: a close event first
// asks `canClose()`; "no" keeps the window open without asking the window's own handlers, "yes"
// lets them decide as before. Every other event passes untouched. When the guard leaves the window
// (deleted, or moved elsewhere), the window's close handling is as it was before.
//
// The guard follows its ancestors, so it may be created before its parents are placed in the
// window. Main thread only; `canClose` may run a modal alert.
class MacWindowCloseGuard : public QWidget {
    Q_OBJECT

public:
    explicit MacWindowCloseGuard(std::function<bool()> canClose, QWidget* parent = nullptr);
    ~MacWindowCloseGuard() override;

    // Takes the current close question and moves the guard in front of the window's close
    // handling again, ahead of any handler installed on the window since.
    void setCanClose(std::function<bool()> canClose);

    // The window guarded now; none while the guard is not inside a window.
    QWidget* guardedWindow() const { return m_window; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Guards `window`; nothing changes when it is already the guarded one.
    void attach(QWidget* window);
    void detach();
    // Finds the window again after the guard or one of its ancestors changed parents.
    void follow();
    bool windowShouldClose();

    std::function<bool()> m_canClose;
    QPointer<QWidget> m_window;
    QList<QPointer<QWidget>> m_ancestors;
};
