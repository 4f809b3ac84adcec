#include "Ostrabel/Services/Parsing/ReceiptParser.h"
#include "tests/Services/Parsing/ParserTestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace parser_test;

namespace {

// Lines placed from the top of the page down, all with confidence 0.9 unless given.
struct L {
    const char* text;
    double midY = 0.5;
    double confidence = 0.9;
};

QList<ReceiptLine> lines(std::initializer_list<L> list)
{
    QList<ReceiptLine> out;
    for (const L& l : list)
        out.append(ReceiptLine { U(l.text), QRectF(0.1, l.midY - 0.005, 0.5, 0.01), l.confidence });
    return out;
}

QDateTime fixedNow()
{
    return QDateTime(QDate(2025, 6, 15), QTime(10, 0), QTimeZone::systemTimeZone());
}

std::string merchant(const ReceiptParser& parser, const QList<ReceiptLine>& input)
{
    const auto name = parser.detectMerchantName(input);
    return name ? S(*name) : "none";
}

TEST(ParserHeader, MerchantNameScoresHighCapitalLinesWithoutDigits)
{
    ReceiptParser parser;
    EXPECT_EQ(
        merchant(parser, lines({ { "GREEN LEAF MARKET", 0.95 }, { "Store #0123", 0.97 }, { "123 Main St", 0.99 } })),
        "GREEN LEAF MARKET");
    // Digits cost 0.8; equal heights and confidences otherwise.
    EXPECT_EQ(merchant(parser, lines({ { "Cafe 21" }, { "Cafe" } })), "CAFE");
    EXPECT_EQ(merchant(parser, lines({ { "Blue Door" } })), "BLUE DOOR");
    // An earlier line wins a tie.
    EXPECT_EQ(merchant(parser, lines({ { "FIRST" }, { "OTHER" } })), "FIRST");
    // 29 characters is too long; fewer than three letters, summary words and prices disqualify.
    EXPECT_EQ(merchant(parser, lines({ { "ABCDEFGHIJ ABCDEFGHIJ ABCDEFG" }, { "A1" }, { "TOTAL" }, { "MILK 2.49" } })),
        "none");
    // Only the first ten lines count.
    QList<ReceiptLine> many;
    for (int i = 0; i < 10; ++i)
        many.append(ReceiptLine { U("12345"), QRectF(), 0.9 });
    many.append(ReceiptLine { U("LATE SHOP"), QRectF(), 0.9 });
    EXPECT_EQ(merchant(parser, many), "none");
    // Characters as the user sees them: five flags are ten code points but five characters.
    EXPECT_EQ(ReceiptParser::userCharacterCount(U("e\xCC\x81t\xC3\xA9")), 3);
}

TEST(ParserHeader, DateAndTimeTokens)
{
    struct Case {
        const char* token;
        int year, month, day;
        bool explicitYear;
    };
    const Case valid[] = {
        { "03/04/25", 2025, 3, 4, true },
        { "25/12/24", 2024, 12, 25, true },
        { "12-31", 2025, 12, 31, false },
        { "1/2/99", 1999, 1, 2, true },
        { "7-8-2023", 2023, 7, 8, true },
    };
    for (const Case& c : valid) {
        const auto date = ReceiptParser::parseDateToken(U(c.token), 2025);
        ASSERT_TRUE(date.has_value()) << c.token;
        EXPECT_EQ(date->year, c.year) << c.token;
        EXPECT_EQ(date->month, c.month) << c.token;
        EXPECT_EQ(date->day, c.day) << c.token;
        EXPECT_EQ(date->hasExplicitYear, c.explicitYear) << c.token;
    }
    for (const char* token : { "13/13/2024", "12/32", "0/5", "5" })
        EXPECT_FALSE(ReceiptParser::parseDateToken(U(token), 2025).has_value()) << token;

    const auto time = ReceiptParser::parseTimeToken(U("7.45"));
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(time->hour, 7);
    EXPECT_EQ(time->minute, 45);
    EXPECT_EQ(time->second, 0);
    EXPECT_EQ(ReceiptParser::parseTimeToken(U("23:59:59"))->second, 59);
    for (const char* token : { "24:00", "12:30:60", "12", "1:2:3:4" })
        EXPECT_FALSE(ReceiptParser::parseTimeToken(U(token)).has_value()) << token;
}

TEST(ParserHeader, PurchaseDateTakesTheBestScoredLine)
{
    ReceiptParser parser(fixedNow);
    auto at = [](int y, int mo, int d, int h, int mi) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::systemTimeZone());
    };
    EXPECT_EQ(parser.extractPurchaseDate(lines({ { "03/04/2025 14:22" } })), at(2025, 3, 4, 14, 22));
    EXPECT_EQ(parser.extractPurchaseDate(lines({ { "03/04/2025" }, { "14:22" } })), at(2025, 3, 4, 14, 22));
    EXPECT_EQ(parser.extractPurchaseDate(lines({ { "25/12/24" } })), at(2024, 12, 25, 12, 0));
    // The amount reads as a time; 12.99 would not.
    EXPECT_EQ(parser.extractPurchaseDate(lines({ { "12/05/2024 TOTAL 10.50" } })), at(2024, 12, 5, 10, 50));
    EXPECT_EQ(parser.extractPurchaseDate(lines({ { "12/05/2024 TOTAL 12.99" } })), at(2024, 12, 5, 12, 0));
    // Out of range years and impossible days are passed over.
    EXPECT_FALSE(
        parser.extractPurchaseDate(lines({ { "01/01/1985" }, { "01/01/2027" }, { "31/02/2025" } })).has_value());
    EXPECT_EQ(parser.extractPurchaseDate(lines({ { "01/01/2026" } })), at(2026, 1, 1, 12, 0));
    // A year-less date with a time beats a dated line without one; the fallback year is the clock's.
    EXPECT_EQ(parser.extractPurchaseDate(lines({ { "01/02/2025" }, { "DATE 03-04 10:00" } })), at(2025, 3, 4, 10, 0));
    // Equal scores: the first line stays.
    EXPECT_EQ(parser.extractPurchaseDate(
                  lines({ { "01/02/2025" }, { "x" }, { "x" }, { "01/03/2025" }, { "x" }, { "x" }, { "x" } })),
        at(2025, 1, 2, 12, 0));
}

