/*
 * Tests the two rank transforms, the fast one and the reference one, by running both through the
 * same checks. Every check fills a matrix laid out by observation: cell k * m + v holds variable v
 * of observation k, and each variable is ranked on its own. The checks cover worked mid-rank
 * examples, the edge cases of one or no observations, exact bit agreement between the two on
 * random data, and the order properties every ranking must keep. A last table checks the bubble
 * sort on partial lengths and on equal values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "spearman/rank_transform.h"
#include "tests/reference/reference.h"

namespace {

// Copies the double's bytes so that comparisons tell -0.0 from 0.0, which EXPECT_EQ on doubles
// treats as equal.
std::uint64_t bits(double value)
{
    std::uint64_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

using rank_function = void (*)(int, int, std::vector<double>&, const std::vector<double>&);
// Each test that loops over r runs the same expectations on both rankers, so either one failing
// shows under its own name.
const rank_function implementations[] = {rank_transform, reference::rank_transform};
const char* const implementation_names[] = {"fast", "reference"};

void ranks_of(rank_function ranker, int m, int n, const std::vector<double>& data, std::vector<double>& ranks)
{
    // Every cell is preset to -99, a value no rank can take, so a cell the ranker leaves unwritten
    // fails the comparison instead of passing by chance.
    ranks.assign((std::size_t)m * n, -99.0);
    ranker(m, n, ranks, data);
}

struct worked_example {
    std::vector<double> values;
    std::vector<double> ranks;
};

// Tied values share the mean of the positions they cover: in {5, 1, 5, 3} the sorted order is 1,
// 3, 5, 5, so the two fives share (3 + 4) / 2 = 3.5, and 0.0 and -0.0 count as equal.
const worked_example worked_examples[] = {
    {{5, 1, 5, 3}, {3.5, 1, 3.5, 2}},
    {{2, 2, 2}, {2, 2, 2}},
    {{1, 1, 2, 2}, {1.5, 1.5, 3.5, 3.5}},
    {{4.5, -1, 4.5, 4.5, 0, -1}, {5, 1.5, 5, 5, 3, 1.5}},
    {{7}, {1}},
    {{0.0, -0.0}, {1.5, 1.5}},
    {{-0.0, 3, 0.0, -2}, {2.5, 4, 2.5, 1}},
    {{3.25, 3.25, 3.25, 3.25, 3.25}, {3, 3, 3, 3, 3}},
    {{3.25, 3.25, 3.25, 3.25}, {2.5, 2.5, 2.5, 2.5}},
};

// Each example stands between two other columns of its data set: the positions 1..n in
// order, and the example negated, whose ranks are n + 1 - r.
TEST(rank_transform, worked_examples_as_columns_of_a_data_set)
{
    for (const worked_example& example : worked_examples) {
        const int n = (int)example.values.size();
        const int m = 3;
        // Three variables per observation row: column 0 holds positions already in order, column 1
        // the example and column 2 its negation.
        std::vector<double> data((std::size_t)m * n);
        for (int k = 0; k < n; k++) {
            data[k * m + 0] = k + 1;
            data[k * m + 1] = example.values[k];
            data[k * m + 2] = -example.values[k];
        }
        for (int r = 0; r < 2; r++) {
            SCOPED_TRACE(std::string(implementation_names[r]) + ", example of " + std::to_string(n) + " values");
            std::vector<double> ranks;
            ranks_of(implementations[r], m, n, data, ranks);
            for (int k = 0; k < n; k++) {
                EXPECT_EQ(ranks[k * m + 0], k + 1) << "observation " << k;
                EXPECT_EQ(ranks[k * m + 1], example.ranks[k]) << "observation " << k;
                EXPECT_EQ(ranks[k * m + 2], n + 1 - example.ranks[k]) << "observation " << k;
            }
        }
    }
}

// With n = 1 the four values are four variables of one observation, so each is alone in its column
// and ranks 1.
TEST(rank_transform, one_observation_ranks_every_variable_first)
{
    const std::vector<double> data = {4.5, -3, 0, 1e300};
    for (int r = 0; r < 2; r++) {
        SCOPED_TRACE(implementation_names[r]);
        std::vector<double> ranks;
        ranks_of(implementations[r], 4, 1, data, ranks);
        EXPECT_EQ(ranks, (std::vector<double>{1, 1, 1, 1}));
    }
}

TEST(rank_transform, no_observations_or_no_variables_write_nothing)
{
    for (int r = 0; r < 2; r++) {
        SCOPED_TRACE(implementation_names[r]);
        std::vector<double> ranks;
        // With m * n = 0 both the data and the rank vector are empty, and the ranker must cope
        // with that without writing anything.
        ranks_of(implementations[r], 3, 0, {}, ranks);
        EXPECT_TRUE(ranks.empty());
        ranks_of(implementations[r], 0, 3, {}, ranks);
        EXPECT_TRUE(ranks.empty());
    }
}

// Columns with many ties, signed zeros and a wide spread; each column of its own kind.
void random_data(std::mt19937_64& random, int m, int n, std::vector<double>& data)
{
    data.assign((std::size_t)m * n, 0.0);
    for (int v = 0; v < m; v++) {
        // The kind is drawn once per variable, so each column keeps one pattern of ties over all
        // its observations.
        const int kind = (int)(random() % 4);
        for (int k = 0; k < n; k++) {
            double& cell = data[(std::size_t)k * m + v];
            // A fraction in [0, 1) built from the top bits of one draw; it is drawn for every cell
            // even when the kind does not use it.
            const double uniform = (double)(random() >> 11) / 9007199254740992.0;
            switch (kind) {
            case 0: cell = (double)(random() % 5) * 0.5 - 1; break;       // heavy ties
            case 1: cell = random() % 2 ? 0.0 : -0.0; break;               // signed zeros only
            case 2: cell = (uniform - 0.5) * 1e10; break;                  // almost no ties
            // Mixes -0.0 with small integers that include 0.0, so signed zeros tie with each other
            // inside a column that has other ties.
            default: cell = random() % 3 == 0 ? -0.0 : (double)(random() % 9); break;
            }
        }
    }
}

TEST(rank_transform, fast_equals_the_reference_and_leaves_the_data_unchanged)
{
    std::mt19937_64 random(2101);
    const int shapes[][2] = {{1, 2}, {2, 3}, {5, 8}, {7, 33}, {20, 64}, {3, 150}};
    for (const auto& shape : shapes) {
        const int m = shape[0];
        const int n = shape[1];
        SCOPED_TRACE(std::to_string(m) + " variables, " + std::to_string(n) + " observations");
        std::vector<double> data;
        random_data(random, m, n, data);
        // The untouched copy shows whether either ranker wrote into its input, say by sorting it
        // in place.
        const std::vector<double> copy = data;
        std::vector<double> fast, plain;
        ranks_of(rank_transform, m, n, data, fast);
        ranks_of(reference::rank_transform, m, n, data, plain);
        for (std::size_t k = 0; k < data.size(); k++) {
            // Bitwise equality demands the same rounding of every mid-rank from both
            // implementations, not just equal values.
            ASSERT_EQ(bits(fast[k]), bits(plain[k])) << "cell " << k;
            ASSERT_EQ(bits(data[k]), bits(copy[k])) << "data cell " << k;
        }
    }
}

TEST(rank_transform, ranks_follow_the_order_of_the_values)
{
    std::mt19937_64 random(31);
    const int m = 12;
    const int n = 37;
    std::vector<double> data;
    random_data(random, m, n, data);
    std::vector<double> scaled = data;
    std::vector<double> negated = data;
    for (std::size_t k = 0; k < data.size(); k++) {
        // Doubling these values is exact and keeps their order, so the ranks must not change.
        scaled[k] = data[k] * 2;
        // Negation reverses the order and maps ties to ties, so rank r becomes n + 1 - r.
        negated[k] = -data[k];
    }
    // Observations in another order: observation k of `shuffled` is observation order[k] of `data`.
    std::vector<int> order(n);
    for (int k = 0; k < n; k++)
        order[k] = k;
    std::shuffle(order.begin(), order.end(), random);
    std::vector<double> shuffled(data.size());
    for (int k = 0; k < n; k++)
        for (int v = 0; v < m; v++)
            shuffled[k * m + v] = data[order[k] * m + v];

    std::vector<double> ranks, scaled_ranks, negated_ranks, shuffled_ranks;
    ranks_of(rank_transform, m, n, data, ranks);
    ranks_of(rank_transform, m, n, scaled, scaled_ranks);
    ranks_of(rank_transform, m, n, negated, negated_ranks);
    ranks_of(rank_transform, m, n, shuffled, shuffled_ranks);
    for (int v = 0; v < m; v++) {
        double sum = 0;
        for (int k = 0; k < n; k++) {
            const double r = ranks[k * m + v];
            EXPECT_EQ(scaled_ranks[k * m + v], r) << v << "," << k;
            EXPECT_EQ(negated_ranks[k * m + v], n + 1 - r) << v << "," << k;
            // A rank belongs to its observation, so after the shuffle it moves with the row it
            // came from.
            EXPECT_EQ(shuffled_ranks[k * m + v], ranks[order[k] * m + v]) << v << "," << k;
            // A mid-rank counts the values below it and half the others equal to it.
            int below = 0, equal = 0;
            for (int q = 0; q < n; q++) {
                below += data[q * m + v] < data[k * m + v];
                equal += data[q * m + v] == data[k * m + v];
            }
            // For {5, 1, 5, 3} and a 5: below = 2, equal = 2 counting itself, so 2 + (2 + 1) / 2 =
            // 3.5; the result is a whole or half number, so the equality is exact.
            EXPECT_EQ(r, below + (equal + 1) / 2.0) << v << "," << k;
            sum += r;
        }
        // Mid-ranks keep the total of the ranks 1..n, n(n + 1) / 2, whatever the ties.
        EXPECT_EQ(sum, n * (n + 1) / 2.0) << v;
    }
}

struct sort_case {
    std::vector<double> values;
    int n;  // how many of them to sort
    std::vector<double> sorted;
};

// Only the first n elements are sorted; the rest stay where they are, and a count of zero or below
// changes nothing.
const sort_case sort_cases[] = {
    {{}, 0, {}},
    {{4}, 1, {4}},
    {{2, 1}, 2, {1, 2}},
    {{1, 2, 3}, 3, {1, 2, 3}},
    {{5, 4, 3, 2, 1}, 5, {1, 2, 3, 4, 5}},
    {{3, 1, 3, 2, 1}, 5, {1, 1, 2, 3, 3}},
    {{-1e300, 1e300, -0.5, 0.25}, 4, {-1e300, -0.5, 0.25, 1e300}},
    {{3, 2, 1}, 2, {2, 3, 1}},
    {{3, 2, 1}, 0, {3, 2, 1}},
    {{3, 2, 1}, -1, {3, 2, 1}},
    // Equal values are never exchanged: the two zeros keep their order.
    {{0.0, -0.0}, 2, {0.0, -0.0}},
    {{1, -0.0, 0.0, -1}, 4, {-1, -0.0, 0.0, 1}},
    {{0.0, 2, -0.0, -3}, 4, {-3, 0.0, -0.0, 2}},
};

TEST(bubble_sort, sorts_the_cases_of_the_table)
{
    for (const sort_case& c : sort_cases) {
        std::vector<double> values = c.values;
        // Elements are compared bit for bit below, which checks that equal zeros stay in their
        // order.
        bubble_sort(values.data(), c.n);
        ASSERT_EQ(values.size(), c.sorted.size());
        for (std::size_t k = 0; k < values.size(); k++)
            EXPECT_EQ(bits(values[k]), bits(c.sorted[k])) << "case of " << c.values.size() << " values, element " << k;
    }
}

}  // namespace
