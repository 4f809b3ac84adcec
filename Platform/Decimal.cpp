/*
 * Implements decimal arithmetic on the decNumber library, whose number struct lies directly in the
 * bytes of m_storage. Each arithmetic operator makes its own context, writes into a fresh Decimal
 * and passes the result through settle, so an infinity leaves as NaN. Errors raise no signal: they
 * show as NaN, or as no value when parsing. Equality, order and hash go by numeric value, so 1.0
 * and 1.00 are the same.
 */
#include "Platform/Decimal.h"

#define DECNUMDIGITS 39
extern "C" {
#include <decContext.h>
#include <decNumber.h>
}

#include <cmath>
#include <cstring>
#include <functional>

// num() reads the raw storage as a decNumber, so a struct that outgrows it has to stop the build
// instead of overrunning memory.
static_assert(sizeof(decNumber) <= 40, "Decimal storage too small for decNumber");
static_assert(alignof(decNumber) <= 4, "Decimal storage alignment too small for decNumber");

namespace {

decNumber* num(unsigned char* storage)
{
    return reinterpret_cast<decNumber*>(storage);
}
const decNumber* num(const unsigned char* storage)
{
    return reinterpret_cast<const decNumber*>(storage);
}

// decNumber limits the exponent of the first digit, not the last: 38 digits with exponent 127
// reach 127 + 38 - 1 = 164, hence the form of emax.
decContext makeContext(rounding mode)
{
    decContext ctx;
    decContextDefault(&ctx, DEC_INIT_BASE);
    // DEC_INIT_BASE switches traps on, and a trapped error such as a division by zero would raise
    // SIGFPE.
    ctx.traps = 0;
    ctx.digits = Decimal::kPrecision;
    // A 38-digit integer significand with a power-of-ten exponent from -128 to 127.
    ctx.emax = 127 + Decimal::kPrecision - 1;
    ctx.emin = -128;
    ctx.clamp = 0;
    ctx.round = mode;
    return ctx;
}

// Infinities only come from overflow or division by zero; they read as "not a number".
void settle(decNumber* n)
{
    if (decNumberIsInfinite(n)) {
        // Zeroing first clears sign, digits and exponent, so that only the NaN bit remains.
        decNumberZero(n);
        n->bits = DECNAN;
    }
}

} // namespace

Decimal::Decimal() noexcept
{
    // decNumberZero does not touch the whole digit array; this gives the remaining bytes a defined
    // value.
    std::memset(m_storage, 0, sizeof m_storage);
    decNumberZero(num(m_storage));
}

Decimal::Decimal(int value) noexcept
    : Decimal(static_cast<std::int64_t>(value))
{
}

Decimal::Decimal(std::int64_t value) noexcept
    : Decimal()
{
    // Goes through text because decNumber's own integer conversions take 32 bits. An int64 has at
    // most 19 digits, so nothing is rounded.
    const std::string text = std::to_string(value);
    decContext ctx = makeContext(DEC_ROUND_HALF_EVEN);
    decNumberFromString(num(m_storage), text.c_str(), &ctx);
}

Decimal Decimal::notANumber() noexcept
{
    Decimal d;
    num(d.m_storage)->bits = DECNAN;
    return d;
}

std::optional<Decimal> Decimal::fromString(std::string_view text)
{
    // Validate the shape ourselves: decNumber would also take "Inf", "NaN" and the like.
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
        ++i;
        ++digits;
    }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            ++i;
            ++digits;
        }
    }
    // Digits count on both sides of the point: "5." and ".5" pass, while "." and an empty text do
    // not.
    if (digits == 0)
        return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        std::size_t expDigits = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0 || expDigits > 6)
            return std::nullopt;
    }
    if (i != n)
        return std::nullopt;

    Decimal d;
    decContext ctx = makeContext(DEC_ROUND_HALF_EVEN);
    // decNumberFromString reads up to a NUL, which a string_view need not have.
    const std::string copy(text);
    // Digits beyond the 38th are rounded half to even. "1e200" has a valid shape but overflows to
    // infinity and is refused below; "1e-200" underflows to zero and is accepted.
    decNumberFromString(num(d.m_storage), copy.c_str(), &ctx);
    if (decNumberIsInfinite(num(d.m_storage)) || decNumberIsNaN(num(d.m_storage)))
        return std::nullopt;
    return d;
}

std::optional<Decimal> Decimal::fromString(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    // The temporary byte array lives until the call returns, as long as the view needs it. With
    // ASCII alone, text.size() is also its length in bytes.
    return fromString(std::string_view(text.toLatin1().constData(), static_cast<std::size_t>(text.size())));
}

