/*
 * Checks the critical correlation values that the network writers compare coefficients against,
 * through the single-order call and the three- and four-value calls. With d = n - 3 - order
 * remaining degrees of freedom, a value is tanh(z / sqrt(d)) computed in a fixed quotient form.
 * The tests pin it to a worked table, require NaN wherever d is 0 or less, and require equal bits
 * wherever d is equal and between the calls. They also match the quotient form bit for bit.
 */
#include "core/critical_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "core/program_settings.h"

namespace {

const double test_z_values[] = {1.96, 2.5758, 3.2905, 3.8906, 0.5, 7.25};

// Copying the bytes gives the bit pattern without reading the double through an integer type.
std::uint64_t bits_of(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Bit-for-bit equality that also holds between two NaNs.
void expect_same_bits(double actual, double expected, const char* what, int n, double z, int order)
{
    EXPECT_EQ(bits_of(actual), bits_of(expected)) << what << ": n " << n << ", z " << z << ", order " << order;
}

}  // namespace

// Worked row: n = 10, z = 1.96, order 0 gives d = 7 and tanh(1.96 / sqrt(7)) = tanh(0.7408) =
// 0.629635. NaN rows reach d = 0: n = 6 at order 3, and n = 4 from order 1 on. A tolerance of 5e-7
// is half a unit in the sixth decimal.
TEST(critical_values, worked_table_to_six_decimals)
{
    const double nan = std::nan("");
    struct row {
        int n;
        double z;
        double values[4];
    };
    const row table[] = {
        {10, 1.96, {0.629635, 0.664130, 0.704681, 0.753066}},
        {10, 2.5758, {0.750265, 0.782414, 0.818393, 0.858576}},
        {10, 3.2905, {0.846505, 0.872472, 0.899874, 0.928203}},
        {10, 3.8906, {0.899674, 0.919893, 0.940218, 0.959952}},
        {30, 2.5758, {0.458739, 0.466162, 0.473956, 0.482151}},
        {6, 2.5758, {0.902797, 0.948974, 0.988486, nan}},
        {4, 2.5758, {0.988486, nan, nan, nan}},
    };
    for (const row& r : table) {
        // The outputs start at -1, so a value the call never writes fails the check.
        double values[4] = {-1, -1, -1, -1};
        critical_r_values(r.n, r.z, values[0], values[1], values[2], values[3]);
        for (int k = 0; k < 4; ++k) {
            if (std::isnan(r.values[k]))
                EXPECT_TRUE(std::isnan(values[k])) << "n " << r.n << " z " << r.z << " order " << k;
            else
                EXPECT_NEAR(values[k], r.values[k], 5e-7) << "n " << r.n << " z " << r.z << " order " << k;
        }
    }
}

TEST(critical_values, not_a_number_where_no_degrees_of_freedom_remain)
{
    // d = 0 gives NaN, where a library tanh of the infinite argument would give 1.
    for (double z : test_z_values) {
        for (int order = 0; order <= 3; ++order) {
            // 3 + order gives d = 0 and 2 + order gives d = -1. The smallest int is written as
            // -2147483647 - 1 because 2147483648 does not fit in int.
            for (int n : {3 + order, 2 + order, 0, -1, -7, -1000000, -2147483647 - 1}) {
                double value = 0.0;
                critical_r_value_of_order(n, z, order, value);
                EXPECT_TRUE(std::isnan(value)) << "n " << n << " z " << z << " order " << order;
            }
            double value = 0.0;
            // 4 + order gives d = 1, the smallest n with a finite value, which is then about
            // tanh(z).
            critical_r_value_of_order(4 + order, z, order, value);
            EXPECT_TRUE(value > 0.0 && value < 1.0) << "first finite value, z " << z << " order " << order;
        }
        double values[4];
        critical_r_values(0, z, values[0], values[1], values[2], values[3]);
        for (double value : values)
            EXPECT_TRUE(std::isnan(value));
        // The three-value call is checked only on its own outputs; values[3] still holds what the
        // four-value call left there.
        critical_r_values(-5, z, values[0], values[1], values[2]);
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(std::isnan(values[k]));
    }
}

TEST(critical_values, same_remaining_degrees_give_same_bits)
{
    // Order k at n and order k + 1 at n + 1 share d = n - 3 - k.
    for (double z : test_z_values) {
        // The grid starts at n = -3, so NaN results must agree bit for bit too.
        for (int n = -3; n <= 400; ++n) {
            for (int order = 0; order < 3; ++order) {
                double lower = 0.0, higher = 0.0;
                critical_r_value_of_order(n, z, order, lower);
                critical_r_value_of_order(n + 1, z, order + 1, higher);
                expect_same_bits(higher, lower, "order k+1 at n+1", n, z, order);
            }
        }
    }
}

TEST(critical_values, members_and_single_order_agree)
{
    for (double z : test_z_values) {
        for (int n = -3; n <= 400; ++n) {
            // The sentinels differ between the arrays and the single call, so an output left
            // unwritten shows up as a mismatch.
            double three[3] = {-1, -1, -1};
            double four[4] = {-2, -2, -2, -2};
            critical_r_values(n, z, three[0], three[1], three[2]);
            critical_r_values(n, z, four[0], four[1], four[2], four[3]);
            for (int order = 0; order <= 3; ++order) {
                double single = -3;
                critical_r_value_of_order(n, z, order, single);
                expect_same_bits(four[order], single, "four-value member", n, z, order);
                if (order < 3)
                    expect_same_bits(three[order], single, "three-value member", n, z, order);
            }
        }
    }
}

TEST(critical_values, quotient_form_to_the_last_bit)
{
    // The steps in their defined order: reciprocal, root, product with z, exp, quotient.
    // Both shortcuts below round differently somewhere on this grid, so the check has teeth.
    int differs_from_root_of_d = 0;
    int differs_from_tanh = 0;
    for (const significance_level& level : significance_levels) {
        for (double z : {level.z, pruning_z}) {
            for (int n = 4; n <= 300; ++n) {
                // order < n - 3 keeps d at least 1, where every value is finite.
                for (int order = 0; order <= 3 && order < n - 3; ++order) {
                    const double d = n - 3 - order;
                    const double q = 1.0 / d;
                    const double s = std::sqrt(q) * z;
                    const double e = std::exp(2.0 * s);
                    const double expected = (e - 1.0) / (e + 1.0);
                    double value = 0.0;
                    critical_r_value_of_order(n, z, order, value);
                    expect_same_bits(value, expected, "quotient form", n, z, order);

                    // The two alternatives are dividing z by sqrt(d) instead of multiplying by
                    // sqrt(1 / d), and a library tanh of the same product.
                    const double e_root = std::exp(2.0 * (z / std::sqrt(d)));
                    differs_from_root_of_d += (e_root - 1.0) / (e_root + 1.0) != value;
                    differs_from_tanh += std::tanh(s) != value;
                }
            }
        }
    }
    EXPECT_GT(differs_from_root_of_d, 0);
    EXPECT_GT(differs_from_tanh, 0);
}
