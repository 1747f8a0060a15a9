// Pieces shared by the gathering operations (and their tests).
#ifndef VORN_GATHER_INTERNAL_H
#define VORN_GATHER_INTERNAL_H

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>

#include "db.h"
#include "stock.h"

namespace vorn::gather {

// The pattern as the body of a /.../ literal of the expression language: a "/" is escaped so
// that it cannot end the literal, a lone trailing "\" is doubled (the literal would otherwise
// swallow the closing "/"), and every other character, escapes included, stays as it is, so
// the text keeps its meaning as a pattern. False for a text holding a newline, which ends an
// expression wherever it stands.
bool pattern_literal(const char *pattern, std::string &out);

// The subset expression of the station and channel patterns and, when window is set, of the
// window (t0, t1): "" when there is nothing to select. False after logging "<who>: ..." for a
// pattern that cannot be written.
bool subset_text(const char *who, const char *sta, const char *chan, bool window, double t0,
                 double t1, std::string &out);

// A key list of copied names, for the engine's sort, group and join; free with free_keys.
Tbl *key_list(std::initializer_list<const char *> names);
void free_keys(Tbl *keys);

int record_count(Dbptr db);

// Groups db by sta, chan (bundle type 1) into *grouped: 0, or -1 after "<who>: ..." messages.
int group_stachan(const char *who, Dbptr db, Dbptr *grouped);
// grdb_sc_getstachan with its messages under who.
int getstachan(const char *who, Dbptr grouped, int record, char *sta, size_t stasize, char *chan,
               size_t chansize, int *nrows, double *time, double *endtime);

// Appends copies of the rows of trace table from to the trace table of *to (its table looked
// up when not named); the buffers and responses pass to the copies. 0, or -1 after a message.
int move_rows(Dbptr from, Dbptr *to);

// Unit vectors in (east, north, up).
using Vec3 = std::array<double, 3>;
// The direction of azimuth az (clockwise from north) and dip (below the horizontal), degrees.
Vec3 target_direction(double az, double dip);
// A sensor's direction from its hang and vang (from the vertical up), degrees.
Vec3 sensor_direction(double hang, double vang);
double dot(const Vec3 &a, const Vec3 &b);
// Largest |cos| of two components still taken as orthogonal.
constexpr double kOrthogonal = 0.001;

} // namespace vorn::gather

#endif
