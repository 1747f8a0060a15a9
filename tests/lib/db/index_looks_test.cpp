// Searches through a table's index with another program's edit placed at each of this process's
// looks at the table file in turn: the k-th fstat(2) of the origin file within the call (this
// test program takes the call over) runs the edit first, for every k the call makes. The edit is
// a mark and pack, which leaves the file a row shorter (the look learns of a row move and drops
// the table's indexes, the one the search holds with them), or an append, which the count of
// rows a read began with leaves out. The roads: dbmatches with a fresh hook and with one kept
// from the call before, a join, unique sorts (reversed, and forward through a longer index made
// before) and a group of a sorted view (refused when the edit came after the sort: the sorted
// view names rows by their old numbers then). Each answer is checked against the rows the file
// holds after the call, read from its bytes; the index a search holds is never used freed (the
// sanitizer build sees that use), and a unique sort never leaves out a key that rows held before
// it began. A look made while this process holds the table's lock gets
// no edit: no other program edits the table then (the key check of dbaddchk looks at the file
// under the lock only).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bin/row_moves.hpp"
#include "db_internal.hpp"
#include "program_run.hpp"
#include "rowmove_model.hpp"

using namespace row_moves;
using rowmove_model::OriginRow;
using rowmove_model::printed;

namespace {

// ---- the edit at a look ----

// The edit another program makes at one look of this process at a file (its device and inode),
// once: at the look numbered at (1 the first after it was armed; -1: none, the looks counted; 0:
// disarmed).
struct EditAtLook {
    dev_t dev = 0;
    ino_t ino = 0;
    const Table *table = nullptr; // the file's table in this process: no edit while it holds the lock
    int at = 0, looks = 0;
    bool made = false, inside = false;
    std::function<void()> edit;
};
EditAtLook at_look;

void arm(const std::string &file, const Table *t, int at, std::function<void()> edit)
{
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    at_look = EditAtLook{};
    at_look.dev = st.st_dev;
    at_look.ino = st.st_ino;
    at_look.table = t;
    at_look.at = at;
    at_look.edit = std::move(edit);
}

void disarm() { at_look.at = 0; }

bool holds_lock(const Table *t)
{
    if (t == nullptr)
        return false;
    const vorn::db::TableLock &l = vorn::db::state_of(t).lock;
    return l.depth > 0 && l.owner == getpid();
}

} // namespace

// Every look of the engine at a table file's length: the armed one is made after the edit.
extern "C" int fstat(int fd, struct stat *st) noexcept
{
    using Real = int (*)(int, struct stat *);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fstat"));
    const int rc = real(fd, st);
    EditAtLook &a = at_look;
    if (rc != 0 || a.inside || a.at == 0 || st->st_dev != a.dev || st->st_ino != a.ino)
        return rc;
    if (++a.looks != a.at || holds_lock(a.table))
        return rc;
    a.inside = true;
    a.edit();
    a.inside = false;
    a.made = true;
    a.at = 0;
    return real(fd, st);
}

namespace {

const char kKelsh[] = VORN_TEST_ROOT "/bin/kelsh";
const char kMoved[] = "were moved by another program since it was opened; close the database and open it again";

constexpr int kOrigins = 21; // orids 1 to 21 in rows 0 to 20
constexpr int kAssocs = 12;  // orids 1 to 12
constexpr int kMatched = 7;  // the orid of the assoc row dbmatches looks up

OriginRow origin(int orid) { return rowmove_model::origin_row(orid, {}); }

// A row of the origin file as its bytes read: its orid and etype (the fifth and thirteenth
// fields of the row's text).
struct FileRow {
    int orid = 0;
    std::string etype;
};

// Another program: kelsh running script in dir (the database opened r+ as $t's origin).
void other_program(const std::string &dir, const std::string &script)
{
    const Outcome o =
        run_program(kKelsh, "kelsh", {"-c", "set t [dblookup [dbopen db r+] 0 origin 0 0]\n" + script}, dir);
    if (o.status != 0)
        ADD_FAILURE() << "the other program: " << script << "\n" << o.out << o.err;
}

// The database of one call: origins and assoc rows written straight to their files, opened.
struct Fixture {
    TmpDir dir;
    std::string path = dir / "db";
    Dbptr db{}, origins{}, assoc{};
    Table *origin_table = nullptr; // origin's
    Hook *hook = nullptr;   // a hook kept from one dbmatches to the next

    Fixture()
    {
        write_file(path, "css3.0\n\n");
        std::string text;
        for (int orid = 1; orid <= kOrigins; ++orid)
            text += origin(orid).text();
        write_file(path + ".origin", text);
        write_file(path + ".assoc", joined(orid_rows("assoc", kAssocs)));
        db = open_db(path);
        origins = table(db, "origin");
        assoc = table(db, "assoc");
        dbresolve(origins, nullptr, nullptr, &origin_table, nullptr, nullptr, nullptr);
    }
    ~Fixture()
    {
        free_hook(&hook);
        dbclose(db);
    }
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

