// Helpers of the loader program tests: whole-directory snapshots, field reads of a table, the
// rows of table files checked against the rows before and after a run, and runs that are
// killed, signalled, timed, stopped behind another program's lock or fed their input while the
// test acts between their rows.
#ifndef VORN_LOADERS_UTIL_HPP
#define VORN_LOADERS_UTIL_HPP

#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "coords.h"
#include "damaged_files.hpp"
#include "dbcore_util.hpp"
#include "lock_holder.hpp"
#include "program_run.hpp"

namespace loaders {

using namespace dbcore;

// The programs of a build under the sanitizers run about ten times slower: tests of long runs
// load this many times less there, for runs about as long as a release build's.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSanitizerSlowdown = 4;
#else
constexpr int kSanitizerSlowdown = 1;
#endif

// Every file of a directory by name, with its content.
inline std::map<std::string, std::string> snapshot(const std::string &dir)
{
    std::map<std::string, std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file())
            files[e.path().filename().string()] = read_file(e.path().string());
    return files;
}

// The epoch of a date and time.
inline double at(int year, int month, int day, int hour, int minute, double seconds)
{
    return h2e(year, mday2doy(year, month, day), hour, minute, seconds);
}

// Writes text to the input file in dir and runs "program input db more..." there.
inline Outcome load(const char *program, const TmpDir &dir, const char *input, const std::string &text,
                    const std::vector<std::string> &more = {})
{
    write_file(dir / input, text);
    std::vector<std::string> args{input, "db"};
    args.insert(args.end(), more.begin(), more.end());
    const std::string path = program;
    return run_program(program, path.substr(path.rfind('/') + 1).c_str(), args, dir.path);
}

// A table of a database opened for reading only for the look.
struct Reader {
    Dbptr db{};
    explicit Reader(const std::string &path) { db = open_db(path, "r"); }
    ~Reader() { dbclose(db); }
    int rows(const char *table) const { return int_of(dbcore::table(db, table), dbRECORD_COUNT); }
    std::string text(const char *table, int record, const char *field) const
    {
        return get_text(row(db, table, record), field);
    }
    double real(const char *table, int record, const char *field) const
    {
        return std::stod(text(table, record, field));
    }
    int integer(const char *table, int record, const char *field) const
    {
        return std::stoi(text(table, record, field));
    }
    // keyvalue of the lastid row of name, -1 when there is none.
    int lastid(const char *name) const
    {
        for (int r = 0; r < rows("lastid"); ++r)
            if (text("lastid", r, "keyname") == name)
                return integer("lastid", r, "keyvalue");
        return -1;
    }
};

// The table's file holds whole rows only, and the engine reads every one of them; the count.
inline int expect_whole_rows(const std::string &dbpath, const char *name)
{
    Reader r(dbpath);
    const Dbptr t = dbcore::table(r.db, name);
    const int size = int_of(t, dbRECORD_SIZE);
    const std::string path = dbpath + "." + name;
    std::error_code ec;
    const auto bytes = static_cast<long long>(std::filesystem::file_size(path, ec));
    if (ec)
        return 0; // never written
    EXPECT_GT(size, 0);
    EXPECT_EQ(bytes % size, 0) << path << " ends in a torn row";
    EXPECT_EQ(r.rows(name), bytes / size) << path;
    return r.rows(name);
}

// After a kill -9: the rows of the table, as expect_whole_rows, or -1 when the last row was
// cut at a page boundary of the file. The engine writes a row with one write(2), and the
// kernel looks for a fatal signal between the pages it copies, so a kill can end a row's
// write there and nowhere else; a cut anywhere else is the writer's own fault.
inline int whole_rows_after_kill(const std::string &dbpath, const char *name)
{
    constexpr long long kPage = 4096;
    std::error_code ec;
    const auto bytes = static_cast<long long>(std::filesystem::file_size(dbpath + "." + name, ec));
    if (!ec && bytes % kPage == 0) {
        Reader r(dbpath);
        const int size = int_of(dbcore::table(r.db, name), dbRECORD_SIZE);
        if (size > 0 && bytes % size != 0)
            return -1;
    }
    return expect_whole_rows(dbpath, name);
}

// The program killed at random moments of a whole run (under the file size limit when one is
// given): prepare writes a run's input into its directory, check looks at what each killed run
// left there. The moments spread over the time of one whole run, which must end with
// whole_run_status (its outcome goes to *whole_run when asked for); at least one round must have
// been cut short. A round the kill came too late for tells how long a run takes now, and the
// later moments spread over that and a quarter more (it was one of the quicker runs): the load
// of the machine moves a run's time many times over, and moments past the end of every run
// would cut none.
template <class Prepare, class Check>
void kill_at_random_moments(const char *path, const char *argv0, const std::vector<std::string> &args, Prepare prepare,
                            Check check, Outcome *whole_run_out = nullptr, int whole_run_status = 0, int rounds = 24,
                            rlim_t file_size_limit = RLIM_INFINITY)
{
    TmpDir sample;
    prepare(sample);
    const auto t0 = std::chrono::steady_clock::now();
    const Outcome whole_run = run_program(path, argv0, args, sample.path, "", file_size_limit);
    ASSERT_EQ(whole_run.status, whole_run_status) << whole_run.err;
    if (whole_run_out != nullptr)
        *whole_run_out = whole_run;
    long whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    std::mt19937 rng(51);
    int interrupted = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        TmpDir dir;
        prepare(dir);
        long ran = -1;
        const bool cut = run_killed_after(path, argv0, args, dir.path,
                                          static_cast<long>(rng() % static_cast<unsigned>(whole + 1)), &ran,
                                          file_size_limit);
        interrupted += cut;
        if (!cut && ran > 0)
            whole = ran + ran / 4;
        check(dir);
    }
    EXPECT_GT(interrupted, 0);
}

// The names made in a directory (created, or renamed into it) while it is watched, as the
// kernel reports them (inotify), whatever made them.
class DirWatch {
public:
    explicit DirWatch(const std::string &dir)
    {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    }
    ~DirWatch() { close(fd_); }
    DirWatch(const DirWatch &) = delete;
    DirWatch &operator=(const DirWatch &) = delete;
    // The names made since the last call, in order; waits up to ms for the first one.
    std::vector<std::string> made(int ms = 0)
    {
        std::vector<std::string> names;
        pollfd p{fd_, POLLIN, 0};
        if (ms > 0 && poll(&p, 1, ms) <= 0)
            return names;
        alignas(inotify_event) char buf[1 << 16];
        for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;)
            for (char *at = buf; at < buf + n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(at);
                if (e->len > 0)
                    names.emplace_back(e->name);
                at += sizeof(inotify_event) + e->len;
            }
        return names;
    }

