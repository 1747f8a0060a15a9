// Where a table's counts of moves and edits live, and who sees them. A count raised where the
// engine before the shared count of edits raised it (the attributes; where the file system keeps
// none, the side files beside the name) is seen by a kept index and by a row number it made
// stale, and a row move of this engine raises it there too; a name added to a table file while a
// program writes it through the other is seen at that program's next write; a forked child's
// looks take nothing the kernel tells its parent; a user who may not write the side file of edits
// counts in the attribute (or, without attributes, is refused); on another machine's file
// system (as the fs_faults shim makes a directory seem) the count of edits is never shared
// memory: it is the attribute, or the side file read afresh and synced before the lock goes.
// Without attributes, side files a user removes or empties (before the program looked, or again
// after another's move) are taken as a move, and a read that finds no count of edits waits for
// the writer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bin/no_xattrs.hpp"
#include "bin/row_moves.hpp"
#include "row_door.hpp"

using namespace row_moves;
namespace fs = std::filesystem;

namespace {

constexpr int kRows = 40;

// Where the engine before the shared count of edits kept a table's counts, and how it raised
// them: the attributes, or the side files beside the table's name (8 bytes, least significant
// first).
class EarlierPlaces {
public:
    EarlierPlaces(std::string file, bool attributes) : file_(std::move(file)), attributes_(attributes) {}
    // Raises the count of name ("edits", "moves") by one.
    bool raise(int fd, const char *name) const
    {
        const std::string attribute = std::string("user.vorn.") + name;
        uint64_t v = 0;
        if (attributes_) {
            if (fgetxattr(fd, attribute.c_str(), &v, sizeof v) != sizeof v)
                v = 0;
            ++v;
            return fsetxattr(fd, attribute.c_str(), &v, sizeof v, 0) == 0;
        }
        const std::string side = no_xattrs::side_file_of(file_, ("-" + std::string(name)).c_str());
        const int s = open(side.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        unsigned char b[8] = {};
        if (s < 0)
            return false;
        if (pread(s, b, sizeof b, 0) == sizeof b)
            for (size_t i = sizeof b; i-- > 0;)
                v = v << 8 | b[i];
        ++v;
        for (size_t i = 0; i < sizeof b; ++i)
            b[i] = static_cast<unsigned char>(v >> (8 * i));
        const bool ok = pwrite(s, b, sizeof b, 0) == sizeof b;
        close(s);
        return ok;
    }
    // The count of name as it stands there (-1: none).
    long long count(const char *name) const
    {
        if (attributes_) {
            uint64_t v = 0;
            const std::string attribute = std::string("user.vorn.") + name;
            return getxattr(file_.c_str(), attribute.c_str(), &v, sizeof v) == sizeof v ? static_cast<long long>(v)
                                                                                         : -1;
        }
        return name == std::string("moves") ? no_xattrs::side_count(file_)
                                             : no_xattrs::side_count(file_, "-edits");
    }
    // As such a program writes bytes at offset under the table lock: the count of edits odd
    // before, even after; a move (the file rewritten) raises the count of moves inside that.
    bool write(size_t offset, const std::string &bytes, bool move) const
    {
        const int fd = open(file_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || !vorn::db::lock_table_file(fd, file_.c_str(), true))
            return false;
        bool ok = raise(fd, "edits") && (!move || raise(fd, "moves")) &&
                  pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                      static_cast<ssize_t>(bytes.size()) &&
                  (!move || raise(fd, "moves")) && raise(fd, "edits");
        ok = vorn::db::lock_table_file(fd, file_.c_str(), false) && ok;
        close(fd);
        return ok;
    }

private:
    std::string file_;
    bool attributes_;
};

// The orids of the origin table of db sorted by orid, through its kept index.
std::vector<int> sorted_orids(Dbptr db)
{
    Tbl *keys = key_list({"orid"});
    Dbptr v = dbsort(table(db, "origin"), keys, 0, nullptr);
    freetbl(keys, nullptr);
    std::vector<int> orids;
    for (v.record = 0; v.record < int_of(v, dbRECORD_COUNT); ++v.record) {
        int orid = 0;
        dbgetv(v, nullptr, "orid", &orid, static_cast<char *>(nullptr));
        orids.push_back(orid);
    }
    return orids;
}

int first_sorted(Dbptr db)
{
    const std::vector<int> o = sorted_orids(db);
    return o.empty() ? -1 : o.front();
}

const char kMovedWord[] = "were moved by another program";

} // namespace

// A program of the engine before the shared count of edits, beside this one: its write in place
// (row 0's orid to 9999) is seen by a sort made again, its move (five rows gone, five appended,
// the file as long as before) refuses a write by an old row number, and a move of this engine
// raises the counts where such a program looks for them.
TEST(CountPlaces, CountsRaisedWhereEarlierProgramsRaiseThemAreSeen)
{
    no_xattrs::for_each_store([](no_xattrs::Store store) {
        TmpDir dir;
        const std::string db = dir / "db", file = db + ".origin";
        const std::vector<std::string> rows = origin_rows(kRows);
        write_file(file, joined(rows));
        const EarlierPlaces earlier(file, store == no_xattrs::Store::attribute);
        Dbptr d = open_db(db);
        ASSERT_EQ(first_sorted(d), 1);
        ASSERT_EQ(in_child([&] { return earlier.write(0, origin_rows(1, 9999)[0], false) ? 0 : 2; }), 0);
        EXPECT_EQ(first_sorted(d), 2);
        std::vector<std::string> moved(rows.begin() + 5, rows.end());
        for (const std::string &r : origin_rows(5, 1001))
            moved.push_back(r);
        ASSERT_EQ(in_child([&] { return earlier.write(0, joined(moved), true) ? 0 : 2; }), 0);
        elog_clear();
        EXPECT_EQ(dbputv(row(d, "origin", 10), nullptr, "auth", "STALE", static_cast<char *>(nullptr)), dbINVALID);
        EXPECT_NE(log_text().find(kMovedWord), std::string::npos) << log_text();
        dbclose(d);
        // This engine's move, where those programs look for it.
        const long long moves = earlier.count("moves"), edits = earlier.count("edits");
        d = open_db(db);
        ASSERT_EQ(dbmark(row(d, "origin", 0)), 0);
        ASSERT_EQ(packrows(table(d, "origin")), 0) << log_text();
        dbclose(d);
        EXPECT_EQ(earlier.count("moves"), moves + 2);
        EXPECT_GT(earlier.count("edits"), edits);
        EXPECT_EQ(earlier.count("edits") % 2, 0);
    });
}

// A program writes a table in place through its one name; a hard link is made from another
// database's directory, and a program sorts through it; the first program's next write is seen
// by that sort made again (where the file system keeps attributes it counts in the attribute
// now), or refused where there is no place the other name finds.
TEST(CountPlaces, ANameAddedWhileAProgramWritesIsSeenAtItsNextWrite)
{
    no_xattrs::for_each_store([](no_xattrs::Store store) {
        TmpDir dir;
        fs::create_directories(dir / "a");
        fs::create_directories(dir / "b");
        const std::string a = dir / "a/db", b = dir / "b/db";
        write_file(a + ".origin", joined(origin_rows(kRows)));
        Dbptr d = open_db(a);
        ASSERT_EQ(dbputv(row(d, "origin", 3), nullptr, "depth", 7.0, static_cast<char *>(nullptr)), 0) << log_text();
        fs::create_hard_link(a + ".origin", b + ".origin");
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        const pid_t other = fork();
        if (other == 0) {
            Dbptr o;
            if (open_own(b, "r", &o) != 0 || first_sorted(o) != 1)
                _exit(2);
            char c = 'x';
            if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1)
                _exit(3);
            const int first = first_sorted(o);
            _exit(first == 2 ? 0 : first == 1 ? 10 : 4);
        }
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        elog_clear();
        const int wrote = dbputv(row(d, "origin", 0), nullptr, "orid", 9999, static_cast<char *>(nullptr));
        ASSERT_EQ(write(go[1], "x", 1), 1);
        int status = 0;
        waitpid(other, &status, 0);
        if (store == no_xattrs::Store::attribute) {
            EXPECT_EQ(wrote, 0) << log_text();
            EXPECT_EQ(WEXITSTATUS(status), 0) << "the other name's sort did not see the write";
        } else {
            EXPECT_EQ(wrote, dbINVALID);
            EXPECT_NE(log_text().find("names (hard links)"), std::string::npos) << log_text();
            EXPECT_EQ(WEXITSTATUS(status), 10);
        }
        dbclose(d);
        for (int fd : {ready[0], ready[1], go[0], go[1]})
            close(fd);
    });
}

