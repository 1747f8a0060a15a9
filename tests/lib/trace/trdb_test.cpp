// The datatype table, the temporary trace database and the handle registry.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "datatypes_internal.h"
#include "elog.h"
#include "testutil.hpp"
#include "tr.h"

using vorn_test::logged;
using vorn_test::TempDir;

// The names and codes of every datatype, both ways; names and codes no row has are unknown.
TEST(Trdb, DatatypeTable)
{
    const std::map<std::string, int> table = {{"as", 8}, {"c2", 6}, {"c4", 7},  {"g2", 5}, {"i2", 10}, {"i4", 11},
                                              {"s2", 2}, {"s4", 3}, {"sd", 4}, {"t4", 1}, {"u4", 9},   {"zz", 12}};
    for (const auto &[name, code] : table) {
        EXPECT_EQ(trdatacode(name.c_str()), code);
        EXPECT_STREQ(trdatatype(code), name.c_str());
    }
    std::map<std::string, int> rows;
    int largest = 0;
    for (const vorn::trace::Datatype &t : vorn::trace::datatypes()) {
        rows[t.name] = t.code;
        largest = std::max(largest, t.code);
    }
    EXPECT_EQ(rows, table);

    // Unknown names: near misses of each row's name, and two-character names no row has.
    std::vector<std::string> bad = {"", "s"};
    for (const auto &[name, code] : rows) {
        bad.push_back(name + " ");
        bad.push_back(" " + name);
        bad.push_back(name.substr(0, 1));
        std::string upper = name;
        for (char &c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        bad.push_back(upper);
    }
    for (char letter : {'s', 't', 'u'})
        for (char digit = '0'; digit <= '9'; ++digit)
            if (std::string name{letter, digit}; rows.count(name) == 0)
                bad.push_back(name);
    for (const std::string &name : bad)
        if (rows.count(name) == 0) {
            EXPECT_EQ(trdatacode(name.c_str()), -1) << '"' << name << '"';
        }
    EXPECT_EQ(trdatacode(nullptr), -1);
    // Unknown codes: below the first, between the rows', past the last.
    for (int code = -1; code <= largest + 1; ++code) {
        const bool known = std::any_of(rows.begin(), rows.end(), [&](const auto &r) { return r.second == code; });
        if (!known) {
            EXPECT_STREQ(trdatatype(code), "-") << code;
        }
    }
}

// The rows that reading, the built-in gap table and the conversions share agree with each other.
TEST(Trdb, DatatypeRowsServeEveryUse)
{
    std::vector<std::string> unreadable;
    int largest = 0;
    for (const vorn::trace::Datatype &t : vorn::trace::datatypes()) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(vorn::trace::datatype_named(t.name), &t);
        EXPECT_EQ(vorn::trace::datatype_coded(t.code), &t);
        const Trdatagap *g = trdatagap(t.name); // no gap file under the test root: built-in
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->code, t.code);
        EXPECT_EQ(g->gap, t.gap);
        EXPECT_EQ(g->lo, t.lo);
        EXPECT_EQ(g->hi, t.hi);
        if (t.decode == nullptr)
            unreadable.push_back(t.name);
        largest = std::max(largest, t.code);
    }
    // zz is generated, never read from a file.
    EXPECT_EQ(unreadable, std::vector<std::string>{"zz"});
    EXPECT_NE(vorn::trace::datatype_named("zz")->generate, nullptr);
    EXPECT_EQ(vorn::trace::datatype_coded(largest + 1), nullptr);
}

TEST(Trdb, NewDatabase)
{
    const char *tmpdir = std::getenv("TMPDIR");
    const std::string dir = tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp";
    Dbptr db = trnew(nullptr, nullptr);
    ASSERT_GE(db.database, 0) << logged();
    char *name = nullptr;
    ASSERT_EQ(dbquery(db, dbDATABASE_NAME, &name), 0);
    const std::string path = name;
    EXPECT_EQ(path.rfind(dir + "/trdb", 0), 0u) << path;
    EXPECT_EQ(path.size(), std::string(dir + "/trdbXXXXXX").size());
    EXPECT_EQ(vorn_test::read_file(path), "Trace4.0\n\n");
    Dbptr tr = dblookup(db, nullptr, "trace", nullptr, nullptr);
    EXPECT_GE(tr.table, 0);
    int writeable = 0;
    dbquery(tr, dbTABLE_IS_WRITEABLE, &writeable);
    EXPECT_EQ(writeable, 1);
    unlink(path.c_str());

    TempDir d;
    Dbptr mine = trnew((d / "tr").c_str(), "css3.0");
    ASSERT_GE(mine.database, 0);
    EXPECT_EQ(vorn_test::read_file(d / "tr"), "css3.0\n\n");
    elog_clear();
    EXPECT_EQ(trnew((d / "no/such/dir/tr").c_str(), nullptr).database, dbINVALID);
    EXPECT_NE(logged().find("Can't create temporary trace database " + (d / "no/such/dir/tr") + "\n"),
              std::string::npos);
}