private:
    int fd_ = -1;
};

// How a run that was timed or signalled ended.
struct Timed {
    Outcome outcome;
    bool hung = false;      // still running at the deadline, then killed
    bool signalled = false; // still running when the signal was sent
};

// Starts the program in dir with nothing on its standard input and its output and errors into
// the pipes out and err, whose read ends ([0]) are left open; SIGPIPE takes its default action
// in it when told. Its pid, or -1.
inline pid_t start_piped(const char *path, const char *argv0, const std::vector<std::string> &args,
                         const std::string &dir, int (&out)[2], int (&err)[2], bool default_sigpipe = false)
{
    if (pipe(out) != 0 || pipe(err) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {null, out[0], out[1], err[0], err[1]})
            close(fd);
        if (default_sigpipe)
            signal(SIGPIPE, SIG_DFL);
        program_run_detail::exec_in(path, argv0, args, dir, RLIM_INFINITY);
    }
    close(out[1]);
    close(err[1]);
    return pid;
}

// Waits until a loader's run beside the database "db" in the watched directory has named its
// record (it is under way, its handlers of the signals set): 1; 0 when the process pid ended
// first (its status reaped into status); -1 when neither came within the seconds.
inline int record_named(DirWatch &watch, pid_t pid, int &status, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        for (const std::string &n : watch.made(10))
            if (n.rfind(".db-takeback-", 0) == 0 && (n.size() < 4 || n.compare(n.size() - 4, 4, ".new") != 0))
                return 1;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return 0;
    }
    return -1;
}

