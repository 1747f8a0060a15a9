// Key layouts, key records, comparisons, envelopes and indexes (in memory and index files).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "coords.h"
#include "db.h"
#include "view_slots_util.hpp"
#include "dbindex_internal.hpp"

using namespace dbcore;

namespace {

// Owns a key list for one scope: the table is made by key_list and released by freetbl on every
// way out, including the early return of a failed ASSERT. The conversion to Tbl * lets a KeyList
// be passed straight to the db calls.
struct KeyList {
    Tbl *t;
    KeyList(std::initializer_list<const char *> names) : t(key_list(names)) {}
    ~KeyList() { freetbl(t, nullptr); }
    operator Tbl *() const { return t; }
};

key_element *element(jig *j, int i) { return static_cast<key_element *>(gettbl(j->elements, i)); }

// Offsets count from the start of an entry, whose first 4 bytes are the record number. dbkey
// points just past that number, so callers pass dbkey(...) - 4. The copy by memcpy makes the read
// valid at any alignment.
double f64(const char *key, int off)
{
    double d;
    std::memcpy(&d, key + off, sizeof d);
    return d;
}

// The order of the fields matters: index names and index file names use a field's position, so
// time (3) and endtime (10) give "#3:10". Moving a field changes the names expected in the tests
// below.
const char *kLay = "Relation lay Fields ( sta chan jdate time wfid chanid nsamp samprate calib calper endtime "
                   "ondate offdate commid ) ;";

// A css3.0 database with a relation whose sta, chan, time and endtime are fields 0, 1, 3, 10.
struct Fixture {
    // Declared before db, so it is destroyed after the destructor's body has closed the database,
    // and the directory is still there at that moment.
    TmpDir tmp;
    Dbptr db{};
    Dbptr lay{};
    Fixture()
    {
        db = open_db(tmp / "k");
        EXPECT_EQ(dbcompile(db, kLay), 0) << log_text();
        lay = table(db, "lay");
    }
    // Closes whatever handle db holds at the end. A test that closes the database and opens it
    // again must therefore leave the new handle in f.db.
    ~Fixture() { dbclose(db); }
    // Fills the table's scratch record and appends it; the result is the new row's number, counted
    // from 0. The default -1 is the null value of ondate and offdate.
    int add(const char *sta, const char *chan, double time, double endtime, int ondate = -1, int offdate = -1)
    {
        Dbptr s = lay;
        s.record = dbSCRATCH;
        EXPECT_EQ(dbputv(s, nullptr, "sta", sta, "chan", chan, "time", time, "endtime", endtime, "ondate", ondate,
                         "offdate", offdate, nullptr),
                  0);
        return dbadd(lay, nullptr);
    }
};

} // namespace

// Pins the byte layout of an entry. Index files hold these bytes as they stand, so a change of
// offset or size would also change what existing files mean.
TEST(KeyLayout, GoldenStaChanTimeRange)
{
    Fixture f;
    KeyList k{"sta", "chan", "time::endtime"};
    char name[256];
    // Returns 0 because every key is a plain field or a range of fields; a list that holds an
    // expression gives 1, as a later test shows.
    EXPECT_EQ(dbindex_name(f.lay, k, name, sizeof name), 0);
    EXPECT_STREQ(name, "#0#1#3:10");
    jig *j = nullptr;
    ASSERT_EQ(dbmake_jig(f.lay, k, &j), 0) << log_text();
    ASSERT_EQ(maxtbl(j->elements), 3);
    EXPECT_EQ(element(j, 0)->kind, 6);
    EXPECT_EQ(element(j, 1)->kind, 6);
    EXPECT_EQ(element(j, 2)->kind, -999);
    // record number 4, sta 6, chan 8 (unaligned), then time, endtime, envelope on 8 bytes.
    EXPECT_EQ(element(j, 0)->offset, 4);
    EXPECT_EQ(element(j, 1)->offset, 10);
    EXPECT_EQ(element(j, 2)->offset, 24);
    // The strings end at 4 + 6 + 8 = 18, which is rounded up to 24 for the first double. Three
    // doubles follow: 24 + 3 * 8 = 48.
    EXPECT_EQ(j->size, 48);
    EXPECT_EQ(j->range, 1);
    dbfree_jig(j);
}

// Year-day ranges become epoch seconds, so they can be compared with time ranges. The last day
// counts in full: the high end is the start of the day after offdate, less one second.
TEST(KeyLayout, OffdateAndYeardayValues)
{
    Fixture f;
    f.add("AAA", "BHZ", 10, 20, 2000123, 2000123);
    f.add("AAA", "BHZ", 10, 20, 2000123, -1);
    KeyList k{"ondate::offdate"};
    jig *j = nullptr;
    ASSERT_EQ(dbmake_jig(f.lay, k, &j), 0) << log_text();
    EXPECT_EQ(element(j, 0)->kind, -999);
    std::vector<char> key(static_cast<size_t>(j->size));
    Dbptr r = f.lay;
    r.record = 0;
    dbmake_key(r, j, key.data());
    const double day = epoch(2000123);
    EXPECT_EQ(f64(key.data(), 8), day);
    EXPECT_EQ(f64(key.data(), 16), epoch(2000124) - 1.0); // 2000-05-02 23:59:59
    EXPECT_EQ(f64(key.data(), 16), str2epoch("2000-05-02 23:59:59"));
    r.record = 1;
    dbmake_key(r, j, key.data());
    // The null offdate of row 1 means the range is still open, and infinity makes it contain every
    // later time. Using -1 itself would give a range that ends before it starts.
    EXPECT_EQ(f64(key.data(), 16), std::numeric_limits<double>::infinity());
    dbfree_jig(j);
}

