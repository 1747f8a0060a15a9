// libs: fwgather trace db seismic coords utility
// Station-channel gathering over 100 000 wfdisc rows, rotation of three components of a day at
// 100 samples/s, and splicing 10 000 contiguous rows; each beside the peer it is to be read
// against (the engine's own sort and group, a one-channel gather and the bare weighted sum,
// a read-and-copy loop over the same rows).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "fwgather.h"
#include "tr.h"

namespace {

// Epoch seconds of 2010-01-01 00:00:00 UTC, the day wfdisc_line writes as 2010001.
constexpr double kT0 = 1262304000.0;

// mkdtemp replaces the six X characters inside templ with a unique suffix, and the name is copied
// into the returned string. VORN is set here because each fixture and benchmark calls this before
// it opens a database or a trace table; the 0 keeps a value already in the environment. Removing
// the directory is left to the caller.
std::string tempdir(const char *what)
{
    setenv("VORN", VORN_TEST_ROOT, 0);
    std::string templ = std::string("/tmp/gather_bench_") + what + "XXXXXX";
    return mkdtemp(templ.data());
}

// The length comes from the string and not from a terminator, so the binary samples that Day
// passes, zero bytes included, are written whole.
void write_file(const std::string &path, const std::string &text)
{
    std::FILE *fp = std::fopen(path.c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), fp);
    std::fclose(fp);
}

// The column widths are the table's fixed record layout, so a changed width shifts every later
// field. The end time is that of the last sample, hence nsamp - 1: 360000 samples at 100 a second
// end 3599.99 s after the start. The directory field is ".", which puts dfile beside the tables.
std::string wfdisc_line(const char *sta, const char *chan, double time, int nsamp, double rate, const char *dfile)
{
    char b[512];
    std::snprintf(b, sizeof b,
                  "%-6s %-8s %17.5f %8d %8d %8d %17.5f %8d %11.7f %16.6f %16.6f %-6s %-1s %-2s %-1s "
                  "%-64s %-32s %10d %8d %17.5f\n",
                  sta, chan, time, 1, -1, 2010001, time + (nsamp - 1) / rate, nsamp, rate, 1.0, 1.0, "-", "o",
                  "t4", "-", ".", dfile, 0, -1, kT0);
    return b;
}

std::string site_line(const char *sta)
{
    char b[256];
    std::snprintf(b, sizeof b, "%-6s %8d %8d %9.4f %9.4f %9.4f %-50s %-4s %-6s %9.4f %9.4f %17.5f\n", sta, 1970001,
                  -1, 10.0, 20.0, 0.1, "-", "-", "-", 0.0, 0.0, kT0);
    return b;
}

// hang is the azimuth clockwise from north and vang the angle from upward vertical, both in
// degrees: 90, 90 points east and 0, 0 points up. The -1 after chanid leaves the off date open.
std::string sitechan_line(const char *sta, const char *chan, int chanid, double hang, double vang)
{
    char b[256];
    std::snprintf(b, sizeof b, "%-6s %-8s %8d %8d %8d %-4s %9.4f %6.1f %6.1f %-50s %17.5f\n", sta, chan, 1970001,
                  chanid, -1, "n", 0.0, hang, vang, "-", kT0);
    return b;
}

Dbptr open_db(const std::string &dir)
{
    Dbptr db;
    dbopen((dir + "/db").c_str(), "r", &db);
    return db;
}

// 100 stations of 10 channels of 100 rows each.
struct Wide {
    std::string dir = tempdir("wide");
    Dbptr db;
    Wide()
    {
        std::string wf, site, sitechan;
        int chanid = 1;
        // The padded station names and the loop order write the rows already in station, channel
        // and time order, so both gathering benchmarks sort ordered input. chanid runs from 1 to
        // 1000, one for each station and channel.
        for (int s = 0; s < 100; s++) {
            char sta[8];
            std::snprintf(sta, sizeof sta, "S%03d", s);
            site += site_line(sta);
            for (int c = 0; c < 10; c++) {
                char chan[8];
                std::snprintf(chan, sizeof chan, "BH%d", c);
                sitechan += sitechan_line(sta, chan, chanid++, 0.0, 90.0);
                // Rows start an hour apart and hold 360000 samples at 100 a second, so each one
                // begins one sample after the last ends. No waveform file called none is written:
                // these rows serve for table work alone.
                for (int r = 0; r < 100; r++)
                    wf += wfdisc_line(sta, chan, kT0 + 3600.0 * r, 360000, 100.0, "none");
            }
        }
        // The descriptor names the schema. It and the tables must be on disk before open_db runs.
        write_file(dir + "/db", "css3.0\n\n");
        write_file(dir + "/db.wfdisc", wf);
        write_file(dir + "/db.site", site);
        write_file(dir + "/db.sitechan", sitechan);
        db = open_db(dir);
    }
    ~Wide() { std::system(("rm -rf " + dir).c_str()); }
};

