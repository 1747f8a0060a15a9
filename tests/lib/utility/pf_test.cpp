// Parameter files: the reader, the typed getters, paths and the putters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "elog.h"
#include "pf.h"
#include "stock.h"
#include "testutil.hpp"

namespace fs = std::filesystem;
using testing::ExitedWithCode;

namespace {

using vorn_test::logged;
using vorn_test::TempDir;
using vorn_test::write_file;

// Exercises a parameter-file library by building trees from inline text, streams, files and setter
// calls, then comparing a one-line rendering of each tree with an expected string. Inline text
// goes through a guard object that frees its tree, while tests that hold a bare pointer call
// pffree themselves. Diagnostics are read back from a shared error log, which is cleared before a
// call whose exact message matters. Tests that depend on PFPATH set or unset it first, because the
// environment belongs to the whole process. List elements use the same name argument as array
// keys, so an index travels as an integer cast to a pointer.
const char *idx(int i) { return reinterpret_cast<const char *>(static_cast<intptr_t>(i)); }

// A canonical one-line picture of a tree: "s" strings, [lists], {arrays}, ?prompts, ~ no value.
std::string dump(const Pf *pf)
{
    // List gaps are stored as null entries and reach this through the recursion, so a list set
    // only at index 2 prints as [~,~,"z"].
    if (pf == nullptr)
        return "~";
    switch (pf->type) {
    case PFSTRING:
        return std::string("\"") + pf->value.s + "\"";
    case PFPROMPT:
        return std::string("?(") + pf->value.s + ")";
    case PFTBL: {
        std::string s = "[";
        // Entries are visited by position, so gaps stay visible and a wrong index shows up in the
        // comparison.
        for (int i = 0; i < maxtbl(pf->value.tbl); i++)
            s += (i ? "," : "") + dump(static_cast<Pf *>(gettbl(pf->value.tbl, i)));
        return s + "]";
    }
    // The root holds an array just as &Arr does, so both print with braces. A test that cares
    // about the difference has to check the type itself.
    case PFFILE:
    case PFARR: {
        std::string s = "{";
        // The keys come back sorted, which makes the picture independent of the order in which
        // entries were read or put.
        Tbl *k = keysarr(pf->value.arr);
        for (int i = 0; i < maxtbl(k); i++) {
            const char *key = static_cast<const char *>(gettbl(k, i));
            s += std::string(i ? "," : "") + key + ":" + dump(static_cast<Pf *>(getarr(pf->value.arr, key)));
        }
        // With no free function only the list goes away; the key strings still belong to the
        // array, which is used again later.
        freetbl(k, nullptr);
        return s + "}";
    }
    case PFANY:
        return "*";
    // A type without a picture prints as "!", so it fails the comparison instead of passing
    // unnoticed.
    default:
        return "!";
    }
}

// Parses text on construction and frees the tree on destruction. pf starts null so that pfcompile
// makes a new tree, and after a syntax error it still holds what was read before the error. Keep
// instances uncopied: a copy would share pf and both destructors would free it.
struct Compiled {
    Pf *pf = nullptr;
    int result;
    explicit Compiled(const std::string &text) { result = pfcompile(text.c_str(), &pf); }
    ~Compiled() { pffree(pf); }
    std::string str() const { return dump(pf); }
};

} // namespace

// ---- the text format ----