TEST(KeyLayout, RefusedKeysAndTheirMessages)
{
    Fixture f;
    // A relation with an integer, a real and a string field, so that each wrong pairing of range
    // ends can be written with stored fields.
    ASSERT_EQ(dbcompile(f.db, "Relation odd Fields ( nsamp samprate sta ) ;"), 0) << log_text();
    const Dbptr odd = table(f.db, "odd");
    // The type of the low end picks the message for a mixed range: nsamp first complains that the
    // ends aren't both integer, samprate first that the types differ.
    struct Case {
        std::initializer_list<const char *> keys;
        const char *message;
    } cases[] = {
        {{"nsamp::samprate"}, "Illegal range: 'nsamp' (components aren't both integer)\n"},
        {{"samprate::nsamp"}, "Illegal range: 'samprate' (components don't have same type)\n"},
        {{"sta::nsamp"}, "Illegal range expression: 'sta' (bad type)\n"},
        {{"nsamp > 2"}, "'nsamp > 2' has bad type for index.\n"},
        {{"nosuch"}, "Can't find key field 'nosuch' in table\n"},
    };
    for (const Case &c : cases) {
        KeyList k(c.keys);
        // A junk pointer, so that the check for nullptr below proves that a refused key list
        // clears the result rather than leaving it as it was.
        jig *j = reinterpret_cast<jig *>(1);
        EXPECT_EQ(dbmake_jig(odd, k, &j), dbINVALID);
        EXPECT_EQ(j, nullptr);
        // log_text also empties the log. Without that, this exact comparison would see the
        // messages of the earlier cases as well.
        EXPECT_EQ(log_text(), c.message);
    }
    // Kept out of the table above because the message is only searched for within the log, so
    // other lines may stand beside it.
    KeyList s{"sta . \"x\""};
    jig *j = nullptr;
    EXPECT_EQ(dbmake_jig(odd, s, &j), dbINVALID);
    EXPECT_NE(log_text().find("String expressions (like 'sta . \"x\"') are not allowed in indexes\n"),
              std::string::npos);
}

namespace {

// A hand-built index of one layout, for the comparison table.
struct Probe {
    jig j{};
    key_element e{};
    Tbl *elements = nullptr;
    // Lays out one element at offset 8, where a double is aligned after the 4-byte record number.
    // The size leaves room for low, high and envelope: 24 bytes as doubles, 12 as 32-bit integers.
    // For the real range it is 8 + 24 + 8 = 40, the length of the buffers made by dkey and ikey.
    Probe(int kind, int size)
    {
        e.kind = kind;
        e.offset = 8;
        e.size = size;
        elements = newtbl(0);
        // The table keeps the address of the member e, so the elements are valid only while this
        // Probe lives and stays in place.
        pushtbl(elements, &e);
        j.elements = elements;
        j.size = 8 + (kind == -999 ? 24 : kind == -998 ? 12 : 8) + size;
    }
    // No free function is passed, since e is part of this object and not a heap block.
    ~Probe() { freetbl(elements, nullptr); }
};

// One entry with record number 0 and its doubles at 8, 16 and 24. A layout with a single value has
// only the low one, so the zeros given for the other two in such cases are filler.
std::vector<char> dkey(double low, double high, double env)
{
    std::vector<char> k(40, 0);
    std::memcpy(k.data() + 8, &low, 8);
    std::memcpy(k.data() + 16, &high, 8);
    std::memcpy(k.data() + 24, &env, 8);
    return k;
}

// The same for 32-bit integers, which are packed at 8, 12 and 16. The buffer stays 40 bytes long,
// so both kinds fit the same case table.
std::vector<char> ikey(int32_t low, int32_t high, int32_t env)
{
    std::vector<char> k(40, 0);
    std::memcpy(k.data() + 8, &low, 4);
    std::memcpy(k.data() + 12, &high, 4);
    std::memcpy(k.data() + 16, &env, 4);
    return k;
}

// Reduces a comparison to -1, 0 or 1, since only the sign of the result counts and not its size.
int sign(int v) { return (v > 0) - (v < 0); }

} // namespace

