// Reading and writing records and fields: dbget, dbput, dbgetv, dbputv, dbputx.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "coords.h"
#include "view_slots_util.hpp"

using namespace dbcore;

namespace {

// The bytes of a field of a table file's row.
std::string file_field(const std::string &file, int rs, int record, int offset, int width)
{
    return read_file(file).substr(static_cast<size_t>(record * rs + offset), static_cast<size_t>(width));
}

double lddate_of(Dbptr r)
{
    double t = 0;
    dbgetv(r, nullptr, "lddate", &t, nullptr);
    return t;
}

} // namespace

TEST(DbGet, RecordsFieldsAndTables)
{
    const Dbptr db = open_db(fixture("demo"), "r");
    const std::string file = read_file(fixture("demo.site"));
    char buf[1024];
    Dbptr r = row(db, "site", 1);
    ASSERT_EQ(dbget(r, buf), 0);
    EXPECT_EQ(std::string(buf), file.substr(156, 156));
    r.field = dblookup(r, nullptr, nullptr, "staname", nullptr).field;
    ASSERT_EQ(dbget(r, buf), 0);
    EXPECT_EQ(std::string(buf), file.substr(156 + 55, 50));
    std::vector<char> all(file.size() + 1);
    ASSERT_EQ(dbget(table(db, "site"), all.data()), 0);
    EXPECT_EQ(std::string(all.data()), file);
    EXPECT_EQ(dbget(db, buf), dbINVALID);
    EXPECT_STREQ(buf, "");

    // A null buffer copies into the table's scratch record.
    Dbptr s = row(db, "site", dbSCRATCH);
    ASSERT_EQ(dbget(row(db, "site", 2), nullptr), 0);
    EXPECT_EQ(get_text(s, "ondate"), "2002101");
    ASSERT_EQ(dbget(row(db, "site", dbNULL), nullptr), 0);
    EXPECT_EQ(get_string(s, "sta"), "-");
    Dbptr f = dblookup(row(db, "site", 0), nullptr, nullptr, "sta", nullptr);
    ASSERT_EQ(dbget(f, nullptr), 0);
    EXPECT_EQ(get_string(s, "sta"), "AAK");
    EXPECT_EQ(get_text(s, "ondate"), "-1");
    EXPECT_EQ(dbget(table(db, "site"), nullptr), dbINVALID);
}

TEST(DbGetv, TypedValues)
{
    const Dbptr db = open_db(fixture("demo"), "r");
    char sta[7], chan[9], dir[65];
    double time = 0, calib = 0;
    int nsamp = 0, jdate = 0;
    const Dbptr r = row(db, "wfdisc", 2);
    EXPECT_EQ(dbgetv(r, nullptr, "sta", sta, "chan", chan, "time", &time, "nsamp", &nsamp, "jdate", &jdate,
                     "calib", &calib, "wfdisc.dir", dir, nullptr),
              0);
    EXPECT_STREQ(sta, "ANMO");
    EXPECT_STREQ(chan, "BHZ");
    EXPECT_EQ(time, 907200000.5);
    EXPECT_EQ(nsamp, 144000);
    EXPECT_EQ(jdate, 1998274);
    EXPECT_EQ(calib, 0.5);
    EXPECT_STREQ(dir, "/abs/wf");
    // The table name picks the table of the handle's database.
    Dbptr other = row(db, "site", 1);
    EXPECT_EQ(dbgetv(other, "wfdisc", "sta", sta, nullptr), 0);
    EXPECT_STREQ(sta, "AAK");
    take_log();
    EXPECT_EQ(dbgetv(r, nullptr, "sta", sta, "nosuch", &nsamp, nullptr), dbINVALID);
    EXPECT_EQ(log_text(), "no field nosuch in table wfdisc.\n");
    EXPECT_EQ(dbgetv(table(db, "wfdisc"), nullptr, "sta", sta, nullptr), dbINVALID);
    EXPECT_EQ(log_text(), "");
}

TEST(DbGetv, NullCellEndsTheProgram)
{
    const Dbptr db = open_db(fixture("demo"), "r");
    EXPECT_EXIT(dbgetv(row(db, "wfdisc", 0), nullptr, "sta", nullptr, nullptr), testing::ExitedWithCode(1),
                "Unexpected failure: file");
}

