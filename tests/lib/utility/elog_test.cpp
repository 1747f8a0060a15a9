// Error log: every case runs in a child process (the log, its settings and the signal handlers
// are process-wide) and checks the exit status and the exact standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "elog.h"
#include "stock.h"
#include "testutil.hpp"

using testing::ExitedWithCode;
using testing::StrEq;

namespace {

// Runs f as the program "prog" and exits 0; mismatches found inside are written to stderr.
template <class F>
void in_child(F f)
{
    // Tags expand %P to Program_Name, so the expected texts below begin with "prog" whatever the
    // test binary is called.
    Program_Name = const_cast<char *>("prog");
    f();
    // _exit does not flush stdio buffers, so the output has to be pushed out first.
    std::fflush(nullptr);
    // _exit skips the atexit handlers and static destructors inherited from the test process. A
    // body that ends in a fatal message leaves earlier with status 1, so status 0 also shows that
    // the body ran to its end.
    _exit(0);
}

// A gtest assertion failing in the child would not reach the parent. A mismatch is written to
// standard error instead, where it breaks the exact match that the surrounding EXPECT_EXIT makes.
// The child goes on, so several mismatches can show at once.
void child_expect(const std::string &got, const std::string &want, int line)
{
    if (got != want)
        std::fprintf(stderr, "line %d: got [%s] want [%s]\n", line, got.c_str(), want.c_str());
}
#define CHILD_EQ(got, want) child_expect((got), (want), __LINE__)

std::string held(int i)
{
    char **msgs;
    int *counts, limit, count, wrapped;
    get_register(&msgs, &counts, &limit, &count, &wrapped);
    return i < count ? msgs[i] : "<none>";
}

// The tag template's expansion, read back through the register.
std::string expand_tag(const char *tmpl)
{
    // The log must be empty here, or held(0) would give an older message instead of the probe. The
    // template stays set for ELOG_LOG afterwards, so callers that need another tag set it again.
    elog_clear();
    elog_set(ELOG_TAG, ELOG_LOG, tmpl);
    elog_log(0, "m\n");
    std::string s = held(0);
    elog_clear();
    // The register holds the tag, then ": ", then "m\n", so the last four characters are not part
    // of the tag: "prog: m\n" has 8 characters and leaves "prog".
    return s.size() >= 4 ? s.substr(0, s.size() - 4) : s;
}

// Puts one setting for the five severities on a single line. A null value prints as "-" without
// being confused with an empty string, which prints as "[]".
std::string settings(int code)
{
    std::string out;
    for (int s = 0; s < ELOG_NSEVERITY; ++s) {
        char *v = nullptr;
        elog_query(code, s, &v);
        // The severity number indexes the letters, so this relies on log, notify, complain, die
        // and fault being numbered 0 to 4 in that order.
        out += "lncdf"[s];
        out += "=[";
        out += v ? v : "-";
        out += "] ";
    }
    return out + "\n";
}

} // namespace

// A logged message is only held. The two equal ones merge into a single entry with a repeat line,
// and the complaint prints what is held before its own text and leaves the log empty.
TEST(ElogDelivery, RepeatedLogsPrintWithTheNextComplaint)
{
    EXPECT_EXIT(in_child([] {
                    elog_log(0, "x\n");
                    elog_log(0, "x\n");
                    elog_complain(0, "y\n");
                    if (elog_mark() != 0)
                        std::fprintf(stderr, "log not emptied\n");
                }),
                ExitedWithCode(0), StrEq("prog: x\n\t** repeated 2 times\nprog: y\n"));
}

// The third held message reaches the limit of 3: the held messages are printed first, then the
// fatal notice, and the process exits with 1, so "survived" must not appear.
TEST(ElogDelivery, MessageLimitEndsTheProcess)
{
    EXPECT_EXIT(in_child([] {
                    setenv("ELOG_MAXMSG", "3", 1);
                    elog_log(0, "a\n");
                    elog_log(0, "b\n");
                    elog_log(0, "c\n");
                    std::fprintf(stderr, "survived\n");
                }),
                ExitedWithCode(1),
                StrEq("prog: a\nprog: b\nprog: c\nprog *fatal*: quitting because log has 3 messages\n"));
    // Merged repeats and delivered messages do not count; a limit of 0 is none.
    EXPECT_EXIT(in_child([] {
                    // With a limit of 2 the two equal messages count as one, and the complaint
                    // empties the log, so "c" is again the only message held.
                    setenv("ELOG_MAXMSG", "2", 1);
                    elog_log(0, "a\n");
                    elog_log(0, "a\n");
                    elog_complain(0, "b\n");
                    elog_log(0, "c\n");
                    // This replaces the limit from the environment. Without it, "c" and the first
                    // "n" message would make two and end the process.
                    elog_set(ELOG_MAXMSG, 0, 0);
                    for (int i = 0; i < 200; ++i)
                        elog_log(0, "n %d\n", i);
                    // "c" and the 200 distinct messages make 201. They are still held when the
                    // child leaves, so none of them shows in the expected output.
                    if (elog_mark() != 201)
                        std::fprintf(stderr, "held %d\n", elog_mark());
                }),
                ExitedWithCode(0), StrEq("prog: a\n\t** repeated 2 times\nprog: b\n"));
}

