// libs: trace coords utility mseed
// Steim-2 compression of 100 MB of 32-bit samples into 4096-byte records, against libmseed's
// msr_pack on the same samples in the same run: samples per second and bytes per sample (the
// counter "bytes_per_sample"), for a sine of amplitude 16e6, 24-bit noise and a small random
// walk. libmseed is run twice: with its own header (blockette 1000 only, data from byte 64) and
// with blockette 100 added as our records carry it (data from byte 128, the same 62 frames).
// Records are copied to a buffer by the save routine and the record handler alike. After the
// timing, every record either side wrote is decoded by libmseed (msr_unpack) and must give back
// the input samples in order, each record starting where the one before ended.
#include <benchmark/benchmark.h>
#include <libmseed.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench_support.hpp"
#include "elog.h"
#include "mseed_bench.hpp"
#include "tr.h"
#include "seed_internal.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kReclen = 4096;
constexpr size_t kSamples = (100u << 20) / 4; // 100 MB of int32 samples
const double kStart = 1262347200.0;

enum Kind { kSine, kNoise24, kSmallWalk };

std::vector<std::int32_t> make(Kind kind)
{
    std::vector<std::int32_t> x(kSamples);
    std::mt19937 rng(7);
    switch (kind) {
    case kSine: // 16e6 counts, a period of 200 samples (differences up to about 5e5)
        for (size_t i = 0; i < kSamples; ++i)
            x[i] = static_cast<std::int32_t>(std::lround(16e6 * std::sin(2 * M_PI * static_cast<double>(i) / 200.0)));
        break;
    case kNoise24: {
        std::uniform_int_distribution<std::int32_t> d(-(1 << 23), (1 << 23) - 1);
        for (auto &v : x)
            v = d(rng);
        break;
    }
    case kSmallWalk: {
        std::uniform_int_distribution<std::int32_t> d(-20, 20);
        std::int32_t v = 0;
        for (auto &s : x) {
            v += d(rng);
            s = v;
        }
        break;
    }
    }
    return x;
}

const std::vector<std::int32_t> &samples(Kind kind)
{
    static std::vector<std::int32_t> cache[3];
    if (cache[kind].empty())
        cache[kind] = make(kind);
    return cache[kind];
}

// Room for the records of any of the series, touched before the timing starts.
struct Sink {
    Bytes out = Bytes(kSamples * 5);
    size_t used = 0;
    void add(const void *record, size_t n)
    {
        if (used + n > out.size())
            out.resize(used + n + (64u << 20));
        std::memcpy(out.data() + used, record, n);
        used += n;
    }
};

Sink *sink_now = nullptr;

int save_to_sink(Steim *conf, int first, int end)
{
    if (fill_seed_header(conf, first, end) != 0)
        return -1;
    sink_now->add(conf->record, static_cast<size_t>(conf->record_length));
    return 0;
}

void lm_collect(char *record, int reclen, void *priv)
{
    static_cast<Sink *>(priv)->add(record, static_cast<size_t>(reclen));
}

const char *kind_name(Kind kind) { return kind == kSine ? "sine16e6" : kind == kNoise24 ? "noise24" : "smallwalk"; }

// The records in sink, decoded by libmseed, are the samples x: every record a Steim-2 record of
// kReclen bytes whose samples follow on from the record before, at 100 sps from kStart.
void check_decodes(const Sink &sink, const std::vector<std::int32_t> &x, const char *who, Kind kind)
{
    if (sink.used % kReclen != 0)
        bench::fail("mseed_encode_bench: %s/%s wrote %zu bytes, not whole %d-byte records", who, kind_name(kind),
                    sink.used, kReclen);
    MSRecord *msr = nullptr;
    size_t next = 0;
    for (size_t at = 0; at < sink.used; at += kReclen) {
        auto *rec = reinterpret_cast<char *>(const_cast<unsigned char *>(sink.out.data() + at));
        if (msr_unpack(rec, kReclen, &msr, 1, 0) != MS_NOERROR || msr->sampletype != 'i' ||
            msr->encoding != DE_STEIM2 || msr->samprate != 100.0)
            bench::fail("mseed_encode_bench: %s/%s: libmseed cannot decode the record at byte %zu", who,
                        kind_name(kind), at);
        const auto n = static_cast<size_t>(msr->numsamples);
        const hptime_t want = static_cast<hptime_t>(kStart) * HPTMODULUS +
                              static_cast<hptime_t>(next) * (HPTMODULUS / 100);
        if (msr->starttime != want || next + n > x.size() ||
            std::memcmp(msr->datasamples, x.data() + next, n * sizeof(std::int32_t)) != 0)
            bench::fail("mseed_encode_bench: %s/%s: the record at byte %zu does not decode to samples %zu to %zu",
                        who, kind_name(kind), at, next, next + n);
        next += n;
    }
    msr_free(&msr);
    if (next != x.size())
        bench::fail("mseed_encode_bench: %s/%s: %zu samples decoded of %zu", who, kind_name(kind), next, x.size());
}

