// The clipped polyline with line offset through which every world-coordinate line is drawn,
// and the device move and draw that send a point to the screen and to the page.
#include <algorithm>
#include <cmath>

#include "zid_internal.h"

using namespace zid;

namespace {

PointHook g_point_hook = nullptr;

struct Pt {
    double x, y;
};

struct Box {
    double xlo, xhi, ylo, yhi;
    bool inside(Pt p) const { return p.x >= xlo && p.x <= xhi && p.y >= ylo && p.y <= yhi; }
};

// Liang-Barsky: the parameters t0 <= t1 of the part of a->b inside the box; false when none.
bool clip_segment(const Box &b, Pt a, Pt c, double &t0, double &t1)
{
    const double dx = c.x - a.x, dy = c.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - b.xlo, b.xhi - a.x, a.y - b.ylo, b.yhi - a.y};
    t0 = 0;
    t1 = 1;
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
        } else {
            const double r = q[i] / p[i];
            if (p[i] < 0) {
                if (r > t1)
                    return false;
                t0 = std::max(t0, r);
            } else {
                if (r < t0)
                    return false;
                t1 = std::min(t1, r);
            }
        }
    }
    return true;
}

// Unit direction from a to b; the previous one when the two coincide.
void direction(Pt a, Pt b, double &cs, double &sn)
{
    const double dx = b.x - a.x, dy = b.y - a.y, len = std::sqrt(dx * dx + dy * dy);
    if (len > 0) {
        cs = dx / len;
        sn = dy / len;
    }
}

// A device point to the screen (X rows, y down) and to the page (y up), each clamped to the
// screen frame: a move or a line to it. The screen's point (sx, sy) and the page's (px, py) are
// the same but for text, whose small punctuation has more room on screen.
void device_point(bool draw, float sx, float sy, float px, float py)
{
    if (g_point_hook != nullptr)
        g_point_hook(draw, sx, sy);
    const Spc &s = plot().spc;
    float fx = std::clamp(sx + s.xll, s.xll, s.xur);
    float fy = std::clamp(s.yur - sy - s.yll, s.yll, s.yur);
    float gx = std::clamp(px + s.xll, s.xll, s.xur);
    float gy = std::clamp(py + s.yll, s.yll, s.yur);
    float fl = s.fl;
    if (draw) {
        hddraw_(&fx, &fy, &fl);
        hddrawl_(&gx, &gy, &fl);
    } else {
        hdmove_(&fx, &fy);
        hdmovel_(&gx, &gy, &fl);
    }
}
void device_point(bool draw, float x, float y) { device_point(draw, x, y, x, y); }

// Draws the device polyline piece by piece as its segments cross the clip box.
class Tracer {
public:
    Tracer(const Box &box, bool join) : box_(box), join_(join) {}

    void start(Pt p)
    {
        last_in_ = box_.inside(p);
        if (last_in_)
            to(p);
        last_ = p;
    }

    void segment(Pt b)
    {
        const Pt a = last_;
        const bool a_in = last_in_;
        last_ = b;
        last_in_ = box_.inside(b);
        if (a_in && last_in_ && ifirst_ == 0) { // the common case: no clipping
            to(b);
            return;
        }
        double t0, t1;
        if (!clip_segment(box_, a, b, t0, t1)) {
            lift();
            return;
        }
        const double dx = b.x - a.x, dy = b.y - a.y;
        if (t0 > 0) {
            lift();
            to({a.x + t0 * dx, a.y + t0 * dy});
        } else if (ifirst_ != 0) {
            to(a);
        }
        if (t1 < 1) {
            to({a.x + t1 * dx, a.y + t1 * dy});
            lift();
        } else {
            to(b);
        }
    }

private:
    // As tdraw_: a move when the line starts here, then a line to the point.
    void to(Pt p)
    {
        const float x = static_cast<float>(p.x), y = static_cast<float>(p.y);
        if (ifirst_ == 1)
            device_point(false, x, y);
        device_point(true, x, y);
        plot().idraw = 1;
        ifirst_ = 0;
    }
    // The line is interrupted: the next piece starts with a move, unless pieces join into one
    // path for a polygon fill.
    void lift()
    {
        if (!join_)
            ifirst_ = 1;
    }

