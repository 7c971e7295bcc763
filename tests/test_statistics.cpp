/*
 * Checks the covariance, correlation and scale-step code against hand-worked numbers and against
 * the reference namespace's plain versions, comparing doubles by their bit patterns so that NaN
 * and signed zeros must match too. Data are row-major, observation k of variable v at k * p + v,
 * and compute_covariance centres them in place while filling the means. run_fast and run_reference
 * pass compute_covariance's matrix on to compute_correlation. The stage variants first apply
 * bring_variables_to_scale to a copy, as a run does. The cases cover constant variables, one or no
 * observations, no variables and magnitudes across the whole double range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/statistics.h"
#include "tests/reference/reference.h"

namespace {

// Raw bits of a double: EXPECT_EQ on these treats a NaN as equal to an identical NaN and tells
// -0.0 from +0.0, which == on the doubles would not.
std::uint64_t bits(double value)
{
    std::uint64_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

// Every buffer that a statistics run writes, kept together so that the two implementations'
// results can be compared field by field.
struct statistics_output {
    std::vector<double> values;  // centred in place
    std::vector<double> variable_means;
    std::vector<double> covariance_matrix;
    std::vector<double> correlation_matrix;
};

void run_fast(int p, int n, const std::vector<double>& values, statistics_output& out)
{
    out.values = values;
    out.variable_means.assign(p, 0.0);
    // Prefilled with -1234.5, so a cell that a function leaves unwritten keeps a value that stands
    // out against the computed ones.
    out.covariance_matrix.assign((std::size_t)p * p, -1234.5);
    out.correlation_matrix.assign((std::size_t)p * p, -1234.5);
    compute_covariance(p, n, out.covariance_matrix, out.values, out.variable_means);
    compute_correlation(p, out.correlation_matrix, out.covariance_matrix);
}

void run_reference(int p, int n, const std::vector<double>& values, statistics_output& out)
{
    out.values = values;
    out.variable_means.assign(p, 0.0);
    out.covariance_matrix.assign((std::size_t)p * p, -1234.5);
    out.correlation_matrix.assign((std::size_t)p * p, -1234.5);
    reference::compute_covariance(p, n, out.covariance_matrix, out.values, out.variable_means);
    reference::compute_correlation(p, out.correlation_matrix, out.covariance_matrix);
}

// The statistics as a run does them: the scale step, then covariance and correlation.
void run_stage_fast(int p, int n, const std::vector<double>& values, statistics_output& out)
{
    // Scaled on a copy, so the caller's values stay as given for the other implementation.
    std::vector<double> brought = values;
    bring_variables_to_scale(p, n, brought);
    run_fast(p, n, brought, out);
}

void run_stage_reference(int p, int n, const std::vector<double>& values, statistics_output& out)
{
    std::vector<double> brought = values;
    reference::bring_variables_to_scale(p, n, brought);
    run_reference(p, n, brought, out);
}

using statistics_function = void (*)(int, int, const std::vector<double>&, statistics_output&);
// Index r picks the fast or the reference version in each loop below; the names and stage arrays
// keep the same order.
const statistics_function implementations[] = {run_fast, run_reference};
const char* const implementation_names[] = {"fast", "reference"};
const statistics_function stage_implementations[] = {run_stage_fast, run_stage_reference};

TEST(statistics, hand_calculated_case)
{
    // x = 1, 2, 3 and y = 1, 3, 8: means 2 and 4, deviations (-1, 0, 1) and (-3, -1, 4),
    // var x = 2 / 2 = 1, var y = 26 / 2 = 13, cov = 7 / 2 = 3.5.
    const std::vector<double> values = {1, 1, 2, 3, 3, 8};
    for (int r = 0; r < 2; r++) {
        SCOPED_TRACE(implementation_names[r]);
        statistics_output out;
        implementations[r](2, 3, values, out);
        EXPECT_EQ(out.variable_means, (std::vector<double>{2, 4}));
        // Centred values, interleaved as x0, y0, x1, y1, x2, y2, are the deviations worked out
        // above.
        EXPECT_EQ(out.values, (std::vector<double>{-1, -3, 0, -1, 1, 4}));
        EXPECT_EQ(out.covariance_matrix, (std::vector<double>{1, 3.5, 3.5, 13}));
        EXPECT_EQ(bits(out.correlation_matrix[0]), bits(1.0));
        // With var x = 1, the cross coefficient must round exactly as 3.5 / sqrt(13) does, and the
        // diagonal on either side must be exactly 1.
        EXPECT_EQ(bits(out.correlation_matrix[1]), bits(3.5 / std::sqrt(13.0)));
        EXPECT_EQ(bits(out.correlation_matrix[2]), bits(3.5 / std::sqrt(13.0)));
        EXPECT_EQ(bits(out.correlation_matrix[3]), bits(1.0));
    }
}

TEST(statistics, a_constant_variable_has_no_coefficients)
{
    // Variable 1 is 2, 2, 2: its whole row and column, the diagonal included, are 0/0.
    const std::vector<double> values = {1, 2, 5, 2, 2, 1, 4, 2, 0};
    for (int r = 0; r < 2; r++) {
        SCOPED_TRACE(implementation_names[r]);
        statistics_output out;
        implementations[r](3, 3, values, out);
        EXPECT_EQ(out.variable_means[1], 2.0);
        // The mean 2 is exact, so all three deviations and the variance are exactly 0, not small
        // rounding leftovers.
        EXPECT_EQ(out.covariance_matrix[1 * 3 + 1], 0.0);
        for (int k = 0; k < 3; k++) {
            EXPECT_TRUE(std::isnan(out.correlation_matrix[1 * 3 + k])) << k;
            EXPECT_TRUE(std::isnan(out.correlation_matrix[k * 3 + 1])) << k;
        }
        // Variable 0 (1, 2, 4) and variable 2 (5, 1, 0) keep a unit diagonal and a finite cross
        // coefficient despite sharing the matrix with the constant.
        EXPECT_EQ(out.correlation_matrix[0], 1.0);
        EXPECT_EQ(out.correlation_matrix[8], 1.0);
        EXPECT_FALSE(std::isnan(out.correlation_matrix[0 * 3 + 2]));
    }
}

TEST(statistics, mean_of_three_tenths_lies_one_unit_above_but_the_run_gives_no_coefficient)
{
    // (0.1 + 0.1) + 0.1 rounds up, so the mean is not 0.1 and the variance that the covariance
    // step alone gives is tiny but positive.
    const std::vector<double> values = {0.1, 1, 0.1, 2, 0.1, 4};
    for (int r = 0; r < 2; r++) {
        SCOPED_TRACE(implementation_names[r]);
        statistics_output out;
        implementations[r](2, 3, values, out);
        EXPECT_EQ(bits(out.variable_means[0]), bits(std::nextafter(0.1, 1.0)));
        EXPECT_GT(out.covariance_matrix[0], 0.0);
        // From that tiny positive variance the self-coefficient still comes out 1, and the cross
        // coefficient is a number rather than NaN, the same in both cells.
        EXPECT_EQ(out.correlation_matrix[0], 1.0);
        EXPECT_FALSE(std::isnan(out.correlation_matrix[1]));
        EXPECT_EQ(bits(out.correlation_matrix[1]), bits(out.correlation_matrix[2]));
    }
    // A run brings the variable to 0.0 first: its coefficients are those of 2, 2, 2.
    statistics_output exact;
    // Reference on variable 0 set to 2, 2, 2 with the same y; its exact mean gives true 0/0
    // coefficients whose NaN bits the run must reproduce.
    run_reference(2, 3, {2, 1, 2, 2, 2, 4}, exact);
    for (int r = 0; r < 2; r++) {
        SCOPED_TRACE(implementation_names[r]);
        statistics_output out;
        // Row-major cells 0, 1 and 2 of the 2 x 2 matrix are (0,0), (0,1) and (1,0), which are all
        // the cells touching variable 0.
        stage_implementations[r](2, 3, values, out);
        for (int k = 0; k < 3; k++) {
            EXPECT_TRUE(std::isnan(out.correlation_matrix[k])) << k;
            EXPECT_EQ(bits(out.correlation_matrix[k]), bits(exact.correlation_matrix[k])) << k;
        }
        EXPECT_EQ(out.correlation_matrix[3], 1.0);
    }
}

TEST(statistics, one_observation_gives_no_number)
{
    const std::vector<double> values = {3, -1, 8};
    for (int r = 0; r < 2; r++) {
        SCOPED_TRACE(implementation_names[r]);
        statistics_output out;
        // With n = 1 each mean is the lone value and each deviation is 0; the zero sums over n - 1
        // = 0 give NaN covariances and so NaN coefficients.
        implementations[r](3, 1, values, out);
        EXPECT_EQ(out.variable_means, values);
        EXPECT_EQ(out.values, (std::vector<double>{0, 0, 0}));
        for (int k = 0; k < 9; k++) {
            EXPECT_TRUE(std::isnan(out.covariance_matrix[k])) << k;
            EXPECT_TRUE(std::isnan(out.correlation_matrix[k])) << k;
        }
    }
}

TEST(statistics, no_observations_give_negative_zero_covariances)
{
    for (int r = 0; r < 2; r++) {
        SCOPED_TRACE(implementation_names[r]);
        statistics_output out;
        // With n = 0 each mean is 0/0, which is NaN, while each covariance comes out -0.0, as a
        // sum of 0 over n - 1 = -1 would; the bits check tells it from +0.0.
        implementations[r](2, 0, {}, out);
        for (int v = 0; v < 2; v++)
            EXPECT_TRUE(std::isnan(out.variable_means[v])) << v;
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(bits(out.covariance_matrix[k]), bits(-0.0)) << k;
            EXPECT_TRUE(std::isnan(out.correlation_matrix[k])) << k;
        }
    }
}

TEST(statistics, no_variables_touch_nothing)
{
    for (int r = 0; r < 2; r++) {
        SCOPED_TRACE(implementation_names[r]);
        statistics_output out;
        // p = 0 gives zero-length matrices; the call must still run with an empty data vector.
        implementations[r](0, 4, {}, out);
        EXPECT_TRUE(out.covariance_matrix.empty());
        EXPECT_TRUE(out.correlation_matrix.empty());
    }
}

// Columns of several kinds: wide magnitudes, small integers (exact sums), a constant column, an
// affine copy of another column (coefficients near +-1), huge values whose variance product overflows.
void random_values(std::mt19937_64& random, int p, int n, std::vector<double>& values)
{
    // Each variable draws its kind and then fills its own column, so all values come from the one
    // engine in a fixed order and a seed fixes them all.
    values.assign((std::size_t)p * n, 0.0);
    for (int v = 0; v < p; v++) {
        const int kind = (int)(random() % 6);
        const double constant = (double)(random() % 100) / 8;
        for (int k = 0; k < n; k++) {
            // The top bits of a draw, divided as shown, give a fraction in [0, 1).
            const double uniform = (double)(random() >> 11) / 9007199254740992.0;
            double& cell = values[(std::size_t)k * p + v];
            switch (kind) {
            // Each cell gets its own power of ten, from 10^-4 to 10^4, so a single column spans
            // eight orders of magnitude.
            case 0: cell = (uniform - 0.5) * std::pow(10.0, (double)(random() % 9) - 4); break;
            case 1: cell = (double)(random() % 7) - 3; break;
            case 2: cell = constant; break;
            // Variable 0 has no column to its left to copy, so it falls back to uniform values.
            case 3: cell = v > 0 ? -3 * values[(std::size_t)k * p + v - 1] + 0.5 : uniform; break;
            case 4: cell = uniform * 1e200; break;
            // A spread under 1 on top of 1e6, so centring cancels most of each value's digits.
            default: cell = uniform + 1e6; break;
            }
        }
    }
}

TEST(statistics, fast_equals_the_reference_bit_for_bit)
{
    // A fixed seed makes every shape's data, and any failure, reproducible.
    std::mt19937_64 random(1103);
    // Shapes range from a single cell up to 513 variables, with as few as one observation.
    const int shapes[][2] = {{1, 1}, {1, 5}, {2, 2}, {3, 7}, {5, 3}, {8, 8}, {17, 9}, {33, 40}, {64, 5},
                             {127, 31}, {300, 20}, {513, 3}};
    for (const auto& shape : shapes) {
        const int p = shape[0];
        const int n = shape[1];
        SCOPED_TRACE(std::to_string(p) + " variables, " + std::to_string(n) + " observations");
        std::vector<double> values;
        random_values(random, p, n, values);
        statistics_output fast, plain;
        run_fast(p, n, values, fast);
        run_reference(p, n, values, plain);
        for (int v = 0; v < p; v++)
            ASSERT_EQ(bits(fast.variable_means[v]), bits(plain.variable_means[v])) << "mean " << v;
        for (std::size_t k = 0; k < values.size(); k++)
            ASSERT_EQ(bits(fast.values[k]), bits(plain.values[k])) << "centred value " << k;
        for (std::size_t k = 0; k < plain.covariance_matrix.size(); k++) {
            ASSERT_EQ(bits(fast.covariance_matrix[k]), bits(plain.covariance_matrix[k])) << "covariance " << k;
            ASSERT_EQ(bits(fast.correlation_matrix[k]), bits(plain.correlation_matrix[k])) << "correlation " << k;
        }
    }
}

TEST(statistics, matrices_are_symmetric_bit_for_bit)
{
    std::mt19937_64 random(77);
    const int p = 41;
    const int n = 13;
    std::vector<double> values;
    random_values(random, p, n, values);
    statistics_output out;
    run_fast(p, n, values, out);
    // Every (i, j) is compared with (j, i) in both matrices; a bit-for-bit match needs the
    // mirrored cells computed identically, not just closely.
    for (int i = 0; i < p; i++)
        for (int j = 0; j < p; j++) {
            ASSERT_EQ(bits(out.covariance_matrix[i * p + j]), bits(out.covariance_matrix[j * p + i])) << i << "," << j;
            ASSERT_EQ(bits(out.correlation_matrix[i * p + j]), bits(out.correlation_matrix[j * p + i]))
                << i << "," << j;
        }
}

// Each case's result worked out by hand: a constant becomes +0.0, a far-scaled variable is
// multiplied by the power of two that brings its largest magnitude into [1, 2), anything else
// keeps every bit.
TEST(statistics, the_scale_step_zeroes_constants_and_brings_far_variables_near_one)
{
    struct scale_case {
        const char* name;
        int p;
        int n;
        std::vector<double> values;  // row-major
        std::vector<double> expected;
    };
    // The largest finite double: it lies in [2^1023, 2^1024), so in the 1e308 case it is
    // multiplied by 2^-1023 and scales to just under 2.
    const double max = 1.7976931348623157e308;
    // For example, in the 2^-900 case the largest magnitude is 3 · 2^-900 = 1.5 · 2^-899, so every
    // value is multiplied by 2^899, and 1, -3 and 2.5 times 2^-900 become 0.5, -1.5 and 1.25.
    const scale_case cases[] = {
        {"0.1 eight times", 1, 8, std::vector<double>(8, 0.1), std::vector<double>(8, 0.0)},
        {"0.7 eight times", 1, 8, std::vector<double>(8, 0.7), std::vector<double>(8, 0.0)},
        {"1e-300 five times", 1, 5, std::vector<double>(5, 1e-300), std::vector<double>(5, 0.0)},
        {"3 four times", 1, 4, {3, 3, 3, 3}, {0, 0, 0, 0}},
        {"zeros of both signs", 1, 3, {-0.0, 0.0, -0.0}, {0, 0, 0}},
        {"subnormals", 1, 3, {0x1p-1074, 2 * 0x1p-1074, 3 * 0x1p-1074}, {0.5, 1, 1.5}},
        {"the smallest subnormal", 1, 2, {0x1p-1074, -0x1p-1074}, {1, -1}},
        {"2^-900", 1, 3, {0x1p-900, -3 * 0x1p-900, 2.5 * 0x1p-900}, {0.5, -1.5, 1.25}},
        {"2^-600", 1, 3, {1.25 * 0x1p-600, -0.5 * 0x1p-600, 7 * 0x1p-600}, {0.3125, -0.125, 1.75}},
        {"2^540", 1, 3, {3 * 0x1p540, 0x1p540, -2 * 0x1p540}, {1.5, 0.5, -1}},
        {"2^900", 1, 3, {5 * 0x1p900, 6 * 0x1p900, -7 * 0x1p900}, {1.25, 1.5, -1.75}},
        {"1e308", 1, 4, {1e308, -5e307, max, 3}, {1e308 / 0x1p1023, -5e307 / 0x1p1023, max / 0x1p1023, 0x1.8p-1022}},
        // 1e300 lies in [2^996, 2^997); the two tiny values drop out of range and become 0.
        {"huge and tiny mixed", 1, 6, {1e300, -2e299, 1e-300, 0x1p-1074, 0, 2},
         {1e300 / 0x1p996, -2e299 / 0x1p996, 0, 0, 0, 0x1p-995}},
        // 11 * 2^-1077 is rounded once, to 2^-1074; halving 101 times would round twice, to 2^-1073.
        {"rounded once below the normal range", 1, 2, {0x1p101, 11 * 0x1p-976}, {1, 0x1p-1074}},
        {"largest magnitude 2^100", 1, 2, {-0x1p100, 1}, {-0x1p100, 1}},
        {"just above 2^100", 1, 2, {0x1.0000000000001p100, 1}, {0x1.0000000000001p0, 0x1p-100}},
        {"largest magnitude 2^-100", 1, 2, {0x1p-100, 0}, {0x1p-100, 0}},
        {"just below 2^-100", 1, 2, {0x1.fffffffffffffp-101, -0.0}, {0x1.fffffffffffffp0, -0.0}},
        {"ordinary values", 1, 4, {1e-30, -0.0, 5, -1e29}, {1e-30, -0.0, 5, -1e29}},
        {"one observation", 3, 1, {5, -3, 1e300}, {0, 0, 0}},
        {"no observations", 3, 0, {}, {}},
        {"three kinds side by side", 3, 3, {0.7, 0x1p-900, 1, 0.7, -3 * 0x1p-900, 2, 0.7, 0x1p-901, 3},
         {0, 0.5, 1, 0, -1.5, 2, 0, 0.25, 3}},
    };
    // Both implementations are checked against the hand result, not just against each other; the
    // 2^100 and 2^-100 cases show that a largest magnitude exactly at either bound keeps its bits,
    // while one just past it is scaled.
    for (const scale_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> fast = c.values, plain = c.values;
        bring_variables_to_scale(c.p, c.n, fast);
        reference::bring_variables_to_scale(c.p, c.n, plain);
        // Sizes are checked first, so the element loop cannot read past either vector.
        ASSERT_EQ(fast.size(), c.expected.size());
        ASSERT_EQ(plain.size(), c.expected.size());
        for (std::size_t k = 0; k < c.expected.size(); k++) {
            EXPECT_EQ(bits(fast[k]), bits(c.expected[k])) << "fast, value " << k << ": " << fast[k];
            EXPECT_EQ(bits(plain[k]), bits(c.expected[k])) << "reference, value " << k << ": " << plain[k];
        }
    }
}

// However its mean would round, a constant variable gets the coefficients, NaN bits included, of
// the constant 2, whose mean is exact, and leaves every other cell as it was.
TEST(statistics, a_constant_variable_gets_the_coefficients_of_one_whose_mean_is_exact)
{
    struct constant_case {
        double value;
        bool mean_rounds_off;  // of eight values added in order
    };
    // Three values whose eight-fold sum rounds and two whose sum does not; the premise is checked
    // below rather than assumed.
    const constant_case cases[] = {{0.1, true}, {0.7, true}, {0.05, true}, {1e-300, false}, {3, false}};
    const int p = 4;
    const int n = 8;
    const double x[n] = {1.5, -0.25, 3, 2, -1, 0.5, 4.25, 0};
    const double y[n] = {2, 1, 0.5, -3, 1.25, 0, 2.5, -0.75};
    for (const constant_case& c : cases) {
        SCOPED_TRACE(c.value);
        double sum = 0.0;
        for (int k = 0; k < n; k++)
            sum = sum + c.value;
        // The same order of additions as the flag describes, so a case that no longer rounds as
        // claimed fails here instead of passing without testing rounding.
        EXPECT_EQ(sum / n != c.value, c.mean_rounds_off);
        // Variables: x, the constant, y, a second constant.
        std::vector<double> values, exact;
        for (int k = 0; k < n; k++) {
            // Each observation row is x, the constant, y and then the negated constant as a second
            // constant; the exact data replace both constants with 2.0.
            values.insert(values.end(), {x[k], c.value, y[k], -c.value});
            exact.insert(exact.end(), {x[k], 2.0, y[k], 2.0});
        }
        statistics_output expected;
        // The reference without the scale step, run on data whose constant means are exact, gives
        // the target bits.
        run_reference(p, n, exact, expected);
        for (int r = 0; r < 2; r++) {
            SCOPED_TRACE(implementation_names[r]);
            statistics_output out;
            stage_implementations[r](p, n, values, out);
            for (int i = 0; i < p; i++)
                for (int j = 0; j < p; j++) {
                    const std::size_t cell = (std::size_t)i * p + j;
                    EXPECT_EQ(bits(out.covariance_matrix[cell]), bits(expected.covariance_matrix[cell])) << i << "," << j;
                    EXPECT_EQ(bits(out.correlation_matrix[cell]), bits(expected.correlation_matrix[cell]))
                        << i << "," << j;
                    // Variables 1 and 3 are the constants, so a cell is NaN exactly when its row
                    // or its column is odd.
                    const bool constant = i % 2 == 1 || j % 2 == 1;
                    EXPECT_EQ(std::isnan(out.correlation_matrix[cell]), constant) << i << "," << j;
                }
        }
    }
}

// Multiplying a variable by a power of two, down to subnormals or up to 1e308, leaves every
// coefficient of the run bit for bit as the plain statistics give it on the unscaled data.
TEST(statistics, far_scaled_variables_keep_the_coefficients_of_the_ordinary_range)
{
    const int p = 3;
    const int n = 7;
    // Small integers, so that even 2^-1074 scales them exactly.
    const std::vector<double> values = {3, 1, -2, -1, 4, 0, 4, 1, 5, 1, -5, 2, -5, 9, 1, 9, 2, -3, 2, 6, 7};
    statistics_output expected;
    run_reference(p, n, values, expected);
    // The targets must be finite, so the comparison is between real numbers and cannot pass by NaN
    // matching NaN.
    for (int k = 0; k < (int)expected.correlation_matrix.size(); k++)
        ASSERT_TRUE(std::isfinite(expected.correlation_matrix[k])) << k;
    // Exponents per variable, alone and combined, from the smallest subnormal step up to 2^1020;
    // with no value above 9 in magnitude, 9 · 2^1020 stays below 2^1024 and finite.
    const int exponents[][p] = {{0, -1074, 0}, {-900, 0, 0}, {0, 0, -600}, {540, 0, 0}, {0, 900, 0},
                                {0, 0, 1020}, {-900, -600, 900}, {1020, -1074, 540}, {-1074, -1074, -1074}};
    for (const auto& exponent : exponents) {
        SCOPED_TRACE(std::to_string(exponent[0]) + ", " + std::to_string(exponent[1]) + ", " +
                     std::to_string(exponent[2]));
        std::vector<double> scaled = values;
        for (int k = 0; k < n; k++)
            for (int v = 0; v < p; v++) {
                double& cell = scaled[(std::size_t)k * p + v];
                const double before = cell;
                cell = std::ldexp(cell, exponent[v]);
                // Scaling back must restore the original bits, which shows no value was rounded or
                // overflowed, so any difference below comes from the statistics.
                ASSERT_EQ(bits(std::ldexp(cell, -exponent[v])), bits(before)) << "the scaled value is exact";
            }
        for (int r = 0; r < 2; r++) {
            SCOPED_TRACE(implementation_names[r]);
            statistics_output out;
            stage_implementations[r](p, n, scaled, out);
            for (std::size_t k = 0; k < expected.correlation_matrix.size(); k++)
                EXPECT_EQ(bits(out.correlation_matrix[k]), bits(expected.correlation_matrix[k])) << k;
        }
    }
}

// Columns of every magnitude that a double holds, constant ones among them, around the width of
// the fast code's blocks: the scale step agrees with the plain loop bit for bit, and the run's
// coefficients are NaN exactly in the rows and columns of the constant variables, finite
// everywhere else.
TEST(statistics, after_the_scale_step_only_constant_variables_have_no_coefficient)
{
    std::mt19937_64 random(1204);
    // Every shape has at least two observations, so a kind 1 column always holds two different
    // values, base and the double next to it toward 0.
    const int shapes[][2] = {{1, 2}, {5, 2}, {63, 9}, {64, 5}, {65, 12}, {130, 7}};
    for (const auto& shape : shapes) {
        const int p = shape[0];
        const int n = shape[1];
        SCOPED_TRACE(std::to_string(p) + " variables, " + std::to_string(n) + " observations");
        std::vector<double> values((std::size_t)p * n);
        std::vector<bool> constant(p);
        for (int v = 0; v < p; v++) {
            const int kind = (int)(random() % 5);
            const int exponent = (int)(random() % 2098) - 1074;  // 2^-1074 .. 2^1023
            // A mantissa in [1, 2) built from the top bits of a draw, moved to the chosen
            // exponent; below the normal range ldexp may round it.
            const double base = std::ldexp(1.0 + (double)(random() >> 12) / 4503599627370496.0, exponent);
            for (int k = 0; k < n; k++) {
                const double uniform = (double)(random() >> 11) / 9007199254740992.0 - 0.5;
                double& cell = values[(std::size_t)k * p + v];
                switch (kind) {
                case 0: cell = base; break;                                               // constant
                case 1: cell = k % 2 == 0 ? base : std::nextafter(base, 0.0); break;      // an ulp apart
                case 2: cell = uniform * base; break;                                     // one scale
                case 3: cell = std::ldexp(uniform, (int)(random() % 2098) - 1074); break; // every scale
                default: cell = uniform * std::pow(10.0, (double)(random() % 40) - 20); break;
                }
            }
            // Constancy is read from the values, not from the kind, since a column of another kind
            // could still come out all equal; == also counts 0.0 and -0.0 as equal.
            bool all_equal = true;
            for (int k = 1; k < n; k++)
                all_equal = all_equal && values[(std::size_t)k * p + v] == values[v];
            constant[v] = all_equal;
        }
        std::vector<double> fast = values, plain = values;
        bring_variables_to_scale(p, n, fast);
        reference::bring_variables_to_scale(p, n, plain);
        for (std::size_t k = 0; k < values.size(); k++)
            ASSERT_EQ(bits(fast[k]), bits(plain[k])) << "value " << k << ": " << values[k];
        statistics_output out;
        // Only the fast path runs here, on the scaled values that were just shown equal to the
        // reference's.
        run_fast(p, n, fast, out);
        for (int i = 0; i < p; i++)
            for (int j = 0; j < p; j++) {
                const double r = out.correlation_matrix[(std::size_t)i * p + j];
                // A constant variable must give NaN across its whole row and column; everywhere
                // else the result must be finite and no more than a rounding margin past 1 in
                // magnitude.
                if (constant[i] || constant[j])
                    ASSERT_TRUE(std::isnan(r)) << i << "," << j;
                else
                    ASSERT_TRUE(std::isfinite(r) && std::fabs(r) < 1.000001) << i << "," << j << ": " << r;
            }
    }
}

}  // namespace
