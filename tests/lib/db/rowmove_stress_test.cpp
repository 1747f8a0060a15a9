// Row numbers beside row moves, under stress, against a model. Programs that open the database
// at random moments read and write origin rows through plain row numbers, sorted views
// (reversed too), subsets, groups of a sorted view and joins with origerr (both ways), and
// through the base rows those views held, match them against origerr (dbmatches) and join
// their views, the one before and the table with origerr; meanwhile others mark and pack (the C
// call and the packrows program), delete (dbdelete, dbdelete_rows, kelsh's dbdelete) and append
// (dbadd, dbaddchk, dbaddnull, batches, kelsh's dbaddv), and read the whole table in one checked
// read (a sort by a key the owners write in place, a subset of it) that must give one moment of
// it; they match origerr rows against origin (dbmatches through a hook kept across their ops,
// or a fresh one) and sort origin by etype, unique (reversed, or through a longer index made
// first), each in one checked read checked against the model: the rows a match gives hold the
// orid then, one of ours once while it lives; the etypes come once each, in order, every one
// that a living row of ours holds. Each row carries its orid and belongs to
// one program, the only one that writes, marks or deletes it, so that its model knows what each
// of its rows holds and which row a handle meant when it was made. An accepted write changes the
// row meant, and a refusal carries the engine's word on moved rows. The engine learns of another
// program's move at moments the program does not choose (its next write, batch or append with
// indexes, a count that finds the file shrunk); its count of the moves it learnt tells the model
// when. A number named before a move learnt since is refused on every road (a read, a write, a
// mark or delete, dbmatches, a join of its view); a view's row named since the last move learnt
// is never refused (a view made then names today's rows), and a program goes on making views
// after a refusal. A read outside the table lock of a number the engine had not learnt to be stale
// is not checked against the row meant: reads take no lock and look at no count; such reads are
// counted. At the end the table files, read as bytes, equal the models (rowmove_model.hpp), which
// also shows every write that went to another row than meant.
//
// Two more runs: the tables reached through symbolic links from a second directory as well, each
// session and program choosing either name; and, where the file system keeps no attributes, a
// program beside the others that removes, empties and replaces the side files of the counts every
// few tens of milliseconds (a user cleaning dot files, an rsync --delete, a backup put back).
//
// VORN_STRESS_SECONDS: how long each run lasts (default 3; it runs once for each place the count
// of row moves lives, and once on a FUSE mount); VORN_STRESS_SEED: the seed (default a new one;
// printed either way).
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bin/mounted_dirs.hpp"
#include "bin/no_xattrs.hpp"
#include "db_internal.hpp"
#include "dbcore_util.hpp"
#include "program_run.hpp"
#include "rowmove_model.hpp"

using namespace dbcore;
using namespace rowmove_model;

namespace {

const char kMoved[] = "were moved by another program since it was opened; close the database and open it again";
const char kPackrows[] = VORN_TEST_ROOT "/bin/packrows";
const char kKelsh[] = VORN_TEST_ROOT "/bin/kelsh";

constexpr int kSlots = 5;           // programs that own rows and run sessions
constexpr int kInitialRows = 480;   // orids 1 to 480, each owned by slot orid % kSlots
constexpr int kAppendStep = 1000000; // slot k appends orids from (k + 1) * kAppendStep
constexpr int kKelshOwner = 9;       // kelsh's appends: orids from 9 * kAppendStep
constexpr int kFewest = 30, kMost = 160; // a program removes rows above the first, appends below the second

using Clock = std::chrono::steady_clock;

// What the programs do, and how often each kind of program does it.
enum Op { read_row, write_row, mark_row, delete_row, delete_some, mark_and_pack, append_row, append_batch, look_again,
          match_row, join_view, scan_whole, match_origin, unique_sort, kOps };
struct Role {
    const char *name;
    int weight[kOps];
};
const Role kRoles[kSlots] = {
    {"writer", {30, 40, 3, 0, 0, 0, 3, 1, 4, 6, 3, 3, 4, 4}},
    {"writer", {30, 40, 3, 0, 0, 0, 3, 1, 4, 6, 3, 3, 4, 4}},
    {"writer", {25, 45, 2, 1, 0, 1, 3, 1, 3, 4, 3, 3, 3, 3}},
    {"mover", {15, 10, 10, 10, 4, 6, 8, 3, 4, 4, 3, 2, 4, 3}},
    {"appender", {15, 10, 2, 3, 1, 2, 30, 15, 6, 3, 2, 2, 2, 2}},
};

// A run: its seed, its directory and database, its end, and where each program keeps its model
// and writes its faults.
struct Run {
    uint64_t seed = 0;
    std::string dir, db;
    Clock::time_point until;
    // The tables reached through symbolic links in dir/b too: db_b, and the directory of each name.
    bool links = false;
    std::string db_b;
    // A program removing and replacing the side files of the counts beside the others.
    bool removing = false;
    // The database a program opens (either name when there are links), and the directory it runs in.
    const std::string &db_of(uint64_t choice) const { return links && choice % 2 != 0 ? db_b : db; }
    std::string dir_of(uint64_t choice) const { return links && choice % 2 != 0 ? dir + "/b" : dir; }
    std::string model_path(int slot) const { return dir + "/slot" + std::to_string(slot) + ".model"; }
    std::string faults_path(int slot) const { return dir + "/slot" + std::to_string(slot) + ".faults"; }
};

void append_line(const std::string &path, const std::string &line)
{
    if (FILE *f = std::fopen(path.c_str(), "a")) {
        std::fputs((line + "\n").c_str(), f);
        std::fclose(f);
    }
}

// A row as a program names it: through the handle it holds (a view's row or a base row), the
// base row that handle named when the view was made, and the orid it meant.
struct Named {
    Dbptr at, base;
    int orid = 0;
    bool join_with_err = false; // at is a row of a join with origerr
    int serial = 0;             // the order in which the session named its rows
    unsigned long epoch = 0;    // the moves the engine had learnt of when the row was named
    bool clean = true;          // and none was learnt while it was named
};

// The kinds of view a session makes its row numbers from.
enum class Kind { plain, sorted, subset, group, join, join_err_first, kKinds };
const char *const kKindNames[] = {"plain rows", "sorted view", "subset", "group", "join", "join (origerr first)"};

// One session of a program: it opens the database (at a random moment), makes a view, and reads,
// writes, marks, deletes, packs and appends through it until its ops are done, it decides to
// stop (more often once refused), or the run ends. Every fault is written to the slot's file.
class Session {
public:
    Session(const Run &run, int slot, int number, Model &model)
        : run_(run), slot_(slot), number_(number), model_(model), rng_(seeded(run.seed, slot, number))
    {}

    // After a fault that may have made the model wrong (a row written, read or removed that was
    // not the one meant), the program stops.
    bool wrong_row() const { return wrong_row_; }

    // False after a fault.
    bool go()
    {
        pause(20000);
        if (coin(0.3))
            setenv("DBLOCKS", "1", 1);
        else
            unsetenv("DBLOCKS");
        // Some sessions only read, through a database opened for reading.
        reader_ = coin(0.15);
        if (dbopen(run_.db_of(rng_()).c_str(), reader_ ? "r" : "r+", &db_) != 0)
            return fault("dbopen failed: " + log_text(), false);
        origin_ = table(db_, "origin");
        ++model_.stats.sessions;
        const int ops = 5 + static_cast<int>(rng_() % 150);
        for (op_ = 0; op_ < ops && ok_ && Clock::now() < run_.until; ++op_) {
            if (!viewed_ && !make_view())
                break;
            if (!ok_)
                break;
            do_op(pick());
            // A refused program keeps trying its old numbers a while: others append meanwhile.
            if (refused_ && coin(0.1))
                break;
            // Or it makes its view again, which names the rows by today's numbers (the old one is
            // kept, for joins).
            if (refused_ && coin(0.15))
                viewed_ = false;
            pause(coin(0.05) ? 3000 : 0);
        }
        free_hook(&origin_hook_);
        dbclose(db_);
        return ok_;
    }

private:
    // ---- randomness and faults ----

    static std::mt19937_64 seeded(uint64_t seed, int slot, int number)
    {
        std::seed_seq s{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32), static_cast<uint32_t>(slot),
                        static_cast<uint32_t>(number)};
        return std::mt19937_64(s);
    }