TEST(PfRead, ValueForms)
{
    // The expected trees carry no escaping of their own: the quotes around a value come from dump,
    // and a newline in a value is printed raw. "a one \", newline, "   two" therefore gives a
    // value that still holds the newline and the three blanks, with only the backslash gone.
    struct Case {
        const char *text, *tree;
    } cases[] = {
        {"a   x  y  \n", "{a:\"x  y\"}"},
        {"a a # b\n", "{a:\"a\"}"},
        {"a a \\# b\n", "{a:\"a # b\"}"},
        {"a\nb   # only a comment\nc\t\t\n", "{a:\"\",b:\"\",c:\"\"}"},
        {"a one \\\n   two\n", "{a:\"one \n   two\"}"},
        {"a \\\\ and \\} \n", "{a:\"\\ and }\"}"},
        {"a \\ padded\\ \n", "{a:\" padded \"}"}, // escaped blanks are kept
        {"a 1\na 2\n", "{a:\"2\"}"},
        {"last-line-without-newline  v", "{last-line-without-newline:\"v\"}"},
        {"key-at-end", "{key-at-end:\"\"}"},
        {"# comment\n\n  a 1 # c\n", "{a:\"1\"}"},
        {"a &asking\n", "{a:?(ing)}"},
        {"p &ask Station code  \nq &ask\n", "{p:?(Station code  ),q:?(? )}"},
        {"x &Arr{ rest ignored\n y &Tbl{\n  a\n  b\n }\n}\n", "{x:{y:[\"a\",\"b\"]}}"},
        {"t &Tbl{\n1\n\n3\n}\n", "{t:[\"1\",\"\",\"3\"]}"},
        {"t &Tbl{\n# column-1 comment\n   # blank-led: empty entry\n x # trailing\n}\n",
         "{t:[\"\",\"x\"]}"},
        {"t &Tbl{\n &Arr{\n  k v\n }\n &Tbl{\n }\n &ask Depth\n}\n", "{t:[{k:\"v\"},[],?(Depth)]}"},
        {"x &Arr{\na 1\nb 2\n}\nx &Arr{\nc 3\n}\n", "{x:{c:\"3\"}}"}, // replaced, not merged
        {"a 1\n__END__\nb 2\n", "{a:\"1\"}"},
        {"a 1\n__DATA__\nb 2\n", "{a:\"1\"}"},
        {"a 1\n__EOF__\nb 2\n", "{a:\"1\"}"},
        {"a 1\n__END__x 2\n  __END__\n", "{__END__:\"\",__END__x:\"2\",a:\"1\"}"},
        {"\"two words\" v\n'say \"hi\"' w\n", "{say \"hi\":\"w\",two words:\"v\"}"},
        {"\"ab\"c v\n", "{\"ab\"c:\"v\"}"},    // the longer bare reading wins
        {"\"a b\"c v\n", "{a b:\"c v\"}"},     // the longer quoted reading wins
        {"\"line\none\" v\nnext 1\n", "{line\none:\"v\",next:\"1\"}"},
        {"\"\" v\n", "{\"\":\"v\"}"}, // an empty quoted key is a bare key
        {"a &Tbl{\n}\nb &Arr{\n}\n", "{a:[],b:{}}"},
        {"a &Literal{\n}\n", "{a:\"\"}"},
    };
    for (const Case &c : cases) {
        Compiled pf(c.text);
        EXPECT_EQ(pf.result, 0) << c.text;
        EXPECT_EQ(pf.str(), c.tree) << c.text;
        // dump prints PFFILE and PFARR alike, so the root's type needs its own check.
        EXPECT_EQ(pf.pf->type, PFFILE);
    }
}

TEST(PfRead, LiteralKeepsTextExactly)
{
    // The value starts on the line after the opening brace and runs to the brace that balances it.
    // "{braces {pair}}" opens two and closes two, so it does not end the text; comment signs and
    // backslashes stay as written.
    Compiled pf("notice &Literal{ ignored\n"
                "  origin %s   # not a comment\n"
                "\tnested {braces {pair}} \\n raw\n"
                "}  ignored too\n"
                "after 1\n");
    ASSERT_EQ(pf.result, 0);
    EXPECT_STREQ(pfget_string(pf.pf, "notice"),
                 "  origin %s   # not a comment\n\tnested {braces {pair}} \\n raw\n");
    EXPECT_STREQ(pfget_string(pf.pf, "after"), "1");
    // When the closing brace shares a line with text, the value has no final newline: "abc", not
    // "abc\n".
    Compiled inline_end("t &Literal{\nabc}\nu 2\n");
    EXPECT_EQ(inline_end.str(), "{t:\"abc\",u:\"2\"}");
}

TEST(PfRead, LongKeysStayDistinct)
{
    // The two keys agree in their first 1100 characters and differ only in the last. A reader that
    // cut them short would store both under one name, and the first lookup would give "two".
    std::string k1(1100, 'k'), k2 = k1;
    k1 += "1";
    k2 += "2";
    Compiled pf(k1 + " one\n" + k2 + " two\n");
    EXPECT_STREQ(pfget_string(pf.pf, k1.c_str()), "one");
    EXPECT_STREQ(pfget_string(pf.pf, k2.c_str()), "two");
}

