// Parameter files: the writer's two forms, replacing files, and the round trip through the reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "elog.h"
#include "pf.h"
#include "stock.h"
#include "testutil.hpp"

namespace fs = std::filesystem;

namespace {

using vorn_test::logged;
using vorn_test::TempDir;

// Puts a number into a pointer so it can travel through a key parameter when the container is a
// list. The result is no address: it must not be read as text or used with an array.
const char *idx(int i) { return reinterpret_cast<const char *>(static_cast<intptr_t>(i)); }

// Captures what pfout writes, using a stream in memory. A caller that also wants pfout's return
// code passes result; the others leave it null.
std::string out_of(Pf *pf, int *result = nullptr)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    int r = pfout(fp, pf);
    // The close has to come before buf and len are read, because open_memstream brings them up to
    // date at a flush or close. It also makes buf valid when nothing was written.
    std::fclose(fp);
    if (result != nullptr)
        *result = r;
    std::string s(buf, len);
    // The buffer of open_memstream belongs to the caller even after the stream is closed.
    std::free(buf);
    return s;
}

// Turns the malloc'ed result of pf2string into a std::string. A null result becomes the marker
// "<null>", so that a test can tell it from an empty text.
std::string compact(Pf *pf)
{
    char *s = pf2string(pf);
    std::string r = s != nullptr ? s : "<null>";
    std::free(s);
    return r;
}

// Reads in binary mode so that the comparison sees the exact bytes. A file that can't be opened
// gives an empty string, which then fails against any expected contents.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Structural equality: types, strings, list entries in order, array keys and values.
bool same(const Pf *a, const Pf *b, std::string &why, const std::string &where = "")
{
    // Entries without a value are null nodes: two of them match, one against a real node does not.
    if (a == nullptr || b == nullptr) {
        if (a == b)
            return true;
        why = where + ": missing node";
        return false;
    }
    // The type must match exactly, so a PFFILE root differs from a PFARR holding the same keys.
    // Past this check, a's type says which member of both value unions may be read.
    if (a->type != b->type) {
        why = where + ": type " + std::to_string(a->type) + " vs " + std::to_string(b->type);
        return false;
    }
    switch (a->type) {
    case PFSTRING:
    case PFPROMPT:
        if (std::strcmp(a->value.s, b->value.s) != 0) {
            why = where + ": [" + a->value.s + "] vs [" + b->value.s + "]";
            return false;
        }
        return true;
    case PFTBL: {
        int n = maxtbl(a->value.tbl);
        if (n != maxtbl(b->value.tbl)) {
            why = where + ": list length";
            return false;
        }
        // Each level adds its step to where, so why ends up naming the full path of the first
        // difference, such as "{x}[2]: missing node".
        for (int i = 0; i < n; i++)
            if (!same(static_cast<Pf *>(gettbl(a->value.tbl, i)), static_cast<Pf *>(gettbl(b->value.tbl, i)), why,
                      where + "[" + std::to_string(i) + "]"))
                return false;
        return true;
    }
    case PFFILE:
    case PFARR: {
        // The two key lists are compared position by position, which relies on keysarr giving
        // equal key sets in the same order.
        Tbl *ka = keysarr(a->value.arr), *kb = keysarr(b->value.arr);
        bool ok = maxtbl(ka) == maxtbl(kb);
        if (!ok)
            why = where + ": key count " + std::to_string(maxtbl(ka)) + " vs " + std::to_string(maxtbl(kb));
        // A mismatch clears ok instead of returning, so that both key lists are freed below.
        // Testing ok in the loop condition also keeps the first reason from being overwritten.
        for (int i = 0; ok && i < maxtbl(ka); i++) {
            const char *k = static_cast<const char *>(gettbl(ka, i));
            if (std::strcmp(k, static_cast<const char *>(gettbl(kb, i))) != 0) {
                why = where + ": key [" + k + "] vs [" + static_cast<const char *>(gettbl(kb, i)) + "]";
                ok = false;
            } else {
                ok = same(static_cast<Pf *>(getarr(a->value.arr, k)), static_cast<Pf *>(getarr(b->value.arr, k)),
                          why, where + "{" + k + "}");
            }
        }
        freetbl(ka, nullptr);
        freetbl(kb, nullptr);
        return ok;
    }
    // Other types count as equal once the types agree; their values are not compared.
    default:
        return true;
    }
}