    bool coin(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng_() % n); }
    // At a random moment: mostly none, else up to max_us.
    void pause(unsigned max_us)
    {
        if (max_us > 0 && coin(0.5))
            usleep(static_cast<useconds_t>(rng_() % max_us));
        else if (coin(0.3))
            sched_yield();
    }

    // A fault; after a wrong row the program's model may no longer hold, after a wrong word or a
    // failed call that changed nothing it does, and the program goes on with a new session.
    bool fault(const std::string &what, bool wrong_row = true)
    {
        wrong_row_ = wrong_row_ || wrong_row;
        std::string line = printed("seed %llu, slot %d (%s), session %d%s, op %d, %s: ",
                                   static_cast<unsigned long long>(run_.seed), slot_, kRoles[slot_].name, number_,
                                   reader_ ? " (opened r)" : "", op_, kKindNames[static_cast<int>(kind_)]) +
                           what;
        std::replace(line.begin(), line.end(), '\n', ' ');
        append_line(run_.faults_path(slot_), line);
        ok_ = false;
        return false;
    }

    // A refusal: right only with the engine's word on moved rows (in the log, or in what was
    // taken from it already).
    bool refusal(const std::string &what, const std::string &taken = "")
    {
        const std::string log = taken + log_text();
        if (log.find(kMoved) == std::string::npos)
            return fault(what + " failed without the word on moved rows: " + log, false);
        refused_ = true;
        ++model_.stats.refused;
        return true;
    }

    bool own(int orid) const { return model_.rows.count(orid) != 0; }

    // A read that found another row than meant, of a row the engine did not know to be stale
    // (judged faults an answer for one it knew): one the engine does not promise (see the
    // opening), counted.
    bool unlearned()
    {
        ++model_.stats.unlearned;
        return true;
    }

    // The moves of the origin table's rows the engine has learnt of in this process. It learns of
    // one at moments the program does not choose (under the lock of a write, at a count that
    // finds the file shorter): this tells it when.
    unsigned long learnt()
    {
        Table *t = nullptr;
        if (dbresolve(origin_, nullptr, nullptr, &t, nullptr, nullptr, nullptr) == dbINVALID || t == nullptr)
            return 0;
        return vorn::db::state_of(t).learnt;
    }

    // What the engine had to do with the row n named through handle h (a view's row or a row
    // number of the table): refuse it when it was named before a move learnt since (every number
    // had before is stale then), and never refuse a view's row named since the last move learnt
    // (such a view names today's rows) nor a row number before any move was learnt. An answer or
    // a refusal against that is a fault (an answer may have written another row).
    bool judged(const Named &n, Dbptr h, bool refused, const char *what, bool writes = false)
    {
        const unsigned long now = learnt();
        const bool via_view = h.table != origin_.table;
        if (refused && (via_view ? n.clean && n.epoch == now : now == 0))
            return fault(printed("%s of %s refused %s named since the last move learnt (%lu)%s: %s", what,
                                 row_words(n, h).c_str(), via_view ? "a view's row" : "a row number", now,
                                 engine_state().c_str(), log_text().c_str()),
                         false);
        if (!refused && n.clean && n.epoch < op_learnt_)
            return fault(printed("%s of %s named before a move learnt since (%lu, now %lu) was answered%s", what,
                                 row_words(n, h).c_str(), n.epoch, op_learnt_, engine_state().c_str()),
                         writes);
        return true;
    }
    static std::string row_words(const Named &n, Dbptr h)
    {
        return printed("row %d (orid %d, base row %d then)", h.record, n.orid, n.base.record);
    }
    Owned &owned(int orid) { return model_.rows.at(orid); }

    // ---- views ----

    // A view made afresh, its rows named by what the engine had learnt when it was made; the view
    // it replaces is kept for joins.
    bool make_view()
    {
        elog_clear();
        if (view_.database >= 0) {
            old_ = view_;
            old_epoch_ = view_epoch_;
            old_clean_ = view_clean_;
            old_moved_by_us_ = moved_by_us_;
        }
        moved_by_us_ = false;
        named_.clear();
        making_ = naming_ = op_learnt_ = learnt();
        const bool made = make_kind();
        view_epoch_ = making_;
        view_clean_ = making_ == learnt();
        for (Named &n : named_) {
            n.epoch = view_epoch_;
            n.clean = view_clean_;
        }
        return made;
    }

    // A refusal while a view is made: wrong when no move was learnt since it began, for a view of
    // the table made then names today's rows (a row number of the table itself is refused once
    // any move was learnt).
    bool refused_while_made(const std::string &what, const std::string &taken, bool through_view)
    {
        const unsigned long now = learnt();
        if (through_view ? now == making_ : now == 0)
            return fault(printed("%s was refused, though no move was learnt since it was begun (%lu): %s", what.c_str(),
                                 now, (taken + log_text()).c_str()),
                         false);
        return refusal(what, taken);
    }

    bool make_kind()
    {
        kind_ = static_cast<Kind>(below(static_cast<size_t>(Kind::kKinds)));
        const Dbptr err = table(db_, "origerr");
        const int rev = coin(0.5) ? dbSORT_REVERSE : 0;
        Dbptr v = origin_;
        switch (kind_) {
        case Kind::plain: break;
        case Kind::sorted: v = sorted(origin_, rev); break;
        case Kind::subset: v = subset(); break;
        case Kind::group: return group(rev);
        case Kind::join: v = joined(origin_, err); break;
        case Kind::join_err_first: v = joined(err, origin_); break;
        case Kind::kKinds: break;
        }
        const std::string made = log_text();
        if (v.table < 0)
            return made.find(kMoved) != std::string::npos ? refused_while_made("a view", made, true)
                                                          : fault("no view: " + made + engine_state(), false);
        view_ = v;
        const bool with_err = kind_ == Kind::join || kind_ == Kind::join_err_first;
        int n = 0;
        if (dbquery(v, dbRECORD_COUNT, &n) == dbINVALID)
            return refusal("counting the view's rows");
        for (int i = 0; i < n; ++i) {
            Dbptr at = v;
            at.record = i;
            if (!meet(at, kind_ != Kind::plain, with_err))
                return false;
        }
        known_ = n;
        return viewed_ = plain_complete();
    }

    Dbptr sorted(Dbptr t, int flags)
    {
        static const std::vector<std::vector<const char *>> keys = {
            {"orid"}, {"time"}, {"auth", "orid"}, {"commid", "orid"}, {"lddate", "orid"}};
        const auto &k = keys[below(keys.size())];
        Tbl *list = newtbl(0);
        for (const char *name : k)
            pushtbl(list, const_cast<char *>(name));
        const Dbptr s = dbsort(t, list, flags, nullptr);
        freetbl(list, nullptr);
        return s;
    }

    Dbptr subset()
    {
        static const char *const exprs[] = {"orid % 3 == 1", "orid % 2 == 0", "commid % 5 != 2",
                                            "auth != \"initial\"", "orid > 200"};
        return dbsubset(origin_, exprs[below(std::size(exprs))], nullptr);
    }

    Dbptr joined(Dbptr a, Dbptr b)
    {
        Tbl *k1 = newtbl(0), *k2 = newtbl(0);
        pushtbl(k1, const_cast<char *>("orid"));
        pushtbl(k2, const_cast<char *>("orid"));
        const Dbptr j = dbjoin(a, b, &k1, &k2, 0, nullptr, nullptr);
        freetbl(k1, nullptr);
        freetbl(k2, nullptr);
        return j;
    }

    // The rows of each group of a sorted view (by evid), reached through the group's bundle.
    bool group(int flags)
    {
        Tbl *k = newtbl(0);
        pushtbl(k, const_cast<char *>("evid"));
        const Dbptr s = dbsort(origin_, k, flags, nullptr);
        const Dbptr g = s.table >= 0 ? dbgroup(s, k, nullptr, 0) : s;
        freetbl(k, nullptr);
        if (g.table < 0) {
            const std::string made = log_text();
            return made.find(kMoved) != std::string::npos ? refused_while_made("a group", made, true)
                                                          : fault("no group: " + made, false);
        }
        view_ = s;
        int n = 0;
        if (dbquery(g, dbRECORD_COUNT, &n) == dbINVALID)
            return refusal("counting the groups");
        for (int i = 0; i < n; ++i) {
            Dbptr row = g, bundle{};
            row.record = i;
            int first = 0, last = 0;
            if (dbgetv(row, nullptr, "bundle", &bundle, static_cast<char *>(nullptr)) != 0 ||
                dbget_range(bundle, &first, &last) != 0)
                return refusal("a group's bundle");
            for (int r = first; r < last; ++r) {
                Dbptr at = bundle;
                at.field = dbALL;
                at.record = r;
                if (!meet(at, true, false))
                    return false;
            }
        }
        known_ = 0;
        return viewed_ = true;
    }

    // Reads what a row of the view names: the row it means from now on. Ours must be as the
    // model has it.
    bool meet(Dbptr at, bool through_view, bool with_err)
    {
        // Read until two reads agree: a row another program marks in the moment reads as a mix
        // (its field may not even convert).
        int orid = 0, was = 0, rc = 0, reads = 0;
        Dbptr base = at;
        std::string said;
        do {
            was = orid;
            rc = through_view
                     ? dbgetv(at, nullptr, "origin.orid", &orid, "origin", &base, static_cast<char *>(nullptr))
                     : dbgetv(at, nullptr, "origin.orid", &orid, static_cast<char *>(nullptr));
            said = log_text();
            if (rc == dbINVALID && said.find(kMoved) != std::string::npos) {
                refused_while_made("a read of a view's row", said, through_view);
                return false;
            }
        } while (++reads < 4 && (rc != 0 || reads == 1 || orid != was));
        if (rc != 0 || orid != was)
            return fault(printed("reading row %d: %d, orid %d then %d: %s", at.record, rc, was, orid, said.c_str()),
                         false);
        const Named n{at, base, orid, with_err, ++serials_, naming_, true};
        if (orid == -1)
            return true; // a marked row: no one's
        // A join's row names the pair it was made of: when its halves no longer agree, its origin
        // row was moved by another program since the join was made (unseen: a read takes no
        // lock), and it is named by neither.
        int err_orid = orid;
        if (with_err && dbgetv(at, nullptr, "origerr.orid", &err_orid, static_cast<char *>(nullptr)) == 0 &&
            err_orid != orid && unlearned())
            return true;
        if (own(orid)) {
            if (owned(orid).state != State::live && unlearned())
                return true; // its bytes met in the moment of a move, unseen
            if (owned(orid).state != State::live)
                return fault(printed("row %d holds orid %d, which this program removed", at.record, orid));
            if (!agrees(n, "a new view"))
                return false;
        }
        named_.push_back(n);
        return true;
    }

    // A plain view made while no move was seen holds every living row of ours, once.
    bool plain_complete()
    {
        if (kind_ != Kind::plain || refused_)
            return true;
        std::vector<int> mine, living;
        for (const Named &n : named_)
            if (own(n.orid))
                mine.push_back(n.orid);
        for (const auto &[orid, o] : model_.rows)
            if (o.state == State::live)
                living.push_back(orid);
        std::sort(mine.begin(), mine.end());
        // A scan takes no lock: rows another program moves under it may be met twice or missed.
        if (mine != living && unlearned())
            return true;
        if (mine != living)
            return fault(printed("the table holds %zu rows of this program, %zu expected", mine.size(),
                                 living.size()));
        ++model_.stats.views;
        return true;
    }

    // ---- reading ----

    // Reads the row through its handle (h, else the one it was named by): true when it is the
    // row meant (as the model has it when it is ours) or a refusal.
    bool agrees(const Named &n, const char *after, Dbptr h = Dbptr{-1, -1, -1, -1})
    {
        if (h.database < 0)
            h = n.at;
        const std::string where = printed("row %d (base row %d then)", h.record, n.base.record);
        return own(n.orid) ? ours_agrees(n, after, h, where) : theirs_agrees(n, after, h);
    }

    // Another program's row: only its orid is read, which no one writes; the other fields may
    // be read half-written by their owner. A row marked since (its owner's) reads -1, or, in the
    // moment of the marking, a mix of the two: it is read again.
    bool theirs_agrees(const Named &n, const char *after, Dbptr h)
    {
        int orid = 0;
        for (int look = 0; look < 2; ++look) {
            const int rc = dbgetv(h, nullptr, "origin.orid", &orid, static_cast<char *>(nullptr));
            if (rc == dbINVALID)
                return judged(n, h, true, "a read") && refusal(std::string("a read (") + after + ")");
            if (rc != 0)
                return fault(printed("a read (%s) gave %d: %s", after, rc, log_text().c_str()), false);
            if (!judged(n, h, false, "a read"))
                return false;
            ++model_.stats.reads;
            if (orid == n.orid || orid == -1)
                return true;
            sched_yield();
        }
        return unlearned();
    }

    // What the engine knows of the origin table, for a fault's line.
    std::string engine_state()
    {
        Table *t = nullptr;
        if (dbresolve(origin_, nullptr, nullptr, &t, nullptr, nullptr, nullptr) == dbINVALID || t == nullptr)
            return "";
        const vorn::db::TableState &st = vorn::db::state_of(t);
        return printed(" [engine: moved %d below %d most %d count %d at %llu seen %llu learnt %lu]", st.rows_moved ? 1 : 0,
                       st.stale_below, st.most_rows, t->count, st.moves_at_view, st.moves_seen, st.learnt);
    }

    // What a read of a row of ours gives: the fields the programs write, origerr's with a join.
    struct OursSeen {
        int rc = 0, orid = 0, commid = 0, nass = 0, ecommid = 0;
        double lddate = 0, conf = 0, elddate = 0;
        char auth[64] = "";
    };
    // Read until two reads agree: a read takes no lock, and another program may be moving the row
    // in the moment (its bytes then a mix of two rows).
    static OursSeen read_ours(Dbptr h, bool with_err)
    {
        OursSeen v;
        std::string was, seen_now;
        for (int reads = 0; reads < 4 && (reads < 2 || seen_now != was); ++reads) {
            was = seen_now;
            v.rc = dbgetv(h, nullptr, "origin.orid", &v.orid, "origin.auth", v.auth, "origin.commid", &v.commid,
                          "origin.nass", &v.nass, "origin.lddate", &v.lddate, static_cast<char *>(nullptr));
            if (v.rc == 0 && with_err)
                v.rc = dbgetv(h, nullptr, "origerr.commid", &v.ecommid, "origerr.conf", &v.conf, "origerr.lddate",
                              &v.elddate, static_cast<char *>(nullptr));
            if (v.rc != 0)
                break;
            seen_now = printed("%d %s %d %d %.0f %d %.3f %.0f", v.orid, v.auth, v.commid, v.nass, v.lddate, v.ecommid,
                               v.conf, v.elddate);
            if (reads > 0 && seen_now == was)
                break;
        }
        return v;
    }

    // A row of ours: every field the programs write is as the model has it. A mover stopped by the
    // scheduler in the middle of a row leaves it a mix for a while: one that reads as another
    // program's values is read again, a few times, a moment apart.
    bool ours_agrees(const Named &n, const char *after, Dbptr h, const std::string &where)
    {
        const bool with_err = n.join_with_err && h.table == n.at.table;
        const Owned &o = owned(n.orid);
        OursSeen v = read_ours(h, with_err);
        for (int again = 0; again < 5 && v.rc == 0 && v.orid == n.orid && o.state == State::live &&
                            !(Values{v.auth, v.commid, v.nass, v.lddate} == o.v);
             ++again) {
            usleep(2000);
            v = read_ours(h, with_err);
        }
        if (v.rc == dbINVALID)
            return judged(n, h, true, "a read") && refusal(std::string("a read (") + after + ")");
        if (v.rc != 0)
            return fault(printed("a read (%s) gave %d: %s", after, v.rc, log_text().c_str()), false);
        if (!judged(n, h, false, "a read"))
            return false;
        ++model_.stats.reads;
        if (v.orid != n.orid) {
            if (v.orid == -1 && std::string(v.auth) == "-" && o.state == State::marked)
                return true;
            return unlearned();
        }
        const Values seen{v.auth, v.commid, v.nass, v.lddate};
        if (o.state != State::live || !(seen == o.v))
            return fault(printed("a read (%s) of %s, orid %d: auth %s commid %d lddate %.0f, not auth %s commid %d "
                                 "lddate %.0f%s",
                                 after, where.c_str(), v.orid, v.auth, v.commid, v.lddate, o.v.auth.c_str(),
                                 o.v.commid, o.v.lddate, o.state == State::live ? "" : " (a row removed)"));
        // The origerr row a join's slot names may have been moved by another program unseen: the
        // join's own table, read without the lock.
        if (with_err && !(ErrValues{v.ecommid, v.conf, v.elddate} == o.e))
            return unlearned();
        return true;
    }

    // ---- the ops ----

    Op pick()
    {
        int live = 0;
        for (const auto &[orid, o] : model_.rows)
            live += o.state == State::live;
        const Role &role = kRoles[slot_];
        int w[kOps];
        int total = 0;
        for (int i = 0; i < kOps; ++i) {
            w[i] = role.weight[i];
            const bool removes = i == mark_row || i == delete_row || i == delete_some || i == mark_and_pack;
            const bool adds = i == append_row || i == append_batch;
            const bool reads = i == read_row || i == look_again || i == match_row || i == join_view || i == scan_whole ||
                               i == match_origin || i == unique_sort;
            if ((removes && live <= kFewest) || (adds && live >= kMost) || (i == look_again && kind_ != Kind::plain) ||
                (reader_ && !reads))
                w[i] = 0;
            total += w[i];
        }
        int r = static_cast<int>(below(static_cast<size_t>(total)));
        for (int i = 0; i < kOps; ++i)
            if ((r -= w[i]) < 0)
                return static_cast<Op>(i);
        return read_row;
    }

    void do_op(Op op)
    {
        elog_clear();
        op_learnt_ = learnt();
        switch (op) {
        case read_row:
            if (!named_.empty())
                agrees(named_[below(named_.size())], "a read");
            break;
        case write_row: write(); break;
        case mark_row: remove_one(false); break;
        case delete_row: remove_one(true); break;
        case delete_some: remove_some(); break;
        case mark_and_pack: pack(); break;
        case append_row: append(); break;
        case append_batch: batch(); break;
        case look_again: look(); break;
        case match_row: match(); break;
        case join_view: join_a_view(); break;
        case scan_whole: scan(); break;
        case match_origin: match_into_origin(); break;
        case unique_sort: sort_unique(); break;
        case kOps: break;
        }
    }

    // ---- reads of the whole table ----

    struct ScanRow {
        int orid = 0, commid = 0, nass = 0;
        double lddate = 0;
        char auth[64] = "";
    };
    struct Scan {
        int how = 0; // a sort by (commid, orid), by (auth, orid), or a subset of commid % 5 != 2
        std::vector<ScanRow> rows;
    };
    // read(row) of each row of view v (0, or dbINVALID to stop), then v freed: its row count, or
    // dbINVALID when there is no view or a count or read failed.
    template <class Read> static int read_view_rows(Dbptr v, Read read)
    {
        if (v.table < 0)
            return dbINVALID;
        int n = 0, rc = dbquery(v, dbRECORD_COUNT, &n) == dbINVALID ? dbINVALID : 0;
        for (int r = 0; r < n && rc == 0; ++r) {
            Dbptr at = v;
            at.record = r;
            rc = read(at);
        }
        dbfree(v);
        return rc == 0 ? n : dbINVALID;
    }
    // Every row of origin through a fresh sort or subset, begun afresh at each call.
    static int scan_rows(Dbptr origin, void *p)
    {
        auto *s = static_cast<Scan *>(p);
        s->rows.clear();
        Tbl *k = newtbl(0);
        pushtbl(k, const_cast<char *>(s->how == 0 ? "commid" : "auth"));
        pushtbl(k, const_cast<char *>("orid"));
        const Dbptr v = s->how == 2 ? dbsubset(origin, "commid % 5 != 2", nullptr) : dbsort(origin, k, 0, nullptr);
        freetbl(k, nullptr);
        return read_view_rows(v, [s](Dbptr at) {
            ScanRow row;
            const int rc = dbgetv(at, nullptr, "origin.orid", &row.orid, "origin.auth", row.auth, "origin.commid",
                                  &row.commid, "origin.nass", &row.nass, "origin.lddate", &row.lddate,
                                  static_cast<char *>(nullptr));
            s->rows.push_back(row);
            return rc;
        });
    }

    // A read of the whole table in one checked read, through a sort by a key the programs write in
    // place or a subset of it: what it gives is what the table held at one moment. Its rows are in
    // the order of their keys as read (the subset's all satisfy it), each orid once, and every
    // living row of ours is there, once, as the model has it (no other program writes it).
    void scan()
    {
        Scan s;
        s.how = static_cast<int>(below(3));
        if (dbread_checked(origin_, scan_rows, &s) < 0) {
            refusal("a read of the whole table");
            return;
        }
        ++model_.stats.scans;
        std::map<int, const ScanRow *> seen;
        for (size_t i = 0; i < s.rows.size(); ++i) {
            const ScanRow &r = s.rows[i];
            if (s.how == 2 && r.commid % 5 == 2) {
                fault(printed("a subset's row %zu, orid %d, holds commid %d", i, r.orid, r.commid), false);
                return;
            }
            if (i > 0 && s.how != 2 && !in_order(s.rows[i - 1], r, s.how)) {
                fault(printed("a sorted read's rows %zu and %zu (orids %d, %d) out of order", i - 1, i,
                              s.rows[i - 1].orid, r.orid),
                      false);
                return;
            }
            if (r.orid != -1 && !seen.emplace(r.orid, &r).second) {
                fault(printed("a read of the whole table met orid %d twice", r.orid), false);
                return;
            }
        }
        for (const auto &[orid, o] : model_.rows) {
            const bool wanted = o.state == State::live && (s.how != 2 || o.v.commid % 5 != 2);
            const auto at = seen.find(orid);
            if (wanted != (at != seen.end()) || (wanted && !(Values{at->second->auth, at->second->commid,
                                                                   at->second->nass, at->second->lddate} == o.v))) {
                fault(printed("a read of the whole table %s orid %d of ours as the model has it", wanted ? "missed" : "met",
                              orid),
                      false);
                return;
            }
        }
    }
    // a before b, or equal keys (marked rows).
    static bool in_order(const ScanRow &a, const ScanRow &b, int how)
    {
        if (how == 0)
            return a.commid != b.commid ? a.commid < b.commid : a.orid <= b.orid;
        const int c = std::strcmp(a.auth, b.auth);
        return c != 0 ? c < 0 : a.orid <= b.orid;
    }

    // ---- dbmatches against origin, unique sorts ----

    // One moment of origin (in dbread_checked): dbmatches of an origerr row against origin
    // through a kept hook or a fresh one, and the orid each origin row it gives reads then.
    struct OriginMatch {
        Dbptr err{};
        Hook **hook = nullptr; // null: a fresh one
        std::vector<int> rows, orids;
    };
    static int match_origin_rows(Dbptr origin, void *p)
    {
        auto *m = static_cast<OriginMatch *>(p);
        m->rows.clear();
        m->orids.clear();
        const int n = matches_by_orid(m->err, origin, m->hook, m->rows);
        if (n < 0)
            return dbINVALID;
        for (const int r : m->rows) {
            Dbptr at = origin;
            at.record = r;
            int orid = 0;
            if (dbgetv(at, nullptr, "orid", &orid, static_cast<char *>(nullptr)) != 0)
                return dbINVALID;
            m->orids.push_back(orid);
        }
        return n;
    }

    // dbmatches of an origerr row (of one of ours mostly) against origin, whose rows others move
    // meanwhile: every row it gives holds the orid at that moment, and one of ours is there once
    // while it lives, never once it was removed (only its owner removes it).
    void match_into_origin()
    {
        std::vector<int> with_err;
        for (const auto &[orid, o] : model_.rows)
            if (o.has_err)
                with_err.push_back(orid);
        const int top = kInitialRows - kInitialRows % 2;
        const int orid = !with_err.empty() && coin(0.8) ? with_err[below(with_err.size())]
                                                        : 2 * (1 + static_cast<int>(below(top / 2)));
        OriginMatch m;
        m.err = table(db_, "origerr");
        m.err.record = origerr_rows_of(orid).at(0);
        const bool kept = coin(0.7);
        m.hook = kept ? &origin_hook_ : nullptr;
        elog_clear();
        if (dbread_checked(origin_, match_origin_rows, &m) < 0) {
            refusal("dbmatches against origin");
            return;
        }
        ++model_.stats.matches;
        const char *how = kept ? "a kept hook" : "a fresh hook";
        for (size_t i = 0; i < m.rows.size(); ++i)
            if (m.orids[i] != orid) {
                fault(printed("dbmatches of orid %d against origin (%s) gave row %d, which read orid %d then", orid,
                              how, m.rows[i], m.orids[i]),
                      false);
                return;
            }
        const size_t want = own(orid) ? (owned(orid).state == State::live ? 1 : 0) : m.rows.size();
        if (m.rows.size() != want || m.rows.size() > 1)
            fault(printed("dbmatches of orid %d against origin (%s) gave %zu rows, %zu expected (a row of %s)", orid, how,
                          m.rows.size(), want, own(orid) ? "ours" : "another program"),
                  false);
    }

    // One moment of origin (in dbread_checked): the etypes of a unique sort by etype, read
    // through the sorted view.
    struct UniqueSort {
        int flags = 0;
        std::vector<std::string> etypes;
    };
    static int unique_sort_rows(Dbptr origin, void *p)
    {
        auto *u = static_cast<UniqueSort *>(p);
        u->etypes.clear();
        Tbl *k = strtbl(const_cast<char *>("etype"), nullptr);
        const Dbptr v = dbsort(origin, k, dbSORT_UNIQUE | u->flags, nullptr);
        freetbl(k, nullptr);
        return read_view_rows(v, [u](Dbptr at) {
            char etype[64] = "";
            const int rc = dbgetv(at, nullptr, "etype", etype, static_cast<char *>(nullptr));
            u->etypes.emplace_back(etype);
            return rc;
        });
    }

    // A unique sort of origin by etype, reversed or not, or forward through an index by etype and
    // then a key that others' appends come first in (a longer index made first, which the sort
    // takes when no index by etype alone is kept): each etype once, in order, and every etype
    // one of our living rows holds, whatever others append, mark and pack meanwhile.
    void sort_unique()
    {
        UniqueSort u;
        u.flags = coin(0.5) ? dbSORT_REVERSE : 0;
        const char *reused = nullptr;
        if (u.flags == 0 && coin(0.5)) {
            reused = coin(0.5) ? "-orid" : "orid";
            dbflush_indexes(origin_);
            Tbl *k = strtbl(const_cast<char *>("etype"), const_cast<char *>(reused), nullptr);
            const Dbptr s = dbsort(origin_, k, 0, nullptr);
            freetbl(k, nullptr);
            if (s.table >= 0)
                dbfree(s);
        }
        elog_clear();
        if (dbread_checked(origin_, unique_sort_rows, &u) < 0) {
            refusal("a unique sort");
            return;
        }
        ++model_.stats.sorts;
        const std::string how = printed("a unique sort by etype%s%s", u.flags != 0 ? ", reversed" : "",
                                        reused != nullptr ? printed(" after a sort by etype and %s", reused).c_str() : "");
        std::string seen;
        for (const std::string &e : u.etypes)
            seen += e + " ";
        for (size_t i = 1; i < u.etypes.size(); ++i)
            if (u.flags != 0 ? u.etypes[i - 1] <= u.etypes[i] : u.etypes[i - 1] >= u.etypes[i]) {
                fault(how + " gave its etypes out of order, or one twice: " + seen, false);
                return;
            }
        for (const auto &[orid, o] : model_.rows)
            if (o.state == State::live && std::find(u.etypes.begin(), u.etypes.end(), etype_of(orid)) == u.etypes.end()) {
                fault(how + printed(" left out etype %s, which our row of orid %d held throughout: ", etype_of(orid), orid) +
                          seen,
                      false);
                return;
            }
    }

    // One of the named rows of ours still living, or null.
    Named *mine()
    {
        std::vector<Named *> m;
        for (Named &n : named_)
            if (own(n.orid) && owned(n.orid).state == State::live)
                m.push_back(&n);
        return m.empty() ? nullptr : m[below(m.size())];
    }

    // Values no write gave before.
    Values next_values()
    {
        const long c = ++model_.counter;
        return {printed("s%dq%dw%d", slot_, number_, op_), static_cast<int>(slot_ * 10000000L + c),
                static_cast<int>(c % 10000), static_cast<double>(slot_ * 10000000L + c)};
    }

    // A write to a row of ours through its handle or through the base row its view held, by one
    // of the roads that write fields; read back through the same handle when accepted.
    void write()
    {
        Named *n = mine();
        if (n == nullptr)
            return;
        const bool by_base = n->at.table != n->base.table && coin(0.3);
        const Dbptr h = by_base ? n->base : n->at;
        Owned &o = owned(n->orid);
        Values v = o.v;
        ErrValues e = o.e;
        const Values next = next_values();
        int rc = 0;
        const char *how = "";
        switch (below(n->join_with_err && !by_base ? 5 : 4)) {
        case 0:
            how = "dbputv";
            v = next;
            rc = dbputv(h, nullptr, "origin.auth", v.auth.c_str(), "origin.commid", v.commid, "origin.nass", v.nass,
                        "origin.lddate", v.lddate, static_cast<char *>(nullptr));
            break;
        case 1: {
            how = "dbput of a field";
            v.auth = next.auth;
            Dbptr f = dblookup(h, nullptr, nullptr, "origin.auth", nullptr);
            rc = dbput(f, v.auth.c_str());
            break;
        }
        case 2: {
            how = "dbputx";
            v.commid = next.commid;
            Dbptr f = dblookup(h, nullptr, nullptr, "origin.commid", nullptr);
            rc = dbputx(f, &v.commid);
            break;
        }
        case 3: {
            how = "dbput of a record";
            v = next;
            const std::string text = origin_row(n->orid, v).text();
            rc = dbput(n->base, text.c_str());
            break;
        }
        default:
            how = "dbputv of origerr's fields";
            e = {next.commid, 0.25 + static_cast<double>(next.nass % 3) * 0.25, next.lddate};
            rc = dbputv(h, nullptr, "origerr.commid", e.commid, "origerr.conf", e.conf, "origerr.lddate", e.lddate,
                        static_cast<char *>(nullptr));
            break;
        }
        const Dbptr written = std::string(how) == "dbput of a record" ? n->base : h;
        // origerr's fields go to its own rows, which never move: judged by them, a join's origin
        // half takes no part.
        const bool to_origin = e == o.e;
        if (rc == dbINVALID && !to_origin) {
            fault(printed("%s of %s was refused, though origerr's rows never move: %s", how, row_words(*n, h).c_str(),
                          log_text().c_str()),
                  false);
            return;
        }
        if (rc == dbINVALID) {
            if (judged(*n, written, true, how))
                refusal(how);
            return;
        }
        if (rc != 0) {
            fault(printed("%s gave %d: %s", how, rc, log_text().c_str()));
            return;
        }
        if (to_origin && !judged(*n, written, false, how, true))
            return;
        o.v = v;
        o.e = e;
        model_.changed(n->orid);
        ++model_.stats.writes;
        agrees(*n, (std::string("after ") + how + (by_base ? " through the base row" : "")).c_str(), h);
    }

    // After a move of its own a program's numbers name other rows: it makes a new view. The
    // engine keeps its numbers good (its own move), so the view before names rows it no longer
    // means: it is not joined again.
    void moved_by_us()
    {
        viewed_ = false;
        moved_by_us_ = true;
    }

    // A row of ours marked or deleted, through the base row its view held.
    void remove_one(bool deletes)
    {
        Named *n = mine();
        if (n == nullptr)
            return;
        const char *how = deletes ? "dbdelete" : "dbmark";
        if ((deletes ? dbdelete(n->base) : dbmark(n->base)) != 0) {
            if (judged(*n, n->base, true, how))
                refusal(how);
            return;
        }
        if (!judged(*n, n->base, false, how, true))
            return;
        owned(n->orid).state = deletes ? State::gone : State::marked;
        model_.changed(n->orid);
        ++(deletes ? model_.stats.deletes : model_.stats.marks);
        if (deletes)
            moved_by_us();
        else
            ++model_.stats.nulls;
    }

    // dbdelete_rows of a few rows of ours, by the base rows the view held.
    void remove_some()
    {
        std::vector<Named *> rows;
        for (int i = 0; i < 3; ++i)
            if (Named *n = mine())
                rows.push_back(n);
        const auto by_base = [](const Named *a, const Named *b) { return a->base.record < b->base.record; };
        std::sort(rows.begin(), rows.end(), by_base);
        rows.erase(std::unique(rows.begin(), rows.end(),
                               [](const Named *a, const Named *b) { return a->base.record == b->base.record; }),
                   rows.end());
        if (rows.empty())
            return;
        std::vector<int> numbers;
        for (const Named *n : rows)
            numbers.push_back(n->base.record);
        Dbptr t = origin_;
        t.record = dbALL;
        // The engine judges the rows by the first: the others are numbered past it.
        if (dbdelete_rows(t, numbers.data(), static_cast<int>(numbers.size())) != 0) {
            if (judged(*rows[0], rows[0]->base, true, "dbdelete_rows"))
                refusal("dbdelete_rows");
            return;
        }
        for (const Named *n : rows)
            if (!judged(*n, n->base, false, "dbdelete_rows", true))
                return;
        for (const Named *n : rows) {
            owned(n->orid).state = State::gone;
            model_.changed(n->orid);
        }
        model_.stats.deletes += static_cast<long>(rows.size());
        moved_by_us();
    }

    void pack()
    {
        for (int i = 1 + static_cast<int>(below(3)); i > 0 && ok_; --i)
            remove_one(false);
        if (!ok_)
            return;
        if (packrows(origin_) != 0) {
            refusal("packrows");
            return;
        }
        ++model_.stats.packs;
        moved_by_us();
    }

    // ---- appends ----

    // One new row of ours by one of the roads that append; named by the number it was given.
    bool append()
    {
        const int orid = (slot_ + 1) * kAppendStep + model_.next_append++;
        const Values v = next_values();
        const std::string text = origin_row(orid, v).text();
        Dbptr scratch = origin_;
        scratch.record = dbSCRATCH;
        const char *how = "";
        int r = 0;
        const size_t road = below(4);
        switch (road) {
        case 0: how = "dbadd"; r = dbadd(origin_, text.c_str()); break;
        case 1: how = "dbaddchk"; r = dbaddchk(origin_, text.c_str()); break;
        case 2:
            how = "dbaddchk of the scratch record";
            r = dbput(scratch, text.c_str()) == 0 ? dbaddchk(origin_, nullptr) : dbINVALID;
            break;
        default:
            how = "dbaddnull";
            r = dbaddnull(origin_);
            break;
        }
        if (r < 0)
            return fault(printed("%s gave %d: %s", how, r, log_text().c_str()), false);
        if (road == 3) {
            ++model_.stats.nulls;
            model_.changed(orid);
            return true;
        }
        model_.rows[orid].v = v;
        model_.changed(orid);
        ++model_.stats.appends;
        Dbptr at = origin_;
        at.record = r;
        // Numbered as the table is now, whatever the append learnt.
        named_.push_back({at, at, orid, false, ++serials_, learnt(), true});
        return true;
    }

    // A batch of appends, with a write by number to a row of ours among them.
    void batch()
    {
        if (dbappend_begin(origin_) != 0) {
            fault("dbappend_begin: " + log_text(), false);
            return;
        }
        for (int i = 2 + static_cast<int>(below(5)); i > 0 && ok_; --i)
            if (coin(0.2))
                write();
            else
                append();
        if (dbappend_end(origin_) != 0)
            fault("dbappend_end: " + log_text(), false);
    }

    // A plain view counts the rows again and names those added since.
    void look()
    {
        int n = 0;
        if (dbquery(origin_, dbRECORD_COUNT, &n) == dbINVALID) {
            refusal("counting the rows");
            return;
        }
        naming_ = learnt();
        const size_t first = named_.size();
        for (int r = known_; r < n && ok_; ++r) {
            Dbptr at = origin_;
            at.record = r;
            if (!meet(at, false, false))
                return;
        }
        if (learnt() != naming_)
            for (size_t i = first; i < named_.size(); ++i)
                named_[i].clean = false;
        known_ = std::max(known_, n);
    }

    // ---- matching rows and joins ----

    // The origerr row of orid: the even orids of the initial rows have one, in falling order;
    // origerr's rows never move.
    static std::vector<int> origerr_rows_of(int orid)
    {
        const int top = kInitialRows - kInitialRows % 2;
        if (orid < 2 || orid > top || orid % 2 != 0)
            return {};
        return {(top - orid) / 2};
    }

    // dbmatches of a named row against origerr, through its handle or the base row its view
    // held: the same word as a read of the handle just before and after (when no move was learnt
    // meanwhile), and the origerr row of the orid those reads find.
    void match()
    {
        if (named_.empty())
            return;
        const Named &n = named_[below(named_.size())];
        const Dbptr h = n.at.table != n.base.table && coin(0.3) ? n.base : n.at;
        int before = 0, after = 0;
        const int rb = dbgetv(h, nullptr, "origin.orid", &before, static_cast<char *>(nullptr));
        elog_clear();
        // The origin row's orid, also in a join led by origerr.
        Tbl *k1 = strtbl(const_cast<char *>("origin.orid"), nullptr), *k2 = strtbl(const_cast<char *>("orid"), nullptr);
        Hook *hook = nullptr;
        Tbl *list = nullptr;
        const int m = dbmatches(h, table(db_, "origerr"), &k1, &k2, &hook, &list);
        const std::string said = log_text();
        std::vector<int> rows;
        for (int i = 0; m >= 0 && i < maxtbl(list); ++i)
            rows.push_back(static_cast<int>(reinterpret_cast<intptr_t>(gettbl(list, i))));
        freetbl(list, nullptr);
        free_hook(&hook);
        freetbl(k1, nullptr);
        freetbl(k2, nullptr);
        const int ra = dbgetv(h, nullptr, "origin.orid", &after, static_cast<char *>(nullptr));
        if (!judged(n, h, m < 0, "dbmatches"))
            return;
        if (m < 0) {
            refusal("dbmatches", said);
            return;
        }
        if ((rb == dbINVALID || ra == dbINVALID) && learnt() == op_learnt_) {
            fault(printed("a read of %s was refused, dbmatches of it answered", row_words(n, h).c_str()), false);
            return;
        }
        ++model_.stats.matches;
        // A row another program moved or marked meanwhile is matched as it was then.
        if (rb != 0 || ra != 0 || before != after)
            return;
        if (rows != origerr_rows_of(before))
            fault(printed("dbmatches of %s, which reads orid %d, gave %zu origerr rows%s", row_words(n, h).c_str(),
                          before, rows.size(), rows.empty() ? "" : printed(" (the first %d)", rows[0]).c_str()),
                  false);
    }

    // A join with origerr (led by either, outer or not) of the program's view, the view it had
    // before, or the table itself: refused when the view was made before a move learnt since,
    // never when it names today's rows; its pairs hold the same orid.
    void join_a_view()
    {
        const bool old = old_.database >= 0 && !old_moved_by_us_ && coin(0.5);
        const Dbptr chosen = old ? old_ : view_;
        // Plain rows are the table's: it is gone through by today's numbers.
        const bool table_itself = (!old && coin(0.2)) || chosen.table == origin_.table;
        const Dbptr v = table_itself ? origin_ : chosen;
        // The table itself is gone through by today's numbers.
        const unsigned long epoch = table_itself ? op_learnt_ : old ? old_epoch_ : view_epoch_;
        const bool clean = table_itself || (old ? old_clean_ : view_clean_);
        if (v.database < 0)
            return;
        const Dbptr err = table(db_, "origerr");
        const bool err_first = coin(0.3);
        const int outer = !err_first && coin(0.3) ? 1 : 0;
        Tbl *k1 = strtbl(const_cast<char *>("orid"), nullptr), *k2 = strtbl(const_cast<char *>("orid"), nullptr);
        elog_clear();
        const Dbptr j = err_first ? dbjoin(err, v, &k1, &k2, 0, nullptr, nullptr) : dbjoin(v, err, &k1, &k2, outer, nullptr, nullptr);
        freetbl(k1, nullptr);
        freetbl(k2, nullptr);
        const std::string said = log_text();
        const unsigned long now = learnt();
        const char *which = table_itself ? "the table" : old ? "the view before" : "the view";
        if (db_failed(j)) {
            if (said.find(kMoved) == std::string::npos) {
                if (said.find("has no records") == std::string::npos)
                    fault(printed("a join of %s failed: %s%s", which, said.c_str(), engine_state().c_str()), false);
                return;
            }
            if (clean && epoch == now)
                fault(printed("a join of %s, made since the last move learnt (%lu), was refused: %s", which, now,
                              said.c_str()),
                      false);
            else
                refusal("a join", said);
            return;
        }
        if (clean && epoch < op_learnt_) {
            fault(printed("a join of %s, made before a move learnt since (%lu, now %lu), answered", which, epoch,
                          op_learnt_),
                  false);
            return;
        }
        ++model_.stats.joins;
        pairs_agree(j, which, outer != 0);
    }

    // Each row of a join with origerr pairs rows of one orid (an outer row of none: origerr's
    // null row); a read is refused only once a move was learnt since the join was begun.
    void pairs_agree(Dbptr j, const char *which, bool outer)
    {
        const unsigned long made = op_learnt_;
        const int n = std::max(0, std::min(int_of(j, dbRECORD_COUNT), 200));
        for (int i = 0; i < n && ok_; ++i) {
            Dbptr r = j;
            r.record = i;
            int a = 0, b = 0;
            const int rc = dbgetv(r, nullptr, "origin.orid", &a, "origerr.orid", &b, static_cast<char *>(nullptr));
            if (rc == dbINVALID && learnt() == made) {
                fault(printed("row %d of a join of %s, made since the last move learnt, was refused: %s%s", i, which,
                              log_text().c_str(), engine_state().c_str()),
                      false);
                return;
            }
            if (rc == dbINVALID) {
                refusal("a read of a join's row");
                return;
            }
            // Another program moved or marked the origin row since, unseen: a read takes no lock.
            if (rc != 0 || (a != b && !(outer && b == -1)))
                unlearned();
        }
    }

    const Run &run_;
    const int slot_, number_;
    Model &model_;
    std::mt19937_64 rng_;
    Dbptr db_{}, origin_{};
    Kind kind_ = Kind::plain;
    std::vector<Named> named_;
    int known_ = 0, op_ = 0;
    bool reader_ = false, viewed_ = false, refused_ = false, ok_ = true, wrong_row_ = false;
    int serials_ = 0;
    // A hook of dbmatches against origin kept from one match to the next, through every move
    // learnt meanwhile.
    Hook *origin_hook_ = nullptr;
    // What the engine had learnt when the current view was made, when the rows named now were
    // named, and when the current op began.
    unsigned long making_ = 0, naming_ = 0, op_learnt_ = 0;
    // The view the rows are named by (the table for plain rows, the sorted view for groups) and
    // the one before it, with what the engine had learnt when each was made (clean: nothing
    // more while it was made).
    Dbptr view_{-1, -1, -1, -1}, old_{-1, -1, -1, -1};
    unsigned long view_epoch_ = 0, old_epoch_ = 0;
    bool view_clean_ = true, old_clean_ = true, moved_by_us_ = false, old_moved_by_us_ = false;
};

