// The two loops in which the partial-correlation engines spend their time, each computed several
// lanes at once: 8 with AVX-512, 4 with AVX2, 2 otherwise, the widest that the processor runs
// being chosen at run time. Every width gives the same values bit for bit: each lane does the
// arithmetic of partial_correlation on its own, and the lanes only decide what a plain loop
// would have decided one value after the other.
#pragma once

// 8, 4 or 2: the widest lane count that this processor runs.
int widest_engine_lanes();

// Whether this processor runs `lanes` (8, 4 or 2) lanes.
bool runs_engine_lanes(int lanes);

// One level on every pair: for each pair i < j outside {earlier, c} (earlier < c, or -1 for
// none), the partial given c from the symmetric source matrix goes into both triangles of
// scratch and is offered to combined[i][j] by the rule of keep_weakest. factors: n doubles of
// room. The cells of scratch in the rows and columns c and `earlier`, and on its diagonal, may
// be given values that nothing reads.
void partials_of_every_pair(int lanes, int n, const double* source, int c, int earlier, double* scratch,
                            double* combined, double* factors);

// The pruned level of one block of control sets, pair by pair. The candidates (first[k],
// second[k]), first < second, are the pairs that may still pass the pruning test; each block's
// control sets share the fixed controls a and b (-1: none) and add one control from [from, to).
// A candidate whose combined cell fails the test leaves the list. Each other candidate that
// involves neither a nor b gets, for each control ascending but i, j, the pruning test on its cell
// and, while it passes, the partial given that control from the rows i and j of the symmetric
// source matrix, offered by the rule of keep_weakest; it leaves the list when it falls below.
// The kept candidates stay in their order; count is updated.
void partials_of_candidate_pairs(int lanes, int n, const double* source, int from, int to, int a, int b,
                                 double threshold, int* first, int* second, int& count, double* combined);
