#include "core/square_matrix.h"

#include <algorithm>

void mirror_upper_triangle(double* matrix, int n)
{
    constexpr int tile = 64;
    for (int i0 = 0; i0 < n; i0 += tile) {
        const int i1 = std::min(n, i0 + tile);
        for (int j0 = i0; j0 < n; j0 += tile) {
            const int j1 = std::min(n, j0 + tile);
            for (int i = i0; i < i1; i++)
                for (int j = std::max(j0, i + 1); j < j1; j++)
                    matrix[cell_index(j, i, n)] = matrix[cell_index(i, j, n)];
        }
    }
}