// A session's exit status after a fault: of a wrong row, of a wrong word or failed call.
constexpr int kWrongRow = 3, kWrongWord = 4;
// The faults of other kinds a program meets before it stops.
constexpr int kFaultsKept = 3;

// A program's sessions, each in a process of its own, one after the other until the run ends,
// one finds a wrong row, or a few found faults of other kinds.
[[noreturn]] void sessions(const Run &run, int slot)
{
    int faults = 0;
    for (int number = 0; Clock::now() < run.until; ++number) {
        const pid_t pid = fork();
        if (pid == 0) {
            Model model = Model::load(run.model_path(slot));
            model.log_path = run.model_path(slot) + ".log";
            Session session(run, slot, number, model);
            const bool ok = session.go();
            model.save(run.model_path(slot));
            _exit(ok ? 0 : session.wrong_row() ? kWrongRow : kWrongWord);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            continue;
        // A crash (the engine's fault handler ends the program with status 1, else the signal)
        // leaves the model whole: each change was logged as it was made.
        if (!WIFEXITED(status) || (WEXITSTATUS(status) != kWrongRow && WEXITSTATUS(status) != kWrongWord))
            append_line(run.faults_path(slot), printed("seed %llu, slot %d, session %d: crashed (%s %d)",
                                                       static_cast<unsigned long long>(run.seed), slot, number,
                                                       WIFSIGNALED(status) ? "signal" : "exit status",
                                                       WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status)));
        if ((WIFEXITED(status) && WEXITSTATUS(status) == kWrongRow) || ++faults == kFaultsKept)
            break;
    }
    _exit(0);
}