// A forked child that goes on using what its parent had open reads what the kernel tells it, not
// its parent's: the parent still sees another program's count in the attribute that the kernel
// told of while the child looked.
TEST(CountPlaces, AForkedChildTakesNothingOfItsParentsWatches)
{
    TmpDir dir;
    if (!no_xattrs::keeps_attributes(dir.path))
        GTEST_SKIP() << "the test directories keep no extended attributes";
    const std::string db = dir / "db", file = db + ".origin";
    write_file(file, joined(origin_rows(kRows)));
    const EarlierPlaces earlier(file, true);
    Dbptr d = open_db(db);
    ASSERT_EQ(first_sorted(d), 1);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    if (child == 0) {
        char c = 0;
        if (read(go[0], &c, 1) != 1)
            _exit(2);
        // The child looks once the other program has written.
        _exit(first_sorted(d) == 2 ? 0 : 3);
    }
    ASSERT_EQ(in_child([&] { return earlier.write(0, origin_rows(1, 9999)[0], false) ? 0 : 2; }), 0);
    ASSERT_EQ(write(go[1], "x", 1), 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(first_sorted(d), 2);
    dbclose(d);
    close(go[0]);
    close(go[1]);
}

// A user who may write a table but not its side file of edits (another user made it, and its
// mode lets others only read it): this user's write in place counts in the attribute, where the
// side file's maker sees it, or where the file system keeps none is refused, saying why; the
// count is never written through a mapping made to read it.
TEST(CountPlaces, ASideFileOfEditsThisUserMayNotWriteIsNeverWritten)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user is needed (root gives the test one)";
    no_xattrs::for_each_store([](no_xattrs::Store store) {
        TmpDir dir;
        const std::string db = dir / "db", file = db + ".origin", side = no_xattrs::side_file_of(file, "-edits");
        write_file(file, joined(origin_rows(kRows)));
        fs::copy_file(std::string(getvorn()) + "/data/schemas2/css3.0", dir / "css3.0");
        ASSERT_EQ(chmod(file.c_str(), 0666), 0);
        ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
        Dbptr d = open_db(db);
        ASSERT_EQ(dbputv(row(d, "origin", 3), nullptr, "depth", 7.0, static_cast<char *>(nullptr)), 0) << log_text();
        ASSERT_EQ(chmod(side.c_str(), 0644), 0);
        ASSERT_EQ(first_sorted(d), 1);
        const std::string before = read_file(side);
        const int rc = in_child([&] {
            Dbptr o;
            if (setgid(65534) != 0 || setuid(65534) != 0 || open_own(db, "r+", &o) != 0)
                return 2;
            elog_clear();
            if (dbputv(row(o, "origin", 0), nullptr, "orid", 9999, static_cast<char *>(nullptr)) == 0)
                return 0;
            return log_text().find("Can't count an edit of table '" + file + "' in " + side) != std::string::npos ? 10
                                                                                                                  : 3;
        });
        if (store == no_xattrs::Store::attribute) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(first_sorted(d), 2);
        } else {
            EXPECT_EQ(rc, 10);
            EXPECT_EQ(first_sorted(d), 1);
        }
        EXPECT_EQ(read_file(side), before);
        dbclose(d);
    });
}

