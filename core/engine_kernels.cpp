#include "core/engine_kernels.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "core/partial_correlation.h"

// Each kernel is written once, over the lane count, and compiled for each target by the entry
// points at the end. The vectors are GCC's: + - * / and comparisons act lane by lane with the
// scalar operations' rounding, and the compiler maps them to the target's registers. The square
// of x is x * x, what the optimised pow(x, 2.0) of the plain loops is.
#define KERNEL inline __attribute__((always_inline))

// Every function that takes or gives a vector is inlined into its entry point, so no vector
// crosses a call and the note about the calling convention of wide vectors does not apply (the
// build turns it off for this file: GCC gives it before any pragma can).

namespace {

template <int lanes>
struct lane_vectors {
    typedef double values __attribute__((vector_size(lanes * sizeof(double))));
    typedef long masks __attribute__((vector_size(lanes * sizeof(long))));  // a comparison's type
};

template <class vector>
KERNEL vector load(const double* from)
{
    vector v;
    __builtin_memcpy(&v, from, sizeof v);
    return v;
}

template <class vector>
KERNEL void store(double* to, vector v)
{
    __builtin_memcpy(to, &v, sizeof v);
}

template <class vector, class scalar>
KERNEL vector broadcast(scalar x)
{
    vector v;
    for (std::size_t k = 0; k < sizeof v / sizeof v[0]; k++)
        v[k] = x;
    return v;
}

template <class vector>
KERNEL vector square_root(vector x)
{
    for (std::size_t k = 0; k < sizeof x / sizeof x[0]; k++)
        x[k] = __builtin_sqrt(x[k]);
    return x;
}

// fabs of each lane: the sign bit cleared.
template <int lanes>
KERNEL typename lane_vectors<lanes>::values magnitude(typename lane_vectors<lanes>::values x)
{
    typedef typename lane_vectors<lanes>::masks masks;
    return (typename lane_vectors<lanes>::values)((masks)x & broadcast<masks>(std::numeric_limits<long>::max()));
}

template <int lanes>
KERNEL bool any_lane(typename lane_vectors<lanes>::masks m)
{
    long bits = 0;
    for (int k = 0; k < lanes; k++)
        bits |= m[k];
    return bits != 0;
}

// The least of the lanes, none of which is NaN.
template <int lanes>
KERNEL double least_lane(typename lane_vectors<lanes>::values v)
{
    double least = v[0];
    for (int k = 1; k < lanes; k++)
        least = v[k] < least ? v[k] : least;
    return least;
}

template <int lanes>
KERNEL int first_lane(typename lane_vectors<lanes>::masks m)
{
    int k = 0;
    while (!m[k])
        k++;
    return k;
}

// ---- the level on every pair ----

// Transposes a square of lanes x lanes values, one row to a vector: each stage swaps, between the
// rows p and p + h, the blocks of h columns that lie on the wrong side.
template <int lanes, int h, std::size_t... k>
KERNEL void swap_blocks(typename lane_vectors<lanes>::values& p, typename lane_vectors<lanes>::values& q,
                        std::index_sequence<k...>)
{
    typedef typename lane_vectors<lanes>::masks masks;
    const masks from_p = {static_cast<long>(k & h ? lanes + k - h : k)...};
    const masks from_q = {static_cast<long>(k & h ? lanes + k : k + h)...};
    const typename lane_vectors<lanes>::values new_p = __builtin_shuffle(p, q, from_p);
    q = __builtin_shuffle(p, q, from_q);
    p = new_p;
}

template <int lanes, int h = 1>
KERNEL void transpose(typename lane_vectors<lanes>::values* rows)
{
    if constexpr (h < lanes) {
#pragma GCC unroll 8
        for (int p = 0; p < lanes; p++)
            if (!(p & h))
                swap_blocks<lanes, h>(rows[p], rows[p + h], std::make_index_sequence<lanes>());
        transpose<lanes, 2 * h>(rows);
    }
}

// What every cell (i, j), i < j, i and j outside {earlier, c}, gets at this level:
//   r = (source[i][j] - x[i] * x[j]) / sqrt(factors[j] * factors[i]);
//   scratch[i][j] = scratch[j][i] = r;
//   keep_weakest(combined[i][j], r);
// where x is row c of the source and factors[j] = 1 - x[j]^2.
struct every_pair_level {
    int n;
    std::size_t stride;
    const double* source;
    const double* x;
    const double* factors;
    int c, earlier;
    double* scratch;
    double* combined;
};

KERNEL bool passed_over(const every_pair_level& level, int v)
{
    return v == level.c || v == level.earlier;
}

KERNEL void partial_of_cell(const every_pair_level& level, int i, int j)
{
    const double r = (level.source[i * level.stride + j] - level.x[i] * level.x[j]) /
                     std::sqrt(level.factors[j] * level.factors[i]);
    level.scratch[i * level.stride + j] = r;
    level.scratch[j * level.stride + i] = r;
    keep_weakest(level.combined[i * level.stride + j], r);
}

// The cells of rows [i0, i0 + lanes) and columns [j0, j0 + lanes): each row is a vector, and
// the square transposed gives the same cells of the other triangle. A cell (i, j) with j < i is
// computed from the source's lower triangle, which gives the value of (j, i) bit for bit; it goes
// into scratch but not into combined, and neither does a cell of the diagonal or of a row or
// column that is passed over, whose values in scratch nothing reads.
template <int lanes>
KERNEL void partials_of_square(const every_pair_level& level, int i0, int j0)
{
    typedef typename lane_vectors<lanes>::values values;
    const values not_a_number = broadcast<values>(std::numeric_limits<double>::quiet_NaN());
    values rows[lanes];
    const values x_j = load<values>(level.x + j0);
    const values factor_j = load<values>(level.factors + j0);
#pragma GCC unroll 8
    for (int k = 0; k < lanes; k++) {
        const int i = i0 + k;
        rows[k] = (load<values>(level.source + i * level.stride + j0) - broadcast<values>(level.x[i]) * x_j) /
                  square_root(factor_j * broadcast<values>(level.factors[i]));
        store(level.scratch + i * level.stride + j0, rows[k]);
    }

    // Row i offers the cells of the columns above i, and none of a column passed over, whose lane
    // gets the column -1. (One comparison to one selection: GCC makes lane masks combined by & or
    // | lane by lane.)
    const bool column_passed_over =
        static_cast<unsigned>(level.c - j0) < lanes || static_cast<unsigned>(level.earlier - j0) < lanes;
    values column = broadcast<values>(j0);
    for (int lane = 0; lane < lanes; lane++)
        column[lane] += lane;
    if (column_passed_over)
        for (int lane = 0; lane < lanes; lane++)
            if (passed_over(level, j0 + lane))
                column[lane] = -1;
#pragma GCC unroll 8
    for (int k = 0; k < lanes; k++) {
        const int i = i0 + k;
        if (passed_over(level, i))
            continue;
        values offered = rows[k];
        if (column_passed_over || j0 <= i)
            offered = column > broadcast<values>(i) ? offered : not_a_number;
        double* combined = level.combined + i * level.stride + j0;
        const values cell = load<values>(combined);
        store(combined, magnitude<lanes>(cell) > magnitude<lanes>(offered) ? offered : cell);
    }

    transpose<lanes>(rows);
#pragma GCC unroll 8
    for (int k = 0; k < lanes; k++)
        store(level.scratch + (j0 + k) * level.stride + i0, rows[k]);
}

// Bands of `lanes` rows, each in squares from its diagonal on. The last band, and the last square
// of each band, end at n: the cells that they compute again get the same value, and offering a
// combined cell the same value twice changes nothing.
template <int lanes>
KERNEL void every_pair(int n, const double* source, int c, int earlier, double* scratch, double* combined,
                       double* factors)
{
    const std::size_t stride = static_cast<std::size_t>(n);
    const double* x = source + c * stride;  // row c; by symmetry also column c
    for (int j = 0; j < n; j++)
        factors[j] = 1 - x[j] * x[j];
    const every_pair_level level = {n, stride, source, x, factors, c, earlier, scratch, combined};
    if (n < lanes) {
        for (int i = 0; i < n; i++)
            for (int j = i + 1; j < n; j++)
                if (!passed_over(level, i) && !passed_over(level, j))
                    partial_of_cell(level, i, j);
        return;
    }
    for (int band = 0; band < n; band += lanes) {
        const int i0 = band + lanes < n ? band : n - lanes;
        for (int square = i0; square < n; square += lanes)
            partials_of_square<lanes>(level, i0, square + lanes < n ? square : n - lanes);
    }
}

// ---- the pruned level ----

// One pair (i, j) over the controls [from, to), from its rows of the source matrix and its
// source value s, on a cell that passes the pruning test; equals the plain loop
//   for (c = from; c < to; c++) {
//       if (c == i || c == j) continue;
//       if (!(fabs(cell) >= t)) break;
//       keep_weakest(cell, partial_correlation(s, row_i[c], row_j[c]));
//   }
// The cell falls below t at the first candidate whose magnitude is below t, since every one
// before it is at least t or NaN, and it takes that candidate. Until then it takes the first
// candidate of smallest magnitude (NaN never), as keep_weakest one after the other does. So the
// lanes run until one of them is below t, each keeping its own first smallest and its control.
// The last vector ends at `to`; its lanes before the controls not yet done count as NaN.
template <int lanes>
KERNEL double partials_of_pair(const double* row_i, const double* row_j, double s, int i, int j, int from, int to,
                               double t, double cell)
{
    typedef typename lane_vectors<lanes>::values values;
    typedef typename lane_vectors<lanes>::masks masks;
    if (to < lanes) {
        for (int c = from; c < to; c++) {
            if (c == i || c == j)
                continue;
            if (!(std::fabs(cell) >= t))
                break;
            keep_weakest(cell, partial_correlation(s, row_i[c], row_j[c]));
        }
        return cell;
    }
    const values zero = {};
    const values one = broadcast<values>(1.0);
    const values s_v = broadcast<values>(s);
    const values t_v = broadcast<values>(t);
    const values not_a_number = broadcast<values>(std::numeric_limits<double>::quiet_NaN());
    values lane_offsets;
    for (int k = 0; k < lanes; k++)
        lane_offsets[k] = k;
    // The control of each lane as a double, exact at these sizes.
    const values i_v = broadcast<values>(i);
    const values j_v = broadcast<values>(j);
    values smallest_magnitude = broadcast<values>(std::numeric_limits<double>::infinity());
    values smallest = not_a_number;
    values smallest_at = broadcast<values>(to);
    for (int c = from; c < to;) {
        const int c0 = c + lanes <= to ? c : to - lanes;
        const values at = broadcast<values>(c0) + lane_offsets;
        const values x_i = load<values>(row_i + c0);
        const values x_j = load<values>(row_j + c0);
        const values r = (s_v - x_i * x_j) / square_root((one - x_j * x_j) * (one - x_i * x_i));
        // Zero in the lanes of i and j and of the controls already done: those count as NaN.
        // (One comparison to one selection: GCC makes lane masks combined by & or | lane by lane.)
        values off = (at - i_v) * (at - j_v);
        off = at < broadcast<values>(c) ? zero : off;
        const values m = zero < off * off ? magnitude<lanes>(r) : not_a_number;
        const masks below = m < t_v;
        if (any_lane<lanes>(below))
            return r[first_lane<lanes>(below)];
        const masks take = m < smallest_magnitude;
        smallest_magnitude = take ? m : smallest_magnitude;
        smallest = take ? r : smallest;
        smallest_at = take ? at : smallest_at;
        c = c0 + lanes;
    }
    // The first smallest of all lanes: the least magnitude, and of the lanes that hold it the one
    // of the earliest control (each control is in one lane only).
    const double least = least_lane<lanes>(smallest_magnitude);
    if (!(std::fabs(cell) > least))
        return cell;
    const values earliest = broadcast<values>(
        least_lane<lanes>(smallest_magnitude <= broadcast<values>(least) ? smallest_at : broadcast<values>(to)));
    for (int k = 0; k < lanes; k++)
        cell = smallest_at[k] == earliest[k] ? smallest[k] : cell;
    return cell;
}

template <int lanes>
KERNEL void candidate_pairs(int n, const double* source, int from, int to, int a, int b, double threshold,
                            int* first, int* second, int& count, double* combined)
{
    const std::size_t stride = static_cast<std::size_t>(n);
    int kept = 0;
    for (int k = 0; k < count; k++) {
        const int i = first[k];
        const int j = second[k];
        double& cell = combined[i * stride + j];
        if (!(std::fabs(cell) >= threshold))
            continue;  // magnitudes never grow: it cannot pass again
        if (i != a && j != a && i != b && j != b) {
            const double* row_i = source + i * stride;
            cell = partials_of_pair<lanes>(row_i, source + j * stride, row_i[j], i, j, from, to, threshold, cell);
            if (!(std::fabs(cell) >= threshold))
                continue;
        }
        first[kept] = i;
        second[kept] = j;
        kept++;
    }
    count = kept;
}

// ---- one entry point per target ----

#define ENTRY_POINTS(lanes, target)                                                                                 \
    target void every_pair_##lanes(int n, const double* source, int c, int earlier, double* scratch,               \
                                   double* combined, double* factors)                                               \
    {                                                                                                               \
        every_pair<lanes>(n, source, c, earlier, scratch, combined, factors);                                       \
    }                                                                                                               \
    target void candidate_pairs_##lanes(int n, const double* source, int from, int to, int a, int b,               \
                                        double threshold, int* first, int* second, int& count, double* combined)    \
    {                                                                                                               \
        candidate_pairs<lanes>(n, source, from, to, a, b, threshold, first, second, count, combined);              \
    }

