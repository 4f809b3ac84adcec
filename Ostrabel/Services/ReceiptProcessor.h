#pragma once

#include "Ostrabel/Models/ReceiptDocument.h"
#include "Ostrabel/Models/ReceiptItem.h"
#include "Ostrabel/Services/OCR/OCRTextBlock.h"
#include "Ostrabel/Services/OCR/VisionOCRService.h"
#include "Ostrabel/Services/Parsing/ReceiptParseResult.h"
#include "Ostrabel/Services/Translation/OCRTranslationService.h"
#include "Platform/LocalizedError.h"

#include <QDateTime>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QLocale>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class ReceiptParser;

// The processor's own failure. It has no text of its own: its description is the generic one
// shown for any failed operation.
class ProcessingError : public LocalizedError {
public:
    enum Case {
        ocrTimedOut, // a time limit ran out
        noTextDetected, // no attempt gave a block and none failed
    };

    explicit ProcessingError(Case c)
        : m_case(c)
    {
    }

    Case code() const noexcept { return m_case; }
    QString localizedDescription() const override;

    friend bool operator==(const ProcessingError& a, const ProcessingError& b) { return a.m_case == b.m_case; }

private:
    Case m_case;
};

// The caller stopped waiting for the page.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override;
};

// The processor's time source: the time stamped on new records and the timer side of every
// time limit.
class ProcessorClock {
public:
    virtual ~ProcessorClock();

    virtual QDateTime now() const;
    // Sleeps for `duration` on the caller's event loop, or less once `cancellation` is cancelled.
    virtual QCoro::Task<void> sleep(std::chrono::nanoseconds duration, CancellationToken cancellation) const;
};

// Decides the race of one time-limited run: the first side to finish sets `didFinish`, in one
// step under the state's lock, and so is the only one to resume the caller.
class TimeoutState {
public:
    // true for exactly one caller: the first.
    bool finish()
    {
        std::lock_guard lock(m_mutex);
        if (m_didFinish)
            return false;
        m_didFinish = true;
        return true;
    }

private:
    std::mutex m_mutex;
    bool m_didFinish = false;
};

// Turns one page bitmap into one new receipt record: recognition of up to two variants of the
// page with up to four settings each, every run under its own time limit, the richest result
// parsed, the record built and offered for translation under a time limit of 8 seconds.
//
// One processor serves one page; what it works with never changes once it is made. Every
// operation holds that shared state itself, never the processor: the caller may drop the
// processor (or stop waiting) while a page is still being read, and work that outlives a lost
// race holds only its own copies. Awaiting resumes on the caller's thread, which needs an event
// loop; recognition, image preparation, parsing and building the record run on the shared
// thread pool. The parser stays out of this header (a view that includes it compiles no ICU).
class ReceiptProcessor {
public:
    struct Attempt {
        OCRRecognitionLevel level;
        bool usesLanguageCorrection;
        bool usesLanguages; // the preferred languages, or the recogniser's default
        std::uint64_t timeLimitSeconds;
    };
    // The settings tried in order on each variant.
    static const QList<Attempt>& attempts();

    static constexpr std::size_t kEnoughBlocks = 10;
    static constexpr int kMaximumSide = 2200;
    static constexpr std::uint64_t kTranslationTimeLimitSeconds = 8;

    // Null arguments stand for the machine's own recogniser, translation service and clock.
    explicit ReceiptProcessor(std::shared_ptr<VisionOCRService> ocrService = {},
        std::optional<OCRTranslationService> translationService = {}, std::shared_ptr<ProcessorClock> clock = {});
    ~ReceiptProcessor();

    // The new record for the page. Fails with the error of `recognizeWithFallback`.
    QCoro::Task<ReceiptDocument> process(QImage cgImage, CancellationToken cancellation = {}) const;

    // A page's record with the recognised blocks it was built from.
    struct ProcessedPage {
        ReceiptDocument document;
        QList<OCRTextBlock> blocks;
    };
    // As `process`, keeping the blocks as well.
    QCoro::Task<ProcessedPage> processPage(QImage cgImage, CancellationToken cancellation = {}) const;

    // The richest recognition of the page, never empty. Fails with CancellationError, the last
    // recognition error, or ProcessingError::noTextDetected.
    QCoro::Task<QList<OCRTextBlock>> recognizeWithFallback(QImage image, CancellationToken cancellation = {}) const;

    // Races `operation` against a timer of `seconds`; the caller is resumed exactly once, with the
    // operation's result or error, or with ProcessingError::ocrTimedOut. The operation gets a
    // token that is cancelled when it loses; its late outcome is dropped. `operation` must not be a
    // coroutine lambda itself: it calls a coroutine with arguments by value and returns its task.
    template <typename T>
    QCoro::Task<T> runWithTimeout(
        std::uint64_t seconds, std::function<QCoro::Task<T>(CancellationToken)> operation) const
    {
        return runWithTimeout<T>(clock(), seconds, std::move(operation));
    }
    template <typename T>
    static QCoro::Task<T> runWithTimeout(std::shared_ptr<ProcessorClock> clock, std::uint64_t seconds,
        std::function<QCoro::Task<T>(CancellationToken)> operation);

    // The record translated, or unchanged when the translation's time limit ran out.
    QCoro::Task<ReceiptDocument> translateWithTimeout(ReceiptDocument document) const;