TEST(Trdb, HandleRegistry)
{
    int a = 1, b = 2;
    EXPECT_EQ(trhandle_new(nullptr, TRHANDLE_DATA), 0);
    const int ha = trhandle_new(&a, TRHANDLE_DATA);
    const int hb = trhandle_new(&b, TRHANDLE_RESPONSE);
    EXPECT_GT(ha, 0);
    EXPECT_NE(ha, hb);
    EXPECT_EQ(trhandle_get(ha, TRHANDLE_DATA), &a);
    EXPECT_EQ(trhandle_get(hb, TRHANDLE_RESPONSE), &b);
    elog_clear();
    EXPECT_EQ(trhandle_get(hb, TRHANDLE_DATA), nullptr); // wrong kind
    EXPECT_EQ(trhandle_release(ha, TRHANDLE_DATA), &a);
    EXPECT_EQ(trhandle_get(ha, TRHANDLE_DATA), nullptr); // stale
    EXPECT_EQ(trhandle_release(ha, TRHANDLE_DATA), nullptr);
    EXPECT_EQ(trhandle_get(123456789, TRHANDLE_DATA), nullptr);
    EXPECT_NE(logged().find("Stale or unknown data handle " + std::to_string(ha)), std::string::npos);
    // A released handle is not handed out again.
    const int hc = trhandle_new(&a, TRHANDLE_DATA);
    EXPECT_NE(hc, ha);
    trhandle_release(hc, TRHANDLE_DATA);
    trhandle_release(hb, TRHANDLE_RESPONSE);
}

TEST(Trdb, RowAccessors)
{
    TempDir d;
    Dbptr tr = dblookup(trnew((d / "tr").c_str(), nullptr), nullptr, "trace", nullptr, nullptr);
    ASSERT_GE(tr.table, 0);
    // A row written as text (adding rows is not needed for the accessors).
    tr.record = dbSCRATCH;
    EXPECT_EQ(trdata(tr), nullptr); // the null handle names nothing
    float *x;
    allot(float *, x, 4);
    ASSERT_EQ(trputdata(tr, x), 0);
    EXPECT_EQ(trdata(tr), x);
    int h = 0;
    dbgetv(tr, nullptr, "data", &h, nullptr);
    EXPECT_GT(h, 0);
    // Replacing frees the old buffer (ASan checks) and kills its handle.
    float *y;
    allot(float *, y, 4);
    ASSERT_EQ(trputdata(tr, y), 0);
    EXPECT_EQ(trdata(tr), y);
    elog_clear();
    EXPECT_EQ(trhandle_get(h, TRHANDLE_DATA), nullptr);
    ASSERT_EQ(trputdata(tr, y), 0); // the same buffer again keeps it
    EXPECT_EQ(trdata(tr), y);
    ASSERT_EQ(trfreedata(tr), 0);
    EXPECT_EQ(trdata(tr), nullptr);
    // A stale handle in a row is refused, not followed.
    dbputv(tr, nullptr, "data", h, nullptr);
    elog_clear();
    EXPECT_EQ(trdata(tr), nullptr);
    EXPECT_NE(logged(), "");
    int resp = 5;
    ASSERT_EQ(trputresponse(tr, &resp), 0);
    EXPECT_EQ(trresponse(tr), &resp);
    ASSERT_EQ(trputresponse(tr, nullptr), 0);
    EXPECT_EQ(trresponse(tr), nullptr);
}

namespace {

// A temporary trace database made in TMPDIR (dir) with a row in its trace table, and the names
// it has there then; false when it could not be made.
bool made_with_a_row(const TempDir &dir, Dbptr *tr, std::vector<std::string> *names)
{
    ::setenv("TMPDIR", dir.path.c_str(), 1);
    Dbptr db = trnew(nullptr, nullptr);
    if (db.database < 0)
        return false;
    *tr = dblookup(db, nullptr, "trace", nullptr, nullptr);
    Dbptr row = *tr;
    row.record = dbaddnull(*tr);
    if (row.record < 0 || dbputv(row, nullptr, "sta", "AAA", "chan", "BHZ", nullptr) != 0)
        return false;
    *names = vorn_test::dir_names(dir.path);
    return names->size() >= 2;
}

// The status of a child that makes a database and then raises sig: 128 + the signal that ended
// it, 100 when it could not make the database, 0 when it lived on.
int raised_after_trnew(const TempDir &dir, int sig)
{
    return vorn_test::in_child([&] {
        Dbptr tr;
        std::vector<std::string> names;
        if (!made_with_a_row(dir, &tr, &names))
            return 100;
        raise(sig);
        return 0;
    });
}

} // namespace

