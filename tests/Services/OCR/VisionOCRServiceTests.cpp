/*
 * Runs real Tesseract recognition on receipts that the tests paint themselves, so the right text
 * and position of every piece are known. DrawnReceipt paints the page and remembers normalised
 * boxes; recognize and tryRecognize wrap the asynchronous service in a blocking call and turn its
 * error into a value. Further tests use the engine, the language mapping and the engine pool
 * directly. The expected positions depend on the DejaVu Sans Mono font being available to both
 * painting and measuring.
 */
#include "Ostrabel/Services/OCR/OCRTextBlock.h"
#include "Ostrabel/Services/OCR/VisionOCRService.h"
#include "Platform/TesseractEngine.h"
#include "tests/support/Fixtures.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QTransform>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

struct DrawnText {
    QString text;
    QRectF box; // normalised, origin at the lower left
};

// A receipt drawn onto white paper: a shop name, two items with their prices far to the right, and
// the total. Remembers where each piece of text landed.
class DrawnReceipt {
public:
    explicit DrawnReceipt(QSize size = { 700, 600 }, int pixelSize = 30)
        : m_image(size, QImage::Format_RGBA8888_Premultiplied)
        , m_font(QStringLiteral("DejaVu Sans Mono"))
    {
        // A size in pixels does not depend on the screen's resolution, so the text covers the same
        // part of the page everywhere.
        m_font.setPixelSize(pixelSize);
        m_image.fill(Qt::white);
    }

    DrawnReceipt& text(const QString& text, int x, int baseline)
    {
        QPainter painter(&m_image);
        painter.setFont(m_font);
        painter.setPen(Qt::black);
        painter.drawText(x, baseline, text);
        // The tight rectangle is measured from a baseline at the origin, with y growing downwards,
        // and is then moved to where the text was painted.
        const QRectF glyphs = QFontMetricsF(m_font).tightBoundingRect(text).translated(x, baseline);
        const double w = m_image.width();
        const double h = m_image.height();
        // The division makes the box independent of the page size, and subtracting from h moves
        // the origin to the lower edge. On the 600-pixel page a baseline at 80 becomes about (600
        // − 80) / 600 = 0.87.
        m_texts.append(
            { text, QRectF(glyphs.x() / w, (h - glyphs.bottom()) / h, glyphs.width() / w, glyphs.height() / h) });
        return *this;
    }

    // Labels start at x 60 and prices at x 560. This wide gap lets the same page show both whole
    // lines and lines cut into phrases.
    static DrawnReceipt shop()
    {
        DrawnReceipt receipt;
        receipt.text(QStringLiteral("CORNER SHOP"), 60, 80)
            .text(QStringLiteral("MILK"), 60, 220)
            .text(QStringLiteral("2.49"), 560, 220)
            .text(QStringLiteral("BREAD"), 60, 290)
            .text(QStringLiteral("3.10"), 560, 290)
            .text(QStringLiteral("TOTAL"), 60, 420)
            .text(QStringLiteral("5.59"), 560, 420);
        return receipt;
    }

    const QImage& image() const { return m_image; }
    // The normalised box around the drawn pieces of one line, "MILK 2.49" for "MILK" and "2.49".
    QRectF drawn(const QString& line) const
    {
        QRectF box;
        for (const QString& piece : line.split(QLatin1Char(' '))) {
            for (const DrawnText& d : m_texts) {
                // The second comparison serves text painted in one call that contains a space:
                // neither "CORNER" nor "SHOP" matches a piece, but "CORNER SHOP" does. Uniting the
                // same box twice changes nothing, and a line that was not painted gives a null
                // rectangle.
                if (d.text == piece || d.text == line)
                    box = box.united(d.box);
            }
        }
        return box;
    }

private:
    QImage m_image;
    QFont m_font;
    QList<DrawnText> m_texts;
};

// An empty block list alone does not mean failure, since a blank page gives one too; only a set
// error does.
struct Outcome {
    QList<OCRTextBlock> blocks;
    std::optional<QString> error;
};

