// libs: utility
// pfread of a generated 10 MB parameter file shaped like a travel-time grid: a few settings,
// arrays of model parameters and one long &Tbl{ of numeric rows. Reports the read rate and the
// peak memory of one read (measured in a child process) as a multiple of the file size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.hpp"
#include "pf.h"

namespace {

constexpr size_t kTarget = 10u << 20;

struct TempFile {
    std::string path;
    ~TempFile() { unlink(path.c_str()); }
};

const std::string &grid_file()
{
    static const TempFile file{[] {
        char templ[] = "/tmp/pf_benchXXXXXX.pf";
        int fd = mkstemps(templ, 3);
        FILE *fp = fdopen(fd, "w");
        std::fputs("# travel-time grid\nmodel iasp91\nphase P\nunits seconds\n"
                   "depths &Tbl{\n0\n10\n35\n100\n200\n}\n", fp);
        std::fputs("source &Arr{\n    lat 64.8\n    lon -147.7\n    note \"generated\" \\# grid\n}\n", fp);
        std::fputs("grid &Tbl{\n", fp);
        long size = std::ftell(fp);
        unsigned row = 0;
        char line[160];
        while (static_cast<size_t>(size) < kTarget - 16) {
            double d = (row % 1800) * 0.1, z = (row / 1800) * 5.0;
            int n = std::snprintf(line, sizeof line, "    %8.3f %7.2f %10.4f %10.4f %9.6f %9.6f\n", d, z,
                                  d * 13.7 + z * 0.11, d * 23.9 + z * 0.19, 0.0731 - d * 1e-5, 0.1302 - z * 1e-6);
            std::fwrite(line, 1, static_cast<size_t>(n), fp);
            size += n;
            ++row;
        }
        std::fputs("}\n", fp);
        std::fclose(fp);
        return std::string(templ);
    }()};
    return file.path;
}

long file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// Peak resident memory (kB) of a child that runs f.
template <class F>
long child_peak_kb(F f)
{
    pid_t pid = fork();
    if (pid == 0) {
        f();
        _exit(0);
    }
    int status;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    return ru.ru_maxrss;
}

void BM_pfread_10MB(benchmark::State &state)
{
    const std::string &path = grid_file();
    setenv("PFPATH", "/nonexistent", 1);
    int entries = 0;
    for (auto _ : state) {
        Pf *pf = nullptr;
        int r = pfread(path.c_str(), &pf);
        state.PauseTiming();
        if (r != 0)
            state.SkipWithError("pfread failed");
        Pf *grid = nullptr;
        if (pfresolve(pf, "grid", 0, &grid) == 0)
            entries = pfmaxtbl(grid);
        pffree(pf);
        state.ResumeTiming();
    }
    long size = file_size(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    state.counters["file_MB"] = static_cast<double>(size) / (1 << 20);
    state.counters["grid_rows"] = entries;

    long base = child_peak_kb([] {});
    long peak = child_peak_kb([&path] {
        Pf *pf = nullptr;
        pfread(path.c_str(), &pf);
    });
    state.counters["peak_MB"] = static_cast<double>(peak - base) / 1024;
    state.counters["peak_x_file"] = static_cast<double>(peak - base) * 1024 / static_cast<double>(size);
}
BENCHMARK(BM_pfread_10MB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCH_NO_PEER("parameter file reading: absolute rate and peak memory");
