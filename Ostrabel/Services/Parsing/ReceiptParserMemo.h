#pragma once

// What one parse remembers about the texts it looks at (see ReceiptParser::TextMemoScope). Every
// fact depends on the text alone: all parsers share the same patterns and keyword lists.

#include "ReceiptParser.h"

#include <QList>

#include <unicode/unistr.h>

#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// The facts of one text, each worked out when first asked for.
struct TextFacts {
    std::optional<icu::UnicodeString> lowered;              // loweredText()
    std::optional<QList<PriceToken>> strictPrices;          // extractPrices(text, false)
    std::optional<QList<PriceToken>> relaxedPrices;         // extractPrices(text, true)
    std::optional<bool> priceOnly;                          // isLikelyPriceOnlyLine()
    std::optional<std::optional<icu::UnicodeString>> name;  // sanitizeItemName()
    // Label tests of the text taken as a lowered text: which are known, and their answers.
    std::uint32_t labelsKnown = 0;
    std::uint32_t labels = 0;
};

// The label tests that TextFacts::labels remembers, one bit each.
enum class LabelTest : std::uint32_t {
    subtotal = 1u << 0,        // containsSubtotalLabel()
    tax = 1u << 1,             // isTaxLine()
    tip = 1u << 2,             // isTipLine()
    total = 1u << 3,           // isTotalLine()
    tender = 1u << 4,          // isTenderLine()
    summaryKeyword = 1u << 5,  // containsSummaryKeyword()
    nonItem = 1u << 6,         // isLikelyNonItemLine()
};

struct ReceiptParser::TextMemoScope::Memo {
    // The memo of the innermost scope open on this thread, or null.
    static Memo* current();

    // The facts of a text, a new empty record the first time. The record stays where it is for
    // the life of the memo, whatever is added later.
    TextFacts& factsOf(const icu::UnicodeString& text);

    // A cheap hash over the UTF-16 units, eight bytes at a time.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view text) const;
    };
    struct Equal {
        using is_transparent = void;
        bool operator()(std::u16string_view a, std::u16string_view b) const
        {
            return a.size() == b.size()
                   && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
        }
    };
    // Keys and records live in one pool that is given back at once with the memo.
    std::pmr::monotonic_buffer_resource pool{64 * 1024};
    std::pmr::unordered_map<std::pmr::u16string, TextFacts, Hash, Equal> facts{&pool};
    // The record asked for last, with its key: the same text is often asked about several times
    // in a row.
    const std::pmr::u16string* lastKey = nullptr;
    TextFacts* lastFacts = nullptr;
};

// The remembered answer of a label test within a parse, or `test()` itself outside one.
template <typename Test>
bool rememberedLabelTest(const icu::UnicodeString& lowered, LabelTest which, Test&& test)
{
    ReceiptParser::TextMemoScope::Memo* memo = ReceiptParser::TextMemoScope::Memo::current();
    if (!memo)
        return test();
    TextFacts& facts = memo->factsOf(lowered);
    const auto bit = static_cast<std::uint32_t>(which);
    if ((facts.labelsKnown & bit) == 0) {
        const bool answer = test();
        // `facts` still refers to the same record: records never move.
        facts.labelsKnown |= bit;
        if (answer)
            facts.labels |= bit;
    }
    return (facts.labels & bit) != 0;
}
