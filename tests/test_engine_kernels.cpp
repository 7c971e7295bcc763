// The engines' kernels at every lane width that this processor runs, against the plain loops
// they stand for: every size up to a few vectors, so that each remainder of the lane count and
// each lane of a vector gets its turn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/engine_kernels.h"
#include "core/partial_correlation.h"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

std::uint64_t bits(double value)
{
    std::uint64_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

std::vector<int> lane_widths()
{
    std::vector<int> widths;
    for (const int lanes : {2, 4, 8})
        if (runs_engine_lanes(lanes))
            widths.push_back(lanes);
    return widths;
}

// Symmetric, correlation-like: uniform in [-scale, scale], some cells exactly +-1, 0 or NaN.
void random_symmetric(int n, double scale, std::mt19937_64& random, std::vector<double>& R)
{
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    R.assign(static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < n; i++)
        for (int j = i; j < n; j++) {
            const double kind = draw(random);
            double value = scale * uniform(random);
            if (kind < 0.03)
                value = uniform(random) < 0 ? -1.0 : 1.0;
            else if (kind < 0.05)
                value = 0.0;
            else if (kind < 0.06)
                value = nan;
            R[i * n + j] = value;
            R[j * n + i] = value;
        }
}

// Combined cells: the upper triangle random, some below, at or above the threshold t, some NaN;
// the rest holds a marker that must stay.
constexpr double marker = -7.25;

void random_combined(int n, double t, std::mt19937_64& random, std::vector<double>& combined)
{
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    combined.assign(static_cast<std::size_t>(n) * n, marker);
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) {
            const double kind = draw(random);
            double value = (draw(random) < 0.5 ? -1.0 : 1.0) * (0.2 + 0.8 * draw(random));
            if (kind < 0.05)
                value = nan;
            else if (kind < 0.1)
                value = t;
            else if (kind < 0.15)
                value = -0.5 * t;
            combined[i * n + j] = value;
        }
}

void expect_same_cells(const std::vector<double>& fast, const std::vector<double>& plain, int n, const char* what)
{
    int differing = 0;
    for (std::size_t k = 0; k < fast.size(); k++)
        if (bits(fast[k]) != bits(plain[k]) && differing++ < 3)
            ADD_FAILURE() << what << " [" << k / n << "][" << k % n << "]: " << fast[k] << " vs " << plain[k];
    EXPECT_EQ(differing, 0) << what;
}

// ---- the level on every pair ----

void plain_every_pair(int n, const std::vector<double>& source, int c, int earlier, std::vector<double>& scratch,
                      std::vector<double>& combined)
{
    for (int i = 0; i < n; i++) {
        if (i == c || i == earlier)
            continue;
        for (int j = i + 1; j < n; j++) {
            if (j == c || j == earlier)
                continue;
            const double r = partial_correlation_step(source.data(), n, i, j, c);
            scratch[i * n + j] = r;
            scratch[j * n + i] = r;
            keep_weakest(combined[i * n + j], r);
        }
    }
}

TEST(engine_kernels, every_pair_level_same_as_plain_loop)
{
    std::mt19937_64 random(77);
    for (const int lanes : lane_widths())
        for (int n = 1; n <= 27; n++) {
            // The control and the earlier one at the edges and inside, and no earlier one.
            const int controls[][2] = {{0, -1}, {n - 1, -1}, {n / 2, -1}, {n - 1, 0}, {n / 2, n / 3}, {n - 1, n - 2}};
            for (const auto& control : controls) {
                const int c = control[0], earlier = control[1] < c ? control[1] : -1;
                SCOPED_TRACE(testing::Message() << lanes << " lanes, n=" << n << " c=" << c << " earlier=" << earlier);
                std::vector<double> source, combined, plain_combined;
                random_symmetric(n, 0.9, random, source);
                random_combined(n, 0.3, random, combined);
                plain_combined = combined;
                std::vector<double> scratch(static_cast<std::size_t>(n) * n, marker), plain_scratch = scratch;
                std::vector<double> factors(n);
                partials_of_every_pair(lanes, n, source.data(), c, earlier, scratch.data(), combined.data(),
                                       factors.data());
                plain_every_pair(n, source, c, earlier, plain_scratch, plain_combined);
                expect_same_cells(combined, plain_combined, n, "combined");
                // Scratch: every cell of a pair outside {c, earlier}, in both triangles.
                for (int i = 0; i < n; i++)
                    for (int j = 0; j < n; j++)
                        if (i != j && i != c && j != c && i != earlier && j != earlier) {
                            EXPECT_EQ(bits(scratch[i * n + j]), bits(plain_scratch[i * n + j]))
                                << "scratch [" << i << "][" << j << "]";
                        }
            }
        }
}