TEST(PfRead, ErrorsStopWithLineNumbers)
{
    std::string deep = "l ", ten;
    for (int i = 0; i < 11; i++)
        deep += "&Tbl{\n";
    for (int i = 0; i < 10; i++)
        ten += "&Tbl{\n";
    std::string ten_close;
    for (int i = 0; i < 10; i++)
        ten_close += "}\n";
    struct Case {
        std::string text, msg, tree;
    } cases[] = {
        {"a 1\n}\nb 2\n", "invalid right brace at line#2\n", "{a:\"1\"}"},
        {"a }\n", "invalid right brace at line#1\n", "{}"},
        {deep, "too many Lex_levels of nesting at line #11\n", ""},
        {"a &Tbl{\nb\n", "Unterminated arrays or tables in parameter file: depth = 1\n", "{a:[\"b\"]}"},
        {"a &Arr{\nb &Arr{\n__END__\n", "Unterminated arrays or tables in parameter file: depth = 2\n", ""},
        {"a &Literal{\nnever closed\n", "Unterminated arrays or tables in parameter file: depth = 1\n", "{}"},
        {"x 1\nk " + std::string(9000, 'v') + "\n", "parameter file value for 'k' exceeded buffer limit of 8192 at line #2\n",
         "{x:\"1\"}"},
        {"k &Literal{\n" + std::string(100, '\n') + std::string(9000, 'v') + "}\n",
         "parameter file literal value for 'k' exceeded buffer limit of 8192 at line #102\n", "{}"},
        {"l &Tbl{\n" + std::string(8192, 'v') + "\n}\n",
         "parameter file value for 'l' exceeded buffer limit of 8192 at line #2\n", "{l:[]}"},
    };
    for (const Case &c : cases) {
        // The whole log is compared below, so a message left from the previous case would fail
        // this one.
        elog_clear();
        Compiled pf(c.text);
        EXPECT_EQ(pf.result, -2) << c.msg;
        EXPECT_EQ(logged(), c.msg);
        if (!c.tree.empty()) {
            EXPECT_EQ(pf.str(), c.tree) << c.msg;
        }
        EXPECT_EQ(pf.pf->type, PFFILE);
    }
    elog_clear();
    // The accepted side of both limits: ten nested lists, and a value of 8191 characters where
    // 8192 is refused.
    Compiled ok("top " + ten + "x\n" + ten_close + "v " + std::string(8191, 'v') + "\n");
    EXPECT_EQ(ok.result, 0) << logged();
}

