// Fixed-width field helpers, the option parser, file fetchers and path joining.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "elog.h"
#include "stock.h"
#include "testutil.hpp"

namespace fs = std::filesystem;

namespace {

using vorn_test::logged;
using vorn_test::TempDir;

// The ASSERT inside this helper returns from touch alone: a failed fopen is recorded as a failure,
// but the calling test still runs on without its file.
void touch(const std::string &p, const char *text = "x\n")
{
    FILE *f = fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
}

} // namespace

TEST(Fields, BlankAndWhitespace)
{
    // A blank text holds nothing but spaces, while white also admits tabs and newlines, so " \t\n"
    // gives 0 and 1. The empty string counts as both.
    struct Case {
        const char *s;
        int blank, white;
    } cases[] = {{"", 1, 1}, {"   ", 1, 1}, {" \t\n", 0, 1}, {" a ", 0, 0}, {"\t", 0, 1}};
    for (const Case &c : cases) {
        EXPECT_EQ(blank(c.s), c.blank) << '"' << c.s << '"';
        EXPECT_EQ(whitespace(c.s), c.white) << '"' << c.s << '"';
    }
}

TEST(Fields, SplitCutsInPlaceAndSkipsRuns)
{
    struct Case {
        const char *text;
        char sep;
        std::vector<std::string> words;
    } cases[] = {
        {":ab::cd:", ':', {"ab", "cd"}}, // leading, doubled and trailing separators
        {"ab", ':', {"ab"}},
        {"", ':', {}},
        {":::", ':', {}},
        {"a b  c", ' ', {"a", "b", "c"}},
    };
    for (const Case &c : cases) {
        // split writes into the text it is given, so each case works on a private copy and the
        // literal in the table stays intact. The copy must outlive t, whose entries point into it.
        std::string buf = c.text;
        Tbl *t = split(buf.data(), c.sep);
        std::vector<std::string> got;
        for (int i = 0; i < maxtbl(t); i++) {
            char *w = static_cast<char *>(gettbl(t, i));
            EXPECT_GE(w, buf.data()); // pointers into the caller's text
            EXPECT_LT(w, buf.data() + buf.size());
            got.emplace_back(w);
        }
        EXPECT_EQ(got, c.words) << c.text;
        // The null free function leaves the words alone; they are part of buf and were not
        // allocated one by one.
        freetbl(t, nullptr);
    }
}

TEST(Fields, SncopyPadsWithoutTerminator)
{
    // The three copies build on each other: "ab  XXXX" after the first, "abc XXXX" after the
    // second, "  c XXXX" after the third. A short source is padded with spaces, a long one is cut
    // at the width, and a null source gives spaces alone.
    char buf[8];
    std::memset(buf, 'X', sizeof buf);
    sncopy(buf, "ab", 4);
    EXPECT_EQ(std::string(buf, 5), "ab  X"); // the byte after the field is untouched
    sncopy(buf, "abcdefgh", 3);
    EXPECT_EQ(std::string(buf, 5), "abc X");
    sncopy(buf, nullptr, 2);
    EXPECT_EQ(std::string(buf, 3), "  c");
}

TEST(Fields, SzcopyStopsAtTheSourcesEnd)
{
    // An exact-size heap source: reading past its NUL would show under the sanitizer.
    char *src = static_cast<char *>(std::malloc(3));
    std::memcpy(src, "ab", 3);
    char buf[10];
    std::memset(buf, 'X', sizeof buf);
    // A width of 6 writes 7 bytes: "ab", four NULs of padding and the terminator at index 6. The X
    // at index 7 shows where writing ends, so the destination needs one byte more than the width.
    szcopy(buf, src, 6);
    // The explicit length 8 is needed because a std::string built from the bare literal would end
    // at the first NUL.
    EXPECT_EQ(std::string(buf, 8), std::string("ab\0\0\0\0\0X", 8));
    szcopy(buf, "abcdefgh", 3);
    EXPECT_STREQ(buf, "abc");
    std::free(src);
}

