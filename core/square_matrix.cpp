/*
 * Fills a matrix's storage with count copies of value, replacing what it held.
 */
#include "core/square_matrix.h"

void allocate_cells(std::vector<double>& cells, std::size_t count, double value)
{
    cells.assign(count, value);
}
