// The travel-time interface: table lookup, phase lists, depth, arrivals and phase times.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stock.h"
#include "taup_reference.hpp"
#include "taup_testutil.hpp"

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

// A directory holding copies of the generated tables under the given names.
struct Tables {
    // Set before the constructor body runs, which copies both tables into it.
    std::string dir = taup_test::scratch_dir();
    Tables()
    {
        taup_test::copy_table("homogeneous", dir, "homog");
        taup_test::copy_table("two_shells", dir, "shells");
    }
};

// The environment belongs to the whole process, so a test calls this before setting its own
// variables; called later, it would remove the TAUP_PATH the test had just set.
void isolate()
{
    unsetenv("TAUP_TABLE");
    unsetenv("TAUP_PATH");
    // A product root without tables.
    setenv("VORN", taup_test::scratch_dir().c_str(), 1);
}

std::string modname()
{
    char name[4096];
    tt_taup_get_modname(name);
    return name;
}

// Phases are selected before the depth because a new list reloads the tables and drops the depth,
// after which tt_taup finds nothing. Source and receiver both lie on the equator, so the receiver
// longitude delta is the distance in degrees. The result is the first entry with exactly this
// name, or -1 if there is none.
double first_time(const char *list, double depth, double delta, const char *phase)
{
    tt_taup_set_phases(list);
    tt_taup_set_event_depth(depth);
    int n;
    double *t;
    char **names;
    tt_taup(0, 0, 0, delta, 0, 0, 0, &n, &t, &names);
    for (int i = 0; i < n; i++)
        if (std::strcmp(names[i], phase) == 0) return t[i];
    return -1;
}

TEST(Lookup, DefaultModelAlongTaupPath)
{
    isolate();
    Tables t;
    taup_test::copy_table("homogeneous", t.dir, "iasp91");
    setenv("TAUP_PATH", t.dir.c_str(), 1);
    // Asked for before any phases are set, so the default model has to be resolved by the name
    // query itself.
    EXPECT_EQ(modname(), "iasp91");
    EXPECT_EQ(tt_taup_set_phases("P"), 1);
}

TEST(Lookup, DefaultModelUnderTheProductRoot)
{
    isolate();
    std::string root = taup_test::scratch_dir();
    std::string dir = root + "/data/tables/taup_ttimes";
    ASSERT_EQ(makedir(dir.c_str()), 0);
    taup_test::copy_table("homogeneous", dir, "iasp91");
    setenv("VORN", root.c_str(), 1);
    // With no argument and no TAUP_TABLE the default name is used, and with TAUP_PATH unset the
    // product root has to supply it.
    EXPECT_EQ(tt_taup_set_table(nullptr), 0);
    EXPECT_EQ(modname(), "iasp91");
}

TEST(Lookup, NamesAndPaths)
{
    isolate();
    Tables t;
    setenv("TAUP_PATH", t.dir.c_str(), 1);
    EXPECT_EQ(tt_taup_set_table("shells"), 0);
    EXPECT_EQ(modname(), "shells");
    // An absolute table is the path itself.
    EXPECT_EQ(tt_taup_set_table((t.dir + "/homog").c_str()), 0);
    EXPECT_EQ(modname(), "homog");
    // A failed absolute path still replaces the current one, so the model name becomes "else"
    // although the call returns -1. A plain name that is not found leaves the old model in place,
    // as checked further down.
    EXPECT_EQ(tt_taup_set_table("/nowhere/else"), -1);
    EXPECT_EQ(modname(), "else");
    // A name that is nowhere: complained about with the product root and every place looked
    // at, in order; the path stays.
    EXPECT_EQ(tt_taup_set_table("shells"), 0);
    // Capture starts after the successful call, so the text examined comes from the failed lookup
    // alone.
    CaptureStderr();
    EXPECT_EQ(tt_taup_set_table("nosuch"), -1);
    const std::string builtin = "/opt/vorn/3.4/data/tables/taup_ttimes/";
    // Read back from the environment because isolate() makes the scratch root without returning
    // its name.
    const std::string root = getenv("VORN");
    EXPECT_NE(GetCapturedStderr().find("Can't find travel time table for 'nosuch' (product root " + root + "; tried " +
                                       t.dir + "/nosuch.hed, " + root + "/data/tables/taup_ttimes/nosuch.hed, " +
                                       builtin + "nosuch.hed)\n"),
              std::string::npos);
    EXPECT_EQ(modname(), "shells");
    // An absolute model from TAUP_TABLE: itself first, then by its name in the directories of
    // TAUP_PATH; an element that is no directory as it stands.
    setenv("TAUP_TABLE", "/nowhere/model", 1);
    setenv("TAUP_PATH", (t.dir + ":/nowhere/dir").c_str(), 1);
    CaptureStderr();
    EXPECT_EQ(tt_taup_set_table(nullptr), -1);
    // The product root is named in the message, but neither its table directory nor the built-in
    // one is among the places tried: an absolute model does not fall back to them.
    EXPECT_NE(GetCapturedStderr().find("Can't find travel time table for '/nowhere/model' (product root " + root +
                                       "; tried /nowhere/model.hed, " + t.dir + "/model.hed, /nowhere/dir)\n"),
              std::string::npos);
    // A relative path: from the working directory, then as a name.
    setenv("TAUP_TABLE", "rel/model", 1);
    CaptureStderr();
    EXPECT_EQ(tt_taup_set_table(nullptr), -1);
    // A directory of TAUP_PATH is tried twice, with the whole relative path and then with its last
    // component, while the product root and the built-in directory are tried with the whole path
    // alone.
    EXPECT_NE(GetCapturedStderr().find("Can't find travel time table for 'rel/model' (product root " + root +
                                       "; tried rel/model.hed, " + t.dir + "/rel/model.hed, " + t.dir +
                                       "/model.hed, /nowhere/dir, " + root +
                                       "/data/tables/taup_ttimes/rel/model.hed, " + builtin + "rel/model.hed)\n"),
              std::string::npos);
    unsetenv("TAUP_TABLE");
}

