// One channel of a station, rotation of orthogonal components, segments, accumulation.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fwgather.h"
#include "gather_fixture.h"
#include "gather_internal.h"

using namespace gather_test;
using trace_test::Seg;
using trace_test::TraceDb;
using vorn::gather::dot;
using vorn::gather::sensor_direction;
using vorn::gather::target_direction;
using vorn_test::take_log;

namespace {

// Degrees to radians, pi/180, so the expected values below are computed apart from the library's
// own conversion.
constexpr double kRad = 0.017453292519943295;

// The offset of a quarter amplitude gives the series a non-zero mean: a = 5 runs from -3.75 to
// 6.25, so a step that dropped the mean would show.
std::vector<float> wave(int n, double f, double a, double phase)
{
    std::vector<float> x;
    for (int i = 0; i < n; i++)
        x.push_back(static_cast<float>(a * std::sin(f * i + phase) + 0.25 * a));
    return x;
}

// Station AAK with orthogonal E, N, Z and their sitechan orientations.
struct Enz : Db {
    // Each component has its own frequency, amplitude and phase, so swapped channels or weights
    // cannot give the same sum.
    std::vector<float> e = wave(200, 0.11, 3.0, 0.3), n = wave(200, 0.07, 5.0, 1.1), z = wave(200, 0.23, 2.0, 2.0);
    Dbptr grouped{}, sorted{};
    // ehang is the azimuth of the E sensor. Anything but 90 takes it out of square with N, which
    // stays at 0.
    explicit Enz(double ehang = 90.0)
    {
        wf("AAK", "BHE", T0, e);
        wf("AAK", "BHN", T0, n);
        wf("AAK", "BHZ", T0, z);
        sitechan("AAK", "BHE", 1, ehang, 90.0);
        sitechan("AAK", "BHN", 2, 0.0, 90.0);
        sitechan("AAK", "BHZ", 3, 0.0, 0.0);
        gather("BH.");
        trace_test::load_gap_table();
    }
    // Overwrites grouped and sorted, and get() reads sorted, so a test changes its input channels
    // by calling this again. It is a separate void function because ASSERT_EQ returns from the
    // enclosing function, which a constructor does not permit; a failure here therefore does not
    // stop the constructor.
    void gather(const char *chan)
    {
        ASSERT_EQ(grdb_sc_loadcss(db, nullptr, "AAK", chan, 0, 0, 0, 0, 2, &grouped, &sorted), 0);
    }
    // getchannel into a new trace database: the segment handle, or an invalid one.
    Dbptr get(const char *chan, const char *rotate, double az, double dip, int *nsegs)
    {
        Dbptr tr = dbinvalid();
        if (getchannel(sorted, nullptr, "AAK", chan, 0, 0, nullptr, 1, rotate, az, dip, 0, nsegs, &tr) != 0)
            return dbinvalid();
        return tr;
    }
};

} // namespace

TEST(Rotation, DirectionsAndOrthogonalityLimit)
{
    // The vector order is east, north, up, with azimuth clockwise from north: 30 degrees gives sin
    // 30 = 0.5 on east and cos 30 on north.
    const auto u = target_direction(30, 0);
    EXPECT_NEAR(u[0], 0.5, 1e-15);
    EXPECT_NEAR(u[1], std::cos(30 * kRad), 1e-15);
    // Dip counts positive downwards from the horizontal, so -90 points straight up. Sensor
    // orientations measure from the vertical instead: vang 90 is horizontal and 0 is up.
    const auto up = target_direction(0, -90);
    EXPECT_NEAR(up[2], 1.0, 1e-15);
    const auto e = sensor_direction(90, 90);
    EXPECT_NEAR(e[0], 1.0, 1e-15);
    const auto z = sensor_direction(0, 0);
    EXPECT_NEAR(z[2], 1.0, 1e-15);
    // The limit on |cos|: 90.1 degrees apart is not orthogonal, 90.05 is.
    EXPECT_GT(std::fabs(dot(sensor_direction(0, 90), sensor_direction(90.1, 90))), vorn::gather::kOrthogonal);
    // |cos 90.1| is about 0.00175 and |cos 90.05| about 0.00087, so the limit must lie between
    // them. The absolute value matters because both cosines are negative.
    EXPECT_LT(std::fabs(dot(sensor_direction(0, 90), sensor_direction(90.05, 90))), vorn::gather::kOrthogonal);
    EXPECT_LT(std::fabs(dot(sensor_direction(0, 90), sensor_direction(0, 90.05))), 1.0); // parallel tilt
}

