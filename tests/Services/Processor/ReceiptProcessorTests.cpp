/*
 * Checks ReceiptProcessor from the page image to the finished record: image variants, block
 * clean-up, the fallback item, recognition attempts, time limits and translation. A scripted
 * recogniser answers the calls in order and a scripted clock decides which timers run out, so
 * timeouts are tested without waiting. Both scripts must be filled before the task is created,
 * because a task starts running at once. Attempts are also followed through the diagnostic lines
 * on standard output, which is captured around the call.
 */
#include "tests/Services/Processor/ProcessorTestSupport.h"
#include "tests/Services/Translation/ScriptedTranslation.h"

#include "Ostrabel/Services/Parsing/ReceiptParser.h"
#include "Ostrabel/Services/ReceiptProcessor.h"

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QLocale>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Expected text of a ProcessingError. It holds a typographic apostrophe, so what() has to be
// decoded as UTF-8 before the two are compared.
const QString kGeneric = QStringLiteral("The operation couldn’t be completed.");

// The processor's diagnostic lines among everything written to standard output.
QStringList diagnosticLines(const std::string& output)
{
    QStringList lines;
    for (const QString& line : QString::fromStdString(output).split(QLatin1Char('\n'))) {
        // The prefix, with its closing blank, is 26 characters long; cutting it off leaves the
        // bare message. Change the two together.
        if (line.startsWith(QLatin1String("[DEBUG][ReceiptProcessor] ")))
            lines.append(line.mid(26));
    }
    return lines;
}

// Translation switched off, so that nothing but recognition, parsing and building runs.
OCRTranslationService translationOff()
{
    // The recogniser says English and the user prefers German, so a translation would be due. It
    // stays off because the empty defaults never enable it.
    return OCRTranslationService(
        std::make_shared<MemoryUserDefaults>(), std::make_shared<ScriptedLanguageRecognizer>(QStringLiteral("en")),
        [] { return QStringList { QStringLiteral("de-DE") }; }, std::make_shared<ScriptedTranslator>());
}

// The test and the processor share the recogniser and the clock, so a test can fill their scripts
// first and read the recorded calls and timers afterwards.
struct Harness {
    std::shared_ptr<ScriptedRecognizer> recognizer = std::make_shared<ScriptedRecognizer>();
    std::shared_ptr<ScriptedClock> clock = std::make_shared<ScriptedClock>();
    // Members are initialised in the order they are declared, so the processor has to come after
    // the two it is given.
    ReceiptProcessor processor { recognizer, translationOff(), clock };
};

// The scripted recogniser looks at nothing but the size of the image, so a blank page will do.
QImage page(int width = 800, int height = 1200)
{
    QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::white);
    return image;
}

} // namespace

// MARK: - Image variants

TEST(ReceiptProcessorVariants, ScaleTheLongerSideTo2200AndAddAnEnhancedCopy)
{
    struct Case {
        QSize page;
        QSize recognized;
    };
    // 5000 to 2200 is a factor of 0.44, which turns 2200 into 968. A side of exactly 2200 is left
    // alone. For the narrow page 3 * 2200 / 9000 is about 0.73, which must not become an empty
    // image.
    const Case cases[] = {
        { { 4400, 3000 }, { 2200, 1500 } }, { { 2200, 5000 }, { 968, 2200 } }, { { 2200, 1000 }, { 2200, 1000 } },
        { { 3, 9000 }, { 1, 2200 } }, // a side never shrinks below one pixel
    };
    for (const Case& c : cases) {
        QImage image(c.page, QImage::Format_RGB32);
        image.fill(QColor(200, 100, 50));
        const QList<QImage> variants = ReceiptProcessor::ocrImageVariants(image);
        ASSERT_EQ(variants.size(), 2) << c.page.width() << "x" << c.page.height();
        EXPECT_EQ(variants[0].size(), c.recognized);
        EXPECT_EQ(variants[1].size(), c.recognized);
        // The page has a single colour, so one pixel is enough. Its channels start out unequal, so
        // equal ones here show that the second variant really was turned grey.
        const QColor enhanced = variants[1].pixelColor(0, 0);
        EXPECT_EQ(enhanced.red(), enhanced.green());
        EXPECT_EQ(enhanced.green(), enhanced.blue());
    }
}