// A model given as a path relative to the working directory is found there, and one relative
// to a directory of TAUP_PATH or the product root's tables there; a name is never looked for in
// the working directory.
TEST(Lookup, RelativePaths)
{
    isolate();
    Tables t;
    const std::string work = taup_test::scratch_dir();
    ASSERT_EQ(makedir((work + "/rel").c_str()), 0);
    // Each table is put in a single place under a name of its own, so a successful lookup shows
    // which rule found it.
    taup_test::copy_table("homogeneous", work + "/rel", "mine");
    taup_test::copy_table("two_shells", work, "here");
    ASSERT_EQ(makedir((t.dir + "/sub").c_str()), 0);
    taup_test::copy_table("two_shells", t.dir + "/sub", "deep");
    const std::string root = getenv("VORN");
    ASSERT_EQ(makedir((root + "/data/tables/taup_ttimes/under").c_str()), 0);
    taup_test::copy_table("homogeneous", root + "/data/tables/taup_ttimes/under", "rooted");
    char was[4096];
    // The working directory is shared by the whole process. It is saved here and restored at the
    // end, so that later tests do not resolve relative paths from the scratch directory.
    ASSERT_NE(getcwd(was, sizeof was), nullptr);
    ASSERT_EQ(chdir(work.c_str()), 0);
    setenv("TAUP_TABLE", "rel/mine", 1);
    // TAUP_PATH is still unset, so the table has to come from the working directory.
    EXPECT_EQ(tt_taup_set_table(nullptr), 0);
    EXPECT_EQ(modname(), "mine");
    char **names;
    double *slow;
    // Goes beyond the lookup: the table must also load through its relative path, which works
    // while the working directory is still the one it was found from.
    EXPECT_GT(arr_slowness(40, 100, &names, &slow), 0);
    setenv("TAUP_PATH", t.dir.c_str(), 1);
    EXPECT_EQ(tt_taup_set_table("sub/deep"), 0);
    EXPECT_EQ(modname(), "deep");
    EXPECT_EQ(tt_taup_set_table("under/rooted"), 0);
    EXPECT_EQ(modname(), "rooted");
    CaptureStderr();
    // here.hed does exist in the working directory, yet a bare name must not find it. With "./" in
    // front the same table counts as a path and is found.
    EXPECT_EQ(tt_taup_set_table("here"), -1);
    EXPECT_NE(GetCapturedStderr().find("tried " + t.dir + "/here.hed, " + root +
                                       "/data/tables/taup_ttimes/here.hed, /opt/vorn/3.4/data/tables/taup_ttimes/"
                                       "here.hed)\n"),
              std::string::npos);
    EXPECT_EQ(tt_taup_set_table("./here"), 0);
    EXPECT_EQ(modname(), "here");
    ASSERT_EQ(chdir(was), 0);
    unsetenv("TAUP_TABLE");
}

