// Queries: the names of the constants, and every query code at every level of handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbcore_util.hpp"

using namespace dbcore;

// Pins the names table entry by entry, so a row inserted or moved in the middle shifts every later
// index and fails from there on.
TEST(Keystring, TheWholeTableInOrder)
{
    // The order is not strictly alphabetical: dbTIMEDATE_NAME sits between dbSCHEMA_NAME and
    // dbSCRATCH. dbVIEW_TABLE_COUNT is listed twice, and some codes carry two names, such as 4 for
    // both dbTIME and dbEXPRESSION, so a code alone does not pick out one entry.
    const std::vector<std::pair<int, std::string>> want = {
        {-501, "dbALL"}, {-503, "dbALTERNATE"}, {-333, "dbALTERNATE_KEY"}, {139, "dbBDOUBLE"},
        {138, "dbBFLOAT"}, {141, "dbBINT"}, {1, "dbBOOLEAN"}, {140, "dbBSHORT"}, {-301, "dbCOUNT"},
        {-401, "dbDATABASE"}, {-302, "dbDATABASE_COUNT"}, {-308, "dbDATABASE_DESCRIPTION"},
        {-313, "dbDATABASE_DETAIL"}, {-318, "dbDATABASE_NAME"}, {-330, "dbDBPATH"}, {142, "dbDBPTR"},
        {-306, "dbDESCRIPTION"}, {-311, "dbDETAIL"}, {-404, "dbFIELD"}, {-304, "dbFIELD_COUNT"},
        {-310, "dbFIELD_DESCRIPTION"}, {-315, "dbFIELD_DETAIL"}, {-344, "dbFIELD_FORMAT"},
        {-345, "dbFIELD_INDEX"}, {-320, "dbFIELD_NAME"}, {-341, "dbFIELD_RANGE"}, {-324, "dbFIELD_SIZE"},
        {-348, "dbFIELD_TABLES"}, {-328, "dbFIELD_TYPE"}, {-327, "dbFIELD_UNITS"}, {-334, "dbFOREIGN_KEYS"},
        {-326, "dbFORMAT"}, {2, "dbINTEGER"}, {-102, "dbINVALID"}, {-350, "dbLINK_FIELDS"}, {-406, "dbMERGE"},
        {-316, "dbNAME"}, {-505, "dbNULL"}, {-502, "dbPRIMARY"}, {-332, "dbPRIMARY_KEY"}, {3, "dbREAL"},
        {-405, "dbRECORD"}, {-305, "dbRECORD_COUNT"}, {-343, "dbRECORD_SIZE"}, {137, "dbRESPONSE"},
        {-338, "dbSCHEMA_DEFAULT"}, {-307, "dbSCHEMA_DESCRIPTION"}, {-312, "dbSCHEMA_DETAIL"},
        {-351, "dbSCHEMA_FIELDS"}, {-317, "dbSCHEMA_NAME"}, {-356, "dbTIMEDATE_NAME"}, {-504, "dbSCRATCH"},
        {-322, "dbSIZE"}, {6, "dbSTRING"}, {-403, "dbTABLE"}, {-346, "dbTABLE_ADDRESS"}, {-303, "dbTABLE_COUNT"},
        {-309, "dbTABLE_DESCRIPTION"}, {-314, "dbTABLE_DETAIL"}, {-331, "dbTABLE_DIRNAME"},
        {-347, "dbTABLE_FIELDS"}, {-329, "dbTABLE_FILENAME"}, {-353, "dbTABLE_IS_VIEW"},
        {-352, "dbTABLE_IS_WRITEABLE"}, {-355, "dbTABLE_IS_TRANSIENT"}, {-319, "dbTABLE_NAME"},
        {-321, "dbTABLE_PRESENT"}, {-323, "dbTABLE_SIZE"}, {4, "dbTIME"}, {-325, "dbTYPE"},
        {-335, "dbUNIQUE_ID"}, {-336, "dbUNIQUE_ID_NAME"}, {-402, "dbVIEW"}, {-349, "dbVIEW_TABLES"},
        {-342, "dbVIEW_TABLE_COUNT"}, {-342, "dbVIEW_TABLE_COUNT"}, {-354, "dbFIELD_BASE_TABLE"},
        {136, "dbWAVEFORM"}, {5, "dbYEARDAY"}, {4, "dbEXPRESSION"}, {1, "dbUNIQUE"}, {2, "dbOUTER_JOIN"},
        {-357, "dbDATABASE_FILENAME"}, {-358, "dbSCHEMA_TABLES"}, {-359, "dbDATABASE_IS_WRITEABLE"},
    };
    // Both sizes are asserted, not merely expected, because the loop indexes the two tables with
    // the same i and would run past the end of a shorter one.
    ASSERT_EQ(nkeystrings, 85);
    ASSERT_EQ(want.size(), 85u);
    for (int i = 0; i < nkeystrings; ++i) {
        EXPECT_EQ(keystring[i].code, want[i].first) << i;
        EXPECT_EQ(keystring[i].name, want[i].second) << i;
    }
}

