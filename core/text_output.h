// What the SIF, Pajek and matrix writers share: text gathered in a plain buffer and handed to the
// stream in large chunks, flushed once when the writer ends (so each file is complete when its
// writer returns); one buffer for all the writers of a run; and the scan of a row for the cells
// that pass a network file's threshold.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/critical_values.h"
#include "core/network_writers.h"
#include "core/program_settings.h"

// A file's text is handed over in chunks of at most output_chunk chars, network_chunk for the six
// network files written at once; its room in the buffer holds text_slack more, so that a cursor at
// or below the limit has room for one item of up to text_slack chars (a batch of numbers, a short
// label, a line end).
constexpr std::size_t output_chunk = 1 << 19;
constexpr std::size_t network_chunk = output_chunk / 4;
constexpr std::size_t text_slack = 4096;

// At least `size` bytes, the same memory for every writer of a run: allocated by the first call
// and again only when a later one needs more (a run of other counts, in the tests). Kept to the
// end of the process, as the run's other arrays are. Throws std::bad_alloc.
inline char* writer_buffer(std::size_t size)
{
    static char* buffer = nullptr;
    static std::size_t capacity = 0;
    if (size <= capacity)
        return buffer;
    delete[] buffer;
    buffer = nullptr;
    capacity = 0;
    buffer = new char[size];
    capacity = size;
    return buffer;
}

struct text_output {
    std::ostream* out = nullptr;
    char* begin = nullptr;
    char* limit = nullptr;
};

// Gathers text for `out` in `room` bytes at `begin` (room > text_slack); returns the cursor.
inline char* start_text_output(text_output& text, std::ostream& out, char* begin, std::size_t room)
{
    text.out = &out;
    text.begin = begin;
    text.limit = begin + (room - text_slack);
    return begin;
}

// Hands the text before `end` to the stream; returns the start of the emptied buffer.
inline char* hand_over(text_output& text, char* end)
{
    text.out->write(text.begin, static_cast<std::streamsize>(end - text.begin));
    return text.begin;
}

// Called before each item: once the chunk is full, its text goes to the stream.
inline char* hand_over_if_full(text_output& text, char* end)
{
    return end <= text.limit ? end : hand_over(text, end);
}

// Text of any length; a long one goes straight to the stream after what was gathered.
inline char* put_long_text(text_output& text, char* end, const char* chars, std::size_t size)
{
    end = hand_over(text, end);
    text.out->write(chars, static_cast<std::streamsize>(size));
    return end;
}

inline char* put_text(text_output& text, char* end, const char* chars, std::size_t size)
{
    if (size > text_slack)
        return put_long_text(text, end, chars, size);
    end = hand_over_if_full(text, end);
    std::memcpy(end, chars, size);
    return end + size;
}

inline char* put_text(text_output& text, char* end, const std::string& chars)
{
    return put_text(text, end, chars.data(), chars.size());
}

// Hands over the rest and flushes the stream.
inline void finish_text_output(text_output& text, char* end)
{
    hand_over(text, end);
    text.out->flush();
}

// Rows and columns of a square matrix of num_variables; none for a count below 1.
inline std::size_t matrix_size(int num_variables)
{
    return num_variables > 0 ? static_cast<std::size_t>(num_variables) : 0;
}

// Longest of the first n labels.
inline std::size_t longest_label(const std::vector<std::string>& variable_labels, std::size_t n)
{
    std::size_t longest = 0;
    for (std::size_t k = 0; k < n; ++k)
        longest = std::max(longest, variable_labels[k].size());
    return longest;
}

// More than the text of any one output file of n variables (with labels of at most `longest`
// chars), or a chunk when that is more: per pair two labels and 48 chars (a SIF line, a Pajek
// edge, or the pair's two matrix cells), per variable a label and 48 chars, and 256 for the
// fixed lines.
inline std::size_t file_text_bound(std::size_t n, std::size_t longest)
{
    const std::size_t pairs = n * (n - (n > 0)) / 2;
    const std::size_t per_pair = 2 * longest + 48;
    if (pairs > output_chunk / per_pair || n > output_chunk / (longest + 48))
        return output_chunk;
    return pairs * per_pair + n * (longest + 48) + 256;
}

// Rows of the lower triangle that the combined matrix writer mirrors at a time.
constexpr std::size_t mirror_block_rows = 32;

