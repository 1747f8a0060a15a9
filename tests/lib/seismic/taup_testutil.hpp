// Shared helpers of the travel-time tests: the generated tables, held log messages and
// scratch directories.
#ifndef VORN_TAUP_TESTUTIL_HPP
#define VORN_TAUP_TESTUTIL_HPP

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "elog.h"
#include "tt.h"
#include "tt_internal.hpp"

namespace taup_test {

// Path (without suffix) of a table the build generated from tools/ttgen/models.
inline std::string table(const std::string &model)
{
    return std::string(VORN_TEST_ROOT) + "/../ttgen/" + model;
}

// Path (without suffix) of the table of a real Earth model in the staged product root.
inline std::string real_table(const std::string &model)
{
    return std::string(VORN_TEST_ROOT) + "/data/tables/taup_ttimes/" + model;
}

// Loads the table at path (without suffix) with the phases selected.
inline void load_path(const std::string &path, const char *phases = "all")
{
    int unit = 0;
    tabin_(&unit, path.c_str());
    std::string p = phases;
    p.resize(8, ' ');
    int n = 1, flags[3] = {0, 0, 0};
    brnset_(&n, p.c_str(), flags, 8);
}

// The messages the log holds, as printed.
inline std::vector<std::string> held()
{
    char **msgs;
    int *counts, limit, count, wrapped;
    get_register(&msgs, &counts, &limit, &count, &wrapped);
    return std::vector<std::string>(msgs, msgs + count);
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

// Scratch directories, removed when the process that made them ends (not a death test's
// child, which shares them).
struct Scratch {
    pid_t owner = getpid();
    std::vector<std::string> dirs;
    ~Scratch()
    {
        if (getpid() != owner) return;
        for (const std::string &d : dirs)
            nftw(d.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
                 FTW_DEPTH | FTW_PHYS);
    }
};

inline std::string scratch_dir()
{
    static Scratch scratch;
    char tmpl[] = "/tmp/taup_test.XXXXXX";
    char *d = mkdtemp(tmpl);
    if (!d) return "/nonexistent";
    scratch.dirs.push_back(d);
    return d;
}

// Copies the generated table of model to dir/name.{hed,tbl}; returns dir/name.
inline std::string copy_table(const std::string &model, const std::string &dir,
                              const std::string &name)
{
    for (const char *sfx : {".hed", ".tbl"})
        write_file(dir + "/" + name + sfx, read_file(table(model) + sfx));
    return dir + "/" + name;
}

struct Arr {
    std::string name;
    float tt, dtdd, dtdh, dddp;
};

// trtm_ at delta (degrees) with the limit max.
inline std::vector<Arr> trtm(float delta, int max = 60)
{
    int n = 0;
    float tt[60], dd[60], dh[60], dp[60];
    char names[60][16];
    trtm_(&delta, &max, &n, tt, dd, dh, dp, &names[0][0], 16);
    std::vector<Arr> out;
    for (int i = 0; i < n; i++) {
        std::string s(names[i], 16);
        s = s.substr(0, s.find(' '));
        out.push_back({s, tt[i], dd[i], dh[i], dp[i]});
    }
    return out;
}

inline void depth(float h)
{
    float usrc[2];
    depset_(&h, usrc);
}

inline void load(const std::string &model, const char *phases = "all") { load_path(table(model), phases); }

struct Arrival {
    std::string name;
    double time, dtdd;
};

// Arrivals at delta (degrees) from a source at depth (km) in a real model's table, with one
// selection of phases (a name or keyword). Loaded again when the model or the selection
// changes, since loading drops the set-up of the branches selected before.
inline std::vector<Arrival> arrivals(const std::string &model, double depth_km, double delta,
                                     const std::string &phases = "all")
{
    static std::string loaded, selected;
    if (loaded != model || selected != phases) {
        load_path(real_table(model), phases.c_str());
        loaded = model;
        selected = phases;
    }
    depth((float)depth_km);
    std::vector<Arrival> out;
    for (const Arr &a : trtm((float)delta)) out.push_back({a.name, a.tt, a.dtdd});
    return out;
}

}  // namespace taup_test

#endif
