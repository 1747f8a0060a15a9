/* The graphics library zid: a plotting interface of by-reference entries that draws every
 * primitive on the screen (the display daemon's pixmap and window) and, when a PostScript file
 * is named, on the page as well.
 *
 * By-reference convention: every argument of an entry whose name ends in "_" is passed by
 * address; the lengths of character arguments follow as trailing ints, in the order of the
 * character arguments; texts are blank-padded, not terminated (a terminator inside the length
 * also ends them). Reals are float, counts and flags int. Entries return 0 unless stated.
 *
 * Coordinates: world (the caller's units in the frame, linear or base-10 log per axis); device
 * (pixels from the lower left of the screen frame, y up: what xmap_/ymap_ give); X (pixels,
 * y down, for the hd entries); PostScript units (1/300 inch plus a 150-unit margin).
 *
 * One plot at a time per process; the state is process-wide and not reentrant. The X side of
 * the device layer (display, window, pixmap globals) is in zid_x.h.
 *
 * Failures. A request the library refuses is logged at log severity under the routine's name
 * ("SETSCL: ...") and returns 0, or 1 where said, leaving the state as it was. Running out of
 * memory prints a line of the routine's own on standard error ("hddraw: Realloc error.") and
 * gives the drawing up. Not reaching the display, the display daemon, the stroke fonts or the
 * PostScript file ends the process with status 1. A failed write to the PostScript file is
 * complained about once and reported by finitt_ and hdend_; a document goes to a regular file
 * under its name only when it ends whole (until then, and after a failure, the name keeps what
 * it held), to a terminal, a pipe or a device in place. Images and point lists the library
 * allocates are its own, but for images, which the caller frees with hdfrimg_. */
#ifndef VORN_ZID_H
#define VORN_ZID_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- opening and closing ---- */

/* Opens a plot: itran 0 portrait, 1 landscape; plotfile "none" writes no PostScript (empty:
 * "raravozu.ps"); display "none" opens no display and draws on no screen (blank or empty: the
 * default display, $DISPLAY); program is the window title and the PostScript title; ssize the
 * height as a fraction of the screen, xwin and ywin the position as fractions (ssize <= 0: the
 * daemon's default size). Failures to open the display, the daemon or the file end the process
 * with status 1. Every initt_ but the first of the process starts with a cleared page. */
int initt_(int *itran, const char *plotfile, const char *display, const char *program, float *ssize, float *xwin,
           float *ywin, int plotfile_len, int display_len, int program_len);
/* Ends the PostScript document; 1 when any write to it failed (logged once), else 0. */
int finitt_(void);
/* Erases the screen and starts a new page. */
int clear_(void);

/* ---- frames and scales ---- */

int setdim_(float *xdim, float *ydim, float *xlow, float *ylow); /* the frame, inches */
int getdim_(float *xdim, float *ydim, float *xlow, float *ylow); /* the frame in force */
/* World limits of the frame (after setdim_). A log axis with a limit <= 0 logs
 * "SETSCL: x limit <= zero for log plot\n" (or y), leaves that axis as it was and returns 1. */
int setscl_(float *xmin, float *xmax, float *ymin, float *ymax);
int getscl_(float *xmin, float *xmax, float *ymin, float *ymax); /* limits in force, as given */
int getfrm_(float *xmin, float *xmax, float *ymin, float *ymax); /* screen frame, pixels */
int getclp_(float *xmin, float *xmax, float *ymin, float *ymax); /* plot frame, pixels */
int getfl_(float *xxl, float *yyl, float *ffl); /* screen-frame origin (pixels), PostScript units per pixel */
int getxscale_(float *xsc);                     /* pixels per world unit of x */
/* The frame, the drawing and background colours and the fill mode in force. */
int getorg_(float *oxdim, float *oydim, float *oxlow, float *oylow, float *ofh, float *ofl, float *ofs, float *obh,
            float *obl, float *obs, int *iofill);
