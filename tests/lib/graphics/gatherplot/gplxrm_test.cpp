// X resources: the files under a temporary HOME, a local rc file and the command line in their
// order of precedence, argv compaction, each source read once, and what a widget takes from
// them: colours, the time window width, filters and phases, with bad values reported.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "gpltest.hpp"
#include "testutil.hpp"

namespace {

using gpltest::item;
using gpltest::label;
using gpltest::Server;

// A temporary HOME and working directory for one test process.
struct Home {
    // Two separate directories let .morvanerc exist in both at once with different contents; the
    // file name is the same, so the directory alone tells the home copy from the local one.
    vorn_test::TempDir home, work;
    Home()
    {
        ::setenv("HOME", home.path.c_str(), 1);
        // The local rc file is written under work, so the working directory must be there before
        // it is looked up. ASSERT_EQ cannot be used in a constructor, so a failed chdir is
        // recorded and the test carries on.
        EXPECT_EQ(::chdir(work.path.c_str()), 0);
    }
    void xdefaults(const std::string &text) const { vorn_test::write_file(home / ".Xdefaults", text); }
    void home_rc(const std::string &text) const { vorn_test::write_file(home / ".morvanerc", text); }
    void local_rc(const std::string &text) const { vorn_test::write_file(work / ".morvanerc", text); }
};

// argv as a program gets it, with room for the terminating null.
struct Args {
    // Owns the characters that argv points into. Growing this vector, or copying an Args, would
    // leave argv pointing at strings of another object or at freed ones.
    std::vector<std::string> words;
    std::vector<char *> argv;
    int argc;
    explicit Args(std::vector<std::string> w) : words(std::move(w))
    {
        for (std::string &s : words)
            argv.push_back(s.data());
        // The null is not counted in argc: for one word argv has two entries and argc is 1.
        argv.push_back(nullptr);
        argc = static_cast<int>(words.size());
    }
    // Reads argc and argv as the call under test left them; words keeps its original order and
    // would not show what was removed.
    std::vector<std::string> left() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < argc; ++i)
            out.emplace_back(argv[static_cast<size_t>(i)]);
        return out;
    }
};

TEST(GplXrm, Precedence)
{
    // Comes before the server and the widget so that HOME and the working directory are set when
    // they are created, and so that the directories outlive them.
    Home h;
    // The width is set in all four sources (100, 200, 250, then 300 on the command line), so the
    // final value names the winner. The labels test the steps below: filter2 sets the home rc
    // against .Xdefaults, filter3 the local rc against .Xdefaults, and filter4 stands in the home
    // rc alone.
    h.xdefaults("sigview.traceWindow.twin: 100\nsigview.filter1.label: from xdefaults\n"
                "sigview.filter2.label: xd2\nsigview.filter3.label: xd3\n");
    h.home_rc("sigview.traceWindow.twin: 200\nsigview.filter2.label: home rc\nsigview.filter4.label: hr4\n");
    h.local_rc("sigview.traceWindow.twin: 250\nsigview.filter3.label: local rc\n");
    Server x;
    ASSERT_TRUE(x.ok());
    GatherPlot *w = x.create("sigview");
    ASSERT_NE(w, nullptr);
    Args a({"sigview", "db.wfdisc", "-tw", "300", "-r", "now"});
    GPL_get_Xdefaults(w, ".morvanerc", &a.argc, a.argv.data());
    EXPECT_EQ(a.left(), (std::vector<std::string>{"sigview", "db.wfdisc", "-r", "now"}));
    // Six words less the pair "-tw 300" leave four, so the terminating null has to move down to
    // index 4.
    EXPECT_EQ(a.argv[4], nullptr);
    GPL_apply_Xdefaults(w);
    EXPECT_EQ(w->twin, 300.0);
    // Resource names count filters from 1 and the table from 0: filter1 is f[0].
    const GplFilter *f = w->context->filters;
    EXPECT_STREQ(f[0].label, "from xdefaults");
    EXPECT_STREQ(f[1].label, "home rc");
    EXPECT_STREQ(f[2].label, "local rc");
    EXPECT_STREQ(f[3].label, "hr4");
    // The menu sits one place further on than the table, so item 3 shows f[2].
    EXPECT_EQ(item(w->widgets[GPL_ENTRY_FILTER].widget, 3), "local rc");
    // A second call reads nothing again: the files changed since do not count.
    h.local_rc("sigview.traceWindow.twin: 5\n");
    Args b({"sigview", "-tw", "7"});
    GPL_get_Xdefaults(w, ".morvanerc", &b.argc, b.argv.data());
    // The command line counts as a source already read too, so "-tw 7" is neither applied nor
    // removed and all three words stay.
    EXPECT_EQ(b.argc, 3);
    // A value no source holds, so that the 300 below proves the second apply wrote it afresh.
    w->twin = 1;
    GPL_apply_Xdefaults(w);
    EXPECT_EQ(w->twin, 300.0);
    GPL_free(w);
}

