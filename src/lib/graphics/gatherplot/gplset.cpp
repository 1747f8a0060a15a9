// GPL_set: the attribute codes, their argument kinds, and what each does.
#include <X11/Xutil.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gplp.h"
#include "hls.h"

namespace {

// Argument kinds of every code: i int, d double, s string, p pointer, H hls (three doubles),
// I int list ended by 0, S string list ended by a null pointer; code 29 is read by hand. Codes
// without an entry do not exist.
const char *kinds(int code)
{
    static const char *const table[] = {
        /*  0 */ nullptr, "i",   "i",   "p",   "p",   "p",   "p",   "p",   "p",   "I",
        /* 10 */ "ii",    "i",   "d",   "d",   "d",   "d",   "d",   "d",   "d",   "d",
        /* 20 */ "i",     "i",   "i",   "i",   "ii",  "iH",  "iH",  "ii",  "i",   "isp",
        /* 30 */ "s",     "i",   "d",   "i",   "i",   "d",   "d",   "d",   "d",   "d",
        /* 40 */ "d",     "d",   "d",   "dd",  "dd",  "i",   "d",   "d",   "d",   "i",
        /* 50 */ "i",     "i",   "i",   "i",   "i",   "i",   "i",   "d",   "i",   "idd",
        /* 60 */ nullptr, "i",   "d",   "H",   "H",   "i",   "i",   "H",   "H",   "idi",
        /* 70 */ "isi",   "ii",  "ii",  "idi", "S",   "",    "i",   "i",   "i",   "ii",
        /* 80 */ "i",     nullptr, "idi", "idi", "p", "p",   "ii",  "",    "s",   "i",
        /* 90 */ nullptr, "ii",  "s"};
    if (code < 0 || code >= static_cast<int>(sizeof table / sizeof table[0]))
        return nullptr;
    return table[code];
}

const char *kind_name(int kind)
{
    return kind == GPL_ARG_INT ? "an int" : kind == GPL_ARG_DOUBLE ? "a double" : "a pointer";
}

// Arguments from C varargs, read as the kinds say.
struct VaSource {
    va_list *ap;
    bool next_code(int *code)
    {
        *code = va_arg(*ap, int);
        return true;
    }
    bool next_int(int, long *v)
    {
        *v = va_arg(*ap, int);
        return true;
    }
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
    const GplArg *args;
    int n;
    int at = 0;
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
        strings.push_back(static_cast<const char *>(p));
    }
}

// Reads the arguments of one code into a, the lists into the two vectors.
template <class Source>
bool read_args(Source &src, int code, const char *k, GplArgs &a, std::vector<long> &ints,
               std::vector<const char *> &strings)
{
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
        }
    }
    // A menu appended by code 29 takes its items.
    if (code == GPL_ADD_ENTRY && a.i[0] == GPL_WIDGET_MENU && !read_strings(src, code, strings))
        return false;
    a.ilist = ints.data();
    a.nilist = static_cast<int>(ints.size());
    a.slist = strings.data();
    a.nslist = static_cast<int>(strings.size());
    return true;
}