TEST(DbGetv, ConversionFailuresAreSummed)
{
    TmpDir tmp;
    const Dbptr db = open_db(copy_demo(tmp));
    Dbptr r = row(db, "site", 0);
    Dbptr lat = dblookup(r, nullptr, nullptr, "lat", nullptr);
    Dbptr ondate = dblookup(r, nullptr, nullptr, "ondate", nullptr);
    ASSERT_EQ(dbput(lat, "12x"), 0);
    ASSERT_EQ(dbput(ondate, "7abc"), 0);
    double x = 0;
    int d = 0;
    char sta[7];
    EXPECT_EQ(dbgetv(r, nullptr, "lat", &x, "sta", sta, "ondate", &d, nullptr), 2 * dbINVALID);
    EXPECT_EQ(x, 12.0);
    EXPECT_EQ(d, 7);
    EXPECT_STREQ(sta, "AAK");
}

// Each field that fails to convert is named, with its table, row and text, once; a Time
// field that holds no time fails like the other numeric types.
TEST(DbGetv, EachFailedConversionIsLoggedOnce)
{
    TmpDir tmp;
    const std::string path = copy_demo(tmp);
    const Dbptr db = open_db(path);
    Dbptr r = row(db, "wfdisc", 1);
    ASSERT_EQ(dbput(dblookup(r, nullptr, nullptr, "time", nullptr), "garbage"), 0);
    ASSERT_EQ(dbput(dblookup(r, nullptr, nullptr, "nsamp", nullptr), "14x"), 0);
    ASSERT_EQ(dbput(dblookup(r, nullptr, nullptr, "endtime", nullptr), "1e400"), 0);
    take_log();
    double time = 0, endtime = 0;
    int nsamp = 0;
    char sta[7];
    EXPECT_EQ(dbgetv(r, nullptr, "sta", sta, "time", &time, "nsamp", &nsamp, "endtime", &endtime, nullptr),
              3 * dbINVALID);
    const std::string file = path + ".wfdisc";
    EXPECT_EQ(take_log(), (std::vector<std::string>{
                              "Can't convert 'garbage' in field time of table " + file + ", row 1\n",
                              "Can't convert '14x' in field nsamp of table " + file + ", row 1\n",
                              "Can't convert '1e400' in field endtime of table " + file + ", row 1\n",
                          }));
    // Good fields of the same row read quietly.
    EXPECT_EQ(dbgetv(r, nullptr, "sta", sta, nullptr), 0);
    EXPECT_STREQ(sta, "AAK");
    EXPECT_EQ(log_text(), "");
    // Through a view, the base table and its row are named.
    const Dbptr v = make_view(db, "wfsite", "site wfdisc");
    ASSERT_EQ(append_view_row(v, {row(db, "site", 0), row(db, "wfdisc", 1)}), 0);
    Dbptr vr = v;
    vr.record = 0;
    EXPECT_EQ(dbgetv(vr, nullptr, "nsamp", &nsamp, nullptr), dbINVALID);
    EXPECT_EQ(log_text(), "Can't convert '14x' in field nsamp of table " + file + ", row 1\n");
}

TEST(DbPut, FieldsRecordsAndScratch)
{
    TmpDir tmp;
    const std::string path = copy_demo(tmp);
    const Dbptr db = open_db(path);
    const std::string file = tmp / "demo.site";
    Dbptr r = row(db, "site", 1);
    Dbptr sta = dblookup(r, nullptr, nullptr, "sta", nullptr);
    ASSERT_EQ(dbput(sta, "AB"), 0);
    EXPECT_EQ(file_field(file, 156, 1, 0, 7), "AB     ");
    ASSERT_EQ(dbput(sta, "TOOLONGNAME"), 0);
    EXPECT_EQ(file_field(file, 156, 1, 0, 7), "TOOLON ");
    // A whole record, and the scratch record into a row.
    const std::string rec0 = read_file(file).substr(0, 156);
    ASSERT_EQ(dbput(r, rec0.c_str()), 0);
    EXPECT_EQ(read_file(file).substr(156, 156), rec0);
    Dbptr s = row(db, "site", dbSCRATCH);
    ASSERT_EQ(dbput(dblookup(s, nullptr, nullptr, "sta", nullptr), "ZZZ"), 0);
    ASSERT_EQ(dbput(sta, nullptr), 0);
    EXPECT_EQ(file_field(file, 156, 1, 0, 7), "ZZZ    ");
    ASSERT_EQ(dbput(r, nullptr), 0);
    EXPECT_EQ(read_file(file).substr(156, 156), "ZZZ" + std::string(152, ' ') + "\n");
    // The null record defines the null values: it is never written.
    take_log();
    EXPECT_EQ(dbput(row(db, "site", dbNULL), rec0.c_str()), dbINVALID);
    EXPECT_EQ(log_text(), "Can't write the null record of table site\n");
    EXPECT_EQ(get_string(row(db, "site", dbNULL), "sta"), "-");
}

