// sigview's command line and its failures before a window opens: usage and banner texts with
// their exit statuses, -V before the database is opened, the fatal messages, and no temporary
// trace database left behind by any of them. No display is set: none of these may need one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bin/fenwave/fenwave_testutil.hpp"
#include "damaged_files.hpp"
#include "coords.h"
#include "program_run.hpp"
#include "sigview_fixture.hpp"

using sv_test::strtime_of;
using sv_test::T0;
using trace_test::ramp;

namespace {

const std::string kUsage = "Usage: sigview database.table [-r] [-s subset] [-w hours] [time [range]]\n"
                           "\nsigview $Revision: 1.1.1.1 $ $Date: 1997/04/12 04:17:21 $ ** Tovarin Application "
                           "Package 3.4 (Zandril Release) **\n"
                           "\n\t  Please report problems to the Zandril Instrument Center\n";

Outcome sigview(const std::vector<std::string> &args, const std::string &dir)
{
    ::unsetenv("DISPLAY");
    return run_program((std::string(VORN_TEST_ROOT) + "/bin/sigview").c_str(), "sigview", args, dir);
}


} // namespace

TEST(SigviewCommandLine, UsageAndBanner)
{
    vorn_test::TempDir dir;
    const std::vector<std::vector<std::string>> cases = {
        {}, {"db", "2010-001", "60", "extra"}, {"-w", "abc", "db"}, {"-w", "0", "db"}, {"-w", "1h", "db"},
    };
    for (const auto &args : cases) {
        const Outcome r = sigview(args, dir.path);
        EXPECT_EQ(r.status, 1) << args.size();
        EXPECT_EQ(r.err, kUsage) << args.size();
        EXPECT_EQ(r.out, "");
    }
    // getopt names what is wrong before the usage.
    const std::vector<std::pair<std::vector<std::string>, std::string>> options = {
        {{"-x", "db"}, "sigview: invalid option -- 'x'\n"},
        {{"-w"}, "sigview: option requires an argument -- 'w'\n"},
        {{"-s"}, "sigview: option requires an argument -- 's'\n"},
    };
    for (const auto &[args, message] : options) {
        const Outcome r = sigview(args, dir.path);
        EXPECT_EQ(r.status, 1) << message;
        EXPECT_EQ(r.err, message + kUsage);
    }
    // -V answers before the database is opened, so a missing one does not matter.
    const Outcome v = sigview({"-V", "no/such/db"}, dir.path);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.err, "\nsigview Version $Revision: 1.1.1.1 $ $Date: 1997/04/12 04:17:21 $\n ** Tovarin Application "
                     "Package 3.4 (Zandril Release) **\n\n\t  Please report problems to the Zandril Instrument Center\n");
}

TEST(SigviewCommandLine, FatalMessagesLeaveNoTraceDatabase)
{
    gather_test::Db d;
    d.wf("AAA", "BHZ", T0, ramp(600), 1.0);
    const std::string db = d.d / "db";
    vorn_test::write_file(d.d / "described", "css3.0\n\n");
    vorn_test::write_file(d.d / "emptytable.wfdisc", "");
    const auto before = fw_test::trdb_files();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"nodir/db"}, "Can't open nodir/db\n"},
        // A path that names no database, and a table without its file, are named first.
        {{d.d / "none"},
         "No database descriptor '" + (d.d / "none") + "' and no table file '" + (d.d / "none") + ".wfdisc'.\n"},
        {{d.d / "none.arrival"},
         "No database descriptor '" + (d.d / "none") + "' and no table file '" + (d.d / "none") + ".arrival'.\n"},
        {{db + ".arrival"}, "Table file '" + db + ".arrival' does not exist.\n"},
        {{d.d / "described"}, "Table file '" + (d.d / "described") + ".wfdisc' does not exist.\n"},
        {{d.d / "emptytable"}, "Table " + (d.d / "emptytable") + " has no records.\n"},
        {{"-s", "sta == \"ZZZ\"", db}, "Table " + db + " has no records.\n"},
        {{db, "2009-001"},
         "Time window " + strtime_of(1230768000.0) + " to " + strtime_of(1230768060.0) + " is outside data range of " +
             strtime_of(T0) + " to " + strtime_of(T0 + 599) + ".\n"},
        {{db, "2010-001 00:10", "2010-001 00:20"},
         "Time window " + strtime_of(T0 + 600) + " to " + strtime_of(T0 + 1200) + " is outside data range of " +
             strtime_of(T0) + " to " + strtime_of(T0 + 599) + ".\n"},
        {{db, "later"}, "Can't read start time 'later'.\n"},
        // Everything but the window works without a display; -v changes nothing.
        {{"-v", db}, "Couldn't start.\n"},
        {{"-r", "-w", "2", db + ".wfdisc", "2010-001 00:05", "60"}, "Couldn't start.\n"},
    };
    for (const Case &c : cases) {
        const Outcome r = sigview(c.args, d.d.path);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find("sigview *fatal*: " + c.message), std::string::npos) << c.message << r.err;
    }
    fw_test::expect_no_new_trdb(before);
}

// A damaged table of those sigview reads (the waveform rows, the arrivals) is said before a
// window opens: the engine's message (in the fatal one, or before the open's fatal one for the
// table named), status 1, no trace database left.
TEST(SigviewCommandLine, DamagedTableIsSaidBeforeAWindow)
{
    const auto before = fw_test::trdb_files();
    for (const auto &[table, rows] : std::vector<std::pair<std::string, size_t>>{{"wfdisc", 6}, {"arrival", 19}}) {
        const std::string demo = std::string(VORN_SOURCE_DIR) + "/demo/db/demo";
        const std::string whole = vorn_test::read_file(demo + "." + table);
        for (const vorn_test::Damage &d : vorn_test::damages(whole, whole.size() / rows)) {
            SCOPED_TRACE(table + ": " + d.name);
            vorn_test::TempDir dir;
            std::filesystem::copy(std::filesystem::path(demo).parent_path(), dir / "db",
                                  std::filesystem::copy_options::recursive);
            const std::string file = dir / ("db/demo." + table);
            vorn_test::write_file(file, d.text);
            const Outcome r = sigview({dir / "db/demo.wfdisc"}, dir.path);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(": " + d.message(file)), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("Couldn't start"), std::string::npos) << r.err;
            EXPECT_EQ(vorn_test::read_file(file), d.text);
        }
    }
    fw_test::expect_no_new_trdb(before);
}