template <class Source> int run(GatherPlot *w, Source &src)
{
    for (;;) {
        int code;
        if (!src.next_code(&code))
            return 0;
        if (code == 0)
            return 1;
        const char *k = kinds(code);
        if (k == nullptr) {
            std::fprintf(stderr, "GPL_set: Unknown attribute %d.\n", code);
            return 0;
        }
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

extern "C" int GPL_set_args(GatherPlot *w, const GplArg *args, int n)
{
    if (w == nullptr)
        return 1;
    ArgSource src{args, n < 0 ? 0 : n};
    return run(w, src);
}

// ---- shared helpers ----

void gpl_menu_item_text(Olwidget *menu, int index, const char *text)
{
    if (menu == nullptr || menu->kind != OL_MENU)
        return;
    const auto *m = static_cast<OlMenu *>(menu->record);
    const int shown = index >= 0 && index < m->nitems ? m->items[index].shown : 1;
    ol_set_widget(menu, OL_ITEM, index, text, 0);
    if (!shown)
        ol_set_widget(menu, OL_ITEM_SHOWN, index, 0, 0);
}

void gpl_menu_label(GatherPlot *w, int entry, const char *label)
{
    if (entry < 0 || entry >= w->nwidgets)
        return;
    Olwidget *menu = w->widgets[entry].widget;
    ol_set_widget(menu, OL_LABEL, label, 0);
    ol_draw_menu_button(menu);
}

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
    const size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    int error = 0;
    while (done < len) {
        const ssize_t k = ::write(w->notify_fd, line + done, len - done);
        if (k > 0) {
            done += static_cast<size_t>(k);
        } else if (k < 0 && errno == EINTR) {
            continue;
        } else {
            error = k < 0 ? errno : EIO;
            break;
        }
    }
    if (error == EPIPE) {
        const timespec zero{0, 0};
        sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (error == EPIPE || error == EBADF) {
        std::fprintf(stderr, "GPL_set: Notify descriptor %d closed, notification off.\n", w->notify_fd);
        w->notify_fd = -1;
    }
}

namespace {

void redraw(GatherPlot *w) { Plotink(w); }
void repaint(GatherPlot *w) { GPL_paint(w); }

void uvar_two(const GatherPlot *w, char two[3])
{
    two[0] = two[1] = two[2] = '\0';
    if (w->uvar_name != nullptr)
        std::strncpy(two, w->uvar_name, 2);
}

void mouse_label(GatherPlot *w, int mode)
{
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

void set_mouse_mode(GatherPlot *w, int mode)
{
    if (mode < 1 || mode > 12)
        return;
    if (mode == GPL_MOUSE_PREVIOUS) {
        if (w->saved_mode == GPL_MOUSE_PREVIOUS)
            return;
        mode = w->saved_mode;
        w->saved_mode = GPL_MOUSE_PREVIOUS;
    } else if ((mode == GPL_MOUSE_MOVEOUT || mode == GPL_MOUSE_ADD_ARRIVALS) && w->mouse_mode != mode) {
        w->saved_mode = w->mouse_mode;
    }
    w->mouse_mode = mode;
    if (mode != GPL_MOUSE_ADD_ARRIVALS)
        mouse_label(w, mode);
    repaint(w);
}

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

void traces_changed(GatherPlot *w)
{
    if (w->station_mode)
        gpl_station_recount(w);
    gpl_trace_height(w);
}

int trace_list(GatherPlot *w, const long *ids, int n)
{
    std::free(w->traces);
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
    w->traces[i] = new_slot(w, id, i);
    gpl_forget_segments(w);
    traces_changed(w);
    return 1;
}

bool valid_pane(int pane) { return pane >= 1 && pane < GPL_NPANES; }

void pane_colour(GatherPlot *w, int pane, const double *hls, bool foreground)
{
    if (w->depth <= 1 || !valid_pane(pane) || pane == GPL_PANE_STA_SCROLL)
        return;
    GatherPlotContext *c = w->context;
    GplPane &p = w->panes[pane];
    if (pane != GPL_PANE_TRACES) {
        const long px = hls_to_pixel(w->display, w->visual, w->colormap, hls[0], hls[1], hls[2]);
        if (px >= 0)
            (foreground ? p.foreground : p.background) = static_cast<unsigned long>(px);
        return;
    }
    unsigned long &cur = foreground ? w->trace_fg : w->trace_bg;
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
    const int shown = on == 1 ? 1 : 0;
    ol_set_widget(w->widgets[entry].widget, OL_SHOWN, shown, 0);
    w->widgets[entry].shown = shown;
    // The mouse-mode menu's "Moveout" exists only while the moveout menu is shown.
    if (entry == GPL_ENTRY_MOVEOUT)
        ol_set_widget(w->widgets[GPL_ENTRY_SCALE].widget, OL_ITEM_SHOWN, 9, shown, 0);
}

int add_entry(GatherPlot *w, const GplArgs &a)
{
    const long kind = a.i[0];
    if (kind != GPL_WIDGET_BUTTON && kind != GPL_WIDGET_MENU)
        return 1;
    if (w->nwidgets >= GPL_MAX_WIDGETS) {
        std::fprintf(stderr, "GPL_set: The widget table holds %d entries.\n", GPL_MAX_WIDGETS);
        return 0;
    }
    const char *label = a.s != nullptr ? a.s : "";
    Olwidget *t = ol_create_widget(w->ol, kind == GPL_WIDGET_BUTTON ? OL_BUTTON : OL_MENU, label);
    if (t == nullptr)
        return 0;
    ol_set_widget(t, OL_LABEL, label, OL_WIDTH, GPL_ENTRY_WIDTH, OL_CLIENT_DATA, w, 0);
    if (kind == GPL_WIDGET_BUTTON)
        ol_set_widget(t, OL_CALLBACK, reinterpret_cast<OlButtonProc>(a.f), 0);
    else
        ol_set_widget(t, OL_CALLBACK, reinterpret_cast<OlMenuProc>(a.f), 0);
    for (int i = 0; i < a.nslist; ++i)
        if (ol_set_widget(t, OL_ITEM, i, a.slist[i], 0) == 0) {
            ol_free_widget(t);
            return 0;
        }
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
    if (on != 1) {
        w->station_mode = 0;
        return;
    }
    w->station_mode = 1;
    gpl::set(w, GPL_UVAR_AXIS, 0, GPL_STA_AXIS, 22, GPL_PANE_SHOWN, GPL_PANE_UVAR_LABELS, 0, GPL_PANE_SHOWN,
             GPL_PANE_UVAR_SCROLL, 0, GPL_PANE_SHOWN, GPL_PANE_STA_LABELS, 1, GPL_PANE_SHOWN, GPL_PANE_STA_SCROLL, 1);
    ol_set_widget(w->widgets[GPL_ENTRY_AMP].widget, OL_ITEM_SHOWN, GPL_AMP_ITEM_UVAR, 0, 0);
    gpl_station_recount(w);
}

void filter_label(GatherPlot *w)
{
    char label[32];
    if (w->filter_on)
        std::snprintf(label, sizeof label, "Filter: %d", w->filter_index + 1);
    else
        std::snprintf(label, sizeof label, "Filter: N");
    gpl_menu_label(w, GPL_ENTRY_FILTER, label);
}

void set_filter(GatherPlot *w, long on)
{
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
    w->filter_index = static_cast<int>(index);
    if (w->filter_on && changed) {
        filter_label(w);
        redraw(w);
    }
}

void add_arrival(GatherPlot *w, int traceid, double time, long notify)
{
    if (w->first_draw || notify == 0)
        return;
    int slot = -1;
    for (int i = 0; i < w->ntraces; ++i)
        if (w->traces[i].id == traceid && w->traces[i].position >= 0) {
            slot = i;
            break;
        }
    gpl_real uvar;
    if (slot < 0 || !gpl_get_uvar(w, slot, &uvar))
        return;
    int arid = 0;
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

int gpl_check_filter(GatherPlot *w)
{
    if (!w->filter_on)
        return 0;
    const GplFilterFate fate = gpl_filter_fate(w);
    if (fate.fitted == fate.traces)
        return 0;
    const GplFilter &f = w->context->filters[w->filter_index];
    char text[sizeof w->filter_said];
    const bool off = fate.untouched == fate.traces;
    if (off)
        std::snprintf(text, sizeof text,
                      "GPL_set: Filter '%s' not applied: its cut-off %g Hz is not below the Nyquist frequency %g Hz "
                      "of the samples shown.\n",
                      f.label, fate.cutoff, fate.nyquist);
    else
        std::snprintf(text, sizeof text,
                      "GPL_set: Filter '%s' applied to %d of %d traces: its cut-off %g Hz is not below the Nyquist "
                      "frequency %g Hz of the others.\n",
                      f.label, fate.fitted, fate.traces, fate.cutoff, fate.nyquist);
    if (std::strcmp(text, w->filter_said) != 0) {
        std::fputs(text, stderr);
        std::snprintf(w->filter_said, sizeof w->filter_said, "%s", text);
    }
    if (!off)
        return 0;
    // Shown as it is: unfiltered, and fetched without the filter's padding.
    w->filter_on = 0;
    filter_label(w);
    Plotink(w);
    return 1;
}

int gpl_apply(GatherPlot *w, int code, const GplArgs &a)
{
    const long i0 = a.i[0], i1 = a.i[1];
    const double d0 = a.d[0], d1 = a.d[1];
    GatherPlotContext *c = w->context;
    switch (code) {
    case GPL_WINDOW:
    case GPL_PARENT_WINDOW: {
        if (w->window != 0 && w->parent_window != 0) {
            XDestroyWindow(w->display, w->window);
            w->window = 0;
        }
        const Window id = static_cast<Window>(static_cast<unsigned long>(i0) & 0xffffffffUL);
        if (code == GPL_WINDOW) {
            w->window = id;
            w->parent_window = 0;
            XSetWindowBackground(w->display, w->window, w->bg);
            Window root;
            int x, y;
            unsigned int width = 0, height = 0, border, depth;
            gpltk::XErrorTrap trap(w->display);
            if (XGetGeometry(w->display, w->window, &root, &x, &y, &width, &height, &border, &depth) != 0 &&
                trap.error() == 0) {
                w->panes[GPL_PANE_WINDOW].width = static_cast<int>(width);
                w->panes[GPL_PANE_WINDOW].height = static_cast<int>(height);
            }
        } else {
            w->parent_window = id;
            GplPane &p0 = w->panes[GPL_PANE_PARENT];
            if (id == RootWindow(w->display, w->screen)) {
                p0.width = DisplayWidth(w->display, w->screen);
                p0.height = DisplayHeight(w->display, w->screen);
            } else {
                Window root;
                int x, y;
                unsigned int width = 0, height = 0, border, depth;
                XGetGeometry(w->display, id, &root, &x, &y, &width, &height, &border, &depth);
                p0.width = static_cast<int>(width);
                p0.height = static_cast<int>(height);
            }
            const int x = gpl_round(p0.width * w->place[0]);
            const int y = gpl_round(p0.height * w->place[1]);
            // A window of no size is a BadValue.
            const int width = std::max(1, gpl_round(p0.width * w->place[2]));
            const int height = std::max(1, gpl_round(p0.height * w->place[3]));
            XSetWindowAttributes at{};
            at.background_pixel = w->bg;
            at.border_pixel = 0;
            at.bit_gravity = ForgetGravity;
            at.backing_store = NotUseful;
            at.colormap = w->colormap;
            w->window = XCreateWindow(w->display, id, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                      0, w->depth, InputOutput, w->visual,
                                      CWBackPixel | CWBorderPixel | CWBitGravity | CWBackingStore | CWColormap, &at);
            GplPane &p1 = w->panes[GPL_PANE_WINDOW];
            p1.width = width;
            p1.height = height;
        }
        gpl_window_setup(w);
        return 1;
    }
    case GPL_GET_TRACE:
        w->get_trace = reinterpret_cast<GplGetTraceProc>(a.f);
        gpl_forget_segments(w);
        return 1;
    case GPL_RESIZE_PROC: w->resize = reinterpret_cast<GplResizeProc>(a.f); return 1;
    case GPL_GET_ARRIVAL_ARRAYS: w->get_arrival_arrays = reinterpret_cast<GplGetArrivalArraysProc>(a.f); return 1;
    case GPL_ARRIVAL_CHANGED: w->arrival_changed = reinterpret_cast<GplArrivalChangedProc>(a.f); return 1;
    case GPL_KEY_PROC: w->key_proc = reinterpret_cast<GplKeyProc>(a.f); return 1;
    case GPL_STATION_INFO: w->station_info = reinterpret_cast<GplStationInfoProc>(a.f); return 1;
    case GPL_GET_ARRIVAL: w->get_arrival = reinterpret_cast<GplGetArrivalProc>(a.f); return 1;
    case GPL_ARRIVAL_EDIT: w->arrival_edit = reinterpret_cast<GplArrivalEditProc>(a.f); return 1;
    case GPL_TRACE_LIST: return trace_list(w, a.ilist, a.nilist);
    case GPL_TRACE_AT: return trace_at(w, i0, static_cast<int>(i1));
    case GPL_INHERIT: w->inherit = static_cast<int>(i0); return 1;
    case GPL_PLACE_X:
    case GPL_PLACE_Y:
    case GPL_PLACE_WIDTH:
    case GPL_PLACE_HEIGHT: {
        w->place[code - GPL_PLACE_X] = d0;
        fraction_pair(&w->place[0], &w->place[2]);
        fraction_pair(&w->place[1], &w->place[3]);
        return 1;
    }
    case 16:
    case 17:
    case 18:
    case 19:
        w->fractions[code - 16] = d0;
        fraction_pair(&w->fractions[0], &w->fractions[2]);
        fraction_pair(&w->fractions[1], &w->fractions[3]);
        return 1;
    case 20:
    case 21:
    case 22:
    case 23: w->ints[code - 20] = static_cast<int>(i0); return 1;
    case GPL_PANE_SHOWN: {
        if (!valid_pane(static_cast<int>(i0)))
            return 1;
        const int on = i1 == 1 ? 1 : 0;
        w->panes[i0].shown = on;
        if (i0 == GPL_PANE_WINDOW) {
            w->mapped = on;
            if (w->window != 0) {
                if (on)
                    XMapWindow(w->display, w->window);
                else
                    XUnmapWindow(w->display, w->window);
            }
        }
        return 1;
    }
    case GPL_PANE_FG:
    case GPL_PANE_BG: pane_colour(w, static_cast<int>(i0), a.d, code == GPL_PANE_FG); return 1;
    case GPL_ENTRY_SHOWN: show_entry(w, i0, i1); return 1;
    case GPL_ENTRIES_VISIBLE:
        for (int i = 0; i < w->nwidgets; ++i)
            ol_set_widget(w->widgets[i].widget, OL_SHOWN, i0 == 1 ? 1 : 0, 0);
        return 1;
    case GPL_ADD_ENTRY: return add_entry(w, a);
    case GPL_UVAR_NAME: {
        char *name = strdup(a.s != nullptr ? a.s : "");
        if (name == nullptr) {
            std::fprintf(stderr, "GPL_set: Unable to allocate uvar name.\n");
            return 0;
        }
        std::free(w->uvar_name);
        w->uvar_name = name;
        char two[3], text[16];
        uvar_two(w, two);
        static const char *const suffix[] = {"Scroll", "ZoomIn", "ZoomOut"};
        for (int i = 0; i < 3; ++i) {
            std::snprintf(text, sizeof text, "%2s%s", two, suffix[i]);
            gpl_menu_item_text(w->widgets[GPL_ENTRY_SCALE].widget, 3 + i, text);
        }
        return 1;
    }
    case GPL_UVAR_AXIS: w->uvar_flags = static_cast<int>(i0); return 1;
    case GPL_UVAR_STEP: ol_set_widget(w->uvar_scroll, OL_ARROW_STEP, d0, 0); return 1;
    case GPL_STA_AXIS:
        w->sta_flags = static_cast<int>(i0);
        ol_set_widget(w->trace_menu, OL_SHOWN, (w->sta_flags & 2) != 0 ? 1 : 0, 0);
        return 1;
    case GPL_DISPLAY_MODE:
        if (i0 != 0 && i0 != 1)
            return 1;
        w->display_mode = static_cast<int>(i0);
        gpl_menu_label(w, GPL_ENTRY_MODE, i0 == 0 ? "Mode: WG" : "Mode: GS");
        if (w->moveout_gc != nullptr)
            XSetForeground(w->display, w->moveout_gc, c->hue[i0 == 0 ? 3 : 1]);
        redraw(w);
        return 1;
    case GPL_T0: gpl_set_t0(w, d0); return 1;
    case GPL_TWIN: gpl_set_twin(w, d0); return 1;
    case GPL_TMIN: gpl_set_tmin(w, d0); return 1;
    case GPL_TRANGE: gpl_set_trange(w, d0); return 1;
    case GPL_TIME_WINDOW: gpl_set_time_both(w, d0, d1); return 1;
    case GPL_UVAR0:
    case GPL_UVARWIN:
    case GPL_UVAR_FULL0:
    case GPL_UVAR_FULLWIN:
    case GPL_UVAR_WINDOW:
        // In station mode the stations decide the uvar window.
        if (w->station_mode)
            return 1;
        if (code == GPL_UVAR0)
            gpl_set_uvar0(w, d0);
        else if (code == GPL_UVARWIN)
            gpl_set_uvarwin(w, d0);
        else if (code == GPL_UVAR_FULL0)
            gpl_set_uvar0_full(w, d0);
        else if (code == GPL_UVAR_FULLWIN)
            gpl_set_uvarwin_full(w, d0);
        else
            gpl_set_uvar_both(w, d0, d1);
        return 1;
    case GPL_STATION_MODE: station_mode(w, i0); return 1;
    case GPL_FIXED_CENTRE: w->fixed_centre = static_cast<gpl_real>(d0); return 1;
    case GPL_FIXED_AMP: w->fixed_amp = static_cast<gpl_real>(d0); return 1;
    case GPL_HEIGHT_FACTOR:
        w->height_factor = static_cast<gpl_real>(std::fabs(d0));
        gpl_trace_height(w);
        return 1;
    case GPL_FLAG49:
    case GPL_FLAG50:
        if (i0 == 0 || i0 == 1)
            (code == GPL_FLAG49 ? w->flag49 : w->flag50) = static_cast<int>(i0);
        return 1;
    case GPL_AMP_MODE: {
        static const char *const label[] = {nullptr,    "Amp: FX", "Amp: A",  "Amp: A0",
                                            "Amp: A1", "Amp: AA", "Amp: AGC"};
        if (i0 < 1 || i0 > 6 || i0 == w->amp_mode)
            return 1;
        w->amp_mode = static_cast<int>(i0);
        if (i0 == GPL_AMP_AGC)
            w->agc_window = static_cast<gpl_real>(0.1 * w->twin);
        gpl_menu_label(w, GPL_ENTRY_AMP, label[i0]);
        redraw(w);
        return 1;
    }
    case GPL_MOUSE_MODE: set_mouse_mode(w, static_cast<int>(i0)); return 1;
    case GPL_MOVEOUT:
        if (i0 == 1 || i0 == 2) {
            w->moveout = static_cast<int>(i0);
            gpl_menu_label(w, GPL_ENTRY_MOVEOUT, i0 == 1 ? "Moveout: L" : "Moveout: H");
            return 1;
        }
        w->moveout = static_cast<int>(i0);
        gpl_menu_label(w, GPL_ENTRY_MOVEOUT, "Moveout: N");
        w->slowness = 0;
        w->mo_time = 0;
        w->line_slowness = 0;
        w->line_time = 0;
        redraw(w);
        return 1;
    case GPL_FILTER: set_filter(w, i0); return 1;
    case GPL_FILTER_INDEX: set_filter_index(w, i0); return 1;
    case GPL_CLIP:
        if ((i0 != 0) == (w->clip != 0))
            return 1;
        w->clip = i0 != 0 ? 1 : 0;
        gpl_menu_item_text(w->widgets[GPL_ENTRY_AMP].widget, GPL_AMP_ITEM_CLIP, w->clip ? "Clip On" : "Clip Off");
        ol_draw_menu_item(w->widgets[GPL_ENTRY_AMP].widget, GPL_AMP_ITEM_CLIP);
        redraw(w);
        return 1;
    case GPL_GAIN:
        if (static_cast<gpl_real>(d0) == w->gain)
            return 1;
        w->gain = static_cast<gpl_real>(d0);
        redraw(w);
        return 1;
    case GPL_UVAR_SCALING: {
        static const char *const label[] = {"Uvar Off", "Uvar Lin", "Uvar Sqrt", "Uvar Sq"};
        const int mode = i0 >= 1 && i0 <= 3 ? static_cast<int>(i0) : 0;
        if (mode == w->uvar_scaling)
            return 1;
        w->uvar_scaling = mode;
        gpl_menu_item_text(w->widgets[GPL_ENTRY_AMP].widget, GPL_AMP_ITEM_UVAR, label[mode]);
        ol_draw_menu_item(w->widgets[GPL_ENTRY_AMP].widget, GPL_AMP_ITEM_UVAR);
        redraw(w);
        return 1;
    }
    case GPL_MAGNIFY: gpl_magnify(w, static_cast<int>(i0), d0, d1); return 1;
    case GPL_TIME_AXIS: w->time_flags = static_cast<int>(i0); return 1;
    case GPL_TIME_STEP: ol_set_widget(w->time_scroll, OL_ARROW_STEP, d0, 0); return 1;
    case GPL_ARRIVAL_BG: context_colour(w, &c->arrival_bg, a.d); return 1;
    case GPL_ARRIVAL_FG:
        context_colour(w, &c->arrival_fg, a.d);
        if (w->depth > 3 && w->arrival_gc != nullptr)
            XSetForeground(w->display, w->arrival_gc, c->arrival_fg);
        return 1;
    case GPL_SEL_ARRIVAL_BG: context_colour(w, &c->sel_arrival_bg, a.d); return 1;
    case GPL_SEL_ARRIVAL_FG: context_colour(w, &c->sel_arrival_fg, a.d); return 1;
    case GPL_STORED65: w->stored65 = static_cast<int>(i0); return 1;
    case GPL_STORED66: w->stored66 = static_cast<int>(i0); return 1;
    case GPL_ARRIVAL_TIME: gpl_set_arrival_time(w, static_cast<int>(i0), d0, static_cast<int>(i1)); return 1;
    case GPL_ARRIVAL_PHASE: gpl_set_arrival_phase(w, static_cast<int>(i0), a.s, static_cast<int>(i1)); return 1;
    case GPL_ARRIVAL_DELETE: gpl_set_arrival_delete(w, static_cast<int>(i0), static_cast<int>(i1)); return 1;
    case GPL_ARRIVAL_SELECT: gpl_set_arrival_select(w, static_cast<int>(i0), static_cast<int>(i1)); return 1;
    case GPL_ARRIVAL_ADD: add_arrival(w, static_cast<int>(i0), d0, i1); return 1;
    case GPL_PHASES:
        for (int i = 0; i < a.nslist; ++i)
            if (ol_set_widget(w->phase_menu, OL_ITEM, i, a.slist[i], 0) == 0)
                return 0;
        return 1;
    case GPL_NEWWIN: gpl_newwin(w); return 1;
    case GPL_STA_LEFT:
        if (i0 == 1)
            w->sta_flags |= 0x40;
        else
            w->sta_flags &= ~0x40;
        return 1;
    case GPL_STA0: gpl_set_sta0(w, static_cast<int>(i0)); return 1;
    case GPL_STAWIN: gpl_set_stawin(w, static_cast<int>(i0)); return 1;
    case GPL_STA_WINDOW: gpl_set_sta_both(w, static_cast<int>(i0), static_cast<int>(i1)); return 1;
    case GPL_NEWWIN_UPDATE: gpl_update_newwin(w, static_cast<int>(i0)); return 1;
    case GPL_ARRIVAL_AMPPER: gpl_set_arrival_ampper_auto(w, static_cast<int>(i0), d0, static_cast<int>(i1)); return 1;
    case GPL_ARRIVAL_DELTIM: gpl_set_arrival_deltim(w, static_cast<int>(i0), d0, static_cast<int>(i1)); return 1;
    case GPL_ARRIVAL_DELTIM_SHOW: gpl_set_arrival_deltim_show(w, static_cast<int>(i0), static_cast<int>(i1)); return 1;
    case GPL_ARRIVAL_AMPPER_SHOW: gpl_set_arrival_ampper_show(w, static_cast<int>(i0), static_cast<int>(i1)); return 1;
    case GPL_XCOM: xcom_handle(w); return 1;
    case GPL_XCOM_REGISTER:
        xcom_handle(w);
        if (w->xcom != nullptr && a.s != nullptr) {
            xcom_clear_register(w->display, a.s);
            xcom_register(w->xcom, a.s);
        }
        return 1;
    case GPL_NOTIFY: w->notify_fd = i0 < 0 ? -1 : static_cast<int>(i0); return 1;
    case GPL_TITLE: copy_text(w->title, sizeof w->title, a.s); return 1;
    }
    return 1;
}
