// Another program packing the origin table of a database beside a test that runs a reader: the
// table gets origin rows ahead of its own, and the packer marks the first row and packs, a
// pause after each round, while that row is one of those ahead (so every row of the table's own
// moves down each round and none of them goes).
#ifndef VORN_PACKER_AHEAD_HPP
#define VORN_PACKER_AHEAD_HPP

#include <unistd.h>

#include <string>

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

} // namespace packer_ahead

#endif
