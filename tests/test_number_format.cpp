// format_double and format_tab_separated must give exactly the text of
// `std::ostream << double` with default settings; format_int and append_int that of an int.

#include "core/number_format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Copies the 64 bits into a double with memcpy, which keeps the bits exactly as given. This lets
// the tests build any pattern, including NaN payloads and subnormals.
double from_bits(std::uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// strtod rounds the decimal text to the nearest double, and no error is checked. Text beyond the
// double range gives zero or infinity, which the powers-of-ten loop uses at both ends.
double parse(const std::string& text)
{
    return std::strtod(text.c_str(), nullptr);
}

// The value and `steps` doubles on each side of it.
void push_with_neighbours(std::vector<double>& values, double centre, int steps)
{
    // Pushes 1 + 2 * steps values: the centre, then each step outwards in pairs. With steps 3 that
    // is 7 values. At DBL_MAX the upward step reaches infinity, and past infinity nextafter stays
    // there.
    values.push_back(centre);
    double up = centre;
    double down = centre;
    for (int k = 0; k < steps; ++k) {
        up = std::nextafter(up, std::numeric_limits<double>::infinity());
        down = std::nextafter(down, -std::numeric_limits<double>::infinity());
        values.push_back(up);
        values.push_back(down);
    }
}

void push_both_signs(std::vector<double>& values, double magnitude)
{
    values.push_back(magnitude);
    values.push_back(-magnitude);
}

// The text of one value through each entry point, as `which` names them in failures.
std::string formatted(int which, double value)
{
    // Index 0 formats with format_double into a room of max_double_text bytes. Index 1 formats
    // with format_tab_separated into a room of tab_separated_room(1) bytes. Each room has 8 guard
    // bytes after it, so both results compare with the bare stream text of one value.
    std::string text;
    if (which == 0) {
        // Guard bytes after the room must stay untouched.
        char room[max_double_text + 8];
        // '#' in every byte, so any write past the room shows in the guard.
        std::memset(room, '#', sizeof room);
        char* end = format_double(room, value);
        EXPECT_EQ(std::string(room + max_double_text, 8), "########");
        // Only the returned end pointer bounds the text, so a terminating NUL is neither needed
        // nor checked.
        text.assign(room, end);
    } else {
        char room[tab_separated_room(1) + 8];
        std::memset(room, '#', sizeof room);
        char* end = format_tab_separated(room, &value, 1);
        EXPECT_EQ(std::string(room + tab_separated_room(1), 8), "########");
        text.assign(room, end);
        // The TAB that format_tab_separated puts after each value is dropped. A text without one
        // is compared as it is.
        if (!text.empty() && text.back() == '\t')
            text.pop_back();
    }
    return text;
}

// Indexed by `which`, the same index that formatted takes.
const char* const entry_point_names[2] = {"format_double", "format_tab_separated"};

// Formats all values through one stream and through each entry point (format_tab_separated on
// the whole list at once), TAB after each, and reports the first value whose texts differ.
void expect_same_as_stream(const std::vector<double>& values)
{
    // The whole list is compared as one string first, since a per-value search runs only when the
    // whole texts differ.
    std::ostringstream stream;
    std::string texts[2];
    for (double value : values) {
        stream << value << '\t';
        // No guard bytes here. Overruns by format_double are caught when formatted runs on a value
        // that differs.
        char room[max_double_text];
        texts[0].append(room, format_double(room, value));
        texts[0] += '\t';
    }
    // The room for all the values, plus 8 '#' guard bytes checked after the call.
    std::vector<char> batch(tab_separated_room(values.size()) + 8, '#');
    char* batch_end = format_tab_separated(batch.data(), values.data(), values.size());
    texts[1].assign(batch.data(), batch_end);
    EXPECT_EQ(std::string(batch.end() - 8, batch.end()), "########") << "format_tab_separated wrote past its room";

    const std::string expected = stream.str();
    for (int which = 0; which < 2; ++which) {
        if (texts[which] == expected)
            continue;
        // The whole texts can differ while each value alone matches. That happens if a separator
        // differs, or if a call formats differently after earlier ones; the last failure reports
        // that case.
        bool found = false;
        for (double value : values) {
            std::ostringstream one;
            one << value;
            const std::string text = formatted(which, value);
            if (one.str() != text) {
                char hex[64];
                // %a prints the exact bits in hexadecimal, so the failing double can be rebuilt
                // from the message.
                std::snprintf(hex, sizeof hex, "%a", value);
                ADD_FAILURE() << "value " << hex << ": stream \"" << one.str() << "\", " << entry_point_names[which]
                              << " \"" << text << "\"";
                found = true;
                break;
            }
        }
        if (!found)
            ADD_FAILURE() << entry_point_names[which] << ": texts differ but no single value does";
    }
}

}  // namespace