    // The page (scaled to at most 2200 pixels on its longer side) and its enhanced copy, when
    // the enhancement succeeded.
    static QList<QImage> ocrImageVariants(const QImage& image);
    // The first of them: the page scaled to at most 2200 pixels on its longer side.
    static QImage ocrBaseImage(const QImage& image);
    // A grey copy with raised contrast and sharpened luminance.
    static std::optional<QImage> enhancedOCRImage(const QImage& image);
    // The user's first preferred language, then "en-US", "en-GB" and "zh-Hans", without repeats.
    static QStringList preferredRecognitionLanguages(const QStringList& userLanguages);
    QStringList preferredRecognitionLanguages() const;
    // Texts trimmed and inner white space collapsed; empty texts and confidences below 0.08 dropped.
    static QList<OCRTextBlock> normalizeOCRBlocks(const QList<OCRTextBlock>& blocks);
    // The parser's items, or one low-confidence "TOTAL" item for a total without items.
    static QList<ReceiptItem> fallbackItemsIfNeeded(const ReceiptParseResult& parseResult);
    // The currency of the locale, or "USD" when it has none.
    static QString currencyCode(const QLocale& locale);
    // The record for a page's blocks, before translation.
    ReceiptDocument makeDocument(const QList<OCRTextBlock>& blocks) const;

    const std::shared_ptr<VisionOCRService>& ocrService() const;
    const ReceiptParser& parser() const;
    const OCRTranslationService& translationService() const;
    const std::shared_ptr<ProcessorClock>& clock() const;

private:
    // What every operation works with: the recogniser, the parser, the translation service and
    // the clock. Shared by the processor and each running operation; never changed.
    struct State;
    using StatePtr = std::shared_ptr<const State>;

    static QCoro::Task<ProcessedPage> processPage(StatePtr state, QImage cgImage, CancellationToken cancellation);
    static QCoro::Task<QList<OCRTextBlock>> recognizeWithFallback(
        StatePtr state, QImage image, CancellationToken cancellation);
    static QCoro::Task<ReceiptDocument> translateWithTimeout(StatePtr state, ReceiptDocument document);
    static ReceiptDocument makeDocument(const State& state, const QList<OCRTextBlock>& blocks);

    // Each side holds only the race's shared state and tokens: a side that loses may outlive the
    // processor and the caller.
    template <typename T>
    static QCoro::Task<void> runOperationSide(std::shared_ptr<TimeoutState> state, std::shared_ptr<QPromise<T>> outcome,
        std::function<QCoro::Task<T>(CancellationToken)> operation, CancellationToken cancellation,
        CancellationToken timer);
    template <typename T>
    static QCoro::Task<void> runTimerSide(std::shared_ptr<TimeoutState> state, std::shared_ptr<QPromise<T>> outcome,
        std::shared_ptr<ProcessorClock> clock, std::chrono::nanoseconds duration, CancellationToken cancellation,
        CancellationToken operation);

    StatePtr m_state;
};

// One diagnostic line of the processor on standard output.
void printProcessorLine(const QString& line);

template <typename T>
QCoro::Task<T> ReceiptProcessor::runWithTimeout(std::shared_ptr<ProcessorClock> clock, std::uint64_t seconds,
    std::function<QCoro::Task<T>(CancellationToken)> operation)
{
    auto state = std::make_shared<TimeoutState>();
    auto outcome = std::make_shared<QPromise<T>>();
    outcome->start();
    const QFuture<T> result = outcome->future();

    const auto duration = std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(
        std::min<std::uint64_t>(seconds, 9'000'000'000ULL) * 1'000'000'000ULL));
    // Both tokens exist before either side starts, so that a side that wins at once still stops
    // the other.
    const CancellationToken operationToken;
    const CancellationToken timerToken;

    // Neither side is awaited here: each runs on by itself and ends once it has either resumed
    // the caller or found the race decided.
    runOperationSide<T>(state, outcome, std::move(operation), operationToken, timerToken);
    runTimerSide<T>(state, outcome, std::move(clock), duration, timerToken, operationToken);

    T value = co_await result;
    co_return value;
}

template <typename T>
QCoro::Task<void> ReceiptProcessor::runOperationSide(std::shared_ptr<TimeoutState> state,
    std::shared_ptr<QPromise<T>> outcome, std::function<QCoro::Task<T>(CancellationToken)> operation,
    CancellationToken cancellation, CancellationToken timer)
{
    std::optional<T> value;
    std::exception_ptr error;
    try {
        QCoro::Task<T> task = operation(cancellation);
        value = co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    if (!state->finish())
        co_return; // the timer won: this outcome is dropped
    timer.cancel();
    if (error)
        outcome->setException(error);
    else
        outcome->addResult(std::move(*value));
    outcome->finish();
}

template <typename T>
QCoro::Task<void> ReceiptProcessor::runTimerSide(std::shared_ptr<TimeoutState> state,
    std::shared_ptr<QPromise<T>> outcome, std::shared_ptr<ProcessorClock> clock, std::chrono::nanoseconds duration,
    CancellationToken cancellation, CancellationToken operation)
{
    try {
        QCoro::Task<void> sleeping = clock->sleep(duration, cancellation);
        co_await sleeping;
    } catch (...) {
        // A sleep that ends early ends the timer's wait, nothing more.
    }
    if (!state->finish())
        co_return;
    operation.cancel();
    outcome->setException(std::make_exception_ptr(ProcessingError(ProcessingError::ocrTimedOut)));
    outcome->finish();
}