TEST(Fields, CopystripDropsOnlyBlanks)
{
    // The width is applied before the blanks are stripped: "  ab  " at width 3 is read as "  a"
    // and gives "a", and "ab      extra" at width 8 loses "extra" along with the padding. Inner
    // blanks and tabs are kept.
    struct Case {
        const char *src;
        int width;
        const char *out;
    } cases[] = {
        {" ab  c", 6, "ab  c"},  {"      ", 6, ""},     {"  ab  ", 3, "a"},
        {"\tab \t", 5, "\tab \t"}, {"ab      extra", 8, "ab"}, {"x", 0, ""},
    };
    for (const Case &c : cases) {
        char buf[32];
        // The X fill means that even the width 0 case passes just when copystrip stores a
        // terminator itself.
        std::memset(buf, 'X', sizeof buf);
        copystrip(buf, c.src, c.width);
        EXPECT_STREQ(buf, c.out) << '"' << c.src << "\" width " << c.width;
    }
    char *shortsrc = static_cast<char *>(std::malloc(3));
    std::memcpy(shortsrc, " a", 3);
    char buf[16];
    copystrip(buf, shortsrc, 8); // a field shorter than its width ends at the NUL
    EXPECT_STREQ(buf, "a");
    std::free(shortsrc);
}

TEST(Fields, MemdupCopies)
{
    // The NUL in the middle shows that the copy goes by the given size and not by string length.
    // The caller releases the result with free.
    const char bytes[] = {'a', '\0', 'b'};
    char *c = static_cast<char *>(memdup(bytes, sizeof bytes));
    EXPECT_EQ(std::memcmp(c, bytes, sizeof bytes), 0);
    std::free(c);
}

TEST(Paths, ConcatPaths)
{
    // An absolute path replaces the directory, and a null or empty side leaves the other one as it
    // is. A path that already begins with "./" gets no second "./" from the directory ".". Since
    // ".." is kept, "a/b" and "../c" give "a/b/../c"; resolving that is the work of clean_path.
    struct Case {
        const char *dir, *path, *out;
    } cases[] = {
        {".", "./x", "./x"},      {"d/", "x", "d/x"},     {"d", "x", "d/x"},
        {"d", "/abs/x", "/abs/x"}, {"", "x", "x"},         {nullptr, "x", "x"},
        {"d", "", "d"},           {"d", nullptr, "d"},    {".", "x", "./x"},
        {"a/b", "../c", "a/b/../c"},
    };
    for (const Case &c : cases) {
        char out[64];
        EXPECT_EQ(concat_paths(c.dir, c.path, out, sizeof out), out);
        EXPECT_STREQ(out, c.out) << (c.dir ? c.dir : "(null)") << " + " << (c.path ? c.path : "(null)");
    }
}

TEST(Paths, ConcatPathsRefusesAResultLongerThanTheBuffer)
{
    char out[16];
    std::memset(out, 'X', sizeof out);
    EXPECT_EQ(concat_paths("dir", "file", out, 8), nullptr); // "dir/file" needs 9 bytes
    EXPECT_STREQ(out, "");
    EXPECT_EQ(out[1], 'X'); // nothing written past the stated size
    // The message counts the 8 characters without the NUL, which is why a size of 8 is refused and
    // 9 is an exact fit.
    EXPECT_NE(logged().find("concat_paths: a result of 8 characters does not fit in 8\n"),
              std::string::npos);
    EXPECT_EQ(concat_paths("dir", "file", out, 9), out);
    EXPECT_STREQ(out, "dir/file");
}

TEST(Paths, CleanPath)
{
    // A ".." removes the name before it, but is kept once a relative path has none left: in
    // "a/../../x" the first one cancels a and the second stays, giving "../x". At the root it is
    // dropped. A path that cancels out becomes ".", while an empty one stays empty. Names such as
    // "..." are ordinary.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"a//b", "a/b"},       {"a/./b/.", "a/b"},    {"a/b/", "a/b"},
        {"a/b/../c", "a/c"},   {"a/b/..", "a"},       {"a/b/../../c", "c"},
        {"../x", "../x"},      {"a/../../x", "../x"}, {"/../x", "/x"},
        {"/", "/"},            {"//a///b//", "/a/b"}, {".hidden/..x/...", ".hidden/..x/..."},
        {"a/..", "."},         {"./", "."},           {"", ""},
    };
    for (const Case &c : cases) {
        std::string buf = c.in;
        clean_path(buf.data());
        // The cleaning is done in place and does not change the size of the std::string, so the
        // comparison goes through c_str() and stops at the new NUL.
        EXPECT_STREQ(buf.c_str(), c.out) << c.in;
    }
}