namespace {

// How each code answers, from the columns of its definition.
enum Level { NONE, DATABASE, TABLE, FIELD, GIVEN };
// Decides which member of the result cell is read, and which preset a refused query must leave
// there: 0, "bad dbquery" or a null pointer.
enum Kind { INT, TEXT, POINTER };
// One expected behaviour per code. When returned is true the integer comes back both as the return
// value and in the cell; when false the call returns 0 and only the cell holds the answer.
struct CodeRow {
    int code;
    Level level;
    Kind kind;
    bool returned;
    const char *given; // for GIVEN codes: the handles (D T F R) that answer
};

// Runs from -301 to -360 without -337, -339 and -340, which the Failures test expects to be
// unknown, and adds -505. A new query code needs a row here, or the sweep below never tries it.
const std::vector<CodeRow> code_rows = {
    {-301, GIVEN, INT, true, "DTFR"},     {-302, NONE, INT, false, ""},      {-303, DATABASE, INT, true, ""},
    {-304, TABLE, INT, true, ""},         {-305, TABLE, INT, true, ""},      {-306, GIVEN, TEXT, false, "DTF"},
    {-307, DATABASE, TEXT, false, ""},    {-308, DATABASE, TEXT, false, ""}, {-309, TABLE, TEXT, false, ""},
    {-310, FIELD, TEXT, false, ""},       {-311, GIVEN, TEXT, false, "DTF"}, {-312, DATABASE, TEXT, false, ""},
    {-313, DATABASE, TEXT, false, ""},    {-314, TABLE, TEXT, false, ""},    {-315, FIELD, TEXT, false, ""},
    {-316, GIVEN, TEXT, false, "DTF"},    {-317, DATABASE, TEXT, false, ""}, {-318, DATABASE, TEXT, false, ""},
    {-319, TABLE, TEXT, false, ""},       {-320, FIELD, TEXT, false, ""},    {-321, TABLE, INT, true, ""},
    {-322, GIVEN, INT, true, "TFR"},      {-323, TABLE, INT, true, ""},      {-324, FIELD, INT, true, ""},
    {-325, GIVEN, INT, true, "DF"},       {-326, GIVEN, TEXT, false, "F"},   {-327, FIELD, TEXT, false, ""},
    {-328, FIELD, INT, true, ""},         {-329, TABLE, TEXT, false, ""},    {-330, DATABASE, TEXT, false, ""},
    {-331, TABLE, TEXT, false, ""},       {-332, TABLE, POINTER, false, ""}, {-333, TABLE, POINTER, false, ""},
    {-334, TABLE, POINTER, false, ""},    {-335, TABLE, INT, false, ""},     {-336, TABLE, TEXT, false, ""},
    {-338, NONE, POINTER, false, ""},     {-341, FIELD, TEXT, false, ""},    {-342, TABLE, INT, true, ""},
    {-343, TABLE, INT, true, ""},         {-344, FIELD, TEXT, false, ""},    {-345, FIELD, INT, false, ""},
    {-346, TABLE, POINTER, false, ""},    {-347, TABLE, POINTER, false, ""}, {-348, FIELD, POINTER, false, ""},
    {-349, TABLE, POINTER, false, ""},    {-350, DATABASE, POINTER, false, ""},
    {-351, DATABASE, POINTER, false, ""}, {-352, TABLE, INT, false, ""},     {-353, TABLE, INT, false, ""},
    {-354, FIELD, TEXT, false, ""},       {-355, TABLE, INT, false, ""},     {-356, DATABASE, TEXT, false, ""},
    {-357, DATABASE, TEXT, false, ""},    {-358, DATABASE, POINTER, false, ""},
    {-359, DATABASE, INT, false, ""},     {-360, DATABASE, POINTER, false, ""}, {-505, GIVEN, TEXT, false, "F"},
};

// Predicts whether a query succeeds for a handle letter: D database, T table, F field, R record. A
// TABLE code is refused just for D, while a FIELD code needs F.
bool answers(const CodeRow &s, char handle)
{
    switch (s.level) {
    case NONE:
    // All four handles in the sweep carry an open database, so a code that needs a database, or
    // nothing at all, is answered for each of them.
    case DATABASE: return true;
    case TABLE: return handle != 'D';
    case FIELD: return handle == 'F';
    // These codes do not climb to a wider level; the listed letters are the whole rule. For -322
    // the list is "TFR", so D is not found and the query must fail.
    case GIVEN: return std::string(s.given).find(handle) != std::string::npos;
    }
    return false;
}

} // namespace

