#include "tests/reference/reference.h"

namespace reference {

namespace {

// The run computes the correlations in the storage of the covariances; the plain loops need the
// covariances intact until the end, so they work from a copy.
void compute_correlation_from_copy(int num_variables, std::vector<double>& correlation_matrix,
                                   const std::vector<double>& covariance_matrix)
{
    const std::vector<double> covariances = covariance_matrix;
    compute_correlation(num_variables, correlation_matrix, covariances);
}

}  // namespace

void set_reference_pipeline(pipeline& functions)
{
    functions.read_data_matrix = read_data_matrix;
    functions.rank_transform = rank_transform;
    functions.bring_variables_to_scale = bring_variables_to_scale;
    functions.compute_covariance = compute_covariance;
    functions.compute_correlation = compute_correlation_from_copy;
    functions.combine_partials[0] = nullptr;
    functions.combine_partials[1] = combine_partials_order1;
    functions.combine_partials[2] = combine_partials_order2;
    functions.combine_partials[3] = combine_partials_order3;
    functions.write_network_files = write_network_files;
    functions.write_combined_matrix = write_combined_matrix;
    functions.write_correlation_matrix = write_correlation_matrix;
    functions.file_system = system_file_calls;
}

}  // namespace reference
