// parmlist: prints a parameter file, or selected parameters of it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "elog.h"
#include "loader_util.hpp"
#include "pf.h"
#include "program_output.hpp"

namespace {

[[noreturn]] void usage(const char *prog)
{
    std::fprintf(stderr, "Usage: %s [-iv] parameter-file [ parameter ... ]\n", prog);
    std::exit(1);
}

void show_pf(Pf *pf)
{
    if (pf == nullptr) {
        std::fputs("no resolution\n", stdout);
        return;
    }
    switch (pf->type) {
    case PFSTRING:
        std::printf("\t%s\n", pf->value.s);
        break;
    case PFFILE: // the whole file, as when no parameter is named
    case PFTBL:
    case PFARR:
        pfout(stdout, pf);
        break;
    case PFPROMPT:
        std::printf("PFPROMPT (%s)\n", pf->value.s);
        break;
    case PFINVALID:
        std::fputs("PFINVALID\n", stdout);
        break;
    case PFANY:
        std::fputs("PFANY\n", stdout);
        break;
    default:
        std::printf("invalid type code=%d\n", pf->type);
        break;
    }
}

void show_name(Pf *pf, const char *name, bool heading)
{
    if (heading)
        std::printf("%s:\n", name);
    Pf *value = nullptr;
    if (pfresolve(pf, name, 0, &value) != 0)
        std::fputs("\t** NOT FOUND **\n", stdout);
    else
        show_pf(value);
}

} // namespace

int main(int argc, char **argv)
{
    // What it prints is its result; a file size limit fails it as a full disc does.
    check_output_at_exit();
    fail_writes_at_size_limit();
    elog_init(argc, argv);
    bool from_stdin = false, verbose = false;
    int c;
    // Options come first: a parameter name may itself start with "-".
    while ((c = getopt(argc, argv, "+ivV")) != -1) {
        switch (c) {
        case 'i':
            from_stdin = true;
            break;
        case 'v':
            verbose = true;
            break;
        case 'V':
            usage(argv[0]);
        default:
            break;
        }
    }
    if (optind >= argc)
        usage(argv[0]);
    const char *file = argv[optind++];

    Pf *pf = nullptr;
    int r = pfread(file, &pf);
    if (r == -1)
        elog_die(0, "Couldn't find parameter file: %s\n", file);
    // What was read is still listed; the status tells that the file had errors.
    const bool bad_file = r != 0;
    if (bad_file)
        elog_complain(0, "Error in parameter file: %s\n", file);

    if (optind >= argc && !from_stdin)
        pfout(stdout, pf);
    for (int i = optind; i < argc; i++)
        show_name(pf, argv[i], true);
    if (from_stdin) {
        char *line = nullptr;
        size_t cap = 0;
        ssize_t n;
        while ((n = getline(&line, &cap, stdin)) >= 0) {
            if (n > 0 && line[n - 1] == '\n')
                line[n - 1] = '\0';
            show_name(pf, line, verbose);
        }
        std::free(line);
    }
    pffree(pf);
    return bad_file ? 1 : 0;
}
