#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/critical_values.h"
#include "core/partial_correlation.h"
#include "core/program_settings.h"
#include "core/statistics.h"
#include "tests/reference/reference.h"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

std::uint64_t bits(double value)
{
    std::uint64_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

// Equal bit for bit, or both NaN (whose sign and payload depend on how it arose).
bool same_value(double a, double b)
{
    return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b));
}

using engine_function = void (*)(int, int, std::vector<double>&, const std::vector<double>&, std::ostream&);

struct engine_case {
    const char* name;
    int order;
    engine_function fast;
    engine_function plain;
};

const engine_case engines[] = {
    {"order1", 1, combine_partials_order1, reference::combine_partials_order1},
    {"order2", 2, combine_partials_order2, reference::combine_partials_order2},
    {"order3", 3, combine_partials_order3, reference::combine_partials_order3},
};

double pruning_threshold(int num_observations, int order)
{
    double t;
    critical_r_value_of_order(num_observations, pruning_z, order, t);
    return t;
}

// Every cell that the engine must not touch holds this.
constexpr double untouched = -7.25;

void run_engine(engine_function engine, int n, int num_observations, const std::vector<double>& correlation,
                std::vector<double>& combined, std::string& progress_text)
{
    combined.assign(static_cast<std::size_t>(n) * n, untouched);
    std::ostringstream progress;
    engine(n, num_observations, combined, correlation, progress);
    progress_text = progress.str();
}

// The lines without their time text, which differs between two runs that straddle a second.
std::string without_times(const std::string& text)
{
    static const std::regex time_text("[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n");
    return std::regex_replace(text, time_text, "TIME\n");
}

// Runs the engine and its plain transcription on the same input and expects every cell, the
// untouched ones included, and the progress lines to agree.
void expect_same_as_plain(const engine_case& engine, int n, int num_observations,
                          const std::vector<double>& correlation, std::vector<double>& combined)
{
    std::vector<double> plain;
    std::string fast_progress, plain_progress;
    run_engine(engine.fast, n, num_observations, correlation, combined, fast_progress);
    run_engine(engine.plain, n, num_observations, correlation, plain, plain_progress);
    int differing = 0;
    for (std::size_t k = 0; k < combined.size(); k++)
        if (bits(combined[k]) != bits(plain[k]) && differing++ < 5)
            ADD_FAILURE() << "cell [" << k / n << "][" << k % n << "]: " << combined[k] << " vs " << plain[k];
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(without_times(fast_progress), without_times(plain_progress));
}

// A symmetric matrix of correlation-like values: mostly uniform in [-scale, scale], some cells
// exactly +-1 or 0, some a hair beyond 1 as rounding can give, and one variable whose row and
// column are NaN, as a constant variable gets. The diagonal, which no engine may read, holds
// arbitrary values.
void random_correlation_matrix(int n, double scale, std::mt19937_64& random, std::vector<double>& R)
{
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    R.assign(static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < n; i++) {
        R[i * n + i] = uniform(random);
        for (int j = i + 1; j < n; j++) {
            const double kind = draw(random);
            const double sign = uniform(random) < 0 ? -1.0 : 1.0;
            double value = scale * uniform(random);
            if (kind < 0.04)
                value = sign;
            else if (kind < 0.06)
                value = 0.0;
            else if (kind < 0.07)
                value = sign * (1.0 + std::numeric_limits<double>::epsilon());
            R[i * n + j] = value;
            R[j * n + i] = value;
        }
    }
    if (n >= 3) {
        const int constant = static_cast<int>(draw(random) * n);
        for (int k = 0; k < n; k++) {
            R[constant * n + k] = nan;
            R[k * n + constant] = nan;
        }
    }
}

