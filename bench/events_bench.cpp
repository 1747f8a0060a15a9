// libs: events trace db seismic coords utility
// Loading the event model of a catalogue of 100 000 origins (50 000 events), 300 000 assocs,
// 300 000 arrivals and 5 000 sites with EV_create, beside its peer: reading the same fields of
// the same rows through the engine's dbgetv without building anything.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../tests/lib/events/catalog_fixture.h"
#include "ev.h"

namespace {

// The catalogue, written once per run.
const std::string &catalogue()
{
    static const std::string path = [] {
        setenv("VORN", VORN_TEST_ROOT, 0);
        std::string templ = "/tmp/events_benchXXXXXX";
        static const std::string dir = mkdtemp(templ.data());
        std::atexit([] { std::filesystem::remove_all(dir); });
        if (FILE *f = std::fopen((dir + "/layout").c_str(), "w")) {
            std::fputs("css3.0\n\n", f);
            std::fclose(f);
        }
        Dbptr layout;
        dbopen((dir + "/layout").c_str(), "r", &layout);
        catalog::Spec spec;
        spec.origins = 100000;
        spec.origins_per_event = 2;
        spec.assocs_per_origin = 3;
        spec.stations = 5000;
        return catalog::write(layout, dir, spec);
    }();
    return path;
}

void BM_EV_create(benchmark::State &state)
{
    char *names[1] = {const_cast<char *>(catalogue().c_str())};
    for (auto _ : state) {
        int n = 0;
        EV **evs = EV_create("css3.0", 1, names, nullptr, nullptr, -90, 90, -180, 180, &n);
        if (evs == nullptr || n != 50000)
            state.SkipWithError("load failed");
        state.PauseTiming();
        EV_free_all(evs, n);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EV_create)->Unit(benchmark::kMillisecond)->Iterations(3);

// The peer: every field the load reads, read row by row through the engine.
void BM_read_rows_peer(benchmark::State &state)
{
    Dbptr db;
    dbopen(catalogue().c_str(), "r", &db);
    auto rows = [&](const char *table) {
        Dbptr t = dblookup(db, nullptr, table, nullptr, nullptr);
        int n = 0;
        dbquery(t, dbRECORD_COUNT, &n);
        return std::make_pair(t, n);
    };
    for (auto _ : state) {
        int orid, evid, arid, ondate, offdate, prefor;
        double time, lat, lon, depth, mb, ms, ml, delta, seaz, esaz, timeres, azres, azimuth, ema, rect, deltim, elev;
        char auth[32], sta[16], phase[16], tdef[4], adef[4], chan[16], iphase[16], evname[32];
        long sum = 0;
        auto [o, no] = rows("origin");
        for (o.record = 0; o.record < no; ++o.record)
            sum += dbgetv(o, nullptr, "orid", &orid, "evid", &evid, "time", &time, "lat", &lat, "lon", &lon, "depth",
                          &depth, "mb", &mb, "ms", &ms, "ml", &ml, "auth", auth, nullptr);
        auto [e, ne] = rows("event");
        for (e.record = 0; e.record < ne; ++e.record)
            sum += dbgetv(e, nullptr, "evid", &evid, "prefor", &prefor, "evname", evname, "auth", auth, nullptr);
        auto [a, na] = rows("assoc");
        for (a.record = 0; a.record < na; ++a.record)
            sum += dbgetv(a, nullptr, "orid", &orid, "arid", &arid, "sta", sta, "phase", phase, "delta", &delta, "seaz",
                          &seaz, "esaz", &esaz, "timeres", &timeres, "azres", &azres, "timedef", tdef, "azdef", adef,
                          nullptr);
        auto [r, nr] = rows("arrival");
        for (r.record = 0; r.record < nr; ++r.record)
            sum += dbgetv(r, nullptr, "arid", &arid, "time", &time, "azimuth", &azimuth, "ema", &ema, "rect", &rect,
                          "deltim", &deltim, "sta", sta, "chan", chan, "iphase", iphase, nullptr);
        auto [s, ns] = rows("site");
        for (s.record = 0; s.record < ns; ++s.record)
            sum += dbgetv(s, nullptr, "sta", sta, "ondate", &ondate, "offdate", &offdate, "lat", &lat, "lon", &lon,
                          "elev", &elev, nullptr);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_read_rows_peer)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