TEST(ElogDelivery, SystemErrorAttachedOnce)
{
    std::string want = std::string("prog: can't open\n\t") + std::strerror(ENOENT) + "\nprog: next\n";
    EXPECT_EXIT(in_child([] {
                    // The failed open sets errno to ENOENT, which the next call with a first
                    // argument of 1 turns into a second, tabbed line.
                    if (open("/nonexistent-elog-dir/x", O_RDONLY) >= 0)
                        std::fprintf(stderr, "opened?\n");
                    elog_complain(1, "can't open\n");
                    // This call asks for the system error too but must print none: the error was
                    // used up by the complaint before it.
                    elog_complain(1, "next\n");
                }),
                ExitedWithCode(0), StrEq(want));
}

TEST(ElogDelivery, DieAndFaultSeverities)
{
    // elog_die prints the held messages before its own and ends the process with 1, so in_child
    // does not reach its exit with 0.
    EXPECT_EXIT(in_child([] {
                    elog_log(0, "held\n");
                    elog_die(0, "bad %d\n", 7);
                }),
                ExitedWithCode(1), StrEq("prog: held\nprog *fatal*: bad 7\n"));
    EXPECT_EXIT(in_child([] { elog_fault(0, "boom\n"); }), ExitedWithCode(1), StrEq("prog *fault*: boom\n"));
    // An empty result still prints the tag and still ends the process; no newline is added.
    EXPECT_EXIT(in_child([] { die(0, "%s", ""); }), ExitedWithCode(1), StrEq("prog *fatal*: "));
    // The out-of-memory convention of the allocation helpers.
    std::string oom = std::string("prog *fatal*: Out of memory at line 7 in 'file.c'\n\tCan't malloc 123 "
                                  "bytes for p\n\t") +
                      std::strerror(ENOMEM) + "\n";
    EXPECT_EXIT(in_child([] {
                    // errno is set by hand because no allocation really fails here; it supplies
                    // the last line of the expected text.
                    errno = ENOMEM;
                    vorn_nomem(123, "p", 7, "file.c");
                }),
                ExitedWithCode(1), StrEq(oom));
}

TEST(ElogDelivery, NotifyStdoutAndEmptyFormat)
{
    EXPECT_EXIT(in_child([] {
                    // Notices now go to standard output, so "to stdout" is missing from the
                    // expected standard error, yet delivering it there empties the log just the
                    // same.
                    elog_set(ELOG_DELIVER, ELOG_NOTIFY, "stdout");
                    elog_notify(0, "to stdout\n");
                    if (elog_mark() != 0)
                        std::fprintf(stderr, "not emptied\n");
                    // A null format on purpose: through a pointer, which the format check does not follow.
                    int (*const log)(int, const char *, ...) = elog_log;
                    // A null format counts as a bare newline. That is why it merges with the
                    // complaint below into one entry repeated 2 times, although the two severities
                    // differ.
                    log(0, nullptr);
                    elog_complain(0, "\n");
                    // The result has no newline, so the "|" written next lands directly after the
                    // tag and shows that nothing was added.
                    elog_complain(0, "%s", ""); // an empty result is not an empty format
                    std::fputs("|\n", stderr);
                }),
                ExitedWithCode(0), StrEq("prog: \n\t** repeated 2 times\nprog: |\n"));
}

TEST(ElogDelivery, LongTextIsCut)
{
    EXPECT_EXIT(in_child([] {
                    std::string big(20000, 'z');
                    elog_log(0, "%s", big.c_str());
                    // The tag "prog: " takes 6 characters and the text is cut to 10239, so 10245
                    // are held of the 20000 given.
                    CHILD_EQ(std::to_string(held(0).size()), std::to_string(6 + 10239));
                }),
                ExitedWithCode(0), StrEq(""));
}

// The setting sends complaints and fatal messages to both standard error and the file, while logs
// and notices are only held. The first complaint therefore carries "kept" to both places, and the
// second is appended rather than replacing what the file has.
TEST(ElogDelivery, FileDelivery)
{
    std::string dir = vorn_test::scratch_dir();
    std::string file = dir + "/err.log";
    std::string setting = "stderr " + file + "@cd log@ln";
    EXPECT_EXIT(in_child([&] {
                    // With no umask the file shows the mode it was created with; an inherited 022
                    // would turn 0664 into 0644 and fail the check below.
                    umask(0);
                    setenv("ELOG_DELIVER", setting.c_str(), 1);
                    elog_notify(0, "kept\n");
                    elog_complain(0, "one\n");
                    elog_complain(0, "two\n");
                    if (elog_mark() != 0)
                        std::fprintf(stderr, "not emptied\n");
                }),
                ExitedWithCode(0), StrEq("prog: kept\nprog: one\nprog: two\n"));
    EXPECT_EQ(vorn_test::read_file(file), "prog: kept\nprog: one\nprog: two\n");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    unlink(file.c_str());
    rmdir(dir.c_str());
}