// Correlations of data from a sparse linear network: each variable is noise plus a weighted sum of
// up to two earlier variables, so that most pairs are weak and a few strong, as in real data.
void network_correlation_matrix(int n, int num_observations, unsigned seed, std::vector<double>& R)
{
    std::mt19937_64 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> data(static_cast<std::size_t>(n) * num_observations);
    for (int v = 0; v < n; v++) {
        const int parent_count = v == 0 ? 0 : static_cast<int>(uniform(random) * 3);
        int parents[2] = {0, 0};
        double weights[2] = {0.0, 0.0};
        for (int q = 0; q < parent_count; q++) {
            parents[q] = static_cast<int>(uniform(random) * v);
            weights[q] = (0.4 + 0.6 * uniform(random)) * (uniform(random) < 0.5 ? -1.0 : 1.0);
        }
        for (int k = 0; k < num_observations; k++) {
            double value = noise(random);
            for (int q = 0; q < parent_count; q++)
                value += weights[q] * data[static_cast<std::size_t>(k) * n + parents[q]];
            data[static_cast<std::size_t>(k) * n + v] = value;
        }
    }
    std::vector<double> covariance(static_cast<std::size_t>(n) * n);
    std::vector<double> means(n, 0.0);
    R.assign(static_cast<std::size_t>(n) * n, 0.0);
    compute_covariance(n, num_observations, covariance, data, means);
    compute_correlation(n, R, covariance);
}

// ---- an independent model of one pair ----
// The candidates of a pair (i, j) in the order in which the engine of `order` offers them, each
// computed afresh by partialling on the controls one after the other, and the pair's outcome.

double partial(double r_ij, double r_ic, double r_cj)
{
    const double num = r_ij - r_ic * r_cj;
    return num / std::sqrt((1 - std::pow(r_cj, 2.0)) * (1 - std::pow(r_ic, 2.0)));
}

double partial_given(const std::vector<double>& R, int n, int x, int y, const int* controls, int count)
{
    if (count == 0)
        return R[x * n + y];
    const int c = controls[count - 1];
    return partial(partial_given(R, n, x, y, controls, count - 1), partial_given(R, n, x, c, controls, count - 1),
                   partial_given(R, n, c, y, controls, count - 1));
}

struct candidate {
    double value;
    int order;  // number of controls
};

void add_candidates(const std::vector<double>& R, int n, int i, int j, int order, int* controls, int count,
                    int from, std::vector<candidate>& out)
{
    for (int v = from; v < n; v++) {
        if (v == i || v == j)
            continue;
        controls[count] = v;
        out.push_back({partial_given(R, n, i, j, controls, count + 1), count + 1});
        if (count + 1 < order)
            add_candidates(R, n, i, j, order, controls, count + 1, v + 1, out);
    }
}

// by_level: all first-order candidates first, then all second-order ones, ..., an order the
// engines must not use; for showing that a fixture depends on the order.
void candidates_of_pair(const std::vector<double>& R, int n, int i, int j, int order, bool by_level,
                        std::vector<candidate>& out)
{
    out.assign(1, candidate{R[i * n + j], 0});
    int controls[3];
    if (order > 0)
        add_candidates(R, n, i, j, order, controls, 0, 0, out);
    if (by_level) {
        std::vector<candidate> sorted;
        for (int level = 0; level <= order; level++)
            for (const candidate& c : out)
                if (c.order == level)
                    sorted.push_back(c);
        out = sorted;
    }
}

// Start from the plain value; a candidate of the pruned order is tried only while the magnitude
// is at least t (strictly above, with `strict`, a rule the engines must not use).
double outcome(const std::vector<candidate>& candidates, int pruned_order, double t, bool strict = false)
{
    double cell = candidates[0].value;
    for (std::size_t k = 1; k < candidates.size(); k++) {
        if (candidates[k].order == pruned_order && !(strict ? std::fabs(cell) > t : std::fabs(cell) >= t))
            continue;
        if (std::fabs(cell) > std::fabs(candidates[k].value))
            cell = candidates[k].value;
    }
    return cell;
}

std::vector<double> symmetric_matrix(int n, const std::vector<double>& upper_triangle)
{
    std::vector<double> R(static_cast<std::size_t>(n) * n, 1.0);
    std::size_t k = 0;
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) {
            R[i * n + j] = upper_triangle[k];
            R[j * n + i] = upper_triangle[k];
            k++;
        }
    return R;
}

// ---- the two steps ----

