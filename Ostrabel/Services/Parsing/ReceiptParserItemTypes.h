#pragma once

#include "Ostrabel/Services/Parsing/ReceiptParserTypes.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// Working records of the item readers.

// An item name waiting for its price.
struct PendingItemCandidate {
    icu::UnicodeString name; // the accepted item name
    icu::UnicodeString sourceText; // the text of the line it came from
    double confidence = 0; // that line's confidence
    int sourceIndex = 0; // that line's index
};

// A price waiting for its name.
struct PendingPriceCandidate {
    PriceToken token;
    icu::UnicodeString sourceText;
    double confidence = 0;
    int sourceIndex = 0;
};

// A range of line indexes: `start` included, `end` excluded.
struct LineRange {
    int start = 0;
    int end = 0;

    bool isEmpty() const { return end <= start; }
    friend bool operator==(const LineRange&, const LineRange&) = default;
};

// A fixed list of needles for plain substring searches: whether a text contains any of them, as
// UnicodeString::indexOf would tell for each, found in one pass over the text.
class KeywordSet {
public:
    KeywordSet() = default;
    KeywordSet(std::initializer_list<const char16_t*> needles);
    template <typename List> explicit KeywordSet(const List& needles)
    {
        for (const icu::UnicodeString& needle : needles)
            add(std::u16string(needle.getBuffer(), static_cast<std::size_t>(needle.length())));
    }

    bool foundIn(const icu::UnicodeString& text) const;
    void add(std::u16string needle);

private:
    std::vector<std::u16string> m_needles;
    std::array<std::vector<std::size_t>, 128> m_byFirstUnit; // needles by their first unit, when ASCII
    std::array<std::uint64_t, 2> m_firstUnits {}; // which ASCII units start a needle
    std::vector<std::size_t> m_others; // the rest, searched one by one
};

// The fixed patterns of the item readers, compiled once per parser. A pattern that fails to
// compile stays null and finds nothing.
struct ItemPatterns {
    using Pattern = std::unique_ptr<icu::RegexPattern>;

    template <typename NonItemList, typename HeaderNoiseList>
    ItemPatterns(const NonItemList& nonItemKeywords, const HeaderNoiseList& headerNoiseKeywords)
        : ItemPatterns()
    {
        nonItems = KeywordSet(nonItemKeywords);
        headerNoise = KeywordSet(headerNoiseKeywords);
    }
    ItemPatterns();
    ~ItemPatterns();
    ItemPatterns(const ItemPatterns&) = delete;
    ItemPatterns& operator=(const ItemPatterns&) = delete;

    // Names
    Pattern anyAmount; // an amount anywhere
    Pattern storeAndTrailNumbers; // "ST 12 … TR 34", case-insensitive
    Pattern registerCode; // "OP# 1234" and the like, case-insensitive
    Pattern longDigitRun; // a word of eight or more digits
    Pattern trailingAmount; // an amount at the very end, after white space
    Pattern registerLine; // "st# 12", "op# 3" in a lowered text
    Pattern leadingSmallQuantity; // '2 BANANAS'

    // Tables
    Pattern leadingQuantity; // up to three digits at the start
    Pattern leadingQuantityPrefix; // those digits with the blanks after them
    Pattern trailingRowAmount; // an amount at the end, blanks allowed after it
    Pattern bareQuantity; // a line of nothing but up to three digits
    Pattern standaloneInteger; // exactly one to three digits

    // The parser's keyword lists, for quick searches.
    KeywordSet nonItems;
    KeywordSet headerNoise;
};
