#pragma once

#include <QString>

#include <array>
#include <optional>
#include <utility>
#include <vector>

// Enumerations with text raw values. Each enumeration specialises RawValues<E> with its cases,
// in declared order, and their raw values.
template <class E> struct RawValues;

template <class E> QString rawValue(E value)
{
    for (const auto& [c, raw] : RawValues<E>::cases) {
        if (c == value)
            return QString::fromLatin1(raw);
    }
    return {};
}

// Exact, case-sensitive: any other text gives no value.
template <class E> std::optional<E> fromRawValue(const QString& raw)
{
    for (const auto& [c, text] : RawValues<E>::cases) {
        if (raw == QLatin1String(text))
            return c;
    }
    return std::nullopt;
}

template <class E> std::vector<E> allCases()
{
    std::vector<E> out;
    for (const auto& entry : RawValues<E>::cases)
        out.push_back(entry.first);
    return out;
}
