// The standard schema files: record layouts, keys, ids and nulls that other code relies on.
// A change to the schema text that moves any of these must show up here.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "schema_test_util.hpp"

using namespace schema_test;

namespace {

// Opens the shipped css3.0 and Trace4.0 schemas by name and compares what the compiler made of
// them with literal tables of sizes, offsets, keys, types and null texts. Each test builds a local
// Opened, which compiles the schema and captures the messages logged meanwhile, then reads records
// through rel and att, and the destructor frees the schema at the end of the test. The expected
// values are written out by hand and not computed from the schema, so a moved field shows up as a
// mismatch. Pointers from rel and att belong to the schema and end with the Opened. Tests check
// the schema for null first and print the captured log if the open failed.
struct Opened {
    Schema *schema = nullptr;
    // Messages of this one open, copied out of the shared log so that a later open cannot disturb
    // them.
    std::vector<std::string> log;
    // Clears the shared log before the open and takes it straight after, so log holds nothing from
    // earlier tests. The database path does not exist, so no schema file can be found beside it
    // and the search goes on to the data directory.
    explicit Opened(const char *name)
    {
        elog_clear();
        schema = open_schema(name, "/nonexistent/db");
        log = take_log();
    }
    ~Opened() { free_schema(schema); }
    // Gives null for a name the schema does not have, which the tests check before they use the
    // record.
    Relation *rel(const char *name) const
    {
        return static_cast<Relation *>(getarr(schema->relations, name));
    }
    // Looks in the schema-wide attribute list, so it also finds an attribute that no relation
    // uses. Null means the name is not declared.
    Attribute *att(const char *name) const
    {
        return static_cast<Attribute *>(getarr(schema->attributes, name));
    }
};

// Maps each field's attribute name to its byte offset in the record. A map lets a test ask for
// chosen fields without knowing their position in the relation.
std::map<std::string, int> offsets(const Relation *r)
{
    std::map<std::string, int> m;
    for (int i = 0; i < r->nfields; ++i)
        m[field_at(r, i)->attribute->name] = field_at(r, i)->offset;
    return m;
}

// Cuts a line of key names at spaces, keeping their order. "arid orid" gives "arid" from 0 to 4,
// then "orid" from 5 to 9, and the loop ends with b at 10. An empty string gives an empty vector,
// which is how the key table below writes "no keys".
std::vector<std::string> split(const std::string &s)
{
    std::vector<std::string> v;
    size_t b = 0;
    while (b < s.size()) {
        size_t e = s.find(' ', b);
        // The last word has no space after it, so it runs to the end of the string.
        if (e == std::string::npos)
            e = s.size();
        // Two spaces in a row, or one at the start, would give an empty word here, and it is
        // dropped.
        if (e > b)
            v.push_back(s.substr(b, e - b));
        // Steps over the space. After the last word b is one past the size, which also ends the
        // loop.
        b = e + 1;
    }
    return v;
}

} // namespace

// A message is a failure here even when the open succeeds, since the standard schema has to
// compile silently.
TEST(Css30, CompilesWithoutAMessage)
{
    Opened css("css3.0");
    // Stops the test at once, because the following lines dereference the schema.
    ASSERT_NE(css.schema, nullptr) << joined(css.log);
    EXPECT_TRUE(css.log.empty()) << joined(css.log);
    EXPECT_STREQ(css.schema->name, "css3.0");
    EXPECT_STREQ(css.schema->timedate, "lddate");
    // The attribute named by timedate has to be of type dbTIME, or open_schema refuses the schema.
    EXPECT_EQ(css.att("lddate")->type, dbTIME);
    // The size table and the key table below each have 20 rows too, so a new relation needs a row
    // in both.
    EXPECT_EQ(css.schema->nrelations, 20);
}