// Awaits one request; the failure is caught inside the coroutine, as waitFor does not pass it on.
QCoro::Task<Outcome> attempt(QImage image, OCRRecognitionLevel level, bool correction,
    std::optional<QStringList> languages, OCRImageOrientation orientation, CancellationToken cancel)
{
    // The service is held in the coroutine frame and so outlives the await. The parameters are
    // taken by value for the same reason: references could dangle once the coroutine is suspended.
    VisionOCRService service;
    try {
        // The awaited result goes into a local first (GCC 12, see CONTRIBUTING.md).
        QList<OCRTextBlock> blocks
            = co_await service.recognizeText(image, orientation, level, correction, languages, cancel);
        co_return Outcome { std::move(blocks), {} };
    } catch (const OCRRecognitionError& error) {
        // Only the recogniser's own error becomes an outcome; an exception of another type leaves
        // through the task.
        co_return Outcome { {}, QString::fromUtf8(error.what()) };
    }
}

Outcome tryRecognize(const QImage& image, OCRRecognitionLevel level = OCRRecognitionLevel::accurate,
    bool correction = true, std::optional<QStringList> languages = QStringList { QStringLiteral("en-US") },
    OCRImageOrientation orientation = OCRImageOrientation::up, CancellationToken cancel = {})
{
    // waitFor runs an event loop until the task is done, so the tests can be written as plain
    // sequential code.
    return QCoro::waitFor(attempt(image, level, correction, std::move(languages), orientation, std::move(cancel)));
}

QList<OCRTextBlock> recognize(const QImage& image, OCRRecognitionLevel level = OCRRecognitionLevel::accurate,
    bool correction = true, std::optional<QStringList> languages = QStringList { QStringLiteral("en-US") },
    OCRImageOrientation orientation = OCRImageOrientation::up)
{
    Outcome outcome = tryRecognize(image, level, correction, std::move(languages), orientation);
    // The failure is recorded without stopping the test, and the caller then receives an empty
    // list.
    EXPECT_FALSE(outcome.error.has_value()) << outcome.error.value_or(QString()).toStdString();
    return outcome.blocks;
}

// Returns a pointer into the caller's list, so the list must outlive it and stay unchanged. The
// match is exact and the first one wins; nullptr means that the text was not found.
const OCRTextBlock* find(const QList<OCRTextBlock>& blocks, const QString& text)
{
    for (const OCRTextBlock& block : blocks) {
        if (block.text == text)
            return &block;
    }
    return nullptr;
}

QStringList texts(const QList<OCRTextBlock>& blocks)
{
    QStringList out;
    for (const OCRTextBlock& block : blocks)
        out << block.text;
    return out;
}

} // namespace