// Random trees over the awkward characters of the format.
class TreeMaker {
public:
    // The seed fixes the whole sequence of choices, so a failing seed reported by the test
    // rebuilds the same tree with the same standard library.
    explicit TreeMaker(unsigned seed) : rng_(seed) {}

    // The root may get no entries at all, so callers must cope with an empty tree.
    Pf *top()
    {
        Pf *pf = pfnew(PFFILE);
        fill_arr(pf, 0);
        return pf;
    }

private:
    std::mt19937 rng_;

    // Uniform over 0 to n - 1; n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // One string in five opens with a piece of the format's own syntax, followed by 0 to maxlen
    // characters of the alphabet. The prefix is not counted in maxlen: with 14, "&Literal{" can
    // lead to 23 characters. The result may be empty.
    std::string text(const char *alphabet, int maxlen)
    {
        static const char *const prefixes[] = {"&Tbl{", "&Arr{", "&Literal{", "&ask", "}", "#", "__END__", " ", "\\"};
        std::string s;
        // The 9 must equal the number of entries in prefixes.
        if (pick(5) == 0)
            s = prefixes[pick(9)];
        int n = pick(maxlen + 1);
        size_t m = std::strlen(alphabet);
        for (int i = 0; i < n; i++)
            s += alphabet[pick(static_cast<int>(m))];
        return s;
    }

    std::string value_text() { return text("ab Z09.-_%\t\n#}{\\&'\"\r=", 14); }

    std::string key_text()
    {
        // Draws again until the key can be written. An empty draw is harmless in the tests below,
        // as k[0] is then the terminating null.
        for (;;) {
            std::string k = text("abcXYZ_.-0 \t\n#}{&'\"", 8);
            // Keys no text form can carry are tested on their own.
            bool quote = k.find_first_of(" \t\n#}") != std::string::npos || k[0] == '"' || k[0] == '\'';
            // A key that needs quoting is wrapped in the kind of quote it doesn't contain, so one
            // holding both kinds has no form left. Without the need, both may occur: a'b"c passes,
            // while a' "c is drawn again because of its blank.
            bool both = k.find('"') != std::string::npos && k.find('\'') != std::string::npos;
            if (!k.empty() && !(quote && both))
                return k;
        }
    }

    std::string prompt_text()
    {
        // A prompt shares one line with its &ask, so it can't hold a newline, and leading blanks
        // would be lost in the gap before it. Trailing blanks are allowed.
        for (;;) {
            std::string p = text("abc XYZ?:#}{&\\\t'\"", 12);
            if (!p.empty() && p.find('\n') == std::string::npos && p[0] != ' ' && p[0] != '\t')
                return p;
        }
    }

    Pf *value(int depth)
    {
        // Kinds 0 to 4 are strings, 5 a prompt, 6 and 7 lists, 8 an array. From depth 5 on, the
        // draw stops at 5, which leaves strings and prompts and so ends the recursion.
        int kind = depth >= 5 ? pick(6) : pick(9);
        if (kind < 5) {
            std::string s = value_text();
            Pf *pf = pfnew(PFSTRING);
            strdup_or_die(pf->value.s, s.c_str());
            return pf;
        }
        if (kind == 5) {
            std::string s = prompt_text();
            Pf *pf = pfnew(PFPROMPT);
            strdup_or_die(pf->value.s, s.c_str());
            return pf;
        }
        if (kind <= 7) {
            Pf *pf = pfnew(PFTBL);
            int n = pick(5);
            for (int i = 0; i < n; i++)
                pushtbl(pf->value.tbl, value(depth + 1));
            return pf;
        }
        Pf *pf = pfnew(PFARR);
        fill_arr(pf, depth + 1);
        return pf;
    }

