// Station-channel views from css3.0 and css2.8 databases: segments, sites, sensors,
// orientations, responses and arrivals; the getters, samples and trace windows; arrivals added
// and written back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "events_fixture.h"
#include "scv.h"

namespace {

using ev_test::Db;
using ev_test::stderr_of;
using ev_test::T0;

// Builds small waveform databases row by row, makes station-channel views from them and checks the
// views, the complaints on stderr and the table text written back. Each test adds its rows before
// it calls views(), because the checks are on what that call read from the tables. The fixtures
// share the calling pattern but differ in column names and in what the reader does with missing
// files and window ends. View arrays belong to the test and are released at its end, while sifted
// arrays and traces are released separately.
const char *kResponse = "theoretical 1 x paz\n1 0\n0\n0\n";

// css3.0 rows of the views' tables.
struct Css30 : Db {
    // Counts the waveform rows and names their files. wf() takes the name before the increment and
    // the wfid after it, so the first row has file w0 and wfid 1.
    int files = 0;
    // Adds a wfdisc row and writes its samples as big-endian floats, which is the layout t4
    // describes. The datatype argument changes just the label in the row, not the bytes. The
    // result is the row number, counted from 0.
    int wf(const std::string &sta, const std::string &chan, double time, const std::vector<float> &x,
           double samprate = 10.0, const std::string &datatype = "t4", int chanid = -1, bool write = true)
    {
        const std::string dfile = "w" + std::to_string(files++);
        if (write)
            d.write("wf/" + dfile, ev_test::be_floats(x));
        // The endtime is the time of the last sample, not one interval past it: 10 samples at 10
        // per second from T0 end at T0 + 0.9. The size is cast to double before 1 is subtracted,
        // so the unsigned size cannot wrap.
        return add("wfdisc", {{"sta", sta},
                              {"chan", chan},
                              {"time", time},
                              {"wfid", files},
                              {"chanid", chanid},
                              {"endtime", time + (static_cast<double>(x.size()) - 1) / samprate},
                              {"nsamp", static_cast<int>(x.size())},
                              {"samprate", samprate},
                              {"calib", 2.0},
                              {"calper", 1.0},
                              {"datatype", datatype},
                              {"segtype", std::string("V")},
                              {"dir", std::string("wf")},
                              {"dfile", dfile},
                              {"foff", 0}});
    }
    // The default calratio of 1.5 and the calper of 2.5 differ from wf()'s calib of 2.0 and calper
    // of 1.0, so a test can tell which table a segment's value came from: 2.0 * 1.5 gives a calib
    // of 3.0.
    int sensor(const std::string &sta, const std::string &chan, double time, double endtime, int inid,
               double calratio = 1.5)
    {
        return add("sensor", {{"sta", sta},
                              {"chan", chan},
                              {"time", time},
                              {"endtime", endtime},
                              {"inid", inid},
                              {"calratio", calratio},
                              {"calper", 2.5},
                              {"tshift", 0.25}});
    }
    // An empty text leaves the response file unwritten but still adds the row that points to it.
    int instrument(int inid, const std::string &dfile, const std::string &text)
    {
        if (!text.empty())
            d.write("resp/" + dfile, text);
        return add("instrument", {{"inid", inid}, {"dir", std::string("resp")}, {"dfile", dfile}});
    }
    // Dates are year and day of year. The defaults, from 1970001 with an offdate of -1, leave the
    // row open-ended, so it covers the 2010 test times unless a test passes a later ondate.
    int sitechan(const std::string &sta, const std::string &chan, int chanid, double hang, double vang,
                 int ondate = 1970001, int offdate = -1)
    {
        return add("sitechan", {{"sta", sta},
                                {"chan", chan},
                                {"chanid", chanid},
                                {"ondate", ondate},
                                {"offdate", offdate},
                                {"edepth", 0.05},
                                {"hang", hang},
                                {"vang", vang}});
    }
    // The optional arguments go through as null, meaning no sift key and no time limits. The keep
    // flag is passed by pointer, so false is a null pointer and true is the address of a 1. The
    // caller owns the array that comes back.
    SCV **views(int *n, const char *key = nullptr, const char *t0 = nullptr, const char *t1 = nullptr,
                bool keep = false)
    {
        char *names[1] = {path.data()};
        static const int yes = 1;
        return SCV_create("css3.0", 1, names, key, t0, t1, keep ? &yes : nullptr, n);
    }
};

// Makes each sample equal to its index plus from, so a read that starts at the wrong place shows
// in the value itself. With wf()'s calib of 2.0, calibrated sample i is 2 * (from + i).
std::vector<float> ramp(int n, float from = 0)
{
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] = from + static_cast<float>(i);
    return x;
}

