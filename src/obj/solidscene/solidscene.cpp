// Scene building: grid surfaces, spheres and polylines as node and polygon lists.
#include "solidscene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "solid_internal.h"

namespace solid {

// A count of 0 still yields a real block, so null can only mean failure; a mesh with a single row
// asks for 0 polygons this way. The zeroing also gives new list records their null links.
void *xalloc(size_t count, size_t size, const char *message)
{
    void *p = count == 0 ? std::malloc(1) : std::calloc(count, size);
    if (p == nullptr) {
        std::fputs(message, stderr);
        std::exit(1);
    }
    return p;
}

} // namespace solid

using solid::xalloc;

namespace {

const char *const kMalloc = "Malloc Error!\n";
const char *const kSphere = "Malloc Error in createSphere!\n";

// The colour value of point k of a call under the value mode.
class Values {
public:
    // Keeps the pointer, not a copy, so the array must outlive this object. Mode 1 finds the range
    // here once rather than at each lookup.
    Values(const float *v, int n, int autov) : v_(v), mode_(autov)
    {
        if (autov == 1 && n > 0) {
            lo_ = *std::min_element(v, v + n);
            hi_ = *std::max_element(v, v + n);
        }
    }
    float operator()(int k) const
    {
        // Mode 0 takes values as given, and mode 1 stretches them to 0..1: of 2, 4 and 6 the
        // middle one becomes 0.5. Mode 4 gives all points the first value. Mode 3 and unknown
        // modes never read the array.
        switch (mode_) {
        case 0:
            return v_[k];
        case 1: // all equal: no spread to scale by
            return hi_ > lo_ ? (v_[k] - lo_) / (hi_ - lo_) : 0.0f;
        case 3:
            return 1.0f;
        case 4:
            return v_[0];
        default:
            return 0.0f;
        }
    }

private:
    const float *v_;
    int mode_;
    float lo_ = 0, hi_ = 0;
};

ZidNode **refs(int n, const char *message) { return static_cast<ZidNode **>(xalloc(size_t(n), sizeof(ZidNode *), message)); }

// The polygon owns its array of pointers, but the nodes stay in the caller's block, which must not
// be moved or reallocated afterwards.
void set_poly(ZidPoly &p, std::initializer_list<ZidNode *> nodes, float value, const char *message)
{
    p.n = static_cast<int>(nodes.size());
    p.nodes = refs(p.n, message);
    std::copy(nodes.begin(), nodes.end(), p.nodes);
    p.value = value;
    p.order = 0;
}

// Appends to the end of a doubly linked list.
template <class L> void append(L *&head, L *item)
{
    // Needs an item whose links are null, as xalloc delivers it. The head is passed by reference
    // so that the first item can replace it.
    if (head == nullptr) {
        head = item;
        return;
    }
    L *last = head;
    while (last->next != nullptr)
        last = last->next;
    last->next = item;
    item->prev = last;
}

} // namespace

