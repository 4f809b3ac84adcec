#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <utility>

// Runs a task to completion in a nested event loop and returns its result or rethrows its
// exception. For tools and tests; QCoro::waitFor alone never returns when the task throws.
template <class T> T blockingWait(QCoro::Task<T>&& task)
{
    std::exception_ptr error;
    std::optional<T> result;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
    };
    QCoro::waitFor(runner());
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void blockingWait(QCoro::Task<>&& task)
{
    std::exception_ptr error;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
    };
    QCoro::waitFor(runner());
    if (error)
        std::rethrow_exception(error);
}