TEST(Scv30, SegmentsSitesSensorsAndOrientation)
{
    Css30 db;
    // The later segment of AAA:BHZ is added first, so the time order checked below cannot come
    // from row order. The earlier segment is therefore row 1, which is what wfrow must hold after
    // sorting.
    db.wf("AAA", "BHZ", T0 + 100, ramp(10), 10.0, "t4", 7);
    db.wf("AAA", "BHZ", T0, ramp(5), 10.0, "t4", 7);
    db.wf("BBB", "BHN", T0, ramp(5));
    db.wf("AAA", "BHE", T0, ramp(5));
    db.site("AAA", 12.5, -45.25, 1.5);
    db.sensor("AAA", "BHZ", T0 - 10, T0 + 1000, 3);
    // The row's chanid is -1 while the segments carry 7, yet its hang of 90 is expected on them,
    // so differing ids must not stop this match.
    db.sitechan("AAA", "BHZ", -1, 90.0, 0.0);
    db.sitechan("AAA", "BHE", -1, 45.0, 80.0, 2011001); // dates after the segments
    int n = 0;
    std::string err;
    SCV **scvs = nullptr;
    err = stderr_of([&] { scvs = db.views(&n); });
    ASSERT_NE(scvs, nullptr);
    ASSERT_EQ(n, 3);
    EXPECT_NE(err.find("SCV30_create: WARNING - no site info for stachan 'BBB:BHN'."), std::string::npos);
    SCV *a = scvs[0];
    EXPECT_STREQ(a->sta, "AAA");
    EXPECT_STREQ(a->chan2, "BHZ");
    ASSERT_EQ(a->nsegs, 2);
    EXPECT_EQ(a->segs[0].time, T0) << "segments are sorted by time";
    EXPECT_EQ(a->segs[0].wfrow, 1);
    EXPECT_EQ(a->tstart, T0);
    // The view ends with its last segment: 10 samples from T0 + 100 end at T0 + 100.9. The sample
    // count is the sum over the segments, 10 + 5, and leaves out the gap between them.
    EXPECT_DOUBLE_EQ(a->tend, T0 + 100.9);
    EXPECT_EQ(a->nsamp, 15);
    EXPECT_EQ(a->lat, 12.5);
    EXPECT_EQ(a->lon, -45.25);
    EXPECT_EQ(a->segs[0].inid, 3);
    EXPECT_EQ(a->segs[0].calib, 3.0f) << "calib times calratio";
    EXPECT_EQ(a->segs[0].calper, 2.5f);
    EXPECT_EQ(a->segs[0].tshift, 0.25);
    EXPECT_EQ(a->segs[0].hang, 90.0);
    EXPECT_STREQ(a->segs[0].rawunits, "unk");
    EXPECT_STREQ(a->segs[0].units, "nm/sec");
    SCV *e = scvs[2];
    // The segment lies in 2010 and the row starts on 2011001, so hang keeps 360, the value that
    // stands for no orientation. The row's own 45 would show up here if dates were ignored.
    EXPECT_EQ(e->segs[0].hang, 360.0) << "a sitechan row of other dates does not apply";
    EXPECT_EQ(e->segs[0].inid, -1);

    // The getter writes through untyped variable arguments, so each variable must have the exact
    // type of its attribute; lat is a float here. The list of code and pointer pairs ends with 0.
    float lat = 0;
    int nsegs = 0;
    char *sta = nullptr;
    ASSERT_EQ(SCV_get(scvs[1], SCV_LAT, &lat, SCV_NSEGS, &nsegs, SCV_STA, &sta, 0), scvs[1]);
    EXPECT_EQ(lat, -999.0f) << "no site information";
    EXPECT_EQ(nsegs, 1);
    EXPECT_STREQ(sta, "BBB");
    EXPECT_EQ(*static_cast<double *>(SCV_return(a, SCV_TEND)), a->tend);

    int nsift = 0;
    SCV **sifted = SCV_sift_stachan(n, scvs, "AAA:BH[ZE]", &nsift);
    ASSERT_EQ(nsift, 2);
    EXPECT_EQ(sifted[0], scvs[0]);
    EXPECT_EQ(sifted[1], scvs[2]);
    // The sifted array is a new allocation, but its entries are the same view pointers as in scvs.
    // Free the array alone; the views go later with SCV_free_all.
    std::free(sifted);
    EXPECT_EQ(SCV_sift_stachan(n, scvs, nullptr, &nsift), nullptr);
    EXPECT_EQ(nsift, 0);
    // The unclosed parenthesis makes the key an invalid expression, which has to be reported
    // rather than treated as a key that matches nothing.
    EXPECT_NE(stderr_of([&] { SCV_sift_stachan(n, scvs, "AB(", &nsift); }).find("error return from match_stachans"),
              std::string::npos);
    SCV_free_all(scvs, n);
}