extern "C" {

SolidScene *buildView(void)
{
    // Zeroed memory is already a valid empty scene, with both list heads null.
    return static_cast<SolidScene *>(xalloc(1, sizeof(SolidScene), kMalloc));
}

// Releases what the scene holds but not the scene record itself, which can be filled again.
int freeView(SolidScene *scene)
{
    if (scene == nullptr)
        return 0;
    for (NodeList *l = scene->nodelist; l != nullptr;) {
        // The link is read before its record is freed.
        NodeList *next = l->next;
        std::free(l->nodes);
        std::free(l);
        l = next;
    }
    for (PolyList *l = scene->polylist; l != nullptr;) {
        PolyList *next = l->next;
        // Each polygon has its own pointer array from set_poly; the nodes behind it went with the
        // node lists above.
        for (int i = 0; i < l->np; ++i)
            std::free(l->polys[i].nodes);
        std::free(l->polys);
        std::free(l);
        l = next;
    }
    // An empty scene again, not one that points at freed lists.
    scene->nodelist = nullptr;
    scene->polylist = nullptr;
    return 0;
}

// On success the scene takes over both arrays, and freeView later passes them to free, so they
// must come from malloc or calloc. On -1 they remain the caller's.
int addtoView(SolidScene *scene, int nn, ZidNode *nodes, int np, ZidPoly *polys, float *value, int type)
{
    // All polygons are checked before anything is allocated or linked, so a refusal leaves the
    // scene unchanged.
    for (int i = 0; i < np; ++i) {
        if (polys[i].n < 1 || polys[i].n > SOLID_MAXPOINTS) {
            std::fprintf(stderr, "addtoView: polygon %d has %d points (1 to %d allowed)\n", i, polys[i].n,
                         SOLID_MAXPOINTS);
            return -1;
        }
    }
    auto *nl = static_cast<NodeList *>(xalloc(1, sizeof(NodeList), kMalloc));
    auto *pl = static_cast<PolyList *>(xalloc(1, sizeof(PolyList), kMalloc));
    nl->type = pl->type = type;
    nl->value = pl->value = *value;
    nl->nn = nn;
    nl->nodes = nodes;
    pl->np = np;
    pl->polys = polys;
    append(scene->nodelist, nl);
    append(scene->polylist, pl);
    return 0;
}

// Point (i, j) of the grid is at i + nx * j in x, y, z and value, with i the faster index. Heights
// are multiplied by zscale and then shifted by zeroval.
int addMesh(SolidScene *scene, int nx, int ny, float *x, float *y, float *z, float *value, float *zeroval,
            float *zscale, int autov)
{
    if (nx < 1 || ny < 1)
        return 0;
    const int nn = nx * ny;
    auto *nodes = static_cast<ZidNode *>(xalloc(size_t(nn), sizeof(ZidNode), kMalloc));
    const Values val(value, nn, autov);
    for (int k = 0; k < nn; ++k)
        nodes[k] = ZidNode{x[k], y[k], z[k] * *zscale + *zeroval, val(k), 0, 0, 0};
    // A 4 by 3 grid has 12 nodes and 6 cells. A single row or column has no cells, yet its nodes
    // still count in the scene's extent.
    const int np = (nx - 1) * (ny - 1);
    auto *polys = static_cast<ZidPoly *>(xalloc(size_t(np), sizeof(ZidPoly), kMalloc));
    int p = 0;
    for (int i = 0; i + 1 < nx; ++i) {
        for (int j = 0; j + 1 < ny; ++j) {
            // The corners in order round the cell: with nx = 4, cell (1, 1) uses nodes 5, 6, 10
            // and 9.
            ZidNode *a = &nodes[i + nx * j], *b = &nodes[i + 1 + nx * j], *c = &nodes[i + 1 + nx * (j + 1)],
                    *d = &nodes[i + nx * (j + 1)];
            // The first corner is repeated to close the outline, but enters the mean colour value
            // once.
            set_poly(polys[p++], {a, b, c, d, a}, (a->value + b->value + c->value + d->value) / 4, kMalloc);
        }
    }
    addtoView(scene, nn, nodes, np, polys, zscale, SOLID_MESH);
    return 0;
}

int addSphere(SolidScene *scene, int n, float *radius, float *xp, float *yp, float *zp, float *value)
{
    // Too small a count is reported and then raised to 3, so a sphere is still added.
    if (n <= 2) {
        std::fputs("addSphere:  need at least 3 layers", stderr);
        std::fputs(" of polygons to construct a sphere\n", stderr);
        n = 3;
    }
    // n meridians with n - 1 nodes between the poles, plus the two poles: 8 nodes for n = 3.
    const int nn = n * (n - 1) + 2;
    auto *nodes = static_cast<ZidNode *>(xalloc(size_t(nn), sizeof(ZidNode), kSphere));
    const float r = *radius, v = *value;
    nodes[0] = ZidNode{*xp, *yp, *zp + r, v, 0, 0, 0};
    nodes[nn - 1] = ZidNode{*xp, *yp, *zp - r, v, 0, 0, 0};
    const float rad = static_cast<float>(M_PI) / 180.0f;
    for (int i = 0; i < n; ++i) {
        const float phi = static_cast<float>(i) * 360.0f / static_cast<float>(n) * rad;
        for (int j = 1; j < n; ++j) {
            const float theta = static_cast<float>(j) * 180.0f / static_cast<float>(n) * rad;
            // j starts at 1, so these fill slots 1 to n * (n - 1) and leave the first and last to
            // the poles.
            nodes[i * (n - 1) + j] = ZidNode{*xp + r * std::sin(theta) * std::cos(phi),
                                             *yp + r * std::sin(theta) * std::sin(phi), *zp + r * std::cos(theta),
                                             v, 0, 0, 0};
        }
    }
    // The modulo joins the last meridian to the first: for n = 3, ring(1, 3) is ring(1, 0).
    auto ring = [&](int j, int k) { return &nodes[(k % n) * (n - 1) + j]; };
    // n - 2 bands of n quadrilaterals and two caps of n triangles make n * n polygons; for n = 3
    // that is 3 + 6 = 9.
    auto *polys = static_cast<ZidPoly *>(xalloc(size_t(n) * size_t(n), sizeof(ZidPoly), kSphere));
    int p = 0;
    for (int j = 1; j <= n - 2; ++j)
        for (int k = 0; k < n; ++k)
            set_poly(polys[p++], {ring(j, k), ring(j + 1, k), ring(j + 1, k + 1), ring(j, k + 1), ring(j, k)}, v,
                     kSphere);
    ZidNode *north = &nodes[0], *south = &nodes[nn - 1];
    for (int j = 0; j < n; ++j) {
        set_poly(polys[p++], {north, ring(1, j), ring(1, j + 1), north}, v, kSphere);
        set_poly(polys[p++], {south, ring(n - 1, j), ring(n - 1, j + 1), south}, v, kSphere);
    }
    // The centre height goes along as the list's value because renderView needs it to keep the
    // sphere round under exaggeration.
    addtoView(scene, nn, nodes, n * n, polys, zp, SOLID_SPHERE);
    return 0;
}

int addPolyline(SolidScene *scene, int n, float *x, float *y, float *z, float *value, int autov)
{
    if (n < 1)
        return 0;
    auto *nodes = static_cast<ZidNode *>(xalloc(size_t(n), sizeof(ZidNode), kMalloc));
    const Values val(value, n, autov);
    for (int k = 0; k < n; ++k)
        nodes[k] = ZidNode{x[k], y[k], z[k], val(k), 0, 0, 0};
    // One polygon per segment; a single point gives none.
    auto *polys = static_cast<ZidPoly *>(xalloc(size_t(n - 1), sizeof(ZidPoly), kMalloc));
    // Two points and no closing one. The polyline type tells renderView to count both when it
    // averages the distance.
    for (int k = 0; k + 1 < n; ++k)
        set_poly(polys[k], {&nodes[k], &nodes[k + 1]}, (nodes[k].value + nodes[k + 1].value) / 2, kMalloc);
    float zero = 0;
    addtoView(scene, n, nodes, n - 1, polys, &zero, SOLID_POLYLINE);
    return 0;
}

} // extern "C"
