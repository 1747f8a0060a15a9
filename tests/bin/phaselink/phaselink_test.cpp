// phaselink end to end on the real travel-time tables: arrivals made from a catalogue
// hypocentre's predicted times with known residuals, a wrong pick that must not be
// associated, a nearby decoy candidate, candidates outside the window and an unsorted
// catalogue; the rows written, the exact report, and the exit statuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bin/loaders_util.hpp"
#include "bin/packer_ahead.hpp"
#include "damaged_files.hpp"
#include "loader_util.hpp"
#include "phaselink.hpp"
#include "program_run.hpp"
#include "tt.h"

using namespace loaders;

namespace {

const char kProgram[] = VORN_TEST_ROOT "/bin/phaselink";
constexpr double kT0 = 1072915200.0; // 2004-01-01
constexpr double kDepth = 10.0;

struct Station {
    const char *sta;
    double lat, lon;
};
const Station kStations[] = {{"S1", 20, 30}, {"S2", -30, 40}, {"S3", 40, -20}, {"S4", 10, 80}, {"S5", 0, 60},
                             {"S6", 5, 5}};

// Picks of event A (0 N, 0 E, 10 km, kT0): arid, station, phase type, residual. Arid 4 is
// 8 s early and must stay unassociated.
struct Pick {
    int arid;
    int station;
    const char *iphase;
    double residual;
};
const Pick kPicks[] = {{1, 0, "P", 0.3}, {2, 1, "P", -0.5}, {3, 2, "P", 1.2}, {4, 3, "P", -8.0}, {5, 4, "S", 0.8}};

// The first phase of the type in travel-time order, as first matching takes it, and its name.
double travel_time(double elat, double elon, double slat, double slon, char type, std::string *phase = nullptr)
{
    tt_taup_set_phases("P,S");
    tt_taup_set_event_depth(kDepth);
    int n = 0;
    double *t = nullptr;
    char **names = nullptr;
    tt_taup(elat, elon, slat, slon, 0, 0, 0, &n, &t, &names);
    for (int k = 0; k < n; ++k) {
        const std::string name = names[k];
        char last = 0;
        for (char c : name)
            if (c >= 'A' && c <= 'Z')
                last = c;
        if (last == type) {
            if (phase != nullptr)
                *phase = name;
            return t[k];
        }
    }
    ADD_FAILURE() << "no " << type << " phase";
    return 0;
}

Dbptr scratch(Dbptr db, const char *table) { return null_scratch(dbcore::table(db, table)); }

void add(Dbptr s) { ASSERT_GE(dbadd(s, nullptr), 0) << log_text(); }

void add_origin(Dbptr db, int orid, int evid, double time, double lat, double lon, const char *auth)
{
    Dbptr s = scratch(db, "origin");
    dbputv(s, nullptr, "orid", orid, "evid", evid, "time", time, "lat", lat, "lon", lon, "depth", kDepth, "auth", auth,
           "mb", 5.5, "ndef", 12, nullptr);
    add(s);
}

void add_arrival(Dbptr db, int arid, const char *sta, double time, const char *iphase)
{
    Dbptr s = scratch(db, "arrival");
    dbputv(s, nullptr, "arid", arid, "sta", sta, "time", time, "iphase", iphase, "chan", "BHZ", nullptr);
    add(s);
}

void add_assoc(Dbptr db, int arid, int orid, const char *sta, const char *timedef)
{
    Dbptr s = scratch(db, "assoc");
    dbputv(s, nullptr, "arid", arid, "orid", orid, "sta", sta, "timedef", timedef, nullptr);
    add(s);
}

// in: the network's origins, picks and stations; cat: the catalogue; out: an event table.
void make(const TmpDir &dir)
{
    Dbptr in = open_db(dir / "in");
    add_origin(in, 1, 11, kT0 + 1, 0.1, 0.1, "NET");
    add_origin(in, 2, 12, kT0 + 50000, 50, 50, "NET");
    add_origin(in, 3, 11, kT0 + 2, 0.2, 0.2, "NET");
    // A later site row of a station wins.
    for (const Station &st : {Station{"S1", 0, 0}}) {
        Dbptr s = scratch(in, "site");
        dbputv(s, nullptr, "sta", st.sta, "lat", st.lat, "lon", st.lon, nullptr);
        add(s);
    }
    for (const Station &st : kStations) {
        Dbptr s = scratch(in, "site");
        dbputv(s, nullptr, "sta", st.sta, "lat", st.lat, "lon", st.lon, "elev", 0.5, nullptr);
        add(s);
    }
    for (const Pick &p : kPicks) {
        const Station &st = kStations[p.station];
        const double t = kT0 + travel_time(0, 0, st.lat, st.lon, p.iphase[0]) + p.residual;
        add_arrival(in, p.arid, st.sta, t, p.iphase);
        add_assoc(in, p.arid, 1, st.sta, "d");
    }
    add_arrival(in, 6, "S1", kT0 + travel_time(0, 0, 20, 30, 'P') + 0.1, "P");
    add_assoc(in, 6, 1, "S1", "n");
    add_arrival(in, 7, "S6", kT0 + 50060, "P");
    add_assoc(in, 7, 2, "S6", "d");
    add_arrival(in, 8, "S1", kT0 + 300, "Lg");
    dbclose(in);

    Dbptr cat = open_db(dir / "cat");
    // Out of time order: a far-away origin after the last pick comes first.
    const double tmax = kT0 + travel_time(0, 0, 0, 60, 'S') + 0.8;
    add_origin(cat, 500, -1, tmax + 50, -60, -120, "CAT_X");
    add_origin(cat, 501, -1, kT0, 0, 0, "CAT_A");
    add_origin(cat, 502, -1, kT0 + 1.4, 0, 0, "CAT_B");
    add_origin(cat, 503, -1, kT0 + 7200, 0, 0, "CAT_C");
    add_origin(cat, 504, -1, kT0 - 4000, 0, 0, "CAT_D");
    dbclose(cat);

    Dbptr out = open_db(dir / "out");
    for (int evid : {99, 11}) {
        Dbptr s = scratch(out, "event");
        dbputv(s, nullptr, "evid", evid, nullptr);
        add(s);
    }
    dbclose(out);
}

Outcome phaselink(const TmpDir &dir, std::vector<std::string> args)
{
    return run_program(kProgram, "phaselink", args, dir.path);
}

std::vector<std::string> base(const char *out = "out") { return {"in", out, "cat", "2.0", "3.0"}; }

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &more)
{
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// The report of one candidate as the program prints it, from the rows it reads.
std::string report(const TmpDir &dir, int orid, double otime, const std::vector<int> &arids, double tp, double ts)
{
    Reader in(dir / "in");
    std::string text;
    std::vector<std::string> lines;
    double sum = 0;
    int n = 0;
    char b[256];
    for (int arid : arids) {
        int r = 0;
        while (in.integer("arrival", r, "arid") != arid)
            ++r;
        const std::string sta = in.text("arrival", r, "sta"), iphase = in.text("arrival", r, "iphase");
        const double time = in.real("arrival", r, "time");
        const Station *st = nullptr;
        for (const Station &s : kStations)
            if (sta == s.sta)
                st = &s;
        double delta, esaz, unused, seaz;
        mydist(0, 0, st->lat, st->lon, &delta, &esaz);
        mydist(st->lat, st->lon, 0, 0, &unused, &seaz);
        const bool p = iphase[0] == 'P';
        std::string phase;
        const double res = time - (otime + travel_time(0, 0, st->lat, st->lon, p ? 'P' : 'S', &phase));
        const bool assoc = std::fabs(res) <= (p ? tp : ts);
        n += assoc;
        sum += res * res;
        std::snprintf(b, sizeof b, assoc ? "%-8.8s %-8.8s %-8.8s %10.3f %10.3f %10.3f %10.3f\n"
                                         : "%-8.8s %-8.8s %-8.8s %10.3f %10.3f %10.3f (%9.3f)\n",
                      sta.c_str(), iphase.c_str(), phase.c_str(), delta, seaz, esaz, res);
        lines.push_back(b);
    }
    std::snprintf(b, sizeof b, "Candidate event %d with %d associations\n", orid, n);
    text = b;
    text += "sta      iphase   phase        delta        seaz       esaz    timeres\n";
    for (const std::string &l : lines)
        text += l;
    std::snprintf(b, sizeof b, "Mean square residual = %.5f\n", sum / static_cast<double>(arids.size()));
    return text + b;
}

} // namespace