// The program run in dir with its output kept; sent sig after the delay when it is still running
// then (a negative delay: no signal), and killed when it has not ended within the seconds. With
// under_way, the delay runs from the moment the run named its record (record_named).
inline Timed run_timed(const char *path, const char *argv0, const std::vector<std::string> &args,
                       const std::string &dir, double seconds, long signal_after_us = -1, int sig = 0,
                       bool under_way = false)
{
    Timed t;
    int out[2], err[2];
    std::unique_ptr<DirWatch> watch = under_way ? std::make_unique<DirWatch>(dir) : nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = start_piped(path, argv0, args, dir, out, err);
    if (pid < 0)
        return t;
    int status = 0;
    bool reaped = watch != nullptr && record_named(*watch, pid, status, seconds) == 0;
    if (signal_after_us >= 0 && !reaped) {
        const struct timespec delay = {signal_after_us / 1000000, (signal_after_us % 1000000) * 1000};
        nanosleep(&delay, nullptr);
        if (waitpid(pid, &status, WNOHANG) == pid) {
            reaped = true;
        } else {
            kill(pid, sig);
            t.signalled = true;
        }
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        const double left =
            seconds - std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (left <= 0 || poll(fds, 2, static_cast<int>(left * 1000) + 1) < 0) {
            t.hung = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? t.outcome.out : t.outcome.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    if (t.hung && !reaped)
        kill(pid, SIGKILL);
    for (pollfd &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    if (!reaped)
        waitpid(pid, &status, 0);
    t.outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    t.outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return t;
}

// The program run in dir with its standard output read up to the first line end and then
// closed, as "program ... | head -1" does; SIGPIPE has its default action. The outcome holds that
// line and standard error.
inline Outcome run_with_listing_cut(const char *path, const char *argv0, const std::vector<std::string> &args,
                                    const std::string &dir)
{
    Outcome o;
    int out[2], err[2];
    const pid_t pid = start_piped(path, argv0, args, dir, out, err, true);
    if (pid < 0)
        return o;
    char c = 0;
    while (c != '\n' && read(out[0], &c, 1) == 1)
        o.out += c;
    close(out[0]);
    char buf[4096];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
        o.err.append(buf, static_cast<size_t>(n));
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return o;
}

// The rows of a table's file as its record size cuts them (none when it is absent), a torn
// tail as a last shorter row.
inline std::vector<std::string> file_rows(const std::string &dbpath, const char *name)
{
    Reader r(dbpath);
    const auto size = static_cast<size_t>(int_of(dbcore::table(r.db, name), dbRECORD_SIZE));
    std::vector<std::string> rows;
    std::error_code ec;
    if (size == 0 || !std::filesystem::exists(dbpath + "." + name, ec))
        return rows;
    const std::string all = read_file(dbpath + "." + name);
    for (size_t at = 0; at < all.size(); at += size)
        rows.push_back(all.substr(at, size));
    return rows;
}

// Where a field lies in a table's rows: its offset and width.
struct FieldPlace {
    size_t at = 0, width = 0;
};

inline FieldPlace field_place(const std::string &dbpath, const char *name, const char *field)
{
    Reader r(dbpath);
    const Dbptr f = dblookup(r.db, nullptr, name, field, nullptr);
    return FieldPlace{static_cast<size_t>(int_of(f, dbFIELD_INDEX)), static_cast<size_t>(int_of(f, dbFIELD_SIZE))};
}

// The rows with the bytes of a field blanked (lddate: the time a row was written).
inline std::vector<std::string> masked(std::vector<std::string> rows, FieldPlace f)
{
    // A row a kill cut short may end within the field: its part of it is blanked.
    for (std::string &r : rows)
        if (f.width > 0 && r.size() > f.at) {
            const size_t n = std::min(f.width, r.size() - f.at);
            r.replace(f.at, n, n, ' ');
        }
    return rows;
}

// Checked row by row: now holds the rows of before, then the first of the rows that after holds
// past them, in their order (after begins with before; rows of another run of the program are
// compared without their field stamp). The last of those may differ from its row of after in
// the field late (one the program sets when the row's block is done), or be cut where a kill
// can cut a write.
inline void expect_before_then_part_of(const std::vector<std::string> &before, std::vector<std::string> after,
                                       std::vector<std::string> now, const char *what, FieldPlace stamp = {},
                                       FieldPlace late = {})
{
    after = masked(std::move(after), stamp);
    now = masked(std::move(now), stamp);
    SCOPED_TRACE(what);
    ASSERT_GE(after.size(), before.size());
    ASSERT_GE(now.size(), before.size()) << "rows that were there before are gone";
    ASSERT_LE(now.size(), after.size()) << "rows that no run of the program writes";
    const std::vector<std::string> kept = masked(before, stamp);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(now[i], kept[i]) << "row " << i << " was there before";
    size_t bytes = 0;
    for (const std::string &r : now)
        bytes += r.size();
    for (size_t i = before.size(); i < now.size(); ++i) {
        std::string want = after[i], got = now[i];
        // A kill -9 ends a write(2) only between the pages it copies (see whole_rows_after_kill).
        if (i + 1 == now.size() && got.size() < want.size() && bytes % 4096 == 0)
            want.resize(got.size());
        if (i + 1 == now.size() && late.width > 0 && got.size() == want.size()) {
            want.replace(late.at, late.width, late.width, ' ');
            got.replace(late.at, late.width, late.width, ' ');
        }
        EXPECT_EQ(got, want) << "row " << i << " is not the program's row " << i;
    }
}

// Every file of a directory by name with its content, leaving out empty ones: an empty table
// file holds what an absent one holds.
inline std::map<std::string, std::string> tables_of(const std::string &dir)
{
    std::map<std::string, std::string> files = snapshot(dir);
    for (auto i = files.begin(); i != files.end();)
        i = i->second.empty() ? files.erase(i) : std::next(i);
    return files;
}

// What the tables a loader writes and its id counters hold.
struct Held {
    std::map<std::string, std::vector<std::string>> rows;
    std::map<std::string, int> ids;
};

// A loader run in a prepared directory ("db" the database): what its tables hold before and after
// a whole run, and the checks of what a run stopped at any moment leaves.
struct LoaderRun {
    const char *program;
    std::vector<std::string> args;
    std::vector<std::string> tables; // the tables it adds rows to, lastid among them
    std::vector<std::string> ids;    // the counters it takes ids from
    std::function<void(const TmpDir &)> prepare;
    std::string late_table, late_field; // a field set when its row's block is done
    Held before, after;
    long whole_us = 0; // how long a whole run takes
    // What a whole run says on standard error.
    std::string whole_err;
    // An input whose first line the program refuses before it adds anything.
    std::string first_line_fails;

    LoaderRun(const char *path, std::vector<std::string> arguments, std::vector<std::string> written,
              std::vector<std::string> counters, std::function<void(const TmpDir &)> prep, std::string late_t = "",
              std::string late_f = "")
        : program(path), args(std::move(arguments)), tables(std::move(written)), ids(std::move(counters)),
          prepare(std::move(prep)), late_table(std::move(late_t)), late_field(std::move(late_f))
    {
        TmpDir dir;
        prepare(dir);
        before = held(dir);
        const auto t0 = std::chrono::steady_clock::now();
        const Outcome o = run_program(program, name().c_str(), args, dir.path);
        whole_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
                       .count();
        EXPECT_EQ(o.status, 0) << o.err;
        whole_err = o.err;
        after = held(dir);
    }
    std::string name() const
    {
        const std::string p = program;
        return p.substr(p.rfind('/') + 1);
    }
    Held held(const TmpDir &dir) const
    {
        Held h;
        for (const std::string &t : tables)
            h.rows[t] = file_rows(dir / "db", t.c_str());
        Reader r(dir / "db");
        for (const std::string &k : ids)
            h.ids[k] = r.lastid(k.c_str());
        return h;
    }
    // A run stopped at any moment leaves the rows from before, then the first rows of the whole
    // run, in order, and each counter between.
    void expect_part_of_the_run(const TmpDir &dir) const
    {
        const Held now = held(dir);
        for (const std::string &t : tables) {
            if (t == "lastid")
                continue;
            expect_before_then_part_of(before.rows.at(t), after.rows.at(t), now.rows.at(t), t.c_str(),
                                       field_place(dir / "db", t.c_str(), "lddate"),
                                       t == late_table ? field_place(dir / "db", t.c_str(), late_field.c_str())
                                                       : FieldPlace{});
        }
        // A counter may hold the last id of a block the run reserved ahead.
        for (const std::string &k : ids)
            EXPECT_GE(now.ids.at(k), before.ids.at(k)) << k;
        EXPECT_EQ(now.rows.at("lastid").size(), before.rows.at("lastid").size());
    }
    // The records of runs beside the database "db" in dir, named or not yet.
    static std::vector<std::string> records(const TmpDir &dir)
    {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(dir.path))
            if (e.path().filename().string().rfind(".db-takeback-", 0) == 0)
                names.push_back(e.path().filename().string());
        return names;
    }
    static bool named_record_left(const TmpDir &dir)
    {
        for (const std::string &n : records(dir))
            if (n.size() < 4 || n.compare(n.size() - 4, 4, ".new") != 0)
                return true;
        return false;
    }
    // The counters that a run cut short in dir left past what they held before, which a take-back
    // leaves as they are (a gap), with what they hold: one set past every block its named record
    // names (the kill came between the counter's store and the record's line on it: a take-back
    // cannot know the ids for the run's), and, once the record says its rows are gone
    // ("restore"), each that the killed take-back had not put back yet (another program may have
    // taken ids from it since).
    std::vector<std::pair<std::string, int>> counters_left_past(const TmpDir &dir) const
    {
        std::string text;
        for (const std::string &n : records(dir))
            if (n.size() < 4 || n.compare(n.size() - 4, 4, ".new") != 0)
                text = read_file(dir / n);
        // Each block of the record ends in its "sum" line: a kill cuts only the last one short.
        std::set<std::pair<std::string, long long>> named, block;
        bool restored = false, restoring = false;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line) && !lines.eof();) {
            std::istringstream words(line);
            std::string word, name;
            int made = 0;
            long long lo = 0, top = 0;
            if (line.rfind("sum ", 0) == 0) {
                named.insert(block.begin(), block.end());
                block.clear();
                restored = restored || restoring;
            } else if (line == "restore") {
                restoring = true;
            } else if (words >> word >> name >> made >> lo >> top && word == "counter") {
                block.emplace(name, top);
            }
        }
        Reader r(dir / "db");
        std::vector<std::pair<std::string, int>> left;
        for (const std::string &k : ids) {
            std::string hexed;
            for (const unsigned char c : k) {
                char two[3];
                std::snprintf(two, sizeof two, "%02x", c);
                hexed += two;
            }
            const int now = r.lastid(k.c_str());
            if (now != before.ids.at(k) && (restored || named.count({hexed, now}) == 0))
                left.emplace_back(k, now);
        }
        return left;
    }
    // The rows of a lastid file's text but the one of the counter.
    static std::string lastid_without(const std::string &text, const std::string &counter)
    {
        std::istringstream lines(text);
        std::string kept;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string name;
            if (!(words >> name) || name != counter)
                kept += line + "\n";
        }
        return kept;
    }
    // After a run cut short in dir: a run of the program on input whose first line fails
    // (first_line_fails) takes back what the run cut short left first, saying so (the line
    // begins with said) when it left its record, and leaves every file of dir as in files
    // (tables_of before the run, with what other programs added since), byte for byte, and no
    // record; but for the counters the kill left past (counters_left_past), which stay as they
    // are (a gap): the test then puts them back by hand, so that a run loads what a whole run
    // loads.
    void expect_taken_back(const TmpDir &dir, const std::map<std::string, std::string> &files,
                           const std::string &said = "was cut short") const
    {
        const bool left = named_record_left(dir);
        const std::vector<std::pair<std::string, int>> gaps = counters_left_past(dir);
        write_file(dir / "first-line-fails", first_line_fails);
        std::vector<std::string> failing = args;
        failing[0] = "first-line-fails";
        const Outcome o = run_program(program, name().c_str(), failing, dir.path);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(o.err.find(name() + ": A run of " + name() + " on 'db' " + said) != std::string::npos, left)
            << o.err;
        EXPECT_NE(o.err.find(name() + ": Stopped at line 1; nothing was added to the database.\n"), std::string::npos)
            << o.err;
        std::map<std::string, std::string> now = tables_of(dir.path), want = files;
        now.erase("first-line-fails");
        for (const auto &[gap, held] : gaps) {
            EXPECT_EQ(Reader(dir / "db").lastid(gap.c_str()), held) << gap << " was not left as it was";
            now["db.lastid"] = lastid_without(now["db.lastid"], gap);
            want["db.lastid"] = lastid_without(want["db.lastid"], gap);
        }
        if (!gaps.empty())
            for (auto *m : {&now, &want})
                if (m->at("db.lastid").empty())
                    m->erase("db.lastid");
        expect_same_files(now, want);
        EXPECT_TRUE(records(dir).empty());
        if (!gaps.empty()) {
            const auto was = files.find("db.lastid");
            write_file(dir / "db.lastid", was == files.end() ? "" : was->second);
        }
    }
    // expect_taken_back, then the program's own command, its input holding whole_input, loads
    // the whole run; unless the kill came after the run's end, which leaves the whole run.
    void expect_taken_back_then_whole(const TmpDir &dir, const std::map<std::string, std::string> &files,
                                      const std::string &whole_input) const
    {
        if (!named_record_left(dir) && holds_whole_run(dir)) {
            expect_whole_run(dir, true);
            return;
        }
        expect_taken_back(dir, files);
        write_file(dir / args[0], whole_input);
        const Outcome again = run_program(program, name().c_str(), args, dir.path);
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.err, whole_err);
        expect_whole_run(dir);
    }
    // The files by name, each byte for byte (a difference is told by name and size).
    static void expect_same_files(const std::map<std::string, std::string> &now,
                                  const std::map<std::string, std::string> &was)
    {
        for (const auto &[name, text] : was) {
            const auto at = now.find(name);
            if (at == now.end())
                ADD_FAILURE() << name << " is gone";
            else if (at->second != text)
                ADD_FAILURE() << name << " holds " << at->second.size() << " bytes where it held " << text.size()
                              << " that differ";
        }
        for (const auto &[name, text] : now)
            if (was.count(name) == 0)
                ADD_FAILURE() << name << " (" << text.size() << " bytes) is new";
    }
    // Every row as it was (an empty table file holds what an absent one holds), byte for byte.
    static void expect_same(const Held &now, const Held &was)
    {
        for (const auto &[t, rows] : was.rows)
            EXPECT_EQ(now.rows.at(t), rows) << t;
        EXPECT_EQ(now.ids, was.ids);
    }
    // The rows of a whole run (a kill after its record was gone may have kept the unused ids of
    // its last blocks from going back: its counters are then past its own).
    bool holds_whole_run(const TmpDir &dir) const
    {
        const Held now = held(dir);
        for (const std::string &t : tables) {
            if (t == "lastid")
                continue;
            const FieldPlace stamp = field_place(dir / "db", t.c_str(), "lddate");
            if (masked(now.rows.at(t), stamp) != masked(after.rows.at(t), stamp))
                return false;
        }
        for (const std::string &k : ids)
            if (now.ids.at(k) < after.ids.at(k))
                return false;
        return now.rows.at("lastid").size() == after.rows.at("lastid").size();
    }
    // What a whole run leaves (another run's rows: without the times they were written); with
    // cut, of a run killed after its record was gone, its counters may be past its ids.
    void expect_whole_run(const TmpDir &dir, bool cut = false) const
    {
        const Held now = held(dir);
        for (const std::string &t : tables) {
            if (cut && t == "lastid")
                continue;
            const FieldPlace stamp = field_place(dir / "db", t.c_str(), "lddate");
            EXPECT_EQ(masked(now.rows.at(t), stamp), masked(after.rows.at(t), stamp)) << t;
        }
        for (const std::string &k : ids)
            if (cut)
                EXPECT_GE(now.ids.at(k), after.ids.at(k)) << k;
            else
                EXPECT_EQ(now.ids.at(k), after.ids.at(k)) << k;
    }