// Crosses every row of the code table with four handles and checks the return value and the cell
// against answers(). Refusals are checked as closely as successes.
TEST(DbQuery, EveryCodeAtEveryLevel)
{
    const Dbptr db = open_db(fixture("demo"), "r");
    const Dbptr site = table(db, "site");
    const int lat = dblookup(site, nullptr, nullptr, "lat", nullptr).field;
    // The members are database, table, field and record, in that order. F leaves the record at
    // dbALL and R leaves the field at dbALL, so each handle stands for exactly one level.
    const std::vector<std::pair<char, Dbptr>> handles = {
        {'D', db},
        {'T', site},
        {'F', {db.database, site.table, lat, dbALL}},
        {'R', {db.database, site.table, dbALL, 1}},
    };
    for (const CodeRow &s : code_rows) {
        for (const auto &[kind, h] : handles) {
            SCOPED_TRACE("code " + std::to_string(s.code) + " handle " + kind);
            // dbquery writes an int or a pointer through the same untyped address depending on the
            // code, so one cell has to serve for both.
            union {
                int i;
                void *p;
                char bytes[16];
            } cell;
            // Fills the cell with a pattern that is neither zero nor null, so a refused query that
            // leaves it untouched fails the preset checks below.
            std::memset(cell.bytes, 0x5a, sizeof cell.bytes);
            const int rc = dbquery(h, s.code, &cell);
            const bool ok = answers(s, kind);
            // dbTYPE changes its result type with the handle: the schema name as text for a
            // database, an integer type for a field. Its row says INT, so the database case is
            // singled out here.
            const bool as_text = s.kind == TEXT || (s.code == dbTYPE && kind == 'D');
            if (!ok) {
                EXPECT_EQ(rc, dbINVALID);
                if (s.kind == TEXT) {
                    EXPECT_STREQ(static_cast<char *>(cell.p), "bad dbquery");
                } else if (s.kind == POINTER) {
                    EXPECT_EQ(cell.p, nullptr);
                } else {
                    EXPECT_EQ(cell.i, 0);
                }
                continue;
            }
            if (as_text || s.kind == POINTER) {
                EXPECT_EQ(rc, 0);
                // The name of the id field may be null, as a table need not have one; site itself
                // reports -1 for dbUNIQUE_ID. The text check below therefore tests for null first.
                if (s.code != dbUNIQUE_ID_NAME) {
                    EXPECT_NE(cell.p, nullptr);
                }
                if (as_text && cell.p != nullptr) {
                    EXPECT_STRNE(static_cast<char *>(cell.p), "bad dbquery");
                }
            } else {
                // For dbFIELD_COUNT the return value must equal the cell, 12 for site; for
                // dbFIELD_INDEX it must be 0 whatever the cell holds.
                EXPECT_EQ(rc, s.returned ? cell.i : 0);
                EXPECT_GE(cell.i, s.code == dbUNIQUE_ID ? -1 : 0);
            }
        }
    }
    // Asking a known code at the wrong level is refused silently. Only the return value and the
    // preset tell the caller.
    EXPECT_EQ(log_text(), "");
}

