// Printing: generated and given file names, the page header, one valid page for ghostscript,
// the drawing switch, and the print program run with the file as its one argument (a recording
// stand-in for lpr), missing or failing, a link planted under the file name, before or after the
// file was opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "gplinter.hpp"

namespace {

using gplinter::Live;

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A scratch directory as the working directory, with a recording print program in it.
struct Scratch {
    std::string dir, old;
    Scratch()
    {
        char cwd[4096];
        old = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
        char tmpl[] = "/tmp/gplprintXXXXXX";
        dir = ::mkdtemp(tmpl) != nullptr ? tmpl : "";
        if (!dir.empty() && ::chdir(dir.c_str()) != 0)
            dir.clear();
        std::ofstream s(dir + "/lpr");
        s << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" >> \"$(dirname \"$0\")/lpr.log\"\nexit ${LPR_STATUS:-0}\n";
        s.close();
        ::chmod((dir + "/lpr").c_str(), 0755);
    }
    ~Scratch()
    {
        if (::chdir(old.c_str()) != 0)
            return;
        if (!dir.empty())
            std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string log() const { return slurp(dir + "/lpr.log"); }
};

std::string account(uid_t uid)
{
    const passwd *pw = getpwuid(uid);
    return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

// Who prints: the login name, or the real user's account where there is no login (no terminal).
std::string login()
{
    const char *l = getlogin();
    return l != nullptr && l[0] != '\0' ? l : account(getuid());
}

TEST(GplPrint, FileNamesHeaderAndPage)
{
    const std::string png = xh::artifact("gpl_print_page.png");
    Scratch s;
    ASSERT_FALSE(s.dir.empty());
    Live x(4, 800, 500, "/opt/some/where/sigview");
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    const std::string pid = std::to_string(::getpid());
    GPL_print(w, nullptr, nullptr);
    const std::string first = "sigview." + pid + ".1.ps", second = "sigview." + pid + ".2.ps";
    ASSERT_TRUE(exists(first));
    GPL_print(w, "", "");
    EXPECT_TRUE(exists(second));
    GPL_print(w, "given.ps", nullptr);
    EXPECT_TRUE(exists("given.ps"));
    GPL_print(w, nullptr, nullptr);
    EXPECT_TRUE(exists("sigview." + pid + ".3.ps"));
    EXPECT_EQ(postscript_plot, 0);

    const std::string ps = slurp(first);
    EXPECT_EQ(xh::gs_errors(first), "");
    EXPECT_EQ(count_of(ps, "showpage"), 1);
    EXPECT_NE(ps.find("(VORN)"), std::string::npos);
    EXPECT_NE(ps.find("Filter: None, Amp: Auto1"), std::string::npos);
    // Title, file name, user, date; the user in the document's comments too, never "NULL".
    EXPECT_NE(ps.find("/opt/some/where/sigview " + first + " " + login() + " "), std::string::npos);
    EXPECT_EQ(ps.find("(null)"), std::string::npos);
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    EXPECT_NE(ps.find("%%Creator: " + std::string(u.nodename, strnlen(u.nodename, 32)) + ":" + account(geteuid()) +
                      " (" + login() + ")\n"),
              std::string::npos)
        << ps.substr(0, 300);
    EXPECT_EQ(ps.find("NULL"), std::string::npos);
    EXPECT_TRUE(xh::gs_png(first, png, 40));

    // The header follows the filter and the amplitude mode.
    gpl::set(w, GPL_FILTER_INDEX, 1, GPL_FILTER, 1, GPL_AMP_MODE, GPL_AMP_AGC);
    GPL_print(w, "filtered.ps", nullptr);
    const std::string label = w->context->filters[1].label;
    EXPECT_NE(slurp("filtered.ps").find("Filter: " + label + ", Amp: AGC"), std::string::npos);
}

TEST(GplPrint, AmplitudeWords)
{
    const char *words[] = {"Auto", "Fixed", "Auto", "Auto0", "Auto1", "AutoA", "AGC", "Auto"};
    for (int mode = 0; mode <= 7; ++mode)
        EXPECT_STREQ(gpl_amp_word(mode), words[mode]) << mode;
}

TEST(GplPrint, ProgramGetsTheFileAsItsOneArgument)
{
    Scratch s;
    ASSERT_FALSE(s.dir.empty());
    Live x(2, 600, 400, "printer");
    ASSERT_TRUE(x.live());
    GatherPlot *w = x.w;
    // A title with the characters PostScript strings escape.
    GPL_set(w, GPL_TITLE, "db(a)\\b)", 0);
    const std::string odd = "my plot; touch gotcha.ps";
    GPL_print(w, odd.c_str(), (s.dir + "/lpr").c_str());
    EXPECT_EQ(s.log(), "1\n" + odd + "\n");
    EXPECT_TRUE(exists(odd));
    EXPECT_FALSE(exists("gotcha.ps"));
    EXPECT_EQ(xh::gs_errors(odd), "");

    // The Print button runs "lpr" from the path.
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", (s.dir + ":" + path).c_str(), 1);
    gpl_ol_print_button_proc(w->widgets[GPL_ENTRY_PRINT].widget);
    const std::string generated = "printer." + std::to_string(::getpid()) + ".1.ps";
    EXPECT_EQ(s.log(), "1\n" + odd + "\n1\n" + generated + "\n");
    EXPECT_TRUE(exists(generated));

    // A page that could not be written is not printed (the name would print another page).
    testing::internal::CaptureStderr();
    GPL_print(w, "/dev/full", "lpr");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("PostScript file /dev/full is incomplete\n"),
              std::string::npos);
    EXPECT_EQ(s.log(), "1\n" + odd + "\n1\n" + generated + "\n");

    // A failing or missing program is a message; the file stays.
    ::setenv("LPR_STATUS", "3", 1);
    testing::internal::CaptureStderr();
    GPL_print(w, "fails.ps", "lpr");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GPL_print: lpr fails.ps ended with status 3.\n");
    ::unsetenv("LPR_STATUS");
    ::setenv("PATH", s.dir.c_str(), 1);
    ::unlink((s.dir + "/lpr").c_str());
    testing::internal::CaptureStderr();
    gpl_ol_print_button_proc(w->widgets[GPL_ENTRY_PRINT].widget);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GPL_print: Unable to run lpr: No such file or directory\n");
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_TRUE(exists("printer." + std::to_string(::getpid()) + ".2.ps"));
}

TEST(GplPrint, PlantedLinkIsNotFollowed)
{
    Scratch s;
    ASSERT_FALSE(s.dir.empty());
    Live x(2, 600, 400, "linked");
    ASSERT_TRUE(x.live());
    {
        std::ofstream t("target");
        t << "keep\n";
    }
    ASSERT_EQ(::symlink("target", "plot.ps"), 0);
    testing::internal::CaptureStderr();
    GPL_print(x.w, "plot.ps", nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("GPL_print: Unable to open plot.ps: ", 0), 0u);
    EXPECT_EQ(slurp("target"), "keep\n");
    // A directory that cannot be written: a message, the program goes on.
    testing::internal::CaptureStderr();
    GPL_print(x.w, "/proc/nowhere/plot.ps", nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to open /proc/nowhere/plot.ps"), std::string::npos);
    EXPECT_EQ(postscript_plot, 0);
}

// True while the thread tid is blocked opening a file whose name ends in name (the path
// argument of the call is an address of this process).
bool opening(pid_t tid, const std::string &name)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    unsigned long dirfd = 0, path = 0;
    if (!(in >> number >> std::hex >> dirfd >> path) || number != SYS_openat || path == 0)
        return false;
    const std::string p = reinterpret_cast<const char *>(path);
    return p.size() >= name.size() && p.compare(p.size() - name.size(), name.size(), name) == 0;
}

// The page goes through the descriptor that was opened, never through the name again: the name
// is swapped for a link to another file while the print waits in its open (a FIFO holds it
// there until a reader comes), and the whole page still arrives through the FIFO while the
// link's target stays as it was.
TEST(GplPrint, WritesThroughTheDescriptorItOpened)
{
    Scratch s;
    ASSERT_FALSE(s.dir.empty());
    Live x(2, 600, 400, "raced");
    ASSERT_TRUE(x.live());
    {
        std::ofstream t("target");
        t << "keep\n";
    }
    ASSERT_EQ(::mkfifo("plot.ps", 0644), 0);
    ASSERT_EQ(::link("plot.ps", "fifo"), 0);
    ASSERT_EQ(::symlink("target", "swap"), 0);
    const pid_t printer = static_cast<pid_t>(::syscall(SYS_gettid));
    std::string page;
    std::thread reader([&] {
        if (!xh::wait_until([&] { return opening(printer, "plot.ps"); }, 10))
            return;
        ::rename("swap", "plot.ps");
        const int fd = ::open("fifo", O_RDONLY);
        char buf[65536];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            page.append(buf, static_cast<size_t>(n));
        ::close(fd);
    });
    GPL_print(x.w, "plot.ps", nullptr);
    reader.join();
    EXPECT_EQ(slurp("target"), "keep\n");
    ASSERT_EQ(page.rfind("%!PS-Adobe-3.0\n", 0), 0u) << page.substr(0, 100);
    EXPECT_EQ(page.substr(page.size() - 6), "%%EOF\n");
    {
        std::ofstream out("received.ps", std::ios::binary);
        out << page;
    }
    EXPECT_EQ(xh::gs_errors("received.ps"), "");
}

// The redraw of a print goes to paper: the switch is on while the traces are fetched.
int g_seen_on = 0, g_seen_off = 0;
int recording_fetch(GatherPlot *w, int id, double t0, double twin, int npix, GplTraceInfo *a)
{
    if (npix > 0)
        ++(postscript_plot ? g_seen_on : g_seen_off);
    return gpltest::Fake::callback(w, id, t0, twin, npix, a);
}

TEST(GplPrint, SwitchOnlyDuringTheRedraw)
{
    Scratch s;
    ASSERT_FALSE(s.dir.empty());
    Live x(3, 700, 400, "switch");
    ASSERT_TRUE(x.live());
    GPL_set(x.w, GPL_GET_TRACE, &recording_fetch, 0);
    Plotink(x.w);
    const int off = g_seen_off;
    GPL_print(x.w, "switch.ps", nullptr);
    EXPECT_GT(g_seen_on, 0);
    EXPECT_EQ(g_seen_off, off);
    EXPECT_EQ(postscript_plot, 0);
}

} // namespace