TEST(VisionOCRService, DrawnReceiptReadsAsLinesWithBoxesFromTheLowerLeft)
{
    const DrawnReceipt receipt = DrawnReceipt::shop();
    // The rows vary level, correction and languages, yet all must read the same page. nullopt asks
    // for the default languages, and the unknown identifier beside German must not make the
    // request fail.
    const struct {
        const char* name;
        OCRRecognitionLevel level;
        bool correction;
        std::optional<QStringList> languages;
    } settings[] = {
        { "accurate, corrected, en-US", OCRRecognitionLevel::accurate, true, QStringList { QStringLiteral("en-US") } },
        { "fast, uncorrected, default languages", OCRRecognitionLevel::fast, false, std::nullopt },
        { "accurate, German and an unknown language", OCRRecognitionLevel::accurate, false,
            QStringList { QStringLiteral("de-DE"), QStringLiteral("xx-YY") } },
    };
    for (const auto& s : settings) {
        SCOPED_TRACE(s.name);
        const QList<OCRTextBlock> blocks = recognize(receipt.image(), s.level, s.correction, s.languages);
        SCOPED_TRACE(texts(blocks).join(QStringLiteral(" | ")).toStdString());
        for (const QString& text : { QStringLiteral("CORNER SHOP"), QStringLiteral("MILK 2.49"),
                 QStringLiteral("BREAD 3.10"), QStringLiteral("TOTAL 5.59") }) {
            SCOPED_TRACE(text.toStdString());
            const OCRTextBlock* block = find(blocks, text);
            ASSERT_NE(block, nullptr);
            // The confidence is a fraction up to 1, not Tesseract's percentage.
            EXPECT_GT(block->confidence, 0.5);
            EXPECT_LE(block->confidence, 1.0);
            const QRectF expected = receipt.drawn(text);
            // The tolerances are fractions of the page: 0.02 is 14 pixels across and 12 pixels
            // down on the 700 × 600 page, and 0.03 of the width is 21 pixels.
            EXPECT_NEAR(block->boundingBox.center().x(), expected.center().x(), 0.02);
            EXPECT_NEAR(block->boundingBox.center().y(), expected.center().y(), 0.02);
            EXPECT_NEAR(block->boundingBox.height(), expected.height(), 0.02);
            EXPECT_NEAR(block->boundingBox.width(), expected.width(), 0.03);
        }
        // The recogniser's order: top of the page first.
        EXPECT_EQ(blocks.first().text, QStringLiteral("CORNER SHOP"));
    }
}

TEST(VisionOCRService, BlankPageGivesNoBlocks)
{
    QImage blank(500, 700, QImage::Format_RGBA8888_Premultiplied);
    blank.fill(Qt::white);
    EXPECT_TRUE(recognize(blank).isEmpty());
    // Transparent paper reads as white.
    blank.fill(Qt::transparent);
    // A transparent premultiplied pixel has all its colour channels at zero, so merely dropping
    // the alpha would give a black page.
    EXPECT_TRUE(recognize(blank).isEmpty());
}

TEST(VisionOCRService, TextLowerThanTheMinimumHeightIsIgnored)
{
    // The same 24-pixel text is 0.03 of a short page but under 0.012 of a tall one.
    for (const auto& [height, kept] : { std::pair { 800, true }, std::pair { 3000, false } }) {
        SCOPED_TRACE(height);
        DrawnReceipt page({ 700, height }, 24);
        page.text(QStringLiteral("SMALL PRINT"), 40, 60);
        // The second text goes onto a copy because image() gives read-only access; painting
        // detaches the copy from the receipt's own image.
        QImage image = page.image();
        {
            // The scope ends the painter before the image is handed to the recogniser.
            QPainter painter(&image);
            QFont big(QStringLiteral("DejaVu Sans Mono"));
            // This text grows with the page, 40 pixels at 800 and 150 at 3000, so it stays at 0.05
            // of the height. Finding it proves that the tall page was read and only the small
            // text, 24 / 3000 = 0.008, was left out.
            big.setPixelSize(height / 20);
            painter.setFont(big);
            painter.setPen(Qt::black);
            painter.drawText(40, height / 2, QStringLiteral("TOTAL"));
        }
        const QList<OCRTextBlock> blocks = recognize(image);
        SCOPED_TRACE(texts(blocks).join(QStringLiteral(" | ")).toStdString());
        EXPECT_NE(find(blocks, QStringLiteral("TOTAL")), nullptr);
        EXPECT_EQ(find(blocks, QStringLiteral("SMALL PRINT")) != nullptr, kept);
    }
}

TEST(VisionOCRService, OrientationTurnsThePageUprightBeforeReading)
{
    const DrawnReceipt receipt = DrawnReceipt::shop();
    const QImage upsideDown = receipt.image().transformed(QTransform().rotate(180));
    const QList<OCRTextBlock> blocks = recognize(upsideDown, OCRRecognitionLevel::accurate, true,
        QStringList { QStringLiteral("en-US") }, OCRImageOrientation::down);
    const OCRTextBlock* shop = find(blocks, QStringLiteral("CORNER SHOP"));
    ASSERT_NE(shop, nullptr);
    // The box must refer to the upright page. Measured on the turned image, the shop name would
    // lie near the lower edge and not near the top.
    EXPECT_NEAR(shop->boundingBox.center().y(), receipt.drawn(QStringLiteral("CORNER SHOP")).center().y(), 0.02);
}

