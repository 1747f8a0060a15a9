// What a run of a loader added to a database, and taking it back when the run fails.
//
// The run's rows are told by the ids they hold: ids the run took from the lastid counters (or
// made from dates and claimed), which no row of another program holds. So a row move of another
// program meanwhile (a packrows, a delete) does not lose them. Where the rows landed is kept only
// as runs of consecutive rows, one run for a table no other program appends to, to tell the
// run's rows apart from rows of others that hold the same ids.
//
// A failed run first writes down what it takes back, in a hidden file beside the database's
// descriptor, "<dir>/.<name>-takeback-<pid>.<tag>", and holds a lock on it (flock); then removes
// its rows of each table in one move of the engine, puts the counters back and removes the file.
// A run cut short on the way leaves the file, and the next loader on the database finishes that
// take-back first (finish_take_backs).
#ifndef VORN_RUN_LEDGER_HPP
#define VORN_RUN_LEDGER_HPP

#include <cstdarg>
#include <string>
#include <vector>

#include "db.h"

class RunLedger {
public:
    // Keeps account of table `name` of db, whose rows hold in field key an id of the counter
    // named (next_id, claim). Follow the tables whose rows others refer to first: they are taken
    // back last. False when the table has no file name or no such field.
    bool follow(Dbptr db, const char *name, const char *key, const char *counter);
    // The row the engine appended at record of table t (one that is followed).
    void added(Dbptr t, int record);
    // dbnextid(db, name), noting the id as the run's and what the counter held before the run's
    // first id of that name and before any id another program took since. A lastid file that is
    // a link or no regular file is refused (logged, -1).
    int next_id(Dbptr db, const char *name);
    // An id of the counter that the run gives a row without taking it from lastid.
    void claim(const char *counter, int id);

    // Takes back what the run of program added, the database at dbpath being closed. The lines
    // of what could not be taken back or is left for another program are added to notes
    // (without the program's name); the text says what was done, for "Stopped at line N; <text>."
    std::string take_back(const char *program, const char *dbpath, std::vector<std::string> &notes) const;

    // The ledger as the text of its record, and read back from it (false: not such a record).
    std::string record(const char *program) const;
    bool read_record(const std::string &text, std::string &program);
    // What take_back does once the record is written; finishing: the take-back of a run cut
    // short, which may have removed rows already.
    std::string undo(const char *dbpath, bool finishing, std::vector<std::string> &notes) const;

private:
    struct Segment {
        int first, count;
    };
    struct Range {
        int lo, hi;
    };
    struct Table {
        std::string name, path, key, counter;
        int index = -1; // the table part of its Dbptr
        size_t record_size = 0, key_at = 0, key_width = 0;
        bool known = false; // dev and ino are the file's the rows went to
        unsigned long long dev = 0, ino = 0;
        long long written = 0;
        std::vector<Segment> segments;
    };
    struct Ids {
        std::string counter;
        std::vector<Range> ranges; // ascending, apart
    };
    struct Id {
        std::string name;
        bool remove_row = false; // the run made the counter's row: taking back removes it
        std::string restore;     // else the row that taking back writes
        int last = 0;            // the last id the run took
        long long at = -1;       // where its row was last seen in the file
    };
    Table *table(int index);
    Ids &ids(const std::string &counter);
    const Ids *find_ids(const std::string &counter) const;
    static bool holds(const Ids *ids, int id);
    bool owns(const Ids *ids, const char *text, size_t n) const;
    void note_file(Table &t);
    long long remove_rows(Dbptr db, const Table &t, bool finishing, std::vector<std::string> &notes,
                          bool &ids_stay) const;
    bool put_back_ids(std::vector<std::string> &notes) const;
    bool open_lastid(Dbptr db);
    bool counter_row(const char *name, long long &at, std::string &row) const;
    bool row_before(Dbptr db, const char *name, int id, long long &at, std::string &row) const;

    std::vector<Table> tables_;
    std::vector<Ids> ids_of_;
    std::vector<Id> ids_;
    // The lastid table's file (open from the run's first id on) and layout.
    int lastid_fd_ = -1;
    std::string lastid_path_;
    unsigned long long lastid_dev_ = 0, lastid_ino_ = 0;
    size_t lastid_size_ = 0, keyname_at_ = 0, keyname_width_ = 0, keyvalue_at_ = 0, keyvalue_width_ = 0;
};

// Ends a failed run: prints and clears the error log, prints the message (a printf format and
// its arguments; the signal instead when one stopped the run), closes the database, takes back
// what the run added and exits with status 1 after "<program>: Stopped at line <line>; ...".
[[noreturn]] void vabandon_run(const char *program, const char *dbpath, Dbptr db, const RunLedger &ledger, int line,
                               const char *format, va_list args);

// Finishes the take-backs that runs of loaders on the database at dbpath left when they were cut
// short, saying what was done on standard error ("<program>: ..."); waits for one still under
// way. Run before the database is opened.
void finish_take_backs(const char *program, const char *dbpath);

#endif