TEST(KeyCompare, RangesValuesAndStrings)
{
    // Integer range, integer, real range, real, and strings of 4 and 8 bytes. A probe and an
    // indexed key may have different layouts, so the cases below pair them freely.
    Probe ir(-998, 4), ii(2, 4), dr(-999, 8), dd(3, 8), s4(6, 4), s8(6, 8);
    dbindex index{};
    // cmp is the place of the probe p relative to the indexed key k: -1 before, 1 after, 0 when
    // they meet. The range 1 to 4 lies before 5 to 9, while 1 to 5 shares the point 5 with it and
    // gives 0.
    struct Case {
        Probe *probe, *indexed;
        std::vector<char> p, k;
        int cmp;
    } cases[] = {
        {&dr, &dr, dkey(1, 5, 5), dkey(5, 9, 9), 0},  // closed ranges touch
        {&dr, &dr, dkey(1, 4, 4), dkey(5, 9, 9), -1}, // apart: by low value
        {&dr, &dr, dkey(10, 12, 12), dkey(5, 9, 9), 1},
        {&ir, &ir, ikey(1, 5, 5), ikey(5, 9, 9), 0},
        {&ir, &ir, ikey(1, 4, 4), ikey(5, 9, 9), -1},
        {&ii, &ir, ikey(7, 0, 0), ikey(5, 9, 9), 0}, // value inside the range
        {&ii, &ir, ikey(4, 0, 0), ikey(5, 9, 9), -1},
        {&ii, &ir, ikey(10, 0, 0), ikey(5, 9, 9), 1},
        {&dd, &dr, dkey(9, 0, 0), dkey(5, 9, 9), 0},
        {&ir, &ii, ikey(1, 5, 0), ikey(5, 0, 0), 0}, // range around a value
        {&ir, &ii, ikey(6, 8, 0), ikey(5, 0, 0), 1},
        {&dd, &dd, dkey(2, 0, 0), dkey(3, 0, 0), -1},
        {&dd, &dd, dkey(NAN, 0, 0), dkey(3, 0, 0), 1}, // NaN after every number
        {&dd, &dd, dkey(NAN, 0, 0), dkey(NAN, 0, 0), 0},
        // A range that ends before it starts holds no value, not even its low one.
        {&dd, &dr, dkey(5, 0, 0), dkey(5, 1, 1), 1},
        {&ii, &ir, ikey(5, 0, 0), ikey(5, 1, 1), 1},
        {&dr, &dd, dkey(5, 1, 0), dkey(5, 0, 0), -1},
        {&ir, &ii, ikey(5, 1, 0), ikey(5, 0, 0), -1},
        {&dr, &dr, dkey(5, 9, 9), dkey(5, 1, 1), 1},
        {&dr, &dr, dkey(5, 1, 1), dkey(5, 9, 9), -1},
        {&dr, &dr, dkey(5, 1, 1), dkey(0, 9, 9), 0}, // both its ends within the other
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        Case &c = cases[i];
        // index.jig describes the stored key and index.probe the key searched for. Swapping them
        // would read the wrong number of values from each buffer.
        index.jig = &c.indexed->j;
        index.probe = &c.probe->j;
        EXPECT_EQ(sign(dbcmp(c.p.data(), c.k.data(), &index)), c.cmp) << "case " << i;
    }
    // The order of entries: a range by its low value, then by its high one (envelopes aside);
    // 0 and -0 are one value.
    const struct {
        // Sorting needs a finer order than matching. The ranges 1 to 5 and 1 to 9 overlap, so
        // dbcmp would call them equal, but as entries the one that ends first must come first.
        Probe *layout;
        std::vector<char> a, b;
        int cmp;
    } order[] = {
        {&dr, dkey(1, 5, 5), dkey(1, 9, 9), -1}, {&dr, dkey(1, 9, 9), dkey(1, 9, 20), 0},
        {&dr, dkey(0, 9, 9), dkey(1, 5, 5), -1}, {&ir, ikey(1, 9, 9), ikey(1, 5, 9), 1},
        {&dd, dkey(-0.0, 0, 0), dkey(0.0, 0, 0), 0}, {&dr, dkey(-0.0, 1, 1), dkey(0.0, 1, 1), 0},
        {&dr, dkey(1, -0.0, 1), dkey(1, 0.0, 1), 0},
    };
    for (size_t i = 0; i < std::size(order); ++i) {
        // Both entries have the same layout here, so only index.jig is set for the sort
        // comparison.
        index.jig = &order[i].layout->j;
        EXPECT_EQ(sign(dbcmp_sort(order[i].a.data(), order[i].b.data(), &index)), order[i].cmp) << "order " << i;
    }
    // Strings of two widths compare as their texts, both ways, never past either slot: a full
    // slot ends at its width, as at a zero byte (which a byte above 127 sorts before).
    const struct {
        Probe *probe, *indexed;
        const char *p, *k;
        int cmp;
    } texts[] = {
        {&s4, &s8, "ABCD", "ABCDEFGH", -1}, {&s4, &s8, "ABCD", "ABCD", 0},   {&s4, &s8, "ABCD", "ABCE", -1},
        {&s4, &s8, "AB", "ABCDEFGH", -1},   {&s4, &s8, "ABCD", "ABCD\xe9", 1}, {&s8, &s4, "ABCDEFGH", "ABCD", 1},
        {&s8, &s4, "ABCD", "ABCD", 0},      {&s8, &s4, "ABCD\xe9", "ABCD", -1}, {&s8, &s4, "ABC", "ABCD", -1},
    };
    for (size_t i = 0; i < std::size(texts); ++i) {
        std::vector<char> p(40, 0), k(40, 0);
        // Copies the text without its ending zero. "ABCD" fills the 4-byte slot completely, so the
        // comparison has to stop at the slot's width and not at a zero byte.
        std::memcpy(p.data() + 8, texts[i].p, std::strlen(texts[i].p));
        std::memcpy(k.data() + 8, texts[i].k, std::strlen(texts[i].k));
        index.jig = &texts[i].indexed->j;
        index.probe = &texts[i].probe->j;
        EXPECT_EQ(sign(dbcmp(p.data(), k.data(), &index)), texts[i].cmp) << "texts " << i;
        // The search comparison must agree with dbcmp on strings. If it ordered them otherwise, a
        // search could skip entries that dbcmp would accept.
        EXPECT_EQ(sign(dbcmp_search(p.data(), k.data(), &index)), texts[i].cmp) << "texts " << i;
    }
}

