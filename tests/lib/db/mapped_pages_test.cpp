// Rows appended beside writes through the shared mapping, on every kind of file system where users
// keep databases (the temporary directory's own, tmpfs, ramfs, FUSE through bindfs): two
// programs append origin rows one dbadd each while another writes a field of the last rows in
// place, new programs keep opening the table (on FUSE an open drops the file's cached pages),
// another reads the last row the moment it is counted, and for the second half another marks
// and packs. Every accepted row is in the file once, whole, afterwards, and no read of a row is
// refused but for another program's row move. On FUSE a page read back from the daemon while an
// append was on its way lacked the row, and a write through the mapping then wrote its zeros
// over the row; the readers met the zeros as a damaged row.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bin/mounted_dirs.hpp"
#include "dbcore_util.hpp"

using namespace dbcore;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAppenders = 2;
constexpr int kStep = 1000000; // appender k adds orids from (k + 1) * kStep
const char kMoved[] = "were moved by another program since it was opened";

// The programs beside each other, by what they do.
enum Program { appender, writer, packer, opener, reader };

std::string file_of(const std::string &dir, const std::string &what) { return dir + "/" + what; }

void note(const std::string &path, const std::string &line)
{
    if (FILE *f = std::fopen(path.c_str(), "a")) {
        std::fputs((line + "\n").c_str(), f);
        std::fclose(f);
    }
}

// The log's messages but those of another program's row move: empty when that was all.
std::string faults_in_log()
{
    std::string said;
    for (const std::string &m : take_log())
        if (m.find(kMoved) == std::string::npos)
            said += m;
    return said;
}

// One program of the run, until the end: what it accepted or removed goes to its file, its
// faults to the run's faults file.
void run_program(Program p, int k, const std::string &dir, Clock::time_point from, Clock::time_point until)
{
    // Moves join for the second half: the first is the appends' beside writes in place alone.
    const Clock::time_point halfway = from + (until - from) / 2;
    const std::string db = file_of(dir, "db");
    const std::string faults = file_of(dir, "faults");
    const std::string kept = file_of(dir, "kept" + std::to_string(k));
    const char *perm = p == opener || p == reader ? "r" : "r+";
    Dbptr d;
    if (dbopen(db.c_str(), perm, &d) != 0) {
        note(faults, "program " + std::to_string(p) + " can't open the database: " + log_text());
        return;
    }
    Dbptr o = table(d, "origin");
    // Opened again after a refusal for another program's move, as a program of its own would.
    const auto open_again = [&] {
        dbclose(d);
        dbopen(db.c_str(), perm, &d);
        o = table(d, "origin");
    };
    std::mt19937 rng(static_cast<unsigned>(getpid()));
    int said = 0;
    // A program's first faults are enough to tell what went wrong.
    const auto fault = [&](const std::string &what) {
        if (said++ < 3)
            note(faults, what.substr(0, what.find('\n')));
    };
    for (int i = 0; Clock::now() < until; ++i) {
        int count = 0;
        dbquery(o, dbRECORD_COUNT, &count);
        switch (p) {
        case appender: {
            const int orid = (k + 1) * kStep + i;
            Dbptr s = o;
            s.record = dbSCRATCH;
            dbputv(s, nullptr, "lat", 10.0, "lon", 20.0, "time", 1.0e9 + i, "orid", orid, "evid", orid, "auth", "appender",
                   static_cast<char *>(nullptr));
            if (dbadd(o, nullptr) >= 0)
                note(kept, std::to_string(orid));
            else if (const std::string why = faults_in_log(); !why.empty())
                fault("append of orid " + std::to_string(orid) + ": " + why);
            break;
        }
        case writer: {
            if (count < 1)
                break;
            Dbptr r = o;
            r.record = count - 1 - i % std::min(count, 3);
            if (dbputv(r, nullptr, "nass", i % 100, static_cast<char *>(nullptr)) < 0) {
                if (const std::string why = faults_in_log(); !why.empty())
                    fault("write of row " + std::to_string(r.record) + ": " + why);
                open_again();
            }
            break;
        }
        case packer: {
            if (count < 10 || Clock::now() < halfway)
                break;
            Dbptr r = o;
            r.record = static_cast<int>(rng() % static_cast<unsigned>(count));
            int orid = -1;
            if (dbgetv(r, nullptr, "orid", &orid, static_cast<char *>(nullptr)) != 0 || dbmark(r) != 0 ||
                packrows(o) != 0) {
                fault("mark and pack of row " + std::to_string(r.record) + ": " + log_text());
                break;
            }
            note(kept, std::to_string(orid));
            break;
        }
        case opener:
            open_again();
            break;
        case reader: {
            if (count < 1)
                break;
            Dbptr r = o;
            r.record = count - 1;
            int orid = -1;
            if (dbgetv(r, nullptr, "orid", &orid, static_cast<char *>(nullptr)) != 0) {
                if (const std::string why = faults_in_log(); !why.empty())
                    fault("read of row " + std::to_string(r.record) + ": " + why);
                open_again();
            }
            break;
        }
        }
    }
    if (said > 3)
        note(faults, std::to_string(said - 3) + " more faults of that program");
    dbclose(d);
}

