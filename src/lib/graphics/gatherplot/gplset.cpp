// GPL_set: reading each code's arguments by its row of GPL_ATTRIBUTES (gpl.h), and the one table
// that gives every code the member it stores or the handler that acts on it.
#include <X11/Xutil.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "gpl_internal.h"
#include "hls.h"

namespace {

// The public list of the codes with the argument kinds of each (gpl.h).
struct Listed {
    int code;
    const char *kinds;
};
constexpr Listed kListed[] = {
#define GPL_LISTED(name, code, kinds) {code, kinds},
    GPL_ATTRIBUTES(GPL_LISTED)
#undef GPL_LISTED
};
// The last listed code plus one, so the list must end with its largest code. A larger code placed
// earlier would index past the array below, which a constant expression refuses to compile.
constexpr int kCodes = kListed[std::size(kListed) - 1].code + 1;

// The kinds by code; null: no such code.
constexpr auto kKindsByCode = [] {
    // Value-initialised, so that numbers the list skips stay null and run() reports them as
    // unknown.
    std::array<const char *, kCodes> kinds{};
    for (const Listed &l : kListed)
        kinds[static_cast<size_t>(l.code)] = l.kinds;
    return kinds;
}();

constexpr const char *code_kinds(int code)
{
    return code < 0 || code >= kCodes ? nullptr : kKindsByCode[static_cast<size_t>(code)];
}

const char *kind_name(int kind)
{
    return kind == GPL_ARG_INT ? "an int" : kind == GPL_ARG_DOUBLE ? "a double" : "a pointer";
}

// Arguments from C varargs, read as the kinds say.
struct VaSource {
    // Held by pointer, so that each read moves on the very list that GPL_set started and later
    // ends.
    va_list *ap;
    // Varargs carry no types and no count, so nothing can be checked here and these readers cannot
    // fail. The caller must pass exactly the types the kinds ask for and end the list with a code
    // of 0.
    bool next_code(int *code)
    {
        *code = va_arg(*ap, int);
        return true;
    }
    // Read as an int and widened to long, the type GplArgs keeps. A caller that passes a long
    // breaks the varargs contract.
    bool next_int(int, long *v)
    {
        *v = va_arg(*ap, int);
        return true;
    }
    // A float argument arrives as a double by the default promotions, but an integer constant such
    // as 0 does not: it has to be written 0.0.
    bool next_double(int, double *v)
    {
        *v = va_arg(*ap, double);
        return true;
    }
    bool next_pointer(int, const void **v)
    {
        *v = va_arg(*ap, const void *);
        return true;
    }
    bool next_function(int, void (**v)(void))
    {
        *v = va_arg(*ap, void (*)(void));
        return true;
    }
};

// Tagged arguments, converted to the kind the code takes.
struct ArgSource {
    // Borrowed from the caller; string pointers taken from it go on to the handlers without a
    // copy.
    const GplArg *args;
    int n;
    int at = 0;
    // Hands out the next argument and steps past it, or complains and returns null when the array
    // ends in the middle of an attribute.
    const GplArg *take(int code)
    {
        if (at >= n) {
            std::fprintf(stderr, "GPL_set: Attribute %d is missing arguments.\n", code);
            return nullptr;
        }
        return &args[at++];
    }
    static bool wrong(int code, const char *want, const GplArg *a)
    {
        std::fprintf(stderr, "GPL_set: Attribute %d takes %s, not %s.\n", code, want, kind_name(a->kind));
        return false;
    }
    // The end of the array counts as the closing code 0, so a tagged list needs no terminator.
    // Running out while an attribute is still being read is an error instead, raised by take().
    bool next_code(int *code)
    {
        if (at >= n) {
            *code = 0;
            return true;
        }
        const GplArg *a = &args[at++];
        if (a->kind != GPL_ARG_INT)
            return wrong(0, "an int code", a);
        *code = static_cast<int>(a->i);
        return true;
    }
    bool next_int(int code, long *v)
    {
        const GplArg *a = take(code);
        if (a == nullptr)
            return false;
        if (a->kind != GPL_ARG_INT)
            return wrong(code, "an int", a);
        *v = a->i;
        return true;
    }
    // An int is accepted where a double is due, which varargs cannot offer. The reverse is refused
    // by next_int(), since it could lose a fraction.
    bool next_double(int code, double *v)
    {
        const GplArg *a = take(code);
        if (a == nullptr)
            return false;
        if (a->kind == GPL_ARG_DOUBLE)
            *v = a->d;
        else if (a->kind == GPL_ARG_INT)
            *v = static_cast<double>(a->i);
        else
            return wrong(code, "a double", a);
        return true;
    }
    // An int 0 stands for a null pointer. A tagged pointer whose f is set holds a function and is
    // refused as data.
    bool next_pointer(int code, const void **v)
    {
        const GplArg *a = take(code);
        if (a == nullptr)
            return false;
        if (a->kind == GPL_ARG_INT && a->i == 0)
            *v = nullptr;
        else if (a->kind == GPL_ARG_POINTER && a->f == nullptr)
            *v = a->p;
        else
            return wrong(code, "a data pointer", a);
        return true;
    }
    // The mirror of next_pointer(): a data pointer is refused unless it is null, and both an int 0
    // and an empty pointer argument mean no function.
    bool next_function(int code, void (**v)(void))
    {
        const GplArg *a = take(code);
        if (a == nullptr)
            return false;
        if ((a->kind == GPL_ARG_INT && a->i == 0) || (a->kind == GPL_ARG_POINTER && a->f == nullptr && a->p == nullptr))
            *v = nullptr;
        else if (a->kind == GPL_ARG_POINTER && a->f != nullptr)
            *v = a->f;
        else
            return wrong(code, "a function", a);
        return true;
    }
};

// A run of strings ended by a null pointer.
template <class Source> bool read_strings(Source &src, int code, std::vector<const char *> &strings)
{
    for (;;) {
        const void *p;
        if (!src.next_pointer(code, &p))
            return false;
        if (p == nullptr)
            return true;
        // The pointer is kept, not the text, so the caller's strings must last until the handler
        // has run.
        strings.push_back(static_cast<const char *>(p));
    }
}

// Reads the arguments of one code into a, the lists into the two vectors.
template <class Source>
bool read_args(Source &src, int code, const char *k, GplArgs &a, std::vector<long> &ints,
               std::vector<const char *> &strings)
{
    // Running places in a.i and a.d. The handlers' side works out the same places with slot(), so
    // the two must count alike: an 'i' takes one int, a 'd' one double, an 'H' three doubles.
    int ni = 0, nd = 0;
    for (const char *c = k; *c != '\0'; ++c) {
        switch (*c) {
        case 'i':
            if (!src.next_int(code, &a.i[ni++]))
                return false;
            break;
        case 'd':
            if (!src.next_double(code, &a.d[nd++]))
                return false;
            break;
        case 'H':
            for (int j = 0; j < 3; ++j)
                if (!src.next_double(code, &a.d[nd++]))
                    return false;
            break;
        case 's': {
            const void *p;
            if (!src.next_pointer(code, &p))
                return false;
            a.s = static_cast<const char *>(p);
            break;
        }
        case 'p':
            if (!src.next_function(code, &a.f))
                return false;
            break;
        // Zero ends the list, so an id of 0 cannot be given in an int list; a single trace with
        // that id has to go through trace_at().
        case 'I':
            for (;;) {
                long v;
                if (!src.next_int(code, &v))
                    return false;
                if (v == 0)
                    break;
                ints.push_back(v);
            }
            break;
        case 'S':
            if (!read_strings(src, code, strings))
                return false;
            break;
        case 'M': // the items of a menu; a button has none
            // The widget kind has already been read into a.i[0], which holds as long as an 'i'
            // stands before the 'M' in the kinds, as it does for add_entry().
            if (a.i[0] == GPL_WIDGET_MENU && !read_strings(src, code, strings))
                return false;
            break;
        }
    }
    // The list pointers are taken after all reading is done, because push_back may move the
    // storage. The vectors belong to run() and outlive the handler's call.
    a.ilist = ints.data();
    a.nilist = static_cast<int>(ints.size());
    a.slist = strings.data();
    a.nslist = static_cast<int>(strings.size());
    return true;
}

// Applies the attributes one at a time as they are read. The result is 1 at the closing 0, and 0
// at the first unreadable, unknown or refused one; what came before it stays applied and the rest
// is not looked at.
template <class Source> int run(GatherPlot *w, Source &src)
{
    for (;;) {
        int code;
        if (!src.next_code(&code))
            return 0;
        if (code == 0)
            return 1;
        const char *k = code_kinds(code);
        if (k == nullptr) {
            std::fprintf(stderr, "GPL_set: Unknown attribute %d.\n", code);
            return 0;
        }
        // Fresh for each code, so that a short list cannot pick up values or strings left by the
        // attribute before it.
        GplArgs a{};
        std::vector<long> ints;
        std::vector<const char *> strings;
        if (!read_args(src, code, k, a, ints, strings))
            return 0;
        if (gpl_apply(w, code, a) == 0)
            return 0;
    }
}

} // namespace