    // Adds up to five entries to pf, whose values are made at the given depth. Keys may repeat, so
    // the array can end up with fewer entries than were drawn.
    void fill_arr(Pf *pf, int depth)
    {
        int n = pick(6);
        for (int i = 0; i < n; i++) {
            std::string k = key_text();
            // setarr hands back the value the key held before, which the tree no longer owns; it
            // is freed here so that a repeated key doesn't leak.
            Pf *old = static_cast<Pf *>(setarr(pf->value.arr, k.c_str(), value(depth)));
            pffree(old);
        }
    }
};

} // namespace

// Both forms of lists, prompts, awkward keys and strings with escapes (file form) or literal
// blocks (compact form).
TEST(PfOut, FileAndCompactFormsOfKeysAndStrings)
{
    Pf *pf = nullptr;
    ASSERT_EQ(pfcompile("b x y\na &Tbl{\n1\n2\n}\n", &pf), 0);
    // Starts at a value other than the expected 0, so the check below proves that pfout's result
    // arrived.
    int r = 1;
    // The input has b before a, but the output is in key order. A tab separates key and value in
    // both forms; indentation belongs to the file form.
    EXPECT_EQ(out_of(pf, &r), "a\t&Tbl{\n    1\n    2\n}\nb\tx y\n");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(compact(pf), "a\t&Tbl{\n1\n2\n}\nb\tx y\n");
    pffree(pf);

    pf = pfnew(PFFILE);
    pfput_string(pf, "pct", "50% # of");
    pfput_string(pf, "path", "C:\\data\\wf");
    pfput_string(pf, "two words", "v");
    pfput_string(pf, "say \"hi\" now", "w");
    pfput(pf, "depth", const_cast<char *>("Depth in km"), PFPROMPT);
    // The order follows the bare keys, not their quotes: the quoted keys come last, by their s and
    // t. The file form puts a backslash before each backslash and "#", where the compact form
    // below switches to a literal block with the text unchanged.
    EXPECT_EQ(out_of(pf), "depth\t&ask Depth in km\n"
                          "path\tC:\\\\data\\\\wf\n"
                          "pct\t50% \\# of\n"
                          "'say \"hi\" now'\tw\n"
                          "\"two words\"\tv\n");
    EXPECT_EQ(compact(pf), "depth\t&ask Depth in km\n"
                           "path\t&Literal{\nC:\\data\\wf}\n"
                           "pct\t&Literal{\n50% # of}\n"
                           "'say \"hi\" now'\tw\n"
                           "\"two words\"\tv\n");
    pffree(pf);
}

// The input is indented by one blank per level, so the expected text shows that the writer lays
// out the tree afresh and keeps nothing of the source's spacing.
TEST(PfOut, NestingIndentsFourBlanksPerLevel)
{
    Pf *pf = nullptr;
    ASSERT_EQ(pfcompile("grid &Arr{\n rows &Tbl{\n  &Tbl{\n   1 2\n  }\n  &Arr{\n   k v\n  }\n }\n}\n", &pf), 0);
    EXPECT_EQ(out_of(pf), "grid\t&Arr{\n"
                          "    rows\t&Tbl{\n"
                          "        &Tbl{\n"
                          "            1 2\n"
                          "        }\n"
                          "        &Arr{\n"
                          "            k\tv\n"
                          "        }\n"
                          "    }\n"
                          "}\n");
    // rows points into pf's tree: it isn't freed by itself and can't be used after pffree(pf).
    Pf *rows = nullptr;
    ASSERT_EQ(pfresolve(pf, "grid{rows}", 0, &rows), 0);
    // A list written on its own starts at the left margin.
    EXPECT_EQ(out_of(rows), "&Tbl{\n    &Tbl{\n        1 2\n    }\n    &Arr{\n        k\tv\n    }\n}\n");
    pffree(pf);
    EXPECT_EQ(compact(nullptr), "<null>");
    // pf2string gives null for an empty tree as well as for a null one, whereas pfout reports a
    // null tree by returning -1.
    Pf *empty = pfnew(PFFILE);
    EXPECT_EQ(compact(empty), "<null>");
    int r = 0;
    EXPECT_EQ(out_of(nullptr, &r), "");
    EXPECT_EQ(r, -1);
    pffree(empty);
}

