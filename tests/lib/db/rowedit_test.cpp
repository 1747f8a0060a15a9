// Marking, deleting, packing, truncating and destroying rows, checked on the file bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "dbindex_internal.hpp"
#include "views_util.hpp"

using namespace views;

namespace {

// A database in its own temporary directory with n origin rows, orid 100 + i in row i. The tests
// change rows through the handle t and then compare the bytes of the table file at path, so an
// edit that only reached the engine's memory would show.
struct Origins {
    TmpDir dir;
    Dbptr db;
    Dbptr t;
    std::string path;
    explicit Origins(int n)
    {
        db = new_db(dir);
        for (int i = 0; i < n; ++i)
            add_origin(db, 100 + i, 1000.0 + i);
        t = table(db, "origin");
        char *p = nullptr;
        dbquery(t, dbTABLE_FILENAME, &p);
        path = p;
    }
    int rs() const { return int_of(t, dbRECORD_SIZE); }
    // A copy of the table's handle that names row r. The number is not checked, and after a delete
    // or a pack the same number names whatever row has moved into that place.
    Dbptr row(int r) const
    {
        Dbptr x = t;
        x.record = r;
        return x;
    }
    // Reads the file afresh on each call. Row r starts at byte r * rs(); a start past the end of
    // the file makes substr throw.
    std::string line(int r) { return read_file(path).substr(static_cast<size_t>(r * rs()), static_cast<size_t>(rs())); }
};

// The record numbers in the order of the index on key: {2, 0, 1} means row 2 has the lowest key.
// Empty when no index comes back. The tests call it before an edit too, so that an index already
// exists when the rows change.
std::vector<int> entries(Dbptr t, const char *key)
{
    Tbl *k = names({key});
    dbindex *ix = nullptr;
    dbget_index(t, k, &ix);
    freetbl(k, nullptr);
    std::vector<int> out;
    for (int i = 0; ix != nullptr && i < maxtbl(ix->keys); ++i)
        out.push_back(dbrecord(ix, i));
    return out;
}

} // namespace

TEST(RowEdit, MarkThenPackOnTheFile)
{
    Origins o(3);
    const std::string row2 = o.line(2);
    // Marking overwrites the row with the table's null record but keeps its place, so the count
    // stays 3 until the pack takes it out and old row 2 becomes row 1.
    ASSERT_EQ(dbmark(o.row(1)), 0) << log_text();
    EXPECT_EQ(count_of(o.t), 3);
    char *null = nullptr;
    Relation *r = nullptr;
    dbresolve(o.t, nullptr, &r, nullptr, nullptr, nullptr, nullptr);
    null = dbnull_record(r);
    EXPECT_EQ(o.line(1), std::string(null, static_cast<size_t>(o.rs())));
    EXPECT_EQ(get_text(o.row(1), "orid"), "-1");
    ASSERT_EQ(packrows(o.t), 0) << log_text();
    EXPECT_EQ(count_of(o.t), 2);
    EXPECT_EQ(std::filesystem::file_size(o.path), static_cast<uintmax_t>(2 * o.rs()));
    EXPECT_EQ(o.line(1), row2);
}

TEST(RowEdit, MarkKeepsEveryIndexEntryPerRow)
{
    Origins o(4);
    EXPECT_EQ(entries(o.t, "orid"), (std::vector<int>{0, 1, 2, 3}));
    ASSERT_EQ(dbmark(o.row(2)), 0);
    // Row 2 now holds the null orid (-1): it sorts first.
    EXPECT_EQ(entries(o.t, "orid"), (std::vector<int>{2, 0, 1, 3}));
    // The new row lands in record 4, after the marked one, and orid 200 sorts last.
    add_origin(o.db, 200, 5.0);
    EXPECT_EQ(entries(o.t, "orid"), (std::vector<int>{2, 0, 1, 3, 4}));
}