TEST(GplXrm, FilesWithoutCommandLine)
{
    Home h;
    h.xdefaults("viewer.traceWindow.twin: 100\n");
    h.local_rc("viewer.traceWindow.twin: 250\n");
    Server x;
    ASSERT_TRUE(x.ok());
    GatherPlot *w = x.create("viewer");
    ASSERT_NE(w, nullptr);
    // Not built yet: nothing applies.
    GPL_apply_Xdefaults(w);
    EXPECT_EQ(w->twin, 60.0);
    Args a({"viewer"});
    // With no rc name given, the 250 in the local .morvanerc stays unread and the 100 of
    // .Xdefaults applies.
    GPL_get_Xdefaults(w, nullptr, &a.argc, a.argv.data());
    GPL_apply_Xdefaults(w);
    EXPECT_EQ(w->twin, 100.0);
    // The rc file named later is read then, and wins over .Xdefaults.
    GPL_get_Xdefaults(w, ".morvanerc", &a.argc, a.argv.data());
    GPL_apply_Xdefaults(w);
    EXPECT_EQ(w->twin, 250.0);
    GPL_get_Xdefaults(nullptr, nullptr, nullptr, nullptr);
    GPL_apply_Xdefaults(nullptr);
    GPL_free(w);
}

TEST(GplXrm, CommandLineOptions)
{
    Home h;
    Server x;
    ASSERT_TRUE(x.ok());
    GatherPlot *w = x.create("sv");
    ASSERT_NE(w, nullptr);
    // Holds both geometry forms, a colour by name and one as three numbers, and then words that
    // merely resemble options; "-tw" comes last so that it has no value to take.
    Args a({"sv", "=800x600+10+20", "#+5+5", "-iconic", "-fg", "red", "-bg", "0 0.5 0", "-fga", "blue", "-bga", "white",
            "-fgsa", "black", "-bgsa", "yellow", "=notageometry", "#db", "-t", "-ge", "-tw"});
    GPL_get_Xdefaults(w, nullptr, &a.argc, a.argv.data());
    // Only whole option names; "=" and "#" words only as geometries; an option without its value
    // stays the program's.
    EXPECT_EQ(a.left(), (std::vector<std::string>{"sv", "=notageometry", "#db", "-t", "-ge", "-tw"}));
    testing::internal::CaptureStdout();
    GPL_apply_Xdefaults(w);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "GPL_apply_Xdefaults: Setting arrival foreground to 240.00 0.50 1.00\n");
    EXPECT_EQ(w->trace_fg, 0xff0000UL);
    // "0 0.5 0" is hue, lightness and saturation: no saturation gives a grey, and 0.5 * 255 =
    // 127.5 is cut to 127, or 0x7f. Blue is reported above in the same order, as 240, 0.5 and 1.
    EXPECT_EQ(w->trace_bg, 0x7f7f7fUL);
    EXPECT_EQ(w->context->arrival_fg, 0x0000ffUL);
    EXPECT_EQ(w->context->arrival_bg, 0xffffffUL);
    EXPECT_EQ(w->context->sel_arrival_fg, 0x000000UL);
    EXPECT_EQ(w->context->sel_arrival_bg, 0xffff00UL);
    GPL_free(w);
}