// A record is its field widths plus one byte after each field: a blank between fields and a
// newline at the end. For lastid that is 15 + 1 + 8 + 1 + 17 + 1 = 43.
TEST(Css30, RecordSizes)
{
    Opened css("css3.0");
    ASSERT_NE(css.schema, nullptr) << joined(css.log);
    const std::map<std::string, int> sizes = {
        {"affiliation", 34}, {"arrival", 224},    {"assoc", 153},    {"event", 77},
        {"gregion", 68},     {"instrument", 240}, {"lastid", 43},    {"netmag", 111},
        {"network", 138},    {"origerr", 258},    {"origin", 238},   {"remark", 117},
        {"sensor", 140},     {"site", 156},       {"sitechan", 141}, {"sregion", 68},
        {"stamag", 118},     {"stassoc", 188},    {"wfdisc", 284},   {"wftag", 45},
    };
    for (const auto &[name, size] : sizes) {
        Relation *r = css.rel(name.c_str());
        // Ends the whole test at the first missing table, as r is dereferenced below.
        ASSERT_NE(r, nullptr) << name;
        EXPECT_EQ(r->size, size) << name;
        // These are base tables holding text. A view's record would instead hold one 16-byte
        // database pointer per table, and the size rule above would not apply.
        EXPECT_EQ(r->view, 0) << name;
        EXPECT_EQ(r->transient, 0) << name;
    }
}

// Each offset is the previous one plus the previous width plus one blank. In wfdisc, sta is 6 wide
// at 0, so chan is at 7, and chan is 8 wide, so time is at 16.
TEST(Css30, FieldOffsets)
{
    Opened css("css3.0");
    ASSERT_NE(css.schema, nullptr) << joined(css.log);
    // Some tables list only part of their fields. A change of width in an unlisted field still
    // shows, because it shifts the listed fields behind it: arrival has 18 unlisted bytes between
    // the end of jdate at 43 and chan at 61.
    const std::map<std::string, std::map<std::string, int>> want = {
        {"wfdisc",
         {{"sta", 0},      {"chan", 7},      {"time", 16},     {"wfid", 34},      {"chanid", 43},
          {"jdate", 52},   {"endtime", 61},  {"nsamp", 79},    {"samprate", 88},  {"calib", 100},
          {"calper", 117}, {"instype", 134}, {"segtype", 141}, {"datatype", 143}, {"clip", 146},
          {"dir", 148},    {"dfile", 213},   {"foff", 246},    {"commid", 257},   {"lddate", 266}}},
        {"arrival",
         {{"sta", 0},
          {"time", 7},
          {"arid", 25},
          {"jdate", 34},
          {"chan", 61},
          {"iphase", 70},
          {"amp", 136},
          {"per", 147},
          {"snr", 168},
          {"auth", 181},
          {"commid", 197},
          {"lddate", 206}}},
        {"origin",
         {{"lat", 0},
          {"lon", 10},
          {"depth", 20},
          {"time", 30},
          {"orid", 48},
          {"evid", 57},
          {"jdate", 66},
          {"nass", 75},
          {"ndef", 80},
          {"grn", 90},
          {"etype", 108},
          {"dtype", 126},
          {"mb", 128},
          {"ms", 145},
          {"ml", 162},
          {"algorithm", 179},
          {"auth", 195},
          {"commid", 211},
          {"lddate", 220}}},
        {"assoc",
         {{"arid", 0},
          {"orid", 9},
          {"sta", 18},
          {"phase", 25},
          {"delta", 39},
          {"seaz", 48},
          {"esaz", 56},
          {"timeres", 64},
          {"timedef", 73},
          {"vmodel", 110},
          {"lddate", 135}}},
        {"site",
         {{"sta", 0},
          {"ondate", 7},
          {"offdate", 16},
          {"lat", 25},
          {"lon", 35},
          {"elev", 45},
          {"staname", 55},
          {"lddate", 138}}},
        {"sitechan",
         {{"sta", 0},
          {"chan", 7},
          {"ondate", 16},
          {"chanid", 25},
          {"offdate", 34},
          {"edepth", 48},
          {"hang", 58},
          {"vang", 65},
          {"lddate", 123}}},
        {"sensor",
         {{"sta", 0},
          {"chan", 7},
          {"time", 16},
          {"endtime", 34},
          {"inid", 52},
          {"chanid", 61},
          {"calratio", 79},
          {"calper", 96},
          {"tshift", 113},
          {"instant", 120},
          {"lddate", 122}}},
        {"instrument",
         {{"inid", 0},
          {"insname", 9},
          {"instype", 60},
          {"samprate", 71},
          {"ncalib", 83},
          {"dir", 117},
          {"dfile", 182},
          {"rsptype", 215},
          {"lddate", 222}}},
        {"lastid", {{"keyname", 0}, {"keyvalue", 16}, {"lddate", 25}}},
        {"remark", {{"commid", 0}, {"lineno", 9}, {"remark", 18}, {"lddate", 99}}},
        {"event", {{"evid", 0}, {"evname", 9}, {"prefor", 25}, {"auth", 34}, {"lddate", 59}}},
        {"origerr",
         {{"orid", 0},
          {"sxx", 9},
          {"sdobs", 169},
          {"smajax", 179},
          {"conf", 225},
          {"lddate", 240}}},
    };
    for (const auto &[table, fields] : want) {
        Relation *r = css.rel(table.c_str());
        ASSERT_NE(r, nullptr) << table;
        const auto got = offsets(r);
        for (const auto &[field, offset] : fields) {
            // Must come before at(), which throws when the field is missing.
            ASSERT_TRUE(got.count(field)) << table << "." << field;
            EXPECT_EQ(got.at(field), offset) << table << "." << field;
        }
    }
    // The list above names all 20 fields of wfdisc, but only some of arrival and origin, so the
    // counts catch a field added to or dropped from these tables.
    EXPECT_EQ(css.rel("wfdisc")->nfields, 20);
    EXPECT_EQ(css.rel("arrival")->nfields, 26);
    EXPECT_EQ(css.rel("origin")->nfields, 25);
}

