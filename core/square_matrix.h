// Helpers for the square matrices: n * n doubles, row-major.
#pragma once

#include <cstddef>
#include <vector>

inline std::size_t cell_index(int i, int j, int n)
{
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + static_cast<std::size_t>(j);
}

// Copies every cell above the diagonal to its mirror below it, in tiles so that both the rows
// read and the columns written stay in cache.
void mirror_upper_triangle(double* matrix, int n);
