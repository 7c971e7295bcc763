// Loops shared by the partial-correlation engines of orders 1 to 3.
//
// A level gives pairs (i, j) one more partial correlation, given a control variable c, from a
// symmetric matrix of the partials given the earlier controls (the plain correlations at the first
// level). The levels below an engine's top order run on every pair and keep their results, in both
// triangles, in a scratch matrix for the next level. The top level runs only on the pairs whose
// combined magnitude is still at least the pruning threshold; they are kept in a list, which drops a
// pair as soon as it falls below, since magnitudes never grow and it could never pass again.
//
// Every value is computed with the arithmetic of partial_correlation and kept by the rule of
// keep_weakest; the vector lanes below use x * x for pow(x, 2.0), which is what the compiler makes of
// that call when it optimises, and the exact square rounded once.
#pragma once

#include <cmath>
#include <cstddef>
#include <ctime>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/number_format.h"
#include "core/partial_correlation.h"
#include "core/square_matrix.h"
#include "core/time_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---- progress lines ----

struct progress_line {
    std::string text;       // the line being built; its capacity is reserved once
    std::string time_text;  // the time text of shown_time
    std::time_t shown_time = 0;
    bool time_shown = false;
};

inline void reserve_progress_line(progress_line& line)
{
    line.text.reserve(128);
    line.time_text.reserve(32);
}

// Ends the line with the time text of now and writes it in one piece, so a console shows each line
// as it comes. The time text is formatted again only when the second has changed.
inline void write_progress_line(progress_line& line, std::ostream& progress)
{
    const std::time_t now = std::time(nullptr);
    if (!line.time_shown || now != line.shown_time) {
        line.time_text.clear();
        append_time_text(line.time_text, now);
        line.shown_time = now;
        line.time_shown = true;
    }
    line.text += line.time_text;
    progress.write(line.text.data(), static_cast<std::streamsize>(line.text.size()));
}

// ---- matrices ----

inline void seed_combined(int n, double* combined, const double* correlation)
{
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            combined[static_cast<std::size_t>(i) * n + j] = correlation[static_cast<std::size_t>(i) * n + j];
}

// The pruned level reads row c of the scratch matrix at both members of each listed pair, so a pair
// that involves c reads the diagonal cell: a NaN there turns its partial into NaN, which is never
// kept, and such pairs need no test of their own. No level writes the diagonal.
inline void allocate_scratch(int n, std::vector<double>& scratch)
{
    allocate_cells(scratch, static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < n; i++)
        scratch[static_cast<std::size_t>(i) * n + i] = std::numeric_limits<double>::quiet_NaN();
}

// ---- the levels on every pair ----

// Partials of row i over the columns [from, to): x is row c of the source, factors[j] is
// 1 - x[j]^2, and x_i, factor_i are the values of i.
inline void partials_of_row(const double* source_row, const double* x, const double* factors, double x_i,
                            double factor_i, double* scratch_row, double* combined_row, int from, int to)
{
    int j = from;
#if defined(__SSE2__)
    const __m128d xi = _mm_set1_pd(x_i);
    const __m128d fi = _mm_set1_pd(factor_i);
    const __m128d sign = _mm_set1_pd(-0.0);
    for (; j + 2 <= to; j += 2) {
        const __m128d num = _mm_sub_pd(_mm_loadu_pd(source_row + j), _mm_mul_pd(xi, _mm_loadu_pd(x + j)));
        const __m128d r = _mm_div_pd(num, _mm_sqrt_pd(_mm_mul_pd(_mm_loadu_pd(factors + j), fi)));
        _mm_storeu_pd(scratch_row + j, r);
        const __m128d cell = _mm_loadu_pd(combined_row + j);
        const __m128d take = _mm_cmpgt_pd(_mm_andnot_pd(sign, cell), _mm_andnot_pd(sign, r));
        _mm_storeu_pd(combined_row + j, _mm_or_pd(_mm_and_pd(take, r), _mm_andnot_pd(take, cell)));
    }
#endif
    for (; j < to; j++) {
        const double r = (source_row[j] - x_i * x[j]) / std::sqrt(factors[j] * factor_i);
        scratch_row[j] = r;
        keep_weakest(combined_row[j], r);
    }
}

// One level on every pair outside {earlier, c} (earlier < c, or -1 for none): the partial given c,
// from the symmetric source matrix, goes into both triangles of scratch and is offered to the
// combined cell. factors: n doubles of room.
inline void partials_of_every_pair(int n, const double* source, int c, int earlier, double* scratch,
                                   double* combined, double* factors)
{
    const std::size_t stride = static_cast<std::size_t>(n);
    const double* x = source + c * stride;  // row c; by symmetry also column c
    for (int j = 0; j < n; j++)
        factors[j] = 1 - std::pow(x[j], 2.0);

    // Rows in bands, each mirrored while it is still in cache.
    constexpr int band = 32;
    for (int i0 = 0; i0 < n; i0 += band) {
        const int i1 = i0 + band < n ? i0 + band : n;
        for (int i = i0; i < i1; i++) {
            if (i == c || i == earlier)
                continue;
            const double* source_row = source + i * stride;
            double* scratch_row = scratch + i * stride;
            double* combined_row = combined + i * stride;
            const int stops[3] = {earlier, c, n};
            int from = i + 1;
            for (const int stop : stops) {
                if (stop < from)
                    continue;
                partials_of_row(source_row, x, factors, x[i], factors[i], scratch_row, combined_row, from, stop);
                from = stop + 1;
            }
        }
        mirror_rows(n, scratch, i0, i1);
    }
}

// ---- the pruned level ----

