/*
 * Turns a page image into a receipt record in three stages: text recognition, parsing, and
 * translation under a time limit. Recognition works through a list of attempts, first on the page
 * and then on an enhanced copy, and keeps the reading with the most text blocks. Parsing runs on
 * the thread pool, and a translation that throws a standard exception leaves the untranslated
 * record as the result. The services, parser and clock sit in one constant state object held by
 * shared pointer. The coroutines take that pointer by value, so their work does not depend on the
 * processor still existing.
 */
#include "Ostrabel/Services/ReceiptProcessor.h"

#include "Ostrabel/Services/Parsing/ReceiptParser.h"

#include "Platform/ImageFilters.h"
#include "Platform/LanguageRecognizer.h"

#include <QFutureWatcher>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

const QString kLinePrefix = QStringLiteral("[DEBUG][ReceiptProcessor] ");

// Below this confidence a block is noise.
constexpr double kMinimumConfidence = 0.08;

QString levelWord(OCRRecognitionLevel level)
{
    return level == OCRRecognitionLevel::accurate ? QStringLiteral("accurate") : QStringLiteral("fast");
}

QString describe(const std::exception_ptr& error)
{
    // An exception pointer can only be examined by throwing it again. It must not be null here, as
    // rethrowing a null pointer is undefined.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return genericErrorDescription();
    }
}

