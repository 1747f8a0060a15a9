// fenwave's spectrogram, page and dispersion picks: the computation of the time-frequency grid
// and its preparation for display, the page layout with its axes and legend, the pick loop and
// pick file, and the command line with the run that joins them.
#ifndef VORN_FENWAVE_H
#define VORN_FENWAVE_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "db.h"
#include "response.h"

// ---- the grid ----

// Amplitudes over time columns and frequency rows: row j, column i at values[j * stride + i]
// (only the first nt entries of a row count). times are seconds after the window start,
// strictly increasing; freqs are Hz, strictly increasing (log10 Hz after log_freqs). phases
// (degrees, nf rows of nt, the short-time method only) may be null. The arrays are malloc'd.
struct Spgrid {
    int nt = 0, nf = 0, stride = 0;
    float *times = nullptr, *freqs = nullptr, *values = nullptr, *phases = nullptr;
    float &at(int j, int i)
    {
        return values[static_cast<size_t>(j) * static_cast<size_t>(stride) + static_cast<size_t>(i)];
    }
    float at(int j, int i) const
    {
        return values[static_cast<size_t>(j) * static_cast<size_t>(stride) + static_cast<size_t>(i)];
    }
    void release();
};

// Short-time spectrum of the first segment of the segment handle tr with a Gaussian window of
// half width thalf (seconds; the window falls to one half at +-thalf), columns every thalf / 4
// over tstart .. tend (epochs), bins fmin .. fmax (Hz; not positive: 0.5 / thalf and 0.45 / dt).
// 1, or 0 after a message ("spgrm: ..."). The grid's stride is nt.
int spgrm(Dbptr tr, double tstart, double tend, double fmin, double fmax, double thalf, int *nt, float **times, int *nf,
          float **freqs, float **values, float **phases);
// Gaussian filter bank (envelopes of nf narrow-band filters of width parameter f * thalf)
// over the first segment: frequencies (i + 1) fmax / nf for fmin not positive, else evenly from
// fmin to fmax. The filter bank takes at most 25000 samples: a longer segment is resampled to
// fit when the band allows, with a message, and refused otherwise. *stride receives the row
// stride of values. 1, or 0 after a message ("compute_spgram: ...").
int compute_spgram(Dbptr tr, double tstart, double tend, double thalf, double fmin, double fmax, int nf, int *nt,
                   int *nfo, float **times, float **freqs, float **values, int *stride);
// The column of the log grid with the largest sum of 10^value among those with tstart +
// time in [t1, t1 + width] (the first on ties): its time and values as two new arrays of nf.
// 1, or 0 (with a message) when no column lies in the window or on allocation failure.
int compute_spectrum(int nt, int stride, int nf, const float *times, const float *freqs, const float *values,
                     double tstart, double t1, double width, float **stimes, float **spectrum);

// ---- preparing the grid ----

// Factor converting data units (first letter A, V, anything else displacement) into the
// requested units (D, V, A; 0 for none) at angular frequency omega.
double units_factor(char requested, char data, double omega);
// Multiplies row j by units_factor / |H(2 pi f_j)|. A row where the response's modulus is not
// positive (taken as 1e-30) is marked in *excluded (nf flags). 0, or -1 on allocation failure.
int correct_grid(Spgrid &g, Response *resp, char data_units, char requested, std::vector<char> *excluded);
void tnorm_grid(Spgrid &g); // every column over its largest value
void fnorm_grid(Spgrid &g); // every row over its largest value
// log10 of every value above 0, -1e30 for every other (NaN included); the largest log value
// of the rows not excluded, or -1e30 when there is none.
float log_grid(Spgrid &g, const std::vector<char> &excluded);
void log_freqs(Spgrid &g);
// Strict peaks against the two neighbours on each side: (row, column) pairs.
std::vector<std::pair<int, int>> time_peaks(const Spgrid &g); // along each column
std::vector<std::pair<int, int>> freq_peaks(const Spgrid &g); // along each row

// ---- the page ----

// The PostScript name of a page: given, or for an empty one "fenwave.<db>.<sta>.<chan>.<pid><page>.ps"
// with the database's last path component.
std::string auto_psname(const std::string &given, const std::string &dbname, const std::string &sta,
                        const std::string &chan, int pid, int page);
// Opens the plot on the default display and draws the page frame and header; insname null for
// no correction. Returns the PostScript name in use.
std::string init_plot(const std::string &psname, const std::string &dbname, const std::string &sta,
                      const std::string &chan, const char *insname);

