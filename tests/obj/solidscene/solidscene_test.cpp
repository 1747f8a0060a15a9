// solidscene.o, linked as another program links it: the builders, the viewing geometry, the
// colours, the painter's order, and scenes drawn to PostScript and read by ghostscript.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "solidscene.h"
#include "zid.h"
#include "zidtest.hpp"

namespace {

// Builds scenes through the library's C calls and checks them at three levels: the linked node and
// polygon lists that the add calls append, the numbers from the view and colour functions, and
// what renderView paints. An add call puts one entry on nodelist and one on polylist, so the tests
// walk the two lists in step, in call order. The view is not kept in the scene: create3Dview sets
// it, and solid_viewangles and coord3D read it afterwards. The drawing tests open a PagePlot
// before rendering and finish it at the end. A scene is released in two steps, freeView for its
// lists and then std::free for the SolidScene.
int count_lists(const SolidScene *s)
{
    int n = 0;
    for (const NodeList *l = s->nodelist; l != nullptr; l = l->next)
        ++n;
    return n;
}

// One scene grows through the whole test, and later entries are reached by next from earlier ones.
// An add call inserted in the middle would shift sn, sp, ln and lp and the final count of 5.
TEST(SolidBuild, MeshSphereAndPolylineCounts)
{
    SolidScene *s = buildView();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->nodelist, nullptr);
    EXPECT_EQ(s->polylist, nullptr);

    // 2 x 2 mesh: 4 nodes, one quadrilateral of 5 references valued as the mean of its corners.
    float x[] = {0, 1, 0, 1}, y[] = {0, 0, 1, 1}, z[] = {1, 2, 3, 4}, v[] = {2, 4, 6, 8};
    float zero = 10, zscale = 2;
    addMesh(s, 2, 2, x, y, z, v, &zero, &zscale, 0);
    ASSERT_NE(s->nodelist, nullptr);
    const NodeList *nl = s->nodelist;
    const PolyList *pl = s->polylist;
    EXPECT_EQ(nl->type, SOLID_MESH);
    EXPECT_EQ(nl->nn, 4);
    // This field depends on the kind of list: 2 for this 2 x 2 mesh, the number of layers for a
    // sphere, 0 for a polyline.
    EXPECT_EQ(nl->value, 2);
    EXPECT_EQ(nl->nodes[3].z, 18); // 4 * 2 + 10
    ASSERT_EQ(pl->np, 1);
    const ZidPoly &q = pl->polys[0];
    ASSERT_EQ(q.n, 5);
    // Nodes are stored row by row, so walking round the square takes 0, 1, 3, 2; the order 0, 1,
    // 2, 3 would cross itself. The fifth reference repeats the first and closes the outline.
    EXPECT_EQ(q.nodes[0], &nl->nodes[0]);
    EXPECT_EQ(q.nodes[1], &nl->nodes[1]);
    EXPECT_EQ(q.nodes[2], &nl->nodes[3]);
    EXPECT_EQ(q.nodes[3], &nl->nodes[2]);
    EXPECT_EQ(q.nodes[4], &nl->nodes[0]);
    EXPECT_EQ(q.value, 5);

    // Value mode 1 scales the call's values to 0 .. 1.
    addMesh(s, 2, 2, x, y, z, v, &zero, &zscale, 1);
    const NodeList *n2 = nl->next;
    ASSERT_NE(n2, nullptr);
    EXPECT_EQ(n2->prev, nl);
    // The values 2, 4, 6, 8 become (v - 2) / 6, that is 0, 1/3, 2/3, 1, and their mean gives the
    // polygon 0.5.
    EXPECT_EQ(n2->nodes[0].value, 0);
    EXPECT_EQ(n2->nodes[3].value, 1);
    EXPECT_FLOAT_EQ(s->polylist->next->polys[0].value, 0.5f);