/* "LOG" (any case) in the first three characters makes an axis logarithmic, else linear. */
int ntype_(const char *xtype, const char *ytype, int xtype_len, int ytype_len);
int gettype_(char *xtype, char *ytype, int xtype_len, int ytype_len); /* "LOG" or "LIN", padded */
float xmap_(float *x);  /* world to device */
float ymap_(float *y);
float rxmap_(float *x); /* device to world (the frame's low limit when the frame has no size) */
float rymap_(float *y);
int getxmp_(float *x, float *xm); /* xmap_ and ymap_ into an output */
int getymp_(float *y, float *ym);
/* Inches to world units (for a log axis, the factor 10^d). */
int in2uu_(float *xinch, float *yinch, float *xuu, float *yuu);
int sclsiz_(float *scale); /* text size factor of the axes; a scale <= 0 is refused (logged, 1) */
int sclthk_(float *scale); /* line thickness factor of the axes */
int setaxf_(int *jfont);   /* font of the axes' numbers and labels */
int gethit_(float *hit);   /* character height in force, inches */
/* Sub-frame for one trace of a stack: pos of its centre line from the top as a fraction of the
 * frame, vdim the half height of its band in inches. Nothing unless 0 < pos < 1. */
int stack_(float *xdim, float *ydim, float *xlow, float *ylow, float *xmin, float *xmax, float *pos, float *vdim,
           float *ymin, float *ymax);

/* ---- colours: hue in degrees (0 red, 120 green, 240 blue), lightness, saturation 0-1 ---- */

int setfor_(float *hue, float *light, float *sat); /* drawing colour */
int setbac_(float *hue, float *light, float *sat); /* background: fills and erasing */
int getfor_(float *hue, float *light, float *sat);
int getbac_(float *hue, float *light, float *sat);
int setfg_(const char *color, int color_len); /* by X colour name */
int setbg_(const char *color, int color_len);

/* ---- lines ---- */

/* The clipped polyline with offset that all world-coordinate lines go through: consecutive
 * equal points count once; roff pixels to the left of travel; iclip 0 clips to the frame, else
 * to the screen. Segments crossing the clip box are drawn in part even when both ends lie
 * outside. The caller's n, x and y are left as they are. */
int plot1_(int *n, const float *x, const float *y, float *roff, int *iclip);
/* Offset vertex: the meeting point of the two lines offset by roff from the segments of
 * directions (cso, sno) before and (cs, sn) after (rx, ry); sno and cso become sn and cs. */
int offset_(double *roff, double *rx, double *ry, double *sn, double *cs, double *sno, double *cso, double *xx,
            double *yy);
int tdraw_(float *x, float *y, int *ifirst, int *itran); /* move when *ifirst, draw; *ifirst = 0 */
int movev_(float *x, float *y, int *itran);              /* device point on screen and page */
int drawv_(float *x, float *y, int *itran);
int clrrgn_(float *xmn, float *xmx, float *ymn, float *ymx); /* erase a world rectangle */
int cpyrgn_(float *xmn, float *xmx, float *ymn, float *ymx); /* pixmap to window */

/* ---- text state ---- */

/* Fonts 0-21, 112-117, 130-132 (112-117, 130-132 are PostScript fonts on the page); any other
 * logs "invalid font #%d\n" and keeps the page font. */
int cfont_(int *reqfontp);
int chrsiz_(float *height, float *ratio, float *slant); /* inches, width/height, degrees */
int chrdir_(float *angle);

/* ---- lines, symbols, tics, styles and histograms (world coordinates) ---- */

/* Polyline and/or symbols: igraf > 0 lines and symbols, 0 lines only, < 0 symbols only. A point
 * whose y is at least 1e30 ends a run (a gap). thick in inches: on screen (int)(thick * pixels
 * per inch) copies one pixel apart (at most 512), ithick 0 centred, > 0 to the left of travel,
 * < 0 to the right; thick < 0 draws no line (with fill mode on: the fill alone). Symbols: the
 * first character of asymb at every point, or with n < 0 the i-th at point i (blank past the
 * text's end); iclip 0 clips to the frame, else to the screen. */
