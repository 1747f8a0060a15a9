// catload: loads a catalogue of PDE lines into the origin table of an empty database, one
// origin per line, added through the engine in batches that hold the table's lock. Any failure,
// and any signal that would end the program, takes back the rows and ids the run added and
// exits with status 1; a run cut short otherwise (a kill, a power loss) leaves its record, and
// the next run takes back what it names first (run_ledger.hpp).
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <unistd.h>

#include "coords.h"
#include "db.h"
#include "elog.h"
#include "loader_util.hpp"
#include "run_ledger.hpp"

namespace {

constexpr size_t kPiece = 511; // characters kept of a line
constexpr size_t kColumns = 86;
constexpr int kMaxOrid = 99999999; // the widest orid of its 8 characters
constexpr int kLastDay = 366;      // of a leap year

void usage() { std::fprintf(stderr, "usage: catload pde_file dbname [-auth author]\n"); }

// Whether the user's locale writes text as UTF-8, as the shells take it (Tcl's reading): the
// locale's codeset, or the name of one that is not installed.
bool utf8_locale()
{
    const char *old = setlocale(LC_CTYPE, nullptr);
    const std::string kept = old != nullptr ? old : "C";
    bool utf8 = false;
    if (setlocale(LC_CTYPE, "") != nullptr) {
        const char *set = nl_langinfo(CODESET);
        utf8 = set != nullptr && (strcasecmp(set, "UTF-8") == 0 || strcasecmp(set, "utf8") == 0);
    } else {
        for (const char *var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            const char *v = std::getenv(var);
            if (v == nullptr || v[0] == '\0')
                continue;
            const std::string name = v;
            for (const char *form : {".UTF-8", ".utf-8", ".UTF8", ".utf8"})
                utf8 = utf8 || name.find(form) != std::string::npos;
            break;
        }
    }
    setlocale(LC_CTYPE, kept.c_str());
    return utf8;
}

// The characters of UTF-8 text (a byte of no character counts as one).
size_t utf8_characters(const char *s)
{
    size_t n = 0;
    for (; *s != '\0'; ++s)
        n += (static_cast<unsigned char>(*s) & 0xc0) != 0x80;
    return n;
}

// The integer of a column range: its blanks become zeros (in the text), then the leading
// decimal integer is read.
int myatoi(char *text)
{
    for (char *p = text; *p != '\0'; ++p)
        if (*p == ' ')
            *p = '0';
    return std::atoi(text);
}

struct Pde {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double seconds = 0, lat = 0, lon = 0;
    int depth = 0;
    double mb = 0, ms = 0, ml = 0;
    int grn = 0, ndef = 0;
    char etype = ' ', depth_mark = ' ', quality = ' ';
};

// Cuts a line padded to 86 columns into the record. 0, or the first column of a numeric field
// that holds something other than digits and blanks.
int read_pde_line(const std::string &line, Pde &p)
{
    int bad = 0;
    // Columns first..last (from 1) as an integer.
    auto field = [&](int first, int last) {
        std::string text = line.substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
        if (bad == 0 && text.find_first_not_of("0123456789 ") != std::string::npos)
            bad = first;
        return myatoi(text.data());
    };
    p.year = field(5, 8);
    p.month = field(9, 10);
    p.day = field(11, 12);
    p.hour = field(13, 14);
    p.minute = field(15, 16);
    p.seconds = field(17, 19) * 0.1;
    p.lat = field(20, 24) * 0.001;
    if (line[24] == 'S')
        p.lat = -p.lat;
    p.lon = field(26, 31) * 0.001;
    if (line[31] == 'W')
        p.lon = -p.lon;
    p.depth = field(33, 35);
    p.mb = field(36, 37) * 0.1;
    p.etype = line[48];
    p.grn = field(51, 53);
    p.ms = field(54, 55) * 0.1;
    p.depth_mark = line[67];
    p.ndef = field(69, 71);
    p.quality = line[71];
    p.ml = field(73, 75) * 0.01;
    return bad;
}

const char *algorithm_of(char mark)
{
    switch (mark) {
    case '&': return "furnished";
    case '%': return "single_network";
    case '*': return "less_reliable";
    case '?': return "poor_solution";
    default: return "-";
    }
}

const char *dtype_of(char mark)
{
    switch (mark) {
    case '*': return "F";
    case '?': return "P";
    case 'D': return "d";
    case 'G': return "g";
    case 'N': return "r";
    default: return "f";
    }
}

class Loader {
public:
    Loader(int pde, const char *dbpath, Dbptr db, const char *auth)
        : input_(pde, kPiece, [this] { add_rows(); }), dbpath_(dbpath), db_(db), auth_(auth)
    {
    }
    void start();
    // Orids no program holds or is handed, though the counter is past them (a run taken back).
    void take_freed(const std::vector<RunLedger::Freed> &freed)
    {
        for (const RunLedger::Freed &f : freed)
            if (f.counter == "orid")
                ledger_.passed_over("orid", f.lo, f.hi);
    }
    void run();

private:
    int next_orid(const Pde &p, int number);
    void check_values(const Pde &p, int number);
    void add_rows();
    [[noreturn]] void fail(int number, const char *format, ...) __attribute__((format(printf, 3, 4)));

