// GPL_set: the codes and their effects, the arguments every code takes, the window rules, list
// semantics and argument kinds (C varargs with literal doubles, the typed C++ calls), the trace
// list, the widget table's
// bound, colours, station mode, the trace height, the notify line, arrival additions and client
// messaging.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gpltest.hpp"
#include "hls.h"

namespace {

using gpltest::Fake;
using gpltest::item;
using gpltest::item_shown;
using gpltest::label;
using gpltest::Server;
using gpltest::Trace;

// The name handed to the base class matters to NotifyLine, which expects it as the first word of
// each line read from the pipe.
struct Widget : gpltest::Widget {
    Widget() : gpltest::Widget("setter") {}
};

// The cast is unchecked, so the argument must be a scrollbar such as time_scroll, uvar_scroll or
// sta_scroll; a menu or button would have its record read as the wrong type.
OlScrollbar *bar(Olwidget *t) { return static_cast<OlScrollbar *>(t->record); }

// Time and uvar windows never clamp: the full range grows, mirrored for a reversed window.
TEST(GplWindows, RangeGrowth)
{
    // w0 and ww are the start and signed width of the window, start and width those of the full
    // range before the call. A negative width means the values run downwards, so the end is always
    // start plus width.
    struct Case {
        double w0, ww, start, width;
        int check_start;
        double want_start, want_width;
    } cases[] = {
        {-10, 60, 0, 600, 1, -10, 610}, // the start grows, the end stays
        {580, 60, 0, 600, 1, 0, 640},   // the end grows
        {-10, 60, 0, 600, 0, 0, 600},   // code 36 checks the end only
        {-10, 700, 0, 600, 0, 0, 690},
        {10, 60, 0, 600, 1, 0, 600},    // inside: nothing
        {110, -20, 100, -100, 1, 110, -110}, // reversed: a start above the range
        {50, -80, 100, -100, 1, 100, -130},  // reversed: an end below it
        {50, -20, 100, -100, 1, 100, -100},
        {0, 0, 0, 600, 1, 0, 600},     // no width: the range keeps its direction
        {700, 0, 0, 600, 1, 0, 700},
        {50, 0, 100, -100, 1, 100, -100},
    };
    // Worked for the reversed case 50, -80: the window runs from 50 to -30 and the range from 100
    // to 0. The start lies inside, the end moves from 0 to -30, and the width becomes -30 - 100 =
    // -130.
    for (const Case &c : cases) {
        // gpl_grow_range changes the range in place through its pointers, so it gets copies and
        // the table keeps its inputs.
        double start = c.start, width = c.width;
        gpl_grow_range(c.w0, c.ww, &start, &width, c.check_start);
        EXPECT_EQ(start, c.want_start) << c.w0 << " " << c.ww;
        EXPECT_EQ(width, c.want_width) << c.w0 << " " << c.ww;
    }
}

// The steps share one widget and build on each other: the range grown by one code is the starting
// point of the next, so reordering them changes the expected numbers.
TEST(GplSet, TimeAndUvarWindowsThroughTheCodes)
{
    Widget x;
    ASSERT_NE(x.w, nullptr);
    GatherPlot *w = x.w;
    // Literal doubles through the real varargs.
    EXPECT_EQ(GPL_set(w, GPL_TIME_WINDOW, -100.0, 50.0, 0), 1);
    EXPECT_EQ(w->t0, -100.0);
    EXPECT_EQ(w->twin, 50.0);
    EXPECT_EQ(w->tmin, -100.0);
    // The window -100 to -50 starts before the range, so the range start moves to -100 while its
    // end stays at 600, which gives a width of 700.
    EXPECT_EQ(w->trange, 700.0);
    EXPECT_EQ(bar(w->time_scroll)->view_start, -100.0);
    EXPECT_EQ(bar(w->time_scroll)->view_end, -50.0);
    EXPECT_EQ(bar(w->time_scroll)->range_end, 600.0);
    // The window start is still -100, so a width of 900 ends at 800, past 600, and the range
    // becomes -100 to 800.
    EXPECT_EQ(GPL_set(w, GPL_TWIN, 900.0, 0), 1);
    EXPECT_EQ(w->trange, 900.0);
    // The range codes set the range as given and do not widen it to the current window: the bar
    // runs from 5 to 15 although the window is still -100 to 800.
    EXPECT_EQ(GPL_set(w, GPL_TMIN, 5.0, GPL_TRANGE, 10.0, 0), 1);
    EXPECT_EQ(bar(w->time_scroll)->range_start, 5.0);
    EXPECT_EQ(bar(w->time_scroll)->range_end, 15.0);
    // The reversed default uvar window grows its range upwards.
    EXPECT_EQ(GPL_set(w, GPL_UVAR0, 3.0, 0), 1);
    EXPECT_EQ(w->uvar0, 3.0);
    EXPECT_EQ(w->uvar_full0, 3.0);
    // 3 + (-4) = -1: the start has moved up to 3 and the end of the reversed range is untouched.
    EXPECT_EQ(w->uvar_fullwin, -4.0);
    EXPECT_EQ(GPL_set(w, GPL_UVAR_WINDOW, 10.0, 20.0, GPL_UVAR_FULL0, 0.0, GPL_UVAR_FULLWIN, 100.0, 0), 1);
    EXPECT_EQ(w->uvar0, 10.0);
    EXPECT_EQ(w->uvarwin, 20.0);
    EXPECT_EQ(bar(w->uvar_scroll)->range_end, 100.0);
    EXPECT_EQ(bar(w->uvar_scroll)->view_end, 30.0);
    // The typed C++ call takes ints where doubles are wanted.
    EXPECT_EQ(gpl::set(w, GPL_T0, 0, GPL_TWIN, 30), 1);
    // The 0 after GPL_T0 is taken as its value, not as the end of the list, and the typed call
    // needs no closing 0.
    EXPECT_EQ(w->t0, 0.0);
    EXPECT_EQ(w->twin, 30.0);
}

// Codes whose effect is a field of the widget: each with literal arguments through the real
// varargs, and the field read back.
int fake_arrival(int, double, double, int, int *count, GplArrival **arrivals)
{
    // Static, because the caller keeps using the pointer after the function has returned.
    static GplArrival one{};
    *count = 1;
    *arrivals = &one;
    return 1;
}
int fake_arrays(int, double, double, int, int *count, int **, double **, char ***, char ***, double **, double **,
                double **, double **, double **, double **)
{
    *count = 0;
    // Success with no arrivals: the count is set to 0 and the array pointers are left alone, so a
    // caller must not read them.
    return 1;
}
int fake_resize(GatherPlot *, int, int) { return 1; }
// Sets the count to 0 and returns that same 0, so both the result and the count say there are no
// stations.
int fake_station(int, int *n, char ***) { return *n = 0; }

// The rows run in order on one widget and their settings pile up; a row that needs a default must
// come before the rows that change it.
TEST(GplSet, CodesTable)
{
    Widget x;
    ASSERT_NE(x.w, nullptr);
    GatherPlot *w = x.w;
    // Each row holds its call as a lambda because C varargs convert nothing to the wanted type:
    // the literals must be written in a real call, a double as 50.0 and an int as 9, which a
    // column of one type could not carry.
    struct Row {
        const char *what;
        std::function<int()> set;
        std::function<bool()> check;
    };
    const Row rows[] = {
        {"3 get-trace", [&] { return GPL_set(w, 3, Fake::callback, 0); }, [&] { return w->get_trace == Fake::callback; }},
        {"4 resize", [&] { return GPL_set(w, 4, fake_resize, 0); }, [&] { return w->resize == fake_resize; }},
        {"5 arrays", [&] { return GPL_set(w, 5, fake_arrays, 0); }, [&] { return w->get_arrival_arrays == fake_arrays; }},
        {"8 station info", [&] { return GPL_set(w, 8, fake_station, 0); },
         [&] { return w->station_info == fake_station; }},
        {"84 get-arrival", [&] { return GPL_set(w, 84, fake_arrival, 0); },
         [&] { return w->get_arrival == fake_arrival; }},
        {"11 inherited", [&] { return GPL_set(w, 11, -7, 0); }, [&] { return w->inherit == -7; }},
        {"16-19 fractions", [&] { return GPL_set(w, 16, 0.25, 17, -1.0, 18, 0.9, 19, 0.5, 0); },
         [&] {
             // The fractions are bounded in pairs. -1.0 is raised to 0, 0.9 is cut to 0.75 because
             // fraction 0 already takes 0.25 of the whole, and 0.5 fits beside the 0 of fraction
             // 1.
             return w->fractions[0] == 0.25 && w->fractions[1] == 0.0 && w->fractions[2] == 0.75 &&
                    w->fractions[3] == 0.5;
         }},
        {"20-23 ints", [&] { return GPL_set(w, 20, 1, 21, 2, 22, 3, 23, 4, 0); },
         [&] { return w->ints[0] == 1 && w->ints[3] == 4; }},
        {"31 uvar flags", [&] { return GPL_set(w, 31, 0x80, 0); }, [&] { return w->uvar_flags == 0x80; }},
        {"32 uvar step", [&] { return GPL_set(w, 32, 50.0, 0); },
         [&] { return bar(w->uvar_scroll)->arrow_step == 50.0; }},
        {"46 fixed centre", [&] { return GPL_set(w, 46, -2.5, 0); }, [&] { return w->fixed_centre == -2.5; }},
        {"47 fixed amplitude", [&] { return GPL_set(w, 47, 8.0, 0); }, [&] { return w->fixed_amp == 8.0; }},
        {"57 gain", [&] { return GPL_set(w, 57, 1.2, 0); }, [&] { return w->gain == gpl_real(1.2); }},
        {"61 time flags", [&] { return GPL_set(w, 61, 10, 0); }, [&] { return w->time_flags == 10; }},
        {"62 time step", [&] { return GPL_set(w, 62, 5.0, 0); }, [&] { return bar(w->time_scroll)->arrow_step == 5.0; }},
        {"65, 66 stored", [&] { return GPL_set(w, 65, 9, 66, 8, 0); },
         [&] { return w->stored65 == 9 && w->stored66 == 8; }},
        {"89 notify", [&] { return GPL_set(w, 89, 17, 0); }, [&] { return w->notify_fd == 17; }},
        {"92 title", [&] { return GPL_set(w, 92, std::string(150, 'a').c_str(), 0); },
         [&] { return std::string(w->title) == std::string(127, 'a'); }},
        // Code 75 makes a window now (the derived-window tests).
        {"59, 69-72, 80, 82, 83, 86, 91 without flags or windows",
         [&] {
             // One list holds all these codes, so each has to consume its own arguments for the
             // next to be found. On this undrawn widget they must be accepted and leave no
             // magnifier and no new window.
             return GPL_set(w, 59, 1, 0.0, 10.0, 69, 1, 2.0, 1, 70, 1, "P", 1, 71, 1, 1, 72, 1, 1, 80, 0, 82, 1, 3.0, 1,
                            83, 1, 0.5, 1, 86, 1, 1, 91, 1, 1, 0);
         },
         [&] { return w->magnify == nullptr && w->nnewwin == 0; }},
    };
    // EXPECT rather than ASSERT, so one failing code is reported by its name and the rest are
    // still tried.
    for (const Row &r : rows) {
        EXPECT_EQ(r.set(), 1) << r.what;
        EXPECT_TRUE(r.check()) << r.what;
    }
    int n = 0;
    GplArrival *arr = nullptr;
    // Calls fake_arrival through the stored pointer, which shows that it survived the trip through
    // the varargs as a callable function, beyond the address comparison in its row.
    EXPECT_EQ(w->get_arrival(1, 0, 10, 100, &n, &arr), 1);
    EXPECT_EQ(n, 1);
}

// The attribute codes with their arguments as the widget's interface documents them: int,
// double, string, pointer, hls (three doubles), int list (ended by 0), string list (ended by a
// null pointer); code 29 takes a string list of items after a menu's kind.
const std::map<int, std::string> kDocumentedKinds = {
    {1, "i"},    {2, "i"},    {3, "p"},     {4, "p"},   {5, "p"},   {6, "p"},   {7, "p"},   {8, "p"},
    {9, "I"},    {10, "ii"},  {11, "i"},    {12, "d"},  {13, "d"},  {14, "d"},  {15, "d"},  {16, "d"},
    {17, "d"},   {18, "d"},   {19, "d"},    {20, "i"},  {21, "i"},  {22, "i"},  {23, "i"},  {24, "ii"},
    {25, "iH"},  {26, "iH"},  {27, "ii"},   {28, "i"},  {29, "ispM"}, {30, "s"}, {31, "i"},  {32, "d"},
    {33, "i"},   {34, "i"},   {35, "d"},    {36, "d"},  {37, "d"},  {38, "d"},  {39, "d"},  {40, "d"},
    {41, "d"},   {42, "d"},   {43, "dd"},   {44, "dd"}, {45, "i"},  {46, "d"},  {47, "d"},  {48, "d"},
    {49, "i"},   {50, "i"},   {51, "i"},    {52, "i"},  {53, "i"},  {54, "i"},  {55, "i"},  {56, "i"},
    {57, "d"},   {58, "i"},   {59, "idd"},  {61, "i"},  {62, "d"},  {63, "H"},  {64, "H"},  {65, "i"},
    {66, "i"},   {67, "H"},   {68, "H"},    {69, "idi"}, {70, "isi"}, {71, "ii"}, {72, "ii"}, {73, "idi"},
    {74, "S"},   {75, ""},    {76, "i"},    {77, "i"},  {78, "i"},  {79, "ii"}, {80, "i"},  {82, "idi"},
    {83, "idi"}, {84, "p"},   {85, "p"},    {86, "ii"}, {87, ""},   {88, "s"},  {89, "i"},  {91, "ii"},
    {92, "s"},
};

// The public list of the codes documents the same arguments.
TEST(GplSet, ThePublicListOfCodesGivesTheDocumentedArguments)
{
    // The map alone would hide a code listed twice, since the second entry overwrites the first;
    // the vector keeps the sequence as written so that duplicates and disorder can be seen.
    std::map<int, std::string> listed;
    std::vector<int> order;
// GPL_ATTRIBUTES expands this macro once for each of its entries, so the body runs as plain
// statements here. The check inside ties the symbolic name to the number beside it.
#define LISTED(name, code, kinds)                                                                                      \
    listed[code] = kinds;                                                                                              \
    order.push_back(code);                                                                                             \
    EXPECT_EQ(static_cast<int>(name), code) << #name;
    GPL_ATTRIBUTES(LISTED)
#undef LISTED
    EXPECT_EQ(listed, kDocumentedKinds);
    // is_sorted lets equal neighbours pass, so the size comparison after it is what rules out a
    // repeated code: two entries in the vector would be one in the map.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(order.size(), listed.size());
}

// Every code reads exactly its documented arguments: a code after them is read as a code.
TEST(GplSet, EveryCodeTakesItsDocumentedArguments)
{
    // The same widget serves all the codes in ascending order, so what one code sets is still in
    // force when the next is tried.
    Widget x;
    ASSERT_NE(x.w, nullptr);
    GatherPlot *w = x.w;
    const Window mine = XCreateSimpleWindow(x.dpy, DefaultRootWindow(x.dpy), 0, 0, 300, 200, 0, 0, 0);
    // The value differs for each code. With a fixed one, a code that swallowed the GPL_INHERIT
    // after it would still pass on the value left by the code before.
    int sentinel = 1000;
    for (const auto &[code, kinds] : kDocumentedKinds) {
        std::vector<GplArg> args = {gpl::arg(code)};
        // Tells the first int of a code from later ones. For code 69, with kinds idi, the
        // arguments come out as 0, 0.5, 1: the id is 0 and the last int is 1.
        int ints = 0;
        for (char k : kinds) {
            switch (k) {
            case 'i':
                // A window id for 1 and 2, a menu for 29's kind, arid and trace id 0 that no
                // arrival has, and values every other code accepts.
                args.push_back(gpl::arg(code == 1   ? static_cast<long>(mine)
                                        : code == 2 ? static_cast<long>(DefaultRootWindow(x.dpy))
                                        : code == 29 ? 2L
                                        : code == 52 ? 1L
                                        : code == 89 ? -1L
                                        : ints == 0 && code >= 69 ? 0L
                                                                  : 1L));
                ++ints;
                break;
            case 'd': args.push_back(gpl::arg(0.5)); break;
            case 'H':
                // One H stands for three separate doubles in the argument list, not for a single
                // packed colour.
                for (double v : {120.0, 0.5, 0.5})
                    args.push_back(gpl::arg(v));
                break;
            case 's': args.push_back(gpl::arg(code == 88 ? "gplkinds" : "Pn")); break;
            case 'p': args.push_back(gpl::arg(nullptr)); break;
            case 'I':
                // The closing 0 belongs to the id list; without it the GPL_INHERIT that follows
                // would be read as another id.
                for (int id : {4, 5, 6, 0})
                    args.push_back(gpl::arg(id));
                break;
            case 'S':
            case 'M':
                for (const char *item : {"Pg", "Sg"})
                    args.push_back(gpl::arg(item));
                // Ends the string list. The 0 that ends the attributes is a separate argument,
                // added below.
                args.push_back(gpl::arg(nullptr));
                break;
            }
        }
        ++sentinel;
        // If the code reads too few arguments, a leftover is taken for a code; if too many,
        // GPL_INHERIT itself is swallowed. Both keep the sentinel from being stored in the normal
        // way, and the return value and stderr are checked as well.
        for (const GplArg &a : {gpl::arg(GPL_INHERIT), gpl::arg(sentinel), gpl::arg(0)})
            args.push_back(a);
        testing::internal::CaptureStderr();
        EXPECT_EQ(GPL_set_args(w, args.data(), static_cast<int>(args.size())), 1) << "code " << code;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "code " << code;
        EXPECT_EQ(w->inherit, sentinel) << "code " << code;
    }
}

TEST(GplSet, ListSemantics)
{
    Widget x;
    ASSERT_NE(x.w, nullptr);
    GatherPlot *w = x.w;
    // Without a widget the call reports success, even for 60, which is refused for a live widget
    // just below.
    EXPECT_EQ(GPL_set(nullptr, 60, 0), 1);
    for (int code : {60, 81, 90, 93, -1, 1000}) {
        testing::internal::CaptureStderr();
        // The number of arguments of an unknown code cannot be known, so the list stops there:
        // GPL_T0 before it has taken effect, GPL_TWIN after it has not, and the window width keeps
        // its default of 60.
        EXPECT_EQ(GPL_set(w, GPL_T0, 5.0, code, GPL_TWIN, 10.0, 0), 0) << code;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "GPL_set: Unknown attribute " + std::to_string(code) + ".\n");
        EXPECT_EQ(w->t0, 5.0);
        EXPECT_EQ(w->twin, 60.0);
        // Put back so that the next round proves again that the code ahead of the unknown one was
        // carried out.
        w->t0 = 0;
    }
    // Typed calls: a double where an int is wanted stops the list.
    testing::internal::CaptureStderr();
    // An int is accepted for the double of GPL_GAIN, but 1.5 is not cut down to an int for
    // GPL_TRACE_AT. The gain stays at 2 because the second GPL_GAIN is never reached.
    EXPECT_EQ(gpl::set(w, GPL_GAIN, 2, GPL_TRACE_AT, 1.5, 2, GPL_GAIN, 3.0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GPL_set: Attribute 10 takes an int, not a double.\n");
    EXPECT_EQ(w->gain, 2.0);
    EXPECT_EQ(w->ntraces, 0);
    testing::internal::CaptureStderr();
    // Code 43 needs two doubles and the array ends after one; the count passed along is what lets
    // the call notice this instead of reading past the end.
    const GplArg cut[] = {gpl::arg(GPL_TIME_WINDOW), gpl::arg(1.0)};
    EXPECT_EQ(GPL_set_args(w, cut, 2), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GPL_set: Attribute 43 is missing arguments.\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(gpl::set(w, GPL_UVAR_NAME, 7), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GPL_set: Attribute 30 takes a data pointer, not an int.\n");
    // Both nullptr and a plain 0 pass as a null pointer in the typed call, whereas the 7 above is
    // refused. The 0 here is the value of GPL_KEY_PROC, not a terminator.
    EXPECT_EQ(gpl::set(w, GPL_GET_TRACE, nullptr, GPL_KEY_PROC, 0), 1);
    EXPECT_EQ(w->key_proc, nullptr);
}

TEST(GplSet, MouseModes)
{
    Widget x;
    ASSERT_NE(x.w, nullptr);
    GatherPlot *w = x.w;
    Olwidget *scale = w->widgets[GPL_ENTRY_SCALE].widget;
    // The menu items and labels take the first two letters of the name, so Distance gives Di.
    GPL_set(w, GPL_UVAR_NAME, "Distance", 0);
    EXPECT_EQ(item(scale, 3), "DiScroll");
    EXPECT_EQ(item(scale, 4), "DiZoomIn");
    EXPECT_EQ(item(scale, 5), "DiZoomOut");
    // Indexed by mode number; modes start at 1, so entry 0 is never read.
    const char *labels[] = {nullptr, "Mouse: TmS", "Mouse: TmZI", "Mouse: TmZO", "Mouse: DiS", "Mouse: DiZI",
                            "Mouse: DiZO", "Mouse: BS", "Mouse: BZI", "Mouse: BZO", "Mouse: MO"};
    for (int m = 1; m <= 10; ++m) {
        GPL_set(w, GPL_MOUSE_MODE, m, 0);
        EXPECT_EQ(w->mouse_mode, m);
        EXPECT_EQ(label(scale), labels[m]);
    }
    // 11 keeps the label and remembers the mode it replaced; 12 goes back once.
    GPL_set(w, GPL_MOUSE_MODE, 3, GPL_MOUSE_MODE, 11, 0);
    EXPECT_EQ(w->mouse_mode, 11);
    EXPECT_EQ(label(scale), "Mouse: TmZO");
    GPL_set(w, GPL_MOUSE_MODE, 12, 0);
    EXPECT_EQ(w->mouse_mode, 3);
    // The remembered mode was used up by the first 12, so a second one changes nothing.
    GPL_set(w, GPL_MOUSE_MODE, 12, 0);
    EXPECT_EQ(w->mouse_mode, 3);
    // 0 and 13 lie just outside the accepted modes and leave the current one in place.
    GPL_set(w, GPL_MOUSE_MODE, 0, GPL_MOUSE_MODE, 13, 0);
    EXPECT_EQ(w->mouse_mode, 3);
    GPL_set(w, GPL_UVAR_NAME, "X", GPL_MOUSE_MODE, 5, 0);
    // A name of one letter is padded in front to two characters, which keeps the items the same
    // length.
    EXPECT_EQ(item(scale, 3), " XScroll");
    EXPECT_EQ(label(scale), "Mouse:  XZI");
}

TEST(GplSet, ModesAndTheirLabels)
{
    Widget x;
    ASSERT_NE(x.w, nullptr);
    GatherPlot *w = x.w;
    Olwidget *amp = w->widgets[GPL_ENTRY_AMP].widget;
    const char *amp_labels[] = {nullptr, "Amp: FX", "Amp: A", "Amp: A0", "Amp: A1", "Amp: AA", "Amp: AGC"};
    for (int m = 1; m <= 6; ++m) {
        GPL_set(w, GPL_AMP_MODE, m, 0);
        EXPECT_EQ(label(amp), amp_labels[m]);
    }
    EXPECT_DOUBLE_EQ(w->agc_window, 6.0);
    // A mode past the last is ignored and the old one stays, unlike the uvar scaling further down,
    // which falls back to 0.
    GPL_set(w, GPL_AMP_MODE, 7, 0);
    EXPECT_EQ(w->amp_mode, 6);
    GPL_set(w, GPL_DISPLAY_MODE, 1, 0);
    EXPECT_EQ(label(w->widgets[GPL_ENTRY_MODE].widget), "Mode: GS");
    GPL_set(w, GPL_DISPLAY_MODE, 2, 0);
    EXPECT_EQ(w->display_mode, 1);
    Olwidget *mo = w->widgets[GPL_ENTRY_MOVEOUT].widget;
    GPL_set(w, GPL_MOVEOUT, 2, 0);
    EXPECT_EQ(label(mo), "Moveout: H");
    // Set by hand to values other than 0, so that the reset done by moveout 7 can be seen.
    w->slowness = 0.5f;
    w->line_time = 3;
    GPL_set(w, GPL_MOVEOUT, 7, 0);
    EXPECT_EQ(w->moveout, 7);
    EXPECT_EQ(label(mo), "Moveout: N");
    EXPECT_EQ(w->slowness, 0);
    EXPECT_EQ(w->line_time, 0);
    Olwidget *filter = w->widgets[GPL_ENTRY_FILTER].widget;
    GPL_set(w, GPL_FILTER_INDEX, 2, GPL_FILTER, 1, 0);
    // The index counts from 0 and the label from 1, so index 2 reads as 3.
    EXPECT_EQ(label(filter), "Filter: 3");
    GPL_set(w, GPL_FILTER_INDEX, 11, 0); // the count: refused
    EXPECT_EQ(w->filter_index, 2);
    // The filter is still on, so changing the index alone must refresh the label.
    GPL_set(w, GPL_FILTER_INDEX, 4, 0);
    EXPECT_EQ(label(filter), "Filter: 5");
    GPL_set(w, GPL_FILTER, 0, 0);
    EXPECT_EQ(w->filter_on, 0);
    EXPECT_EQ(label(filter), "Filter: N");
    // With no filters to choose from, switching on is refused and the flag stays 0. The count is
    // restored for the rest of the test.
    w->context->nfilters = 0;
    GPL_set(w, GPL_FILTER, 1, 0);
    EXPECT_EQ(w->filter_on, 0);
    w->context->nfilters = 11;
    GPL_set(w, GPL_CLIP, 1, 0);
    EXPECT_EQ(item(amp, 7), "Clip On");
    GPL_set(w, GPL_UVAR_SCALING, 2, 0);
    EXPECT_EQ(item(amp, 6), "Uvar Sqrt");
    GPL_set(w, GPL_UVAR_SCALING, 5, 0);
    EXPECT_EQ(w->uvar_scaling, 0);
    EXPECT_EQ(item(amp, 6), "Uvar Off");
    GPL_set(w, GPL_HEIGHT_FACTOR, -0.5, GPL_FLAG49, 1, GPL_FLAG50, 2, GPL_INHERIT, 42, 0);
    // The sign of the factor is dropped: -0.5 is stored as 0.5.
    EXPECT_DOUBLE_EQ(w->height_factor, 0.5);
    EXPECT_EQ(w->flag49, 1);
    EXPECT_EQ(w->flag50, 0);
    EXPECT_EQ(w->inherit, 42);
    // Placement fractions.
    GPL_set(w, GPL_PLACE_X, -0.5, GPL_PLACE_Y, 1.5, GPL_PLACE_WIDTH, 0.9, GPL_PLACE_HEIGHT, 0.3, 0);
    EXPECT_EQ(w->place[0], 0.0);
    // An offset is held to 0.99 at most, which leaves a hundredth of the parent for the size; the
    // height of 0.3 is therefore cut to 1 - 0.99 = 0.01. That difference is not exact in binary,
    // hence the tolerance.
    EXPECT_EQ(w->place[1], 0.99);
    EXPECT_EQ(w->place[2], 0.9);
    EXPECT_NEAR(w->place[3], 0.01, 1e-12);
    // Moving the offset also trims a width stored earlier: 0.9 no longer fits beside 0.7 and
    // becomes 0.3.
    GPL_set(w, GPL_PLACE_X, 0.7, 0);
    EXPECT_NEAR(w->place[2], 0.3, 1e-12);
}

TEST(GplSet, WidgetTable)
{
    Widget x;
    ASSERT_NE(x.w, nullptr);
    GatherPlot *w = x.w;
    GPL_set(w, GPL_ENTRY_SHOWN, GPL_ENTRY_MOVEOUT, 0, 0);
    EXPECT_EQ(w->widgets[GPL_ENTRY_MOVEOUT].shown, 0);
    // Hiding the moveout entry also hides item 9 of the scale menu, so the two have to be kept in
    // step.
    EXPECT_FALSE(item_shown(w->widgets[GPL_ENTRY_SCALE].widget, 9));
    // 99 and -1 are outside the table and are skipped without stopping the list.
    GPL_set(w, GPL_ENTRY_SHOWN, GPL_ENTRY_MOVEOUT, 1, GPL_ENTRY_SHOWN, 99, 1, GPL_ENTRY_SHOWN, -1, 1, 0);
    EXPECT_TRUE(item_shown(w->widgets[GPL_ENTRY_SCALE].widget, 9));
    GPL_set(w, GPL_ENTRIES_VISIBLE, 0, 0);
    EXPECT_EQ(gpltest::widget_shown(w->widgets[0].widget), 0);
    // The entry's own flag is kept while the controls as a whole are hidden, so which entries were
    // wanted is not lost.
    EXPECT_EQ(w->widgets[0].shown, 1);
    GPL_set(w, GPL_STA_AXIS, 2, 0);
    EXPECT_EQ(gpltest::widget_shown(w->trace_menu), 1);
    GPL_set(w, GPL_STA_LEFT, 1, 0);
    // GPL_STA_LEFT works on the single bit 0x40: 2 | 0x40 = 0x42, and clearing it gives back 2
    // with the other bits intact.
    EXPECT_EQ(w->sta_flags, 0x42);
    GPL_set(w, GPL_STA_LEFT, 0, 0);
    EXPECT_EQ(w->sta_flags, 2);
    // Entries appended up to 20; the 21st is refused.
    auto proc = [](Olwidget *, int) { return 0; };
    // The conversion to a function pointer must happen before the call; a lambda passed straight
    // into varargs would arrive as an object.
    OlMenuProc menu_proc = proc;
    // Kind 2 reads item strings up to a null pointer. The cast is needed because a bare 0 would be
    // passed as an int, which may be narrower than the pointer being read; the last 0 ends the
    // attributes.
    EXPECT_EQ(GPL_set(w, GPL_ADD_ENTRY, 2, "extra", menu_proc, "one", "two", (char *)0, 0), 1);
    Olwidget *extra = w->widgets[8].widget;
    EXPECT_EQ(label(extra), "extra");
    EXPECT_STREQ(extra->name, "extra");
    EXPECT_EQ(item(extra, 1), "two");
    // Kind 3 has its arguments read and is then ignored: the count stays at 9.
    EXPECT_EQ(GPL_set(w, GPL_ADD_ENTRY, 3, "ignored", nullptr, 0), 1);
    EXPECT_EQ(w->nwidgets, 9);
    // Eleven more entries take the count from 9 to 20. Kind 1 has no item list, so the 0 after the
    // null procedure ends the attributes.
    for (int i = 9; i < 20; ++i)
        EXPECT_EQ(GPL_set(w, GPL_ADD_ENTRY, 1, "b", nullptr, 0), 1);
    testing::internal::CaptureStderr();
    // A full table stops the list with an error, so GPL_TWIN is not applied and the width stays at
    // its default of 60.
    EXPECT_EQ(GPL_set(w, GPL_ADD_ENTRY, 1, "21st", nullptr, GPL_TWIN, 5.0, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GPL_set: The widget table holds 20 entries.\n");
    EXPECT_EQ(w->nwidgets, 20);
    EXPECT_EQ(w->twin, 60.0);
    GPL_set(w, GPL_PHASES, "PKP", "SKS", (char *)0, 0);
    EXPECT_EQ(item(w->phase_menu, 0), "PKP");
    EXPECT_EQ(item(w->phase_menu, 1), "SKS");
    // The new phases go in front of the items the menu already had.
    EXPECT_EQ(item(w->phase_menu, 2), "Pg");
}

TEST(GplSet, TraceList)
{
    Widget x;
    ASSERT_NE(x.w, nullptr);
    GatherPlot *w = x.w;
    // The first 0 ends the trace ids, the second the attributes. With no ids between, the call
    // empties the list.
    EXPECT_EQ(GPL_set(w, GPL_TRACE_LIST, 0, 0), 1);
    EXPECT_EQ(w->ntraces, 0);
    EXPECT_EQ(GPL_set(w, GPL_TRACE_LIST, 7, 8, 9, 0, 0), 1);
    ASSERT_EQ(w->ntraces, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(w->traces[i].id, 7 + i);
        EXPECT_EQ(w->traces[i].position, i);
        EXPECT_EQ(w->traces[i].selection, -1);
    }
    // Placing a trace at position 5 of an empty list makes six slots, of which 0 to 4 are fillers.
    EXPECT_EQ(GPL_set(w, GPL_TRACE_LIST, 0, GPL_TRACE_AT, 5, 0, 0), 1);
    ASSERT_EQ(w->ntraces, 6);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(w->traces[i].id, 0);
        // A filler has id 0 like a real trace 0 may have, so the position of -1 is what tells them
        // apart; a search by id alone would stop at slot 0.
        EXPECT_EQ(w->traces[i].position, -1) << i;
    }
    EXPECT_EQ(w->traces[5].position, 5);
    // The caller's trace 0 is slot 5, not a filler before it.
    Fake::get().traces[0] = Trace{};
    GPL_set(w, GPL_GET_TRACE, &Fake::callback, 0);
    GplTraceInfo a{};
    EXPECT_EQ(GPL_get_trace(w, 0, 0, 10, 0, 0, &a), 1);
    EXPECT_EQ(Fake::get().calls_of(0, false), 1);
    EXPECT_EQ(GPL_get_trace(w, 3, 0, 10, 0, 0, &a), 0);
    // A negative position is skipped and counts as success, while one too large to allocate fails;
    // in both cases the list of six is left as it was.
    EXPECT_EQ(GPL_set(w, GPL_TRACE_AT, -3, 1, 0), 1);
    EXPECT_EQ(w->ntraces, 6);
    testing::internal::CaptureStderr();
    EXPECT_EQ(GPL_set(w, GPL_TRACE_AT, 2000000, 1, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GPL_set: Unable to allocate single trace.\n");
    EXPECT_EQ(w->ntraces, 6);
}

TEST(GplSet, PanesAndColours)
{
    Widget x;
    ASSERT_NE(x.w, nullptr);
    GatherPlot *w = x.w;
    // These numbers name no pane that may be changed, so pane 0 remains shown although the code
    // asks to hide it.
    for (int pane : {-1, 0, 11, 99}) {
        GPL_set(w, GPL_PANE_SHOWN, pane, 0, GPL_PANE_FG, pane, 0.0, 0.5, 1.0, GPL_PANE_BG, pane, 0.0, 0.5, 1.0, 0);
    }
    EXPECT_EQ(w->panes[0].shown, 1);
    GPL_set(w, GPL_PANE_SHOWN, 5, 0, GPL_PANE_SHOWN, 7, 1, 0);
    EXPECT_EQ(w->panes[5].shown, 0);
    EXPECT_EQ(w->panes[7].shown, 1);
    // The three doubles are hue in degrees, lightness and saturation. Half lightness at full
    // saturation gives the pure colour, so 120 is green and 240 blue. For pane 2 the result is
    // also copied to trace_fg and trace_bg.
    GPL_set(w, GPL_PANE_FG, 2, 120.0, 0.5, 1.0, GPL_PANE_BG, 2, 240.0, 0.5, 1.0, 0);
    EXPECT_EQ(w->trace_fg, 0x00ff00UL);
    EXPECT_EQ(w->trace_bg, 0x0000ffUL);
    EXPECT_EQ(w->panes[2].foreground, 0x00ff00UL);
    GPL_set(w, GPL_PANE_FG, 3, 0.0, 0.5, 1.0, GPL_PANE_FG, 7, 0.0, 0.5, 1.0, 0);
    EXPECT_EQ(w->panes[3].foreground, 0xff0000UL);
    // Pane 7 does not take a foreground of its own and keeps the widget's.
    EXPECT_EQ(w->panes[7].foreground, w->fg);
    GatherPlotContext *c = w->context;
    // Arrival colours are stored in the context, not in the widget. The lightness of 1.0 for the
    // foreground gives white whatever the hue.
    GPL_set(w, GPL_ARRIVAL_BG, 60.0, 0.5, 1.0, GPL_ARRIVAL_FG, 0.0, 1.0, 0.0, GPL_SEL_ARRIVAL_BG, 120.0, 0.5, 1.0,
            GPL_SEL_ARRIVAL_FG, 240.0, 0.5, 1.0, 0);
    EXPECT_EQ(c->arrival_bg, 0xffff00UL);
    EXPECT_EQ(c->arrival_fg, 0xffffffUL);
    EXPECT_EQ(c->sel_arrival_bg, 0x00ff00UL);
    EXPECT_EQ(c->sel_arrival_fg, 0x0000ffUL);
}

TEST(GplSet, StationModeAndHeight)
{
    Widget x;
    ASSERT_NE(x.w, nullptr);
    GatherPlot *w = x.w;
    Fake &f = Fake::get();
    for (int id : {1, 2, 3, 4}) {
        f.traces[id].uvar = id == 4 ? 40 : id * 10;
        f.traces[id].segments = {gpltest::constant(0, 1, 10, 1)};
    }
    // A hidden trace's uvar does not count towards the spacing, which leaves 10, 20 and 40.
    f.traces[3].hidden = true;
    gpltest::use_fake(w, {1, 2, 3, 4});
    // Three uvars known (10, 20, 40): the mean spacing over the window, times the factor.
    GPL_set(w, GPL_UVAR_WINDOW, 0.0, 100.0, 0);
    // The three uvars span 30 over two gaps, so the mean gap is 15. Over a window of 100 that is
    // 0.15, and times the factor 0.9 the height is 0.135.
    EXPECT_NEAR(w->trace_height, 0.9 * 30 / 100 / 2, 1e-6);
    f.traces[1].uvar = f.traces[2].uvar = f.traces[4].uvar = 5;
    GPL_set(w, GPL_HEIGHT_FACTOR, 0.5, 0);
    // With all uvars equal the span would be 0 and the traces would have no height, so a span of 1
    // is used: 0.5 * 1 / 100 / 2 = 0.0025.
    EXPECT_NEAR(w->trace_height, 0.5 * 1.0 / 100 / 2, 1e-6);
    GPL_set(w, GPL_TRACE_LIST, 1, 0, 0);
    // One trace has no gap to measure, so its height is the factor itself.
    EXPECT_NEAR(w->trace_height, 0.5, 1e-6);
    gpltest::use_fake(w, {1, 2, 3, 4});
    GPL_set(w, GPL_STATION_MODE, 1, 0);
    EXPECT_EQ(w->station_mode, 1);
    EXPECT_EQ(w->uvar_flags, 0);
    EXPECT_EQ(w->sta_flags, 22);
    EXPECT_EQ(w->panes[4].shown, 0);
    EXPECT_EQ(w->panes[5].shown, 0);
    EXPECT_EQ(w->panes[6].shown, 1);
    EXPECT_EQ(w->panes[7].shown, 1);
    EXPECT_FALSE(item_shown(w->widgets[GPL_ENTRY_AMP].widget, 6));
    EXPECT_EQ(w->nsta, 4);
    EXPECT_EQ(w->sta0, 0);
    EXPECT_EQ(w->stawin, 4);
    // Rows are centred on whole numbers, so four rows 0 to 3 reach from -0.5 to 3.5. The half-row
    // offset keeps the first and last row whole.
    EXPECT_EQ(w->uvar0, -0.5);
    EXPECT_EQ(w->uvarwin, 4.0);
    // One row a station: the uvar of a trace is its display position.
    gpl_real u;
    ASSERT_EQ(gpl_get_uvar(w, 3, &u), 1);
    EXPECT_EQ(u, 3);
    EXPECT_NEAR(w->trace_height, 0.5 * 3 / 4.0 / 2, 1e-6); // three uvars known, 0 .. 3
    // The uvar codes do nothing in station mode; the station codes keep the rows.
    GPL_set(w, GPL_UVAR0, 50.0, GPL_UVAR_WINDOW, 1.0, 2.0, 0);
    EXPECT_EQ(w->uvar0, -0.5);
    // The station count is raised by hand to give the window codes more rows than there are
    // traces.
    w->nsta = 8;
    GPL_set(w, GPL_STA_WINDOW, 7, 5, 0);
    EXPECT_EQ(w->sta0, 7);
    // Of 8 rows only row 7 is left from the start asked for, so the 5 rows wanted are cut to 1,
    // and the uvar window follows as 6.5 to 7.5.
    EXPECT_EQ(w->stawin, 1);
    EXPECT_EQ(w->uvar0, 6.5);
    EXPECT_EQ(w->uvarwin, 1.0);
    EXPECT_EQ(bar(w->sta_scroll)->range_end, 8.0);
    w->nsta = 5;
    w->stawin = 10;
    GPL_set(w, GPL_STA0, 3, 0);
    // A window of 10 rows over 5 stations may start no later than 5 - 10 = -5, so the 3 asked for
    // is pulled back and the last station sits at the window's end.
    EXPECT_EQ(w->sta0, -5);
    GPL_set(w, GPL_STATION_MODE, 0, 0);
    EXPECT_EQ(w->station_mode, 0);
    // Leaving station mode does not bring back the axis flags it set.
    EXPECT_EQ(w->sta_flags, 22);
}

TEST(GplSet, NotifyLine)
{
    Widget x;
    ASSERT_NE(x.w, nullptr);
    GatherPlot *w = x.w;
    Fake::get().traces[1].segments = {gpltest::constant(0, 1, 10, 1)};
    gpltest::use_fake(w, {1});
    GPL_set(w, GPL_PARENT_WINDOW, static_cast<int>(DefaultRootWindow(x.dpy)), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Without this a missing notification would make the read wait forever instead of failing the
    // test.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    GPL_set(w, GPL_NOTIFY, fds[1], GPL_TIME_WINDOW, 1234.5, 30.25, 0);
    // The window does not change between the two drawings, yet each writes its line: notification
    // goes with drawing, not with a change of the window.
    Plotink(w);
    Plotink(w);
    char buf[256];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
              "setter timewindow 1234.50000 30.25000\nsetter timewindow 1234.50000 30.25000\n");
    // A reader gone: the program goes on and notification stops.
    close(fds[0]);
    // Writing to a pipe with no reader raises SIGPIPE, which ends a process by default, so
    // reaching the next check already shows that the widget handles it.
    testing::internal::CaptureStderr();
    Plotink(w);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "GPL_set: Notify descriptor " + std::to_string(fds[1]) + " closed, notification off.\n");
    EXPECT_EQ(w->notify_fd, -1);
    close(fds[1]);
    // A negative descriptor means off and is stored as -1, whatever its value.
    GPL_set(w, GPL_NOTIFY, -5, 0);
    EXPECT_EQ(w->notify_fd, -1);
}

// Code 73 asks the program for the new arrival's id, once the widget has drawn.
struct Edit {
    int calls = 0;
    // These start at -1 so that a 0 passed by the widget, as for del, differs from a field never
    // written.
    int traceid = 0, del = -1, add = -1, arid = -1;
    GplArrival rec{};
    int answer = 0;
};
// Global, because the callback has no argument through which a test could hand it its own record.
Edit g_edit;
int record_edit(GatherPlot *, int arid, int traceid, int del, int add, GplArrival *a)
{
    ++g_edit.calls;
    g_edit.arid = arid;
    g_edit.traceid = traceid;
    g_edit.del = del;
    g_edit.add = add;
    // Copied whole, so the checks made after GPL_set returns do not depend on how long the widget
    // keeps its record.
    g_edit.rec = *a;
    return g_edit.answer;
}
int g_changed_calls = 0;
double g_changed_time = 0, g_changed_extra = 0;
int record_changed(int, int, int, int add, int zero, double time, char *phase, char *label2, double extra1, double,
                   double, double, double, double ampper_v2)
{
    // A call with the expected arguments adds 1 and a wrong one adds 100, so comparing the count
    // with 1 checks the number of calls and their arguments together.
    g_changed_calls += add == 1 && zero == 0 && phase == nullptr && label2 == nullptr ? 1 : 100;
    g_changed_time = time;
    g_changed_extra = extra1 + ampper_v2;
    return 0;
}

TEST(GplSet, ArrivalAddition)
{
    Widget x;
    ASSERT_NE(x.w, nullptr);
    GatherPlot *w = x.w;
    Fake::get().traces[4].segments = {gpltest::constant(0, 1, 10, 1)};
    gpltest::use_fake(w, {4});
    GPL_set(w, GPL_ARRIVAL_EDIT, record_edit, GPL_PARENT_WINDOW, static_cast<int>(DefaultRootWindow(x.dpy)), 0);
    GPL_set(w, GPL_ARRIVAL_ADD, 4, 12.5, 1, 0);
    // GPL_ARRIVAL_ADD does nothing before the first drawing, even with a valid trace and the
    // notify argument set; Plotink has to come first.
    EXPECT_EQ(g_edit.calls, 0); // not drawn yet
    Plotink(w);
    GPL_set(w, GPL_ARRIVAL_ADD, 4, 12.5, 0, GPL_ARRIVAL_ADD, 9, 12.5, 1, 0);
    EXPECT_EQ(g_edit.calls, 0); // no notify; no such trace
    g_edit.answer = -1;
    GPL_set(w, GPL_ARRIVAL_ADD, 4, 12.5, 1, 0);
    ASSERT_EQ(g_edit.calls, 1);
    EXPECT_EQ(g_edit.traceid, 4);
    EXPECT_EQ(g_edit.add, 1);
    EXPECT_EQ(g_edit.del, 0);
    EXPECT_EQ(g_edit.rec.time, 12.5);
    EXPECT_EQ(g_edit.rec.id, 0);
    EXPECT_EQ(g_edit.rec.flag, 0);
    // The casts give all the values one type, which a braced list in a for loop needs.
    for (double v : {g_edit.rec.deltim, g_edit.rec.extra1, g_edit.rec.ampper_t1, g_edit.rec.ampper_t2,
                     static_cast<double>(g_edit.rec.extra2), static_cast<double>(g_edit.rec.ampper_v1),
                     static_cast<double>(g_edit.rec.ampper_v2), static_cast<double>(g_edit.rec.ampper_place)})
        EXPECT_EQ(v, GPL_UNSET);
    EXPECT_STREQ(g_edit.rec.phase, "");
    EXPECT_STREQ(g_edit.rec.label2, "");
    // With the edit callback removed the same code reports through record_changed instead. Unset
    // values arrive as GPL_UNSET, so the sum of two of them is twice that.
    GPL_set(w, GPL_ARRIVAL_EDIT, nullptr, GPL_ARRIVAL_CHANGED, record_changed, GPL_ARRIVAL_ADD, 4, 7.25, 1, 0);
    EXPECT_EQ(g_changed_calls, 1);
    EXPECT_EQ(g_changed_time, 7.25);
    EXPECT_EQ(g_changed_extra, 2 * GPL_UNSET);
}

TEST(GplSet, ClientMessaging)
{
    Widget x;
    ASSERT_NE(x.w, nullptr);
    GatherPlot *w = x.w;
    // The parent window comes first in the list, so the widget has a window to register by the
    // time GPL_XCOM is read.
    GPL_set(w, GPL_PARENT_WINDOW, static_cast<int>(DefaultRootWindow(x.dpy)), GPL_XCOM, 0);
    ASSERT_NE(w->xcom, nullptr);
    Xcom *first = w->xcom;
    GPL_set(w, GPL_XCOM_REGISTER, "gplpeer", 0);
    // A later registration reuses the existing connection rather than replacing it, so pointers to
    // it stay valid.
    EXPECT_EQ(w->xcom, first);
    EXPECT_EQ(xcom_lookup(x.dpy, "gplpeer"), static_cast<long>(w->window));
}

// An adopted window gets the widget's events, background and GCs; freeing the widget destroys it.
TEST(GplSet, AdoptedWindow)
{
    Widget x;
    ASSERT_NE(x.w, nullptr);
    GatherPlot *w = x.w;
    const Window mine = XCreateSimpleWindow(w->display, DefaultRootWindow(w->display), 0, 0, 300, 200, 0, 0, 0);
    // The code takes an int while Window is an unsigned long. The cast loses nothing because X
    // resource ids leave their top three bits clear.
    GPL_set(w, GPL_WINDOW, static_cast<int>(mine), 0);
    EXPECT_EQ(w->window, mine);
    EXPECT_EQ(w->parent_window, 0UL);
    // The size is taken from the window itself, 300 by 200, and not from any placement set
    // earlier.
    EXPECT_EQ(w->panes[GPL_PANE_WINDOW].width, 300);
    EXPECT_EQ(w->panes[GPL_PANE_WINDOW].height, 200);
    XWindowAttributes at;
    XGetWindowAttributes(w->display, mine, &at);
    // your_event_mask holds the events chosen by this connection. The window was created with
    // none, so these bits come from the adoption.
    EXPECT_NE(at.your_event_mask & ExposureMask, 0);
    EXPECT_NE(at.your_event_mask & KeyPressMask, 0);
    EXPECT_NE(w->text_gc, nullptr);
    EXPECT_NE(w->moveout_gc, nullptr);
    // The controls and scrollbars must move to the new window too, or they would go on drawing and
    // taking input elsewhere.
    EXPECT_EQ(w->widgets[0].widget->window, mine);
    EXPECT_EQ(w->time_scroll->window, mine);
}

} // namespace
