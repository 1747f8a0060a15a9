// The datatype table and the temporary trace database.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "db.h"
#include "elog.h"
#include "tr.h"

namespace {

struct Type {
    char name[4];
    int code;
};

constexpr Type Types[] = {
    {"as", 8}, {"c2", 6}, {"c4", 7}, {"g2", 5}, {"i2", 10}, {"i4", 11},
    {"s2", 2}, {"s4", 3}, {"sd", 4}, {"t4", 1}, {"u4", 9},  {"zz", 12},
};

} // namespace

extern "C" {

int trdatacode(const char *name)
{
    if (name == nullptr)
        return -1;
    for (const Type &t : Types)
        if (std::strcmp(t.name, name) == 0)
            return t.code;
    return -1;
}

const char *trdatatype(int code)
{
    for (const Type &t : Types)
        if (t.code == code)
            return t.name;
    return "-";
}

Dbptr trnew(const char *path, const char *schema)
{
    char generated[] = "/tmp/trdbXXXXXX";
    if (path == nullptr) {
        // mkstemp reserves the name exclusively; the descriptor then replaces the empty file.
        int fd = mkstemp(generated);
        if (fd < 0) {
            elog_log(1, "Can't create temporary trace database %s\n", generated);
            return dbinvalid();
        }
        close(fd);
        path = generated;
    }
    if (schema == nullptr)
        schema = "Trace4.0";
    if (dbcreate(path, schema, nullptr) != 0) {
        elog_log(1, "Can't create temporary trace database %s\n", path);
        return dbinvalid();
    }
    Dbptr db;
    if (dbopen(path, "r+", &db) != 0) {
        elog_log(1, "Can't open temporary trace database %s\n", path);
        return dbinvalid();
    }
    return db;
}

} // extern "C"