TEST(Lookup, TaupTableNameOrAbsolutePath)
{
    isolate();
    Tables t;
    setenv("TAUP_PATH", t.dir.c_str(), 1);
    setenv("TAUP_TABLE", "shells", 1);
    // An empty name acts like a null one: the choice passes to TAUP_TABLE.
    EXPECT_EQ(tt_taup_set_table(""), 0);
    EXPECT_EQ(modname(), "shells");
    unsetenv("TAUP_PATH");
    setenv("TAUP_TABLE", (t.dir + "/homog").c_str(), 1);
    EXPECT_EQ(tt_taup_set_table(nullptr), 0);
    EXPECT_EQ(modname(), "homog");
}

TEST(Lookup, ChangingTheModelReloads)
{
    isolate();
    Tables t;
    setenv("TAUP_PATH", t.dir.c_str(), 1);
    tt_taup_set_table("homog");
    double homog = first_time("P", 100, 30, "P");
    tt_taup_set_table("shells");
    // The phase list is the same "P" as for the first model. If changing the table did not force a
    // reload, the list would count as already loaded and the homogeneous time would come back
    // again.
    double shells = first_time("P", 100, 30, "P");
    EXPECT_GT(homog, 0);
    EXPECT_GT(shells, 0);
    EXPECT_GT(std::fabs(homog - shells), 1.0);
}

TEST(Interface, SameListIsNotReloaded)
{
    isolate();
    Tables t;
    setenv("TAUP_PATH", t.dir.c_str(), 1);
    tt_taup_set_table("homog");
    EXPECT_EQ(tt_taup_set_phases("P,S"), 1);
    tt_taup_set_event_depth(100);
    // Repeating the list still returns 1 but must leave the loaded tables alone; a reload would
    // reset the depth in use from 100 to -1.
    EXPECT_EQ(tt_taup_set_phases("P,S"), 1);
    EXPECT_EQ(brkc_.source_depth_in_use, 100.0f);
    // A new list loads the tables again: the depth must be set again.
    EXPECT_EQ(tt_taup_set_phases("P"), 1);
    EXPECT_EQ(brkc_.source_depth_in_use, -1.0f);
    // Starts at -1 so that the 0 expected below must have been written by tt_taup.
    int n = -1;
    double *times;
    char **names;
    tt_taup(0, 0, 0, 30, 0, 0, 0, &n, &times, &names);
    EXPECT_EQ(n, 0);
}

TEST(Interface, ListSelectsPhases)
{
    isolate();
    Tables t;
    setenv("TAUP_PATH", t.dir.c_str(), 1);
    tt_taup_set_table("shells");
    // Empty items at the ends and between commas are ignored. The codes match whole names: ScP and
    // PcS also arrive at this distance but must not be returned.
    tt_taup_set_phases(",PcP,,ScS,");
    tt_taup_set_event_depth(100);
    int n;
    double *times;
    char **names;
    tt_taup(0, 0, 0, 50, 0, 0, 0, &n, &times, &names);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(names[0], "PcP");
    EXPECT_STREQ(names[1], "ScS");
    // Longer than the list limit and with more codes than the engine takes: no harm.
    std::string long_list;
    for (int i = 0; i < 100; i++) long_list += "PcP,";
    EXPECT_EQ(tt_taup_set_phases(long_list.c_str()), 1);
}

TEST(Interface, StaticResults)
{
    isolate();
    Tables t;
    setenv("TAUP_PATH", t.dir.c_str(), 1);
    tt_taup_set_table("homog");
    tt_taup_set_phases("all");
    tt_taup_set_event_depth(100);
    int n1, n2, n3;
    double *t1, *t2, *ts, *dtdd, *dtdh, *dddp;
    char **p1, **p2, **ps;
    EXPECT_EQ(tt_taup(0, 0, 0, 30, 0, 0, 0, &n1, &t1, &p1), 1);
    // Copied by value, because the next call writes its results into the same arrays.
    double first = t1[0];
    EXPECT_EQ(tt_taup(0, 0, 0, 60, 0, 0, 0, &n2, &t2, &p2), 1);
    EXPECT_EQ(t1, t2);
    EXPECT_EQ(p1, p2);
    EXPECT_NE(t2[0], first);
    // The slowness call has arrays of its own: the tt_taup results stay.
    double kept = t2[0];
    tt_taup_slowness(0, 0, 0, 10, 0, 0, 0, &n3, &ts, &dtdd, &dtdh, &dddp, &ps);
    EXPECT_NE(ts, t2);
    EXPECT_EQ(t2[0], kept);
    EXPECT_STREQ(ps[0], "P");
    // Matches the closed form of the homogeneous sphere.
    std::vector<taup_ref::Arrival> ref = taup_ref::arrivals(taup_ref::Sphere{}, 100, 10);
    EXPECT_NEAR(ts[0], ref[0].time, 2e-3);
    EXPECT_NEAR(dtdd[0], ref[0].dtdd, 1e-3);
    EXPECT_NEAR(dtdh[0], ref[0].dtdh, 1e-3);
    double *tp, *sp, *hp;
    char **np;
    int n4;
    tt_taup_p(0, 0, 0, 10, 0, 0, 0, &n4, &tp, &sp, &hp, &np);
    EXPECT_EQ(n4, n3);
    // Exact equality is meant: both entries evaluate the same distance, depth and phase list.
    EXPECT_EQ(sp[0], dtdd[0]);
}