// Checks the primary, alternate and foreign keys of each table in their order, and the links
// between an id and the table that defines it.
TEST(Css30, KeysAndIds)
{
    Opened css("css3.0");
    ASSERT_NE(css.schema, nullptr) << joined(css.log);
    // Keys are written as one line of names for split. An empty string stands for an empty list,
    // and a null defines for a table that defines no id.
    struct Keys {
        const char *table, *primary, *alternate, *foreign, *defines;
    } keys[] = {
        {"affiliation", "net sta", "", "net", nullptr},
        {"arrival", "sta time", "arid", "stassid commid", "arid"},
        {"assoc", "arid orid", "", "arid orid commid", nullptr},
        {"event", "evid", "", "commid", "evid"},
        {"gregion", "grn", "", "", nullptr},
        {"instrument", "inid", "", "", "inid"},
        {"lastid", "keyname", "", "", nullptr},
        {"netmag", "magid", "", "net orid evid commid", "magid"},
        {"network", "net", "", "commid", nullptr},
        {"origerr", "orid", "", "commid", nullptr},
        {"origin", "time lat lon depth", "orid", "evid grn srn commid", "orid"},
        {"remark", "commid lineno", "", "", "commid"},
        {"sensor", "sta chan time::endtime", "", "inid", nullptr},
        {"site", "sta ondate::offdate", "", "", nullptr},
        {"sitechan", "sta chan ondate::offdate", "chanid", "", "chanid"},
        {"sregion", "srn", "", "", nullptr},
        {"stamag", "magid sta", "", "arid orid evid commid", nullptr},
        {"stassoc", "stassid", "", "commid", "stassid"},
        {"wfdisc", "sta chan time::endtime", "wfid", "commid", "wfid"},
        {"wftag", "tagname tagid wfid", "", "wfid", nullptr},
    };
    for (const Keys &k : keys) {
        SCOPED_TRACE(k.table);
        Relation *r = css.rel(k.table);
        ASSERT_NE(r, nullptr);
        // Vectors compare element by element, so a key list with the right names in another order
        // fails.
        EXPECT_EQ(names(r->primary), split(k.primary));
        EXPECT_EQ(names(r->alternate), split(k.alternate));
        EXPECT_EQ(names(r->foreign), split(k.foreign));
        if (k.defines == nullptr) {
            // Other tables may carry the id, as wftag carries wfid, but only the defining table
            // names it here.
            EXPECT_EQ(r->defines, nullptr);
        } else {
            // The link is stored in three places that must agree. For arid, the relation arrival
            // names arid, the attribute arid names arrival as its definer, and the schema's
            // defines array leads from arid to arrival.
            ASSERT_NE(r->defines, nullptr);
            EXPECT_STREQ(r->defines, k.defines);
            EXPECT_STREQ(css.att(k.defines)->definer, k.table);
            EXPECT_STREQ(static_cast<char *>(getarr(css.schema->defines, k.defines)), k.table);
        }
        // Every key names fields of its own table, ranges included.
        for (Tbl *list : {r->primary, r->alternate, r->foreign})
            for (const std::string &key : names(list)) {
                // For "time::endtime" the colons are at 4, so the parts are substr(0, 4), "time",
                // and substr(6), "endtime". A plain key is looked up as it stands.
                const size_t colons = key.find("::");
                for (const std::string &f :
                     colons == std::string::npos
                         ? std::vector<std::string>{key}
                         : std::vector<std::string>{key.substr(0, colons), key.substr(colons + 2)})
                    EXPECT_NE(field_named(r, f.c_str()), nullptr) << key;
                // Join keys match on prefixes: only time itself may start with "time".
                if (key.rfind("time", 0) == 0) {
                    // The assoc fields timeres and timedef also start with "time", so this would
                    // fail if one of them became a key.
                    EXPECT_TRUE(key == "time" || key == "time::endtime") << key;
                }
            }
    }
}

