// Recursive filters: Butterworth band filters and the Wood-Anderson simulation, as cascades
// of first- and second-order sections (bilinear transform, pre-warped per section).
#include <algorithm>
#include <cmath>

#include "butterworth.h"
#include "elog.h"
#include "filter_internal.h"
#include "stock.h"

#ifdef __FILE_NAME__
// The bare file name where the compiler offers it, for the fatal messages of inifil_ and filrec_.
#define BWT_SOURCE __FILE_NAME__
#else
#define BWT_SOURCE __FILE__
#endif

namespace {

// 0.999 pi: tan() of half the argument stays finite for corners at or past Nyquist.
constexpr double kWarpCap = 3.1384510609362035;

// The library's one current filter (the by-reference entries).
Hook *BwtHook = nullptr;

// Handed to new_hook by hold, so that the record is released through its hook.
void free_butterworth(void *p)
{
    std::free(p);
}

// The magic number only shows that this is a hook; that p holds a filter is up to the caller, who
// must pass a hook from bwt_new or wa_new.
Butterworth *filter_of(Hook *hook)
{
    if (hook == nullptr || hook->magic != HOOK_MAGIC)
        return nullptr;
    return static_cast<Butterworth *>(hook->p);
}

Hook *hold(Butterworth *bw)
{
    Hook *hook = new_hook(free_butterworth);
    hook->p = bw;
    return hook;
}

bool second_order(int type)
{
    return type == BWT_LOWPASS2 || type == BWT_HIGHPASS2;
}

// Zero is accepted because bwt_new takes it to mean that this side of the band is left out.
bool good_corner(double fc)
{
    return std::isfinite(fc) && fc >= 0.0;
}

// recoef divides by dt when it warps, so zero is refused too.
bool good_interval(double dt)
{
    return std::isfinite(dt) && dt > 0.0;
}

} // namespace