TEST(DbQuery, Answers)
{
    const Dbptr db = open_db(fixture("demo"), "r");
    const Dbptr site = table(db, "site");
    const Dbptr lat = dblookup(site, nullptr, nullptr, "lat", nullptr);
    // Adds a record to the field handle, giving a single value in one row, to show that field and
    // table codes still answer when both are set.
    Dbptr lat_row = lat;
    lat_row.record = 2;
    Dbptr row = site;
    row.record = 1;
    int n = 0;
    // dbCOUNT depends on the level.
    EXPECT_EQ(dbquery(lat, dbCOUNT, &n), 12);
    // The count is of the siblings at the handle's own level: 12 fields for lat, 3 records for
    // row, all the tables for site and 1 for the database.
    EXPECT_EQ(dbquery(row, dbCOUNT, &n), 3);
    int relations = 0;
    dbquery(db, dbTABLE_COUNT, &relations);
    EXPECT_GT(relations, 2);
    EXPECT_EQ(dbquery(site, dbCOUNT, &n), relations);
    EXPECT_EQ(dbquery(db, dbCOUNT, &n), 1);
    EXPECT_EQ(dbquery(db, dbDATABASE_COUNT, &n), 0);
    EXPECT_EQ(n, 1);

    EXPECT_EQ(int_of(site, dbRECORD_COUNT), 3);
    EXPECT_EQ(int_of(site, dbRECORD_SIZE), 156);
    // Follows from the two lines above: 3 records of 156 bytes make 468. dbSIZE then gives the
    // table, record or field size according to the handle.
    EXPECT_EQ(int_of(site, dbTABLE_SIZE), 468);
    EXPECT_EQ(int_of(site, dbSIZE), 468);
    EXPECT_EQ(int_of(row, dbSIZE), 156);
    EXPECT_EQ(int_of(lat, dbSIZE), 9);
    EXPECT_EQ(int_of(site, dbFIELD_COUNT), 12);
    EXPECT_EQ(int_of(site, dbVIEW_TABLE_COUNT), 1);
    EXPECT_EQ(int_of(site, dbTABLE_PRESENT), 1);
    EXPECT_EQ(int_of(site, dbTABLE_IS_VIEW), 0);
    EXPECT_EQ(int_of(site, dbTABLE_IS_TRANSIENT), 0);
    EXPECT_EQ(int_of(site, dbUNIQUE_ID), -1);
    EXPECT_EQ(int_of(lat, dbFIELD_TYPE), dbREAL);
    EXPECT_EQ(int_of(lat, dbFIELD_SIZE), 9);
    // The byte offset of the field, not its index.
    EXPECT_EQ(dbquery(lat, dbFIELD_INDEX, &n), 0);
    // lat is entry 3 in the field list checked further down, yet its offset is 25. The return
    // value is 0, so the offset has to be read from n.
    EXPECT_EQ(n, 25);

    EXPECT_EQ(text_of(db, dbSCHEMA_NAME), "css3.0");
    EXPECT_EQ(text_of(db, dbTYPE), "css3.0");
    EXPECT_EQ(text_of(db, dbDATABASE_NAME), fixture("demo"));
    EXPECT_EQ(text_of(db, dbNAME), fixture("demo"));
    EXPECT_EQ(text_of(db, dbTIMEDATE_NAME), "lddate");
    EXPECT_EQ(text_of(db, dbDATABASE_DESCRIPTION), "");
    EXPECT_EQ(text_of(site, dbNAME), "site");
    EXPECT_EQ(text_of(lat_row, dbTABLE_NAME), "site");
    EXPECT_EQ(text_of(site, dbTABLE_DIRNAME), std::string(VORN_TEST_DATA) + "/db");
    EXPECT_EQ(text_of(site, dbTABLE_FILENAME), fixture("demo.site"));
    EXPECT_EQ(text_of(lat_row, dbFIELD_UNITS), "degrees");
    EXPECT_EQ(text_of(lat_row, dbFIELD_NAME), "lat");
    EXPECT_EQ(text_of(lat, dbNAME), "lat");
    EXPECT_EQ(text_of(lat, dbFIELD_FORMAT), "%9.4f");
    EXPECT_EQ(text_of(lat_row, dbFORMAT), "%9.4f");
    EXPECT_EQ(text_of(lat, dbNULL), "-999.0");
    EXPECT_EQ(text_of(lat, dbFIELD_RANGE), "lat >= -90.0 && lat <= 90.0");
    EXPECT_EQ(text_of(lat, dbFIELD_BASE_TABLE), "site");
    // The general codes must agree with the specific one for the handle's level. Comparing the two
    // answers avoids fixing the schema's wording here.
    EXPECT_EQ(text_of(lat, dbFIELD_DESCRIPTION), text_of(lat, dbDESCRIPTION));
    EXPECT_EQ(text_of(site, dbDETAIL), text_of(site, dbTABLE_DETAIL));
    EXPECT_EQ(text_of(db, dbDESCRIPTION), text_of(db, dbSCHEMA_DESCRIPTION));
    EXPECT_EQ(text_of(db, dbDATABASE_FILENAME), fixture("demo"));
    EXPECT_EQ(int_of(db, dbDATABASE_IS_WRITEABLE), 0);
    // dbFORMAT takes the handle as given.
    char *s = nullptr;
    EXPECT_EQ(dbquery(row, dbFORMAT, &s), dbINVALID);
    EXPECT_STREQ(s, "bad dbquery");

    Tbl *t = nullptr;
    ASSERT_EQ(dbquery(site, dbPRIMARY_KEY, &t), 0);
    ASSERT_EQ(maxtbl(t), 2);
    EXPECT_STREQ(static_cast<char *>(gettbl(t, 0)), "sta");
    // A key made of a start and an end field is a single entry joined by "::", which is why the
    // key has two entries and not three.
    EXPECT_STREQ(static_cast<char *>(gettbl(t, 1)), "ondate::offdate");
    ASSERT_EQ(dbquery(site, dbTABLE_FIELDS, &t), 0);
    EXPECT_EQ(maxtbl(t), 12);
    EXPECT_STREQ(static_cast<char *>(gettbl(t, 3)), "lat");
    ASSERT_EQ(dbquery(lat, dbFIELD_TABLES, &t), 0);
    bool used_by_site = false;
    for (int i = 0; i < maxtbl(t); ++i)
        used_by_site |= std::string(static_cast<char *>(gettbl(t, i))) == "site";
    EXPECT_TRUE(used_by_site);
    ASSERT_EQ(dbquery(db, dbSCHEMA_TABLES, &t), 0);
    EXPECT_EQ(maxtbl(t), relations);
    Arr *a = nullptr;
    ASSERT_EQ(dbquery(db, dbLINK_FIELDS, &a), 0);
    EXPECT_STREQ(static_cast<char *>(getarr(a, "evid")), "event");
    ASSERT_EQ(dbquery(db, dbIDS_MAP, &a), 0);
    EXPECT_EQ(cntarr(a), 0);
    char *address = nullptr;
    ASSERT_EQ(dbquery(site, dbTABLE_ADDRESS, &address), 0);
    // The address points into the table's raw data, where fields are not terminated strings, so
    // exactly three bytes are taken.
    EXPECT_EQ(std::string(address, 3), "AAK");
}

