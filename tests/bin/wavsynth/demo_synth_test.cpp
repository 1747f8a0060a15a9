// The demo database's synthetic waveforms: the rows committed in demo/db are those the build's
// wavsynth wrote from tools/demodb/synth.args, and the files it wrote, staged next to a copy
// of demo/db, read back as the generator's samples.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db.h"
#include "lib/trace/trace_fixture.h"
#include "testutil.hpp"
#include "tr.h"
#include "wavsynth.h"

namespace fs = std::filesystem;
using vorn_test::logged;
using vorn_test::TempDir;

namespace {

// Checks the demo database against the wavsynth of this build in two steps. First the committed
// wfdisc rows are compared, field by field as text, with those the build wrote; then the waveform
// files are read through the committed rows and compared with samples generated afresh in memory.
// Both steps rest on order: line i of synth.args, row i of the build and row 3 + i of the demo
// database describe the same waveform.
const std::string kArgs = std::string(VORN_SOURCE_DIR) + "/tools/demodb/synth.args";
const std::string kBuilt = VORN_DEMO_BUILD;
constexpr int kFirstSynthetic = 3; // after the three COLA rows

// The command lines of synth.args, split into words as a shell would (double quotes only).
std::vector<std::vector<std::string>> command_lines()
{
    std::vector<std::vector<std::string>> out;
    std::ifstream in(kArgs);
    std::string line;
    while (std::getline(in, line)) {
        const size_t a = line.find_first_not_of(" \t");
        if (a == std::string::npos || line[a] == '#')
            continue;
        // The program's name takes the place of argv[0], so the words can go to wavsynth_argv() as
        // they are.
        std::vector<std::string> words{"wavsynth"};
        std::string w;
        // The second flag records that a word has begun, even an empty one: "" gives an empty
        // word, while a run of blanks gives none. For example, -t "2010-058 06:50:00" becomes two
        // words, the blank inside the quotes being kept.
        bool quoted = false, any = false;
        for (char c : line) {
            if (c == '"') {
                quoted = !quoted;
                any = true;
            } else if (!quoted && (c == ' ' || c == '\t')) {
                if (any)
                    words.push_back(w);
                w.clear();
                any = false;
            } else {
                w += c;
                any = true;
            }
        }
        // The last word has no blank after it to end it, so it is added here.
        if (any)
            words.push_back(w);
        out.push_back(words);
    }
    return out;
}

Dbptr wfdisc_of(const std::string &path)
{
    Dbptr db;
    EXPECT_EQ(dbopen(path.c_str(), "r", &db), 0) << logged();
    return dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
}

int count_of(Dbptr t)
{
    // Selects the table as a whole; the pointer is passed by value, so the caller's record number
    // is untouched.
    t.record = dbALL;
    int n = 0;
    dbquery(t, dbRECORD_COUNT, &n);
    return n;
}

// Takes a field's text whatever its type, so one comparison serves strings, times and numbers
// alike.
std::string cell(Dbptr row, int field)
{
    row.field = field;
    char text[256] = "";
    dbget(row, text);
    return text;
}

} // namespace

TEST(DemoSynth, CommittedRowsAreTheBuildsRows)
{
    const auto lines = command_lines();
    ASSERT_EQ(lines.size(), 3u);
    const Dbptr built = wfdisc_of(kBuilt + "/wavsynth");
    const Dbptr demo = wfdisc_of(std::string(VORN_SOURCE_DIR) + "/demo/db/demo");
    ASSERT_EQ(count_of(built), 3);
    // Six rows in all, the synthetic ones being records 3 to 5; an added or lost row would shift
    // the pairs compared below.
    ASSERT_EQ(count_of(demo), kFirstSynthetic + 3);
    int nfields = 0;
    Dbptr t = built;
    dbquery(t, dbFIELD_COUNT, &nfields);
    ASSERT_EQ(nfields, 20);
    for (int i = 0; i < 3; ++i) {
        Dbptr b = built, c = demo;
        b.record = i;
        c.record = kFirstSynthetic + i;
        for (int f = 0; f < nfields; ++f) {
            Dbptr fb = b;
            fb.field = f;
            char *name = nullptr;
            dbquery(fb, dbFIELD_NAME, &name);
            const std::string field = name != nullptr ? name : "";
            // The ids, day and load date are the demo database's own.
            if (field == "wfid" || field == "jdate" || field == "commid" || field == "lddate")
                continue;
            EXPECT_EQ(cell(c, f), cell(b, f)) << "row " << i << " " << field;
        }
    }
}

TEST(DemoSynth, StagedFilesHoldTheGeneratorsSamples)
{
    // A copy of demo/db with the build's synth/ beside it, as scripts/demo stages it.
    TempDir d;
    for (const auto &e : fs::directory_iterator(std::string(VORN_SOURCE_DIR) + "/demo/db"))
        fs::copy_file(e.path(), d / e.path().filename().string());
    // The committed directory lacks these waveform files, so they come from the build's output.
    fs::copy(kBuilt + "/synth", d / "synth", fs::copy_options::recursive);
    const Dbptr demo = wfdisc_of(d / "demo");
    const auto lines = command_lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        // Labels failures with the line's fifth word, counting the program's name as the first;
        // each line needs at least that many.
        SCOPED_TRACE(lines[i][4]);
        // A new trace database for each line, so that trace 0 below is the one this line has just
        // made.
        trace_test::TraceDb t;
        std::vector<char *> argv;
        for (const std::string &w : lines[i])
            argv.push_back(const_cast<char *>(w.c_str()));
        // The closing null pointer is not an argument, hence the size less one in the call.
        argv.push_back(nullptr);
        ASSERT_EQ(wavsynth_argv(t.tr, static_cast<int>(argv.size()) - 1, argv.data()), 0) << logged();
        Dbptr row = demo;
        row.record = kFirstSynthetic + static_cast<int>(i);
        double t0 = 0, t1 = 0, time = 0, endtime = 0;
        int n = 0;
        dbgetv(row, nullptr, "time", &time, "endtime", &endtime, nullptr);
        float *x = trgetwf(row, nullptr, nullptr, 0, 0.0, 0.0, &t0, &t1, &n, nullptr, nullptr);
        ASSERT_NE(x, nullptr) << logged();
        // A marker apart from null, which must not be read as samples or freed.
        ASSERT_NE(x, TRNOSAMPLES);
        EXPECT_DOUBLE_EQ(t0, time);
        EXPECT_DOUBLE_EQ(t1, endtime);
        // Compares the number of samples and then each value exactly, with no tolerance.
        EXPECT_EQ(std::vector<float>(x, x + n), t.samples(0));
        std::free(x);
    }
}
