#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/statistics.h"
#include "tests/reference/reference.h"

namespace {

std::uint64_t bits(double value)
{
    std::uint64_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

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

using statistics_function = void (*)(int, int, const std::vector<double>&, statistics_output&);
const statistics_function implementations[] = {run_fast, run_reference};
const char* const implementation_names[] = {"fast", "reference"};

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
        EXPECT_EQ(out.values, (std::vector<double>{-1, -3, 0, -1, 1, 4}));
        EXPECT_EQ(out.covariance_matrix, (std::vector<double>{1, 3.5, 3.5, 13}));
        EXPECT_EQ(bits(out.correlation_matrix[0]), bits(1.0));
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
        EXPECT_EQ(out.covariance_matrix[1 * 3 + 1], 0.0);
        for (int k = 0; k < 3; k++) {
            EXPECT_TRUE(std::isnan(out.correlation_matrix[1 * 3 + k])) << k;
            EXPECT_TRUE(std::isnan(out.correlation_matrix[k * 3 + 1])) << k;
        }
        EXPECT_EQ(out.correlation_matrix[0], 1.0);
        EXPECT_EQ(out.correlation_matrix[8], 1.0);
        EXPECT_FALSE(std::isnan(out.correlation_matrix[0 * 3 + 2]));
    }
}

TEST(statistics, mean_of_three_tenths_lies_one_unit_above)
{
    // (0.1 + 0.1) + 0.1 rounds up, so the mean is not 0.1 and the variance is tiny but positive.
    const std::vector<double> values = {0.1, 1, 0.1, 2, 0.1, 4};
    for (int r = 0; r < 2; r++) {
        SCOPED_TRACE(implementation_names[r]);
        statistics_output out;
        implementations[r](2, 3, values, out);
        EXPECT_EQ(bits(out.variable_means[0]), bits(std::nextafter(0.1, 1.0)));
        EXPECT_GT(out.covariance_matrix[0], 0.0);
        EXPECT_EQ(out.correlation_matrix[0], 1.0);
        EXPECT_FALSE(std::isnan(out.correlation_matrix[1]));
        EXPECT_EQ(bits(out.correlation_matrix[1]), bits(out.correlation_matrix[2]));
    }
}

TEST(statistics, one_observation_gives_no_number)
{
    const std::vector<double> values = {3, -1, 8};
    for (int r = 0; r < 2; r++) {
        SCOPED_TRACE(implementation_names[r]);
        statistics_output out;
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
        implementations[r](0, 4, {}, out);
        EXPECT_TRUE(out.covariance_matrix.empty());
        EXPECT_TRUE(out.correlation_matrix.empty());
    }
}

// Columns of several kinds: wide magnitudes, small integers (exact sums), a constant column, an
// affine copy of another column (coefficients near +-1), huge values whose variance product overflows.
void random_values(std::mt19937_64& random, int p, int n, std::vector<double>& values)
{
    values.assign((std::size_t)p * n, 0.0);
    for (int v = 0; v < p; v++) {
        const int kind = (int)(random() % 6);
        const double constant = (double)(random() % 100) / 8;
        for (int k = 0; k < n; k++) {
            const double uniform = (double)(random() >> 11) / 9007199254740992.0;
            double& cell = values[(std::size_t)k * p + v];
            switch (kind) {
            case 0: cell = (uniform - 0.5) * std::pow(10.0, (double)(random() % 9) - 4); break;
            case 1: cell = (double)(random() % 7) - 3; break;
            case 2: cell = constant; break;
            case 3: cell = v > 0 ? -3 * values[(std::size_t)k * p + v - 1] + 0.5 : uniform; break;
            case 4: cell = uniform * 1e200; break;
            default: cell = uniform + 1e6; break;
            }
        }
    }
}

TEST(statistics, fast_equals_the_reference_bit_for_bit)
{
    std::mt19937_64 random(1103);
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
    for (int i = 0; i < p; i++)
        for (int j = 0; j < p; j++) {
            ASSERT_EQ(bits(out.covariance_matrix[i * p + j]), bits(out.covariance_matrix[j * p + i])) << i << "," << j;
            ASSERT_EQ(bits(out.correlation_matrix[i * p + j]), bits(out.correlation_matrix[j * p + i]))
                << i << "," << j;
        }
}

}  // namespace