TEST(partial_correlation_step, table)
{
    struct step_case {
        double r_ij, r_ic, r_cj, expected;
    };
    const step_case cases[] = {
        // Exact intermediates: (0.5 - 0.25) / sqrt(0.75 * 0.75).
        {0.5, 0.5, 0.5, 1.0 / 3.0},
        {0.0, 0.5, 0.5, -1.0 / 3.0},
        {0.25, 0.5, -0.5, 2.0 / 3.0},
        // (0.8125 - 0.5625) / sqrt(0.4375 * 0.4375) = 0.25 / 0.4375.
        {0.8125, 0.75, 0.75, 4.0 / 7.0},
        // An uncorrelated control leaves the coefficient as it is.
        {0.3, 0.0, 0.0, 0.3},
        {-0.3, 0.0, 0.7, -0.3 / std::sqrt(1 - 0.7 * 0.7)},
        // A control correlated exactly +-1 with a member: a factor of zero.
        {0.7, 1.0, 0.5, inf},
        {0.7, -1.0, 0.5, inf},
        {0.2, 1.0, 0.5, -inf},
        {0.5, 0.5, 1.0, nan},  // 0 / 0
        {0.5, -1.0, -0.5, nan},
        // A negative product under the root; two negative factors give a positive one, unclamped.
        {0.5, 1.5, 0.5, nan},
        {1.0, 2.0, 2.0, -1.0},
        // NaN in, NaN out.
        {nan, 0.5, 0.5, nan},
        {0.5, nan, 0.5, nan},
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r_ij << ", " << c.r_ic << ", " << c.r_cj);
        EXPECT_TRUE(same_value(partial_correlation(c.r_ij, c.r_ic, c.r_cj), c.expected));
        // The same from a symmetric matrix with the pair (0, 2) and the control 1.
        const std::vector<double> R = symmetric_matrix(3, {c.r_ic, c.r_ij, c.r_cj});
        EXPECT_TRUE(same_value(partial_correlation_step(R.data(), 3, 0, 2, 1), c.expected));
    }
}

TEST(keep_weakest, table)
{
    struct keep_case {
        double cell, r, expected;
    };
    const keep_case cases[] = {
        {0.5, 0.3, 0.3},
        {0.5, -0.3, -0.3},
        {-0.5, 0.3, 0.3},
        {0.3, 0.5, 0.3},  // a magnitude never grows
        {0.3, -0.5, 0.3},
        // Equal magnitude: the value found first stays, with its sign.
        {0.5, -0.5, 0.5},
        {-0.5, 0.5, -0.5},
        {0.5, 0.5, 0.5},
        {0.0, -0.0, 0.0},
        {-0.0, 0.0, -0.0},
        // Neither NaN nor an infinity ever enters, and a NaN cell is never replaced.
        {0.5, nan, 0.5},
        {0.5, inf, 0.5},
        {0.5, -inf, 0.5},
        {nan, 0.1, nan},
        {nan, 0.0, nan},
        {inf, 0.5, 0.5},
        {0.5, 0.0, 0.0},
    };
    for (const keep_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cell << " offered " << c.r);
        double cell = c.cell;
        keep_weakest(cell, c.r);
        EXPECT_EQ(bits(cell), bits(c.expected));
    }
}

// ---- the engines against their plain transcription ----

