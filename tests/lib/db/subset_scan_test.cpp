// Subsets of plain tables read a block of rows at a time, condition by condition: the rows, their
// order and the messages must be those of the general evaluator row by row, for every kind of
// expression and field text (plain numbers, texts a quick reading of numbers refuses, nulls,
// rows that are not terminated), and the rows SQLite selects with the same condition over the
// same values; and a table's mapping is populated once.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "db_internal.hpp"
#include "dbcore_util.hpp"
#include "expr_internal.hpp"

using namespace dbcore;

namespace {

// One wfdisc row of the standard layout from the texts of the fields that matter here.
std::string wfdisc_row(const std::string &sta, const std::string &chan, const std::string &time, int wfid,
                       const std::string &chanid, const std::string &jdate, const std::string &endtime,
                       const std::string &nsamp, const std::string &samprate)
{
    char buf[400];
    std::snprintf(buf, sizeof buf,
                  "%-6s %-8s %17s %8d %8s %8s %17s %8s %11s %16.6f %16.6f %-6s %-1s %-2s %-1s %-64s %-32s %10d %8d "
                  "%17.5f\n",
                  sta.c_str(), chan.c_str(), time.c_str(), wfid, chanid.c_str(), jdate.c_str(), endtime.c_str(),
                  nsamp.c_str(), samprate.c_str(), 1.0, 1.0, "STS2", "o", "s4", "-", "wf", "x.w", 0, -1, 1e9);
    std::string row = buf;
    EXPECT_EQ(row.size(), 284u);
    return row;
}

struct Outcome {
    std::vector<int> records;
    bool failed;
    std::string log;
};

Outcome subset(Dbptr t, const std::string &expr, bool plans)
{
    vorn::db::expr::use_plans(plans);
    take_log();
    Outcome o;
    const Dbptr v = dbsubset(t, expr.c_str(), nullptr);
    o.failed = db_failed(v);
    o.log = log_text();
    if (!o.failed) {
        int n = 0;
        dbquery(v, dbRECORD_COUNT, &n);
        char *data = nullptr;
        dbquery(v, dbTABLE_ADDRESS, &data);
        for (int r = 0; r < n; ++r) {
            Dbptr s;
            std::memcpy(&s, data + static_cast<size_t>(r) * 16, 16);
            o.records.push_back(s.record);
        }
        dbfree(v);
    }
    vorn::db::expr::use_plans(true);
    return o;
}

// Random conditions over the fields above: comparisons with constants on either side (the ones
// a block reads by a loop of their own), comparisons of two fields, nulls, patterns, arithmetic
// and conversions, joined by "&&" and "||" to a depth of three.
std::string condition(std::mt19937 &gen, int depth)
{
    static const char *const leaves[] = {
        "time > 100", "100 < time", "time <= 0.0", "time == 1064966400", "time != -1.5", "time >= -9999999999.999",
        "endtime >= time", "nsamp == 144000", "144000 == nsamp", "nsamp != -7", "nsamp > 2", "2 >= nsamp",
        "wfid >= 600", "wfid < 40", "jdate < 1999000", "jdate == 1998274", "chanid <= 0", "sta == \"AAK\"",
        "\"AAK\" == sta", "sta != \"\"", "sta < \"B\"", "\"B\" > sta", "chan >= \"BHN\"", "chan == \"BHZ\"",
        "chan != \"BHZ\"", "sta == \"AB\"", "samprate > 20", "samprate != samprate", "samprate == 40",
        "sta =~ /A.*/", "chan =~ /BH./", "time == NULL", "nsamp != NULL", "sta == NULL", "nsamp / chanid > 0",
        "nsamp % chanid == 0", "int(time) > 5", "time + 1 > 100", "nsamp * 2 < 100", "sta == chan", "1", "0",
        "jdate + 1 > 1998274", "time > 1998274", "sta . chan == \"AAKBHZ\"", "abs(nsamp) > 5",
        "sta != \"AAK\"", "sta == \"ZZZZZZ\"", "sta == \"ZZZZZZZ\"", "sta == \" AAK\"", "sta == \"AAK \"",
        "\"AB\" != sta", "chan == \"BH.Z\"",
    };
    const size_t n = sizeof leaves / sizeof leaves[0];
    if (depth == 0 || gen() % 3 == 0)
        return leaves[gen() % n];
    const char *op = gen() % 3 == 0 ? " || " : " && ";
    return "(" + condition(gen, depth - 1) + op + condition(gen, depth - 1) + ")";
}

struct Scanned {
    TmpDir dir;
    Dbptr db{}, wf{};
};

// rows rows of texts drawn from pools of plain numbers and of texts the quick readings refuse.
void fill(Scanned &t, int rows, std::mt19937 &gen, int unterminated = -1)
{
    // Texts equal to a constant without being its blank-padded form (leading blanks), and near
    // misses (a tab, a longer text, the field full). A zero byte in a row is damage (damage_test).
    static const std::vector<std::string> stas = {"AAK", "AB", "  A.B", "", "-", "ZZZ", "B", "AAKX", "  AAK",
                                                  "AAK\t", " AB  ", "ZZZZZZ"};
    static const std::vector<std::string> chans = {"BHZ", "BHN", "BH.Z", "AB", "-", "BHE"};
    static const std::vector<std::string> times = {"1064966400.00000", "-1.5", "0.0", "1.0e3", "-", "", "  5 ",
                                                   "nan", "1234567890123456", "-9999999999.999", "+5", "12.5abc",
                                                   "9999999999.999", "100", "100.00001", "99.99999", "-0.0"};
    static const std::vector<std::string> ints = {"144000", "-7", "abc", "", "99999999", "-9999999", "2", "+3",
                                                  "0", "-1", "1e3", "7 7", "2.5"};
    static const std::vector<std::string> ids = {"0", "1", "-1", "3", "", "x", "2"};
    static const std::vector<std::string> jdates = {"1998274", "-1", "2000366", "1999000", "", "abc"};
    static const std::vector<std::string> rates = {"40.0000000", "nan", "x", "-1.0000000", "1e-3", "20.0000001",
                                                   "20", "", "100.0"};
    auto pick = [&](const std::vector<std::string> &v) { return v[gen() % v.size()]; };
    std::string text;
    for (int i = 0; i < rows; ++i) {
        std::string row = wfdisc_row(pick(stas), pick(chans), pick(times), i + 1, pick(ids), pick(jdates),
                                     pick(times), pick(ints), pick(rates));
        // A byte lost (and one gained at the end, so that the length is whole rows): this row and
        // the ones after it are misaligned.
        if (i == unterminated)
            row.pop_back();
        if (unterminated >= 0 && i == rows - 1)
            row.insert(row.begin(), ' ');
        text += row;
    }
    t.dir.write("sdb", "css3.0\n\n");
    t.dir.write("sdb.wfdisc", text);
    ASSERT_EQ(dbopen((t.dir / "sdb").c_str(), "r", &t.db), 0) << log_text();
    t.wf = dblookup(t.db, nullptr, "wfdisc", nullptr, nullptr);
}

} // namespace

