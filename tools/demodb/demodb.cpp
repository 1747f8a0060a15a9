// demodb: the two steps of the demo that no product program does on its own.
//   demodb join database        writes the view origin-assoc-arrival to stdout (a view file)
//   demodb mark database.table record ...   marks (nulls) the given rows
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db.h"
#include "elog.h"

namespace {

[[noreturn]] void usage()
{
    std::fprintf(stderr, "Usage: demodb join database | demodb mark database.table record ..\n");
    std::exit(1);
}

int join(const char *path)
{
    Dbptr db;
    if (dbopen(path, "r", &db) != 0)
        elog_die(0, "Can't open database %s\n", path);
    Dbptr v = dbjoin(dblookup(db, nullptr, "origin", nullptr, nullptr),
                     dblookup(db, nullptr, "assoc", nullptr, nullptr), nullptr, nullptr, 0,
                     nullptr, nullptr);
    if (v.database == dbINVALID || v.table == dbINVALID)
        elog_die(0, "Can't join origin and assoc\n");
    v = dbjoin(v, dblookup(db, nullptr, "arrival", nullptr, nullptr), nullptr, nullptr, 0,
               nullptr, nullptr);
    if (v.database == dbINVALID || v.table == dbINVALID)
        elog_die(0, "Can't join arrival\n");
    if (dbwrite_view(v, stdout) != 0)
        elog_die(0, "Can't write the view\n");
    return 0;
}

int mark(const char *name, char **records, int n)
{
    Dbptr t;
    if (dbopen_table(name, "r+", &t) < 0)
        elog_die(0, "Can't open table %s\n", name);
    for (int i = 0; i < n; i++) {
        char *end = nullptr;
        t.record = static_cast<int>(std::strtol(records[i], &end, 10));
        if (*records[i] == '\0' || *end != '\0' || dbmark(t) != 0)
            elog_die(0, "Can't mark record %s of %s\n", records[i], name);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Program_Name = argv[0];
    if (argc == 3 && std::strcmp(argv[1], "join") == 0)
        return join(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "mark") == 0)
        return mark(argv[2], argv + 3, argc - 3);
    usage();
}
