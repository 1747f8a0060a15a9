// libs: trace coords utility mseed
// Steim-1 and Steim-2 decoding of 100 MB of 512-byte and of 4096-byte records, against
// libmseed's msr_unpack on the same bytes, and a day of 100 sps read through trgetSEEDwf.
// Before the clock runs, every decoded sample of every record is checked against libmseed's;
// inside it both sides add up every sample they decode, and the sums must agree.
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

// Pack treats this as a floor: 104,857,600 bytes is 204,800 records of 512 bytes or 25,600 of
// 4096, and the last block of samples usually goes past it.
constexpr size_t kVolumeBytes = 100u << 20;
// Epoch seconds with no fraction, so the cast to hptime_t before scaling by HPTMODULUS loses
// nothing.
const double kStart = 1262347200.0;

// The record handler msr_pack calls for each finished record; priv is the Bytes given to msr_pack.
// The bytes are copied because libmseed owns the record buffer and releases it after packing.
void collect(char *record, int reclen, void *priv)
{
    auto *out = static_cast<Bytes *>(priv);
    out->insert(out->end(), record, record + reclen);
}

// Seismic-like counts: a few tones, a slow drift and noise, so that most differences take
// 4 to 10 bits with the occasional wider one.
std::vector<std::int32_t> signal(size_t n, std::mt19937 &rng, double &phase)
{
    std::normal_distribution<double> noise(0.0, 30.0);
    std::vector<std::int32_t> x(n);
    // The caller's phase counts samples and is advanced here, so the next call carries the tones
    // on from where this block stopped instead of jumping at the seam.
    for (size_t i = 0; i < n; ++i, phase += 1.0) {
        double v = 800 * std::sin(phase * 0.013) + 300 * std::sin(phase * 0.21) + noise(rng) +
                   (rng() % 5000 == 0 ? 20000.0 : 0.0);
        x[i] = static_cast<std::int32_t>(std::lround(v));
    }
    return x;
}

// Records of one encoding packed by libmseed until max_bytes; one segment.
Bytes pack(int encoding, int reclen, size_t max_bytes, long *nsamples)
{
    // The fixed seed gives the same samples in each run, so the volumes of different encodings and
    // record lengths are cut from one signal.
    std::mt19937 rng(42);
    double phase = 0;
    Bytes out;
    out.reserve(max_bytes + (1u << 20));
    hptime_t start = static_cast<hptime_t>(kStart) * HPTMODULUS;
    *nsamples = 0;
    // The size is tested only between blocks of 1,048,576 samples. Each block is flushed by
    // msr_pack, so its last record may be part full and none of its samples are left behind.
    while (out.size() < max_bytes) {
        std::vector<std::int32_t> x = signal(1 << 20, rng, phase);
        MSRecord *msr = bench_msr("XX", start, reclen, encoding, x);
        std::int64_t packed = 0;
        msr_pack(msr, collect, &out, &packed, 1, 0);
        // msr_free would also free datasamples, so the pointer is cleared first and the vector x
        // releases its own storage.
        msr->datasamples = nullptr;
        msr_free(&msr);
        *nsamples += packed;
        // Multiplying before dividing keeps the step in exact integer ticks: 1,048,576 samples at
        // 100 sps are 10,485.76 s, which whole seconds would cut short. The next block then starts
        // one sample after the last.
        start += static_cast<hptime_t>(x.size()) * HPTMODULUS / 100;
    }
    // Cuts the volume to a whole number of records, since both decoders step by reclen until the
    // end and would otherwise read past it.
    out.resize(out.size() / static_cast<size_t>(reclen) * static_cast<size_t>(reclen));
    return out;
}

// Records of one length laid back to back. nsamples is the packer's own count, which check_volume
// expects back from the decoders and the benchmarks use for throughput.
struct Volume {
    Bytes bytes;
    long nsamples = 0;
    int reclen = 0;
};

