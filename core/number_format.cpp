#include "core/number_format.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

// The stream's default form of a double is printf's "%.6g". Values whose decimal exponent lies in
// [-17, 27] are formatted here: one multiplication or division by an exact power of ten brings
// the value to [1e5, 1e6], where it is rounded to six digits. That scaling is one correctly
// rounded operation, so its result is within 2^-34 of the exact product; only when the fraction
// lies too close to one half to decide the rounding (ties included) does snprintf take over. It
// also takes every unusual value: subnormals, huge or tiny magnitudes, NaN, infinities; zeros are
// the one kind written on that path without it.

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

// Entry k: bytes 0 to 2 hold the three digits of k, byte 3 how many of them remain once the
// trailing zeros are dropped (0 for k = 0).
struct digit_triples {
    std::uint32_t entries[1000];
};

constexpr digit_triples make_digit_triples()
{
    digit_triples table{};
    for (std::uint32_t k = 0; k < 1000; ++k) {
        const std::uint32_t shown = k == 0 ? 0 : k % 100 != 0 ? (k % 10 != 0 ? 3 : 2) : 1;
        table.entries[k] = ('0' + k / 100) | ('0' + k / 10 % 10) << 8 | ('0' + k % 10) << 16 | shown << 24;
    }
    return table;
}

constexpr digit_triples digit_triple_table = make_digit_triples();

// Digits are placed in a word by byte position.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "digit words assume little-endian byte order");

// Six digits, given as two triples, gathered into one word so that they are stored in one piece:
// byte k of `digits` is the k-th digit (bytes 6 and 7 are scratch).
struct six_digit_text {
    std::uint64_t digits;
    int significant;   // digits up to the last one that is not zero
};

inline six_digit_text digits_of(std::uint32_t high, std::uint32_t low)
{
    const std::uint32_t high_entry = digit_triple_table.entries[high];
    const std::uint32_t low_entry = digit_triple_table.entries[low];
    const int low_shown = static_cast<int>(low_entry >> 24);
    return {(high_entry & 0xffffffu) | static_cast<std::uint64_t>(low_entry) << 24,
            low_shown != 0 ? 3 + low_shown : static_cast<int>(high_entry >> 24)};
}

// The scaled value's rounding error is at most 2^-34; keep well clear of it.
constexpr double tie_margin = 1.0 / (1u << 30);

// Kept out of line, so that the common path saves no registers for a call.
__attribute__((noinline)) char* format_fallback(char* out, double value)
{
    if (value == 0.0) {
        out[0] = '-';
        const bool negative = std::signbit(value);
        out[negative] = '0';
        return out + 1 + negative;
    }
    return out + std::snprintf(out, max_double_text, "%.6g", value);
}

// The whole conversion, inlined into both entry points below.
inline __attribute__((always_inline)) char* format_one(char* out, double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const std::uint64_t magnitude_bits = bits & 0x7fffffffffffffffull;

    const int binary_exponent = static_cast<int>(magnitude_bits >> 52) - 1023;
    // [2^-56, 2^90) keeps the decimal exponent within [-17, 27]; zero is outside too.
    if (binary_exponent < -56 || binary_exponent > 89) {
        return format_fallback(out, value);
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
    if (std::fabs(distance) > 0.5 - tie_margin) {
        return format_fallback(out, value);
    }
    std::uint64_t shifted_bits;
    std::memcpy(&shifted_bits, &shifted, sizeof shifted_bits);
    std::uint32_t six_digits = static_cast<std::uint32_t>(shifted_bits);
    if (six_digits >= 1000000) {
        six_digits = 100000;
        ++exponent;
    }
    if (six_digits < 100000) {
        return format_fallback(out, value);
    }

    const std::uint32_t high = six_digits / 1000;
    const six_digit_text text = digits_of(high, six_digits - high * 1000);
    const std::uint64_t digits = text.digits;
    const int significant = text.significant;

    char* p = out;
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
    return p;
}

// Rows of coefficients are formatted in batches. Most values lie in [1e-4, 1), shown as "0." and
// up to three zeros before six digits; a first pass over the batch, in vector lanes, finds them
// exactly as format_one would: the decimal exponent is the number of decade starts at or below
// the magnitude, the scaling multiplies by the same exact power of ten, and a rounding too close
// to call, or one that carries into the next decade or falls short of it, leaves the value to
// format_one.
constexpr std::size_t batch_size = 256;

struct common_batch {
    std::int32_t high[batch_size];     // first three digits; 0 when the value is not a common case
    std::int32_t low[batch_size];      // last three digits
    std::int32_t prefix[batch_size];   // length of "0." and the zeros: 1 - decimal exponent
};

__attribute__((target_clones("avx512f", "avx2", "default")))
void find_common_cases(const double* values, std::size_t count, common_batch& batch)
{
    constexpr double two_to_52 = 4503599627370496.0;
    // No branches in the loop, so that it is vectorised: every condition is computed in full.
    for (std::size_t k = 0; k < count; ++k) {
        const double magnitude = std::fabs(values[k]);
        const int zeros = (magnitude < 1e-1) + (magnitude < 1e-2) + (magnitude < 1e-3);
        // 10^(5 - exponent) as a sum of exact terms.
        const double scale = 1e6 + (magnitude < 1e-1 ? 9e6 : 0.0) + (magnitude < 1e-2 ? 9e7 : 0.0) +
                             (magnitude < 1e-3 ? 9e8 : 0.0);
        const double scaled = magnitude * scale;
        const double rounded = (scaled + two_to_52) - two_to_52;
        const bool common = (magnitude >= 1e-4) & (magnitude < 1.0) &
                            (std::fabs(scaled - rounded) <= 0.5 - tie_margin) & (rounded >= 100000.0) &
                            (rounded < 1000000.0);
        const std::int32_t six_digits = static_cast<std::int32_t>(common ? rounded : 0.0);
        const std::int32_t high = six_digits / 1000;
        batch.high[k] = high;
        batch.low[k] = six_digits - high * 1000;
        batch.prefix[k] = 2 + zeros;
    }
}

}  // namespace

char* format_double(char* out, double value)
{
    return format_one(out, value);
}

char* format_tab_separated(char* out, const double* values, std::size_t count)
{
    common_batch batch;
    for (std::size_t first = 0; first < count; first += batch_size) {
        const std::size_t size = count - first < batch_size ? count - first : batch_size;
        find_common_cases(values + first, size, batch);
        for (std::size_t k = 0; k < size; ++k) {
            const double value = values[first + k];
            if (batch.high[k] == 0) {
                out = format_one(out, value);
            } else {
                const six_digit_text text = digits_of(static_cast<std::uint32_t>(batch.high[k]),
                                                      static_cast<std::uint32_t>(batch.low[k]));
                *out = '-';
                out += std::signbit(value);
                std::memcpy(out, "0.000000", 8);
                out += batch.prefix[k];
                std::memcpy(out, &text.digits, 8);
                out += text.significant;
            }
            *out++ = '\t';
        }
    }
    return out;
}

char* format_int(char* out, int value)
{
    std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    *out = '-';
    out += value < 0;
    int length = 1;
    for (std::uint32_t rest = magnitude; rest >= 10; rest /= 10)
        ++length;
    char* const end = out + length;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    return end;
}

void append_int(std::string& out, int value)
{
    char text[max_int_text];
    out.append(text, static_cast<std::size_t>(format_int(text, value) - text));
}
