// libs: events trace db seismic coords utility
// Loading the event model of a catalogue of 100 000 origins (50 000 events), 300 000 assocs,
// 300 000 arrivals and 5 000 sites with EV_create, beside its peer: reading the same fields of
// the same rows through the engine's dbgetv without building anything. Both sides digest the
// origins' orids and the arids of the associations they reach (the peer: every assoc row, as
// every one has its origin and its arrival here).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "../tests/lib/events/catalog_fixture.h"
#include "bench_support.hpp"
#include "ev.h"

namespace {

// EV_create yields events, so its result is checked against the event count, while both benchmarks
// report throughput in origins. With two origins per event, 100000 / 2 gives 50000 events. This
// divisor has to stay equal to origins_per_event in catalogue(), or the check on n fails.
constexpr int kOrigins = 100000;
constexpr int kEvents = kOrigins / 2;

// The catalogue, written once per run and removed at its end.
const std::string &catalogue()
{
    // The static initialiser runs on the first call. Both benchmarks make that call before their
    // timed loop, so writing the catalogue is not measured.
    static const std::string path = [] {
        // Static so that the captureless atexit handler can name it. It is constructed before the
        // handler is registered, and exit work runs in reverse order, so the string still exists
        // when the directory is removed.
        static const std::string dir = bench::temp_dir("events_bench");
        std::atexit([] { std::filesystem::remove_all(dir); });
        if (FILE *f = std::fopen((dir + "/layout").c_str(), "w")) {
            std::fputs("css3.0\n\n", f);
            std::fclose(f);
        }
        // This database holds only a descriptor naming the schema. catalog::write takes it for the
        // row layouts and returns the path that the benchmarks open.
        Dbptr layout;
        if (dbopen((dir + "/layout").c_str(), "r", &layout) != 0)
            bench::fail("events_bench: no css3.0 database for the row layouts");
        catalog::Shape shape;
        shape.origins = kOrigins;
        shape.origins_per_event = 2;
        shape.assocs_per_origin = 3;
        shape.stations = 5000;
        return catalog::write(layout, dir, shape);
    }();
    return path;
}

// Sums do not depend on visiting order, which matters because one side walks event by event and
// the other in table order. The counts add what a sum alone misses: ids 2 and 3 add up to 5, as
// does the single id 5. The fields are 64-bit because 100000 ids running from 1 would already
// total 5000050000.
struct Sums {
    long long orids = 0, norigins = 0, arids = 0, nassocs = 0;
    void agree() const
    {
        // Both benchmarks come through here, so the order of the four values and the label are the
        // same on each side.
        bench::Digest d;
        d.add(norigins);
        d.add(orids);
        d.add(nassocs);
        d.add(arids);
        bench::agree("origins and associations read", d);
    }
};

void BM_EV_create(benchmark::State &state)
{
    // EV_create takes an array of non-const names, hence the cast; the array has one entry,
    // matching the count of 1 passed with it.
    char *names[1] = {const_cast<char *>(catalogue().c_str())};
    for (auto _ : state) {
        int n = 0;
        // The latitude and longitude limits span the whole globe, so no origin is excluded by
        // position and every event must come back.
        EV **evs = EV_create("css3.0", 1, names, nullptr, nullptr, -90, 90, -180, 180, &n);
        if (evs == nullptr || n != kEvents)
            bench::fail("EV_create: %d events instead of %d", n, kEvents);
        // Only EV_create is timed. The walk over the result, the comparison and the release all
        // happen while the clock is stopped.
        state.PauseTiming();
        Sums s;
        for (int i = 0; i < n; ++i)
            for (int h = 0; h < evs[i]->nhypos; ++h) {
                const EVHypo *hypo = evs[i]->hypos[h];
                ++s.norigins;
                s.orids += hypo->orid;
                for (int v = 0; v < hypo->nsvs; ++v)
                    for (int a = 0; a < hypo->svs[v]->nassocs; ++a) {
                        const EVAssoc *as = hypo->svs[v]->assocs[a];
                        // An association without an arrival is left out of both the count and the
                        // sum, so one that failed to link shows up as a difference from the peer's
                        // totals.
                        if (as->arr != nullptr) {
                            ++s.nassocs;
                            s.arids += as->arid;
                        }
                    }
            }
        s.agree();
        // The walk reads through pointers into this structure, so it is released only after the
        // sums are complete.
        EV_free_all(evs, n);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kOrigins);
}
BENCHMARK(BM_EV_create)->Unit(benchmark::kMillisecond)->Iterations(3);

// The peer: every field the load reads, read row by row through the engine.
void BM_peer_read_rows(benchmark::State &state)
{
    Dbptr db;
    if (dbopen(catalogue().c_str(), "r", &db) != 0)
        bench::fail("events_bench: the catalogue does not open");
    // Returns a table pointer with its row count. It is called inside the timed loop, so the
    // lookups and count queries belong to the peer's time.
    auto rows = [&](const char *table) {
        Dbptr t = dblookup(db, nullptr, table, nullptr, nullptr);
        int n = 0;
        dbquery(t, dbRECORD_COUNT, &n);
        return std::make_pair(t, n);
    };
    for (auto _ : state) {
        // Each row overwrites these. Apart from orid and arid the values are discarded, since
        // reading them is the work being measured. dbgetv is variadic, so the compiler does not
        // check that a variable's type or a buffer's size suits its field.
        int orid, evid, arid, ondate, offdate, prefor;
        double time, lat, lon, depth, mb, ms, ml, delta, seaz, esaz, timeres, azres, azimuth, ema, rect, deltim, elev;
        char auth[32], sta[16], phase[16], tdef[4], adef[4], chan[16], iphase[16], evname[32];
        Sums s;
        auto [o, no] = rows("origin");
        for (o.record = 0; o.record < no; ++o.record) {
            dbgetv(o, nullptr, "orid", &orid, "evid", &evid, "time", &time, "lat", &lat, "lon", &lon, "depth", &depth,
                   "mb", &mb, "ms", &ms, "ml", &ml, "auth", auth, nullptr);
            ++s.norigins;
            s.orids += orid;
        }
        auto [e, ne] = rows("event");
        for (e.record = 0; e.record < ne; ++e.record)
            dbgetv(e, nullptr, "evid", &evid, "prefor", &prefor, "evname", evname, "auth", auth, nullptr);
        auto [a, na] = rows("assoc");
        for (a.record = 0; a.record < na; ++a.record) {
            dbgetv(a, nullptr, "orid", &orid, "arid", &arid, "sta", sta, "phase", phase, "delta", &delta, "seaz",
                   &seaz, "esaz", &esaz, "timeres", &timeres, "azres", &azres, "timedef", tdef, "azdef", adef,
                   nullptr);
            ++s.nassocs;
            s.arids += arid;
        }
        auto [r, nr] = rows("arrival");
        for (r.record = 0; r.record < nr; ++r.record)
            dbgetv(r, nullptr, "arid", &arid, "time", &time, "azimuth", &azimuth, "ema", &ema, "rect", &rect,
                   "deltim", &deltim, "sta", sta, "chan", chan, "iphase", iphase, nullptr);
        auto [t, ns] = rows("site");
        for (t.record = 0; t.record < ns; ++t.record)
            dbgetv(t, nullptr, "sta", sta, "ondate", &ondate, "offdate", &offdate, "lat", &lat, "lon", &lon, "elev",
                   &elev, nullptr);
        // Just the comparison is excluded here; adding up the ids stays inside the peer's time.
        state.PauseTiming();
        s.agree();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kOrigins);
}
BENCHMARK(BM_peer_read_rows)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// The benchmarks are named by strings, so renaming either function means changing its name here
// too.
BENCH_RATIO("EV_create of 1e5 origins, 3e5 assocs and arrivals (the same rows read by dbgetv)", "BM_EV_create",
            "BM_peer_read_rows");