    // Sphere of 3 layers: 8 nodes, 9 polygons (3 quadrilaterals, then north and south triangles).
    float r = 2, xp = 1, yp = 2, zp = 3, val = 0.25f;
    addSphere(s, 3, &r, &xp, &yp, &zp, &val);
    const NodeList *sn = n2->next;
    const PolyList *sp = s->polylist->next->next;
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sn->type, SOLID_SPHERE);
    EXPECT_EQ(sn->value, 3);
    // Two poles plus two rings of three nodes, at 60 and 120 degrees from the pole. The poles are
    // the first and last nodes, at z = 3 + 2 and 3 - 2.
    EXPECT_EQ(sn->nn, 8);
    EXPECT_EQ(sp->np, 9);
    EXPECT_EQ(sn->nodes[0].z, 5);
    EXPECT_EQ(sn->nodes[7].z, 1);
    // The six ring nodes must lie at radius 2 from the centre (1, 2, 3); the tolerance allows for
    // float trigonometry.
    for (int i = 1; i < 7; ++i) {
        const ZidNode &p = sn->nodes[i];
        EXPECT_NEAR(std::hypot(p.x - 1, p.y - 2, p.z - 3), 2, 1e-5) << i;
    }
    // Node 1: longitude 0, ring 1 (60 degrees from the pole).
    EXPECT_NEAR(sn->nodes[1].x, 1 + 2 * std::sin(M_PI / 3), 1e-5);
    EXPECT_NEAR(sn->nodes[1].z, 3 + 2 * std::cos(M_PI / 3), 1e-5);
    // Counts include the closing reference, so a quadrilateral has 5 and a triangle 4.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sp->polys[i].n, 5);
    for (int i = 3; i < 9; ++i)
        EXPECT_EQ(sp->polys[i].n, 4);
    // The triangles alternate between the caps: polygon 3 starts at the north pole, polygon 4 at
    // the south.
    EXPECT_EQ(sp->polys[3].nodes[0], &sn->nodes[0]); // north
    EXPECT_EQ(sp->polys[4].nodes[0], &sn->nodes[7]); // south
    EXPECT_EQ(sp->polys[8].value, 0.25f);

    // Two layers: the message, then the same sphere.
    testing::internal::CaptureStderr();
    addSphere(s, 2, &r, &xp, &yp, &zp, &val);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "addSphere:  need at least 3 layers of polygons to construct a sphere\n");
    // The request for 2 layers is raised to 3, hence the same 8 nodes and 9 polygons as before.
    EXPECT_EQ(sn->next->nn, 8);
    EXPECT_EQ(sp->next->np, 9);

    // A polyline of 4 points: 3 segments valued as the means of their ends.
    float lx[] = {0, 1, 2, 3}, ly[] = {0, 0, 0, 0}, lz[] = {5, 6, 7, 8}, lv[] = {0, 1, 3, 7};
    addPolyline(s, 4, lx, ly, lz, lv, 0);
    const NodeList *ln = sn->next->next;
    const PolyList *lp = sp->next->next;
    EXPECT_EQ(ln->type, SOLID_POLYLINE);
    EXPECT_EQ(ln->value, 0);
    EXPECT_EQ(ln->nodes[2].z, 7); // unscaled
    ASSERT_EQ(lp->np, 3);
    // (0 + 1) / 2, (1 + 3) / 2 and (3 + 7) / 2. Segments are open, so they hold two references and
    // no closing one.
    const float means[] = {0.5f, 2, 5};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(lp->polys[k].n, 2);
        EXPECT_EQ(lp->polys[k].value, means[k]);
    }
    EXPECT_EQ(count_lists(s), 5);

    // freeView leaves an empty scene that can be used again.
    EXPECT_EQ(freeView(s), 0);
    // The pointers taken above, such as nl, sn and lp, lead into the released lists and must not
    // be read from here on.
    EXPECT_EQ(s->nodelist, nullptr);
    EXPECT_EQ(s->polylist, nullptr);
    addPolyline(s, 4, lx, ly, lz, lv, 0);
    EXPECT_EQ(count_lists(s), 1);
    freeView(s);
    std::free(s);
}

