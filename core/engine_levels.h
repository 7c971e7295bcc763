// What the partial-correlation engines of orders 1 to 3 share around their kernels.
//
// A level gives pairs (i, j) one more partial correlation, given a control variable c, from a
// symmetric matrix of the partials given the earlier controls (the plain correlations at the first
// level). The levels below an engine's top order run on every pair and keep their results, in both
// triangles, in a scratch matrix for the next level. The top level runs only on the pairs whose
// combined magnitude is still at least the pruning threshold, one block of control sets at a time
// (the sets that differ only in their last control), pair by pair across the block. The pairs are
// kept in a list, which drops a pair as soon as it falls below, since magnitudes never grow and it
// could never pass again. The kernels are in core/engine_kernels.h.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "core/engine_kernels.h"
#include "core/number_format.h"
#include "core/square_matrix.h"
#include "core/time_text.h"

// ---- progress lines ----

// The pruned level finishes a block of control sets at once, so the block's lines are written
// together when it is done: each is the block's prefix, the 1-based number of its last control,
// the suffix and the time text.
struct progress_lines {
    std::string prefix;     // of the current block
    std::string tail;       // the suffix and the time text
    std::string text;       // the block's lines; its capacity stays from block to block
    std::string time_text;  // the time text of shown_time
    std::time_t shown_time = 0;
    bool time_shown = false;
};

// The lines for the last controls first_number .. last_number (1-based), in one piece, so a
// console shows them as they come. The time text is formatted again only when the second has
// changed.
inline void write_progress_lines(progress_lines& lines, int first_number, int last_number, const char* suffix,
                                 std::ostream& progress)
{
    if (last_number < first_number)
        return;
    const std::time_t now = std::time(nullptr);
    if (!lines.time_shown || now != lines.shown_time) {
        lines.time_text.clear();
        append_time_text(lines.time_text, now);
        lines.shown_time = now;
        lines.time_shown = true;
    }
    lines.tail.assign(suffix);
    lines.tail += lines.time_text;
    const std::size_t line_room = lines.prefix.size() + max_int_text + lines.tail.size();
    lines.text.resize(static_cast<std::size_t>(last_number - first_number + 1) * line_room);
    char* const start = &lines.text[0];
    char* out = start;
    for (int number = first_number; number <= last_number; number++) {
        out = std::copy(lines.prefix.begin(), lines.prefix.end(), out);
        out = format_int(out, number);
        out = std::copy(lines.tail.begin(), lines.tail.end(), out);
    }
    progress.write(start, out - start);
}

// ---- matrices ----

inline void seed_combined(int n, double* combined, const double* correlation)
{
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            combined[static_cast<std::size_t>(i) * n + j] = correlation[static_cast<std::size_t>(i) * n + j];
}

// ---- the pruned level ----

// Pairs (first[k], second[k]), first < second, in ascending order.
struct pair_list {
    std::vector<int> first;
    std::vector<int> second;
    int count = 0;
};

// The pairs that pass the pruning test on their combined coefficient (a NaN cell or threshold fails).
inline void list_passing_pairs(int n, const double* combined, double threshold, pair_list& pairs)
{
    int count = 0;
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            count += std::fabs(combined[static_cast<std::size_t>(i) * n + j]) >= threshold;
    pairs.first.resize(count);
    pairs.second.resize(count);
    pairs.count = 0;
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            if (std::fabs(combined[static_cast<std::size_t>(i) * n + j]) >= threshold) {
                pairs.first[pairs.count] = i;
                pairs.second[pairs.count] = j;
                pairs.count++;
            }
}

// The pruned level of one block: fixed controls a and b (-1: none), last control from [from, to).
inline void partials_of_listed_pairs(int lanes, int n, const double* source, int from, int to, int a, int b,
                                     double threshold, pair_list& pairs, double* combined)
{
    partials_of_candidate_pairs(lanes, n, source, from, to, a, b, threshold, pairs.first.data(),
                                pairs.second.data(), pairs.count, combined);
}

// ---- what the engines of orders 2 and 3 set up before their loops ----

struct scratch_engine {
    int lanes = 2;                // of the kernels
    pair_list candidates;         // pairs that may still pass the pruning test
    std::vector<double> factors;  // room for the levels on every pair
    progress_lines lines;
};

inline void allocate_scratch(int n, std::vector<double>& scratch)
{
    allocate_cells(scratch, static_cast<std::size_t>(n) * n, 0.0);
}

// Seeds combined_matrix with the plain correlations and lists the pairs that pass on them.
inline void start_scratch_engine(int n, double threshold, double* combined, const double* correlation,
                                 scratch_engine& engine)
{
    engine.lanes = widest_engine_lanes();
    engine.factors.resize(static_cast<std::size_t>(n));
    seed_combined(n, combined, correlation);
    list_passing_pairs(n, combined, threshold, engine.candidates);
}
