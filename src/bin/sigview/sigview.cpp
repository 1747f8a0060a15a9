// sigview: browses the waveforms of a database table, one trace per station and channel, in a
// GatherPlot widget: availability boxes for long windows, samples and arrivals for short ones.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "db.h"
#include "db_presence.hpp"
#include "elog.h"
#include "gpl.h"
#include "sigview.h"
#include "tr.h"

namespace {

[[noreturn]] void usage(const char *prog)
{
    std::fprintf(stderr, "Usage: %s database.table [-r] [-s subset] [-w hours] [time [range]]\n", prog);
    banner(prog, "$Revision: 1.1.1.1 $ $Date: 1997/04/12 04:17:21 $");
    std::exit(1);
}

// Nothing of the temporary trace database may stay in /tmp when the program stops.
[[noreturn]] void fatal(const char *format, const char *word = nullptr)
{
    sigview_drop_tracedb(&Traces_state);
    if (word != nullptr)
        elog_die(0, format, word);
    elog_die(0, "%s", format);
}

bool positive_number(const char *text, double *value)
{
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v > 0.0) || v > 1e9)
        return false;
    *value = v;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // The resource reader takes its options out of a copy, after getopt has read the original.
    std::vector<char *> xargv(argv, argv + argc + 1);
    int xargc = argc;
    elog_init(argc, argv);
    Traces &t = Traces_state;
    t.tr = dbinvalid();
    t.threshold = 0.25;
    const char *subset = nullptr;
    int reads_unmapped = 0;
    int c;
    while ((c = getopt(argc, argv, "rs:w:vV")) != -1) {
        switch (c) {
        case 'r':
            reads_unmapped = 1;
            break;
        case 's':
            subset = optarg;
            break;
        case 'w':
            if (!positive_number(optarg, &t.threshold))
                usage(argv[0]);
            break;
        case 'v':
            break;
        case 'V':
            banner(argv[0], "Version $Revision: 1.1.1.1 $ $Date: 1997/04/12 04:17:21 $\n");
            return 0;
        default:
            usage(argv[0]);
        }
    }
    const int words = argc - optind;
    if (words < 1 || words > 3)
        usage(argv[0]);
    const char *dbword = argv[optind];
    const char *start = words > 1 ? argv[optind + 1] : nullptr;
    const char *range = words > 2 ? argv[optind + 2] : nullptr;

    // "r+", but the only write is the wfdisc scratch record (the pattern of the time-window
    // searches), which the engine allows on read-only tables: read-only archives can be browsed.
    Dbptr db;
    if (dbopen_database(dbword, "r+", &db) < 0)
        elog_die(0, "Can't open %s\n", dbword);
    if (db.table < 0)
        db = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
    // A path that names no database, or a table without its file, is said before anything else:
    // the engine would show either as an empty table.
    if (db.table >= 0) {
        char *table = nullptr;
        dbquery(db, dbTABLE_NAME, &table);
        const std::string name = table != nullptr ? table : "wfdisc";
        std::string missing = missing_database(db, {name});
        if (missing.empty())
            missing = missing_table(db, name.c_str());
        if (!missing.empty())
            elog_die(0, "%s.\n", missing.c_str());
        // A damaged table of those it reads is said before a window opens.
        const std::string damaged = damaged_table(db, {name, "arrival", "site", "sitechan", "sensor", "instrument"});
        if (!damaged.empty())
            elog_die(0, "%s\n", damaged.c_str());
    }
    if (db.table >= 0)
        db = sigview_data(db, subset);
    int n = 0;
    if (db.table < 0 || dbquery(db, dbRECORD_COUNT, &n) < 0 || n < 1)
        elog_die(0, "Table %s has no records.\n", dbword);
    char *title = nullptr;
    dbquery(db, dbDATABASE_NAME, &title);

    setup_traces(db, &t);
    t.unmapped_reads = reads_unmapped;

    double t0 = 0, t1 = 0;
    char message[512];
    if (sigview_time_window(start, range, t.first_time, t.last_time, &t0, &t1, message, sizeof message) != 0)
        fatal(message);

    GatherPlot *w = GPL_create_simple(nullptr, title != nullptr ? title : dbword, argv[0], 0, 0, 1000, 500, 0);
    if (w == nullptr)
        fatal("Couldn't start.\n");
    gpl::set(w, GPL_GET_TRACE, &sigview_get_trace, GPL_GET_ARRIVAL, &sigview_get_arrival, GPL_STATION_MODE, 1,
             GPL_UVAR0, 0.0, GPL_UVARWIN, 600.0, GPL_UVAR_STEP, 50.0, GPL_T0, t0, GPL_TWIN, t1 - t0, GPL_TMIN,
             t.first_time, GPL_TRANGE, t.last_time - t.first_time, GPL_AMP_MODE, GPL_AMP_AUTO, GPL_PANE_BG,
             GPL_PANE_TRACES, 240.0, 0.3, 1.0, GPL_PANE_FG, GPL_PANE_TRACES, 60.0, 0.5, 1.0, GPL_ARRIVAL_BG, 0.0, 0.5,
             1.0, GPL_ARRIVAL_FG, 240.0, 0.9, 1.0, GPL_SEL_ARRIVAL_BG, 120.0, 0.5, 1.0, GPL_SEL_ARRIVAL_FG, 0.0, 0.0,
             0.0, GPL_UVAR_AXIS, 0, GPL_STATION_MODE, 1, GPL_STA_LEFT, 1, GPL_ENTRY_SHOWN, 3, 0, GPL_ENTRY_SHOWN, 4, 0,
             GPL_ENTRY_SHOWN, 6, 0);
    GPL_get_Xdefaults(w, ".morvanerc", &xargc, xargv.data());
    GPL_apply_Xdefaults(w);
    for (int i = 0; i < t.ngroups; ++i)
        gpl::set(w, GPL_TRACE_AT, i, i);
    gpl::set(w, GPL_PANE_SHOWN, GPL_PANE_WINDOW, 1);
    // Render before the loop: the first exposure then only copies the picture.
    Plotink(w);
    GPL_event_loop(w);

    GPL_free(w);
    sigview_drop_tracedb(&t);
    free_traces(&t);
    return 0;
}
