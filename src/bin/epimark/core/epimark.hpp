// epimark's core, apart from its main: Fortran-style output records, the drawing decisions
// (colour classes, symbol sizes), the key-command state machine, the command line, and the
// page drawing with the identification of events and stations.
#ifndef VORN_EPIMARK_HPP
#define VORN_EPIMARK_HPP

#include <cstdio>
#include <istream>
#include <string>
#include <vector>

extern "C" {

/* Draws one epimark page (see plot.cpp); 0, or 1 when the program must stop: the events or the
 * stations could not be read (said, and no page begun), or the reference origin is not among the
 * loaded events. */
int plotit_(int *itran, float *width, float *height, float *left, float *bottom, float *xmax, float *xmin,
            float *ymax, float *ymin, const char *dbname, const char *ref, int *reforid, double *rlat, double *rlon,
            double *rtime, int *nauth, const char *auths, const char *syms, float *hues, float *lits, float *sats,
            int *db, int *nev, int *evs, int *labels, int *depthmode, int *stasyms, int *stanames, int *markpde,
            int *magsize, int *circles, const char *tstart, const char *tend, int dbname_len, int ref_len,
            int auths_len, int syms_len, int tstart_len, int tend_len);
/* Prints the event (or station) closest to the cursor and moves the cursor onto it. */
void idevent_(double *rlat, double *rlon, float *x, float *y, int *nev, int *evs, int *nauth, const char *auths,
              int auths_len);
void idstation_(double *rlat, double *rlon, float *x, float *y, int *db);
/* A "box", "triangle", "hexagon" or "cross" of size inches at a world point (others: nothing). */
void symbol_(const char *name, float *x, float *y, float *size, float *thick, int *iclip, int *ifill, int name_len);
/* Position of the last non-blank character, 0 for a blank text. */
int ilen_(const char *text, int len);
}

namespace epimark {

constexpr int kField = 80;       // characters of every text of the program
constexpr int kMaxGroups = 20;   // author groups
constexpr int kMaxEvents = 100000;

// ---- Fortran-style output ----

// Fortran fixed formats: asterisks over the whole width when the value does not fit.
std::string fmt_i(long long v, int w, int m = 0); // (iw.m)
std::string fmt_f(double v, int w, int d);        // (fw.d)
// A list-directed record: one blank, the text.
void record(const std::string &text);
// A plain line.
void line(const std::string &text);

// ---- drawing decisions ----

struct Hls {
    float h = 0, l = 0, s = 0;
    bool operator==(const Hls &o) const { return h == o.h && l == o.l && s == o.s; }
};

constexpr float kNoMagnitude = -999.0f; // at or below: none
bool has_magnitude(float mb);
// Colour of depth d in km by mode 1 (depth) or 2 (shallow depth); 33 is the default depth.
Hls depth_colour(int mode, double d);
// Colour of a depth difference (mode 3).
Hls delta_colour(double delta);
// Box size in inches of a magnitude (never below a visible minimum).
float magnitude_size(float mb);
// Colour of an event without author groups and without depth colouring.
Hls event_colour(bool pde, bool markpde);

// ---- key commands ----

struct Switches {
    bool labels = false;
    int depth = 0; // 0 none, 1 depth, 2 shallow depth, 3 shallow depth difference
    bool stasyms = true, pde = true, magsize = true, circles = true, stanames = false;
};

struct Box {
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
};

enum class Action { none, help, quit, quit_kill, redraw, id_event, id_station, great_circle, time_range };

// What a key does: the box and cursor change for zooms and pans, the switches for 1 to 9 (with
// their message in *message); the other keys are left to the caller.
Action key_command(char key, Box &box, float &cx, float &cy, Switches &sw, std::string *message);
const std::vector<std::string> &help_text();

// ---- the command line ----

struct Group {
    std::string author, symbol;
    float hue = 0, light = 0, sat = 0;
};

struct Args {
    std::string dbname, ref;
    bool latlon = false;      // the reference read as lat:lon
    double lat = 0, lon = 0;  // of a lat:lon reference (moved for a lat2:lon2 range)
    bool range_box = false;   // lat2:lon2 range
    Box box;
    bool interactive = false; // -c
    std::vector<Group> groups;
};

// Reads the command line (argv[1 ..]); false with the record to print (usage included, each line
// a record) in *error.
bool parse_args(int argc, char **argv, Args &a, std::vector<std::string> *error);
// Longitude in -180 .. 180.
double normal_lon(double lon);
// A lat:lon text; false when either part is not a number.
bool read_latlon(const std::string &text, double *lat, double *lon);
// A whole text read as one number.
bool read_number(const std::string &text, double *v);

struct Reference {
    double lat = 0, lon = 0, time = 0;
    int orid = -1;
    std::string text;
};
// The reference point of the command line on the open database (handle db): a station, the
// lat:lon, or an orid, in that order; false with the record to print (none when the tables could
// not be read: that is said already).
bool resolve_reference(int db, const Args &a, Reference &r, std::string *error);

// The program's state between redraws (the command line read, the reference resolved on the
// open database db) and the keys that do more than change it.
struct Session {
    Args args;
    Reference ref;
    int db = 0;
    Box box;
    float cx = 0, cy = 0; // the cursor
    Switches sw;
    std::string tstart, tend;
    int nev = 0; // 0: the next drawing loads the events
    std::vector<int> evs;
    std::string auths, syms; // the groups' texts, 80 characters each
    std::vector<float> hues, lits, sats;

    Session();
    // The box and the cursor from the command line, the groups' texts.
    void start();
    // One page; 0, or 1 when the program must stop.
    int draw();
    void identify_event();
    void identify_station();
    // The great circle through the closest event, turned by an offset azimuth read from in;
    // its end point in *x1, *y1. False (with a message) when in ends or holds no number.
    bool great_circle(std::istream &in, float *x1, float *y1);
    // New time texts read from in and the events dropped; false when in ended (the range stays).
    bool time_range(std::istream &in);
};

} // namespace epimark

#endif
