/* A C program that links solidscene.o as the README says: a surface given as full grid arrays,
 * a sphere and a polyline, drawn in perspective to a PostScript page without a display. The
 * page file is argv[1]; the exit status says whether the scene came out as built. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "solidscene.h"
#include "zid.h"

enum { NX = 5, NY = 4 };

static int count(const SolidScene *s, int *nodes, int *polys)
{
    const NodeList *n;
    const PolyList *p;
    int lists = 0;
    *nodes = *polys = 0;
    for (n = s->nodelist; n != NULL; n = n->next, ++lists)
        *nodes += n->nn;
    for (p = s->polylist; p != NULL; p = p->next)
        *polys += p->np;
    return lists;
}

int main(int argc, char **argv)
{
    /* The surface z = x*y on axes 0..4 by 0..3, every array the full grid of NX*NY points. */
    float x[NX * NY], y[NX * NY], z[NX * NY], v[NX * NY];
    float zero = 0.0f, zscale = 0.5f, radius = 1.0f, cx = 2.0f, cy = 1.5f, cz = 4.0f, value = 0.8f;
    float lx[3] = {0, 2, 4}, ly[3] = {0, 3, 0}, lz[3] = {6, 7, 6}, lv[3] = {0, 0.5f, 1};
    float xv = 3, yv = -4, zv = 2.5f, ratio = 1, xlow = 1, ylow = 1, xdim = 6, ydim = 6, size = 1, wx = 0, wy = 0;
    int i, j, nodes = 0, polys = 0, portrait = 0, lists;
    const char *page = argc > 1 ? argv[1] : "scene.ps";
    SolidScene *scene;
    FILE *f;
    long bytes;

    for (j = 0; j < NY; ++j)
        for (i = 0; i < NX; ++i) {
            x[i + NX * j] = (float)i;
            y[i + NX * j] = (float)j;
            z[i + NX * j] = (float)(i * j);
            v[i + NX * j] = (float)(i * j);
        }
    scene = buildView();
    addMesh(scene, NX, NY, x, y, z, v, &zero, &zscale, 1);
    addSphere(scene, 6, &radius, &cx, &cy, &cz, &value);
    addPolyline(scene, 3, lx, ly, lz, lv, 0);
    lists = count(scene, &nodes, &polys);
    if (lists != 3 || nodes != NX * NY + 6 * 5 + 2 + 3 || polys != (NX - 1) * (NY - 1) + 36 + 2) {
        fprintf(stderr, "scene: %d lists, %d nodes, %d polygons\n", lists, nodes, polys);
        return 1;
    }
    if (scene->nodelist->nodes[NX * NY - 1].z != 6.0f || scene->nodelist->nodes[NX * NY - 1].value != 1.0f) {
        fprintf(stderr, "scene: the last grid point is wrong\n");
        return 1;
    }

    initt_(&portrait, page, "none", "scene", &size, &wx, &wy, (int)strlen(page), 4, 5);
    renderView(scene, &xv, &yv, &zv, &ratio, &xlow, &ylow, &xdim, &ydim, 1);
    if (finitt_() != 0) {
        fprintf(stderr, "scene: the page was not written\n");
        return 1;
    }
    freeView(scene);
    if (scene->nodelist != NULL || scene->polylist != NULL)
        return 1;
    free(scene);

    f = fopen(page, "r");
    if (f == NULL || fseek(f, 0, SEEK_END) != 0 || (bytes = ftell(f)) < 1000) {
        fprintf(stderr, "scene: no page in %s\n", page);
        return 1;
    }
    fclose(f);
    printf("scene: %d nodes, %d polygons, %ld bytes of PostScript\n", nodes, polys, bytes);
    return 0;
}
