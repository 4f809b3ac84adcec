// Measures the translation of whole receipts with the machine's Apertium (English to Spanish):
// receipts of 10, 60 and 90 items, each with a merchant name and its raw text, once through the
// translation service (every text of a receipt in one translator run) and once with one translator
// run per text, as a translator without batches would need.
//
//   bench-translation [--items 10,60,90] [--repeat N]
#include "Ostrabel/Services/Translation/OCRTranslationService.h"
#include "Platform/BlockingWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "tools/ToolUsage.h"
#include <algorithm>
#include <cstdio>

namespace {

// Names repeat in a cycle of 18, and from index 18 on each carries " large". Item 18 is "Whole
// milk 1L large" and item 36 is the same again, so receipts of 60 and 90 items hold 36 distinct
// names and many repeated texts.
ReceiptDocument receiptOf(int items)
{
    static const QStringList names = { "Whole milk 1L", "Rye bread", "Fresh eggs", "Red apples", "Chicken breast",
        "Orange juice", "Green tea", "Brown rice", "Olive oil", "Cheddar cheese", "Tomato sauce", "Sparkling water",
        "Dark chocolate", "Ground coffee", "Frozen peas", "Butter unsalted", "Greek yogurt", "Sweet potatoes" };
    ReceiptDocument receipt;
    receipt.merchantName = QStringLiteral("Corner Shop");
    // The raw text is the shop name, one priced line per item and two closing lines: 13 lines for
    // 10 items.
    QStringList raw { receipt.merchantName };
    for (int i = 0; i < items; ++i) {
        ReceiptItem item;
        item.name = names[i % names.size()] + (i >= names.size() ? QStringLiteral(" large") : QString());
        item.sortIndex = i;
        receipt.items << item;
        raw << item.name + QStringLiteral(" 2.49");
    }
    raw << QStringLiteral("Total amount") << QStringLiteral("Thank you for shopping with us");
    receipt.ocrRawText = raw.join(u'\n');
    return receipt;
}

// Sorts its own copy, so the caller's list keeps its order. An even count gives the upper of the
// two middle values (index 2 of 4), and an empty list gives 0, as with --repeat 0.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (printedUsage(argc, argv, "bench-translation [--items 10,60,90] [--repeat N]"))
        return 0;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const ToolArguments options(args);
    const int repeat = options.value(QStringLiteral("--repeat"), QStringLiteral("3")).toInt();
    auto translator = std::make_shared<ApertiumTranslator>();
    if (!translator->installedPairs().contains(QStringLiteral("eng-spa"))) {
        std::fprintf(stderr, "bench-translation: Apertium's eng-spa pair is not installed\n");
        return 1;
    }
    // The service gets the same translator object that the per-text sessions below are made from,
    // so both figures come from one engine set-up.
    OCRTranslationService service(nullptr, nullptr, {}, translator);
    for (const QString& count : options.value(QStringLiteral("--items"), QStringLiteral("10,60,90")).split(u',')) {
        const ReceiptDocument receipt = receiptOf(count.toInt());
        QList<double> oneRun;
        QList<double> perText;
        int translatedItems = 0;
        for (int r = 0; r < repeat; ++r) {
            QElapsedTimer timer;
            timer.start();
            const ReceiptDocument translated
                = blockingWait(service.translate(receipt, QStringLiteral("en"), QStringLiteral("es")));
            oneRun << timer.nsecsElapsed() / 1e9;
            // Overwritten in each round, so the printed count is that of the last one. It shows
            // how many items really got a translation behind the one-run time.
            translatedItems = static_cast<int>(std::count_if(translated.items.begin(), translated.items.end(),
                [](const ReceiptItem& i) { return i.nameTranslated.has_value(); }));

            // The session is made before the clock restarts, so its creation is left out of the
            // per-text time. A receipt of 10 items then takes 12 calls: the shop name, the raw
            // text and ten item names.
            auto session = translator->makeSession(QStringLiteral("en"), QStringLiteral("es"), {});
            timer.restart();
            session->translate(receipt.merchantName);
            session->translate(*receipt.ocrRawText);
            for (const ReceiptItem& item : receipt.items)
                session->translate(item.name);
            perText << timer.nsecsElapsed() / 1e9;
        }
        std::printf("RESULT items=%d one_run_s=%.3f per_text_s=%.3f translated_items=%d\n", count.toInt(),
            median(oneRun), median(perText), translatedItems);
        std::fflush(stdout);
    }
    return 0;
}