// ---- the pruned level ----

struct candidates {
    std::vector<int> first, second;
};

void all_pairs(int n, candidates& pairs)
{
    pairs.first.clear();
    pairs.second.clear();
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) {
            pairs.first.push_back(i);
            pairs.second.push_back(j);
        }
}

void plain_candidate_pairs(int n, const std::vector<double>& source, int from, int to, int a, int b, double t,
                           candidates& pairs, std::vector<double>& combined)
{
    candidates kept;
    for (std::size_t k = 0; k < pairs.first.size(); k++) {
        const int i = pairs.first[k], j = pairs.second[k];
        double& cell = combined[i * n + j];
        if (!(std::fabs(cell) >= t))
            continue;
        if (i != a && j != a && i != b && j != b) {
            for (int c = from; c < to; c++) {
                if (c == i || c == j)
                    continue;
                if (!(std::fabs(cell) >= t))
                    break;
                keep_weakest(cell, partial_correlation_step(source.data(), n, i, j, c));
            }
            if (!(std::fabs(cell) >= t))
                continue;
        }
        kept.first.push_back(i);
        kept.second.push_back(j);
    }
    pairs = kept;
}

// Runs the kernel and the plain loop on the same candidates and expects the same cells and the
// same candidates kept, in the same order.
void expect_pruned_level_as_plain(int lanes, int n, const std::vector<double>& source, int from, int to, int a,
                                  int b, double t, const candidates& pairs, const std::vector<double>& combined)
{
    candidates fast_pairs = pairs, plain_pairs = pairs;
    std::vector<double> fast_combined = combined, plain_combined = combined;
    int count = static_cast<int>(pairs.first.size());
    partials_of_candidate_pairs(lanes, n, source.data(), from, to, a, b, t, fast_pairs.first.data(),
                                fast_pairs.second.data(), count, fast_combined.data());
    plain_candidate_pairs(n, source, from, to, a, b, t, plain_pairs, plain_combined);
    expect_same_cells(fast_combined, plain_combined, n, "combined");
    ASSERT_EQ(count, static_cast<int>(plain_pairs.first.size()));
    fast_pairs.first.resize(count);
    fast_pairs.second.resize(count);
    EXPECT_EQ(fast_pairs.first, plain_pairs.first);
    EXPECT_EQ(fast_pairs.second, plain_pairs.second);
}

TEST(engine_kernels, pruned_level_same_as_plain_loop)
{
    std::mt19937_64 random(2025);
    for (const int lanes : lane_widths())
        for (int n = 1; n <= 27; n++) {
            // Blocks of every kind: all controls (order 1), from one past a fixed control on
            // (orders 2 and 3), a short run inside, none.
            struct block {
                int from, to, a, b;
            };
            const block blocks[] = {
                {0, n, -1, -1}, {1, n, 0, -1}, {n / 2 + 1, n, n / 2, -1}, {n / 2 + 1, n, n / 3, n / 2},
                {n > 3 ? 3 : 0, n > 12 ? 12 : n, -1, -1}, {n - 1, n, n - 2, -1}, {n, n, n - 1, -1},
            };
            for (const block& blk : blocks)
                for (const double t : {0.3, 0.05, 0.0, nan}) {
                    SCOPED_TRACE(testing::Message() << lanes << " lanes, n=" << n << " controls [" << blk.from << ", "
                                                    << blk.to << ") a=" << blk.a << " b=" << blk.b << " t=" << t);
                    std::vector<double> source, combined;
                    random_symmetric(n, t > 0.1 ? 0.6 : 0.9, random, source);
                    random_combined(n, t, random, combined);
                    candidates pairs;
                    all_pairs(n, pairs);
                    expect_pruned_level_as_plain(lanes, n, source, blk.from, blk.to, blk.a, blk.b, t, pairs,
                                                 combined);
                }
        }
}