// Returns 1 when the whole list was applied and 0 when it stopped early. A null widget counts as
// success and its arguments are not read.
extern "C" int GPL_set(GatherPlot *w, ...)
{
    if (w == nullptr)
        return 1;
    va_list ap;
    va_start(ap, w);
    VaSource src{&ap};
    const int r = run(w, src);
    va_end(ap);
    return r;
}

// The same run as GPL_set, but with arguments whose tags are checked and converted by ArgSource.
extern "C" int GPL_set_args(GatherPlot *w, const GplArg *args, int n)
{
    if (w == nullptr)
        return 1;
    // A negative count is taken as an empty list, which succeeds without doing anything.
    ArgSource src{args, n < 0 ? 0 : n};
    return run(w, src);
}

// ---- shared helpers ----

void gpl_menu_item_text(Olwidget *menu, int index, const char *text)
{
    if (menu == nullptr || menu->kind != OL_MENU)
        return;
    const auto *m = static_cast<OlMenu *>(menu->record);
    // The item's visibility is noted before its text is set and put back afterwards, so that
    // relabelling a hidden item does not bring it into view. The uvar item hidden by
    // station_mode() can still be relabelled by uvar_scaling(), for example. An index outside the
    // present items counts as shown.
    const int shown = index >= 0 && index < m->nitems ? m->items[index].shown : 1;
    ol_set_widget(menu, OL_ITEM, index, text, 0);
    if (!shown)
        ol_set_widget(menu, OL_ITEM_SHOWN, index, 0, 0);
}

void gpl_menu_label(GatherPlot *w, int entry, const char *label)
{
    // A widget need not have had all its entries added, so a label for an entry that is not there
    // is dropped quietly.
    if (entry < 0 || entry >= w->nwidgets)
        return;
    Olwidget *menu = w->widgets[entry].widget;
    ol_set_widget(menu, OL_LABEL, label, 0);
    ol_draw_menu_button(menu);
}