// The packrows program at random moments, each run a new process: it packs whatever is marked.
// Through links, one run in three is killed (SIGKILL) at a moment within as long as a run took,
// mostly one through the link: the next program, through either name, puts back or finds done
// what it left (it packs only marked rows, which no program owns).
[[noreturn]] void packrows_runs(const Run &run)
{
    std::mt19937_64 rng(run.seed ^ 0x5bd1e995);
    int runs = 0, killed = 0, cut_short = 0;
    long took_us = 2000;
    while (Clock::now() < run.until) {
        usleep(static_cast<useconds_t>(rng() % 40000));
        if (run.links && rng() % 3 == 0) {
            long ran = 0;
            if (!run_killed_after(kPackrows, "packrows", {"db", "origin"}, run.dir_of(rng() % 4 != 0),
                                  static_cast<long>(rng() % static_cast<uint64_t>(took_us + 1)), &ran) &&
                ran > 0)
                took_us = ran;
            else
                ++killed;
            // A journal left: the kill cut a move short.
            for (const char *d : {"", "/b"})
                cut_short += std::filesystem::exists(run.dir + d + "/.db.origin-journal");
            write_file(run.dir + "/killed",
                       printed("%d packrows runs killed, %d with a journal left", killed, cut_short));
            ++runs;
            continue;
        }
        const Outcome o = run_program(kPackrows, "packrows", {"db", "origin"}, run.dir_of(rng()));
        ++runs;
        if (o.status != 0) {
            append_line(run.faults_path(kSlots), printed("seed %llu, packrows run %d: status %d: %s",
                                                         static_cast<unsigned long long>(run.seed), runs, o.status,
                                                         o.err.c_str()));
            break;
        }
    }
    _exit(0);
}

