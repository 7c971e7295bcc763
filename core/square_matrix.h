// Helpers for the square matrices: n * n doubles, row-major.
#pragma once

#include <cstddef>
#include <vector>

inline std::size_t cell_index(int i, int j, int n)
{
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + static_cast<std::size_t>(j);
}

// Sizes `cells` to `count` copies of `value`, asking first for huge pages: the big matrices are
// touched once in full, and with small pages the faults and TLB misses cost more than the work.
void allocate_cells(std::vector<double>& cells, std::size_t count, double value);