TEST(Paths, ParsePathAndSlashes)
{
    char dir[16], base[16];
    char *end = parse_path("a/b/c.x", dir, sizeof dir, base, sizeof base);
    EXPECT_STREQ(dir, "a/b");
    EXPECT_STREQ(base, "c.x");
    // The result points at the NUL that ends dir, three bytes in for "a/b", so a caller can append
    // there.
    EXPECT_EQ(end, dir + 3);
    parse_path("name", dir, sizeof dir, base, sizeof base);
    EXPECT_STREQ(dir, "");
    EXPECT_STREQ(base, "name");
    parse_path("/x", dir, sizeof dir, base, sizeof base);
    EXPECT_STREQ(dir, "/"); // not the empty directory
    EXPECT_STREQ(base, "x");
    // A base buffer of 4 bytes cannot hold "averylongname", and the null result reports that in
    // place of a cut name.
    EXPECT_EQ(parse_path("a/averylongname", dir, sizeof dir, base, 4), nullptr);

    // Four bytes hold "ab/" and its NUL exactly. The array full below is one byte shorter, so
    // add_slash returns -1 and leaves the text as it was.
    char s[4] = "ab";
    EXPECT_EQ(add_slash(s, sizeof s), 0);
    EXPECT_STREQ(s, "ab/");
    EXPECT_EQ(add_slash(s, sizeof s), 0); // already ends in one
    char full[3] = "ab";
    EXPECT_EQ(add_slash(full, sizeof full), -1);
    EXPECT_STREQ(full, "ab");
    // An empty path is left empty although there is room, because adding a slash would turn it
    // into the root directory.
    char empty[2] = "";
    EXPECT_EQ(add_slash(empty, sizeof empty), 0);
    EXPECT_STREQ(empty, "");
    EXPECT_STREQ(del_slash(s), "ab");
    // The second call finds no slash to remove and changes nothing.
    EXPECT_STREQ(del_slash(s), "ab");
}

// ---- the option parser ----

namespace {

// The last number sets how arguments are taken: 0 for none, 1 for one required, 2 for one
// optional, 3 for one that may begin with '-', 4 for a list. The parser does not know 9, which
// lets z provoke the "unknown option type" error.
const Option_desc kRows[] = {
    {'v', "verbose", 0}, {'x', nullptr, 0}, {'o', nullptr, 1}, {'p', nullptr, 2},
    {'n', nullptr, 3},   {'l', "list", 4},  {'z', nullptr, 9},
};

int kind_of(int letter)
{
    for (const Option_desc &r : kRows)
        if (r.letter == letter)
            return r.kind;
    return -1;
}

// This is a flat record of one parser run, so a scenario can compare the order of options,
// arguments and errors as one string.
struct Parse {
    std::string events;             // letters, "=arg" after fetched arguments, "-" for errors
    std::vector<std::string> args;  // argv[1..argc-1] at the end
    int result = 0;
};

// Runs the parser the way a program's option loop does.
Parse run_parser(std::vector<const char *> words)
{
    // The parser keeps its state between calls, so a run must start with a reset. Clearing the log
    // too lets logged() afterwards show this run's messages alone.
    get_option_reset();
    elog_clear();
    // The parser keeps the vector between calls, as a program's argv lives on.
    static std::vector<char *> argv;
    // The strings in store own the characters that argv points to. It is filled completely before
    // the pointers are taken, since a later reallocation would leave them dangling.
    static std::vector<std::string> store;
    argv.clear();
    store.assign(words.begin(), words.end());
    for (std::string &w : store)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    Parse p;
    // The bound of 30 turns a parser that does not reach its end into a failed comparison and not
    // a hang.
    for (int guard = 0; guard < 30; guard++) {
        int c = get_option(&argc, argv.data(), kRows, static_cast<int>(std::size(kRows)));
        if (c == 0)
            break;
        p.events += static_cast<char>(c);
        // An error adds no space after its "-", which gives strings such as "o -" for an option
        // followed by an error.
        if (c == '-')
            continue;
        int kind = kind_of(c);
        // These kinds ask for one argument at most. A null result adds nothing, so "-p -x" is
        // recorded as "p x ".
        if (kind == 1 || kind == 2 || kind == 3) {
            if (char *a = get_argument())
                p.events += std::string("=") + a;
        } else if (kind == 4) {
            // A list is fetched until null, which comes at the next option: "-list a b -x c" is
            // recorded as "l=a=b x " and c stays an ordinary argument.
            while (char *a = get_argument())
                p.events += std::string("=") + a;
        }
        p.events += ' ';
    }
    // The parser takes options and their arguments out of argv and lowers argc, so what is left
    // here are the plain arguments in their order.
    for (int i = 1; i < argc; i++)
        p.args.emplace_back(argv[i]);
    EXPECT_EQ(argv[argc], nullptr);
    return p;
}

} // namespace