TEST(KeyCompare, UnknownKindEndsTheProgram)
{
    // Kind 7 is none of the kinds used in the comparison table above. The size and the zeroed
    // buffer play no part, since the kind is refused first.
    Probe bad(7, 4);
    dbindex index{};
    index.jig = &bad.j;
    std::vector<char> k(40, 0);
    // EXPECT_EXIT runs the call in a child process, so the exit ends only the child; the text is
    // matched against the child's stderr.
    EXPECT_EXIT(dbcmp_sort(k.data(), k.data(), &index), testing::ExitedWithCode(1), "Bad data type in dbkeycmp");
}

// An envelope is the highest range end met so far in sorted order. With it a search can find one
// contiguous run of entries, although the ends themselves are not sorted.
TEST(Envelopes, SearchFindsCandidatesAndDbcmpConfirms)
{
    Fixture f;
    f.add("AAA", "BHZ", 0, 100);
    f.add("AAA", "BHZ", 10, 20);
    f.add("AAA", "BHZ", 30, 40);
    KeyList k{"time::endtime"};
    dbindex *ix = nullptr;
    ASSERT_EQ(dbget_index(f.lay, k, &ix), 0) << log_text();
    // The ends are 100, 20 and 40, so the running maximum stays at 100 in all three entries. The
    // envelope lies at 24, after the low value at 8 and the high one at 16.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(f64(dbkey(ix, i) - 4, 24), 100.0) << i;
    // A probe row at 35.
    Dbptr s = f.lay;
    s.record = dbSCRATCH;
    dbputv(s, nullptr, "time", 35.0, "endtime", 35.0, nullptr);
    jig *probe = nullptr;
    KeyList pk{"time"};
    ASSERT_EQ(dbmake_jig(f.lay, pk, &probe), 0);
    int first = -1, last = -1;
    // All three entries start by 35 and have an envelope of at least 35, so all are candidates,
    // even row 1, which covers only 10 to 20.
    EXPECT_EQ(dbsearch(s, probe, ix, 0, &first, &last), 3);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 2);
    std::vector<char> key(static_cast<size_t>(probe->size));
    dbmake_key(s, probe, key.data());
    // Comparing the real ranges drops row 1, as 35 lies outside 10 to 20. A caller that took the
    // candidates as matches would keep it.
    std::vector<int> kept;
    for (int i = first; i <= last; ++i)
        if (dbcmp(key.data(), dbkey(ix, i) - 4, ix) == 0)
            kept.push_back(dbrecord(ix, i));
    EXPECT_EQ(kept, (std::vector<int>{0, 2}));
    dbfree_jig(probe);
}

// The envelope is a maximum within one value of the keys before the range. AAA sorts first and is
// open-ended, so without a restart its end would be carried into every BBB entry.
TEST(Envelopes, RestartAtEachStationSoSearchesStayNarrow)
{
    Fixture f;
    f.add("AAA", "BHZ", 0, 1e10); // open-ended
    for (int i = 0; i < 50; ++i)
        f.add("BBB", "BHZ", i * 10.0, i * 10.0 + 5);
    KeyList k{"sta", "chan", "time::endtime"};
    dbindex *ix = nullptr;
    ASSERT_EQ(dbget_index(f.lay, k, &ix), 0);
    // BBB's envelopes do not inherit AAA's open end.
    EXPECT_EQ(f64(dbkey(ix, 1) - 4, 40), 5.0);
    // The last BBB row runs from 490 to 495. After sta and chan the range starts at 24, which puts
    // the envelope at 40.
    EXPECT_EQ(f64(dbkey(ix, 50) - 4, 40), 495.0);
    Dbptr s = f.lay;
    s.record = dbSCRATCH;
    dbputv(s, nullptr, "sta", "BBB", "chan", "BHZ", "time", 252.0, nullptr);
    KeyList pk{"sta", "chan", "time"};
    jig *probe = nullptr;
    ASSERT_EQ(dbmake_jig(f.lay, pk, &probe), 0);
    int first, last;
    // Row i of BBB covers 10i to 10i + 5, so 252 falls in i = 25, from 250 to 255. That is record
    // 26, as AAA took record 0. With AAA's end carried along, the 26 BBB entries that start by 252
    // would all be candidates.
    EXPECT_EQ(dbsearch(s, probe, ix, 0, &first, &last), 1);
    EXPECT_EQ(dbrecord(ix, first), 26);
    dbfree_jig(probe);
}

// A table without rows is not an error: its index exists and has no entries. An entry that isn't
// there gives dbINVALID or a null pointer, so a caller can probe past the ends.
TEST(Indexes, EmptyTableAndUnknownLevel)
{
    Fixture f;
    KeyList k{"sta"};
    dbindex *ix = nullptr;
    ASSERT_EQ(dbget_index(f.lay, k, &ix), 0);
    ASSERT_NE(ix, nullptr);
    EXPECT_EQ(maxtbl(ix->keys), 0);
    int first, last;
    Dbptr s = f.lay;
    s.record = dbSCRATCH;
    EXPECT_EQ(dbsearch(s, ix->jig, ix, 0, &first, &last), 0);
    EXPECT_EQ(dbrecord(ix, 0), dbINVALID);
    EXPECT_EQ(dbkey(ix, -1), nullptr);
    // A pointer to the database alone names no table to index. The call fails and also clears ix,
    // which still held the index found above.
    Dbptr dbonly = f.db;
    EXPECT_EQ(dbget_index(dbonly, k, &ix), dbINVALID);
    EXPECT_EQ(ix, nullptr);
}

