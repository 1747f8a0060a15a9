// packrows: removes the null (marked) rows from the tables of a database.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "db.h"
#include "elog.h"
#include "tr.h"

namespace {

[[noreturn]] void usage(const char *prog)
{
    std::fprintf(stderr, "Usage: %s [-v] database [table table ..]\n", prog);
    std::exit(1);
}

int records(Dbptr t)
{
    int n = 0;
    return dbquery(t, dbRECORD_COUNT, &n) < 0 ? 0 : n;
}

void pack(Dbptr t, bool verbose)
{
    const int before = records(t);
    if (before <= 0)
        return;
    char *name = nullptr;
    dbquery(t, dbTABLE_NAME, &name);
    const std::string tname = name != nullptr ? name : "";
    if (packrows(t) != 0)
        elog_complain(0, "Can't crunch table %s\n", tname.c_str());
    const int after = records(t);
    if (verbose && after != before)
        std::fprintf(stderr, "Crunched %d records from %s.\n", before - after, tname.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    Program_Name = argv[0];
    bool verbose = false;
    int errors = 0;
    int c;
    opterr = 0;
    while ((c = getopt(argc, argv, "vV")) != -1) {
        switch (c) {
        case 'v': verbose = true; break;
        case 'V':
            banner(argv[0], "Version $Revision: 1.1.1.1 $ $Date: 1997/04/12 04:16:30 $\n");
            return 0;
        default: ++errors; break;
        }
    }
    if (errors > 0 || optind >= argc)
        usage(argv[0]);
    const char *dbname = argv[optind];
    Dbptr db;
    if (dbopen_database(dbname, "r+", &db) < 0)
        elog_die(0, "Can't open database %s\n", dbname);
    if (db.table == dbALL && optind + 1 == argc) {
        int ntables = 0;
        dbquery(db, dbTABLE_COUNT, &ntables);
        for (int i = 0; i < ntables; ++i) {
            Dbptr t = db;
            t.table = i;
            pack(t, verbose);
        }
        return 0;
    }
    if (db.table != dbALL && records(db) > 0 && packrows(db) != 0) {
        char *name = nullptr;
        dbquery(db, dbTABLE_NAME, &name);
        elog_complain(0, "Can't crunch table %s\n", name != nullptr ? name : dbname);
    }
    for (int i = optind + 1; i < argc; ++i) {
        Dbptr t = dblookup(db, nullptr, argv[i], nullptr, nullptr);
        if (t.table < 0)
            continue;
        pack(t, verbose);
    }
    return 0;
}
