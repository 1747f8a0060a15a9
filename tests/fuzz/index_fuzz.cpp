// libs: db seismic coords utility
// Index files on arbitrary bytes: the bytes are an index file of the demo database's wfdisc
// table (a list image whose header names the keys), read as a table's index file is, then
// searched, listed and kept current with a row added in memory, and dropped again.
//
// With VORN_FUZZ_SEEDS set to a directory, the target writes its seeds there instead (index
// files the engine makes of the demo table for several kinds of keys) and exits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db.h"
#include "db_internal.hpp"
#include "dbindex_internal.hpp"
#include "elog.h"
#include "fuzz_support.hpp"

namespace {

Dbptr wfdisc()
{
    static Dbptr t = [] {
        Dbptr db;
        if (dbopen((fuzz::tmpdir() + "/demo").c_str(), "r", &db) != 0)
            std::abort();
        return dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
    }();
    return t;
}

Table *table_of(Dbptr t)
{
    Table *table = nullptr;
    t.field = t.record = dbALL;
    dbresolve(t, nullptr, nullptr, &table, nullptr, nullptr, nullptr);
    return table;
}

// Index files of the demo table as the engine's own key layouts make them.
void write_seeds(const char *dir)
{
    const std::vector<std::vector<const char *>> key_sets = {
        {"sta"}, {"sta", "chan"}, {"sta", "chan", "time::endtime"}, {"time"}, {"wfid"},
        {"chanid::wfid"}, {"jdate", "time + 1.0"}, {"nsamp", "samprate", "calib"},
    };
    int n = 0;
    for (const auto &keys : key_sets) {
        Tbl *k = newtbl(0);
        for (const char *key : keys)
            pushtbl(k, const_cast<char *>(key));
        char name[256];
        dbindex_name(wfdisc(), k, name, sizeof name);
        dbindex *ix = dbcreate_index(wfdisc(), k, name);
        if (ix == nullptr)
            std::abort();
        std::string header = std::string("#Index demo.wfdisc") + name + " 1 0\n";
        for (const char *key : keys)
            header += std::string(key) + "\n";
        const std::string path = std::string(dir) + "/index" + std::to_string(n++);
        if (savetbl(ix->keys, path.c_str(), header.c_str()) != 0)
            std::abort();
        dbfree_index(ix);
        freetbl(k, nullptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_log();
    if (const char *dir = std::getenv("VORN_FUZZ_SEEDS")) {
        write_seeds(dir);
        std::exit(0);
    }
    wfdisc();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Dbptr t = wfdisc();
    Table *table = table_of(t);
    const std::string path = std::string(table->path) + "#fz";
    if (FILE *fp = std::fopen(path.c_str(), "w")) {
        std::fwrite(data, 1, size, fp);
        std::fclose(fp);
    }
    // Newer than its table, as a current index file is.
    utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
    dbindex *ix = dbread_index(t, table, path.c_str());
    if (ix != nullptr) {
        Dbptr row = t;
        row.record = 0;
        int first = 0, last = -1;
        dbsearch(row, ix->jig, ix, 0, &first, &last);
        dbsearch(row, ix->jig, ix, 1, &first, &last);
        for (int i = -1; i <= dbrecord(ix, 0) + 2 && i < 16; ++i) {
            dbrecord(ix, i);
            dbkey(ix, i);
        }
        // Found again by its keys.
        dbindex *again = nullptr;
        dbget_index(t, ix->jig->names, &again);
        // A sort through it reads every entry.
        Dbptr sorted = dbsort(t, ix->jig->names, 0, nullptr);
        if (!db_failed(sorted))
            dbfree(sorted);
    }
    // Every index of the table goes: the next input starts afresh.
    vorn::db::drop_table_indexes(table);
    unlink(path.c_str());
    elog_clear();
    return 0;
}