TEST(SubsetScan, BlocksAsTheGeneralEvaluator)
{
    std::mt19937 gen(20240607);
    Scanned t;
    // Not a multiple of the block: the last block is short.
    fill(t, 1337, gen);
    for (int k = 0; k < 400; ++k) {
        const std::string expr = condition(gen, 3);
        const Outcome general = subset(t.wf, expr, false);
        const Outcome blocks = subset(t.wf, expr, true);
        EXPECT_EQ(blocks.failed, general.failed) << expr;
        EXPECT_EQ(blocks.records, general.records) << expr;
        EXPECT_EQ(blocks.log, general.log) << expr;
    }
    dbclose(t.db);
}

// A row that lost a byte stops the subset where the general evaluator stops it, with its
// message, whether the plan would have held the rows before it or not.
TEST(SubsetScan, UnterminatedRowAsTheGeneralEvaluator)
{
    for (int at : {0, 511, 512, 700}) {
        std::mt19937 gen(77 + static_cast<unsigned>(at));
        Scanned t;
        fill(t, 1100, gen, at);
        dbclose(t.db);
        // Each subset on the database opened afresh: a row refused is remembered.
        auto fresh = [&](const char *expr, bool plans) {
            Dbptr db;
            EXPECT_EQ(dbopen((t.dir / "sdb").c_str(), "r", &db), 0);
            const Outcome o = subset(dblookup(db, nullptr, "wfdisc", nullptr, nullptr), expr, plans);
            dbclose(db);
            return o;
        };
        for (const char *expr : {"time > 100", "chan == \"BHZ\" && nsamp > 2", "nsamp / chanid > 0 || sta == \"B\"",
                                 "0"}) {
            const Outcome general = fresh(expr, false);
            const Outcome blocks = fresh(expr, true);
            EXPECT_TRUE(general.failed) << expr << " at " << at;
            EXPECT_EQ(blocks.failed, general.failed) << expr << " at " << at;
            EXPECT_EQ(blocks.log, general.log) << expr << " at " << at;
        }
    }
}