TEST(Scv30, KeysTimesAndSensorOverlaps)
{
    Css30 db;
    db.wf("AAA", "BHZ", T0, ramp(10)); // ends at T0 + 0.9
    db.wf("AAA", "BHZ", T0 + 10, ramp(100));
    db.wf("CCC", "BHZ", T0 + 10, ramp(10));
    db.sensor("AAA", "BHZ", T0 + 5, T0 + 50, 1, 2.0);
    db.sensor("AAA", "BHZ", T0 + 9, T0 + 60, 2, 4.0); // overlaps the same segment
    db.arrival(1, "AAA", "BHZ", T0 + 10);
    db.arrival(2, "AAA", "BHZ", T0 + 12);
    int n = 0;
    SCV **scvs = nullptr;
    char t0[64], t1[64];
    // Window times are passed as text. Three decimals are enough to write T0 + 0.9 so that it
    // meets the first segment's endtime, which puts the test right on the boundary.
    std::snprintf(t0, sizeof t0, "%.3f", T0 + 0.9);
    std::snprintf(t1, sizeof t1, "%.3f", T0 + 20);
    const std::string err = stderr_of([&] { scvs = db.views(&n, "AAA", t0, t1); });
    // CCC has a segment inside the window, so the key alone must remove it.
    ASSERT_EQ(n, 1);
    ASSERT_EQ(scvs[0]->nsegs, 1) << "a segment ending at tstart is not kept";
    const SEG &s = scvs[0]->segs[0];
    EXPECT_EQ(s.inid, 1);
    // The wfdisc calib of 2.0 times the first row's calratio of 2.0 gives 4.0; the second sensor
    // row would have given 8.0.
    EXPECT_EQ(s.calib, 4.0f) << "the first sensor row's values";
    // Counts the occurrences by searching again from one past the last hit. Two sensor rows cover
    // the one kept segment, and that must give a single warning.
    size_t complaints = 0;
    for (size_t p = err.find("Multiple sensors match segment"); p != std::string::npos;
         p = err.find("Multiple sensors match segment", p + 1))
        ++complaints;
    EXPECT_EQ(complaints, 1u);
    EXPECT_NE(err.find("station AAA  channel BHZ  tstart="), std::string::npos);
    EXPECT_EQ(scvs[0]->narrs, 2) << "an arrival at the view's start is within it";
    SCV_free_all(scvs, n);

    // An arrival exactly at the window's tstart is not read.
    std::snprintf(t0, sizeof t0, "%.3f", T0 + 10);
    scvs = db.views(&n, "AAA", t0, t1);
    ASSERT_EQ(n, 1);
    ASSERT_EQ(scvs[0]->narrs, 1);
    EXPECT_EQ(scvs[0]->arrs[0]->time, T0 + 12);
    SCV_free_all(scvs, n);

    // A bad key or time fails the whole call with a null result, so these calls leave nothing to
    // free.
    EXPECT_NE(stderr_of([&] {
                  EXPECT_EQ(db.views(&n, "A(", nullptr, nullptr), nullptr);
              }).find("SCV30_create: bad station channel sift key:'A('."),
              std::string::npos);
    EXPECT_NE(stderr_of([&] {
                  EXPECT_EQ(db.views(&n, nullptr, "not a time at all", nullptr), nullptr);
              }).find("SCV30_create: Unable to convert tstart_sift ('not a time at all')."),
              std::string::npos);
    // Calls SCV_create directly because views() fixes the schema name.
    char *names[1] = {db.path.data()};
    EXPECT_EQ(stderr_of([&] { SCV_create("css9", 1, names, nullptr, nullptr, nullptr, nullptr, &n); }),
              "SCV_create: Unrecognized Schema 'css9'.\n");
}