TEST(engines, same_as_plain_transcription_on_random_matrices)
{
    const int sizes[] = {0, 1, 2, 3, 4, 5, 6, 7, 20, 31, 40};
    const double scales[] = {0.95, 0.45};
    std::mt19937_64 random(20240607);
    for (const engine_case& engine : engines) {
        const int nan_limit = 3 + engine.order;  // the threshold is NaN at this count and below
        const int observation_counts[] = {0, 1, nan_limit - 1, nan_limit, nan_limit + 1, nan_limit + 2, 12, 40, 1000};
        for (const int n : sizes)
            for (const double scale : scales)
                for (const int num_observations : observation_counts) {
                    SCOPED_TRACE(testing::Message() << engine.name << " n=" << n << " scale=" << scale
                                                    << " observations=" << num_observations);
                    std::vector<double> R, combined;
                    random_correlation_matrix(n, scale, random, R);
                    expect_same_as_plain(engine, n, num_observations, R, combined);
                    // A variable whose correlations are NaN keeps them.
                    for (int i = 0; i < n; i++) {
                        if (!std::isnan(R[i * n + i]))
                            continue;
                        for (int k = 0; k < n; k++)
                            if (k != i) {
                                EXPECT_TRUE(std::isnan(combined[std::min(i, k) * n + std::max(i, k)]));
                            }
                    }
                    // With a NaN threshold no partial of the top order is tried: each cell is the
                    // weakest of the lower orders' candidates.
                    if (num_observations <= nan_limit && n <= 20) {
                        std::vector<candidate> candidates;
                        for (int i = 0; i < n; i++)
                            for (int j = i + 1; j < n; j++) {
                                candidates_of_pair(R, n, i, j, engine.order - 1, false, candidates);
                                EXPECT_EQ(bits(combined[i * n + j]), bits(outcome(candidates, engine.order, nan)));
                            }
                    }
                }
    }
}

TEST(engines, same_as_plain_transcription_on_network_data)
{
    struct network_case {
        int order, n, num_observations;
    };
    const network_case cases[] = {
        {1, 400, 40}, {1, 150, 100}, {2, 100, 30}, {2, 60, 60}, {3, 40, 20}, {3, 30, 60},
    };
    for (const network_case& c : cases)
        for (unsigned seed = 1; seed <= 2; seed++) {
            const engine_case& engine = engines[c.order - 1];
            SCOPED_TRACE(testing::Message() << engine.name << " n=" << c.n << " observations=" << c.num_observations
                                            << " seed=" << seed);
            std::vector<double> R, combined;
            network_correlation_matrix(c.n, c.num_observations, seed, R);
            expect_same_as_plain(engine, c.n, c.num_observations, R, combined);
            // The pruning acts: some pairs end below the threshold and some stay above it.
            const double t = pruning_threshold(c.num_observations, c.order);
            int below = 0, above = 0;
            for (int i = 0; i < c.n; i++)
                for (int j = i + 1; j < c.n; j++) {
                    const double magnitude = std::fabs(combined[i * c.n + j]);
                    below += magnitude < t && std::fabs(R[i * c.n + j]) >= t;
                    above += magnitude >= t;
                }
            EXPECT_GT(below, 0);
            EXPECT_GT(above, 0);
        }
}

// Each cell equals what its own candidates give, one pair at a time; and the pruning makes a
// difference: some pair that fell below the threshold kept the value it had then, although a
// later candidate of the top order would have been weaker.
TEST(engines, each_pair_gets_its_candidates_in_order)
{
    struct model_case {
        int order, n, num_observations;
    };
    const model_case cases[] = {{1, 30, 12}, {2, 14, 12}, {3, 10, 12}};
    for (const model_case& c : cases) {
        const engine_case& engine = engines[c.order - 1];
        const double t = pruning_threshold(c.num_observations, c.order);
        int kept_earlier_value = 0;
        for (unsigned seed = 1; seed <= 4; seed++) {
            SCOPED_TRACE(testing::Message() << engine.name << " seed=" << seed);
            std::vector<double> R, combined;
            std::string progress;
            network_correlation_matrix(c.n, c.num_observations, seed, R);
            run_engine(engine.fast, c.n, c.num_observations, R, combined, progress);
            std::vector<candidate> candidates;
            for (int i = 0; i < c.n; i++)
                for (int j = i + 1; j < c.n; j++) {
                    candidates_of_pair(R, c.n, i, j, c.order, false, candidates);
                    const double expected = outcome(candidates, c.order, t);
                    EXPECT_EQ(bits(combined[i * c.n + j]), bits(expected)) << "pair " << i << ", " << j;
                    kept_earlier_value += bits(expected) != bits(outcome(candidates, c.order + 1, t));
                }
        }
        EXPECT_GT(kept_earlier_value, 0) << engine.name;
    }
}

// ---- fixtures for the rules that decide a cell ----