// Checks the attributes themselves, whichever relations use them. Format and null are compared as
// text, so "-1" and "-1.0" count as different even though the numbers are equal.
TEST(Css30, AttributeTypesAndNulls)
{
    Opened css("css3.0");
    ASSERT_NE(css.schema, nullptr) << joined(css.log);
    // For text and number types the width equals the width in the printf format, as 17 and
    // "%17.5f". The dbDBPTR row differs: 16 is the size in bytes of the four integers in the
    // record, while its format prints at least 19 characters. The null of endtime is large and
    // positive where that of time is negative, so a range with both ends null runs from the far
    // past to the far future.
    struct Att {
        const char *name;
        int type, width;
        const char *format, *null;
    } atts[] = {
        {"time", dbTIME, 17, "%17.5f", "-9999999999.999"},
        {"endtime", dbTIME, 17, "%17.5f", "9999999999.999"},
        {"lddate", dbTIME, 17, "%17.5f", "-9999999999.999"},
        {"jdate", dbYEARDAY, 8, "%8d", "-1"},
        {"ondate", dbYEARDAY, 8, "%8d", "-1"},
        {"offdate", dbYEARDAY, 8, "%8d", "-1"},
        {"sta", dbSTRING, 6, "%-6s", "-"},
        {"chan", dbSTRING, 8, "%-8s", "-"},
        {"dir", dbSTRING, 64, "%-64s", "-"},
        {"dfile", dbSTRING, 32, "%-32s", "-"},
        {"datatype", dbSTRING, 2, "%-2s", "-"},
        {"samprate", dbREAL, 11, "%11.7f", "-1.0"},
        {"calib", dbREAL, 16, "%16.6f", "0.0"},
        {"nsamp", dbINTEGER, 8, "%8d", "-1"},
        {"foff", dbINTEGER, 10, "%10d", "0"},
        {"lat", dbREAL, 9, "%9.4f", "-999.0"},
        {"lon", dbREAL, 9, "%9.4f", "-999.0"},
        {"depth", dbREAL, 9, "%9.4f", "-999.0"},
        {"elev", dbREAL, 9, "%9.4f", "-999.0"},
        {"keyname", dbSTRING, 15, "%-15s", "-"},
        {"keyvalue", dbINTEGER, 8, "%8d", "-1"},
        {"lineno", dbINTEGER, 8, "%8d", "-1"},
        {"remark", dbSTRING, 80, "%-80s", "-"},
        {"bundle", dbDBPTR, 16, "%4i %4i %4i %4i", "-102 -102 -102 -102"},
        {"bundletype", dbINTEGER, 8, "%8d", "0"},
    };
    for (const Att &a : atts) {
        // Names the attribute in the failure output, since the checks below do not mention it.
        SCOPED_TRACE(a.name);
        Attribute *at = css.att(a.name);
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(at->type, a.type);
        EXPECT_EQ(at->width, a.width);
        EXPECT_STREQ(at->format, a.format);
        EXPECT_STREQ(at->null, a.null);
    }
    // Every id is an integer whose null is -1.
    for (const char *id : {"arid", "orid", "evid", "wfid", "chanid", "inid", "commid", "magid",
                           "stassid", "prefor", "mbid", "msid", "mlid", "tagid", "grn", "srn"}) {
        SCOPED_TRACE(id);
        ASSERT_NE(css.att(id), nullptr);
        EXPECT_EQ(css.att(id)->type, dbINTEGER);
        // Eight digits, so the largest id that fits its field is 99999999.
        EXPECT_EQ(css.att(id)->width, 8);
        EXPECT_STREQ(css.att(id)->null, "-1");
    }
}

