// Handles: resolution levels and their messages, name lookup, and the small handle queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "view_slots_util.hpp"

using namespace dbcore;

namespace {

// Opens the demo fixture read-only and looks up its two tables. Rows can still be appended to
// views made from it, because the tests build those on top of the database and leave its tables
// alone.
struct Demo {
    Dbptr db;
    Dbptr site;
    Dbptr wfdisc;
    Demo()
    {
        db = open_db(fixture("demo"), "r");
        site = table(db, "site");
        wfdisc = table(db, "wfdisc");
    }
};

} // namespace

TEST(DbResolve, LevelsAndBytes)
{
    Demo d;
    const std::string file = read_file(fixture("demo.site"));
    // The field number is looked up by name, so the cases below depend on the byte position of lat
    // and not on its place in the schema.
    const int lat = dblookup(d.site, nullptr, nullptr, "lat", nullptr).field;
    struct Case {
        Dbptr h;
        int level;
        // Site records are 156 bytes long, with lat in the 9 bytes from 25. Record 2 therefore has
        // its lat at 2 * 156 + 25 = 337. With a field but no record, the bytes are those of the
        // first record's lat, at 25.
        size_t offset; // of the bytes named, in the table file
        size_t size;
    };
    const std::vector<Case> cases = {
        {{d.db.database, dbALL, dbALL, dbALL}, dbDATABASE, 0, 0},
        {{d.db.database, d.site.table, dbALL, dbALL}, dbTABLE, 0, file.size()},
        {{d.db.database, d.site.table, dbALL, 1}, dbRECORD, 156, 156},
        {{d.db.database, d.site.table, lat, 2}, dbFIELD, 2 * 156 + 25, 9},
        {{d.db.database, d.site.table, lat, dbALL}, dbFIELD, 25, 9},
    };
    for (const auto &c : cases) {
        char *data = nullptr;
        // A start value that no case expects, so the 0 wanted at database level shows that the
        // call really wrote the size.
        size_t size = 99;
        Relation *r = nullptr;
        Field *f = nullptr;
        EXPECT_EQ(dbresolve(c.h, nullptr, &r, nullptr, &f, &data, &size), c.level);
        EXPECT_EQ(size, c.size);
        // A database handle names no bytes and no relation, so neither data nor r may be read at
        // that level.
        if (c.level != dbDATABASE) {
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(std::string(data, size), file.substr(c.offset, c.size));
            EXPECT_STREQ(r->name, "site");
        } else {
            EXPECT_EQ(data, nullptr);
        }
        EXPECT_EQ(f != nullptr, c.level == dbFIELD);
    }
    EXPECT_EQ(log_text(), "");
}

TEST(DbResolve, BadPartsAreLogged)
{
    Demo d;
    // Opened after the demo and closed again, which leaves a handle whose id was once valid. The
    // message expected below fixes that id at 1, so the order of the two opens matters.
    Dbptr other;
    TmpDir tmp;
    ASSERT_EQ(dbopen((tmp / "other").c_str(), "r", &other), 0);
    ASSERT_EQ(dbclose(other), 0);
    // A freed view does the same for table ids: the message must tell a closed relation from an id
    // such as 1000 that was not in use. Its number is taken from the handle when the expected text
    // is built.
    const Dbptr v = make_view(d.db, "wfsite", "wfdisc site");
    ASSERT_EQ(dbfree(v), 0);
    struct Case {
        Dbptr h;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{7, dbALL, dbALL, dbALL}, "Bad database id 7 in db pointer\n"},
        {{-102, dbALL, dbALL, dbALL}, "Bad database id -102 in db pointer\n"},
        {{other.database, dbALL, dbALL, dbALL}, "Bad database id 1 (database was closed) in db pointer\n"},
        {{d.db.database, 1000, dbALL, dbALL}, "Bad table id 1000 in db pointer\n"},
        {{d.db.database, v.table, dbALL, dbALL}, "Bad table id " + std::to_string(v.table) + " (relation was closed) in db pointer\n"},
        {{d.db.database, d.site.table, dbALL, 3}, "Bad record id 3 in db pointer\n"},
        {{d.db.database, d.site.table, dbALL, -1}, "Bad record id -1 in db pointer\n"},
        {{d.db.database, d.site.table, 99, 0}, "Bad field id 99 in db pointer\n"},
    };
    // Drops what the setup may have logged. The loop compares the whole text, so each case must
    // find its own message and nothing before it.
    take_log();
    for (const auto &c : cases) {
        char *data = reinterpret_cast<char *>(1);
        EXPECT_EQ(dbresolve(c.h, nullptr, nullptr, nullptr, nullptr, &data, nullptr), dbINVALID);
        EXPECT_EQ(log_text(), c.message);
    }
}

