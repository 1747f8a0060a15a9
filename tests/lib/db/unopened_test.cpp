// Table files that are there but can't be opened, against the roads of the C API: every road to
// the table's rows (a count, subsets, sorts, joins, groups, matches, a row's read, writes,
// appends, ids, flatview, packs) fails with the file's name and the reason, whatever puts the
// file out of reach (no right to it as another user, a directory or a link to nothing at its
// name, no descriptor left, a directory of the search path that can't be looked into), wherever
// the database lies (tmpfs, ramfs, an overlay, FUSE, through a link), and writes nothing. The
// file is tried again at each use: once in reach, the same open database reads it. A table
// without a file stays an empty table, quietly; a descriptor file out of reach fails the open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dbcore_util.hpp"
#include "file_rights.hpp"

using namespace dbcore;
namespace fs = std::filesystem;

namespace {

constexpr int kOrigins = 12;

// Every message the log holds with its system error, one line each; the log is emptied.
std::string full_log()
{
    Tbl *t = nullptr;
    elog_query(ELOG_TBL, 0, &t);
    std::string all;
    for (int i = 0; t != nullptr && i < maxtbl(t); ++i) {
        const auto *m = static_cast<const Elog_msg *>(gettbl(t, i));
        all += m->msg;
        if (m->sys != nullptr)
            all += std::string("\t") + m->sys + "\n";
    }
    elog_clear();
    return all;
}

// A css3.0 database in dir (open to everyone): 12 origins, 3 assocs of orids 1 and 2, and a
// lastid table that holds no orid (a new orid is found from the origins).
std::string make_db(const std::string &dir)
{
    EXPECT_EQ(chmod(dir.c_str(), 0777), 0);
    const std::string path = dir + "/db";
    EXPECT_EQ(dbcreate(path.c_str(), "css3.0", nullptr), 0);
    Dbptr db = open_db(path);
    add_origins_and_assocs(db, kOrigins);
    EXPECT_EQ(dbnextid(db, "arid"), 1);
    dbclose(db);
    for (const char *t : {"", ".origin", ".assoc", ".lastid"})
        EXPECT_EQ(chmod((path + t).c_str(), 0666), 0);
    EXPECT_EQ(full_log(), "");
    return path;
}

struct Handles {
    Dbptr db, origin, assoc;
};

Dbptr at(Dbptr t, int record)
{
    t.record = record;
    return t;
}

bool failed(Dbptr v)
{
    if (db_failed(v))
        return true;
    dbfree(v);
    return false;
}

struct Road {
    const char *name;
    std::function<bool(const Handles &)> refused; // the call failed
    const char *permission = "r+";
};

int matches(Dbptr row, Dbptr other)
{
    Hook *hook = nullptr;
    Tbl *list = nullptr;
    const int n = dbmatches(row, other, nullptr, nullptr, &hook, &list);
    if (list != nullptr)
        freetbl(list, nullptr);
    free_hook(&hook);
    return n;
}

bool sorted_by(Dbptr t, const char *key, bool group)
{
    Tbl *k = key_list({key});
    const Dbptr v = group ? dbgroup(t, k, nullptr, 1) : dbsort(t, k, 0, nullptr);
    freetbl(k, nullptr);
    return failed(v);
}

// Every road of the C API to the rows of origin.
std::vector<Road> roads(const std::string &out)
{
    return {
        {"a count",
         [](const Handles &h) {
             int n = -1;
             return dbquery(h.origin, dbRECORD_COUNT, &n) < 0;
         }},
        {"a count, read only",
         [](const Handles &h) {
             int n = -1;
             return dbquery(h.origin, dbRECORD_COUNT, &n) < 0;
         },
         "r"},
        {"whether it has rows",
         [](const Handles &h) {
             int n = -1;
             return dbquery(h.origin, dbTABLE_PRESENT, &n) < 0;
         }},
        {"dbopen_table",
         [](const Handles &h) {
             char *name = nullptr;
             dbquery(h.db, dbDATABASE_NAME, &name);
             Dbptr t = h.db;
             return dbopen_table((std::string(name) + ".origin").c_str(), "r", &t) < 0;
         }},
        {"a subset", [](const Handles &h) { return failed(dbsubset(h.origin, "orid > 0", nullptr)); }},
        {"a subset, read only", [](const Handles &h) { return failed(dbsubset(h.origin, "orid > 0", nullptr)); }, "r"},
        {"a sort", [](const Handles &h) { return sorted_by(h.origin, "time", false); }},
        {"a group", [](const Handles &h) { return sorted_by(h.origin, "evid", true); }},
        {"a join, the table first",
         [](const Handles &h) { return failed(dbjoin(h.origin, h.assoc, nullptr, nullptr, 0, nullptr, nullptr)); }},
        {"a join, the table second",
         [](const Handles &h) { return failed(dbjoin(h.assoc, h.origin, nullptr, nullptr, 0, nullptr, nullptr)); }},
        {"an outer join",
         [](const Handles &h) { return failed(dbjoin(h.assoc, h.origin, nullptr, nullptr, 1, nullptr, nullptr)); }},
        {"a theta join",
         [](const Handles &h) { return failed(dbtheta(h.assoc, h.origin, "assoc.orid == origin.orid", 0, nullptr)); }},
        {"the matches of another table's row", [](const Handles &h) { return matches(at(h.assoc, 0), h.origin) < 0; }},
        {"the matches of its row", [](const Handles &h) { return matches(at(h.origin, 0), h.assoc) < 0; }},
        {"a lookup by value",
         [](const Handles &h) { return dblookup(h.origin, nullptr, nullptr, "orid", "12").record < 0; }},
        {"a row's read",
         [](const Handles &h) {
             int orid = 0;
             return dbgetv(at(h.origin, 0), nullptr, "orid", &orid, nullptr) != 0;
         },
         "r"},
        {"an expression over a row",
         [](const Handles &h) {
             double depth = 0;
             return dbex_evalstr(at(h.origin, 3), "depth * 2", &depth) < 0;
         }},
        {"dbputv", [](const Handles &h) { return dbputv(at(h.origin, 0), nullptr, "auth", "edited", nullptr) != 0; }},
        {"a checked append (dbaddv)",
         [](const Handles &h) {
             return addv(h.db, "origin", "orid", 99, "lat", 1.0, "lon", 1.0, "depth", 1.0, "time", 1.0) < 0;
         }},
        {"dbaddnull", [](const Handles &h) { return dbaddnull(h.origin) < 0; }},
        {"dbmark", [](const Handles &h) { return dbmark(at(h.origin, 0)) != 0; }},
        {"dbdelete", [](const Handles &h) { return dbdelete(at(h.origin, 0)) != 0; }},
        {"packrows", [](const Handles &h) { return packrows(h.origin) != 0; }},
        {"dbtruncate", [](const Handles &h) { return dbtruncate(h.origin, 1) != 0; }},
        {"dbnextid of the id it defines", [](const Handles &h) { return dbnextid(h.db, "orid") < 0; }},
        {"flatview", [out](const Handles &h) { return flatview(h.origin, out.c_str(), 0) != 0; }},
    };
}

// What puts the origin file out of reach for a road run in a child: before the database is
// opened, after it is (the assoc and lastid tables in use then), and the words the log must
// hold besides the file's name.
struct OutOfReach {
    std::function<void(const std::string &file)> make; // in the test's process
    std::function<bool()> before_open;                 // in the child; false: it can't be had
    std::function<bool()> after_open;
    std::string reason;
};

// Runs body in a forked child: its exit status and what it wrote to the pipe.
std::pair<int, std::string> child_says(const std::function<int(int fd)> &body)
{
    int p[2];
    if (pipe(p) != 0)
        return {-1, "no pipe"};
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        _exit(body(p[1]));
    }
    close(p[1]);
    std::string said;
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        said.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), said};
}