// Asking again gives back the same index, which stays with the database. The tests free only the
// indexes they build themselves with dbcreate_index.
TEST(Indexes, FoundAgainByNameEquivalentKeysAndExpressions)
{
    Fixture f;
    f.add("AAA", "BHZ", 5, 6);
    f.add("AAA", "BHZ", 1, 2);
    KeyList k{"sta", "time::endtime"};
    dbindex *a = nullptr, *b = nullptr;
    ASSERT_EQ(dbget_index(f.lay, k, &a), 0);
    ASSERT_EQ(dbget_index(f.lay, k, &b), 0);
    EXPECT_EQ(a, b);
    KeyList prefix{"sta"};
    // Entries sorted by sta and then by time are already in order of sta alone, so no second index
    // is needed.
    ASSERT_EQ(dbget_index(f.lay, prefix, &b), 0);
    EXPECT_EQ(a, b) << "an index on more keys serves a prefix";
    KeyList equiv{"sta", "ondate::offdate"};
    ASSERT_EQ(dbget_index(f.lay, equiv, &b), 0);
    EXPECT_EQ(a, b) << "ondate::offdate is the equivalent of time::endtime";

    // Both lists get the name "#0#e", because an expression adds only an "e". The name can't tell
    // them apart, so the lookup must also compare the expressions, or one list would be served the
    // other's values.
    KeyList plus{"sta", "time + 1.0"}, minus{"sta", "time - 1.0"};
    char name[64];
    EXPECT_EQ(dbindex_name(f.lay, plus, name, sizeof name), 1);
    EXPECT_STREQ(name, "#0#e");
    dbindex *p = nullptr, *m = nullptr;
    ASSERT_EQ(dbget_index(f.lay, minus, &m), 0) << log_text();
    ASSERT_EQ(dbget_index(f.lay, plus, &p), 0) << log_text();
    EXPECT_NE(p, m);
    // Entry 0 is the row with time 1, giving 1 + 1 = 2 here and 1 - 1 = 0 below. The value lies at
    // 16: the station ends at 4 + 6 = 10 and is rounded up to a multiple of 8.
    EXPECT_EQ(f64(dbkey(p, 0) - 4, 16), 2.0);
    EXPECT_EQ(f64(dbkey(m, 0) - 4, 16), 0.0);
}

TEST(Indexes, AppendsKeepIndexesEqualToFreshOnes)
{
    Fixture f;
    KeyList k{"sta", "chan", "time::endtime"};
    dbindex *ix = nullptr;
    ASSERT_EQ(dbget_index(f.lay, k, &ix), 0);
    // A fixed seed, so that a failure comes back with the same rows.
    std::mt19937 rng(7);
    const char *stas[] = {"AAA", "BBB", "CCC"};
    for (int i = 0; i < 700; ++i) {
        const double t = static_cast<double>(rng() % 1000);
        // About one row in twenty is open-ended, which makes a late insertion change the envelopes
        // of the entries sorted after it.
        const double e = (rng() % 20 == 0) ? 9999999999.999 : t + static_cast<double>(rng() % 50);
        f.add(stas[rng() % 3], (rng() % 2) ? "BHZ" : "BHN", t, e);
        if (i % 97 == 0) {
            // Reading entries merges rows held aside; compare with an index built afresh.
            dbindex *fresh = dbcreate_index(f.lay, k, "fresh");
            ASSERT_NE(fresh, nullptr);
            // This read has to come before ix->keys is used directly. Until the rows held aside
            // are merged, the table of keys is short of the latest ones.
            ASSERT_EQ(dbrecord(ix, 0), dbrecord(fresh, 0));
            ASSERT_EQ(maxtbl(ix->keys), maxtbl(fresh->keys));
            // Compares whole entries byte by byte: record numbers, keys, envelopes and also the
            // padding between them, which must therefore be the same however an entry was made.
            EXPECT_EQ(std::memcmp(ix->keys->base, fresh->keys->base,
                                  static_cast<size_t>(maxtbl(ix->keys)) * static_cast<size_t>(ix->jig->size)),
                      0)
                << "after " << i;
            dbfree_index(fresh);
        }
    }
}

namespace {

// The index's entries (record numbers, keys and envelopes) equal those of one built afresh.
void expect_fresh(Dbptr t, Tbl *k, dbindex *ix, const char *when)
{
    // The fresh index belongs to this function and is freed at its end. A failed ASSERT returns
    // from this helper only, and the calling test goes on.
    dbindex *fresh = dbcreate_index(t, k, "fresh");
    ASSERT_NE(fresh, nullptr);
    ASSERT_GE(dbrecord(ix, 0), -1); // merges rows held aside
    ASSERT_EQ(maxtbl(ix->keys), maxtbl(fresh->keys)) << when;
    EXPECT_EQ(std::memcmp(ix->keys->base, fresh->keys->base,
                          static_cast<size_t>(maxtbl(ix->keys)) * static_cast<size_t>(ix->jig->size)),
              0)
        << when;
    dbfree_index(fresh);
}

// The rows whose key matches sta, chan and a time, through the index.
std::vector<int> found(Fixture &f, dbindex *ix, const char *sta, const char *chan, double time)
{
    // Writes the same time into both ends, so the index's own range layout can serve as the probe:
    // 55 is searched as the range 55 to 55. The rows returned are candidates, not confirmed by
    // dbcmp, so an envelope that is too high shows up as an extra row.
    Dbptr s = f.lay;
    s.record = dbSCRATCH;
    dbputv(s, nullptr, "sta", sta, "chan", chan, "time", time, "endtime", time, nullptr);
    int first = 0, last = -1;
    std::vector<int> rows;
    if (dbsearch(s, ix->jig, ix, 0, &first, &last) > 0)
        for (int i = first; i <= last; ++i)
            rows.push_back(dbrecord(ix, i));
    return rows;
}

} // namespace