TEST(ReceiptProcessorVariants, EnhancementIsGreyWithRaisedContrastAndSharpenedEdges)
{
    // Left half dark grey, right half a light orange.
    QImage image(40, 10, QImage::Format_RGB32);
    // The edge lies between x = 19 and x = 20; these are the two columns compared further down.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 40; ++x)
            image.setPixelColor(x, y, x < 20 ? QColor(90, 90, 90) : QColor(200, 100, 50));

    const std::optional<QImage> enhanced = ReceiptProcessor::enhancedOCRImage(image);
    ASSERT_TRUE(enhanced);
    EXPECT_EQ(enhanced->format(), QImage::Format_RGBA8888_Premultiplied);
    // Reads the middle row and checks on every call that the pixel is grey, so one channel can
    // stand for all three.
    const auto grey = [&](int x) {
        const QColor c = enhanced->pixelColor(x, 5);
        EXPECT_EQ(c.red(), c.green());
        EXPECT_EQ(c.green(), c.blue());
        return c.red();
    };
    // Far from the edge: luminance (0.2126, 0.7152, 0.0722), contrast 1.35 about mid-grey, +0.02.
    EXPECT_NEAR(grey(5), 255 * ((90 / 255.0 - 0.5) * 1.35 + 0.52), 1.0); // 70
    // The orange has a luminance of 42.52 + 71.52 + 3.61 = 117.65, or 0.461 of full scale.
    // Contrast and brightness bring that to about 0.468, which is 119.
    EXPECT_NEAR(
        grey(35), 255 * (((0.2126 * 200 + 0.7152 * 100 + 0.0722 * 50) / 255.0 - 0.5) * 1.35 + 0.52), 1.0); // 119
    // Beside the edge the dark side gets darker and the light side lighter.
    EXPECT_LT(grey(19), grey(5));
    EXPECT_GT(grey(20), grey(35));

    // A null image gives no enhanced copy instead of an empty one.
    EXPECT_FALSE(ReceiptProcessor::enhancedOCRImage(QImage()));
}

// MARK: - Small rules

TEST(ReceiptProcessorRules, NormalizeBlocksTrimsCollapsesAndDrops)
{
    // One shared box shows that cleaning the text leaves position and confidence as they were.
    const QRectF box(0.1, 0.2, 0.3, 0.04);
    const QList<OCRTextBlock> blocks = {
        { QStringLiteral("  \n \n  "), 0.9, box }, // only blanks and line breaks
        { QStringLiteral("MILK"), 0.05, box }, // too unsure
        { QStringLiteral(" two\n   words\t"), 0.5, box }, // collapsed
        { QStringLiteral("edge"), 0.08, QRectF(0.5, 0.5, 0.1, 0.1) }, // the lowest confidence kept
        { QStringLiteral("a\u00a0\u2003b"), 0.7, box }, // Unicode blanks collapse as well
    };
    const QList<OCRTextBlock> expected = {
        { QStringLiteral("two words"), 0.5, box },
        { QStringLiteral("edge"), 0.08, QRectF(0.5, 0.5, 0.1, 0.1) },
        { QStringLiteral("a b"), 0.7, box },
    };
    // Blocks that are kept stay in their order, and 0.08 itself passes while 0.05 does not.
    EXPECT_EQ(ReceiptProcessor::normalizeOCRBlocks(blocks), expected);
}

