#include <cmath>
#include <cstddef>

#include "core/critical_values.h"
#include "core/network_writers.h"

namespace {

// Text is handed to the stream in chunks of about this size, and flushed once at the end.
constexpr std::size_t output_chunk = 1 << 17;

void hand_over_if_full(std::string& text, std::ostream& out)
{
    if (text.size() >= output_chunk) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        text.clear();
    }
}

}  // namespace

void write_sif_network(int num_variables, int num_observations, double z, const std::vector<double>& matrix,
                       std::ostream& out, const std::vector<std::string>& variable_labels,
                       const program_settings& settings)
{
    double threshold = 0.0;
    critical_r_value_of_order(num_observations, z, settings.partial_order, threshold);

    const std::string positive = settings.sif_positive;
    const std::string negative = settings.sif_negative;
    const char* line_end = settings.sif_line_tab ? "\t\n" : "\n";
    const std::size_t n = num_variables > 0 ? static_cast<std::size_t>(num_variables) : 0;

    std::string text;
    text.reserve(output_chunk + 4096);
    for (std::size_t i = 0; i < n; ++i) {
        const double* row = matrix.data() + i * n;
        for (std::size_t j = i + 1; j < n; ++j) {
            const double v = row[j];
            // Fails for NaN in v or in the threshold.
            if (!(std::fabs(v) > threshold))
                continue;
            text += variable_labels[i];
            text += v > 0.0 ? positive : negative;
            text += variable_labels[j];
            text += line_end;
        }
        hand_over_if_full(text, out);
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
}