// Plain values in every field, the same values in SQLite: the same rows for the same condition.
TEST(SubsetScan, AsSqliteWhere)
{
    std::mt19937 gen(5);
    Scanned t;
    sqlite3 *sql = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &sql), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(sql,
                           "CREATE TABLE w (rec INTEGER, sta TEXT, chan TEXT, time REAL, wfid INTEGER, chanid INTEGER,"
                           " jdate INTEGER, endtime REAL, nsamp INTEGER, samprate REAL)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt *ins = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(sql, "INSERT INTO w VALUES (?,?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr), SQLITE_OK);
    static const char *const stas[] = {"AAK", "AB", "ABC", "B", "ZZZZZZ", "A.B"};
    static const char *const chans[] = {"BHZ", "BHN", "BHE", "HHZ"};
    std::string text;
    const int rows = 5000;
    sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < rows; ++i) {
        const char *sta = stas[gen() % 6], *chan = chans[gen() % 4];
        // Times with up to five decimals, some negative and some far out; integers of every sign.
        const long long tq = static_cast<long long>(gen() % 2000000000ull) - 500000000ll;
        const double time = static_cast<double>(tq) / 100.0 + (gen() % 4 == 0 ? 1e9 : 0.0);
        const double endtime = time + static_cast<double>(gen() % 100000) / 1000.0;
        const int chanid = static_cast<int>(gen() % 21) - 10;
        const int jdate = 1990000 + static_cast<int>(gen() % 20000);
        const int nsamp = static_cast<int>(gen() % 19999999) - 9999999;
        const double rate = static_cast<double>(gen() % 200000) / 1000.0;
        char tb[32], eb[32], nb[16], cb[16], jb[16], rb[16];
        std::snprintf(tb, sizeof tb, "%.5f", time);
        std::snprintf(eb, sizeof eb, "%.5f", endtime);
        std::snprintf(nb, sizeof nb, "%d", nsamp);
        std::snprintf(cb, sizeof cb, "%d", chanid);
        std::snprintf(jb, sizeof jb, "%d", jdate);
        std::snprintf(rb, sizeof rb, "%.7f", rate);
        text += wfdisc_row(sta, chan, tb, i + 1, cb, jb, eb, nb, rb);
        // SQLite takes the texts' values as the field codec reads them.
        sqlite3_bind_int(ins, 1, i);
        sqlite3_bind_text(ins, 2, sta, -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 3, chan, -1, SQLITE_STATIC);
        sqlite3_bind_double(ins, 4, std::strtod(tb, nullptr));
        sqlite3_bind_int(ins, 5, i + 1);
        sqlite3_bind_int(ins, 6, chanid);
        sqlite3_bind_int(ins, 7, jdate);
        sqlite3_bind_double(ins, 8, std::strtod(eb, nullptr));
        sqlite3_bind_int(ins, 9, nsamp);
        sqlite3_bind_double(ins, 10, std::strtod(rb, nullptr));
        ASSERT_EQ(sqlite3_step(ins), SQLITE_DONE);
        sqlite3_reset(ins);
    }
    sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(ins);
    t.dir.write("sdb", "css3.0\n\n");
    t.dir.write("sdb.wfdisc", text);
    ASSERT_EQ(dbopen((t.dir / "sdb").c_str(), "r", &t.db), 0) << log_text();
    t.wf = dblookup(t.db, nullptr, "wfdisc", nullptr, nullptr);

    // Comparisons of each kind, the constants drawn near the values, in both languages.
    auto leaf = [&](std::string &ours, std::string &theirs) {
        static const char *const ops[] = {"<", "<=", "==", ">=", ">", "!="};
        static const char *const sqlops[] = {"<", "<=", "=", ">=", ">", "<>"};
        const int o = static_cast<int>(gen() % 6);
        char k[64];
        std::string field;
        switch (gen() % 7) {
        case 0:
            field = "time";
            std::snprintf(k, sizeof k, "%.2f", static_cast<double>(static_cast<long long>(gen() % 2000000000ull) - 500000000ll) / 100.0);
            break;
        case 1:
            field = "nsamp";
            std::snprintf(k, sizeof k, "%d", static_cast<int>(gen() % 19999999) - 9999999);
            break;
        case 2:
            field = "samprate";
            std::snprintf(k, sizeof k, "%.3f", static_cast<double>(gen() % 200000) / 1000.0);
            break;
        case 3:
            field = "chanid";
            std::snprintf(k, sizeof k, "%d", static_cast<int>(gen() % 21) - 10);
            break;
        case 4:
            field = "sta";
            std::snprintf(k, sizeof k, "\"%s\"", stas[gen() % 6]);
            break;
        case 5:
            field = "chan";
            std::snprintf(k, sizeof k, "\"%s\"", chans[gen() % 4]);
            break;
        default:
            field = "wfid";
            std::snprintf(k, sizeof k, "%d", static_cast<int>(gen() % rows));
            break;
        }
        std::string kq = k;
        std::string ks = kq;
        if (ks[0] == '"')
            ks = "'" + ks.substr(1, ks.size() - 2) + "'";
        if (gen() % 2) {
            ours = field + " " + ops[o] + " " + kq;
            theirs = field + " " + sqlops[o] + " " + ks;
        } else {
            static const char *const flipped[] = {">", ">=", "==", "<=", "<", "!="};
            static const char *const sqlflipped[] = {">", ">=", "=", "<=", "<", "<>"};
            ours = kq + " " + flipped[o] + " " + field;
            theirs = ks + " " + sqlflipped[o] + " " + field;
        }
    };
    for (int k = 0; k < 300; ++k) {
        std::string ours, theirs;
        leaf(ours, theirs);
        const int parts = static_cast<int>(gen() % 4);
        for (int p = 0; p < parts; ++p) {
            std::string o2, t2;
            leaf(o2, t2);
            const bool conj = gen() % 4 != 0;
            ours = "(" + ours + (conj ? " && " : " || ") + o2 + ")";
            theirs = "(" + theirs + (conj ? " AND " : " OR ") + t2 + ")";
        }
        const Outcome got = subset(t.wf, ours, true);
        ASSERT_FALSE(got.failed) << ours << ": " << got.log;
        std::vector<int> want;
        sqlite3_stmt *q = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(sql, ("SELECT rec FROM w WHERE " + theirs + " ORDER BY rec").c_str(), -1, &q, nullptr),
                  SQLITE_OK)
            << theirs;
        while (sqlite3_step(q) == SQLITE_ROW)
            want.push_back(sqlite3_column_int(q, 0));
        sqlite3_finalize(q);
        EXPECT_EQ(got.records, want) << ours << "  /  " << theirs;
    }
    sqlite3_close(sql);
    dbclose(t.db);
}