TEST(Rotation, AnyAzimuthAndDipFromOrthogonalComponents)
{
    Enz f;
    struct Case {
        double az, dip;
    } cases[] = {{90, 0}, {0, -90}, {30, 0}, {0, 0}, {123.4, 37.0}, {250.0, -20.0}, {10.0, 80.0}, {300.0, 90.0}};
    for (const Case &c : cases) {
        int nsegs = 0;
        const Owned made(f.get("BH.", "BHR", c.az, c.dip, &nsegs));
        const Dbptr tr = made.tr;
        // The streamed message is evaluated only when the assertion fails, so take_log()[0] does
        // not index an empty log on success.
        ASSERT_GE(tr.database, 0) << c.az << " " << c.dip << ": " << take_log()[0];
        ASSERT_EQ(nsegs, 1);
        // record is the first row made and field is one past the last, so a single new row in an
        // empty table reads 0 and 1.
        EXPECT_EQ(tr.record, 0);
        EXPECT_EQ(tr.field, 1);
        Rows r{tr};
        EXPECT_EQ(r.text(0, "chan"), "BHR");
        EXPECT_EQ(r.text(0, "datatype"), "t4");
        EXPECT_NEAR(r.real(0, "hang"), c.az, 0.05);
        // vang is the angle from the vertical and dip the angle below the horizontal, hence the 90
        // degrees between them: dip -20 is stored as 70.
        EXPECT_NEAR(r.real(0, "vang"), c.dip + 90.0, 0.05);
        const auto u = target_direction(c.az, c.dip);
        const std::vector<float> x = r.samples(0);
        ASSERT_EQ(x.size(), 200u);
        for (size_t i = 0; i < x.size(); i++) {
            // The sensors lie along the east, north and up axes, so the weights are simply the
            // components of the target's unit vector.
            const double want = u[0] * f.e[i] + u[1] * f.n[i] + u[2] * f.z[i];
            // The peaks are 3.75, 6.25 and 2.5. Projected on a unit vector they cannot exceed the
            // root of their squared sum, about 7.7, which 8.0 rounds up.
            ASSERT_NEAR(x[i], want, 1e-6 * 8.0) // 1e-6 of the largest amplitude
                << c.az << " " << c.dip << " sample " << i;
        }
        if (c.az == 90 && c.dip == 0) {
            EXPECT_EQ(x, f.e); // weight 1, the others 0 and not added
        }
        if (c.az == 0 && c.dip == -90) {
            EXPECT_EQ(x, f.z);
        }
        // Spelled out without target_direction, so an error in that function cannot cancel out of
        // both sides.
        if (c.az == 30 && c.dip == 0) {
            for (size_t i = 0; i < x.size(); i++)
                ASSERT_NEAR(x[i], std::cos(30 * kRad) * f.n[i] + std::sin(30 * kRad) * f.e[i], 1e-6 * 8.0);
        }
    }
    // A horizontal pair alone rotates within the horizontal plane.
    f.gather("BH[EN]");
    int nsegs = 0;
    // At azimuth 120 the weights are about 0.866 on E and -0.5 on N, so this also covers a
    // negative weight with two inputs.
    const Owned made(f.get("BH[EN]", "BHT", 120.0, 0.0, &nsegs));
    ASSERT_EQ(nsegs, 1);
    const std::vector<float> x = Rows{made.tr}.samples(0);
    for (size_t i = 0; i < x.size(); i++)
        ASSERT_NEAR(x[i], std::sin(120 * kRad) * f.e[i] + std::cos(120 * kRad) * f.n[i], 1e-5);
}