TEST(Scv30, CompressedTypesBecomeSamples)
{
    Css30 db;
    // The count and endtime disagree on purpose. For c4 the expected count comes from the times:
    // 9.99 s * 100 per second + 1 = 1000, not the stored 77.
    db.add("wfdisc", {{"sta", std::string("AAA")},
                      {"chan", std::string("BHZ")},
                      {"time", 0.0},
                      {"endtime", 9.99},
                      {"nsamp", 77},
                      {"samprate", 100.0},
                      {"datatype", std::string("c4")},
                      {"dir", std::string("wf")},
                      {"dfile", std::string("x")}});
    // This row has no endtime, so the expected one comes from the count: (10 - 1) / 10 = 0.9.
    db.add("wfdisc", {{"sta", std::string("AAA")},
                      {"chan", std::string("BHE")},
                      {"time", 0.0},
                      {"nsamp", 10},
                      {"samprate", 10.0},
                      {"datatype", std::string("sd")},
                      {"dir", std::string("wf")},
                      {"dfile", std::string("y")}});
    int n = 0;
    SCV **scvs = nullptr;
    stderr_of([&] { scvs = db.views(&n, nullptr, nullptr, nullptr, true); });
    ASSERT_EQ(n, 2) << "css3.0 views keep their segments while their files are missing";
    EXPECT_EQ(scvs[0]->segs[0].nsamp, 1000);
    EXPECT_STREQ(scvs[0]->segs[0].datatype, "s4");
    EXPECT_STREQ(scvs[0]->segs[0].rawunits, "cts");
    EXPECT_STREQ(scvs[1]->segs[0].datatype, "s4");
    EXPECT_DOUBLE_EQ(scvs[1]->segs[0].endtime, 0.9);
    // The data state is 1 although neither file was written, unlike the css2.8 views, where a
    // missing file gives 0.
    EXPECT_EQ(scvs[0]->segs[0].datastate, 1);
    SCV_free_all(scvs, n);
}

TEST(Scv30, ResponsesSharedPerInstrument)
{
    Css30 db;
    db.wf("AAA", "BHZ", T0, ramp(5));
    db.wf("AAA", "BHN", T0, ramp(5));
    db.wf("BBB", "BHZ", T0, ramp(5));
    // Two channels share instrument 5 and a third has instrument 6. The sensor span from 0 to
    // twice T0 covers the segments, so the instrument ids decide who shares a response.
    db.sensor("AAA", "BHZ", 0, T0 * 2, 5);
    db.sensor("AAA", "BHN", 0, T0 * 2, 5);
    db.sensor("BBB", "BHZ", 0, T0 * 2, 6);
    db.instrument(5, "paz", kResponse);
    db.instrument(6, "locked", kResponse);
    chmod((db.d / "resp/locked").c_str(), 0);
    // Root can read a file whatever its mode, so the unreadable-file checks are run only when
    // access() confirms that the mode takes effect.
    const bool root = access((db.d / "resp/locked").c_str(), R_OK) == 0;
    int n = 0;
    SCV **scvs = nullptr;
    const std::string err = stderr_of([&] { scvs = db.views(&n); });
    ASSERT_EQ(n, 3);
    SEG &z = scvs[0]->segs[0], &north = scvs[1]->segs[0], &b = scvs[2]->segs[0];
    ASSERT_NE(z.response, nullptr);
    EXPECT_EQ(z.response, north.response) << "one response per instrument";
    // Comparing char pointers with EXPECT_EQ compares addresses, so this proves sharing; equal
    // text in two copies would fail.
    EXPECT_EQ(z.respfile, north.respfile) << "one shared copy of the path";
    EXPECT_EQ(std::string(z.respfile), db.d.path + "/resp/paz");
    Response *r = nullptr;
    char *file = nullptr;
    ASSERT_NE(SCV_get_segment(scvs[0], 0, SCV_SEG_RESPONSE, &r, SCV_SEG_RESPFILE, &file, 0), nullptr);
    EXPECT_EQ(r, z.response);
    if (!root) {
        // An existing file that cannot be opened: a complaint, and the reading goes on.
        EXPECT_EQ(b.response, nullptr);
        EXPECT_NE(err.find("Can't open instrument response file"), std::string::npos);
    }
    // The views are freed one at a time to show that a shared response outlives its first user.
    // From here z refers into freed memory, while north stays valid until its own view is freed.
    SCV_free(scvs[0]);
    EXPECT_NE(north.response, nullptr);
    EXPECT_STREQ(north.respfile, (db.d.path + "/resp/paz").c_str()) << "the other segment's references stay";
    SCV_free(scvs[1]);
    SCV_free(scvs[2]);
    // SCV_free releases a view but not the array that held it, so the array is freed by hand.
    std::free(scvs);
}