// Strings the plain form would change on reading back.
TEST(PfOut, AwkwardStringsReadBack)
{
    const char *strings[] = {"  leading", "trailing\t ", " ", "\n", "line\n", "&Tbl{", "&Arr{ x", "&Literal{",
                             "&asking", "}", "} x", "{", "a}b{c", "back\\", "\\#", "#", "__END__",
                             "ends in \\\n", "\r", "tab\tinside", "", "'\"", "&other"};
    for (const char *s : strings) {
        Pf *pf = pfnew(PFFILE);
        // Each string is tried both as an array value and as a list entry, since the two are
        // introduced differently: one follows a key and a tab, the other starts its line.
        pfput_string(pf, "k", s);
        pfput(pf, "l", newtbl(0), PFTBL);
        Pf *l = nullptr;
        pfvalue(pf, "l", &l);
        // The second entry, "after", shows whether the awkward string ends where it should; one
        // that ran on or closed the list early would change or lose it.
        pfput_string(l, idx(-1), s);
        pfput_string(l, idx(-1), "after");
        for (int form = 0; form < 2; form++) {
            std::string text = form == 0 ? out_of(pf) : compact(pf);
            Pf *back = nullptr;
            EXPECT_EQ(pfcompile(text.c_str(), &back), 0) << text;
            std::string why;
            EXPECT_TRUE(same(pf, back, why)) << "[" << s << "] form " << form << ": " << why << "\n" << text;
            pffree(back);
        }
        pffree(pf);
    }
    // Ordinary strings are written as they are, only "}" escaped.
    Pf *pf = pfnew(PFFILE);
    // An "&" word that isn't a tag of the format needs no protection, nor do quotes inside a
    // value. The compact form leaves even the "}" alone here, as it isn't the first character.
    pfput_string(pf, "k", "&other {x} 'q' \"q\" 50%");
    EXPECT_EQ(out_of(pf), "k\t&other {x\\} 'q' \"q\" 50%\n");
    EXPECT_EQ(compact(pf), "k\t&other {x} 'q' \"q\" 50%\n");
    pffree(pf);
}

TEST(PfOut, KeysThatNeedQuotes)
{
    Pf *pf = pfnew(PFFILE);
    for (const char *k : {"tab\there", "new\nline", "hash#", "brace}", "\"lead", "'lead", "a\"b", "it's"})
        pfput_string(pf, k, "v");
    for (int form = 0; form < 2; form++) {
        std::string text = form == 0 ? out_of(pf) : compact(pf);
        Pf *back = nullptr;
        EXPECT_EQ(pfcompile(text.c_str(), &back), 0);
        std::string why;
        EXPECT_TRUE(same(pf, back, why)) << why << "\n" << text;
        pffree(back);
    }
    // A quote inside a key needs no quoting, a brace does. The two lines are adjacent because the
    // keys sort next to each other.
    EXPECT_THAT(out_of(pf), testing::HasSubstr("a\"b\tv\n\"brace}\"\tv\n"));
    pffree(pf);

    // No text form carries these: they are left out, logged and counted.
    pf = pfnew(PFFILE);
    // The tree itself accepts such keys; the limit lies in the text forms. That is why pfout, not
    // pfput_string, reports them, with minus the number of entries left out.
    pfput_string(pf, "", "empty key");
    pfput_string(pf, "both ' and \"", "v");
    pfput_string(pf, "ok", "v");
    elog_clear();
    int r = 0;
    EXPECT_EQ(out_of(pf, &r), "ok\tv\n");
    EXPECT_EQ(r, -2);
    EXPECT_EQ(logged(), "parameter file key '' can't be written\n"
                        "parameter file key 'both ' and \"' can't be written\n");
    pffree(pf);
}

