// The settings in which the seven programs differ, one row per program.
#pragma once

enum class correlation_method { pearson, spearman };

struct program_settings {
    const char* name;                 // program name, also the prefix of its output files
    correlation_method method;        // spearman: statistics run on the mid-ranks
    int partial_order;                // 0..3: engine of the analysis, critical value of the writers
    const char* sif_positive;         // interaction type for a coefficient > 0
    const char* sif_negative;         // interaction type otherwise
    bool sif_line_tab;                // a TAB after the second label of every SIF line
    bool matrix_stored_diagonal;      // write_correlation_matrix (stored diagonal) instead of write_combined_matrix
    const char* matrix_title;
};

extern const program_settings program_table[7];

// The row whose name is `name`, or nullptr.
const program_settings* find_program_settings(const char* name);

struct significance_level {
    const char* name;   // as it stands in the file names
    double z;           // two-sided normal quantile
};

constexpr significance_level significance_levels[3] = {
    {"0.01", 2.5758},
    {"0.001", 3.2905},
    {"0.0001", 3.8906},
};

// Level 0.05: below the critical value at this z a pair gets no partials of the engine's top order.
constexpr double pruning_z = 1.96;

// A run writes seven output files; their suffixes, in the order they are created.
constexpr int output_file_count = 7;
constexpr const char* output_file_suffixes[output_file_count] = {
    "_matrix.xls",
    "_network_0.01.sif",
    "_network_0.001.sif",
    "_network_0.0001.sif",
    "_network_0.01.net",
    "_network_0.001.net",
    "_network_0.0001.net",
};