TEST(engines, a_pair_that_falls_below_keeps_its_value)
{
    // Pair (0, 1), 20 observations: t = tanh(1.96 / 4) = 0.454. Given 2: (0.5 - 0.25) / 0.75 = 1/3,
    // below t. Given 3 it would be (0.5 - 0.390625) / 0.609375 = 0.179, but it is no longer tried.
    const std::vector<double> R = symmetric_matrix(4, {0.5, 0.5, 0.625, 0.5, 0.625, 0.0});
    std::vector<double> combined;
    std::string progress;
    run_engine(combine_partials_order1, 4, 20, R, combined, progress);
    EXPECT_EQ(bits(combined[0 * 4 + 1]), bits(1.0 / 3.0));
    // With 1000 observations t is 0.062 and the weaker partial given 3 is taken.
    run_engine(combine_partials_order1, 4, 1000, R, combined, progress);
    EXPECT_EQ(bits(combined[0 * 4 + 1]), bits(0.109375 / 0.609375));
}

TEST(engines, equal_magnitudes_keep_the_candidate_met_first)
{
    // Pair (0, 1) = -0.625. Given 2: (-0.625 + 0.765625) / 0.234375 = 0.6; given 3:
    // (-0.625 + 0.0625) / 0.9375 = -0.6; both quotients round 3/5 the same way, so the two tie
    // with opposite signs and the one met first, given 2, stays. At orders 2 and 3 the
    // second-order candidate given 2 and 3, met in between, is stronger (1.18) and changes nothing.
    const std::vector<double> R = symmetric_matrix(4, {-0.625, -0.875, -0.25, 0.875, 0.25, 0.0});
    for (const engine_case& engine : engines) {
        SCOPED_TRACE(engine.name);
        std::vector<candidate> candidates;
        candidates_of_pair(R, 4, 0, 1, engine.order, false, candidates);
        ASSERT_EQ(candidates.size(), engine.order == 1 ? 3u : 4u);
        ASSERT_EQ(bits(candidates[1].value), bits(0.6));
        ASSERT_EQ(bits(candidates.back().value), bits(-0.6));
        std::vector<double> combined;
        std::string progress;
        run_engine(engine.fast, 4, 1000, R, combined, progress);
        EXPECT_EQ(bits(combined[0 * 4 + 1]), bits(0.6));
    }
}

TEST(engines, levels_interleave_per_first_control)
{
    // For pair (0, 1) the second-order candidate given (2, 3) comes before the first-order one
    // given 3. Taken in that order it passes the pruning test and wins; had all first-order
    // candidates come first, the one given 3 would have dropped the pair below t before it.
    struct interleave_case {
        int order, n, num_observations;
        std::vector<double> upper_triangle;
    };
    const interleave_case cases[] = {
        {2, 4, 12, {-0.6875, 0.0, -0.5625, 0.0, 0.8125, -0.375}},
        {3, 5, 12, {0.75, -0.1875, -0.3125, 0.875, -0.25, -0.375, 0.6875, 0.5, -0.5, -0.25}},
    };
    for (const interleave_case& c : cases) {
        const engine_case& engine = engines[c.order - 1];
        SCOPED_TRACE(engine.name);
        const std::vector<double> R = symmetric_matrix(c.n, c.upper_triangle);
        const double t = pruning_threshold(c.num_observations, c.order);
        std::vector<candidate> in_order, by_level;
        candidates_of_pair(R, c.n, 0, 1, c.order, false, in_order);
        candidates_of_pair(R, c.n, 0, 1, c.order, true, by_level);
        const double expected = outcome(in_order, c.order, t);
        ASSERT_NE(bits(expected), bits(outcome(by_level, c.order, t)));
        std::vector<double> combined, plain;
        std::string progress;
        run_engine(engine.fast, c.n, c.num_observations, R, combined, progress);
        EXPECT_EQ(bits(combined[0 * c.n + 1]), bits(expected));
        expect_same_as_plain(engine, c.n, c.num_observations, R, plain);
    }
}

