// Views as tables and view files: golden bytes, round trips through a file and standard input,
// staleness, trailing bytes, names and flattening, saving without harm to base tables.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "views_util.hpp"

using namespace views;

namespace {

// Three arrivals (records 0 to 2, arid 1 to 3) and two assocs (record 0 for arid 1, record 1 for
// arid 3), so arrival record 1 has no partner. The constructor opens the database inside dir, so
// dir has to be declared before db.
struct Fixture {
    TmpDir dir;
    Dbptr db;
    Fixture()
    {
        db = new_db(dir);
        add_arrival(db, "AAK", 100.0, 1);
        add_arrival(db, "BRVK", 200.0, 2);
        add_arrival(db, "CHK", 300.0, 3);
        add_assoc(db, 1, 11);
        add_assoc(db, 3, 12);
    }
    // Builds the join by hand instead of calling a join operator, so the expected slots are known
    // exactly: each row is one arrival pointer followed by one assoc pointer, 32 bytes in all.
    Dbptr arrival_assoc()
    {
        Tbl *t = names({"arrival", "assoc"});
        const Dbptr v = dbtbl2view(db, "aa", t);
        freetbl(t, nullptr);
        // rows: arrival 0 with assoc 0, arrival 2 with assoc 1
        Dbptr rows[4] = {{db.database, table(db, "arrival").table, dbALL, 0},
                         {db.database, table(db, "assoc").table, dbALL, 0},
                         {db.database, table(db, "arrival").table, dbALL, 2},
                         {db.database, table(db, "assoc").table, dbALL, 1}};
        for (int i = 0; i < 2; ++i) {
            // The copy s addresses the scratch record while v stays as it was. dbput fills the
            // whole scratch row from two adjacent Dbptrs, and dbadd appends it; for i = 1 they are
            // rows[2] and rows[3], arrival 2 with assoc 1.
            Dbptr s = v;
            s.record = dbSCRATCH;
            dbput(s, reinterpret_cast<const char *>(&rows[2 * i]));
            dbadd(v, nullptr);
        }
        return v;
    }
    std::string write(Dbptr v, const std::string &name)
    {
        const std::string path = dir / name;
        FILE *fp = std::fopen(path.c_str(), "w");
        EXPECT_EQ(dbwrite_view(v, fp), 0) << log_text();
        std::fclose(fp);
        return path;
    }
};

// The text expected ahead of the binary slots. Tables must be given in slot order with the numbers
// they have in this process, since both are compared byte for byte.
std::string header(const Fixture &f, const std::vector<std::pair<std::string, int>> &tables, const std::string &name)
{
    char *abs = nullptr;
    dbquery(f.db, dbDATABASE_FILENAME, &abs);
    std::string h = "#View " + name + "\n#Database " + std::string(abs) + " " + std::to_string(f.db.database) + "\n";
    for (const auto &[t, i] : tables)
        h += "#Table " + t + " " + std::to_string(i) + "\n";
    return h + "#\n";
}

int read_from(const std::string &path, Dbptr *view, const char *name = nullptr)
{
    FILE *fp = std::fopen(path.c_str(), "r");
    const int rc = dbread_view(fp, view, name);
    std::fclose(fp);
    return rc;
}

} // namespace

TEST(ViewFiles, GoldenBytesOfAViewAndRoundTrip)
{
    Fixture f;
    const Dbptr v = f.arrival_assoc();
    ASSERT_FALSE(db_failed(v));
    const int ta = table(f.db, "arrival").table, ts = table(f.db, "assoc").table;
    const std::string bytes = read_file(f.write(v, "aa.view"));
    const std::string h = header(f, {{"arrival", ta}, {"assoc", ts}}, "aa");
    ASSERT_EQ(bytes.substr(0, h.size()), h);
    // Two rows of two 16-byte slots make 64 bytes, with nothing after them.
    ASSERT_EQ(bytes.size(), h.size() + 2 * 32);
    Dbptr slot;
    // Skipping two slots passes row 0 and lands on the arrival slot of row 1, which must point to
    // record 2. memcpy is used because the slot may start at an unaligned address, the header
    // being of any length.
    std::memcpy(&slot, bytes.data() + h.size() + 16 * 2, 16);
    EXPECT_EQ(slot.table, ta);
    EXPECT_EQ(slot.record, 2);

    Dbptr back;
    ASSERT_EQ(read_from(f.dir / "aa.view", &back, "back"), 0) << log_text();
    EXPECT_EQ(count_of(back), 2);
    back.record = 1;
    // Both tables have a sta, and every assoc here carries the default "AAK". Getting "CHK" shows
    // that the bare name is taken from arrival, the first table; the orid has to be asked for as
    // assoc.orid in the next check.
    EXPECT_EQ(get_string(back, "sta"), "CHK");
    EXPECT_EQ(get_text(back, "assoc.orid"), "12");
    EXPECT_EQ(text_of(back, dbTABLE_NAME), "back");
}

