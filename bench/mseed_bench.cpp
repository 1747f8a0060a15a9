// libs: trace coords utility mseed
// Steim-1 and Steim-2 decoding of 100 MB of 4096-byte records, against libmseed's msr_unpack on
// the same bytes (samples per second), and a day of 100 sps read through trgetSEEDwf.
#include <benchmark/benchmark.h>
#include <libmseed.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "elog.h"
#include "tr.h"
#include "trace/seed_internal.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kReclen = 4096;
constexpr size_t kVolumeBytes = 100u << 20;
const double kStart = 1262347200.0;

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
    for (size_t i = 0; i < n; ++i, phase += 1.0) {
        double v = 800 * std::sin(phase * 0.013) + 300 * std::sin(phase * 0.21) + noise(rng) +
                   (rng() % 5000 == 0 ? 20000.0 : 0.0);
        x[i] = static_cast<std::int32_t>(std::lround(v));
    }
    return x;
}

// Records of one encoding packed by libmseed until max_bytes; one segment.
Bytes pack(int encoding, size_t max_bytes, long *nsamples)
{
    std::mt19937 rng(42);
    double phase = 0;
    Bytes out;
    out.reserve(max_bytes + (1u << 20));
    hptime_t start = static_cast<hptime_t>(kStart) * HPTMODULUS;
    *nsamples = 0;
    while (out.size() < max_bytes) {
        std::vector<std::int32_t> x = signal(1 << 20, rng, phase);
        MSRecord *msr = msr_init(nullptr);
        std::strcpy(msr->network, "XX");
        std::strcpy(msr->station, "BENCH");
        std::strcpy(msr->channel, "HHZ");
        msr->dataquality = 'D';
        msr->starttime = start;
        msr->samprate = 100.0;
        msr->reclen = kReclen;
        msr->encoding = static_cast<std::int8_t>(encoding);
        msr->byteorder = 1;
        msr->datasamples = x.data();
        msr->numsamples = static_cast<std::int64_t>(x.size());
        msr->sampletype = 'i';
        std::int64_t packed = 0;
        msr_pack(msr, collect, &out, &packed, 1, 0);
        msr->datasamples = nullptr;
        msr_free(&msr);
        *nsamples += packed;
        start += static_cast<hptime_t>(x.size()) * HPTMODULUS / 100;
    }
    out.resize(out.size() / kReclen * kReclen);
    return out;
}

struct Volume {
    Bytes bytes;
    long nsamples = 0;
};

const Volume &volume(int encoding)
{
    static Volume s1, s2;
    Volume &v = encoding == DE_STEIM1 ? s1 : s2;
    if (v.bytes.empty())
        v.bytes = pack(encoding, kVolumeBytes, &v.nsamples);
    return v;
}

void BM_Ours(benchmark::State &state, int encoding)
{
    const Volume &v = volume(encoding);
    Steim *conf = newsteim();
    long samples = 0;
    std::int64_t checksum = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < v.bytes.size(); at += kReclen) {
            conf->record = const_cast<unsigned char *>(v.bytes.data() + at);
            conf->avail = static_cast<long>(v.bytes.size() - at);
            conf->record_length = kReclen;
            int *s = nullptr, n = 0;
            if (parse_seed_data_header(conf) != 0 || usteim(conf, &s, &n) != 0) {
                state.SkipWithError("decoding failed");
                break;
            }
            checksum += s[n - 1];
            samples += n;
        }
    }
    benchmark::DoNotOptimize(checksum);
    conf->record = nullptr;
    freesteim(conf);
    state.SetItemsProcessed(samples);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(v.bytes.size()));
}

void BM_Libmseed(benchmark::State &state, int encoding)
{
    const Volume &v = volume(encoding);
    MSRecord *msr = nullptr;
    long samples = 0;
    std::int64_t checksum = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < v.bytes.size(); at += kReclen) {
            if (msr_unpack(reinterpret_cast<char *>(const_cast<unsigned char *>(v.bytes.data() + at)), kReclen, &msr, 1,
                           0) != MS_NOERROR) {
                state.SkipWithError("msr_unpack failed");
                break;
            }
            checksum += static_cast<const std::int32_t *>(msr->datasamples)[msr->numsamples - 1];
            samples += static_cast<long>(msr->numsamples);
        }
    }
    benchmark::DoNotOptimize(checksum);
    msr_free(&msr);
    state.SetItemsProcessed(samples);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(v.bytes.size()));
}

// A day of 100 sps Steim-2 (8.64 million samples) read as one window into floats.
void BM_TrgetSEEDwfDay(benchmark::State &state)
{
    static Bytes day;
    static long n = 0;
    if (day.empty()) {
        std::mt19937 rng(7);
        double phase = 0;
        std::vector<std::int32_t> x = signal(8640000, rng, phase);
        MSRecord *msr = msr_init(nullptr);
        std::strcpy(msr->network, "XX");
        std::strcpy(msr->station, "BENCH");
        std::strcpy(msr->channel, "HHZ");
        msr->dataquality = 'D';
        msr->starttime = static_cast<hptime_t>(kStart) * HPTMODULUS;
        msr->samprate = 100.0;
        msr->reclen = kReclen;
        msr->encoding = DE_STEIM2;
        msr->byteorder = 1;
        msr->datasamples = x.data();
        msr->numsamples = static_cast<std::int64_t>(x.size());
        msr->sampletype = 'i';
        std::int64_t packed = 0;
        msr_pack(msr, collect, &day, &packed, 1, 0);
        msr->datasamples = nullptr;
        msr_free(&msr);
        n = static_cast<long>(packed);
    }
    std::vector<float> out(static_cast<size_t>(n));
    for (auto _ : state) {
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

BENCHMARK_CAPTURE(BM_Ours, steim2, DE_STEIM2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libmseed, steim2, DE_STEIM2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, steim1, DE_STEIM1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libmseed, steim1, DE_STEIM1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrgetSEEDwfDay)->Unit(benchmark::kMillisecond);