TEST(RowEdit, DeleteRenumbersIndexesAndShortensTheFile)
{
    Origins o(3);
    EXPECT_EQ(entries(o.t, "orid"), (std::vector<int>{0, 1, 2}));
    // The bytes after the first row: deleting row 0 must leave exactly these, each row moved down
    // by one.
    const std::string rest = read_file(o.path).substr(static_cast<size_t>(o.rs()));
    ASSERT_EQ(dbdelete(o.row(0)), 0) << log_text();
    EXPECT_EQ(read_file(o.path), rest);
    EXPECT_EQ(count_of(o.t), 2);
    // The deleted row's entry is gone and the later ones count one less: {0, 1, 2} becomes {0, 1},
    // not {1, 2}.
    EXPECT_EQ(entries(o.t, "orid"), (std::vector<int>{0, 1}));
    EXPECT_EQ(get_text(o.row(0), "orid"), "101");
}

TEST(RowEdit, PackWithNothingMarkedAllMarkedAndNearlyNull)
{
    Origins o(3);
    const std::string before = read_file(o.path);
    struct stat st0;
    stat(o.path.c_str(), &st0);
    // Puts time between the two stats, so that a pack that wrote the file would change its mtime
    // even where the clock ticks coarsely.
    usleep(20000);
    EXPECT_EQ(packrows(o.t), 0);
    struct stat st1;
    stat(o.path.c_str(), &st1);
    EXPECT_EQ(read_file(o.path), before);
    EXPECT_EQ(st0.st_mtim.tv_nsec, st1.st_mtim.tv_nsec);

    // A null row that differs in one blank is not marked.
    Relation *r = nullptr;
    dbresolve(o.t, nullptr, &r, nullptr, nullptr, nullptr, nullptr);
    std::string almost(dbnull_record(r), static_cast<size_t>(o.rs()));
    const size_t blank = almost.find(' ');
    almost[blank] = 'x';
    ASSERT_EQ(dbput(o.row(0), almost.c_str()), 0);
    dbmark(o.row(1));
    dbmark(o.row(2));
    // The two marked rows go and the nearly null one stays as the whole file. Once it is marked
    // too, the next pack leaves an empty file, not a missing one.
    EXPECT_EQ(packrows(o.t), 0);
    EXPECT_EQ(read_file(o.path), almost);
    dbmark(o.row(0));
    EXPECT_EQ(packrows(o.t), 0);
    EXPECT_EQ(std::filesystem::file_size(o.path), 0u);
    EXPECT_EQ(count_of(o.t), 0);
}

TEST(RowEdit, PackDropsStaleIndexes)
{
    Origins o(5);
    EXPECT_EQ(entries(o.t, "orid").size(), 5u);
    dbmark(o.row(0));
    dbmark(o.row(3));
    ASSERT_EQ(packrows(o.t), 0);
    // Orids 101, 102 and 104 are left in records 0 to 2, so the new row takes record 3. Entries
    // kept from before the pack would still count up to 4.
    add_origin(o.db, 300, 1.0);
    // Rows 101 102 104 300, ordered by orid: every entry a real row.
    EXPECT_EQ(entries(o.t, "orid"), (std::vector<int>{0, 1, 2, 3}));
}

TEST(RowEdit, Truncate)
{
    Origins o(4);
    const std::string before = read_file(o.path);
    // A length above the row count succeeds and changes nothing; a negative one is refused, also
    // without touching the file.
    EXPECT_EQ(dbtruncate(o.t, 10), 0);
    EXPECT_EQ(read_file(o.path), before);
    EXPECT_EQ(dbtruncate(o.t, -1), dbINVALID);
    EXPECT_EQ(read_file(o.path), before);
    EXPECT_EQ(dbtruncate(o.t, 1), 0);
    EXPECT_EQ(read_file(o.path), before.substr(0, static_cast<size_t>(o.rs())));
    EXPECT_EQ(dbtruncate(o.t, 0), 0);
    EXPECT_EQ(count_of(o.t), 0);

    // A transient table.
    Tbl *t = names({"orid"});
    add_origin(o.db, 1, 1.0);
    add_origin(o.db, 2, 2.0);
    // The origin table was emptied above, so the view sorts just the two rows added since.
    const Dbptr v = dbsort(o.t, t, 0, "sorted");
    freetbl(t, nullptr);
    EXPECT_EQ(count_of(v), 2);
    EXPECT_EQ(dbtruncate(v, 1), 0);
    EXPECT_EQ(count_of(v), 1);
}

