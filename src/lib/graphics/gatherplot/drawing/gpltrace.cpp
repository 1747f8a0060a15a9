// Trace fetching through the get-trace callback: one trace by index, its uvar and sample
// interval, its segments through the process's segment cache, and the Butterworth filtering of
// fetched segments.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "butterworth.h"
#include "gpl_internal.h"

namespace {

bool usable(GatherPlot *w, int index)
{
    return w != nullptr && index >= 0 && index < w->ntraces && w->traces[index].position >= 0 &&
           w->get_trace != nullptr;
}

// A label-only answer (npix 0) for the current view.
bool label_answer(GatherPlot *w, int index, GplTraceInfo *ans)
{
    *ans = GplTraceInfo{};
    return w->get_trace(w, w->traces[index].id, w->t0, w->twin, 0, ans) != 0;
}

bool same_filter(const GplFilter &a, const GplFilter &b)
{
    return a.type == b.type && std::strcmp(a.label, b.label) == 0 && a.tpad == b.tpad &&
           a.startTpad == b.startTpad && a.lcoFreq == b.lcoFreq && a.lcoOrder == b.lcoOrder &&
           a.ucoFreq == b.ucoFreq && a.ucoOrder == b.ucoOrder;
}

int rounded_order(float order)
{
    if (!(order > 0))
        return 0;
    if (order > 1000)
        return 1000;
    return static_cast<int>(order + 0.5f);
}

// A filter as a message names it: its label, or its kind and corners when it has none.
std::string filter_name(const GplFilter &f)
{
    char text[192];
    if (f.label[0] != '\0')
        std::snprintf(text, sizeof text, "'%.*s'", static_cast<int>(sizeof f.label), f.label);
    else
        std::snprintf(text, sizeof text, "of type %d (corners %g Hz, order %g, and %g Hz, order %g)", f.type,
                      static_cast<double>(f.lcoFreq), static_cast<double>(f.lcoOrder),
                      static_cast<double>(f.ucoFreq), static_cast<double>(f.ucoOrder));
    return text;
}

// Whether the filter can be designed for the sample interval dt: it needs a positive finite
// one, which no drawn segment lacks. The samples of another are left as they are, said once for
// each filter and interval met.
bool interval_fits(const GplFilter &filter, double dt)
{
    // Within float's normal range: the library designs with the interval as a float.
    if (dt >= FLT_MIN && dt <= FLT_MAX)
        return true;
    static const GplFilter *said_filter = nullptr;
    static double said_dt = 0;
    if (said_filter != &filter || !(said_dt == dt || (std::isnan(said_dt) && std::isnan(dt)))) {
        std::fprintf(stderr, "gpl_filter_seg: Filter %s needs a positive sample interval, not %g s: not applied.\n",
                     filter_name(filter).c_str(), dt);
        said_filter = &filter;
        said_dt = dt;
    }
    return false;
}

// The interval of a rate r is 1/r rounded, which can put 0.5/dt a hair above r/2 (103
// samples/s): a corner within kNyquistSlack of it is at Nyquist. No float corner below Nyquist
// comes that near (floats lie 6e-8 apart).
constexpr double kNyquistSlack = 1e-12;

// Whether a band starts at or above the Nyquist frequency of samples dt apart: nothing of it
// is in them, and a design there (its corners at 0.999 of Nyquist) rings near Nyquist. Said
// once for each filter and interval met.
bool above_nyquist(const GplFilter &filter, int lord, double dt)
{
    const double nyquist = 0.5 / dt;
    if (lord <= 0 || !(filter.lcoFreq > 0) || !(2.0 * filter.lcoFreq * dt >= 1.0 - kNyquistSlack))
        return false;
    struct Said {
        GplFilter filter;
        double dt;
    };
    static std::vector<Said> said;
    for (const Said &s : said)
        if (s.dt == dt && same_filter(s.filter, filter))
            return true;
    if (said.size() >= 64)
        said.clear();
    said.push_back({filter, dt});
    std::fprintf(stderr,
                 "gpl_filter_seg: Filter %s starts at %g Hz, at or above the Nyquist frequency %g Hz of samples %g s "
                 "apart: nothing of it is in them, drawn flat.\n",
                 filter_name(filter).c_str(), static_cast<double>(filter.lcoFreq), nyquist, dt);
    return true;
}

// The library's current filter over the samples in place, from a state settled on the first.
void run_filter(int nsamp, float *samples)
{
    const int keep = 1;
    inifil_(&samples[0]);
    filrec_(&nsamp, samples, &keep, samples);
}

} // namespace

extern "C" int gpl_get_trace(GatherPlot *w, int index, double t0, double twin, int npix, int filter,
                             GplTraceInfo *answer)
{
    if (!usable(w, index) || answer == nullptr)
        return 0;
    GplFilter *f = filter != 0 ? gpl_active_filter(w) : nullptr;
    if (f != nullptr) {
        t0 -= f->tpad;
        twin += f->tpad + f->startTpad;
    }
    // A call for samples lets the callback free what it handed out before.
    if (npix > 0)
        ++gpl_fetch_generation;
    GplTraceSlot &s = w->traces[index];
    if (w->get_trace(w, s.id, t0, twin, npix, answer) == 0)
        return 0;
    if (answer->nsegs > 0 &&
        (answer->tstart == nullptr || answer->dt == nullptr || answer->nsamps == nullptr || answer->data == nullptr))
        return 0;
#ifndef GPL_PLOTINK
    copy_text(s.label, sizeof s.label, answer->id_string);
    copy_text(s.units, sizeof s.units, answer->units);
    s.calib = answer->calib;
#endif
    if (f != nullptr)
        for (int i = 0; i < answer->nsegs; ++i)
            if (answer->data[i] != nullptr &&
                !gpl_filter_seg(answer->tstart[i], answer->dt[i], answer->nsamps[i], answer->data[i], f,
                                answer->data[i]))
                return 0;
    return 1;
}

