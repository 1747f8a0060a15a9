// repload: loads an EDR bulletin into the origin, origerr, arrival and assoc tables of an
// empty database. A block (a hypocentre and its phase lines) is read whole, then its rows are
// added in batches that hold the engine's locks of the four tables, so that another program's
// row moves wait and lose none of them: origins through the engine, arrival and assoc rows
// formatted in the tables' scratch records and written straight to the end of their files.
// Any failure, a listing that cannot be written (its reader gone: SIGPIPE is ignored) and any
// signal that would end the program take back the rows and ids the run added and exit with
// status 1; a run cut short otherwise (a kill, a power loss) leaves its record, and the next
// run takes back what it names first (run_ledger.hpp).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "coords.h"
#include "db.h"
#include "edr.h"
#include "elog.h"
#include "loader_util.hpp"
#include "run_ledger.hpp"

namespace {

constexpr size_t kPiece = 510; // characters kept of a line
constexpr int kColumns = 60;   // columns decoded

int Verbose = 0;

void usage() { std::fprintf(stderr, "usage:repload edr_file dbname [-vV]\n"); }

// The hour, minute and seconds of an hhmmss.ss value.
struct Hms {
    int hour, minute;
    double seconds;
};

Hms split_hms(double t)
{
    Hms x;
    x.hour = static_cast<int>(std::trunc(t / 10000.0));
    x.minute = static_cast<int>(std::trunc(t / 100.0 - x.hour * 100.0));
    x.seconds = std::trunc((t - x.hour * 10000.0 - x.minute * 100.0) * 100.0 + 0.5) / 100.0;
    return x;
}

// Epoch of a time of day on a day (a day past the year's end runs into the next year).
double day_time(int year, int doy, const Hms &x) { return h2e(year, doy, x.hour, x.minute, x.seconds); }

// A text of n characters without its trailing blanks.
std::string trimmed(const char *text, size_t n)
{
    while (n > 0 && text[n - 1] == ' ')
        --n;
    return std::string(text, n);
}

bool blank(const char *text, size_t n) { return trimmed(text, n).empty(); }

// Drops the onset quality (leading e or i) and the first motion (final c or d).
std::string phase_name(const char *text, size_t n)
{
    std::string p = trimmed(text, n);
    if (!p.empty() && (p[0] == 'e' || p[0] == 'i'))
        p.erase(0, 1);
    if (!p.empty() && (p.back() == 'c' || p.back() == 'd'))
        p.pop_back();
    while (!p.empty() && p.back() == ' ')
        p.pop_back();
    return p.empty() ? "-" : p;
}

struct Hypo {
    int line = 0;
    int year = 0, doy = 0;
    double time = 0, lat = 0, lon = 0, depth = 0, sdobs = 0;
    int ndef = 0, grn = 0;
    double mb = -999.0, ms = -999.0, ml = -999.0, stime = -999.0;
    double laterr = -999.0, lonerr = -999.0, deperr = -1.0;
};

struct Phase {
    bool write = false;
    std::string sta, phase;
    const char *timedef = "-";
    double time = 0, timeres = -999.0, delta = -1.0, esaz = -999.0, amp = -1.0, per = -1.0;
};

// A phase line read and its arid, waiting for the rest of its block.
struct Pending {
    Phase a;
    int arid;
    int number;
};

// A block read whole, with its ids, waiting for its batch.
struct Block {
    Hypo h;
    int orid;
    std::vector<Pending> phases;
};

class Loader {
public:
    Loader(int edr, const char *dbpath, Dbptr db)
        : input_(edr, kPiece, [this] { add_blocks(); }), dbpath_(dbpath), db_(db)
    {
    }
    void start();
    void run();

private:
    bool next_line(std::string &line, int &number);
    bool parse_hypo(Hypo &h);
    bool parse_arrival(const Hypo &h, Phase &a, int &number);
    void decode_hypo(const std::string &line, int number, Hypo &h);
    void decode_errors(const std::string &line, int number, Hypo &h);
    void decode_phase(const std::string &line, int number, const Hypo &h, Phase &a);
    void write_block(const Block &b);
    void add_blocks();
    void plan_rows();
    void add(Dbptr t, const char *what, int number);
    void write_straight(Dbptr t, StraightTable &file, const char *what, int number);
    void listing(int number, const char *format, ...) __attribute__((format(printf, 3, 4)));
    Hms time_of_day(double t, int number, int column);
    void check_place(double lat, double lon, int number);
    [[noreturn]] void fail(int number, const char *format, ...) __attribute__((format(printf, 3, 4)));
    [[noreturn]] void malformed(int number, int column);
    [[noreturn]] void out_of_range(int number, int column, const char *what, const std::string &value);
    [[noreturn]] void refuse_target(const char *table, const std::string &path, TargetFile state);
    void check_stop(int number);

