// The database link layer: handles, counts, fields by name, new rows with ids, file names,
// reading and writing the samples of wfdisc rows, gain-ranged and IDA-compressed samples.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dbl.h"
#include "events_fixture.h"

namespace {

using ev_test::Db;
using ev_test::stderr_of;

// A database with one wfdisc row of the given samples in wf/<dfile>.
struct WfDb : Db {
    // Adds the row and passes on the result of add. The end time is that of the last sample, so 5
    // samples at 10 per second end 0.4 s after T0, not 0.5.
    int wf(const std::string &datatype, const std::string &bytes, int nsamp, double calib = 1.0, int foff = 0,
           const std::string &dfile = "w")
    {
        // Empty bytes add a row whose file does not exist. The tests of a missing file and of
        // putwf_ depend on this, as putwf_ refuses a row whose file is already there.
        if (!bytes.empty())
            d.write("wf/" + dfile, bytes);
        // The sample rate is 10 and wfid is 1 in each row, so two rows of one database differ only
        // in what the caller passes.
        return add("wfdisc", {{"sta", std::string("AAA")},
                              {"chan", std::string("BHZ")},
                              {"time", ev_test::T0},
                              {"endtime", ev_test::T0 + (nsamp - 1) / 10.0},
                              {"nsamp", nsamp},
                              {"samprate", 10.0},
                              {"calib", calib},
                              {"datatype", datatype},
                              {"dir", std::string("wf")},
                              {"dfile", dfile},
                              {"foff", foff},
                              {"wfid", 1}});
    }
    // Opens the database anew on each call, so two calls give two different handles. The length of
    // the path goes by value after the other arguments, as Fortran passes character strings, and
    // the path needs no terminator.
    int handle()
    {
        // Starts at 0, the value that a failed open leaves, so a caller can test for a handle
        // above 0.
        int h = 0;
        db30create_(path.c_str(), &h, static_cast<int>(path.size()));
        return h;
    }
};

TEST(DblHandles, OpenCountAndParts)
{
    WfDb db;
    db.wf("t4", ev_test::be_floats({1, 2}), 2);
    db.origin(1, 1, ev_test::T0, 0, 0);
    const int h = db.handle();
    ASSERT_GT(h, 0);
    EXPECT_GT(db.handle(), h) << "each open is a handle of its own";
    DblHandle *dbl = dbl_from_handle(h);
    ASSERT_NE(dbl, nullptr);
    EXPECT_EQ(dbl_to_handle(dbl), h);
    // Zero and a number that was never given out both come back as null, so a stale or unset
    // handle can be told from a live one.
    EXPECT_EQ(dbl_from_handle(0), nullptr);
    EXPECT_EQ(dbl_from_handle(99999), nullptr);

    // The four integers are the parts of a Dbptr. The handle stands for the whole database, so its
    // table part is dbALL and not the number of a table.
    int parts[4];
    dblink2dbptr_(&h, parts);
    EXPECT_EQ(parts[0], db.db.database);
    EXPECT_EQ(parts[1], dbALL);
    EXPECT_EQ(DBL_get_ntuples(dbl, "wfdisc"), 1);
    EXPECT_EQ(DBL_exist_rel(dbl, "origin"), 1);
    EXPECT_EQ(DBL_exist_rel(dbl, "assoc"), 0);
    // A table that the schema does not have counts as having no rows; it is not reported as a
    // negative error code.
    EXPECT_EQ(DBL_get_ntuples(dbl, "nosuch"), 0);
    EXPECT_EQ(DBL_exist_db(dbl), 1);
    EXPECT_GT(DBL_get_nrels(dbl), 10);
    int count = -1;
    // The name comes blank-padded to 8 characters, as from a Fortran caller, and must still match
    // the six-letter table. The count starts at -1 so that a call that wrote nothing would show.
    dbgetntuples_(&h, "wfdisc  ", &count, 8);
    EXPECT_EQ(count, 1);

    DblHandle *row = DBL_get_tuple(dbl, "wfdisc", 0);
    EXPECT_EQ(row->record, 0);
    EXPECT_GE(row->table, 0);
    // Handles of a row or a table are allocated for the caller, who releases them with free.
    std::free(row);
    DblHandle *rel = DBL_get_rel(dbl, "origin");
    EXPECT_GE(rel->table, 0);
    std::free(rel);

    // No row is added to this database: it opens and gives a handle, yet DBL_exist_db answers 0,
    // so a non-null handle alone does not mean that there is data.
    Db empty;
    DblHandle *e = db30_create(empty.path.c_str());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(DBL_exist_db(e), 0);

    // A descriptor naming a schema that does not exist cannot be opened: handle 0, no crash.
    vorn_test::TempDir bad;
    bad.write("db", "nosuchschema\n\n");
    const std::string p = bad / "db";
    // Starts at a value other than 0, so the check below proves that the failed open wrote the 0.
    int hb = 7;
    db30create_(p.c_str(), &hb, static_cast<int>(p.size()));
    EXPECT_EQ(hb, 0);
    EXPECT_EQ(db30_create(p.c_str()), nullptr);
}

TEST(DblFiles, ComposeAndCheck)
{
    Db db;
    // File names are composed from a table handle, because a relative directory is taken from
    // where the database lies. The lambda only opens the database in place to get the link handle.
    DblHandle *wf = DBL_get_rel(dbl_from_handle([&] {
                                    int h = 0;
                                    db30create_(db.path.c_str(), &h, static_cast<int>(db.path.size()));
                                    return h;
                                }()),
                                "wfdisc");
    const std::string dir = db.d.path;
    // Four cases of the directory: a relative one goes below the database's directory, an absolute
    // one is kept as it is, and a null or an empty one leaves the bare file name.
    EXPECT_EQ(std::string(DBL_compose_filename(wf, "wf", "x.w")), dir + "/wf/x.w");
    EXPECT_EQ(std::string(DBL_compose_filename(wf, "/abs", "x.w")), "/abs/x.w");
    EXPECT_EQ(std::string(DBL_compose_filename(wf, nullptr, "x.w")), "x.w");
    EXPECT_EQ(std::string(DBL_compose_filename(wf, "", "x.w")), "x.w");
    // A name of 5000 characters is too long to compose. The result is null, so callers must check
    // it before they use it as a string.
    const std::string huge(5000, 'a');
    EXPECT_EQ(DBL_compose_filename(wf, "/d", huge.c_str()), nullptr);

    // Only the compressed form of x.w is written, which gives 2 for the name without .gz. A plain
    // file gives 1 and no file at all gives 0.
    db.d.write("wf/x.w.gz", "z");
    db.d.write("wf/y.w", "y");
    EXPECT_EQ(DBL_check_file(wf, "wf", "x.w"), 2);
    EXPECT_EQ(DBL_check_file(wf, "wf", "y.w"), 1);
    EXPECT_EQ(DBL_check_file(wf, "wf", "none.w"), 0);
    std::free(wf);
}

TEST(DblFiles, ComposeByReference)
{
    WfDb db;
    const int h = db.handle();
    char path[64];
    // The lengths at the end follow the order of the strings: table, directory, file name, output.
    // The blanks that pad the three inputs must not end up in the path.
    const int n = dbcomposefname_(&h, "wfdisc  ", "wf      ", "x.w     ", path, 8, 8, 8, sizeof path);
    const std::string want = db.d.path + "/wf/x.w";
    // This has to stop the test on a mismatch: with a path longer than the 64 characters of the
    // output, the padding count on the next lines would wrap below zero.
    ASSERT_EQ(n, static_cast<int>(want.size()));
    EXPECT_EQ(std::string(path, sizeof path), want + std::string(sizeof path - want.size(), ' '));

    // A result longer than the output is refused, not cut into another path.
    char small[8];
    const std::string err =
        stderr_of([&] { EXPECT_EQ(dbcomposefname_(&h, "wfdisc", "wf", "x.w", small, 6, 2, 3, 8), -1); });
    EXPECT_NE(err.find("does not fit"), std::string::npos);
    // The refused output is filled with blanks, so a caller that ignores the -1 finds no leftover
    // or partial path in it.
    EXPECT_EQ(std::string(small, 8), std::string(8, ' '));
    const std::string longdir(1100, 'd');
    EXPECT_EQ(dbcomposefname_(&h, "wfdisc", longdir.c_str(), "x", path, 6, 1100, 1, sizeof path), -1);
}

TEST(DblRows, GetAttrsConvertsByType)
{
    Db db;
    db.origin(7, 3, ev_test::T0 + 0.25, 12.3456, -45.5, 33.0);
    int h = 0;
    db30create_(db.path.c_str(), &h, static_cast<int>(db.path.size()));
    DblHandle *dbl = dbl_from_handle(h);
    int orid = 0, jdate = 0;
    double time = 0;
    float lat = 0;
    char auth[32];
    // Names and pointers alternate, and each pointer must have the type that fits its field: int,
    // double, float or a character buffer. The closing null is cast to char * because a bare 0 or
    // NULL may travel as an int through a variadic call.
    ASSERT_EQ(DBL_get_attrs(dbl, "origin", 0, "orid", &orid, "time", &time, "lat", &lat, "auth", auth, "jdate", &jdate,
                            static_cast<char *>(nullptr)),
              1);
    EXPECT_EQ(orid, 7);
    EXPECT_DOUBLE_EQ(time, ev_test::T0 + 0.25);
    EXPECT_EQ(lat, 12.3456f) << "REAL is stored in single precision";
    EXPECT_STREQ(auth, "test");
    // The value is -1, the null of this field, and not the 0 it started with, so nulls are written
    // to the output like other values.
    EXPECT_EQ(jdate, -1);

    // A row past the end and an unknown field both give dbINVALID, which differs from the 1 of
    // success. The unknown field is also named in the log.
    EXPECT_EQ(DBL_get_attrs(dbl, "origin", 5, "orid", &orid, static_cast<char *>(nullptr)), dbINVALID);
    EXPECT_EQ(DBL_get_attrs(dbl, "origin", 0, "nosuch", &orid, static_cast<char *>(nullptr)), dbINVALID);
    EXPECT_NE(vorn_test::logged().find("no field nosuch in table origin."), std::string::npos);
}

TEST(DblRows, GetAttrsByReference)
{
    Db db;
    db.add("origin", {{"orid", 9}, {"algorithm", std::string("abcdefghijklmno")}, {"lat", 1.5}});
    int h = 0;
    db30create_(db.path.c_str(), &h, static_cast<int>(db.path.size()));
    // Rows count from 1 in the by-reference calls and from 0 in the DBL_ functions, so row 1 here
    // is record 0. The address of a zero integer ends the argument list.
    const int row = 1, zero = 0;
    int orid = 0;
    float lat = 0;
    char wide[20], narrow[8];
    // algorithm is 15 characters wide: 20 take it blank-padded, 8 take its first characters
    // and count as a failure.
    const int rc = dbgetattrs_(&h, "origin", &row, "orid", &orid, "lat", &lat, "algorithm", wide, "algorithm", narrow,
                               &zero, 6, 4, 3, 9, 20, 9, 8);
    EXPECT_EQ(rc, dbINVALID);
    // The field that was cut comes last, and the fields before it are still filled although the
    // call as a whole reports failure.
    EXPECT_EQ(orid, 9);
    EXPECT_EQ(lat, 1.5f);
    EXPECT_EQ(std::string(wide, 20), "abcdefghijklmno     ");
    EXPECT_EQ(std::string(narrow, 8), "abcdefgh");

    char w2[20];
    // Blank-padded names of a table and a field are matched without their blanks. Success is 0
    // here, while DBL_get_attrs returns 1.
    EXPECT_EQ(dbgetattrs_(&h, "origin  ", &row, "algorithm ", w2, &zero, 8, 10, 20), 0);
    const int beyond = 2;
    EXPECT_EQ(dbgetattrs_(&h, "origin", &beyond, "orid", &orid, &zero, 6, 4), dbINVALID);
    EXPECT_EQ(dbgetattrs_(&h, "origin", &row, "nosuch", &orid, &zero, 6, 6), dbINVALID);
}

TEST(DblRows, PutAttrsStampsAndRefusesReadOnly)
{
    Db db;
    db.origin(1, 1, ev_test::T0, 0, 0);
    int h = 0;
    db30create_(db.path.c_str(), &h, static_cast<int>(db.path.size()));
    DblHandle *dbl = dbl_from_handle(h);
    // Values go in directly and not by pointer, so the type of each must fit its field: 10.123456
    // and the time are doubles and nass is an int. An int given for a real field would be misread
    // from the argument list.
    ASSERT_EQ(DBL_put_attrs(dbl, "origin", 0, "lat", 10.123456, "auth", "someone", "nass", 4, "time", ev_test::T0 + 1,
                            static_cast<char *>(nullptr)),
              1);
    // The row keeps the value as its text field does, with four decimals: 10.123456 becomes
    // 10.1235.
    EXPECT_EQ(db.text("origin", 0, "lat"), "10.1235");
    EXPECT_EQ(db.text("origin", 0, "auth"), "someone");
    EXPECT_EQ(db.text("origin", 0, "nass"), "4");
    double lddate = 0;
    DBL_get_attrs(dbl, "origin", 0, "lddate", &lddate, static_cast<char *>(nullptr));
    // 1.6e9 seconds of epoch time lies in September 2020, so only a stamp from the running clock
    // passes, not a null or a zero.
    EXPECT_GT(lddate, 1.6e9) << "the first write stamps the load date";
    // An explicit load date in the call wins over the stamp.
    DBL_put_attrs(dbl, "origin", 0, "ml", 4.0, "lddate", 12345.0, static_cast<char *>(nullptr));
    DBL_get_attrs(dbl, "origin", 0, "lddate", &lddate, static_cast<char *>(nullptr));
    EXPECT_EQ(lddate, 12345.0);
    EXPECT_EQ(DBL_put_attrs(dbl, "origin", 0, "nosuch", 1, static_cast<char *>(nullptr)), dbINVALID);
    EXPECT_EQ(DBL_put_attrs(dbl, "origin", 9, "nass", 1, static_cast<char *>(nullptr)), dbINVALID);
}

TEST(DblRows, AddTupleTakesNewIds)
{
    Db db;
    // lastid holds the last id used, so the first new commid is 41 + 1 = 42 and the next one 43.
    db.add("lastid", {{"keyname", std::string("commid")}, {"keyvalue", 41}});
    int h = 0;
    db30create_(db.path.c_str(), &h, static_cast<int>(db.path.size()));
    DblHandle *dbl = dbl_from_handle(h);
    // Returns the index of the new row, counted from 0, or else the later lookups by this index
    // would miss it.
    const int r = DBL_add_tuple(dbl, "remark");
    ASSERT_EQ(r, 0);
    EXPECT_EQ(db.text("remark", 0, "commid"), "42");
    EXPECT_EQ(DBL_add_tuple(dbl, "remark"), 1);
    EXPECT_EQ(db.text("remark", 1, "commid"), "43");
    int row = 0;
    // The by-reference form reports the same first row as 1. With no lastid row for arid the ids
    // start at 1.
    dbaddtuple_(&h, "arrival ", &row, 8);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(db.text("arrival", 0, "arid"), "1");
    // Tables without an id get a row of null values.
    EXPECT_EQ(DBL_add_tuple(dbl, "site"), 0);
    EXPECT_EQ(db.text("site", 0, "sta"), "-");

    // The same row index of a table of the same layout takes the source row.
    DblHandle *src = DBL_get_tuple(dbl, "remark", 1);
    // The source handle carries record 1, and that index is also the return value.
    EXPECT_EQ(DBL_put_tuple(dbl, "remark", src), 1);
    std::free(src);
}

TEST(DblWaveforms, ReadsFloatsAndRawWithClamps)
{
    WfDb db;
    // Both ends of the 16-bit range are among the samples because they are read as gaps. The calib
    // of 2 tells calibrated floats from raw counts.
    db.wf("s2", ev_test::be_ints({1, -2, 32767, -32768, 100}, 2), 5, 2.0);
    const int h = db.handle();
    DblHandle *dbl = dbl_from_handle(h);
    double start = 0, dt = 0;
    int n = 0, reserved = 9;
    float *data = nullptr;
    void *raw = nullptr;
    // Start and end times of 0 ask for the whole row. Both outputs are requested at once, and
    // reserved starts at 9 to show that the call sets it to 0.
    ASSERT_EQ(get_wfdisc30_trace_data(dbl, 0, 0, 0, 0, &reserved, &start, &dt, &n, &data, &raw), 1);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(reserved, 0);
    EXPECT_DOUBLE_EQ(start, ev_test::T0);
    EXPECT_DOUBLE_EQ(dt, 0.1);
    EXPECT_EQ(data[0], 2.0f) << "floats are calibrated";
    EXPECT_EQ(data[1], -4.0f);
    EXPECT_EQ(data[4], 200.0f);
    // The raw samples come in host byte order and without calib: -2 stays -2 here while its float
    // is -4.
    const auto *r = static_cast<const int16_t *>(raw);
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(r[1], -2);
    EXPECT_EQ(r[2], 32767) << "gaps stay gaps";
    // The file holds -32768 here, and the raw output turns it into 32767, so a gap has one marker
    // whichever end of the range it was written with.
    EXPECT_EQ(r[3], 32767);
    EXPECT_EQ(r[4], 100);
    // Both buffers belong to the caller.
    std::free(data);
    std::free(raw);
}

TEST(DblWaveforms, NoFileAndNoOverlapAreNoSamples)
{
    WfDb db;
    // With empty bytes no file is written, so this row names one that does not exist.
    db.wf("t4", "", 10, 1.0, 0, "missing");
    db.wf("t4", ev_test::be_floats({1, 2, 3}), 3, 1.0, 0, "three");
    DblHandle *dbl = dbl_from_handle(db.handle());
    double start = 1, dt = 1;
    int n = 5, reserved = 0;
    float *data = nullptr;
    // Having no samples is still a success: the return value is 1, and a caller has to look at n
    // or the null data pointer to notice.
    EXPECT_EQ(get_wfdisc30_trace_data(dbl, 0, 0, 0, 0, &reserved, &start, &dt, &n, &data, nullptr), 1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(data, nullptr);
    // The three samples span 0.2 s from T0, so a window that starts 100 s later misses them all.
    EXPECT_EQ(get_wfdisc30_trace_data(dbl, 1, ev_test::T0 + 100, ev_test::T0 + 200, 0, &reserved, &start, &dt, &n,
                                      &data, nullptr),
              1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(get_wfdisc28_trace_data(dbl, 1, 0, 0, 0, &reserved, &start, &dt, &n, &data, nullptr), 0);
}

TEST(DblWaveforms, GetwfTruncatesToCapacity)
{
    WfDb db;
    db.wf("t4", ev_test::be_floats({1, 2, 3, 4}), 4, 0.5);
    const int h = db.handle();
    // One sample more than the caller's array holds. The capacity goes in by pointer, and n comes
    // back as the number stored, 3, not as the 4 of the row.
    const int row = 1, cap = 3, unused = 0;
    const double t0 = 0, t1 = 0;
    int reserved = 0, n = 0;
    double start = 0, dt = 0;
    float out[3] = {};
    const std::string err =
        stderr_of([&] { getwf_(&h, &row, &t0, &t1, &unused, &reserved, &start, &dt, &n, &cap, out); });
    EXPECT_NE(err.find("getwf: Truncating data array."), std::string::npos);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(out[0], 0.5f);
    // The third sample with calib applied, 3 x 0.5; the fourth is dropped.
    EXPECT_EQ(out[2], 1.5f);
    const int bad = 2;
    EXPECT_NE(stderr_of([&] {
                  getwf_(&h, &bad, &t0, &t1, &unused, &reserved, &start, &dt, &n, &cap, out);
              }).find("getwf: tuple index outside of range."),
              std::string::npos);
    // n was 3 from the call before, so the failed call resets it and the caller does not take the
    // old samples for new ones.
    EXPECT_EQ(n, 0);
}

TEST(DblWaveforms, PutwfWritesBigEndianAtFoffAndNeverOverwrites)
{
    // x holds calibrated values as a caller passes them, and want the bytes expected in the file
    // from foff on.
    struct Case {
        const char *datatype;
        std::vector<float> x;
        double calib;
        std::string want;
    };
    // Samples are divided by calib before they are stored: 16383.5 / 0.5 = 32767 and -16384 / 0.5
    // = -32768 just fit s2, and 1073741760 / 0.5 = 2147483520 is the largest float below 2^31 for
    // s4. A calib of 0 stores the samples unchanged. A magnitude of 1e38 already counts as a gap
    // marker.
    const std::vector<Case> cases = {
        {"s2", {1.0f, -2.5f, 2.5f, 16383.5f, -16384.0f}, 0.5, ev_test::be_ints({2, -5, 5, 32767, -32768}, 2)},
        {"s4", {3.0f, -3.0f, 1073741760.0f, -1073741824.0f}, 0.5,
         ev_test::be_ints({6, -6, 2147483520, -2147483648LL}, 4)},
        {"t4", {1.5f, -0.25f}, 0.0, ev_test::be_floats({1.5f, -0.25f})},
        // Gap markers are the datatype's gap value whatever calib says.
        {"s2", {FLT_MAX, -INFINITY, 1.0f}, 0.5, ev_test::be_ints({32767, 32767, 2}, 2)},
        {"s4", {FLT_MAX, 1e38f}, 0.5, ev_test::be_ints({2147483647, 2147483647}, 4)},
        {"t4", {-FLT_MAX, 2.0f}, 0.5, ev_test::be_floats({FLT_MAX, 4.0f})},
    };
    for (const Case &c : cases) {
        WfDb db;
        const int nsamp = static_cast<int>(c.x.size());
        // Creates the wf directory without creating the row's own file, which putwf_ would refuse
        // to overwrite.
        db.d.write("wf/other", "");
        db.wf(c.datatype, "", nsamp, c.calib, 16, std::string("out.") + c.datatype);
        const int h = db.handle(), row = 1;
        ASSERT_EQ(putwf_(&h, &row, c.x.data()), 0) << c.datatype;
        const std::string got = vorn_test::read_file(db.d / (std::string("wf/out.") + c.datatype));
        // The 16 bytes before foff were never written and read as zeros.
        EXPECT_EQ(got, std::string(16, '\0') + c.want) << c.datatype << ": samples at foff";
        struct stat st {};
        ASSERT_EQ(stat((db.d / (std::string("wf/out.") + c.datatype)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0600, 0600u);
        EXPECT_EQ(st.st_mode & 0022, 0u) << "not writable by others";
        // A second write finds the file and leaves it alone.
        const std::vector<float> other(c.x.size(), 7.0f);
        // The second call brings different samples, so an overwrite would show in the bytes
        // compared next.
        EXPECT_EQ(putwf_(&h, &row, other.data()), -1);
        EXPECT_EQ(vorn_test::read_file(db.d / (std::string("wf/out.") + c.datatype)), got);
    }
    WfDb db;
    db.d.write("wf/other", "");
    // g2 can be read but not written: putwf_ has no encoding for it and returns -1.
    db.wf("g2", "", 2);
    const int h = db.handle(), row = 1;
    const float x[2] = {1, 2};
    EXPECT_NE(stderr_of([&] { EXPECT_EQ(putwf_(&h, &row, x), -1); }).find("putwf: Unknown datatype g2."),
              std::string::npos);
}

// A value the datatype cannot hold (after calib) is never clipped: nothing is written and the
// message names the sample.
TEST(DblWaveforms, PutwfRefusesValuesTheDatatypeCannotHold)
{
    // Each bad value passes its limit only after the division by calib: 16384 / 0.5 = 32768 is one
    // above the largest 16-bit value, and 9e37 / 0.1 = 9e38 exceeds the largest float. A NaN is
    // refused as well and is not stored as a gap.
    const struct {
        const char *datatype;
        float bad;
        double calib;
        const char *message;
    } cases[] = {
        {"s2", 16384.0f, 0.5, "putwf: Sample #1 is 32768, which datatype s2 can't hold.\n"},
        {"s2", -40000.0f, 1.0, "putwf: Sample #1 is -40000, which datatype s2 can't hold.\n"},
        {"s4", 5e9f, 1.0, "putwf: Sample #1 is 5e+09, which datatype s4 can't hold.\n"},
        {"s4", std::nanf(""), 1.0, "putwf: Sample #1 is nan, which datatype s4 can't hold.\n"},
        {"t4", 9e37f, 0.1, "putwf: Sample #1 is 8.99999981e+38, which datatype t4 can't hold.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        WfDb db;
        db.d.write("wf/other", "");
        db.wf(c.datatype, "", 2, c.calib, 0, "out");
        const int h = db.handle(), row = 1;
        // The first sample is good and the bad one is second, so the message counts from 0 with
        // its #1. It also means that a failure after a good sample must leave no file.
        const float x[2] = {1, c.bad};
        EXPECT_EQ(stderr_of([&] { EXPECT_EQ(putwf_(&h, &row, x), -1); }), c.message);
        EXPECT_FALSE(std::filesystem::exists(db.d / "wf/out"));
    }
}

// A write that fails half-way (here at a limit on the size of files, SIGXFSZ ignored) leaves no
// file at all: the row never names a torn one, and a later write of the row goes through.
TEST(DblSamples, PutwfLeavesNoTornFile)
{
    WfDb db;
    db.d.write("wf/other", "");
    // 4000 samples of 4 bytes make 16000 bytes, well past the limit of 6000 set in the child.
    db.wf("s4", "", 4000, 1.0, 0, "big");
    const int h = db.handle(), row = 1;
    const std::vector<float> x(4000, 5.0f);
    // The limit and the ignored signal apply to the whole process, so they are set in a child and
    // the parent can write the full file afterwards. The child leaves by _exit, because a normal
    // exit could flush inherited buffers and run cleanup that belongs to the parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past this size returns an error instead of killing the
        // process. The child ends with 0 if putwf_ reported the failure, 1 if it did not, and 3 if
        // the limit could not be set up.
        const rlimit limit{6000, 6000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || std::freopen("/dev/null", "w", stderr) == nullptr)
            ::_exit(3);
        ::_exit(putwf_(&h, &row, x.data()) == -1 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(db.d / "wf"))
        names.push_back(e.path().filename());
    // The whole directory is compared and not just the name big, so a temporary file left under
    // another name fails the test too.
    EXPECT_EQ(names, std::vector<std::string>{"other"});
    ASSERT_EQ(putwf_(&h, &row, x.data()), 0);
    EXPECT_EQ(vorn_test::read_file(db.d / "wf/big").size(), 16000u);
}

TEST(DblSamples, GainRanged)
{
    struct Case {
        int word;
        int want;
    };
    // The top two bits choose the factor 1, 4, 16 or 128, and the lower 14 bits less 8191 are the
    // value. So 0x8000 + 8192 gives 1 x 16, and 0xFFFF gives (16383 - 8191) x 128.
    for (const Case &c : std::vector<Case>{{0x0000 + 8191, 0},
                                           {0x4000 + 8191, 0},
                                           {0x0000, -8191},
                                           {0x4000, -8191 * 4},
                                           {0x8000 + 8192, 16},
                                           {0xC000, -8191 * 128},
                                           {0xFFFF, 8192 * 128}})
        EXPECT_EQ(tg_g2_to_int(c.word), c.want) << std::hex << c.word;
}

// Puts the bytes in an unnamed temporary file and rewinds it, as a reader would otherwise start at
// the end. The caller closes the file, which also deletes it.
FILE *bytes_file(const std::string &b)
{
    FILE *fp = std::tmpfile();
    std::fwrite(b.data(), 1, b.size(), fp);
    std::rewind(fp);
    return fp;
}

TEST(DblSamples, IdaCompressed)
{
    // Samples 5, 7, 4, 300, -70000 as second differences: 5, -3, -5, 299, -70595.
    // 299 = 4 x 64 + 43: first byte 0x80 | 4, then 43; -70595 = 70595 = 8 x 8192 + 78 x 128 + 67
    // (groups 8, 78, 67 after a 6-bit head holding 8 >> 1 ... encoded below by the rule).
    auto encode = [](long long v) {
        std::string b;
        // The sign is taken off in unsigned arithmetic, so even the most negative value has a
        // magnitude without overflow.
        unsigned long long m = v < 0 ? -static_cast<unsigned long long>(v) : v;
        std::vector<unsigned> groups;
        // The first byte has six bits for the value, beside the sign 0x40 and the continuation
        // flag 0x80, so 7-bit groups are split off from the low end until the rest is below 64.
        // For 299 the group is 43 and the rest 2, which gives the bytes 0x82 0x2b.
        while (m >= 64) {
            groups.insert(groups.begin(), static_cast<unsigned>(m & 0x7f));
            m >>= 7;
        }
        b.push_back(static_cast<char>(m | (v < 0 ? 0x40 : 0) | (groups.empty() ? 0 : 0x80)));
        for (size_t i = 0; i < groups.size(); ++i)
            b.push_back(static_cast<char>(groups[i] | (i + 1 < groups.size() ? 0x80 : 0)));
        return b;
    };
    const std::vector<long long> samples = {5, 7, 4, 300, -70000};
    std::string bytes;
    long long prev = 0, prevd = 0;
    // Both the previous sample and the previous difference start at 0, so the first sample is
    // stored as itself. For 7 the difference is 2 and the second difference 2 - 5 = -3, which is
    // encoded as 0x43.
    for (long long s : samples) {
        const long long d = s - prev;
        bytes += encode(d - prevd);
        prev = s;
        prevd = d;
    }
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 5u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x43u) << "sign bit";

    FILE *fp = bytes_file(bytes);
    int32_t out[5] = {};
    EXPECT_EQ(read_idacompress(fp, static_cast<int>(bytes.size()), 0, 5, 4, out), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(out[i], samples[i]) << i;
    std::fclose(fp);

    fp = bytes_file(bytes);
    int16_t two[3] = {};
    // Skipped samples still have to be decoded, since each one builds on the sample and the
    // difference before it. The third output is not compared because -70000 does not fit in 16
    // bits.
    EXPECT_EQ(read_idacompress(fp, static_cast<int>(bytes.size()), 2, 3, 2, two), 3) << "the first two are skipped";
    EXPECT_EQ(two[0], 4);
    EXPECT_EQ(two[1], 300);
    std::fclose(fp);

    // The fourth byte, 0x82, announces a group that is not there. The count of 100 promises more
    // than the file holds, so the reader has to notice the end of the file itself.
    fp = bytes_file(bytes.substr(0, 4));
    EXPECT_EQ(read_idacompress(fp, 100, 0, 5, 4, out), -1) << "the file ends early";
    std::fclose(fp);

    // Continuation bytes without end: refused instead of shifted past 64 bits.
    const std::string endless(12, static_cast<char>(0xff));
    // All 12 bytes carry the continuation flag, which would make a value of 6 + 11 x 7 = 83 bits.
    fp = bytes_file(endless);
    EXPECT_EQ(read_idacompress(fp, 12, 0, 1, 4, out), -1);
    std::fclose(fp);
}

} // namespace
