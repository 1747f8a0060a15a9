// Prints the names of the commands a shell registers, one per line, from the lists it registers
// them from: KELSH_COMMANDS, and with the argument "kelwin" kelwin's graph commands after them.
#include <cstdio>
#include <cstring>

#include "graph.hpp"
#include "kelsh.h"

int main(int argc, char **argv)
{
#define VORN_PRINT_NAME(name, handler) std::puts(name);
    KELSH_COMMANDS(VORN_PRINT_NAME)
    if (argc > 1 && std::strcmp(argv[1], "kelwin") == 0) {
        KELWIN_GRAPH_COMMANDS(VORN_PRINT_NAME)
    }
#undef VORN_PRINT_NAME
    return 0;
}
