// libs: bincommon db seismic coords utility
// phaselink -evid all for 1,000 events with 10 picks each against catalogues of 10,000 and
// 100,000 origins (one every 300 s, so the larger one spans ten times the time), writing the
// best origins and their associations to an output database. Near-linear means the time per
// event hardly grows with the catalogue.
//
// Peer, in the same run: the catalogue subset that the association needs per event (the
// origins within an hour before and 100 s after the picks) done the plain way, with one
// dbsubset of the whole catalogue per event, which is what a scan without an index costs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "bench_support.hpp"
#include "../tests/program_run.hpp"
#include "db.h"
#include "loader_util.hpp"
#include "tt.h"

namespace {

// With 300 s between origins, 10,000 of them span 3,000,000 s, about 35 days, and 100,000 span
// about 347 days. The density in time is the same, so a fixed time window holds equally many
// origins in either catalogue.
constexpr int kEvents = 1000;
constexpr int kPicks = 10;
constexpr int kStations = 50;
constexpr double kStart = 1072915200.0; // 2004-01-01
constexpr double kSpacing = 300.0;

// Callers fill the record this returns with dbputv and then append it to its table with dbadd.
Dbptr scratch(Dbptr db, const char *table) { return null_scratch(dblookup(db, nullptr, table, nullptr, nullptr)); }

// A temporary directory with two databases: cat holds the catalogue origins, and in holds the
// sites, events, arrivals and associations to be linked to it. The directory is removed with the
// object.
struct Data {
    std::string dir;
    explicit Data(int origins)
    {
        // The last argument 0 keeps a VORN already set in the environment.
        setenv("VORN", VORN_TEST_ROOT, 0);
        char templ[] = "/tmp/phaselink_benchXXXXXX";
        dir = mkdtemp(templ);
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> lat(-60, 60), lon(-180, 180);
        Dbptr cat, in;
        dbopen((dir + "/cat").c_str(), "r+", &cat);
        dbopen((dir + "/in").c_str(), "r+", &in);
        std::vector<std::pair<double, double>> where(static_cast<size_t>(origins));
        for (int i = 0; i < origins; ++i) {
            where[static_cast<size_t>(i)] = {lat(rng), lon(rng)};
            Dbptr s = scratch(cat, "origin");
            dbputv(s, nullptr, "orid", i + 1, "time", kStart + i * kSpacing, "lat", where[static_cast<size_t>(i)].first,
                   "lon", where[static_cast<size_t>(i)].second, "depth", 10.0, "auth", "CAT", nullptr);
            dbadd(s, nullptr);
        }
        std::vector<std::pair<double, double>> sites;
        for (int k = 0; k < kStations; ++k) {
            sites.emplace_back(lat(rng), lon(rng));
            Dbptr s = scratch(in, "site");
            const std::string sta = "ST" + std::to_string(k);
            dbputv(s, nullptr, "sta", sta.c_str(), "lat", sites.back().first, "lon", sites.back().second, nullptr);
            dbadd(s, nullptr);
        }
        // Phase and depth are set before the tt_taup calls below. The depth equals the 10.0 stored
        // with each catalogue origin, so the picks fit those origins.
        tt_taup_set_phases("P");
        tt_taup_set_event_depth(10.0);
        int arid = 0;
        for (int e = 0; e < kEvents; ++e) {
            // Events spread over the whole catalogue.
            const int c = static_cast<int>(static_cast<long>(e) * origins / kEvents);
            // The event copies catalogue origin c. With 10,000 origins, event 1 takes index 10, at
            // kStart + 3000 s; with 100,000 it takes index 100, at kStart + 30000 s.
            const double otime = kStart + c * kSpacing;
            const auto [elat, elon] = where[static_cast<size_t>(c)];
            Dbptr o = scratch(in, "origin");
            // The event's origin time is 1 s later than the catalogue's, while the picks below are
            // computed from the catalogue time.
            dbputv(o, nullptr, "orid", e + 1, "evid", e + 1, "time", otime + 1.0, "lat", elat, "lon", elon, nullptr);
            dbadd(o, nullptr);
            for (int p = 0; p < kPicks; ++p) {
                // Within one event p * 3 runs from 0 to 27, less than kStations, so the ten picks
                // fall on ten different stations. The term e * 7 shifts the set from event to
                // event.
                const int k = (e * 7 + p * 3) % kStations;
                const std::string sta = "ST" + std::to_string(k);
                int n = 0;
                double *t = nullptr;
                char **names = nullptr;
                tt_taup(elat, elon, sites[static_cast<size_t>(k)].first, sites[static_cast<size_t>(k)].second, 0, 0, 0,
                        &n, &t, &names);
                // The first travel time returned is used, or 600 s if there is none. The last term
                // adds 0, 0.1 or 0.2 s, so the picks do not fit the origin exactly.
                const double when = otime + (n > 0 ? t[0] : 600.0) + 0.1 * (p % 3);
                Dbptr a = scratch(in, "arrival");
                dbputv(a, nullptr, "arid", ++arid, "sta", sta.c_str(), "time", when, "iphase", "P", "chan", "BHZ",
                       nullptr);
                dbadd(a, nullptr);
                Dbptr s = scratch(in, "assoc");
                dbputv(s, nullptr, "arid", arid, "orid", e + 1, "sta", sta.c_str(), "timedef", "d", nullptr);
                dbadd(s, nullptr);
            }
        }
        // Both databases are closed here because the benchmarks open them again, one of them from
        // another process.
        dbclose(cat);
        dbclose(in);
    }
    ~Data() { std::filesystem::remove_all(dir); }
    // Removes the files whose names begin with "out", so that each run starts without the previous
    // run's output and the row count checked afterwards belongs to one run alone.
    void clean_output() const
    {
        for (const auto &e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().rfind("out", 0) == 0)
                std::filesystem::remove(e.path());
    }
};

const Data &data(int origins)
{
    // One data set per catalogue size, built on first use and shared by both benchmarks. The
    // unique_ptr keeps the returned reference valid as the map grows.
    static std::map<int, std::unique_ptr<Data>> cache;
    auto &d = cache[origins];
    if (!d)
        d = std::make_unique<Data>(origins);
    return *d;
}

void BM_phaselink_evid_all(benchmark::State &state)
{
    const Data &d = data(static_cast<int>(state.range(0)));
    const std::string program = std::string(VORN_TEST_ROOT) + "/bin/phaselink";
    for (auto _ : state) {
        state.PauseTiming();
        d.clean_output();
        state.ResumeTiming();
        // Only this call is timed: cleaning up before it and checking the output after it happen
        // with the timer paused.
        const Outcome o =
            run_program(program.c_str(), "phaselink", {"in", "out", "cat", "2.0", "3.0", "-evid", "all"}, d.dir);
        state.PauseTiming();
        // Every event finds its catalogue origin.
        Dbptr out;
        int rows = 0;
        dbopen((d.dir + "/out").c_str(), "r", &out);
        dbquery(dblookup(out, nullptr, "origin", nullptr, nullptr), dbRECORD_COUNT, &rows);
        dbclose(out);
        // Each event must yield one output origin, so exactly 1,000 rows are expected; a quick run
        // that linked too little is reported as an error, not as a good time.
        if (o.status != 0 || rows != kEvents) {
            state.SkipWithError(("phaselink: " + std::to_string(rows) + " origins; " + o.err).c_str());
            break;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_catalogue_subset_per_event(benchmark::State &state)
{
    const Data &d = data(static_cast<int>(state.range(0)));
    const int origins = static_cast<int>(state.range(0));
    Dbptr cat;
    dbopen((d.dir + "/cat").c_str(), "r", &cat);
    Dbptr origin = dblookup(cat, nullptr, "origin", nullptr, nullptr);
    char expr[128];
    for (auto _ : state) {
        for (int e = 0; e < kEvents; ++e) {
            // The product is divided as integers before it is multiplied by kSpacing, as in Data,
            // so t falls exactly on the catalogue origin the event was made from.
            const double t = kStart + static_cast<long>(e) * origins / kEvents * kSpacing;
            // The window is 4,800 s wide with both ends excluded. Origins from 11 spacings before
            // t to 3 after it match, 15 in all, or 4 for the first event, which has none before
            // it.
            std::snprintf(expr, sizeof expr, "( time > %.3f && time < %.3f )", t - 3600.0, t + 1200.0);
            Dbptr v = dbsubset(origin, expr, nullptr);
            benchmark::DoNotOptimize(v);
            dbfree(v);
        }
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}

} // namespace

// Wall-clock time is used because the work is done by another program, whose processor time would
// not be counted here.
BENCHMARK(BM_phaselink_evid_all)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_catalogue_subset_per_event)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Both sides handle 1,000 events per iteration, so their times compare directly.
BENCH_RATIO("phaselink -evid all, 1e4 origins (a subset per event)", "BM_phaselink_evid_all/10000", "BM_catalogue_subset_per_event/10000");
BENCH_RATIO("phaselink -evid all, 1e5 origins (a subset per event)", "BM_phaselink_evid_all/100000", "BM_catalogue_subset_per_event/100000");