std::vector<int> numbers_in(const std::string &path)
{
    std::vector<int> v;
    std::istringstream in(vorn_test::read_file(path));
    for (int n; in >> n;)
        v.push_back(n);
    return v;
}

// The run in dir: every program beside the others for the seconds, then the file against what
// they were told. What is wrong, or empty.
std::string appends_beside_writes(const std::string &dir, double seconds)
{
    const std::string db = file_of(dir, "db");
    vorn_test::write_file(db + ".origin", "");
    const auto from = Clock::now();
    const auto until = from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<pid_t> pids;
    const auto start = [&](Program p, int k) {
        const pid_t pid = fork();
        if (pid == 0) {
            run_program(p, k, dir, from, until);
            _exit(0);
        }
        pids.push_back(pid);
    };
    for (int k = 0; k < kAppenders; ++k)
        start(appender, k);
    start(writer, kAppenders);
    start(packer, kAppenders + 1);
    start(opener, kAppenders + 2);
    start(reader, kAppenders + 3);
    std::string wrong;
    for (const pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            wrong += "a program ended with status " + std::to_string(status) + "\n";
    }
    wrong += vorn_test::read_file(file_of(dir, "faults"));

    std::multiset<int> accepted;
    for (int k = 0; k < kAppenders; ++k)
        for (const int orid : numbers_in(file_of(dir, "kept" + std::to_string(k))))
            accepted.insert(orid);
    for (const int orid : numbers_in(file_of(dir, "kept" + std::to_string(kAppenders + 1))))
        if (const auto it = accepted.find(orid); it != accepted.end())
            accepted.erase(it);
        else
            wrong += "the packer removed orid " + std::to_string(orid) + ", which no append was told of\n";
    // The file as bytes: whole rows, each an accepted orid, once.
    const std::string bytes = vorn_test::read_file(db + ".origin");
    const size_t rs = 238;
    if (bytes.size() % rs != 0)
        wrong += "the file is " + std::to_string(bytes.size()) + " bytes long, not a whole number of rows\n";
    std::map<int, int> in_file;
    int damaged = 0;
    for (size_t at = 0; at + rs <= bytes.size(); at += rs) {
        const std::string rec = bytes.substr(at, rs);
        if (rec.back() != '\n' || rec.find('\0') != std::string::npos) {
            if (damaged++ == 0)
                wrong += "row " + std::to_string(at / rs) + " is damaged (a NUL, no line end)\n";
            continue;
        }
        ++in_file[std::atoi(rec.c_str() + 48)];
    }
    if (damaged > 0)
        wrong += std::to_string(damaged) + " damaged rows in all\n";
    int lost = 0, twice = 0;
    for (const int orid : accepted)
        if (in_file[orid] == 0 && lost++ == 0)
            wrong += "orid " + std::to_string(orid) + " was accepted but is not in the file\n";
    for (const auto &[orid, n] : in_file)
        if (n > 1 && twice++ == 0)
            wrong += "orid " + std::to_string(orid) + " is in the file " + std::to_string(n) + " times\n";
    if (lost > 0 || twice > 0)
        wrong += std::to_string(lost) + " accepted rows lost, " + std::to_string(twice) + " in the file twice, of " +
                 std::to_string(accepted.size()) + "\n";
    if (accepted.size() < 20)
        wrong += "only " + std::to_string(accepted.size()) + " rows were appended\n";
    return wrong;
}

} // namespace

class MappedPages : public testing::TestWithParam<mounted::Kind> {};

TEST_P(MappedPages, AcceptedRowsAreKeptWholeBesideWritesInPlacePacksAndOpens)
{
    const mounted::Outcome o =
        mounted::in_dir_of(GetParam(), [](const std::string &dir) { return appends_beside_writes(dir, 2.0); });
    if (!o.had)
        GTEST_SKIP() << o.said;
    EXPECT_EQ(o.said, "") << mounted::name_of(GetParam());
}

std::string case_name(const testing::TestParamInfo<mounted::Kind> &i)
{
    switch (i.param) {
    case mounted::Kind::own: return "TemporaryDirectory";
    case mounted::Kind::tmpfs: return "Tmpfs";
    case mounted::Kind::ramfs: return "Ramfs";
    case mounted::Kind::bindfs: return "Bindfs";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(FileSystems, MappedPages,
                         testing::Values(mounted::Kind::own, mounted::Kind::tmpfs, mounted::Kind::ramfs,
                                         mounted::Kind::bindfs),
                         case_name);