// Pair (0, 1) with source value s over the controls 2 .. n - 1, whose rows are given per control.
void pair_rows(int n, double s, const std::vector<double>& row0, const std::vector<double>& row1,
               std::vector<double>& source)
{
    source.assign(static_cast<std::size_t>(n) * n, 0.0);
    source[0 * n + 1] = source[1 * n + 0] = s;
    for (int c = 2; c < n; c++) {
        source[0 * n + c] = source[c * n + 0] = row0[c];
        source[1 * n + c] = source[c * n + 1] = row1[c];
    }
}

// Runs the kernel on the one candidate (0, 1), whose cell starts at `cell`, over the controls
// 2 .. n - 1 with threshold t; gives the cell and whether the pair is still a candidate.
void run_one_pair(int lanes, int n, const std::vector<double>& source, double cell, double t, double& result,
                  bool& kept)
{
    std::vector<double> combined(static_cast<std::size_t>(n) * n, marker);
    combined[0 * n + 1] = cell;
    const candidates pair = {{0}, {1}};
    expect_pruned_level_as_plain(lanes, n, source, 2, n, -1, -1, t, pair, combined);
    candidates pairs = pair;
    int count = 1;
    partials_of_candidate_pairs(lanes, n, source.data(), 2, n, -1, -1, t, pairs.first.data(), pairs.second.data(),
                                count, combined.data());
    result = combined[0 * n + 1];
    kept = count == 1;
}

TEST(engine_kernels, pruned_level_stops_at_each_lane)
{
    // Pair (0, 1) = 0.9 with t = 0.5. A control uncorrelated with both gives 0.9 again; one
    // correlated 0.6 with both gives (0.9 - 0.36) / 0.64 = 0.84375, weaker, which is taken; one
    // correlated 0.9 with both gives 0.09 / 0.19 = 0.47, below t, which is taken and stops the
    // pair. The controls after it, correlated 0.9 and 0.999 with the pair, would give 0.047, but
    // are no longer tried.
    const int n = 2 + 3 * 8 + 3;
    for (const int lanes : lane_widths())
        for (int drop = 2; drop < n; drop++)
            for (const int weaker : {0, drop - 1, drop - 3}) {
                SCOPED_TRACE(testing::Message() << lanes << " lanes, drop at " << drop << ", weaker at " << weaker);
                std::vector<double> row0(n, 0.0), row1(n, 0.0), source;
                if (weaker >= 2)
                    row0[weaker] = row1[weaker] = 0.6;
                row0[drop] = row1[drop] = 0.9;
                for (int c = drop + 1; c < n; c++) {
                    row0[c] = 0.9;
                    row1[c] = 0.999;
                }
                pair_rows(n, 0.9, row0, row1, source);
                double cell;
                bool kept;
                run_one_pair(lanes, n, source, 0.9, 0.5, cell, kept);
                EXPECT_FALSE(kept);
                EXPECT_EQ(bits(cell), bits(partial_correlation(0.9, 0.9, 0.9)));
            }
}

TEST(engine_kernels, pruned_level_keeps_the_first_of_equal_magnitudes_across_lanes)
{
    // Pair (0, 1) = 0: the controls correlated (0.5, 0.5) and (-0.5, 0.5) with the pair give
    // -0.25 / 0.75 and +0.25 / 0.75, the same magnitude; every other control, correlated 0.9 with
    // both, gives -0.81 / 0.19, stronger. With t = 0 nothing drops, and of the two the one at the
    // earlier control stays, wherever the two fall among the lanes.
    const int n = 2 + 2 * 8 + 3;
    for (const int lanes : lane_widths())
        for (const double sign : {1.0, -1.0})
            for (int first = 2; first < n; first++)
                for (int second = first + 1; second < n; second++) {
                    SCOPED_TRACE(testing::Message() << lanes << " lanes, controls " << first << " and " << second
                                                    << " sign " << sign);
                    std::vector<double> row0(n, 0.9), row1(n, 0.9), source;
                    row0[first] = sign * 0.5;
                    row1[first] = 0.5;
                    row0[second] = -sign * 0.5;
                    row1[second] = 0.5;
                    pair_rows(n, 0.0, row0, row1, source);
                    const double expected = partial_correlation(0.0, sign * 0.5, 0.5);
                    ASSERT_EQ(bits(-expected), bits(partial_correlation(0.0, -sign * 0.5, 0.5)));
                    double cell;
                    bool kept;
                    run_one_pair(lanes, n, source, 0.75, 0.0, cell, kept);
                    EXPECT_TRUE(kept);
                    EXPECT_EQ(bits(cell), bits(expected));
                }
}

}  // namespace