// A delivery that cannot be used is reported on standard error, and the messages it should have
// carried are printed there as well, so nothing is lost and the log still ends up empty. "a" and
// "b" come after a single report, not one each.
TEST(ElogDelivery, DeliveryProblemsTakeTheFailPath)
{
    EXPECT_EXIT(in_child([] {
                    setenv("ELOG_DELIVER", "bogus@c", 1);
                    elog_log(0, "a\n");
                    elog_complain(0, "b\n");
                    if (elog_mark() != 0)
                        std::fprintf(stderr, "not emptied\n");
                }),
                ExitedWithCode(0), StrEq("unknown delivery 'bogus'\nprog: a\nprog: b\n"));
    std::string want =
        std::string("Can't open error file '/nonexistent-elog-dir/f'\n\t: ") + std::strerror(ENOENT) + "\nprog: b\n";
    EXPECT_EXIT(in_child([] {
                    setenv("ELOG_DELIVER", "/nonexistent-elog-dir/f@c", 1);
                    elog_complain(0, "b\n");
                }),
                ExitedWithCode(0), StrEq(want));
}

// A value is a list of items, each a text followed by @ and severity letters in either case. "A@Cd
// B b@lN" gives A to complain and die and "B b", space included, to log and notify, while fault
// keeps its default. Without an @ the text goes to all five. A backslash makes a following @ or
// space part of the text.
TEST(ElogSettings, EnvironmentSyntax)
{
    // The tag templates in force when nothing is set; an empty ELOG_TAG must leave them as they
    // are.
    const std::string dflt_tag = "l=[%P] n=[%P] c=[%P] d=[%P *fatal*] f=[%P *fault*] \n";
    struct Case {
        const char *var, *value;
        // The code to read back with. It does not always match the variable's name: ELOG_TKSEND is
        // read as ELOG_RTMSEND.
        int code;
        std::string want; // fail-path lines, then the five settings
    } cases[] = {
        {"ELOG_TAG", "X", ELOG_TAG, "l=[X] n=[X] c=[X] d=[X] f=[X] \n"},
        {"ELOG_TAG", "A@c", ELOG_TAG, "l=[%P] n=[%P] c=[A] d=[%P *fatal*] f=[%P *fault*] \n"},
        {"ELOG_TAG", "A@Cd B b@lN", ELOG_TAG, "l=[B b] n=[B b] c=[A] d=[A] f=[%P *fault*] \n"},
        {"ELOG_TAG", "a\\@b\\ c@F", ELOG_TAG, "l=[%P] n=[%P] c=[%P] d=[%P *fatal*] f=[a@b c] \n"},
        {"ELOG_TAG", "ab\\", ELOG_TAG, "l=[ab\\] n=[ab\\] c=[ab\\] d=[ab\\] f=[ab\\] \n"},
        {"ELOG_TAG", "Z@cd @d", ELOG_TAG, "l=[%P] n=[%P] c=[Z] d=[%P *fatal*] f=[%P *fault*] \n"},
        {"ELOG_TAG", "A@ B@l", ELOG_TAG, "l=[B] n=[%P] c=[%P] d=[%P *fatal*] f=[%P *fault*] \n"},
        {"ELOG_TAG", "A@c ", ELOG_TAG, "l=[%P] n=[%P] c=[A] d=[%P *fatal*] f=[%P *fault*] \n"},
        {"ELOG_TAG", "", ELOG_TAG, dflt_tag},
        {"ELOG_TAG", "A@cxq", ELOG_TAG,
         "Unrecognized severity 'xq'\nUnrecognized severity 'q'\n"
         "l=[%P] n=[%P] c=[A] d=[%P *fatal*] f=[%P *fault*] \n"},
        {"ELOG_DELIVER", "stderr /tmp/x@cdf log@ln", ELOG_DELIVER,
         "l=[log] n=[log] c=[stderr /tmp/x] d=[stderr /tmp/x] f=[stderr /tmp/x] \n"},
        {"ELOG_DELIVER", "stdout@n @n", ELOG_DELIVER, "l=[] n=[stderr] c=[stderr] d=[stderr] f=[stderr] \n"},
        {"ELOG_DEBUG", "@d", ELOG_DEBUG, "l=[-] n=[-] c=[-] d=[ups %r %p &] f=[-] \n"},
        {"ELOG_DEBUG", "gdb %r %p@df", ELOG_DEBUG, "l=[-] n=[-] c=[-] d=[gdb %r %p] f=[gdb %r %p] \n"},
        {"ELOG_TKSEND", "note %P@f", ELOG_RTMSEND, "l=[-] n=[-] c=[-] d=[-] f=[note %P] \n"},
        {"ELOG_TKSEND", "@f", ELOG_RTMSEND, "l=[-] n=[-] c=[-] d=[-] f=[-] \n"},
    };
    // Each case gets its own child, so a variable set for one is not seen by the next. An item
    // with no text before the @ brings back the default: "Z@cd @d" sets Z for both, then returns
    // die to "%P *fatal*". An @ with no letters, as in "A@ B@l", selects no severity.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.var) + "=" + c.value);
        EXPECT_EXIT(in_child([&] {
                        setenv(c.var, c.value, 1);
                        // elog_init reads the environment, so complaints about unknown letters
                        // come out before the settings line. In "A@cxq" the c still takes effect,
                        // and each bad letter is reported with the rest of the letters after it.
                        elog_init(0, nullptr);
                        std::fputs(settings(c.code).c_str(), stderr);
                    }),
                    ExitedWithCode(0), StrEq(c.want));
    }
}