TEST(ParserHeader, ItemsSoldAndPaymentDetails)
{
    ReceiptParser parser;
    EXPECT_EQ(parser.extractExpectedItemCount(lines({ { "ITEMS SOLD 250" }, { "# ITEMS SOLD 12" } })), 12);
    EXPECT_FALSE(parser.extractExpectedItemCount(lines({ { "ITEMS SOLD 0" } })).has_value());
    EXPECT_FALSE(parser.extractExpectedItemCount(lines({ { "ITEMS 3" } })).has_value());

    struct Case {
        std::vector<const char*> texts;
        const char* bill;
        const char* barcode;
        const char* method;
    };
    const Case cases[] = {
        { { "INVOICE NO: 12-345" }, "12-345", "", "" },
        { { "REF: -1234-" }, "1234", "", "" },
        { { "VISA DEBIT" }, "", "", "Visa" },
        { { "Debit cash back" }, "", "", "Debit Card" },
        { { "TC# 1234567890123" }, "1234567890123", "1234567890123", "" },
        // Broken-up digits count only in the lower half of the list.
        { { "1234 5678 9012", "a", "b" }, "", "", "" },
        { { "a", "b", "1234 5678 9012" }, "", "1234 5678 9012", "" },
        // A short identifier goes on to the next pattern.
        { { "ORDER 1-- APPROVAL 778899" }, "778899", "", "" },
    };
    for (const Case& c : cases) {
        QList<ReceiptLine> input;
        for (const char* text : c.texts)
            input.append(ReceiptLine { U(text), QRectF(), 0.9 });
        const PaymentMetadataExtraction p = parser.extractPaymentMetadata(input);
        EXPECT_EQ(p.billNumber.value_or(QString()).toStdString(), c.bill) << c.texts.front();
        EXPECT_EQ(p.paymentBarcode.value_or(QString()).toStdString(), c.barcode) << c.texts.front();
        EXPECT_EQ(p.paymentMethod.value_or(QString()).toStdString(), c.method) << c.texts.front();
    }
}

} // namespace