// Sends the time window as one line of text to the notify descriptor, if there is one. Failure is
// not returned to the caller; a descriptor that turns out to be closed is switched off here.
void gpl_notify(GatherPlot *w)
{
    if (w == nullptr || w->notify_fd < 0)
        return;
    char line[160];
    const int n = std::snprintf(line, sizeof line, "%s timewindow %.5f %.5f\n", w->name, w->t0, w->twin);
    if (n <= 0)
        return;
    // A reader that has gone away must not take the program with it: SIGPIPE is held back for
    // the write and a pending one is taken again.
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    size_t done = 0;
    // snprintf returns the length it wanted, not what it stored, so a line of 160 characters or
    // more is cut to the 159 that are in the buffer.
    const size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    int error = 0;
    // A pipe may take part of the line, so the rest is offered again, and an interrupted write is
    // simply repeated.
    while (done < len) {
        const ssize_t k = ::write(w->notify_fd, line + done, len - done);
        if (k > 0) {
            done += static_cast<size_t>(k);
        } else if (k < 0 && errno == EINTR) {
            continue;
        } else {
            // A write that takes nothing without an error is treated as EIO, since retrying it
            // could loop without end.
            error = k < 0 ? errno : EIO;
            break;
        }
    }
    if (error == EPIPE) {
        const timespec zero{0, 0};
        // The pending SIGPIPE must be collected before the old mask returns, or it would be
        // delivered at that moment. The zero timeout keeps this from waiting when no signal is
        // pending.
        sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // These two errors mean the descriptor is of no more use. After others, such as a full
    // non-blocking pipe, the rest of this line is dropped and the descriptor is kept for the next
    // one.
    if (error == EPIPE || error == EBADF) {
        std::fprintf(stderr, "GPL_set: Notify descriptor %d closed, notification off.\n", w->notify_fd);
        w->notify_fd = -1;
    }
}

namespace {

// What the handlers take of the kinds that are not plain values: H, I, S and M.
struct Hls {
    const double *hls; // hue, lightness, saturation
};
struct IntList {
    const long *ids;
    int n;
};
struct StringList {
    const char *const *items;
    int n;
};
struct MenuItems {
    const char *const *items; // none for a button
    int n;
};
using Callback = void (*)(void);

// redraw() goes through plotink() and the scrollbars before painting, while repaint() just paints
// what is there. Use redraw() when the traces themselves look different, repaint() when they do
// not.
void redraw(GatherPlot *w) { Plotink(w); }
void repaint(GatherPlot *w) { GPL_paint(w); }

void uvar_two(const GatherPlot *w, char two[3])
{
    // All three bytes are cleared first, because strncpy adds no terminator when the name has two
    // characters or more.
    two[0] = two[1] = two[2] = '\0';
    if (w->uvar_name != nullptr)
        std::strncpy(two, w->uvar_name, 2);
}

void mouse_label(GatherPlot *w, int mode)
{
    // Indexed by mouse mode. Modes 4 to 6 are null because their labels carry the first two
    // letters of the uvar name: with the name "Distance", mode 5 gives "Mouse: DiZI".
    static const char *const fixed[] = {nullptr,           "Mouse: TmS", "Mouse: TmZI", "Mouse: TmZO", nullptr,
                                        nullptr,           nullptr,      "Mouse: BS",   "Mouse: BZI",  "Mouse: BZO",
                                        "Mouse: MO"};
    char label[32];
    char two[3];
    if (mode >= 4 && mode <= 6) {
        uvar_two(w, two);
        static const char *const suffix[] = {"S", "ZI", "ZO"};
        std::snprintf(label, sizeof label, "Mouse: %2s%s", two, suffix[mode - 4]);
    } else if (mode >= 1 && mode <= 10) {
        std::snprintf(label, sizeof label, "%s", fixed[mode]);
    } else {
        return;
    }
    gpl_menu_label(w, GPL_ENTRY_SCALE, label);
}

// Moveout and adding arrivals are temporary modes: entering one saves the mode in use, and
// GPL_MOUSE_PREVIOUS goes back to it. From mode 1, setting GPL_MOUSE_MOVEOUT saves 1, and
// GPL_MOUSE_PREVIOUS then makes the mode 1 again.
void set_mouse_mode(GatherPlot *w, int mode)
{
    if (mode < 1 || mode > 12)
        return;
    if (mode == GPL_MOUSE_PREVIOUS) {
        // In saved_mode the value GPL_MOUSE_PREVIOUS means that nothing is saved, so asking twice
        // to go back does nothing the second time.
        if (w->saved_mode == GPL_MOUSE_PREVIOUS)
            return;
        mode = w->saved_mode;
        w->saved_mode = GPL_MOUSE_PREVIOUS;
    } else if ((mode == GPL_MOUSE_MOVEOUT || mode == GPL_MOUSE_ADD_ARRIVALS) && w->mouse_mode != mode) {
        // Not reached when the temporary mode is already on, since the saved mode would then be
        // overwritten by the temporary one and the way back lost.
        w->saved_mode = w->mouse_mode;
    }
    w->mouse_mode = mode;
    // Adding arrivals has no label of its own, so the menu goes on naming the mode before it.
    if (mode != GPL_MOUSE_ADD_ARRIVALS)
        mouse_label(w, mode);
    repaint(w);
}

// A position of -1 marks a slot that is not displayed. Members not named here start at zero.
GplTraceSlot new_slot(const GatherPlot *w, int id, int position)
{
    GplTraceSlot s{};
    s.id = id;
    s.selection = -1;
    s.position = position;
    s.draw_t0 = w->t0;
    s.box_bottom = -1;
    return s;
}

// To be called after the slots change. In station mode the stations are recounted first, then the
// trace height is worked out for the new set.
void traces_changed(GatherPlot *w)
{
    if (w->station_mode)
        gpl_station_recount(w);
    gpl_trace_height(w);
}

// Replaces the whole list, so selections and other state kept in the old slots are lost. An empty
// list leaves traces null and the count 0, which Plotink() takes as nothing to draw.
int trace_list(GatherPlot *w, IntList list)
{
    const long *ids = list.ids;
    const int n = list.n;
    std::free(w->traces);
    // Pointer and count are reset before the allocation, so that a failure leaves a consistent
    // empty list and not a freed pointer.
    w->traces = nullptr;
    w->ntraces = 0;
    if (n > 0) {
        w->traces = static_cast<GplTraceSlot *>(std::malloc(sizeof(GplTraceSlot) * static_cast<size_t>(n)));
        if (w->traces == nullptr) {
            std::fprintf(stderr, "GPL_set: Unable to allocate single trace.\n");
            return 0;
        }
        for (int i = 0; i < n; ++i)
            w->traces[i] = new_slot(w, static_cast<int>(ids[i]), i);
        w->ntraces = n;
    }
    gpl_forget_segments(w);
    traces_changed(w);
    return 1;
}

// More slots than any gather holds: a wild index would be an allocation without bound.
constexpr long kMaxTraces = 1000000;

// Sets one slot, growing the array when the index lies past its end. A negative index is ignored
// and the attribute list goes on; one that is too large, or a failed allocation, returns 0 and
// stops it.
int trace_at(GatherPlot *w, long index, int id)
{
    if (index < 0)
        return 1;
    if (index >= kMaxTraces) {
        std::fprintf(stderr, "GPL_set: Unable to allocate single trace.\n");
        return 0;
    }
    const int i = static_cast<int>(index);
    if (i >= w->ntraces) {
        auto *grown =
            static_cast<GplTraceSlot *>(std::realloc(w->traces, sizeof(GplTraceSlot) * static_cast<size_t>(i + 1)));
        if (grown == nullptr) {
            std::fprintf(stderr, "GPL_set: Unable to allocate single trace.\n");
            // When realloc fails the old block is still allocated, so it is freed here and the
            // widget is left with an empty list.
            std::free(w->traces);
            w->traces = nullptr;
            w->ntraces = 0;
            return 0;
        }
        w->traces = grown;
        // Slots between the old end and the index are not displayed, so that their id 0 never
        // stands for the caller's trace 0.
        for (int k = w->ntraces; k < i; ++k)
            w->traces[k] = new_slot(w, 0, -1);
        w->ntraces = i + 1;
    }
    // An existing slot is started afresh as well, so its selection is cleared along with its old
    // id.
    w->traces[i] = new_slot(w, id, i);
    gpl_forget_segments(w);
    traces_changed(w);
    return 1;
}

// Pane numbers start at 1. Check with this before indexing panes, as the number comes straight
// from the caller.
bool valid_pane(int pane) { return pane >= 1 && pane < GPL_NPANES; }

void pane_colour(GatherPlot *w, int pane, const double *hls, bool foreground)
{
    if (w->depth <= 1 || !valid_pane(pane) || pane == GPL_PANE_STA_SCROLL)
        return;
    GatherPlotContext *c = w->context;
    GplPane &p = w->panes[pane];
    if (pane != GPL_PANE_TRACES) {
        // A negative result means that no pixel was found for the colour, and the pane then keeps
        // the one it has.
        const long px = hls_to_pixel(w->display, w->visual, w->colormap, hls[0], hls[1], hls[2]);
        if (px >= 0)
            (foreground ? p.foreground : p.background) = static_cast<unsigned long>(px);
        return;
    }
    unsigned long &cur = foreground ? w->trace_fg : w->trace_bg;
    // The trace pane may be using one of the context's two inverse pixels, which are known by
    // their numbers. The colour behind such a number is then changed with set_pixel(), where
    // otherwise a different pixel is looked up. A negative first number means there is no such
    // pair, and testing it first keeps -1 from being compared as a huge unsigned pixel.
    const bool inverse = c->inverse[0] >= 0 && (cur == static_cast<unsigned long>(c->inverse[0]) ||
                                                cur == static_cast<unsigned long>(c->inverse[1]));
    if (inverse) {
        set_pixel(w->display, w->visual, w->colormap, cur, hls[0], hls[1], hls[2]);
    } else {
        const long px = hls_to_pixel(w->display, w->visual, w->colormap, hls[0], hls[1], hls[2]);
        if (px < 0)
            return;
        cur = static_cast<unsigned long>(px);
    }
    // The trace colour is kept in the widget, in the pane and in a graphics context, and the three
    // must agree. The graphics context may not exist at this point, hence the null tests.
    if (foreground) {
        p.foreground = cur;
        if (w->draw_gc != nullptr)
            XSetForeground(w->display, w->draw_gc, w->trace_fg);
    } else {
        p.background = cur;
        if (w->trace_bg_gc != nullptr)
            XSetForeground(w->display, w->trace_bg_gc, w->trace_bg);
    }
}

// Used for the arrival colours, which are kept in the context. Displays of depth 3 or less keep
// the colours they have, as does a colour for which no pixel is found.
void context_colour(GatherPlot *w, unsigned long *pixel, const double *hls)
{
    if (w->depth <= 3)
        return;
    const long px = hls_to_pixel(w->display, w->visual, w->colormap, hls[0], hls[1], hls[2]);
    if (px >= 0)
        *pixel = static_cast<unsigned long>(px);
}

void show_entry(GatherPlot *w, long entry, long on)
{
    if (entry < 0 || entry >= w->nwidgets)
        return;
    // Exactly 1 shows the entry; other values, 2 for example, hide it.
    const int shown = on == 1 ? 1 : 0;
    ol_set_widget(w->widgets[entry].widget, OL_SHOWN, shown, 0);
    w->widgets[entry].shown = shown;
    // The mouse-mode menu's "Moveout" exists only while the moveout menu is shown.
    if (entry == GPL_ENTRY_MOVEOUT)
        ol_set_widget(w->widgets[GPL_ENTRY_SCALE].widget, OL_ITEM_SHOWN, 9, shown, 0);
}

// The new entry's number is the count of entries before it, and the GPL_ENTRY_ constants index the
// same table, so the standard entries must be added in the order of those constants. An unknown
// kind is ignored with 1, while a full table or a widget that cannot be made returns 0.
int add_entry(GatherPlot *w, long kind, const char *label_arg, Callback callback, MenuItems items)
{
    if (kind != GPL_WIDGET_BUTTON && kind != GPL_WIDGET_MENU)
        return 1;
    if (w->nwidgets >= GPL_MAX_WIDGETS) {
        std::fprintf(stderr, "GPL_set: The widget table holds %d entries.\n", GPL_MAX_WIDGETS);
        return 0;
    }
    const char *label = label_arg != nullptr ? label_arg : "";
    Olwidget *t = ol_create_widget(w->ol, kind == GPL_WIDGET_BUTTON ? OL_BUTTON : OL_MENU, label);
    if (t == nullptr)
        return 0;
    ol_set_widget(t, OL_LABEL, label, OL_WIDTH, GPL_ENTRY_WIDTH, OL_CLIENT_DATA, w, 0);
    // The callback travels as a plain function pointer and is cast back to the type for its kind.
    // The function passed in must really have that signature, as nothing can check it here.
    if (kind == GPL_WIDGET_BUTTON)
        ol_set_widget(t, OL_CALLBACK, reinterpret_cast<OlButtonProc>(callback), 0);
    else
        ol_set_widget(t, OL_CALLBACK, reinterpret_cast<OlMenuProc>(callback), 0);
    for (int i = 0; i < items.n; ++i)
        if (ol_set_widget(t, OL_ITEM, i, items.items[i], 0) == 0) {
            // The widget has not been put in the table yet, so freeing it leaves no trace of the
            // half-built menu.
            ol_free_widget(t);
            return 0;
        }
    // An entry added after the widget got its window is told of it here.
    if (w->window != 0)
        ol_set_widget(t, OL_WINDOW, w->window, 0);
    GplWidgetEntry &e = w->widgets[w->nwidgets++];
    e.widget = t;
    e.kind = static_cast<int>(kind);
    e.shown = 1;
    return 1;
}

void station_mode(GatherPlot *w, long on)
{
    // Leaving station mode clears just the flag. The axes and panes changed on entering stay as
    // they are, and the caller has to set them again.
    if (on != 1) {
        w->station_mode = 0;
        return;
    }
    w->station_mode = 1;
    // Swaps the uvar axis, labels and scrollbar for those of the stations. The 22 has bit 2 set
    // (16 + 4 + 2), so sta_axis() also shows the trace menu.
    gpl::set(w, GPL_UVAR_AXIS, 0, GPL_STA_AXIS, 22, GPL_PANE_SHOWN, GPL_PANE_UVAR_LABELS, 0, GPL_PANE_SHOWN,
             GPL_PANE_UVAR_SCROLL, 0, GPL_PANE_SHOWN, GPL_PANE_STA_LABELS, 1, GPL_PANE_SHOWN, GPL_PANE_STA_SCROLL, 1);
    ol_set_widget(w->widgets[GPL_ENTRY_AMP].widget, OL_ITEM_SHOWN, GPL_AMP_ITEM_UVAR, 0, 0);
    gpl_station_recount(w);
}

void filter_label(GatherPlot *w)
{
    char label[32];
    // The label counts from one: filter index 0 reads "Filter: 1".
    if (w->filter_on)
        std::snprintf(label, sizeof label, "Filter: %d", w->filter_index + 1);
    else
        std::snprintf(label, sizeof label, "Filter: N");
    gpl_menu_label(w, GPL_ENTRY_FILTER, label);
}

void set_filter(GatherPlot *w, long on)
{
    // Asking for a filter when the context has none falls through to switching filtering off.
    // Switching on redraws in each case, switching off when a filter was in use.
    if (on == 1 && w->context->nfilters > 0) {
        w->filter_on = 1;
        filter_label(w);
        redraw(w);
        return;
    }
    const int was = w->filter_on;
    w->filter_on = 0;
    filter_label(w);
    if (was)
        redraw(w);
}

void set_filter_index(GatherPlot *w, long index)
{
    if (index < 0 || index >= w->context->nfilters)
        return;
    const bool changed = w->filter_index != index;
    // The index is stored even while filtering is off, so that a later GPL_FILTER starts with it.
    // The label and the picture change at once just when a filter is in use.
    w->filter_index = static_cast<int>(index);
    if (w->filter_on && changed) {
        filter_label(w);
        redraw(w);
    }
}

// Offers an arrival to the program and draws it when the program returns a positive id for it.
// Nothing happens before the first draw, with notify 0, or for a trace that is not displayed or
// has no uvar.
void add_arrival(GatherPlot *w, int traceid, double time, long notify)
{
    if (w->first_draw || notify == 0)
        return;
    int slot = -1;
    // The position is tested as well as the id, because the filler slots made by trace_at() have
    // id 0 and would otherwise match trace 0.
    for (int i = 0; i < w->ntraces; ++i)
        if (w->traces[i].id == traceid && w->traces[i].position >= 0) {
            slot = i;
            break;
        }
    gpl_real uvar;
    if (slot < 0 || !gpl_get_uvar(w, slot, &uvar))
        return;
    int arid = 0;
    // The record callback is preferred when both are set, so an arrival is offered once. The zero
    // arrival id in either call marks it as new, and values not yet measured are passed as
    // GPL_UNSET.
    if (w->arrival_edit != nullptr) {
        GplArrival rec{};
        rec.time = time;
        rec.deltim = rec.extra1 = rec.ampper_t1 = rec.ampper_t2 = GPL_UNSET;
        rec.extra2 = rec.ampper_v1 = rec.ampper_v2 = rec.ampper_place = static_cast<gpl_real>(GPL_UNSET);
        arid = w->arrival_edit(w, 0, traceid, 0, 1, &rec);
    } else if (w->arrival_changed != nullptr) {
        arid = w->arrival_changed(0, traceid, 0, 1, 0, time, nullptr, nullptr, GPL_UNSET, GPL_UNSET, GPL_UNSET,
                                  GPL_UNSET, GPL_UNSET, GPL_UNSET);
    }
    // A program that cannot store the arrival refuses it; nothing is drawn for it.
    if (arid <= 0)
        return;
    gpl_set_arrival_add(w, traceid, arid, time, "");
}

void xcom_handle(GatherPlot *w)
{
    // One handle serves the widget's life from here on. After a failed creation the member stays
    // null, so the next request tries again and callers must test it.
    if (w->xcom != nullptr)
        return;
    w->xcom = xcom_create(w->name, w->display, w->window);
    if (w->xcom == nullptr)
        std::fprintf(stderr, "GPL_set: xcom_create error.\n");
}

void fraction_pair(double *first, double *second)
{
    if (*first < 0)
        *first = 0;
    if (*first > 0.99)
        *first = 0.99;
    if (*first + *second > 1)
        *second = 1 - *first;
}

} // namespace

// ---- the values ----
//
// A code that sets a value of the widget is a row that names the member keeping it, how the
// argument goes in, the values it takes, and what has to follow the store; store() applies
// every such row. The codes that act on windows, menus, views and arrivals are rows that name
// their handler (below).

namespace {

enum class Kind : unsigned char {
    Operation, // not a value: the row's handler acts
    Int,       // the first int
    Bit,       // a bit of an int member: set by 1, cleared by anything else
    Real,      // the first double as gpl_real
    Magnitude, // its absolute value as gpl_real
    Fraction,  // one of four fractions (x, y, width, height): starts within [0, 0.99], each
               // start and extent summing to at most 1
    Proc,      // a callback (or none)
    Text,      // a string copied into a char array, cut and terminated (null: empty)
};

// What a store is followed by.
enum : unsigned char { kNoFollowUp = 0, kForgetSegments = 1, kTraceHeight = 2, kRedrawOnChange = 4 };

// The C++ type of a member, as far as the kinds need to know it.
enum : unsigned char { kIsInt = 1, kIsReal = 2, kIsDouble = 4, kIsProc = 8, kIsChars = 16 };

// Describes a member by offset and type bits, so that one routine can store to any of them and the
// table can be checked while compiling.
struct Member {
    uint32_t offset = 0; // of the member, or of its array
    uint16_t size = 0;   // of the member (of one element of an array)
    int8_t index = 0;    // the element of an array
    int8_t count = 1;    // the elements of the array (1: no array)
    unsigned char type = 0;
};

// The tests are separate and add their bits up, because in a build where gpl_real is double a
// member is both kIsReal and kIsDouble.
template <class T> constexpr Member member_at(size_t offset, int index, int count)
{
    unsigned char type = 0;
    if constexpr (std::is_same_v<T, int>)
        type |= kIsInt;
    if constexpr (std::is_same_v<T, gpl_real>)
        type |= kIsReal;
    if constexpr (std::is_same_v<T, double>)
        type |= kIsDouble;
    if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>)
        type |= kIsProc;
    if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_extent_t<T>, char>)
        type |= kIsChars;
    return Member{static_cast<uint32_t>(offset), static_cast<uint16_t>(sizeof(T)), static_cast<int8_t>(index),
                  static_cast<int8_t>(count), type};
}