TEST(ViewFiles, PlainTableIsWrittenAsView0)
{
    Fixture f;
    const Dbptr arr = table(f.db, "arrival");
    const std::string bytes = read_file(f.write(arr, "plain.view"));
    const std::string h = header(f, {{"arrival", arr.table}}, "View0");
    ASSERT_EQ(bytes.substr(0, h.size()), h);
    // A base table goes out as a view with one slot per row: 3 rows of 16 bytes are 48, and slot i
    // points to record i.
    ASSERT_EQ(bytes.size(), h.size() + 48);
    for (int i = 0; i < 3; ++i) {
        Dbptr s;
        std::memcpy(&s, bytes.data() + h.size() + 16 * i, 16);
        EXPECT_EQ(s.database, f.db.database);
        EXPECT_EQ(s.table, arr.table);
        EXPECT_EQ(s.field, dbALL);
        EXPECT_EQ(s.record, i);
    }
    // Writing a base table to a stream is allowed, but saving it as a view is refused, and without
    // a log message.
    EXPECT_EQ(dbsave_view(arr), dbINVALID);
    EXPECT_EQ(log_text(), "");
}

TEST(ViewFiles, StaleTableFailsExceptOnStandardInput)
{
    Fixture f;
    const std::string path = f.write(f.arrival_assoc(), "aa.view");
    char *tpath = nullptr;
    dbquery(table(f.db, "assoc"), dbTABLE_FILENAME, &tpath);
    const std::string assoc = tpath;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Whole seconds with zero nanoseconds still leave a gap of more than one second: a view
    // stamped 10.9 gives the table 12.0. The two entries are access and modification time.
    struct timespec later[2] = {{st.st_mtim.tv_sec + 2, 0}, {st.st_mtim.tv_sec + 2, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, assoc.c_str(), later, 0), 0);
    Dbptr v;
    elog_clear();
    EXPECT_EQ(read_from(path, &v), dbINVALID);
    EXPECT_EQ(log_text(), "Table assoc (" + assoc + ") has changed since the view was created.\n");

    const int fd = open(path.c_str(), O_RDONLY);
    // Descriptor 0 now reads the same view file, while assoc is still newer than it. The read
    // succeeds because the staleness test is not applied to standard input.
    ASSERT_EQ(dup2(fd, 0), 0);
    close(fd);
    EXPECT_EQ(dbread_view(stdin, &v, nullptr), 0) << log_text();
    EXPECT_EQ(count_of(v), 2);
}

TEST(ViewFiles, TrailingBytesAndMissingTables)
{
    Fixture f;
    const std::string path = f.write(f.arrival_assoc(), "aa.view");
    const std::string bytes = read_file(path);
    // Eight extra bytes are half a slot and are tolerated; sixteen are a full slot, though only
    // half a row of this view, and are reported as garbage.
    write_file(f.dir / "eight", bytes + std::string(8, 'x'));
    write_file(f.dir / "sixteen", bytes + std::string(16, 'x'));
    Dbptr v;
    EXPECT_EQ(read_from(f.dir / "eight", &v), 0) << log_text();
    EXPECT_EQ(count_of(v), 2);
    elog_clear();
    EXPECT_EQ(read_from(f.dir / "sixteen", &v), dbINVALID);
    EXPECT_NE(log_text().find("Extra garbage at end of view\n"), std::string::npos);
    // An error return does not mean v is invalid here: after the refused read it still addresses a
    // view with both rows.
    ASSERT_FALSE(db_failed(v));
    EXPECT_EQ(count_of(v), 2);

    char *abs = nullptr;
    dbquery(f.db, dbDATABASE_FILENAME, &abs);
    write_file(f.dir / "none", "#View x\n#Database " + std::string(abs) + " 0\n#\n");
    EXPECT_EQ(read_from(f.dir / "none", &v), dbINVALID);
    EXPECT_NE(log_text().find("No tables in view.\n"), std::string::npos);
    // The misspelt keyword must be reported as a bad table line, not passed over or taken for the
    // end of the header.
    write_file(f.dir / "bad", "#View x\n#Database " + std::string(abs) + " 0\n#Tabel arrival\n#\n");
    EXPECT_EQ(read_from(f.dir / "bad", &v), dbINVALID);
    EXPECT_NE(log_text().find("Can't read table name -- bad view format\n"), std::string::npos);
    write_file(f.dir / "long", "#View " + std::string(5000, 'v') + "\n");
    EXPECT_EQ(read_from(f.dir / "long", &v), dbINVALID);
}

