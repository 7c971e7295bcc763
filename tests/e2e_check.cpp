// One end-to-end case: runs a program on a data file with the given console answers and compares
// everything it leaves with the run computed stage by stage through the plain transcription.
// Usage: e2e_check PROGRAM DATA_FILE "COUNTS"
#include <fstream>
#include <iostream>
#include <sstream>

#include "tests/e2e_harness.h"

int main(int argc, char** argv)
{
    if (argc != 4 || !e2e::expected_settings(argv[1])) {
        std::cerr << "usage: e2e_check PROGRAM DATA_FILE \"NUM_VARIABLES NUM_OBSERVATIONS\"\n";
        return 2;
    }
    std::ifstream data_file(argv[2], std::ios::binary);
    if (!data_file) {
        std::cerr << argv[2] << ": cannot be read\n";
        return 2;
    }
    std::ostringstream data;
    data << data_file.rdbuf();

    int num_variables = 0;
    int num_observations = 0;
    std::istringstream counts(argv[3]);
    if (!(counts >> num_variables >> num_observations) || num_variables < 0 || num_observations < 0) {
        std::cerr << "the counts must be two whole numbers of 0 or more\n";
        return 2;
    }

    e2e::run_setup setup;
    setup.program = argv[1];
    setup.data = data.str();
    setup.console_input = std::string(argv[3]) + "\n";
    e2e::run_result result;
    e2e::run_in_fresh_folder(setup, result);

    e2e::expected_run expected;
    e2e::compute_expected_run(argv[1], num_variables, num_observations, setup.data, expected);
    const std::string report = e2e::compare_run(expected, setup, result);
    if (!report.empty()) {
        std::cerr << argv[1] << " on " << argv[2] << " with \"" << argv[3] << "\":\n" << report;
        return 1;
    }
    std::cout << argv[1] << ": console output, exit status and all seven files as expected\n";
    return 0;
}
