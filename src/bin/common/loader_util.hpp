// Helpers of the programs that add rows: taking back what a failed run added, the signals that
// stop a run, null scratch records, reading input lines.
#ifndef VORN_LOADER_UTIL_HPP
#define VORN_LOADER_UTIL_HPP

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "db.h"

// What a run added to a database: where each row it appended landed, with a digest of its
// bytes, and the ids it took from the lastid counters. A failed run takes back exactly that and
// never puts files back as they were, so that the rows and ids other programs added meanwhile
// stay.
class RunLedger {
public:
    // Keeps account of table `name` of db; false when it has no file name. Follow the tables
    // whose rows others refer to first: they are taken back last.
    bool follow(Dbptr db, const char *name);
    // The row at record of table t, which the engine appended; called again after a change of
    // the row, it takes the row's new bytes.
    void added(Dbptr t, int record);
    // n bytes written to the end of table `name` through fd (an O_APPEND descriptor of its file),
    // fewer than a row when the write stopped short; the descriptor's offset is their end.
    void appended(const char *name, int fd, const char *bytes, size_t n);
    // dbnextid(db, name), noting what the counter held before the run's first id of that name
    // and before any id another program took since. A lastid file that is a link or no regular
    // file is refused (logged, -1).
    int next_id(Dbptr db, const char *name);

    // Takes back what the run added, the database at dbpath being closed. The lines of what could
    // not be taken back or is left for another program are added to notes (without the program's
    // name); the text says what was done, for "Stopped at line N; <text>."
    std::string take_back(const char *dbpath, std::vector<std::string> &notes) const;

private:
    struct Row {
        long long offset;
        size_t length;
        unsigned long long digest;
    };
    struct Table {
        std::string name, path;
        size_t record_size = 0;
        bool known = false; // dev and ino are the file's the rows went to
        unsigned long long dev = 0, ino = 0;
        std::vector<Row> rows;
    };
    struct Id {
        std::string name;
        bool remove_row = false; // the run made the counter's row: taking back removes it
        std::string restore;     // else the row that taking back writes
        int last = 0;            // the last id the run took
        long long at = -1;       // where its row was last seen in the file
    };
    Table *table(const char *name);
    void note_file(Table &t, int fd);
    int cut_tail(const Table &t, std::vector<Row> &rest, std::vector<std::string> &notes) const;
    int delete_rows(const char *dbpath, const Table &t, const std::vector<Row> &rest,
                    std::vector<std::string> &notes) const;
    bool put_back_ids(std::vector<std::string> &notes) const;
    bool open_lastid(Dbptr db);
    bool counter_row(const char *name, long long &at, std::string &row) const;

    std::vector<Table> tables_;
    std::vector<Id> ids_;
    // The lastid table's file (open from the run's first id on) and layout.
    int lastid_fd_ = -1;
    std::string row_; // the counter's row before a take
    std::string lastid_path_;
    unsigned long long lastid_dev_ = 0, lastid_ino_ = 0;
    size_t lastid_size_ = 0, keyname_at_ = 0, keyname_width_ = 0, keyvalue_at_ = 0, keyvalue_width_ = 0;
};

// Ends a failed run: prints and clears the error log, prints the message (a printf format and
// its arguments; the signal instead when one stopped the run), closes the database, takes back
// what the run added and exits with status 1 after "<program>: Stopped at line <line>; ...".
[[noreturn]] void vabandon_run(const char *program, const char *dbpath, Dbptr db, const RunLedger &ledger, int line,
                               const char *format, va_list args);

// SIGINT, SIGTERM and SIGHUP stop a run through its failure path: they are only noted, and the
// program asks for them between rows. A signal ignored when the program started stays ignored.
void stop_on_signals();
// The signal that asked the run to stop, or 0.
int stop_signal();

// The scratch record of table t filled with its null values: t at dbSCRATCH, or an invalid
// handle.
Dbptr null_scratch(Dbptr t);

// What stands at the path of a table file that a loader is to fill: nothing, an empty or a
// non-empty regular file, something else (a symbolic link, a directory, a FIFO, a device), a
// regular file of more than one name (a hard link), or an error (errno).
enum class TargetFile { Absent, Empty, NotEmpty, NotRegular, Linked, Error };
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
