// packrows: removes the null (marked) rows from the tables of a database.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "db.h"
#include "elog.h"
#include "loader_util.hpp"
#include "table_damage.hpp"
#include "tr.h"

namespace {

[[noreturn]] void usage(const char *prog)
{
    std::fprintf(stderr, "Usage: %s [-v] database [table table ..]\n", prog);
    std::exit(1);
}

// The table's row count, or -1 when the table cannot be read (its messages are in the log):
// a table file that holds bytes but cannot be mapped counts no rows, like a table without one.
int records(Dbptr t)
{
    int n = 0;
    if (dbquery(t, dbRECORD_COUNT, &n) < 0)
        return -1;
    char *path = nullptr;
    struct stat st;
    if (n == 0 && dbquery(t, dbTABLE_FILENAME, &path) == 0 && path != nullptr && stat(path, &st) == 0 &&
        st.st_size > 0)
        return -1;
    return n;
}

std::string table_name(Dbptr t)
{
    char *name = nullptr;
    dbquery(t, dbTABLE_NAME, &name);
    return name != nullptr ? name : "";
}

// Packs one table; false after the complaint (which shows the log's messages too). The rows
// removed are the pack's own count: rows others append while it waits for the lock are no
// rows it removed.
bool pack(Dbptr t, bool verbose)
{
    const int before = records(t);
    if (before == 0)
        return true;
    const std::string tname = table_name(t);
    int removed = 0;
    if (before < 0 || vorn::db::pack_rows(t, &removed) != 0) {
        elog_complain(0, "Can't crunch table %s\n", tname.c_str());
        return false;
    }
    if (verbose && removed != 0)
        std::fprintf(stderr, "Crunched %d records from %s.\n", removed, tname.c_str());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    fail_writes_at_size_limit();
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
    // A table named that is there but refused (its count fails) is the packing's to report.
    if (dbopen_database(dbname, "r+", &db) < 0 && (db.database < 0 || db.table < 0))
        elog_die(0, "Can't open database %s\n", dbname);
    // A table that could not be packed makes the exit status 1.
    bool ok = true;
    if (db.table == dbALL && optind + 1 == argc) {
        int ntables = 0;
        dbquery(db, dbTABLE_COUNT, &ntables);
        for (int i = 0; i < ntables; ++i) {
            Dbptr t = db;
            t.table = i;
            ok = pack(t, verbose) && ok;
        }
        return ok ? 0 : 1;
    }
    if (db.table != dbALL)
        ok = pack(db, false);
    for (int i = optind + 1; i < argc; ++i) {
        Dbptr t = dblookup(db, nullptr, argv[i], nullptr, nullptr);
        if (t.table < 0) {
            elog_complain(0, "No table %s in database %s\n", argv[i], dbname);
            ok = false;
            continue;
        }
        ok = pack(t, verbose) && ok;
    }
    return ok ? 0 : 1;
}