TEST(ElogSettings, TagCodes)
{
    EXPECT_EXIT(in_child([] {
                    char a0[] = "prog", a1[] = "one", a2[] = "two words";
                    char *argv[] = {a0, a1, a2, nullptr};
                    // The arguments are needed for %a, which leaves out argv[0] and puts a space
                    // after each of the others, hence the space before ">" below.
                    elog_init(3, argv);
                    std::string pid = std::to_string(getpid());
                    CHILD_EQ(expand_tag("%%"), "%");
                    CHILD_EQ(expand_tag("%P[%p]"), "prog[" + pid + "]");
                    // An unknown code gives its own letter, and a lone % at the end gives nothing.
                    CHILD_EQ(expand_tag("%q%"), "q");
                    CHILD_EQ(expand_tag("ab%"), "ab");
                    CHILD_EQ(expand_tag("<%a>"), "<one two words >");
                    CHILD_EQ(expand_tag("%T"), std::to_string(gettid()));
                    struct utsname u;
                    uname(&u);
                    CHILD_EQ(expand_tag("%h"), u.nodename);

                    // The 924-character cap.
                    std::string x924(924, 'x');
                    // Exactly 924 characters fit and stay unmarked; one more brings the " *..."
                    // mark, which comes on top of the 924.
                    CHILD_EQ(expand_tag(x924.c_str()), x924);
                    CHILD_EQ(expand_tag((x924 + "y").c_str()), x924 + " *...");
                    CHILD_EQ(expand_tag((std::string(2000, 'x')).c_str()), x924 + " *...");
                    // The cap counts expanded text and can cut inside a value: 922 characters
                    // leave room for 2, so "prog" becomes "pr". With 920, as in the next check,
                    // all 4 fit.
                    CHILD_EQ(expand_tag((std::string(922, 'x') + "%P").c_str()), std::string(922, 'x') + "pr *...");
                    CHILD_EQ(expand_tag((std::string(920, 'x') + "%P").c_str()), std::string(920, 'x') + "prog");
                }),
                ExitedWithCode(0), StrEq(""));
}

TEST(ElogSettings, ProgramFileCode)
{
    EXPECT_EXIT(in_child([] {
                    // The search has to get past a directory that does not exist and an empty
                    // element before it reaches /bin.
                    setenv("PATH", "/nonexistent-elog-dir::/bin", 1);
                    Program_Name = const_cast<char *>("***");
                    CHILD_EQ(expand_tag("%r"), "* no argv *");
                    Program_Name = const_cast<char *>("sh");
                    CHILD_EQ(expand_tag("%r"), "/bin/sh");
                    Program_Name = const_cast<char *>("no-such-program-elog");
                    CHILD_EQ(expand_tag("%r"), "???");
                    char a0[] = "./relative", b0[] = "sh";
                    char *argv[] = {a0, nullptr};
                    elog_init(1, argv);
                    CHILD_EQ(expand_tag("%r"), "./relative");
                    argv[0] = b0;
                    // A second elog_init replaces the program name taken from the first.
                    elog_init(1, argv);
                    CHILD_EQ(expand_tag("%r"), "/bin/sh");
                    // No PATH at all: not found, and no search elsewhere.
                    unsetenv("PATH");
                    CHILD_EQ(expand_tag("%r"), "???");
                }),
                ExitedWithCode(0), StrEq(""));
}