TEST(DbPut, DbptrFieldsHoldTheirBytes)
{
    TmpDir tmp;
    const Dbptr db = open_db(tmp / "ptrs");
    ASSERT_EQ(dbcompile(db, "Relation ptrs Fields ( sta bundle ) ;"), 0);
    write_file(tmp / "ptrs.ptrs", std::string(23, ' ') + "\n");
    Dbptr f = dblookup(db, nullptr, "ptrs", "bundle", nullptr);
    f.record = 0;
    EXPECT_EQ(int_of(f, dbFIELD_TYPE), dbDBPTR);
    const Dbptr p = {0, 3, -501, 5};
    char bytes[16];
    std::memcpy(bytes, &p, sizeof p);
    ASSERT_EQ(dbput(f, bytes), 0);
    Dbptr back = dbinvalid();
    Dbptr r = f;
    r.field = dbALL;
    EXPECT_EQ(dbgetv(r, nullptr, "bundle", &back, nullptr), 0);
    EXPECT_EQ(back.database, 0);
    EXPECT_EQ(back.table, 3);
    EXPECT_EQ(back.field, -501);
    EXPECT_EQ(back.record, 5);
    char out[17];
    ASSERT_EQ(dbget(f, out), 0);
    EXPECT_EQ(std::memcmp(out, bytes, 16), 0);
    const Dbptr q = {1, 2, 3, 4};
    EXPECT_EQ(dbputv(r, nullptr, "bundle", q, "sta", "X", nullptr), 0);
    EXPECT_EQ(dbgetv(r, nullptr, "bundle", &back, nullptr), 0);
    EXPECT_EQ(back.record, 4);
    EXPECT_EQ(read_file(tmp / "ptrs.ptrs").substr(0, 7), "X      ");
}

TEST(DbPut, ReadOnlyTables)
{
    const Dbptr db = open_db(fixture("demo"), "r");
    const std::string before = read_file(fixture("demo.site"));
    const std::string path = fixture("demo.site");
    Dbptr r = row(db, "site", 0);
    Dbptr sta = dblookup(r, nullptr, nullptr, "sta", nullptr);
    take_log();
    EXPECT_EQ(dbput(sta, "XX"), dbINVALID);
    EXPECT_EQ(log_text(), "Table " + path + " is opened read-only\n");
    EXPECT_EQ(dbputv(r, nullptr, "sta", "XX", nullptr), dbINVALID);
    EXPECT_EQ(log_text(), "Table " + path + " is opened read-only and cannot be updated\n");
    const char *xx = "XX";
    EXPECT_EQ(dbputx(sta, &xx), dbINVALID);
    EXPECT_EQ(log_text(), "Table " + path + " is opened read-only and cannot be updated\n");
    EXPECT_EQ(read_file(path), before);
    // The scratch record of a read-only table is still the caller's to write.
    Dbptr s = row(db, "site", dbSCRATCH);
    EXPECT_EQ(dbput(dblookup(s, nullptr, nullptr, "sta", nullptr), "XX"), 0);
    EXPECT_EQ(dbputv(s, nullptr, "lat", 12.5, nullptr), 0);
    EXPECT_EQ(dbputx(dblookup(s, nullptr, nullptr, "refsta", nullptr), &xx), 0);
    EXPECT_EQ(get_string(s, "sta"), "XX");
    EXPECT_EQ(get_string(s, "refsta"), "XX");
    double lat = 0;
    EXPECT_EQ(dbgetv(s, nullptr, "lat", &lat, nullptr), 0);
    EXPECT_EQ(lat, 12.5);
    EXPECT_EQ(log_text(), "");
}

