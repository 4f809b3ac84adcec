#pragma once

// What one parse remembers about the texts it looks at (see ReceiptParser::TextMemoScope). Every
// fact depends on the text alone: all parsers share the same patterns and keyword lists.

#include "Ostrabel/Services/Parsing/ReceiptParser.h"

#include <QList>

#include <unicode/unistr.h>

#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The facts of one text, each worked out when first asked for.
struct TextFacts {
    std::optional<icu::UnicodeString> lowered; // loweredText()
    std::optional<QList<PriceToken>> strictPrices; // extractPrices(text, false)
    std::optional<QList<PriceToken>> relaxedPrices; // extractPrices(text, true)
    std::optional<bool> priceOnly; // isLikelyPriceOnlyLine()
    std::optional<std::optional<icu::UnicodeString>> name; // sanitizeItemName()
    // Label tests of the text taken as a lowered text: which are known, and their answers.
    std::uint32_t labelsKnown = 0;
    std::uint32_t labels = 0;
};

// The label tests that TextFacts::labels remembers, one bit each.
enum class LabelTest : std::uint32_t {
    subtotal = 1u << 0, // containsSubtotalLabel()
    tax = 1u << 1, // isTaxLine()
    tip = 1u << 2, // isTipLine()
    total = 1u << 3, // isTotalLine()
    tender = 1u << 4, // isTenderLine()
    summaryKeyword = 1u << 5, // containsSummaryKeyword()
    nonItem = 1u << 6, // isLikelyNonItemLine()
};

struct ReceiptParser::TextMemoScope::Memo {
    Memo();
    ~Memo();
    Memo(const Memo&) = delete;
    Memo& operator=(const Memo&) = delete;

    // The memo of the innermost scope open on this thread, or null.
    static Memo* current();

    // The facts of a text, a new empty record the first time. The record stays where it is for
    // the life of the memo, whatever is added later.
    TextFacts& factsOf(const icu::UnicodeString& text);

private:
    // A cheap hash over the UTF-16 units, eight bytes at a time.
    static std::uint64_t hashOf(std::u16string_view text);
    static bool equal(std::u16string_view a, std::u16string_view b)
    {
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
    }
    void grow();

    // An open-addressing table of the texts seen, with linear probing; a slot without a record
    // is free. Keys and records live in a pool that is given back at once with the memo.
    struct Slot {
        std::uint64_t hash = 0;
        std::u16string_view key;
        TextFacts* facts = nullptr;
    };
    std::pmr::monotonic_buffer_resource m_pool { 16 * 1024 };
    std::vector<Slot> m_slots; // a power of two of them, at most half taken
    std::size_t m_count = 0;
    // The record asked for last: the same text is often asked about several times in a row.
    const Slot* m_last = nullptr;
};

// The remembered value of one fact of a text within a parse, or `compute()` itself outside one.
template <typename Value, typename Compute>
Value rememberedFact(const icu::UnicodeString& text, std::optional<Value> TextFacts::*fact, Compute&& compute)
{
    ReceiptParser::TextMemoScope::Memo* memo = ReceiptParser::TextMemoScope::Memo::current();
    if (!memo)
        return compute();
    TextFacts& facts = memo->factsOf(text);
    if (!(facts.*fact))
        facts.*fact = compute(); // `facts` still refers to the same record: records never move
    return *(facts.*fact);
}

// The remembered answer of a label test within a parse, or `test()` itself outside one.
template <typename Test> bool rememberedLabelTest(const icu::UnicodeString& lowered, LabelTest which, Test&& test)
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