TEST(Interface, ByReference)
{
    isolate();
    Tables t;
    setenv("TAUP_PATH", t.dir.c_str(), 1);
    // By-reference strings come with an explicit length and blank padding instead of a terminator:
    // two blanks, six letters and four blanks make 12. The blanks on both sides have to be
    // stripped before the lookup.
    EXPECT_EQ(tt_taup_set_table_("  shells    ", 12), 0);
    EXPECT_EQ(tt_taup_set_phases_("all     ", 8), 1);
    double depth = 100;
    EXPECT_EQ(tt_taup_set_event_depth_(&depth), 1);
    double elat = 0, elon = 0, slat = 0, slon = 50, z = 0;
    // Goes in as the capacity of the arrays and comes out as the number of arrivals stored. More
    // than three phases arrive at 50 degrees, so the result is cut to 3.
    int n = 3;
    double times[3];
    char names[3][10];
    EXPECT_EQ(tt_taup_(&elat, &elon, &slat, &slon, &z, &z, &z, &n, times, &names[0][0], 10), 3);
    EXPECT_EQ(n, 3);
    // Names are padded with blanks to the given width of 10 and carry no terminator, hence the
    // comparison over a fixed length.
    EXPECT_EQ(std::string(names[0], 10), "P         ");
    EXPECT_EQ(std::string(names[1], 10), "pP        ");
    // No arrivals: 1 and none.
    slon = 150;
    // Set again before the call because it is an input too; a leftover count would be taken as the
    // capacity.
    n = 3;
    EXPECT_EQ(tt_taup_(&elat, &elon, &slat, &slon, &z, &z, &z, &n, times, &names[0][0], 10), 1);
    EXPECT_EQ(n, 0);
}

TEST(Interface, Strf2c)
{
    EXPECT_STREQ(tt_strf2c("  P,S   ", 8), "P,S");
    EXPECT_STREQ(tt_strf2c("    ", 4), "");
    // Zero and negative lengths both give an empty string, whatever the pointer refers to.
    EXPECT_STREQ(tt_strf2c("abc", 0), "");
    EXPECT_STREQ(tt_strf2c("abc", -1), "");
    std::string big(700, 'x');
    // Longer input is cut to 511 characters rather than refused.
    EXPECT_EQ(std::strlen(tt_strf2c(big.c_str(), 700)), 511u);
}

TEST(Interface, Depths)
{
    isolate();
    Tables t;
    setenv("TAUP_PATH", t.dir.c_str(), 1);
    tt_taup_set_table("homog");
    tt_taup_set_phases("P");
    // A negative depth is treated as a surface source, which uses the same 0.011 km as depth 0.
    tt_taup_set_event_depth(-5);
    EXPECT_EQ(brkc_.source_depth_in_use, 0.011f);
    tt_taup_set_event_depth(100);
    // Cleared so that the count below covers the NaN call alone. That depth is refused with one
    // logged message, and the earlier 100 km stays in use.
    elog_clear();
    tt_taup_set_event_depth(NAN);
    EXPECT_EQ(brkc_.source_depth_in_use, 100.0f);
    EXPECT_EQ(taup_test::held().size(), 1u);
}

