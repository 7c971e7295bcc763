// Helpers for the square matrices: n * n doubles, row-major.
#pragma once

#include <cstddef>
#include <vector>

inline std::size_t cell_index(int i, int j, int n)
{
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + static_cast<std::size_t>(j);
}

// Sizes `cells` to `count` copies of `value`. In the programs a large block has a mapping of its
// own, aligned and advised for huge pages (core/huge_page_blocks.cpp).
void allocate_cells(std::vector<double>& cells, std::size_t count, double value);

// Copies the strict upper triangle of rows [row_from, row_to) into the lower triangle. With a band of
// a few rows the reads down each column stay in cache and the writes go along rows.
inline void mirror_rows(int n, double* matrix, int row_from, int row_to)
{
    const std::size_t stride = static_cast<std::size_t>(n);
    for (int j = row_from + 1; j < n; j++) {
        const int i_end = row_to < j ? row_to : j;
        double* lower_row = matrix + j * stride;
        for (int i = row_from; i < i_end; i++)
            lower_row[i] = matrix[i * stride + j];
    }
}
