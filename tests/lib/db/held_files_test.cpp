// What a user does to the files of a table that programs hold open. Table files moved to another
// directory (with their dot files or without them, or the directory renamed) keep one count of
// edits: two programs that reach the file by its old and its new name each see the other's
// writes in place through their kept indexes, and a row number held across the move is refused
// once the other program packed the table, however many moves each counted. A table file replaced under its name (mv of another
// file onto it) or removed refuses every write of a program that holds the old one, saying what
// to do, and the file now at the name is left as it is. A database in an overlay's lower layer
// (a container image) that another program's first write copies up is followed by a program
// that read it through the overlay before: its subsets, counts and kept matches answer with the
// rows as they are, and the table is never called damaged. Each on the file systems a user keeps
// databases on: the test's own (ext4 here), tmpfs, ramfs, an overlay and FUSE (bindfs) where
// they can be mounted, and one without extended attributes (no_xattrs.c).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bin/no_xattrs.hpp"
#include "bin/row_moves.hpp"

using namespace row_moves;
namespace fs = std::filesystem;

namespace {

constexpr int kRows = 20;
const char kReplacedWord[] = "the table file was replaced or removed: open it again";

// Another program that holds tables open between the test's words: body(step) runs in a child
// process for each step the test asks, and gives the answer.
class Peer {
public:
    template <class Body> explicit Peer(Body body)
    {
        if (pipe2(ask_, O_CLOEXEC) != 0 || pipe2(answer_, O_CLOEXEC) != 0)
            std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(ask_[1]);
            close(answer_[0]);
            for (int step; read(ask_[0], &step, sizeof step) == static_cast<ssize_t>(sizeof step);) {
                const int a = body(step);
                if (write(answer_[1], &a, sizeof a) != static_cast<ssize_t>(sizeof a))
                    _exit(99);
            }
            _exit(0);
        }
        close(ask_[0]);
        close(answer_[1]);
    }
    ~Peer()
    {
        close(ask_[1]);
        close(answer_[0]);
        waitpid(pid_, nullptr, 0);
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    // The answer to step; kLost when the program is gone.
    static constexpr int kLost = -1000;
    int ask(int step)
    {
        int a = kLost;
        if (write(ask_[1], &step, sizeof step) != static_cast<ssize_t>(sizeof step) ||
            read(answer_[0], &a, sizeof a) != static_cast<ssize_t>(sizeof a))
            return kLost;
        return a;
    }

private:
    int ask_[2] = {-1, -1}, answer_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// The file systems of the cases: the test directory's own, and a tmpfs, a ramfs, an overlay and
// a FUSE mount by bindfs (of directories of the test's own) mounted in a mount namespace of a
// child's own.
enum class Place { own, tmpfs, ramfs, overlay, bindfs };
const char *name_of(Place p)
{
    switch (p) {
    case Place::own:
        return "the test's directory";
    case Place::tmpfs:
        return "tmpfs";
    case Place::ramfs:
        return "ramfs";
    case Place::overlay:
        return "overlay";
    default:
        return "FUSE (bindfs)";
    }
}

// Mounts place p at mnt, below dir (in this process's own mount namespace): false when it can't.
// bindfs runs as *fuse, a child that ends with this process.
bool mounted(Place p, const std::string &dir, const std::string &mnt, pid_t *fuse)
{
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    if (p == Place::tmpfs || p == Place::ramfs)
        return mount("none", mnt.c_str(), p == Place::tmpfs ? "tmpfs" : "ramfs", 0, nullptr) == 0;
    if (p == Place::overlay) {
        for (const char *d : {"/lower", "/upper", "/work"})
            fs::create_directory(dir + d);
        const std::string options = "lowerdir=" + dir + "/lower,upperdir=" + dir + "/upper,workdir=" + dir + "/work";
        return mount("overlay", mnt.c_str(), "overlay", 0, options.c_str()) == 0;
    }
    const std::string under = dir + "/under";
    fs::create_directory(under);
    *fuse = fork();
    if (*fuse == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("bindfs", "bindfs", "-f", under.c_str(), mnt.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // Mounted once the directory is FUSE's, or never when bindfs ended.
    for (;;) {
        struct statfs sf;
        if (statfs(mnt.c_str(), &sf) == 0 && static_cast<unsigned long>(sf.f_type) == 0x65735546UL)
            return true;
        if (waitpid(*fuse, nullptr, WNOHANG) == *fuse) {
            *fuse = -1;
            return false;
        }
        usleep(1000);
    }
}

// body(dir) on each place, on the test's directory through both places of the counts; what each
// says went wrong, with the place's name. A place that can't be mounted here is passed over with
// a word.
std::string on_each_place(const std::function<std::string(const std::string &)> &body)
{
    std::string said;
    for (const Place p : {Place::own, Place::tmpfs, Place::ramfs, Place::overlay, Place::bindfs}) {
        // Without attributes (the shim) the mounts add nothing: every place keeps none.
        if (p != Place::own && no_xattrs::inner_run())
            continue;
        TmpDir dir;
        const std::string report = dir / "report", mnt = dir / "mnt";
        fs::create_directory(mnt);
        const int rc = in_child([&] {
            pid_t fuse = -1;
            if (p != Place::own && !mounted(p, dir.path, mnt, &fuse))
                return 77;
            write_file(report, body(mnt));
            if (fuse > 0) {
                umount2(mnt.c_str(), MNT_DETACH);
                waitpid(fuse, nullptr, 0);
            }
            return 0;
        });
        if (rc == 77) {
            std::printf("(%s can't be mounted here: it needs root%s)\n", name_of(p), p == Place::bindfs ? " and bindfs" : "");
            continue;
        }
        if (rc != 0)
            said += std::string(name_of(p)) + ": the case ended with " + std::to_string(rc) + "\n";
        else if (const std::string wrong = read_file(report); !wrong.empty())
            said += std::string(name_of(p)) + ": " + wrong;
    }
    return said;
}

// The one origin row of db whose orid is orid, through a dbmatches of the scratch record kept in
// hook: its number, -1 for none, -2 for more than one or a failure.
int match_of(Dbptr db, Hook **hook, int orid)
{
    Dbptr s = table(db, "origin");
    s.record = dbSCRATCH;
    if (dbputv(s, nullptr, "orid", orid, static_cast<char *>(nullptr)) != 0)
        return -2;
    std::vector<int> rows;
    const int n = matches_by_orid(s, table(db, "origin"), hook, rows);
    return n == 0 ? -1 : n == 1 && rows.size() == 1 ? rows.front() : -2;
}

// Sets the orid of row r of db's origin table in place: 0, or dbINVALID.
int set_orid(Dbptr db, int r, int orid)
{
    return dbputv(row(db, "origin", r), nullptr, "orid", orid, static_cast<char *>(nullptr));
}

// ---- table files moved while programs hold them ----

enum class Move { without_dot_files, with_dot_files, directory };

const char *name_of(Move m)
{
    return m == Move::without_dot_files ? "table files moved without their dot files"
           : m == Move::with_dot_files  ? "table files moved with their dot files"
                                        : "the directory renamed";
}

// Moves the files of the database d1/db to d2 as the user does by move.
void move_files(const std::string &d1, const std::string &d2, Move move)
{
    if (move == Move::directory) {
        fs::rename(d1, d2);
        return;
    }
    fs::create_directories(d2);
    for (const auto &e : fs::directory_iterator(d1)) {
        const std::string name = e.path().filename();
        if (name[0] != '.' || move == Move::with_dot_files)
            fs::rename(e.path(), d2 + "/" + name);
    }
}

// Program A holds root/d1/db and has written in place; the user moves its files; program B opens
// the database where they are now. In turn each writes a row's orid in place, and both look the
// new and the old orid up through their kept dbmatches hooks: what they answered wrong.
std::string turns_after_a_move(const std::string &root, Move move)
{
    const std::string d1 = root + "/d1", d2 = root + "/d2";
    fs::create_directories(d1);
    write_file(d1 + "/db.origin", joined(origin_rows(kRows)));
    Dbptr a;
    if (dbopen((d1 + "/db").c_str(), "r+", &a) != 0)
        return "can't open " + d1 + "/db\n";
    Hook *hook = nullptr;
    // A's count of edits is in place (and mapped, where it is a word of memory) before the move.
    if (set_orid(a, 0, 1) != 0 || match_of(a, &hook, 1) != 0)
        return "A's first write or match failed: " + log_text() + "\n";
    move_files(d1, d2, move);
    Peer b([&](int step) {
        static Dbptr db;
        static Hook *kept = nullptr;
        if (step == 0)
            return open_own(d2 + "/db", "r+", &db) == 0 ? match_of(db, &kept, 1) : -3;
        // 1000 + i: write row i + 1's orid as 100 + i; 2000 + orid: the match of orid.
        if (step >= 2000)
            return match_of(db, &kept, step - 2000);
        return set_orid(db, step - 999, step - 900) == 0 ? 0 : -3;
    });
    if (b.ask(0) != 0)
        return "B could not open the moved database\n";
    std::string wrong;
    int stale = 0, asked = 0;
    for (int i = 0; i < 8; ++i) {
        const int r = i + 1, was = r + 1, now = 100 + i;
        const bool by_b = i % 2 == 0;
        const int wrote = by_b ? b.ask(1000 + i) : set_orid(a, r, now);
        if (wrote != 0)
            return wrong + "the write of turn " + std::to_string(i) + " failed: " + log_text() + "\n";
        for (const bool ask_b : {false, true}) {
            const int found_now = ask_b ? b.ask(2000 + now) : match_of(a, &hook, now);
            const int found_was = ask_b ? b.ask(2000 + was) : match_of(a, &hook, was);
            asked += 2;
            stale += (found_now != r) + (found_was != -1);
            if (found_now != r || found_was != -1)
                wrong += std::string("turn ") + std::to_string(i) + " (" + (by_b ? "B" : "A") + " wrote): " +
                         (ask_b ? "B" : "A") + " found orid " + std::to_string(now) + " at " +
                         std::to_string(found_now) + ", orid " + std::to_string(was) + " at " +
                         std::to_string(found_was) + "\n";
        }
    }
    free_hook(&hook);
    dbclose(a);
    return stale == 0 ? "" : std::to_string(stale) + " of " + std::to_string(asked) + " answers stale:\n" + wrong;
}

TEST(HeldFiles, TableFilesMovedUnderProgramsKeepOneCountOfEdits)
{
    no_xattrs::for_each_store([](no_xattrs::Store) {
        for (const Move m : {Move::without_dot_files, Move::with_dot_files, Move::directory}) {
            SCOPED_TRACE(name_of(m));
            EXPECT_EQ(on_each_place([m](const std::string &root) { return turns_after_a_move(root, m); }), "");
        }
    });
}

// Program A packs root/d1/db's origin table (its own move: its row numbers stay good) and holds a
// row number; the user moves the files; program B packs the table where they are now, as many
// times. A's write by the number it held is refused, and no row says it. What went wrong.
std::string write_after_packs_on_both_sides(const std::string &root, Move move)
{
    const std::string d1 = root + "/d1", d2 = root + "/d2";
    write_file(d1 + "/db.origin", joined(origin_rows(kRows)));
    Dbptr a;
    if (dbopen((d1 + "/db").c_str(), "r+", &a) != 0 || dbmark(row(a, "origin", 0)) != 0 ||
        packrows(table(a, "origin")) != 0)
        return "A's pack failed: " + log_text() + "\n";
    const Dbptr held = row(a, "origin", 10);
    if (dbputv(held, nullptr, "auth", "BEFORE", static_cast<char *>(nullptr)) != 0)
        return "A's write after its own pack failed: " + log_text() + "\n";
    move_files(d1, d2, move);
    if (mark_and_pack_in_child(d2 + "/db", 0, 0) != 0)
        return "B's pack failed\n";
    elog_clear();
    const int rc = dbputv(held, nullptr, "auth", "STALE", static_cast<char *>(nullptr));
    const std::string said = log_text();
    dbclose(a);
    std::string wrong;
    if (rc == 0)
        wrong += "A's write by the row number it held went in\n";
    else if (said.find("were moved by another program") == std::string::npos)
        wrong += "A's write was refused without the word: " + said;
    Dbptr d;
    if (dbopen((d2 + "/db").c_str(), "r", &d) != 0)
        return wrong + "can't open the moved database\n";
    for (Dbptr r = row(d, "origin", 0); r.record < int_of(table(d, "origin"), dbRECORD_COUNT); ++r.record)
        if (get_string(r, "auth") == "STALE")
            wrong += "row " + std::to_string(r.record) + " says STALE\n";
    dbclose(d);
    return wrong;
}

TEST(HeldFiles, RowNumbersHeldAcrossAMoveOfTheFilesAreStaleAfterAnotherProgramsPack)
{
    no_xattrs::for_each_store([](no_xattrs::Store) {
        for (const Move m : {Move::without_dot_files, Move::with_dot_files, Move::directory}) {
            SCOPED_TRACE(name_of(m));
            EXPECT_EQ(on_each_place([m](const std::string &root) { return write_after_packs_on_both_sides(root, m); }),
                      "");
        }
    });
}

// ---- a table file replaced or removed under a program that holds it ----

enum class Undo { replaced, removed };

struct Road {
    const char *name;
    std::function<int(Dbptr)> write;
};

// The roads that write a table; each on database db whose origin table has kRows rows, row 2
// marked before the file went.
const std::vector<Road> &writing_roads()
{
    static const std::vector<Road> roads = {
        {"dbputv in place", [](Dbptr db) { return set_orid(db, 3, 777); }},
        {"dbaddv", [](Dbptr db) { return addv(db, "origin", "orid", 777, "time", 1.0e9, "lat", 1.0, "lon", 2.0,
                                    "depth", 3.0); }},
        {"dbaddnull", [](Dbptr db) { return dbaddnull(table(db, "origin")); }},
        {"dbmark", [](Dbptr db) { return dbmark(row(db, "origin", 3)); }},
        {"packrows", [](Dbptr db) { return packrows(table(db, "origin")); }},
        {"dbdelete", [](Dbptr db) { return dbdelete(row(db, "origin", 3)); }},
        {"a batch of appends",
         [](Dbptr db) {
             const Dbptr t = table(db, "origin");
             if (dbappend_begin(t) != 0)
                 return dbINVALID;
             const int rc = dbaddnull(t);
             dbappend_end(t);
             return rc;
         }},
    };
    return roads;
}

// Program A holds root/db (it has read and written the origin table); the user puts another file
// in place of the table file, or removes it; A writes by road. What went wrong.
std::string write_after_the_file_went(const std::string &root, Undo undo, const Road &road)
{
    const std::string db = root + "/db", file = db + ".origin";
    write_file(file, joined(origin_rows(kRows)));
    Dbptr a;
    if (dbopen(db.c_str(), "r+", &a) != 0)
        return "can't open " + db + "\n";
    if (set_orid(a, 1, 1) != 0 || dbmark(row(a, "origin", 2)) != 0)
        return "the writes before failed: " + log_text() + "\n";
    const std::string replacement = joined(origin_rows(kRows, 501));
    if (undo == Undo::replaced) {
        write_file(root + "/new", replacement);
        fs::rename(root + "/new", file);
    } else {
        fs::remove(file);
    }
    elog_clear();
    const int rc = road.write(a);
    const std::string said = log_text();
    std::string wrong;
    if (rc >= 0)
        wrong += "the write went in (" + std::to_string(rc) + ")\n";
    else if (said.find(kReplacedWord) == std::string::npos)
        wrong += "refused without the word: " + said;
    if (undo == Undo::replaced ? read_file(file) != replacement : fs::exists(fs::symlink_status(file)))
        wrong += "the file now at the name was changed\n";
    dbclose(a);
    // Opened again, the file now at the name is written.
    if (undo == Undo::replaced) {
        if (dbopen(db.c_str(), "r+", &a) != 0 || set_orid(a, 3, 888) != 0)
            wrong += "the file put in place can't be written when opened again: " + log_text();
        dbclose(a);
    }
    return wrong;
}

TEST(HeldFiles, WritesIntoATableFileReplacedOrRemovedAreRefused)
{
    no_xattrs::for_each_store([](no_xattrs::Store) {
        for (const Undo undo : {Undo::replaced, Undo::removed})
            for (const Road &road : writing_roads()) {
                SCOPED_TRACE(std::string(road.name) + (undo == Undo::replaced ? ", the file replaced" : ", the file removed"));
                EXPECT_EQ(on_each_place([&](const std::string &root) { return write_after_the_file_went(root, undo, road); }),
                          "");
            }
    });
}

// A table file renamed under a program (within its directory) is still the table it holds: its
// writes go on, into the file under its new name.
TEST(HeldFiles, ATableFileRenamedIsWrittenStill)
{
    TmpDir dir;
    const std::string db = dir / "db";
    write_file(db + ".origin", joined(origin_rows(kRows)));
    Dbptr a = open_db(db);
    ASSERT_EQ(set_orid(a, 1, 1), 0) << log_text();
    fs::rename(db + ".origin", dir / "kept.origin");
    EXPECT_EQ(set_orid(a, 3, 777), 0) << log_text();
    EXPECT_EQ(dbaddnull(table(a, "origin")), kRows) << log_text();
    dbclose(a);
    Dbptr k = open_db(dir / "kept", "r");
    EXPECT_EQ(int_of(table(k, "origin"), dbRECORD_COUNT), kRows + 1);
    int orid = 0;
    dbgetv(row(k, "origin", 3), nullptr, "orid", &orid, static_cast<char *>(nullptr));
    EXPECT_EQ(orid, 777);
    dbclose(k);
}

// ---- a database in an overlay's lower layer ----

// The rows of origin whose nass is 1, as a subset of db gives them: their count, or -1.
int flagged(Dbptr db)
{
    const Dbptr v = dbsubset(table(db, "origin"), "nass == 1", nullptr);
    if (db_failed(v))
        return -1;
    const int n = int_of(v, dbRECORD_COUNT);
    dbfree(v);
    return n;
}

// Another program's writes through the overlay at db: body(db) in a child that opens it "r+".
template <class Body> int writer(const std::string &db, Body body)
{
    return in_child([&] {
        Dbptr w;
        if (open_own(db, "r+", &w) != 0)
            return 2;
        const int rc = body(w);
        dbclose(w);
        return rc == 0 ? 0 : 3;
    });
}

// A database of kRows origin rows (one with nass 1) in an overlay's lower layer below root
// (with the dot files its writes left, when dot_files is set), read by this program through the
// overlay while another program writes it there: in place, an append, a pack. What went wrong.
// Without overlay, the same in the lower directory itself: what any reader sees.
std::string read_beside_copy_up(const std::string &root, bool dot_files, bool overlay)
{
    const std::string lower = root + "/lower", upper = root + "/upper", work = root + "/work", merged = root + "/merged";
    for (const std::string &d : {lower, upper, work, merged})
        fs::create_directories(d);
    std::vector<std::string> rows = origin_rows(kRows);
    write_file(lower + "/db.origin", joined(rows));
    {
        Dbptr l = open_db(lower + "/db");
        if (dbputv(row(l, "origin", 0), nullptr, "nass", 1, static_cast<char *>(nullptr)) != 0)
            return "the lower layer's write failed\n";
        dbclose(l);
    }
    if (!dot_files)
        for (const auto &e : fs::directory_iterator(lower))
            if (e.path().filename().string()[0] == '.')
                fs::remove(e.path());
    const std::string options = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
    if (overlay && mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0)
        return "77";
    const std::string db = (overlay ? merged : lower) + "/db";
    std::string wrong;
    Dbptr r;
    if (dbopen(db.c_str(), "r", &r) != 0)
        return "can't open " + db + " through the overlay\n";
    Hook *hook = nullptr;
    if (flagged(r) != 1 || match_of(r, &hook, 5) != 4)
        wrong += "the first reads are wrong\n";
    auto expect = [&](const char *after, int subset, int rows_now, int orid, int at) {
        elog_clear();
        const int n = flagged(r), count = int_of(table(r, "origin"), dbRECORD_COUNT), found = match_of(r, &hook, orid);
        const std::string said = log_text();
        if (n != subset || count != rows_now || found != at)
            wrong += std::string("after ") + after + ": " + std::to_string(n) + " rows flagged (" +
                     std::to_string(subset) + "), " + std::to_string(count) + " rows (" + std::to_string(rows_now) +
                     "), orid " + std::to_string(orid) + " at " + std::to_string(found) + " (" + std::to_string(at) +
                     ")\n";
        if (said.find("damage") != std::string::npos || said.find("not terminated") != std::string::npos)
            wrong += std::string("after ") + after + " the table is called damaged: " + said;
    };
    // The first write copies the file up.
    if (writer(db, [](Dbptr w) {
            return dbputv(row(w, "origin", 5), nullptr, "nass", 1, "orid", 600, static_cast<char *>(nullptr));
        }) != 0)
        return wrong + "the write in place through the overlay failed\n";
    expect("a write in place", 2, kRows, 600, 5);
    if (writer(db, [](Dbptr w) { return addv(w, "origin", "orid", 700, "nass", 1, "time", 1.0e9, "lat", 1.0, "lon", 2.0,
                                   "depth", 3.0) < 0; }) != 0)
        return wrong + "the append through the overlay failed\n";
    expect("an append", 3, kRows + 1, 700, kRows);
    if (writer(db, [](Dbptr w) { return dbmark(row(w, "origin", 0)) != 0 || packrows(table(w, "origin")) != 0; }) != 0)
        return wrong + "the pack through the overlay failed\n";
    // Once this program has looked (a count of the rows), the row numbers it held before the pack
    // are refused, and a subset made now has today's rows.
    elog_clear();
    if (int_of(table(r, "origin"), dbRECORD_COUNT) != kRows)
        wrong += "after the pack the table has " + std::to_string(int_of(table(r, "origin"), dbRECORD_COUNT)) + " rows\n";
    int orid = 0;
    if (dbgetv(row(r, "origin", 3), nullptr, "orid", &orid, static_cast<char *>(nullptr)) == 0)
        wrong += "a row number held before the pack read orid " + std::to_string(orid) + "\n";
    if (flagged(r) != 2)
        wrong += "the subset after the pack has " + std::to_string(flagged(r)) + " rows\n";
    free_hook(&hook);
    dbclose(r);
    if (overlay)
        umount(merged.c_str());
    return wrong;
}

TEST(HeldFiles, AReaderThroughAnOverlayFollowsTheCopyUp)
{
    for (const bool dot_files : {false, true}) {
        SCOPED_TRACE(dot_files ? "the lower layer with the dot files" : "the lower layer without dot files");
        {
            SCOPED_TRACE("the lower directory itself");
            TmpDir dir;
            EXPECT_EQ(read_beside_copy_up(dir.path, dot_files, false), "");
        }
        TmpDir dir;
        const std::string report = dir / "report";
        const int rc = in_child([&] {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return 77;
            const std::string wrong = read_beside_copy_up(dir.path, dot_files, true);
            if (wrong == "77")
                return 77;
            write_file(report, wrong);
            return 0;
        });
        if (rc == 77)
            GTEST_SKIP() << "no overlay can be mounted here (it needs root)";
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(read_file(report), "");
    }
}

} // namespace