TEST(DbResolve, ScratchAndNullRecords)
{
    Demo d;
    char *data;
    size_t size;
    Dbptr s = d.site;
    s.record = dbSCRATCH;
    ASSERT_EQ(dbresolve(s, nullptr, nullptr, nullptr, nullptr, &data, &size), dbRECORD);
    EXPECT_EQ(size, 156u);
    // The scratch record starts as a full-length blank record: 155 blanks and the newline that
    // ends every row.
    EXPECT_EQ(std::string(data, 156), std::string(155, ' ') + "\n");
    s.record = dbNULL;
    // Just the field number is taken from the lookup; the handle keeps the dbNULL record set
    // above, so the bytes are lat's null value, 9 characters wide.
    s.field = dblookup(s, nullptr, nullptr, "lat", nullptr).field;
    ASSERT_EQ(dbresolve(s, nullptr, nullptr, nullptr, nullptr, &data, &size), dbFIELD);
    EXPECT_EQ(std::string(data, size), "-999.0000");
}

TEST(DbResolve, ViewFieldsFollowTheirSlot)
{
    Demo d;
    const Dbptr v = make_view(d.db, "wfsite", "wfdisc site");
    ASSERT_GE(v.table, 0);
    // Slots follow the order of the tables given to make_view, wfdisc first and then site. The
    // return value is the new row's number, 0 here and 1 for the next row.
    ASSERT_EQ(append_view_row(v, {{d.db.database, d.wfdisc.table, dbALL, 2}, {d.db.database, d.site.table, dbALL, 1}}), 0);
    ASSERT_EQ(append_view_row(v, {{dbINVALID, dbINVALID, dbINVALID, dbNULL}, {d.db.database, d.site.table, dbALL, 0}}), 1);

    Dbptr f = dblookup(v, nullptr, nullptr, "staname", nullptr);
    f.record = 0;
    Relation *r;
    Table *t;
    char *data;
    size_t size;
    ASSERT_EQ(dbresolve(f, nullptr, &r, &t, nullptr, &data, &size), dbFIELD);
    EXPECT_STREQ(r->name, "site");
    // The field is padded to its full width, so just the 23 characters of the name are compared.
    EXPECT_EQ(std::string(data, size).substr(0, 23), "Albuquerque, New Mexico");
    // A null slot leads to the base table's null record.
    f = dblookup(v, nullptr, nullptr, "chan", nullptr);
    f.record = 1;
    ASSERT_EQ(dbresolve(f, nullptr, &r, nullptr, nullptr, &data, &size), dbFIELD);
    EXPECT_STREQ(r->name, "wfdisc");
    EXPECT_EQ(std::string(data, size), "-       ");
    // The link field is the slot itself.
    f = dblookup(v, nullptr, nullptr, "site", nullptr);
    f.record = 0;
    ASSERT_EQ(dbresolve(f, nullptr, &r, nullptr, nullptr, &data, &size), dbFIELD);
    EXPECT_STREQ(r->name, "wfsite");
    // A slot holds one Dbptr: four ints of 4 bytes make 16.
    EXPECT_EQ(size, 16u);
    Dbptr slot;
    // Copied out because data points to plain chars, which need not be aligned for a Dbptr.
    std::memcpy(&slot, data, sizeof slot);
    EXPECT_EQ(slot.record, 1);
}

