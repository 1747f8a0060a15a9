// Helpers of the widget's tests: a private X server, widgets on it, and a fake get-trace callback
// that hands out synthetic segments and frees everything it handed out before on every call for
// samples, as sigview does (so that a widget reading freed answers shows under ASan).
#ifndef VORN_GPLTEST_HPP
#define VORN_GPLTEST_HPP

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gpl_internal.h"
#include "lib/graphics/gatherplot/gpltoolkit/tktest.hpp"
#include "xharness.hpp"

namespace gpltest {

// A private server and a connection to it.
struct Server {
    tktest::Watchdog watchdog;
    xh::Xvfb server;
    Display *dpy = nullptr;
    explicit Server(int depth = 24, const std::vector<std::string> &extra = {}) : server(1024, 768, depth, extra)
    {
        if (server.running())
            dpy = server.connect();
    }
    ~Server()
    {
        if (dpy != nullptr)
            XCloseDisplay(dpy);
    }
    bool ok() const { return dpy != nullptr; }
    int screen() const { return DefaultScreen(dpy); }
    GatherPlot *create(const char *name = "gpltest") const
    {
        const int s = screen();
        return GPL_create(dpy, s, DefaultVisual(dpy, s), DefaultDepth(dpy, s), DefaultColormap(dpy, s), name);
    }
};

// A server with one widget on it, freed with the server.
struct Widget : Server {
    GatherPlot *w = nullptr;
    explicit Widget(const char *name)
    {
        if (ok())
            w = create(name);
    }
    ~Widget() { GPL_free(w); }
};

// The synthetic trace of one caller id.
struct Trace {
    std::string label = "STA:BHZ";
    std::string units = "nm";
    double calib = 1.0;
    double uvar = 0.0;
    bool fail = false;   // the callback answers 0
    bool hidden = false; // nsegs -1
    // Segments: start, interval, count and samples (empty: a segment without samples).
    struct Segment {
        double tstart, dt;
        std::vector<float> samples;
        int count = -1; // the count to report when there are no samples
    };
    std::vector<Segment> segments;
};

// The fake callback's state: traces by id, calls by (id, npix > 0), the last window asked for,
// and the buffers of the last answer with samples (freed at the next one).
struct Fake {
    std::map<int, Trace> traces;
    std::map<std::pair<int, bool>, int> calls;
    double last_t0 = 0, last_twin = 0;
    int last_npix = -1;
    std::vector<void *> owned;
    std::vector<double> label_dt{0.01};

    ~Fake() { release(); }
    static Fake &get()
    {
        static Fake f;
        return f;
    }
    void release()
    {
        for (void *p : owned)
            std::free(p);
        owned.clear();
    }
    template <class T> T *keep(const std::vector<T> &v)
    {
        auto *p = static_cast<T *>(std::malloc(sizeof(T) * (v.empty() ? 1 : v.size())));
        if (!v.empty())
            std::memcpy(p, v.data(), sizeof(T) * v.size());
        owned.push_back(p);
        return p;
    }
    int calls_of(int id, bool samples) const
    {
        auto it = calls.find({id, samples});
        return it == calls.end() ? 0 : it->second;
    }
    static int callback(GatherPlot *, int id, double t0, double twin, int npix, GplTraceInfo *a)
    {
        Fake &f = get();
        ++f.calls[{id, npix > 0}];
        f.last_t0 = t0;
        f.last_twin = twin;
        f.last_npix = npix;
        // A call for samples frees whatever the last one handed out.
        if (npix > 0)
            f.release();
        auto it = f.traces.find(id);
        if (it == f.traces.end() || it->second.fail)
            return 0;
        Trace &t = it->second;
        a->id_string = const_cast<char *>(t.label.c_str());
        a->units = const_cast<char *>(t.units.c_str());
#ifndef GPL_PLOTINK
        a->calib = t.calib;
#endif
        a->uvar = static_cast<gpl_real>(t.uvar);
        a->nsegs = t.hidden ? -1 : static_cast<int>(t.segments.size());
        if (npix <= 0) {
            a->tstart = nullptr;
            a->nsamps = nullptr;
            a->data = nullptr;
            a->dt = f.label_dt.data();
            return 1;
        }
        std::vector<double> tstart, dt;
        std::vector<int> nsamps;
        std::vector<float *> data;
        for (const Trace::Segment &s : t.segments) {
            tstart.push_back(s.tstart);
            dt.push_back(s.dt);
            nsamps.push_back(s.samples.empty() ? s.count : static_cast<int>(s.samples.size()));
            data.push_back(s.samples.empty() ? nullptr : f.keep(s.samples));
        }
        if (dt.empty())
            dt.push_back(0.01);
        a->tstart = f.keep(tstart);
        a->dt = f.keep(dt);
        a->nsamps = f.keep(nsamps);
        a->data = f.keep(data);
        return 1;
    }
};

inline Trace::Segment sine(double tstart, double dt, int n, double hz, double amp = 1.0, double offset = 0.0)
{
    Trace::Segment s{tstart, dt, {}, -1};
    s.samples.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        s.samples[static_cast<size_t>(i)] = static_cast<float>(offset + amp * std::sin(2 * M_PI * hz * i * dt));
    return s;
}

inline Trace::Segment constant(double tstart, double dt, int n, float v)
{
    return Trace::Segment{tstart, dt, std::vector<float>(static_cast<size_t>(n), v), -1};
}

// Registers the fake callback and a trace list of ids on the widget.
inline void use_fake(GatherPlot *w, const std::vector<int> &ids)
{
    GPL_set(w, GPL_GET_TRACE, &Fake::callback, 0);
    for (size_t i = 0; i < ids.size(); ++i)
        GPL_set(w, GPL_TRACE_AT, static_cast<int>(i), ids[i], 0);
}

// The label of a toolkit menu or button, and a menu item's text.
inline std::string label(Olwidget *t) { return static_cast<const char *>(ol_get_widget(t, OL_LABEL)); }
inline std::string item(Olwidget *menu, int i)
{
    const char *s = static_cast<const char *>(ol_get_widget(menu, OL_ITEM_TEXT, i));
    return s != nullptr ? s : "<none>";
}
inline bool item_shown(Olwidget *menu, int i)
{
    const auto *m = static_cast<OlMenu *>(menu->record);
    return i >= 0 && i < m->nitems && m->items[i].shown != 0;
}
inline int widget_shown(Olwidget *t) { return static_cast<int>(reinterpret_cast<intptr_t>(ol_get_widget(t, OL_SHOWN))); }

} // namespace gpltest

#endif