// kelsh scripts at random moments, each appending six rows of its own with dbaddv and deleting
// some of those it added before (the ones given), found by orid with dbfind: what each did, on
// its standard output, goes into the model of kelsh's rows.
std::string kelsh_script(int first, const std::vector<int> &living)
{
    std::string s = "set t [dblookup [dbopen db r+] 0 origin 0 0]\n";
    for (int i = 0; i < 6; ++i) {
        const int orid = first + i;
        const OriginRow r = origin_row(orid, {"kelsh", orid, orid % 10000, static_cast<double>(orid)});
        s += printed("dbaddv $t 0 lat %.2f lon %.2f depth %.1f time %.1f orid %d evid %d jdate %d nass %d ndef 0 "
                     "etype %s algorithm model auth kelsh commid %d lddate %.1f\nputs \"added %d\"\n",
                     r.lat, r.lon, r.depth, r.time, orid, r.evid, r.jdate, r.nass, r.etype.c_str(), r.commid, r.lddate,
                     orid);
    }
    for (size_t i = 0; i < living.size(); ++i)
        s += printed("if {[catch {dbfind $t 0 0 {orid == %d}} r]} {\n"
                     "    puts \"refused %d [string map {\\n { }} $r]\"\n"
                     "} elseif {$r < 0} { puts \"missing %d\" } elseif {[catch {dbdelete [lreplace $t 3 3 $r]} m]} {\n"
                     "    puts \"refused %d [string map {\\n { }} $m]\"\n"
                     "} else { puts \"deleted %d\" }\n",
                     living[i], living[i], living[i], living[i], living[i]);
    return s;
}

