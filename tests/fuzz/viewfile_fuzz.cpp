// libs: db seismic coords utility
// View files on arbitrary bytes, read as a saved view is: the header names a database
// (relative names are found in the target's directory, which holds the tests' demo database)
// and its tables, then come rows of slots. A view that reads is walked row by row through its
// slots, written out again, and freed.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db.h"
#include "db_internal.hpp"
#include "elog.h"
#include "fuzz_support.hpp"

namespace {

int demo_index = -1;

// Databases a view file named, other than the demo, are closed again: inputs name new ones
// all the time.
void close_others()
{
    for (int i = 0; i < Ndatabases; ++i)
        if (i != demo_index && gettbl(Databases_tbl, i) != nullptr)
            dbclose(Dbptr{i, dbALL, dbALL, dbALL});
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_log();
    Dbptr db;
    if (dbopen((fuzz::tmpdir() + "/demo").c_str(), "r", &db) != 0)
        std::abort();
    demo_index = db.database;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = memfd_create("view", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (write(fd, data, size) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return 0;
    }
    FILE *fp = fdopen(fd, "r");
    if (fp == nullptr) {
        close(fd);
        return 0;
    }
    // Relative database names are found in the target's directory; libFuzzer's own paths are
    // relative to the directory it was started in, which is back before the input ends.
    const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0 || chdir(fuzz::tmpdir().c_str()) != 0)
        std::abort();
    Dbptr view = dbinvalid();
    const int rc = vorn::db::read_view_file(fp, &view, "fzview", "r");
    std::fclose(fp);
    if (!db_failed(view)) {
        if (rc == 0) {
            int n = 0;
            dbquery(view, dbRECORD_COUNT, &n);
            Dbptr row = view;
            for (row.record = 0; row.record < n && row.record < 64; ++row.record) {
                char sta[64] = "", buf[8192];
                double time = 0;
                dbgetv(row, nullptr, "sta", sta, "time", &time, nullptr);
                Dbptr f = dblookup(row, nullptr, nullptr, "sta", nullptr);
                dbget(f, buf);
            }
            if (FILE *out = std::fopen("/dev/null", "w")) {
                dbwrite_view(view, out);
                std::fclose(out);
            }
        }
        dbfree(view);
    }
    close_others();
    if (fchdir(here) != 0)
        std::abort();
    close(here);
    elog_clear();
    return 0;
}
