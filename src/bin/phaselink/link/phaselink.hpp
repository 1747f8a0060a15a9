// Association of arrivals with catalogue origins by travel-time residuals.
#ifndef VORN_PHASELINK_HPP
#define VORN_PHASELINK_HPP

#include <string>

#include "db.h"
#include "ttservice.hpp"

// One arrival during a run.
struct AssocArrival {
    std::string sta, chan, iphase;
    std::string phase;      // the predicted phase chosen, empty when none (at most 8 characters)
    double time = 0;        // epoch seconds
    double timeres = 0;     // observed minus predicted
    double predicted = 0;   // origin time plus the chosen phase's travel time
    double slat = 1000.0;   // 1000: no site row found
    double slon = 0, selev = 0;
    double delta = 0, esaz = 0, seaz = 0; // degrees
    int arid = -1;
    int orid = -1;          // the candidate's orid when associated with it
};

// The travel-time service the association uses (the tau-p tables unless a test sets a fake).
extern const TravelTimeService *phaselink_tt;

// With a null count adds value to the sorted set of distinct integers; with a count emits the
// set in ascending order as a new array (freed with free) and empties it. 1, or 0 when out of
// memory.
int make_int_list(int value, int *count, int **list);
int myi_compare(const void *a, const void *b);

// Orids and evids of dbin's origin table: see the program's description. 1 or 0 (reported).
int get_orids(const char *dbin, int nevids, const int *evids, int *count, int **orids, int **evids_out);
int get_evids(const char *dbin, int norids, const int *orids, int **evids);
int get_arids(const char *dbin, int orid, int *count, int **arids);

// Fills one record per arid from the arrival and site tables of db. 1 or 0 (reported).
int fill_arrivals(Dbptr db, int n, const int *arids, AssocArrival *arrivals);

// Matches every arrival to a predicted phase of the candidate origin: the number associated,
// or -1 when the travel-time service can't be set up.
int assoc_event(int n, AssocArrival *arrivals, int orid, double time, double lat, double lon, double depth,
                double timeres_p, double timeres_s, const char *phases, int first, int ignoreiphase);

// Writes the candidate (catalogue row cat) and its associations to dbout. 0, or -1 after a
// message when a row could not be written.
int write_assoc(Dbptr dbout, Dbptr cat, int n, const AssocArrival *arrivals, int nass, int pred, int evid,
                int prefor);

// Distance and azimuth from point 1 to point 2 on a sphere, degrees in and out.
void mydist(double lat1, double lon1, double lat2, double lon2, double *distance, double *azimuth);

// One run over the arids. 1 when the candidate scan ran (*best: index of the best candidate or
// -1), 0 on a failure before it; a failed write ends the program with status 1.
int phaselink(const char *dbin, const char *dbout, const char *dbcat, double timeres_p, double timeres_s,
              const char *rules, int pred, int narids, const int *arids, int evid, int *best, int prefor,
              int ignoreiphase);

// The whole program: its exit status.
int phaselink_main(int argc, char **argv);

#endif
