// Benchmark of the receipt parser on a realistic 60-line supermarket receipt (about 110 text
// blocks: item names and prices as separate blocks, as the recogniser delivers them).
// Target: at most 1 ms per page.

#include "Ostrabel/Services/Parsing/ReceiptParser.h"

#include <benchmark/benchmark.h>

#include "tools/ToolUsage.h"
#include <QCoreApplication>
#include <QTimeZone>

namespace {

// Builds the synthetic receipt once, outside any timing, as loose text blocks laid out from the
// top of the page to the bottom. The parse benchmark feeds the same blocks to one parser on every
// iteration, while a second benchmark times building a parser by itself. Both register themselves
// during static initialisation, so main only has to set up Qt, hand the command line to Google
// Benchmark and run what is registered.
QList<OCRTextBlock> sixtyLineReceipt()
{
    QList<OCRTextBlock> blocks;
    // y falls as rows are added, so larger values are nearer the top. Sixty rows at 0.0162 apart
    // put the last one at 0.985 - 59 * 0.0162 = 0.0292, still on the page; more rows or a wider
    // step would soon go below zero.
    double y = 0.985;
    auto row = [&](std::initializer_list<std::pair<const char*, double>> parts) {
        for (const auto& [text, x] : parts) {
            OCRTextBlock b;
            b.text = QString::fromUtf8(text);
            b.confidence = 0.92;
            // The width grows with the byte count, which equals the character count only while the
            // texts are ASCII: "1.29" gets 0.05 + 4 * 0.012 = 0.098. The height of 0.011 is less
            // than the row step, so neighbouring rows do not overlap.
            b.boundingBox = QRectF(x, y - 0.006, 0.05 + 0.012 * static_cast<double>(qstrlen(text)), 0.011);
            blocks.append(b);
        }
        y -= 0.0162;
    };
    row({ { "GREEN LEAF MARKET", 0.30 } });
    row({ { "1234 Harbor Avenue", 0.30 } });
    row({ { "Springfield, IL 62704", 0.28 } });
    row({ { "(217) 555-0143", 0.34 } });
    row({ { "03/04/2025", 0.10 }, { "14:22", 0.70 } });
    row({ { "Cashier: DANA", 0.10 }, { "Lane 4", 0.70 } });
    const char* names[] = {
        "BANANAS",
        "ORGANIC MILK 1L",
        "WHOLE WHEAT BREAD",
        "FREE RANGE EGGS",
        "CHEDDAR CHEESE",
        "GREEK YOGURT",
        "BABY SPINACH",
        "ROMA TOMATOES",
        "RED ONIONS",
        "GARLIC BULB",
        "OLIVE OIL 500ML",
        "BASMATI RICE",
        "SPAGHETTI",
        "TOMATO SAUCE",
        "CHICKEN BREAST",
        "GROUND BEEF",
        "SALMON FILLET",
        "FROZEN PEAS",
        "ICE CREAM",
        "ORANGE JUICE",
        "COFFEE BEANS",
        "GREEN TEA",
        "DARK CHOCOLATE",
        "ALMONDS",
        "PEANUT BUTTER",
        "STRAWBERRY JAM",
        "CORN FLAKES",
        "OATMEAL",
        "HONEY",
        "APPLES GALA",
        "PEARS",
        "LEMONS",
        "AVOCADO",
        "CUCUMBER",
        "CARROTS",
        "POTATOES 2KG",
        "DISH SOAP",
        "PAPER TOWELS",
        "TOOTHPASTE",
        "SHAMPOO",
    };
    // Paired with the names by index, so both arrays must keep the 40 entries the loop below
    // counts on.
    const char* prices[] = {
        "1.29",
        "2.49",
        "3.19",
        "4.59",
        "5.99",
        "1.89",
        "2.99",
        "3.49",
        "0.99",
        "0.59",
        "7.99",
        "4.29",
        "1.49",
        "2.19",
        "9.87",
        "6.45",
        "12.30",
        "2.79",
        "4.99",
        "3.59",
        "8.99",
        "3.29",
        "2.59",
        "6.99",
        "3.79",
        "2.89",
        "3.99",
        "2.49",
        "5.49",
        "3.12",
        "2.20",
        "1.50",
        "1.25",
        "0.89",
        "1.10",
        "3.99",
        "2.29",
        "4.49",
        "2.99",
        "5.79",
    };
    for (int i = 0; i < 40; ++i) {
        // Rows 4, 14, 24 and 34 get a separate quantity block, which makes three blocks instead of
        // two.
        if (i % 10 == 4)
            row({ { "2 x", 0.06 }, { names[i], 0.14 }, { prices[i], 0.80 } });
        else
            row({ { names[i], 0.10 }, { prices[i], 0.80 } });
    }
    row({ { "SUBTOTAL", 0.10 }, { "151.40", 0.80 } });
    row({ { "SALES TAX 8.25%", 0.10 }, { "12.49", 0.80 } });
    row({ { "TOTAL", 0.10 }, { "163.89", 0.80 } });
    row({ { "VISA", 0.10 }, { "163.89", 0.80 } });
    row({ { "CARD # XXXX XXXX XXXX 4242", 0.10 } });
    row({ { "APPROVAL 008812", 0.10 } });
    row({ { "# ITEMS SOLD 42", 0.10 } });
    row({ { "TC# 7734 0091 2288 1100 43", 0.10 } });
    row({ { "CHANGE DUE", 0.10 }, { "0.00", 0.80 } });
    row({ { "RECEIPT 20250304-0042", 0.10 } });
    row({ { "THANK YOU FOR SHOPPING", 0.20 } });
    row({ { "PLEASE COME AGAIN", 0.25 } });
    row({ { "www.greenleaf.example", 0.25 } });
    row({ { "Returns within 30 days", 0.20 } });
    return blocks;
}

void parseSixtyLineReceipt(benchmark::State& state)
{
    const QList<OCRTextBlock> blocks = sixtyLineReceipt();
    // A fixed clock, later than the receipt's printed date, keeps the parser's notion of now the
    // same on every run day.
    const ReceiptParser parser([] { return QDateTime(QDate(2025, 6, 1), QTime(9, 0), QTimeZone::systemTimeZone()); });
    std::size_t items = 0;
    for (auto _ : state) {
        ReceiptParseResult result = parser.parse(blocks);
        items = static_cast<std::size_t>(result.items.size());
        // Keeps the compiler from discarding a parse whose result is otherwise barely used.
        benchmark::DoNotOptimize(result);
    }
    // Counters are filled after the loop, so the extra buildLines call is not timed.
    state.counters["blocks"] = static_cast<double>(blocks.size());
    state.counters["lines"] = static_cast<double>(parser.buildLines(blocks).size());
    state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(parseSixtyLineReceipt)->Unit(benchmark::kMicrosecond);

void buildParser(benchmark::State& state)
{
    for (auto _ : state) {
        ReceiptParser parser;
        // Passing the address makes the parser observable, so its construction cannot be optimised
        // away.
        ReceiptParser* built = &parser;
        benchmark::DoNotOptimize(built);
    }
}
BENCHMARK(buildParser)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (printedUsage(argc, argv, "bench-parser [Google Benchmark options such as --benchmark_filter=REGEX]"))
        return 0;
    QCoreApplication app(argc, argv);
    // Removes the flags it recognises from argc and argv, so the next check sees only leftovers
    // and must come after it.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
