/* epimark's map: the reader of the binary base-map file maps/mapdata, the azimuthal
 * equidistant projection about a reference point, and the base map drawn through the graphics
 * library. By-reference entries (names ending in "_"): every argument by address, the lengths
 * of character arguments as trailing ints, texts blank-padded. */
#ifndef VORN_EPIMAP_H
#define VORN_EPIMAP_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the map file ---- */

/* A dictionary entry as read (the name is always terminated: a 40-byte name in the file has
 * no room for its terminator, so it is cut at 40). */
typedef struct MapDictEntry {
    int unused;
    int kind; /* 2 filled polygons, else lines */
    int type; /* flags of a line entry: 1 coast, 2 political, 8 or 16 river, 32 world coast,
                 128 state, 2048 county */
    int offset;
    int nsegs;
    float latmin, latmax, lonmin, lonmax;
    char name[41];
} MapDictEntry;

typedef struct MapSubSegment {
    float latmin, latmax, lonmin, lonmax;
    int first, last;
    int reduced; /* 1: outside the selection box, delivered as the centre of its box */
} MapSubSegment;

/* A selected segment: its header, the kind-2 level and sub-segments, its entry. */
typedef struct MapSegment {
    int unused;
    int offset; /* of its point arrays */
    int npts;
    float latmin, latmax, lonmin, lonmax;
    int level;
    int nsub;
    MapSubSegment *subs;
    const MapDictEntry *entry;
    struct MapSegment *next;
} MapSegment;

extern MapDictEntry *map_dict;
extern int map_ndict;
extern int map_fd;
extern MapSegment *map_seglist, *map_seglist_tail, *map_seglist_ptr;

/* Opens the file found as maps/mapdata by the data-file search and reads its dictionary (once;
 * later calls return at once). Codes in *ierr: 0, 1 not found or not opened, 2 a short read (or
 * sizes that do not fit the file), 3 not a map file, 4 out of memory; the line of each failure
 * on standard error. A failure leaves the file closed, so that the next call tries again. */
void mapopen_(int *ierr);
/* Replaces the selection by the segments of the map name and layer words in the box (a range
 * with max <= min does not restrict). *nsegs the count; *ierr 0, 1 the map cannot be opened,
 * 2 a read error or a segment whose sizes do not fit the file, 3 out of memory, 4 a segment
 * that cannot be added; a failure leaves no selection. */
void mapselect_(const char *map, const char *layers, float *latmin, float *latmax, float *lonmin, float *lonmax,
                int *nsegs, int *ierr, int map_len, int layers_len);
/* The next selected segment: *npts the capacity on entry and the points delivered on return,
 * its points, its entry's name and its layer name ("political", "river", "coast", "state",
 * "county" by the line entry's flags; "level0" .. "level3" for filled segments), both
 * blank-padded. *ierr 0 (0 points when the selection is exhausted), 1 no selection, 2 read
 * error. */
void mapnextseg_(int *npts, float *lat, float *lon, char *name, char *layer, int *ierr, int name_len, int layer_len);
/* The number of points the next segment delivers; 0 when exhausted; *ierr 1 without selection. */
void mapnextpts_(int *npts, int *ierr);
/* 1 when the entry belongs to the map name and layer words (terminated texts), else 0. */
int map_ok(const char *map, const char *layers, const MapDictEntry *entry);
/* Appends a copy of the segment (sub-segments included) with its entry: 1, or 0 out of memory. */
int seglist_add(const MapDictEntry *entry, const MapSegment *segment);
void seglist_free(void);
void swap_my_int(int *value);
void swap_my_float(float *value);

/* ---- the projection (degrees of arc from the reference point, x east, y north) ---- */

void latlon2xydel_(const double *rlat, const double *rlon, const double *lat, const double *lon, double *x, double *y);
void xydel2latlon_(const double *rlat, const double *rlon, const double *x, const double *y, double *lat, double *lon);
/* The latitude-longitude box a map box covers: wider than 90 the globe; a box crossing the
 * date line, or holding a pole, covers longitudes -360 .. 360 (a pole also its latitude). */
void delbox2llbox_(const double *rlat, const double *rlon, const float *xmin, const float *xmax, const float *ymin,
                   const float *ymax, float *latmin, float *latmax, float *lonmin, float *lonmax);

/* ---- the base map ---- */

/* Draws the base map of the box (ymin = ymax: the height from the frame's proportions, handed
 * back) in the frame (inches): land, lakes, coasts, borders, rivers and state lines with the
 * detail of the box's width, the grid, axes through the reference point, distance circles
 * (spacing 0: the grid step; < 0: none) and the frame with its title. Messages on standard
 * output. */
void edprojmap_(float *width, float *height, float *left, float *bottom, const double *rlat, const double *rlon,
                float *xmin, float *xmax, float *ymin, float *ymax, const float *spacing, const char *title,
                int title_len);

#ifdef __cplusplus
}
#endif

#endif