namespace {

// On another machine's file system: a write in place counts where every client sees it, and
// the count of edits is never mapped; another program's write and pack are seen.
void on_another_machine(const std::string &dir, bool attributes)
{
    const std::string db = dir + "/db", file = db + ".origin";
    write_file(file, joined(origin_rows(kRows)));
    const EarlierPlaces places(file, attributes);
    Dbptr d = open_db(db);
    ASSERT_EQ(first_sorted(d), 1);
    ASSERT_EQ(dbputv(row(d, "origin", 3), nullptr, "depth", 7.0, static_cast<char *>(nullptr)), 0) << log_text();
    EXPECT_EQ(places.count("edits"), 2);
    EXPECT_EQ(fs::exists(no_xattrs::side_file_of(file, "-edits")), !attributes);
    EXPECT_EQ(read_file("/proc/self/maps").find("-edits"), std::string::npos) << "the count of edits is mapped";
    ASSERT_EQ(in_child([&] {
                  Dbptr o;
                  return open_own(db, "r+", &o) == 0 &&
                                 dbputv(row(o, "origin", 0), nullptr, "orid", 9999, static_cast<char *>(nullptr)) == 0
                             ? 0
                             : 2;
              }),
              0);
    EXPECT_EQ(first_sorted(d), 2);
    ASSERT_EQ(mark_and_pack_in_child(db, 0, 4), 0);
    elog_clear();
    EXPECT_EQ(dbputv(row(d, "origin", 10), nullptr, "auth", "STALE", static_cast<char *>(nullptr)), dbINVALID);
    EXPECT_NE(log_text().find(kMovedWord), std::string::npos) << log_text();
    dbclose(d);
}

} // namespace