// Offsets in the layout this file is compiled for (the plotink build's gpl_real members are
// floats), so the table is right for both builds.
#define GPL_MEMBER(m) member_at<decltype(GatherPlot::m)>(offsetof(GatherPlot, m), 0, 1)
// The offset is that of the whole array and k is carried beside it, since storing a fraction also
// adjusts its partner in the same array.
#define GPL_ELEMENT(m, k)                                                                                              \
    member_at<std::remove_extent_t<decltype(GatherPlot::m)>>(offsetof(GatherPlot, m), k,                               \
                                                             std::extent_v<decltype(GatherPlot::m)>)

// Ints outside [lo, hi] are ignored; with floor, one below lo is stored as lo.
struct Range {
    // By default the full range of long is let through, and store() then narrows the value to int.
    long lo = LONG_MIN, hi = LONG_MAX;
    bool floor = false;
};

// One row per code: a value (member, kind, range, bit, follow-up) or an operation (its handler,
// with the argument kinds its parameters take).
struct Row {
    int code = 0;
    Member member = {};
    Kind kind = Kind::Operation;
    Range range = {};
    int bit = 0;
    unsigned char follow = kNoFollowUp;
    bool acts = false;           // an operation: act and takes are set
    const char *takes = nullptr; // an operation's kinds, from its handler's parameters
    int (*act)(GatherPlot *, const GplArgs &) = nullptr;
};

