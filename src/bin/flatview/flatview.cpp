// flatview: writes the rows a view names as the tables of a new database, all of them or none
// (the engine's flatview, dbflatview.cpp, says how: a run cut short is taken back by the next
// one to the same output).
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "db.h"
#include "elog.h"
#include "loader_util.hpp"

namespace {

[[noreturn]] void usage(const char *prog)
{
    std::fprintf(stderr, "Usage: %s [-f] -o output-database database.table\n", prog);
    std::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    fail_writes_at_size_limit();
    Program_Name = argv[0];
    const char *output = nullptr;
    int overwrite = 0;
    int c;
    opterr = 0;
    while ((c = getopt(argc, argv, "fo:v")) != -1) {
        switch (c) {
        case 'f': overwrite = 1; break;
        case 'o': output = optarg; break;
        case 'v': break;
        default:
            elog_print(stderr, 0);
            elog_clear();
            usage(argv[0]);
        }
    }
    if (output == nullptr || argc - optind != 1)
        usage(argv[0]);
    const char *name = argv[optind];
    Dbptr db;
    const int mark = elog_mark();
    const int n = dbopen_table(name, "r+", &db);
    // A table file that can't be opened counts no rows: the engine has said why, which is
    // not that the table is empty.
    if (n < 0 || (n == 0 && elog_mark() > mark))
        elog_die(0, "Can't read '%s'\n", name);
    if (n == 0)
        elog_die(0, "Table '%s' has no records\n", name);
    if (flatview(db, output, overwrite) < 0)
        elog_die(0, "flatview fails.\n");
    return 0;
}