// The temporary trace database lies in TMPDIR: trdestroy removes it and its files, and so does
// every signal that ends the process (the process then ends by that signal); SIGSEGV and its kin
// through the error log's fault handler. A signal the program ignores, or handles itself, is
// left to it; a forked child's signal leaves its parent's database; a name another program took
// since the database went is left alone.
TEST(Trdb, TemporaryDatabaseGoesWithEverySignalThatEndsTheProcess)
{
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core); // SIGQUIT would leave one
    elog_log(0, "the log set up, with its fault handler\n");
    elog_clear();
    TempDir dir;
    // First, in children that set them before any database (the handlers are set at the
    // first): an ignored signal and one the program handles stay so.
    static volatile sig_atomic_t handled = 0;
    EXPECT_EQ(vorn_test::in_child([&] {
                  signal(SIGTERM, SIG_IGN);
                  signal(SIGUSR1, [](int) { handled = 1; });
                  Dbptr tr;
                  std::vector<std::string> names;
                  if (!made_with_a_row(dir, &tr, &names))
                      return 100;
                  raise(SIGTERM);
                  raise(SIGUSR1);
                  return handled == 1 && vorn_test::dir_names(dir.path) == names ? 0 : 1;
              }),
              0);
    std::filesystem::remove_all(dir.path);
    std::filesystem::create_directory(dir.path);

    Dbptr tr;
    std::vector<std::string> names;
    ASSERT_TRUE(made_with_a_row(dir, &tr, &names)) << logged();
    for (const std::string &n : names)
        EXPECT_EQ(n.find("trdb"), n[0] == '.' ? 1u : 0u) << n;
    EXPECT_EQ(trdestroy(&tr), 0);
    EXPECT_EQ(vorn_test::dir_names(dir.path), std::vector<std::string>{});

    for (int sig :
         {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGXCPU, SIGVTALRM, SIGRTMIN + 1}) {
        SCOPED_TRACE(sig);
        EXPECT_EQ(raised_after_trnew(dir, sig), 128 + sig);
        EXPECT_EQ(vorn_test::dir_names(dir.path), std::vector<std::string>{});
    }
    // A fault (SIGABRT is SIGIOT): the error log reports it and ends the process with 1, the
    // database gone first.
    for (int sig : {SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(sig);
        EXPECT_EQ(vorn_test::in_child([&] {
                      std::freopen("/dev/null", "w", stderr);
                      Dbptr t;
                      std::vector<std::string> n;
                      if (!made_with_a_row(dir, &t, &n))
                          return 100;
                      raise(sig);
                      return 0;
                  }),
                  1);
        EXPECT_EQ(vorn_test::dir_names(dir.path), std::vector<std::string>{});
    }

    // A forked child ended by a signal leaves its parent's database, which the parent's own
    // signal then takes; after trdestroy a signal leaves what another program made at the name.
    EXPECT_EQ(vorn_test::in_child([&] {
                  Dbptr t;
                  std::vector<std::string> n;
                  if (!made_with_a_row(dir, &t, &n))
                      return 100;
                  const pid_t kid = fork();
                  if (kid == 0) {
                      raise(SIGTERM);
                      _exit(0);
                  }
                  int st = 0;
                  waitpid(kid, &st, 0);
                  if (!WIFSIGNALED(st) || vorn_test::dir_names(dir.path) != n)
                      return 1;
                  raise(SIGHUP);
                  return 0;
              }),
              128 + SIGHUP);
    EXPECT_EQ(vorn_test::dir_names(dir.path), std::vector<std::string>{});
    // A database whose descriptor can't be written (a file size limit) leaves no file either.
    const int limited = vorn_test::under_size_limit(0, [&] {
        ::setenv("TMPDIR", dir.path.c_str(), 1);
        return trnew(nullptr, nullptr).database == dbINVALID ? 0 : 1;
    });
    EXPECT_TRUE(WIFEXITED(limited) && WEXITSTATUS(limited) == 0) << limited;
    EXPECT_EQ(vorn_test::dir_names(dir.path), std::vector<std::string>{});

    // So does one whose files went otherwise, the name then another program's.
    for (const bool destroyed : {true, false}) {
        EXPECT_EQ(vorn_test::in_child([&] {
                      Dbptr t;
                      std::vector<std::string> n;
                      if (!made_with_a_row(dir, &t, &n))
                          return 100;
                      char *name = nullptr;
                      dbquery(t, dbDATABASE_NAME, &name);
                      const std::string path = name;
                      if (destroyed)
                          trdestroy(&t);
                      else
                          for (const std::string &f : n)
                              std::filesystem::remove(dir / f);
                      vorn_test::write_file(path, "another program's\n");
                      vorn_test::write_file(path + ".trace", "another program's\n");
                      raise(SIGTERM);
                      return 0;
                  }),
                  128 + SIGTERM);
        EXPECT_EQ(vorn_test::dir_names(dir.path).size(), 2u) << destroyed;
        std::filesystem::remove_all(dir.path);
        std::filesystem::create_directory(dir.path);
    }
}
