// libs: db seismic coords utility
// Database descriptor files on arbitrary bytes: the file is opened as a database (schema
// names, then the table path with its braces and environment references), its tables are
// looked for along the path and counted, and the database is closed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db.h"
#include "elog.h"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_log();
    setenv("FUZZDIR", fuzz::tmpdir().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = fuzz::tmpdir() + "/fz";
    if (FILE *fp = std::fopen(path.c_str(), "w")) {
        std::fwrite(data, 1, size, fp);
        std::fclose(fp);
    }
    Dbptr db;
    if (dbopen(path.c_str(), "r", &db) == 0) {
        char *text = nullptr;
        dbquery(db, dbDBPATH, &text);
        dbquery(db, dbSCHEMA_NAME, &text);
        int ntables = 0;
        dbquery(db, dbTABLE_COUNT, &ntables);
        for (int i = 0; i < ntables && i < 64; ++i) {
            Dbptr t = db;
            t.table = i;
            int n = 0;
            dbquery(t, dbRECORD_COUNT, &n);
            dbquery(t, dbTABLE_FILENAME, &text);
            if (n > 0) {
                t.record = 0;
                char buf[4096];
                dbget(t, buf);
            }
        }
        dbclose(db);
    }
    elog_clear();
    return 0;
}