// Built on the first call and destroyed at process exit, which also removes the directory. The
// benchmarks call it before their loops, so the building is not timed.
Wide &wide()
{
    static Wide w;
    return w;
}

void BM_grdb_sc_loadcss_100k(benchmark::State &state)
{
    const int joins = static_cast<int>(state.range(0));
    const Dbptr wfd = dblookup(wide().db, nullptr, "wfdisc", nullptr, nullptr);
    Dbptr g, s;
    for (auto _ : state) {
        state.PauseTiming();
        dbflush_indexes(wfd); // every run builds its indexes, as the program's one call does
        state.ResumeTiming();
        // joins fills both the seventh and the ninth argument, so Arg 0 asks for neither join and
        // Arg 1 for both.
        if (grdb_sc_loadcss(wide().db, nullptr, nullptr, nullptr, 0, 0, joins, 0, joins, &g, &s) != 0) {
            state.SkipWithError("grdb_sc_loadcss failed");
            break;
        }
        state.PauseTiming();
        dbfree(g);
        dbfree(s);
        state.ResumeTiming();
    }
    // Items are wfdisc rows, 100 x 10 x 100 per iteration, not the 1000 station-channel groups.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100000);
    state.SetLabel(joins ? "site and sitechan joined" : "no joins");
}
BENCHMARK(BM_grdb_sc_loadcss_100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Peer: the engine's sort and group of the same rows, after the two outer joins for Arg 1,
// with nothing else around them.
void BM_peer_sort_group_100k(benchmark::State &state)
{
    const bool joins = state.range(0) != 0;
    const Dbptr wfd = dblookup(wide().db, nullptr, "wfdisc", nullptr, nullptr);
    const Dbptr site = dblookup(wide().db, nullptr, "site", nullptr, nullptr);
    const Dbptr sitechan = dblookup(wide().db, nullptr, "sitechan", nullptr, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        dbflush_indexes(wfd);
        state.ResumeTiming();
        // Holds each view in the order it was made, while in follows the newest input: sort and
        // group for Arg 0, with the two joins ahead of them for Arg 1.
        std::vector<Dbptr> views;
        Dbptr in = wfd;
        if (joins) {
            views.push_back(in = dbjoin(in, site, nullptr, nullptr, 1, nullptr, nullptr));
            views.push_back(in = dbjoin(in, sitechan, nullptr, nullptr, 1, nullptr, nullptr));
        }
        // Sort keys carry the table name because sta and chan also occur in the joined tables. The
        // closing nullptr ends the argument list.
        Tbl *keys = strtbl(const_cast<char *>("wfdisc.sta"), const_cast<char *>("wfdisc.chan"),
                           const_cast<char *>("wfdisc.time"), nullptr);
        // Grouping gathers neighbouring rows with equal keys, so these must be the leading sort
        // keys.
        Tbl *gkeys = strtbl(const_cast<char *>("sta"), const_cast<char *>("chan"), nullptr);
        views.push_back(dbsort(in, keys, 0, nullptr));
        views.push_back(dbgroup(views.back(), gkeys, nullptr, 1));
        // With no free function just the list goes; its entries are string literals and must not
        // be freed.
        freetbl(keys, nullptr);
        freetbl(gkeys, nullptr);
        state.PauseTiming();
        // Newest first, so a view is released before the one it was built from.
        for (auto v = views.rbegin(); v != views.rend(); ++v)
            dbfree(*v);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100000);
    state.SetLabel(joins ? "site and sitechan joined" : "no joins");
}
BENCHMARK(BM_peer_sort_group_100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 86400 s at 100 samples a second.
constexpr int kDay = 8640000;

// One station, E, N and Z for a day at 100 samples/s.
struct Day {
    std::string dir = tempdir("day");
    Dbptr grouped{}, sorted{};
    // The samples in host byte order, kept for the weighted-sum peer; the files hold the same
    // values.
    std::vector<std::vector<float>> x;
    Day()
    {
        std::string wf, sitechan;
        const char *chans[] = {"BHE", "BHN", "BHZ"};
        const double orient[][2] = {{90, 90}, {0, 90}, {0, 0}};
        for (int c = 0; c < 3; c++) {
            std::vector<float> v(kDay);
            std::string bytes(4 * static_cast<size_t>(kDay), '\0');
            for (int i = 0; i < kDay; i++) {
                v[i] = static_cast<float>(std::sin(0.001 * i * (c + 1)) * 1000.0);
                uint32_t u;
                std::memcpy(&u, &v[i], 4);
                // Most significant byte first, as the t4 type in the wfdisc row requires: 1.0f,
                // 0x3f800000, is stored as 3f 80 00 00.
                for (int k = 0; k < 4; k++)
                    bytes[4 * static_cast<size_t>(i) + k] = static_cast<char>(u >> (24 - 8 * k));
            }
            x.push_back(std::move(v));
            write_file(dir + "/" + chans[c], bytes);
            wf += wfdisc_line("AAK", chans[c], kT0, kDay, 100.0, chans[c]);
            sitechan += sitechan_line("AAK", chans[c], c + 1, orient[c][0], orient[c][1]);
        }
        write_file(dir + "/db", "css3.0\n\n");
        write_file(dir + "/db.wfdisc", wf);
        write_file(dir + "/db.sitechan", sitechan);
        // This directory has no site table, so the seventh argument, which asks for a join in the
        // 100k benchmark, stays 0 here.
        grdb_sc_loadcss(open_db(dir), nullptr, "AAK", "BH.", 0, 0, 0, 0, 2, &grouped, &sorted);
    }
    ~Day() { std::system(("rm -rf " + dir).c_str()); }
};

Day &day()
{
    static Day d;
    return d;
}

void BM_getchannel_day(benchmark::State &state)
{
    const bool rotate = state.range(0) != 0;
    day(); // made before the clock runs
    for (auto _ : state) {
        Dbptr tr = dbinvalid();
        int n = 0;
        // The rotated case turns BHE, BHN and BHZ into one BHR at azimuth 30, and the other reads
        // BHZ alone. Either way exactly one trace must come back, so n is checked along with the
        // return code.
        if (getchannel(day().sorted, nullptr, "AAK", rotate ? "BH." : "BHZ", 0, 0, "leave", 0,
                       rotate ? "BHR" : nullptr, 30.0, 0.0, 0, &n, &tr) != 0 ||
            n != 1) {
            state.SkipWithError("getchannel failed");
            break;
        }
        state.PauseTiming();
        trdestroy(&tr);
        state.ResumeTiming();
    }
    // Counts output samples, so the rotated case is credited with one day although it reads three.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDay);
    state.SetLabel(rotate ? "3 components rotated" : "one channel (peer)");
}
BENCHMARK(BM_getchannel_day)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Peer: the bare weighted sum of the three components into a new buffer.
void BM_peer_weighted_sum_day(benchmark::State &state)
{
    const auto &x = day().x;
    // Weights of E, N and Z for a horizontal direction at azimuth 30: sin 30, cos 30 and 0.
    const double w[3] = {0.5, 0.8660254037844387, 0.0};
    for (auto _ : state) {
        // Allocated inside the clock on purpose of the comparison: getchannel also has to produce
        // a new trace each time.
        std::vector<float> out(kDay);
        for (int i = 0; i < kDay; i++)
            out[i] = static_cast<float>(x[0][i] * w[0] + x[1][i] * w[1] + x[2][i] * w[2]);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDay);
}
BENCHMARK(BM_peer_weighted_sum_day)->Unit(benchmark::kMillisecond);

constexpr int kRows = 10000, kPer = 100;

// A trace table of 10 000 contiguous rows of one channel.
Dbptr contiguous_rows(const std::string &path)
{
    Dbptr tr = dblookup(trnew(path.c_str(), nullptr), nullptr, "trace", nullptr, nullptr);
    Dbptr s = tr;
    s.record = dbNULL;
    dbget(s, nullptr); // the scratch record starts as the null row
    s.record = dbSCRATCH;
    for (int r = 0; r < kRows; r++) {
        float *p;
        // Each row gets its own buffer, not freed here, because the handle stored in the row's
        // data field refers to it.
        allot(float *, p, kPer);
        // Values run on across rows, row 1 starting at 100, and stay below 1000000, which a float
        // holds exactly.
        for (int i = 0; i < kPer; i++)
            p[i] = static_cast<float>(r * kPer + i);
        const double t = kT0 + r * 1.0;
        // 100 samples at 100 a second end 0.99 s after the start, and the next row begins 0.01 s
        // later, one sample interval on. The arguments are variadic, so times and rate must be
        // doubles and nsamp an int.
        dbputv(s, nullptr, "sta", "AAK", "chan", "BHZ", "time", t, "endtime", t + 0.99, "samprate", 100.0, "nsamp",
               kPer, "datatype", "t4", "data", trhandle_new(p, TRHANDLE_DATA), nullptr);
        dbadd(tr, nullptr);
    }
    return tr;
}

void BM_trsplice_10k_rows(benchmark::State &state)
{
    const std::string dir = tempdir("splice");
    int k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Splicing changes the table, so each iteration builds a new one, under a new name from k,
        // with the clock stopped.
        Dbptr tr = contiguous_rows(dir + "/tr" + std::to_string(k++));
        state.ResumeTiming();
        trsplice(tr, 0.1, nullptr, nullptr);
        state.PauseTiming();
        int n = 0;
        // The count is taken before trdestroy and tested after it, so the table is released on the
        // failing path too.
        dbquery(tr, dbRECORD_COUNT, &n);
        trdestroy(&tr);
        if (n != 1) {
            state.SkipWithError(("not spliced into one row: " + std::to_string(n)).c_str());
            break;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
    std::system(("rm -rf " + dir).c_str());
}
BENCHMARK(BM_trsplice_10k_rows)->Unit(benchmark::kMillisecond);

// Peer: reading every row's summary and samples and copying them into one buffer.
void BM_peer_read_and_copy_10k_rows(benchmark::State &state)
{
    const std::string dir = tempdir("copy");
    // Built once, since the loop just reads it.
    Dbptr tr = contiguous_rows(dir + "/tr");
    for (auto _ : state) {
        std::vector<float> all;
        // Reserving the full million samples keeps reallocation out of the copying.
        all.reserve(static_cast<size_t>(kRows) * kPer);
        for (int r = 0; r < kRows; r++) {
            // A copy, so tr still refers to the whole table when trdestroy gets it.
            Dbptr row = tr;
            row.record = r;
            double t = 0, e = 0, rate = 0;
            int n = 0;
            dbgetv(row, nullptr, "time", &t, "endtime", &e, "samprate", &rate, "nsamp", &n, nullptr);
            const float *p = trdata(row);
            all.insert(all.end(), p, p + n);
        }
        benchmark::DoNotOptimize(all.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
    trdestroy(&tr);
    std::system(("rm -rf " + dir).c_str());
}
BENCHMARK(BM_peer_read_and_copy_10k_rows)->Unit(benchmark::kMillisecond);

} // namespace

// The quoted names must match the registered ones, including the /0 or /1 that Arg appends.
BENCH_RATIO("gathering 1e5 rows, no joins (sort and group alone)", "BM_grdb_sc_loadcss_100k/0", "BM_peer_sort_group_100k/0");
BENCH_RATIO("gathering 1e5 rows, site and sitechan (joins, sort, group alone)", "BM_grdb_sc_loadcss_100k/1", "BM_peer_sort_group_100k/1");
BENCH_RATIO("rotated channel of a day (one channel read)", "BM_getchannel_day/1", "BM_getchannel_day/0");
// The one-channel read, the peer in the ratio above, is here the side being measured.
BENCH_RATIO("one channel of a day (the bare weighted sum)", "BM_getchannel_day/0", "BM_peer_weighted_sum_day");
BENCH_RATIO("splice of 1e4 rows (read and copy)", "BM_trsplice_10k_rows", "BM_peer_read_and_copy_10k_rows");
