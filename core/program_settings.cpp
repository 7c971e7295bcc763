/*
 * Holds one settings row per program and finds a row by the program's name.
 */
#include "core/program_settings.h"

#include <cstring>

// Only Zorvek and Tressin end each SIF line with a TAB, and only Zorvek writes its matrix with the
// stored diagonal.
const program_settings program_table[7] = {
    // name      method                         order  positive    negative    TAB    stored diagonal  title
    {"Zorvek",  correlation_method::pearson,  0, " r0pos ", " r0neg ", true,  true,  "ZEROTH ORDER PEARSON CORRELATION MATRIX"},
    {"Malidor", correlation_method::pearson,  1, " r2pos ", " r2neg ", false, false, "COMBINED FIRST ORDER PEARSON CORRELATION MATRIX"},
    {"Tressin", correlation_method::pearson,  2, " r2pos ", " r2neg ", true,  false, "COMBINED SECOND ORDER PEARSON CORRELATION MATRIX"},
    {"Quavel",  correlation_method::pearson,  3, " r3pos ", " r3neg ", false, false, "COMBINED THIRD ORDER PEARSON CORRELATION MATRIX"},
    {"Bendrik", correlation_method::spearman, 0, " r2pos ", " r2neg ", false, false, "ZEROTH ORDER SPEARMAN CORRELATION MATRIX"},
    {"Ostrane", correlation_method::spearman, 1, " r2pos ", " r2neg ", false, false, "COMBINED FIRST ORDER SPEARMAN CORRELATION MATRIX"},
    {"Hulvane", correlation_method::spearman, 2, " r2pos ", " r2neg ", false, false, "COMBINED SECOND ORDER SPEARMAN CORRELATION MATRIX"},
};

// Compares whole names with case-sensitive strcmp. The returned pointer points into the static
// table and stays valid for the whole run; a name matching no row, such as "zorvek", gives
// nullptr.
const program_settings* find_program_settings(const char* name)
{
    for (const program_settings& settings : program_table)
        if (std::strcmp(settings.name, name) == 0)
            return &settings;
    return nullptr;
}
