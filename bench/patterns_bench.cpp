// libs: utility
// Pattern matching of station and channel names against std::regex, glob of a large
// directory, and data-file lookups.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <glob.h>
#include <unistd.h>

#include "bench_support.hpp"
#include "stock.h"

namespace fs = std::filesystem;

namespace {

// 1e6 names as they stand in sta and chan fields.
const std::vector<std::string> &subjects()
{
    // The list is built once, on the first call, and then shared. Callers fetch it before their
    // timed loop, so its cost is never measured. The fixed seed gives both matchers the same names
    // in each run.
    static std::vector<std::string> s = [] {
        std::vector<std::string> v;
        std::mt19937 rng(7);
        const char *chans[] = {"BHZ", "BHN", "BHE", "HHZ", "HHN", "HHE", "LHZ", "SHZ", "BH1", "EHZ"};
        const char *stas[] = {"AAK", "ANMO", "BFO", "COLA", "KONO", "MAJO", "PFO", "TLY", "WRAB", "ZAK"};
        for (int i = 0; i < 1000000; i++) {
            // Odd indices give a channel code and even ones a station code, so exactly half of the
            // million names are of each kind.
            if (i % 2)
                v.emplace_back(chans[rng() % 10]);
            else
                v.emplace_back(stas[rng() % 10]);
        }
        return v;
    }();
    return s;
}

// The benchmark argument is an index into this array, and the ratio titles at the end of the file
// spell out each pattern by that index. Reordering or adding entries means changing those titles
// and the DenseRange bounds too.
const char *kPatterns[] = {"BH.", "^A.K$", "BH|HH", "[BH]H[ZNE]", "^(A|K)[A-Z]+O$"};

void BM_VornCompileMatch(benchmark::State &state)
{
    const char *pattern = kPatterns[state.range(0)];
    const auto &subj = subjects();
    size_t hits = 0;
    for (auto _ : state) {
        // Compilation stands inside the timed loop: one iteration is one compile plus a million
        // matches, so compile time is nearly lost here and is measured separately in
        // BM_VornCompile.
        Regexp *r = vorn_regcomp(pattern);
        for (const std::string &s : subj)
            hits += static_cast<size_t>(vorn_regexec(r, s.c_str()));
        std::free(r);
    }
    // Using the hit count keeps the compiler from dropping the matching loop. It adds up over all
    // iterations, so it is not the number of matches in one pass.
    benchmark::DoNotOptimize(hits);
    state.SetLabel(pattern);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * subj.size()));
}

void BM_StdRegexCompileMatch(benchmark::State &state)
{
    const char *pattern = kPatterns[state.range(0)];
    const auto &subj = subjects();
    size_t hits = 0;
    for (auto _ : state) {
        // The pattern is used with regex_search, which accepts a match anywhere in the name; only
        // ^ and $ tie it to the ends. regex_match would demand the whole name and do different
        // work.
        std::regex re(pattern, std::regex::ECMAScript);
        for (const std::string &s : subj)
            hits += std::regex_search(s, re) ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
    state.SetLabel(pattern);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * subj.size()));
}

void BM_VornCompile(benchmark::State &state)
{
    for (auto _ : state)
        for (const char *p : kPatterns)
            std::free(vorn_regcomp(p));
    // An iteration compiles all five patterns, so the item rate is per pattern while the reported
    // time is per set of five.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * std::size(kPatterns)));
}

void BM_StdRegexCompile(benchmark::State &state)
{
    for (auto _ : state)
        for (const char *p : kPatterns) {
            std::regex re(p, std::regex::ECMAScript);
            benchmark::DoNotOptimize(re);
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * std::size(kPatterns)));
}

struct BigDir {
    std::string path;
    BigDir()
    {
        char templ[] = "/tmp/patterns_benchXXXXXX";
        path = mkdtemp(templ);
        // Even numbers become .idx and odd ones .w: wf100000.idx, wf100001.w and so on. The
        // pattern wf*.w therefore matches 5,000 of the 10,000 empty files.
        for (int i = 0; i < 10000; i++)
            std::ofstream(path + "/wf" + std::to_string(100000 + i) + (i % 2 ? ".w" : ".idx"));
    }
    ~BigDir() { fs::remove_all(path); }
};