TEST(VisionOCRService, CancelledOrEmptyRequestFails)
{
    // The token is already cancelled when the request starts, so no timing is involved.
    const CancellationToken cancelled = cancelledToken();
    EXPECT_TRUE(tryRecognize(DrawnReceipt::shop().image(), OCRRecognitionLevel::accurate, true, std::nullopt,
        OCRImageOrientation::up, cancelled)
                    .error.has_value());
    // A null image is an error, unlike a blank page, which succeeds with no blocks.
    EXPECT_TRUE(tryRecognize(QImage()).error.has_value());
}

TEST(TesseractEngine, ReadPollsForCancellationAndStopsWhenAsked)
{
    const QImage grey = DrawnReceipt::shop().image().convertToFormat(QImage::Format_Grayscale8);
    TesseractEngine engine(QStringLiteral("eng"), true);

    int polls = 0;
    // The callback is asked repeatedly during the read: false lets it go on and true stops it.
    const auto full = engine.read(grey, {}, [&] {
        ++polls;
        return false;
    });
    ASSERT_TRUE(full.has_value());
    EXPECT_FALSE(full->isEmpty());
    // More than one poll is needed for the next step, which lets the first pass and stops at the
    // second.
    EXPECT_GT(polls, 1);

    int pollsBeforeStop = 0;
    // The first poll compares 1 > 1 and continues, the second 2 > 1 and stops. A stopped read
    // gives no value at all, not the fragments found so far.
    const auto stopped = engine.read(grey, {}, [&] { return ++pollsBeforeStop > 1; });
    EXPECT_FALSE(stopped.has_value());

    // The engine stays usable after a stopped read.
    const auto again = engine.read(grey, {}, {});
    // An empty callback is accepted and means that the read cannot be stopped.
    ASSERT_TRUE(again.has_value());
    // An equal count shows that the stopped read left nothing behind in the engine that changes
    // the next one.
    EXPECT_EQ(again->size(), full->size());
}

TEST(TesseractEngine, PhrasesCutLinesAtWideGapsOnly)
{
    const QImage grey = DrawnReceipt::shop().image().convertToFormat(QImage::Format_Grayscale8);
    TesseractEngine engine(QStringLiteral("eng"), true);
    const auto read = [&](TesseractFragmentUnit unit) {
        TesseractReadOptions options;
        options.unit = unit;
        const auto fragments = engine.read(grey, options, {});
        QStringList out;
        // A failed read becomes an empty list here, so the comparison below fails with readable
        // output and no exception is thrown.
        for (const TesseractFragment& f : fragments.value_or(QList<TesseractFragment> {}))
            out << f.text;
        return out;
    };
    EXPECT_EQ(
        read(TesseractFragmentUnit::line), QStringList({ "CORNER SHOP", "MILK 2.49", "BREAD 3.10", "TOTAL 5.59" }));
    // "CORNER SHOP" stays whole because a single space separates its words, whereas each price
    // stands hundreds of pixels from its label and becomes a phrase of its own.
    EXPECT_EQ(read(TesseractFragmentUnit::phrase),
        QStringList({ "CORNER SHOP", "MILK", "2.49", "BREAD", "3.10", "TOTAL", "5.59" }));
}

