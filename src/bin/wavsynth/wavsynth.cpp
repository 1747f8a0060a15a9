// wavsynth: writes a synthetic waveform (a sine on a regular sample grid) into a database as a
// new wfdisc row and its waveform file.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "coords.h"
#include "db.h"
#include "elog.h"
#include "loader_util.hpp"
#include "tr.h"
#include "wavsynth.h"

namespace {

// Every letter of the generator with a value must be here, or getopt would take the value
// for the database.
constexpr const char *kOptions = "a:b:c:d:f:g:kn:o:p:r:s:t:y:ADVvw:h";

[[noreturn]] void usage(const char *prog)
{
    std::fprintf(stderr,
                 "Usage: %s [-c chan] [-d datatype] [-f f0] [-g calib] [-n npts] [-p phi] [-r samprate] [-s sta] "
                 "[-t time] [-v] [-w wfname] [-AVD] database\n",
                 prog);
    banner(prog, "Version $Revision: 1.1.1.1 $ $Date: 1997/04/12 04:17:21 $\n");
    std::exit(1);
}

// The temporary trace database goes before the program stops, so that nothing is left in /tmp.
[[noreturn]] void stop(Dbptr *tr, int sys, const char *message, const char *name)
{
    const int saved = errno;
    trdestroy(tr);
    errno = saved;
    if (name != nullptr)
        elog_die(sys, message, name);
    elog_die(sys, "%s", message);
}

void report(Dbptr wfdisc)
{
    int n = 0;
    wfdisc.record = dbALL;
    if (dbquery(wfdisc, dbRECORD_COUNT, &n) < 0 || n < 1)
        return;
    wfdisc.record = n - 1;
    char sta[32] = "", chan[32] = "";
    double time = 0;
    int nsamp = 0;
    if (dbgetv(wfdisc, nullptr, "sta", sta, "chan", chan, "time", &time, "nsamp", &nsamp, nullptr) != 0)
        return;
    char path[PATH_MAX] = "";
    dbfilename(wfdisc, path, sizeof path);
    char *when = strtime(time);
    std::fprintf(stderr, "Wrote %d samples for %s:%s at %s to %s\n", nsamp, sta, chan, when, path);
    std::free(when);
}

} // namespace

int main(int argc, char **argv)
{
    Program_Name = argv[0];
    // A file-size limit then fails the write like a full disc does, and the save is taken back.
    fail_writes_at_size_limit();
    bool verbose = false;
    const char *pattern = nullptr;
    int errors = 0;
    int c;
    opterr = 0;
    while ((c = getopt(argc, argv, kOptions)) != -1) {
        switch (c) {
        case 'v': verbose = true; break;
        case 'w': pattern = optarg; break;
        case '?': ++errors; break;
        default: break; // the generator's, read again by wavsynth_argv
        }
    }
    if (errors > 0 || argc - optind != 1)
        usage(argv[0]);
    const char *dbname = argv[optind];

    Dbptr db;
    if (dbopen(dbname, "r+", &db) < 0)
        elog_die(0, "Can't open %s\n", dbname);
    const Dbptr wfdisc = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
    if (wfdisc.table < 0)
        elog_die(0, "Can't open %s: no wfdisc table\n", dbname);
    Dbptr tr = trnew(nullptr, nullptr);
    if (tr.database < 0)
        elog_die(0, "Can't make a temporary trace database for %s\n", dbname);
    const Dbptr trace = dblookup(tr, nullptr, "trace", nullptr, nullptr);

    // getopt has put the options first: without the database name the generator sees only
    // them, and makes its default kind.
    argv[optind] = nullptr;
    if (wavsynth_argv(trace, optind, argv) != 0)
        stop(&tr, 1, "Can't fake it with these parameters.\n", nullptr);
    if (trsave_wf(trace, wfdisc, nullptr, pattern) != 0)
        stop(&tr, 0, "Trouble saving data to '%s'\n", dbname);
    if (verbose)
        report(wfdisc);
    trdestroy(&tr);
    dbclose(db);
    return 0;
}