    // The rows of the origin file now, from its bytes.
    std::vector<FileRow> rows() const
    {
        std::vector<FileRow> out;
        std::istringstream lines(read_file(path + ".origin"));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::vector<std::string> f;
            for (std::string w; fields >> w;)
                f.push_back(w);
            out.push_back({f.size() > 12 ? std::atoi(f[4].c_str()) : 0, f.size() > 12 ? f[12] : ""});
        }
        return out;
    }
    std::vector<int> rows_of(int orid) const
    {
        std::vector<int> out;
        const std::vector<FileRow> now = rows();
        for (size_t r = 0; r < now.size(); ++r)
            if (now[r].orid == orid)
                out.push_back(static_cast<int>(r));
        return out;
    }
};

// The edits: a mark and pack of row 0 (the file a row shorter), an append of an origin of orid 0
// with an etype rows hold already (first of its etype in an index by etype and orid, last in one
// by etype alone).
void mark_and_pack(const Fixture &f) { other_program(f.dir.path, "dbmark [lreplace $t 3 3 0]\npackrows $t"); }

void append_one(const Fixture &f)
{
    std::string text = origin(0).text();
    text.pop_back();
    other_program(f.dir.path, "dbadd $t {" + text + "}");
}

// ---- the roads ----

// dbmatches of the assoc row of orid kMatched against origin by orid, through hook (a fresh one
// when null): what is wrong with its answer, empty when it is the rows of that orid now.
std::string matched(Fixture &f, Hook **hook)
{
    elog_clear();
    std::vector<int> got;
    const int n = matches_by_orid(row(f.db, "assoc", kMatched - 1), f.origins, hook, got);
    const std::string said = log_text();
    if (n < 0)
        return "dbmatches failed: " + said;
    const std::vector<int> want = f.rows_of(kMatched);
    if (got != want)
        return printed("dbmatches gave %zu rows (the first %d), the file holds orid %d in %zu (the first %d)",
                       got.size(), got.empty() ? -1 : got[0], kMatched, want.size(), want.empty() ? -1 : want[0]);
    return "";
}

// The join of assoc with origin: each assoc row with the origin rows of its orid now.
std::string join_pairs(Fixture &f)
{
    Tbl *k1 = key_list({"orid"}), *k2 = key_list({"orid"});
    elog_clear();
    const Dbptr j = dbjoin(f.assoc, f.origins, &k1, &k2, 0, nullptr, nullptr);
    freetbl(k1, nullptr);
    freetbl(k2, nullptr);
    if (db_failed(j))
        return "dbjoin failed: " + log_text();
    std::set<std::pair<int, int>> got, want;
    for (Dbptr r{j.database, j.table, dbALL, 0}; r.record < int_of(j, dbRECORD_COUNT); ++r.record) {
        int orid = 0;
        Dbptr o{};
        if (dbgetv(r, nullptr, "assoc.orid", &orid, "origin", &o, static_cast<char *>(nullptr)) != 0)
            return printed("row %d of the join can't be read: ", r.record) + log_text();
        got.emplace(orid, o.record);
    }
    for (int orid = 1; orid <= kAssocs; ++orid)
        for (int r : f.rows_of(orid))
            want.emplace(orid, r);
    dbfree(j);
    return got == want ? "" : printed("the join holds %zu pairs, the files %zu", got.size(), want.size());
}

// The etypes of the rows of a unique sort by etype (flags), read through the sorted view, against
// those of the file's rows (an appended one holds an etype they hold already): each once, in order.
std::string unique_etypes(Fixture &f, int flags)
{
    Tbl *k = key_list({"etype"});
    elog_clear();
    const Dbptr s = dbsort(f.origins, k, dbSORT_UNIQUE | flags, nullptr);
    freetbl(k, nullptr);
    if (db_failed(s))
        return "dbsort failed: " + log_text();
    std::vector<std::string> got;
    for (Dbptr r{s.database, s.table, dbALL, 0}; r.record < int_of(s, dbRECORD_COUNT); ++r.record)
        got.push_back(get_string(r, "etype"));
    dbfree(s);
    std::set<std::string> held;
    for (const FileRow &r : f.rows())
        held.insert(r.etype);
    std::vector<std::string> want(held.begin(), held.end());
    if (flags & dbSORT_REVERSE)
        std::reverse(want.begin(), want.end());
    std::string g, w;
    for (const std::string &e : got)
        g += e + " ";
    for (const std::string &e : want)
        w += e + " ";
    return got == want ? "" : "the unique sort gave " + g + "for " + w;
}