int nplot_(int *n, float *x, float *y, int *igraf, int *iclip, float *thick, int *ithick, const char *asymb,
           int asymb_len);
/* A line and a rectangle outline through nplot_ (thick, ithick and iclip as there). */
int line_(float *x1, float *y1, float *x2, float *y2, float *thick, int *ithick, int *iclip);
int box_(float *xleft, float *xright, float *ybot, float *ytop, float *thick, int *ithick, int *iclip);
/* "box", "triangle", "hexagon" or "cross" of size inches centred at a world point; ifill 1
 * fills it with the background colour. */
int nsymbol_(const char *type, float *x, float *y, float *size, float *thick, int *iclip, int *ifill, int type_len);
/* Circle of radius r (world units of x); narc, thick and ithick are not used. The centre is
 * kept where it is, also off the screen. */
int circle_(float *xc, float *yc, float *r, int *narc, int *iclose, int *iclip, float *thick, int *ithick);
/* ntic tics of length tlen (inches) along the line from (x1, y1) to (x2, y2), the first at stic
 * world units from its start and then every dtic; idir picks the side. Nothing for a line of no
 * length. */
int tics_(float *x1, float *y1, float *x2, float *y2, float *stic, int *ntic, float *dtic, float *tlen, float *thick,
          int *idir);
/* Nice small (ds) and numbered (db) spacings near dx (a 1-2-5 rule); dx 0, inf or NaN gives
 * ds 1, db 10 after a log message. */
int dnice_(float *dx, float *ds, float *db);
/* Framed axes (inches for the frame and margins; note xmax before xmin). Format words as for
 * number_; "(none)" writes no numbers. */
int axis_(float *xdim, float *ydim, float *xmarg, float *ymarg, float *xlow, float *ylow, float *xmax, float *xmin,
          float *ymax, float *ymin, float *dxsmal, float *dxnumb, float *dysmal, float *dynumb, const char *fmtx,
          const char *fmty, const char *labelx, const char *labely, const char *title, int *iclear, int fmtx_len,
          int fmty_len, int labelx_len, int labely_len, int title_len);
/* The same with a logarithmic x axis (laxis_), y axis (lyaxis_) or both (llaxis_): the log
 * axes take no spacings and no format. */
int laxis_(float *xdim, float *ydim, float *xmarg, float *ymarg, float *xlow, float *ylow, float *xmax, float *xmin,
           float *ymax, float *ymin, float *dysmal, float *dynumb, const char *fmty, const char *labelx,
           const char *labely, const char *title, int *iclear, int fmty_len, int labelx_len, int labely_len,
           int title_len);
int lyaxis_(float *xdim, float *ydim, float *xmarg, float *ymarg, float *xlow, float *ylow, float *xmax, float *xmin,
            float *ymax, float *ymin, float *dxsmal, float *dxnumb, const char *fmtx, const char *labelx,
            const char *labely, const char *title, int *iclear, int fmtx_len, int labelx_len, int labely_len,
            int title_len);
int llaxis_(float *xdim, float *ydim, float *xmarg, float *ymarg, float *xlow, float *ylow, float *xmax, float *xmin,
            float *ymax, float *ymin, const char *labelx, const char *labely, const char *title, int *iclear,
            int labelx_len, int labely_len, int title_len);
/* Grid lines of the axes: thickness (inches, < 0 none), hue, lightness, saturation and style for
 * x small, x numbered, y small and y numbered tics. */
int ngrid_(float *xsth, float *xsh, float *xsl, float *xss, int *ixss, float *xnth, float *xnh, float *xnl, float *xns,
           int *ixns, float *ysth, float *ysh, float *ysl, float *yss, int *iyss, float *ynth, float *ynh, float *ynl,
           float *yns, int *iyns);