// Every road over the database at path (in dir), its origin file put out of reach, each in a
// child that opens the database afresh: refused with the file's name and the reason, nothing
// written; then, the file back in reach, each goes through. What went wrong, one line each (no
// test macros: a child process of the test runs it too).
std::string refusals_of(const std::string &dir, const std::string &path, const OutOfReach &how,
                        const std::vector<Road> &roads)
{
    const std::string file = path + ".origin", outdir = dir + "/out";
    const std::string origin = read_file(file), assoc = read_file(path + ".assoc"),
                      lastid = read_file(path + ".lastid");
    std::string wrong;
    const auto fresh_out = [&] {
        fs::remove_all(outdir);
        fs::create_directory(outdir);
        chmod(outdir.c_str(), 0777);
    };
    fresh_out();
    how.make(file);
    for (const Road &road : roads) {
        const auto [status, log] = child_says([&](int fd) {
            if (!how.before_open())
                return 90;
            Handles h;
            if (dbopen(path.c_str(), road.permission, &h.db) != 0)
                return 91;
            h.origin = table(h.db, "origin");
            h.assoc = table(h.db, "assoc");
            int n = 0;
            if (dbquery(h.assoc, dbRECORD_COUNT, &n) != 3 || dbquery(table(h.db, "lastid"), dbRECORD_COUNT, &n) != 1)
                return 92;
            full_log();
            if (!how.after_open())
                return 93;
            const bool refused = road.refused(h);
            const std::string said = full_log();
            if (write(fd, said.data(), said.size()) != static_cast<ssize_t>(said.size()))
                return 94;
            return refused ? 0 : 1;
        });
        const std::string name = std::string(road.name) + ": ";
        if (status != 0)
            wrong += name + "status " + std::to_string(status) + " (1: it went through): " + log + "\n";
        else if (log.find(file) == std::string::npos || log.find(how.reason) == std::string::npos)
            wrong += name + "said " + log + "\n";
        if (read_file(path + ".assoc") != assoc || read_file(path + ".lastid") != lastid ||
            fs::exists(outdir + "/db.origin"))
            wrong += name + "wrote\n";
    }
    // Back in reach, the roads go through.
    fs::remove_all(file);
    write_file(file, origin);
    chmod(file.c_str(), 0666);
    for (const Road &road : roads) {
        const auto [status, log] = child_says([&](int fd) {
            Handles h;
            if (dbopen(path.c_str(), road.permission, &h.db) != 0)
                return 91;
            h.origin = table(h.db, "origin");
            h.assoc = table(h.db, "assoc");
            const bool refused = road.refused(h);
            const std::string said = full_log();
            if (write(fd, said.data(), said.size()) != static_cast<ssize_t>(said.size()))
                return 94;
            return refused ? 1 : 0;
        });
        if (status != 0)
            wrong += std::string(road.name) + " in reach: status " + std::to_string(status) + ": " + log + "\n";
        write_file(file, origin);
        write_file(path + ".lastid", lastid);
        fresh_out();
    }
    return wrong;
}