TEST(OneDistance, ArrivalsAndPhaseTimes)
{
    isolate();
    Tables t;
    setenv("TAUP_PATH", t.dir.c_str(), 1);
    tt_taup_set_table("homog");
    char **p200, **p160;
    double *t200, *t160;
    int n200 = arrtimes(200, 100, &p200, &t200);
    // Copied before the second call, so the comparison holds even if both calls return the same
    // arrays. A distance of 200 degrees is 360 - 200 = 160 the other way round, hence equal times.
    std::vector<double> a200(t200, t200 + n200);
    int n160 = arrtimes(160, 100, &p160, &t160);
    // Without this check two empty lists would compare equal and the test would prove nothing.
    EXPECT_GT(n160, 0);
    EXPECT_EQ(std::vector<double>(t160, t160 + n160), a200);
    tt_taup_set_table("shells");
    // Mind the argument order: phasetime takes distance then depth, the helper first_time depth
    // then distance.
    EXPECT_EQ(phasetime("PcP", 50, 100), first_time("all", 100, 50, "PcP"));
    EXPECT_EQ(phasetime("PKP", 50, 100), -1.0);
    // P-type: the first arrival up to 105 degrees; beyond, the first without "diff".
    EXPECT_EQ(pphasetime(100, 100), first_time("all", 100, 100, "P"));
    EXPECT_EQ(pphasetime(114, 100), first_time("all", 100, 114, "pP"));
    // Confirms the premise of the line above: Pdiff really arrives before pP at 114 degrees, so
    // the result shows that it was skipped.
    EXPECT_LT(first_time("all", 100, 114, "Pdiff"), first_time("all", 100, 114, "pP"));
    // Beyond every branch and diffraction: no arrivals at all.
    EXPECT_EQ(pphasetime(150, 100), 0.0);
    EXPECT_EQ(sphasetime(150, 100), -1.0);
    EXPECT_EQ(pphase_slowness(150, 100), 0.0);
    EXPECT_EQ(sphase_slowness(150, 100), -1.0);
}

TEST(OneDistance, STypeSkipsPNames)
{
    isolate();
    Tables t;
    setenv("TAUP_PATH", t.dir.c_str(), 1);
    tt_taup_set_table("homog");
    // P, pP, sP, S, sS: the first without p or P is S.
    EXPECT_EQ(sphasetime(40, 100), first_time("all", 100, 40, "S"));
    // sP arrives before S here, so taking the first name that merely contains an S would give the
    // wrong time.
    EXPECT_LT(first_time("all", 100, 40, "sP"), sphasetime(40, 100));
    double s = sphase_slowness(40, 100), p = pphase_slowness(40, 100);
    for (const taup_ref::Arrival &a : taup_ref::arrivals(taup_ref::Sphere{}, 100, 40)) {
        if (a.name == "S") {
            EXPECT_NEAR(s, a.dtdd, 1e-3);
        } else if (a.name == "P") {
            EXPECT_NEAR(p, a.dtdd, 1e-3);
        }
    }
    EXPECT_EQ(phase_slowness("sS", 40, 100), phase_slowness("sS", 40, 100));
    EXPECT_EQ(phase_slowness("PcP", 40, 100), -1.0);
    char **names;
    double *slow;
    EXPECT_EQ(arr_slowness(40, 100, &names, &slow), 5);
    EXPECT_STREQ(names[4], "sS");
}

TEST(OneDistance, NoTable)
{
    // The results below need a process in which no table was chosen before, since a failed lookup
    // keeps the previous model.
    isolate();
    char **names;
    double *times;
    CaptureStderr();
    EXPECT_EQ(arrtimes(30, 10, &names, &times), 0);
    EXPECT_EQ(arr_slowness(30, 10, &names, &times), 0);
    // Without a table the single-value functions all return -1, including the P-type ones that
    // give 0 when a loaded table has no arrivals.
    for (double v : {phasetime("P", 30, 10), pphasetime(30, 10), sphasetime(30, 10),
                     phase_slowness("P", 30, 10), pphase_slowness(30, 10), sphase_slowness(30, 10)})
        EXPECT_EQ(v, -1.0);
    EXPECT_EQ(taup_setup(nullptr, "P"), -4);
    // Here 0 means failure and 1 success, whereas tt_taup_set_table returns 0 for success and -1
    // for failure.
    EXPECT_EQ(tt_taup_set_phases("P"), 0);
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("Can't find travel time table for 'iasp91' (product root "),
              std::string::npos);
    EXPECT_EQ(modname(), "");
}

TEST(Interface, OlderSetupEntry)
{
    isolate();
    Tables t;
    setenv("TAUP_PATH", t.dir.c_str(), 1);
    // Selects the table and the phase list in one call; the depth still has to be set afterwards.
    EXPECT_EQ(taup_setup("homog", "S"), 0);
    tt_taup_set_event_depth(100);
    int n;
    double *times;
    char **names;
    tt_taup(0, 0, 0, 30, 0, 0, 0, &n, &times, &names);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(names[0], "S");
    // tt_taup_set_phases loads its own list afterwards.
    EXPECT_EQ(tt_taup_set_phases("S"), 1);
    tt_taup_set_event_depth(100);
    tt_taup(0, 0, 0, 30, 0, 0, 0, &n, &times, &names);
    EXPECT_EQ(n, 1);
}

}  // namespace