TEST(PfOut, ValuelessEntriesKeepTheirPlace)
{
    Pf *pf = pfnew(PFFILE);
    // Setting x[2] first leaves places 0 and 1 of the new list without a value. With "ph", that
    // makes the three entries behind the -3 below.
    ASSERT_EQ(pfset(pf, "x[2]", "v"), 0);
    ASSERT_EQ(pfadd_arr(pf, "ph"), 0);
    int r = 0;
    std::string text = out_of(pf, &r);
    // The blank lines hold the places: without them v would read back as x[0]. The missing values
    // themselves come back as empty strings, so this is no exact round trip.
    EXPECT_EQ(text, "ph\t\nx\t&Tbl{\n    \n    \n    v\n}\n");
    EXPECT_EQ(r, -3);
    Pf *back = nullptr;
    ASSERT_EQ(pfcompile(text.c_str(), &back), 0);
    EXPECT_STREQ(pfget_string(back, "ph"), "");
    Pf *x = nullptr;
    ASSERT_EQ(pfresolve(back, "x[2]", 0, &x), 0);
    EXPECT_STREQ(x->value.s, "v");
    pffree(back);
    // back still holds the address of the freed tree, so it is cleared before pfcompile gets it
    // again.
    back = nullptr;
    char *s = pf2string(pf);
    ASSERT_EQ(pfcompile(s, &back), 0);
    std::free(s);
    ASSERT_EQ(pfresolve(back, "x[2]", 0, &x), 0);
    EXPECT_STREQ(x->value.s, "v");
    pffree(back);
    pffree(pf);
}

TEST(PfOut, RandomTreesRoundTrip)
{
    for (unsigned seed = 1; seed <= 2000; seed++) {
        TreeMaker make(seed);
        Pf *pf = make.top();
        // Stream form through a real stream and pfin.
        FILE *fp = tmpfile();
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(pfout(fp, pf), 0);
        // Besides going back to the start, this is the positioning call that C requires between
        // writing and reading the same stream.
        std::rewind(fp);
        Pf *back = nullptr;
        EXPECT_EQ(pfin(fp, &back), 0) << "seed " << seed;
        std::fclose(fp);
        std::string why;
        EXPECT_TRUE(same(pf, back, why)) << "seed " << seed << " pfout: " << why << "\n" << out_of(pf);
        pffree(back);
        // Compact form through pfcompile.
        char *s = pf2string(pf);
        back = nullptr;
        // pf2string gives null for a tree without entries; the empty text stands in for it and
        // must compile to an empty tree.
        EXPECT_EQ(pfcompile(s != nullptr ? s : "", &back), 0) << "seed " << seed;
        EXPECT_TRUE(same(pf, back, why)) << "seed " << seed << " pf2string: " << why << "\n" << (s ? s : "");
        std::free(s);
        pffree(back);
        pffree(pf);
        // EXPECT failures don't leave the loop, so this stops at the first bad seed. Coming after
        // the frees, it leaks nothing.
        if (HasFailure())
            break;
    }
}

TEST(PfOut, CompactBufferGrowsForLargeTrees)
{
    Pf *pf = pfnew(PFFILE);
    std::string big(5000, 'x');
    for (int i = 0; i < 50; i++)
        pfput_string(pf, ("k" + std::to_string(i)).c_str(), big.c_str());
    char *s = pf2string(pf);
    ASSERT_NE(s, nullptr);
    // Each entry has 5000 characters plus a tab and a newline; k10 to k49 add 40 keys of 3
    // characters, k0 to k9 add 10 of 2. That makes 250240 in all.
    EXPECT_EQ(std::strlen(s), 50 * (5000 + 2) + 40 * 3 + 10 * 2);
    Pf *back = nullptr;
    ASSERT_EQ(pfcompile(s, &back), 0);
    std::string why;
    EXPECT_TRUE(same(pf, back, why)) << why;
    std::free(s);
    pffree(back);
    pffree(pf);
}

// ---- pfwrite ----