    Box box_;
    bool join_;
    int ifirst_ = 1;
    Pt last_{0, 0};
    bool last_in_ = false;
};

} // namespace

namespace zid {

void set_point_hook(PointHook hook) { g_point_hook = hook; }

void text_point(bool draw, float sx, float sy, float px, float py)
{
    device_point(draw, sx, sy, px, py);
    if (draw)
        plot().idraw = 1;
}

} // namespace zid

extern "C" {

int plot1_(int *n, const float *x, const float *y, float *roff, int *iclip)
{
    const Plot &p = plot();
    const int count = *n;
    if (count < 1)
        return 0;
    const Pdim &d = p.pdim;
    const Box box = *iclip == 0 ? Box{d.xbl, d.xbh, d.ybl, d.ybh} : Box{0, d.xbm, 0, d.ybm};
    Tracer tracer(box, p.jfill != 0);

    // Consecutive equal points count once; the caller's arrays are only read.
    auto next_kept = [&](int from) {
        int j = from + 1;
        while (j < count && x[j] == x[from] && y[j] == y[from])
            ++j;
        return j;
    };
    auto device = [&](int i) { return Pt{device_x(p, x[i]), device_y(p, y[i])}; };

    double r = *roff;
    int cur = 0;
    int nxt = next_kept(cur);
    Pt dcur = device(cur);
    if (nxt >= count) {
        tracer.start(dcur);
        return 0;
    }
    Pt dnxt = device(nxt);
    double cs = 1, sn = 0;
    direction(dcur, dnxt, cs, sn);
    double cso = cs, sno = sn;
    Pt q;
    offset_(&r, &dcur.x, &dcur.y, &sn, &cs, &sno, &cso, &q.x, &q.y);
    tracer.start(q);

    while (nxt < count) {
        cur = nxt;
        dcur = dnxt;
        nxt = next_kept(cur);
        if (nxt < count) {
            dnxt = device(nxt);
            if (r != 0) // directions matter only for an offset line
                direction(dcur, dnxt, cs, sn);
        }
        // sno, cso still hold the direction into this point; cs, sn the one out of it (or the
        // same at the last point).
        if (r != 0)
            offset_(&r, &dcur.x, &dcur.y, &sn, &cs, &sno, &cso, &q.x, &q.y);
        else
            q = dcur;
        tracer.segment(q);
    }
    return 0;
}

int offset_(double *roff, double *rx, double *ry, double *sn, double *cs, double *sno, double *cso, double *xx,
            double *yy)
{
    if (*roff == 0) {
        *xx = *rx;
        *yy = *ry;
        return 0;
    }
    const double rxn = *rx - *roff * *sn, ryn = *ry + *roff * *cs;
    const double del = *cs * *sno - *sn * *cso;
    if (del == 0) {
        *xx = rxn;
        *yy = ryn;
    } else {
        const double rxo = *rx - *roff * *sno, ryo = *ry + *roff * *cso;
        const double a = rxn * *sn - ryn * *cs;
        const double b = rxo * *sno - ryo * *cso;
        *xx = (*cs * b - *cso * a) / del;
        *yy = (*sn * b - *sno * a) / del;
    }
    *sno = *sn;
    *cso = *cs;
    return 0;
}

int tdraw_(float *x, float *y, int *ifirst, int *itran)
{
    if (*ifirst == 1)
        movev_(x, y, itran);
    drawv_(x, y, itran);
    *ifirst = 0;
    return 0;
}

int movev_(float *x, float *y, int *)
{
    device_point(false, *x, *y);
    return 0;
}

int drawv_(float *x, float *y, int *)
{
    device_point(true, *x, *y);
    plot().idraw = 1;
    return 0;
}

} // extern "C"