[[noreturn]] void kelsh_runs(const Run &run)
{
    std::mt19937_64 rng(run.seed ^ 0x2545f491);
    const std::string path = run.model_path(kSlots + 1), faults = run.faults_path(kSlots + 1);
    Model model;
    auto fail = [&](const std::string &what) {
        append_line(faults, printed("seed %llu, kelsh: ", static_cast<unsigned long long>(run.seed)) + what);
        model.save(path);
        _exit(0);
    };
    setenv("LSAN_OPTIONS", "suppressions=" VORN_SOURCE_DIR "/tests/bin/kelsh/lsan.supp", 1);
    while (Clock::now() < run.until) {
        usleep(static_cast<useconds_t>(rng() % 60000));
        // Some of its rows go again, as many as it adds once it has enough.
        std::vector<int> living;
        for (const auto &[orid, o] : model.rows)
            if (o.state == State::live)
                living.push_back(orid);
        std::shuffle(living.begin(), living.end(), rng);
        living.resize(std::min(living.size(), living.size() > 40 ? size_t{6} : size_t{2}));
        const int first = kKelshOwner * kAppendStep + model.next_append;
        model.next_append += 6;
        write_file(run.dir + "/kelsh.tcl", kelsh_script(first, living));
        const Outcome o = run_program(kKelsh, "kelsh", {run.dir + "/kelsh.tcl"}, run.dir_of(rng()));
        std::istringstream out(o.out);
        std::string word;
        int orid = 0;
        while (out >> word >> orid) {
            if (word == "added") {
                model.rows[orid].v = {"kelsh", orid, orid % 10000, static_cast<double>(orid)};
                ++model.stats.appends;
            } else if (word == "deleted") {
                model.rows[orid].state = State::gone;
                ++model.stats.deletes;
            } else if (word == "refused") {
                std::string rest;
                std::getline(out, rest);
                if (rest.find(kMoved) == std::string::npos)
                    fail("dbdelete refused without the word on moved rows: " + rest);
                ++model.stats.refused;
            } else {
                fail(printed("the row of orid %d it added is not found", orid));
            }
        }
        if (o.status != 0)
            fail(printed("status %d: %s", o.status, o.err.c_str()));
        ++model.stats.sessions;
    }
    model.save(path);
    _exit(0);
}

