#pragma once

#include <QString>
#include <QtGlobal>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A base-10 number with up to 38 significant digits, used for every amount.
//
// Multiplication and division are exact while the result fits 38 digits and round half to even
// beyond; addition and subtraction round half away from zero beyond 38 digits. A result that
// leaves the range (an overflow, a division by zero) is "not a number": it compares unequal to
// everything, itself included, and prints as "NaN". Nothing here traps or throws.
class Decimal {
public:
    static constexpr int kPrecision = 38;

    Decimal() noexcept; // zero
    Decimal(int value) noexcept; // NOLINT: integers convert implicitly, as literals do
    Decimal(std::int64_t value) noexcept; // NOLINT

    // Reads "-12.50", "3", ".5", "1e3" with "." as the point whatever the locale. Surrounding
    // white space, grouping marks, currency symbols and special values are not accepted.
    static std::optional<Decimal> fromString(std::string_view text);
    static std::optional<Decimal> fromString(const QString& text);
    static std::optional<Decimal> fromString(const char* text) { return fromString(std::string_view(text)); }

    static Decimal notANumber() noexcept;

    // The plain form: no exponent, no grouping, a full stop, no trailing zeros after the point,
    // a leading minus ("2.5" for 2.50, "10" for 10.00, "-0.02").
    QString toString() const;
    std::string toStdString() const;
    double toDouble() const;

    bool isZero() const noexcept;
    bool isNegative() const noexcept; // strictly below zero
    bool isNaN() const noexcept;

    Decimal abs() const;
    Decimal operator-() const;

    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b);
    friend Decimal operator*(const Decimal& a, const Decimal& b);
    friend Decimal operator/(const Decimal& a, const Decimal& b);
    Decimal& operator+=(const Decimal& other) { return *this = *this + other; }
    Decimal& operator-=(const Decimal& other) { return *this = *this - other; }
    Decimal& operator*=(const Decimal& other) { return *this = *this * other; }
    Decimal& operator/=(const Decimal& other) { return *this = *this / other; }

    // Numeric comparison: 2.5 == 2.50, -0 == 0.
    friend bool operator==(const Decimal& a, const Decimal& b) noexcept;
    friend std::partial_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept;

    // Consistent with ==.
    std::size_t hash() const;

private:
    // Storage for a decNumber of up to 39 digits; kept opaque so that the decNumber headers
    // (and their DECNUMDIGITS setting) stay inside Decimal.cpp.
    alignas(4) unsigned char m_storage[40];
};

inline std::size_t qHash(const Decimal& value, std::size_t seed = 0) noexcept
{
    return value.hash() ^ (seed * 0x9e3779b97f4a7c15ULL);
}

template <> struct std::hash<Decimal> {
    std::size_t operator()(const Decimal& value) const { return value.hash(); }
};