TEST(CountPlaces, OnAnotherMachinesFileSystemTheCountOfEditsIsNeverSharedMemory)
{
    if (const char *inner = std::getenv("VORN_TEST_NETWORK_FS")) {
        on_another_machine(std::getenv("VORN_NETWORK_FS"), std::string(inner) == "attribute");
        return;
    }
    struct Case {
        std::string shim;
        const char *store, *what;
    };
    TmpDir probe;
    std::vector<Case> cases = {{std::string(NO_XATTRS) + ":" + FS_FAULTS, "side file", "without attributes"}};
    if (no_xattrs::keeps_attributes(probe.path))
        cases.push_back({FS_FAULTS, "attribute", "with attributes"});
    for (const Case &c : cases) {
        // The directory that seems to lie on another machine's file system.
        TmpDir network;
        setenv("VORN_NETWORK_FS", network.path.c_str(), 1);
        no_xattrs::run_again_preloaded(c.shim.c_str(), "VORN_TEST_NETWORK_FS", c.store, c.what);
        unsetenv("VORN_NETWORK_FS");
    }
}

namespace {

// What a user does to a table's side files while a program holds the table (a user cleaning dot
// files, rsync --delete, a backup put back).
enum class Done { removed, emptied, moves_removed, edits_removed, replaced, older_put_back, moves_emptied };
const char *const kDoneNames[] = {"both removed", "both emptied", "the count of moves removed",
                                  "the count of edits removed", "both replaced by copies of themselves",
                                  "both put back from a copy made before", "the count of moves emptied"};

void done_to_side_files(const std::string &file, Done done, const std::string &copies)
{
    for (const char *count : {"-moves", "-edits"}) {
        const std::string side = no_xattrs::side_file_of(file, count), copy = copies + count;
        const bool moves = std::string(count) == "-moves";
        switch (done) {
        case Done::removed: fs::remove(side); break;
        case Done::emptied: fs::resize_file(side, 0); break;
        case Done::moves_removed:
            if (moves)
                fs::remove(side);
            break;
        case Done::edits_removed:
            if (!moves)
                fs::remove(side);
            break;
        case Done::replaced:
            // rsync: a new file beside, renamed over the old.
            fs::copy_file(side, side + ".tmp");
            fs::rename(side + ".tmp", side);
            break;
        case Done::older_put_back: fs::copy_file(copy, side, fs::copy_options::overwrite_existing); break;
        case Done::moves_emptied:
            if (moves)
                fs::resize_file(side, 0);
            break;
        }
    }
}

// A program holds the origin table of dir/db (its counts in side files, a move made before), a
// user does a thing to the side files, and another program marks row 0 and packs, twice; or
// (held false) the program opened the table before it had counts, and another program's pack
// made them before the user did the thing: the program's write by an old row number is refused
// with the word on moved rows, no row is written, and nothing crashes. Or (seen_done) the thing
// was done before the program opened the table, and is done again after the packs: an empty count
// found twice says nothing of the counts the packs wrote between. What went wrong, or nothing.
std::string side_files_lost(const std::string &dir, Done done, bool held = true, bool then_a_write = false,
                            bool seen_done = false)
{
    const std::string db = dir + "/db", file = db + ".origin", copies = dir + "/copy";
    write_file(file, joined(origin_rows(kRows)));
    if (held && mark_and_pack_in_child(db, 0, 0) != 0)
        return "the first pack failed";
    for (const char *count : {"-moves", "-edits"})
        if (held && !fs::exists(no_xattrs::side_file_of(file, count)))
            return std::string("no side file ") + count + " after a pack";
        else if (held)
            fs::copy_file(no_xattrs::side_file_of(file, count), copies + count);
    std::string wrong;
    const int rc = in_child([&] {
        Dbptr d;
        if (seen_done)
            done_to_side_files(file, done, copies);
        if (open_own(db, "r+", &d) != 0)
            return 2;
        // Row 10 written once: the counts are open in this program (or read, before there are any,
        // or as the user left them, which a write would make whole again).
        if (held && !seen_done
                ? dbputv(row(d, "origin", 10), nullptr, "auth", "mine", static_cast<char *>(nullptr)) != 0
                : get_string(row(d, "origin", 10), "auth").empty())
            return 3;
        if (!held && mark_and_pack_in_child(db, 0, 0) != 0)
            return 4;
        if (!seen_done)
            done_to_side_files(file, done, copies);
        for (int i = 0; held && i < (then_a_write ? 1 : 2); ++i)
            if (mark_and_pack_in_child(db, 0, 0) != 0)
                return 4;
        if (seen_done)
            done_to_side_files(file, done, copies);
        // One pack and a write in place from empty counts raise them as far as this program saw
        // them before: only where they start again tells.
        if (then_a_write && in_child([&] {
                Dbptr o;
                return open_own(db, "r+", &o) == 0 &&
                               dbputv(row(o, "origin", 20), nullptr, "depth", 9.0, static_cast<char *>(nullptr)) == 0
                           ? 0
                           : 2;
            }) != 0)
            return 4;
        elog_clear();
        if (dbputv(row(d, "origin", 10), nullptr, "auth", "STALE", static_cast<char *>(nullptr)) == 0)
            return 5;
        if (log_text().find(kMovedWord) == std::string::npos)
            return 6;
        int orid = 0;
        if (dbgetv(row(d, "origin", 10), nullptr, "orid", &orid, static_cast<char *>(nullptr)) != dbINVALID)
            return 7;
        dbclose(d);
        // Opened again, the table is used as it is.
        return open_own(db, "r+", &d) == 0 &&
                       dbputv(row(d, "origin", 10), nullptr, "auth", "again", static_cast<char *>(nullptr)) == 0
                   ? 0
                   : 8;
    });
    const char *const said[] = {"",
                                "",
                                "can't open the table",
                                "the first write failed",
                                "another program's pack failed",
                                "the write by an old row number went in",
                                "the write was refused without the word on moved rows",
                                "the read by an old row number was answered",
                                "the table opened again could not be written"};
    if (rc != 0)
        wrong += rc < 9 ? said[rc] : "the program ended with " + std::to_string(rc) + (rc > 128 ? " (a signal)" : "");
    if (read_file(file).find("STALE") != std::string::npos)
        wrong += (wrong.empty() ? "" : "; ") + std::string("a row says STALE");
    return wrong;
}

// Every case in a directory of its own below root (local: a file system of this machine, whose
// kernel tells of every write to a side file).
std::string each_done(const std::string &root, bool local = true)
{
    std::string said;
    for (const Done done : {Done::removed, Done::emptied, Done::moves_removed, Done::edits_removed, Done::replaced,
                            Done::older_put_back}) {
        const std::string dir = root + "/" + std::to_string(static_cast<int>(done));
        fs::create_directories(dir);
        const std::string wrong = side_files_lost(dir, done);
        if (!wrong.empty())
            said += std::string(kDoneNames[static_cast<int>(done)]) + ": " + wrong + "\n";
    }
    {
        const std::string dir = root + "/again";
        fs::create_directories(dir);
        const std::string wrong = side_files_lost(dir, Done::emptied, true, true);
        if (!wrong.empty())
            said +=
                std::string(kDoneNames[static_cast<int>(Done::emptied)]) + ", then a pack and a write: " + wrong + "\n";
    }
    // Found emptied by the program, then whole again after the packs, then emptied again (on
    // another machine's file system nothing tells of the writes between).
    for (const Done done : {Done::emptied, Done::moves_emptied}) {
        if (!local)
            break;
        const std::string dir = root + "/seen" + std::to_string(static_cast<int>(done));
        fs::create_directories(dir);
        const std::string wrong = side_files_lost(dir, done, true, false, true);
        if (!wrong.empty())
            said += std::string(kDoneNames[static_cast<int>(done)]) +
                    " when the program read, and again after the packs: " + wrong + "\n";
    }
    // Made by another program's pack after the program's view, then removed or emptied.
    for (const Done done : {Done::removed, Done::emptied}) {
        const std::string dir = root + "/unheld" + std::to_string(static_cast<int>(done));
        fs::create_directories(dir);
        const std::string wrong = side_files_lost(dir, done, false);
        if (!wrong.empty())
            said += std::string(kDoneNames[static_cast<int>(done)]) + ", made after the view: " + wrong + "\n";
    }
    return said;
}

// body(dir) in a child of a mount namespace of its own, with what mount(dir) mounts at dir: its
// report, or the word why it could not be had (skip); local: as each_done.
std::string on_a_mount(const std::function<bool(const std::string &)> &mount_at,
                       const std::function<void(const std::string &)> &unmount, bool &skipped, bool local = true)
{
    TmpDir dir;
    const std::string mnt = dir / "mnt", report = dir / "report";
    fs::create_directory(mnt);
    const int rc = in_child([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            !mount_at(mnt))
            return 77;
        const bool plain = !no_xattrs::keeps_attributes(mnt);
        write_file(report, plain ? each_done(mnt, local) : "the mount keeps extended attributes\n");
        unmount(mnt);
        return 0;
    });
    skipped = rc == 77;
    return rc == 0 ? read_file(report) : "ended with " + std::to_string(rc);
}

} // namespace

