#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/matrix_writers.h"
#include "core/number_format.h"
#include "core/text_output.h"

namespace {

char* put_label_and_tab(text_output& text, char* end, const std::string& label)
{
    end = put_text(text, end, label);
    end = hand_over_if_full(text, end);
    *end++ = '\t';
    return end;
}

// Title, empty line, and the header: a TAB, then every label followed by a TAB.
char* put_title_and_header(text_output& text, char* end, int num_variables,
                           const std::vector<std::string>& variable_labels, const program_settings& settings)
{
    end = put_text(text, end, settings.matrix_title, std::strlen(settings.matrix_title));
    end = put_text(text, end, "\n\n\t", 3);
    for (int k = 0; k < num_variables; ++k)
        end = put_label_and_tab(text, end, variable_labels[k]);
    return put_text(text, end, "\n", 1);
}

// Cells are formatted in batches that fit in the room after the buffer's limit.
constexpr std::size_t cells_per_batch = 256;
static_assert(tab_separated_room(cells_per_batch) <= text_slack, "a batch of cells must fit after the limit");

// Each value followed by a TAB.
char* put_cells(text_output& text, char* end, const double* values, std::size_t count)
{
    for (std::size_t k = 0; k < count; k += cells_per_batch) {
        end = hand_over_if_full(text, end);
        end = format_tab_separated(end, values + k, std::min(cells_per_batch, count - k));
    }
    return end;
}

// The run's writer buffer holds the text, then the block of rows that the combined writer mirrors.
char* start_matrix_output(text_output& text, std::ostream& out, int num_variables,
                          const std::vector<std::string>& variable_labels, double*& mirrored)
{
    const std::size_t n = matrix_size(num_variables);
    std::size_t network_room, room;
    text_rooms(n, variable_labels, network_room, room);
    char* const buffer = run_writer_buffer(n, network_room, room);
    mirrored = reinterpret_cast<double*>(buffer + mirror_block_offset(room));
    return start_text_output(text, out, buffer, room);
}

}  // namespace

void write_combined_matrix(int num_variables, const std::vector<std::string>& variable_labels,
                           const std::vector<double>& matrix, std::ostream& out, const program_settings& settings)
{
    const std::size_t n = matrix_size(num_variables);
    text_output text;
    // Rows of the mirrored lower triangle are taken in blocks: the block's columns are copied row
    // by row of the matrix into a small transposed buffer, so a column is not walked one page per
    // cell. mirrored[b * n + j] = matrix[j][first + b] for j < first + b.
    double* mirrored;
    char* end = start_matrix_output(text, out, num_variables, variable_labels, mirrored);
    end = put_title_and_header(text, end, num_variables, variable_labels, settings);
    for (std::size_t first = 0; first < n; first += mirror_block_rows) {
        const std::size_t block = std::min(mirror_block_rows, n - first);
        for (std::size_t j = 0; j + 1 < first + block; ++j) {
            const double* source = matrix.data() + j * n + first;
            // Only cells above the diagonal: j < first + b.
            const std::size_t from = j < first ? 0 : j - first + 1;
            for (std::size_t b = from; b < block; ++b)
                mirrored[b * n + j] = source[b];
        }
        for (std::size_t b = 0; b < block; ++b) {
            const std::size_t i = first + b;
            const double* lower = mirrored + b * n;
            const double* row = matrix.data() + i * n;
            end = put_label_and_tab(text, end, variable_labels[i]);
            end = put_cells(text, end, lower, i);
            end = hand_over_if_full(text, end);
            std::memcpy(end, "1\t", 2);
            end += 2;
            end = put_cells(text, end, row + i + 1, n - i - 1);
            end = hand_over_if_full(text, end);
            *end++ = '\n';
        }
    }
    finish_text_output(text, end);
}

void write_correlation_matrix(int num_variables, const std::vector<std::string>& variable_labels,
                              const std::vector<double>& matrix, std::ostream& out,
                              const program_settings& settings)
{
    const std::size_t n = matrix_size(num_variables);
    text_output text;
    double* unused_block;
    char* end = start_matrix_output(text, out, num_variables, variable_labels, unused_block);
    end = put_title_and_header(text, end, num_variables, variable_labels, settings);
    for (std::size_t i = 0; i < n; ++i) {
        const double* row = matrix.data() + i * n;
        end = put_label_and_tab(text, end, variable_labels[i]);
        end = put_cells(text, end, row, n);
        end = hand_over_if_full(text, end);
        *end++ = '\n';
    }
    finish_text_output(text, end);
}