// Changing a key field of an existing row moves the row's entry in every index of its table:
// through dbputv (also of a view row), dbput of a field or a whole record, and dbputx.
TEST(Indexes, ChangedKeysMoveTheirEntries)
{
    Fixture f;
    f.add("AAA", "BHZ", 10, 20);
    f.add("BBB", "BHZ", 30, 40);
    f.add("CCC", "BHN", 0, 100);
    KeyList k{"sta", "chan", "time::endtime"};
    KeyList by_time{"time"};
    dbindex *ix = nullptr, *tix = nullptr;
    ASSERT_EQ(dbget_index(f.lay, k, &ix), 0);
    ASSERT_EQ(dbget_index(f.lay, by_time, &tix), 0);

    // A row added null, then filled.
    ASSERT_EQ(dbaddnull(f.lay), 3);
    Dbptr r3 = f.lay;
    r3.record = 3;
    ASSERT_EQ(dbputv(r3, nullptr, "sta", "DDD", "chan", "BHZ", "time", 50.0, "endtime", 60.0, nullptr), 0);
    expect_fresh(f.lay, k, ix, "filled null row");
    expect_fresh(f.lay, by_time, tix, "filled null row, time");
    EXPECT_EQ(found(f, ix, "DDD", "BHZ", 55), std::vector<int>{3});
    // These are the null values under which the row was entered when it was added. Finding nothing
    // shows that the old entry was moved and not duplicated.
    EXPECT_EQ(found(f, ix, "-", "-", -9999999999.999), std::vector<int>{});

    // An existing row's key, and a range's end that an envelope carried.
    Dbptr r2 = f.lay;
    r2.record = 2;
    ASSERT_EQ(dbputv(r2, nullptr, "sta", "AAA", "chan", "BHZ", "endtime", 5.0, nullptr), 0);
    expect_fresh(f.lay, k, ix, "dbputv");
    // Row 2 now covers 0 to 5 and sorts before row 0. If its entry still carried the old end of
    // 100, it would be a candidate for 15 too.
    EXPECT_EQ(found(f, ix, "AAA", "BHZ", 15), std::vector<int>{0});

    // dbput of one field, of a whole record from the scratch record, and dbputx.
    ASSERT_EQ(dbput(dblookup(r2, nullptr, nullptr, "sta", nullptr), "EEE"), 0);
    expect_fresh(f.lay, k, ix, "dbput field");
    Dbptr s = f.lay;
    s.record = dbSCRATCH;
    // Copies row 3 into the scratch record, which the next calls change and then write over row 2.
    // Row 2 thus becomes FFF from 70 to 60, with row 3's endtime, so the index also has to place a
    // range that ends before it starts.
    ASSERT_EQ(dbget(r3, nullptr), 0);
    ASSERT_EQ(dbputv(s, nullptr, "sta", "FFF", "time", 70.0, nullptr), 0);
    ASSERT_EQ(dbput(r2, nullptr), 0);
    expect_fresh(f.lay, k, ix, "dbput record");
    expect_fresh(f.lay, by_time, tix, "dbput record, time");
    // dbputx takes the address of a binary value of the field's type, here a double, where dbput
    // takes the text.
    const double t = 1.0;
    ASSERT_EQ(dbputx(dblookup(r3, nullptr, nullptr, "time", nullptr), &t), 0);
    expect_fresh(f.lay, by_time, tix, "dbputx");

    // Through a view of the table, the base table's indexes follow.
    const Dbptr v = make_view(f.db, "vlay", "lay");
    ASSERT_EQ(append_view_row(v, {r3}), 0);
    Dbptr vr = v;
    vr.record = 0;
    ASSERT_EQ(dbputv(vr, nullptr, "sta", "GGG", "time", 2.0, nullptr), 0);
    expect_fresh(f.lay, k, ix, "view row");
    expect_fresh(f.lay, by_time, tix, "view row, time");
    // The view's row 0 stands for row 3 of the table, which now covers 2 to 60. The search gives
    // the table's row number, not the view's.
    EXPECT_EQ(found(f, ix, "GGG", "BHZ", 30), std::vector<int>{3});
}

TEST(Indexes, StaleIndexIsRebuiltAfterTruncation)
{
    Fixture f;
    for (int i = 0; i < 4; ++i)
        f.add("AAA", "BHZ", i, i + 1);
    KeyList k{"time"};
    dbindex *ix = nullptr;
    ASSERT_EQ(dbget_index(f.lay, k, &ix), 0);
    ASSERT_EQ(maxtbl(ix->keys), 4);
    // Another program cuts the table to two rows.
    const std::string path = f.tmp / "k.lay";
    // The new length is a whole number of rows, and the cut is made behind the open database's
    // back. The index then holds entries for rows 2 and 3, which no longer exist.
    ASSERT_EQ(truncate(path.c_str(), 2 * int_of(f.lay, dbRECORD_SIZE)), 0);
    ASSERT_EQ(dbget_index(f.lay, k, &ix), 0);
    EXPECT_EQ(maxtbl(ix->keys), 2);
}

