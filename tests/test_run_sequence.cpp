// The run sequence itself, run in this process with pipeline functions of the test's choosing.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "core/pipeline.h"
#include "core/program_settings.h"

namespace {

void engine_without_memory(int, int, std::vector<double>&, const std::vector<double>&, std::ostream&)
{
    throw std::bad_alloc();
}

// Runs in a fresh folder holding `data`, and returns to the folder it came from.
void run_in_temporary_folder(const program_settings& settings, const pipeline& functions, const std::string& data,
                             const std::string& input, std::string& output, std::string& messages,
                             int& exit_status, std::string& folder)
{
    char name[] = "/tmp/run_sequence_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder = name;
    char* previous = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(name), 0);
    std::ofstream(std::string(name) + "/data.txt") << data;
    std::istringstream console_in(input);
    std::ostringstream console_out, message_stream;
    run_program(settings, functions, console_in, console_out, message_stream, exit_status);
    output = console_out.str();
    messages = message_stream.str();
    ASSERT_EQ(chdir(previous), 0);
    free(previous);
}

}  // namespace

TEST(run_sequence, an_engine_out_of_memory_is_reported_not_aborted)
{
    pipeline functions{};
    set_core_pipeline(functions);
    for (int order = 1; order <= 3; order++)
        functions.combine_partials[order] = engine_without_memory;
    for (const char* program : {"Malidor", "Tressin", "Quavel", "Ostrane", "Hulvane"}) {
        SCOPED_TRACE(program);
        const program_settings& settings = *find_program_settings(program);
        pipeline used = functions;
        if (settings.method == correlation_method::spearman)
            used.rank_transform = [](int, int, std::vector<double>&, const std::vector<double>&) {};
        std::string output, messages, folder;
        int exit_status = 0;
        run_in_temporary_folder(settings, used, "x a b c d e f\ng1 1 2 3 4 5 6\ng2 2 1 4 3 6 5\n", "2 6",
                                output, messages, exit_status, folder);
        EXPECT_EQ(exit_status, 1);
        EXPECT_EQ(messages, std::string(program) + ": not enough memory for 2 variables and 6 observations\n");
        EXPECT_EQ(output.find("End time: "), std::string::npos);
        // The files exist, empty, as the file set left them.
        for (const char* suffix : output_file_suffixes) {
            std::ifstream file(folder + "/" + program + suffix);
            EXPECT_TRUE(file.is_open()) << suffix;
            EXPECT_EQ(file.peek(), std::ifstream::traits_type::eof()) << suffix;
        }
        std::filesystem::remove_all(folder);
    }
}