// A null record is built by printing each attribute's null through its format. "-9999999999.999"
// through "%17.5f" gives "-9999999999.99900", which fills the 17 columns exactly.
TEST(Css30, NullRecords)
{
    Opened css("css3.0");
    ASSERT_NE(css.schema, nullptr) << joined(css.log);
    // Each literal is one field at full width, joined by single blanks. The end time has a leading
    // blank because it has no minus sign: 16 characters in 17 columns.
    const std::string wf = std::string("-     ") + " " + "-       " + " " + "-9999999999.99900" +
                           " " + "      -1" + " " + "      -1" + " " + "      -1" + " " +
                           " 9999999999.99900" + " " + "      -1" + " " + " -1.0000000" + " " +
                           "        0.000000" + " " + "       -1.000000" + " " + "-     " + " " +
                           "-" + " " + "- " + " " + "-" + " " + "-" + std::string(63, ' ') + " " +
                           "-" + std::string(31, ' ') + " " + "         0" + " " + "      -1" +
                           " " + "-9999999999.99900" + "\n";
    EXPECT_EQ(std::string(dbnull_record(css.rel("wfdisc"))), wf);
    EXPECT_EQ(std::string(dbnull_record(css.rel("lastid"))),
              "-" + std::string(14, ' ') + " " + "      -1" + " " + "-9999999999.99900\n");
    // Goes through every relation of the schema, so a null text that cannot be turned into a
    // number is caught in tables that are not spelled out above.
    for (int i = 0; i < maxtbl(css.schema->relation_list); ++i) {
        auto *r = static_cast<Relation *>(gettbl(css.schema->relation_list, i));
        const char *n = dbnull_record(r);
        ASSERT_NE(n, nullptr) << r->name;
        // strlen works as a check because these records are all text. A zero byte inside, or a
        // missing terminator after the newline, would give another length.
        EXPECT_EQ(std::strlen(n), static_cast<size_t>(r->size)) << r->name;
    }
}

