// What a run of a loader adds to a database, written down before it is added, and taking it
// back when the run fails or was cut short.
//
// The run's rows are told by the ids they hold: ids the lastid counters held for the run, which
// no other program is handed while the counter holds them (blocks the run hands out, and the
// ranges of ids it gives rows itself: the days of a year of catload's date-based orids), and ids
// the counter passed over for the run (or for a run taken back before it, once its rows were
// gone), which no program was handed but which rows others number themselves may hold. So a row move of another program meanwhile (a packrows, a delete) does not lose them.
// Where the rows landed is kept only as runs of consecutive rows, one run per batch and table, to
// tell the run's rows apart from rows of others that hold the same ids.
//
// The run's record (run_record.cpp) is a hidden file beside the database's descriptor,
// "<dir>/.<name>-takeback-<pid>.<tag>", which the run holds a lock on (flock) from before its
// first id and row to its end. It is made whole under "<name>.new", synced, given its name and
// the directory synced; only then does the run take an id. From there on, in order:
//  - a counter is set to the last id of the block it hands out next (reserved ahead, so that
//    one sync serves many ids), or of the range of ids the run gives rows itself, under the id
//    lock; then the ids and what the counter held before are written down, and only then does a
//    row hold one of them (a block's are synced at once; a range's with the batch of the first
//    row that holds one, so that a range costs no sync of its own). Ids the record names were
//    the run's: others are handed ids past them. A kill between the two leaves a gap in the ids,
//    never an id twice. An id the counter has passed that it did not hold or pass
//    over for the run may have been handed to another program: the run does not give it itself.
//    Ids the counter passed over for the run are written down before a row holds one;
//  - before each batch, where its rows go in each table, with a mark (a hash of the bytes) of each
//    of its rows that holds an id the counter passed over (rows others number themselves may
//    hold it, written where a kill cut the batch short); synced only when they fall outside the
//    window of rows written down before (windows grow as the run goes) or name ids not synced yet;
//  - at the end, the tables and their directories are synced, the record is removed and its
//    directory synced; then the unused ids of the last blocks go back to the counters that
//    still hold them (a kill before leaves them unused), and the run ends with status 0.
// Every block of the record ends with its checksum: a block cut short (a kill or a power loss
// while it was written, before its sync) reads as absent, and nothing written after it
// depended on it. A run that fails writes "undo" in its record, takes back its rows and ids and
// removes the record. A run cut short by anything else (a kill, the OOM killer, a power loss)
// leaves the record, and the next loader on the database takes back what it names before it
// starts (RunStart): a row the kill cut short at a table's end first, then the rows holding the
// run's ids where it wrote them, then the counters. Once the rows are gone that is written down
// ("restore") before a counter is put back, each only where it still holds the run's last id
// (one another program took ids from since stays, and so do the ids it holds: a gap, which the
// run that starts may give rows itself as ids passed over for it); a take-back after a kill that
// finds it takes no row and puts back no counter that holds anything but what it held before the
// run. Each table's rows go in one move of the engine,
// under its lock, through a view made after the last row move of other programs.
//
// A record of an earlier build (its head "vorn-takeback 2") wrote a block down before the
// counter held it: another program may have been handed the block's ids since. Its counters are
// never put back; rows holding the ids of a counter's last block count as the run's only where
// the run wrote them and while the counter is past the block, and none do once a counter is
// below its last block (a take-back put it back, after the rows were gone). Ids a record names
// without a counter (earlier builds gave catload's date-based orids so, a year at a time) are
// told as the ids the counter passed over are.
#ifndef VORN_RUN_LEDGER_HPP
#define VORN_RUN_LEDGER_HPP

#include <cstdarg>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db.h"

class RunRecord;

class RunLedger {
public:
    RunLedger();
    ~RunLedger();
    RunLedger(const RunLedger &) = delete;
    RunLedger &operator=(const RunLedger &) = delete;

