// Helpers of the programs that add rows: putting table files back after a failed run, null
// scratch records, reading input lines.
#ifndef VORN_LOADER_UTIL_HPP
#define VORN_LOADER_UTIL_HPP

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "db.h"

// Puts table files back as they were before a run that failed half-way.
class TableGuard {
public:
    // Remembers the file of table `name` of db: its whole content when `whole` is set (rows
    // are changed in place), else its length (rows are only appended). False when the table has
    // no file name.
    bool keep(Dbptr db, const char *name, bool whole);
    // Restores every kept file: its content, its length, or its absence. Close the database
    // first. False when a file could not be put back (reported on standard error).
    bool restore() const;

private:
    struct Kept {
        std::string path;
        bool existed = false;
        bool link = false; // the name was a symbolic link when it was kept
        bool whole = false;
        long long size = 0;
        std::string content;
    };
    std::vector<Kept> kept_;
};

// Ends a failed run: prints and clears the error log, prints the message (a printf format and
// its arguments), closes the database, puts the kept files back and exits with status 1 after
// "<program>: Stopped at line <line>; ...".
[[noreturn]] void vabandon_run(const char *program, Dbptr db, const TableGuard &guard, int line, const char *format,
                               va_list args);

// The scratch record of table t filled with its null values: t at dbSCRATCH, or an invalid
// handle.
Dbptr null_scratch(Dbptr t);

// What stands at the path of a table file that a loader is to fill: nothing, an empty or a
// non-empty regular file, something else (a link, a directory, a device), or an error (errno).
enum class TargetFile { Absent, Empty, NotEmpty, NotRegular, Error };
TargetFile target_file(const std::string &path);

// Opens the table file at path for appending rows, never through a link: created when absent,
// else taken only when the descriptor shows an empty regular file. The descriptor, or -1 with
// *why Error (errno set) or the state that refused it.
int open_empty_target(const std::string &path, TargetFile *why);

// Makes a size limit (ulimit -f, a quota) fail a write with EFBIG, the way a full disc fails
// it with ENOSPC, instead of ending the process in the middle of a row. A handler rather than
// SIG_IGN: programs started later get the default action back.
void fail_writes_at_size_limit();

// What a time of day and a place can be; a loader refuses a line with a value outside.
inline bool can_be_hour(double h) { return h >= 0 && h <= 23; }
inline bool can_be_minute(double m) { return m >= 0 && m <= 59; }
inline bool can_be_seconds(double s) { return s >= 0.0 && s < 61.0; }
inline bool can_be_latitude(double lat) { return std::fabs(lat) <= 90.0; }
inline bool can_be_longitude(double lon) { return std::fabs(lon) <= 180.0; }

// The table's file name, or an empty text.
std::string table_filename(Dbptr db, const char *name);
// Rows of a table; 0 when it cannot be resolved.
int table_rows(Dbptr db, const char *name);

// The next line of fp without its line end (and a carriage return before it), cut to max
// characters: the rest of an overlong line is discarded, never read as a line of its own.
// False at the end of the input.
bool read_line(FILE *fp, std::string &line, size_t max);
// 1 <= month <= 12 and day within the month.
bool valid_date(int year, int month, int day);

#endif
