#include "spearman/rank_transform.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

void bubble_sort(double* values, int n)
{
    for (int pass = 1; pass < n; pass++)
        for (int j = 0; j < n - pass; j++)
            if (values[j] > values[j + 1])
                std::swap(values[j], values[j + 1]);
}

namespace {

struct ranked_value {
    double value;
    int observation;
};

// A strict weak order even with NaN (placed last), so the sort stays defined.
bool ranks_before(const ranked_value& a, const ranked_value& b)
{
    return a.value < b.value || (!std::isnan(a.value) && std::isnan(b.value));
}

}  // namespace

// Sorting the observations of a variable gives the same mid-ranks as sorting a copy and looking
// every value up in it: a group of equal values on the positions f .. t receives the sum
// f + ... + t, added position by position, divided by the group's size.
void rank_transform(int num_variables, int num_observations, std::vector<double>& rank_matrix,
                    const std::vector<double>& data_matrix)
{
    const int m = num_variables;
    const int n = num_observations;
    std::vector<ranked_value> sort_buffer(static_cast<std::size_t>(std::max(n, 0)));
    for (int v = 0; v < m; v++) {
        for (int k = 0; k < n; k++)
            sort_buffer[k] = {data_matrix[static_cast<std::size_t>(k) * m + v], k};
        std::sort(sort_buffer.begin(), sort_buffer.end(), ranks_before);
        int first = 0;
        while (first < n) {
            int last = first;
            while (last + 1 < n && sort_buffer[last + 1].value == sort_buffer[first].value)
                last++;
            double rank = last + 1;
            if (last > first) {
                double tie_sum = 0.0;
                for (int position = first + 1; position <= last + 1; position++)
                    tie_sum = tie_sum + position;
                rank = tie_sum / (last - first + 1);
            }
            for (int q = first; q <= last; q++)
                rank_matrix[static_cast<std::size_t>(sort_buffer[q].observation) * m + v] = rank;
            first = last + 1;
        }
    }
}