    // Keeps account of table `name` of db, whose rows hold in field key an id of the counter
    // named (next_id, give). Follow the tables whose rows others refer to first: they are taken
    // back last. False when the table has no file name or no such field.
    bool follow(Dbptr db, const char *name, const char *key, const char *counter);
    // Writes the run's record (the program, the tables followed) before its first id and row,
    // while a RunStart holds the database's start. False with errno: nothing may be added then.
    bool open_record(const char *program, const char *dbpath);
    // The rows the next batch writes to table t (one that is followed), from row first on, the
    // table's lock held: written down before they are, with the mark of each of their texts
    // (rows, when given) that holds an id the counter passed over for the run. False with errno.
    bool plan(Dbptr t, int first, int count, const std::vector<std::string_view> &rows = {});
    // The row the engine appended at record of table t (one that is followed).
    void added(Dbptr t, int record);
    // The next id of the counter name (as dbnextid gives it), from a block the run reserved in
    // the lastid table; -1 after a message in the error log (a lastid file that is a link or no
    // regular file is refused, as is a counter that holds no number or no id left).
    int next_id(Dbptr db, const char *name);
    // An id of the counter name that the run gives a row itself (catload's date-based orids),
    // with the ids after it up to through that its next rows may take: 1 when it is the run's
    // (held for the run in the counter, or passed over by the counter for it; when the counter
    // is below it, it holds id to through from now on, set under the id lock), written down
    // before a row holds it; 0 when the counter has passed it otherwise (another program may
    // have been handed it); -1 after a message in the error log, as next_id's.
    int give(Dbptr db, const char *name, int id, int through);
    // The end of a whole run of db: the tables reach the disc, the record goes and the unused ids
    // go back. False with the reason in why (and the engine's messages logged): the run has not
    // ended then.
    bool finish(Dbptr db, std::string &why);

    // Takes back what the run of program added, the database at dbpath being closed. The lines
    // of what could not be taken back or is left for another program are added to notes
    // (without the program's name); the text says what was done, for "Stopped at line N; <text>."
    std::string take_back(const char *program, const char *dbpath, std::vector<std::string> &notes);

    // The ledger (one that holds nothing yet) read back from the text of a record (false: not
    // such a record), with the program that wrote it and whether it had begun to take back what
    // it added.
    bool read_record(const std::string &text, std::string &program, bool &undoing);
    // The record read back (read_record) at path, open at fd for appending, taken over so that
    // the take-back writes down in it how far it went; false (fd stays the caller's) for a
    // record of the first kind or one that can't be taken over.
    bool adopt_record(int fd, const std::string &path, const std::string &text);
    // What take_back does with the tables and counters; finishing: the take-back of a run cut
    // short, which may have removed rows already and may have been cut within a batch. Once
    // every row is gone, that is written down in the record before a counter goes back.
    std::string undo(const char *dbpath, bool finishing, std::vector<std::string> &notes);
    // Ids lo to hi of a counter that no program holds or is handed, though the counter is past
    // them: those a run had that a take-back found past by another program's ids once the run's
    // rows were gone (undo). A run of the program after it takes them for ids the counter passed
    // over for it (passed_over).
    struct Freed {
        std::string counter;
        int lo, hi;
    };
    const std::vector<Freed> &freed() const { return freed_; }
    void passed_over(const char *counter, int lo, int hi);
    // Removes the record taken over (adopt_record) and syncs its directory; false (errno) when
    // that fails.
    bool remove_record();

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
        // Where the run's rows go, written down and synced a window of rows at a time (a power
        // loss may keep rows whose batch's segment it lost).
        std::vector<Segment> windows;
        // The marks (row_mark) of the rows that hold ids the run claimed: such a row is the
        // run's only when its bytes are a row the run wrote (another program may hold the same
        // id, in a row written where the run's batch was cut short).
        std::vector<unsigned long long> marks;
        bool marked = false;
    };
    struct Ids {
        std::string counter;
        // Ascending, apart: ids of blocks the counter held for the run (no other program is
        // handed them), and ids told as the run's only by where their rows lie (ids the run gave
        // itself, which another program may hold too).
        std::vector<Range> ranges, placed;
    };
    // A lastid counter the run takes ids from: ids lo + 1 to top are the run's (its latest
    // stretch of blocks, which no other program's id interrupts).
    struct Id {
        std::string name;
        bool made = false;     // the run made the counter's row: taking back removes it
        std::string restore;   // else the row that taking back writes (holding lo)
        long long lo = 0, top = 0;
        long long next = 0;    // the next id next_id hands out (this process)
        long long at = -1;     // where its row was last seen
        long long minimum = 0; // the largest id in the table that defines it, at the first block
        long long base = 0;    // what the counter held before the last block
        int block = 0;         // the size of the last block
        long long first = 0;   // the first id of the last block or range
        long long given = 0;   // the largest id of it handed out (first - 1: none)
        // The most the run saw the counter hold: an id up to it that the counter neither held
        // nor passed over for the run may be another program's.
        long long seen = 0;
        // Ids the counter passed over for the run (below a range it held for it), not yet
        // written down.
        std::vector<Range> passed;
    };
    Table *table(int index);
    Ids &ids(const std::string &counter);
    const Ids *find_ids(const std::string &counter) const;
    Id *find_id(const std::string &name);
    static void add_range(std::vector<Range> &r, int lo, int hi);
    static void remove_range(std::vector<Range> &r, int lo, int hi);
    static bool holds(const std::vector<Range> &r, int id);
    enum class Owned { no, by_id, by_place };
    Owned owns(const Ids *ids, const char *text, size_t n) const;
    bool reserve(Dbptr db, Id &k, long long from = 0, long long through = 0);
    bool reserve_locked(Dbptr db, Id &k, long long from, long long through);
    Id &id_named(const char *name);
    bool claim(const char *counter, int lo, int hi, bool sync);
    bool store_counter(Dbptr db, Id &k, long long value);
    bool lastid_row(Dbptr db, const char *name, long long value, std::string &row) const;
    void give_back_ids(Dbptr db);
    bool sync_tables(std::string &why) const;
    long long remove_rows(const char *dbpath, const Table &t, bool finishing, std::vector<std::string> &notes,
                          bool &ids_stay) const;
    long long remove_once(Dbptr db, const Table &t, bool finishing, bool last, std::vector<std::string> &notes,
                          bool &ids_stay, bool &stale) const;
    long long choose_rows(const Table &t, const std::vector<int> &found, const std::vector<int> &placed,
                          const std::vector<int> &marked, bool finishing, std::vector<std::string> &notes,
                          std::vector<int> &gone) const;
    void cut_torn_row(const Table &t) const;
    bool put_back_ids(std::vector<std::string> &notes, std::vector<std::string> &passed) const;
    void weigh_earlier_blocks();
    bool open_lastid(Dbptr db);
    std::string lastid_damage(const std::string &rows) const;
    bool lastid_whole(int fd) const;
    bool counter_row(const char *name, long long &at, std::string &row) const;
    bool read_v1(std::istream &in);
    bool read_blocks(const std::vector<std::string> &blocks, bool &undoing);
    bool read_counter(std::istream &in, const std::string &ids_of, Range ids);
    std::string head_text(const char *program) const;

    std::vector<Table> tables_;
    std::vector<Ids> ids_of_;
    std::vector<Id> ids_;
    // The lastid table's file (open from the run's first id on) and layout.
    int lastid_fd_ = -1;
    int lastid_around_ = -1; // on FUSE: its writes made again around the page cache (row_door.hpp)
    std::string lastid_path_;
    unsigned long long lastid_dev_ = 0, lastid_ino_ = 0;
    size_t lastid_size_ = 0, keyname_at_ = 0, keyname_width_ = 0, keyvalue_at_ = 0, keyvalue_width_ = 0;
    bool lastid_written_down_ = false;
    // Ids written down in the record since its last sync: the next batch that plans rows syncs it.
    bool ids_unsynced_ = false;
    // The record's kind (its head: 1, 2, or 3 as this build writes it); whether a take-back
    // wrote down that the rows are gone (and may have put counters back since), or, of a record
    // of kind 2, its counters show that one put them back.
    int version_ = 3;
    bool rows_gone_ = false;
    std::unique_ptr<RunRecord> record_;
    std::vector<Freed> freed_;
};