TEST(TesseractLanguages, IdentifiersMapToInstalledTraineddata)
{
    // The region is ignored, with a hyphen or an underscore before it, except for Chinese, where
    // TW selects the traditional script and CN the simplified one. An unknown or empty identifier
    // gives an empty code.
    const struct {
        const char* identifier;
        const char* code;
    } codes[] = {
        { "en-US", "eng" },
        { "en_GB", "eng" },
        { "de-DE", "deu" },
        { "fr", "fra" },
        { "es-MX", "spa" },
        { "it", "ita" },
        { "ja-JP", "jpn" },
        { "zh-Hans", "chi_sim" },
        { "zh-CN", "chi_sim" },
        { "zh-Hant", "chi_tra" },
        { "zh-TW", "chi_tra" },
        { "pt-BR", "por" },
        { "nb-NO", "nor" },
        { "xx-YY", "" },
        { "", "" },
    };
    for (const auto& c : codes)
        EXPECT_EQ(TesseractLanguages::code(QString::fromLatin1(c.identifier)), QString::fromLatin1(c.code))
            << c.identifier;

    // Codes are joined in the order of preference, and repeats collapse: en-US and en-GB give one
    // "eng". Chinese after a European language is dropped, while Chinese or Japanese in first
    // place stands alone. If no known language remains, the result is "eng".
    const struct {
        std::optional<QStringList> identifiers;
        const char* languages;
    } sets[] = {
        { QStringList { "en-US", "en-GB", "zh-Hans" }, "eng" },
        { QStringList { "de-DE", "en-US", "en-GB", "zh-Hans" }, "deu+eng" },
        { QStringList { "zh-Hans", "en-US", "zh-CN" }, "chi_sim" },
        { QStringList { "ja-JP", "zh-Hans" }, "jpn" },
        { QStringList { "de-DE", "xx-YY", "fr-FR" }, "deu+fra" },
        { QStringList { "xx-YY" }, "eng" },
        { QStringList {}, "eng" },
        { std::nullopt, "eng" },
    };
    for (const auto& s : sets)
        EXPECT_EQ(TesseractLanguages::forIdentifiers(s.identifiers), QString::fromLatin1(s.languages)) << s.languages;
}

TEST(TesseractEnginePool, LendsEachEngineToOneReadAtATimeAndKeepsItForReuse)
{
    TesseractEnginePool pool(2);
    const TesseractEngine* first = nullptr;
    {
        auto a = pool.acquire(QStringLiteral("eng"), true);
        auto b = pool.acquire(QStringLiteral("eng"), true);
        // Both requests are identical, but the first engine is still lent out, so the second must
        // be a different object.
        EXPECT_NE(&*a, &*b);
        // Only the address is kept, for comparison later; the loan itself ends with the scope,
        // which returns both engines to the pool.
        first = &*a;
    }
    EXPECT_EQ(pool.idleCount(), 2);
    auto other = pool.acquire(QStringLiteral("eng"), false);
    // The dictionary setting is part of the match, so neither idle engine will do for this request
    // although the language is the same.
    EXPECT_FALSE(other->dictionaries());
    auto again = pool.acquire(QStringLiteral("eng"), true);
    EXPECT_TRUE(&*again == first || pool.idleCount() == 1);
    // The differing engine did not displace the two idle ones, and the last request took one of
    // them: 2 − 1 = 1.
    EXPECT_EQ(pool.idleCount(), 1);
}

TEST(OCRTextBlock, EqualityIsExactLikeTheHash)
{
    const OCRTextBlock a { QStringLiteral("MILK 2.49"), 0.9, QRectF(0.25, 0.5, 0.25, 0.125) };
    OCRTextBlock b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    // The same box given with a negative width is the same box.
    b.boundingBox = QRectF(0.5, 0.5, -0.25, 0.125);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    // QRectF's own comparison is fuzzy and would accept a difference of 1e-13 at this scale.
    // Blocks equal in that way could have different hashes, so equality has to compare the exact
    // values.
    for (const QRectF& nearly : { QRectF(0.25 + 1e-13, 0.5, 0.25, 0.125), QRectF(0.25, 0.5, 0.25, 0.125 + 1e-13) }) {
        b.boundingBox = nearly;
        EXPECT_NE(a, b);
    }
}