TEST(number_format, hand_worked_texts)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct case_row {
        double value;
        const char* text;
    };
    const case_row cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {1.0, "1"},
        {-1.0, "-1"},
        {0.5, "0.5"},
        {-0.25, "-0.25"},
        {0.1, "0.1"},
        {0.123456, "0.123456"},
        {0.1234567, "0.123457"},
        {-0.99999949, "-0.999999"},
        {0.99999951, "1"},
        {0.0001, "0.0001"},
        {0.00012345678, "0.000123457"},
        {0.000099999951, "0.0001"},
        {0.00001, "1e-05"},
        {-0.000012345678, "-1.23457e-05"},
        {1.5e-10, "1.5e-10"},
        {123456.0, "123456"},
        {999999.0, "999999"},
        {999999.5, "1e+06"},
        {1000000.0, "1e+06"},
        {1234567.0, "1.23457e+06"},
        {1e22, "1e+22"},
        {1e100, "1e+100"},
        {-2.5e-300, "-2.5e-300"},
        {1.015625, "1.01562"},   // exact tie, even digit kept
        {1.046875, "1.04688"},   // exact tie, rounded up to the even digit
        {nan, "nan"},
        {-nan, "-nan"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    // Each row goes through both entry points, and the failure names the one that differed.
    for (const case_row& row : cases) {
        for (int which = 0; which < 2; ++which)
            EXPECT_EQ(formatted(which, row.value), row.text) << entry_point_names[which];
    }
}

TEST(number_format, special_values_match_stream)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> values = {0.0, -0.0, nan, -nan, inf, -inf, DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_MIN,
                                  DBL_TRUE_MIN, -DBL_TRUE_MIN, std::nextafter(DBL_MIN, 0.0)};
    // NaN payloads and signalling patterns print the same as the plain ones.
    values.push_back(from_bits(0x7ff0000000000001ull));
    values.push_back(from_bits(0xfff0000000000001ull));
    values.push_back(from_bits(0x7fffffffffffffffull));
    values.push_back(from_bits(0xffffffffffffffffull));
    // volatile keeps the compiler from folding 0/0. The NaN then comes from the processor at run
    // time, and its sign bit may differ from quiet_NaN's.
    volatile double zero = 0.0;
    values.push_back(zero / zero);
    expect_same_as_stream(values);
}

TEST(number_format, random_bit_patterns_match_stream)
{
    // A fixed seed, so a failing value comes back on every run.
    std::mt19937_64 random(20240611);
    std::vector<double> values;
    for (int k = 0; k < 2000000; ++k)
        values.push_back(from_bits(random()));
    expect_same_as_stream(values);
}

TEST(number_format, random_correlations_match_stream)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> coefficient(-1.0, 1.0);
    std::vector<double> values;
    for (int k = 0; k < 2000000; ++k)
        values.push_back(coefficient(random));
    // Short decimals, as coefficients of small integer data tend to be.
    for (int k = -10000; k <= 10000; ++k)
        values.push_back(k / 10000.0);
    // 1/k and -1/(7k) give repeating decimals that fill all six digits.
    for (int k = 1; k <= 1000; ++k) {
        values.push_back(1.0 / k);
        values.push_back(-1.0 / (k * 7.0));
    }
    expect_same_as_stream(values);
}

TEST(number_format, random_magnitudes_around_fast_range_match_stream)
{
    // Binary exponents from below 2^-56 to above 2^90, where the formatter changes method.
    std::mt19937_64 random(99);
    std::uniform_int_distribution<int> binary_exponent(-70, 100);
    std::vector<double> values;
    for (int k = 0; k < 1000000; ++k) {
        // The low 52 bits are the mantissa field. The exponent field is the drawn binary exponent
        // plus the bias 1023, so a draw of 0 gives a value in [1, 2), and the range reaches from
        // 2^-70 to just under 2^101.
        const std::uint64_t mantissa = random() & 0x000fffffffffffffull;
        const std::uint64_t exponent = static_cast<std::uint64_t>(binary_exponent(random) + 1023);
        const std::uint64_t sign = (random() & 1) << 63;
        values.push_back(from_bits(sign | (exponent << 52) | mantissa));
    }
    expect_same_as_stream(values);
}

