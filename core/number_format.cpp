#include "core/number_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

// The stream's default form of a double is printf's "%.6g". Values whose decimal exponent lies in
// [-17, 27] are formatted here: one multiplication or division by an exact power of ten brings
// the value to [1e5, 1e6], where it is rounded to six digits. That scaling is one correctly
// rounded operation, so its result is within 2^-34 of the exact product; only when the fraction
// lies too close to one half to decide the rounding (ties included) does snprintf take over. It
// also takes every unusual value: subnormals, huge or tiny magnitudes, NaN, infinities.

namespace {

constexpr double exact_powers_of_ten[23] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};

constexpr int lowest_fast_exponent = -17;  // 5 - X and X - 5 stay within the exact powers

// Nearest doubles to 10^X for X = -17 .. 28: they only pick the decimal exponent, which the
// rounding step corrects when a value falls between a power and its nearest double.
constexpr double decade_starts[46] = {
    1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6,
    1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,   1e2,   1e3,  1e4,  1e5,  1e6,
    1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,  1e14,  1e15, 1e16, 1e17, 1e18,
    1e19,  1e20,  1e21,  1e22,  1e23,  1e24,  1e25,  1e26,  1e27, 1e28,
};

constexpr char digit_pairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Digits are placed in a word by byte position.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "digit words assume little-endian byte order");

// The scaled value's rounding error is at most 2^-34; keep well clear of it.
constexpr double tie_margin = 1.0 / (1u << 30);

void append_fallback(std::string& out, double value)
{
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%.6g", value);
    out.append(text, static_cast<std::size_t>(length));
}

}  // namespace

void append_double(std::string& out, double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const std::uint64_t magnitude_bits = bits & 0x7fffffffffffffffull;

    if (magnitude_bits == 0) {
        out.append(negative ? "-0" : "0");
        return;
    }
    const int binary_exponent = static_cast<int>(magnitude_bits >> 52) - 1023;
    // [2^-56, 2^90) keeps the decimal exponent within [-17, 27].
    if (binary_exponent < -56 || binary_exponent > 89) {
        append_fallback(out, value);
        return;
    }

    double magnitude;
    std::memcpy(&magnitude, &magnitude_bits, sizeof magnitude);
    // floor(binary_exponent * log10(2)); the decimal exponent is this or one more.
    int exponent = (binary_exponent * 78913) >> 18;
    exponent += magnitude >= decade_starts[exponent + 1 - lowest_fast_exponent];

    const double scaled = exponent <= 5 ? magnitude * exact_powers_of_ten[5 - exponent]
                                        : magnitude / exact_powers_of_ten[exponent - 5];
    // Adding 2^52 rounds to an integer that lands in the low bits of the sum.
    constexpr double two_to_52 = 4503599627370496.0;
    const double shifted = scaled + two_to_52;
    const double distance = scaled - (shifted - two_to_52);
    if (distance > 0.5 - tie_margin || distance < -0.5 + tie_margin) {
        append_fallback(out, value);
        return;
    }
    std::uint64_t shifted_bits;
    std::memcpy(&shifted_bits, &shifted, sizeof shifted_bits);
    std::uint32_t six_digits = static_cast<std::uint32_t>(shifted_bits);
    if (six_digits >= 1000000) {
        six_digits = 100000;
        ++exponent;
    }
    if (six_digits < 100000) {
        append_fallback(out, value);
        return;
    }

    // Three pairs of digits, computed side by side and gathered into one word so that the
    // digits are stored in one piece.
    const std::uint32_t high = six_digits / 10000;
    const std::uint32_t hundreds = six_digits / 100;
    const std::uint32_t middle = hundreds - high * 100;
    const std::uint32_t low = six_digits - hundreds * 100;
    std::uint16_t pair_high, pair_middle, pair_low;
    std::memcpy(&pair_high, digit_pairs + 2 * high, 2);
    std::memcpy(&pair_middle, digit_pairs + 2 * middle, 2);
    std::memcpy(&pair_low, digit_pairs + 2 * low, 2);
    // Byte k of `digits` is the k-th digit.
    const std::uint64_t digits = static_cast<std::uint64_t>(pair_high) | static_cast<std::uint64_t>(pair_middle) << 16 |
                                 static_cast<std::uint64_t>(pair_low) << 32;
    int significant;
    if (low != 0)
        significant = 6 - (low % 10 == 0);
    else if (middle != 0)
        significant = 4 - (middle % 10 == 0);
    else
        significant = 2 - (high % 10 == 0);

    char text[40];
    char* p = text;
    // Without a branch: the sign of coefficients is as good as random.
    *p = '-';
    p += negative;
    if (exponent < 0 && exponent >= -4) {
        // "0.", -exponent - 1 zeros, then the digits.
        std::memcpy(p, "0.000000", 8);
        p += 1 - exponent;
        std::memcpy(p, &digits, 8);
        p += significant;
    } else if (exponent >= 0 && exponent < 6) {
        const int integer_digits = exponent + 1;
        std::memcpy(p, &digits, 8);
        if (significant > integer_digits) {
            const std::uint64_t fraction_digits = digits >> (8 * integer_digits);
            p[integer_digits] = '.';
            std::memcpy(p + integer_digits + 1, &fraction_digits, 8);
            p += significant + 1;
        } else {
            p += integer_digits;
        }
    } else {
        const std::uint64_t fraction_digits = digits >> 8;
        p[0] = static_cast<char>(digits & 0xff);
        p[1] = '.';
        std::memcpy(p + 2, &fraction_digits, 8);
        p += significant > 1 ? significant + 1 : 1;
        const int shown = exponent < 0 ? -exponent : exponent;
        p[0] = 'e';
        p[1] = exponent < 0 ? '-' : '+';
        std::memcpy(p + 2, digit_pairs + 2 * shown, 2);
        p += 4;
    }
    out.append(text, static_cast<std::size_t>(p - text));
}

void append_int(std::string& out, int value)
{
    char text[12];
    char* end = text + sizeof text;
    char* p = end;
    std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--p = '-';
    out.append(p, static_cast<std::size_t>(end - p));
}
