/* solidscene: surfaces on a rectangular grid, spheres and polylines collected into a scene and
 * drawn in perspective through the graphics library as filled, colour-coded polygons, painted
 * from the farthest to the nearest. Failures print one line on stderr and end the process with
 * status 1 (allocation, a viewpoint too close or inside the scene). One viewing state per
 * process; not re-entrant. */
#ifndef VORN_SOLIDSCENE_H
#define VORN_SOLIDSCENE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZidNode {
    float x, y, z; /* world coordinates */
    float value;   /* colour value, normally 0 to 1 */
    float px, py;  /* projected, set when drawing */
    float dis;     /* squared distance from the viewpoint, set when drawing */
} ZidNode;

typedef struct ZidPoly {
    int n;            /* node references; a closed polygon repeats its first node at the end */
    ZidNode **nodes;  /* malloc'ed array of n references */
    float value;      /* colour value */
    float order;      /* mean squared distance of its nodes, set when drawing */
} ZidPoly;

#define SOLID_MESH 0
#define SOLID_SPHERE 1
#define SOLID_POLYLINE 2
#define SOLID_MAXPOINTS 100 /* references per polygon */

typedef struct NodeList {
    int type;
    int nn;
    float value; /* z scale of a surface, centre z of a sphere, 0 for a polyline */
    ZidNode *nodes;
    struct NodeList *next, *prev;
} NodeList;

typedef struct PolyList {
    int type;
    int np;
    float value;
    ZidPoly *polys;
    struct PolyList *next, *prev;
} PolyList;

typedef struct SolidScene {
    NodeList *nodelist;
    PolyList *polylist;
} SolidScene;

/* Arrays and ownership. Every float argument is passed by address: a "float" below is one value
 * behind its pointer, a "float[n]" an array of n values. Point arrays are read during the call
 * and copied into the scene; the caller keeps them. The scene owns everything it holds (its
 * lists, their node and polygon arrays, each polygon's reference array) until freeView. */

/* A new empty scene (malloc'ed; the caller frees the record itself after freeView). */
SolidScene *buildView(void);
/* Releases every list and array of the scene (not the scene record) and leaves it empty. 0. */
int freeView(SolidScene *scene);

/* Value modes (autov): 0 each point's own value; 1 scaled to 0..1 over the call (all equal:
 * 0); 3 every value 1; 4 the first value for all; any other 0. The value array holds one value
 * per point in modes 0 and 1, at least one in mode 4, and is not read (may be null) in the
 * others. */

/* A grid surface of nx x ny points. x, y, z and value are each float[nx * ny], the full grid,
 * point (i, j) at element i + nx*j (i fastest): x[i + nx*j] and y[i + nx*j] are that point's
 * coordinates, not axis values (a grid on axes xs[nx], ys[ny] repeats xs[i] and ys[j] at every
 * element). zeroval and zscale are floats: z is stored as z * zscale + zeroval. Adds
 * (nx - 1) * (ny - 1) quadrilaterals. 0. */
int addMesh(SolidScene *scene, int nx, int ny, float *x, float *y, float *z, float *value, float *zeroval,
            float *zscale, int autov);
/* A sphere of n layers (at least 3; fewer print a message and take 3): n*(n-1) + 2 nodes and n*n
 * polygons. radius, xp, yp, zp (the centre) and value are floats. 0. */
int addSphere(SolidScene *scene, int n, float *radius, float *xp, float *yp, float *zp, float *value);
/* n points joined by n - 1 segments: x, y, z float[n], value as the value mode asks. 0. */
int addPolyline(SolidScene *scene, int n, float *x, float *y, float *z, float *value, int autov);
/* Appends one node list (nodes: ZidNode[nn]) and one polygon list (polys: ZidPoly[np], each
 * polygon's nodes pointing into that node array); value is a float. Takes ownership of the two
 * malloc'ed arrays and of each polygon's malloc'ed reference array. A polygon of no references
 * or more than SOLID_MAXPOINTS is refused with a message: -1, and the arrays stay the caller's.
 * Else 0. */
int addtoView(SolidScene *scene, int nn, ZidNode *nodes, int np, ZidPoly *polys, float *value, int type);
/* shellsort order of two polygon indices (ints behind a and b) over the float keys in priv. */
int compare(const void *a, const void *b, void *priv);

/* Projects, sorts and draws the scene seen from the viewpoint (xv, yv, zv, floats) in the
 * normalised unit cube, with the vertical exaggeration ratio (float), into the frame (xlow, ylow,
 * xdim, ydim, floats, inches) of the current plot (open one first with the graphics library's
 * initt_); color non-zero for 64 hues, 0 for grey. The plot state is restored afterwards. 0. */
int renderView(SolidScene *scene, float *xv, float *yv, float *zv, float *ratio, float *xlow, float *ylow, float *xdim,
               float *ydim, int color);
/* Draws p[np] in the order given, their projected extent (xmn, ymn, dx, dy, floats) fitted into
 * the frame (floats, inches) with equal scales. */
int plot3D(int np, float *xmn, float *ymn, float *dx, float *dy, ZidPoly *p, float *xlow, float *ylow, float *xdim,
           float *ydim, int color);
/* The viewpoint (floats) of the following coord3D calls. 0; exits with status 1 when it is too
 * close to the origin or within the unit cube. */
int create3Dview(float *xv, float *yv, float *zv);
/* One point (floats in) projected (floats out: plane x, y and squared distance). 0. */
int coord3D(float *xin, float *yin, float *zin, float *xout, float *yout, float *zout);

/* The viewing state of the last create3Dview: distance, azimuth and elevation (radians). */
void solid_viewangles(float *r, float *azimuth, float *elevation);
/* The colour of a polygon value: hue, lightness, saturation of the 64-hue table (color
 * non-zero) or of the grey (0). */
void solid_colour(float value, int color, float *hue, float *lightness, float *saturation);

#ifdef __cplusplus
}
#endif

#endif