int ltype_(int *n);  /* line style 0-10 of later polylines (others: 0) */
int nlstyl_(int *n); /* apply a line style now */
/* Bins data (nbin > 0: the caller's bin centres and widths, at most nbmax of them; else nbmax
 * regular bins from bin[0] by binw[0]); yout counts (iwt 1: sums wts); nbout the highest bin
 * used (from 1). */
int nhistbin_(int *ndata, float *data, int *iwt, float *wts, int *nbin, float *bin, float *binw, int *nbmax,
              int *nbout, float *bout, float *bwout, float *yout);
/* Bars (itype != 0: horizontal); ifill 1 paints them in the drawing colour, 2 erases them. */
int nhistplot_(int *nhist, float *bhist, float *bwhist, float *yhist, int *itype, int *ifill, float *thick);
int movex_(float *x, float *y, int *itran); /* world point on screen and page */
int drawx_(float *x, float *y, int *itran);
int fplot_(int *n, float *x, float *y); /* draws what is pending */
int nfillon_(void);  /* later polylines fill in the background colour first */
int nfilloff_(void);

/* ---- text and numbers ---- */

/* Text at a world point: iref 0-8, h = iref/3 (left, centre, right), v = iref%3 (bottom,
 * middle, top); iclip 0 draws nothing when the point is outside the frame. Strokes of the
 * current font; PostScript fonts (112-117, 130-132) write real text on the page. */
int text_(float *x, float *y, float *angle, int *iref, const char *string, int *iclip, int string_len);
/* A number in a format word: "(none)" nothing; "(*)" six significant digits, the rest zeros (no
 * rounding); "(eW.P)", "(fW.P)", "(gW.P)" (precision at most 30); "(iW)" rounded; else "%f".
 * Never clipped to the frame. */
int number_(float *x, float *y, float *ang, int *iref, float *xnum, const char *ffmt, int ffmt_len);
/* Cell height and width of a character of the current font (0, 0 when not printable). */
int getsiz_(const char *c, int *ihite, int *iwidth, int c_len);
/* Strokes of a character: per stroke its point count and the index (from 1) of its first point
 * in ix, iy. Only whole strokes that fit maxstrks strokes and maxpts points are returned. */
int getchr_(const char *c, int *nstrks, int *npoint, int *ioff, int *ix, int *iy, int *maxstrks, int *maxpts,
            int c_len);

/* ---- grid images ---- */

/* A colour-indexed image: level per pixel (row by row from the top, 255 = no data), the X pixel
 * (ctable) and the paper colour (red, green, blue 0-255) of each level. */
typedef struct image_ {
    int width, height;
    int depth; /* levels, 1-256 */
    int ctable[256];
    int red[256], green[256], blue[256];
    unsigned char *image;
} image_;

/* An image over the frame with nz levels (*img null when it cannot be had). Its height is the
 * frame's row difference + 2, one row more than the page's. */
int ncrimg_(int *nz, image_ **img);
/* Fills it from the grid z(i, j) = z[i + nxmax*j] over the frame's world limits: levels
 * (int)((v - zmin)/dz + 1) cut to 0..depth-2; 255 where a corner exceeds 1e20. */
int ninimg_(image_ **img, int *nx, int *nxmax, int *ny, float *x, float *y, float *z, float *zmin, float *dz);
int npnimg_(image_ **img); /* on screen at the frame, then on the page */
/* A new zeroed image of width by height pixels and depth (1-256) levels in *img; null when a size
 * is below 1 or memory runs out (quietly). */
int hdcrimg_(int *width, int *height, int *depth, image_ **img);
/* Fills it from the grid as ninimg_ does, over the given world limits. Nothing for a null image
 * or an empty grid. */
int hdinimg_(image_ **img, int *nx, int *nxmax, int *ny, float *x, float *y, float *z, float *xmin, float *xmax,
             float *ymin, float *ymax, float *zmin, float *dz);