    AppendBatches batches_;
    LineReader input_;
    const char *dbpath_;
    Dbptr db_;
    Dbptr origin_{};
    const char *auth_;
    RunLedger ledger_;
    std::unordered_set<int> used_;
    int previous_year_ = -1, previous_doy_ = -1, previous_orid_ = 0;
    bool told_ = false;
    // Rows made, not yet added, with their lines.
    std::vector<std::pair<std::string, int>> rows_;
    std::vector<char> record_;
};

// The rows made so far added in one batch of the table's lock.
void Loader::add_rows()
{
    if (rows_.empty())
        return;
    const int line = rows_.front().second;
    if (!batches_.hold())
        fail(line, "catload: Can't lock the origin table for line %d.\n", line);
    std::vector<std::string_view> texts;
    texts.reserve(rows_.size());
    for (const auto &row : rows_)
        texts.emplace_back(row.first);
    if (!ledger_.plan(origin_, table_rows(db_, "origin"), static_cast<int>(rows_.size()), texts))
        fail(line, "catload: Can't write down the rows of line %d in the run's record: %s.\n", line,
             std::strerror(errno));
    for (const auto &[text, number] : rows_) {
        const int row = dbadd(origin_, text.c_str());
        if (row < 0)
            fail(number, "catload: Can't add the origin row of line %d.\n", number);
        ledger_.added(origin_, row);
    }
    batches_.release();
    batches_.added();
    rows_.clear();
}

void Loader::fail(int number, const char *format, ...)
{
    batches_.release();
    va_list ap;
    va_start(ap, format);
    vabandon_run("catload", dbpath_, db_, ledger_, number, format, ap);
}

void Loader::start()
{
    origin_ = dblookup(db_, nullptr, "origin", nullptr, nullptr);
    // The file itself decides, not its row count: a table with a torn last row counts no rows.
    // Orids that do not come from the date come from lastid.
    for (const char *name : {"origin", "lastid"}) {
        const std::string path = table_filename(db_, name);
        const bool origin = std::strcmp(name, "origin") == 0;
        if (path.empty()) {
            elog_clear_register(1);
            std::fprintf(stderr, "catload: Can't find the table files of the database.\n");
            std::exit(1);
        }
        switch (target_file(path)) {
        case TargetFile::Absent:
        case TargetFile::Empty: break;
        case TargetFile::NotEmpty:
            if (!origin)
                break;
            std::fprintf(stderr, "catload: origin table already exists.\n");
            std::exit(1);
        case TargetFile::NotRegular:
            std::fprintf(stderr, "catload: Will not write to the %s table file '%s': not a regular file.\n", name,
                         path.c_str());
            std::exit(1);
        case TargetFile::Linked:
            std::fprintf(stderr,
                         "catload: Will not write to the %s table file '%s': it has other names (a hard link).\n",
                         name, path.c_str());
            std::exit(1);
        case TargetFile::Error:
            elog_clear_register(1);
            std::fprintf(stderr, "catload: Can't use the %s table file '%s': %s.\n", name, path.c_str(),
                         std::strerror(errno));
            std::exit(1);
        }
    }
    int width = 0;
    if (dbquery(dblookup(origin_, nullptr, nullptr, "auth", nullptr), dbFIELD_SIZE, &width) < 0 || width <= 0) {
        elog_clear_register(1);
        std::fprintf(stderr, "catload: No auth field in the origin table.\n");
        std::exit(1);
    }
    // A longer author would be cut without a word, in UTF-8 perhaps inside a character.
    if (std::strlen(auth_) > static_cast<size_t>(width)) {
        if (utf8_characters(auth_) != std::strlen(auth_) && utf8_locale())
            std::fprintf(stderr,
                         "catload: Author '%s' (%zu characters, %zu bytes in UTF-8) does not fit in the %d bytes "
                         "of origin.auth.\n",
                         auth_, utf8_characters(auth_), std::strlen(auth_), width);
        else
            std::fprintf(stderr, "catload: Author '%s' is longer than the %d characters of origin.auth.\n", auth_,
                         width);
        std::exit(1);
    }
    if (!ledger_.follow(db_, "origin", "orid", "orid")) {
        elog_clear_register(1);
        std::fprintf(stderr, "catload: Can't find the table files of the database.\n");
        std::exit(1);
    }
    // The file made here when absent, so that no link planted at its name is followed; the
    // engine's own descriptor must then be of the same file.
    const std::string path = table_filename(db_, "origin");
    unsigned long long dev = 0, ino = 0;
    TargetFile state = make_target(path, dev, ino);
    batches_.add(origin_);
    if (state == TargetFile::Empty) {
        if (!batches_.hold()) {
            // A signal ended the wait for another program's lock.
            if (stop_signal() != 0)
                fail(0, "catload: Interrupted.\n");
            elog_clear_register(1);
            std::fprintf(stderr, "catload: Can't lock the origin table.\n");
            std::exit(1);
        }
        batches_.release();
        if (!same_target(path, dev, ino))
            state = target_file(path) == TargetFile::Linked ? TargetFile::Linked : TargetFile::NotRegular;
    }
    if (state == TargetFile::NotEmpty) {
        std::fprintf(stderr, "catload: origin table already exists.\n");
        std::exit(1);
    }
    if (state == TargetFile::NotRegular || state == TargetFile::Linked) {
        std::fprintf(stderr, "catload: Will not write to the origin table file '%s': %s.\n", path.c_str(),
                     state == TargetFile::Linked ? "it has other names (a hard link)" : "not a regular file");
        std::exit(1);
    }
    if (state == TargetFile::Error) {
        std::fprintf(stderr, "catload: Can't use the origin table file '%s': %s.\n", path.c_str(), std::strerror(errno));
        std::exit(1);
    }
    // What the run adds is written down before its first id and row.
    if (!ledger_.open_record("catload", dbpath_)) {
        std::fprintf(stderr, "catload: Can't write the run's record beside '%s': %s.\n", dbpath_, std::strerror(errno));
        std::exit(1);
    }
}

// A time or place that cannot be refuses the run, like a field that is no number.
void Loader::check_values(const Pde &p, int number)
{
    struct Check {
        bool bad;
        int column;
        const char *what;
        double value;
        const char *format;
    } checks[] = {
        {!can_be_hour(p.hour), 13, "hour", static_cast<double>(p.hour), "%.0f"},
        {!can_be_minute(p.minute), 15, "minute", static_cast<double>(p.minute), "%.0f"},
        {!can_be_seconds(p.seconds), 17, "seconds", p.seconds, "%.1f"},
        {!can_be_latitude(p.lat), 20, "latitude", p.lat, "%.3f"},
        {!can_be_longitude(p.lon), 26, "longitude", p.lon, "%.3f"},
    };
    for (const Check &c : checks) {
        if (!c.bad)
            continue;
        char value[64];
        std::snprintf(value, sizeof value, c.format, c.value);
        fail(number, "catload: Line %d: %s %s is out of range in the field at column %d.\n", number, c.what, value,
             c.column);
    }
}

// The date-based orid: (year - 1900) * 10^6 + day of year * 1000 + 1, one more for each further
// line of the same day. Before a row holds one, the lastid counter holds it for the run with
// the rest of its year (one id lock a year), so that no other program's dbnextid hands out an
// orid of the year's days meanwhile. An orid that would not fit its field, that a line before
// took, or that the counter has passed otherwise (dbnextid may have handed it to another
// program) comes from the counter instead.
int Loader::next_orid(const Pde &p, int number)
{
    const int doy = mday2doy(p.year, p.month, p.day);
    long long orid = (p.year == previous_year_ && doy == previous_doy_)
                         ? previous_orid_ + 1LL
                         : (p.year - 1900LL) * 1000000 + doy * 1000LL + 1;
    previous_year_ = p.year;
    previous_doy_ = doy;
    previous_orid_ = static_cast<int>(orid);
    const bool fits = orid > 0 && orid <= kMaxOrid;
    const bool taken = fits && used_.count(static_cast<int>(orid)) != 0;
    int held = 0;
    if (fits && !taken) {
        // The thousands of orids after day 366 are no day's: past them, counter orids never
        // meet a date-based one of the year.
        const long long through = std::min<long long>(
            std::max(orid - orid % 1000000 + kLastDay * 1000LL + 999, orid - orid % 1000 + 999), kMaxOrid);
        held = ledger_.give(db_, "orid", static_cast<int>(orid), static_cast<int>(through));
        // A counter that could not be read or written has said why.
        if (held < 0)
            fail(number, "catload: Line %d: Can't take an orid from the lastid counter.\n", number);
        if (held == 1) {
            used_.insert(static_cast<int>(orid));
            return static_cast<int>(orid);
        }
    }
    if (!told_) {
        std::fprintf(stderr, "catload: Line %d: the date-based orid %lld %s; such lines take orids from the "
                             "lastid counter.\n",
                     number, orid,
                     !fits   ? "does not fit the orid field"
                     : taken ? "is already taken"
                             : "may have been handed out by the lastid counter");
        told_ = true;
    }
    for (;;) {
        const int id = ledger_.next_id(db_, "orid");
        if (id < 0)
            fail(number, "catload: Line %d: Can't take an orid from the lastid counter.\n", number);
        if (id > kMaxOrid)
            fail(number, "catload: Line %d: no orid left in the lastid counter.\n", number);
        if (used_.insert(id).second)
            return id;
    }
}

void Loader::run()
{
    std::string line;
    int number = 0;
    for (;;) {
        // A signal that asked the run to stop ends it here, between rows.
        if (stop_signal() != 0)
            fail(number, "catload: Interrupted.\n");
        if (!input_.next(line))
            break;
        ++number;
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        if (line.size() < kColumns)
            line.resize(kColumns, ' ');
        Pde p;
        const int bad = read_pde_line(line, p);
        if (bad != 0)
            fail(number, "catload: Line %d: no number in the field at column %d.\n", number, bad);
        if (!valid_date(p.year, p.month, p.day))
            fail(number, "catload: Line %d: no valid date in columns 5-12.\n", number);
        const Dbptr s = null_scratch(origin_);
        if (s.table < 0)
            fail(number, "catload: Can't make the origin row of line %d.\n", number);
        double mb_null = 0, ms_null = 0, ml_null = 0, lddate_null = 0;
        if (dbgetv(s, nullptr, "mb", &mb_null, "ms", &ms_null, "ml", &ml_null, "lddate", &lddate_null, nullptr) != 0)
            fail(number, "catload: Can't read the null values of the origin table.\n");
        check_values(p, number);
        const int orid = next_orid(p, number);
        const int doy = mday2doy(p.year, p.month, p.day);
        const double time = h2e(p.year, doy, p.hour, p.minute, p.seconds);
        if (dbputv(s, nullptr, "lat", p.lat, "lon", p.lon, "depth", static_cast<double>(p.depth), "time", time,
                   "orid", orid, "jdate", p.year * 1000 + doy, "ndef", p.ndef, "grn", p.grn, "etype",
                   p.etype == 'E' ? "ex" : "-", "dtype", dtype_of(p.depth_mark), "mb", p.mb == 0 ? mb_null : p.mb,
                   "ms", p.ms == 0 ? ms_null : p.ms, "ml", p.ml == 0 ? ml_null : p.ml, "algorithm",
                   algorithm_of(p.quality), "auth", auth_, "commid", -1, "lddate", lddate_null, nullptr) != 0)
            fail(number, "catload: Can't set the origin row of line %d.\n", number);
        if (record_.empty()) {
            int size = 0;
            dbquery(origin_, dbRECORD_SIZE, &size);
            record_.assign(static_cast<size_t>(size) + 1, '\0');
        }
        if (dbget(s, record_.data()) != 0)
            fail(number, "catload: Can't make the origin row of line %d.\n", number);
        rows_.emplace_back(record_.data(), number);
        if (batches_.keep(1))
            add_rows();
    }
    if (stop_signal() != 0)
        fail(number, "catload: Interrupted.\n");
    if (input_.failed())
        fail(number + 1, "catload: Read error on the catalogue after line %d.\n", number);
    add_rows();
    std::string why;
    if (!ledger_.finish(db_, why))
        fail(number, "catload: Can't end the load: %s.\n", why.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    // The engine's messages carry the name the program's own carry.
    Program_Name = const_cast<char *>("catload");
    stop_on_signals();
    fail_writes_at_size_limit();
    if (argc < 3) {
        usage();
        return 1;
    }
    const char *auth = "PDE";
    if (argc > 3) {
        if (std::strcmp(argv[3], "-auth") != 0) {
            std::fprintf(stderr, "catload: Unrecognized argument '%s'.\n", argv[3]);
            usage();
            return 1;
        }
        if (argc < 5) {
            std::fprintf(stderr, "catload: Need argument for '-auth'.\n");
            usage();
            return 1;
        }
        auth = argv[4];
    }
    const int pde = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (pde < 0) {
        std::fprintf(stderr, "catload: Unable to open pde file.\n");
        return 1;
    }
    // What runs cut short left goes first; no run loads beside another.
    RunStart begin("catload", argv[2]);
    Dbptr db;
    if (dbopen(argv[2], "r+", &db) != 0) {
        elog_clear_register(1);
        std::fprintf(stderr, "catload: Unable to open database.\n");
        return 1;
    }
    Loader loader(pde, argv[2], db, auth);
    loader.start();
    loader.take_freed(begin.freed());
    begin.release();
    loader.run();
    close(pde);
    return 0;
}
