#pragma once

#include <QString>
#include <QUuid>

#include <cstddef>
#include <functional>
#include <optional>

// Texts of the records compare as Unicode strings under canonical equivalence: a composed "é"
// equals "e" followed by a combining acute accent.
namespace text {

QString canonical(const QString& s); // NFC
bool canonicallyEqual(const QString& a, const QString& b);
bool canonicallyEqual(const std::optional<QString>& a, const std::optional<QString>& b);
std::size_t canonicalHash(const QString& s);

// The canonical upper-case 36-character form of a UUID.
QString uuidText(const QUuid& id);

} // namespace text

// Combines hashes; the order of the combined values matters.
inline void hashCombine(std::size_t& seed, std::size_t value)
{
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}