TEST(number_format, decimal_rounding_ties_match_stream)
{
    std::vector<double> values;
    // Doubles nearest to seven-digit decimals ending in 5, and their neighbours.
    const char* named[] = {"0.1234565", "9.999995e-5", "0.9999995", "0.00099999995", "9.999995",
                           "99999.95",  "999999.5",    "0.0001234565", "1.000005", "0.1000005"};
    for (const char* text : named) {
        push_with_neighbours(values, parse(text), 3);
        push_with_neighbours(values, -parse(text), 3);
    }
    std::mt19937_64 random(5);
    std::uniform_int_distribution<int> leading(100000, 999999);
    std::uniform_int_distribution<int> exponent(-22, 32);
    char text[64];
    for (int k = 0; k < 150000; ++k) {
        // Six random digits, then 5, make a seven-digit decimal. The scale is shifted by -6, so a
        // draw of 123456 with exponent 0 reads as 1.234565. Exponents -22 to 32 then cover about
        // 1e-22 to 1e33.
        std::snprintf(text, sizeof text, "%d5e%d", leading(random), exponent(random) - 6);
        push_with_neighbours(values, parse(text), 2);
    }
    // Just below a power of ten the rounding carries into the next decade.
    for (int x = -30; x <= 35; ++x) {
        // Rounded to six digits this becomes 10.0000 times 10^x, so it must print as 1e(x+1).
        std::snprintf(text, sizeof text, "9.999995e%d", x);
        push_with_neighbours(values, parse(text), 3);
    }
    // Exact binary ties: m / 2^k has a last decimal digit 5 that %g must round to even.
    std::uniform_int_distribution<std::int64_t> numerator(1, 1 << 24);
    // The numerator fits in 53 bits and ldexp only changes the exponent, so every value is exact.
    std::uniform_int_distribution<int> shift(0, 40);
    for (int k = 0; k < 300000; ++k)
        push_both_signs(values, std::ldexp(static_cast<double>(numerator(random)), -shift(random)));
    expect_same_as_stream(values);
}

TEST(number_format, powers_of_ten_and_two_match_stream)
{
    std::vector<double> values;
    char text[32];
    // 1e-325 reads as zero and 1e309 as infinity. The walk therefore also covers the neighbours of
    // zero and of infinity.
    for (int x = -325; x <= 309; ++x) {
        std::snprintf(text, sizeof text, "1e%d", x);
        push_with_neighbours(values, parse(text), 3);
        push_with_neighbours(values, -parse(text), 1);
    }
    // 2^-1075 lies halfway between 0 and the smallest subnormal and rounds to even, which is 0.
    // 2^1024 overflows to infinity.
    for (int e = -1075; e <= 1024; ++e)
        push_with_neighbours(values, std::ldexp(1.0, e), 1);
    expect_same_as_stream(values);
}

TEST(number_format, subnormals_match_stream)
{
    std::mt19937_64 random(3);
    std::vector<double> values;
    for (int k = 0; k < 200000; ++k) {
        // A zero exponent field makes each value a subnormal or a zero.
        const std::uint64_t mantissa = random() & 0x000fffffffffffffull;
        const std::uint64_t sign = (random() & 1) << 63;
        values.push_back(from_bits(sign | mantissa));
    }
    // k times the smallest subnormal is exact, since every subnormal is a whole multiple of it.
    for (int k = 1; k <= 100; ++k)
        push_both_signs(values, k * DBL_TRUE_MIN);
    expect_same_as_stream(values);
}

TEST(number_format, integers_match_stream)
{
    std::vector<int> values = {0, 1, -1, INT_MAX, INT_MIN, INT_MIN + 1};
    // Both sides of every change in the digit count.
    for (int power = 10; power <= 1000000000; power *= 10) {
        for (int value : {power - 1, power, power + 1}) {
            values.push_back(value);
            values.push_back(-value);
        }
        if (power > INT_MAX / 10)
            break;
    }
    std::mt19937 random(11);
    for (int k = 0; k < 100000; ++k)
        values.push_back(static_cast<int>(random()));
    std::ostringstream stream;
    // Both strings start with "x", so append_int is checked appending to text that already holds
    // something.
    std::string fast = "x";
    std::string raw = "x";
    stream << 'x';
    for (int value : values) {
        stream << value << ' ';
        append_int(fast, value);
        fast += ' ';
        char room[max_int_text + 8];
        std::memset(room, '#', sizeof room);
        char* end = format_int(room, value);
        // ASSERT stops at the first overrun, since later texts would be of no use after memory
        // past the room has been written.
        ASSERT_EQ(std::string(room + max_int_text, 8), "########") << value;
        raw.append(room, end);
        raw += ' ';
    }
    EXPECT_EQ(fast, stream.str());
    EXPECT_EQ(raw, stream.str());
    // INT_MIN on its own into an empty string. Its magnitude has no int of the opposite sign, and
    // the result is compared with literal text, not with the stream.
    std::string text;
    append_int(text, INT_MIN);
    EXPECT_EQ(text, "-2147483648");
}
