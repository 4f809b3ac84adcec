#pragma once

#include <QFuture>

#include <memory>

// A caller's way of saying that it no longer waits for a result. Copies share one state: a
// cancel through any copy is seen by all, from any thread, and cannot be undone. Work polls
// `isCancelled()`; a side that sleeps waits on `cancelled()` instead.
class CancellationToken {
public:
    CancellationToken();

    // Idempotent and thread-safe.
    void cancel() const;
    bool isCancelled() const;
    // Finishes once the token is cancelled.
    QFuture<void> cancelled() const;

    friend bool operator==(const CancellationToken& a, const CancellationToken& b) { return a.m_state == b.m_state; }

private:
    struct State;
    std::shared_ptr<State> m_state;
};