// Decodes every record of v with our decoder, calling use(samples, n) for each.
template <class Use> void ours(Steim *conf, const Volume &v, Use use)
{
    const size_t step = static_cast<size_t>(v.reclen);
    for (size_t at = 0; at < v.bytes.size(); at += step) {
        // The record is decoded in place, so conf points into the volume; callers must detach it
        // before freesteim.
        conf->record = const_cast<unsigned char *>(v.bytes.data() + at);
        conf->avail = static_cast<long>(v.bytes.size() - at);
        conf->record_length = v.reclen;
        int *s = nullptr, n = 0;
        if (parse_seed_data_header(conf) != 0 || usteim(conf, &s, &n) != 0)
            bench::fail("mseed_bench: our decoder failed on the record at byte %zu", at);
        use(s, n);
    }
}

template <class Use> void libmseed(MSRecord **msr, const Volume &v, Use use)
{
    const size_t step = static_cast<size_t>(v.reclen);
    for (size_t at = 0; at < v.bytes.size(); at += step) {
        // The first call allocates the MSRecord through msr and later calls reuse it, so the
        // samples handed to use last only until the next record and the caller frees msr once at
        // the end.
        if (msr_unpack(reinterpret_cast<char *>(const_cast<unsigned char *>(v.bytes.data() + at)), v.reclen, msr, 1,
                       0) != MS_NOERROR)
            bench::fail("mseed_bench: msr_unpack failed on the record at byte %zu", at);
        use(static_cast<const std::int32_t *>((*msr)->datasamples), static_cast<int>((*msr)->numsamples));
    }
}

// The sum of every sample, as both timed loops compute it.
std::int64_t sum_of(const std::int32_t *s, int n)
{
    // The total needs 64 bits: 1,048,576 samples averaging 2,048 already reach 2^31.
    std::int64_t t = 0;
    for (int i = 0; i < n; ++i)
        t += s[i];
    return t;
}

// Every sample of every record decoded by both sides, compared one by one.
void check_volume(const Volume &v)
{
    std::vector<std::int32_t> theirs;
    theirs.reserve(static_cast<size_t>(v.nsamples));
    MSRecord *msr = nullptr;
    libmseed(&msr, v, [&](const std::int32_t *s, int n) { theirs.insert(theirs.end(), s, s + n); });
    msr_free(&msr);
    if (static_cast<long>(theirs.size()) != v.nsamples)
        bench::fail("mseed_bench: libmseed decoded %zu samples, packed %ld", theirs.size(), v.nsamples);
    Steim *conf = newsteim();
    // Counts across records, so a sample lost or added in one record shows up as a mismatch in the
    // next.
    size_t at = 0;
    ours(conf, v, [&](const int *s, int n) {
        // Checked before comparing, so theirs is not indexed past its end; too few samples are
        // caught by the total below.
        if (at + static_cast<size_t>(n) > theirs.size())
            bench::fail("mseed_bench: our decoder gave more samples than libmseed");
        for (int i = 0; i < n; ++i, ++at)
            if (s[i] != theirs[at])
                bench::fail("mseed_bench: sample %zu is %d, libmseed says %d", at, s[i], theirs[at]);
    });
    conf->record = nullptr;
    freesteim(conf);
    if (at != theirs.size())
        bench::fail("mseed_bench: our decoder gave %zu samples, libmseed %zu", at, theirs.size());
}

const Volume &volume(int encoding, int reclen)
{
    // Built and checked on first request, then kept until exit, so both sides decode the same
    // bytes. Any length but 512 takes the second slot, so a third length needs a larger array.
    static Volume v[2][2];
    Volume &x = v[encoding == DE_STEIM1 ? 0 : 1][reclen == 512 ? 0 : 1];
    if (x.bytes.empty()) {
        x.reclen = reclen;
        x.bytes = pack(encoding, reclen, kVolumeBytes, &x.nsamples);
        check_volume(x);
    }
    return x;
}

const char *side_name(int encoding, int reclen)
{
    // Static storage keeps the returned name valid after the call. Both sides build the same text,
    // which pairs their sums in bench::agree.
    static char names[2][2][32];
    char *n = names[encoding == DE_STEIM1 ? 0 : 1][reclen == 512 ? 0 : 1];
    std::snprintf(n, 32, "steim%d reclen %d", encoding == DE_STEIM1 ? 1 : 2, reclen);
    return n;
}