TEST(PfWrite, ReplacesTheFileWhole)
{
    TempDir d;
    std::string path = d / "site.pf";
    Pf *pf = nullptr;
    ASSERT_EQ(pfcompile("sta BPAW\nchan &Tbl{\nBHZ\nBHN\n}\n", &pf), 0);
    EXPECT_EQ(pfwrite(path.c_str(), pf), 0);
    EXPECT_EQ(slurp(path), "chan\t&Tbl{\n    BHZ\n    BHN\n}\nsta\tBPAW\n");
    Pf *back = nullptr;
    EXPECT_EQ(pfread(path.c_str(), &back), 0);
    std::string why;
    EXPECT_TRUE(same(pf, back, why)) << why;
    pffree(back);

    // An existing file keeps its mode.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    pfput_string(pf, "sta", "FYU");
    EXPECT_EQ(pfwrite(path.c_str(), pf), 0);
    EXPECT_EQ(slurp(path), "chan\t&Tbl{\n    BHZ\n    BHN\n}\nsta\tFYU\n");
    // A link planted at the name, to a file or to none, is refused and left as it is.
    fs::create_symlink(path, d / "link.pf");
    fs::create_symlink(d / "nowhere.pf", d / "dangling.pf");
    // A new value that site.pf must not receive: if a write went through the link, the file would
    // show XAN instead of FYU.
    pfput_string(pf, "sta", "XAN");
    const std::string refusal[] = {" is a symbolic link to a regular file, which is never replaced through a link\n",
                               " is a symbolic link that leads nowhere; no file is made through a link\n"};
    // Walks refusal in step with the names, so both must stay in the same order.
    int k = 0;
    for (const char *name : {"link.pf", "dangling.pf"}) {
        elog_clear();
        EXPECT_EQ(pfwrite((d / name).c_str(), pf), -1) << name;
        EXPECT_EQ(logged(), d / name + refusal[k++] + "Can't open " + d / name + " for writing.\n");
        EXPECT_TRUE(fs::is_symlink(d / name));
    }
    EXPECT_EQ(slurp(path), "chan\t&Tbl{\n    BHZ\n    BHN\n}\nsta\tFYU\n");
    EXPECT_FALSE(fs::exists(d / "nowhere.pf"));
    // Leaves site.pf and link.pf, the two files counted below.
    fs::remove(d / "dangling.pf");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // No temporary file stays behind.
    int files = 0;
    for (auto &e : fs::directory_iterator(d.path)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 2);

    elog_clear();
    std::string bad = d / "no/such/dir/x.pf";
    EXPECT_EQ(pfwrite(bad.c_str(), pf), -1);
    EXPECT_EQ(logged(), "Can't open " + bad + " for writing.\n");
    pffree(pf);
}

TEST(PfWrite, FailureLeavesTheOldFile)
{
    TempDir d;
    std::string path = d / "big.pf";
    // The temporary stream is destroyed at the end of the statement, so the old contents are
    // written out before the fork.
    std::ofstream(path) << "old contents\n";
    Pf *pf = pfnew(PFFILE);
    // With the entries below, the tree comes to about 86000 bytes, far beyond the 4096 byte limit,
    // so the writing can't finish.
    pfput_string(pf, "long", std::string(6000, 'x').c_str());
    for (int i = 0; i < 20; i++)
        pfput_string(pf, ("k" + std::to_string(i)).c_str(), std::string(4000, 'y').c_str());
    // A file size limit makes the writes fail part way.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default this signal would kill the child at the limit. Ignored, it lets the write
        // fail with an error that pfwrite can report. The limit and the signal setting stay in the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &rl);
        elog_set(ELOG_DELIVER, ELOG_LOG, "");
        int r = pfwrite(path.c_str(), pf);
        // _exit keeps the child from running the rest of the test program. Status 3 means a wrong
        // result or log text; the parent expects 0.
        _exit(r == -1 && logged() == "Can't write " + path + ".\n" ? 0 : 3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(slurp(path), "old contents\n");
    int files = 0;
    for (auto &e : fs::directory_iterator(d.path)) {
        (void)e;
        ++files;
    }
    // Just big.pf: a failed write must not leave a partial temporary file either.
    EXPECT_EQ(files, 1);

    // A device is written into, and its failure reported.
    elog_clear();
    // /dev/full takes the open but fails writes for lack of space, so the message is "Can't
    // write", not "Can't open".
    EXPECT_EQ(pfwrite("/dev/full", pf), -1);
    EXPECT_EQ(logged(), "Can't write /dev/full.\n");
    EXPECT_EQ(pfwrite("/dev/null", pf), 0);
    pffree(pf);
}
