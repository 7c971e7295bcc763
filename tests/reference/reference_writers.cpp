// Plain transcription of the SIF, Pajek and matrix writers: the stream's own inserters, endl at
// every line end, no buffering of our own.
#include <cmath>
#include <string>
#include <vector>

#include "core/critical_values.h"
#include "tests/reference/reference.h"

namespace reference {

using std::endl;

// Looks up the critical coefficient for this z and partial order, then writes one line for each
// upper-triangle pair i < j whose magnitude exceeds it: the two labels joined by the positive or
// negative literal, with a TAB before the line end when sif_line_tab is set. A NaN critical value
// or coefficient fails the comparison, so it gives no line.
void write_sif_network(int num_variables, int num_observations, double z, const std::vector<double>& matrix,
                       std::ostream& out, const std::vector<std::string>& variable_labels,
                       const program_settings& settings)
{
    double critical_value = 0.0;
    ::critical_r_value_of_order(num_observations, z, settings.partial_order, critical_value);
    for (int i = 0; i < num_variables; i++)
        for (int j = i + 1; j < num_variables; j++) {
            const double v = matrix[i * num_variables + j];
            if (std::fabs(v) > critical_value) {
                out << variable_labels[i];
                if (v > 0.0)
                    out << settings.sif_positive;
                else
                    out << settings.sif_negative;
                out << variable_labels[j];
                if (settings.sif_line_tab)
                    out << '\t';
                out << endl;
            }
        }
}

void write_pajek_network(int num_variables, int num_observations, double z, const std::vector<double>& matrix,
                         std::ostream& out, const std::vector<std::string>& variable_labels,
                         const program_settings& settings)
{
    double critical_value = 0.0;
    ::critical_r_value_of_order(num_observations, z, settings.partial_order, critical_value);
    // Vertices are numbered from 1 in label order, and the edge lines below refer to those
    // numbers.
    out << "*Vertices " << num_variables << endl;
    for (int i = 0; i < num_variables; i++)
        out << i + 1 << ' ' << '"' << variable_labels[i] << '"' << endl;
    out << "*Edges" << endl;
    for (int i = 0; i < num_variables; i++)
        for (int j = i + 1; j < num_variables; j++) {
            const double v = matrix[i * num_variables + j];
            if (std::fabs(v) > critical_value) {
                // The coefficient is printed with the stream's default formatting, six significant
                // digits, followed by a colour chosen by its sign.
                out << i + 1 << ' ' << j + 1 << ' ' << v;
                if (v > 0.0)
                    out << " c Red";
                else
                    out << " c Blue";
                out << endl;
            }
        }
}

// outputs holds six stream pointers: the SIF files of the three levels at 0 to 2 and the Pajek
// files of the same levels at 3 to 5. A null entry is skipped. All three SIF files are written
// before any Pajek file.
void write_network_files(int num_variables, int num_observations, const double* z_values,
                         const std::vector<double>& matrix, std::ostream* const* outputs,
                         const std::vector<std::string>& variable_labels, const program_settings& settings)
{
    for (int level = 0; level < 3; level++)
        if (outputs[level] != nullptr)
            write_sif_network(num_variables, num_observations, z_values[level], matrix, *outputs[level],
                              variable_labels, settings);
    for (int level = 0; level < 3; level++)
        if (outputs[3 + level] != nullptr)
            write_pajek_network(num_variables, num_observations, z_values[level], matrix, *outputs[3 + level],
                                variable_labels, settings);
}

// Only the upper triangle of matrix is read. A cell below the diagonal shows its mirror above it,
// and the diagonal shows 1 whatever is stored there. Every label and cell is followed by a TAB, so
// each line ends in a TAB before endl.
void write_combined_matrix(int num_variables, const std::vector<std::string>& variable_labels,
                           const std::vector<double>& matrix, std::ostream& out, const program_settings& settings)
{
    out << settings.matrix_title << endl;
    out << endl;
    out << '\t';
    for (int k = 0; k < num_variables; k++)
        out << variable_labels[k] << '\t';
    out << endl;
    for (int i = 0; i < num_variables; i++) {
        out << variable_labels[i] << '\t';
        for (int j = 0; j < num_variables; j++) {
            if (j < i)
                out << matrix[j * num_variables + i] << '\t';
            else if (j == i)
                out << 1 << '\t';
            else
                out << matrix[i * num_variables + j] << '\t';
        }
        out << endl;
    }
}

// Unlike the combined writer, this one prints every stored cell, the diagonal included.
void write_correlation_matrix(int num_variables, const std::vector<std::string>& variable_labels,
                              const std::vector<double>& matrix, std::ostream& out,
                              const program_settings& settings)
{
    out << settings.matrix_title << endl;
    out << endl;
    out << '\t';
    for (int k = 0; k < num_variables; k++)
        out << variable_labels[k] << '\t';
    out << endl;
    for (int i = 0; i < num_variables; i++) {
        out << variable_labels[i] << '\t';
        for (int j = 0; j < num_variables; j++)
            out << matrix[i * num_variables + j] << '\t';
        out << endl;
    }
}

}  // namespace reference