// Every few tens of milliseconds, a thing done to the side files of the counts of the origin table
// (origerr's rows never move, and a count of theirs taken as a move would refuse what the model
// expects answered), as a user cleaning dot files does it: one or both removed, or emptied. What
// it did, counted, goes into its report file.
[[noreturn]] void side_file_remover(const Run &run)
{
    std::mt19937_64 rng(run.seed ^ 0x9e3779b9);
    long done = 0;
    while (Clock::now() < run.until) {
        usleep(static_cast<useconds_t>(10000 + rng() % 40000));
        const int what = static_cast<int>(rng() % 4);
        for (const char *count : {"-moves", "-edits"}) {
            const std::string side = run.dir + "/.db.origin" + count;
            std::error_code ec;
            if (what == 3)
                std::filesystem::resize_file(side, 0, ec);
            else if (what == 2 || (what == 0) == (count[1] == 'm'))
                std::filesystem::remove(side, ec);
            done += !ec;
        }
    }
    write_file(run.dir + "/remover", std::to_string(done));
    _exit(0);
}

// The database of the run: kInitialRows origins, and origerr rows for the even orids in falling
// order, so that a join led by origerr names origin rows in no order of theirs.
std::vector<Model> write_database(const Run &run)
{
    std::vector<Model> models(kSlots);
    std::string origin, origerr;
    for (int orid = 1; orid <= kInitialRows; ++orid) {
        origin += origin_row(orid, {}).text();
        models[orid % kSlots].rows[orid] = Owned{};
    }
    for (int orid = kInitialRows - kInitialRows % 2; orid > 0; orid -= 2) {
        origerr += origerr_row(orid, {}).text();
        models[orid % kSlots].rows[orid].has_err = true;
    }
    write_file(run.db + ".origin", origin);
    write_file(run.db + ".origerr", origerr);
    if (run.links) {
        std::filesystem::create_directory(run.dir + "/b");
        for (const char *name : {"origin", "origerr"})
            std::filesystem::create_symlink(std::string("../db.") + name, run.dir + "/b/db." + name);
    }
    for (int k = 0; k < kSlots; ++k)
        models[static_cast<size_t>(k)].save(run.model_path(k));
    return models;
}

