#include <algorithm>
#include <cstddef>

#include "core/matrix_writers.h"
#include "core/number_format.h"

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

// Title, empty line, and the header: a TAB, then every label followed by a TAB.
void append_title_and_header(std::string& text, int num_variables, const std::vector<std::string>& variable_labels,
                             const program_settings& settings)
{
    text += settings.matrix_title;
    text += "\n\n\t";
    for (int k = 0; k < num_variables; ++k) {
        text += variable_labels[k];
        text += '\t';
    }
    text += '\n';
}

// Rows of the mirrored lower triangle are taken in blocks: the block's columns are copied row by
// row of the matrix into a small transposed buffer, so a column is not walked one page per cell.
constexpr std::size_t mirror_block_rows = 32;

}  // namespace

void write_combined_matrix(int num_variables, const std::vector<std::string>& variable_labels,
                           const std::vector<double>& matrix, std::ostream& out, const program_settings& settings)
{
    const std::size_t n = num_variables > 0 ? static_cast<std::size_t>(num_variables) : 0;
    std::string text;
    text.reserve(output_chunk + 4096);
    append_title_and_header(text, num_variables, variable_labels, settings);
    hand_over_if_full(text, out);

    // mirrored[b * n + j] = matrix[j][first + b] for j < first + b.
    std::vector<double> mirrored(std::min(n, mirror_block_rows) * n);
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
            const double* lower = mirrored.data() + b * n;
            const double* row = matrix.data() + i * n;
            text += variable_labels[i];
            text += '\t';
            for (std::size_t j = 0; j < i; ++j) {
                append_double(text, lower[j]);
                text += '\t';
            }
            text += "1\t";
            for (std::size_t j = i + 1; j < n; ++j) {
                append_double(text, row[j]);
                text += '\t';
            }
            text += '\n';
            hand_over_if_full(text, out);
        }
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
}

void write_correlation_matrix(int num_variables, const std::vector<std::string>& variable_labels,
                              const std::vector<double>& matrix, std::ostream& out,
                              const program_settings& settings)
{
    const std::size_t n = num_variables > 0 ? static_cast<std::size_t>(num_variables) : 0;
    std::string text;
    text.reserve(output_chunk + 4096);
    append_title_and_header(text, num_variables, variable_labels, settings);
    hand_over_if_full(text, out);
    for (std::size_t i = 0; i < n; ++i) {
        const double* row = matrix.data() + i * n;
        text += variable_labels[i];
        text += '\t';
        for (std::size_t j = 0; j < n; ++j) {
            append_double(text, row[j]);
            text += '\t';
        }
        text += '\n';
        hand_over_if_full(text, out);
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
}