TEST(PhaselinkProgram, ReportOnlyWithNone)
{
    TmpDir dir;
    make(dir);
    const auto before = snapshot(dir.path);
    const Outcome o = phaselink(dir, with(base("none"), {"-evid", "11"}));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // The decoy B, 1.4 s after A, explains as many picks with a larger misfit; the far-away
    // origin first in the table and the two outside the window are never reported.
    const std::vector<int> arids{1, 2, 3, 4, 5};
    const double b_time = Reader(dir / "cat").real("origin", 2, "time");
    EXPECT_EQ(o.out, "\nLooking for associations for orid = 1\n" + report(dir, 501, kT0, arids, 2, 3) +
                         report(dir, 502, b_time, arids, 2, 3));
    EXPECT_EQ(snapshot(dir.path), before);
}

// The report beside another program's loop of packs over the catalogue's origins without a pause
// (a row marked, never one of the two candidates, the table packed and the row added back): rows
// move under most of a run's reads of the catalogue, again and again, and every run reports as a
// run before the loop did, and says nothing.
TEST(PhaselinkProgram, ReportBesideALoopOfPacksOverTheCatalogue)
{
    TmpDir dir;
    make(dir);
    const std::vector<std::string> args = with(base("none"), {"-evid", "11"});
    const Outcome before = phaselink(dir, args);
    ASSERT_EQ(before.status, 0) << before.err;
    packer_ahead::LoopOfPacks loop(dir / "cat", "origin", "orid", {"501", "502"});
    // Runs until the loop has made its rounds, at least twenty.
    for (int run = 0; run < 20 || (loop.rounds() < 100 && run < 2000); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const Outcome o = phaselink(dir, args);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out, before.out);
        if (HasFailure())
            break;
    }
    EXPECT_GE(loop.stop(), 100);
}

