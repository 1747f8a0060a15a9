// Drawing a scene: normalisation to the unit cube, perspective projection, the painter's
// order by mean squared distance, and the polygons through the graphics library.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "solid_internal.h"
#include "solidscene.h"
#include "stock.h"
#include "zid.h"

namespace {

// The viewing state of the last create3Dview (one per process).
struct View {
    // Viewpoint in the coordinates of the normalised cube, not in those of the scene's nodes.
    float xpt = 0, ypt = 0, zpt = 0;
    // Distance of the viewpoint from the origin, then its azimuth and elevation in radians.
    float r = 0, a = 0, b = 0;
    // Cosines and sines of a and b, worked out once per view and reused by coord3D for every node.
    float ca = 1, sa = 0, cb = 1, sb = 0;
} view;

const char *const kMalloc = "Malloc Error!\n";

} // namespace

extern "C" {

// Has to run before coord3D and solid_viewangles, which read the state stored here. A viewpoint
// that is too close ends the whole process, so callers get no error code to handle.
int create3Dview(float *xv, float *yv, float *zv)
{
    View &v = view;
    v.xpt = *xv;
    v.ypt = *yv;
    v.zpt = *zv;
    v.r = std::sqrt(v.xpt * v.xpt + v.ypt * v.ypt + v.zpt * v.zpt);
    if (v.r < 0.1f) {
        std::fputs("create3Dview:  viewpoint is too close to the origin!\n", stderr);
        std::exit(1);
    }
    if (v.r <= std::sqrt(3.0f) / 2) { // the half-diagonal of the normalised cube
        std::fputs("create3Dview:  viewpoint may be within object!\n", stderr);
        std::exit(1);
    }
    float h;
    // Straight above or below the origin the azimuth is undefined and is set to 0. With h = 0 the
    // elevation becomes plus or minus 90 degrees, by the sign of zpt.
    if (v.xpt == 0 && v.ypt == 0) {
        v.a = 0;
        v.ca = 1;
        v.sa = 0;
        h = v.xpt;
    } else {
        v.a = std::atan2(v.ypt, v.xpt);
        v.ca = std::cos(v.a);
        v.sa = std::sin(v.a);
        // Horizontal distance to the viewpoint: for (3, 4) it is 3 * 0.6 + 4 * 0.8 = 5.
        h = v.xpt * v.ca + v.ypt * v.sa;
    }
    v.b = std::atan2(v.zpt, h);
    v.cb = std::cos(v.b);
    v.sb = std::sin(v.b);
    return 0;
}

// Rotates a point into the view's axes and scales it by its depth. The third output is the squared
// distance to the viewpoint, enough for sorting without a root.
int coord3D(float *xin, float *yin, float *zin, float *xout, float *yout, float *zout)
{
    const View &v = view;
    const float x = *xin, y = *yin, z = *zin;
    const float d = v.ca * x + v.sa * y;
    const float e = v.cb * d + v.sb * z; // along the line of sight towards the viewpoint
    // Points nearer the viewpoint grow: with r = 2 and e = 0.5 the factor is 2 / 1.5 = 1.33, and
    // at e = 0 it is 1. The divisor stays positive for points inside the cube because create3Dview
    // demands r above the half-diagonal.
    const float f = v.r / (v.r - e);
    *xout = (v.ca * y - v.sa * x) * f;
    *yout = (v.cb * z - v.sb * d) * f;
    *zout = (x - v.xpt) * (x - v.xpt) + (y - v.ypt) * (y - v.ypt) + (z - v.zpt) * (z - v.zpt);
    return 0;
}

void solid_viewangles(float *r, float *azimuth, float *elevation)
{
    *r = view.r;
    *azimuth = view.a;
    *elevation = view.b;
}

void solid_colour(float value, int color, float *hue, float *lightness, float *saturation)
{
    // Colour mode uses 64 hue steps from 240 for low values down to 0 for high ones; 0.5 gives
    // step 32 and a hue of about 118. Otherwise the value, clipped to 0..1, is a grey level.
    if (color != 0) {
        const float k = std::rint(value * 64);
        const int i = !(k > 0) ? 0 : k > 63 ? 63 : static_cast<int>(k); // NaN counts as low
        *hue = (1 - i / 63.0f) * 240;
        *lightness = 0.5f;
        *saturation = 1;
    } else {
        *hue = 0;
        *saturation = 0;
        *lightness = !(value > 0) ? 0 : value > 1 ? 1 : value;
    }
}

// Sorts indices, not polygons: a and b point at ints that select entries of the key array handed
// over in priv. Smaller keys come first.
int compare(const void *a, const void *b, void *priv)
{
    const float *key = static_cast<const float *>(priv);
    const float ka = key[*static_cast<const int *>(a)], kb = key[*static_cast<const int *>(b)];
    if (kb > ka)
        return -1;
    return ka == kb ? 0 : 1;
}

// Draws the polygons in array order, later ones over earlier ones, so the caller must have sorted
// them. The library's frame, scale, colours and fill state are put back before returning.
int plot3D(int np, float *xmn, float *ymn, float *dx, float *dy, ZidPoly *p, float *xlow, float *ylow, float *xdim,
           float *ydim, int color)
{
    // One scale for both axes: the projected extent centred in the frame.
    const float xs = *dx / *xdim, ys = *dy / *ydim, aspect = *ydim / *xdim;
    float wx0, wx1, wy0, wy1;
    // The axis with more units per frame length sets the scale and the other window is widened
    // about its middle. With dx = 2, dy = 1 and a 4 by 4 frame, y runs from ymn - 0.5 to ymn +
    // 1.5, so both axes show 2 units.
    if (xs > ys) {
        wx0 = *xmn;
        wx1 = *xmn + *dx;
        wy0 = *ymn + *dy / 2 - *dx * aspect / 2;
        wy1 = wy0 + *dx * aspect;
    } else {
        wy0 = *ymn;
        wy1 = *ymn + *dy;
        wx0 = *xmn + *dx / 2 - *dy / (2 * aspect);
        wx1 = wx0 + *dy / aspect;
    }
    float oxdim, oydim, oxlow, oylow, ofh, ofl, ofs, obh, obl, obs;
    int ofill;
    float sx0, sx1, sy0, sy1;
    getorg_(&oxdim, &oydim, &oxlow, &oylow, &ofh, &ofl, &ofs, &obh, &obl, &obs, &ofill);
    getscl_(&sx0, &sx1, &sy0, &sy1);
    setdim_(xdim, ydim, xlow, ylow);
    setscl_(&wx0, &wx1, &wy0, &wy1);
    nfillon_();

    std::vector<float> px, py;
    for (int k = 0; k < np; ++k) {
        const ZidPoly &poly = p[k];
        int n = poly.n;
        px.resize(static_cast<size_t>(n));
        py.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            px[static_cast<size_t>(i)] = poly.nodes[i]->px;
            py[static_cast<size_t>(i)] = poly.nodes[i]->py;
        }
        float h, l, s;
        solid_colour(poly.value, color, &h, &l, &s);
        // Fewer than three points enclose no area, so a line takes its colour from the foreground
        // with filling off, while a face takes it from the background used as fill.
        if (n < 3) {
            nfilloff_();
            setfor_(&h, &l, &s);
        } else {
            nfillon_();
            setbac_(&h, &l, &s);
        }
        int igraf = 0, iclip = 1, ithick = 0;
        float thick = 0;
        nplot_(&n, px.data(), py.data(), &igraf, &iclip, &thick, &ithick, "+", 1);
        // Stops a segment's colour from carrying over into the polygons drawn after it.
        if (n <= 2) {
            float zero = 0;
            setfor_(&zero, &zero, &zero);
        }
    }

    setdim_(&oxdim, &oydim, &oxlow, &oylow);
    setscl_(&sx0, &sx1, &sy0, &sy1);
    setfor_(&ofh, &ofl, &ofs);
    setbac_(&obh, &obl, &obs);
    if (ofill)
        nfillon_();
    else
        nfilloff_();
    return 0;
}