// Pairs (first[k], second[k]), first < second, in ascending order. For the pairs of one block of
// control sets, source[k] is the pair's cell of the block's source matrix and cell[k] its combined
// coefficient, which is written back to combined_matrix when the pair drops out or the block ends.
struct pair_list {
    std::vector<int> first;
    std::vector<int> second;
    std::vector<double> source;
    std::vector<double> cell;
    int count = 0;
};

inline void allocate_pair_list(int capacity, bool with_values, pair_list& pairs)
{
    pairs.first.resize(capacity);
    pairs.second.resize(capacity);
    if (with_values) {
        pairs.source.resize(capacity);
        pairs.cell.resize(capacity);
    }
    pairs.count = 0;
}

// The pairs that pass the pruning test on their combined coefficient (a NaN cell or threshold fails).
inline void list_passing_pairs(int n, const double* combined, double threshold, pair_list& pairs)
{
    int count = 0;
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            count += std::fabs(combined[static_cast<std::size_t>(i) * n + j]) >= threshold;
    allocate_pair_list(count, false, pairs);
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            if (std::fabs(combined[static_cast<std::size_t>(i) * n + j]) >= threshold) {
                pairs.first[pairs.count] = i;
                pairs.second[pairs.count] = j;
                pairs.count++;
            }
}

// Starts a block of control sets that all contain the variables `a` and `b` (-1: none): drops from
// `candidates` the pairs that have fallen below the threshold, and copies to `working` those that
// involve neither a nor b, with their source value and combined coefficient.
inline void start_block(int n, const double* source, const double* combined, double threshold, int a, int b,
                        pair_list& candidates, pair_list& working)
{
    const std::size_t stride = static_cast<std::size_t>(n);
    int kept = 0;
    working.count = 0;
    for (int k = 0; k < candidates.count; k++) {
        const int i = candidates.first[k];
        const int j = candidates.second[k];
        const double cell = combined[i * stride + j];
        if (!(std::fabs(cell) >= threshold))
            continue;
        candidates.first[kept] = i;
        candidates.second[kept] = j;
        kept++;
        if (i == a || j == a || i == b || j == b)
            continue;
        const int w = working.count++;
        working.first[w] = i;
        working.second[w] = j;
        working.source[w] = source[i * stride + j];
        working.cell[w] = cell;
    }
    candidates.count = kept;
}

inline void end_block(int n, const pair_list& working, double* combined)
{
    for (int k = 0; k < working.count; k++)
        combined[static_cast<std::size_t>(working.first[k]) * n + working.second[k]] = working.cell[k];
}

// The pruned level for control c on the working pairs, all of which pass the pruning test on entry:
// x is row c of the source matrix with a NaN at c. Pairs that fall below the threshold are written
// back and leave the list.
inline void partials_of_listed_pairs(int n, const double* x, double threshold, pair_list& working,
                                     double* combined)
{
    const int* first = working.first.data();
    const int* second = working.second.data();
    const double* source = working.source.data();
    double* cell = working.cell.data();
    const int count = working.count;
    int k = 0;
    bool dropped = false;
#if defined(__SSE2__)
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d t = _mm_set1_pd(threshold);
    __m128d below = _mm_setzero_pd();
    for (; k + 2 <= count; k += 2) {
        const __m128d xi = _mm_setr_pd(x[first[k]], x[first[k + 1]]);
        const __m128d xj = _mm_setr_pd(x[second[k]], x[second[k + 1]]);
        const __m128d num = _mm_sub_pd(_mm_loadu_pd(source + k), _mm_mul_pd(xi, xj));
        const __m128d d1 = _mm_sub_pd(one, _mm_mul_pd(xi, xi));
        const __m128d d2 = _mm_sub_pd(one, _mm_mul_pd(xj, xj));
        const __m128d r = _mm_div_pd(num, _mm_sqrt_pd(_mm_mul_pd(d2, d1)));
        const __m128d old_cell = _mm_loadu_pd(cell + k);
        const __m128d take = _mm_cmpgt_pd(_mm_andnot_pd(sign, old_cell), _mm_andnot_pd(sign, r));
        const __m128d new_cell = _mm_or_pd(_mm_and_pd(take, r), _mm_andnot_pd(take, old_cell));
        _mm_storeu_pd(cell + k, new_cell);
        below = _mm_or_pd(below, _mm_cmplt_pd(_mm_andnot_pd(sign, new_cell), t));
    }
    dropped = _mm_movemask_pd(below) != 0;
#endif
    for (; k < count; k++) {
        keep_weakest(cell[k], partial_correlation(source[k], x[first[k]], x[second[k]]));
        dropped |= std::fabs(cell[k]) < threshold;
    }
    if (!dropped)
        return;
    int kept = 0;
    for (k = 0; k < count; k++) {
        if (std::fabs(cell[k]) >= threshold) {
            working.first[kept] = first[k];
            working.second[kept] = second[k];
            working.source[kept] = source[k];
            working.cell[kept] = cell[k];
            kept++;
        } else {
            combined[static_cast<std::size_t>(first[k]) * n + second[k]] = cell[k];
        }
    }
    working.count = kept;
}

// ---- what the engines of orders 2 and 3 set up before their loops ----

struct scratch_engine {
    pair_list candidates;         // pairs that may still pass the pruning test
    pair_list working;            // the candidates of one block of control sets
    std::vector<double> factors;  // room for the levels on every pair
    progress_line line;
};

// Seeds combined_matrix with the plain correlations and lists the pairs that pass on them.
inline void start_scratch_engine(int n, double threshold, double* combined, const double* correlation,
                                 scratch_engine& engine)
{
    engine.factors.resize(static_cast<std::size_t>(n));
    seed_combined(n, combined, correlation);
    list_passing_pairs(n, combined, threshold, engine.candidates);
    allocate_pair_list(engine.candidates.count, true, engine.working);
    reserve_progress_line(engine.line);
}