TEST(PhaselinkProgram, BestCandidateWrittenWithPredictionsAndPrefor)
{
    TmpDir dir;
    make(dir);
    const Outcome o = phaselink(dir, with(base(), {"-pred", "-prefor", "-evid", "11"}));
    ASSERT_EQ(o.status, 0) << o.err;
    Reader out(dir / "out");
    Reader cat(dir / "cat");
    ASSERT_EQ(out.rows("origin"), 1);
    // A copy of the catalogue row with the output's own orid, nass and evid.
    for (const char *f : {"lat", "lon", "depth", "time", "auth", "mb", "ndef", "jdate", "algorithm"})
        EXPECT_EQ(out.text("origin", 0, f), cat.text("origin", 1, f)) << f;
    EXPECT_EQ(out.integer("origin", 0, "orid"), 1);
    EXPECT_EQ(out.integer("origin", 0, "nass"), 4);
    EXPECT_EQ(out.integer("origin", 0, "evid"), 11);
    EXPECT_EQ(out.integer("event", 1, "prefor"), 1);
    EXPECT_EQ(out.integer("event", 0, "prefor"), -1);

    ASSERT_EQ(out.rows("assoc"), 8);
    ASSERT_EQ(out.rows("arrival"), 4);
    const int associated[] = {0, 1, 2, 4}; // picks within the thresholds
    for (int i = 0; i < 4; ++i) {
        const Pick &p = kPicks[associated[i]];
        const Station &st = kStations[p.station];
        SCOPED_TRACE(st.sta);
        double delta, esaz, unused, seaz;
        mydist(0, 0, st.lat, st.lon, &delta, &esaz);
        mydist(st.lat, st.lon, 0, 0, &unused, &seaz);
        const std::string phase = p.iphase;
        EXPECT_EQ(out.integer("assoc", i, "orid"), 1);
        EXPECT_EQ(out.integer("assoc", i, "arid"), p.arid);
        EXPECT_EQ(out.text("assoc", i, "sta"), st.sta);
        EXPECT_EQ(out.text("assoc", i, "phase"), phase);
        EXPECT_NEAR(out.real("assoc", i, "timeres"), p.residual, 1e-3);
        EXPECT_NEAR(out.real("assoc", i, "delta"), delta, 1e-3);
        EXPECT_NEAR(out.real("assoc", i, "esaz"), esaz, 1e-2);
        EXPECT_NEAR(out.real("assoc", i, "seaz"), seaz, 1e-2);
        EXPECT_EQ(out.text("assoc", i, "vmodel"), "iasp91");
        EXPECT_EQ(out.text("assoc", i, "timedef"), "-");
        // The predicted arrival and its association.
        const double predicted = kT0 + travel_time(0, 0, st.lat, st.lon, p.iphase[0]);
        EXPECT_EQ(out.integer("arrival", i, "arid"), i + 1);
        EXPECT_EQ(out.text("arrival", i, "sta"), st.sta);
        EXPECT_EQ(out.text("arrival", i, "chan"), "BHZ");
        EXPECT_EQ(out.text("arrival", i, "iphase"), "+" + phase);
        EXPECT_NEAR(out.real("arrival", i, "time"), predicted, 1e-4);
        EXPECT_EQ(out.integer("arrival", i, "jdate"), 2004001);
        EXPECT_EQ(out.text("arrival", i, "auth"), "phaselink");
        EXPECT_EQ(out.integer("assoc", 4 + i, "arid"), i + 1);
        EXPECT_EQ(out.text("assoc", 4 + i, "phase"), "+" + phase);
        EXPECT_DOUBLE_EQ(out.real("assoc", 4 + i, "timeres"), 0.0);
    }
    EXPECT_EQ(out.lastid("orid"), 1);
    EXPECT_EQ(out.lastid("arid"), 4);
}