void every_road_refused(const TmpDir &dir, const std::string &path, const OutOfReach &how)
{
    EXPECT_EQ(refusals_of(dir.path, path, how, roads(dir / "out/db")), "");
}

bool as_another_user() { return file_rights::drop_rights_over_modes(); }

bool nothing() { return true; }

// Opens /dev/null until no descriptor is left (under a low limit: quick).
bool use_up_descriptors()
{
    const struct rlimit rl = {64, 64};
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
        return false;
    while (open("/dev/null", O_RDONLY) >= 0) {
    }
    return errno == EMFILE;
}

} // namespace

TEST(UnopenedTables, AsAnotherUserWithoutTheRightToReadIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    TmpDir dir;
    const std::string path = make_db(dir.path);
    every_road_refused(dir, path,
                       {[](const std::string &f) { ASSERT_TRUE(file_rights::give_away(f, 0600)); }, as_another_user,
                        nothing, "Permission denied"});
}

TEST(UnopenedTables, ADirectoryAtItsName)
{
    TmpDir dir;
    const std::string path = make_db(dir.path);
    every_road_refused(dir, path,
                       {[](const std::string &f) {
                            fs::remove(f);
                            fs::create_directory(f);
                        },
                        nothing, nothing, "is not a plain file."});
}

TEST(UnopenedTables, ALinkToNothingAtItsName)
{
    TmpDir dir;
    const std::string path = make_db(dir.path);
    every_road_refused(
        dir, path,
        {[&](const std::string &f) {
             fs::remove(f);
             fs::create_symlink(dir / "gone/db.origin", f);
         },
         nothing, nothing,
         "is a symbolic link to " + dir / "gone/db.origin" + ", which can't be opened\n\tNo such file or directory"});
}

TEST(UnopenedTables, NoDescriptorLeft)
{
    TmpDir dir;
    const std::string path = make_db(dir.path);
    every_road_refused(dir, path, {[](const std::string &) {}, nothing, use_up_descriptors, "Too many open files"});
}

