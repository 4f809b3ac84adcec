#pragma once

#include "Ostrabel/Services/OCR/VisionOCRService.h"
#include "Ostrabel/Services/ReceiptProcessor.h"
#include "tests/support/Fixtures.h"

#include <QFuture>
#include <QList>
#include <QPromise>
#include <QSize>
#include <QString>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <optional>

// The outcome of a task run to its end: its value or its error.
template <typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;

    // A copy of the error when it is an E.
    template <typename E> std::optional<E> errorAs() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E& e) {
            return e;
        } catch (...) {
            return std::nullopt;
        }
    }
};

template <typename T> QCoro::Task<Outcome<T>> captureOutcome(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        T value = co_await task;
        outcome.value = std::move(value);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

// Runs the task on this thread's event loop until it ends. (Waiting on a failing task directly
// would never return.)
template <typename T> Outcome<T> runToEnd(QCoro::Task<T> task)
{
    return QCoro::waitFor(captureOutcome(std::move(task)));
}

// `count` blocks "<tag>1" … "<tag>count" of full confidence.
inline QList<OCRTextBlock> makeBlocks(int count, const QString& tag = QStringLiteral("b"))
{
    QList<OCRTextBlock> blocks;
    for (int i = 1; i <= count; ++i)
        blocks.append({ tag + QString::number(i), 0.9, QRectF(0.1, 1.0 - 0.05 * i, 0.5, 0.03) });
    return blocks;
}

// A recogniser that answers each call with the next step of its script: blocks, an error, or
// an answer the test gives later.
class ScriptedRecognizer final : public VisionOCRService {
public:
    struct Call {
        QSize size;
        OCRRecognitionLevel level;
        bool usesLanguageCorrection;
        std::optional<QStringList> languages;
        CancellationToken cancellation;
    };
    struct Step {
        QList<OCRTextBlock> blocks;
        std::optional<QString> error;
        std::shared_ptr<QPromise<QList<OCRTextBlock>>> later; // answered by the test
    };

    static Step blocks(int count, const QString& tag = QStringLiteral("b"))
    {
        return { makeBlocks(count, tag), {}, {} };
    }
    static Step failure(const QString& message) { return { {}, message, {} }; }
    static Step pending()
    {
        auto promise = std::make_shared<QPromise<QList<OCRTextBlock>>>();
        promise->start();
        return { {}, {}, promise };
    }

    std::deque<Step> script;
    QList<Call> calls;
    QList<std::shared_ptr<QPromise<QList<OCRTextBlock>>>> pendingAnswers;

    QCoro::Task<QList<OCRTextBlock>> recognizeText(QImage in, OCRImageOrientation, OCRRecognitionLevel level,
        bool usesLanguageCorrection, std::optional<QStringList> recognitionLanguages,
        CancellationToken cancellation) override
    {
        calls.append({ in.size(), level, usesLanguageCorrection, recognitionLanguages, cancellation });
        Step step = script.empty() ? Step {} : script.front();
        if (!script.empty())
            script.pop_front();
        return answer(std::move(step), this);
    }

private:
    static QCoro::Task<QList<OCRTextBlock>> answer(Step step, ScriptedRecognizer* self)
    {
        if (step.later) {
            self->pendingAnswers.append(step.later);
            // Awaited through named values (GCC 12, see CONTRIBUTING.md).
            QFuture<QList<OCRTextBlock>> answer = step.later->future();
            QList<OCRTextBlock> blocks = co_await answer;
            co_return blocks;
        }
        if (step.error)
            throw OCRRecognitionError(*step.error);
        co_return step.blocks;
    }
};

// A clock whose timers either run out at once or only end when cancelled, as scripted per timer
// (the default: only when cancelled). It keeps every requested duration and cancellation.
class ScriptedClock final : public ProcessorClock {
public:
    std::deque<bool> expires; // per timer, in order: true runs out at once
    mutable QList<std::chrono::nanoseconds> durations;
    mutable QList<CancellationToken> cancellations;
    QDateTime fixedNow = QDateTime(QDate(2026, 3, 14), QTime(9, 30), Qt::UTC);

    QDateTime now() const override { return fixedNow; }

    QCoro::Task<void> sleep(std::chrono::nanoseconds duration, CancellationToken cancellation) const override
    {
        durations.append(duration);
        cancellations.append(cancellation);
        auto& self = const_cast<ScriptedClock&>(*this);
        const bool runsOut = self.expires.empty() ? false : self.expires.front();
        if (!self.expires.empty())
            self.expires.pop_front();
        return wait(runsOut, cancellation);
    }

private:
    static QCoro::Task<void> wait(bool runsOut, CancellationToken cancellation)
    {
        if (!runsOut) {
            QFuture<void> cancelled = cancellation.cancelled();
            co_await cancelled;
        }
    }
};