TEST(Scv30, SamplesAndTraceWindows)
{
    Css30 db;
    db.wf("AAA", "BHZ", T0, ramp(100));
    db.wf("AAA", "BHZ", T0 + 10, ramp(10, 1000));
    db.wf("AAA", "BHZ", T0 + 20, ramp(10, 2000));
    int n = 0;
    SCV **scvs = nullptr;
    stderr_of([&] { scvs = db.views(&n); });
    ASSERT_EQ(n, 1);
    SCV *v = scvs[0];
    EXPECT_EQ(SCV_get_seg_from_time(v, T0 + 5), 0);
    // Segment lookup is half-open: T0 + 9.9 is the time of the last sample and still returns -1,
    // as does a time in a gap.
    EXPECT_EQ(SCV_get_seg_from_time(v, v->segs[0].endtime), -1) << "endtime is outside its segment";
    EXPECT_EQ(SCV_get_seg_from_time(v, T0 + 10), 1);
    EXPECT_EQ(SCV_get_seg_from_time(v, T0 + 15), -1);

    // From the files, before the samples are held.
    Trace *t = SCV_get_trace(v, T0 + 2.0, T0 + 3.0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->next, nullptr);
    EXPECT_NE(t->data_free, nullptr) << "read for the node, released by it";
    EXPECT_GE(t->nsamp, 10);
    EXPECT_EQ(t->data[0], 2.0f * 20) << "calibrated";
    SCV_free_trace(t);

    ASSERT_EQ(SCV_read_wfs(v), 1);
    ASSERT_NE(v->segs[0].data, nullptr);
    EXPECT_EQ(v->segs[0].nsamp, 100);
    EXPECT_EQ(v->segs[0].data[99], 2.0f * 99) << "the last sample is read";
    // A window inside a held segment: from trunc(i0 - 2.5) to trunc(i1 + 2.5), samples 20 and
    // 30 here, so 17 to 32.
    t = SCV_get_trace(v, T0 + 2.0, T0 + 3.0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->next, nullptr);
    EXPECT_EQ(t->data_free, nullptr) << "the view's samples";
    EXPECT_EQ(t->nsamp, 16);
    EXPECT_DOUBLE_EQ(t->tstart, T0 + 1.7);
    EXPECT_EQ(t->data[0], 2.0f * 17);
    EXPECT_EQ(t->data[15], 2.0f * 32);
    SCV_free_trace(t);
    // The whole view when tstart >= tend; the no-data nodes have counts and no samples.
    t = SCV_get_trace(v, 0, 0);
    EXPECT_EQ(t->nsamp, 100);
    ASSERT_NE(t->next, nullptr);
    EXPECT_EQ(t->next->next->tstart, T0 + 20);
    SCV_free_trace(t);
    // T0 + 9 is sample 90, and 90 - 2.5 truncates to 87, hence the start of T0 + 8.7. The window
    // runs past the gap into the second segment, which becomes the next node.
    t = SCV_get_rawtrace_nodata(v, T0 + 9, T0 + 10.05);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->data, nullptr);
    EXPECT_EQ(t->raw, nullptr);
    EXPECT_DOUBLE_EQ(t->tstart, T0 + 8.7);
    ASSERT_NE(t->next, nullptr);
    EXPECT_EQ(t->next->nsamp, 3);
    SCV_free_trace(t);

    // Raw samples of the datatype.
    ASSERT_EQ(SCV_read_rawwfs(v), 1);
    ASSERT_NE(v->segs[1].raw, nullptr);
    // Raw samples are not calibrated: index 3 of the second segment is 1000 + 3, where the
    // calibrated value would be 2006. The cast to float fits the t4 datatype and would be wrong
    // for another one.
    EXPECT_EQ(static_cast<const float *>(v->segs[1].raw)[3], 1003.0f);
    SCV_free_all(scvs, n);
}