// Other values are ignored, not clamped: a 2 leaves the flag as it was.
constexpr Range kFlag{0, 1, false};
// The floor turns -5 into -1, so the member has a single value for no descriptor.
constexpr Range kDescriptor{-1, LONG_MAX, true}; // negative: none

// The one routine of the table: stores the argument, then what follows. 1 (a store cannot fail).
int store(GatherPlot *w, const Row &p, const GplArgs &a)
{
    // The member is reached by its byte offset, so its real type has to match what the kind
    // writes. value_fits() has checked this for each value row at compile time.
    char *at = reinterpret_cast<char *>(w) + p.member.offset;
    switch (p.kind) {
    case Kind::Int: {
        long v = a.i[0];
        if (v < p.range.lo) {
            if (!p.range.floor)
                return 1;
            v = p.range.lo;
        } else if (v > p.range.hi) {
            return 1;
        }
        const int stored = static_cast<int>(v);
        // The index is 0 for a plain member, so the same line serves single ints and elements of
        // an array.
        std::memcpy(at + sizeof(int) * static_cast<size_t>(p.member.index), &stored, sizeof stored);
        break;
    }
    case Kind::Bit: {
        int flags;
        std::memcpy(&flags, at, sizeof flags);
        if (a.i[0] == 1)
            flags |= p.bit;
        else
            flags &= ~p.bit;
        std::memcpy(at, &flags, sizeof flags);
        break;
    }
    case Kind::Real:
    case Kind::Magnitude: {
        const gpl_real v = static_cast<gpl_real>(p.kind == Kind::Magnitude ? std::fabs(a.d[0]) : a.d[0]);
        // An unchanged value returns before the store and its follow-ups, which saves a full
        // redraw.
        if (p.follow & kRedrawOnChange) {
            gpl_real old;
            std::memcpy(&old, at, sizeof old);
            if (v == old)
                return 1;
        }
        std::memcpy(at, &v, sizeof v);
        break;
    }
    case Kind::Fraction: {
        // Here at is the start of the array of four, laid out as x, y, width, height.
        double *f = reinterpret_cast<double *>(at);
        f[p.member.index] = a.d[0];
        // Both pairs are limited after each store, so the order of the codes matters. With a width
        // of 1, setting x to 0.7 cuts the width to 0.3, and setting x back to 0 does not restore
        // it.
        fraction_pair(&f[0], &f[2]);
        fraction_pair(&f[1], &f[3]);
        break;
    }
    case Kind::Proc: std::memcpy(at, &a.f, sizeof a.f); break;
    case Kind::Text: copy_text(at, p.member.size, a.s); break;
    case Kind::Operation: break;
    }
    // The follow-ups come after the store, because they work from the widget as it now stands.
    if (p.follow & kForgetSegments)
        gpl_forget_segments(w);
    if (p.follow & kTraceHeight)
        gpl_trace_height(w);
    if (p.follow & kRedrawOnChange)
        redraw(w);
    return 1;
}

// ---- the attributes that act ----

void pane_shown(GatherPlot *w, long pane, long on_arg)
{
    if (!valid_pane(static_cast<int>(pane)))
        return;
    const int on = on_arg == 1 ? 1 : 0;
    w->panes[pane].shown = on;
    if (pane != GPL_PANE_WINDOW)
        return;
    // The wish is recorded even before there is a window, and the X calls are made once there is
    // one.
    w->mapped = on;
    if (w->window == 0)
        return;
    if (on)
        XMapWindow(w->display, w->window);
    else
        XUnmapWindow(w->display, w->window);
}

int uvar_name(GatherPlot *w, const char *text)
{
    // The new name is copied before the old one is freed, so a failed allocation keeps the old
    // name and passing the widget's own uvar_name is harmless.
    char *name = strdup(text != nullptr ? text : "");
    if (name == nullptr) {
        std::fprintf(stderr, "GPL_set: Unable to allocate uvar name.\n");
        return 0;
    }
    std::free(w->uvar_name);
    w->uvar_name = name;
    char two[3], item[16];
    uvar_two(w, two);
    static const char *const suffix[] = {"Scroll", "ZoomIn", "ZoomOut"};
    for (int i = 0; i < 3; ++i) {
        std::snprintf(item, sizeof item, "%2s%s", two, suffix[i]);
        // Items 3 to 5 of the scale menu are mouse modes 4 to 6, an item being its mode less one.
        // The name "Distance" gives "DiScroll", "DiZoomIn" and "DiZoomOut".
        gpl_menu_item_text(w->widgets[GPL_ENTRY_SCALE].widget, 3 + i, item);
    }
    return 1;
}

void sta_axis(GatherPlot *w, long flags)
{
    w->sta_flags = static_cast<int>(flags);
    // Bit 2 of the axis flags doubles as the switch for the trace menu, so the menu has to follow
    // whenever the flags are set as a whole.
    ol_set_widget(w->trace_menu, OL_SHOWN, (w->sta_flags & 2) != 0 ? 1 : 0, 0);
}