TEST(PhaselinkProgram, RulesWithoutBestTiesAndAridsAll)
{
    {
        // Without best every candidate with associations is written, in catalogue order.
        TmpDir dir;
        make(dir);
        const Outcome o = phaselink(dir, with(base(), {"-rules", "PS,first", "-evid", "11"}));
        ASSERT_EQ(o.status, 0) << o.err;
        Reader out(dir / "out");
        ASSERT_EQ(out.rows("origin"), 2);
        EXPECT_EQ(out.text("origin", 0, "auth"), "CAT_A");
        EXPECT_EQ(out.text("origin", 1, "auth"), "CAT_B");
        EXPECT_EQ(out.integer("origin", 1, "orid"), 2);
        EXPECT_EQ(out.rows("assoc"), 8);
    }
    {
        // An arrival with an unknown phase type makes every score 1e20 / 3: the tie keeps the
        // earlier catalogue row.
        TmpDir dir;
        make(dir);
        const Outcome o = phaselink(dir, with(base(), {"-arid", "1", "2", "8"}));
        ASSERT_EQ(o.status, 0) << o.err;
        char score[64];
        std::snprintf(score, sizeof score, "Mean square residual = %.5f\n", 1e20 / 3.0);
        EXPECT_NE(o.out.find(std::string("Lg                    ")), std::string::npos) << o.out;
        EXPECT_NE(o.out.find(score), std::string::npos) << o.out;
        Reader out(dir / "out");
        ASSERT_EQ(out.rows("origin"), 1);
        EXPECT_EQ(out.text("origin", 0, "auth"), "CAT_A");
        EXPECT_EQ(out.integer("origin", 0, "nass"), 2);
        EXPECT_EQ(out.integer("origin", 0, "evid"), -1);
    }
    {
        // arids=all: four of five picks are too few; nothing is written.
        TmpDir dir;
        make(dir);
        const auto before = snapshot(dir.path);
        const Outcome o = phaselink(dir, with(base(), {"-rules", "best,PS,first,arids=all", "-evid", "11"}));
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.out.find("Mean square residual"), std::string::npos);
        // Best mode: the report of each candidate, then one line for the best.
        const std::string nothing = "\nNothing output - Too few associations\n";
        EXPECT_TRUE(o.out.ends_with(nothing)) << o.out;
        EXPECT_EQ(o.out.find(nothing), o.out.size() - nothing.size()) << o.out;
        EXPECT_EQ(snapshot(dir.path), before);
    }
    {
        // With -ignoreiphase every phase qualifies: the S pick keeps S, its smallest misfit,
        // within timeres_S.
        TmpDir dir;
        make(dir);
        const Outcome o = phaselink(dir, with(base("none"), {"-ignoreiphase", "-rules", "best,PS", "-arid", "5"}));
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.out.find("Candidate event 501 with 1 associations\n"), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("\nS5       S        S  "), std::string::npos) << o.out;
    }
}

