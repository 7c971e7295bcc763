// A program run through the plain transcription; PROGRAM_NAME picks the settings row. The
// benchmark times these side by side with the real programs.
#include <iostream>

#include "core/pipeline.h"
#include "tests/reference/reference.h"

int main()
{
    const program_settings& settings = *find_program_settings(PROGRAM_NAME);
    pipeline functions{};
    reference::set_reference_pipeline(functions);
    if (settings.method == correlation_method::pearson)
        functions.rank_transform = nullptr;
    int exit_status = 0;
    run_program(settings, functions, std::cin, std::cout, std::cerr, exit_status);
    return exit_status;
}