int hdpnimg_(image_ **img, int *x, int *y); /* top left corner in X pixels */
int hdpnimgl_(image_ **img);                /* on the page over the plot frame */
int hdfrimg_(image_ **img); /* frees it; *img becomes null */
/* The ramp of later images: 0-4 by formula (3 initially), 999 the tables of hdctablespec_. */
int hdctableset_(int *i);
/* Entries istart..istart+n-1 (from 1, at most 1024) of ramp 999: screen and paper colours. */
int hdctablespec_(int *istart, int *n, float *hx, float *lx, float *sx, float *hp, float *lp, float *sp);
int hdreverse_video(int rv); /* non-zero: dithered images in reverse video */
/* Dithering on 1 or 2 planes: bytes per bitmap line (whole 32-bit words); block levels; the
 * 17 patterns of 4 rows (1 plane, by the screen's black pixel; 2 planes); the bitmaps. */
int setbpl(int width, int planes); /* the bytes per line; the others return 0 */
int imgresamp_(const image_ *img, int *w4, int *h4, int *xoff, int *yoff, int *planes, unsigned char *levels);
int setmncol_(int *black, int pat[17][4]);
int setgrcol_(int pat[17][4]);
int setmono_(const unsigned char *levels, int *w4, int *h4, int *rv, int pat[17][4], unsigned char *bits);
int setgrey_(const unsigned char *levels, int *w4, int *h4, int *rv, int pat[17][4], unsigned char *bits);

/* ---- contours and polygon fill ---- */

/* Contours of z(i, j) = z[i + nxmax*j] over strictly monotonic x (nx) and y (ny): ctype
 * "colors" (an image of the levels), "lines" or "both"; zmin = zmax takes the range of the
 * values not above 1e20; dz <= 0 a nice spacing (returned in dz). Values at or above 1e29 stop
 * the tracing. */
int ncontour_(int *nx, int *nxmax, int *ny, float *x, float *y, float *z, const char *ctype, float *zmin,
              float *zmax, float *dz, int ctype_len);
/* Traces and draws nz levels from zstart by dz (a "LOG" z word: times dz). The point lists grow
 * as needed: nptsm, xout and yout are not used. */
int contrd_(int *nx, float *x, const char *xtype, int *ny, float *y, const char *ytype, int *nxmax, float *z,
            const char *ztype, float *zstart, float *dz, int *nz, int *nptsm, float *xout, float *yout, int xtype_len,
            int ytype_len, int ztype_len);
int itest_(float *a, float *b, float *c); /* 1 when c lies strictly between a and b in sign */
int cscale_(float *xpnt, float *ypnt);
/* The levels of the last ncontour_: their count (nz + 1, at most 100), first level, spacing. */
int lgnd_(int *n, float *z, float *dz);
/* Fills a polygon, clipped to the window (the world limits), in the background colour; xbuf
 * and ybuf (nbuf each) receive the outline filled; ibuf is not used. */
int npolyfill_(int *npts, float *x, float *y, int *nbuf, float *xbuf, float *ybuf, int *ibuf);
/* The crossings of a polygon's edges with the window where an edge goes in or out. */
int fcross_(float *xmin, float *xmax, float *ymin, float *ymax, int *npts, float *x, float *y);
int npfcmp_(int *ic1, int *ic2); /* order of two crossings (from 1) along the window: -1, 0, 1 */
/* Inside tests (a point on an edge is outside); iclose: the edge (from 1) nearest above. *in is
 * 1 inside, 0 outside for the even-odd rule; insiderh_ gives 1 or -1 inside by the sense of the
 * nearest edge (right-hand rule). */
int insideoe_(float *xtest, float *ytest, int *npts, float *x, float *y, int *in, int *iclose);
int insiderh_(float *xtest, float *ytest, int *npts, float *x, float *y, int *in, int *iclose);

/* ---- cursor input ---- */

typedef void (*CursorTrack)(float *x, float *y);
/* Shows the cursor at world (x, y), waits for a key in the plot window and returns it
 * (blank-padded) with the world position. Without a display: the first character of a word
 * from standard input ('q' at its end), x and y unchanged. With the pointer on another screen:
 * a blank at the start position. */