// A table is populated once for each mapping of its file: subsets and index builds on a table
// already mapped and populated leave it be, and a file grown or cut meanwhile is mapped afresh,
// populated again and read whole.
TEST(SubsetScan, PopulatesEachMappingOnce)
{
    using vorn::db::populate_calls;
    std::mt19937 gen(11);
    Scanned t;
    fill(t, 1337, gen);
    const std::string expr = "chan == \"BHZ\" || sta == \"AAK\"";
    const unsigned long before = populate_calls;
    const Outcome first = subset(t.wf, expr, true);
    EXPECT_EQ(populate_calls, before + 1);
    EXPECT_EQ(subset(t.wf, expr, true).records, first.records);
    Tbl *keys = strtbl(const_cast<char *>("sta"), nullptr);
    const Dbptr sorted = dbsort(t.wf, keys, 0, nullptr);
    freetbl(keys, nullptr);
    ASSERT_FALSE(db_failed(sorted)) << log_text();
    dbfree(sorted);
    EXPECT_EQ(subset(t.wf, expr, false).records, first.records);
    EXPECT_EQ(populate_calls, before + 1);

    // Another program appends rows: they are read, the mapping of the longer file populated.
    std::string more;
    for (int i = 0; i < 600; ++i)
        more += wfdisc_row(i % 2 ? "AAK" : "ZZZ", i % 3 ? "BHZ" : "BHN", "100.0", 2000 + i, "1", "1998274", "200.0",
                           "2", "40.0");
    {
        std::ofstream out(t.dir / "sdb.wfdisc", std::ios::app | std::ios::binary);
        out << more;
    }
    const Outcome grown = subset(t.wf, expr, true);
    EXPECT_EQ(populate_calls, before + 2);
    EXPECT_EQ(grown.records, subset(t.wf, expr, false).records);
    ASSERT_FALSE(grown.records.empty());
    EXPECT_GT(grown.records.back(), 1337 + 500);
    EXPECT_EQ(std::count_if(grown.records.begin(), grown.records.end(), [](int r) { return r >= 1337; }),
              600 - 100); // neither ZZZ nor BHZ: i even and a multiple of 3
    EXPECT_EQ(populate_calls, before + 2);

    // Cut back: a mapping of its own again, and only the rows left.
    ASSERT_EQ(truncate((t.dir / "sdb.wfdisc").c_str(), static_cast<off_t>(284 * 700)), 0);
    const Outcome cut = subset(t.wf, expr, true);
    EXPECT_EQ(populate_calls, before + 3);
    EXPECT_EQ(cut.records, subset(t.wf, expr, false).records);
    ASSERT_FALSE(cut.records.empty());
    EXPECT_LT(cut.records.back(), 700);
    dbclose(t.db);
}
