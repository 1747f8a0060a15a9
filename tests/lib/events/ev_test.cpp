// Loading the event model: sifting origins, grouping them into events, the event rows, the
// station views of associations, shared arrival and site records, failures, the getters, the
// channel views of station views and freeing, and loads after and beside another program's row
// moves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bin/packer_ahead.hpp"
#include "dbl.h"
#include "ev.h"
#include "events_fixture.h"
#include "program_run.hpp"

namespace {

using ev_test::Db;
using ev_test::stderr_of;
using ev_test::T0;

// A load of db's events: freed with the holder.
struct Loaded {
    EV **evs = nullptr;
    int n = 0;
    Loaded(const Db &db, const char *t0 = nullptr, const char *t1 = nullptr, double latmin = -90, double latmax = 90,
           double lonmin = -180, double lonmax = 180)
    {
        char *names[1] = {const_cast<char *>(db.path.c_str())};
        evs = EV_create("css3.0", 1, names, t0, t1, latmin, latmax, lonmin, lonmax, &n);
    }
    ~Loaded() { EV_free_all(evs, n); }
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;
};

std::string epoch(double t)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.5f", t);
    return b;
}

TEST(EvLoad, SiftIsInclusiveWithoutWrap)
{
    Db db;
    db.origin(1, 1, T0, 10.0, 20.0);
    db.origin(2, 2, T0 + 100, -10.0, -20.0);
    db.origin(3, 3, T0 + 200, 45.0, 170.0);
    struct Case {
        std::string t0, t1;
        double latmin, latmax, lonmin, lonmax;
        std::vector<int> evids;
    };
    const std::vector<Case> cases = {
        {"", "", -90, 90, -180, 180, {1, 2, 3}},
        {epoch(T0), epoch(T0 + 100), -90, 90, -180, 180, {1, 2}}, // ends included
        {epoch(T0 + 0.001), "", -90, 90, -180, 180, {2, 3}},
        {"", "", 10.0, 45.0, 20.0, 170.0, {1, 3}}, // box edges included
        {"", "", -90, 90, 170.0, -170.0, {}},      // no longitude wrap
        {"", "", -90, 90, 20.0001, 180, {3}},
    };
    for (const Case &c : cases) {
        Loaded l(db, c.t0.c_str(), c.t1.c_str(), c.latmin, c.latmax, c.lonmin, c.lonmax);
        ASSERT_NE(l.evs, nullptr);
        std::vector<int> got;
        for (int i = 0; i < l.n; ++i)
            got.push_back(l.evs[i]->evid);
        EXPECT_EQ(got, c.evids) << c.t0 << " " << c.t1 << " " << c.latmin << " " << c.lonmin;
    }
}