int cursor_(float *x, float *y, char *chr, int chr_len);
/* "x_window" (width param1), "y_window" (height param1), "box" (param1 by param2, world
 * units), anything else the crosshair. */
int setcursor_(const char *type, float *param1, float *param2, int type_len);
int trackcursor_(CursorTrack cb); /* called with the world position of every cursor move */
int trackcursoroff_(void);
/* The device side of cursor_: a cursor of itype and size in X pixels, the position as X pixels
 * in ix, iy and the key in c; without a display the first character of a word from standard
 * input ('q' at its end). */
int hdgptr_(int *itype, int *iwidth, int *iheight, int *ixmin, int *ixmax, float *xscale, float *xmin, int *iymin,
            int *iymax, float *yscale, float *ymin, int *ix, int *iy, char *c, int c_len);
/* Moves the pointer to (ix, iy) kept inside the box (nothing without a display). */
int hdmptr_(int *ixmin, int *ixmax, int *iymin, int *iymax, int *ix, int *iy);
int hdtptr_(CursorTrack cb); /* the tracking callback of trackcursor_, on and off */
int hdtptroff_(void);

/* ---- accepted and ignored ---- */

/* Entries of older terminal devices: each does nothing and returns 0. */
int selpen_(int *ipen);
int nopen_(void);
int nclose_(void);
int nalpha_(void);
int npause_(void);
int tek_(void);
int vt102_(void);

/* ---- device layer: screen (X coordinates, y down) ---- */

/* Opens the display (unless "none"), the daemon and the PostScript file (unless "none").
 * fw, fh: the drawing surface in pixels (1152 by 900 without a display; left as they are when
 * the display was already open); pid: the daemon's process id. */
int hdopen_(const char *plot_fname, const char *display_name, const char *prog_name, float *xwin, float *ywin,
            float *wsize, float *hsize, float *fw, float *fh, int *pid, int plot_fname_len, int display_name_len,
            int prog_name_len);
/* The pending polyline: hdmove_ starts one (drawing what was pending), hddraw_ adds a point
 * (repeats count once; fl is not used), hdstrk_ draws it and keeps its last point. Without a
 * display (and without fill) the points are not kept. */
int hdmove_(float *fx, float *fy);
int hddraw_(float *fx, float *fy, float *fl);
int hdstrk_(void);
int hddash_(int *n, int *pat); /* n > 0 dashed lines, else solid; pat is not used on screen */
int hdsetclp_(void);           /* clip to the plot frame, and stop clipping */
int hdclrclp_(void);
/* Circle of radius r pixels (nothing for r < 0); iclip 0 clips it to the plot frame. */
int hdcircle_(int *x, int *y, int *r, int *iclose, int *iclip);
/* Fills the pending polyline in the background colour; iclr non-zero then drops its points. */
int hdfill_(int *iclr);
int hdfillon_(void);   /* later polylines keep every point for a fill, and stop */
int hdfilloff_(void);
int hdpolyfill_(void); /* the next fill on the page is a polygon fill */
int hdclr_(void);      /* erase the whole surface, or a rectangle (X pixels) */
int hdclrg_(int *x, int *y, int *w, int *h);
int hdcprg_(int *x, int *y, int *w, int *h); /* copy a rectangle of the pixmap to the window */
int hdrefresh_(void);                        /* copy all of it */
/* Drawing and background colours (hue degrees, lightness, saturation), on screen and page. */
int hdfore_(float *hue, float *light, float *sat);
int hdback_(float *hue, float *light, float *sat);
/* By X colour name: 1 after "Error parsing named color:  %s\n" (or allocating), else 0. */
int hdfg_(const char *colorname, float *h, float *l, float *s, int colorname_len);
int hdbg_(const char *colorname, float *h, float *l, float *s, int colorname_len);
/* Batch mode draws into the pixmap only; with saving off nothing goes into the pixmap (the
 * window shows the drawing until the next refresh from the pixmap). */