TEST(DbLookup, NamesToParts)
{
    Demo d;
    // Record 7 is a marker: lookups that name no record must hand it back unchanged.
    const Dbptr keep = {d.db.database, dbALL, dbALL, 7};
    Dbptr h = dblookup(keep, fixture("demo").c_str(), nullptr, nullptr, nullptr);
    EXPECT_EQ(h.database, d.db.database);
    EXPECT_EQ(h.table, dbALL);
    EXPECT_EQ(h.field, dbALL);
    EXPECT_EQ(h.record, 7);

    h = dblookup(keep, nullptr, "wfdisc", "nsamp", nullptr);
    EXPECT_EQ(h.table, d.wfdisc.table);
    // The two sevens are unrelated: nsamp is field number 7 of wfdisc, while the record is the
    // marker from keep.
    EXPECT_EQ(h.field, 7);
    EXPECT_EQ(h.record, 7);
    // The names of the special values work as parts too, here resetting the table to dbALL.
    EXPECT_EQ(dblookup(keep, nullptr, "dbALL", "nsamp", nullptr).table, dbALL);
    h = dblookup(d.wfdisc, nullptr, nullptr, "wfdisc.nsamp", "dbSCRATCH");
    EXPECT_EQ(h.field, 7);
    EXPECT_EQ(h.record, dbSCRATCH);
    EXPECT_EQ(dblookup(d.wfdisc, nullptr, nullptr, "dbALL", "dbNULL").record, dbNULL);
    EXPECT_EQ(dblookup(d.wfdisc, nullptr, nullptr, "nosuch", nullptr).field, dbINVALID);

    // Unknown tables: no relation and no view file.
    h = dblookup(keep, nullptr, "nosuch", nullptr, nullptr);
    EXPECT_EQ(h.database, d.db.database);
    // An unknown table spoils the table and field parts, while the database and record survive;
    // db_failed still reports the handle as failed.
    EXPECT_EQ(h.table, dbINVALID);
    EXPECT_EQ(h.field, dbINVALID);
    EXPECT_EQ(h.record, 7);
    EXPECT_TRUE(db_failed(h));
    // A bad database part gives the invalid handle; out-of-range parts stay as they are.
    h = dblookup(Dbptr{42, 0, 0, 0}, nullptr, "site", nullptr, nullptr);
    EXPECT_EQ(h.database, dbINVALID);
    EXPECT_EQ(h.record, dbINVALID);
    // Table 500 does not exist, so lat cannot be looked up in it and field 3 stays, rather than
    // turning into dbINVALID.
    h = dblookup(Dbptr{d.db.database, 500, 3, 1}, nullptr, nullptr, "lat", nullptr);
    EXPECT_EQ(h.table, 500);
    EXPECT_EQ(h.field, 3);
    // None of the failed lookups above logs anything; callers learn of them from the handle alone.
    EXPECT_EQ(log_text(), "");
}

TEST(DbLookup, RecordNamesMatchStrippedKeys)
{
    Demo d;
    // Row 0 is AAK and rows 1 and 2 are both ANMO, so a search by sta stops at 1, while ondate or
    // lat can single out row 2.
    struct Case {
        const char *field;
        const char *value;
        int record;
    };
    const std::vector<Case> cases = {
        {"sta", "ANMO", 1},        // the first of two matches
        {"sta", "  AAK  ", 0},     // blanks around the name do not count
        {"sta", "AN", dbINVALID},  // whole values only
        {"ondate", "2002101", 2},
        {"lat", "34.9459", 2},     // compared as text
        {"lat", "34.94590", dbINVALID},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dblookup(d.site, nullptr, nullptr, c.field, c.value).record, c.record) << c.field << " " << c.value;
}

