/*
 * Writes one Pajek network at one significance level: a *Vertices section numbering the variables
 * from 1 with their quoted labels, then an *Edges section with each pair i<j whose coefficient
 * passes the threshold, coloured by its sign. Text collects in a text_output buffer that is handed
 * to the stream when full.
 */
#include <cstddef>
#include <cstring>

#include "core/network_writers.h"
#include "core/number_format.h"
#include "core/text_output.h"

void write_pajek_network(int num_variables, int num_observations, double z, const std::vector<double>& matrix,
                         std::ostream& out, const std::vector<std::string>& variable_labels,
                         const program_settings& settings)
{
    const double threshold = network_threshold(num_observations, z, settings);
    const std::size_t n = matrix_size(num_variables);
    // Blue for a coefficient that is not positive, red for a positive one; each array is 9 bytes
    // wide, so an 8-byte copy of either stays in bounds.
    static constexpr char colours[2][9] = {" c Blue\n", " c Red\n"};
    static constexpr std::size_t colour_sizes[2] = {8, 7};

    text_output text;
    char* end = start_text_output(text, out);
    end = put_text(text, end, "*Vertices ", 10);
    end = hand_over_if_full(text, end);
    end = format_int(end, num_variables);
    *end++ = '\n';
    for (std::size_t i = 0; i < n; ++i) {
        end = hand_over_if_full(text, end);
        end = format_int(end, static_cast<int>(i + 1));
        end = put_text(text, end, " \"", 2);
        end = put_text(text, end, variable_labels[i]);
        end = put_text(text, end, "\"\n", 2);
    }
    end = put_text(text, end, "*Edges\n", 7);
    for (std::size_t i = 0; i < n; ++i) {
        // Scans row i from column i+1 only, so each pair is written once, with 1-based numbers:
        // i=0, j=2 gives "1 3".
        for_each_passing(matrix.data() + i * n, i + 1, n, threshold, [&](std::size_t j, double v) {
            // Two numbers, a value and the colour fit in the room left after the limit.
            end = hand_over_if_full(text, end);
            end = format_int(end, static_cast<int>(i + 1));
            *end++ = ' ';
            end = format_int(end, static_cast<int>(j + 1));
            *end++ = ' ';
            end = format_double(end, v);
            // Without a branch: the signs of passing coefficients are as good as random.
            const bool positive = v > 0.0;
            // Copies 8 bytes for either colour. For red the eighth byte is the terminator, and
            // advancing by 7 leaves it for the next write to overwrite.
            std::memcpy(end, colours[positive], 8);
            end += colour_sizes[positive];
        });
    }
    finish_text_output(text, end);
}