TEST(SolidBuild, ValueModes)
{
    float x[] = {0, 1, 2}, y[] = {0, 0, 0}, z[] = {0, 0, 0}, v[] = {4, 2, 8}, same[] = {3, 3, 3};
    // Mode 0 keeps the values, 1 scales them from smallest to largest (4 gives (4 - 2) / 6 = 1/3),
    // 3 sets 1 and 4 repeats the first value. Modes 2 and 9 give 0. With equal values the range in
    // mode 1 is zero, and the result must be 0 instead of 0 / 0.
    const struct {
        int mode;
        const float *values;
        float want[3];
    } cases[] = {
        {0, v, {4, 2, 8}},    {1, v, {1 / 3.0f, 0, 1}}, {3, v, {1, 1, 1}}, {4, v, {4, 4, 4}},
        {2, v, {0, 0, 0}},    {9, v, {0, 0, 0}},        {1, same, {0, 0, 0}}, // equal values: no NaN
    };
    for (const auto &c : cases) {
        SolidScene *s = buildView();
        // The cast only fits the non-const parameter. The array v serves several cases, so
        // addPolyline has to leave its input unchanged or later rows would fail.
        addPolyline(s, 3, x, y, z, const_cast<float *>(c.values), c.mode);
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(s->nodelist->nodes[k].value, c.want[k]) << "mode " << c.mode << " point " << k;
        freeView(s);
        std::free(s);
    }
}

// The bad polygon stands second, after a good one, so an empty nodelist shows that nothing was
// linked before the refusal. The same arrays go into the second call, which means a refused call
// must leave them unfreed and with the caller.
TEST(SolidBuild, PolygonsOfTooManyPointsAreRefused)
{
    SolidScene *s = buildView();
    auto *nodes = static_cast<ZidNode *>(std::calloc(1, sizeof(ZidNode)));
    auto *polys = static_cast<ZidPoly *>(std::calloc(2, sizeof(ZidPoly)));
    polys[0].n = 2;
    polys[0].nodes = static_cast<ZidNode **>(std::calloc(2, sizeof(ZidNode *)));
    polys[0].nodes[0] = polys[0].nodes[1] = nodes;
    polys[1].n = 101;
    polys[1].nodes = static_cast<ZidNode **>(std::calloc(101, sizeof(ZidNode *)));
    for (int i = 0; i < 101; ++i)
        polys[1].nodes[i] = nodes;
    float value = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(addtoView(s, 1, nodes, 2, polys, &value, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "addtoView: polygon 1 has 101 points (1 to 100 allowed)\n");
    EXPECT_EQ(s->nodelist, nullptr);
    // 100 is allowed, and the scene then owns the arrays.
    polys[1].n = 100;
    EXPECT_EQ(addtoView(s, 1, nodes, 2, polys, &value, 0), 0);
    EXPECT_EQ(s->polylist->np, 2);
    freeView(s);
    std::free(s);
}

TEST(SolidView, AnglesAndProjection)
{
    float xv = 0, yv = 0, zv = 5, r, a, b;
    // This must come before solid_viewangles and coord3D, which take no viewpoint of their own.
    create3Dview(&xv, &yv, &zv);
    solid_viewangles(&r, &a, &b);
    EXPECT_FLOAT_EQ(r, 5);
    EXPECT_EQ(a, 0);
    EXPECT_FLOAT_EQ(b, static_cast<float>(M_PI / 2));
    // Looking down: x goes to -y' and y to x', magnified by r / (r - z).
    float px = 0.5f, py = 0.25f, pz = 1, ox, oy, od;
    coord3D(&px, &py, &pz, &ox, &oy, &od);
    // The magnification is 5 / (5 - 1) = 1.25, giving 0.3125 and -0.625.
    EXPECT_NEAR(ox, 0.25 * 5 / 4, 1e-6);
    EXPECT_NEAR(oy, -0.5 * 5 / 4, 1e-6);
    // The depth is the squared distance to the eye, with no root taken: 0.5² + 0.25² + (5 - 1)² =
    // 16.3125.
    EXPECT_FLOAT_EQ(od, 0.25f + 0.0625f + 16);

    xv = 3, yv = 4, zv = 0;
    create3Dview(&xv, &yv, &zv);
    solid_viewangles(&r, &a, &b);
    EXPECT_FLOAT_EQ(r, 5);
    // The first angle is the azimuth in the xy plane; the second is the elevation above it, 0 here
    // and a right angle for the view from the z axis.
    EXPECT_FLOAT_EQ(a, std::atan2(4.0f, 3.0f));
    EXPECT_EQ(b, 0);
}

TEST(SolidViewDeathTest, ViewpointTooCloseOrInside)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The lambda exits with 0 when create3Dview returns, so code 1 can only come from the call
    // itself ending the process. EXPECT_EXIT needs the child to exit either way.
    auto view = [](float x, float y, float z) {
        create3Dview(&x, &y, &z);
        std::exit(0);
    };
    // This viewpoint is about 0.707 from the origin. The cases bracket the limits: 0.05 gets the
    // other message, and 0.9 is accepted without output.
    EXPECT_EXIT(view(0.5f, 0.5f, 0), testing::ExitedWithCode(1),
                "^create3Dview:  viewpoint may be within object!\n$");
    EXPECT_EXIT(view(0.05f, 0, 0), testing::ExitedWithCode(1),
                "^create3Dview:  viewpoint is too close to the origin!\n$");
    EXPECT_EXIT(view(0.9f, 0, 0), testing::ExitedWithCode(0), "^$");
}