// Where the mirrored block starts after one file's room: a cache line boundary.
inline std::size_t mirror_block_offset(std::size_t room)
{
    return (room + 63) & ~std::size_t(63);
}

// Rooms for the text of one file of n variables: the whole of a small file, else a chunk.
inline void text_rooms(std::size_t n, const std::vector<std::string>& variable_labels, std::size_t& network_room,
                       std::size_t& matrix_room)
{
    const std::size_t bound = file_text_bound(n, longest_label(variable_labels, n));
    network_room = std::min(bound, network_chunk) + text_slack;
    matrix_room = std::min(bound, output_chunk) + text_slack;
}

// The writers of a run share one buffer, sized for the larger need: six rooms for the network
// files written in one scan, or one room and the block of mirrored rows for the matrix file.
inline char* run_writer_buffer(std::size_t n, std::size_t network_room, std::size_t matrix_room)
{
    const std::size_t mirror_bytes = std::min(n, mirror_block_rows) * n * sizeof(double);
    return writer_buffer(std::max(network_file_count * network_room, mirror_block_offset(matrix_room) + mirror_bytes));
}

// A pair enters a network file when its magnitude is strictly greater than this: the critical
// value of the program's order at z (NaN, so that nothing passes, when there are too few
// observations).
inline double network_threshold(int num_observations, double z, const program_settings& settings)
{
    double threshold = 0.0;
    critical_r_value_of_order(num_observations, z, settings.partial_order, threshold);
    return threshold;
}

// From j on, in steps of eight cells while a whole block fits before `to`: the first block
// with a cell whose magnitude is strictly greater than the threshold (a NaN on either side never
// passes). Returns the block's start, with bit k of `passing` set for each passing cell k in it;
// passing is 0 when no block to the last whole one has any. Most blocks have none, so that is
// decided first; kept out of line, so that the loop keeps its constants in registers whatever
// the caller does with the cells.
inline __attribute__((noinline)) std::size_t find_passing_block(const double* row, std::size_t j, std::size_t to,
                                                               double threshold, unsigned& passing)
{
#if defined(__SSE2__)
    const __m128d magnitude_bits = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffll));
    const __m128d limit = _mm_set1_pd(threshold);
    for (; j + 8 <= to; j += 8) {
        const double* cells = row + j;
        // A kilobyte ahead: the hardware prefetcher alone leaves the loop waiting on memory.
        __builtin_prefetch(cells + 128);
        // Ordered comparisons: false for NaN.
        const __m128d a = _mm_cmpgt_pd(_mm_and_pd(_mm_loadu_pd(cells), magnitude_bits), limit);
        const __m128d b = _mm_cmpgt_pd(_mm_and_pd(_mm_loadu_pd(cells + 2), magnitude_bits), limit);
        const __m128d c = _mm_cmpgt_pd(_mm_and_pd(_mm_loadu_pd(cells + 4), magnitude_bits), limit);
        const __m128d d = _mm_cmpgt_pd(_mm_and_pd(_mm_loadu_pd(cells + 6), magnitude_bits), limit);
        if (_mm_movemask_pd(_mm_or_pd(_mm_or_pd(a, b), _mm_or_pd(c, d))) != 0) {
            passing = static_cast<unsigned>(_mm_movemask_pd(a) | _mm_movemask_pd(b) << 2 |
                                            _mm_movemask_pd(c) << 4 | _mm_movemask_pd(d) << 6);
            return j;
        }
    }
#else
    for (; j + 8 <= to; j += 8) {
        unsigned found = 0;
        for (int k = 0; k < 8; ++k)
            found |= static_cast<unsigned>(std::fabs(row[j + k]) > threshold) << k;
        if (found != 0) {
            passing = found;
            return j;
        }
    }
#endif
    passing = 0;
    return j;
}

// Calls visit(j, row[j]) for each j in [from, to), ascending, whose |row[j]| > threshold.
template <typename visitor>
inline void for_each_passing(const double* row, std::size_t from, std::size_t to, double threshold, visitor&& visit)
{
    std::size_t j = from;
    for (;;) {
        unsigned passing;
        j = find_passing_block(row, j, to, threshold, passing);
        if (passing == 0)
            break;
        for (; passing != 0; passing &= passing - 1) {
            const std::size_t at = j + static_cast<std::size_t>(__builtin_ctz(passing));
            visit(at, row[at]);
        }
        j += 8;
    }
    for (; j < to; ++j)
        if (std::fabs(row[j]) > threshold)
            visit(j, row[j]);
}