BigDir &big_dir()
{
    static BigDir d;
    return d;
}

void BM_VornGlob(benchmark::State &state)
{
    std::string pattern = big_dir().path + (state.range(0) ? "/wf*.w" : "/*");
    size_t n = 0;
    for (auto _ : state) {
        char **v = vorn_glob(pattern.c_str());
        // The result is walked as an array ended by a null pointer; each string is freed, then the
        // array itself. The test of p lets a null result count as no matches.
        for (char **p = v; p && *p; p++, n++)
            std::free(*p);
        std::free(v);
    }
    benchmark::DoNotOptimize(n);
    state.SetLabel(state.range(0) ? "wf*.w of 1e4" : "* of 1e4");
}

void BM_Glob3(benchmark::State &state)
{
    std::string pattern = big_dir().path + (state.range(0) ? "/wf*.w" : "/*");
    for (auto _ : state) {
        glob_t g{};
        // Without GLOB_NOSORT, glob also sorts the paths, and that is part of its measured time.
        glob(pattern.c_str(), GLOB_BRACE | GLOB_TILDE, nullptr, &g);
        benchmark::DoNotOptimize(g.gl_pathc);
        globfree(&g);
    }
    state.SetLabel(state.range(0) ? "wf*.w of 1e4" : "* of 1e4");
}

// A search tree in which ak135.hed exists only in d3, the last directory of BENCH_PATH, and
// iasp91.hed only under the root's data directory, so the two lookups end at different places.
struct DataRoot {
    std::string path;
    DataRoot()
    {
        char templ[] = "/tmp/patterns_rootXXXXXX";
        path = mkdtemp(templ);
        fs::create_directories(path + "/root/data/tables");
        fs::create_directories(path + "/d1");
        fs::create_directories(path + "/d2");
        fs::create_directories(path + "/d3/tables");
        std::ofstream(path + "/root/data/tables/iasp91.hed");
        std::ofstream(path + "/d3/tables/ak135.hed");
        setenv("VORN", (path + "/root").c_str(), 1);
        setenv("BENCH_PATH", (path + "/d1:" + path + "/d2:" + path + "/d3").c_str(), 1);
    }
    ~DataRoot() { fs::remove_all(path); }
};

void BM_Datafile(benchmark::State &state)
{
    // Being static, the tree and both environment variables are set up before the first timed
    // lookup and kept for the second argument.
    static DataRoot root;
    const char *file = state.range(0) ? "tables/iasp91.hed" : "tables/ak135.hed";
    for (auto _ : state) {
        char *f = datafile("BENCH_PATH", file);
        benchmark::DoNotOptimize(f);
        std::free(f);
    }
    state.SetLabel(state.range(0) ? "3 directories, then the root" : "found in the 3rd directory");
}

} // namespace

BENCHMARK(BM_VornCompileMatch)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdRegexCompileMatch)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VornCompile);
BENCHMARK(BM_StdRegexCompile);
BENCHMARK(BM_VornGlob)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Glob3)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Datafile)->Arg(0)->Arg(1);

BENCH_RATIO("compile and match BH. (std::regex)", "BM_VornCompileMatch/0", "BM_StdRegexCompileMatch/0");
BENCH_RATIO("compile and match ^A.K$ (std::regex)", "BM_VornCompileMatch/1", "BM_StdRegexCompileMatch/1");
BENCH_RATIO("compile and match BH|HH (std::regex)", "BM_VornCompileMatch/2", "BM_StdRegexCompileMatch/2");
BENCH_RATIO("compile and match [BH]H[ZNE] (std::regex)", "BM_VornCompileMatch/3", "BM_StdRegexCompileMatch/3");
BENCH_RATIO("compile and match ^(A|K)[A-Z]+O$ (std::regex)", "BM_VornCompileMatch/4", "BM_StdRegexCompileMatch/4");
BENCH_RATIO("compile 5 patterns (std::regex)", "BM_VornCompile", "BM_StdRegexCompile");
BENCH_RATIO("glob * of 1e4 files (glob(3))", "BM_VornGlob/0", "BM_Glob3/0");
BENCH_RATIO("glob wf*.w of 1e4 files (glob(3))", "BM_VornGlob/1", "BM_Glob3/1");
BENCH_NO_PEER("BM_Datafile: data-file lookups along a search path");