std::string Decimal::toStdString() const
{
    const decNumber* self = num(m_storage);
    if (decNumberIsNaN(self) || decNumberIsInfinite(self))
        return "NaN";
    // Covers zeros of any sign or exponent, so -0.00 prints as "0".
    if (decNumberIsZero(self))
        return "0";

    decNumber reduced;
    decContext ctx = makeContext(DEC_ROUND_HALF_EVEN);
    ctx.digits = DECNUMDIGITS;
    // Strips trailing zeros: 1.500, held as 1500E-3, becomes 15E-1, and 100 becomes 1E+2. At 39
    // digits of precision nothing is rounded here.
    decNumberReduce(&reduced, self, &ctx);

    uint8_t bcd[DECNUMDIGITS];
    decNumberGetBCD(&reduced, bcd);
    std::string coefficient;
    coefficient.reserve(static_cast<std::size_t>(reduced.digits));
    for (int k = 0; k < reduced.digits; ++k)
        coefficient.push_back(static_cast<char>('0' + bcd[k]));

    std::string out;
    if (decNumberIsNegative(&reduced))
        out.push_back('-');
    const int exponent = reduced.exponent;
    if (exponent >= 0) {
        out += coefficient;
        out.append(static_cast<std::size_t>(exponent), '0');
    } else {
        const int fraction = -exponent;
        // The number of digits before the point. 12.5 is "125" with exponent -1, so whole is 2.
        // 0.05 is "5" with exponent -2, so whole is -1 and one zero goes between "0." and the 5.
        const int whole = static_cast<int>(coefficient.size()) - fraction;
        if (whole > 0) {
            out.append(coefficient, 0, static_cast<std::size_t>(whole));
            out.push_back('.');
            out.append(coefficient, static_cast<std::size_t>(whole), std::string::npos);
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-whole), '0');
            out += coefficient;
        }
    }
    return out;
}

QString Decimal::toString() const
{
    return QString::fromStdString(toStdString());
}

double Decimal::toDouble() const
{
    const decNumber* self = num(m_storage);
    if (decNumberIsNaN(self))
        return std::nan("");
    // decNumberToString may need 14 characters beyond the digits, for sign, point, exponent and
    // the closing NUL.
    char buffer[DECNUMDIGITS + 14];
    decNumberToString(self, buffer);
    return std::strtod(buffer, nullptr);
}

bool Decimal::isZero() const noexcept
{
    const decNumber* self = num(m_storage);
    return !decNumberIsNaN(self) && decNumberIsZero(self);
}

bool Decimal::isNegative() const noexcept
{
    const decNumber* self = num(m_storage);
    // Negating zero sets its sign bit, yet such a zero does not count as negative here.
    return !decNumberIsNaN(self) && !decNumberIsZero(self) && decNumberIsNegative(self);
}

bool Decimal::isNaN() const noexcept
{
    return decNumberIsNaN(num(m_storage));
}

Decimal Decimal::abs() const
{
    Decimal r;
    decContext ctx = makeContext(DEC_ROUND_HALF_EVEN);
    // Copies without rounding, so no context takes part; NaN stays NaN.
    decNumberCopyAbs(num(r.m_storage), num(m_storage));
    (void)ctx;
    return r;
}

Decimal Decimal::operator-() const
{
    Decimal r;
    decNumberCopyNegate(num(r.m_storage), num(m_storage));
    return r;
}

Decimal operator+(const Decimal& a, const Decimal& b)
{
    Decimal r;
    // Sums and differences round ties away from zero, products and quotients to even. It matters
    // only beyond 38 digits: 1e37 + 0.5 gives 1e37 + 1 here, where half-even would give 1e37.
    decContext ctx = makeContext(DEC_ROUND_HALF_UP);
    decNumberAdd(num(r.m_storage), num(a.m_storage), num(b.m_storage), &ctx);
    settle(num(r.m_storage));
    return r;
}

Decimal operator-(const Decimal& a, const Decimal& b)
{
    Decimal r;
    decContext ctx = makeContext(DEC_ROUND_HALF_UP);
    decNumberSubtract(num(r.m_storage), num(a.m_storage), num(b.m_storage), &ctx);
    settle(num(r.m_storage));
    return r;
}

Decimal operator*(const Decimal& a, const Decimal& b)
{
    Decimal r;
    decContext ctx = makeContext(DEC_ROUND_HALF_EVEN);
    decNumberMultiply(num(r.m_storage), num(a.m_storage), num(b.m_storage), &ctx);
    settle(num(r.m_storage));
    return r;
}

Decimal operator/(const Decimal& a, const Decimal& b)
{
    Decimal r;
    decContext ctx = makeContext(DEC_ROUND_HALF_EVEN);
    // 1/3 gives 38 threes. 1/0 gives an infinity, which settle turns into NaN.
    decNumberDivide(num(r.m_storage), num(a.m_storage), num(b.m_storage), &ctx);
    settle(num(r.m_storage));
    return r;
}

bool operator==(const Decimal& a, const Decimal& b) noexcept
{
    // NaN is unordered, so it is not equal even to itself.
    return (a <=> b) == std::partial_ordering::equivalent;
}

std::partial_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept
{
    if (a.isNaN() || b.isNaN())
        return std::partial_ordering::unordered;
    decNumber result;
    decContext ctx = makeContext(DEC_ROUND_HALF_EVEN);
    // The result is itself a number, -1, 0 or 1, and is read by its zero and sign tests.
    decNumberCompare(&result, num(a.m_storage), num(b.m_storage), &ctx);
    if (decNumberIsZero(&result))
        return std::partial_ordering::equivalent;
    return decNumberIsNegative(&result) ? std::partial_ordering::less : std::partial_ordering::greater;
}

// All NaN values share one hash although they never compare equal.
std::size_t Decimal::hash() const
{
    // The plain form is canonical: equal values print alike.
    return std::hash<std::string> {}(toStdString());
}