TEST(ViewFiles, SlotsAreRenumberedForTheReadingProcess)
{
    Fixture f;
    std::string bytes = read_file(f.write(f.arrival_assoc(), "aa.view"));
    // As if written by a process that numbered the database 7 and the tables 40 and 41.
    const size_t body = bytes.size() - 64;
    // Even slots are arrival (40) and odd ones assoc (41). The header is left alone and keeps this
    // process's numbers, so the reader cannot find a slot's table by matching its number against
    // the header.
    for (int i = 0; i < 4; ++i) {
        Dbptr s;
        std::memcpy(&s, bytes.data() + body + 16 * i, 16);
        s.database = 7;
        s.table = 40 + i % 2;
        std::memcpy(bytes.data() + body + 16 * i, &s, 16);
    }
    write_file(f.dir / "other.view", bytes);
    Dbptr v;
    ASSERT_EQ(read_from(f.dir / "other.view", &v), 0) << log_text();
    char *data = nullptr;
    dbquery(v, dbTABLE_ADDRESS, &data);
    Dbptr s;
    // Offset 16 is the second slot of row 0, the assoc one, which must have been changed from 7
    // and 41 to the numbers in use here.
    std::memcpy(&s, data + 16, 16);
    EXPECT_EQ(s.database, f.db.database);
    EXPECT_EQ(s.table, table(f.db, "assoc").table);
}

TEST(Views, DefaultNamesFlatteningAndKeys)
{
    Fixture f;
    int nrel = 0;
    dbquery(f.db, dbTABLE_COUNT, &nrel);
    Tbl *t = names({"arrival"});
    const Dbptr v1 = dbtbl2view(f.db, nullptr, t);
    // The new view takes the next free table number, which equals the table count before the call,
    // and a null name is made from that number.
    EXPECT_EQ(v1.table, nrel);
    EXPECT_EQ(text_of(v1, dbTABLE_NAME), "View" + std::to_string(nrel));
    const std::string v1name = text_of(v1, dbTABLE_NAME);
    // names keeps the pointer and not a copy, so v1name has to outlive t2. As v1 is itself a view
    // of arrival, the result has two slots, arrival and assoc, rather than a nested view.
    Tbl *t2 = names({v1name.c_str(), "assoc"});
    const Dbptr v2 = dbtbl2view(f.db, "both", t2);
    EXPECT_EQ(int_of(v2, dbVIEW_TABLE_COUNT), 2);
    Tbl *primary = nullptr;
    dbquery(v2, dbPRIMARY_KEY, &primary);
    ASSERT_NE(primary, nullptr);
    std::string keys;
    for (int i = 0; i < maxtbl(primary); ++i)
        keys += std::string(static_cast<char *>(gettbl(primary, i))) + " ";
    EXPECT_EQ(keys, "sta time arid orid ");
    freetbl(t, nullptr);
    freetbl(t2, nullptr);

    Tbl *bad = names({"nosuchtable"});
    EXPECT_TRUE(db_failed(dbtbl2view(f.db, "x", bad)));
    EXPECT_EQ(log_text(), "Invalid table name in dbtbl2view: 'nosuchtable'\n");
    freetbl(bad, nullptr);
    Dbptr notdb = {dbINVALID, dbALL, dbALL, dbALL};
    Tbl *one = names({"arrival"});
    EXPECT_EQ(dbtbl2view(notdb, "x", one).table, dbINVALID);
    freetbl(one, nullptr);
}