TEST(DbPutv, WritesTypedValuesAndStampsLddate)
{
    TmpDir tmp;
    const Dbptr db = open_db(copy_demo(tmp));
    const std::string file = tmp / "demo.site";
    Dbptr r = row(db, "site", 2);
    const double before = now();
    EXPECT_EQ(dbputv(r, nullptr, "lat", -12.25, "sta", "NEW", "ondate", 2020001, nullptr), 0);
    const double after = now();
    EXPECT_EQ(file_field(file, 156, 2, 0, 7), "NEW    ");
    EXPECT_EQ(file_field(file, 156, 2, 7, 8), " 2020001");
    EXPECT_EQ(file_field(file, 156, 2, 25, 9), " -12.2500");
    const double stamp = lddate_of(r);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // Stamped once, when the call first writes to the table: a value given for lddate stays.
    EXPECT_EQ(dbputv(r, nullptr, "lddate", 5.0, "lat", 1.0, nullptr), 0);
    EXPECT_EQ(lddate_of(r), 5.0);
    // Other rows are left alone.
    EXPECT_EQ(lddate_of(row(db, "site", 1)), 1e9);

    // A value too wide for its field is refused and the call says so; the others are written.
    take_log();
    EXPECT_EQ(dbputv(r, nullptr, "ondate", 123456789, "elev", 2.5, nullptr), dbINVALID);
    EXPECT_EQ(log_text(), "Value 123456789 does not fit in a field of 8 characters\n");
    EXPECT_EQ(file_field(file, 156, 2, 7, 8), " 2020001");
    double elev = 0;
    EXPECT_EQ(dbgetv(r, nullptr, "elev", &elev, nullptr), 0);
    EXPECT_EQ(elev, 2.5);

    EXPECT_EQ(dbputv(r, nullptr, "nosuch", 1, nullptr), dbINVALID);
    EXPECT_EQ(log_text(), "no field nosuch in table site.\n");
    EXPECT_EQ(dbputv(table(db, "site"), nullptr, "lat", 1.0, nullptr), dbINVALID);
    EXPECT_EQ(log_text(), "bad db type in dbputv\n");
}

TEST(DbPutv, StampsOnlyTablesWithATimedateField)
{
    TmpDir tmp;
    const Dbptr db = open_db(copy_demo(tmp));
    ASSERT_EQ(dbcompile(db, "Relation plain Fields ( sta lat ) ;"), 0);
    write_file(tmp / "demo.plain", std::string(6, ' ') + " " + std::string(9, ' ') + "\n");
    const Dbptr p = row(db, "plain", 0);
    EXPECT_EQ(dbputv(p, nullptr, "sta", "P", "lat", 3.0, nullptr), 0);
    EXPECT_EQ(read_file(tmp / "demo.plain"), "P         3.0000\n");
}

TEST(DbPutv, ViewRowsStampEachBaseTableAsItIsReached)
{
    TmpDir tmp;
    const Dbptr db = open_db(copy_demo(tmp));
    const Dbptr v = make_view(db, "wfsite", "wfdisc site");
    ASSERT_EQ(append_view_row(v, {row(db, "wfdisc", 0), row(db, "site", 1)}), 0);
    Dbptr vr = v;
    vr.record = 0;
    const double before = now();
    EXPECT_EQ(dbputv(vr, nullptr, "wfdisc.lddate", 5.0, "chan", "Q", "lat", 11.0, "site.lddate", 6.0, "elev",
                     0.5, nullptr),
              0);
    EXPECT_EQ(lddate_of(row(db, "wfdisc", 0)), 5.0);
    EXPECT_EQ(lddate_of(row(db, "site", 1)), 6.0);
    EXPECT_EQ(get_string(row(db, "wfdisc", 0), "chan"), "Q");
    // Coming back to a table stamps it again.
    EXPECT_EQ(dbputv(vr, nullptr, "site.lddate", 6.0, "sta", "W", "lat", 12.0, nullptr), 0);
    EXPECT_GE(lddate_of(row(db, "wfdisc", 0)), before);
    EXPECT_GE(lddate_of(row(db, "site", 1)), before);
    EXPECT_GE(lddate_of(row(db, "wfdisc", 1)), 1e9);
    EXPECT_LT(lddate_of(row(db, "wfdisc", 1)), before);
    double lat = 0;
    EXPECT_EQ(dbgetv(vr, nullptr, "lat", &lat, nullptr), 0);
    EXPECT_EQ(lat, 12.0);
}