TEST(PhaselinkProgram, SelectionsAndExitStatuses)
{
    TmpDir dir;
    make(dir);
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string out_has, err_has;
    } cases[] = {
        {{"-evid", "11"}, 0, "Candidate event 501", ""},
        // The last run found no candidate.
        {{"-evid", "all"}, 2, "Looking for associations for orid = 2\n", ""},
        {{"-evid", "12"}, 2, "Looking for associations for orid = 2\n", ""},
        {{"-orid", "2", "1"}, 0, "Looking for associations for orid = 1\n", ""},
        {{"-orid", "all"}, 2, "Looking for associations for orid = 3\n",
         "fill_arrivals: No arrival table rows\nphaselink: Error in fill_arrivals().\n"},
        // An orid without defining associations fails its run; the loop goes on.
        {{"-orid", "3"}, 1, "", "fill_arrivals: No arrival table rows\nphaselink: Error in fill_arrivals().\n"},
        {{"-orid", "3", "1"}, 0, "Candidate event 501", "fill_arrivals: No arrival table rows\n"},
        // A timedef n pick is not used, an arid given twice fills one record.
        {{"-arid", "6"}, 0, "S1       P        P ", ""},
        {{"-arid", "1", "1"}, 1, "", "fill_arrivals: No arrival for arid = 1\nphaselink: Error in fill_arrivals().\n"},
        // An arid the arrival table does not hold is named, the table's rows are there.
        {{"-arid", "77"}, 1, "", "fill_arrivals: No arrival for arid = 77\nphaselink: Error in fill_arrivals().\n"},
        {{"-evid", "5"}, 2, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        const Outcome o = phaselink(dir, with(base("none"), c.words));
        EXPECT_EQ(o.status, c.status) << o.out << o.err;
        EXPECT_NE(o.out.find(c.out_has), std::string::npos) << o.out;
        EXPECT_NE(o.err.find(c.err_has), std::string::npos) << o.err;
    }
    // The -evid all loop runs the events in evid order, each with its first origin.
    const Outcome all = phaselink(dir, with(base("none"), {"-evid", "all"}));
    EXPECT_LT(all.out.find("orid = 1\n"), all.out.find("orid = 2\n"));
    EXPECT_EQ(all.out.find("orid = 3\n"), std::string::npos);
    const Outcome tim = phaselink(dir, with(base("none"), {"-arid", "6"}));
    EXPECT_NE(tim.out.find("Candidate event 501 with 1 associations"), std::string::npos);
}

// A damaged table of those a run reads (the catalogue's origins, the input's assocs and
// arrivals) ends the program with the engine's message before anything is written: status 1,
// the output database as it was, no report.
TEST(PhaselinkProgram, DamagedTableEndsTheRunBeforeAnythingIsWritten)
{
    TmpDir dir;
    make(dir);
    for (const char *file : {"cat.origin", "in.assoc", "in.arrival"}) {
        const std::string path = dir / file, whole = read_file(path);
        const size_t rows = std::string(file) == "cat.origin" ? 5 : std::string(file) == "in.assoc" ? 7 : 8;
        for (const vorn_test::Damage &d : vorn_test::damages(whole, whole.size() / rows)) {
            SCOPED_TRACE(std::string(file) + ": " + d.name);
            write_file(path, d.text);
            const auto before = snapshot(dir.path);
            const Outcome o = phaselink(dir, with(base(), {"-pred", "-prefor", "-evid", "all"}));
            EXPECT_EQ(o.status, 1) << o.err;
            EXPECT_NE(o.err.find("phaselink: " + d.message(file)), std::string::npos) << o.err;
            EXPECT_EQ(o.err.find("No origin table rows"), std::string::npos) << o.err;
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(snapshot(dir.path), before);
        }
        write_file(path, whole);
    }
    const Outcome o = phaselink(dir, with(base(), {"-pred", "-prefor", "-evid", "all"}));
    EXPECT_EQ(o.status, 2) << o.err;
}

