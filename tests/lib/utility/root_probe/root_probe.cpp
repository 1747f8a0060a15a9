// A program of one's own linked with the libraries: it opens the database named and prints the
// product root and the number of its site rows, without handing its arguments to the error
// log. The tests build it with a default root of their own (VORN_DEFAULT_ROOT) and copy it into
// trees with and without the product's data.
#include <cstdio>

#include "db.h"
#include "elog.h"
#include "stock.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: root_probe database\n");
        return 2;
    }
    Dbptr db;
    int rows = -1;
    if (dbopen(argv[1], "r", &db) == 0) {
        db = dblookup(db, nullptr, "site", nullptr, nullptr);
        if (dbquery(db, dbRECORD_COUNT, &rows) == dbINVALID)
            rows = -1;
    }
    if (rows < 0) {
        elog_clear_register(1);
        return 1;
    }
    std::printf("%s %d\n", getvorn(), rows);
    return 0;
}