TEST(DbPutx, OneTypedValue)
{
    TmpDir tmp;
    const Dbptr db = open_db(copy_demo(tmp));
    Dbptr r = row(db, "wfdisc", 1);
    const Dbptr nsamp = dblookup(r, nullptr, nullptr, "nsamp", nullptr);
    const int n = 42;
    EXPECT_EQ(dbputx(nsamp, &n), 0);
    int back = 0;
    EXPECT_EQ(dbgetv(r, nullptr, "nsamp", &back, nullptr), 0);
    EXPECT_EQ(back, 42);
    // No stamp.
    EXPECT_EQ(lddate_of(r), 1e9);
    const int wide = 1234567890;
    take_log();
    EXPECT_EQ(dbputx(nsamp, &wide), dbINVALID);
    EXPECT_EQ(log_text(), "Value 1234567890 does not fit in a field of 8 characters\n");
    EXPECT_EQ(dbgetv(r, nullptr, "nsamp", &back, nullptr), 0);
    EXPECT_EQ(back, 42);
    EXPECT_EQ(dbputx(r, &n), dbINVALID);
    EXPECT_NE(log_text().find("Can't resolve db pointer in dbputx: 0 "), std::string::npos);
}

namespace {

// Every line of a table file is one row: its size is whole rows, and a newline ends each row and
// stands nowhere else.
bool lines_are_rows(const std::string &text, size_t rs)
{
    if (text.size() % rs != 0)
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if ((text[i] == '\n') != ((i + 1) % rs == 0))
            return false;
    return true;
}

} // namespace