// Where the file system keeps no attributes (the shim, a ramfs, FUSE without them), the counts
// live in the side files alone: a program that holds the table and finds them removed, emptied,
// replaced or put back from an older copy takes it as a move, never as nothing moved.
TEST(CountPlaces, SideFilesLostWhileAProgramHoldsTheTableAreTakenAsAMove)
{
    no_xattrs::for_each_store([](no_xattrs::Store store) {
        if (store == no_xattrs::Store::attribute)
            return; // the counts of moves live in the attribute, which no one removes with the dot files
        TmpDir dir;
        EXPECT_EQ(each_done(dir.path), "") << "without attributes";
    });
    if (no_xattrs::inner_run())
        return;
    bool skipped = false;
    EXPECT_EQ(on_a_mount([](const std::string &m) { return mount("none", m.c_str(), "ramfs", 0, nullptr) == 0; },
                         [](const std::string &m) { umount(m.c_str()); }, skipped),
              "")
        << "on a ramfs";
    if (skipped)
        std::printf("no ramfs can be mounted here (it needs root)\n");
    TmpDir under;
    EXPECT_EQ(
        on_a_mount(
            [&](const std::string &m) {
                return std::system(("bindfs --xattr-none '" + under.path + "' '" + m + "' 2>/dev/null").c_str()) == 0;
            },
            [](const std::string &m) { (void)!std::system(("fusermount -u '" + m + "'").c_str()); }, skipped, false),
        "")
        << "on FUSE (bindfs) without attributes";
    if (skipped)
        std::printf("no FUSE file system can be mounted here (bindfs, scripts/install-deps)\n");
}

