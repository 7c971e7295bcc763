// Writes a data.txt of a sparse linear network: make_network_data VARIABLES OBSERVATIONS SEED
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/network_data.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_network_data VARIABLES OBSERVATIONS SEED\n");
        return 2;
    }
    std::string text;
    network_data_text(std::atoi(argv[1]), std::atoi(argv[2]), static_cast<unsigned>(std::atol(argv[3])), text);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
