// Plain transcription of the reader, the statistics and the rank transform: the loops exactly as
// the algorithms give them, stream extractions included, with no regard for speed.
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "spearman/rank_transform.h"
#include "tests/reference/reference.h"

namespace reference {

namespace {

// The token that made an extraction fail, read again from where the extraction began.
void describe_failure(std::istream& data_stream, std::istream::pos_type start, double value,
                      const std::string& place, std::string& error)
{
    data_stream.clear();
    data_stream.seekg(start);
    std::string token;
    data_stream >> token;
    // Only whitespace or nothing after start gives an empty token. A range error in the number
    // extraction stores DBL_MAX or -DBL_MAX, while a token that is no number stores 0, which is
    // what tells "1e999" apart from "NA".
    if (token.empty())
        error = place + ": expected a number, found the end of the file";
    else if (value == DBL_MAX || value == -DBL_MAX)
        error = place + ": number out of range, found \"" + token + "\"";
    else
        error = place + ": expected a number, found \"" + token + "\"";
}

}  // namespace

// Reads the header (a corner token, then one label per observation) and one record per variable: a
// label and num_observations numbers. Observation j of variable i lands at j * num_variables + i,
// so the vectors must already have their sizes. At the first failure it sets error to a
// place-and-cause message and returns, keeping what was read so far; on success error stays empty.
void read_data_matrix(int num_variables, int num_observations, std::vector<double>& data_matrix,
                      std::vector<std::string>& variable_labels, std::vector<std::string>& observation_labels,
                      std::istream& data_stream, std::string& error)
{
    error.clear();
    std::string corner;
    if (!(data_stream >> corner)) {
        error = "header: expected the corner token, found the end of the file";
        return;
    }
    for (int i = 0; i < num_observations; i++)
        if (!(data_stream >> observation_labels[i])) {
            error = "header, observation " + std::to_string(i + 1) + ": expected a label, found the end of the file";
            return;
        }
    // Anything after the counted observation labels is skipped with the rest of the header line,
    // so a header with more labels than num_observations still reads.
    data_stream.ignore(2147483647, '\n');
    for (int i = 0; i < num_variables; i++) {
        if (!(data_stream >> variable_labels[i])) {
            error = "record " + std::to_string(i + 1) + ": expected a label, found the end of the file";
            return;
        }
        // The label is kept as read for messages, so "gene-3" is reported with its dash although
        // the stored label loses its first dash.
        const std::string label_as_read = variable_labels[i];
        const std::string::size_type dash = variable_labels[i].find("-", 0);
        if (dash != std::string::npos)
            variable_labels[i].erase(dash, 1);
        for (int j = 0; j < num_observations; j++) {
            const std::istream::pos_type start = data_stream.tellg();
            double value = 0.0;
            if (!(data_stream >> value)) {
                describe_failure(data_stream, start, value,
                                 "record " + std::to_string(i + 1) + " (" + label_as_read + "), observation " +
                                     std::to_string(j + 1),
                                 error);
                return;
            }
            // The index is formed in long rather than int, so large counts do not overflow it.
            data_matrix[(long)j * num_variables + i] = value;
        }
        // Numbers past num_observations are skipped with the rest of the line, so each record
        // starts on a line of its own.
        data_stream.ignore(2147483647, '\n');
    }
}

// A variable whose values are all equal becomes 0.0; one whose largest magnitude lies outside
// [2^-100, 2^100] is multiplied by the power of two that brings that magnitude into [1, 2).
void bring_variables_to_scale(int num_variables, int num_observations, std::vector<double>& values)
{
    const int p = num_variables;
    const int n = num_observations;
    for (int v = 0; v < p; v++) {
        // Each value is compared with the variable's first one; with n = 0 all_equal stays true
        // and the zeroing loop writes nothing.
        bool all_equal = true;
        double largest = 0.0;
        for (int k = 0; k < n; k++) {
            const double value = values[(long)k * p + v];
            if (value != values[v])
                all_equal = false;
            if (std::fabs(value) > largest)
                largest = std::fabs(value);
        }
        if (all_equal) {
            for (int k = 0; k < n; k++)
                values[(long)k * p + v] = 0.0;
            continue;
        }
        if (largest >= 0x1p-100 && largest <= 0x1p100)
            continue;
        // Doublings and halvings of a power of two are exact.
        int doublings = 0;
        // Example: largest = 3 * 2^-150 lies outside the window; 149 doublings bring it to 1.5, so
        // every value of the variable is doubled 149 times.
        double scaled = largest;
        while (scaled < 1.0) {
            scaled = scaled * 2.0;
            doublings = doublings + 1;
        }
        while (scaled >= 2.0) {
            scaled = scaled * 0.5;
            doublings = doublings - 1;
        }
        // Doubling each value repeatedly also works when doublings passes 1023, where a single
        // factor 2^doublings would exceed the double range.
        if (doublings > 0) {
            // Nothing can round on the way up.
            for (int k = 0; k < n; k++)
                for (int d = 0; d < doublings; d++)
                    values[(long)k * p + v] = values[(long)k * p + v] * 2.0;
        } else {
            // One multiplication, so that a value falling below the normal range is rounded once.
            double factor = 1.0;
            // The largest magnitude is below 2^1024, so -doublings is at most 1023 and the factor,
            // a power of two no smaller than 2^-1023, is exact.
            for (int d = 0; d < -doublings; d++)
                factor = factor * 0.5;
            for (int k = 0; k < n; k++)
                values[(long)k * p + v] = values[(long)k * p + v] * factor;
        }
    }
}

// Adds into variable_means, so it must arrive zeroed. Centres values in place, leaving the means
// in variable_means, and fills the full p-by-p matrix with sample covariances over n - 1.
void compute_covariance(int num_variables, int num_observations, std::vector<double>& covariance_matrix,
                        std::vector<double>& values, std::vector<double>& variable_means)
{
    const int p = num_variables;
    const int n = num_observations;
    for (int k = 0; k < n; k++)
        for (int v = 0; v < p; v++)
            variable_means[v] = variable_means[v] + values[(long)k * p + v];
    for (int v = 0; v < p; v++)
        variable_means[v] = variable_means[v] / (double)n;
    for (int k = 0; k < n; k++)
        for (int v = 0; v < p; v++)
            values[(long)k * p + v] = values[(long)k * p + v] - variable_means[v];
    for (int i = 0; i < p; i++)
        for (int j = 0; j < p; j++) {
            double s = 0.0;
            for (int k = 0; k < n; k++) {
                const double product = values[(long)k * p + i] * values[(long)k * p + j];
                s = s + product;
            }
            // With n = 1 every centred value is 0, so each entry becomes 0 / 0, NaN; with n = 0
            // the means themselves are 0 / 0.
            const int d = n - 1;
            covariance_matrix[(long)i * p + j] = s / (double)d;
        }
}

// Each covariance is divided by the root of the product of the two variances. The product is taken
// before the root, so variances near 1e-170 or 1e200 would underflow or overflow it. A variable
// with zero variance, such as one set to 0.0 by bring_variables_to_scale, gives 0 / 0, NaN,
// throughout its row and column, diagonal included.
void compute_correlation(int num_variables, std::vector<double>& correlation_matrix,
                         const std::vector<double>& covariance_matrix)
{
    const int p = num_variables;
    for (int i = 0; i < p; i++)
        for (int j = 0; j < p; j++) {
            const double variance_product = covariance_matrix[(long)j * p + j] * covariance_matrix[(long)i * p + i];
            correlation_matrix[(long)i * p + j] = covariance_matrix[(long)i * p + j] / std::sqrt(variance_product);
        }
}

// Replaces each variable's values by ranks 1..n, with tied values sharing the mean of the
// positions they span; rank_matrix uses the same observation-major layout as data_matrix.
void rank_transform(int num_variables, int num_observations, std::vector<double>& rank_matrix,
                    const std::vector<double>& data_matrix)
{
    const int m = num_variables;
    const int n = num_observations;
    std::vector<double> sort_buffer(n > 0 ? n : 0);

    // Position pass: every observation gets the highest position whose sorted value equals its own.
    for (int v = 0; v < m; v++) {
        for (int k = 0; k < n; k++)
            sort_buffer[k] = data_matrix[(long)k * m + v];
        ::bubble_sort(sort_buffer.data(), n);
        // Later positions overwrite earlier ones, so a value ends with its last position: values
        // (5, 3, 5) sort to (3, 5, 5) and get (3, 1, 3).
        for (int p = 0; p < n; p++)
            for (int k = 0; k < n; k++)
                if (sort_buffer[p] == data_matrix[(long)k * m + v])
                    rank_matrix[(long)k * m + v] = p + 1;
    }

    // Tie walk: positions without holders belong to the tie group that ends at the next held one.
    for (int v = 0; v < m; v++) {
        double tie_sum = 0.0;
        int tie_count = 0;
        // Continuing the example: c = 1 has one holder; c = 2 has none, giving sum 2 and count 1;
        // c = 3 has two holders, so both fives get (2 + 3) / 2 = 2.5. A position with one holder
        // needs no reset, since every run of empty positions ends at a position held at least
        // twice. A mean lies below its c, so it never matches a later c.
        for (int c = 1; c <= n; c++) {
            int holder_count = 0;
            for (int k = 0; k < n; k++)
                if (rank_matrix[(long)k * m + v] == c)
                    holder_count = holder_count + 1;
            if (holder_count == 0) {
                tie_sum = tie_sum + c;
                tie_count = tie_count + 1;
            }
            if (holder_count >= 2) {
                tie_sum = tie_sum + c;
                tie_count = tie_count + 1;
                for (int k = 0; k < n; k++)
                    if (rank_matrix[(long)k * m + v] == c)
                        rank_matrix[(long)k * m + v] = tie_sum / tie_count;
                tie_count = 0;
                tie_sum = 0.0;
            }
        }
    }
}

}  // namespace reference