extern "C" {

// Low-pass prototype with its corner at 1 rad/s: first-order sections are s + c, second-order ones
// s^2 + b s + c. Order 3 gives one first-order section and one with b = 2 cos(pi/3) = 1; order 4
// gives b = 1.848 and 0.765. The arrays need (order + 1) / 2 entries; an order of 0 or less sets
// only ns, to 0.
void butsta(int order, int *ns, int *is, double *b, double *c)
{
    int n = 0;
    if (order > 0) {
        double k = 0.5;
        if (order % 2 == 1) {
            is[0] = BWT_LOWPASS1;
            b[0] = 0.0;
            c[0] = 1.0;
            n = 1;
            // An odd order has a real pole, which takes the first section; the pole pairs then lie
            // at whole multiples of pi/order instead of half ones.
            k = 1.0;
        }
        for (; n < (order + 1) / 2; ++n, k += 1.0) {
            is[n] = BWT_LOWPASS2;
            b[n] = 2.0 * std::cos(k * M_PI / order);
            c[n] = 1.0;
        }
    }
    *ns = n;
}

// Moves the corner from 1 rad/s to the given one in Hz by putting s/w for s, hence w on b and w^2
// on c. Section types stay as they are.
void l2l(double corner, int ns, int *is, double *b, double *c, double *gain)
{
    double w = 2.0 * M_PI * corner;
    for (int j = 0; j < ns; ++j) {
        if (second_order(is[j])) {
            b[j] *= w;
            c[j] *= w * w;
        } else if (is[j] == BWT_LOWPASS1 || is[j] == BWT_HIGHPASS1) {
            c[j] *= w;
        }
    }
    *gain = 1.0;
}

// Puts w/s for s, which turns each low-pass section into a high-pass one and the reverse. Apply it
// only to the sections meant to change.
void l2h(double corner, int ns, int *is, double *b, double *c, double *gain)
{
    double w = 2.0 * M_PI * corner;
    for (int j = 0; j < ns; ++j) {
        switch (is[j]) {
        case BWT_LOWPASS1:
        case BWT_HIGHPASS1:
            is[j] = is[j] == BWT_LOWPASS1 ? BWT_HIGHPASS1 : BWT_LOWPASS1;
            c[j] = w / c[j];
            break;
        case BWT_LOWPASS2:
        case BWT_HIGHPASS2:
            is[j] = is[j] == BWT_LOWPASS2 ? BWT_HIGHPASS2 : BWT_LOWPASS2;
            // b needs the old c, so it must be computed before c is replaced.
            b[j] = w * b[j] / c[j];
            c[j] = w * w / c[j];
            break;
        default:
            break;
        }
    }
    *gain = 1.0;
}

// Derives the recursion coefficients from the analog b and c, which it leaves alone along with the
// running state, so it can be repeated for another dt.
void recoef(Butterworth *bw, double dt, int warp)
{
    for (int j = 0; j < bw->ns; ++j) {
        int type = bw->is[j];
        // Trapezoid rule: y = y1 + dt/2 (x + x1). It has no corner to warp.
        if (type == BWT_INTEGRATE) {
            bw->f[j] = dt / 2.0;
            bw->fm1[j] = dt / 2.0;
            bw->fm2[j] = 0.0;
            bw->rm1[j] = 1.0;
            bw->rm2[j] = 0.0;
            continue;
        }
        double w = second_order(type) ? std::sqrt(bw->c[j]) : bw->c[j];
        double wp = w;
        if (warp == 1) {
            double arg = w * dt;
            if (arg >= M_PI)
                arg = kWarpCap;
            // The bilinear transform compresses frequencies; warping first puts the corner back in
            // place. For 10 Hz at dt = 0.01, w = 62.83 becomes wp = 200 tan(0.314) = 64.98.
            wp = 2.0 * std::tan(arg / 2.0) / dt;
        }
        if (second_order(type)) {
            // The damping ratio is taken from the unwarped values and kept, so that only the
            // frequency moves; X is then the warped b.
            double z = bw->b[j] / (2.0 * w);
            double X = 2.0 * z * wp;
            double G = dt * dt * wp * wp;
            double H = 2.0 * dt * X + 4.0 + G;
            double f = type == BWT_LOWPASS2 ? G / H : 4.0 / H;
            bw->f[j] = f;
            // High-pass numerators are f, -2f, f and sum to zero, so a constant is removed; the
            // low-pass ones f, 2f, f give a constant a gain of 1.
            bw->fm1[j] = type == BWT_LOWPASS2 ? 2.0 * f : -2.0 * f;
            bw->fm2[j] = f;
            bw->rm1[j] = (8.0 - 2.0 * G) / H;
            bw->rm2[j] = (2.0 * dt * X - 4.0 - G) / H;
        } else {
            double d = dt * wp + 2.0;
            double f = type == BWT_LOWPASS1 ? dt * wp / d : 2.0 / d;
            bw->f[j] = f;
            bw->fm1[j] = type == BWT_LOWPASS1 ? f : -f;
            bw->fm2[j] = 0.0;
            bw->rm1[j] = (2.0 - dt * wp) / d;
            bw->rm2[j] = 0.0;
        }
    }
}

// A corner or order of 0 drops that side; with both dropped the filter has no sections and passes
// samples through. Returns null after a message on bad arguments; otherwise the caller owns the
// hook.
Hook *bwt_new(double fl, int ol, double fu, int ou, double dt)
{
    // Negative orders make no sections; they must not offset the other side's count.
    if (std::max(ol, 0) + std::max(ou, 0) > BWT_MAXSECT) {
        elog_complain(0, "bwt_new: orders %d and %d exceed %d poles\n", ol, ou, BWT_MAXSECT);
        return nullptr;
    }
    if (!good_corner(fl) || !good_corner(fu) || !good_interval(dt)) {
        elog_complain(0, "bwt_new: bad corner (%g Hz, %g Hz) or sample interval (%g s)\n", fl,
                      fu, dt);
        return nullptr;
    }
    Butterworth *butflc;
    callot(Butterworth *, butflc, 1);
    double g = 1.0;
    if (fu != 0.0 && ou != 0) {
        butsta(ou, &butflc->ns, butflc->is, butflc->b, butflc->c);
        l2l(fu, butflc->ns, butflc->is, butflc->b, butflc->c, &g);
    }
    if (fl != 0.0 && ol != 0) {
        // High-pass sections go behind the low-pass ones, and l2h sees only its own part, or it
        // would flip the others. With ou = 4 and ol = 3, n0 = 2, n = 2 and ns = 4.
        int n0 = butflc->ns, n = 0;
        butsta(ol, &n, butflc->is + n0, butflc->b + n0, butflc->c + n0);
        l2h(fl, n, butflc->is + n0, butflc->b + n0, butflc->c + n0, &g);
        butflc->ns = n0 + n;
    }
    butflc->gain = 1.0;
    recoef(butflc, dt, 1);
    return hold(butflc);
}

// A 1.25 Hz high-pass and a 10 Hz low-pass section, both second order, with b = 2 z w for damping
// z; nominal selects the damping and gain of the first.
Hook *wa_new(int velocity, int nominal, double dt)
{
    if (!good_interval(dt)) {
        elog_complain(0, "wa_new: bad sample interval (%g s)\n", dt);
        return nullptr;
    }
    Butterworth *butflc;
    callot(Butterworth *, butflc, 1);
    double z = nominal ? 0.8 : 0.7;
    double w = 2.0 * M_PI * 1.25;
    butflc->is[0] = BWT_HIGHPASS2;
    butflc->b[0] = 2.0 * z * w;
    butflc->c[0] = w * w;
    butflc->gain = nominal ? 0.0028 : 0.00208;
    w = 2.0 * M_PI * 10.0;
    butflc->is[1] = BWT_LOWPASS2;
    butflc->b[1] = 2.0 * 0.7 * w;
    butflc->c[1] = w * w;
    butflc->ns = 2;
    // Velocity input is integrated to displacement. Coming after the high-pass section, the
    // integrator is not fed a constant offset, which would grow without bound.
    if (velocity) {
        butflc->is[2] = BWT_INTEGRATE;
        butflc->ns = 3;
    }
    recoef(butflc, dt, 1);
    return hold(butflc);
}

// Sets the state as if the first sample had been going on forever, which avoids a start-up
// transient from an offset. Call it before the first bwt_filter of a trace.
int bwt_init(Hook *hook, const float *first)
{
    Butterworth *bw = filter_of(hook);
    if (bw == nullptr || first == nullptr) {
        elog_complain(0, "bwt_init: no filter or no sample\n");
        return -1;
    }
    double v = *first;
    for (int j = 0; j < bw->ns; ++j) {
        double out;
        switch (bw->is[j]) {
        // An integrator has no steady output for a constant, so it starts at its input; behind a
        // high-pass section that is 0.
        case BWT_INTEGRATE: out = v; break;
        case BWT_HIGHPASS1:
        case BWT_HIGHPASS2: out = 0.0; break;
        default:
            // The recursion solved for equal inputs and equal outputs: numerator sum over one
            // minus the feedback sum.
            out = (bw->f[j] + bw->fm1[j] + bw->fm2[j]) * v / (1.0 - bw->rm1[j] - bw->rm2[j]);
            break;
        }
        // Each section's input history equals its predecessor's output history, the condition
        // under which run_portable can skip its sample-by-sample start.
        bw->xim1[j] = bw->xim2[j] = v;
        bw->xom1[j] = bw->xom2[j] = out;
        v = out;
    }
    return 0;
}

// The state carries over, so a trace may be filtered in consecutive blocks. With save 0 the
// samples only advance the state and out may be null. in and out may be the same array.
int bwt_filter(Hook *hook, int npts, const float *in, int save, float *out)
{
    Butterworth *bw = filter_of(hook);
    if (bw == nullptr || npts < 0 || (npts > 0 && (in == nullptr || (save && out == nullptr)))) {
        elog_complain(0, "bwt_filter: no filter, a negative count or no samples\n");
        return -1;
    }
    bwt_internal::run(bw, npts, in, save, out);
    return 0;
}

// The former current filter is released first, so bad arguments leave none. The returned hook
// still belongs to BwtHook, and the next setbfl_ or setwfl_ frees it.
Hook *setbfl_(const float *fl, const int *ol, const float *fu, const int *ou, const float *dt)
{
    free_hook(&BwtHook);
    BwtHook = bwt_new(*fl, *ol, *fu, *ou, *dt);
    return BwtHook;
}

Hook *setwfl_(const int *velocity, const int *nominal, const float *dt)
{
    free_hook(&BwtHook);
    BwtHook = wa_new(*velocity, *nominal, *dt);
    return BwtHook;
}

// Needs a successful setbfl_ or setwfl_ before it; without a current filter it is fatal.
void inifil_(const float *data)
{
    if (BwtHook == nullptr)
        elog_die(0, "Unexpected failure: file %s, line %d\n", BWT_SOURCE, __LINE__);
    bwt_init(BwtHook, data);
}

// Continues from the state that inifil_ or the last call left, so only one trace can be in
// progress at a time.
void filrec_(const int *npts, const float *idata, const int *saveflag, float *odata)
{
    if (BwtHook == nullptr)
        elog_die(0, "Unexpected failure: file %s, line %d\n", BWT_SOURCE, __LINE__);
    bwt_filter(BwtHook, *npts, idata, *saveflag, odata);
}

} // extern "C"