TEST(ReceiptProcessorRules, FallbackItemOnlyForAPositiveTotalWithoutItems)
{
    // A parse result with a total but no items: the one case in which an item is made up.
    ReceiptParseResult withTotal;
    withTotal.total = Decimal::fromString("23.50");
    const QList<ReceiptItem> items = ReceiptProcessor::fallbackItemsIfNeeded(withTotal);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].name, QStringLiteral("TOTAL"));
    EXPECT_EQ(items[0].quantity, 1);
    EXPECT_EQ(items[0].unitPrice.toString(), QStringLiteral("23.5"));
    EXPECT_EQ(items[0].sortIndex, 0);
    // The made-up item carries a low confidence and the matching flag, so it can be told from one
    // that was read.
    EXPECT_EQ(items[0].confidence, 0.4);
    EXPECT_TRUE(items[0].isLowConfidence);
    EXPECT_FALSE(items[0].nameTranslated);
    EXPECT_FALSE(items[0].groupId);
    EXPECT_FALSE(items[0].id.isNull());

    ReceiptParseResult noTotal;
    ReceiptParseResult zeroTotal;
    zeroTotal.total = Decimal(0);
    ReceiptParseResult negativeTotal;
    negativeTotal.total = Decimal::fromString("-4");
    // This copy still has the total of 23.50, so the item alone must keep the fallback away.
    ReceiptParseResult withItems = withTotal;
    ReceiptItem milk;
    milk.name = QStringLiteral("MILK");
    withItems.items = { milk };
    // In these four cases the items come back unchanged: an empty list for the first three, and
    // MILK alone for the last.
    for (const ReceiptParseResult* r : { &noTotal, &zeroTotal, &negativeTotal, &withItems })
        EXPECT_EQ(ReceiptProcessor::fallbackItemsIfNeeded(*r), r->items);
}

TEST(ReceiptProcessorRules, RecognitionLanguagesAndCurrency)
{
    using L = QStringList;
    // The user's language goes first and the fixed list follows without repeating it. In this case
    // "en" adds no entry of its own beside "en-US".
    EXPECT_EQ(
        ReceiptProcessor::preferredRecognitionLanguages(L { "en-US", "en" }), (L { "en-US", "en-GB", "zh-Hans" }));
    EXPECT_EQ(
        ReceiptProcessor::preferredRecognitionLanguages(L { "de-DE" }), (L { "de-DE", "en-US", "en-GB", "zh-Hans" }));
    EXPECT_EQ(ReceiptProcessor::preferredRecognitionLanguages(L { "zh-Hant-TW" }),
        (L { "zh-Hant-TW", "en-US", "en-GB", "zh-Hans" }));
    EXPECT_EQ(ReceiptProcessor::preferredRecognitionLanguages(L {}), (L { "en-US", "en-GB", "zh-Hans" }));

    EXPECT_EQ(ReceiptProcessor::currencyCode(QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("EUR"));
    // The C locale belongs to no country and names no currency, so the default applies.
    EXPECT_EQ(ReceiptProcessor::currencyCode(QLocale::c()), QStringLiteral("USD"));
}

// MARK: - The time limit

TEST(ReceiptProcessorTimeLimit, TheFirstSideToFinishResumesTheCallerOnce)
{
    // The operation wins: its result comes back and the timer is stopped.
    {
        // No expiry is scripted, so the timer can end only by being cancelled.
        Harness h;
        h.recognizer->script = { ScriptedRecognizer::blocks(3) };
        // The lambda holds its own share of the recogniser and hands on the token it receives,
        // which lets the test see later whether the operation was told to stop.
        std::function<QCoro::Task<QList<OCRTextBlock>>(CancellationToken)> op
            = [r = h.recognizer](CancellationToken f) {
                  return r->recognizeText(QImage(), OCRImageOrientation::up, OCRRecognitionLevel::fast, false, {}, f);
              };
        const auto outcome = runToEnd(h.processor.runWithTimeout<QList<OCRTextBlock>>(30, op));
        ASSERT_TRUE(outcome.value);
        EXPECT_EQ(*outcome.value, makeBlocks(3));
        // The limit is given in seconds, and one timer is started for the whole operation.
        ASSERT_EQ(h.clock->durations.size(), 1);
        EXPECT_EQ(h.clock->durations[0], 30s);
        // The loser is the one that is cancelled: the timer's token is set, the operation's is
        // not.
        EXPECT_TRUE(h.clock->cancellations[0].isCancelled());
        EXPECT_FALSE(h.recognizer->calls[0].cancellation.isCancelled());
    }
    // The timer wins: the caller gets ocrTimedOut, the operation is told to stop, and its late
    // answer is dropped.
    {
        Harness h;
        h.recognizer->script = { ScriptedRecognizer::pending() };
        // The operation stays open and the first timer runs out at once, so the timeout has to
        // win.
        h.clock->expires = { true };
        std::function<QCoro::Task<QList<OCRTextBlock>>(CancellationToken)> op
            = [r = h.recognizer](CancellationToken f) {
                  return r->recognizeText(QImage(), OCRImageOrientation::up, OCRRecognitionLevel::fast, false, {}, f);
              };
        const auto outcome = runToEnd(h.processor.runWithTimeout<QList<OCRTextBlock>>(15, op));
        const auto error = outcome.errorAs<ProcessingError>();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), ProcessingError::ocrTimedOut);
        EXPECT_EQ(QString::fromUtf8(error->what()), kGeneric);
        EXPECT_TRUE(h.recognizer->calls[0].cancellation.isCancelled());

        // The operation answers after the caller has already been resumed. Resuming the caller
        // again would be an error, so the result must go nowhere.
        h.recognizer->pendingAnswers[0]->addResult(makeBlocks(5));
        h.recognizer->pendingAnswers[0]->finish();
        QCoreApplication::processEvents(); // the late answer arrives and is dropped
    }
    // The operation's own error passes through.
    {
        Harness h;
        // The timer never runs out here, so the error can come only from the operation. It must
        // keep its type and not arrive as a ProcessingError.
        h.recognizer->script = { ScriptedRecognizer::failure(QStringLiteral("engine broke")) };
        std::function<QCoro::Task<QList<OCRTextBlock>>(CancellationToken)> op
            = [r = h.recognizer](CancellationToken f) {
                  return r->recognizeText(QImage(), OCRImageOrientation::up, OCRRecognitionLevel::fast, false, {}, f);
              };
        const auto outcome = runToEnd(h.processor.runWithTimeout<QList<OCRTextBlock>>(15, op));
        const auto error = outcome.errorAs<OCRRecognitionError>();
        ASSERT_TRUE(error);
        EXPECT_STREQ(error->what(), "engine broke");
    }
}