TEST(EvLoad, GroupsOriginsIntoEvents)
{
    Db db;
    db.origin(7, -1, T0, 1, 1); // evid -1: taken as its orid
    db.origin(11, 5, T0 + 1, 2, 2);
    db.origin(12, 5, T0 + 2, 3, 3);
    db.origin(8, 7, T0 + 3, 4, 4); // joins the event of orid 7
    db.origin(20, 9, T0 + 4, 5, 5);
    db.event(5, 12, "second");
    db.event(9, 999, "nopref"); // prefor names no loaded origin
    db.event(9, 998, "later");  // a later row of the same evid overwrites
    db.event(77, 1, "unloaded");
    Loaded l(db);
    ASSERT_EQ(l.n, 3);
    EV *a = l.evs[0], *b = l.evs[1], *c = l.evs[2];
    EXPECT_EQ(a->evid, 7);
    ASSERT_EQ(a->nhypos, 2);
    EXPECT_EQ(a->hypos[0]->orid, 7);
    EXPECT_EQ(a->hypos[1]->orid, 8) << "origin-row order";
    EXPECT_EQ(a->evrow, -1);
    EXPECT_EQ(a->prefhypo, 0);
    EXPECT_STREQ(a->evname, "");
    EXPECT_STREQ(a->auth, "");
    EXPECT_EQ(b->evid, 5);
    EXPECT_EQ(b->evrow, 0);
    EXPECT_EQ(b->prefhypo, 1);
    EXPECT_STREQ(b->evname, "second");
    EXPECT_STREQ(b->auth, "evauth");
    EXPECT_EQ(c->evrow, 2);
    EXPECT_STREQ(c->evname, "later");
    EXPECT_EQ(c->prefhypo, 0);
    const EVHypo *h = b->hypos[0];
    EXPECT_EQ(h->orrow, 1);
    EXPECT_EQ(h->mark, 1);
    EXPECT_EQ(h->lat, static_cast<double>(2.0f));
    EXPECT_EQ(h->mb, 5.5f);
    EXPECT_STREQ(h->auth, "test");
    EXPECT_EQ(h->ev, b);
    EXPECT_EQ(h->tag, EVHYPO_TAG);
    // The registry holds events, hypocentres and views in the order they were made.
    const EVList *evl = a->evl;
    ASSERT_EQ(evl->nrefs, 8);
    EXPECT_EQ(evl->refs[0], a);
    EXPECT_EQ(evl->refs[1], a->hypos[0]);
    EXPECT_EQ(evl->refs[2], b);
    EXPECT_EQ(evl->refs[5], a->hypos[1]);
    EXPECT_EQ(b->evl, evl);

    char *name = nullptr;
    int nh = 0, pref = -1, row = 0, evid = 0;
    DblHandle *dbl = nullptr;
    ASSERT_EQ(
        EV_get(b, EV_EVNAME, &name, EV_NHYPOS, &nh, EV_PREFHYPO, &pref, EV_EVROW, &row, EV_EVID, &evid, EV_DB, &dbl, 0),
        0);
    EXPECT_STREQ(name, "second");
    EXPECT_EQ(nh, 2);
    EXPECT_EQ(pref, 1) << "0-based";
    EXPECT_EQ(row, 0);
    EXPECT_EQ(evid, 5);
    EXPECT_EQ(dbl, b->dbl);
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(EV_get(b, 4, &nh, 0), -1); }), "EV_get: Unknown attribute.\n");
    EXPECT_EQ(stderr_of([&] { EV_get(nullptr, EV_NHYPOS, &nh, 0); }), "EV_get: NULL ev passed.\n");
}