int renderView(SolidScene *scene, float *xv, float *yv, float *zv, float *ratio, float *xlow, float *ylow, float *xdim,
               float *ydim, int color)
{
    // Inverted start values, so that the first node replaces both ends of each range.
    float xmin = 1e30f, ymin = 1e30f, zmin = 1e30f, xmax = -1e30f, ymax = -1e30f, zmax = -1e30f;
    for (NodeList *l = scene->nodelist; l != nullptr; l = l->next) {
        for (int i = 0; i < l->nn; ++i) {
            const ZidNode &n = l->nodes[i];
            xmin = std::fmin(xmin, n.x);
            xmax = std::fmax(xmax, n.x);
            ymin = std::fmin(ymin, n.y);
            ymax = std::fmax(ymax, n.y);
            zmin = std::fmin(zmin, n.z);
            zmax = std::fmax(zmax, n.z);
        }
    }
    const float dx = xmax - xmin, dy = ymax - ymin, dz = (zmax - zmin) * *ratio;
    // The largest extent, with z already exaggerated, becomes length 1 and the others keep their
    // proportion. Extents of 10, 4 and 3 with a ratio of 2 give dz = 6 and s = 10, so z runs from
    // -0.5 to 0.1.
    const float s = dx > dy && dx > dz ? dx : dy > dz ? dy : dz;
    // All nodes at one point have no extent to scale by.
    const float rescale = s > 0 && std::isfinite(s) ? 1 / s : 1.0f;
    // Must precede the loop below, whose coord3D calls use this view.
    create3Dview(xv, yv, zv);

    float pxmin = 1e30f, pymin = 1e30f, pxmax = -1e30f, pymax = -1e30f;
    for (NodeList *l = scene->nodelist; l != nullptr; l = l->next) {
        // For a sphere this is the height of its centre, stored by addSphere. With rescale 0.1,
        // ratio 2 and a centre 3 above zmin, the centre lands at 0.1 and a node 1 above it at 0.2,
        // a gap the ratio does not stretch.
        const float zc = l->value;
        for (int i = 0; i < l->nn; ++i) {
            ZidNode &n = l->nodes[i];
            float u = (n.x - xmin) * rescale - 0.5f;
            float v = (n.y - ymin) * rescale - 0.5f;
            // A sphere is moved by the exaggeration but keeps its shape.
            float w = l->type == SOLID_SPHERE ? rescale * (n.z - zc) + *ratio * rescale * (zc - zmin) - 0.5f
                                              : *ratio * rescale * (n.z - zmin) - 0.5f;
            // The results are stored in the node itself, and polygons refer to nodes by pointer,
            // so one projection serves all the polygons that share a corner.
            coord3D(&u, &v, &w, &n.px, &n.py, &n.dis);
            pxmin = std::fmin(pxmin, n.px);
            pxmax = std::fmax(pxmax, n.px);
            pymin = std::fmin(pymin, n.py);
            pymax = std::fmax(pymax, n.py);
        }
    }

    int total = 0;
    for (PolyList *l = scene->polylist; l != nullptr; l = l->next)
        total += l->np;
    // Nothing to draw, but the viewing state has already been updated.
    if (total == 0)
        return 0;
    auto *key = static_cast<float *>(solid::xalloc(size_t(total), sizeof(float), kMalloc));
    auto *index = static_cast<int *>(solid::xalloc(size_t(total), sizeof(int), kMalloc));
    auto *ordered = static_cast<ZidPoly *>(solid::xalloc(size_t(total), sizeof(ZidPoly), kMalloc));
    auto **all = static_cast<ZidPoly **>(solid::xalloc(size_t(total), sizeof(ZidPoly *), kMalloc));
    int at = 0;
    for (PolyList *l = scene->polylist; l != nullptr; l = l->next) {
        for (int i = 0; i < l->np; ++i) {
            ZidPoly &p = l->polys[i];
            // A closed polygon repeats its first node: count it once.
            const int m = l->type == SOLID_POLYLINE || p.n < 2 ? p.n : p.n - 1;
            float sum = 0;
            for (int k = 0; k < m; ++k)
                sum += p.nodes[k]->dis;
            // m is at least 1 because addtoView refuses polygons without points.
            p.order = sum / static_cast<float>(m);
            // Negated because compare sorts upwards: mean squared distances 4 and 9 give keys -4
            // and -9, and the farther polygon comes first.
            key[at] = -p.order;
            index[at] = at;
            all[at++] = &p;
        }
    }
    shellsort(index, total, sizeof(int), compare, key); // the farthest first
    // Copies of the records only; their node arrays still belong to the scene, so freeing ordered
    // later leaves those intact.
    for (int k = 0; k < total; ++k)
        ordered[k] = *all[index[k]];
    float pdx = pxmax - pxmin, pdy = pymax - pymin;
    plot3D(total, &pxmin, &pymin, &pdx, &pdy, ordered, xlow, ylow, xdim, ydim, color);
    std::free(key);
    std::free(index);
    std::free(ordered);
    std::free(all);
    return 0;
}

} // extern "C"