ENTRY_POINTS(8, __attribute__((target("avx512f"))))
ENTRY_POINTS(4, __attribute__((target("avx2"))))
ENTRY_POINTS(2, )

}  // namespace

bool runs_engine_lanes(int lanes)
{
    switch (lanes) {
    case 8:
        return __builtin_cpu_supports("avx512f");
    case 4:
        return __builtin_cpu_supports("avx2");
    case 2:
        return true;
    }
    return false;
}

int widest_engine_lanes()
{
    static const int lanes = runs_engine_lanes(8) ? 8 : runs_engine_lanes(4) ? 4 : 2;
    return lanes;
}

void partials_of_every_pair(int lanes, int n, const double* source, int c, int earlier, double* scratch,
                            double* combined, double* factors)
{
    if (lanes == 8)
        every_pair_8(n, source, c, earlier, scratch, combined, factors);
    else if (lanes == 4)
        every_pair_4(n, source, c, earlier, scratch, combined, factors);
    else
        every_pair_2(n, source, c, earlier, scratch, combined, factors);
}

void partials_of_candidate_pairs(int lanes, int n, const double* source, int from, int to, int a, int b,
                                 double threshold, int* first, int* second, int& count, double* combined)
{
    if (lanes == 8)
        candidate_pairs_8(n, source, from, to, a, b, threshold, first, second, count, combined);
    else if (lanes == 4)
        candidate_pairs_4(n, source, from, to, a, b, threshold, first, second, count, combined);
    else
        candidate_pairs_2(n, source, from, to, a, b, threshold, first, second, count, combined);
}