TEST(DbQuery, ViewsAndLinkFields)
{
    const Dbptr db = open_db(fixture("demo"), "r");
    const Dbptr v = make_view(db, "wfsite", "wfdisc site");
    EXPECT_EQ(int_of(v, dbTABLE_IS_VIEW), 1);
    EXPECT_EQ(int_of(v, dbTABLE_IS_TRANSIENT), 1);
    EXPECT_EQ(int_of(v, dbTABLE_IS_WRITEABLE), 1);
    EXPECT_EQ(int_of(v, dbVIEW_TABLE_COUNT), 2);
    // A view row holds links, not the joined data: two tables at 16 bytes a link make 32. The
    // field count is also 32, but it counts the fields reachable through the links.
    EXPECT_EQ(int_of(v, dbRECORD_SIZE), 32);
    EXPECT_EQ(int_of(v, dbRECORD_COUNT), 0);
    EXPECT_EQ(int_of(v, dbFIELD_COUNT), 32);
    Tbl *t = nullptr;
    ASSERT_EQ(dbquery(v, dbVIEW_TABLES, &t), 0);
    ASSERT_EQ(maxtbl(t), 2);
    EXPECT_STREQ(static_cast<char *>(gettbl(t, 1)), "site");
    // Looking up a base table's name in a view yields the link field itself, of type dbDBPTR. Its
    // null text is four times -102, one for each member of a handle.
    const Dbptr link = dblookup(v, nullptr, nullptr, "wfdisc", nullptr);
    EXPECT_EQ(text_of(link, dbFIELD_NAME), "wfdisc");
    EXPECT_EQ(int_of(link, dbFIELD_TYPE), dbDBPTR);
    EXPECT_EQ(int_of(link, dbFIELD_SIZE), 16);
    EXPECT_EQ(text_of(link, dbNULL), "-102 -102 -102 -102");
    EXPECT_EQ(text_of(link, dbFIELD_DESCRIPTION), text_of(table(db, "wfdisc"), dbTABLE_DESCRIPTION));
    EXPECT_EQ(dbquery(link, dbFIELD_TABLES, &t), dbINVALID);
    const Dbptr lat = dblookup(v, nullptr, nullptr, "lat", nullptr);
    EXPECT_EQ(text_of(lat, dbFIELD_BASE_TABLE), "site");
    // The offset is the one within site's own record, not within the view row; 25 plus lat's 9
    // bytes would not even fit in the 32 of the view.
    EXPECT_EQ(int_of(lat, dbFIELD_INDEX), 25);
}

