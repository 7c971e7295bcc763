// Driver of the Spearman programs; PROGRAM_NAME picks the settings row.
#include <iostream>

#include "core/pipeline.h"
#include "spearman/rank_transform.h"

int main()
{
    pipeline functions{};
    set_core_pipeline(functions);
    functions.rank_transform = rank_transform;
    int exit_status = 0;
    run_program(*find_program_settings(PROGRAM_NAME), functions, std::cin, std::cout, std::cerr, exit_status);
    return exit_status;
}