TEST(engines, a_pair_exactly_at_the_threshold_is_still_computed)
{
    // Pair (0, 1) holds t exactly, and so do its candidates of lower orders (the controls before
    // the last are uncorrelated with the pair), up to the step of the top order. With the sign of
    // variable 0 turned, every candidate of the pair turns sign and the cell holds -t.
    struct threshold_case {
        int order, n;
        std::vector<double> upper_triangle;  // the cell (0, 1) is set to t
    };
    const threshold_case cases[] = {
        {1, 3, {0.0, 0.5, 0.5}},
        {2, 4, {0.0, 0.0, -0.875, 0.0, -0.5, -0.25}},
        {3, 5, {0.0, 0.0, 0.0, -0.875, 0.0, 0.0, -0.5, 0.25, -0.25, -0.25}},
    };
    const int num_observations = 20;
    for (const threshold_case& c : cases)
        for (const double sign : {1.0, -1.0}) {
            const engine_case& engine = engines[c.order - 1];
            SCOPED_TRACE(testing::Message() << engine.name << " sign " << sign);
            const double t = pruning_threshold(num_observations, c.order);
            std::vector<double> upper = c.upper_triangle;
            upper[0] = t;
            for (int k = 0; k < c.n - 1; k++)  // row 0
                upper[k] *= sign;
            const std::vector<double> R = symmetric_matrix(c.n, upper);
            std::vector<candidate> candidates;
            candidates_of_pair(R, c.n, 0, 1, c.order, false, candidates);
            const double expected = outcome(candidates, c.order, t);
            ASSERT_NE(bits(expected), bits(outcome(candidates, c.order, t, true)));
            std::vector<double> combined;
            std::string progress;
            run_engine(engine.fast, c.n, num_observations, R, combined, progress);
            EXPECT_EQ(bits(combined[0 * c.n + 1]), bits(expected));
            EXPECT_LT(std::fabs(expected), t);
        }
}

// ---- progress lines ----

std::string expected_progress_pattern(int order, int n)
{
    const std::string time_text = "[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n";
    std::string pattern;
    for (int a = 1; a <= n; a++) {
        if (order == 1) {
            pattern += "Controlled for gene " + std::to_string(a) + " at time = " + time_text;
            continue;
        }
        for (int b = a + 1; b <= n; b++) {
            if (order == 2) {
                pattern += "Controlled for " + std::to_string(a) + " and " + std::to_string(b) + " Time: " + time_text;
                continue;
            }
            for (int c = b + 1; c <= n; c++)
                pattern += "Controlled for " + std::to_string(a) + ", " + std::to_string(b) + " and " +
                           std::to_string(c) + " Time: " + time_text;
        }
    }
    return pattern;
}

TEST(engines, progress_lines)
{
    // Lines per engine for n = 0..5: n, n(n-1)/2 and n(n-1)(n-2)/6, in ascending order of the
    // controls, also when the threshold is NaN and nothing of the top order is computed.
    const int expected_counts[3][6] = {{0, 1, 2, 3, 4, 5}, {0, 0, 1, 3, 6, 10}, {0, 0, 0, 1, 4, 10}};
    std::mt19937_64 random(5);
    for (const engine_case& engine : engines)
        for (int n = 0; n <= 5; n++)
            for (const int num_observations : {0, 30}) {
                SCOPED_TRACE(testing::Message() << engine.name << " n=" << n << " observations=" << num_observations);
                std::vector<double> R, combined;
                std::string progress;
                random_correlation_matrix(n, 0.9, random, R);
                run_engine(engine.fast, n, num_observations, R, combined, progress);
                EXPECT_EQ(std::count(progress.begin(), progress.end(), '\n'), expected_counts[engine.order - 1][n]);
                EXPECT_TRUE(std::regex_match(progress, std::regex(expected_progress_pattern(engine.order, n))))
                    << progress;
            }
    std::vector<double> R, combined;
    std::string progress;
    random_correlation_matrix(3, 0.9, random, R);
    run_engine(combine_partials_order3, 3, 30, R, combined, progress);
    EXPECT_EQ(progress.substr(0, 32), "Controlled for 1, 2 and 3 Time: ");
    EXPECT_EQ(progress.size(), 32u + 25u);
}

}  // namespace