TEST(GplXrm, BadValuesAreReportedAndSkipped)
{
    Home h;
    h.xdefaults("bad.foreground: nosuchcolour\nbad.background: \nbad.arrival.foreground: nocolour1\n"
                "bad.arrival.background: nocolour2\nbad.selArrival.foreground: nocolour3\n"
                "bad.selArrival.background: nocolour4\nbad.traceWindow.twin: abc\n"
                "bad.filter2.lcoOrder: 80\nbad.filter2.ucoOrder: 80\nbad.filter3.lcoFreq: -1\n"
                "bad.filter4.tpad: nan\nbad.filter5.tpad: abc\n");
    Server x;
    ASSERT_TRUE(x.ok());
    GatherPlot *w = x.create("bad");
    ASSERT_NE(w, nullptr);
    // Taken before the resources are applied, to show below that a colour that cannot be read
    // leaves the old one in place.
    const unsigned long fg = w->trace_fg, afg = w->context->arrival_fg;
    Args a({"bad"});
    GPL_get_Xdefaults(w, nullptr, &a.argc, a.argv.data());
    // Both streams are captured because colour complaints go to stdout and rejected numbers to
    // stderr.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    GPL_apply_Xdefaults(w);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "GPL_apply_Xdefaults: Cannot grok foreground 'nosuchcolour'\n"
              "GPL_apply_Xdefaults: Cannot grok background ''\n"
              "GPL_apply_Xdefaults: Cannot grok arrival foreground 'nocolour1'\n"
              "GPL_apply_Xdefaults: Cannot grok arrival background 'nocolour2'\n"
              "GPL_apply_Xdefaults: Cannot grok selected arr. foreground 'nocolour3'\n"
              "GPL_apply_Xdefaults: Cannot grok selected arr. background 'nocolour4'\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "GPL_apply_Xdefaults: traceWindow.twin 'abc' ignored.\n"
              "GPL_apply_Xdefaults: filter2.ucoOrder '80' ignored.\n"
              "GPL_apply_Xdefaults: filter3.lcoFreq '-1' ignored.\n"
              "GPL_apply_Xdefaults: filter4.tpad 'nan' ignored.\n");
    EXPECT_EQ(w->trace_fg, fg);
    EXPECT_EQ(w->context->arrival_fg, afg);
    EXPECT_EQ(w->twin, 60.0);
    const GplFilter *f = w->context->filters;
    // 80 low-cut poles fit beside the 5 upper-cut ones; 80 more would not.
    EXPECT_EQ(f[1].lcoOrder, 80.0f);
    // A rejected value leaves the field as it was, here order 5, while the lcoOrder of the same
    // filter is still taken: each field is judged on its own.
    EXPECT_EQ(f[1].ucoOrder, 5.0f);
    EXPECT_EQ(f[2].lcoFreq, 0.0f);
    EXPECT_EQ(f[3].tpad, 12.0);
    EXPECT_EQ(f[4].tpad, 0.0); // a text that is no number is 0
    GPL_free(w);
}

TEST(GplXrm, FiltersAndPhases)
{
    Home h;
    h.xdefaults("Sigview.Filter1.StartTpad: 10\n" // by class
                "sigview.filter3.label: 0.3 LP\n"
                "sigview.filter4.label: a label that is far longer than thirty-one characters\n"
                "sigview.filter5.lcoFreq: 0.05\nsigview.filter5.lcoOrder: 2.6\nsigview.filter5.ucoFreq: 1.5\n"
                "sigview.filter5.ucoOrder: 3\nsigview.filter5.tpad: 40\n"
                "sigview.phase7.name: PcP\nsigview.phase1.name: Pdiff\n");
    Server x;
    ASSERT_TRUE(x.ok());
    GatherPlot *w = x.create("sigview");
    ASSERT_NE(w, nullptr);
    // Created before the resources are applied, so its filter menu already carries the old labels.
    GatherPlot *other = x.create("other");
    ASSERT_NE(other, nullptr);
    Args a({"sigview"});
    GPL_get_Xdefaults(w, nullptr, &a.argc, a.argv.data());
    GPL_apply_Xdefaults(w);
    const GplFilter *f = w->context->filters;
    EXPECT_EQ(f[0].startTpad, 10.0);
    // Setting startTpad alone leaves the other fields of the filter, such as this tpad, at their
    // former values.
    EXPECT_EQ(f[0].tpad, 350.0);
    Olwidget *menu = w->widgets[GPL_ENTRY_FILTER].widget;
    EXPECT_EQ(item(menu, 3), "0.3 LP");
    EXPECT_STREQ(f[2].label, "0.3 LP");
    // The text is cut to 31 characters, which with the terminating null fill 32 bytes.
    EXPECT_EQ(std::string(f[3].label), "a label that is far longer than");
    EXPECT_EQ(f[4].lcoFreq, 0.05f);
    // The order is stored with its fraction; rounding, 2.6 to 3, is left to gpl_filter_seg.
    EXPECT_EQ(f[4].lcoOrder, 2.6f);
    EXPECT_EQ(f[4].ucoFreq, 1.5f);
    EXPECT_EQ(f[4].tpad, 40.0);
    // The table is the process's; the other widget's menu keeps its labels.
    EXPECT_STREQ(other->context->filters[2].label, "0.3 LP");
    EXPECT_EQ(item(other->widgets[GPL_ENTRY_FILTER].widget, 3), "0.5 LP");
    // Unlike the filter menu, this one has no offset: phase1 is item 0 and phase7 item 6, while
    // item 5, named in no resource, keeps its text.
    EXPECT_EQ(item(w->phase_menu, 0), "Pdiff");
    EXPECT_EQ(item(w->phase_menu, 5), "Lg");
    EXPECT_EQ(item(w->phase_menu, 6), "PcP");
    GPL_free(other);
    GPL_free(w);
}

} // namespace