// Tells a cancellation, which has to stop the whole recognition, from a failure that merely ends
// one attempt. The pointer must not be null.
bool isCancellation(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

void printProcessorLine(const QString& line)
{
    // The line is put together first and written with one call, then flushed, so it shows up at
    // once even when the output is a pipe or a file.
    const QByteArray bytes = (kLinePrefix + line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// MARK: - Errors

QString ProcessingError::localizedDescription() const
{
    return genericErrorDescription();
}

const char* CancellationError::what() const noexcept
{
    return "The operation was cancelled.";
}

// MARK: - Timer

ProcessorClock::~ProcessorClock() = default;

QDateTime ProcessorClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

QCoro::Task<void> ProcessorClock::sleep(std::chrono::nanoseconds duration, CancellationToken cancellation) const
{
    // A cancelled sleep returns normally and does not throw, so the awaiting code cannot tell from
    // the return alone why it ended.
    if (cancellation.isCancelled())
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early, which would cut a time limit short.
    timer.setTimerType(Qt::PreciseTimer);
    // A cancellation makes the timer fire at once.
    QFutureWatcher<void> watcher;
    // The watcher is declared after the timer and so is destroyed before it; the timer captured by
    // reference is still there whenever the signal arrives.
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &timer, [&timer] { timer.start(0); });
    watcher.setFuture(cancellation.cancelled());
    // A timer holds at most about 24 days.
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    // Negative durations become 0 and very long ones are cut to the largest int. A future that had
    // already finished is reported through the event loop, hence after this start, and its restart
    // with 0 then takes effect.
    timer.start(static_cast<int>(std::clamp<long long>(milliseconds, 0, std::numeric_limits<int>::max())));
    co_await timer;
}

// MARK: - Processor

const QList<ReceiptProcessor::Attempt>& ReceiptProcessor::attempts()
{
    // The order matters: attempts run from the top, and accurate readings come before fast ones.
    // The limits are in seconds and shrink from step to step. Together they make 30 + 24 + 18 + 15
    // = 87 for one image, or 174 if the enhanced copy goes through all four as well.
    static const QList<Attempt> table = {
        { OCRRecognitionLevel::accurate, true, true, 30 },
        { OCRRecognitionLevel::accurate, false, true, 24 },
        { OCRRecognitionLevel::fast, false, true, 18 },
        { OCRRecognitionLevel::fast, false, false, 15 },
    };
    return table;
}

// The members are constant and the object is shared between coroutines and pool threads, so
// whatever is added here must be usable from several threads at once.
struct ReceiptProcessor::State {
    State(std::shared_ptr<VisionOCRService> service, OCRTranslationService translation,
        std::shared_ptr<ProcessorClock> time)
        : ocrService(std::move(service))
        , translationService(std::move(translation))
        , clock(std::move(time))
    {
    }

    const std::shared_ptr<VisionOCRService> ocrService;
    const ReceiptParser parser;
    const OCRTranslationService translationService;
    const std::shared_ptr<ProcessorClock> clock;
};

// A null service, a missing translation service or a null clock is replaced by a default one, so
// the state never holds a null pointer and later code uses the pointers unchecked.
ReceiptProcessor::ReceiptProcessor(std::shared_ptr<VisionOCRService> ocrService,
    std::optional<OCRTranslationService> translationService, std::shared_ptr<ProcessorClock> clock)
    : m_state(std::make_shared<const State>(ocrService ? std::move(ocrService) : std::make_shared<VisionOCRService>(),
        translationService ? std::move(*translationService) : OCRTranslationService(),
        clock ? std::move(clock) : std::make_shared<ProcessorClock>()))
{
}

ReceiptProcessor::~ReceiptProcessor() = default;

const std::shared_ptr<VisionOCRService>& ReceiptProcessor::ocrService() const
{
    return m_state->ocrService;
}

const ReceiptParser& ReceiptProcessor::parser() const
{
    return m_state->parser;
}

const OCRTranslationService& ReceiptProcessor::translationService() const
{
    return m_state->translationService;
}

const std::shared_ptr<ProcessorClock>& ReceiptProcessor::clock() const
{
    return m_state->clock;
}

QCoro::Task<ReceiptDocument> ReceiptProcessor::process(QImage cgImage, CancellationToken cancellation) const
{
    // The state pointer is passed by value, and nothing after this line touches the processor
    // itself.
    QCoro::Task<ProcessedPage> processing = processPage(m_state, std::move(cgImage), std::move(cancellation));
    ProcessedPage page = co_await processing;
    co_return std::move(page.document);
}

QCoro::Task<ReceiptProcessor::ProcessedPage> ReceiptProcessor::processPage(
    QImage cgImage, CancellationToken cancellation) const
{
    return processPage(m_state, std::move(cgImage), std::move(cancellation));
}

QCoro::Task<ReceiptProcessor::ProcessedPage> ReceiptProcessor::processPage(
    StatePtr state, QImage cgImage, CancellationToken cancellation)
{
    // Every awaited task is held in a named variable first (see CONTRIBUTING.md, GCC 12).
    QCoro::Task<QList<OCRTextBlock>> recognition
        = recognizeWithFallback(state, std::move(cgImage), std::move(cancellation));
    // These blocks are already normalised. The same list is parsed and then returned with the
    // page, so the record and the blocks agree.
    QList<OCRTextBlock> blocks = co_await recognition;
    printProcessorLine(QStringLiteral("OCR blocks: %1").arg(blocks.size()));

    // Parsing and building the record run on the thread pool, holding the shared state.
    QFuture<ReceiptDocument> building = QtConcurrent::run([state, blocks] { return makeDocument(*state, blocks); });
    ReceiptDocument document = co_await building;
    // Translation comes last because it works on the finished record.
    QCoro::Task<ReceiptDocument> translation = translateWithTimeout(state, std::move(document));
    document = co_await translation;
    printProcessorLine(QStringLiteral("done"));
    co_return ProcessedPage { std::move(document), std::move(blocks) };
}

ReceiptDocument ReceiptProcessor::makeDocument(const QList<OCRTextBlock>& blocks) const
{
    return makeDocument(*m_state, blocks);
}

// Uses only its arguments and no processor object, which is what allows it to run on a pool
// thread.
ReceiptDocument ReceiptProcessor::makeDocument(const State& state, const QList<OCRTextBlock>& blocks)
{
    const ReceiptParseResult parseResult = state.parser.parse(blocks);

    QStringList texts;
    texts.reserve(blocks.size());
    for (const OCRTextBlock& block : blocks)
        texts.append(block.text);

    ReceiptDocument document;
    document.id = QUuid::createUuid();
    // The clock is read once, so a new record has equal creation and update times.
    document.createdAt = state.clock->now();
    document.updatedAt = document.createdAt;
    document.merchantName = parseResult.merchantName;
    document.merchantNameTranslated = std::nullopt;
    document.purchaseDate = parseResult.purchaseDate;
    // The currency comes from the system locale and not from the text of the receipt.
    document.currencyCode = currencyCode(QLocale::system());
    document.items = fallbackItemsIfNeeded(parseResult);
    document.adjustments = ReceiptAdjustments { parseResult.tax, parseResult.tip, Decimal(0) };
    document.billNumber = parseResult.billNumber;
    document.paymentBarcode = parseResult.paymentBarcode;
    document.paymentMethod = parseResult.paymentMethod;
    // The printed subtotal and total are stored as they were read, beside the items, and remain
    // empty if the parser found none.
    document.recognizedSubtotal = parseResult.subtotal;
    document.recognizedTotal = parseResult.total;
    document.notes = std::nullopt;
    document.notesTranslated = std::nullopt;
    document.sourceImageData = std::nullopt;
    document.thumbnailData = std::nullopt;
    // One block per line, in the order of recognition.
    document.ocrRawText = texts.join(QLatin1Char('\n'));
    document.ocrRawTextTranslated = std::nullopt;
    document.ocrLanguageCode = std::nullopt;
    document.translationLanguageCode = std::nullopt;
    document.folderId = std::nullopt;
    document.tagIds = {};
    return document;
}

QCoro::Task<QList<OCRTextBlock>> ReceiptProcessor::recognizeWithFallback(
    QImage image, CancellationToken cancellation) const
{
    return recognizeWithFallback(m_state, std::move(image), std::move(cancellation));
}

// Runs up to two rounds over the list of attempts, the page first and its enhanced copy second. It
// returns as soon as the best reading so far has enough blocks. If none gets there, the best one
// that is not empty is still returned. Only when nothing was read does it throw.
QCoro::Task<QList<OCRTextBlock>> ReceiptProcessor::recognizeWithFallback(
    StatePtr state, QImage image, CancellationToken cancellation)
{
    // The enhanced copy is made only when the page itself read too little: most pages never need it,
    // and making it costs about as much as a read.
    QFuture<QImage> preparing = QtConcurrent::run([image] { return ocrBaseImage(image); });
    const QImage base = co_await preparing;
    QList<QImage> variants { base };
    const QStringList languages = preferredRecognitionLanguages(userPreferredLanguages());

    QList<OCRTextBlock> best;
    std::exception_ptr lastError;
    const std::shared_ptr<VisionOCRService> service = state->ocrService;

    for (qsizetype variant = 0; variant < 2; ++variant) {
        if (variant == 1) {
            // The copy is made from the base image, which is already reduced in size, and not from
            // the image passed in.
            QFuture<std::optional<QImage>> enhancing = QtConcurrent::run([base] { return enhancedOCRImage(base); });
            std::optional<QImage> enhanced = co_await enhancing;
            // Without an enhanced copy the second round is dropped, and the outcome is settled
            // below from the first round.
            if (!enhanced)
                break;
            variants.append(std::move(*enhanced));
        }
        for (const Attempt& attempt : attempts()) {
            // Tested before each attempt, so a cancelled recognition starts no further reading.
            if (cancellation.isCancelled())
                throw CancellationError();

            const QImage page = variants[variant];
            std::optional<QStringList> attemptLanguages;
            // Left without a value, it hands the recogniser no language list for this attempt.
            if (attempt.usesLanguages)
                attemptLanguages = languages;
            // The captures are copies, so the operation holds no reference to variables of this
            // loop. Image and list copies are cheap because Qt shares their data.
            std::function<QCoro::Task<QList<OCRTextBlock>>(CancellationToken)> operation
                = [service, page, attempt, attemptLanguages](CancellationToken flag) {
                      return service->recognizeText(page, OCRImageOrientation::up, attempt.level,
                          attempt.usesLanguageCorrection, attemptLanguages, flag);
                  };

            std::exception_ptr error;
            QList<OCRTextBlock> blocks;
            try {
                QCoro::Task<QList<OCRTextBlock>> limited
                    = runWithTimeout<QList<OCRTextBlock>>(state->clock, attempt.timeLimitSeconds, std::move(operation));
                blocks = co_await limited;
            } catch (...) {
                // The exception is kept so that it can be sorted out after the handler: a
                // cancellation leaves the function, and anything else counts as one failed
                // attempt.
                error = std::current_exception();
            }

            const QString attemptText
                = QStringLiteral("OCR variant=%1 level=%2").arg(variant).arg(levelWord(attempt.level));
            if (error) {
                if (isCancellation(error))
                    std::rethrow_exception(error);
                printProcessorLine(attemptText + QStringLiteral(" failed: ") + describe(error));
                lastError = error;
                continue;
            }

            // Counting happens after normalisation, so blank blocks and noise do not help a
            // reading to win.
            const QList<OCRTextBlock> normalized = normalizeOCRBlocks(blocks);
            // A later reading must have strictly more blocks to replace the best. If an accurate
            // and a fast attempt both find 12, the accurate one stays, as it came first.
            if (normalized.size() > best.size())
                best = normalized;
            printProcessorLine(attemptText + QStringLiteral(" blocks=%1").arg(normalized.size()));
            if (static_cast<std::size_t>(best.size()) >= kEnoughBlocks)
                co_return best;
        }
    }

    // A short reading is preferred to an error, even if other attempts failed.
    if (!best.isEmpty())
        co_return best;
    // The most recent failure is reported, even when a later attempt ran through and found
    // nothing. The error for missing text is therefore thrown only if no attempt failed.
    if (lastError)
        std::rethrow_exception(lastError);
    throw ProcessingError(ProcessingError::noTextDetected);
}

QCoro::Task<ReceiptDocument> ReceiptProcessor::translateWithTimeout(ReceiptDocument document) const
{
    return translateWithTimeout(m_state, std::move(document));
}

QCoro::Task<ReceiptDocument> ReceiptProcessor::translateWithTimeout(StatePtr state, ReceiptDocument document)
{
    // Service and record are copied into the operation. The record held here stays untouched and
    // can be returned if the translation fails.
    const OCRTranslationService service = state->translationService;
    std::function<QCoro::Task<ReceiptDocument>(CancellationToken)> operation
        = [service, document](CancellationToken flag) { return service.translateIfNeeded(document, flag); };
    try {
        QCoro::Task<ReceiptDocument> limited
            = runWithTimeout<ReceiptDocument>(state->clock, kTranslationTimeLimitSeconds, std::move(operation));
        ReceiptDocument translated = co_await limited;
        co_return translated;
    } catch (const std::exception& e) {
        // Standard exceptions, a time limit reported as one included, end here with a printed
        // line. Anything thrown that is not derived from std::exception passes on to the caller.
        printProcessorLine(QStringLiteral("translation timeout/failure: ") + QString::fromUtf8(e.what()));
    }
    co_return document;
}

// Only ever reduces: an image whose longer side is within the limit is returned as it is. Both
// sides use the same factor, so the proportions hold. If the limit were 2000, a page of 3000 by
// 4000 would get the factor 0.5 and become 1500 by 2000.
QImage ReceiptProcessor::ocrBaseImage(const QImage& image)
{
    QImage base = image;
    const int longer = std::max(image.width(), image.height());
    if (longer > kMaximumSide) {
        const double factor = double(kMaximumSide) / double(longer);
        // The lower bound of 1 matters for very narrow strips, whose short side would otherwise be
        // cut down to 0.
        const int width = std::max(1, static_cast<int>(std::trunc(image.width() * factor)));
        const int height = std::max(1, static_cast<int>(std::trunc(image.height() * factor)));
        // If scaling fails, the image goes on at its full size.
        if (std::optional<QImage> scaled = ImageFilters::scaled(image, QSize(width, height)))
            base = std::move(*scaled);
    }
    return base;
}

// Returns one or two images, the base always first.
QList<QImage> ReceiptProcessor::ocrImageVariants(const QImage& image)
{
    const QImage base = ocrBaseImage(image);
    QList<QImage> variants { base };
    if (std::optional<QImage> enhanced = enhancedOCRImage(base))
        variants.append(std::move(*enhanced));
    return variants;
}

std::optional<QImage> ReceiptProcessor::enhancedOCRImage(const QImage& image)
{
    try {
        // The sharpening works on the adjusted image, so the order of the two filters affects the
        // result. If either gives nothing, there is no enhanced copy.
        const std::optional<QImage> controlled = ImageFilters::colorControls(image, 0.0, 1.35, 0.02);
        if (!controlled)
            return std::nullopt;
        return ImageFilters::sharpenLuminance(*controlled, 0.45);
    } catch (const std::bad_alloc&) {
        // Running out of memory is treated like a filter that gave nothing, so recognition can go
        // on with what the plain page yielded.
        return std::nullopt;
    }
}

// Puts the user's first language ahead of the three fixed ones and drops repeats. "de-DE" gives
// de-DE, en-US, en-GB, zh-Hans, while "en-GB" gives en-GB, en-US, zh-Hans. With no user language
// the fixed three remain. Further user languages are not considered.
QStringList ReceiptProcessor::preferredRecognitionLanguages(const QStringList& userLanguages)
{
    QStringList languages;
    const QString first = userLanguages.isEmpty() ? QString() : userLanguages.first();
    for (const QString& candidate :
        { first, QStringLiteral("en-US"), QStringLiteral("en-GB"), QStringLiteral("zh-Hans") }) {
        if (!candidate.isEmpty() && !languages.contains(candidate))
            languages.append(candidate);
    }
    return languages;
}

QStringList ReceiptProcessor::preferredRecognitionLanguages() const
{
    return preferredRecognitionLanguages(userPreferredLanguages());
}

QList<OCRTextBlock> ReceiptProcessor::normalizeOCRBlocks(const QList<OCRTextBlock>& blocks)
{
    // Compiled once and then reused. The Unicode option makes the pattern match spaces beyond
    // ASCII, such as the no-break space.
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QList<OCRTextBlock> normalized;
    for (const OCRTextBlock& block : blocks) {
        QString text = block.text.trimmed();
        text.replace(whiteSpace, QStringLiteral(" "));
        // The comparison is written as a negated "at least", so a confidence that is not a number
        // is dropped too; a plain "less than" would let it through.
        if (text.isEmpty() || !(block.confidence >= kMinimumConfidence))
            continue;
        // The box is kept unchanged, so the parser can still work with the position on the page.
        normalized.append(OCRTextBlock { text, block.confidence, block.boundingBox });
    }
    return normalized;
}

// Stands in a single item for a receipt whose total was read but none of its rows. A total of
// 23.40 without items gives one item "TOTAL", quantity 1, at 23.40. If there are items, or the
// total is missing, zero or negative, the parsed list is returned as it is.
QList<ReceiptItem> ReceiptProcessor::fallbackItemsIfNeeded(const ReceiptParseResult& parseResult)
{
    if (!parseResult.items.isEmpty() || !parseResult.total || !(*parseResult.total > Decimal(0)))
        return parseResult.items;
    ReceiptItem item;
    item.id = QUuid::createUuid();
    item.name = QStringLiteral("TOTAL");
    item.nameTranslated = std::nullopt;
    item.quantity = 1;
    item.unitPrice = *parseResult.total;
    item.sortIndex = 0;
    item.groupId = std::nullopt;
    // The item was not read from a row, so it carries a modest confidence and is flagged as
    // uncertain.
    item.confidence = 0.4;
    item.isLowConfidence = true;
    return { item };
}

QString ReceiptProcessor::currencyCode(const QLocale& locale)
{
    const QString code = locale.currencySymbol(QLocale::CurrencyIsoCode);
    // A locale without a country, such as the C locale, has no currency code, and the record then
    // gets USD.
    return code.isEmpty() ? QStringLiteral("USD") : code;
}