// Where the side files are the only place of the counts, a program that finds no side file of
// edits can't tell an edit under way from none: one whose side file a user removed while its
// writer holds the lock (and counts on in it). Its read over many rows takes the read lock, and
// so waits for the writer to let go.
TEST(CountPlaces, AReadThatFindsNoCountOfEditsWaitsForTheWriter)
{
    no_xattrs::without_attributes([] {
        TmpDir dir;
        const std::string db = dir.path + "/db", file = db + ".origin", released = dir.path + "/released";
        write_file(file, joined(origin_rows(kRows)));
        const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(vorn::db::lock_table_file(fd, file.c_str(), true));
        // The writer's edit is under way (odd), in a side file the user removes.
        write_file(no_xattrs::side_file_of(file, "-edits"), std::string("\x01\0\0\0\0\0\0\0", 8));
        fs::remove(no_xattrs::side_file_of(file, "-edits"));
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(ends[0]);
            struct Seen {
                std::string released;
                bool before = false;
            } seen{released};
            Dbptr d;
            if (open_own(db, "r", &d) != 0)
                _exit(2);
            const int rows = dbread_checked(
                table(d, "origin"),
                [](Dbptr t, void *p) {
                    auto *s = static_cast<Seen *>(p);
                    s->before = s->before || !fs::exists(s->released);
                    return int_of(t, dbRECORD_COUNT);
                },
                &seen);
            _exit(rows != kRows ? 3 : seen.before ? 4 : 0);
        }
        close(ends[1]);
        // The reader's end closes the pipe: before the writer lets go, it did not wait.
        struct pollfd p {ends[0], POLLIN, 0};
        const int early = poll(&p, 1, 300);
        write_file(released, "");
        EXPECT_TRUE(vorn::db::lock_table_file(fd, file.c_str(), false));
        int status = 0;
        waitpid(pid, &status, 0);
        close(ends[0]);
        close(fd);
        EXPECT_EQ(early, 0) << "the read ended while the writer held the lock";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader ended with " << status;
    });
}

