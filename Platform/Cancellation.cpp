/*
 * Keeps a flag for polling and a future for waiting in one state, where cancel() sets the flag
 * before it finishes the future.
 */
#include "Platform/Cancellation.h"

#include <QPromise>

#include <atomic>
#include <mutex>

struct CancellationToken::State {
    State()
    {
        promise.start();
        future = promise.future();
    }

    std::atomic<bool> isCancelled = false;
    std::mutex mutex;
    QPromise<void> promise;
    QFuture<void> future;
};

CancellationToken::CancellationToken()
    : m_state(std::make_shared<State>())
{
}

void CancellationToken::cancel() const
{
    std::lock_guard lock(m_state->mutex);
    // Only the first call sees false here, so repeated or concurrent calls finish the promise
    // once.
    if (m_state->isCancelled.exchange(true))
        return;
    m_state->promise.finish();
}

bool CancellationToken::isCancelled() const
{
    return m_state->isCancelled.load();
}

QFuture<void> CancellationToken::cancelled() const
{
    return m_state->future;
}