TEST(Options, Scenarios)
{
    struct Case {
        std::vector<const char *> argv;
        std::string events;
        std::vector<std::string> args;
        const char *message; // logged, or null for none
    } cases[] = {
        {{"prog", "-v", "file", "-o", "out"}, "v o=out ", {"file"}, nullptr},
        {{"prog", "-vx", "a"}, "v x ", {"a"}, nullptr},                      // compound
        {{"prog", "-verbose", "-list", "a", "b", "-x", "c"}, "v l=a=b x ", {"c"}, nullptr},
        {{"prog", "-v", "--", "-o", "x"}, "v ", {"-o", "x"}, nullptr},
        {{"prog", "-", "a", "-", "b"}, "-", {"-", "a", "b"}, "get_option: More than one '-' seen\n"},
        {{"prog", "-o"}, "o -", {}, "get_option: Option argument not retrieved\n"},
        {{"prog", "-p", "-x"}, "p x ", {}, nullptr}, // optional argument not taken
        {{"prog", "-p", "val", "f"}, "p=val ", {"f"}, nullptr},
        // The refused word is parsed as the next option.
        {{"prog", "-o", "-x", "f"}, "o x ", {"f"}, "get_argument: special argument not expected\n"},
        {{"prog", "-n", "-5"}, "n=-5 ", {}, nullptr},
        {{"prog", "-n", "--", "-dash"}, "n=-dash ", {}, nullptr}, // "--" skipped before it
        {{"prog", "-vo", "a"}, "v -", {"a"}, "get_option: illegal compound option\n"},
        {{"prog", "-q"}, "-", {}, "get_option: unknown option...\n"},
        {{"prog", "-z"}, "-", {}, "get_option: unknown option type\n"},
        {{"prog"}, "", {}, nullptr},
    };
    for (const Case &c : cases) {
        std::string label;
        for (const char *w : c.argv)
            label += std::string(w) + " ";
        Parse p = run_parser(c.argv);
        EXPECT_EQ(p.events, c.events) << label;
        EXPECT_EQ(p.args, c.args) << label;
        // A case with a message needs that text somewhere in the log; one without needs an empty
        // log, which catches unexpected complaints.
        if (c.message != nullptr)
            EXPECT_NE(logged().find(c.message), std::string::npos) << label << logged();
        else
            EXPECT_EQ(logged(), "") << label;
    }
}