TEST(ReceiptProcessorTimeLimit, TheSystemClockEndsItsSleepWhenCancelled)
{
    // ProcessorClock itself is the real clock; the scripted one overrides it.
    ProcessorClock clock;
    CancellationToken cancellation;
    // The token is passed by value, yet cancelling this copy has to end the sleep: copies share
    // one state.
    auto cancel = [](CancellationToken c) -> QCoro::Task<void> {
        QCoro::Task<> pause = QCoro::sleepFor(1ms);
        co_await pause;
        c.cancel();
    };
    // Captures by reference, which holds because waitFor() below does not return before this
    // coroutine has ended.
    auto both = [&]() -> QCoro::Task<int> {
        // Not awaited on purpose: the task runs up to its 1 ms pause and goes on while the sleep
        // is waiting. Awaiting it here would cancel before the sleep had begun.
        cancel(cancellation);
        // An hour is far longer than a test may take, so it finishes only if the cancellation ends
        // the sleep.
        QCoro::Task<void> sleeping = clock.sleep(1h, cancellation);
        co_await sleeping;
        co_return 1;
    };
    EXPECT_EQ(QCoro::waitFor(both()), 1);
}

TEST(ReceiptProcessorTimeLimit, TheSystemClockNeverEndsASleepEarly)
{
    // Started just after a whole second of the timers' clock, a timer allowed to move its
    // deadline to a round time would end this sleep at the next whole second, 30 ms early.
    const auto sinceStart = [] {
        // Milliseconds of the steady clock since its own epoch, so the remainder by 1000 tells how
        // far the current second has run.
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    ProcessorClock clock;
    for (int run = 0; run < 2; ++run) {
        // Waits until 2 to 8 ms after a whole second. Naps of half a millisecond are short against
        // this window, so it is seldom missed.
        while (sinceStart() % 1000 < 2 || sinceStart() % 1000 > 8)
            std::this_thread::sleep_for(500us);
        QElapsedTimer elapsed;
        elapsed.start();
        // Started 5 ms after a whole second, the sleep is due at 1035 ms; a deadline moved to the
        // round 1000 ms would fall 35 ms short.
        QCoro::waitFor(clock.sleep(1030ms, CancellationToken()));
        // Compared in nanoseconds, because whole milliseconds could hide a sleep that ended a
        // fraction too early.
        EXPECT_GE(elapsed.nsecsElapsed(), std::chrono::nanoseconds(1030ms).count());
    }
}

TEST(ReceiptProcessorLifetime, APageIsFinishedAfterTheProcessorIsGone)
{
    // The window that asked for the page may close, and drop its processor, while the page is
    // still being read: the work goes on with what it holds itself.
    auto recognizer = std::make_shared<ScriptedRecognizer>();
    // Twelve blocks are enough to end the recognition after its first attempt.
    recognizer->script = { ScriptedRecognizer::blocks(12) };
    auto clock = std::make_shared<ScriptedClock>();
    auto processor = std::make_unique<ReceiptProcessor>(recognizer, translationOff(), clock);
    testing::internal::CaptureStdout();
    // The task starts here, while the processor still exists, and is run to its end after the
    // processor is gone.
    QCoro::Task<ReceiptDocument> processing = processor->process(page());
    // From here the task may use only what it holds itself, such as its shares of the recogniser
    // and the clock. A use of the processor's members would read freed memory.
    processor.reset();
    const auto outcome = runToEnd(std::move(processing));
    testing::internal::GetCapturedStdout();

    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(outcome.value->createdAt, clock->fixedNow);
    // One line per block: twelve blocks are joined by eleven line breaks.
    EXPECT_EQ(outcome.value->ocrRawText->count(QLatin1Char('\n')), 11);
    EXPECT_EQ(recognizer->calls.size(), 1);
}

// MARK: - Recognition with fallbacks

TEST(ReceiptProcessorRecognition, AClearPageCostsOneAccurateRun)
{
    Harness h;
    h.recognizer->script = { ScriptedRecognizer::blocks(12) };
    testing::internal::CaptureStdout();
    const auto outcome = runToEnd(h.processor.process(page(4400, 3000)));
    const QStringList lines = diagnosticLines(testing::internal::GetCapturedStdout());

    ASSERT_TRUE(outcome.value);
    // The complete output of a smooth run. With translation off there is no line about it either.
    EXPECT_EQ(lines, (QStringList { "OCR variant=0 level=accurate blocks=12", "OCR blocks: 12", "done" }));
    ASSERT_EQ(h.recognizer->calls.size(), 1);
    const auto& call = h.recognizer->calls[0];
    // The recogniser gets the scaled image, half of 4400 x 3000, and not the page as it was passed
    // in.
    EXPECT_EQ(call.size, QSize(2200, 1500));
    EXPECT_EQ(call.level, OCRRecognitionLevel::accurate);
    EXPECT_TRUE(call.usesLanguageCorrection);
    EXPECT_EQ(call.languages, h.processor.preferredRecognitionLanguages());

    // The record: built from the blocks in their order, stamped by the clock, nothing translated.
    const ReceiptDocument& d = *outcome.value;
    EXPECT_EQ(d.ocrRawText, QStringLiteral("b1\nb2\nb3\nb4\nb5\nb6\nb7\nb8\nb9\nb10\nb11\nb12"));
    EXPECT_EQ(d.createdAt, h.clock->fixedNow);
    EXPECT_EQ(d.updatedAt, h.clock->fixedNow);
    EXPECT_EQ(d.currencyCode, ReceiptProcessor::currencyCode(QLocale::system()));
    EXPECT_TRUE(d.adjustments.fees.isZero());
    // One check for four optional fields: it fails as soon as any of them is set.
    EXPECT_FALSE(d.ocrLanguageCode || d.translationLanguageCode || d.merchantNameTranslated || d.ocrRawTextTranslated);
    EXPECT_FALSE(d.sourceImageData || d.folderId || d.notes);
    EXPECT_TRUE(d.tagIds.isEmpty());
}

TEST(ReceiptProcessorRecognition, TheRecordTakesTheParseResultOfTheNormalizedBlocks)
{
    // Ten lines of a receipt whose only amount is its total: the record gets the fallback item.
    const QStringList texts = { "CORNER SHOP", "12 High Street", "Tel 0123 456789", "Date 14/03/2026", "Bill No 4711",
        "Cashier Anna", "  TOTAL \n 23.50 ", "Paid by CASH", "Thank you", "Please come again" };
    QList<OCRTextBlock> blocks;
    // The first text has the largest y, 0.95, and the tenth has 0.41, so the boxes run down the
    // page in the order of the list.
    for (int i = 0; i < texts.size(); ++i)
        blocks.append({ texts[i], 0.9, QRectF(0.1, 0.95 - 0.06 * i, 0.6, 0.04) });
    Harness h;
    h.recognizer->script = { { blocks, {}, {} } };
    const auto outcome = runToEnd(h.processor.process(page()));
    ASSERT_TRUE(outcome.value);

    // Repeats by hand what the processor does, normalising first and parsing second. The checks
    // below then test that the values reach the record, whatever the parser made of them.
    const QList<OCRTextBlock> normalized = ReceiptProcessor::normalizeOCRBlocks(blocks);
    const ReceiptParseResult parsed = ReceiptParser().parse(normalized);
    const ReceiptDocument& d = *outcome.value;
    EXPECT_EQ(d.merchantName, parsed.merchantName);
    EXPECT_EQ(d.purchaseDate, parsed.purchaseDate);
    EXPECT_EQ(d.recognizedTotal, parsed.total);
    EXPECT_EQ(d.recognizedSubtotal, parsed.subtotal);
    // The third adjustment is the fees, which the parser does not supply; the record starts them
    // at zero.
    EXPECT_EQ(d.adjustments, (ReceiptAdjustments { parsed.tax, parsed.tip, Decimal(0) }));
    EXPECT_EQ(d.billNumber, parsed.billNumber);
    EXPECT_EQ(d.paymentMethod, parsed.paymentMethod);
    EXPECT_EQ(d.paymentBarcode, parsed.paymentBarcode);
    // The break inside the seventh text is gone, so the raw text still has one line per block and
    // index 6 finds the right one.
    EXPECT_EQ(d.ocrRawText->split('\n')[6], QStringLiteral("TOTAL 23.50"));
    // The fallback item below is due only if the parser found none, so this has to hold first.
    ASSERT_TRUE(parsed.items.isEmpty());
    ASSERT_EQ(d.items.size(), 1);
    EXPECT_EQ(d.items[0].name, QStringLiteral("TOTAL"));
    EXPECT_EQ(d.items[0].unitPrice, *Decimal::fromString("23.50"));
}

TEST(ReceiptProcessorRecognition, AllAttemptsRunAndTheFirstRichestResultWins)
{
    Harness h;
    using S = ScriptedRecognizer;
    // Every attempt has its own tag, which shows where the winning blocks came from. No result
    // here is rich enough to stop early, so all eight steps are used up.
    h.recognizer->script = { S::blocks(4, "a"), S::blocks(6, "b"), S::blocks(6, "c"), S::blocks(3, "d"),
        S::blocks(5, "e"), S::blocks(2, "f"), S::blocks(0), S::blocks(0) };
    testing::internal::CaptureStdout();
    const auto outcome = runToEnd(h.processor.recognizeWithFallback(page(2200, 1000)));
    const QStringList lines = diagnosticLines(testing::internal::GetCapturedStdout());

    ASSERT_TRUE(outcome.value);
    // "b" and "c" both have six blocks. The earlier one is kept, so a later result must be
    // strictly richer to replace it.
    EXPECT_EQ(*outcome.value, makeBlocks(6, "b"));
    EXPECT_EQ(lines,
        (QStringList { "OCR variant=0 level=accurate blocks=4", "OCR variant=0 level=accurate blocks=6",
            "OCR variant=0 level=fast blocks=6", "OCR variant=0 level=fast blocks=3",
            "OCR variant=1 level=accurate blocks=5", "OCR variant=1 level=accurate blocks=2",
            "OCR variant=1 level=fast blocks=0", "OCR variant=1 level=fast blocks=0" }));

    // Each variant gets the four settings in order, each under its own limit.
    const QStringList languages = h.processor.preferredRecognitionLanguages();
    ASSERT_EQ(h.recognizer->calls.size(), 8);
    // The limits shrink from setting to setting and start again at 30 s with the second variant.
    const std::chrono::nanoseconds limits[] = { 30s, 24s, 18s, 15s };
    for (int i = 0; i < 8; ++i) {
        const auto& call = h.recognizer->calls[i];
        // Calls 0 to 3 belong to the first variant and 4 to 7 to the second; the remainder gives
        // the setting within a variant.
        const int attempt = i % 4;
        EXPECT_EQ(call.level, attempt < 2 ? OCRRecognitionLevel::accurate : OCRRecognitionLevel::fast) << i;
        EXPECT_EQ(call.usesLanguageCorrection, attempt == 0) << i;
        // The fourth setting passes no languages at all and leaves the choice to the recogniser.
        EXPECT_EQ(call.languages, attempt < 3 ? std::optional<QStringList>(languages) : std::nullopt) << i;
        EXPECT_EQ(h.clock->durations[i], limits[attempt]) << i;
    }
    // The second variant is the enhanced (grey) copy.
    EXPECT_EQ(h.recognizer->calls[4].size, QSize(2200, 1000));
}

TEST(ReceiptProcessorRecognition, APageWithoutBlocksFailsWithTheLastErrorElseNoText)
{
    using S = ScriptedRecognizer;
    // Normalising drops both blocks, the first for being blank and the second for its confidence
    // of 0.01. An attempt that yields only these counts as empty.
    const QList<OCRTextBlock> droppedOnly = { { QStringLiteral(" \n "), 0.9, {} }, { QStringLiteral("x"), 0.01, {} } };
    // A case expects either a processing error or the message of a recognition error; the other
    // field stays empty.
    struct Case {
        const char* name;
        std::deque<S::Step> script;
        std::deque<bool> expires;
        std::optional<ProcessingError::Case> processingError;
        const char* recognitionError;
    };
    // An empty attempt does not clear a remembered error: the timeout of the first attempt
    // survives seven empty ones, and "second" survives the five after it. A later error does
    // replace an earlier one.
    const Case cases[] = {
        { "timeout then nothing",
            { S::pending(), S::blocks(0), S::blocks(0), S::blocks(0), S::blocks(0), S::blocks(0), S::blocks(0),
                S::blocks(0) },
            { true }, ProcessingError::ocrTimedOut, nullptr },
        { "nothing at all",
            { S::blocks(0), S::blocks(0), S::blocks(0), S::blocks(0), S::blocks(0), S::blocks(0), S::blocks(0),
                S::blocks(0) },
            {}, ProcessingError::noTextDetected, nullptr },
        { "only dropped blocks",
            { { droppedOnly, {}, {} }, { droppedOnly, {}, {} }, { droppedOnly, {}, {} }, { droppedOnly, {}, {} },
                { droppedOnly, {}, {} }, { droppedOnly, {}, {} }, { droppedOnly, {}, {} }, { droppedOnly, {}, {} } },
            {}, ProcessingError::noTextDetected, nullptr },
        { "two errors, the later kept",
            { S::failure("first"), S::blocks(0), S::failure("second"), S::blocks(0), S::blocks(0), S::blocks(0),
                S::blocks(0), S::blocks(0) },
            {}, std::nullopt, "second" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.recognizer->script = c.script;
        // The entry covers the first timer alone; those after it end only when cancelled.
        h.clock->expires = c.expires;
        testing::internal::CaptureStdout();
        const auto outcome = runToEnd(h.processor.process(page()));
        const QStringList lines = diagnosticLines(testing::internal::GetCapturedStdout());

        EXPECT_FALSE(outcome.value);
        // A failed attempt does not end the run, so the remaining settings are still tried.
        EXPECT_EQ(h.recognizer->calls.size(), 8);
        if (c.processingError) {
            const auto error = outcome.errorAs<ProcessingError>();
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), *c.processingError);
        } else {
            const auto error = outcome.errorAs<OCRRecognitionError>();
            ASSERT_TRUE(error);
            EXPECT_STREQ(error->what(), c.recognitionError);
        }
        ASSERT_EQ(lines.size(), 8); // one per attempt, no "OCR blocks" and no "done"
        if (c.expires.size()) {
            EXPECT_EQ(lines[0], "OCR variant=0 level=accurate failed: " + kGeneric);
        }
        if (c.recognitionError) {
            // The failing step is the third of the script, which is the first fast attempt.
            EXPECT_EQ(lines[2], QStringLiteral("OCR variant=0 level=fast failed: second"));
        }
        for (const auto& answer : h.recognizer->pendingAnswers) {
            // The open answer belongs to the first call, which was cancelled when its timer ran
            // out.
            EXPECT_TRUE(h.recognizer->calls[0].cancellation.isCancelled());
            // Twenty blocks would beat every other result, but the page has already failed and
            // they must change nothing.
            answer->addResult(makeBlocks(20));
            answer->finish();
        }
        // Delivers the late answer while the harness still exists.
        QCoreApplication::processEvents();
    }
}