namespace {

// Writes an index file of the table's rows on keys, as another program would.
void write_index_file(Dbptr t, Tbl *k, const std::string &path, const std::string &word, int count_delta = 0,
                      int bad_record = -1, Tbl *header_keys = nullptr)
{
    // With the defaults the file is valid. count_delta adds entries to it, bad_record replaces the
    // first entry's record number, and header_keys makes the header name other keys than those the
    // entries were built on.
    dbindex *ix = dbcreate_index(t, k, "tmp");
    ASSERT_NE(ix, nullptr);
    Tbl *out = inittbl(0, 16, 1, nullptr, ix->jig->size);
    // The index is held at the last entry, so a positive delta repeats that one: two rows and a
    // delta of 1 write entries 0, 1 and 1.
    for (int i = 0; i < maxtbl(ix->keys) + count_delta; ++i)
        pushtbl(out, addrtbl(ix->keys, std::min(i, maxtbl(ix->keys) - 1)));
    if (bad_record >= 0)
        std::memcpy(addrtbl(out, 0), &bad_record, 4);
    // The header is one line with the index's word followed by one key per line, the keys in the
    // order in which they sort.
    std::string header = "#Index " + word + " 1 0\n";
    Tbl *hk = header_keys != nullptr ? header_keys : k;
    for (int i = 0; i < maxtbl(hk); ++i)
        header += std::string(static_cast<const char *>(gettbl(hk, i))) + "\n";
    ASSERT_EQ(savetbl(out, path.c_str(), header.c_str()), 0);
    freetbl(out, nullptr);
    dbfree_index(ix);
}

// Whether an index file is used depends on its being newer than the table. Setting the time
// outright avoids waiting for the clock to move on.
void set_age(const std::string &path, long seconds_from_now)
{
    struct utimbuf u;
    u.actime = u.modtime = time(nullptr) + seconds_from_now;
    utime(path.c_str(), &u);
}

} // namespace

TEST(IndexFiles, UsedRemovedWhenOlderAndKeptCurrent)
{
    TmpDir tmp;
    std::string path;
    {
        Fixture f;
        f.add("BBB", "BHZ", 1, 2);
        f.add("AAA", "BHZ", 3, 4);
        // The file is named after the table's file plus the positions of the key fields, sta (0)
        // and chan (1).
        path = f.tmp / "k.lay#0#1";
        KeyList k{"sta", "chan"};
        write_index_file(f.lay, k, path, "lay#0#1");
        set_age(path, 10);
        dbindex *ix = nullptr;
        // The result tells where the index came from: 1 from a file, with ix->path set, and 0 for
        // one held in memory, with a null path.
        ASSERT_EQ(dbget_index(f.lay, k, &ix), 1) << log_text();
        EXPECT_STREQ(ix->path, path.c_str());
        EXPECT_EQ(ix->unique, 1);
        EXPECT_EQ(dbrecord(ix, 0), 1);
        // A row added goes into the file, which stays newer than its table.
        f.add("AAA", "BHZ", 5, 6);
        EXPECT_EQ(ix->unique, 0) << "the new key equals a neighbour";
        EXPECT_EQ(maxtbl(ix->keys), 3);
        // Closing ends the life of the index, so ix must be fetched again from the reopened
        // database. lay is not part of the schema on disk and has to be compiled again too.
        dbclose(f.db);
        Dbptr again = open_db(f.tmp / "k");
        ASSERT_EQ(dbcompile(again, kLay), 0);
        Dbptr lay = table(again, "lay");
        ASSERT_EQ(dbget_index(lay, k, &ix), 1) << log_text();
        EXPECT_EQ(maxtbl(ix->keys), 3);
        // Older than the table: removed and rebuilt in memory.
        set_age(path, -100);
        dbclose(again);
        again = open_db(f.tmp / "k");
        dbcompile(again, kLay);
        lay = table(again, "lay");
        ASSERT_EQ(dbget_index(lay, k, &ix), 0);
        EXPECT_EQ(ix->path, nullptr);
        struct stat st;
        EXPECT_NE(stat(path.c_str(), &st), 0) << "the out-of-date file is removed";
        // Hands the open database back to the fixture, whose destructor would otherwise close the
        // handle that was closed above.
        f.db = again;
    }
}

// A key changed in place is changed in the index file too, which stays valid for the next
// program that opens the table.
TEST(IndexFiles, ChangedKeysAreWrittenToTheFile)
{
    Fixture f;
    f.add("BBB", "BHZ", 1, 2);
    f.add("AAA", "BHZ", 3, 4);
    f.add("CCC", "BHZ", 5, 6);
    const std::string path = f.tmp / "k.lay#0#1";
    KeyList k{"sta", "chan"};
    write_index_file(f.lay, k, path, "lay#0#1");
    set_age(path, 10);
    dbindex *ix = nullptr;
    ASSERT_EQ(dbget_index(f.lay, k, &ix), 1) << log_text();
    Dbptr r = f.lay;
    r.record = 0;
    ASSERT_EQ(dbputv(r, nullptr, "sta", "ZZZ", nullptr), 0);
    ASSERT_EQ(maxtbl(ix->keys), 3);
    // Row 0 changed from BBB to ZZZ and so moves from the middle to the end: AAA (1), CCC (2), ZZZ
    // (0).
    EXPECT_EQ(dbrecord(ix, 0), 1);
    EXPECT_EQ(dbrecord(ix, 1), 2);
    EXPECT_EQ(dbrecord(ix, 2), 0);
    expect_fresh(f.lay, k, ix, "index file");
    dbclose(f.db);
    f.db = open_db(f.tmp / "k");
    ASSERT_EQ(dbcompile(f.db, kLay), 0);
    f.lay = table(f.db, "lay");
    ASSERT_EQ(dbget_index(f.lay, k, &ix), 1) << "the file is still valid";
    EXPECT_EQ(dbrecord(ix, 2), 0);
}