TEST(Rotation, RefusedInputs)
{
    {
        // E at 90.1 and N at 0 are just past the orthogonality limit. nsegs starts at -1 to show
        // that a refused call leaves it unwritten.
        Enz f(90.1);
        int nsegs = -1;
        EXPECT_EQ(f.get("BH.", "BHR", 30, 0, &nsegs).database, dbINVALID);
        EXPECT_EQ(take_log(), std::vector<std::string>{"getchannel: Channels BHE and BHN are not orthogonal.\n"});
        EXPECT_EQ(nsegs, -1);
    }
    Enz f;
    for (const char *chan : {"BH1", "BH2", "BH3", "BH4", "BH5"})
        f.wf("AAK", chan, T0, ramp(10));
    struct Case {
        const char *pattern;
        int count;
    } cases[] = {{"BHZ", 1}, {"BH[ENZ1]", 4}, {"BH.", 7}};
    for (const Case &c : cases) {
        Dbptr g, s;
        ASSERT_EQ(grdb_sc_loadcss(f.db, nullptr, "AAK", c.pattern, 0, 0, 0, 0, 1, &g, &s), 0);
        Dbptr tr = dbinvalid();
        int nsegs = 0;
        EXPECT_EQ(getchannel(s, nullptr, "AAK", c.pattern, 0, 0, nullptr, 0, "BHR", 0, 0, 0, &nsegs, &tr), -1);
        EXPECT_EQ(take_log().front(),
                  "getchannel: Cannot rotate with " + std::to_string(c.count) + " input channels.\n");
    }
    // Without sitechan orientations there is nothing to rotate with.
    Dbptr g, s, tr = dbinvalid();
    // The last integer argument is 0 here where the fixture passes 2. BHE then has -1.0 for both
    // angles, although the fixture did add its sitechan row.
    ASSERT_EQ(grdb_sc_loadcss(f.db, nullptr, "AAK", "BH[EN]", 0, 0, 0, 0, 0, &g, &s), 0);
    int nsegs = 0;
    EXPECT_EQ(getchannel(s, nullptr, "AAK", "BH[EN]", 0, 0, nullptr, 0, "BHR", 0, 0, 0, &nsegs, &tr), -1);
    EXPECT_EQ(take_log().front(), "getchannel: Channel BHE has no orientation (hang -1.0, vang -1.0).\n");
}

TEST(Rotation, MissingComponentSamplesBecomeGapsAndSplit)
{
    Db f;
    f.wf("AAK", "BHE", T0, ramp(100, 1));
    f.wf("AAK", "BHN", T0, ramp(40, 1));     // ends early
    // At 0.1 s a sample the first N row ends at T0 + 3.9, so N lacks samples 40 to 59 of E's 100.
    f.wf("AAK", "BHN", T0 + 6.0, ramp(40, 1)); // starts again after 2 s
    f.sitechan("AAK", "BHE", 1, 90.0, 90.0);
    f.sitechan("AAK", "BHN", 2, 0.0, 90.0);
    trace_test::load_gap_table();
    Dbptr g, s;
    ASSERT_EQ(grdb_sc_loadcss(f.db, nullptr, "AAK", nullptr, 0, 0, 0, 0, 2, &g, &s), 0);
    Owned made;
    // getchannel writes through this reference into made, so the owner already holds the handle if
    // a later assertion returns early.
    Dbptr &tr = made.tr;
    int nsegs = 0;
    // E weighs most: the rows follow E's; N is missing for 2 s in the middle.
    ASSERT_EQ(getchannel(s, nullptr, "AAK", nullptr, 0, 0, nullptr, 0, "BHR", 60, 0, 0, &nsegs, &tr), 0)
        << take_log()[0];
    // The gap cuts the output into samples 0 to 39 and 60 to 99, two rows of 40.
    ASSERT_EQ(nsegs, 2);
    double t = 0, dt = 0;
    int n = 0;
    float *x = nullptr;
    ASSERT_EQ(getsegment(tr, 0, &t, &dt, &n, &x), 0);
    EXPECT_DOUBLE_EQ(t, T0);
    EXPECT_DOUBLE_EQ(dt, 0.1);
    EXPECT_EQ(n, 40);
    EXPECT_EQ(x, trdata(Rows{tr}.row(0))); // the row's own buffer
    // Both ramps start at 1, so sample 5 is 6 on each component: 6 x (0.866 + 0.5), about 8.196.
    EXPECT_NEAR(x[5], std::sin(60 * kRad) * 6 + std::cos(60 * kRad) * 6, 1e-5);
    ASSERT_EQ(getsegment(tr, 1, &t, &dt, &n, &x), 0);
    EXPECT_DOUBLE_EQ(t, T0 + 6.0);
    EXPECT_EQ(n, 40);
    EXPECT_EQ(getsegment(tr, 2, &t, &dt, &n, &x), -1);
    // The whole log is compared, so the call past the last segment must be the only one that left
    // a message.
    EXPECT_EQ(take_log(), std::vector<std::string>{"getsegment: dbgetv() error.\n"});
}