// Past the descriptors a process may hold, each table that has a file counts its rows or says
// why it can't; none of them answers as an empty table.
TEST(UnopenedTables, TablesPastTheDescriptorLimitAreNoEmptyTables)
{
    TmpDir dir;
    const std::string path = make_db(dir.path);
    Dbptr db = open_db(path);
    Tbl *names = nullptr;
    ASSERT_EQ(dbquery(db, dbSCHEMA_TABLES, &names), 0);
    std::vector<std::string> tables;
    for (int i = 0; i < maxtbl(names); ++i)
        tables.emplace_back(static_cast<const char *>(gettbl(names, i)));
    dbclose(db);
    ASSERT_GT(tables.size(), 12u);
    for (const std::string &t : tables)
        if (!fs::exists(path + "." + t))
            write_file(path + "." + t, "");
    const auto [status, log] = child_says([&](int fd) {
        // Room for a few of the tables beside what is open now.
        rlim_t open_now = 0;
        for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
            (void)e;
            ++open_now;
        }
        const struct rlimit rl = {open_now + 6, open_now + 6};
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
            return 90;
        Dbptr d;
        if (dbopen(path.c_str(), "r", &d) != 0)
            return 91;
        int counted = 0, refused = 0;
        std::string said;
        for (const std::string &t : tables) {
            int n = -1;
            if (dbquery(table(d, t.c_str()), dbRECORD_COUNT, &n) >= 0) {
                ++counted;
                continue;
            }
            ++refused;
            const std::string why = full_log();
            if (why.find(path + "." + t) == std::string::npos || why.find("Too many open files") == std::string::npos)
                said += t + ": " + why;
        }
        said += "counted " + std::to_string(counted) + ", refused " + std::to_string(refused);
        if (write(fd, said.data(), said.size()) != static_cast<ssize_t>(said.size()))
            return 94;
        return counted > 0 && refused > 0 && said.find(':') == std::string::npos ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << log;
}

// The file is tried again at each use: the same open database reads the rows once they are in
// reach, and refuses them again when they are not.
TEST(UnopenedTables, TheFileIsTriedAgainAtEachUse)
{
    TmpDir dir;
    const std::string path = make_db(dir.path), file = path + ".origin";
    const std::string origin = read_file(file);
    fs::remove(file);
    fs::create_directory(file);
    Dbptr db = open_db(path);
    const Dbptr o = table(db, "origin");
    int n = -1;
    EXPECT_EQ(dbquery(o, dbRECORD_COUNT, &n), dbINVALID);
    EXPECT_EQ(full_log(), file + " is not a plain file.\n");
    // A command that meets the table many times says why once.
    EXPECT_TRUE(failed(dbsubset(o, "orid > 0", nullptr)));
    EXPECT_EQ(dbquery(o, dbRECORD_COUNT, &n), dbINVALID);
    EXPECT_EQ(full_log(), file + " is not a plain file.\n");
    // Names and paths are still told.
    EXPECT_EQ(text_of(o, dbTABLE_FILENAME), file);
    full_log();
    fs::remove(file);
    write_file(file, origin);
    EXPECT_EQ(dbquery(o, dbRECORD_COUNT, &n), kOrigins);
    int orid = 0;
    EXPECT_EQ(dbgetv(at(o, 11), nullptr, "orid", &orid, nullptr), 0);
    EXPECT_EQ(orid, 12);
    EXPECT_EQ(full_log(), "");
    dbclose(db);
}

// A directory of the search path that can't be looked into may hold the table's file: the
// search ends there, and the table is refused with that place and the reason, while the tables
// found before it read.
TEST(UnopenedTables, APlaceOfTheSearchPathThatCantBeLookedInto)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    TmpDir dir;
    const std::string path = make_db(dir.path);
    const std::string hidden = dir / "hidden";
    fs::create_directory(hidden);
    fs::rename(path + ".origin", hidden + "/db.origin");
    ASSERT_TRUE(file_rights::give_away(hidden, 0700));
    write_file(path, "css3.0\nhidden\n");
    const auto [status, log] = child_says([&](int fd) {
        if (!as_another_user())
            return 90;
        Dbptr db;
        if (dbopen(path.c_str(), "r", &db) != 0)
            return 91;
        int n = -1;
        const bool assoc = dbquery(table(db, "assoc"), dbRECORD_COUNT, &n) == 3;
        const bool refused = dbquery(table(db, "origin"), dbRECORD_COUNT, &n) < 0;
        const std::string said = full_log();
        if (write(fd, said.data(), said.size()) != static_cast<ssize_t>(said.size()))
            return 94;
        return assoc && refused ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(log, "Can't stat table " + hidden + "/db.origin\n\tPermission denied\n");
}

// Only a table without a file is an empty table: every road reads it as one, and says nothing.
TEST(UnopenedTables, ATableWithoutAFileIsEmptyQuietly)
{
    TmpDir dir;
    const std::string path = make_db(dir.path);
    Dbptr db = open_db(path, "r");
    const Dbptr remark = table(db, "remark"), origin = table(db, "origin");
    int n = -1;
    EXPECT_EQ(dbquery(remark, dbRECORD_COUNT, &n), 0);
    Dbptr v = dbsubset(remark, "commid > 0", nullptr);
    EXPECT_EQ(dbquery(v, dbRECORD_COUNT, &n), 0);
    Tbl *k = key_list({"commid"});
    v = dbsort(remark, k, 0, nullptr);
    freetbl(k, nullptr);
    EXPECT_EQ(dbquery(v, dbRECORD_COUNT, &n), 0);
    EXPECT_EQ(dblookup(remark, nullptr, nullptr, "commid", "1").record, dbINVALID);
    EXPECT_EQ(matches(at(origin, 0), table(db, "event")), 0);
    EXPECT_EQ(full_log(), "");
    dbclose(db);
}

// A descriptor file that is there but can't be read would give another schema and other places
// of the tables: the open fails, with the file and the reason.
TEST(UnopenedTables, ADescriptorOutOfReachFailsTheOpen)
{
    TmpDir dir;
    const std::string path = make_db(dir.path);
    write_file(path, "css3.0\n\n");
    const auto run = [&](const std::function<bool()> &before) {
        return child_says([&](int fd) {
            if (!before())
                return 90;
            Dbptr db;
            const int rc = dbopen(path.c_str(), "r", &db);
            const std::string said = full_log();
            if (write(fd, said.data(), said.size()) != static_cast<ssize_t>(said.size()))
                return 94;
            return rc == dbINVALID && db.database == dbINVALID ? 0 : 1;
        });
    };
    {
        SCOPED_TRACE("no descriptor left");
        const auto [status, log] = run(use_up_descriptors);
        EXPECT_EQ(status, 0) << log;
        EXPECT_EQ(log, "Can't read database description file " + path + "\n\tToo many open files\n");
    }
    if (geteuid() == 0) {
        SCOPED_TRACE("as another user");
        ASSERT_TRUE(file_rights::give_away(path, 0600));
        const auto [status, log] = run(as_another_user);
        EXPECT_EQ(status, 0) << log;
        EXPECT_EQ(log, "Can't read database description file " + path + "\n\tPermission denied\n");
    }
}

namespace {

// Where a database may lie: a file system mounted at mnt (in this process's own mount
// namespace), or a table file reached through a symbolic link. 0 once it is there; 77 when it
// can't be had here; stop undoes it.
struct Place {
    const char *name;
    std::function<int(const std::string &dir, const std::string &mnt, pid_t &daemon)> make;
    long type = 0; // the file system's magic number (statfs); 0: whatever it is
};

int mount_at(const char *source, const std::string &mnt, const char *type, const char *options)
{
    return mount(source, mnt.c_str(), type, 0, options) == 0 ? 0 : 77;
}

std::vector<Place> places()
{
    return {
        {"this machine's temporary directory", [](const std::string &, const std::string &, pid_t &) { return 0; }},
        {"tmpfs",
         [](const std::string &, const std::string &m, pid_t &) { return mount_at("tmpfs", m, "tmpfs", "mode=0777"); },
         0x01021994},
        {"ramfs",
         [](const std::string &, const std::string &m, pid_t &) { return mount_at("none", m, "ramfs", nullptr); },
         0x858458f6},
        {"overlay",
         [](const std::string &d, const std::string &m, pid_t &) {
             // Its upper layer on a tmpfs: the temporary directory may be an overlay itself.
             const std::string layers = d + "/layers";
             fs::create_directory(layers);
             if (mount_at("tmpfs", layers, "tmpfs", "mode=0777") != 0)
                 return 77;
             for (const char *l : {"lower", "upper", "work"})
                 fs::create_directory(layers + "/" + l);
             const std::string o =
                 "lowerdir=" + layers + "/lower,upperdir=" + layers + "/upper,workdir=" + layers + "/work";
             return mount_at("overlay", m, "overlay", o.c_str());
         },
         0x794c7630},
        {"FUSE (bindfs)",
         [](const std::string &d, const std::string &m, pid_t &daemon) {
             const std::string source = d + "/source";
             fs::create_directory(source);
             struct stat before;
             if (stat(m.c_str(), &before) != 0)
                 return 77;
             daemon = fork();
             if (daemon == 0) {
                 const int null = open("/dev/null", O_RDWR);
                 dup2(null, 1);
                 dup2(null, 2);
                 execlp("bindfs", "bindfs", "-f", "-o", "allow_other", source.c_str(), m.c_str(),
                        static_cast<char *>(nullptr));
                 _exit(77);
             }
             // Mounted once the directory is another file system's.
             for (int i = 0; i < 500; ++i) {
                 struct stat now;
                 if (stat(m.c_str(), &now) == 0 && now.st_dev != before.st_dev)
                     return 0;
                 int status;
                 if (waitpid(daemon, &status, WNOHANG) == daemon) {
                     daemon = -1;
                     return 77;
                 }
                 usleep(10000);
             }
             return 77;
         },
         0x65735546},
    };
}

// The roads a place is tried on: a count, a subset, matches both ways, a row's read, an append.
std::vector<Road> some_roads(const std::string &out)
{
    std::vector<Road> some;
    for (Road &r : roads(out))
        for (const char *name : {"a count, read only", "a subset", "the matches of another table's row",
                                 "the matches of its row", "a row's read", "a checked append (dbaddv)"})
            if (std::string(r.name) == name)
                some.push_back(r);
    return some;
}

} // namespace

// Wherever the database lies (tmpfs, ramfs, an overlay, FUSE, a table reached through a
// symbolic link), a table file out of reach is refused with its name and the reason.
TEST(UnopenedTables, WhereverTheDatabaseLies)
{
    const bool root = geteuid() == 0;
    std::vector<OutOfReach> failures = {{[](const std::string &f) {
                                             fs::remove(f);
                                             fs::create_directory(f);
                                         },
                                         nothing, nothing, "is not a plain file."}};
    if (root)
        failures.push_back({[](const std::string &f) { file_rights::give_away(f, 0600); }, as_another_user, nothing,
                            "Permission denied"});
    for (const Place &place : places()) {
        SCOPED_TRACE(place.name);
        TmpDir dir;
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
        const std::string mnt = dir / "mnt", report = dir / "report";
        fs::create_directory(mnt);
        const int rc = vorn_test::in_child([&] {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return 77;
            pid_t daemon = -1;
            int made = place.make(dir.path, mnt, daemon);
            struct statfs fs_of;
            if (made == 0 && place.type != 0 &&
                (statfs(mnt.c_str(), &fs_of) != 0 || static_cast<long>(fs_of.f_type) != place.type))
                made = 3;
            if (made == 0) {
                chmod(mnt.c_str(), 0777);
                std::string wrong;
                for (const OutOfReach &how : failures) {
                    const std::string db = mnt + "/db" + std::to_string(&how - failures.data());
                    fs::create_directory(db);
                    wrong += refusals_of(db, make_db(db), how, some_roads(db + "/out/db"));
                }
                write_file(report, wrong);
            }
            umount2(mnt.c_str(), MNT_DETACH);
            if (daemon > 0) {
                kill(daemon, SIGTERM);
                waitpid(daemon, nullptr, 0);
            }
            return made;
        });
        if (rc == 77) {
            std::printf("skipped %s: it can't be mounted here\n", place.name);
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(read_file(report), "");
    }
    // A table file that is a symbolic link to a file out of reach.
    TmpDir dir;
    const std::string path = make_db(dir.path), elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    ASSERT_EQ(chmod(elsewhere.c_str(), 0777), 0);
    for (const OutOfReach &how : failures) {
        const OutOfReach linked = {[&](const std::string &f) {
                                       const std::string target = elsewhere + "/origin";
                                       fs::remove_all(target);
                                       fs::rename(f, target);
                                       fs::create_symlink(target, f);
                                       how.make(target);
                                   },
                                   how.before_open, how.after_open, how.reason};
        EXPECT_EQ(refusals_of(dir.path, path, linked, some_roads(dir / "out/db")), "");
    }
}