#ifdef STOP_AT_LOCK
    // Behind a stopped holder of an empty origin table (a process of the test's own in a batch of
    // appends, or a kelsh stopped in the middle of packrows), the program says after two seconds
    // of its wait that it waits and for whom; a SIGINT once it has said so ends it while the holder
    // is still stopped (it would wait for ever), the run taken back; once the holder is let go,
    // every table is as before. The times are the program's from its start: on a loaded machine
    // its start alone may take seconds. (For the loaders' own tests, which have the shim that
    // stops kelsh.)
    void stopped_behind_a_stopped_holder() const
    {
        for (const bool batch : {true, false}) {
            SCOPED_TRACE(batch ? "a batch of appends" : "kelsh's packrows");
            TmpDir dir;
            prepare(dir);
            const std::string origin = dir / "db.origin";
            if (!std::filesystem::exists(origin))
                write_file(origin, "");
            ASSERT_EQ(std::filesystem::file_size(origin), 0U);
            const Held was = held(dir);
            const pid_t holder = batch ? lock_holder::stopped_batch(dir / "db", "origin")
                                       : lock_holder::stopped_program(std::string(getvorn()) + "/bin/kelsh",
                                                                      {"-c", "packrows [dblookup [dbopen db r+] 0 origin 0 0]"},
                                                                      dir.path, origin);
            ASSERT_GT(holder, 0);
            const std::string err = dir / "loader.err";
            const pid_t pid = fork();
            if (pid == 0) {
                const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(fd, 2);
                program_run_detail::exec_in(program, name().c_str(), args, dir.path, RLIM_INFINITY);
            }
            double after = 0;
            const std::string said = lock_holder::first_word(err, 120, after);
            EXPECT_GE(after, 1.5) << said;
            EXPECT_NE(said.find(name() + ": waiting for the lock of table db.origin: "), std::string::npos) << said;
            EXPECT_NE(said.find("(process " + std::to_string(holder) + (batch ? ", " : ", kelsh, ")),
                      std::string::npos)
                << said;
            kill(pid, SIGINT);
            int status = 0;
            const auto asked = std::chrono::steady_clock::now();
            while (waitpid(pid, &status, WNOHANG) == 0 &&
                   std::chrono::steady_clock::now() - asked < std::chrono::seconds(120))
                usleep(10000);
            if (waitpid(pid, &status, WNOHANG) == 0) {
                ADD_FAILURE() << "still waiting after the SIGINT";
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
            const std::string all = read_file(err);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << ": " << all;
            EXPECT_NE(all.find(name() + ": Interrupted by SIGINT.\n"), std::string::npos) << all;
            EXPECT_TRUE(all.find("; nothing was added to the database.\n") != std::string::npos ||
                        all.find("; what it added is taken back.\n") != std::string::npos)
                << all;
            EXPECT_EQ(lock_holder::let_go(holder), 0);
            expect_same(held(dir), was);
            EXPECT_TRUE(records(dir).empty());
        }
    }
#endif
    // Each signal that would end the program, in turn at random moments of a run: a run it stops
    // says so, takes back what it added and exits with status 1, and a new run then loads it
    // whole with the same ids. Each signal must have stopped a run: a signal that has not after
    // its rounds (each came before the start or after the end: the load of the machine moves a
    // run's start and length many times over) gets up to as many again, sent once the run is
    // under way (its record named), within a time that halves from round to round.
    void signal_rounds(int rounds_each) const
    {
        std::mt19937 rng(7);
        const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};
        const char *names[] = {"SIGINT",  "SIGTERM", "SIGHUP",  "SIGQUIT",   "SIGUSR1",
                               "SIGUSR2", "SIGALRM", "SIGXCPU", "SIGVTALRM", "SIGPROF"};
        constexpr int kSignals = sizeof signals / sizeof signals[0];
        int stopped[kSignals] = {};
        for (int round = 0; round < 2 * rounds_each * kSignals; ++round) {
            const int k = round % kSignals;
            const int extra = round / kSignals - rounds_each;
            if (extra >= 0 && stopped[k] > 0)
                continue;
            SCOPED_TRACE(std::string(names[k]) + " round " + std::to_string(round));
            TmpDir dir;
            prepare(dir);
            const Held was = held(dir);
            const long within = extra < 0 ? whole_us : whole_us >> std::min(extra, 30);
            const Timed t = run_timed(program, name().c_str(), args, dir.path, 300,
                                      static_cast<long>(rng() % static_cast<unsigned>(within + 1)), signals[k],
                                      extra >= 0);
            ASSERT_FALSE(t.hung);
            const Outcome &o = t.outcome;
            if (o.status == 0) {
                // The signal came after the last row.
                expect_whole_run(dir);
                continue;
            }
            if (o.signal == signals[k]) {
                // Before the program was under way: nothing was written.
                expect_same(held(dir), was);
                continue;
            }
            ASSERT_EQ(o.status, 1) << o.err;
            EXPECT_NE(("\n" + o.err).find("\n" + name() + ": Interrupted by " + names[k] + ".\n"), std::string::npos)
                << o.err;
            EXPECT_TRUE(o.err.find("; what it added is taken back.\n") != std::string::npos ||
                        o.err.find("; nothing was added to the database.\n") != std::string::npos)
                << o.err;
            expect_same(held(dir), was);
            ++stopped[k];
            const Outcome again = run_program(program, name().c_str(), args, dir.path);
            ASSERT_EQ(again.status, 0) << again.err;
            expect_whole_run(dir);
        }
        for (int k = 0; k < kSignals; ++k)
            EXPECT_GT(stopped[k], 0) << names[k] << " never landed inside a run";
    }
};