void display_mode(GatherPlot *w, long mode)
{
    if (mode != 0 && mode != 1)
        return;
    w->display_mode = static_cast<int>(mode);
    gpl_menu_label(w, GPL_ENTRY_MODE, mode == 0 ? "Mode: WG" : "Mode: GS");
    // The moveout line takes a different hue in each display mode, and its graphics context is
    // changed before the redraw that uses it.
    if (w->moveout_gc != nullptr)
        XSetForeground(w->display, w->moveout_gc, w->context->hue[mode == 0 ? 3 : 1]);
    redraw(w);
}

// In station mode the stations decide the uvar window.
template <void (*Set)(GatherPlot *, double)> void uvar_unless_stations(GatherPlot *w, double v)
{
    // The call is dropped silently in station mode, and the attribute still counts as applied.
    if (!w->station_mode)
        Set(w, v);
}

void uvar_window(GatherPlot *w, double start, double width)
{
    if (!w->station_mode)
        gpl_set_uvar_both(w, start, width);
}

void amp_mode(GatherPlot *w, long mode)
{
    static const char *const label[] = {nullptr, "Amp: FX", "Amp: A", "Amp: A0", "Amp: A1", "Amp: AA", "Amp: AGC"};
    // Setting the mode already in use does nothing, so repeating GPL_AMP_AGC does not reset an AGC
    // window changed since.
    if (mode < 1 || mode > 6 || mode == w->amp_mode)
        return;
    w->amp_mode = static_cast<int>(mode);
    // Entering AGC starts with a window of a tenth of the time window: 5 for a twin of 50. It does
    // not follow later changes of twin here.
    if (mode == GPL_AMP_AGC)
        w->agc_window = static_cast<gpl_real>(0.1 * w->twin);
    gpl_menu_label(w, GPL_ENTRY_AMP, label[mode]);
    redraw(w);
}

void moveout(GatherPlot *w, long kind)
{
    w->moveout = static_cast<int>(kind);
    // Kinds 1 and 2 are just recorded and named, with no redraw. Other values mean no moveout,
    // which clears the slownesses and times and redraws the traces without them.
    if (kind == 1 || kind == 2) {
        gpl_menu_label(w, GPL_ENTRY_MOVEOUT, kind == 1 ? "Moveout: L" : "Moveout: H");
        return;
    }
    gpl_menu_label(w, GPL_ENTRY_MOVEOUT, "Moveout: N");
    w->slowness = 0;
    w->mo_time = 0;
    w->line_slowness = 0;
    w->line_time = 0;
    redraw(w);
}

void clip(GatherPlot *w, long on)
{
    // Any non-zero value means on, unlike the flags that ask for exactly 1. The two sides are
    // compared as truth values, so changing from 1 to 2 does not redraw.
    if ((on != 0) == (w->clip != 0))
        return;
    w->clip = on != 0 ? 1 : 0;
    gpl_menu_item_text(w->widgets[GPL_ENTRY_AMP].widget, GPL_AMP_ITEM_CLIP, w->clip ? "Clip On" : "Clip Off");
    ol_draw_menu_item(w->widgets[GPL_ENTRY_AMP].widget, GPL_AMP_ITEM_CLIP);
    redraw(w);
}

void uvar_scaling(GatherPlot *w, long scaling)
{
    static const char *const label[] = {"Uvar Off", "Uvar Lin", "Uvar Sqrt", "Uvar Sq"};
    // Values outside 1 to 3 mean off, which also keeps the index into label within its four
    // entries.
    const int mode = scaling >= 1 && scaling <= 3 ? static_cast<int>(scaling) : 0;
    if (mode == w->uvar_scaling)
        return;
    w->uvar_scaling = mode;
    gpl_menu_item_text(w->widgets[GPL_ENTRY_AMP].widget, GPL_AMP_ITEM_UVAR, label[mode]);
    ol_draw_menu_item(w->widgets[GPL_ENTRY_AMP].widget, GPL_AMP_ITEM_UVAR);
    redraw(w);
}

void arrival_bg(GatherPlot *w, Hls c) { context_colour(w, &w->context->arrival_bg, c.hls); }
void sel_arrival_bg(GatherPlot *w, Hls c) { context_colour(w, &w->context->sel_arrival_bg, c.hls); }
void sel_arrival_fg(GatherPlot *w, Hls c) { context_colour(w, &w->context->sel_arrival_fg, c.hls); }

void arrival_fg(GatherPlot *w, Hls colour)
{
    GatherPlotContext *c = w->context;
    context_colour(w, &c->arrival_fg, colour.hls);
    // The graphics context holds its own copy of the pixel and has to be told. The depth test
    // matches that of context_colour(), below which the pixel was not changed.
    if (w->depth > 3 && w->arrival_gc != nullptr)
        XSetForeground(w->display, w->arrival_gc, c->arrival_fg);
}

void pane_fg(GatherPlot *w, int pane, Hls c) { pane_colour(w, pane, c.hls, true); }
void pane_bg(GatherPlot *w, int pane, Hls c) { pane_colour(w, pane, c.hls, false); }

// Window ids are 32 bits on the wire.
Window window_id(long id) { return static_cast<Window>(static_cast<unsigned long>(id) & 0xffffffffUL); }
void adopt_window(GatherPlot *w, long id) { gpl_adopt_window(w, window_id(id)); }
void create_window(GatherPlot *w, long parent) { gpl_create_window(w, window_id(parent)); }

void entries_visible(GatherPlot *w, long on)
{
    // Sets the widgets without touching the shown fields of the entries. Switching on therefore
    // also shows entries that show_entry() had hidden.
    for (int i = 0; i < w->nwidgets; ++i)
        ol_set_widget(w->widgets[i].widget, OL_SHOWN, on == 1 ? 1 : 0, 0);
}

void uvar_step(GatherPlot *w, double step) { ol_set_widget(w->uvar_scroll, OL_ARROW_STEP, step, 0); }
void time_step(GatherPlot *w, double step) { ol_set_widget(w->time_scroll, OL_ARROW_STEP, step, 0); }

int phases(GatherPlot *w, StringList items)
{
    // Items are set from index 0 upwards, and the first failure stops the attribute list with the
    // earlier items already in place. Items beyond a shorter new list are not removed here.
    for (int i = 0; i < items.n; ++i)
        if (ol_set_widget(w->phase_menu, OL_ITEM, i, items.items[i], 0) == 0)
            return 0;
    return 1;
}

void xcom_register(GatherPlot *w, const char *name)
{
    // The handle is made on demand, so GPL_XCOM need not come first. A registration already held
    // under the name is cleared before the new one, and a null name just makes the handle.
    xcom_handle(w);
    if (w->xcom != nullptr && name != nullptr) {
        xcom_clear_register(w->display, name);
        xcom_register(w->xcom, name);
    }
}

// ---- the table ----

// The kind letter of a handler's parameter (gpl.h); '?' for a type no kind gives.
template <class T> constexpr char kind_of()
{
    // These letters must be those of the kinds in GPL_ATTRIBUTES, as the table check compares the
    // two strings.
    if constexpr (std::is_same_v<T, int> || std::is_same_v<T, long>)
        return 'i';
    else if constexpr (std::is_same_v<T, double>)
        return 'd';
    else if constexpr (std::is_same_v<T, const char *>)
        return 's';
    else if constexpr (std::is_same_v<T, Callback>)
        return 'p';
    else if constexpr (std::is_same_v<T, Hls>)
        return 'H';
    else if constexpr (std::is_same_v<T, IntList>)
        return 'I';
    else if constexpr (std::is_same_v<T, StringList>)
        return 'S';
    else if constexpr (std::is_same_v<T, MenuItems>)
        return 'M';
    else
        return '?';
}