void BM_Ours(benchmark::State &state, int encoding, int reclen)
{
    // Fetched before the loop, so packing and checking the volume stay off the clock.
    const Volume &v = volume(encoding, reclen);
    Steim *conf = newsteim();
    std::int64_t sum = 0;
    for (auto _ : state) {
        // Reset per pass, so the digest covers one pass and does not depend on how many iterations
        // each side ran.
        sum = 0;
        ours(conf, v, [&](const int *s, int n) { sum += sum_of(s, n); });
        benchmark::DoNotOptimize(sum);
    }
    bench::Digest d;
    d.add(sum);
    bench::agree(side_name(encoding, reclen), d);
    conf->record = nullptr;
    freesteim(conf);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * v.nsamples);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(v.bytes.size()));
}

void BM_Libmseed(benchmark::State &state, int encoding, int reclen)
{
    const Volume &v = volume(encoding, reclen);
    MSRecord *msr = nullptr;
    std::int64_t sum = 0;
    for (auto _ : state) {
        sum = 0;
        libmseed(&msr, v, [&](const std::int32_t *s, int n) { sum += sum_of(s, n); });
        benchmark::DoNotOptimize(sum);
    }
    bench::Digest d;
    d.add(sum);
    bench::agree(side_name(encoding, reclen), d);
    msr_free(&msr);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * v.nsamples);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(v.bytes.size()));
}

// A day of 100 sps Steim-2 (8.64 million samples) read as one window into floats.
void BM_TrgetSEEDwfDay(benchmark::State &state)
{
    static Bytes day;
    static long n = 0;
    // The library may call this function several times while choosing an iteration count; the day
    // is packed only once.
    if (day.empty()) {
        std::mt19937 rng(7);
        double phase = 0;
        std::vector<std::int32_t> x = signal(8640000, rng, phase);
        MSRecord *msr = bench_msr("XX", static_cast<hptime_t>(kStart) * HPTMODULUS, 4096, DE_STEIM2, x);
        std::int64_t packed = 0;
        msr_pack(msr, collect, &day, &packed, 1, 0);
        msr->datasamples = nullptr;
        msr_free(&msr);
        n = static_cast<long>(packed);
    }
    std::vector<float> out(static_cast<size_t>(n));
    for (auto _ : state) {
        // The window starts at the time the records were packed with and asks for all n samples,
        // the size of out.
        int rc = trgetSEEDwf(reinterpret_cast<const char *>(day.data()), static_cast<long>(day.size()), 100.0,
                             static_cast<int>(n), kStart, kStart, 0, static_cast<int>(n), out.data());
        if (rc != 0) {
            state.SkipWithError("trgetSEEDwf failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}

} // namespace

// Registers both sides and their ratio from one pair of arguments. DECODE(2, 512) makes
// BM_Ours/steim2_512 and BM_Libmseed/steim2_512; the ratio finds them by these strings, so the
// capture names and the strings must change together.
#define DECODE(enc, rec)                                                                                  \
    BENCHMARK_CAPTURE(BM_Ours, steim##enc##_##rec, DE_STEIM##enc, rec)                                    \
        ->Unit(benchmark::kMillisecond)                                                                   \
        ->MinWarmUpTime(0.2);                                                                             \
    BENCHMARK_CAPTURE(BM_Libmseed, steim##enc##_##rec, DE_STEIM##enc, rec)                                \
        ->Unit(benchmark::kMillisecond)                                                                   \
        ->MinWarmUpTime(0.2);                                                                             \
    BENCH_RATIO("Steim-" #enc " decode, " #rec "-byte records (libmseed)", "BM_Ours/steim" #enc "_" #rec, \
                "BM_Libmseed/steim" #enc "_" #rec)

DECODE(2, 512);
DECODE(2, 4096);
DECODE(1, 512);
DECODE(1, 4096);
BENCHMARK(BM_TrgetSEEDwfDay)->Unit(benchmark::kMillisecond);
BENCH_NO_PEER("BM_TrgetSEEDwfDay: a day read through trgetSEEDwf, the decode above in its program setting");