TEST(RowEdit, ReadOnlyRefusals)
{
    std::string dbpath;
    // Declared outside the block because the directory of Origins goes with it; the copies made
    // here outlive it for the read-only open.
    TmpDir keep;
    {
        Origins o(2);
        dbclose(o.db);
        for (const auto &e : std::filesystem::directory_iterator(o.dir.path))
            std::filesystem::copy_file(e.path(), keep / e.path().filename().string());
    }
    dbpath = keep / "t";
    const Dbptr db = open_db(dbpath, "r");
    Dbptr t = table(db, "origin");
    char *p = nullptr;
    dbquery(t, dbTABLE_FILENAME, &p);
    const std::string path = p;
    Dbptr r0 = t;
    r0.record = 0;
    elog_clear();
    EXPECT_EQ(dbmark(r0), dbINVALID);
    EXPECT_EQ(dbdelete(r0), dbINVALID);
    EXPECT_EQ(packrows(t), dbINVALID);
    EXPECT_EQ(dbtruncate(t, 0), dbINVALID);
    EXPECT_EQ(dbdestroy(db), dbINVALID);
    // One message for each refused call, in the order of the calls. Comparing the whole log also
    // shows that nothing else was said.
    EXPECT_EQ(log_text(), "dbmark: Table origin (" + path +
                              ") is opened read-only and can't be modified.\n"
                              "dbdelete: Table origin (" +
                              path +
                              ") is opened read-only and can't be modified.\n"
                              "packrows : Table origin (" +
                              path +
                              ") is opened read-only and can't be modified.\n"
                              "Table " +
                              path +
                              " is opened read-only and cannot be updated\n"
                              "Can't destroy a database opened read-only.\n");
    EXPECT_EQ(count_of(t), 2);
}

TEST(RowEdit, DestroyRemovesTablesAndDescriptorOnly)
{
    TmpDir dir;
    ASSERT_EQ(dbcreate((dir / "d").c_str(), "css3.0", nullptr), 0);
    Dbptr db = open_db(dir / "d");
    add_origin(db, 1, 1.0);
    add_arrival(db, "AAK", 1.0, 1);
    write_file(dir / "d.origin.#3", "index file");
    write_file(dir / "d.stranger", "not a table of d");
    Tbl *t = names({"arrival"});
    // A view whose name matches the file d.stranger: destroying the database must not take that
    // file for one of its tables.
    const Dbptr v = dbtbl2view(db, "stranger", t);
    freetbl(t, nullptr);
    ASSERT_FALSE(db_failed(v));
    ASSERT_EQ(dbdestroy(db), 0) << log_text();
    EXPECT_FALSE(std::filesystem::exists(dir / "d"));
    EXPECT_FALSE(std::filesystem::exists(dir / "d.origin"));
    EXPECT_FALSE(std::filesystem::exists(dir / "d.arrival"));
    EXPECT_TRUE(std::filesystem::exists(dir / "d.origin.#3"));
    EXPECT_TRUE(std::filesystem::exists(dir / "d.stranger"));
    elog_clear();
    int n = 0;
    // The handle is dead after the destroy: a query through it fails and logs that the database
    // was closed.
    EXPECT_EQ(dbquery(db, dbTABLE_COUNT, &n), dbINVALID);
    EXPECT_NE(log_text().find("database was closed"), std::string::npos);
}

TEST(RowEdit, TransientTableMarkDeletePack)
{
    Origins o(4);
    Tbl *t = names({"orid"});
    // Sorted in reverse, the view's rows name origin records 3, 2, 1, 0. Deleting its row 0 drops
    // 3; r then names the row holding 2, which the mark and the pack take out, leaving 1, 0.
    const Dbptr v = dbsort(o.t, t, 1, "rev");
    freetbl(t, nullptr);
    Dbptr r = v;
    r.record = 0;
    EXPECT_EQ(dbdelete(r), 0);
    EXPECT_EQ(view_records(v)[0], (std::vector<int>{2, 1, 0}));
    ASSERT_EQ(dbmark(r), 0);
    EXPECT_EQ(packrows(v), 0);
    EXPECT_EQ(view_records(v)[0], (std::vector<int>{1, 0}));
}