// What a handler takes after the widget: its kinds, its parameter types and its result (void:
// the list goes on; int: 0 stops it).
template <class F> struct Takes;
// Takes the handler's type apart, so a handler's parameter list is the one place its kinds are
// written. A function whose first parameter is not GatherPlot * matches no definition and does not
// compile.
template <class R, class... A> struct Takes<R (*)(GatherPlot *, A...)> {
    static_assert(std::is_void_v<R> || std::is_same_v<R, int>, "a handler returns nothing, or 0 to stop the list");
    // For add_entry() this spells "ispM", and for add_arrival() "idi".
    static constexpr char kinds[] = {kind_of<A>()..., '\0'};
    using Args = std::tuple<A...>;
    using Result = R;
};

// Where argument k of kinds sits in GplArgs: its index among the ints, or among the doubles
// (an hls is three of them).
constexpr int slot(const char *kinds, size_t k)
{
    // For "idi" the last argument has one int before it and gets a.i[1], while the 'd' gets
    // a.d[0]. For the string, function and list kinds the result is not used, since GplArgs has
    // one place for each.
    const bool real = kinds[k] == 'd' || kinds[k] == 'H';
    int n = 0;
    for (size_t j = 0; j < k; ++j) {
        if (!real && kinds[j] == 'i')
            n += 1;
        if (real)
            n += kinds[j] == 'd' ? 1 : kinds[j] == 'H' ? 3 : 0;
    }
    return n;
}

// Hls and the lists point into a and the storage behind it, so a handler that wants to keep them
// must copy.
template <class T, int Slot> T take(const GplArgs &a)
{
    if constexpr (std::is_same_v<T, int> || std::is_same_v<T, long>)
        return static_cast<T>(a.i[Slot]);
    else if constexpr (std::is_same_v<T, double>)
        return a.d[Slot];
    else if constexpr (std::is_same_v<T, const char *>)
        return a.s;
    else if constexpr (std::is_same_v<T, Callback>)
        return a.f;
    else if constexpr (std::is_same_v<T, Hls>)
        return Hls{&a.d[Slot]};
    else if constexpr (std::is_same_v<T, IntList>)
        return IntList{a.ilist, a.nilist};
    else
        return T{a.slist, a.nslist};
}

// Calls handler F with the arguments its parameters take: 1, or its result.
template <auto F> int act_on(GatherPlot *w, const GplArgs &a)
{
    using T = Takes<decltype(F)>;
    // The index pack pairs each parameter's type with its place in GplArgs, and the pack expansion
    // then makes the whole call with no code written per handler.
    return [&]<size_t... K>(std::index_sequence<K...>) {
        if constexpr (std::is_void_v<typename T::Result>) {
            F(w, take<std::tuple_element_t<K, typename T::Args>, slot(T::kinds, K)>(a)...);
            // A handler without a result cannot refuse, so the attribute list goes on.
            return 1;
        } else {
            return static_cast<int>(F(w, take<std::tuple_element_t<K, typename T::Args>, slot(T::kinds, K)>(a)...));
        }
    }(std::make_index_sequence<std::tuple_size_v<typename T::Args>>{});
}

// Handlers have different parameters, but act_on<F> gives them all the one signature that fits a
// table row. The kinds come from the same type, so they cannot drift from the handler.
template <auto F> constexpr Row act(int code)
{
    Row r;
    r.code = code;
    r.acts = true;
    r.takes = Takes<decltype(F)>::kinds;
    r.act = &act_on<F>;
    return r;
}

// Every code, in code order: the member it stores, or the handler that acts on it.
constexpr Row kRows[] = {
    act<adopt_window>(GPL_WINDOW),
    act<create_window>(GPL_PARENT_WINDOW),
    {GPL_GET_TRACE, GPL_MEMBER(get_trace), Kind::Proc, {}, 0, kForgetSegments},
    {GPL_RESIZE_PROC, GPL_MEMBER(resize), Kind::Proc},
    {GPL_GET_ARRIVAL_ARRAYS, GPL_MEMBER(get_arrival_arrays), Kind::Proc},
    {GPL_ARRIVAL_CHANGED, GPL_MEMBER(arrival_changed), Kind::Proc},
    {GPL_KEY_PROC, GPL_MEMBER(key_proc), Kind::Proc},
    {GPL_STATION_INFO, GPL_MEMBER(station_info), Kind::Proc},
    act<trace_list>(GPL_TRACE_LIST),
    act<trace_at>(GPL_TRACE_AT),
    {GPL_INHERIT, GPL_MEMBER(inherit), Kind::Int},
    {GPL_PLACE_X, GPL_ELEMENT(place, 0), Kind::Fraction},
    {GPL_PLACE_Y, GPL_ELEMENT(place, 1), Kind::Fraction},
    {GPL_PLACE_WIDTH, GPL_ELEMENT(place, 2), Kind::Fraction},
    {GPL_PLACE_HEIGHT, GPL_ELEMENT(place, 3), Kind::Fraction},
    {GPL_FRACTION1, GPL_ELEMENT(fractions, 0), Kind::Fraction},
    {GPL_FRACTION2, GPL_ELEMENT(fractions, 1), Kind::Fraction},
    {GPL_FRACTION3, GPL_ELEMENT(fractions, 2), Kind::Fraction},
    {GPL_FRACTION4, GPL_ELEMENT(fractions, 3), Kind::Fraction},
    {GPL_INT1, GPL_ELEMENT(ints, 0), Kind::Int},
    {GPL_INT2, GPL_ELEMENT(ints, 1), Kind::Int},
    {GPL_INT3, GPL_ELEMENT(ints, 2), Kind::Int},
    {GPL_INT4, GPL_ELEMENT(ints, 3), Kind::Int},
    act<pane_shown>(GPL_PANE_SHOWN),
    act<pane_fg>(GPL_PANE_FG),
    act<pane_bg>(GPL_PANE_BG),
    act<show_entry>(GPL_ENTRY_SHOWN),
    act<entries_visible>(GPL_ENTRIES_VISIBLE),
    act<add_entry>(GPL_ADD_ENTRY),
    act<uvar_name>(GPL_UVAR_NAME),
    {GPL_UVAR_AXIS, GPL_MEMBER(uvar_flags), Kind::Int},
    act<uvar_step>(GPL_UVAR_STEP),
    act<sta_axis>(GPL_STA_AXIS),
    act<display_mode>(GPL_DISPLAY_MODE),
    act<gpl_set_t0>(GPL_T0),
    act<gpl_set_twin>(GPL_TWIN),
    act<gpl_set_tmin>(GPL_TMIN),
    act<gpl_set_trange>(GPL_TRANGE),
    act<uvar_unless_stations<gpl_set_uvar0>>(GPL_UVAR0),
    act<uvar_unless_stations<gpl_set_uvarwin>>(GPL_UVARWIN),
    act<uvar_unless_stations<gpl_set_uvar0_full>>(GPL_UVAR_FULL0),
    act<uvar_unless_stations<gpl_set_uvarwin_full>>(GPL_UVAR_FULLWIN),
    act<gpl_set_time_both>(GPL_TIME_WINDOW),
    act<uvar_window>(GPL_UVAR_WINDOW),
    act<station_mode>(GPL_STATION_MODE),
    {GPL_FIXED_CENTRE, GPL_MEMBER(fixed_centre), Kind::Real},
    {GPL_FIXED_AMP, GPL_MEMBER(fixed_amp), Kind::Real},
    {GPL_HEIGHT_FACTOR, GPL_MEMBER(height_factor), Kind::Magnitude, {}, 0, kTraceHeight},
    {GPL_FLAG49, GPL_MEMBER(flag49), Kind::Int, kFlag},
    {GPL_FLAG50, GPL_MEMBER(flag50), Kind::Int, kFlag},
    act<amp_mode>(GPL_AMP_MODE),
    act<set_mouse_mode>(GPL_MOUSE_MODE),
    act<moveout>(GPL_MOVEOUT),
    act<set_filter>(GPL_FILTER),
    act<set_filter_index>(GPL_FILTER_INDEX),
    act<clip>(GPL_CLIP),
    {GPL_GAIN, GPL_MEMBER(gain), Kind::Real, {}, 0, kRedrawOnChange},
    act<uvar_scaling>(GPL_UVAR_SCALING),
    act<gpl_magnify>(GPL_MAGNIFY),
    {GPL_TIME_AXIS, GPL_MEMBER(time_flags), Kind::Int},
    act<time_step>(GPL_TIME_STEP),
    act<arrival_bg>(GPL_ARRIVAL_BG),
    act<arrival_fg>(GPL_ARRIVAL_FG),
    {GPL_STORED65, GPL_MEMBER(stored65), Kind::Int},
    {GPL_STORED66, GPL_MEMBER(stored66), Kind::Int},
    act<sel_arrival_bg>(GPL_SEL_ARRIVAL_BG),
    act<sel_arrival_fg>(GPL_SEL_ARRIVAL_FG),
    act<gpl_set_arrival_time>(GPL_ARRIVAL_TIME),
    act<gpl_set_arrival_phase>(GPL_ARRIVAL_PHASE),
    act<gpl_set_arrival_delete>(GPL_ARRIVAL_DELETE),
    act<gpl_set_arrival_select>(GPL_ARRIVAL_SELECT),
    act<add_arrival>(GPL_ARRIVAL_ADD),
    act<phases>(GPL_PHASES),
    act<gpl_newwin>(GPL_NEWWIN),
    {GPL_STA_LEFT, GPL_MEMBER(sta_flags), Kind::Bit, {}, 0x40},
    act<gpl_set_sta0>(GPL_STA0),
    act<gpl_set_stawin>(GPL_STAWIN),
    act<gpl_set_sta_both>(GPL_STA_WINDOW),
    act<gpl_update_newwin>(GPL_NEWWIN_UPDATE),
    act<gpl_set_arrival_ampper_auto>(GPL_ARRIVAL_AMPPER),
    act<gpl_set_arrival_deltim>(GPL_ARRIVAL_DELTIM),
    {GPL_GET_ARRIVAL, GPL_MEMBER(get_arrival), Kind::Proc},
    {GPL_ARRIVAL_EDIT, GPL_MEMBER(arrival_edit), Kind::Proc},
    act<gpl_set_arrival_deltim_show>(GPL_ARRIVAL_DELTIM_SHOW),
    act<xcom_handle>(GPL_XCOM),
    act<xcom_register>(GPL_XCOM_REGISTER),
    {GPL_NOTIFY, GPL_MEMBER(notify_fd), Kind::Int, kDescriptor},
    act<gpl_set_arrival_ampper_show>(GPL_ARRIVAL_AMPPER_SHOW),
    {GPL_TITLE, GPL_MEMBER(title), Kind::Text},
};

