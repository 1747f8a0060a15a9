// The text of a row's field that the other libraries read by name: against the table file's own
// columns, through a view's base tables, fields and rows that are not there, the stored text
// with its type and width, field buffers, and a table file that shrinks under the reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dbcore_util.hpp"
#include "field_text.hpp"
#include "stock.h"

using namespace dbcore;
using vorn::db::field_text;

namespace {

// r: a String(8), b Integer(6), d String(12): records of 29 bytes; s: b and d.
const char *kSchema = "Schema texts ;\n"
                      "Attribute a String ( 8 ) Format ( \"%-8s\" ) Null ( \"-\" ) ;\n"
                      "Attribute b Integer ( 6 ) Format ( \"%6d\" ) Null ( \"-1\" ) ;\n"
                      "Attribute d String ( 12 ) Format ( \"%-12s\" ) Null ( \"-\" ) ;\n"
                      "Relation r Fields ( a b d ) ;\n"
                      "Relation s Fields ( b d ) ;\n";
constexpr size_t kRecord = 29;

std::string record(const std::string &a, int b, const std::string &d)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%-8.8s %6d %-12.12s\n", a.c_str(), b, d.c_str());
    return buf;
}

std::string s_record(int b, const std::string &d)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%6d %-12.12s\n", b, d.c_str());
    return buf;
}

std::string make_db(const TmpDir &dir, const std::string &r, const std::string &s)
{
    write_file(dir / "texts", kSchema);
    write_file(dir / "db", "texts\n\n");
    write_file(dir / "db.r", r);
    write_file(dir / "db.s", s);
    return dir / "db";
}

// The oracle: the columns of a line of the file, blanks around them dropped.
std::string column(const std::string &file_text, int row, size_t from, size_t width)
{
    std::string t = file_text.substr(static_cast<size_t>(row) * kRecord + from, width);
    const size_t a = t.find_first_not_of(' ');
    return a == std::string::npos ? std::string() : t.substr(a, t.find_last_not_of(' ') - a + 1);
}

} // namespace

TEST(FieldText, TableAndViewRows)
{
    TmpDir tmp;
    const std::string r = record("  ab", 7, "full-width12") + record("", 8, "x y") + record("STA", 9, "  lead");
    const std::string db = make_db(tmp, r, s_record(7, "from s") + s_record(9, "nine"));
    const Dbptr d = open_db(db);
    for (int row = 0; row < 3; ++row) {
        Dbptr t = dbcore::row(d, "r", row);
        EXPECT_EQ(field_text(t, "a"), column(r, row, 0, 8)) << row;
        EXPECT_EQ(field_text(t, "d"), column(r, row, 16, 12)) << row;
        // A number's text too (right-justified in its columns).
        EXPECT_EQ(field_text(t, "b"), column(r, row, 9, 6)) << row;
        // dbgetv gives a string field the same text.
        char a[16];
        ASSERT_EQ(dbgetv(t, nullptr, "a", a, nullptr), 0);
        EXPECT_EQ(field_text(t, "a"), a) << row;
    }
    // A view row: "table.field" picks the base table.
    Tbl *k1 = strtbl(const_cast<char *>("b"), nullptr), *k2 = strtbl(const_cast<char *>("b"), nullptr);
    Dbptr view = dbjoin(table(d, "r"), table(d, "s"), &k1, &k2, 0, nullptr, nullptr);
    freetbl(k1, nullptr);
    freetbl(k2, nullptr);
    ASSERT_GE(view.table, 0) << log_text();
    int n = 0;
    view.record = dbALL;
    ASSERT_GE(dbquery(view, dbRECORD_COUNT, &n), 0);
    ASSERT_EQ(n, 2);
    view.record = 1;
    EXPECT_EQ(field_text(view, "r.d"), "lead");
    EXPECT_EQ(field_text(view, "s.d"), "nine");
    EXPECT_EQ(field_text(view, "a"), "STA");
    EXPECT_EQ(log_text(), "");
}

TEST(FieldText, WhatIsNotThere)
{
    TmpDir tmp;
    const Dbptr d = open_db(make_db(tmp, record("a", 1, "d"), ""));
    std::string text = "kept";
    // No such field: false, the text untouched and nothing said.
    EXPECT_FALSE(field_text(dbcore::row(d, "r", 0), "zz", text));
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(log_text(), "");
    // No such row, table or database.
    EXPECT_FALSE(field_text(dbcore::row(d, "r", 5), "a", text));
    EXPECT_FALSE(field_text(dbcore::row(d, "s", 0), "d", text));
    EXPECT_FALSE(field_text(dbinvalid(), "a", text));
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(field_text(dbcore::row(d, "r", 5), "a"), "");
    log_text();
}

TEST(FieldText, StoredTextAndBuffers)
{
    TmpDir tmp;
    const Dbptr d = open_db(make_db(tmp, record("  ab", 7, "x"), ""));
    Dbptr f = dblookup(dbcore::row(d, "r", 0), nullptr, nullptr, "a", nullptr);
    std::vector<char> text;
    int type = 0, width = 0;
    ASSERT_TRUE(vorn::db::stored_field_text(f, text, &type, &width));
    EXPECT_EQ(type, dbSTRING);
    EXPECT_EQ(width, 8);
    EXPECT_EQ(std::string(text.data()), "  ab    ");
    f = dblookup(f, nullptr, nullptr, "b", nullptr);
    ASSERT_TRUE(vorn::db::stored_field_text(f, text, &type, &width));
    EXPECT_EQ(type, dbINTEGER);
    EXPECT_EQ(std::string(text.data()), "     7");
    f.record = 3;
    EXPECT_FALSE(vorn::db::stored_field_text(f, text, &type, &width));
    log_text();

    struct Case {
        const char *bytes;
        size_t n;
        const char *want;
    } cases[] = {
        {"  ab  ", 6, "ab"}, {"abc\0zz", 6, "abc"}, {"abcdef", 3, "abc"}, {"      ", 6, ""},
        {"", 0, ""},         {" a b ", 5, "a b"},   {"\0abc", 4, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(field_text(c.bytes, c.n), c.want) << c.bytes;
}

// Another process cuts the table file under the reader: a row that went reads as no row, not
// as the zeros of its vanished pages; the rows left read as they are.
TEST(FieldText, FileShrinksUnderTheRead)
{
    TmpDir tmp;
    std::string r;
    for (int i = 0; i < 1000; ++i)
        r += record("s" + std::to_string(i), i, "d" + std::to_string(i));
    const std::string db = make_db(tmp, r, "");
    const Dbptr d = open_db(db);
    EXPECT_EQ(field_text(dbcore::row(d, "r", 900), "a"), "s900");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(truncate((db + ".r").c_str(), static_cast<off_t>(kRecord * 10)) == 0 ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string text = "kept";
    EXPECT_FALSE(field_text(dbcore::row(d, "r", 900), "d", text));
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(field_text(dbcore::row(d, "r", 9), "d"), "d9");
    log_text();
}