    StraightTable arrival_file_, assoc_file_;
    AppendBatches batches_;
    LineReader input_;
    const char *dbpath_;
    Dbptr db_;
    Dbptr origin_{}, origerr_{}, arrival_{}, assoc_{};
    RunLedger ledger_;
    std::string lookahead_;
    int lookahead_number_ = 0;
    bool have_lookahead_ = false;
    int lines_ = 0;
    std::vector<Block> blocks_; // read, not yet added
    std::string record_;
};

// Every failure after start-up: the engine's messages, the message, then what the run added
// taken back.
void Loader::fail(int number, const char *format, ...)
{
    batches_.release();
    va_list ap;
    va_start(ap, format);
    vabandon_run("repload", dbpath_, db_, ledger_, number, format, ap);
}

void Loader::malformed(int number, int column)
{
    fail(number, "repload: Line %d: no number in the field at column %d.\n", number, column);
}

void Loader::out_of_range(int number, int column, const char *what, const std::string &value)
{
    fail(number, "repload: Line %d: %s %s is out of range in the field at column %d.\n", number, what, value.c_str(),
         column);
}

// A time of day from an hhmmss.ss field; one that cannot be a time refuses the run.
Hms Loader::time_of_day(double t, int number, int column)
{
    const Hms x = split_hms(t);
    char value[64];
    if (!can_be_hour(x.hour)) {
        std::snprintf(value, sizeof value, "%d", x.hour);
        out_of_range(number, column, "hour", value);
    }
    if (!can_be_minute(x.minute)) {
        std::snprintf(value, sizeof value, "%d", x.minute);
        out_of_range(number, column, "minute", value);
    }
    if (!can_be_seconds(x.seconds)) {
        std::snprintf(value, sizeof value, "%.2f", x.seconds);
        out_of_range(number, column, "seconds", value);
    }
    return x;
}

void Loader::check_place(double lat, double lon, int number)
{
    char value[64];
    if (!can_be_latitude(lat)) {
        std::snprintf(value, sizeof value, "%.3f", lat);
        out_of_range(number, 22, "latitude", value);
    }
    if (!can_be_longitude(lon)) {
        std::snprintf(value, sizeof value, "%.3f", lon);
        out_of_range(number, 30, "longitude", value);
    }
}

// A table file that is not absent or empty, or not a regular file of one name, is never written.
void Loader::refuse_target(const char *table, const std::string &path, TargetFile state)
{
    if (state == TargetFile::NotEmpty)
        std::fprintf(stderr, "repload: Will not append to existing %s table.\n", table);
    else if (state == TargetFile::NotRegular)
        std::fprintf(stderr, "repload: Will not write to the %s table file '%s': not a regular file.\n", table,
                     path.c_str());
    else if (state == TargetFile::Linked)
        std::fprintf(stderr, "repload: Will not write to the %s table file '%s': it has other names (a hard link).\n",
                     table, path.c_str());
    else
        std::fprintf(stderr, "repload: Can't use the %s table file '%s': %s.\n", table, path.c_str(),
                     std::strerror(errno));
    std::exit(1);
}

void Loader::start()
{
    origin_ = dblookup(db_, nullptr, "origin", nullptr, nullptr);
    origerr_ = dblookup(db_, nullptr, "origerr", nullptr, nullptr);
    arrival_ = dblookup(db_, nullptr, "arrival", nullptr, nullptr);
    assoc_ = dblookup(db_, nullptr, "assoc", nullptr, nullptr);
    // The file itself decides, not its row count: a table with a torn last row counts no rows.
    // origerr may hold rows; the ids come from lastid.
    for (const char *name : {"origin", "assoc", "arrival", "origerr", "lastid"}) {
        const std::string path = table_filename(db_, name);
        if (path.empty()) {
            elog_clear_register(1);
            std::fprintf(stderr, "repload: Can't find the table files of the database.\n");
            std::exit(1);
        }
        const bool may_hold_rows = std::strcmp(name, "origerr") == 0 || std::strcmp(name, "lastid") == 0;
        const TargetFile state = target_file(path);
        if (state != TargetFile::Absent && state != TargetFile::Empty &&
            !(may_hold_rows && state == TargetFile::NotEmpty))
            refuse_target(name, path, state);
    }
    // Every table is only appended to; the ledger knows the run's rows by their ids. assoc
    // refers to arrival and origin, and is taken back first.
    const bool kept = ledger_.follow(db_, "origin", "orid", "orid") && ledger_.follow(db_, "origerr", "orid", "orid") &&
                      ledger_.follow(db_, "arrival", "arid", "arid") && ledger_.follow(db_, "assoc", "arid", "arid");
    if (!kept) {
        elog_clear_register(1);
        std::fprintf(stderr, "repload: Can't find the table files of the database.\n");
        std::exit(1);
    }
    // Each file made here when absent, so that no link planted at its name is followed; the
    // engine's own descriptors must then be of the same files.
    struct Target {
        const char *name;
        Dbptr table;
        std::string path;
        unsigned long long dev = 0, ino = 0;
    } targets[] = {{"origin", origin_, {}}, {"origerr", origerr_, {}}, {"arrival", arrival_, {}}, {"assoc", assoc_, {}}};
    int size = 0;
    for (Target &t : targets) {
        t.path = table_filename(db_, t.name);
        const TargetFile state = make_target(t.path, t.dev, t.ino);
        if (state != TargetFile::Empty && !(state == TargetFile::NotEmpty && std::strcmp(t.name, "origerr") == 0)) {
            dbclose(db_);
            refuse_target(t.name, t.path, state);
        }
        int n = 0;
        dbquery(t.table, dbRECORD_SIZE, &n);
        size = std::max(size, n);
        StraightTable *straight = t.table.table == arrival_.table ? &arrival_file_
                                  : t.table.table == assoc_.table ? &assoc_file_
                                                                  : nullptr;
        if (straight != nullptr && straight->open(t.path, static_cast<size_t>(n)) < 0) {
            dbclose(db_);
            refuse_target(t.name, t.path,
                          errno == ELOOP || errno == EISDIR ? TargetFile::NotRegular : TargetFile::Error);
        }
        batches_.add(t.table, straight);
    }
    record_.assign(static_cast<size_t>(size) + 1, '\0');
    if (!batches_.hold()) {
        // A signal ended the wait for another program's lock.
        check_stop(0);
        elog_clear_register(1);
        std::fprintf(stderr, "repload: Can't lock the tables of the database.\n");
        std::exit(1);
    }
    batches_.release();
    for (const Target &t : targets)
        if (!same_target(t.path, t.dev, t.ino)) {
            dbclose(db_);
            refuse_target(t.name, t.path, target_file(t.path) == TargetFile::Linked ? TargetFile::Linked
                                                                                    : TargetFile::NotRegular);
        }
    // What the run adds is written down before its first id and row.
    if (!ledger_.open_record("repload", dbpath_)) {
        std::fprintf(stderr, "repload: Can't write the run's record beside '%s': %s.\n", dbpath_, std::strerror(errno));
        std::exit(1);
    }
}

// A signal that asked the run to stop ends it here, between rows.
void Loader::check_stop(int number)
{
    if (stop_signal() != 0)
        fail(number, "repload: Interrupted.\n");
}

// The look-ahead line or the next line of the input, padded to the decoded columns.
bool Loader::next_line(std::string &line, int &number)
{
    check_stop(lines_);
    if (have_lookahead_) {
        have_lookahead_ = false;
        line.swap(lookahead_);
        number = lookahead_number_;
        return true;
    }
    if (!input_.next(line)) {
        check_stop(lines_);
        if (input_.failed())
            fail(lines_ + 1, "repload: Read error on the bulletin after line %d.\n", lines_);
        return false;
    }
    number = ++lines_;
    if (line.size() < kColumns)
        line.resize(kColumns, ' ');
    return true;
}

void Loader::decode_hypo(const std::string &line, int number, Hypo &h)
{
    int date = 0;
    char tflag[1], ns[1], ew[1], dflag[1], text3[3], text1[1];
    const int bad = readhy_(line.data(), &date, &h.time, tflag, &h.lat, ns, &h.lon, ew, &h.depth, dflag, &h.sdobs,
                            &h.ndef, &h.grn, text3, text1, kColumns, 1, 1, 1, 1, 3, 1);
    if (bad != 0)
        malformed(number, bad);
    const int year = date / 10000, month = (date / 100) % 100, day = date % 100;
    if (!valid_date(year, month, day))
        fail(number, "repload: Line %d: no valid date yyyymmdd in columns 3-10.\n", number);
    h.line = number;
    h.year = year;
    h.doy = mday2doy(year, month, day);
    h.time = day_time(year, h.doy, time_of_day(h.time, number, 12));
    if (ns[0] == 'S')
        h.lat = -h.lat;
    if (ew[0] == 'W')
        h.lon = -h.lon;
    check_place(h.lat, h.lon, number);
    if (h.sdobs == 0.0)
        h.sdobs = -999.0;
}

void Loader::decode_errors(const std::string &line, int number, Hypo &h)
{
    double stime, laterr, lonerr, deperr, mb, ms, mag1, mag2;
    int nmb, nms;
    char type1[2], text1[3], type2[2], text2[3];
    const int bad = reader_(line.data(), &stime, &laterr, &lonerr, &deperr, &mb, &nmb, &ms, &nms, &mag1, type1,
                            text1, &mag2, type2, text2, kColumns, 2, 3, 2, 3);
    if (bad != 0)
        malformed(number, bad);
    auto or_default = [](double v, double d) { return v == 0.0 ? d : v; };
    auto is_ml = [](const char *t) { return (t[0] == 'm' && t[1] == 'l') || (t[0] == 'M' && t[1] == 'L'); };
    h.stime = or_default(stime, -999.0);
    h.laterr = or_default(laterr, -999.0);
    h.lonerr = or_default(lonerr, -999.0);
    h.deperr = or_default(deperr, -1.0);
    h.mb = or_default(mb, -999.0);
    h.ms = or_default(ms, -999.0);
    h.ml = -999.0;
    if (is_ml(type1))
        h.ml = or_default(mag1, -999.0);
    if (h.ml == -999.0 && is_ml(type2))
        h.ml = or_default(mag2, -999.0);
}

// A hypocentre and its header lines. False at the end of the input.
bool Loader::parse_hypo(Hypo &h)
{
    std::string line;
    int number = 0;
    if (!next_line(line, number))
        return false;
    if (line.compare(0, 2, "HY") != 0)
        fail(number, "parse_hypo: Unexpected line '%s'.\n", line.c_str());
    h = Hypo();
    decode_hypo(line, number, h);
    // The header ends at the first phase line, at the next hypocentre or at the end of the input.
    while (next_line(line, number)) {
        const char kind = line[0];
        if (kind == 'C')
            continue;
        if (kind == 'E') {
            decode_errors(line, number, h);
            continue;
        }
        if (kind == 'M' || kind == 'P' || kind == 'S' || line.compare(0, 2, "HY") == 0) {
            lookahead_.swap(line);
            lookahead_number_ = number;
            have_lookahead_ = true;
            return true;
        }
        fail(number, "parse_hypo: Unexpected line '%s'.\n", line.c_str());
    }
    return true;
}

void Loader::decode_phase(const std::string &line, int number, const Hypo &h, Phase &a)
{
    char sta[5], phase[8], res[5], xflag[1], dist[6], azim[5], per[4], amp[7], mag[3], flag[1];
    double time = 0;
    const int bad = readpp_(line.data(), sta, phase, &time, res, xflag, dist, azim, per, amp, mag, flag, kColumns, 5,
                            8, 5, 1, 6, 5, 4, 7, 3, 1);
    if (bad != 0)
        malformed(number, bad);
    // The numeric texts, with the value that a blank field stands for and their first column.
    auto value = [&](const char *text, int n, const char *layout, double if_blank, int column) {
        if (blank(text, static_cast<size_t>(n)))
            return if_blank;
        double v = 0;
        if (edr_real(text, n, layout, &v) != 0)
            malformed(number, column);
        return v;
    };
    a = Phase();
    a.write = true;
    a.sta = trimmed(sta, 5);
    a.phase = phase_name(phase, 8);
    a.timeres = value(res, 5, "(f5.1)", -999.0, 26);
    a.timedef = xflag[0] == 'X' ? "n" : "d";
    a.delta = value(dist, 6, "(f6.2)", -1.0, 33);
    a.esaz = value(azim, 5, "(f5.1)", -999.0, 40);
    a.per = value(per, 4, "(f4.1)", -1.0, 45);
    a.amp = std::memcmp(amp, "*******", 7) == 0 ? -1.0 : value(amp, 7, "(f7.2)", -1.0, 49);
    value(mag, 3, "(f3.1)", -999.0, 57);
    // An arrival well before the origin was read on the origin's date but belongs to the next day.
    const Hms hms = time_of_day(time, number, 16);
    a.time = day_time(h.year, h.doy, hms);
    if (a.time < h.time - 10000.0)
        a.time = day_time(h.year, h.doy + 1, hms);
}

// The next phase line of the block: a P line to write, or an S line (nothing to write).
// False at the next hypocentre or the end of the input.
bool Loader::parse_arrival(const Hypo &h, Phase &a, int &number)
{
    std::string line;
    while (next_line(line, number)) {
        if (line.compare(0, 2, "HY") == 0) {
            lookahead_.swap(line);
            lookahead_number_ = number;
            have_lookahead_ = true;
            return false;
        }
        if (line[0] == 'S') {
            char p1[8], p2[8], p3[8];
            double t1, t2, t3;
            const int bad = readsp_(line.data(), p1, &t1, p2, &t2, p3, &t3, kColumns, 8, 8, 8);
            if (bad != 0)
                malformed(number, bad);
            a = Phase();
            return true;
        }
        if (line[0] == 'P') {
            decode_phase(line, number, h, a);
            return true;
        }
    }
    return false;
}

// A line of the listing on standard output; one that cannot be written (a reader gone, a
// full disc) stops the run.
void Loader::listing(int number, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = std::vprintf(format, ap);
    va_end(ap);
    if (n < 0 || std::ferror(stdout))
        fail(number, "repload: Write error on the listing at line %d: %s.\n", number, std::strerror(errno));
}

// The scratch record added to table t through the engine, in the batch held.
void Loader::add(Dbptr t, const char *what, int number)
{
    const int row = dbadd(t, nullptr);
    if (row < 0)
        fail(number, "repload: Can't add the %s row of the hypocentre at line %d.\n", what, number);
    ledger_.added(t, row);
}

// The scratch record's text written straight to the end of table t's file, in the batch held.
void Loader::write_straight(Dbptr t, StraightTable &file, const char *what, int number)
{
    t.record = dbSCRATCH;
    if (dbget(t, record_.data()) != 0)
        fail(number, "repload: Can't format the %s row of line %d.\n", what, number);
    const int row = file.append(record_.data());
    if (row < 0)
        fail(number, "repload: Write error on the %s table at line %d: %s.\n", what, number, std::strerror(errno));
    ledger_.added(t, row);
}

// The rows of a block read whole: its origin (with nass), its origerr row and each phase's
// arrival and assoc rows, in the batch held.
void Loader::write_block(const Block &b)
{
    const Hypo &h = b.h;
    const int n = h.line;
    const int jdate = yearday(h.time);
    const Dbptr o = null_scratch(origin_);
    if (o.table < 0 || dbputv(o, nullptr, "lat", h.lat, "lon", h.lon, "depth", h.depth, "time", h.time, "orid", b.orid,
                              "jdate", jdate, "ndef", h.ndef, "grn", h.grn, "mb", h.mb, "ms", h.ms, "ml", h.ml,
                              "nass", static_cast<int>(b.phases.size()), "algorithm", "HYPO", "auth", "EDR",
                              nullptr) != 0)
        fail(n, "repload: Can't set the origin row of the hypocentre at line %d.\n", n);
    add(origin_, "origin", n);
    if (h.stime > 0) {
        const bool lon_major = h.laterr < h.lonerr;
        const Dbptr e = null_scratch(origerr_);
        if (e.table < 0 ||
            dbputv(e, nullptr, "orid", b.orid, "sdobs", h.sdobs, "smajax", lon_major ? h.lonerr : h.laterr, "sminax",
                   lon_major ? h.laterr : h.lonerr, "strike", lon_major ? 90.0 : 0.0, "sdepth", h.deperr, "stime",
                   h.stime, "conf", 0.9, nullptr) != 0)
            fail(n, "repload: Can't add the origerr row of the hypocentre at line %d.\n", n);
        add(origerr_, "origerr", n);
    }
    for (const Pending &p : b.phases) {
        const Phase &a = p.a;
        const Dbptr r = null_scratch(arrival_);
        if (r.table < 0 ||
            dbputv(r, nullptr, "sta", a.sta.c_str(), "time", a.time, "arid", p.arid, "jdate", yearday(a.time),
                   "iphase", a.phase.c_str(), "amp", a.amp, "per", a.per, "auth", "EDR", nullptr) != 0)
            fail(p.number, "repload: Can't make the arrival row of line %d.\n", p.number);
        write_straight(r, arrival_file_, "arrival", p.number);
        const Dbptr s = null_scratch(assoc_);
        if (s.table < 0 ||
            dbputv(s, nullptr, "arid", p.arid, "orid", b.orid, "sta", a.sta.c_str(), "phase", a.phase.c_str(), "delta",
                   a.delta, "esaz", a.esaz, "timeres", a.timeres, "timedef", a.timedef, nullptr) != 0)
            fail(p.number, "repload: Can't make the assoc row of line %d.\n", p.number);
        write_straight(s, assoc_file_, "assoc", p.number);
    }
}

// Where the rows of the blocks read so far go in each table, written down before they are.
void Loader::plan_rows()
{
    int errs = 0, phases = 0;
    for (const Block &b : blocks_) {
        errs += b.h.stime > 0 ? 1 : 0;
        phases += static_cast<int>(b.phases.size());
    }
    const int n = blocks_.front().h.line;
    if (!ledger_.plan(origin_, table_rows(db_, "origin"), static_cast<int>(blocks_.size())) ||
        !ledger_.plan(origerr_, table_rows(db_, "origerr"), errs) ||
        !ledger_.plan(arrival_, arrival_file_.rows(), phases) || !ledger_.plan(assoc_, assoc_file_.rows(), phases))
        fail(n, "repload: Can't write down the rows of the hypocentre at line %d in the run's record: %s.\n", n,
             std::strerror(errno));
}

// The blocks read so far added in one batch of the tables' locks.
void Loader::add_blocks()
{
    if (blocks_.empty())
        return;
    if (!batches_.hold()) {
        const int n = blocks_.front().h.line;
        fail(n, "repload: Can't lock the tables for the hypocentre at line %d: %s.\n", n,
             errno == EILSEQ ? "a table file ends in a torn row" : std::strerror(errno));
    }
    plan_rows();
    for (const Block &b : blocks_)
        write_block(b);
    batches_.release();
    batches_.added();
    blocks_.clear();
}

void Loader::run()
{
    Hypo h;
    Phase a;
    while (parse_hypo(h)) {
        if (Verbose > 0) {
            char *hms = epoch2str(h.time, "%H:%M:%S");
            const std::string text = hms;
            std::free(hms);
            listing(h.line, "%d %s %8.3f %8.3f %5.1f %6.1f %6.1f %6.1f\n", yearday(h.time), text.c_str(), h.lat,
                    h.lon, h.depth, h.mb, h.ms, h.ml);
        }
        Block b{h, ledger_.next_id(db_, "orid"), {}};
        if (b.orid < 0)
            fail(h.line, "repload: Can't make the origin row of the hypocentre at line %d.\n", h.line);
        int number = h.line;
        while (parse_arrival(h, a, number)) {
            if (!a.write)
                continue;
            if (Verbose > 1)
                listing(number, "      %-4s %-4s %7.2f %6.1f %s\n", a.sta.c_str(), a.phase.c_str(), a.time - h.time,
                        a.timeres, a.timedef);
            const int arid = ledger_.next_id(db_, "arid");
            if (arid < 0)
                fail(number, "repload: Can't make the arrival row of line %d.\n", number);
            b.phases.push_back(Pending{a, arid, number});
        }
        const size_t rows = 2 + 2 * b.phases.size();
        blocks_.push_back(std::move(b));
        if (batches_.keep(rows))
            add_blocks();
    }
    check_stop(lines_);
    add_blocks();
    if (!arrival_file_.close() || !assoc_file_.close())
        fail(lines_, "repload: Write error on the arrival or assoc table.\n");
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fail(lines_, "repload: Write error on the listing at line %d: %s.\n", lines_, std::strerror(errno));
    std::string why;
    if (!ledger_.finish(db_, why))
        fail(lines_, "repload: Can't end the load: %s.\n", why.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    // The engine's messages carry the name the program's own carry.
    Program_Name = const_cast<char *>("repload");
    stop_on_signals();
    fail_writes_at_size_limit();
    if (argc < 3 || argc > 4) {
        usage();
        return 1;
    }
    if (argc == 4) {
        if (std::strcmp(argv[3], "-v") == 0)
            Verbose = 1;
        else if (std::strcmp(argv[3], "-V") == 0)
            Verbose = 2;
    }
    const int edr = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (edr < 0) {
        std::fprintf(stderr, "repload: Open error on '%s'.\n", argv[1]);
        return 1;
    }
    // What runs cut short left goes first; no run loads beside another.
    RunStart begin("repload", argv[2]);
    Dbptr db;
    if (dbopen(argv[2], "r+", &db) != 0) {
        elog_clear_register(1);
        std::fprintf(stderr, "repload: Open error on '%s'.\n", argv[2]);
        return 1;
    }
    Loader loader(edr, argv[2], db);
    loader.start();
    begin.release();
    loader.run();
    close(edr);
    return 0;
}