#undef GPL_MEMBER
#undef GPL_ELEMENT

// A value row's member has the type its kind stores, and its code reads the argument the kind
// takes.
constexpr bool value_fits(const Row &p, std::string_view kinds)
{
    const Member &m = p.member;
    // Catches a GPL_ELEMENT index past its array, which would otherwise make store() write to a
    // neighbouring member.
    if (m.index < 0 || m.index >= m.count)
        return false;
    switch (p.kind) {
    case Kind::Int: return (m.type & kIsInt) != 0 && kinds == "i";
    case Kind::Bit: return (m.type & kIsInt) != 0 && m.count == 1 && p.bit != 0 && kinds == "i";
    case Kind::Real:
    case Kind::Magnitude: return (m.type & kIsReal) != 0 && m.count == 1 && kinds == "d";
    case Kind::Fraction: return (m.type & kIsDouble) != 0 && m.count == 4 && kinds == "d";
    // The size is compared too, because store() copies the bytes of a plain Callback into the
    // member.
    case Kind::Proc: return (m.type & kIsProc) != 0 && m.count == 1 && m.size == sizeof(Callback) && kinds == "p";
    case Kind::Text: return (m.type & kIsChars) != 0 && m.count == 1 && m.size > 0 && kinds == "s";
    case Kind::Operation: break;
    }
    return false;
}

// The arguments of kinds fit the places GplArgs has for them.
constexpr bool fits_gplargs(std::string_view kinds)
{
    // Counted as read_args() fills them. Strings and functions have a single place, so a second
    // one would overwrite the first, and lists are held to one of whatever sort.
    int ints = 0, reals = 0, texts = 0, procs = 0, lists = 0;
    for (char k : kinds) {
        ints += k == 'i';
        reals += k == 'd' ? 1 : k == 'H' ? 3 : 0;
        texts += k == 's';
        procs += k == 'p';
        lists += k == 'I' || k == 'S' || k == 'M';
    }
    return ints <= static_cast<int>(std::size(GplArgs{}.i)) && reals <= static_cast<int>(std::size(GplArgs{}.d)) &&
           texts <= 1 && procs <= 1 && lists <= 1;
}

// The first code of GPL_ATTRIBUTES whose row is missing, out of order or does not take that
// code's kinds; -1 for rows past the list's end, 0 when every code has its row.
constexpr int first_code_off_its_row()
{
    // Rows and codes are compared in step over the shorter of the two tables, so a missing or
    // misplaced row shows up at the first code where they part.
    const size_t n = std::min(std::size(kRows), std::size(kListed));
    for (size_t i = 0; i < n; ++i) {
        const Row &r = kRows[i];
        const Listed &l = kListed[i];
        // (acts, not the handler's address: the sanitizers' builds cannot compare that here)
        const bool fits = r.kind == Kind::Operation ? r.acts && std::string_view(r.takes) == l.kinds
                                                    : !r.acts && value_fits(r, l.kinds);
        if (r.code != l.code || !fits || !fits_gplargs(l.kinds))
            return l.code;
    }
    if (std::size(kRows) < std::size(kListed))
        return kListed[n].code;
    return std::size(kRows) > std::size(kListed) ? -1 : 0;
}
// A failure names the code in the instantiation of this check.
template <int FirstCodeOffItsRow> constexpr bool every_code_has_its_row()
{
    // The code is a template argument so that the compiler prints its number when the check fails.
    static_assert(FirstCodeOffItsRow == 0,
                  "every code of GPL_ATTRIBUTES has one row in kRows, in code order, taking the code's kinds");
    return true;
}
static_assert(every_code_has_its_row<first_code_off_its_row()>());

// Spreads the rows out for lookup by number. Numbers with no code keep a default Row, an operation
// whose act is null.
constexpr auto kByCode = [] {
    std::array<Row, kCodes> rows{};
    for (const Row &r : kRows)
        rows[static_cast<size_t>(r.code)] = r;
    return rows;
}();

} // namespace

// Carries out one attribute whose arguments are already in place: 1 to go on, 0 to stop the list.
// Code numbers without a row are ignored with 1 here, since run() has reported them before it gets
// this far.
int gpl_apply(GatherPlot *w, int code, const GplArgs &a)
{
    if (code <= 0 || code >= kCodes)
        return 1;
    const Row &r = kByCode[static_cast<size_t>(code)];
    if (r.kind != Kind::Operation)
        return store(w, r, a);
    return r.act != nullptr ? r.act(w, a) : 1;
}
