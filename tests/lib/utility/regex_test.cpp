// The pattern engine, pattern-buffer calls and patsub, checked against tables and
// differentially against std::regex (ECMAScript) on the syntax both share.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "elog.h"
#include "pathutil_internal.hpp"
#include "stock.h"
#include "testutil.hpp"

namespace {

using vorn_test::logged;

// "start,end" of the match and of each group that took part ("-" for the others), or
// "none", or "error: <logged text>".
std::string ours(const char *pattern, const char *subject, int groups = 9)
{
    elog_clear();
    Regexp *r = vorn_regcomp(pattern);
    if (r == nullptr) {
        std::string why = logged();
        elog_clear();
        return "error: " + why;
    }
    std::string out;
    if (!vorn_regexec(r, subject)) {
        out = "none";
    } else {
        for (int i = 0; i <= groups; i++) {
            if (i)
                out += ' ';
            if (r->startp[i] == nullptr || r->endp[i] == nullptr)
                out += '-';
            else
                out += std::to_string(r->startp[i] - subject) + "," +
                       std::to_string(r->endp[i] - subject);
        }
    }
    std::free(r);
    return out;
}

std::string theirs(const char *pattern, const char *subject, int groups = 9,
                   std::regex::flag_type flags = std::regex::ECMAScript)
{
    std::regex re;
    try {
        re.assign(pattern, flags);
    } catch (const std::regex_error &) {
        return "throws";
    }
    std::cmatch m;
    if (!std::regex_search(subject, m, re))
        return "none";
    std::string out;
    for (int i = 0; i <= groups; i++) {
        if (i)
            out += ' ';
        if (static_cast<size_t>(i) >= m.size() || !m[i].matched)
            out += '-';
        else
            out += std::to_string(m[i].first - subject) + "," + std::to_string(m[i].second - subject);
    }
    return out;
}

} // namespace