void BM_Ours(benchmark::State &state, Kind kind)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    const std::vector<std::int32_t> &x = samples(kind);
    Sink sink;
    sink_now = &sink;
    for (auto _ : state) {
        sink.used = 0;
        Steim_source src{};
        std::strcpy(src.sta, "BENCH");
        std::strcpy(src.chan, "HHZ");
        src.context = {kStart, 100.0, nullptr};
        Steim *conf = initsteim(&src);
        if (csteim(conf, save_to_sink, x.data(), static_cast<int>(x.size())) != 0 ||
            csteim(conf, save_to_sink, nullptr, 0) != 0)
            state.SkipWithError("csteim failed");
        freesteim(conf);
        benchmark::DoNotOptimize(sink.out.data());
    }
    sink_now = nullptr;
    check_decodes(sink, x, "ours", kind);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(x.size()));
    state.counters["bytes_per_sample"] = static_cast<double>(sink.used) / static_cast<double>(x.size());
}

void BM_Libmseed(benchmark::State &state, Kind kind, bool b100)
{
    const std::vector<std::int32_t> &x = samples(kind);
    Sink sink;
    for (auto _ : state) {
        sink.used = 0;
        MSRecord *msr = bench_msr("", static_cast<hptime_t>(kStart) * HPTMODULUS, kReclen, DE_STEIM2, x);
        msr->sequence_number = 1;
        if (b100) {
            blkt_100_s b{};
            b.samprate = 100.0f;
            msr_addblockette(msr, reinterpret_cast<char *>(&b), sizeof b, 100, 0);
        }
        std::int64_t packed = 0;
        if (msr_pack(msr, lm_collect, &sink, &packed, 1, 0) < 0 || packed != static_cast<std::int64_t>(x.size()))
            state.SkipWithError("msr_pack failed");
        msr->datasamples = nullptr;
        msr_free(&msr);
        benchmark::DoNotOptimize(sink.out.data());
    }
    check_decodes(sink, x, b100 ? "libmseed with blockette 100" : "libmseed", kind);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(x.size()));
    state.counters["bytes_per_sample"] = static_cast<double>(sink.used) / static_cast<double>(x.size());
}

} // namespace

BENCHMARK_CAPTURE(BM_Ours, sine16e6, kSine)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Libmseed, sine16e6_b100, kSine, true)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Libmseed, sine16e6, kSine, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Ours, noise24, kNoise24)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Libmseed, noise24_b100, kNoise24, true)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Libmseed, noise24, kNoise24, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Ours, smallwalk, kSmallWalk)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Libmseed, smallwalk_b100, kSmallWalk, true)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Libmseed, smallwalk, kSmallWalk, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCH_RATIO("encode, sine 16e6 (msr_pack, blockette 100)", "BM_Ours/sine16e6", "BM_Libmseed/sine16e6_b100");
BENCH_RATIO("encode, sine 16e6 (msr_pack)", "BM_Ours/sine16e6", "BM_Libmseed/sine16e6");
BENCH_RATIO("encode, 24-bit noise (msr_pack, blockette 100)", "BM_Ours/noise24", "BM_Libmseed/noise24_b100");
BENCH_RATIO("encode, 24-bit noise (msr_pack)", "BM_Ours/noise24", "BM_Libmseed/noise24");
BENCH_RATIO("encode, small walk (msr_pack, blockette 100)", "BM_Ours/smallwalk", "BM_Libmseed/smallwalk_b100");
BENCH_RATIO("encode, small walk (msr_pack)", "BM_Ours/smallwalk", "BM_Libmseed/smallwalk");