TEST(EvLoad, AssociationsArrivalsAndSites)
{
    Db db;
    db.origin(1, 1, T0, 0, 0);
    db.origin(2, 2, T0 + 10, 0, 0);
    db.origin(3, 3, T0 - 1e6, 0, 0); // sifted out below
    db.assoc(100, 1, "AAA", "P", "d", "n");
    db.assoc(101, 1, "BBB", "P", "n", "d");
    db.assoc(102, 1, "AAA", "S", "n", "n");
    db.assoc(100, 2, "AAA", "P"); // the same arrival for the second origin
    db.assoc(103, 2, "CCC", "P"); // no arrival row
    db.assoc(104, 3, "AAA", "P"); // its origin is not loaded
    db.arrival(100, "AAA", "BHZ", T0 + 60);
    db.arrival(102, "AAA", "BHZ", T0 + 90, "S");
    db.arrival(555, "AAA", "BHZ", T0 + 95); // named by no association
    db.site("AAA", 1.0, 2.0);
    db.site("BBB", 3.0, 4.0);
    db.site("AAA", 5.0, 6.0, 0.25); // the last site row of a station wins
    Loaded l(db, epoch(T0 - 10).c_str(), nullptr);
    ASSERT_EQ(l.n, 2);
    const EVHypo *h1 = l.evs[0]->hypos[0], *h2 = l.evs[1]->hypos[0];
    ASSERT_EQ(h1->nsvs, 2);
    const EVSV *aaa = h1->svs[0], *bbb = h1->svs[1];
    EXPECT_STREQ(aaa->sta, "AAA");
    ASSERT_EQ(aaa->nassocs, 2) << "one view per station, associations in row order";
    EXPECT_STREQ(aaa->assocs[0]->phase, "P");
    EXPECT_STREQ(aaa->assocs[1]->phase, "S");
    EXPECT_EQ(aaa->assocs[0]->asrow, 0);
    EXPECT_EQ(aaa->assocs[1]->asrow, 2);

    const EVAssoc *p = aaa->assocs[0], *b = bbb->assocs[0];
    EXPECT_EQ(p->flag, 1);
    EXPECT_EQ(p->timedef, 1.0f);
    EXPECT_EQ(p->azdef, 0.0f);
    EXPECT_EQ(b->flag, 1);
    EXPECT_EQ(b->timedef, 0.0f);
    EXPECT_EQ(b->azdef, 1.0f);
    EXPECT_EQ(aaa->assocs[1]->flag, 0);
    EXPECT_EQ(p->delta, 12.5);
    EXPECT_EQ(p->seaz, 30.0f);
    EXPECT_EQ(p->timeres, 0.25);

    // One arrival record shared by both origins' associations.
    ASSERT_NE(p->arr, nullptr);
    EXPECT_EQ(p->arr, h2->svs[0]->assocs[0]->arr);
    EXPECT_EQ(p->arr->nrefs, 2);
    EXPECT_EQ(p->arr->refs[0], p);
    EXPECT_STREQ(p->arr->chan, "BHZ");
    EXPECT_EQ(p->arr->time, T0 + 60);
    EXPECT_EQ(p->arr->arrow, 0);
    EXPECT_EQ(b->arr, nullptr);
    EXPECT_EQ(h2->svs[1]->assocs[0]->arr, nullptr) << "no arrival row";

    ASSERT_NE(aaa->site, nullptr);
    EXPECT_EQ(aaa->site->lat, 5.0);
    EXPECT_EQ(aaa->site->elev, 0.25);
    EXPECT_EQ(aaa->site, h2->svs[0]->site);
    EXPECT_EQ(aaa->site->nrefs, 2);
    EXPECT_EQ(bbb->site->lat, 3.0);
    EXPECT_EQ(h2->svs[1]->site, nullptr) << "no site row for CCC";

    // The station views of the whole load, in registry order.
    int n = 0;
    EVSV **all = EV_create_evsvs(l.evs[1], "AAA", &n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(all[0], aaa);
    EXPECT_EQ(all[1], h2->svs[0]);
    std::free(all);
    all = EV_create_evsvs(l.evs[0], nullptr, &n);
    EXPECT_EQ(n, 4);
    std::free(all);
    EXPECT_EQ(EV_create_evsvs(l.evs[0], "ZZZ", &n), nullptr);
    EXPECT_EQ(n, 0);
}

// A load after another program moved origin rows under this process's view of them: the load
// reads the tables as they are now (the rows a fresh process reads), on the database opened
// again, and the layer's other handles on that database follow it.
TEST(EvLoad, RowsAnotherProgramMovedAreReadOnTheDatabaseOpenedAgain)
{
    Db db;
    for (int orid = 1; orid <= 3; ++orid) {
        db.origin(orid, orid, T0 + orid, 0, 0);
        db.assoc(100 + orid, orid, "AAA");
        db.arrival(100 + orid, "AAA", "BHZ", T0 + 60 + orid);
    }
    db.site("AAA", 1.0, 2.0);
    int handle = 0;
    db30create_(db.path.c_str(), &handle, static_cast<int>(db.path.size()));
    ASSERT_NE(handle, 0);
    const Outcome edit = run_program(VORN_TEST_ROOT "/bin/kelsh", "kelsh",
                                     {"-c", "set db [dbopen " + db.path + " r+]; foreach t {origin assoc arrival} "
                                            "{dbdelete [lreplace [dblookup $db 0 $t 0 0] 3 3 0]}"},
                                     db.d.path);
    ASSERT_EQ(edit.status, 0) << edit.err;
    // The file is shorter than this process's view: it knows of the move.
    EXPECT_EQ(db.count("origin"), 2);
    Loaded l(db);
    ASSERT_EQ(l.n, 2);
    for (int k = 0; k < 2; ++k) {
        const EVHypo *h = l.evs[k]->hypos[0];
        EXPECT_EQ(h->orid, k + 2);
        EXPECT_EQ(h->orrow, k);
        ASSERT_EQ(h->nsvs, 1);
        ASSERT_NE(h->svs[0]->assocs[0]->arr, nullptr);
        EXPECT_EQ(h->svs[0]->assocs[0]->arr->time, T0 + 62 + k);
        EXPECT_NE(h->svs[0]->site, nullptr);
    }
    int n = 0, row = 2, orid = 0;
    dbgetntuples_(&handle, "origin", &n, 6);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(dbgetattrs_(&handle, "origin", &row, "orid", &orid, 0, 6, 4), 0);
    EXPECT_EQ(orid, 3);
}

// Loads beside another program that writes the origin table again and again without a pause:
// writes in place of a row's author (each load is read again while they come under it), and a
// loop of packs (a row marked, the table packed and the row added back: writes in place and row
// moves under most loads). Every load holds each origin once, with its association, arrival and
// site, all of them or (beside the packs) all but the one the loop had out at that moment, and
// says nothing.
TEST(EvLoad, LoadsBesideAnotherProgramsWritesHoldEachOriginOnce)
{
    constexpr int kOrigins = 12;
    Db db;
    for (int orid = 1; orid <= kOrigins; ++orid) {
        db.origin(orid, orid, T0 + orid, 0, 0);
        db.assoc(100 + orid, orid, "AAA");
        db.arrival(100 + orid, "AAA", "BHZ", T0 + 60 + orid);
    }
    db.site("AAA", 1.0, 2.0);
    const std::string path = db.path;
    for (const bool packs : {false, true}) {
        SCOPED_TRACE(packs ? "beside a loop of packs" : "beside writes in place");
        std::unique_ptr<packer_ahead::LoopOfPacks> loop;
        std::unique_ptr<vorn_test::Beside> writer;
        if (packs)
            loop = std::make_unique<packer_ahead::LoopOfPacks>(path, "origin");
        else
            writer = std::make_unique<vorn_test::Beside>([path](int stop) {
                Dbptr w;
                if (dbopen(path.c_str(), "r+", &w) != 0 || dbclose(w) != 0 || dbopen(path.c_str(), "r+", &w) != 0)
                    return -1;
                w = dblookup(w, nullptr, "origin", nullptr, nullptr);
                w.record = kOrigins / 2;
                int rounds = 0;
                for (char c; read(stop, &c, 1) < 0; ++rounds)
                    if (dbputv(w, nullptr, "auth", rounds % 2 == 0 ? "one" : "other", nullptr) != 0)
                        return -1;
                return rounds;
            });
        // Loads until the loop has made its rounds, at least two hundred.
        for (int k = 0; k < 200 || (packs && loop->rounds() < 50 && k < 20000); ++k) {
            SCOPED_TRACE("load " + std::to_string(k));
            std::vector<int> orids;
            const std::string said = stderr_of([&] {
                Loaded l(db);
                ASSERT_GT(l.n, 0);
                for (int e = 0; e < l.n; ++e) {
                    ASSERT_EQ(l.evs[e]->nhypos, 1);
                    const EVHypo *h = l.evs[e]->hypos[0];
                    orids.push_back(h->orid);
                    ASSERT_EQ(h->nsvs, 1);
                    ASSERT_EQ(h->svs[0]->nassocs, 1);
                    ASSERT_NE(h->svs[0]->assocs[0]->arr, nullptr);
                    EXPECT_EQ(h->svs[0]->assocs[0]->arr->time, T0 + 60 + h->orid);
                    EXPECT_NE(h->svs[0]->site, nullptr);
                }
            });
            EXPECT_EQ(said, "");
            std::sort(orids.begin(), orids.end());
            EXPECT_EQ(std::adjacent_find(orids.begin(), orids.end()), orids.end()) << "an origin twice";
            EXPECT_GE(orids.size(), static_cast<size_t>(packs ? kOrigins - 1 : kOrigins));
            EXPECT_LE(orids.size(), static_cast<size_t>(kOrigins));
            EXPECT_TRUE(std::all_of(orids.begin(), orids.end(), [](int o) { return o >= 1 && o <= kOrigins; }));
            if (HasFailure())
                break;
        }
        EXPECT_GE(packs ? loop->stop() : writer->stop(), packs ? 50 : 20);
    }
}

TEST(EvLoad, FreeingKeepsSharedRecordsRight)
{
    Db db;
    db.origin(1, 1, T0, 0, 0);
    db.origin(2, 2, T0 + 10, 0, 0);
    db.assoc(100, 1, "AAA");
    db.assoc(100, 2, "AAA");
    db.arrival(100, "AAA", "BHZ", T0 + 60);
    db.site("AAA", 1.0, 2.0);
    char *names[1] = {db.path.data()};
    int n = 0;
    EV **evs = EV_create("css3.0", 1, names, nullptr, nullptr, -90, 90, -180, 180, &n);
    ASSERT_EQ(n, 2);
    EVSV *kept = evs[1]->hypos[0]->svs[0];
    EV_free(evs[0]);
    EXPECT_EQ(kept->site->nrefs, 1);
    EXPECT_EQ(kept->site->refs[0], kept);
    EXPECT_EQ(kept->assocs[0]->arr->nrefs, 1);
    EXPECT_EQ(kept->assocs[0]->arr->refs[0], kept->assocs[0]);
    int count = 0;
    EVSV **svs = EV_create_evsvs(evs[1], nullptr, &count);
    ASSERT_EQ(count, 1) << "freed views are no longer in the registry";
    EXPECT_EQ(svs[0], kept);
    std::free(svs);
    EV_free(evs[1]); // the last event takes the shared list with it
    std::free(evs);
}

TEST(EvLoad, FailuresAreFailures)
{
    Db empty;
    empty.site("AAA", 0, 0);
    char *names[1] = {empty.path.data()};
    int n = 0;
    const std::string err =
        stderr_of([&] { EXPECT_EQ(EV_create("css3.0", 1, names, nullptr, nullptr, -90, 90, -180, 180, &n), nullptr); });
    EXPECT_EQ(n, -1) << "a failed load is not 0 events";
    EXPECT_NE(err.find("EV30_create: No origin relation."), std::string::npos);
    EXPECT_EQ(stderr_of([&] { EV_create("css2.8", 1, names, nullptr, nullptr, -90, 90, -180, 180, &n); }),
              "EV_create: Unrecognized Schema 'css2.8'.\n");
    EXPECT_EQ(n, -1);

    Db db;
    db.origin(1, 1, T0, 0, 0);
    char *dbn[1] = {db.path.data()};
    EXPECT_NE(stderr_of([&] {
                  EV_create("css3.0", 1, dbn, "garbage time", nullptr, -90, 90, -180, 180, &n);
              }).find("EV30_create: Unable to convert tstart_sift ('garbage time')."),
              std::string::npos);
    EXPECT_EQ(n, -1);
    // No origin in the window is a load of 0 events, not a failure.
    EV **evs = EV_create("css3.0", 1, dbn, nullptr, nullptr, 50, 60, -180, 180, &n);
    ASSERT_NE(evs, nullptr);
    EXPECT_EQ(n, 0);
    EV_free_all(evs, n);
}

TEST(EvLoad, ReadOnlyDatabase)
{
    vorn_test::TempDir d;
    {
        Db db;
        db.origin(1, 1, T0, 0, 0);
        db.assoc(5, 1, "AAA");
        for (const char *t : {"", ".origin", ".assoc"})
            std::filesystem::copy_file(db.path + t, d / (std::string("ro") + t));
    }
    for (const char *t : {"", ".origin", ".assoc"})
        chmod((d / (std::string("ro") + t)).c_str(), 0444);
    chmod(d.path.c_str(), 0555);
    const std::string path = d / "ro";
    char *names[1] = {const_cast<char *>(path.c_str())};
    int n = 0;
    EV **evs = EV_create("css3.0", 1, names, nullptr, nullptr, -90, 90, -180, 180, &n);
    chmod(d.path.c_str(), 0755);
    ASSERT_NE(evs, nullptr);
    ASSERT_EQ(n, 1);
    int writeable = -1;
    dbquery(*evs[0]->dbl, dbDATABASE_IS_WRITEABLE, &writeable);
    EXPECT_EQ(writeable, 0) << "a load opens the database for reading only";
    EXPECT_EQ(evs[0]->hypos[0]->nsvs, 1);
    EV_free_all(evs, n);
}

TEST(EvLoad, ChannelViewsOfStationViews)
{
    Db db;
    db.origin(1, 1, T0, 0, 0);
    db.assoc(100, 1, "AAA");
    db.assoc(101, 1, "BBB");
    db.assoc(102, 1, "CCC");
    db.arrival(100, "AAA", "BHZ", T0 + 60);
    db.arrival(102, "CCC", "LHZ", T0 + 60);
    for (const char *sc : {"AAA:BHZ", "AAA:BHN", "AAA:LHZ", "BBB:BHZ", "BBB:LHZ", "CCC:BHZ"})
        db.wfdisc_stub(std::string(sc, 3), sc + 4);
    Loaded l(db);
    ASSERT_EQ(l.n, 1);
    stderr_of([&] { EXPECT_EQ(EV_load_evstav_scvs(l.evs[0]), 1); });
    const EVList *evl = l.evs[0]->evl;
    EXPECT_EQ(evl->nscvs, 6);
    const EVHypo *h = l.evs[0]->hypos[0];
    ASSERT_EQ(h->svs[0]->nscvs, 2) << "AAA:B..";
    EXPECT_STREQ(h->svs[0]->scvs[0]->chan, "BHZ");
    EXPECT_STREQ(h->svs[0]->scvs[1]->chan, "BHN");
    EXPECT_EQ(h->svs[1]->nscvs, 2) << "no arrival: the station alone";
    EXPECT_EQ(h->svs[2]->nscvs, 0) << "CCC:L.. matches no channel";
    EXPECT_EQ(EV_load_evstav_scvs(nullptr), 1);
}

} // namespace