// The loader reading its input from a FIFO, so that a test can act between its rows: standard
// error in dir/stderr. Killed when it still runs at the end.
struct FedRun {
    pid_t pid = -1;
    int fd = -1;
    std::string dir;
    FedRun(const TmpDir &d, const char *program, const char *input) : dir(d.path)
    {
        const std::string fifo = d / input;
        EXPECT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        pid = fork();
        if (pid == 0) {
            const int err = open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            const std::string path = program;
            program_run_detail::exec_in(program, path.substr(path.rfind('/') + 1).c_str(), {input, "db"}, dir,
                                        RLIM_INFINITY);
        }
        // Not for ever: the program may have failed before it opened its input (a loaded machine
        // may take seconds to start it).
        for (int i = 0; i < 120000 && fd < 0; ++i) {
            fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0)
                usleep(1000);
        }
        EXPECT_GE(fd, 0) << "the program never opened its input";
        if (fd >= 0)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    ~FedRun()
    {
        if (fd >= 0)
            close(fd);
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    FedRun(const FedRun &) = delete;
    FedRun &operator=(const FedRun &) = delete;
    void feed(const std::string &text) const
    {
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Ends the input; the exit status.
    int end()
    {
        close(fd);
        fd = -1;
        int st = 0;
        waitpid(pid, &st, 0);
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::string err() const { return read_file(dir + "/stderr"); }
};

// Another program moving rows of a table while a loader fills it: from the table's first row
// on, until it is stopped, it adds a row of its own (field set to value), waits for the loader
// to add one after it, and takes it away again, marked and packed (packrows) or deleted (dbdelete), so
// that the loader's rows after it move down. It ends each round it begins: none of its rows stay.
class Mover {
public:
    Mover(const std::string &dbpath, const char *name, const char *field, const char *value, bool deletes)
        : mover_([=](int stop) { return rounds(dbpath, name, field, value, deletes, stop); })
    {}
    // The rounds it made (-1 when it failed).
    int stop() { return mover_.stop(); }

private:
    static int rounds(const std::string &dbpath, const char *name, const char *field, const char *value, bool deletes,
                      int stop)
    {
        const std::string file = dbpath + "." + name;
        struct stat st;
        // The loader's first row, or the test's stop (a loaded machine may take seconds to start it).
        pollfd stopped{stop, POLLIN, 0};
        for (int i = 0; i < 120000 && (stat(file.c_str(), &st) != 0 || st.st_size == 0) && poll(&stopped, 1, 0) == 0;
             ++i)
            usleep(1000);
        Dbptr db;
        if (dbopen(dbpath.c_str(), "r+", &db) != 0)
            _exit(2);
        const Dbptr t = dblookup(db, nullptr, name, nullptr, nullptr);
        Dbptr s = t;
        s.record = dbNULL;
        if (dbget(s, nullptr) != 0)
            _exit(3);
        s.record = dbSCRATCH;
        if (dbputv(s, nullptr, field, value, nullptr) != 0)
            _exit(4);
        const vorn_test::Growth grows(file);
        int rounds = 0;
        char c;
        while (read(stop, &c, 1) < 0) {
            Dbptr r = t;
            r.record = dbadd(t, nullptr);
            if (r.record < 0)
                _exit(5);
            // The loader's next row goes in after it (or the test stops the round).
            grows.past(grows.length(), stop);
            if (deletes ? dbdelete(r) != 0 : dbmark(r) != 0 || packrows(t) != 0)
                _exit(6);
            ++rounds;
        }
        return rounds;
    }

    vorn_test::Beside mover_;
};

// Waits (at most two minutes: the loader may be slow to start on a loaded machine) until the
// table's file holds the rows.
inline bool wait_for_rows(const TmpDir &dir, const char *table, size_t rows)
{
    for (int i = 0; i < 120000; ++i) {
        if (file_rows(dir / "db", table).size() >= rows)
            return true;
        usleep(1000);
    }
    return false;
}

// True once the program fed in dir has said word n times on standard error (within seconds).
inline bool said_times(const TmpDir &dir, const std::string &word, size_t n, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const std::string err = read_file(dir / "stderr");
        size_t found = 0;
        for (size_t at = err.find(word); at != std::string::npos; at = err.find(word, at + 1))
            ++found;
        if (found >= n)
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        usleep(20000);
    }
}

// Rows added before a wait behind a stopped holder of the origin table: the SIGINT that ends the
// wait leaves the take-back waiting for the holder in its turn (said again), and once the holder
// lets go every row the run added goes, and every table is as before.
inline void taken_back_behind_a_stopped_holder(const LoaderRun &run)
{
    TmpDir dir;
    run.prepare(dir);
    const std::string input = dir / run.args[0], text = read_file(input);
    std::filesystem::remove(input);
    const Held was = run.held(dir);
    FedRun fed(dir, run.program, run.args[0].c_str());
    const size_t half = text.find('\n', text.size() / 2) + 1;
    fed.feed(text.substr(0, half));
    ASSERT_TRUE(wait_for_rows(dir, "origin", 1));
    const pid_t holder = lock_holder::stopped_batch(dir / "db", "origin");
    ASSERT_GT(holder, 0);
    // Less than a pipe holds: the write does not wait for the loader, which waits for the lock.
    const size_t more = text.find('\n', std::min(text.size() - 1, half + 4096)) + 1;
    fed.feed(text.substr(half, more - half));
    const std::string word = run.name() + ": waiting for the lock of table db.origin: ";
    EXPECT_TRUE(said_times(dir, word, 1, 120)) << fed.err();
    kill(fed.pid, SIGINT);
    EXPECT_TRUE(said_times(dir, word, 2, 120)) << fed.err();
    EXPECT_EQ(waitpid(fed.pid, nullptr, WNOHANG), 0) << "the take-back did not wait for the holder";
    EXPECT_EQ(lock_holder::let_go(holder), 0);
    EXPECT_EQ(fed.end(), 1) << fed.err();
    const std::string err = fed.err();
    EXPECT_NE(err.find(run.name() + ": Interrupted by SIGINT.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("; what it added is taken back.\n"), std::string::npos) << err;
    LoaderRun::expect_same(run.held(dir), was);
    EXPECT_TRUE(LoaderRun::records(dir).empty());
}

// A null row of the table with the fields set, added as another program would add it.
template <class... Fields> inline void add_row_of_another_program(Dbptr db, const char *name, Fields... fields)
{
    Dbptr s = dbcore::table(db, name);
    s.record = dbNULL;
    ASSERT_EQ(dbget(s, nullptr), 0);
    s.record = dbSCRATCH;
    ASSERT_EQ(dbputv(s, nullptr, fields..., nullptr), 0) << log_text();
    ASSERT_GE(dbadd(dbcore::table(db, name), nullptr), 0) << log_text();
}

#ifdef STOP_AT_WRITE
// In a child: the program run in dir under the stop_at_write shim watching file, with the
// shim's settings (VORN_STOP_AT_WRITE_*) of its own; its output goes nowhere.
[[noreturn]] inline void exec_watching_writes(const char *path, const char *argv0, const std::vector<std::string> &args,
                                              const std::string &dir, const std::string &file,
                                              const std::vector<std::pair<const char *, std::string>> &settings)
{
    lock_holder::a_job_of_its_own();
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    const char *asan = std::getenv("ASAN_OPTIONS");
    // The sanitizers' runtime no longer comes first among the program's libraries.
    setenv("ASAN_OPTIONS", ((asan != nullptr ? std::string(asan) : "") + ":verify_asan_link_order=0").c_str(), 1);
    setenv("LD_PRELOAD", STOP_AT_WRITE, 1);
    setenv("VORN_STOP_AT_WRITE", file.c_str(), 1);
    for (const auto &[name, value] : settings)
        setenv(name, value.c_str(), 1);
    program_run_detail::exec_in(path, argv0, args, dir, RLIM_INFINITY);
}

// The program run in dir under the stop_at_write shim: stopped at its nth write to file (before
// it, or just after it: after), then killed (SIGKILL). False when it ended before.
inline bool killed_at_write(const char *path, const char *argv0, const std::vector<std::string> &args,
                            const std::string &dir, const std::string &file, int n, bool after)
{
    std::vector<std::pair<const char *, std::string>> settings{{"VORN_STOP_AT_WRITE_N", std::to_string(n)}};
    if (after)
        settings.emplace_back("VORN_STOP_AT_WRITE_AFTER", "1");
    const pid_t pid = fork();
    if (pid == 0)
        exec_watching_writes(path, argv0, args, dir, file, settings);
    int status = 0;
    if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status))
        return false;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return true;
}

// How many writes to file a run of the program in dir makes (the shim's log); its exit status
// in o.
inline int writes_to(const char *path, const char *argv0, const std::vector<std::string> &args, const std::string &dir,
                     const std::string &file, Outcome &o)
{
    const std::string log = dir + "/writes.log";
    const pid_t pid = fork();
    if (pid == 0)
        exec_watching_writes(path, argv0, args, dir, file, {{"VORN_STOP_AT_WRITE_LOG", log}});
    int status = 0;
    waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::error_code ec;
    const int n = static_cast<int>(std::filesystem::file_size(log, ec) / 2);
    std::filesystem::remove(log, ec);
    return n;
}
#endif

// Another program on the database at dbpath takes n ids of each counter with dbnextid; with a
// table, it adds a row there holding each id of the counter named as its field, its auth
// "OTHER". The ids by counter. A counter whose table a kill left ending in a torn row (torn
// names such tables) refuses ids until the loader's next run cuts the row: none are taken.
inline std::map<std::string, std::vector<int>> ids_of_another_program(const std::string &dbpath,
                                                                      const std::vector<std::string> &counters, int n,
                                                                      const char *table = nullptr,
                                                                      const char *field = nullptr,
                                                                      const std::vector<std::string> &torn = {})
{
    std::map<std::string, std::vector<int>> taken;
    Dbptr db = open_db(dbpath);
    for (const std::string &k : counters)
        for (int i = 0; i < n; ++i) {
            const int id = dbnextid(db, k.c_str());
            const std::string said = id > 0 ? "" : log_text();
            if (std::any_of(torn.begin(), torn.end(), [&](const std::string &t) {
                    return said.find(dbpath + "." + t + "' has invalid length") != std::string::npos;
                })) {
                taken[k];
                break;
            }
            EXPECT_GT(id, 0) << k << ": " << said;
            taken[k].push_back(id);
            if (table != nullptr && k == field)
                add_row_of_another_program(db, table, field, id, "auth", "OTHER", "time", 1.0e9 + i);
        }
    dbclose(db);
    return taken;
}

// The values of field in table's rows: the loader's, or those another program added (auth
// "OTHER").
inline std::vector<int> ids_in(const std::string &dbpath, const char *table, const char *field, bool others = false)
{
    std::vector<int> ids;
    Reader r(dbpath);
    for (int i = 0; i < r.rows(table); ++i)
        if ((r.text(table, i, "auth") == "OTHER") == others)
            ids.push_back(r.integer(table, i, field));
    return ids;
}

// No id of a counter is held twice in the table that defines it (field in table), none of the
// loader's rows there holds one of the ids another program took (taken), the counter is past
// those and every id held, and the next id dbnextid hands out is past them (it takes one).
inline void expect_ids_once(const std::string &dbpath, const char *table, const char *field,
                            const std::vector<int> &taken)
{
    std::vector<int> all = ids_in(dbpath, table, field), theirs = ids_in(dbpath, table, field, true);
    for (const int id : all)
        EXPECT_TRUE(std::find(taken.begin(), taken.end(), id) == taken.end())
            << field << " " << id << " was handed to another program";
    all.insert(all.end(), theirs.begin(), theirs.end());
    std::vector<int> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << field << " held twice";
    sorted.insert(sorted.end(), taken.begin(), taken.end());
    const int most = sorted.empty() ? 0 : *std::max_element(sorted.begin(), sorted.end());
    if (most > 0) {
        EXPECT_GE(Reader(dbpath).lastid(field), most) << field << ": the counter is not past every id";
    }
    Dbptr db = open_db(dbpath);
    EXPECT_GT(dbnextid(db, field), most) << field;
    dbclose(db);
}

// Another program taking ids of a counter with dbnextid all the while, each from a database it
// opens afresh (so that each looks at the table that defines the id again), until it is
// stopped: the ids it took.
class IdsBeside {
public:
    IdsBeside(const std::string &dbpath, const char *counter)
        : log_(dbpath + "-ids-beside"),
          drawer_([dbpath, counter, log = log_](int stop) { return draw(dbpath, counter, log, stop); })
    {
    }
    std::vector<int> stop()
    {
        EXPECT_GE(drawer_.stop(), 0) << "the other program failed";
        std::vector<int> ids;
        std::istringstream in(read_file(log_));
        for (int id = 0; in >> id;)
            ids.push_back(id);
        std::filesystem::remove(log_);
        return ids;
    }

private:
    static int draw(const std::string &dbpath, const char *counter, const std::string &log, int stop)
    {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (out < 0)
            _exit(2);
        int n = 0;
        char c;
        while (read(stop, &c, 1) < 0) {
            Dbptr db;
            if (dbopen(dbpath.c_str(), "r+", &db) != 0)
                _exit(3);
            const int id = dbnextid(db, counter);
            dbclose(db);
            const std::string text = std::to_string(id) + "\n";
            if (id <= 0 || write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
                _exit(4);
            ++n;
            usleep(200);
        }
        return n;
    }

    std::string log_;
    vorn_test::Beside drawer_;
};

// After a run of the loader cut short in dir, another program takes 50 ids of each of its
// counters: the next run of the loader (its input holding whole_input) takes back what the run
// cut short left, loads the whole input (unless the kill came after the run's end), hands out
// none of the other's ids, and leaves each counter past every id handed out; defining names the
// table and field of each counter's ids. With beside, another program that took ids of its
// counter all the while the runs lasted, stopped after the next run: none of its ids either.
inline void expect_ids_of_another_program_kept(const LoaderRun &run, const TmpDir &dir, const std::string &whole_input,
                                               const std::vector<std::pair<const char *, const char *>> &defining,
                                               IdsBeside *beside = nullptr, const char *beside_counter = nullptr)
{
    // Beside another program's ids the run's ids are not those of a run alone: its rows tell.
    bool whole = !LoaderRun::named_record_left(dir);
    if (beside == nullptr)
        whole = whole && run.holds_whole_run(dir);
    for (const auto &[table, field] : defining)
        whole = whole && file_rows(dir / "db", table).size() == run.after.rows.at(table).size();
    // A kill in the middle of a row's write leaves it torn at the table's end.
    std::vector<std::string> torn;
    for (const auto &[table, rows] : run.after.rows)
        if (whole_rows_after_kill(dir / "db", table.c_str()) < 0)
            torn.push_back(table);
    auto taken = ids_of_another_program(dir / "db", run.ids, 50, nullptr, nullptr, torn);
    if (!whole) {
        write_file(dir / run.args[0], whole_input);
        const Outcome again = run_program(run.program, run.name().c_str(), run.args, dir.path);
        EXPECT_EQ(again.status, 0) << again.err;
    }
    if (beside != nullptr) {
        const std::vector<int> theirs = beside->stop();
        taken[beside_counter].insert(taken[beside_counter].end(), theirs.begin(), theirs.end());
    }
    for (const auto &[table, field] : defining) {
        EXPECT_EQ(file_rows(dir / "db", table).size(), run.after.rows.at(table).size()) << table;
        expect_ids_once(dir / "db", table, field, taken.at(field));
    }
    EXPECT_TRUE(LoaderRun::records(dir).empty());
}

// A bulletin of events with phases P lines each, arrival times within the hour of the origin.
inline std::string bulletin(int events, int phases)
{
    std::string all;
    char line[128];
    for (int e = 0; e < events; ++e) {
        const int day = 1 + e % 28, hour = e % 24;
        std::snprintf(line, sizeof line, "HY200403%02d %02d3456.78 12.345N 123.456W  33.0G 1.2 25 123\n", day, hour);
        all += line;
        for (int p = 0; p < phases; ++p) {
            std::snprintf(line, sizeof line, "P ST%03d iPc     %02d%02d12.34  -0.3   23.45  45.6 1.2 123.45 5.1\n",
                          p % 1000, hour, 35 + p % 20);
            all += line;
        }
    }
    return all;
}

// Every message line of a program's standard error begins with its name (a line after a tab
// continues the message before it).
inline void expect_every_line_named(const std::string &err, const std::string &program)
{
    size_t at = 0;
    while (at < err.size()) {
        const size_t end = err.find('\n', at);
        const std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.empty() || line[0] != '\t') {
            EXPECT_EQ(line.rfind(program + ": ", 0), 0u) << line;
        }
        at = end == std::string::npos ? err.size() : end + 1;
    }
}

// Every damage of the lastid table file of the loader's new database (six counters) stops the
// run that takes ids from it with the engine's message: status 1, the counters and the rest of
// the directory as they were, no row added; what the program says names no other cause (no id
// left, another program's ids, a counter gone).
inline void expect_damaged_lastid_refused(const char *path, const char *input, const std::string &text)
{
    std::string whole;
    {
        TmpDir dir;
        Dbptr db = open_db(dir / "db");
        Dbptr l = dbcore::table(db, "lastid");
        for (const char *name : {"arid", "chanid", "commid", "evid", "orid", "wfid"}) {
            l.record = dbaddnull(l);
            dbputv(l, nullptr, "keyname", name, "keyvalue", 7, nullptr);
        }
        dbclose(db);
        whole = read_file(dir / "db.lastid");
    }
    for (const vorn_test::Damage &d : vorn_test::damages(whole, whole.size() / 6)) {
        SCOPED_TRACE(d.name);
        TmpDir dir;
        write_file(dir / "db.lastid", d.text);
        write_file(dir / input, text);
        const auto before = snapshot(dir.path);
        const std::string program = std::string(path).substr(std::string(path).rfind('/') + 1);
        const Outcome o = run_program(path, program.c_str(), {input, "db"}, dir.path);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(program + ": " + d.message("db.lastid")), std::string::npos) << o.err;
        for (const char *wrong : {"left", "another program", "gone", "Can't format", "not all"})
            EXPECT_EQ(o.err.find(wrong), std::string::npos) << wrong << ": " << o.err;
        auto after = snapshot(dir.path);
        // Made empty, to lock: a table file the run takes back to no rows.
        for (auto it = after.begin(); it != after.end();)
            it = it->second.empty() && before.count(it->first) == 0 ? after.erase(it) : std::next(it);
        EXPECT_EQ(after, before);
    }
}

// A link of any kind or a FIFO at each of the tables' files makes the loader refuse the run
// before it writes anything: the file behind a link stays as it is (its text: text_of(table,
// hard link?)), a dangling link stays dangling, and nothing waits on a FIFO.
inline void expect_links_and_fifos_refused(const char *path, const char *program, const std::vector<const char *> &tables,
                                           const char *input, const std::string &input_text,
                                           const std::function<std::string(const std::string &, bool)> &text_of)
{
    enum Kind { Symlink, HardLink, Dangling, Fifo };
    const char *kinds[] = {"a symbolic link", "a hard link", "a dangling link", "a FIFO"};
    for (const std::string table : tables)
        for (Kind kind : {Symlink, HardLink, Dangling, Fifo}) {
            SCOPED_TRACE(table + " as " + kinds[kind]);
            TmpDir dir, elsewhere;
            const std::string file = dir / ("db." + table);
            const std::string other = elsewhere / "precious";
            const std::string text = text_of(table, kind == HardLink);
            write_file(other, text);
            if (kind == Symlink)
                std::filesystem::create_symlink(other, file);
            else if (kind == HardLink)
                std::filesystem::create_hard_link(other, file);
            else if (kind == Dangling)
                std::filesystem::create_symlink(elsewhere / "absent", file);
            else
                ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
            write_file(dir / input, input_text);
            const auto before = snapshot(dir.path);
            const Timed t = run_timed(path, program, {input, "db"}, dir.path, 10);
            ASSERT_FALSE(t.hung);
            EXPECT_EQ(t.outcome.status, 1);
            const std::string why = kind == HardLink ? "it has other names (a hard link)" : "not a regular file";
            EXPECT_EQ(t.outcome.err, std::string(program) + ": Will not write to the " + table + " table file 'db." +
                                         table + "': " + why + ".\n");
            EXPECT_EQ(snapshot(dir.path), before);
            EXPECT_EQ(read_file(other), text);
            EXPECT_FALSE(std::filesystem::exists(elsewhere / "absent"));
            const auto st = std::filesystem::symlink_status(file);
            EXPECT_EQ(std::filesystem::is_symlink(st), kind == Symlink || kind == Dangling);
            EXPECT_EQ(std::filesystem::is_fifo(st), kind == Fifo);
        }
}

} // namespace loaders

#endif
