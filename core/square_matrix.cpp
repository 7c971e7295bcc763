#include "core/square_matrix.h"

#include <sys/mman.h>

#include <cstdint>

void allocate_cells(std::vector<double>& cells, std::size_t count, double value)
{
    cells.reserve(count);
    constexpr std::uintptr_t huge_page = std::uintptr_t(1) << 21;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(cells.data());
    const std::uintptr_t end = start + count * sizeof(double);
    const std::uintptr_t first = (start + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t last = end & ~(huge_page - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // only advice
    cells.assign(count, value);
}