// A group by etype of a sort by etype: one group per etype the file's rows hold, each bundle's
// rows of that etype.
std::string groups(Fixture &f)
{
    Tbl *k = key_list({"etype"});
    elog_clear();
    const Dbptr s = dbsort(f.origins, k, 0, nullptr);
    const bool sorted_after = at_look.made;
    const Dbptr g = db_failed(s) ? s : dbgroup(s, k, nullptr, 0);
    freetbl(k, nullptr);
    const std::string said = log_text();
    // A sorted view made before the move its group learnt of names rows by their old numbers.
    if (db_failed(g) && !db_failed(s) && !sorted_after && at_look.made && said.find(kMoved) != std::string::npos)
        return "";
    if (db_failed(g))
        return "the group failed: " + said;
    std::set<std::string> got, held;
    for (Dbptr r{g.database, g.table, dbALL, 0}; r.record < int_of(g, dbRECORD_COUNT); ++r.record) {
        Dbptr bundle{};
        int first = 0, last = 0;
        const std::string etype = get_string(r, "etype");
        if (dbgetv(r, nullptr, "bundle", &bundle, static_cast<char *>(nullptr)) != 0 ||
            dbget_range(bundle, &first, &last) != 0 || !got.insert(etype).second)
            return "group " + etype + " can't be read, or comes twice: " + log_text();
        for (Dbptr b{bundle.database, bundle.table, dbALL, first}; b.record < last; ++b.record)
            if (get_string(b, "etype") != etype)
                return printed("row %d of group ", b.record) + etype + " holds " + get_string(b, "etype");
    }
    for (const FileRow &r : f.rows())
        held.insert(r.etype);
    return got == held ? "" : printed("%zu groups, %zu etypes", got.size(), held.size());
}

struct Road {
    const char *name;
    void (*edit)(const Fixture &);
    std::function<void(Fixture &)> prime; // what the process did before the call
    std::function<std::string(Fixture &)> call;
};

const Road kRoads[] = {
    {"dbmatches with a fresh hook", mark_and_pack, [](Fixture &f) { matched(f, nullptr); },
     [](Fixture &f) { return matched(f, nullptr); }},
    {"dbmatches with a kept hook", mark_and_pack, [](Fixture &f) { matched(f, &f.hook); },
     [](Fixture &f) { return matched(f, &f.hook); }},
    {"dbjoin", mark_and_pack, join_pairs, join_pairs},
    {"a reversed unique sort", append_one, [](Fixture &) {},
     [](Fixture &f) { return unique_etypes(f, dbSORT_REVERSE); }},
    {"a unique sort through an index by etype and orid", append_one,
     [](Fixture &f) {
         Tbl *k = key_list({"etype", "orid"});
         dbfree(dbsort(f.origins, k, 0, nullptr));
         freetbl(k, nullptr);
     },
     [](Fixture &f) { return unique_etypes(f, 0); }},
    {"a group of a sorted view", mark_and_pack, [](Fixture &) {}, groups},
};

// The call of road with the edit at look at (0: none): what is wrong; the looks it made.
std::string call_with_edit_at(const Road &road, int at, int &looks, bool &made)
{
    Fixture f;
    road.prime(f);
    arm(f.path + ".origin", f.origin_table, at == 0 ? -1 : at, [&] { road.edit(f); });
    const std::string wrong = road.call(f);
    looks = at_look.looks;
    made = at_look.made;
    disarm();
    return wrong;
}

class EditAtEachLook : public testing::TestWithParam<int> {};

TEST_P(EditAtEachLook, SearchesAnswerWithTheRowsAsTheyAreAfterIt)
{
    setenv("LSAN_OPTIONS", "suppressions=" VORN_SOURCE_DIR "/tests/bin/kelsh/lsan.supp", 1);
    const Road &road = kRoads[GetParam()];
    SCOPED_TRACE(road.name);
    int looks = 0, edits = 0;
    bool made = false;
    EXPECT_EQ(call_with_edit_at(road, 0, looks, made), "") << "without an edit";
    ASSERT_GT(looks, 0);
    const int bound = looks;
    for (int at = 1; at <= bound; ++at) {
        EXPECT_EQ(call_with_edit_at(road, at, looks, made), "") << printed("the edit at look %d of %d", at, bound);
        edits += made ? 1 : 0;
    }
    EXPECT_GT(edits, 0) << "no look got the edit";
}

INSTANTIATE_TEST_SUITE_P(Roads, EditAtEachLook, testing::Range(0, static_cast<int>(std::size(kRoads))),
                         [](const testing::TestParamInfo<int> &i) {
                             std::string n = kRoads[i.param].name;
                             for (char &c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

} // namespace