TEST(SolidColour, HuesAndGreys)
{
    // With colour on, the hue runs from 240 at value 0 down to 0 at value 1 in steps of 1/63; 0.5
    // falls on step 32, a hue of about 118. Grey puts the value straight into the lightness, so
    // 0.25 stays 0.25. Values outside 0 to 1 are clamped, and NaN counts as the lowest value.
    const struct {
        float value;
        int color;
        float h, l, s;
    } cases[] = {
        {1.0f, 1, 0, 0.5f, 1},  {0.0f, 1, 240, 0.5f, 1},  {0.5f, 1, (1 - 32 / 63.0f) * 240, 0.5f, 1},
        {2.0f, 1, 0, 0.5f, 1},  {-1.0f, 1, 240, 0.5f, 1}, {NAN, 1, 240, 0.5f, 1},
        {1.5f, 0, 0, 1, 0},     {-1.0f, 0, 0, 0, 0},      {0.25f, 0, 0, 0.25f, 0},
        {NAN, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        float h, l, s;
        solid_colour(c.value, c.color, &h, &l, &s);
        EXPECT_FLOAT_EQ(h, c.h) << c.value << " " << c.color;
        EXPECT_FLOAT_EQ(l, c.l) << c.value << " " << c.color;
        EXPECT_FLOAT_EQ(s, c.s) << c.value << " " << c.color;
    }
}

// ---- drawing ----

std::vector<std::vector<XPoint>> &fills()
{
    // The hook is a plain function and cannot capture a test's local variable, so the fills
    // collect here. They pile up until cleared.
    static std::vector<std::vector<XPoint>> f;
    return f;
}
void record_fill(const XPoint *p, int n)
{
    // A negative count marks a fill of -n points, and p - n is then the end of the array: n = -5
    // copies p to p + 5. Other polylines are ignored.
    if (n < 0)
        fills().emplace_back(p, p - n);
}

float mean_x(const std::vector<XPoint> &p)
{
    float s = 0;
    for (const XPoint &q : p)
        s += q.x;
    return s / static_cast<float>(p.size());
}

// A flat square of side 1 at (0, y0, z0).
void add_square(SolidScene *s, float y0, float z0, float value)
{
    float x[] = {0, 1, 0, 1}, y[] = {y0, y0, y0 + 1, y0 + 1}, z[] = {z0, z0, z0, z0}, v[] = {value, value, value, value};
    float zero = 0, one = 1;
    addMesh(s, 2, 2, x, y, z, v, &zero, &one, 0);
}

// Adding the squares in both orders shows that distance, not insertion, decides the painting
// order. From z = 5 the left square is 5 away and the right one 4, so left comes first; from z =
// -5 they are 5 and 6 away, and right comes first.
TEST(SolidDraw, FartherPolygonIsPaintedFirst)
{
    zidtest::PagePlot page("order.ps");
    zid::set_polyline_hook(record_fill);
    // The left square lies low, the right one high: from above the left one is farther. Seen
    // from straight above or below, world y runs to the right.
    for (bool left_first : {true, false}) {
        for (float zv : {5.0f, -5.0f}) {
            SolidScene *s = buildView();
            if (left_first) {
                add_square(s, 0, 0, 0);
                add_square(s, 2, 1, 1);
            } else {
                add_square(s, 2, 1, 1);
                add_square(s, 0, 0, 0);
            }
            // Without this the count of 2 below would include fills of earlier passes.
            fills().clear();
            float xv = 0, yv = 0, ratio = 1, xlow = 1, ylow = 1, xdim = 5, ydim = 5;
            renderView(s, &xv, &yv, &zv, &ratio, &xlow, &ylow, &xdim, &ydim, 1);
            ASSERT_EQ(fills().size(), 2u);
            const bool left_drawn_first = mean_x(fills()[0]) < mean_x(fills()[1]);
            EXPECT_EQ(left_drawn_first, zv > 0) << "added left first " << left_first << ", zv " << zv;
            freeView(s);
            std::free(s);
        }
    }
    zid::set_polyline_hook(nullptr);
    page.finish();
}

TEST(SolidDraw, PlotStateIsRestored)
{
    zidtest::PagePlot page("state.ps");
    // The frame and scales differ from those given to renderView below (3 x 2 at 0.5, 0.75 against
    // 4 x 4 at 1, 1), so a value it failed to put back would show.
    float xdim = 3, ydim = 2, xlow = 0.5f, ylow = 0.75f, x0 = -1, x1 = 4, y0 = 10, y1 = 20;
    float h = 120, l = 0.3f, sat = 1, bh = 60, bl = 0.9f, bs = 0.5f;
    setdim_(&xdim, &ydim, &xlow, &ylow);
    setscl_(&x0, &x1, &y0, &y1);
    setfor_(&h, &l, &sat);
    setbac_(&bh, &bl, &bs);
    nfilloff_();
    float before[11], after[11], sb[4], sa[4];
    int fb, fa;
    getorg_(&before[0], &before[1], &before[2], &before[3], &before[4], &before[5], &before[6], &before[7],
            &before[8], &before[9], &fb);
    getscl_(&sb[0], &sb[1], &sb[2], &sb[3]);

    SolidScene *s = buildView();
    add_square(s, 0, 0, 0.5f);
    float lx[] = {0, 1}, ly[] = {0, 1}, lz[] = {1, 1}, lv[] = {0, 1};
    addPolyline(s, 2, lx, ly, lz, lv, 0);
    float xv = 2, yv = -3, zv = 2, ratio = 1, fx = 1, fy = 1, fw = 4, fh = 4;
    renderView(s, &xv, &yv, &zv, &ratio, &fx, &fy, &fw, &fh, 0);
    freeView(s);
    std::free(s);

    getorg_(&after[0], &after[1], &after[2], &after[3], &after[4], &after[5], &after[6], &after[7], &after[8],
            &after[9], &fa);
    getscl_(&sa[0], &sa[1], &sa[2], &sa[3]);
    for (int i = 0; i < 10; ++i)
        EXPECT_FLOAT_EQ(after[i], before[i]) << i;
    EXPECT_EQ(fa, fb);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(sa[i], sb[i]) << i;
    page.finish();
}

TEST(SolidDraw, SceneOnThePage)
{
    zidtest::PagePlot page("scene.ps");
    SolidScene *s = buildView();
    // A Gaussian hill on a 25 x 25 grid, a sphere beside it, a polyline across.
    const int n = 25;
    std::vector<float> x, y, z, v;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // The grid spans 0 to 10 on both axes, and i = j = 12 lands on (5, 5), the top of the
            // hill at height 3.
            const float xx = static_cast<float>(i) / (n - 1) * 10, yy = static_cast<float>(j) / (n - 1) * 10;
            x.push_back(xx);
            y.push_back(yy);
            z.push_back(3 * std::exp(-((xx - 5) * (xx - 5) + (yy - 5) * (yy - 5)) / 6));
            // Height doubles as the value; mode 1 in addMesh scales it to 0 to 1 for the colours.
            v.push_back(z.back());
        }
    float zero = 0, one = 1;
    addMesh(s, n, n, x.data(), y.data(), z.data(), v.data(), &zero, &one, 1);
    float r = 1.2f, xp = 8.5f, yp = 8.5f, zp = 3, val = 0.9f;
    addSphere(s, 12, &r, &xp, &yp, &zp, &val);
    float lx[] = {0, 5, 10}, ly[] = {0, 5, 0}, lz[] = {4, 5, 4}, lv[] = {0, 0.5f, 1};
    addPolyline(s, 3, lx, ly, lz, lv, 0);
    float xv = 2, yv = -2.5f, zv = 1.8f, ratio = 1.5f, xlow = 1, ylow = 2, xdim = 6, ydim = 6;
    renderView(s, &xv, &yv, &zv, &ratio, &xlow, &ylow, &xdim, &ydim, 1);
    // The same scene in grey, and an empty scene (nothing drawn, no failure).
    ylow = 0.5f;
    xdim = ydim = 2;
    renderView(s, &xv, &yv, &zv, &ratio, &xlow, &ylow, &xdim, &ydim, 0);
    freeView(s);
    // The scene was emptied by freeView but the SolidScene still exists, so this call is valid and
    // must cope with null lists.
    renderView(s, &xv, &yv, &zv, &ratio, &xlow, &ylow, &xdim, &ydim, 0);
    std::free(s);
    const std::string ps = page.finish();
    EXPECT_GT(zidtest::count_of(ps, " setrgbcolor"), 100) << "colours on the page";
    EXPECT_TRUE(xh::gs_png(page.path, xh::artifact("solidscene_page.png"), 50));
}