int hdbaton_(void);
int hdbatoff_(void);
int hdsavon_(void);
int hdsavoff_(void);
/* Asks the display daemon to quit (nothing without a display). */
int hdkild_(void);
int hdfplt_(void); /* does nothing */

/* Colour conversions (by value; ZID_GAMMA applies to hdhls_to_rgb). */
/* Components 0-1 (clamped); hue in degrees, 0 for greys. Both return 0. */
int hdhls_to_rgb(double h, double l, double s, float *r, float *g, float *b);
int hdrgb_to_hls(double r, double g, double b, float *h, float *l, float *s);
/* One component of the lightness-saturation model at hue h (degrees, folded into 0-360). */
double hdvalue(double m1, double m2, double h);
unsigned long hdhls_to_pixel(double h, double l, double s); /* 0 without a display */
/* Also the components used: 8-bit on TrueColor, 16-bit otherwise. */
unsigned long hdhls_to_pixelrgb(double h, double l, double s, int *ir, int *ig, int *ib);

/* By-reference helpers: qsort of *n records of *size bytes; *c set to the byte *i, or *i added
 * to it; the blank-padded text on standard error with a newline. Each returns 0. */
int hdqsort_(void *a, int *n, int *size, int (*compare)(const void *, const void *));
int cset_(char *c, int *i);
int cadd_(char *c, int *i);
int cewrite_(const char *string, int string_len);
/* A terminated copy of a blank-padded text in one static buffer (at most 511 characters) that
 * the next call overwrites. */
char *convert_string(const char *string, int len);

/* ---- device layer: PostScript page (device points in pixels, y up, with fl units/pixel) ---- */

/* Starts the page state for a document fname (itran 1: landscape) with prname as its title. */
int hdinit_(int *itran, const char *fname, const char *prname, int fname_len, int prname_len);
/* Creator, title and date comments, or the encapsulated-document header, on descriptor fd. */
int pscreate(int fd, const char *prname, const char *fname);
int epsfpro(int fd, int llx, int lly, int urx, int ury, const char *prname, const char *fname);
int hdcmnt_(const char *comment, int comment_len); /* a comment line in the document */
/* The page's path, as hdmove_, hddraw_ and hdstrk_ on screen: points in device pixels times
 * fl units per pixel. Nothing without a document. */
int hdmovel_(float *fx, float *fy, float *fl);
int hddrawl_(float *fx, float *fy, float *fl);
int hdstrkl_(void);
int hddashl(int n, const int *pat); /* dash pattern of n lengths (units); n <= 0 solid */
int hdthik_(int *n); /* line width in PostScript units */
int hdsetclpl_(void); /* clip the page to the plot frame, and stop */
int hdclrclpl_(void);
/* Circle on the page: centre in device pixels (x + xll, y + yll, as movev_ gives them), radius
 * in world units of the x axis; clipped to the frame unless *iclip. */
int hdcirclel_(float *x, float *y, float *r, int *iclose, int *iclip);
int hdfilll_(int *iclr); /* fill the page's path in the background colour (grey in mode 0) */
int hdclrl_(int *x, int *y, int *w, int *h);  /* end the page, start the next (units) */
int hdclrgl_(int *x, int *y, int *w, int *h); /* paint a rectangle in the background (units) */
/* PostScript-font text at a device point (as hdcirclel_); the page then skips the strokes
 * until hdtxtf_. */
int hdtext_(float *x, float *y, float *angle, int *iref, const char *string, int *iclip, int string_len);
int hdtxtf_(void);        /* strokes go on the page again */
int hdstlf_(int *lfont);  /* the page's PostScript font */
int hdend_(void); /* 1 when a write to the document failed, else 0 */
/* Colour modes: 0 black lines and grey fills, 1 full colour, 2 colour fills only, 3 darkened
 * line colours without page painting. */
int hdpscolorset_(int *i);
int hdpscoloron_(void);   /* colour mode 1, and mode 0 (black lines) */
int hdpscoloroff_(void);

#ifdef __cplusplus
}
#endif

#endif
