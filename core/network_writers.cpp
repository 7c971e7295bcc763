#include "core/network_writers.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "core/number_format.h"
#include "core/text_output.h"

namespace {

constexpr int levels = 3;
constexpr int first_pajek_file = 3;

// The member's SIF literals, [0] for a coefficient that is not positive, and its line end.
struct sif_texts {
    const char* literals[2];
    std::size_t literal_sizes[2];
    const char* line_end;
    std::size_t line_end_size;
};

sif_texts sif_texts_of(const program_settings& settings)
{
    return {{settings.sif_negative, settings.sif_positive},
            {std::strlen(settings.sif_negative), std::strlen(settings.sif_positive)},
            settings.sif_line_tab ? "\t\n" : "\n",
            settings.sif_line_tab ? std::size_t(2) : std::size_t(1)};
}

// Inlined into the scan, as is the edge below: out of line, the calls took a third of the time of
// the six files.
inline __attribute__((always_inline)) char* put_sif_line(text_output& text, char* end, const std::string& source,
                                                         const std::string& target, bool positive,
                                                         const sif_texts& sif)
{
    end = put_text(text, end, source);
    end = put_text(text, end, sif.literals[positive], sif.literal_sizes[positive]);
    end = put_text(text, end, target);
    return put_text(text, end, sif.line_end, sif.line_end_size);
}

// The vertex header, a line per variable, and the edge header.
char* put_pajek_vertices(text_output& text, char* end, int num_variables,
                         const std::vector<std::string>& variable_labels)
{
    end = put_text(text, end, "*Vertices ", 10);
    end = hand_over_if_full(text, end);
    end = format_int(end, num_variables);
    *end++ = '\n';
    for (int i = 0; i < num_variables; ++i) {
        end = hand_over_if_full(text, end);
        end = format_int(end, i + 1);
        end = put_text(text, end, " \"", 2);
        end = put_text(text, end, variable_labels[i]);
        end = put_text(text, end, "\"\n", 2);
    }
    return put_text(text, end, "*Edges\n", 7);
}

// Two numbers, a value and the colour: they fit in the room left after the limit.
inline __attribute__((always_inline)) char* format_pajek_edge(char* end, std::size_t i, std::size_t j, double v,
                                                              bool positive)
{
    static constexpr char colours[2][9] = {" c Blue\n", " c Red\n"};
    static constexpr std::size_t colour_sizes[2] = {8, 7};
    end = format_int(end, static_cast<int>(i + 1));
    *end++ = ' ';
    end = format_int(end, static_cast<int>(j + 1));
    *end++ = ' ';
    end = format_double(end, v);
    // Without a branch: the signs of passing coefficients are as good as random.
    std::memcpy(end, colours[positive], 8);
    return end + colour_sizes[positive];
}

}  // namespace

void write_network_files(int num_variables, int num_observations, const double z_values[3],
                         const std::vector<double>& matrix, std::ostream* const outputs[network_file_count],
                         const std::vector<std::string>& variable_labels, const program_settings& settings)
{
    const std::size_t n = matrix_size(num_variables);
    std::size_t room, matrix_room;
    text_rooms(n, variable_labels, room, matrix_room);
    char* const buffer = run_writer_buffer(n, room, matrix_room);
    const sif_texts sif = sif_texts_of(settings);

    // An absent file's threshold is NaN, so that no cell passes it. The scan takes the cells that
    // pass the lowest threshold; each file then tests its own.
    const double nan_value = std::numeric_limits<double>::quiet_NaN();
    text_output texts[network_file_count];
    char* ends[network_file_count] = {};
    double thresholds[network_file_count];
    double scan_threshold = nan_value;
    for (int f = 0; f < network_file_count; ++f) {
        thresholds[f] = nan_value;
        if (outputs[f] == nullptr)
            continue;
        ends[f] = start_text_output(texts[f], *outputs[f], buffer + f * room, room);
        thresholds[f] = network_threshold(num_observations, z_values[f % levels], settings);
        if (!std::isnan(thresholds[f]) && !(thresholds[f] >= scan_threshold))
            scan_threshold = thresholds[f];
        if (f >= first_pajek_file)
            ends[f] = put_pajek_vertices(texts[f], ends[f], num_variables, variable_labels);
    }

    for (std::size_t i = 0; i < n; ++i) {
        const std::string& source = variable_labels[i];
        for_each_passing(matrix.data() + i * n, i + 1, n, scan_threshold, [&](std::size_t j, double v) {
            const double magnitude = std::fabs(v);
            const bool positive = v > 0.0;
            for (int f = 0; f < first_pajek_file; ++f)
                if (magnitude > thresholds[f])
                    ends[f] = put_sif_line(texts[f], ends[f], source, variable_labels[j], positive, sif);
            // The edge's text is the same in every Pajek file that takes it: formatted once.
            const char* edge = nullptr;
            std::size_t edge_size = 0;
            for (int f = first_pajek_file; f < network_file_count; ++f) {
                if (!(magnitude > thresholds[f]))
                    continue;
                if (edge != nullptr) {
                    ends[f] = put_text(texts[f], ends[f], edge, edge_size);
                    continue;
                }
                char* const start = hand_over_if_full(texts[f], ends[f]);
                ends[f] = format_pajek_edge(start, i, j, v, positive);
                edge = start;
                edge_size = static_cast<std::size_t>(ends[f] - start);
            }
        });
    }

    for (int f = 0; f < network_file_count; ++f)
        if (outputs[f] != nullptr)
            finish_text_output(texts[f], ends[f]);
}

void write_sif_network(int num_variables, int num_observations, double z, const std::vector<double>& matrix,
                       std::ostream& out, const std::vector<std::string>& variable_labels,
                       const program_settings& settings)
{
    const double z_values[levels] = {z, z, z};
    std::ostream* const outputs[network_file_count] = {&out, nullptr, nullptr, nullptr, nullptr, nullptr};
    write_network_files(num_variables, num_observations, z_values, matrix, outputs, variable_labels, settings);
}

void write_pajek_network(int num_variables, int num_observations, double z, const std::vector<double>& matrix,
                         std::ostream& out, const std::vector<std::string>& variable_labels,
                         const program_settings& settings)
{
    const double z_values[levels] = {z, z, z};
    std::ostream* const outputs[network_file_count] = {nullptr, nullptr, nullptr, &out, nullptr, nullptr};
    write_network_files(num_variables, num_observations, z_values, matrix, outputs, variable_labels, settings);
}