TEST(ReceiptProcessorRecognition, ACancelledCallerStopsBeforeTheNextAttempt)
{
    Harness h;
    // The token is cancelled before the call, so the check has to come ahead of the very first
    // attempt: no call may reach the recogniser.
    const auto outcome = runToEnd(h.processor.recognizeWithFallback(page(), cancelledToken()));
    EXPECT_TRUE(outcome.errorAs<CancellationError>());
    EXPECT_TRUE(h.recognizer->calls.isEmpty());
}

// MARK: - Translation under its time limit

TEST(ReceiptProcessorTranslation, ATranslationThatRunsOutLeavesTheRecordAsBuilt)
{
    auto defaults = std::make_shared<MemoryUserDefaults>();
    // The setting that switches translation on; the other tests leave it unset.
    defaults->setValue(QStringLiteral("ostrabel.ocr.translate.enabled"), true);
    auto translator = std::make_shared<ScriptedTranslator>();
    // The translator now ends only when it is cancelled, so the limit alone can bring the call to
    // an end.
    translator->waitsForCancellation = true;
    OCRTranslationService service(
        defaults, std::make_shared<ScriptedLanguageRecognizer>(QStringLiteral("en")),
        [] { return QStringList { QStringLiteral("de-DE") }; }, translator);
    auto clock = std::make_shared<ScriptedClock>();
    // This recogniser has no script, as the test starts with a finished document and recognises
    // nothing.
    ReceiptProcessor processor(std::make_shared<ScriptedRecognizer>(), service, clock);

    ReceiptDocument document;
    document.merchantName = QStringLiteral("Corner Shop");
    document.ocrRawText = QStringLiteral("Corner Shop\nMilk 2.49");

    // The translation's timer runs out at once.
    clock->expires = { true };
    // The output is captured because a timeout shows nowhere else: the caller gets a value and no
    // error.
    testing::internal::CaptureStdout();
    const auto outcome = runToEnd(processor.translateWithTimeout(document));
    const QStringList lines = diagnosticLines(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(outcome.value);
    // The document comes back whole, without a half-finished translation in it.
    EXPECT_EQ(*outcome.value, document);
    EXPECT_EQ(lines, QStringList { "translation timeout/failure: " + kGeneric });
    EXPECT_EQ(clock->durations, QList<std::chrono::nanoseconds> { 8s });

    // Without the time limit running out the same service translates.
    translator->waitsForCancellation = false;
    // The first call used up the scripted expiry, so this timer does not run out and the
    // translation wins.
    const auto translated = runToEnd(processor.translateWithTimeout(document));
    ASSERT_TRUE(translated.value);
    EXPECT_EQ(translated.value->ocrLanguageCode, QStringLiteral("en"));
    EXPECT_EQ(translated.value->merchantNameTranslated, QStringLiteral("de:Corner Shop"));
}