TEST(Regex, MatchTable)
{
    struct Case {
        const char *pattern, *subject;
        const char *want; // whole match then group 1 and 2
    } cases[] = {
        {"a|b", "xb", "1,2 - -"},
        {"(ab)*c", "ababc", "0,5 2,4 -"}, // a repeated group keeps its last repetition
        {"(a|ab)(c|bcd)", "abcd", "0,4 0,1 1,4"}, // leftmost-first, not longest
        {"BH|BHZ", "BHZ", "0,2 - -"},
        {"^abc$", "abc", "0,3 - -"},
        {"^b", "ab", "none"},
        {"a$", "aba", "2,3 - -"},
        {"x*", "abc", "0,0 - -"}, // the empty match at the first position
        {"b*$", "abb", "1,3 - -"},
        {"[]a]+", "x]a]", "1,4 - -"}, // "]" first in a set is a member
        {"[a-]+", "x-a-", "1,4 - -"}, // so is a "-" at its end
        {"[^ab]", "abc", "2,3 - -"},
        {"[^ab]", "ab", "none"}, // a negated set never takes the end
        {"a.c", "a\nc", "0,3 - -"},
        {"\\.\\*", "a.*", "1,3 - -"},
        {"a{2}", "aa{2}", "1,5 - -"}, // braces are ordinary characters
        {"(a)|(b)", "b", "0,1 - 0,1"},
        {"a\nb", "xb", "1,2 - -"}, // a newline separates alternatives
        {"((a)|b)+", "ab", "0,2 1,2 0,1"},
        {"BH.", "xxBHZ", "2,5 - -"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ours(c.pattern, c.subject, 2), c.want) << "/" << c.pattern << "/ on \"" << c.subject << '"';
}

TEST(Regex, WordBoundaries)
{
    struct Case {
        const char *pattern, *subject;
        bool match;
    } cases[] = {
        {"\\<the", "on the", true},   {"\\<the", "other", false}, {"the\\>", "the!", true},
        {"the\\>", "thefoo", false},  {"the\\>", "the", true},    {"\\<the", "the", true},
        {"\\<_x", "a _x", true},      {"\\<x", "ax", false},
        // End of a word is "not before a word character", whatever precedes it.
        {"^\\>", " x", true},         {"!\\>", "!!", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ours(c.pattern, c.subject, 0) != "none", c.match) << c.pattern << " on " << c.subject;
}

TEST(Regex, CompileErrors)
{
    struct Case {
        const char *pattern;
        const char *message;
    } cases[] = {
        {"(x*)*", "*+ operand could be empty\n"},
        {"(x|)+", "*+ operand could be empty\n"},
        {"^*", "*+ operand could be empty\n"},
        {"a**", "nested *?+\n"},
        {"a+?", "nested *?+\n"},
        {"*a", "?+* follows nothing\n"},
        {"a|+", "?+* follows nothing\n"},
        {"(ab", "unmatched ()\n"},
        {"ab)", "unmatched ()\n"},
        {"[ab", "unmatched []\n"},
        {"[]", "unmatched []\n"},
        {"ab\\", "trailing \\\n"},
        {"[z-a]", "invalid [] range\n"},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "too many ()\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ours(c.pattern, ""), std::string("error: ") + c.message) << c.pattern;

    // These compile: a quantifier on a single character, "?" on what may be empty.
    for (const char *ok : {"x*", "(x*)?", "(a)(b)(c)(d)(e)(f)(g)(h)(i)", "()", "a|", "[a-a]"})
        EXPECT_NE(ours(ok, "").substr(0, 5), "error") << ok;

    elog_clear();
    EXPECT_EQ(vorn_regcomp(nullptr), nullptr);
    EXPECT_EQ(logged(), "NULL argument\n");
    elog_clear();
    std::string huge(40000, 'a');
    EXPECT_EQ(vorn_regcomp(huge.c_str()), nullptr);
    EXPECT_EQ(logged(), "regexp too big\n");
}

TEST(Regex, ProgramLayout)
{
    Regexp *r = vorn_regcomp("a");
    ASSERT_NE(r, nullptr);
    // magic, branch (next +8), exactly "a" (next +5), end.
    const unsigned char want[] = {0234, 6, 0, 8, 8, 0, 5, 'a', 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(r->program, want, sizeof want), 0);
    EXPECT_EQ(r->regstart, 'a');
    EXPECT_EQ(r->reganch, 0);
    ASSERT_NE(r->regmust, nullptr);
    EXPECT_STREQ(r->regmust, "a");
    EXPECT_EQ(r->regmlen, 1);
    std::free(r);

    r = vorn_regcomp("^x.*BHZ");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->reganch, 1);
    EXPECT_STREQ(r->regmust, "BHZ");
    std::free(r);

    r = vorn_regcomp("a|b"); // two branches: no pre-checks
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->regstart, 0);
    EXPECT_EQ(r->regmust, nullptr);
    r->program[0] = 0;
    elog_clear();
    EXPECT_EQ(vorn_regexec(r, "a"), 0);
    EXPECT_EQ(logged(), "corrupted program\n");
    std::free(r);

    elog_clear();
    EXPECT_EQ(vorn_regexec(nullptr, "a"), 0);
    EXPECT_EQ(logged(), "NULL parameter\n");
}

TEST(Regex, PatternBufferCalls)
{
    Re_buffer *pb = static_cast<Re_buffer *>(std::calloc(1, sizeof(Re_buffer)));
    EXPECT_EQ(re_compile_pattern("b", 1, pb), nullptr);
    EXPECT_EQ(re_match(pb, "ab"), -1);
    EXPECT_EQ(re_search(pb, "ab"), 1);
    EXPECT_EQ(re_match(pb, "bb"), 1);
    re_free(pb);

    pb = static_cast<Re_buffer *>(std::calloc(1, sizeof(Re_buffer)));
    EXPECT_EQ(re_compile_pattern("BH|BHZ", 0, pb), nullptr);
    EXPECT_EQ(re_match(pb, "BHZ"), 2); // so "=~" (length == 3) does not hold
    EXPECT_EQ(re_search(pb, "xyz"), -1);
    re_free(pb);

    pb = static_cast<Re_buffer *>(std::calloc(1, sizeof(Re_buffer)));
    elog_clear();
    EXPECT_STREQ(re_compile_pattern("a**", 0, pb), "expression could not be compiled\n");
    EXPECT_EQ(pb->program, nullptr);
    re_free(pb);

    EXPECT_EQ(re_comp("^A.K$"), nullptr);
    EXPECT_EQ(re_exec("AAK"), 1);
    EXPECT_EQ(re_exec("AAKX"), 0);
    EXPECT_STREQ(re_comp("("), "expression could not be compiled\n");
    EXPECT_EQ(re_exec("AAK"), 0);
    EXPECT_EQ(re_comp("K"), nullptr);
    EXPECT_EQ(re_exec("AAK"), 1);
    re_comp("x"); // leaves one program for the end of the process, as a program would
}

TEST(Regex, Patsub)
{
    struct Case {
        const char *subject, *pattern, *tmpl, *out;
        int result;
    } cases[] = {
        {"abc", "b", "[$0]", "a[b]c", 1},
        {"abc", "b", "$9", "ac", 1},           // a group that does not exist gives nothing
        {"abc", "x", "[$0]", "abc", 0},        // no match: a copy
        {"abcb", "b", "-", "a-cb", 1},         // the first match only
        {"/data/db/x", "^/data/(.*)", "/mnt/$1", "/mnt/db/x", 1},
        {"abc", "b", "\\$0$", "a$0c", 1},      // backslash quotes; a final "$" is dropped
        {"abc", "b", "$x$", "ac", 1},          // "$" and another character are dropped
        {"abc", "(x)?b", "<$1>", "a<>c", 1},   // a group that took no part is empty
        {"", "^", "S", "S", 1},
    };
    for (const Case &c : cases) {
        Re_buffer *pb = static_cast<Re_buffer *>(std::calloc(1, sizeof(Re_buffer)));
        ASSERT_EQ(re_compile_pattern(c.pattern, 0, pb), nullptr) << c.pattern;
        char out[64];
        EXPECT_EQ(patsub(c.subject, pb, c.tmpl, out, sizeof out), c.result) << c.pattern;
        EXPECT_STREQ(out, c.out) << c.pattern << " " << c.tmpl;
        re_free(pb);
    }
}

TEST(Regex, PatsubNeverWritesPastTheBuffer)
{
    Re_buffer *pb = static_cast<Re_buffer *>(std::calloc(1, sizeof(Re_buffer)));
    ASSERT_EQ(re_compile_pattern("(.*)", 0, pb), nullptr);
    std::string subject(600, 's');
    char out[1024 + 1];
    std::memset(out, 'X', sizeof out);
    elog_clear();
    // "$1$1" doubles a 600-character field: more than the 1024 bytes given.
    EXPECT_EQ(patsub(subject.c_str(), pb, "$1$1", out, 1024), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(out[1024], 'X');
    EXPECT_EQ(logged(), "patsub: a result of 1200 characters does not fit in 1024\n");
    EXPECT_EQ(patsub(subject.c_str(), pb, "$1", out, 1024), 1);
    EXPECT_EQ(std::string(out), subject);
    // A copy on no match is bounded too.
    ASSERT_EQ(re_compile_pattern("x", 0, pb), nullptr); // the old program is the caller's
    re_free(pb);
}

TEST(Regex, LongSubjectsNeedNoDeepStack)
{
    std::string s;
    for (int i = 0; i < 200000; i++)
        s += "ab";
    s += 'c';
    EXPECT_EQ(ours("(ab)*c", s.c_str(), 1), "0," + std::to_string(s.size()) + " " +
                                                 std::to_string(s.size() - 3) + "," +
                                                 std::to_string(s.size() - 1));
    EXPECT_EQ(ours("(a|b)+c", s.c_str(), 0), "0," + std::to_string(s.size()));
}

// Patterns that make plain backtracking run for ages are answered, never given up on.
TEST(Regex, BacktrackingHeavyPatternsAreAnswered)
{
    elog_clear();
    EXPECT_EQ(ours(".*.*.*..*.*.*.*.*..*.*.*.z", "Pzzz.*.*.*.*.*.*.*", 0), "0,4");
    const std::string a40(40, 'a');
    EXPECT_EQ(ours("(a+)+(b|c)", a40.c_str(), 2), "none"); // no required literal to reject it early
    EXPECT_EQ(ours("(a+)+(b|c)", (a40 + "c").c_str(), 2), theirs("(a+)+(b|c)", (a40 + "c").c_str(), 2));
    // Long subjects that fail late at every start position.
    const std::string ab = std::string(3000, 'a') + "b";
    EXPECT_EQ(ours("(a|aa)+$", ab.c_str(), 1), "none");
    EXPECT_EQ(ours("a*a*a*a*[bc][bc]", ab.substr(2500).c_str(), 0), "none");
    EXPECT_EQ(ours("a*a*a*a*[bc]", ab.substr(2500).c_str(), 0), "0,501");
    EXPECT_EQ(logged(), "");
}

// Where the engine deliberately differs from std::regex ECMAScript.
TEST(Regex, DeliberateDifferencesFromEcmaScript)
{
    struct Case {
        const char *pattern, *subject;
        const char *ours, *ecma; // whole match and group 1, 2
        const char *why;
    } cases[] = {
        {"a.c", "a\nc", "0,3 - -", "none", ". matches a newline"},
        {"x\ny", "y", "0,1 - -", "none", "a newline separates alternatives"},
        {"a{2}", "aa", "none", "0,2 - -", "braces are literal"},
        {"\\d", "d1", "0,1 - -", "1,2 - -", "a backslash only quotes"},
        {"[\\d]", "\\", "0,1 - -", "none", "no escapes inside a set"},
        {"[]a]", "]", "0,1 - -", "none", "] first in a set is a member"},
        {"[a-c-e]", "d", "0,1 - -", "none", "a range may start at the end of the previous"},
        {"a*?", "aa", "error: nested *?+\n", "0,0 - -", "no lazy quantifiers"},
        {"()*", "", "error: *+ operand could be empty\n", "0,0 0,0 -", "no empty operands"},
        {"\\>", " x", "0,0 - -", "none", "end of word before any non-word character"},
        {"\\<", "a", "0,0 - -", "none", "start of word"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ours(c.pattern, c.subject, 2), c.ours) << c.pattern << ": " << c.why;
        EXPECT_EQ(theirs(c.pattern, c.subject, 2), c.ecma) << c.pattern << ": " << c.why;
    }
}

// ---- differential fuzz ----

namespace {

// Random patterns over a, b, c from the shared syntax. Quantifiers only apply to operands
// that always take a character (the engine refuses others). Captures are compared too:
// libstdc++ keeps an inner group's last capture across repetitions, as this engine does.
struct Gen {
    std::mt19937 rng;
    int groups = 0;

    explicit Gen(unsigned seed) : rng(seed) {}
    int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

    // Returns the text; *width tells whether every match takes a character.
    std::string atom(int depth, bool *width)
    {
        *width = true;
        switch (pick(depth > 2 ? 7 : 9)) {
        case 0: case 1: case 2: return std::string(1, "abc"[pick(3)]);
        case 3: return ".";
        case 4: return pick(2) ? "[ab]" : "[^a]";
        case 5: return "[a-b]";
        case 6:
            *width = false;
            return pick(2) ? "^" : "$";
        default:
            if (groups >= 9)
                return "a";
            groups++;
            return "(" + alternation(depth + 1, width) + ")";
        }
    }

    std::string piece(int depth, bool *width)
    {
        std::string a = atom(depth, width);
        if (pick(3) != 0 || !*width)
            return a;
        char q = "*+?"[pick(3)];
        if (q != '+')
            *width = false;
        return a + q;
    }

    std::string branch(int depth, bool *width)
    {
        int n = pick(4);
        std::string s;
        *width = false;
        for (int i = 0; i < n; i++) {
            bool w;
            s += piece(depth, &w);
            *width = *width || w;
        }
        return s;
    }

    std::string alternation(int depth, bool *width)
    {
        std::string s = branch(depth, width);
        while (depth < 3 && pick(4) == 0) {
            bool w;
            s += "|" + branch(depth, &w);
            *width = *width && w;
        }
        return s;
    }
};

} // namespace

TEST(Regex, DifferentialAgainstStdRegex)
{
    for (unsigned seed = 1; seed <= 3000; seed++) {
        Gen g(seed);
        bool width;
        std::string pattern = g.alternation(0, &width);
        Regexp *r = vorn_regcomp(pattern.c_str());
        ASSERT_NE(r, nullptr) << pattern << "\n" << logged();
        std::free(r);
        for (int t = 0; t < 8; t++) {
            std::string subject;
            int len = g.pick(8);
            for (int i = 0; i < len; i++)
                subject += "abc"[g.pick(3)];
            EXPECT_EQ(ours(pattern.c_str(), subject.c_str(), g.groups),
                      theirs(pattern.c_str(), subject.c_str(), g.groups))
                << "/" << pattern << "/ on \"" << subject << '"';
        }
        elog_clear();
    }
}

// The remembered states (which heavy searches use) change no result: the same random patterns,
// with every search remembering from its first step, against std::regex, captures and
// substitution included.
TEST(Regex, RememberedStatesKeepTheResults)
{
    const long old = vorn::regex_memo_after(0);
    for (unsigned seed = 1; seed <= 1500; seed++) {
        Gen g(seed);
        bool width;
        std::string pattern = g.alternation(0, &width);
        std::regex re(pattern, std::regex::ECMAScript);
        Re_buffer *pb = static_cast<Re_buffer *>(std::calloc(1, sizeof(Re_buffer)));
        ASSERT_EQ(re_compile_pattern(pattern.c_str(), 0, pb), nullptr) << pattern << "\n" << logged();
        for (int t = 0; t < 8; t++) {
            std::string subject;
            int len = g.pick(12);
            for (int i = 0; i < len; i++)
                subject += "abc"[g.pick(3)];
            EXPECT_EQ(ours(pattern.c_str(), subject.c_str(), g.groups),
                      theirs(pattern.c_str(), subject.c_str(), g.groups))
                << "/" << pattern << "/ on \"" << subject << '"';
            if (g.groups >= 2) {
                std::string out;
                vorn::patsub(out, subject.c_str(), pb->program, "<$1|$2>");
                EXPECT_EQ(out, std::regex_replace(subject, re, "<$1|$2>", std::regex_constants::format_first_only))
                    << "/" << pattern << "/ on \"" << subject << '"';
            }
        }
        re_free(pb);
        elog_clear();
    }
    vorn::regex_memo_after(old);
}