TEST(PfRead, PfinReadsStreamsAndReportsFailures)
{
    FILE *fp = tmpfile();
    std::fputs("a 1\nb &Tbl{\nx\n}\n", fp);
    // Writing left the position at the end of the stream; without the rewind pfin would read
    // nothing.
    std::rewind(fp);
    Pf *pf = nullptr;
    EXPECT_EQ(pfin(fp, &pf), 0);
    std::fclose(fp);
    // A second stream merges into the same tree.
    fp = tmpfile();
    std::fputs("a 2\nc 3\n", fp);
    std::rewind(fp);
    // pf is not null this time, so the text goes into the existing tree: a is replaced, b is kept
    // and c is added.
    EXPECT_EQ(pfin(fp, &pf), 0);
    std::fclose(fp);
    EXPECT_EQ(dump(pf), "{a:\"2\",b:[\"x\"],c:\"3\"}");
    pffree(pf);

    // A directory opens but cannot be read.
    TempDir d;
    elog_clear();
    fp = std::fopen(d.path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    // pffree cannot clear the caller's pointer. Without this reset pfin would merge into the freed
    // tree.
    pf = nullptr;
    EXPECT_EQ(pfin(fp, &pf), -2);
    EXPECT_THAT(logged(), testing::HasSubstr("read failed in pf input routine\n"));
    std::fclose(fp);
    pffree(pf);

    pf = nullptr;
    // A null stream is reported as -1, apart from the -2 of a failed read, and the caller still
    // gets an empty tree to free.
    EXPECT_EQ(pfin(nullptr, &pf), -1);
    EXPECT_EQ(dump(pf), "{}");
    pffree(pf);
}

TEST(PfRead, PfreadMergesAlongPfpath)
{
    TempDir d;
    // This file is read first, so "both" ends up as "late" from the second directory. Merging
    // works on top-level names only: the later sub replaces this one whole, and its a and b
    // disappear.
    write_file(d / "one/site.pf", "kept 1\nboth early\nsub &Arr{\n a 1\n b 2\n}\n");
    write_file(d / "two/site.pf", "both late\nsub &Arr{\n c 3\n}\n");
    write_file(d / "named/site.pf", "last yes\n");
    // The path holds a directory that does not exist and an empty element; neither stops the
    // search or changes the result from 0.
    setenv("PFPATH", (d / "one" + ":" + d / "missing" + "::" + d / "two").c_str(), 1);
    Pf *pf = nullptr;
    EXPECT_EQ(pfread("site", &pf), 0);
    EXPECT_EQ(dump(pf), "{both:\"late\",kept:\"1\",sub:{c:\"3\"}}");
    pffree(pf);

    // The name's own file comes last, with ".pf" added only when missing.
    for (const std::string &name : {d / "named/site", d / "named/site.pf"}) {
        pf = nullptr;
        EXPECT_EQ(pfread(name.c_str(), &pf), 0);
        EXPECT_EQ(dump(pf), "{both:\"late\",kept:\"1\",last:\"yes\",sub:{c:\"3\"}}");
        pffree(pf);
    }

    pf = nullptr;
    // Finding no file at all gives -1 but still an empty root, so callers can use and free the
    // tree in either case.
    EXPECT_EQ(pfread("absent", &pf), -1);
    ASSERT_NE(pf, nullptr);
    EXPECT_EQ(pf->type, PFFILE);
    EXPECT_EQ(dump(pf), "{}");
    pffree(pf);

    // Errors of each file add up; what was read stays.
    write_file(d / "two/bad.pf", "x 1\n}\n");
    pf = nullptr;
    EXPECT_EQ(pfread("bad", &pf), -2);
    EXPECT_EQ(dump(pf), "{x:\"1\"}");
    pffree(pf);
}

TEST(PfRead, PfreadDefaultPathAndCurrentDirectory)
{
    TempDir d;
    write_file(d / "root/data/pf/station.pf", "net AK\nsta BPAW\n");
    write_file(d / "work/station.pf", "sta FYU\n");
    // Without PFPATH the search uses data/pf under $VORN and then the current directory. The later
    // file wins, so sta becomes FYU while net survives from the first.
    unsetenv("PFPATH");
    setenv("VORN", (d / "root").c_str(), 1);
    ASSERT_EQ(chdir((d / "work").c_str()), 0);
    elog_clear();
    Pf *pf = nullptr;
    EXPECT_EQ(pfread("station", &pf), 0);
    EXPECT_EQ(dump(pf), "{net:\"AK\",sta:\"FYU\"}");
    pffree(pf);

    // The current directory's file, met through "." and as the name, is read once.
    write_file(d / "work/broken.pf", "}\n");
    pf = nullptr;
    EXPECT_EQ(pfread("broken", &pf), -2);
    // The exact match is what proves the single read: a second pass over the file would log the
    // message twice.
    EXPECT_EQ(logged(), "invalid right brace at line#1\n");
    pffree(pf);
}

TEST(PfRead, PfloadFindsOneFile)
{
    TempDir d;
    write_file(d / "sub/gaps.pf", "gap 0\n");
    setenv("PFTEST_DIR", d.path.c_str(), 1);
    Pf *pf = nullptr;
    // The path is put together from the variable's value, the subdirectory and the name plus
    // ".pf", here $PFTEST_DIR/sub/gaps.pf.
    EXPECT_EQ(pfload("PFTEST_DIR", "sub", "gaps", &pf), 0);
    EXPECT_EQ(dump(pf), "{gap:\"0\"}");
    pffree(pf);

    elog_clear();
    pf = nullptr;
    EXPECT_EQ(pfload("PFTEST_DIR", "sub", "none", &pf), -1);
    EXPECT_EQ(dump(pf), "{}");
    EXPECT_EQ(logged(), "Can't find parameter file sub/none\n");
    pffree(pf);

    write_file(d / "sub/bad.pf", "a &Tbl{\n");
    pf = nullptr;
    // A file that is found but malformed gives -2, which keeps it apart from the -1 of a missing
    // one.
    EXPECT_EQ(pfload("PFTEST_DIR", "sub", "bad", &pf), -2);
    pffree(pf);
}

TEST(PfRead, Copytrim)
{
    char out[32];
    // The last argument counts source characters before trimming: two blanks, "ab c" and three
    // trailing blanks make 9.
    EXPECT_STREQ(copytrim(out, "  ab c \t\n", 9), "ab c");
    // Only the first 5 characters, "  abc", are considered, so the rest of the source is left out.
    EXPECT_STREQ(copytrim(out, "  abcdef", 5), "abc");
    EXPECT_STREQ(copytrim(out, "   ", 3), "");
    // A count beyond the end of the source is harmless, because copying stops at the terminating
    // null.
    EXPECT_STREQ(copytrim(out, "x", 10), "x");
}

// ---- getters ----

TEST(PfGet, TypesAndAbsence)
{
    Compiled pf("s text\nl &Tbl{\na\n&Arr{\n}\n}\narr &Arr{\nk v\n}\np &ask Q\n");
    void *v = nullptr;
    EXPECT_EQ(pfget(pf.pf, "s", &v), PFSTRING);
    EXPECT_STREQ(static_cast<char *>(v), "text");
    // Absence is told by the return type, and the output is set to null so that the earlier "text"
    // pointer does not linger.
    EXPECT_EQ(pfget(pf.pf, "nope", &v), PFINVALID);
    EXPECT_EQ(v, nullptr);
    Pf *l = nullptr;
    // For a container the output is the Pf node itself, not its Tbl, which is why l can be passed
    // to pfget and pfmaxtbl. For a string it is the characters.
    EXPECT_EQ(pfget(pf.pf, "l", reinterpret_cast<void **>(&l)), PFTBL);
    EXPECT_EQ(pfget(l, idx(0), &v), PFSTRING);
    EXPECT_EQ(pfget(l, idx(1), &v), PFARR);
    EXPECT_EQ(pfget(l, idx(2), &v), PFINVALID);
    // Reading at -1 is invalid, although the putters take -1 to mean append.
    EXPECT_EQ(pfget(l, idx(-1), &v), PFINVALID);
    EXPECT_EQ(pfmaxtbl(l), 2);
    EXPECT_EQ(pfmaxtbl(pf.pf), 0);
    // A hand-made node on the stack, never passed to pffree. It checks that a placeholder and a
    // null parent both read as "not there".
    Pf any{PFANY, {nullptr}};
    EXPECT_EQ(pfget(&any, "s", &v), PFINVALID);
    EXPECT_EQ(pfget(nullptr, "s", &v), PFINVALID);

    EXPECT_EQ(pfget_string(pf.pf, "nope"), nullptr);
    EXPECT_EQ(logged(), "");

    Tbl *keys = pfkeys(pf.pf);
    ASSERT_NE(keys, nullptr);
    std::string joined;
    for (int i = 0; i < maxtbl(keys); i++)
        joined += std::string(static_cast<char *>(gettbl(keys, i))) + " ";
    EXPECT_EQ(joined, "arr l p s "); // sorted
    freetbl(keys, nullptr);
    EXPECT_EQ(pfkeys(l), nullptr);

    char *out = nullptr;
    EXPECT_EQ(pfeval(pf.pf, "arr{k}", &out), 0);
    EXPECT_STREQ(out, "v");
    // pfeval yields scalars only; a list fails like a missing name, and the output is cleared.
    EXPECT_EQ(pfeval(pf.pf, "l", &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(pfeval(pf.pf, "missing", &out), -1);
}

TEST(PfGet, NumbersAndBooleans)
{
    Compiled pf("i 42\nsp   -7  \nbad 12abc\nd 2.5e3\nbd x1\nbig 99999999999\n"
                "t1 On\nt2 YES\nt3 ok\nt4 Y\nt5 True\nt6 1\n"
                "f1 off\nf2 No\nf3 n\nf4 FALSE\nf5 0\nmaybe maybe\n");
    elog_set(ELOG_DELIVER, ELOG_COMPLAIN, ""); // held, to be read back
    elog_clear();
    EXPECT_EQ(pfget_int(pf.pf, "i"), 42);
    EXPECT_EQ(pfget_int(pf.pf, "sp"), -7);
    EXPECT_DOUBLE_EQ(pfget_double(pf.pf, "d"), 2500.0);
    EXPECT_EQ(logged(), "");
    // The digits before the junk are still returned, so the complaint in the log is the only sign
    // that "12abc" was malformed.
    EXPECT_EQ(pfget_int(pf.pf, "bad"), 12);
    EXPECT_EQ(logged(), "Bad integer value: '12abc'\n");
    elog_clear();
    EXPECT_DOUBLE_EQ(pfget_double(pf.pf, "bd"), 0.0);
    EXPECT_EQ(logged(), "Bad floating point value: 'x1'\n");
    elog_clear();
    // The returned number is deliberately left unchecked; 99999999999 does not fit a 32-bit int,
    // and only the complaint is expected.
    pfget_int(pf.pf, "big");
    EXPECT_EQ(logged(), "Bad integer value: '99999999999'\n");
    elog_clear();
    // True is -1, not 1, so callers should test for nonzero. Letter case does not matter.
    for (const char *k : {"t1", "t2", "t3", "t4", "t5", "t6"})
        EXPECT_EQ(pfget_boolean(pf.pf, k), -1) << k;
    for (const char *k : {"f1", "f2", "f3", "f4", "f5"})
        EXPECT_EQ(pfget_boolean(pf.pf, k), 0) << k;
    EXPECT_EQ(logged(), "");
    // An unknown word reads as false, and only the log tells it from a real "no".
    EXPECT_EQ(pfget_boolean(pf.pf, "maybe"), 0);
    EXPECT_EQ(logged(), "Bad boolean value 'maybe'\n");
}

TEST(PfGet, ListsAndArraysAsContainers)
{
    Compiled pf("l &Tbl{\na\n&Tbl{\n}\nb\n}\narr &Arr{\nx 1\nsub &Arr{\n}\ny 2\n}\ns str\n");
    // The returned list mixes two kinds of entry: strings appear as plain char pointers, nested
    // containers as Pf nodes. A caller has to know which position holds which before casting.
    Tbl *t = pfget_tbl(pf.pf, "l");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(maxtbl(t), 3);
    EXPECT_STREQ(static_cast<char *>(gettbl(t, 0)), "a");
    EXPECT_EQ(static_cast<Pf *>(gettbl(t, 1))->type, PFTBL);
    EXPECT_STREQ(static_cast<char *>(gettbl(t, 2)), "b");
    // Only the new container is freed; its entries still belong to the tree.
    freetbl(t, nullptr);

    elog_clear();
    EXPECT_EQ(pfget_tbl(pf.pf, "s"), nullptr);
    EXPECT_EQ(pfget_tbl(pf.pf, "none"), nullptr);
    // The numbers are type codes: 1 for the string s, 5 for PFINVALID, which is what a missing
    // name yields.
    EXPECT_EQ(logged(), "expected a list, but got type 1\nexpected a list, but got type 5\n");

    Arr *a = pfget_arr(pf.pf, "arr");
    ASSERT_NE(a, nullptr);
    // Unlike pfget_tbl, which keeps nested containers, this conversion takes scalars only, so x
    // and y are counted and sub is not.
    EXPECT_EQ(cntarr(a), 2); // the sub-array is left out
    EXPECT_STREQ(static_cast<char *>(getarr(a, "y")), "2");
    freearr(a, nullptr);
    // A missing array is a quiet null, whereas a name of the wrong type ends the program, as the
    // death test below checks.
    EXPECT_EQ(pfget_arr(pf.pf, "none"), nullptr);
}

TEST(PfGetDeath, RequiredParameters)
{
    Compiled pf("l &Tbl{\nx\n&Arr{\n}\n}\ns str\narr &Arr{\n}\n");
    Pf *l = nullptr;
    pfresolve(pf.pf, "l", 0, &l);
    // Each EXPECT_EXIT statement runs in a child process, so the exit leaves this process and its
    // tree intact for the next check.
    EXPECT_EXIT(pfget_int(pf.pf, "nope"), ExitedWithCode(1),
                "program needs value for 'nope', not found in parameter file\n");
    EXPECT_EXIT(pfget_double(pf.pf, "nope"), ExitedWithCode(1),
                "program needs value for 'nope', not found in parameter file\n");
    EXPECT_EXIT(pfget_boolean(pf.pf, "nope"), ExitedWithCode(1),
                "program needs value for 'nope', not found in parameter file\n");
    EXPECT_EXIT(pfget_int(pf.pf, "l"), ExitedWithCode(1),
                "wrong parameter type for 'l' : expected scalar but got table\n");
    EXPECT_EXIT(pfget_string(pf.pf, "arr"), ExitedWithCode(1),
                "wrong parameter type for 'arr' : expected scalar but got array\n");
    EXPECT_EXIT(pfget_arr(pf.pf, "s"), ExitedWithCode(1),
                "wrong parameter type for 's' : expected array but got scalar\n");
    // List elements have no name, so the message identifies them by position: "#1" is the nested
    // array.
    EXPECT_EXIT(pfget_double(l, idx(1)), ExitedWithCode(1),
                "wrong parameter type for #1 : expected scalar but got array\n");
    EXPECT_EXIT(pfget_int(l, idx(5)), ExitedWithCode(1),
                "wrong parameter type for #5 : expected scalar but got invalid\n");
}

// ---- paths ----

TEST(PfPath, Resolution)
{
    Compiled pf("x &Arr{\n y &Tbl{\n  a\n  b\n }\n s str\n}\ntop 1\n");
    // -31 means that nothing is found at a step, -32 that the step does not suit the node, such as
    // indexing the array x. A bare name after a list, as in x{y}z, counts as not found. A null
    // tree with result 0 is checked after the loop.
    struct Case {
        const char *path;
        int result;
        const char *tree;
    } cases[] = {
        {"x{y}[1]", 0, "\"b\""},
        {"x { y } [0]", 0, "\"a\""},
        {"x{y}", 0, "[\"a\",\"b\"]"},
        {"top", 0, "\"1\""},
        {"x[0]", -32, nullptr},
        {"x{z}", -31, nullptr},
        {"x{y}[2]", -31, nullptr},
        {"x{y}[99999999999999999999]", -31, nullptr},
        {"x{y}{a}", -32, nullptr},
        {"x{s}[0]", -32, nullptr},
        {"nope", -31, nullptr},
        {"{x}", 0, nullptr}, // braces cannot come first: read as the name x
        {"x s", 0, "\"str\""}, // a name after a name
        {"x{y}z", -31, nullptr},
        {"", 0, nullptr},
    };
    for (const Case &c : cases) {
        // Any address that pfresolve could not produce will do as a marker; it is compared but
        // never dereferenced.
        Pf *out = reinterpret_cast<Pf *>(&pf); // must stay untouched on failure
        Pf *before = out;
        EXPECT_EQ(pfresolve(pf.pf, c.path, 0, &out), c.result) << c.path;
        if (c.result != 0) {
            EXPECT_EQ(out, before) << c.path;
        } else if (c.tree != nullptr) {
            EXPECT_EQ(dump(out), c.tree) << c.path;
        }
    }
    Pf *out = nullptr;
    ASSERT_EQ(pfresolve(pf.pf, "", 0, &out), 0);
    // An empty path takes no step, so the starting node itself comes back rather than a copy.
    EXPECT_EQ(out, pf.pf);
    ASSERT_EQ(pfresolve(pf.pf, "{x}", 0, &out), 0);
    EXPECT_EQ(out->type, PFARR);
    EXPECT_EQ(pf.str(), "{top:\"1\",x:{s:\"str\",y:[\"a\",\"b\"]}}"); // nothing created
}

TEST(PfPath, SetCreatesAndReplaces)
{
    Compiled pf("old &Tbl{\na\n&Arr{\nk v\n}\n}\ns 1\n");
    // One call makes the array, the list inside it and the entry; indexes 0 and 1 are filled with
    // nulls.
    EXPECT_EQ(pfset(pf.pf, "new{k}[2]", "z"), 0);
    Pf *list = nullptr;
    ASSERT_EQ(pfresolve(pf.pf, "new{k}", 0, &list), 0);
    EXPECT_EQ(dump(list), "[~,~,\"z\"]");
    void *v;
    // A gap reads as absent through pfget as well as through pfresolve, although it counts towards
    // the list's length.
    EXPECT_EQ(pfget(list, idx(0), &v), PFINVALID);
    EXPECT_EQ(pfresolve(pf.pf, "new{k}[1]", 0, &list), -31);

    EXPECT_EQ(pfset(pf.pf, "s", "2"), 0);
    EXPECT_EQ(pfset(pf.pf, "old", "flat"), 0); // a list becomes a string, its content freed
    EXPECT_EQ(pfset(pf.pf, "new{k}[0]", "first"), 0);
    // s already holds a string, and an index does not turn it into a list; the call fails and "2"
    // stays.
    EXPECT_EQ(pfset(pf.pf, "s[0]", "x"), -1);
    EXPECT_EQ(pfset(pf.pf, "", "x"), -1); // the tree itself stays a tree
    EXPECT_EQ(pf.str(), "{new:{k:[\"first\",~,\"z\"]},old:\"flat\",s:\"2\"}");
    EXPECT_STREQ(pfget_string(pf.pf, "s"), "2");

    // A path cannot make a list allocate without bound.
    elog_clear();
    EXPECT_EQ(pfset(pf.pf, "big[2000000000]", "x"), -1);
    EXPECT_THAT(logged(), testing::HasSubstr("list index 2000000000 is too far"));
    // A large index within the bound is accepted: the list grows from 3 entries to 1000003, one
    // more than its highest index.
    EXPECT_EQ(pfset(pf.pf, "new{k}[1000002]", "x"), 0);
    ASSERT_EQ(pfresolve(pf.pf, "new{k}", 0, &list), 0);
    EXPECT_EQ(pfmaxtbl(list), 1000003);
}

TEST(PfPath, ValueAndPlaceholders)
{
    Compiled pf("s str\nl &Tbl{\na\n}\n");
    Pf *out;
    EXPECT_EQ(pfvalue(pf.pf, "s", &out), 0);
    EXPECT_EQ(out->type, PFSTRING);
    // out is both the node searched and the place for the result. A string has no children, so the
    // call returns -1 and sets out to null, whereas a failed pfresolve leaves its output alone.
    EXPECT_EQ(pfvalue(out, "anything", &out), -1);
    EXPECT_EQ(out, nullptr);

    // This adds an entry without a kind yet, PFANY; the first add into it decides what it becomes.
    EXPECT_EQ(pfadd_arr(pf.pf, "ph"), 0);
    Pf *ph = nullptr;
    ASSERT_EQ(pfvalue(pf.pf, "ph", &ph), 0);
    EXPECT_EQ(ph->type, PFANY);
    EXPECT_EQ(pfvalue(ph, "x", &out), -1); // a placeholder holds nothing; no exit
    // Adding by name turns the placeholder into an array, after which the add by index below is
    // refused.
    EXPECT_EQ(pfadd_arr(ph, "inner"), 0);
    EXPECT_EQ(ph->type, PFARR);
    EXPECT_EQ(pfadd_tbl(ph, 0), -1);

    Pf *l = nullptr;
    pfvalue(pf.pf, "l", &l);
    // Index 3 on a one-entry list leaves gaps at 1 and 2 and puts a placeholder at 3; the
    // following -1 appends another at 4.
    EXPECT_EQ(pfadd_tbl(l, 3), 0);
    EXPECT_EQ(pfadd_tbl(l, -1), 0);
    EXPECT_EQ(pfadd_arr(l, "k"), -1);
    EXPECT_EQ(pf.str(), "{l:[\"a\",~,~,*,*],ph:{inner:*},s:\"str\"}");
    Pf bad{PFINVALID, {nullptr}};
    // An unusable node type ends the program instead of returning -1, unlike a string or
    // placeholder parent.
    EXPECT_EXIT(pfvalue(&bad, "x", &out), ExitedWithCode(1), "invalid pf type = 5\n");
}

// ---- putting and freeing ----

TEST(PfPut, TypedValues)
{
    Pf *pf = pfnew(PFFILE);
    pfput_string(pf, "s", "text");
    pfput_int(pf, "i", -12);
    // Numbers are stored as text in their short form, so 0.1 stays "0.1" and 1e20 becomes "1e+20".
    pfput_double(pf, "d", 0.1);
    pfput_double(pf, "e", 1e20);
    // Any nonzero value is stored as the word "True", not as the number given.
    pfput_boolean(pf, "t", 7);
    pfput_boolean(pf, "f", 0);
    pfput(pf, "p", const_cast<char *>("Depth"), PFPROMPT);
    pfput_string(pf, "s", "replaced");
    Tbl *list = newtbl(0);
    // With pfput the tree takes over the container itself, so the list must not be freed here;
    // pffree releases it with the rest.
    pfput(pf, "l", list, PFTBL);
    Pf *l = nullptr;
    pfvalue(pf, "l", &l);
    // Index -1 appends, so the first two calls give a and b. Index 0 then overwrites a with A, and
    // index 3 leaves a gap at 2.
    pfput_string(l, idx(-1), "a");
    pfput_string(l, idx(-1), "b");
    pfput_string(l, idx(0), "A");
    pfput_string(l, idx(3), "D");
    Arr *arr = newarr(nullptr);
    pfput(pf, "a", arr, PFARR);
    EXPECT_EQ(dump(pf), "{a:{},d:\"0.1\",e:\"1e+20\",f:\"False\",i:\"-12\",l:[\"A\",\"b\",~,\"D\"],p:?(Depth),"
                        "s:\"replaced\",t:\"True\"}");
    pffree(pf);
    // Freeing a null tree is allowed, which lets cleanup run without a check.
    pffree(nullptr);
}

TEST(PfPut, StringListsPassOwnership)
{
    Pf *pf = pfnew(PFFILE);
    Tbl *strings = newtbl(0);
    for (const char *s : {"BPAW", "FYU"}) {
        char *c;
        // The strings must be separate heap copies, because pffree will free each of them; a
        // literal could not be handed over.
        strdup_or_die(c, s);
        pushtbl(strings, c);
    }
    pfput_tbl(pf, "stations", strings);
    freetbl(strings, nullptr); // the list is the caller's; the strings are the tree's now
    Arr *a = newarr(nullptr);
    char *lo, *hi;
    strdup_or_die(lo, "0.8");
    strdup_or_die(hi, "4.0");
    setarr(a, "low", lo);
    setarr(a, "high", hi);
    // As with pfput_tbl, the tree takes the strings but not the container, so the Arr is still
    // freed below, without a free function.
    pfput_arr(pf, "filter", a);
    freearr(a, nullptr);
    EXPECT_EQ(dump(pf), "{filter:{high:\"4.0\",low:\"0.8\"},stations:[\"BPAW\",\"FYU\"]}");
    pffree(pf); // frees the passed strings: ASan sees double frees or leaks here
}

TEST(PfPutDeath, BadArguments)
{
    Pf *pf = pfnew(PFFILE);
    pfput_string(pf, "s", "x");
    Pf *s = nullptr;
    pfvalue(pf, "s", &s);
    // Codes on both sides of the valid range are tried, 7 and -1, since a check of one bound alone
    // would let the other through.
    EXPECT_EXIT(pfput(pf, "k", nullptr, 7), ExitedWithCode(1), "Bad type in pfput : 7\n");
    EXPECT_EXIT(pfput(pf, "k", nullptr, -1), ExitedWithCode(1), "Bad type in pfput : -1\n");
    // s is a string node and cannot hold children, so putting into it ends the program rather than
    // returning an error.
    EXPECT_EXIT(pfput_string(s, "k", "v"), ExitedWithCode(1), "Bad pf pointer in pfput.\n");
    pffree(pf);
}
