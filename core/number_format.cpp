#include "core/number_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

// The stream's default form of a double is printf's "%.6g". Values whose decimal exponent lies in
// [-17, 27] are formatted here: one multiplication or division by an exact power of ten brings
// the value to [1e5, 1e6], where it is rounded to six digits. That scaling is one correctly
// rounded operation, so its result is within 2^-33 of the exact product; only when the fraction
// lies too close to one half to decide the rounding (ties included) does snprintf take over; it
// also takes every unusual value: subnormals, huge or tiny magnitudes, NaN, infinities.

namespace {

constexpr double exact_powers_of_ten[23] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};

constexpr int lowest_fast_exponent = -17;  // 5 - X and X - 5 stay within the exact powers

// Nearest doubles to 10^X for X = -17 .. 28: only pick the decimal exponent, which the rounding
// step corrects when a value falls between a power and its nearest double.
constexpr double decade_starts[46] = {
    1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6,
    1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,   1e2,   1e3,  1e4,  1e5,  1e6,
    1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,  1e14,  1e15, 1e16, 1e17, 1e18,
    1e19,  1e20,  1e21,  1e22,  1e23,  1e24,  1e25,  1e26,  1e27, 1e28,
};

// The scaled value's rounding error is at most 2^-33; keep well clear of it.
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
    const int biased_exponent = static_cast<int>((bits >> 52) & 0x7ff);

    if ((bits << 1) == 0) {
        out.append(negative ? "-0" : "0");
        return;
    }
    const int binary_exponent = biased_exponent - 1023;
    // [2^-56, 2^90) keeps the decimal exponent within [-17, 27].
    if (binary_exponent < -56 || binary_exponent > 89) {
        append_fallback(out, value);
        return;
    }

    const double magnitude = negative ? -value : value;
    // floor(binary_exponent * log10(2)); the decimal exponent is this or one more.
    int exponent = (binary_exponent * 78913) >> 18;
    if (magnitude >= decade_starts[exponent + 1 - lowest_fast_exponent])
        ++exponent;

    const double scaled = exponent <= 5 ? magnitude * exact_powers_of_ten[5 - exponent]
                                        : magnitude / exact_powers_of_ten[exponent - 5];
    const std::int64_t whole = static_cast<std::int64_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);
    if (fraction > 0.5 - tie_margin && fraction < 0.5 + tie_margin) {
        append_fallback(out, value);
        return;
    }
    std::int64_t digits_value = whole + (fraction > 0.5 ? 1 : 0);
    if (digits_value >= 1000000) {
        digits_value = 100000;
        ++exponent;
    }
    if (digits_value < 100000) {
        append_fallback(out, value);
        return;
    }

    char digits[6];
    std::uint32_t rest = static_cast<std::uint32_t>(digits_value);
    for (int k = 5; k >= 0; --k) {
        digits[k] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    int significant = 6;
    while (digits[significant - 1] == '0')
        --significant;

    char text[24];
    char* p = text;
    if (negative)
        *p++ = '-';
    if (exponent >= 0 && exponent < 6) {
        const int integer_digits = exponent + 1;
        std::memcpy(p, digits, static_cast<std::size_t>(integer_digits));
        p += integer_digits;
        if (significant > integer_digits) {
            *p++ = '.';
            std::memcpy(p, digits + integer_digits, static_cast<std::size_t>(significant - integer_digits));
            p += significant - integer_digits;
        }
    } else if (exponent < 0 && exponent >= -4) {
        *p++ = '0';
        *p++ = '.';
        for (int k = exponent + 1; k < 0; ++k)
            *p++ = '0';
        std::memcpy(p, digits, static_cast<std::size_t>(significant));
        p += significant;
    } else {
        *p++ = digits[0];
        if (significant > 1) {
            *p++ = '.';
            std::memcpy(p, digits + 1, static_cast<std::size_t>(significant - 1));
            p += significant - 1;
        }
        *p++ = 'e';
        int shown = exponent;
        if (shown < 0) {
            *p++ = '-';
            shown = -shown;
        } else {
            *p++ = '+';
        }
        *p++ = static_cast<char>('0' + shown / 10);
        *p++ = static_cast<char>('0' + shown % 10);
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