// A line end inside a text would split the row in two for every reader of the file: every road
// that writes a field or a record of a row refuses it with the one message, and writes nothing
// of the refused value (nor, for a single field, the row's lddate).
TEST(DbPut, ALineEndNeverGoesIntoARowOnAnyRoad)
{
    TmpDir tmp;
    const Dbptr db = open_db(copy_demo(tmp));
    const std::string file = tmp / "demo.site";
    const std::string before = read_file(file);
    const size_t rs = 156;
    ASSERT_TRUE(lines_are_rows(before, rs));
    const Dbptr r = row(db, "site", 1);
    const Dbptr sta = dblookup(r, nullptr, nullptr, "sta", nullptr);
    std::string record = before.substr(rs, rs);
    record[10] = '\n';
    std::string rows = before;
    rows[2 * rs + 40] = '\n';
    // Through a view: row 0 of the sort by sta, reversed, is base row 2.
    Tbl *keys = key_list({"sta"});
    const Dbptr sorted = dbsort(table(db, "site"), keys, 1, nullptr);
    freetbl(keys, nullptr);
    ASSERT_FALSE(db_failed(sorted)) << log_text();
    const Dbptr scratch = row(db, "site", dbSCRATCH);
    const std::string field = "Can't write field sta with an embedded line end to table " + file + "\n";
    const std::string whole = "Can't write a record with an embedded line end to table " + file + "\n";
    struct Road {
        const char *name;
        std::function<int()> write;
        std::string message; // the first message logged
    } roads[] = {
        {"dbputv", [&] { return dbputv(r, nullptr, "sta", "A\nB", nullptr); }, field},
        {"dbputv through a sorted view",
         [&] {
             return dbputv(Dbptr{sorted.database, sorted.table, dbALL, 0}, nullptr, "sta", "A\nB", nullptr);
         },
         field},
        {"dbputv of the line end at the field's end", [&] { return dbputv(r, nullptr, "sta", "ABCDE\n", nullptr); },
         field},
        {"dbput of a field", [&] { return dbput(sta, "A\nB"); }, field},
        {"dbput of a record", [&] { return dbput(r, record.c_str()); }, whole},
        {"dbput of the whole table", [&] { return dbput(table(db, "site"), rows.c_str()); }, whole},
        {"dbputx",
         [&] {
             const char *text = "A\nB";
             return dbputx(sta, &text);
         },
         field},
        {"dbput of a field from the scratch record",
         [&] {
             EXPECT_EQ(dbput(dblookup(scratch, nullptr, nullptr, "sta", nullptr), "X\nY"), 0);
             return dbput(sta, nullptr);
         },
         field},
        {"dbput of a record from the scratch record",
         [&] {
             EXPECT_EQ(dbputv(scratch, nullptr, "staname", "two\nlines", nullptr), 0);
             return dbput(r, nullptr);
         },
         whole},
        {"an assignment",
         [&] {
             ExprNode *tree = nullptr;
             EXPECT_EQ(dbex_compile(r, "sta := \"A\nB\"", &tree, 0), dbSTRING) << log_text();
             char *out = nullptr;
             const int rc = dbex_eval(r, tree, 1, &out);
             std::free(out);
             dbex_free(tree);
             return rc;
         },
         field},
    };
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        take_log();
        EXPECT_EQ(road.write(), dbINVALID);
        const std::string log = log_text();
        EXPECT_EQ(log.substr(0, road.message.size()), road.message) << log;
        EXPECT_EQ(read_file(file), before);
    }
    dbfree(sorted);

    // A line end past the field's width is cut off with the rest, as any text too long.
    take_log();
    EXPECT_EQ(dbputv(r, nullptr, "sta", "ABCDEFG\nH", nullptr), 0) << log_text();
    EXPECT_EQ(get_string(r, "sta"), "ABCDEF");
    // The pairs of dbputv before the refused one stay written, as for any refusal; those after
    // it are not tried.
    EXPECT_EQ(dbputv(r, nullptr, "lat", -1.5, "sta", "A\nB", "elev", 9.5, nullptr), dbINVALID);
    EXPECT_EQ(log_text(), field);
    EXPECT_EQ(file_field(file, rs, 1, 25, 9), "  -1.5000");
    EXPECT_EQ(get_string(r, "sta"), "ABCDEF");
    EXPECT_EQ(file_field(file, rs, 1, 45, 9), "   1.8500");
    EXPECT_TRUE(lines_are_rows(read_file(file), rs));
}

// In a record with binary fields only its text fields are looked at: the bytes of a binary
// value may take any value, a line end's included.
TEST(DbPut, BinaryFieldsMayHoldTheByteOfALineEnd)
{
    TmpDir tmp;
    const Dbptr db = open_db(tmp / "ptrs");
    ASSERT_EQ(dbcompile(db, "Relation ptrs Fields ( sta bundle ) ;"), 0);
    write_file(tmp / "ptrs.ptrs", std::string(23, ' ') + "\n");
    Dbptr r = table(db, "ptrs");
    r.record = 0;
    const Dbptr p = {0, '\n', -501, 5};
    EXPECT_EQ(dbputv(r, nullptr, "bundle", p, "sta", "X", nullptr), 0) << log_text();
    take_log();
    EXPECT_EQ(dbputv(r, nullptr, "sta", "X\nY", nullptr), dbINVALID);
    EXPECT_EQ(log_text(), "Can't write field sta with an embedded line end to table " + tmp / "ptrs.ptrs" + "\n");
    std::string record = read_file(tmp / "ptrs.ptrs");
    record[2] = '\n';
    EXPECT_EQ(dbput(r, record.c_str()), dbINVALID);
    EXPECT_EQ(log_text(), "Can't write a record with an embedded line end to table " + tmp / "ptrs.ptrs" + "\n");
    EXPECT_EQ(read_file(tmp / "ptrs.ptrs").substr(0, 7), "X      ");
}

