// The temporary trace database.
#include <unistd.h>

#include "db.h"
#include "elog.h"
#include "tr.h"

extern "C" {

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
