// csh-style expansion in a temporary directory, cross-checked with glob(3) where the two
// rule sets agree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <glob.h>
#include <pwd.h>
#include <unistd.h>

#include "stock.h"
#include "testutil.hpp"

namespace fs = std::filesystem;

namespace {

using vorn_test::TempDir;

// The expansion without the directory prefix, or {"(null)"}.
std::vector<std::string> names(char **v, const std::string &strip = "")
{
    if (v == nullptr)
        return {"(null)"};
    std::vector<std::string> out;
    for (char **p = v; *p; p++) {
        std::string s = *p;
        if (!strip.empty() && s.compare(0, strip.size(), strip) == 0)
            s = s.substr(strip.size());
        out.push_back(s);
        std::free(*p);
    }
    std::free(v);
    return out;
}

std::vector<std::string> expand(const TempDir &d, const std::string &pattern)
{
    return names(vorn_glob((d.path + "/" + pattern).c_str()), d.path + "/");
}

using V = std::vector<std::string>;

} // namespace

TEST(Glob, Table)
{
    TempDir d;
    for (const char *f : {"b.c", "a.c", ".x.c", "ab.h", "d1/f", "d1/g.c", "d2/f", "d3/h", "B.c", "-.c", "x,p"})
        d.touch(f);
    struct Case {
        const char *pattern;
        V want;
    } cases[] = {
        {"*.c", {"-.c", "B.c", "a.c", "b.c"}}, // byte order; hidden names are not matched
        {".*.c", {".x.c"}},
        {"?.c", {"-.c", "B.c", "a.c", "b.c"}},
        {"[ab].c", {"a.c", "b.c"}},
        {"[a-b]*", {"a.c", "ab.h", "b.c"}},
        {"[!a].c", {"a.c"}}, // no negation: "!" is a member like "a"
        {"nomatch*", {"(null)"}},
        {"{b,a}.c", {"b.c", "a.c"}},          // alternatives keep their order
        {"{b,zz}.c", {"b.c", "zz.c"}},        // braces alone: names whether or not they exist
        {"{*.h,*.c}", {"ab.h", "-.c", "B.c", "a.c", "b.c"}}, // sorted per alternative
        {"{x{1,2},y}", {"x1", "x2", "y"}},    // nested braces
        {"d*/f", {"d1/f", "d2/f"}},            // after a wildcard only existing names
        {"d*/*.c", {"d1/g.c"}},
        {"d*/", {"d1/", "d2/", "d3/"}},
        {"*/h", {"d3/h"}},
        {"plain", {"plain"}},                  // no pattern characters: the name as given
        {"{", {"{"}},
        {"{}", {"{}"}},
        {"a{b", {"a{b"}},                      // an unmatched brace is literal
        {"x[,]{p,q}", {"x,p"}},                // a comma in a set does not split alternatives
    };
    for (const Case &c : cases) {
        V want = c.want;
        if (want.empty())
            want = {"(null)"};
        EXPECT_EQ(expand(d, c.pattern), want) << c.pattern;
    }
}

TEST(Glob, RelativePatternsReadTheCurrentDirectory)
{
    TempDir d;
    d.touch("b.c");
    d.touch("a.c");
    ASSERT_EQ(chdir(d.path.c_str()), 0);
    EXPECT_EQ(names(vorn_glob("*.c")), (V{"a.c", "b.c"}));
    EXPECT_EQ(names(vorn_glob("./*.c")), (V{"./a.c", "./b.c"}));
}

TEST(Glob, Tilde)
{
    struct passwd *me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(names(vorn_glob("~")), V{me->pw_dir});
    EXPECT_EQ(names(vorn_glob("~/x")), V{std::string(me->pw_dir) + "/x"});
    struct passwd *root = getpwnam("root");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(names(vorn_glob("~root/.")), V{std::string(root->pw_dir) + "/."});
    EXPECT_EQ(vorn_glob("~no-such-user-here/x"), nullptr);
    EXPECT_STREQ(globerr, "Unknown user name after ~");
    EXPECT_EQ(names(vorn_glob("x~")), V{"x~"}); // only a leading "~"
    EXPECT_EQ(globerr, nullptr);
}