// A NUL in a row of a table file is damage that every read of its field refuses: the bytes of a
// record (or of a table) that hold one are refused with the one message, and nothing is written;
// in a record with binary fields only its texts are looked at (a binary value's bytes may be
// zeros). A text a caller hands over ends at its NUL, and goes in as the text before it.
TEST(DbPut, ANulGoesIntoNoRowOfATableFile)
{
    TmpDir tmp;
    const Dbptr db = open_db(copy_demo(tmp));
    const std::string file = tmp / "demo.site";
    const std::string before = read_file(file);
    const size_t rs = 156;
    const Dbptr r = row(db, "site", 1);
    const Dbptr sta = dblookup(r, nullptr, nullptr, "sta", nullptr);
    std::string record = before.substr(rs, rs);
    record[10] = '\0';
    std::string rows = before;
    rows[2 * rs + 40] = '\0';
    const Dbptr scratch = row(db, "site", dbSCRATCH);
    const std::string whole = "Can't write a record with an embedded NUL byte to table " + file + "\n";
    const std::pair<const char *, std::function<int()>> refused[] = {
        {"dbput of a record", [&] { return dbput(r, record.data()); }},
        {"dbput of the whole table", [&] { return dbput(table(db, "site"), rows.data()); }},
        {"dbput of a record from the scratch record",
         [&] {
             EXPECT_EQ(dbput(scratch, record.data()), 0) << log_text();
             return dbput(r, nullptr);
         }},
    };
    for (const auto &[name, write] : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(write(), dbINVALID);
        EXPECT_EQ(log_text(), whole);
        EXPECT_EQ(read_file(file), before);
    }

    const char text[] = "AB\0CD";
    const char *p = text;
    const std::pair<const char *, std::function<int()>> ends[] = {
        {"dbputv", [&] { return dbputv(r, nullptr, "sta", text, nullptr); }},
        {"dbput of a field", [&] { return dbput(sta, text); }},
        {"dbputx", [&] { return dbputx(sta, &p); }},
        {"dbput of a field from the scratch record",
         [&] {
             EXPECT_EQ(dbput(dblookup(scratch, nullptr, nullptr, "sta", nullptr), text), 0);
             return dbput(sta, nullptr);
         }},
    };
    for (const auto &[name, write] : ends) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dbputv(r, nullptr, "sta", "XYZ", nullptr), 0);
        EXPECT_EQ(write(), 0) << log_text();
        EXPECT_EQ(file_field(file, rs, 1, 0, 6), "AB    ");
    }
    // A record that ends early is padded with blanks, as a shorter text is.
    EXPECT_EQ(dbadd(table(db, "site"), record.data()), 3) << log_text();
    const std::string after = read_file(file);
    EXPECT_EQ(after.substr(3 * rs), record.substr(0, 10) + std::string(rs - 11, ' ') + "\n");
    EXPECT_EQ(after.find('\0'), std::string::npos);
    EXPECT_TRUE(lines_are_rows(after, rs));
    EXPECT_EQ(log_text(), "");

    // A record with a binary field: its text's NUL is refused, a binary value's zeros are not.
    const Dbptr pdb = open_db(tmp / "ptrs");
    ASSERT_EQ(dbcompile(pdb, "Relation ptrs Fields ( sta bundle ) ;"), 0);
    const std::string pfile = tmp / "ptrs.ptrs";
    write_file(pfile, std::string(23, ' ') + "\n");
    Dbptr pr = table(pdb, "ptrs");
    pr.record = 0;
    EXPECT_EQ(dbputv(pr, nullptr, "bundle", Dbptr{0, 0, 0, 0}, "sta", "X", nullptr), 0) << log_text();
    std::string prec = read_file(pfile);
    EXPECT_EQ(dbput(pr, prec.data()), 0) << log_text();
    prec[2] = '\0';
    EXPECT_EQ(dbput(pr, prec.data()), dbINVALID);
    EXPECT_EQ(log_text(), "Can't write a record with an embedded NUL byte to table " + pfile + "\n");
    EXPECT_EQ(dbadd(table(pdb, "ptrs"), prec.data()), dbINVALID);
    EXPECT_EQ(log_text(), "Can't add a record with an embedded NUL byte to table " + pfile + "\n");
    EXPECT_EQ(read_file(pfile).size(), 24u);
    EXPECT_EQ(read_file(pfile).substr(0, 7), "X      ");
    dbclose(pdb);
    dbclose(db);
}