// Tick times of a time axis from start over length seconds in a panel width inches wide.
std::vector<double> time_ticks(double start, double length, float width);
// The two label lines of a tick: clock time and yearday for an absolute time (above 100000),
// else seconds and the group velocity distance / t (" " at 0 or without a distance).
std::pair<std::string, std::string> time_labels(double t, double distance);
void anno_times(float width, float height, float left, float bottom, double start, double length, double distance,
                bool labels);

// A tick of a logarithmic frequency axis: its value, decade flag, and label (decades only).
struct FreqTick {
    double value;
    bool decade;
    std::string label;
};
// Ticks within lo * 0.9999 .. hi * 1.0001; none for limits that are not positive and finite.
std::vector<FreqTick> freq_ticks(double lo, double hi);
// An axis without a decade inside has its two limits written at its ends: digits significant
// digits (three on the page), or as many more as keep the two apart.
std::pair<std::string, std::string> limit_labels(double lo, double hi, int digits = 3);
void anno_freqs(float width, float height, float left, float bottom, double lo, double hi, bool labels, bool horizontal,
                const char *title);

// Levels of the colour bar: zmin + i step while not above zmax + 0.01, at most 100, the last
// dropped when fewer than 100.
std::vector<float> legend_levels(float zmin, float zmax, float step);
// Legend labels: every integer power p in zmin - 0.0001 .. zmax + 0.0001, as 10^p.
std::vector<std::pair<int, std::string>> legend_labels(float zmin, float zmax);
// The colour bar, its frame and its decades below it: written as numbers where they stand clear
// of each other, else as 10 with a raised exponent, else only every few decades.
void nlegend(float width, float height, float left, float bottom, float zmin, float zmax, float step);

// Page layout, inches.
struct Layout {
    float seis_w = 6.5f, seis_h = 1.0f, seis_l = 0.5f, seis_b = 8.7f;
    float spec_w = 6.5f, spec_h = 3.0f, spec_l = 0.5f, spec_b = 5.7f;
    float leg_w = 3.0f, leg_h = 0.2f, leg_l = 4.0f, leg_b = 4.7f;
    float amp_w = 3.0f, amp_h = 4.0f, amp_l = 0.5f, amp_b = 1.0f;
    explicit Layout(bool big = false);
};

// ---- dispersion picks ----

// The pick list: frequencies (Hz) and group velocities (km/s) in increasing frequency.
struct PickList {
    std::vector<float> freq, vel;
    std::vector<int> index; // sort order
};
PickList &picks();
void add_point(float f, float v);
void free_points();
int mycmp(int a, int b); // -1, 0, 1 comparing the frequencies of two points
// Redraws the window from its backing store and the picked curve over it (not into the store).
void plot_points(double distance);
// One pick-file line; a value wider than its field widens the field.
std::string pick_line(const std::string &sta, double distance, double azimuth, int orid, double f, double v);
// Whether a pick can be written as numbers: empty, or why not (not finite, or not positive where
// it must be).
std::string pick_invalid(double distance, double azimuth, double f, double v);
// Appends the list's lines to path (created when missing). 0; -1 after "pick_disp: Open error
// on '%s'.\n" or a write error, with the lines printed on standard output instead.
int write_picks(const std::string &path, const std::string &sta, double distance, double azimuth, int orid);
// The pick loop on the spectrogram panel (time axis in seconds after the origin, log10 Hz), then
// the pick file. 0, or -1 when the picks could not be written.
int pick_disp(float width, float height, float left, float bottom, double tmin, double tmax, double lfmin, double lfmax,
              const std::string &sta, int orid, double distance, double azimuth, const std::string &path);

// ---- the command line ----

struct Options {
    std::string dbname, sta, chan, tstart_text;
    double tstart = 0, twin = 0;
    std::string psfile = "none";
    double fmin = 0, fmax = 0, thalf = 0;
    int nf = 0;
    float ampdecades = 5.0f;
    std::string pick;
    bool have_pick = false;
    bool rotate = false;
    char rotate_letter = 0;
    int rotate_orid = -1;
    double elat = -999.0, elon = -999.0, seaz = -1.0;
    bool noic = false, tnorm = false, fnorm = false, tpeaks = false, fpeaks = false, big = false;
    int etime = 0, evel = 0;
    bool have_etime = false, have_evel = false;
    std::string etime_text, evel_text;
    char units = 0;
};
// Parses the arguments. 0, or 1 with the message in *message and *usage set when the usage
// text is to follow it. Warnings (none is fatal) go to *warning.
int parse_args(int argc, char **argv, Options &o, std::string *message, bool *usage, std::string *warning);
extern const char *const usage_text;

// The whole run; the exit status.
int fenwave_main(int argc, char **argv);

#endif
