// Helpers of the loader program tests: whole-directory snapshots and field reads of a table.
#ifndef VORN_LOADERS_UTIL_HPP
#define VORN_LOADERS_UTIL_HPP

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "coords.h"
#include "dbcore_util.hpp"
#include "program_run.hpp"

namespace loaders {

using namespace dbcore;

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

// The program killed at random moments of a whole run: prepare writes a run's input into its
// directory, check looks at what each killed run left there. The moments spread over the time
// of one whole run, which must succeed (its outcome goes to *whole_run when asked for); at
// least one round must have been cut short.
template <class Prepare, class Check>
void kill_at_random_moments(const char *path, const char *argv0, const std::vector<std::string> &args, Prepare prepare,
                            Check check, Outcome *whole_run_out = nullptr)
{
    TmpDir sample;
    prepare(sample);
    const auto t0 = std::chrono::steady_clock::now();
    const Outcome whole_run = run_program(path, argv0, args, sample.path);
    ASSERT_EQ(whole_run.status, 0) << whole_run.err;
    if (whole_run_out != nullptr)
        *whole_run_out = whole_run;
    const long whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
                           .count();
    std::mt19937 rng(51);
    int interrupted = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        TmpDir dir;
        prepare(dir);
        interrupted += run_killed_after(path, argv0, args, dir.path,
                                        static_cast<long>(rng() % static_cast<unsigned>(whole + 1)));
        check(dir);
    }
    EXPECT_GT(interrupted, 0);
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

} // namespace loaders

#endif
