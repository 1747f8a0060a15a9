// Rows whose texts hold one value written in different ways (signed zeros, blanks before a
// text, numbers written otherwise, null values, for every kind of key), and SQLite as the
// oracle over the values as dbgetv reads them: what sorts, unique sorts and groups of those
// rows must give, through the C interface (equal_values_test.cpp) and the script commands
// (kelsh_views_test.cpp).
#ifndef VORN_EQUAL_VALUES_HPP
#define VORN_EQUAL_VALUES_HPP

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "db.h"

namespace equal_values {

// A value as dbgetv reads it: 'r' a real or time, 'i' an integer or yearday, 's' a string.
struct Value {
    char kind = 'r';
    double d = 0;
    long i = 0;
    std::string s;
    // Numbers by value: 0 and -0 are one value.
    bool operator==(const Value &o) const
    {
        return kind == o.kind && (kind == 'r' ? d == o.d : kind == 'i' ? i == o.i : s == o.s);
    }
};
using Row = std::vector<Value>;

inline std::ostream &operator<<(std::ostream &out, const Value &v)
{
    if (v.kind == 'r')
        return out << (std::signbit(v.d) ? "-" : "") << std::abs(v.d);
    if (v.kind == 'i')
        return out << v.i;
    return out << '"' << v.s << '"';
}

struct Column {
    const char *name;
    char kind;
};

struct Case {
    const char *what;
    const char *table;
    std::vector<Column> fields;        // written and read back, in the order of the texts below
    std::vector<const char *> keys;   // the sort's keys
    std::vector<const char *> order;  // the same order in SQL over the fields
    std::vector<const char *> group;  // grouping fields (none: the case has no group)
    std::vector<std::vector<const char *>> rows; // texts of the fields, as stored
};

// Every case holds texts of one value that differ, so that only a comparison of values makes
// them one: the rows are written as texts (dbput), in an order that does not sort them.
inline const std::vector<Case> &cases()
{
    static const std::vector<Case> all = {
        {"signed zeros",
         "origin",
         {{"lat", 'r'}},
         {"lat"},
         {"lat"},
         {"lat"},
         {{"0.0000"}, {"-0.0000"}, {"1.0000"}, {"-0.0000"}, {"0.0000"}, {"-0"}, {"0"}, {"  -0.00"}}},
        {"reals written otherwise, and their null value",
         "origin",
         {{"depth", 'r'}},
         {"depth"},
         {"depth"},
         {"depth"},
         {{"10.0000"}, {"-999.0000"}, {"1e1"}, {"10"}, {"-999"}, {"+10.0"}, {"2.5000"}, {"  -999.0"}, {"10.0000"}}},
        {"integers with a sign, blanks and zeros before them, and their null value",
         "origin",
         {{"nass", 'i'}},
         {"nass"},
         {"nass"},
         {"nass"},
         {{"   5"}, {"  -1"}, {"+5"}, {"5"}, {"-1"}, {"005"}, {"   7"}, {"  +7"}, {"   5"}}},
        {"times in their format, as numbers and as dates, and their null value",
         "origin",
         {{"time", 'r'}},
         {"time"},
         {"time"},
         {"time"},
         {{"1000000000.00000"},
          {"-9999999999.99900"},
          {"1e9"},
          {"-0.00000"},
          {"2001-252 1:46:40"},
          {"-9999999999.999"},
          {"1000000000"},
          {"0.00000"},
          {"1000000000.00000"}}},
        {"yeardays and their null value",
         "origin",
         {{"jdate", 'i'}},
         {"jdate"},
         {"jdate"},
         {"jdate"},
         {{"2000001"}, {"-1"}, {"+2000001"}, {" 2000001"}, {"  -1"}, {"2000002"}, {"2000001"}}},
        {"strings with blanks before them",
         "site",
         {{"sta", 's'}},
         {"sta"},
         {"sta"},
         {"sta"},
         {{" AB"}, {"AB"}, {" AB"}, {"AB"}, {"  AB"}, {"ABC"}, {" ABC"}, {"-"}}},
        {"a string and a real",
         "origin",
         {{"auth", 's'}, {"lat", 'r'}},
         {"auth", "lat"},
         {"auth", "lat"},
         {"auth", "lat"},
         {{" x", "0.0000"}, {"x", "-0.0000"}, {"y", "0"}, {"x", "0.0000"}, {"  x", "1"}, {" y", "-0"}, {"x", "1.0"}}},
        {"an expression key",
         "origin",
         {{"lat", 'r'}},
         {"lat * 1"},
         {"lat * 1"},
         {"lat"},
         {{"0.0000"}, {"-0.0000"}, {"2.0000"}, {"-0"}, {"0"}, {"2"}, {"-0.0000"}}},
        {"a range of times",
         "wfdisc",
         {{"time", 'r'}, {"endtime", 'r'}},
         {"time::endtime"},
         {"time", "endtime"},
         {"time", "endtime"},
         {{"0.00000", "10.00000"},
          {"-0.00000", "5.00000"},
          {"0.00000", "5.00000"},
          {"-0.00000", "10.00000"},
          {"1.00000", "1e1"},
          {"0", "5"},
          {"1", "10.00000"},
          {"-0", "1e1"}}},
        {"a range of yeardays, the open end after every day",
         "site",
         {{"ondate", 'i'}, {"offdate", 'i'}},
         {"ondate::offdate"},
         {"ondate", "offdate = -1", "offdate"},
         {"ondate", "offdate"},
         {{"2000001", "-1"},
          {"2000001", "2000100"},
          {"+2000001", "  -1"},
          {" 2000001", "+2000100"},
          {"2000001", "2000050"},
          {"1999365", "-1"},
          {"2000001", "-1"}}},
    };
    return all;
}

// Writes the rows of c into table t as texts: each a null row with the fields' texts put in.
inline void write_rows(Dbptr t, const Case &c)
{
    for (const auto &texts : c.rows) {
        t.record = dbaddnull(t);
        ASSERT_GE(t.record, 0) << c.what;
        for (size_t i = 0; i < c.fields.size(); ++i)
            ASSERT_EQ(dbput(dblookup(t, nullptr, nullptr, c.fields[i].name, nullptr), texts[i]), 0)
                << c.what << " " << texts[i];
    }
}

// The fields of row r of t (a table or view) as dbgetv reads them.
inline Row read_row(Dbptr t, const std::vector<Column> &fields, int r)
{
    t.record = r;
    Row out;
    for (const Column &f : fields) {
        Value v;
        v.kind = f.kind;
        char text[64] = {};
        int i = 0;
        void *to = f.kind == 'r' ? static_cast<void *>(&v.d) : f.kind == 'i' ? static_cast<void *>(&i) : text;
        EXPECT_EQ(dbgetv(t, nullptr, f.name, to, nullptr), 0) << f.name << " of row " << r;
        v.i = i;
        v.s = text;
        out.push_back(v);
    }
    return out;
}

inline std::vector<Row> read_rows(Dbptr t, const std::vector<Column> &fields)
{
    t.field = t.record = dbALL;
    int n = 0;
    dbquery(t, dbRECORD_COUNT, &n);
    std::vector<Row> out;
    for (int r = 0; r < n; ++r)
        out.push_back(read_row(t, fields, r));
    return out;
}

// The values of the rows, read back, in an SQLite table t.
class Oracle {
public:
    Oracle(const Case &c, const std::vector<Row> &rows) : c_(c)
    {
        EXPECT_EQ(sqlite3_open(":memory:", &sql_), SQLITE_OK);
        std::string create = "CREATE TABLE t (", insert = "INSERT INTO t VALUES (";
        for (size_t i = 0; i < c.fields.size(); ++i) {
            const char k = c.fields[i].kind;
            create += std::string(i ? ", " : "") + c.fields[i].name + (k == 'r' ? " REAL" : k == 'i' ? " INTEGER" : " TEXT");
            insert += i ? ", ?" : "?";
        }
        exec(create + ")");
        sqlite3_stmt *st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(sql_, (insert + ")").c_str(), -1, &st, nullptr), SQLITE_OK);
        for (const Row &row : rows) {
            for (size_t i = 0; i < row.size(); ++i) {
                const int at = static_cast<int>(i) + 1;
                if (row[i].kind == 'r')
                    sqlite3_bind_double(st, at, row[i].d);
                else if (row[i].kind == 'i')
                    sqlite3_bind_int64(st, at, row[i].i);
                else
                    sqlite3_bind_text(st, at, row[i].s.c_str(), -1, SQLITE_TRANSIENT);
            }
            EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
    }
    ~Oracle() { sqlite3_close(sql_); }
    Oracle(const Oracle &) = delete;
    Oracle &operator=(const Oracle &) = delete;