TEST(Glob, BackquoteIsNeverRun)
{
    TempDir d;
    std::string marker = d / "ran";
    std::string pattern = "`touch " + marker + "`";
    EXPECT_EQ(names(vorn_glob(pattern.c_str())), V{pattern});
    EXPECT_FALSE(fs::exists(marker));
}

TEST(Glob, ErrorsAreLeftInGloberr)
{
    EXPECT_EQ(vorn_glob("/no/such/dir/*"), nullptr);
    EXPECT_STREQ(globerr, "Bad directory components");
    std::string longname(9000, 'x');
    EXPECT_EQ(vorn_glob(("/tmp/" + longname + "*").c_str()), nullptr);
    EXPECT_STREQ(globerr, "Pathname too long");
    EXPECT_EQ(names(vorn_glob("/")), V{"/"});
    EXPECT_EQ(vorn_glob(nullptr), nullptr);
    EXPECT_EQ(globerr, nullptr);
}

TEST(Glob, LiteralPrefixIsNeverAPattern)
{
    // A table path holding pattern characters, as index files are looked up by.
    TempDir d;
    std::string table = d / "db[1]*{x,y}.arrival";
    d.touch("db[1]*{x,y}.arrival.sta1");
    d.touch("db[1]*{x,y}.arrival.sta2");
    d.touch("db1x.arrival.sta3"); // what the prefix would match if read as a pattern
    EXPECT_EQ(names(vorn_glob_prefix(table.c_str(), ".sta*"), table),
              (V{".sta1", ".sta2"}));
    EXPECT_EQ(names(vorn_glob_prefix(table.c_str(), ".none*")), V{"(null)"});
    EXPECT_EQ(names(vorn_glob_prefix(table.c_str(), "")), V{table});
    // Read whole as a pattern it finds the wrong file.
    EXPECT_EQ(names(vorn_glob((table + ".sta*").c_str()), d.path + "/"), V{"db1x.arrival.sta3"});
}

TEST(Glob, NoFixedLimitOnNames)
{
    // More names than the 21845 a fixed table would hold: all of them or nothing.
    TempDir d;
    const int n = 22000;
    for (int i = 0; i < n; i++)
        d.touch("f" + std::to_string(100000 + i));
    V got = expand(d, "f*");
    ASSERT_EQ(got.size(), static_cast<size_t>(n));
    EXPECT_EQ(got.front(), "f100000");
    EXPECT_EQ(got.back(), "f" + std::to_string(100000 + n - 1));
    EXPECT_EQ(globerr, nullptr);
}

// glob(3) sorts with strcoll: in the tests' C locale (nothing calls setlocale) that is the
// byte order this expansion uses.
TEST(Glob, AgreesWithGlob3OnOrdinaryPatterns)
{
    TempDir d;
    for (const char *f : {"a.c", "b.c", "c.h", "ab.c", ".h.c", "sub/a.c", "sub/b.h", "sub2/a.c",
                          "x1y", "x2y", "x3z"})
        d.touch(f);
    for (const char *p : {"*", "*.c", "?.c", "[ab]*", "[a-c].?", "*/a.c", "s*/*", "x[12]?",
                          "{a,b}.c", "{sub,sub2}/*.c", "x*y", ".*", "*/", "{x*,*.h}"}) {
        std::string pattern = d / p;
        glob_t g{};
        std::vector<std::string> want;
        if (glob(pattern.c_str(), GLOB_BRACE | GLOB_TILDE, nullptr, &g) == 0)
            for (size_t i = 0; i < g.gl_pathc; i++)
                want.push_back(g.gl_pathv[i]);
        globfree(&g);
        if (want.empty())
            want = {"(null)"};
        EXPECT_EQ(names(vorn_glob(pattern.c_str())), want) << p;
    }
}