TEST(DbQuery, Failures)
{
    const Dbptr db = open_db(fixture("demo"), "r");
    int n = 7;
    // Covers the gaps inside the range, the codes just outside either end, and small values that
    // name other constants, such as 5 for dbYEARDAY.
    for (int code : {-337, -339, -340, -300, -361, 0, 5}) {
        EXPECT_EQ(dbquery(db, code, &n), dbINVALID);
        EXPECT_EQ(log_text(), "dbquery doesn't recognize code " + std::to_string(code) + "\n");
    }
    char *s = nullptr;
    EXPECT_EQ(dbquery(dbinvalid(), dbTABLE_NAME, &s), dbINVALID);
    EXPECT_STREQ(s, "bad dbquery");
    EXPECT_EQ(log_text(), "Bad database id -102 in db pointer\n");
    setenv("SCHEMA_DEFAULT", "Trace4.0", 1);
    // This code needs no database, so even an invalid handle is answered, and the result stays
    // css3.0 although the environment variable names another schema.
    EXPECT_EQ(dbquery(dbinvalid(), dbSCHEMA_DEFAULT, &s), 0);
    EXPECT_STREQ(s, "css3.0");
    // The id map is preset to null, never to a text.
    Arr *a = reinterpret_cast<Arr *>(1);
    // The pointer starts out as a non-null dummy, so finding null afterwards proves that dbquery
    // wrote the preset before refusing.
    EXPECT_EQ(dbquery(dbinvalid(), dbIDS_MAP, &a), dbINVALID);
    EXPECT_EQ(a, nullptr);
}

TEST(DbQuery, SizesBeyondAnIntegerAreRefused)
{
    TmpDir tmp;
    const Dbptr db = open_db(tmp / "big");
    const Dbptr site = table(db, "site");
    Table *t = nullptr;
    // Fetches the live Table behind the handle, so the change to size below is seen directly by
    // dbquery.
    ASSERT_EQ(dbresolve(site, nullptr, nullptr, &t, nullptr, nullptr, nullptr), dbTABLE);
    // As the size of a mapped 3 GB table would be, without making one.
    const size_t saved = t->size;
    // 3 * 2^30 is 3221225472, above the int limit of 2147483647. The size_t operand keeps the
    // shift itself from overflowing an int.
    t->size = size_t{3} << 30;
    int n = 0;
    EXPECT_EQ(dbquery(site, dbTABLE_SIZE, &n), dbINVALID);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(log_text(), "Size of site is 3221225472, too large for an integer result\n");
    EXPECT_EQ(dbquery(site, dbSIZE, &n), dbINVALID);
    // Drops the message logged by the refused dbSIZE call, whose text is not checked here.
    take_log();
    // The real size must be back before the table is used again, since the inflated value
    // describes data that does not exist.
    t->size = saved;
    EXPECT_EQ(dbquery(site, dbTABLE_SIZE, &n), 0);
}