TEST(DbLookup, ViewFieldNames)
{
    Demo d;
    const Dbptr v = make_view(d.db, "wfsite", "wfdisc site");
    auto field = [&](const char *name) { return dblookup(v, nullptr, nullptr, name, nullptr).field; };
    EXPECT_GE(field("time"), 0);
    EXPECT_EQ(field("time"), field("wfdisc.time"));
    // sta is in both base tables: the first one wins, a table part picks.
    EXPECT_EQ(field("sta"), field("wfdisc.sta"));
    EXPECT_NE(field("site.sta"), field("sta"));
    EXPECT_EQ(field("lat"), field("site.lat"));
    EXPECT_EQ(field("wfdisc.lat"), dbINVALID);
    const int link = field("site");
    // Fails early, since the link number is used as a field below; 0 would be a valid one.
    ASSERT_GE(link, 0);
    Dbptr h = v;
    h.field = link;
    EXPECT_EQ(text_of(h, dbFIELD_NAME), "site");
    h.field = field("site.sta");
    EXPECT_EQ(text_of(h, dbFIELD_BASE_TABLE), "site");
    // Names resolve to the same bytes as the base table's fields.
    ASSERT_EQ(append_view_row(v, {{d.db.database, d.wfdisc.table, dbALL, 2}, {d.db.database, d.site.table, dbALL, 0}}), 0);
    Dbptr r = v;
    r.record = 0;
    EXPECT_EQ(get_string(r, "sta"), "ANMO");
    EXPECT_EQ(get_string(r, "site.sta"), "AAK");
    Dbptr slot = dbinvalid();
    EXPECT_EQ(dbgetv(r, nullptr, "site", &slot, nullptr), 0);
    EXPECT_EQ(slot.table, d.site.table);
    EXPECT_EQ(slot.record, 0);
    // A key value of a view field is looked for through the slots.
    EXPECT_EQ(dblookup(v, nullptr, nullptr, "site.sta", "AAK").record, 0);
}

TEST(DbHandles, RefSizeFieldTypeAndFailure)
{
    Demo d;
    const Dbptr v = make_view(d.db, "wfsite", "wfdisc site");
    ASSERT_EQ(append_view_row(v, {{d.db.database, d.wfdisc.table, dbALL, 2}, {d.db.database, d.site.table, dbALL, 1}}), 0);
    Dbptr r = v;
    r.record = 0;
    // For a view row the reference is its first slot, here wfdisc record 2; for a plain table it
    // is the handle's own table and record.
    Dbptr *p = dbref(r);
    EXPECT_EQ(p->table, d.wfdisc.table);
    EXPECT_EQ(p->record, 2);
    Dbptr plain = d.site;
    plain.record = 1;
    p = dbref(plain);
    EXPECT_EQ(p->table, d.site.table);
    EXPECT_EQ(p->record, 1);
    // The size counts the tables joined in a view. A plain table counts as 1, and so does the
    // invalid handle.
    EXPECT_EQ(dbsize(v), 2);
    EXPECT_EQ(dbsize(d.site), 1);
    EXPECT_EQ(dbsize(dbinvalid()), 1);
    take_log();

    // Types are found from the database handle with no table chosen, with or without a table part
    // in the name.
    EXPECT_EQ(dbfield_type(d.db, "wfdisc.nsamp"), dbINTEGER);
    EXPECT_EQ(dbfield_type(d.db, "nsamp"), dbINTEGER);
    EXPECT_EQ(dbfield_type(d.db, "other.time"), dbTIME);
    EXPECT_EQ(dbfield_type(d.db, "bundle"), dbDBPTR);
    EXPECT_EQ(dbfield_type(d.db, "nosuch"), dbINVALID);
    EXPECT_EQ(dbfield_type(dbinvalid(), "nsamp"), dbINVALID);

    const Dbptr inv = dbinvalid();
    EXPECT_EQ(inv.database, dbINVALID);
    EXPECT_EQ(inv.table, dbINVALID);
    EXPECT_EQ(inv.field, dbINVALID);
    EXPECT_EQ(inv.record, dbINVALID);
    EXPECT_TRUE(db_failed(inv));
    // An invalid table is enough to make a handle failed, even with a usable database id; dbALL in
    // the same place is not a failure.
    EXPECT_TRUE(db_failed(Dbptr{0, dbINVALID, dbALL, dbALL}));
    EXPECT_FALSE(db_failed(Dbptr{0, 1, dbALL, dbALL}));
    EXPECT_FALSE(db_failed(Dbptr{0, dbALL, dbALL, dbALL}));
}