TEST(Rotation, OnlyTheNewRowsAreCountedAndTheFirstStationKept)
{
    Enz f;
    f.wf("BBB", "BHE", T0, ramp(10));
    f.sitechan("BBB", "BHE", 9, 90.0, 90.0);
    Dbptr g, s;
    ASSERT_EQ(grdb_sc_loadcss(f.db, nullptr, "AAK|BBB", "BH.", 0, 0, 0, 0, 2, &g, &s), 0);
    TraceDb t;
    std::vector<float> old = ramp(10);
    // A gap in a row that was there before the call. It must survive unsplit, since only the rows
    // getchannel adds may be cut at gaps.
    old[3] = FLT_MAX;
    t.add({.sta = "OLD", .chan = "BHE", .x = old});
    t.add({.sta = "OLD", .chan = "BHN", .x = ramp(10)});
    Dbptr tr = t.tr;
    int nsegs = 0;
    // With no rotation asked for, three channels and two stations match but one row comes out: the
    // first channel of the first station.
    ASSERT_EQ(getchannel(s, nullptr, "AAK|BBB", "BH.", 0, 0, nullptr, 1, nullptr, 0, 0, 0, &nsegs, &tr), 0);
    EXPECT_EQ(nsegs, 1);
    // The two old rows push the new range to 2 up to, not including, 3, while nsegs counts the new
    // row alone.
    EXPECT_EQ(tr.record, 2);
    EXPECT_EQ(tr.field, 3);
    EXPECT_EQ(t.count(), 3);
    EXPECT_EQ(t.text(2, "sta"), "AAK");
    EXPECT_EQ(t.text(2, "chan"), "BHE"); // the first channel
    EXPECT_EQ(t.samples(2), f.e);
    EXPECT_EQ(t.samples(0), old);
    // The last call left its row range in tr, so the plain table handle is restored before
    // appending again.
    tr = t.tr;
    // Azimuth 0 and dip 0 point north, so the rotated row must equal N exactly.
    ASSERT_EQ(getchannel(s, nullptr, "AAK", "BH.", 0, 0, nullptr, 1, "BHR", 0, 0, 0, &nsegs, &tr), 0);
    EXPECT_EQ(nsegs, 1);
    EXPECT_EQ(tr.record, 3);
    EXPECT_EQ(tr.field, 4);
    EXPECT_EQ(t.samples(3), f.n);
    EXPECT_EQ(t.integer(1, "nsamp"), 10);
}

TEST(Traccumulate, MarksWhatTheSourceCannotFill)
{
    TraceDb t;
    std::vector<float> dst(12, 1.0f);
    dst[1] = FLT_MAX; // already a gap: left alone
    t.add({.time = 10.0, .samprate = 10, .x = dst});
    std::vector<float> src = ramp(5, 10);
    src[2] = FLT_MAX;                                         // a gap in the source is not summed
    t.add({.time = 10.0, .samprate = 10, .x = src});          // 10.0 .. 10.4
    t.add({.time = 10.705, .samprate = 10, .x = ramp(3, 20)}); // 10.705 .. 10.905
    // The last two members are the end row, exclusive, and the first row: d is row 0 alone, s is
    // rows 1 and 2.
    const Dbptr d{t.tr.database, t.tr.table, 1, 0}, s{t.tr.database, t.tr.table, 3, 1};
    // Adds 2 x source to each destination sample: 1 + 2 x 10 = 21 at index 0 and 1 + 2 x 20 = 41
    // at index 7. Index 1 stays a gap although the source has a value there.
    traccumulate(d, s, 2.0);
    const float G = FLT_MAX;
    // 10.5 and 10.6 lie between the source rows; 10.7 is within 0.1 intervals of 10.705;
    // 11.0 and 11.1 lie after the last.
    EXPECT_EQ(t.samples(0), (std::vector<float>{21, G, G, 27, 29, G, G, 41, 43, 45, G, G}));
}

TEST(Traccumulate, LongRowsDoNotDrift)
{
    TraceDb t;
    const int n = 1000000; // 10 000 s at 100 samples/s
    // Near 1.3e9 doubles lie about 2.4e-7 apart, so adding 0.01 s over and over would lose about
    // 1e-8 s a step, nearly one whole sample after a million.
    const double start = 1300000000.0;
    t.add({.time = start, .x = std::vector<float>(n, 0.0f)});
    // Each value is its own index, so a slip of one sample shows as a difference of one. Floats
    // hold integers exactly up to 2^24, well above n.
    t.add({.time = start, .x = ramp(n)});
    traccumulate(Dbptr{t.tr.database, t.tr.table, 1, 0}, Dbptr{t.tr.database, t.tr.table, 2, 1}, 1.0);
    const float *x = trdata(t.row(0));
    for (int k = 0; k < n; k += 997)
        ASSERT_EQ(x[k], static_cast<float>(k)) << k;
    // Steps of 997 end at 999991, so the last sample, where drift would be largest, is checked on
    // its own.
    EXPECT_EQ(x[n - 1], static_cast<float>(n - 1));
}