TEST(Scv30, ArrivalsAddedAndWritten)
{
    Css30 db;
    db.wf("AAA", "BHZ", T0, ramp(1000));
    db.arrival(1, "AAA", "BHZ", T0 + 50, "P");
    db.arrival(2, "AAA", "BHZ", T0 + 20, "S");
    // New arrivals take their arid from this counter: it stands at 2, the highest id used above,
    // so the next arrival gets 3.
    db.add("lastid", {{"keyname", std::string("arid")}, {"keyvalue", 2}});
    int n = 0;
    SCV **scvs = nullptr;
    stderr_of([&] { scvs = db.views(&n); });
    ASSERT_EQ(n, 1);
    SCV *v = scvs[0];
    ASSERT_EQ(v->narrs, 2);
    EXPECT_EQ(v->arrs[0]->time, T0 + 20) << "sorted by time";
    // The result is the index in the sorted arrs, not the table row. Here the two differ: the
    // arrival is first in time but is appended as row 2.
    const int i = SCV_add_arrival(v, T0 + 1);
    EXPECT_EQ(i, 0) << "earlier than every other arrival";
    ASSERT_EQ(v->narrs, 3);
    EXPECT_STREQ(v->arrs[0]->iphase, "-");
    // The row is saved because it keeps identifying the record in the table, while an index in
    // arrs depends on the order of times.
    const int row = v->arrs[0]->arrow;
    EXPECT_EQ(row, 2);
    EXPECT_EQ(db.text("arrival", row, "arid"), "3");
    EXPECT_EQ(db.text("arrival", row, "sta"), "AAA");
    EXPECT_EQ(db.text("arrival", row, "chan"), "BHZ");
    EXPECT_EQ(db.text("arrival", row, "jdate"), "2010001");

    // Values go through variable arguments, so numeric ones must be doubles, and the list ends
    // with 0. The new time of T0 + 2.5 is still before T0 + 20, so index 0 stays right for the
    // calls that follow.
    ASSERT_EQ(SCV_put_arrival(v, 0, SCV_ARR_IPHASE, "PKiKPab", SCV_ARR_FM, "cus", SCV_ARR_DELTIM, 0.05, SCV_ARR_AUTH,
                              "me", SCV_ARR_TIME, T0 + 2.5, 0),
              1);
    EXPECT_EQ(db.text("arrival", row, "iphase"), "PKiKPab");
    // The table keeps two characters of fm while the arrival in memory keeps the full "cus", so
    // the two can differ until the view is read again.
    EXPECT_EQ(db.text("arrival", row, "fm"), "cu");
    EXPECT_EQ(db.text("arrival", row, "auth"), "me");
    EXPECT_EQ(db.text("arrival", row, "deltim"), "0.050");
    EXPECT_STREQ(v->arrs[0]->fm, "cus");
    double time = 0, deltim = 0;
    char *iphase = nullptr;
    // Starts at -2, which is neither a segment index nor the -1 for no segment, so the check on
    // seg cannot pass unless the getter stored a value.
    int seg = -2, arow = 0;
    ASSERT_NE(SCV_get_arrival(v, 0, SCV_ARR_TIME, &time, SCV_ARR_IPHASE, &iphase, SCV_ARR_DELTIM, &deltim, SCV_ARR_SEG,
                              &seg, SCV_ARR_ROW, &arow, 0),
              nullptr);
    EXPECT_EQ(time, T0 + 2.5);
    EXPECT_STREQ(iphase, "PKiKPab");
    EXPECT_EQ(deltim, 0.05);
    EXPECT_EQ(seg, 0);
    EXPECT_EQ(arow, row);
    EXPECT_NE(
        stderr_of([&] { EXPECT_EQ(SCV_put_arrival(v, 0, 99, 1.0, 0), 0); }).find("SCV_put_arrival: Unknown attribute."),
        std::string::npos);
    SCV_free_all(scvs, n);
}

TEST(Scv30, UnknownCodesAndBadIndexes)
{
    Css30 db;
    db.wf("AAA", "BHZ", T0, ramp(10));
    db.arrival(1, "AAA", "BHZ", T0 + 0.5);
    int n = 0;
    SCV **scvs = nullptr;
    stderr_of([&] { scvs = db.views(&n); });
    SCV *v = scvs[0];
    struct Case {
        std::function<const void *()> call;
        const char *message;
    };
    int x = 0;
    // The lambdas capture v and x by reference and must run before the views are freed. With one
    // segment in the view, index 1 is the first one out of range. SCV_ARR_SEG is refused by
    // ARR_get although SCV_get_arrival accepts it.
    const std::vector<Case> cases = {
        {[&] { return SCV_get(v, 9, &x, 0); }, "SCV_get: Unknown attribute.\n"},
        {[&] { return SCV_get(nullptr, SCV_NSEGS, &x, 0); }, "SCV_get: NULL scv passed.\n"},
        {[&] { return SCV_return(v, 24); }, "SCV_return(): unknown attribute requested\n"},
        {[&] { return SCV_get_segment(v, 0, 40, &x, 0); }, "SCV_get_segment: Unknown attribute.\n"},
        {[&] { return SCV_get_segment(v, 1, SCV_SEG_NSAMP, &x, 0); }, "SCV_get_segment: NULL seg is out of range: 1\n"},
        {[&] { return SEG_return(&v->segs[0], 39); }, "SEG_get: Unknown attribute.\n"},
        {[&] { return SCV_get_arrival(v, 0, 19, &x, 0); }, "SCV_get_arrival: Unknown attribute.\n"},
        {[&] { return SCV_get_arrival(v, -1, SCV_ARR_ROW, &x, 0); }, "SCV_get_arrival: arr is not a valid index: -1\n"},
        {[&] { return ARR_get(v->arrs[0], SCV_ARR_SEG, &x, 0); }, "ARR_get: Unknown attribute.\n"},
        {[&] { return ARR_get(nullptr, SCV_ARR_ROW, &x, 0); }, "ARR_get: NULL arr passed.\n"},
    };
    for (const Case &c : cases) {
        // Starts as a non-null address that is never dereferenced, so the null check proves that
        // the call returned null. The message is compared whole, so extra output fails too.
        const void *got = reinterpret_cast<const void *>(1);
        EXPECT_EQ(stderr_of([&] { got = c.call(); }), c.message);
        EXPECT_EQ(got, nullptr) << c.message;
    }
    SCV_free_all(scvs, n);
}