TEST(IndexFiles, OlderFileOfAReadOnlyDatabaseIsIgnoredNotRemoved)
{
    Fixture f;
    f.add("AAA", "BHZ", 1, 2);
    KeyList k{"sta"};
    const std::string path = f.tmp / "k.lay#0";
    // Written while the database is still open for writing; the reopening below is what makes it
    // read-only.
    write_index_file(f.lay, k, path, "lay#0");
    set_age(path, -100);
    dbclose(f.db);
    f.db = open_db(f.tmp / "k", "r");
    dbcompile(f.db, kLay);
    f.lay = table(f.db, "lay");
    dbindex *ix = nullptr;
    ASSERT_EQ(dbget_index(f.lay, k, &ix), 0);
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
}

// Rows another program appended reach an index file that a read-only database mapped
// read-only: the index takes them in memory instead of writing to the file.
TEST(IndexFiles, ReadOnlyFileTakesAppendedRowsInMemory)
{
    Fixture f;
    f.add("BBB", "BHZ", 1, 2);
    f.add("AAA", "BHZ", 3, 4);
    KeyList k{"sta"};
    const std::string path = f.tmp / "k.lay#0";
    write_index_file(f.lay, k, path, "lay#0");
    set_age(path, 10);
    // The file's bytes as they are now, to be compared at the end.
    const std::string file = read_file(path);
    dbclose(f.db);
    f.db = open_db(f.tmp / "k", "r");
    ASSERT_EQ(dbcompile(f.db, kLay), 0);
    f.lay = table(f.db, "lay");
    dbindex *ix = nullptr;
    ASSERT_EQ(dbget_index(f.lay, k, &ix), 1) << log_text();
    // Another program appends a row.
    const std::string rows = read_file(f.tmp / "k.lay");
    // The table holds exactly two rows of equal length, so half the file is one row.
    const size_t rs = rows.size() / 2;
    std::string added = rows.substr(0, rs);
    // sta is the first field of the row, so its first three characters are the station code, and
    // BBB becomes CCC without changing the row's length.
    added.replace(0, 3, "CCC");
    {
        // The stream is a temporary, so the row is flushed and the file closed before the index is
        // asked for again.
        std::ofstream(f.tmp / "k.lay", std::ios::app) << added;
    }
    // Now 0, where the first call gave 1: with the new row the index has left the file and lives
    // in memory.
    ASSERT_EQ(dbget_index(f.lay, k, &ix), 0);
    EXPECT_EQ(maxtbl(ix->keys), 3);
    EXPECT_EQ(dbrecord(ix, 2), 2);
    EXPECT_EQ(ix->path, nullptr);
    EXPECT_EQ(read_file(path), file) << "the file is left as it was";
}

TEST(IndexFiles, BadFilesAreRefusedAndRebuilt)
{
    // Each case spoils one thing and leaves the rest valid. For the duplicate, the sorted entries
    // are rows 1 and 0; writing 0 into the first leaves two entries for row 0 and none for row 1.
    struct Case {
        const char *what;
        std::string word;
        std::vector<std::string> keytexts;
        int count_delta;
        int bad_record;
        std::string raw; // replaces the file when set
    } cases[] = {
        {"entry count", "lay#0", {"sta"}, 1, -1, ""},
        {"record out of range", "lay#0", {"sta"}, 0, 99, ""},
        {"duplicate record", "lay#0", {"sta"}, 0, 0, ""},
        {"word without #", "lay", {"sta"}, 0, -1, ""},
        {"keys of another index", "lay#0", {"chan"}, 0, -1, ""},
        {"program run in header", "lay#0", {"[ \"touch\" \"PWNED\" ]"}, 0, -1, ""},
        {"truncated", "", {}, 0, -1, "#tbl\x10"},
        {"foreign", "", {}, 0, -1, "not an index at all\n"},
    };
    for (const Case &c : cases) {
        Fixture f;
        f.add("BBB", "BHZ", 1, 2);
        f.add("AAA", "BHN", 3, 4);
        const std::string path = f.tmp / "k.lay#0";
        if (!c.raw.empty()) {
            write_file(path, c.raw);
        } else {
            // Holds the keys to be named in the header, while the entries themselves are built on
            // sta in every case. The table only points at the strings of c, which outlive it.
            Tbl *kt = newtbl(0);
            for (const auto &s : c.keytexts)
                pushtbl(kt, const_cast<char *>(s.c_str()));
            KeyList sta{"sta"};
            write_index_file(f.lay, sta, path, c.word, c.count_delta, c.bad_record, kt);
            freetbl(kt, nullptr);
        }
        // Newer than the table, so a refusal can only come from the file's content and not from
        // its age.
        set_age(path, 10);
        KeyList k{"sta"};
        dbindex *ix = nullptr;
        EXPECT_EQ(dbget_index(f.lay, k, &ix), 0) << c.what;
        ASSERT_NE(ix, nullptr);
        EXPECT_EQ(ix->path, nullptr) << c.what;
        EXPECT_EQ(maxtbl(ix->keys), 2) << c.what;
        // AAA is row 1 and sorts before BBB, so this shows that the index was rebuilt from the
        // table.
        EXPECT_EQ(dbrecord(ix, 0), 1) << c.what;
        struct stat st;
        // The file would exist if reading the header had evaluated the bracketed expression. The
        // key texts have to be compared with those asked for before anything is run.
        EXPECT_NE(stat((f.tmp / "PWNED").c_str(), &st), 0) << c.what;
        // Drops this case's messages so that the next one starts with an empty log.
        log_text();
    }
}
