#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// Work that finishes later calls back into the code that started it only while that code's
// context object (a model, a window) lives on the main thread: once the context is destroyed,
// the continuation is dropped, never run. The work itself runs to its end regardless, so it must
// hold only what it captured by value or by shared pointer, never the context.
namespace MainThreadContext {

// Calls `continuation` later on `context`'s thread, unless `context` has been destroyed by then.
// `context` must be alive at the call; the call may come from any thread.
template <typename Continuation> void invoke(QObject* context, Continuation continuation)
{
    QMetaObject::invokeMethod(context, std::move(continuation), Qt::QueuedConnection);
}

namespace detail {

template <typename F> void deliver(const QPointer<QObject>& context, QThread* contextThread, F delivery)
{
    if (QThread::currentThread() == contextThread) {
        if (context)
            delivery();
        return;
    }
    // The task ended on another thread: the context is only looked at on its own thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [context, delivery = std::move(delivery)]() mutable {
            if (context)
                delivery();
        },
        Qt::QueuedConnection);
}

template <typename T, typename OnValue, typename OnError>
QCoro::Task<void> awaitThenDeliver(
    QCoro::Task<T> task, QPointer<QObject> context, QThread* contextThread, OnValue onValue, OnError onError)
{
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await task;
        } catch (...) {
            error = std::current_exception();
        }
        if (error)
            deliver(context, contextThread, [onError = std::move(onError), error]() mutable { onError(error); });
        else
            deliver(context, contextThread, [onValue = std::move(onValue)]() mutable { onValue(); });
    } else {
        std::optional<T> value;
        try {
            T result = co_await task;
            value.emplace(std::move(result));
        } catch (...) {
            error = std::current_exception();
        }
        if (error)
            deliver(context, contextThread, [onError = std::move(onError), error]() mutable { onError(error); });
        else
            deliver(context, contextThread,
                [onValue = std::move(onValue), value = std::move(*value)]() mutable { onValue(std::move(value)); });
    }
}

} // namespace detail

// Runs `task` to its end, then hands its outcome to `context`'s (the main) thread: `onValue` with
// the value (no argument for a void task), or `onError` with the failure. Neither is called once
// `context` has been destroyed. Call it on the context's thread.
template <typename T, typename OnValue, typename OnError>
void whenFinished(QCoro::Task<T> task, QObject* context, OnValue onValue, OnError onError)
{
    // Not awaited: the coroutine keeps itself alive until the task has ended.
    detail::awaitThenDeliver<T, OnValue, OnError>(
        std::move(task), QPointer<QObject>(context), context->thread(), std::move(onValue), std::move(onError));
}

} // namespace MainThreadContext