extern "C" int gpl_get_uvar(GatherPlot *w, int index, gpl_real *uvar)
{
    if (!usable(w, index))
        return 0;
    GplTraceInfo ans;
    if (!label_answer(w, index, &ans) || ans.nsegs < 0)
        return 0;
    if (uvar != nullptr)
        *uvar = w->station_mode ? static_cast<gpl_real>(w->traces[index].position) : ans.uvar;
    return 1;
}

extern "C" int gpl_get_dt(GatherPlot *w, int index, double *dt)
{
    if (!usable(w, index))
        return 0;
    GplTraceInfo ans;
    if (!label_answer(w, index, &ans) || ans.dt == nullptr)
        return 0;
    if (dt != nullptr)
        *dt = ans.dt[0];
    return 1;
}

extern "C" int gpl_get_segment(GatherPlot *w, int index, int iseg, double t0, double twin, int npix, char **id_string,
                               gpl_real *uvar, int *nsegs, double *tstart, double *dt, int *nsamp, float **data)
{
    if (!usable(w, index) || iseg < 0)
        return 0;
    GplSegmentCache &c = gpl_segment_cache;
    const GplTraceSlot &s = w->traces[index];
    if (iseg == 0) {
        GplFilter *f = gpl_active_filter(w);
        const bool same = c.widget == w && c.index == index && c.id == s.id && c.t0 == t0 && c.twin == twin &&
                          c.npix == npix && c.generation == gpl_fetch_generation && c.filtered == (f != nullptr) &&
                          (f == nullptr || same_filter(c.filter, *f)) && c.station_mode == w->station_mode &&
                          c.position == s.position;
        if (!same) {
            GplTraceInfo ans{};
            if (!gpl_get_trace(w, index, t0, twin, npix, 1, &ans))
                return 0;
            c.widget = w;
            c.index = index;
            c.id = s.id;
            c.t0 = t0;
            c.twin = twin;
            c.npix = npix;
            c.filtered = f != nullptr;
            c.filter = f != nullptr ? *f : GplFilter{};
            c.station_mode = w->station_mode;
            c.position = s.position;
            c.generation = gpl_fetch_generation;
            c.id_string = ans.id_string;
            c.uvar = w->station_mode ? static_cast<gpl_real>(s.position) : ans.uvar;
            c.nsegs = ans.nsegs;
            c.tstart = ans.tstart;
            c.dt = ans.dt;
            c.nsamps = ans.nsamps;
            c.data = ans.data;
        }
    } else if (c.widget == nullptr || c.generation != gpl_fetch_generation) {
        // The arrays of the last answer may have been freed since.
        return 0;
    }
    if (iseg > c.nsegs - 1)
        return 0;
    if (id_string != nullptr)
        *id_string = c.id_string;
    if (uvar != nullptr)
        *uvar = c.uvar;
    if (nsegs != nullptr)
        *nsegs = c.nsegs;
    if (tstart != nullptr)
        *tstart = c.tstart[iseg];
    if (dt != nullptr)
        *dt = c.dt[iseg];
    if (nsamp != nullptr)
        *nsamp = c.nsamps[iseg];
    if (data != nullptr)
        *data = c.data[iseg];
    return 1;
}

extern "C" int gpl_filter_seg(double tstart, double dt, int nsamp, float *in, GplFilter *filter, float *out)
{
    (void)tstart;
    if (nsamp <= 0 || in == nullptr || out == nullptr)
        return 1;
    if (in != out)
        std::memmove(out, in, sizeof(float) * static_cast<size_t>(nsamp));
    if (filter == nullptr)
        return 1;
#ifdef GPL_PLOTINK
    // plotink's Wood-Anderson simulations: of velocity (with the integration) or displacement.
    if (filter->type == 2 || filter->type == 3) {
        if (!interval_fits(*filter, dt))
            return 1;
        const int velocity = filter->type == 2 ? 1 : 0, nominal = 1;
        const float fdt = static_cast<float>(dt);
        if (setwfl_(&velocity, &nominal, &fdt) == nullptr)
            return 1;
        run_filter(nsamp, out);
        return 1;
    }
#endif
    if (filter->type != 1)
        return 1;
    if (!interval_fits(*filter, dt))
        return 1;
    int lord = rounded_order(filter->lcoOrder), uord = rounded_order(filter->ucoOrder);
    float lco = filter->lcoFreq, uco = filter->ucoFreq, fdt = static_cast<float>(dt);
    // Nyquist of the interval itself: as a float, 0.01 s puts it a hair above a 50 Hz corner.
    if (above_nyquist(*filter, lord, dt)) {
        std::fill(out, out + nsamp, 0.0f);
        return 1;
    }
    // An upper corner at or above the Nyquist frequency is designed at 0.999 of it, as the
    // filter library does: a band below it stays the high-pass it is.
    if (setbfl_(&lco, &lord, &uco, &uord, &fdt) == nullptr)
        return 1;
    run_filter(nsamp, out);
    return 1;
}
