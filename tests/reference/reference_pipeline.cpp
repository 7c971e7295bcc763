#include "tests/reference/reference.h"

namespace reference {

void set_reference_pipeline(pipeline& functions)
{
    functions.read_data_matrix = read_data_matrix;
    functions.rank_transform = rank_transform;
    functions.bring_variables_to_scale = bring_variables_to_scale;
    functions.compute_covariance = compute_covariance;
    functions.compute_correlation = compute_correlation;
    functions.combine_partials[0] = nullptr;
    functions.combine_partials[1] = combine_partials_order1;
    functions.combine_partials[2] = combine_partials_order2;
    functions.combine_partials[3] = combine_partials_order3;
    functions.write_sif_network = write_sif_network;
    functions.write_pajek_network = write_pajek_network;
    functions.write_combined_matrix = write_combined_matrix;
    functions.write_correlation_matrix = write_correlation_matrix;
}

}  // namespace reference
