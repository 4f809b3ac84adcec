/*
 * Draws a receipt and sends it through ReceiptProcessor with a plain VisionOCRService instead of a
 * scripted one, so real recognition has to read it. Translation stays off, and the diagnostic
 * output shows how many attempts were needed.
 */
#include "tests/Services/Processor/ProcessorTestSupport.h"
#include "tests/Services/Translation/ScriptedTranslation.h"

#include "Ostrabel/Services/ReceiptProcessor.h"

#include <QFont>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// A clear shop receipt: a name, a date, eight priced lines and the totals, black on white.
QImage drawnReceipt()
{
    QImage image(1000, 1500, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // A monospaced font keeps the prices aligned, as the columns are made of blanks.
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(34);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // The figures agree: the eight prices add up to 31.68, and 31.68 + 2.53 = 34.21.
    const QStringList lines = {
        "CORNER GROCERY",
        "12 High Street",
        "2026-03-14 09:30",
        "",
        "MILK        2.49",
        "BREAD       3.20",
        "APPLES      4.15",
        "COFFEE      7.99",
        "BUTTER      2.75",
        "EGGS        3.60",
        "CHEESE      5.40",
        "TEA         2.10",
        "",
        "SUBTOTAL   31.68",
        "TAX         2.53",
        "TOTAL      34.21",
        "",
        "THANK YOU",
    };
    int y = 90;
    for (const QString& line : lines) {
        painter.drawText(90, y, line);
        y += 70;
    }
    return image;
}

} // namespace

TEST(ReceiptProcessorWithTesseract, AClearReceiptIsReadOnTheFirstAttempt)
{
    OCRTranslationService translationOff(
        std::make_shared<MemoryUserDefaults>(), std::make_shared<ScriptedLanguageRecognizer>(std::nullopt),
        [] { return QStringList {}; }, std::make_shared<ScriptedTranslator>());
    ReceiptProcessor processor(std::make_shared<VisionOCRService>(), translationOff);

    // The plain service records no calls, so the attempts are counted from the lines the processor
    // prints.
    testing::internal::CaptureStdout();
    const auto outcome = runToEnd(processor.processPage(drawnReceipt()));
    const std::string output = testing::internal::GetCapturedStdout();

    ASSERT_TRUE(outcome.value) << output;
    const QList<OCRTextBlock>& blocks = outcome.value->blocks;
    EXPECT_GE(blocks.size(), 10);
    QStringList attemptLines;
    for (const QString& line : QString::fromStdString(output).split('\n')) {
        if (line.startsWith(QLatin1String("[DEBUG][ReceiptProcessor] OCR variant=")))
            attemptLines.append(line);
    }
    // Each attempt prints one such line; a second would mean the first result was not good enough.
    ASSERT_EQ(attemptLines.size(), 1) << output;
    EXPECT_TRUE(
        attemptLines[0].startsWith(QLatin1String("[DEBUG][ReceiptProcessor] OCR variant=0 level=accurate blocks=")));
    ASSERT_TRUE(outcome.value->document.ocrRawText);
    EXPECT_TRUE(outcome.value->document.ocrRawText->contains(QLatin1String("MILK")))
        << outcome.value->document.ocrRawText->toStdString();
    EXPECT_TRUE(outcome.value->document.ocrRawText->contains(QLatin1String("34.21")))
        << outcome.value->document.ocrRawText->toStdString();
}