// The origerr file: its rows as they were written, each with the values its owner last wrote.
std::string expected_origerr(const std::vector<Model> &models)
{
    std::string all;
    for (int orid = kInitialRows - kInitialRows % 2; orid > 0; orid -= 2)
        all += origerr_row(orid, models[static_cast<size_t>(orid % kSlots)].rows.at(orid).e).text();
    return all;
}

// The model's rows are the engine's: the same row size and the same null rows.
void expect_layout_of_the_engine(const Run &run)
{
    Dbptr db = open_db(run.db, "r");
    for (const auto &[name, null_text] :
         {std::pair<const char *, std::string>{"origin", OriginRow{}.text()}, {"origerr", OrigerrRow{}.text()}}) {
        Dbptr t = table(db, name);
        ASSERT_EQ(int_of(t, dbRECORD_SIZE), static_cast<int>(null_text.size())) << name;
        t.record = dbNULL;
        std::vector<char> buf(null_text.size() + 1);
        ASSERT_EQ(dbget(t, buf.data()), 0);
        ASSERT_EQ(std::string(buf.data(), null_text.size()), null_text) << name;
    }
    EXPECT_EQ(int_of(table(db, "origin"), dbRECORD_COUNT), kInitialRows);
    dbclose(db);
}

double stress_seconds()
{
    const char *s = std::getenv("VORN_STRESS_SECONDS");
    return s != nullptr && std::atof(s) > 0 ? std::atof(s) : 3.0;
}

uint64_t stress_seed()
{
    const char *s = std::getenv("VORN_STRESS_SEED");
    return s != nullptr ? std::strtoull(s, nullptr, 10) : std::random_device{}() * 4294967296ULL + std::random_device{}();
}

// Starts the programs of the run and waits for them all.
void run_programs(const Run &run)
{
    std::vector<pid_t> pids;
    for (int k = 0; k < kSlots; ++k)
        if (const pid_t pid = fork(); pid == 0)
            sessions(run, k);
        else
            pids.push_back(pid);
    for (auto body : {packrows_runs, kelsh_runs})
        if (const pid_t pid = fork(); pid == 0)
            body(run);
        else
            pids.push_back(pid);
    if (run.removing) {
        if (const pid_t pid = fork(); pid == 0)
            side_file_remover(run);
        else
            pids.push_back(pid);
    }
    for (const pid_t pid : pids)
        waitpid(pid, nullptr, 0);
}

// What a run adds to the programs beside the row moves.
enum class Beside { nothing, links, removing };
const char *const kBesideNames[] = {"", ", through symbolic links too", ", beside a program removing side files"};

// where: the directory of the run (a mount's), else a new temporary one.
void stress(no_xattrs::Store store, Beside beside = Beside::nothing, const char *where = nullptr)
{
    TmpDir dir;
    Run run;
    run.seed = stress_seed();
    run.dir = where != nullptr ? where : dir.path;
    run.db = run.dir + "/db";
    run.links = beside == Beside::links;
    run.db_b = run.dir + "/b/db";
    run.removing = beside == Beside::removing;
    const double seconds = stress_seconds();
    SCOPED_TRACE(printed("seed %llu (VORN_STRESS_SEED=%llu replays its choices), %s%s, %.0f s",
                         static_cast<unsigned long long>(run.seed), static_cast<unsigned long long>(run.seed),
                         no_xattrs::name_of(store), kBesideNames[static_cast<int>(beside)], seconds));
    write_database(run);
    expect_layout_of_the_engine(run);
    if (testing::Test::HasFatalFailure())
        return;
    run.until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    run_programs(run);

    std::vector<Model> models;
    Stats all;
    std::string faults;
    for (int k = 0; k <= kSlots + 1; ++k) {
        if (k < kSlots || std::filesystem::exists(run.model_path(k)))
            models.push_back(Model::load(run.model_path(k)));
        else
            models.emplace_back();
        all += models.back().stats;
        faults += read_file(run.faults_path(k));
    }
    if (run.removing)
        std::printf("the side files were done something to %s times\n", read_file(run.dir + "/remover").c_str());
    if (run.links && std::filesystem::exists(run.dir + "/killed"))
        std::printf("%s\n", read_file(run.dir + "/killed").c_str());
    std::printf("row-move stress, %s%s, seed %llu: %ld sessions, %ld views checked whole, %ld reads (%ld of another "
                "row, read without the lock by a number not known stale), %ld writes, %ld dbmatches, %ld joins, %ld "
                "reads of the whole table, %ld unique sorts, %ld refusals, %ld marks, %ld deletes, %ld packs, %ld "
                "appends\n",
                no_xattrs::name_of(store), kBesideNames[static_cast<int>(beside)],
                static_cast<unsigned long long>(run.seed), all.sessions, all.views,
                all.reads, all.unlearned, all.writes, all.matches, all.joins, all.scans, all.sorts, all.refused,
                all.marks, all.deletes, all.packs, all.appends);
    EXPECT_EQ(faults, "");
    std::string wrong;
    for (const std::string &w : origin_disagreements(read_file(run.db + ".origin"), models, kAppendStep, kAppendStep,
                                                     all.nulls))
        wrong += w + "\n";
    EXPECT_EQ(wrong, "") << "the origin file against the models";
    EXPECT_EQ(read_file(run.db + ".origerr"), expected_origerr(models));
    EXPECT_GT(all.writes, 0);
    EXPECT_GT(all.packs + all.deletes, 0);
}

} // namespace

// The same on FUSE (bindfs over a directory of the temporary directory's file system, which
// keeps the counts in its extended attributes), where the kernel may cache pages older than the
// file.
TEST(RowMovesStress, RowNumbersNameTheRowMeantOnAFuseMount)
{
    if (const char *dir = mounted::inner_dir()) {
        stress(no_xattrs::Store::attribute, Beside::nothing, dir);
        return;
    }
    if (std::getenv("VORN_STRESS_SEED") == nullptr)
        setenv("VORN_STRESS_SEED", std::to_string(stress_seed()).c_str(), 1);
    mounted::run_again_in(mounted::Kind::bindfs);
}

TEST(RowMovesStress, RowNumbersNameTheRowMeantOrAreRefusedBesideMovesAndAppends)
{
    // The run without attributes (this test again, in a child) takes the same seed.
    if (std::getenv("VORN_STRESS_SEED") == nullptr)
        setenv("VORN_STRESS_SEED", std::to_string(stress_seed()).c_str(), 1);
    no_xattrs::for_each_store([](no_xattrs::Store store) { stress(store); });
}

// The tables reached from a second directory through symbolic links as well: each program chooses
// either name, and every name finds the same counts and journals.
TEST(RowMovesStress, ThroughSymbolicLinksFromASecondDirectory)
{
    if (std::getenv("VORN_STRESS_SEED") == nullptr)
        setenv("VORN_STRESS_SEED", std::to_string(stress_seed()).c_str(), 1);
    no_xattrs::for_each_store([](no_xattrs::Store store) { stress(store, Beside::links); });
}

// Where the file system keeps no attributes, beside a program that removes, empties and replaces
// the side files of the counts all the while: a count a program can't find where it found it is
// taken as a move, so every answer still holds.
TEST(RowMovesStress, WithoutAttributesBesideAProgramRemovingSideFiles)
{
    if (std::getenv("VORN_STRESS_SEED") == nullptr)
        setenv("VORN_STRESS_SEED", std::to_string(stress_seed()).c_str(), 1);
    no_xattrs::without_attributes([] { stress(no_xattrs::Store::side_file, Beside::removing); });
}