// css2.8 rows.
struct Css28 : Db {
    Css28() : Db("css2.8") {}
    // Adds the row but writes no file, so a test decides whether a segment's file exists by
    // writing it or not. The row has no endtime; the reader has to work it out from nsamp and
    // smprat.
    int wf(const std::string &sta, const std::string &chan, double time, int nsamp, const std::string &file,
           int wfid = 1, int chid = 1)
    {
        return add("wfdisc", {{"sta", sta},
                              {"chan", chan},
                              {"time", time},
                              {"nsamp", nsamp},
                              {"smprat", 10.0},
                              {"dir", std::string("wf")},
                              {"file", file},
                              {"wfid", wfid},
                              {"chid", chid},
                              {"date", 2010001}});
    }
    SCV **views(int *n, const char *key = nullptr, const char *t0 = nullptr, const char *t1 = nullptr,
                bool keep = false)
    {
        char *names[1] = {path.data()};
        static const int yes = 1;
        return SCV_create("css2.8", 1, names, key, t0, t1, keep ? &yes : nullptr, n);
    }
};

TEST(Scv28, ViewsSitesAndKeepFlag)
{
    Css28 db;
    // One byte is enough here, since building the views depends on whether the file exists and not
    // on its contents.
    db.d.write("wf/here", "x");
    db.wf("ARA", "sz", T0, 10, "here");
    db.wf("ARA", "sz", T0 + 100, 10, "gone");
    db.wf("ARB", "sz", T0, 10, "gone");
    db.add("site", {{"sta", std::string("ARA")},
                    {"chan", std::string("sz")},
                    {"ondate", 2009001},
                    {"offdat", -1},
                    {"lat", 61.5},
                    {"lon", 10.25},
                    {"elev", 0.3},
                    {"hang", 0.0},
                    {"vang", 0.0}});
    // No wfdisc row has this station, so the arrival alone must bring a view into being. Its time
    // uncertainty is given inside the remark text, from which the reader takes 0.25.
    db.add("arrival", {{"sta", std::string("ARC")},
                       {"chan", std::string("lz")},
                       {"time", T0 + 5},
                       {"phase", std::string("Pn")},
                       {"remark", std::string("range: +/-0.250000")},
                       {"arid", 1}});
    int n = 0;
    SCV **scvs = db.views(&n);
    ASSERT_EQ(n, 3);
    SCV *a = scvs[0];
    EXPECT_EQ(a->segs[0].datastate, 1);
    EXPECT_EQ(a->segs[1].datastate, 0);
    EXPECT_EQ(a->lat, 61.5);
    EXPECT_EQ(a->segs[0].hang, 0.0);
    EXPECT_DOUBLE_EQ(a->tend, T0 + 100.9);
    SCV *c = scvs[2];
    EXPECT_STREQ(c->sta, "ARC") << "a view with arrivals only";
    EXPECT_EQ(c->nsegs, 0);
    ASSERT_EQ(c->narrs, 1);
    EXPECT_EQ(c->arrs[0]->deltim, 0.25);
    EXPECT_STREQ(c->arrs[0]->iphase, "Pn");
    // A view without site information has a latitude of 0 here, not the -999 seen with css3.0.
    EXPECT_EQ(c->lat, 0.0);
    SCV_free_all(scvs, n);

    // With the keep flag, views none of whose files exist go.
    scvs = db.views(&n, nullptr, nullptr, nullptr, true);
    // ARA stays because one of its two files exists. ARB goes for want of a file, and ARC goes
    // because it has no segments at all.
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(scvs[0]->sta, "ARA");
    SCV_free_all(scvs, n);

    // Window ends are included: a segment touching tstart is kept.
    char t0[64];
    std::snprintf(t0, sizeof t0, "%.3f", T0 + 0.9);
    scvs = db.views(&n, "ARA", t0, nullptr);
    ASSERT_EQ(n, 1);
    // The first segment ends at T0 + 0.9, exactly the window start. The css3.0 reader drops a
    // segment in this position, so the two boundary rules must not be merged.
    EXPECT_EQ(scvs[0]->nsegs, 2);
    SCV_free_all(scvs, n);
}

