// The temporary trace database: made in the temporary directory, and taken with the process by a
// signal that ends it until trdestroy removes it.
#include <unistd.h>

#include <optional>
#include <string>

#include "db.h"
#include "elog.h"
#include "tempfiles.hpp"
#include "tr.h"

extern "C" {

Dbptr trnew(const char *path, const char *schema)
{
    std::string generated;
    // Made and kept with the ending signals held: one that comes meanwhile finds it kept.
    std::optional<vorn::EndingSignalsHeld> held;
    if (path == nullptr) {
        held.emplace();
        const std::string dir = vorn::temporary_directory();
        generated = dir + (dir.back() == '/' ? "" : "/") + "trdbXXXXXX";
        // mkstemp reserves the name exclusively; the descriptor then replaces the empty file.
        int fd = mkstemp(generated.data());
        if (fd < 0) {
            elog_log(1, "Can't create temporary trace database %s\n", generated.c_str());
            return dbinvalid();
        }
        close(fd);
        path = generated.c_str();
    }
    if (schema == nullptr)
        schema = "Trace4.0";
    if (dbcreate(path, schema, nullptr) != 0) {
        elog_log(1, "Can't create temporary trace database %s\n", path);
        if (!generated.empty())
            unlink(generated.c_str());
        return dbinvalid();
    }
    if (!generated.empty())
        vorn::remove_at_signal(generated);
    held.reset();
    Dbptr db;
    if (dbopen(path, "r+", &db) != 0) {
        elog_log(1, "Can't open temporary trace database %s\n", path);
        if (!generated.empty()) {
            unlink(generated.c_str());
            vorn::forget_at_signal(generated);
        }
        return dbinvalid();
    }
    return db;
}

} // extern "C"