TEST(ElogSettings, TimeCodes)
{
    EXPECT_EXIT(in_child([] {
                    // EST5 is a fixed five hours behind UTC without daylight saving, so a mix-up
                    // of %t and %u cannot go unnoticed.
                    setenv("TZ", "EST5", 1);
                    tzset();
                    // The clock moves on while the tags are expanded, so the time is taken before
                    // and after, and a match with any second in that span is accepted.
                    time_t t0 = time(nullptr);
                    std::string local = expand_tag("%t"), utc = expand_tag("%u");
                    time_t t1 = time(nullptr);
                    static const char *wd[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
                    static const char *mo[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
                    bool local_ok = false, utc_ok = false;
                    // time() reads the coarse clock, which may lag the log's clock by a tick.
                    for (time_t t = t0 - 1; t <= t1 + 1; ++t) {
                        struct tm l, g;
                        localtime_r(&t, &l);
                        gmtime_r(&t, &g);
                        char b[128];
                        std::snprintf(b, sizeof b, "%3s %3s %2d %2d:%02d:%02d %4d", wd[l.tm_wday], mo[l.tm_mon],
                                      l.tm_mday, l.tm_hour, l.tm_min, l.tm_sec, l.tm_year + 1900);
                        local_ok |= local == b;
                        // The day of the year is printed from 1 while tm_yday counts from 0:
                        // February 1 has tm_yday 31 and prints as 032.
                        std::snprintf(b, sizeof b, "%04d-%03d %2d:%02d:%02d", g.tm_year + 1900, g.tm_yday + 1,
                                      g.tm_hour, g.tm_min, g.tm_sec);
                        utc_ok |= utc == b;
                    }
                    if (!local_ok || !utc_ok)
                        std::fprintf(stderr, "bad times [%s] [%s]\n", local.c_str(), utc.c_str());
                }),
                ExitedWithCode(0), StrEq(""));
}

TEST(ElogSettings, QueryAndSet)
{
    EXPECT_EXIT(in_child([] {
                    setenv("ELOG_SIGNALS", "", 1);
                    char *s = nullptr;
                    int n = 0;
                    // Bad requests return -1: the unknown code 11, severities outside 0 to 4, and
                    // attempts to set the version or the message table, which can only be queried.
                    CHILD_EQ(std::to_string(elog_query(11, 0, &s)), "-1");
                    CHILD_EQ(std::to_string(elog_query(ELOG_TAG, 5, &s)), "-1");
                    CHILD_EQ(std::to_string(elog_set(ELOG_TAG, 5, "x")), "-1");
                    CHILD_EQ(std::to_string(elog_set(ELOG_TAG, -1, "x")), "-1");
                    CHILD_EQ(std::to_string(elog_set(ELOG_VERSION, 0, "x")), "-1");
                    CHILD_EQ(std::to_string(elog_set(11, 0, 0)), "-1");
                    CHILD_EQ(std::to_string(elog_set(ELOG_TBL, 0, newtbl(0))), "-1");
                    CHILD_EQ(std::to_string(elog_query(ELOG_VERSION, 0, &s)), "0");
                    elog_query(ELOG_MAXMSG, 0, &n);
                    // 50 is the limit when neither ELOG_MAXMSG nor elog_set gave another.
                    CHILD_EQ(std::to_string(n), "50");
                    elog_query(ELOG_SIGNALS, 0, &s);
                    CHILD_EQ(s, ""); // ELOG_SIGNALS= from the test environment

                    // Strings given to elog_set are copied.
                    char tag[] = "AAA";
                    CHILD_EQ(std::to_string(elog_set(ELOG_TAG, ELOG_LOG, tag)), "0");
                    std::strcpy(tag, "BBB");
                    elog_log(0, "m\n");
                    CHILD_EQ(held(0), "AAA: m\n");
                    elog_clear();

                    // ELOG_COUNT keeps only the first messages.
                    elog_set(ELOG_TAG, ELOG_LOG, "%P");
                    elog_log(0, "a\n");
                    elog_log(0, "b\n");
                    elog_log(0, "c\n");
                    // Setting the count to 1 drops "b" and "c" from the end.
                    elog_set(ELOG_COUNT, 0, 1);
                    elog_query(ELOG_COUNT, 0, &n);
                    CHILD_EQ(std::to_string(n), "1");
                    CHILD_EQ(held(0), "prog: a\n");
                    Tbl *t = nullptr;
                    elog_query(ELOG_TBL, 0, &t);
                    // The table keeps the text without its tag; the register's "prog: a\n" is put
                    // together from both.
                    CHILD_EQ(static_cast<Elog_msg *>(gettbl(t, 0))->msg, "a\n");

                    char a0[] = "p0", a1[] = "p1";
                    char *argv[] = {a0, a1, nullptr};
                    elog_set(ELOG_ARGV, 0, argv);
                    elog_set(ELOG_ARGC, 0, 2);
                    CHILD_EQ(expand_tag("%a"), "p1 ");
                }),
                ExitedWithCode(0), StrEq(""));
}

TEST(ElogRegister, RepeatsAndClear)
{
    EXPECT_EXIT(in_child([] {
                    elog_log(0, "same\n");
                    elog_log(0, "same\n");
                    elog_log(0, "same\n");
                    char **msgs;
                    // limit and wrapped start with values that differ from the expected 50 and 0,
                    // so the check fails if get_register leaves them alone.
                    int *counts, limit = 0, count = 0, wrapped = 1;
                    get_register(&msgs, &counts, &limit, &count, &wrapped);
                    CHILD_EQ(std::to_string(count), "1");
                    CHILD_EQ(msgs[0], "prog: same\n\t** repeated 3 times\n");
                    CHILD_EQ(std::to_string(counts[0]), "3");
                    CHILD_EQ(std::to_string(limit) + " " + std::to_string(wrapped), "50 0");
                    CHILD_EQ(std::to_string(elog_mark()), "1"); // the log is left as it was
                    // With 0 the messages are discarded unprinted, so none of the three repeats
                    // reaches the expected output.
                    elog_clear_register(0);
                    CHILD_EQ(std::to_string(elog_mark()), "0");
                    get_register(&msgs, &counts, &limit, &count, &wrapped);
                    CHILD_EQ(std::to_string(count), "0");

                    elog_log(0, "p\n");
                    elog_log(0, "q\n");
                    // Prints from index 1 on and removes nothing: "q" comes out here, then "p" and
                    // "q" again from the clearing call below.
                    elog_print(stderr, 1);
                    elog_clear_register(1);
                    elog_log(0, "r\n");
                    // clear_register treats its argument as elog_clear_register does: 1 prints "r"
                    // before removing it, and 0 further down drops "s" silently.
                    clear_register(1);
                    elog_log(0, "s\n");
                    clear_register(0);
                    CHILD_EQ(std::to_string(elog_mark()), "0");
                }),
                ExitedWithCode(0), StrEq("prog: q\nprog: p\nprog: q\nprog: r\n"));
}

TEST(ElogRegister, FlushKeepsEarlierMessages)
{
    EXPECT_EXIT(in_child([] {
                    elog_log(0, "a\n");
                    // The mark is the number of messages held, here 1, and so also the index of
                    // the next one. Passing it to elog_flush limits the flush to what was logged
                    // after this point.
                    int mark = elog_mark();
                    elog_log(0, "b\n");
                    elog_log(0, "c\n");
                    // Prints and removes "b" and "c"; "a", at index 0, lies before the mark and
                    // stays.
                    elog_flush(1, mark);
                    CHILD_EQ(std::to_string(elog_mark()), "1");
                    CHILD_EQ(held(0), "prog: a\n");
                    elog_log(0, "d\n");
                    elog_flush(0, mark); // removed, not printed
                    CHILD_EQ(std::to_string(elog_mark()), "1");
                    // A complain delivery that prints nothing still removes from first on.
                    elog_set(ELOG_DELIVER, ELOG_COMPLAIN, "log");
                    elog_log(0, "e\n");
                    elog_flush(1, 1);
                    CHILD_EQ(std::to_string(elog_mark()), "1");
                    // A delivery problem during a flush leaves the earlier messages too.
                    elog_set(ELOG_DELIVER, ELOG_COMPLAIN, "bogus");
                    elog_log(0, "f\n");
                    // The flush goes by the complain delivery, so the unknown name is reported and
                    // "f" falls back to standard error, while "a" is neither printed nor removed.
                    elog_flush(1, 1);
                    CHILD_EQ(held(0), "prog: a\n");
                    CHILD_EQ(std::to_string(elog_mark()), "1");
                }),
                ExitedWithCode(0), StrEq("prog: b\nprog: c\nunknown delivery 'bogus'\nprog: f\n"));
}

TEST(ElogRegister, ConcurrentLogging)
{
    EXPECT_EXIT(in_child([] {
                    // The default limit of 50 would end the process long before the 4000 messages
                    // are in.
                    elog_set(ELOG_MAXMSG, 0, 0);
                    std::vector<std::thread> threads;
                    for (int t = 0; t < 8; ++t)
                        threads.emplace_back([t] {
                            // The thread and message numbers make each text distinct, so nothing
                            // merges and 8 threads of 500 must give exactly 4000; a lost message
                            // would lower the count.
                            for (int i = 0; i < 500; ++i)
                                elog_log(0, "thread %d message %d\n", t, i);
                        });
                    for (std::thread &th : threads)
                        th.join();
                    CHILD_EQ(std::to_string(elog_mark()), "4000");
                }),
                ExitedWithCode(0), StrEq(""));
}

TEST(ElogDebugger, ValuesAreShellQuoted)
{
    std::string dir = vorn_test::scratch_dir();
    std::string out = dir + "/args", pwned = dir + "/PWNED";
    std::string arg2 = "x;touch " + pwned;
    // The setting is unescaped twice: the parser turns the double backslash into one, and the
    // expansion turns %% into %, so the shell receives printf '[%s]\n'. In a debugger command %a
    // quotes arguments that need it, unlike in a tag. An empty argument becomes '', and the space
    // after each one explains the two spaces before prog.
    std::string setting = "printf '[%%s]\\\\n' %a %P >" + out + "@c";
    std::string want = "prog: boom\nSending message: 'sent prog'\nRunning debugger: 'printf '[%s]\\n' 'a b' 'x;touch " +
                       pwned + "' 'it'\\''s' ''  prog >" + out + "'\n";
    EXPECT_EXIT(in_child([&] {
                    setenv("ELOG_DEBUG", setting.c_str(), 1);
                    setenv("ELOG_TKSEND", "sent %P@c", 1);
                    setenv("ELOG_WAIT", "0", 1);
                    char a0[] = "prog", a1[] = "a b", a3[] = "it's", a4[] = "";
                    std::string a2 = arg2;
                    char *argv[] = {a0, a1, a2.data(), a3, a4, nullptr};
                    elog_init(5, argv);
                    elog_complain(0, "boom\n");
                }),
                ExitedWithCode(0), StrEq(want));
    // printf repeats its format for each argument, so every bracketed line is one argument as the
    // shell passed it on; the spaces, the semicolon and the quote all stayed inside theirs.
    EXPECT_EQ(vorn_test::read_file(out), "[a b]\n[x;touch " + pwned + "]\n[it's]\n[]\n[prog]\n");
    // The file would exist only if the shell had run the text after the semicolon as a command of
    // its own.
    EXPECT_NE(access(pwned.c_str(), F_OK), 0);
    unlink(out.c_str());
    unlink(pwned.c_str());
    rmdir(dir.c_str());
}

// The message is printed first, then the send step is announced, then the debugger. A command that
// succeeds lets the program go on and exit with 0; one that fails, like "exit 3", is reported and
// ends the process with 1, not with the command's own status.
TEST(ElogDebugger, StepOrderAndFailure)
{
    EXPECT_EXIT(in_child([] {
                    setenv("ELOG_DEBUG", "true@c", 1);
                    setenv("ELOG_TKSEND", "sent %P@c", 1);
                    setenv("ELOG_WAIT", "0", 1);
                    elog_complain(0, "boom\n");
                }),
                ExitedWithCode(0), StrEq("prog: boom\nSending message: 'sent prog'\nRunning debugger: 'true'\n"));
    EXPECT_EXIT(in_child([] {
                    setenv("ELOG_DEBUG", "exit 3@c", 1);
                    setenv("ELOG_WAIT", "0", 1);
                    elog_complain(0, "boom\n");
                }),
                ExitedWithCode(1), StrEq("prog: boom\nRunning debugger: 'exit 3'\nCan't run debugger 'exit 3'\n"));
}

TEST(ElogSignals, TableLookups)
{
    const Signal_info *s = elog_signal_by_name("SIGSEGV");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sig, SIGSEGV);
    EXPECT_STREQ(s->description, "segmentation violation");
    // Names must match in full and in case: neither lower case nor a shortened name is found.
    EXPECT_EQ(elog_signal_by_name("sigsegv"), nullptr);
    EXPECT_EQ(elog_signal_by_name("SIGSEG"), nullptr);
    ASSERT_NE(elog_signal_by_number(6), nullptr);
    // SIGIOT and SIGABRT share number 6 on Linux, and the lookup by number has to settle on one
    // name. SIGCHLD below likewise comes back as SIGCLD.
    EXPECT_STREQ(elog_signal_by_number(6)->name, "SIGIOT");
    EXPECT_STREQ(elog_signal_by_number(6)->description, "IOT instruction");
    EXPECT_STREQ(elog_signal_by_number(SIGCHLD)->name, "SIGCLD");
    EXPECT_STREQ(elog_signal_by_number(SIGPOLL)->description, "pollable event occured");
    ASSERT_NE(elog_signal_by_name("SIGEMT"), nullptr);
    EXPECT_EQ(elog_signal_by_number(0), nullptr);
    EXPECT_EQ(elog_signal_by_number(-1), nullptr);
}

TEST(ElogSignals, FaultHandlerReports)
{
    EXPECT_EXIT(in_child([] {
                    unsetenv("ELOG_SIGNALS"); // the default list
                    elog_init(0, nullptr);
                    // The handler attaches the text of a nonzero errno, so a leftover value would
                    // add a line to the expected output.
                    errno = 0;
                    // raise returns only after the handler has run in this thread, and the handler
                    // ends the process with 1, so the child does not get to exit with 0.
                    raise(SIGSEGV);
                }),
                ExitedWithCode(1), StrEq("prog *fault*: segmentation violation\n"));
    EXPECT_EXIT(in_child([] {
                    setenv("ELOG_SIGNALS", "SIGBUS:SIGFPE", 1);
                    elog_log(0, "held\n");
                    // The same text as the handler's own message for SIGFPE. The fault merges with
                    // it, so the entry keeps the tag of the first and no *fault* appears. No
                    // elog_init is called here: the first elog_log sets up the handlers.
                    elog_log(0, "floating point exception\n");
                    errno = 0;
                    raise(SIGFPE);
                }),
                ExitedWithCode(1), StrEq("prog: held\nprog: floating point exception\n\t** repeated 2 times\n"));
    EXPECT_EXIT(in_child([] {
                    setenv("ELOG_SIGNALS", "SIGUSR1", 1);
                    setenv("ELOG_TAG", "%P[%p] %u *fault*@f", 1);
                    elog_log(0, "held\n");
                    // A nonzero errno at the time of the signal shows up as the tabbed line that
                    // ends the expected text.
                    errno = EINTR;
                    raise(SIGUSR1);
                }),
                ExitedWithCode(1),
                testing::MatchesRegex(std::string("prog: held\nprog\\[[0-9]+\\] [0-9]{4}-[0-9]{3} [ 0-9]{2}:[0-9]{2}:"
                                                  "[0-9]{2} \\*fault\\*: user defined signal 1\n\t") +
                                      std::strerror(EINTR) + "\n"));
}

// The handler cannot ask for the local time; a %t in the fault tag still gives it, whether the
// tag came from the environment before the log was set up or was set afterwards.
TEST(ElogSignals, FaultTagTimeIsLocal)
{
    const std::string dir = vorn_test::scratch_dir();
    const std::string file = dir + "/faults";
    const std::string deliver = file + "@f";
    for (int set_later = 0; set_later < 2; ++set_later) {
        // Deliveries append to the file, and only its first line is read below, so the second pass
        // must start without the line of the first.
        unlink(file.c_str());
        const time_t t0 = time(nullptr);
        EXPECT_EXIT(in_child([&] {
                        setenv("TZ", "EST5", 1);
                        tzset();
                        setenv("ELOG_SIGNALS", "SIGUSR1", 1);
                        // Faults go to the file alone, which is why standard error is expected to
                        // be empty.
                        setenv("ELOG_DELIVER", deliver.c_str(), 1);
                        if (!set_later)
                            setenv("ELOG_TAG", "%t *fault*@f", 1);
                        elog_init(0, nullptr);
                        if (set_later)
                            elog_set(ELOG_TAG, ELOG_FAULT, "%t *fault*");
                        errno = 0;
                        raise(SIGUSR1);
                    }),
                    ExitedWithCode(1), StrEq(""));
        const time_t t1 = time(nullptr);
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);
        // What precedes this text is the expanded %t, compared below with each second from just
        // before the child started to just after it ended.
        const size_t cut = line.find(" *fault*: user defined signal 1");
        ASSERT_NE(cut, std::string::npos) << line;
        const std::string got = line.substr(0, cut);
        static const char *wd[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static const char *mo[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        bool found = false;
        for (time_t t = t0 - 1; t <= t1 + 1 && !found; ++t) {
            // TZ was changed only in the child. The parent gets the same local time by moving the
            // instant back five hours and reading it as UTC.
            const time_t est = t - 5 * 3600;
            struct tm l;
            gmtime_r(&est, &l);
            char b[128];
            std::snprintf(b, sizeof b, "%3s %3s %2d %2d:%02d:%02d %4d", wd[l.tm_wday], mo[l.tm_mon], l.tm_mday,
                          l.tm_hour, l.tm_min, l.tm_sec, l.tm_year + 1900);
            found = got == b;
        }
        EXPECT_TRUE(found) << (set_later ? "set later: " : "from the environment: ") << got;
    }
    unlink(file.c_str());
    rmdir(dir.c_str());
}

TEST(ElogSignals, FaultWhileTheLogIsBusy)
{
    // A thread holds the log, blocked opening a FIFO nobody reads; the handler must not wait.
    std::string dir = vorn_test::scratch_dir();
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string setting = fifo + "@c";
    EXPECT_EXIT(in_child([&] {
                    // If the handler did wait for the log, SIGALRM would kill the child after 20
                    // seconds, and the test would fail instead of hanging.
                    alarm(20);
                    setenv("ELOG_SIGNALS", "SIGSEGV", 1);
                    setenv("ELOG_DELIVER", setting.c_str(), 1);
                    elog_log(0, "held\n");
                    // Opening a FIFO for writing blocks until a reader comes, so this thread does
                    // not finish. It is detached because destroying a joinable std::thread ends
                    // the program.
                    std::thread([] { elog_complain(0, "stuck\n"); }).detach();
                    // Gives the thread time to take the log and block in the open before the
                    // signal is raised.
                    usleep(300000);
                    errno = 0;
                    // The handler prints only its own message: "held" stays in the log that it
                    // cannot get at, and the fault goes to standard error because the FIFO is set
                    // for complaints alone.
                    raise(SIGSEGV);
                }),
                ExitedWithCode(1), StrEq("prog *fault*: segmentation violation\n"));
    unlink(fifo.c_str());
    rmdir(dir.c_str());
}

TEST(ElogSignals, InstallationFollowsTheList)
{
    EXPECT_EXIT(in_child([] {
                    setenv("ELOG_SIGNALS", "", 1); // set but empty: no handlers
                    struct sigaction before, after;
                    // The handler in place beforehand is compared rather than assumed to be
                    // SIG_DFL, since a sanitizer's runtime may have installed its own.
                    sigaction(SIGSEGV, nullptr, &before);
                    elog_init(0, nullptr);
                    sigaction(SIGSEGV, nullptr, &after);
                    if (after.sa_handler != before.sa_handler)
                        std::fprintf(stderr, "handler installed for an empty list\n");
                    // A wrong name is reported without stopping the rest of the list from being
                    // used. SIGEMT, which Linux lacks on common machines, and the empty item after
                    // the last colon pass without a complaint.
                    elog_set(ELOG_SIGNALS, 0, "SIGUSR1:SIGBOGUS:SIGEMT:");
                    sigaction(SIGUSR1, nullptr, &after);
                    if (after.sa_handler == SIG_DFL)
                        std::fprintf(stderr, "no handler for SIGUSR1\n");
                    // An emptied list gives SIGUSR1 its earlier action back, here the default one.
                    elog_set(ELOG_SIGNALS, 0, "");
                    sigaction(SIGUSR1, nullptr, &after);
                    if (after.sa_handler != SIG_DFL)
                        std::fprintf(stderr, "SIGUSR1 handler not restored\n");
                }),
                ExitedWithCode(0), StrEq("Unrecognized signal name 'SIGBOGUS'\n"));
    EXPECT_EXIT(in_child([] {
                    unsetenv("ELOG_SIGNALS");
                    const int sigs[] = {SIGILL, SIGTRAP, SIGIOT, SIGFPE, SIGBUS, SIGSEGV, SIGSYS};
                    struct sigaction before[7], after;
                    for (int i = 0; i < 7; ++i)
                        sigaction(sigs[i], nullptr, &before[i]);
                    elog_init(0, nullptr);
                    for (int i = 0; i < 7; ++i) {
                        sigaction(sigs[i], nullptr, &after);
                        if (after.sa_handler == before[i].sa_handler)
                            std::fprintf(stderr, "no handler for %d\n", sigs[i]);
                    }
                    char *list = nullptr;
                    elog_query(ELOG_SIGNALS, 0, &list);
                    // With the variable unset, the query gives the built-in list, whose names
                    // match the seven signals checked above.
                    CHILD_EQ(list, "SIGILL:SIGTRAP:SIGIOT:SIGFPE:SIGBUS:SIGSEGV:SIGSYS");
                }),
                ExitedWithCode(0), StrEq(""));
}