TEST(PhaselinkProgram, UsageAndRefusals)
{
    TmpDir dir;
    make(dir);
    const std::string usage = "usage: phaselink dbin dbout dbcat timeres_P timeres_S [-rules rules]\n"
                              "               [-pred] [-prefor] [-ignoreiphase]\n"
                              "               {-evid evid1 ... | -arid arid1 ... | -orid orid1 ...}\n";
    struct Case {
        std::vector<std::string> words;
        std::string err;
    } cases[] = {
        {{"in", "out", "cat", "2", "3", "-evid"}, usage},
        {{"in", "out", "cat", "2", "3", "-pred", "-evid"}, usage},
        {{"in", "out", "cat", "2", "3", "-x", "1"}, "phaselink: Unrecognized command line argument.\n" + usage},
        {{"in", "out", "cat", "2", "3", "-pred", "-rules"}, usage},
        {{"in", "out", "cat", "2", "3", "-rules", std::string(64, 'P'), "-evid", "1"},
         "phaselink: The rules text is longer than 63 characters.\n"},
    };
    for (const Case &c : cases) {
        const Outcome o = phaselink(dir, c.words);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, c.err);
    }
    const Outcome nocat = phaselink(dir, {"in", "none", "nocat", "2", "3", "-arid", "1"});
    EXPECT_EQ(nocat.status, 1);
    EXPECT_NE(nocat.err.find("phaselink: No origin table rows in nocat.\n"), std::string::npos) << nocat.err;
    const Outcome noin = phaselink(dir, {"noin", "none", "cat", "2", "3", "-evid", "1"});
    EXPECT_EQ(noin.status, 1);
    EXPECT_EQ(noin.err, "get_orids: No origin table rows in noin.\nphaselink: get_orids error.\n");
    // The engine's messages under the program's name too.
    const Outcome nodir = phaselink(dir, {"in", "nodir/out", "cat", "2", "3", "-evid", "11"});
    EXPECT_EQ(nodir.status, 1);
    EXPECT_EQ(nodir.err, "phaselink: directory does not exist: nodir\nphaselink: Unable to open output database nodir/out.\n");
    EXPECT_EQ(nodir.err.find("***"), std::string::npos) << nodir.err;
}

TEST(PhaselinkProgram, OutputIntoTheInputDatabase)
{
    TmpDir dir;
    make(dir);
    const Outcome o = phaselink(dir, {"in", "in", "cat", "2.0", "3.0", "-evid", "11"});
    ASSERT_EQ(o.status, 0) << o.err;
    Reader in(dir / "in");
    ASSERT_EQ(in.rows("origin"), 4);
    EXPECT_EQ(in.text("origin", 3, "auth"), "CAT_A");
    EXPECT_EQ(in.integer("origin", 3, "orid"), 4);
}

// A model that is nowhere, named as a name, a path from the working directory or an absolute
// path: the places looked at under the program's name, each a path of its own (none inside
// another), and no database written; the same model in the working directory is found there.
TEST(PhaselinkProgram, AModelThatIsNowhereIsToldWithThePlacesLookedAt)
{
    TmpDir dir;
    make(dir);
    const auto before = snapshot(dir.path);
    const std::string root = getenv("VORN");
    const std::string tables = root + "/data/tables/taup_ttimes/";
    const std::string builtin = "/opt/vorn/3.4/data/tables/taup_ttimes/";
    const std::pair<std::string, std::string> missing[] = {
        {"nosuchmodel", tables + "nosuchmodel.hed, " + builtin + "nosuchmodel.hed"},
        {"rel/none", "rel/none.hed, " + tables + "rel/none.hed, " + builtin + "rel/none.hed"},
        {"/x/empty", "/x/empty.hed"},
    };
    for (const auto &[model, tried] : missing) {
        setenv("TAUP_TABLE", model.c_str(), 1);
        const Outcome o = phaselink(dir, with(base(), {"-evid", "11"}));
        EXPECT_NE(o.status, 0) << model;
        EXPECT_EQ(o.err, "phaselink: Can't find travel time table for '" + model + "' (product root " + root +
                             "; tried " + tried + ")\nphaselink: Can't set up the travel-time tables.\n");
        EXPECT_EQ(snapshot(dir.path), before) << model;
    }
    std::filesystem::create_directories(dir / "rel");
    for (const char *suffix : {".hed", ".tbl"})
        std::filesystem::copy_file(tables + "iasp91" + suffix, dir / ("rel/iasp91" + std::string(suffix)));
    setenv("TAUP_TABLE", "rel/iasp91", 1);
    const Outcome found = phaselink(dir, with(base("none"), {"-evid", "11"}));
    unsetenv("TAUP_TABLE");
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find("Candidate event 501"), std::string::npos) << found.out;
}