    // ORDER BY the case's order, ascending or descending.
    std::vector<Row> sorted(bool reverse) { return rows("", order(reverse)); }
    // One row per key (GROUP BY the order), in order.
    std::vector<Row> unique(bool reverse) { return rows(" GROUP BY " + order(false), order(reverse)); }
    // The grouping fields' values and the count of each group, in the order.
    std::vector<std::pair<Row, int>> groups()
    {
        std::string list;
        for (const char *g : c_.group)
            list += std::string(list.empty() ? "" : ", ") + g;
        std::vector<Column> fields;
        for (const char *g : c_.group)
            for (const Column &f : c_.fields)
                if (std::string(f.name) == g)
                    fields.push_back(f);
        std::vector<std::pair<Row, int>> out;
        for (Row &r : query("SELECT " + list + ", count(*) FROM t GROUP BY " + list + " ORDER BY " + order(false),
                            fields, true)) {
            const int n = static_cast<int>(r.back().i);
            r.pop_back();
            out.emplace_back(r, n);
        }
        return out;
    }

private:
    const Case &c_;
    sqlite3 *sql_ = nullptr;

    void exec(const std::string &q)
    {
        char *e = nullptr;
        EXPECT_EQ(sqlite3_exec(sql_, q.c_str(), nullptr, nullptr, &e), SQLITE_OK) << (e != nullptr ? e : q);
        sqlite3_free(e);
    }
    std::string order(bool reverse) const
    {
        std::string out;
        for (const char *o : c_.order)
            out += std::string(out.empty() ? "" : ", ") + o + (reverse ? " DESC" : "");
        return out;
    }
    std::vector<Row> rows(const std::string &group, const std::string &order)
    {
        std::string list;
        for (const Column &f : c_.fields)
            list += std::string(list.empty() ? "" : ", ") + f.name;
        return query("SELECT " + list + " FROM t" + group + " ORDER BY " + order, c_.fields, false);
    }
    // Rows of a query of the fields' columns (and a count after them).
    std::vector<Row> query(const std::string &q, const std::vector<Column> &fields, bool count)
    {
        std::vector<Row> out;
        sqlite3_stmt *st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(sql_, q.c_str(), -1, &st, nullptr), SQLITE_OK) << q;
        while (sqlite3_step(st) == SQLITE_ROW) {
            Row row;
            for (size_t i = 0; i < fields.size() + (count ? 1 : 0); ++i) {
                Value v;
                v.kind = i < fields.size() ? fields[i].kind : 'i';
                const int at = static_cast<int>(i);
                if (v.kind == 'r')
                    v.d = sqlite3_column_double(st, at);
                else if (v.kind == 'i')
                    v.i = sqlite3_column_int64(st, at);
                else
                    v.s = reinterpret_cast<const char *>(sqlite3_column_text(st, at));
                row.push_back(v);
            }
            out.push_back(row);
        }
        sqlite3_finalize(st);
        return out;
    }
};

} // namespace equal_values

#endif
