// Helpers of the programs that add rows: the signals that stop a run, their appends in batches
// of the table lock, null scratch records, the last part of a path, what stands at a table
// file, reading input lines.
// What a run added and its take-back are in run_ledger.hpp.
#ifndef VORN_LOADER_UTIL_HPP
#define VORN_LOADER_UTIL_HPP

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "db.h"

// Every signal that would end the process, but the faults (SIGSEGV and the like) and SIGXFSZ
// (see fail_writes_at_size_limit), stops a run through its failure path instead: it is only
// noted, and the program asks for it between rows; a wait for a table's lock ends at it
// (dbstop_waits). SIGPIPE is ignored, so that a listing no one reads any more fails its write
// (EPIPE), which the program takes for a failure too. A signal ignored when the program started
// stays ignored.
void stop_on_signals();
// The signal that asked the run to stop, or 0.
int stop_signal();
// Its name ("SIGTERM", "SIGRTMIN+3"), or "a signal".
const char *signal_name(int sig);

// Rows written straight to the end of a table's file through a descriptor of the loader's own
// (O_APPEND), while a batch of AppendBatches holds the engine's lock on the table: no other
// program moves rows or adds any meanwhile, so the rows land where start() says.
class StraightTable {
public:
    ~StraightTable();
    // The regular file at path (never through a link), for rows of record_size bytes; -1 with
    // errno (ELOOP for a link, EISDIR for anything but a regular file).
    int open(const std::string &path, size_t record_size);
    // At the start of a batch: where the rows go. False (EILSEQ) when the file does not end at a
    // row boundary: another program writes it without the lock.
    bool start();
    // Appends one row of record_size bytes; its number, or -1 with errno after a failed write,
    // whose part of a row is cut off again.
    int append(const char *row);
    // The number the next row takes.
    int rows() const { return static_cast<int>(end_ / static_cast<long long>(record_size_)); }
    // Closes the file; false when that fails.
    bool close();

private:
    int fd_ = -1;
    int around_ = -1; // on FUSE: the rows written again around the page cache (row_door.hpp)
    size_t record_size_ = 0;
    long long end_ = 0;
};

// The appends of a run to its tables, in batches: the run makes its rows as it reads its input
// and keeps them, then adds a batch of them under one hold of every table's lock
// (dbappend_begin), so that the rows take no lock of their own, and lets the locks go
// (dbappend_end) while it reads and makes the next ones: a row move of another program gets its
// turn between two batches and waits for one batch at most. A batch is due once its first row
// has been kept kGather or it holds kRows rows, and before the input may wait. Writing the rows
// is most of a run's time: kRows keeps a batch's hold of the locks under a millisecond.
class AppendBatches {
public:
    static constexpr std::chrono::microseconds kGather{2000};
    static constexpr size_t kRows = 512;

    ~AppendBatches() { release(); }
    // A table the run appends to through the engine, or straight through its own file.
    void add(Dbptr table, StraightTable *straight = nullptr) { tables_.push_back(Held{table, straight}); }
    // The locks held, taken when they are not; false after the engine's message, or with errno
    // for a straight table's file (nothing held).
    bool hold();
    // Every table's lock let go.
    void release();
    // rows more kept; true when the batch is due.
    bool keep(size_t rows)
    {
        const auto now = std::chrono::steady_clock::now();
        if (kept_ == 0)
            since_ = now;
        kept_ += rows;
        return kept_ >= kRows || now - since_ >= kGather;
    }
    // The rows kept were added.
    void added() { kept_ = 0; }
    bool held() const { return held_; }

private:
    struct Held {
        Dbptr table;
        StraightTable *straight;
    };
    std::vector<Held> tables_;
    bool held_ = false;
    size_t kept_ = 0;
    std::chrono::steady_clock::time_point since_;
};

// Lines of an input file, cut to max characters (the rest of an overlong line is discarded,
// never read as a line of its own; a carriage return before the line end is dropped). The file
// is read through a buffer of its own, so that the reader knows when the next read of the
// descriptor may wait (a pipe, a FIFO, a terminal): before_wait runs before each.
class LineReader {
public:
    LineReader(int fd, size_t max, std::function<void()> before_wait)
        : fd_(fd), max_(max), before_wait_(std::move(before_wait))
    {
    }
    // False at the end of the input, after a read error (failed()), or when a stop signal came
    // while the read waited.
    bool next(std::string &line);
    bool failed() const { return failed_; }

private:
    bool fill();

    int fd_;
    size_t max_;
    std::function<void()> before_wait_;
    std::vector<char> buf_ = std::vector<char>(1 << 16);
    size_t at_ = 0, end_ = 0;
    bool eof_ = false, failed_ = false;
};

// The scratch record of table t filled with its null values: t at dbSCRATCH, or an invalid
// handle.
Dbptr null_scratch(Dbptr t);

// What stands at the path of a table file that a loader is to fill: nothing, an empty or a
// non-empty regular file, something else (a symbolic link, a directory, a FIFO, a device), a
// regular file of more than one name (a hard link), or an error (errno).
enum class TargetFile { Absent, Empty, NotEmpty, NotRegular, Linked, Error };
TargetFile target_file(const std::string &path);

// Makes the table file at path when it is absent (never through a link) and tells, from an
// open descriptor, what the name holds: Empty or NotEmpty for a regular file of one name (its
// device and inode in dev and ino), else why it is refused (Error with errno). The file the
// engine opens at the name afterwards is checked with same_target.
TargetFile make_target(const std::string &path, unsigned long long &dev, unsigned long long &ino);
// True when path is still the regular file of one name that make_target saw.
bool same_target(const std::string &path, unsigned long long dev, unsigned long long ino);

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

// 1 <= month <= 12 and day within the month.
bool valid_date(int year, int month, int day);

#endif