TEST(Rotation, RecordedThreeComponentStation)
{
    const std::string dir = std::string(VORN_REFDATA) + "/mseed/";
    const std::string file = dir + "IU.COLA.00.LH.testdata-3channel-signal.mseed";
    ASSERT_TRUE(std::filesystem::exists(file)) << "no " << file;
    // The reference decode, per channel.
    std::map<std::string, std::vector<float>> ref;
    FILE *fp = gz_cat((dir + "IU.COLA.00.LH.testdata-3channel-signal.samples.txt.gz").c_str(), "r");
    ASSERT_NE(fp, nullptr);
    char line[256], sid[64] = "";
    // A '#' line names the channel for the values after it, so records of one channel are joined
    // in file order. A header must come before the first value, because substr(11) throws on an
    // empty sid.
    while (std::fgets(line, sizeof line, fp) != nullptr) {
        if (line[0] == '#')
            std::sscanf(line, "# record %*d %63s", sid);
        else
            ref[std::string(sid).substr(11)].push_back(static_cast<float>(std::atof(line)));
    }
    std::fclose(fp);
    ASSERT_EQ(ref["LH1"].size(), 4200u);
    Db f;
    std::filesystem::create_directories(f.d / "wf");
    // The wfdisc rows name the file by dir "wf" and dfile "cola", so the recording is linked under
    // that name in the database directory.
    std::filesystem::create_symlink(file, f.d / "wf/cola");
    const double t = 1267253400.0695; // 2010-058T06:50:00.0695
    // All three channels share one file; foff is the byte where each begins, a multiple of 512.
    // LH1 is entered as north and LH2 as east.
    const struct {
        const char *chan;
        int foff;
        double hang, vang;
    } chans[] = {{"LH1", 0, 0.0, 90.0}, {"LH2", 36 * 512, 90.0, 90.0}, {"LHZ", 71 * 512, 0.0, 0.0}};
    for (const auto &c : chans) {
        // 4200 samples at one a second span 4199 s, hence the endtime.
        f.add("wfdisc", {{"sta", std::string("COLA")}, {"chan", std::string(c.chan)}, {"time", t},
                         {"endtime", t + 4199}, {"nsamp", 4200}, {"samprate", 1.0}, {"calib", 1.0},
                         {"datatype", std::string("sd")}, {"dir", std::string("wf")},
                         {"dfile", std::string("cola")}, {"foff", c.foff}});
        f.sitechan("COLA", c.chan, 1, c.hang, c.vang);
    }
    f.site("COLA", 64.87, -147.86);
    trace_test::load_gap_table();
    char pattern[16];
    ASSERT_EQ(grdb_sc_components("LH1", pattern, sizeof pattern), 0);
    Dbptr g, s;
    Owned made;
    Dbptr &tr = made.tr;
    ASSERT_EQ(grdb_sc_loadcss(f.db, nullptr, "COLA", pattern, t + 600, t + 1800, 2, 0, 2, &g, &s), 0)
        << take_log()[0];
    int nsegs = 0;
    ASSERT_EQ(getchannel(s, nullptr, "COLA", pattern, t + 600, t + 1800, nullptr, 1, "LHR", 30.0, 0.0, 0, &nsegs, &tr),
              0)
        << take_log()[0];
    ASSERT_EQ(nsegs, 1);
    Rows r{tr};
    EXPECT_NEAR(r.real(0, "time"), t + 600, 1e-4);
    const std::vector<float> x = r.samples(0);
    // The window from 600 to 1800 s yields 1200 samples with the end excluded, so output sample i
    // matches reference sample 600 + i.
    ASSERT_EQ(x.size(), 1200u);
    const auto &n = ref["LH1"], &e = ref["LH2"];
    for (size_t i = 0; i < x.size(); i++) {
        const double want = std::cos(30 * kRad) * n[600 + i] + std::sin(30 * kRad) * e[600 + i];
        // The absolute 0.05 carries the check where the two terms nearly cancel and the relative
        // part shrinks towards zero.
        ASSERT_NEAR(x[i], want, 1e-6 * std::fabs(want) + 0.05) << i;
    }
}