TEST(SolidDraw, CoincidentNodesDrawWithoutNaN)
{
    zidtest::PagePlot page("point.ps");
    SolidScene *s = buildView();
    // All four nodes coincide and share one value, so the extents and the value range are zero;
    // any scaling by them would divide by zero.
    float x[] = {1, 1, 1, 1}, y[] = {1, 1, 1, 1}, z[] = {1, 1, 1, 1}, v[] = {1, 1, 1, 1};
    float zero = 0, one = 1;
    addMesh(s, 2, 2, x, y, z, v, &zero, &one, 1);
    float xv = 3, yv = 3, zv = 3, ratio = 1, xlow = 1, ylow = 1, xdim = 4, ydim = 4;
    renderView(s, &xv, &yv, &zv, &ratio, &xlow, &ylow, &xdim, &ydim, 1);
    for (int i = 0; i < 4; ++i) {
        // renderView writes px and dis into the scene's own nodes, so they are read before
        // freeView.
        EXPECT_TRUE(std::isfinite(s->nodelist->nodes[i].px));
        EXPECT_TRUE(std::isfinite(s->nodelist->nodes[i].dis));
    }
    freeView(s);
    std::free(s);
    const std::string ps = page.finish();
    EXPECT_EQ(ps.find("nan"), std::string::npos);
}

} // namespace