TEST(Scv28, ArrivalWritingAndDeltimRoundTrip)
{
    Css28 db;
    db.d.write("wf/here", "x");
    // The wfid of 17 and chid of 4 differ from the defaults of 1, so the new arrival can only
    // match them by copying from this segment.
    db.wf("ARA", "sz", T0, 100, "here", 17, 4);
    db.add("lastid", {{"keyname", std::string("arid")}, {"keyvalue", 10}});
    int n = 0;
    SCV **scvs = db.views(&n);
    ASSERT_EQ(n, 1);
    SCV *v = scvs[0];
    const int i = SCV_add_arrival(v, T0 + 2);
    ASSERT_EQ(i, 0);
    const int row = v->arrs[0]->arrow;
    ASSERT_GE(row, 0);
    EXPECT_EQ(db.text("arrival", row, "arid"), "11");
    EXPECT_EQ(db.text("arrival", row, "wfid"), "17") << "the segment holding the time";
    EXPECT_EQ(db.text("arrival", row, "chid"), "4");
    EXPECT_EQ(db.text("arrival", row, "date"), "2010001");
    ASSERT_EQ(SCV_put_arrival(v, 0, SCV_ARR_DELTIM, 0.125, SCV_ARR_IPHASE, "Sn", 0), 1);
    // The uncertainty is stored as text in the remark. 0.125 is exact both in binary and in six
    // decimals, which lets the later read be compared for equality.
    EXPECT_EQ(db.text("arrival", row, "remark"), "deltim: +/-0.125000");
    EXPECT_EQ(db.text("arrival", row, "phase"), "Sn");
    // The segment ends at T0 + 9.9, so moving the arrival to T0 + 500 leaves it without one.
    // Changing the time must also update the stored wfid, or the row would still point to 17.
    ASSERT_EQ(ARR_put(v->arrs[0], SCV_ARR_TIME, T0 + 500.0, 0), 1);
    EXPECT_EQ(db.text("arrival", row, "wfid"), "-1") << "no segment holds the time";
    SCV_free_all(scvs, n);

    // What the writer stored reads back.
    scvs = db.views(&n);
    // The arrival now lies far outside the segment but is still read, as no time window was given.
    ASSERT_EQ(scvs[0]->narrs, 1);
    EXPECT_EQ(scvs[0]->arrs[0]->deltim, 0.125);
    // The file holds one byte where the row promises 100 samples, so reading must fail: 0 from the
    // reader and null from the trace call.
    EXPECT_NE(
        stderr_of([&] { EXPECT_EQ(SCV_read_wfs(scvs[0]), 0); }).find("SCV28_read_wfs: get_wfdisc28_trace_data error."),
        std::string::npos);
    EXPECT_NE(stderr_of([&] {
                  EXPECT_EQ(SCV_get_trace(scvs[0], 0, 0), nullptr);
              }).find("SCV28_get_trace: get_wfdisc28_trace_data error."),
              std::string::npos);
    // Calls the css2.8 function directly, so the complaint carries its own name.
    EXPECT_NE(stderr_of([&] {
                  EXPECT_EQ(SCV28_put_arrival(scvs[0], 0, 77, 0), 0);
              }).find("SCV28_put_arrival: Unknown attribute."),
              std::string::npos);
    SCV_free_all(scvs, n);
}

TEST(Scv28, TapeArchiveIndex)
{
    Css28 db;
    for (int f = 1; f <= 3; ++f)
        db.add("wftar", {{"sta", std::string("ARA")},
                         {"chan", std::string("sz")},
                         {"time", T0 + 100 * f},
                         {"nsamp", 10},
                         {"smprat", 10.0},
                         {"tarnam", std::string(f == 3 ? "other" : "tape1")},
                         {"tpfile", f}});
    char *names[1] = {db.path.data()};
    int n = 0;
    // Row 1 is excluded by its file number, below 2, and row 3 by its tape name, which leaves the
    // segment at T0 + 200. The upper limit of 5 may lie past the last file.
    SCV **scvs = SCV_create_from_wftar("css2.8", 1, names, nullptr, nullptr, nullptr, "tape1", 2, 5, &n);
    ASSERT_EQ(n, 1);
    ASSERT_EQ(scvs[0]->nsegs, 1);
    EXPECT_EQ(scvs[0]->segs[0].time, T0 + 200);
    SCV_free_all(scvs, n);
    // A null tape name matches any tape, so the row on "other" is included.
    scvs = SCV_create_from_wftar("css2.8", 1, names, nullptr, nullptr, nullptr, nullptr, 1, 3, &n);
    EXPECT_EQ(scvs[0]->nsegs, 3);
    SCV_free_all(scvs, n);
    EXPECT_EQ(SCV_create_from_wftar("css3.0", 1, names, nullptr, nullptr, nullptr, nullptr, 1, 3, &n), nullptr);
    // The count was 1 after the call before, so a 0 here shows that the refused call resets it.
    EXPECT_EQ(n, 0);
}

} // namespace
