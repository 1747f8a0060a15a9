// libs: coords utility
// Time parsing and formatting throughput: 1e6 str2epoch parses of mixed forms and of
// ISO strings, 1e6 epoch2str and strtime formats, 1e6 e2h splits, and 1e4 zone-qualified
// parses and formats (each switches TZ twice).
#include "bench_support.hpp"
#include "coords.h"
#include "elog.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kMillion = 1000000;
constexpr int kZoneCalls = 10000;

std::vector<double> instants(int n)
{
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> u(0.0, 4102444800.0); // 1970 .. 2100
    std::vector<double> v(n);
    for (auto &t : v)
        t = std::floor(u(rng) * 1000.0) / 1000.0;
    return v;
}

const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The same instants written in six of the accepted forms, in turn.
const std::vector<std::string> &mixed_texts()
{
    static std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        const auto ts = instants(kMillion);
        out.reserve(ts.size());
        char buf[96];
        for (size_t i = 0; i < ts.size(); ++i) {
            int y, doy, h, m, mo, d;
            double s;
            e2h(ts[i], &y, &doy, &h, &m, &s);
            doy2mday(doy, y, &mo, &d);
            switch (i % 6) {
            case 0:
                snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%06.3f", y, mo, d, h, m, s);
                break;
            case 1:
                snprintf(buf, sizeof buf, "%04d%03d:%02d:%02d:%06.3f", y, doy, h, m, s);
                break;
            case 2:
                snprintf(buf, sizeof buf, "%d/%d/%04d %d:%02d:%06.3f", mo, d, y, h, m, s);
                break;
            case 3:
                snprintf(buf, sizeof buf, "%s %d, %04d %02d:%02d:%06.3f", kMonths[mo - 1], d, y,
                         h, m, s);
                break;
            case 4:
                snprintf(buf, sizeof buf, "%04d-%03d %02d:%02d:%06.3f", y, doy, h, m, s);
                break;
            default:
                snprintf(buf, sizeof buf, "%.3f", ts[i]);
                break;
            }
            out.emplace_back(buf);
        }
        return out;
    }();
    return texts;
}

const std::vector<std::string> &iso_texts()
{
    static std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        for (double t : instants(kMillion)) {
            char *s = epoch2str(t, "%Y-%m-%d %H:%M:%S.%s");
            out.emplace_back(s);
            free(s);
        }
        return out;
    }();
    return texts;
}

void BM_str2epoch_mixed_1e6(benchmark::State &state)
{
    const auto &texts = mixed_texts();
    for (auto _ : state) {
        double sum = 0;
        for (const auto &t : texts)
            sum += str2epoch(t.c_str());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(texts.size()));
}
BENCHMARK(BM_str2epoch_mixed_1e6)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_str2epoch_iso_1e6(benchmark::State &state)
{
    const auto &texts = iso_texts();
    for (auto _ : state) {
        double sum = 0;
        for (const auto &t : texts)
            sum += str2epoch(t.c_str());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(texts.size()));
}
BENCHMARK(BM_str2epoch_iso_1e6)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_epoch2str_1e6(benchmark::State &state)
{
    const auto ts = instants(kMillion);
    for (auto _ : state) {
        size_t n = 0;
        for (double t : ts) {
            char *s = epoch2str(t, "%Y-%m-%d %H:%M:%S.%s");
            n += s[0];
            free(s);
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(ts.size()));
}
BENCHMARK(BM_epoch2str_1e6)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_strtime_1e6(benchmark::State &state)
{
    const auto ts = instants(kMillion);
    for (auto _ : state) {
        size_t n = 0;
        for (double t : ts) {
            char *s = strtime(t);
            n += s[0];
            free(s);
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(ts.size()));
}
BENCHMARK(BM_strtime_1e6)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_e2h_1e6(benchmark::State &state)
{
    const auto ts = instants(kMillion);
    for (auto _ : state) {
        long sum = 0;
        for (double t : ts) {
            int y, doy, h, m;
            double s;
            e2h(t, &y, &doy, &h, &m, &s);
            sum += y + doy + h + m;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(ts.size()));
}
BENCHMARK(BM_e2h_1e6)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_str2epoch_zone_1e4(benchmark::State &state)
{
    const char *zones[] = {"America/New_York", "US/Pacific", "Asia/Kolkata", "Europe/Berlin"};
    std::vector<std::string> texts;
    const auto &iso = iso_texts();
    for (int i = 0; i < kZoneCalls; ++i)
        texts.push_back(iso[size_t(i)] + " " + zones[i % 4]);
    for (auto _ : state) {
        double sum = 0;
        for (const auto &t : texts)
            sum += str2epoch(t.c_str());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(texts.size()));
}
BENCHMARK(BM_str2epoch_zone_1e4)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_zepoch2str_zone_1e4(benchmark::State &state)
{
    const char *zones[] = {"America/New_York", "US/Pacific", "Asia/Kolkata", "Europe/Berlin"};
    const auto ts = instants(kZoneCalls);
    for (auto _ : state) {
        size_t n = 0;
        for (int i = 0; i < kZoneCalls; ++i) {
            char *s = zepoch2str(ts[size_t(i)], "%Y-%m-%d %H:%M:%S.%s %z", zones[i % 4]);
            n += s[0];
            free(s);
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * kZoneCalls);
}
BENCHMARK(BM_zepoch2str_zone_1e4)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCH_NO_PEER("time parsing and formatting: absolute figures");