// A database made under umask 077 and shared with chmod 644 db.* (the glob leaves the side files
// as they were made, 600): the owner's next program gives the side file the table's mode again,
// and a reader of another user who can't read it (before, or where it stays so) keeps nothing it
// can't check: its kept dbmatches hook answers by the rows as they are after the owner's write in
// place.
TEST(CountPlaces, AReaderWhoCantReadTheCountOfEditsKeepsNothingItCantCheck)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user is needed (root gives the test one)";
    no_xattrs::for_each_store([](no_xattrs::Store) {
        TmpDir dir;
        const std::string db = dir / "db", file = db + ".origin", side = no_xattrs::side_file_of(file, "-edits");
        write_file(file, joined(origin_rows(kRows)));
        write_file(db + ".origerr", joined(orid_rows("origerr", kRows)));
        fs::copy_file(std::string(getvorn()) + "/data/schemas2/css3.0", dir / "css3.0");
        ASSERT_EQ(chmod((dir / "css3.0").c_str(), 0644), 0);
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
        for (const std::string &f : {file, db + ".origerr"})
            ASSERT_EQ(chmod(f.c_str(), 0600), 0);
        // The owner's write in place makes the side file of edits, with the table's mode.
        ASSERT_EQ(in_child([&] {
                      Dbptr d;
                      return open_own(db, "r+", &d) == 0 && dbputv(row(d, "origin", 3), nullptr, "depth", 7.0,
                                                                   static_cast<char *>(nullptr)) == 0
                                 ? 0
                                 : 2;
                  }),
                  0);
        ASSERT_EQ(fs::status(side).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        for (const std::string &f : {file, db + ".origerr"})
            ASSERT_EQ(chmod(f.c_str(), 0644), 0);
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        const pid_t reader = fork();
        if (reader == 0) {
            Dbptr d;
            if (setgid(65534) != 0 || setuid(65534) != 0 || open_own(db, "r", &d) != 0)
                _exit(2);
            // origerr row 6 holds orid 7, which origin row 6 holds.
            Hook *hook = nullptr;
            std::vector<int> rows;
            if (matches_by_orid(row(d, "origerr", 6), table(d, "origin"), &hook, rows) < 0 ||
                rows != std::vector<int>{6})
                _exit(3);
            char c = 'x';
            if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1)
                _exit(4);
            if (matches_by_orid(row(d, "origerr", 6), table(d, "origin"), &hook, rows) < 0)
                _exit(5);
            free_hook(&hook);
            _exit(rows == std::vector<int>{5, 6} ? 0 : rows == std::vector<int>{6} ? 10 : 6);
        }
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        // The owner sets row 5's orid to 7 in place, in a program of its own.
        ASSERT_EQ(in_child([&] {
                      Dbptr d;
                      return open_own(db, "r+", &d) == 0 &&
                                     dbputv(row(d, "origin", 5), nullptr, "orid", 7, static_cast<char *>(nullptr)) == 0
                                 ? 0
                                 : 2;
                  }),
                  0);
        // The owner's program gave the side file the table's mode; where it stays unreadable to
        // the reader all the same:
        EXPECT_EQ(fs::status(side).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        ASSERT_EQ(chmod(side.c_str(), 0600), 0);
        ASSERT_EQ(write(go[1], "x", 1), 1);
        int status = 0;
        waitpid(reader, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WEXITSTATUS(status) == 10 ? "the reader's kept hook answered by the rows as they were" : "")
            << " status " << status;
        for (int fd : {ready[0], ready[1], go[0], go[1]})
            close(fd);
    });
}