TEST(Views, ViewNamedLikeATableNeverTouchesIt)
{
    Fixture f;
    add_origin(f.db, 11, 50.0);
    char *opath = nullptr;
    dbquery(table(f.db, "origin"), dbTABLE_FILENAME, &opath);
    const std::string origin = opath;
    // Taken after the origin row was added, so the comparison at the end covers a file with
    // contents that a save could destroy.
    const std::string before = read_file(origin);
    Tbl *t = names({"arrival"});
    const Dbptr v = dbtbl2view(f.db, "origin", t);
    freetbl(t, nullptr);
    ASSERT_FALSE(db_failed(v));
    EXPECT_NE(text_of(v, dbTABLE_NAME), "origin");
    EXPECT_EQ(table(f.db, "origin").table, table(f.db, "origin").table);
    EXPECT_NE(table(f.db, "origin").table, v.table);
    EXPECT_EQ(dbsave_view(v), 0) << log_text();
    EXPECT_EQ(read_file(origin), before);
}

TEST(Views, SavedViewIsFoundByName)
{
    Fixture f;
    const Dbptr v = f.arrival_assoc();
    ASSERT_EQ(dbsave_view(v), 0) << log_text();
    EXPECT_TRUE(std::filesystem::exists(f.dir / "t.aa"));
    // Closing first means that the name aa can be resolved only from the saved file t.aa once the
    // database is open again. Neither v nor f.db may be used after this.
    dbclose(f.db);
    const Dbptr db = open_db(f.dir / "t");
    const Dbptr back = table(db, "aa");
    ASSERT_GE(back.table, 0) << log_text();
    EXPECT_EQ(count_of(back), 2);
}

// A saved view is never written through a link planted at its name.
TEST(Views, SavedViewNeverFollowsAPlantedLink)
{
    // The two cases fail differently: a link to an existing file could get that file overwritten,
    // and a dangling one could get its target created. A new Fixture each time leaves t.aa free
    // for the next link.
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling);
        Fixture f;
        TmpDir elsewhere;
        write_file(elsewhere / "thesis", "ten years of work\n");
        std::filesystem::create_symlink(elsewhere / (dangling ? "absent" : "thesis"), f.dir / "t.aa");
        const Dbptr v = f.arrival_assoc();
        elog_clear();
        EXPECT_EQ(dbsave_view(v), dbINVALID);
        EXPECT_NE(log_text().find("Can't open file " + f.dir / "t.aa" + " to save view"), std::string::npos);
        EXPECT_EQ(read_file(elsewhere / "thesis"), "ten years of work\n");
        EXPECT_FALSE(std::filesystem::exists(elsewhere / "absent"));
    }
}

// A view that cannot be written whole (a file size limit, a kill) leaves the old file, or none,
// and never a part that would read as a shorter view.
TEST(Views, SavedViewIsWholeOrOld)
{
    Fixture f;
    const Dbptr v = f.arrival_assoc();
    const std::string path = f.dir / "t.aa";
    for (const bool old : {false, true}) {
        if (old)
            write_file(path, "the old view\n");
        // The child turns the expected dbINVALID into exit status 0 and anything else into 3.
        // WIFEXITED also rejects a child killed by the signal that exceeding the limit can raise.
        const int status = vorn_test::under_size_limit(100, [&] { return dbsave_view(v) == dbINVALID ? 0 : 3; });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        if (old) {
            EXPECT_EQ(read_file(path), "the old view\n");
        } else {
            EXPECT_FALSE(std::filesystem::exists(path));
        }
    }
    EXPECT_EQ(dbsave_view(v), 0) << log_text();
    const std::string whole = read_file(path);
    // Proves that the limit of 100 used above really cut the write short.
    EXPECT_GT(whole.size(), 100u);

    std::mt19937 rng(51);
    int interrupted = 0;
    for (int round = 0; round < 24; round++) {
        // Each round starts from the old contents, so whatever is found after the kill is either
        // this text, the complete view or a torn file.
        write_file(path, "the old view\n");
        // The child saves the view again and again until it is killed.
        interrupted += vorn_test::killed_after(std::uniform_int_distribution<long>(0, 20000)(rng), [&] {
            for (;;)
                dbsave_view(v);
        });
        const std::string now = read_file(path);
        ASSERT_TRUE(now == whole || now == "the old view\n") << "round " << round << ": " << now.size() << " bytes";
    }
    // If no child had been interrupted, the rounds above would have shown nothing about kills.
    EXPECT_GT(interrupted, 0);
}

TEST(Views, WriteErrorsAreReported)
{
    Fixture f;
    // Writes to this device fail with "no space left". The few bytes of this view may sit in the
    // stdio buffer, so dbwrite_view has to push them out itself to see the error before fclose.
    FILE *fp = std::fopen("/dev/full", "w");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(dbwrite_view(table(f.db, "arrival"), fp), dbINVALID);
    std::fclose(fp);
}