// Ends a failed run: prints and clears the error log, prints the message (a printf format and
// its arguments; the signal instead when one stopped the run), closes the database, takes back
// what the run added and exits with status 1 after "<program>: Stopped at line <line>; ...".
[[noreturn]] void vabandon_run(const char *program, const char *dbpath, Dbptr db, RunLedger &ledger, int line,
                               const char *format, va_list args);

// The start of a loader's run on the database at dbpath, before the database is opened: holds
// the lock of the database's directory (flock) until release(), so that of two runs starting
// at once one sees the other's record, and looks at the records other runs left there, saying
// what it does on standard error ("<program>: ..."):
//  - unlocked, named: a run cut short; what it names is taken back now ("A run of <program> on
//    '<db>' was cut short; what it added is taken back now."), and the ids it leaves free
//    (RunLedger::freed) are the starting run's to give;
//  - unlocked, ".new": a run cut short before it took an id; removed without a word;
//  - locked: a run alive. One taking back what it added is waited for (said once); one loading
//    refuses this run ("A run of <program> (process <pid>) is loading into '<db>'; will not load
//    beside it.", exit status 1);
//  - anything else (a link, a directory, a damaged file): said, and left as it is.
class RunStart {
public:
    RunStart(const char *program, const char *dbpath);
    ~RunStart() { release(); }
    RunStart(const RunStart &) = delete;
    RunStart &operator=(const RunStart &) = delete;
    void release();
    // What the take-backs left free for the run that starts (RunLedger::freed).
    const std::vector<RunLedger::Freed> &freed() const { return freed_; }

private:
    int dir_fd_ = -1;
    std::vector<RunLedger::Freed> freed_;
};

#endif
