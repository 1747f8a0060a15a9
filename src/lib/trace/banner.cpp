// The suite banner that the programs print for their version option.
#include <cstdio>

#include "tr.h"

extern "C" void banner(const char *program, const char *version)
{
    std::fprintf(stderr, "\n%s %s ** Tovarin Application Package 3.4 (Zandril Release) **\n", program ? program : "",
                 version ? version : "");
    std::fprintf(stderr, "\n\t  Please report problems to the Zandril Instrument Center\n");
}