TEST(Options, AfterTheOptionsArgumentsComeInOrderAndFromTheEnd)
{
    // The static vector in run_parser keeps the words alive, so the fetchers can go on after it
    // returns. They take from both ends of one list: d from the back, a and b from the front, then
    // c, which leaves it empty.
    Parse p = run_parser({"prog", "a", "-v", "b", "c", "d"});
    ASSERT_EQ(p.args, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_STREQ(last_argument(), "d");
    EXPECT_STREQ(get_argument(), "a");
    EXPECT_STREQ(get_argument(), "b");
    EXPECT_STREQ(last_argument(), "c");
    EXPECT_EQ(get_argument(), nullptr);
    elog_clear();
    EXPECT_EQ(last_argument(), nullptr);
    EXPECT_EQ(logged(), "last_argument: empty argument list\n");
    int argc = 1;
    char *argv[] = {nullptr, nullptr};
    elog_clear();
    // A second call on the same vector after the end is refused.
    get_option_reset();
    char prog[] = "prog";
    argv[0] = prog;
    // With no word after the program name the first call returns 0 at once, and that is the end
    // state the next call runs into.
    EXPECT_EQ(get_option(&argc, argv, kRows, 1), 0);
    EXPECT_EQ(get_option(&argc, argv, kRows, 1), '-');
    EXPECT_EQ(logged(), "get_option: All options were retrieved\n");
}

TEST(Options, ArgumentNotExpected)
{
    run_parser({"prog", "-v"});
    // The reset forgets the finished run, so get_argument is called when no option is waiting and
    // the plain arguments have not been reached.
    get_option_reset();
    elog_clear();
    EXPECT_EQ(get_argument(), nullptr);
    EXPECT_EQ(logged(), "get_argument: Argument not expected now\n");
}

TEST(Options, FileFetchers)
{
    TempDir tmp;
    touch(tmp / "in.txt", "hello\n");
    fs::create_directory(tmp / "sub");
    std::string in = tmp / "in.txt", out = tmp / "out.txt", missing = tmp / "none";
    std::string sub = tmp / "sub";
    // The four words are used up from both ends: in.txt and sub from the front, out.txt from the
    // back, which leaves the missing name for the failing fetch.
    Parse p = run_parser({"prog", in.c_str(), sub.c_str(), missing.c_str(), out.c_str()});
    ASSERT_EQ(p.args.size(), 4u);

    FILE *fp = nullptr;
    EXPECT_EQ(get_input_file(&fp), p.args[0]);
    ASSERT_NE(fp, nullptr);
    char line[16];
    ASSERT_NE(fgets(line, sizeof line, fp), nullptr);
    EXPECT_STREQ(line, "hello\n");
    EXPECT_EQ(get_directory(), p.args[1]);

    FILE *ofp = nullptr;
    EXPECT_EQ(last_output_file(&ofp), p.args[3]);
    ASSERT_NE(ofp, nullptr);
    fclose(ofp);
    EXPECT_TRUE(fs::exists(out));

    elog_clear();
    // fp still holds the stream opened for in.txt and is left open on purpose, since
    // get_input_file takes over the old stream along with the pointer. After a failure fp is null,
    // not a closed stream.
    EXPECT_EQ(get_input_file(&fp), nullptr); // the missing file; the old stream is closed
    EXPECT_EQ(fp, nullptr);
    std::string log = logged();
    EXPECT_NE(log.find("readable_file: can't stat file '" + missing + "'\n"), std::string::npos);
    EXPECT_NE(log.find("get_input_file: can't open input file '" + missing + "'\n"), std::string::npos);
    elog_clear();
    EXPECT_EQ(get_output_file(&fp), nullptr);
    EXPECT_EQ(logged(), "get_output_file: empty argument list\n");
}

TEST(Options, OpenFileAndItsChecks)
{
    TempDir tmp;
    touch(tmp / "f");
    fs::create_directory(tmp / "d");
    // The name "-" stands for a standard stream, and the mode chooses which: stdin for "r", stdout
    // for "w".
    EXPECT_EQ(open_file(nullptr, "-", "r"), stdin);
    EXPECT_EQ(open_file(stdin, "-", "w"), stdout); // standard streams are never closed
    elog_clear();
    EXPECT_EQ(open_file(nullptr, nullptr, "r"), nullptr);
    EXPECT_EQ(logged(), "open_file: NULL file name given\n");

    EXPECT_EQ(readable_file((tmp / "f").c_str()), 1);
    EXPECT_EQ(writable_file((tmp / "f").c_str()), 1);
    EXPECT_EQ(writable_file((tmp / "new").c_str()), 1); // absent is writable
    elog_clear();
    EXPECT_EQ(readable_file((tmp / "d").c_str()), 0);
    EXPECT_EQ(writable_file((tmp / "d").c_str()), 0);
    EXPECT_EQ(readable_file(nullptr), 0);
    EXPECT_EQ(writable_file(nullptr), 0);
    // The exact comparison fixes the four messages and their order, and also shows that a null
    // name is refused before a file is looked up.
    EXPECT_EQ(logged(), "readable_file: file '" + (tmp / "d") + "' is not regular\n" +
                            "writable_file: file '" + (tmp / "d") + "' is not regular\n" +
                            "readable_file: called with null file_name\n" +
                            "writable_file: called with null file_name\n");
    EXPECT_FALSE(fs::exists(tmp / "new")); // the check creates nothing

    FILE *f = open_file(nullptr, (tmp / "f").c_str(), "r");
    ASSERT_NE(f, nullptr);
    f = open_file(f, (tmp / "g").c_str(), "w"); // closes the old one
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(fs::exists(tmp / "g"));

    // Writing never goes through a link planted at the name, to a file or to none.
    touch(tmp / "thesis", "chapter 1\n");
    fs::create_symlink(tmp / "thesis", tmp / "linked");
    fs::create_symlink(tmp / "nowhere", tmp / "dangling");
    const std::string why[] = {" is a symbolic link to a regular file, which is never replaced through a link\n",
                               " is a symbolic link that leads nowhere; no file is made through a link\n"};
    // k walks through why in step with the names, so the two lists must keep the same order.
    int k = 0;
    for (const char *name : {"linked", "dangling"}) {
        elog_clear();
        EXPECT_EQ(open_file(nullptr, (tmp / name).c_str(), "w"), nullptr) << name;
        EXPECT_EQ(logged(), (tmp / name) + why[k++] + "open_file: can't open file '" + (tmp / name) + "' for 'w'\n");
    }
    EXPECT_EQ(vorn_test::read_file(tmp / "thesis"), "chapter 1\n");
    EXPECT_FALSE(fs::exists(tmp / "nowhere"));
    // A plain file is still truncated and written.
    f = open_file(nullptr, (tmp / "thesis").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("new\n", f);
    fclose(f);
    EXPECT_EQ(vorn_test::read_file(tmp / "thesis"), "new\n");
}