// Pins the single trace table, whose fields are mostly copied from css3.0, with a few for the
// samples held in memory.
TEST(Trace40, CompilesWithTheFieldsTracesNeed)
{
    Opened tr("Trace4.0");
    ASSERT_NE(tr.schema, nullptr) << joined(tr.log);
    EXPECT_TRUE(tr.log.empty()) << joined(tr.log);
    EXPECT_STREQ(tr.schema->name, "Trace4.0");
    EXPECT_STREQ(tr.schema->timedate, "lddate");
    Relation *t = tr.rel("trace");
    ASSERT_NE(t, nullptr);
    // The last field, lddate, starts at 379 and is 17 wide, and the newline brings it to 397.
    EXPECT_EQ(t->size, 397);
    EXPECT_EQ(names(t->primary), split("sta chan time::endtime"));
    // A trace row carries wfid and chanid but defines neither, so these ids stay with the css3.0
    // tables that do.
    EXPECT_EQ(t->defines, nullptr);
    struct Need {
        const char *name;
        int type, width, offset;
        const char *null;
    } need[] = {
        {"sta", dbSTRING, 6, 0, "-"},
        {"chan", dbSTRING, 8, 7, "-"},
        {"net", dbSTRING, 8, 16, "-"},
        {"time", dbTIME, 17, 25, "-9999999999.999"},
        {"endtime", dbTIME, 17, 70, "9999999999.999"},
        {"nsamp", dbINTEGER, 8, 88, "-1"},
        {"samprate", dbREAL, 11, 97, "-1.0"},
        {"calib", dbREAL, 16, 109, "0.0"},
        {"datatype", dbSTRING, 2, 152, "-"},
        {"segtype", dbSTRING, 1, 150, "-"},
        {"hang", dbREAL, 6, 315, "-1.0"},
        {"vang", dbREAL, 6, 322, "-1.0"},
        {"bundletype", dbINTEGER, 8, 329, "0"},
        {"bundle", dbDBPTR, 16, 338, "-102 -102 -102 -102"},
        {"data", dbINTEGER, 11, 355, "0"},
        {"response", dbINTEGER, 11, 367, "0"},
        {"lddate", dbTIME, 17, 379, "-9999999999.999"},
    };
    const auto offs = offsets(t);
    for (const Need &n : need) {
        SCOPED_TRACE(n.name);
        Attribute *a = tr.att(n.name);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->type, n.type);
        EXPECT_EQ(a->width, n.width);
        EXPECT_STREQ(a->null, n.null);
        // Having the attribute in the schema is not enough: the trace relation must use it too.
        ASSERT_TRUE(offs.count(n.name));
        EXPECT_EQ(offs.at(n.name), n.offset);
    }
    // For these only the presence in the relation is checked here. The next test compares their
    // definitions.
    for (const char *copied : {"wfid", "chanid", "jdate", "instype", "dir", "dfile", "foff",
                               "commid", "calper", "clip", "lat", "lon", "elev", "edepth"})
        EXPECT_NE(field_named(t, copied), nullptr) << copied;
    EXPECT_NE(dbnull_record(t), nullptr);
}

// The two schemas are separate texts, so nothing but this test ties their common attributes
// together. A differing width or null would change a value as it is copied between them.
TEST(Trace40, FieldsCopiedFromCssAgreeWithCss)
{
    // Both logs can be reported, since tr has taken its messages before the open of css clears the
    // shared log.
    Opened tr("Trace4.0"), css("css3.0");
    ASSERT_NE(tr.schema, nullptr) << joined(tr.log);
    ASSERT_NE(css.schema, nullptr) << joined(css.log);
    Relation *t = tr.rel("trace");
    int shared = 0;
    for (int i = 0; i < t->nfields; ++i) {
        const Attribute *a = field_at(t, i)->attribute;
        const Attribute *c = css.att(a->name);
        // A trace field unknown to css3.0 has nothing to be compared with. The count at the end
        // keeps such skips from going unnoticed.
        if (c == nullptr)
            continue;
        ++shared;
        SCOPED_TRACE(a->name);
        EXPECT_EQ(a->type, c->type);
        EXPECT_EQ(a->width, c->width);
        EXPECT_STREQ(a->format, c->format);
        EXPECT_STREQ(a->null, c->null);
    }
    // The fields bundle and bundletype count as shared, because css3.0 declares these attributes
    // as well.
    EXPECT_EQ(shared, t->nfields - 2); // all but data and response
}
