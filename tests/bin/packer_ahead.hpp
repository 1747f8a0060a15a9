// Another program packing the origin table of a database beside a test that runs a reader: the
// table gets origin rows ahead of its own, and the packer marks the first row and packs, a
// pause after each round, while that row is one of those ahead (so every row of the table's own
// moves down each round and none of them goes). And a loop of packs without a pause over any
// table (LoopOfPacks), as another program beside the suite might run one.
#ifndef VORN_PACKER_AHEAD_HPP
#define VORN_PACKER_AHEAD_HPP

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "db.h"
#include "db_rows.hpp"
#include "testutil.hpp"

namespace packer_ahead {

// The orids of the rows put ahead begin here.
constexpr int kFirst = 1000;

// Puts n origin rows (orids from kFirst on, at 10 N 10 E and times far from any other) ahead of
// the rows of the origin table of the database at dbpath.
inline void put_rows_ahead(const std::string &dbpath, int n)
{
    vorn_test::TempDir dir;
    dir.write("gen", "css3.0\n\n");
    Dbptr gen;
    if (dbopen((dir / "gen").c_str(), "r+", &gen) != 0)
        return;
    const Dbptr origin = dblookup(gen, nullptr, "origin", nullptr, nullptr);
    for (int orid = kFirst; orid < kFirst + n; ++orid)
        vorn_test::add_row(origin, {{"orid", orid}, {"evid", orid}, {"lat", 10.0}, {"lon", 10.0}, {"depth", 5.0},
                                    {"time", 1.0e8 + orid}});
    dbclose(gen);
    const std::string file = dbpath + ".origin";
    vorn_test::write_file(file, vorn_test::read_file(dir / "gen.origin") + vorn_test::read_file(file));
}

class Packer {
public:
    Packer(const std::string &dbpath, useconds_t pause)
        : packer_([dbpath, pause](int stop) {
              Dbptr db;
              if (dbopen(dbpath.c_str(), "r+", &db) != 0)
                  _exit(2);
              const Dbptr origin = dblookup(db, nullptr, "origin", nullptr, nullptr);
              int rounds = 0;
              char c;
              while (read(stop, &c, 1) < 0) {
                  Dbptr first = origin;
                  first.record = 0;
                  int orid = 0;
                  if (dbgetv(first, nullptr, "orid", &orid, nullptr) == 0 && orid >= kFirst) {
                      if (dbmark(first) != 0 || packrows(origin) != 0)
                          _exit(3);
                      ++rounds;
                  }
                  usleep(pause);
              }
              return rounds;
          })
    {}
    // The rounds it made (-1 when it failed).
    int stop() { return packer_.stop(); }

private:
    vorn_test::Beside packer_;
};

// Another program's loop over a table of the database at dbpath, round after round without a
// pause: it marks a row (the first whose field, when one is named, reads none of spared), packs
// the table and adds the row back at its end. Every row after the one marked moves down each
// round (a write in place and a move under most reads of the table), and that one is out for a
// moment of each. rounds() tells the rounds made so far, as they are made.
class LoopOfPacks {
public:
    LoopOfPacks(const std::string &dbpath, const char *table, const char *field = nullptr,
                const std::vector<std::string> &spared = {})
        : made_(shared_count()), loop_([=, made = made_](int stop) {
              Dbptr db;
              // Opened as a program of its own opens it: nothing of the test's view of it kept.
              if (dbopen(dbpath.c_str(), "r+", &db) != 0 || dbclose(db) != 0 || dbopen(dbpath.c_str(), "r+", &db) != 0)
                  _exit(2);
              const Dbptr t = dblookup(db, nullptr, table, nullptr, nullptr);
              int size = 0;
              dbquery(t, dbRECORD_SIZE, &size);
              std::vector<char> row(static_cast<size_t>(size) + 1);
              int rounds = 0;
              char c;
              while (read(stop, &c, 1) < 0) {
                  int n = 0;
                  dbquery(t, dbRECORD_COUNT, &n);
                  Dbptr r = t;
                  for (r.record = 0; field != nullptr && r.record < n; ++r.record) {
                      Dbptr f = dblookup(t, nullptr, nullptr, field, nullptr);
                      f.record = r.record;
                      std::string text(static_cast<size_t>(size) + 1, '\0');
                      if (dbget(f, text.data()) != 0)
                          _exit(3);
                      text.resize(text.find('\0'));
                      const size_t a = text.find_first_not_of(' '), b = text.find_last_not_of(' ');
                      const std::string value = a == std::string::npos ? "" : text.substr(a, b - a + 1);
                      if (std::find(spared.begin(), spared.end(), value) == spared.end())
                          break;
                  }
                  if (r.record >= n)
                      _exit(4);
                  if (dbget(r, row.data()) != 0 || dbmark(r) != 0 || packrows(t) != 0 || dbadd(t, row.data()) < 0)
                      _exit(5);
                  made->store(++rounds);
              }
              return rounds;
          })
    {}
    // (The loop is stopped by its Beside, after this.)
    ~LoopOfPacks() { munmap(made_, sizeof *made_); }
    LoopOfPacks(const LoopOfPacks &) = delete;
    LoopOfPacks &operator=(const LoopOfPacks &) = delete;
    // The rounds made so far.
    int rounds() const { return made_->load(); }
    // The rounds it made (-1 when it failed).
    int stop() { return loop_.stop(); }

private:
    static std::atomic<int> *shared_count()
    {
        void *p = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : new (p) std::atomic<int>(0);
    }
    std::atomic<int> *made_;
    vorn_test::Beside loop_;
};

} // namespace packer_ahead

#endif
