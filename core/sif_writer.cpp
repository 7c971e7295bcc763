/*
 * Writes, as one SIF line each, every pair of variables whose coefficient's magnitude is strictly
 * above the network threshold. A line holds the row's label, the settings' literal for the value's
 * sign, the other label and a line end. The text is gathered through text_output and handed to the
 * stream when the writer finishes.
 */
#include <cstddef>
#include <cstring>

#include "core/network_writers.h"
#include "core/text_output.h"

void write_sif_network(int num_variables, int num_observations, double z, const std::vector<double>& matrix,
                       std::ostream& out, const std::vector<std::string>& variable_labels,
                       const program_settings& settings)
{
    const double threshold = network_threshold(num_observations, z, settings);
    const std::size_t n = matrix_size(num_variables);
    const char* const literals[2] = {settings.sif_negative, settings.sif_positive};
    const std::size_t literal_sizes[2] = {std::strlen(settings.sif_negative), std::strlen(settings.sif_positive)};
    const char* const line_end = settings.sif_line_tab ? "\t\n" : "\n";
    const std::size_t line_end_size = settings.sif_line_tab ? 2 : 1;

    text_output text;
    char* end = start_text_output(text, out);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& source = variable_labels[i];
        // Starting at i + 1 skips the diagonal and the mirrored lower triangle, so each pair gives
        // one line, with the lower index first.
        for_each_passing(matrix.data() + i * n, i + 1, n, threshold, [&](std::size_t j, double v) {
            const bool positive = v > 0.0;
            end = put_text(text, end, source);
            // The sign picks the literal: for example, -0.4 gives index 0, the negative literal.
            end = put_text(text, end, literals[positive], literal_sizes[positive]);
            end = put_text(text, end, variable_labels[j]);
            end = put_text(text, end, line_end, line_end_size);
        });
    }
    finish_text_output(text, end);
}
