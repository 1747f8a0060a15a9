// Lists: model-based runs against std::deque (in memory and mapped from a writable image),
// growth steps, the list image format, refusal of bad images and read-only mutations.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "elog.h"
#include "stock.h"
#include "testutil.hpp"

namespace {

void *P(intptr_t i) { return reinterpret_cast<void *>(i); }
intptr_t I(const void *p) { return reinterpret_cast<intptr_t>(p); }

// The process id keeps test programs that run at the same time from using each other's files.
std::string temp_path(const std::string &name)
{
    return testing::TempDir() + "tbl_test_" + std::to_string(getpid()) + "_" + name;
}

// A file name in the test's temporary directory, removed at the end of the scope.
struct TempFile {
    std::string path;
    // Only the name is made here. The test creates the file itself, or leaves it absent, in which
    // case the unlink at the end fails harmlessly.
    explicit TempFile(const std::string &name) : path(temp_path(name)) {}
    ~TempFile() { unlink(path.c_str()); }
    // A copy would hold the same path and remove the file while the other object still needs it.
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
};

std::vector<unsigned char> file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened yields an empty vector, so a comparison with an expected image
    // then fails.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_file(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

long file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Everything logged since the mark, as the register shows it.
std::string logged_since(int mark)
{
    char **msgs;
    int *counts, limit, count, wrapped;
    get_register(&msgs, &counts, &limit, &count, &wrapped);
    std::string s;
    // mark is the register's count at an earlier moment, so the messages from there up to the
    // present count are the new ones.
    for (int i = mark; i < count; i++)
        s += msgs[i];
    return s;
}

// Entry 0 lies at base, spare slots to its left have negative indices down to left, and the live
// entries are 0 up to but not including active_right. Slots from there up to right are spare. With
// left -8, active_right 2 and right 2 there are 10 slots, 8 of them spare.
void check_invariants(const Tbl *t)
{
    EXPECT_LE(t->left, 0);
    EXPECT_LE(0, t->active_right);
    EXPECT_LE(t->active_right, t->right);
}

// ---- model-based runs ----

struct Rec {
    int32_t a, b, c;
    bool operator==(const Rec &o) const { return a == o.a && b == o.b && c == o.c; }
};
// The null record differs from zero bytes, so a slot filled with zeros by mistake can be told from
// one that was properly reset.
const Rec kNullRec = {-1, -2, -3};

// Drives a list and a deque through the same random operations. Values are never the null
// entry, so a null read where the model has a value (or the reverse) shows a stale slot.
class Model {
public:
    // direct tells whether the list stores whole records or just pointers, and so how in() and
    // out() translate between list and model.
    Model(Tbl *t, bool direct) : t_(t), direct_(direct) {}

    // It returns a reference so that the mapped test can put a freshly read list in place while
    // the model keeps its contents.
    Tbl *&tbl() { return t_; }

    void step(std::mt19937 &rng)
    {
        // The size is taken before the operation, so the expected indices below refer to the list
        // as it was.
        int n = static_cast<int>(m_.size());
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        // The ranges are weights in percent: set 16, push 20, pop 14, unshift 12, shift 12, insert
        // 12, delete 11, truncate 3. Additions outweigh single removals, so the list tends to grow
        // while the rare truncation cuts it back.
        int op = pick(0, 99);
        if (op < 16) { // settbl, also past the end and with -1 (append)
            int i = pick(-1, n + 15);
            Rec v = fresh();
            int used = settbl(t_, i, in(v));
            int at = i < 0 ? n : i;
            EXPECT_EQ(used, at);
            // Setting past the end makes the entries between null. With 4 entries and index 9 the
            // model grows to 10, entries 4 to 8 are null and 9 gets the value.
            if (at >= n)
                m_.resize(static_cast<size_t>(at) + 1, null());
            m_[static_cast<size_t>(at)] = v;
        } else if (op < 36) {
            Rec v = fresh();
            EXPECT_EQ(pushtbl(t_, in(v)), n);
            m_.push_back(v);
        } else if (op < 50) {
            // out() copies the record at once, because a direct list returns a pointer into its
            // own storage that a later operation may overwrite.
            Rec got = out(poptbl(t_));
            if (n == 0) {
                EXPECT_EQ(got, null());
            } else {
                EXPECT_EQ(got, m_.back());
                m_.pop_back();
            }
        } else if (op < 62) {
            Rec v = fresh();
            EXPECT_EQ(unshifttbl(t_, in(v)), 0);
            m_.push_front(v);
        } else if (op < 74) {
            Rec got = out(shifttbl(t_));
            if (n == 0) {
                EXPECT_EQ(got, null());
            } else {
                EXPECT_EQ(got, m_.front());
                m_.pop_front();
            }
        } else if (op < 86) {
            int i = pick(-2, n + 2);
            Rec v = fresh();
            int used = instbl(t_, i, in(v));
            // instbl clamps its index: a negative one inserts at the front and one at or past the
            // end appends. The result is the index really used.
            if (i < 0) {
                EXPECT_EQ(used, 0);
                m_.push_front(v);
            } else if (i >= n) {
                EXPECT_EQ(used, n);
                m_.push_back(v);
            } else {
                EXPECT_EQ(used, i);
                m_.insert(m_.begin() + i, v);
            }
        } else if (op < 97) {
            int i = pick(-1, n + 1);
            Rec got = out(deltbl(t_, i));
            // Unlike insertion, deletion does not clamp: an index outside the list removes nothing
            // and gives the null entry.
            if (i < 0 || i >= n) {
                EXPECT_EQ(got, null());
            } else {
                EXPECT_EQ(got, m_[static_cast<size_t>(i)]);
                m_.erase(m_.begin() + i);
            }
        } else {
            int first = pick(-1, n + 1);
            trunctbl(t_, first, nullptr);
            // A negative start empties the list, and one at or past the end leaves it as it was.
            if (first < 0)
                first = 0;
            if (first < n)
                m_.resize(static_cast<size_t>(first));
        }
    }

    void check()
    {
        check_invariants(t_);
        // ASSERT leaves check() alone, not the test, so the callers ask HasFailure() after each
        // step.
        ASSERT_EQ(t_->active_right, static_cast<int>(m_.size()));
        for (size_t i = 0; i < m_.size(); i++)
            ASSERT_EQ(out(gettbl(t_, static_cast<int>(i))), m_[i]) << "entry " << i;
        EXPECT_EQ(out(gettbl(t_, -1)), null());
        EXPECT_EQ(out(gettbl(t_, t_->active_right)), null());
    }

private:
    // A null pointer carries no record, so for a pointer list the model uses zeros, the same value
    // out() gives for it.
    Rec null() const { return direct_ ? kNullRec : Rec{0, 0, 0}; }
    // The braces guarantee evaluation from left to right, so the serial number is raised before
    // the other two fields use it. The first record is {1, 7, -1}; no value repeats or equals a
    // null record.
    Rec fresh() { return {++serial_, serial_ * 7, -serial_}; }
    // A pointer list holds just the field a as a number. The direct case passes the address of the
    // caller's variable, which has to live until the list has copied it.
    void *in(Rec &v) { return direct_ ? static_cast<void *>(&v) : P(v.a); }
    Rec out(void *e) const
    {
        // The other fields are rebuilt by the rule in fresh(): the pointer value 3 becomes {3, 21,
        // -3}.
        if (!direct_)
            return I(e) == 0 ? Rec{0, 0, 0} : Rec{static_cast<int32_t>(I(e)), static_cast<int32_t>(I(e)) * 7,
                                                    -static_cast<int32_t>(I(e))};
        return e ? *static_cast<Rec *>(e) : null();
    }

    Tbl *t_;
    bool direct_;
    std::deque<Rec> m_;
    int serial_ = 0;
};

TEST(TblModel, PointerAndDirectListsMatchDeque)
{
    for (bool direct : {false, true}) {
        for (unsigned seed = 1; seed <= 6; seed++) {
            std::mt19937 rng(seed);
            Rec null = kNullRec;
            // The first two arguments vary with the seed, 0 to 2 and 0 to 3, so the six runs start
            // from different pairs, with zeros among them.
            Tbl *t = direct ? inittbl(seed % 3, seed % 4, 1, &null, sizeof(Rec)) : newtbl(static_cast<int>(seed % 3));
            Model m(t, direct);
            for (int s = 0; s < 4000; s++) {
                m.step(rng);
                m.check();
                // The EXPECTs inside step() and check() do not stop the run. Stopping here names
                // the first bad step, before later steps bury it in further failures.
                if (HasFatalFailure() || HasFailure())
                    FAIL() << (direct ? "direct" : "pointer") << " seed " << seed << " step " << s;
            }
            freetbl(t, nullptr);
        }
    }
}

TEST(TblModel, WritableMappedListMatchesDequeAcrossRemapAndReread)
{
    TempFile tmp_file("model.tbl");
    const std::string &path = tmp_file.path;
    Rec null = kNullRec;
    for (unsigned seed = 1; seed <= 3; seed++) {
        // An empty list is saved first because a mapped list needs an image to start from; the
        // growth after that happens in the file.
        Tbl *t = inittbl(0, 0, 1, &null, sizeof(Rec));
        ASSERT_EQ(savetbl(t, path.c_str(), "model"), 0);
        freetbl(t, nullptr);
        char *header = nullptr;
        t = readtbl(path.c_str(), &header, 1);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(header, "model");
        Model m(t, true);
        std::mt19937 rng(seed);
        for (int s = 0; s < 1500; s++) {
            m.step(rng);
            m.check();
            ASSERT_FALSE(HasFailure()) << "seed " << seed << " step " << s;
            // This comes six times in 1500 steps, first after step 249. The list is freed without
            // a save, so what readtbl finds was put into the file by the operations themselves,
            // and the unchanged model must still match it.
            if (s % 250 == 249) { // the file holds the current list
                freetbl(m.tbl(), nullptr);
                m.tbl() = readtbl(path.c_str(), nullptr, 1);
                ASSERT_NE(m.tbl(), nullptr);
                m.check();
            }
        }
        freetbl(m.tbl(), nullptr);
    }
}

// ---- growth ----

TEST(TblGrowth, RightGrowStepsDouble)
{
    // The first block has 10 slots, and growth then adds right_grow slots and doubles that step.
    // Eleven pushes fill 10, add 20 to reach 30 and leave a step of 40; the thirty-first adds 40
    // to reach 70 and leaves 80.
    struct Case {
        int pushes, right, right_grow;
    } cases[] = {{1, 10, 20}, {10, 10, 20}, {11, 30, 40}, {25, 30, 40}, {31, 70, 80}};
    for (const Case &c : cases) {
        Tbl *t = newtbl(0);
        for (int i = 0; i < c.pushes; i++)
            ASSERT_EQ(pushtbl(t, P(i + 1)), i);
        EXPECT_EQ(t->right, c.right) << c.pushes << " pushes";
        EXPECT_EQ(t->right_grow, c.right_grow) << c.pushes << " pushes";
        EXPECT_EQ(t->left, 0);
        for (int i = 0; i < c.pushes; i++)
            EXPECT_EQ(I(gettbl(t, i)), i + 1);
        freetbl(t, nullptr);
    }
}

TEST(TblGrowth, UnshiftOnEmptyThenPushKeepsOrder)
{
    Tbl *t = newtbl(0);
    EXPECT_EQ(unshifttbl(t, P(1)), 0);
    // The new block has 10 slots and the entry takes the rightmost, which leaves nine spare ones
    // at the left. The pushes after it have to make room on the other side without disturbing
    // entry 0.
    EXPECT_EQ(t->left, -9);
    EXPECT_EQ(pushtbl(t, P(2)), 1);
    EXPECT_EQ(pushtbl(t, P(3)), 2);
    EXPECT_EQ(t->active_right, 3);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(I(gettbl(t, i)), i + 1);
    freetbl(t, nullptr);
}

TEST(TblGrowth, LeftGrowReusesRightSpareRoom)
{
    Tbl *t = newtbl(0);
    pushtbl(t, P(1)); // 10 slots, 9 spare at the right
    // left is still 0, so base is also the start of the block. Later the start has to be computed
    // as base plus left times entry_size, because base moves with entry 0.
    char *block = t->base;
    unshifttbl(t, P(0));
    EXPECT_EQ(t->base + t->left * t->entry_size, block) << "the block must be reused";
    // The 10 slots are shared out anew: the two entries move to the right end, 8 spare slots lie
    // at the left and none is left at the right.
    EXPECT_EQ(t->left, -8);
    EXPECT_EQ(t->right, 2);
    EXPECT_EQ(t->left_grow, 10) << "reuse keeps the grow step";
    EXPECT_EQ(I(gettbl(t, 0)), 0);
    EXPECT_EQ(I(gettbl(t, 1)), 1);

    // No spare room left at the right: the block grows by left_grow slots.
    Tbl *u = newtbl(0);
    for (int i = 0; i < 10; i++)
        pushtbl(u, P(i + 1));
    unshifttbl(u, P(0));
    // The new 10 slots all lie at the left and one of them takes the entry, hence -9. A real
    // growth doubles left_grow to 20, unlike the reuse above.
    EXPECT_EQ(u->left, -9);
    EXPECT_EQ(u->left_grow, 20);
    for (int i = 0; i <= 10; i++)
        EXPECT_EQ(I(gettbl(u, i)), i);
    freetbl(t, nullptr);
    freetbl(u, nullptr);
}

TEST(TblGrowth, RightGrowReusesLeftSpareRoom)
{
    Tbl *t = inittbl(10, 10, 0, nullptr, 0);
    unshifttbl(t, P(5)); // 10 slots at the left, right == 1
    // base is at the last of the 10 slots here, so the start of the block has to be worked out
    // from left.
    char *block = t->base + t->left * t->entry_size;
    EXPECT_EQ(t->right, 1);
    pushtbl(t, P(6)); // full at the right: the 9 spare left slots are reused
    EXPECT_EQ(t->base, block);
    // The entries slide to the start of the block, so base now equals its start and the spare room
    // is at the right: 10 slots, 2 in use.
    EXPECT_EQ(t->left, 0);
    EXPECT_EQ(t->right, 10);
    EXPECT_EQ(t->right_grow, 10);
    EXPECT_EQ(I(gettbl(t, 0)), 5);
    EXPECT_EQ(I(gettbl(t, 1)), 6);
    freetbl(t, nullptr);
}

TEST(TblGrowth, IndexPastIntRangeDiesOutOfMemory)
{
    // The statement runs in a child process, since running out of memory ends the program. Index
    // INT_MAX would need INT_MAX + 1 slots, more than an int can count.
    EXPECT_EXIT(
        {
            Tbl *t = newtbl(0);
            settbl(t, INT_MAX, P(1));
        },
        testing::ExitedWithCode(1), "Out of memory");
}

// ---- entries, null entries and the simple operations ----

TEST(Tbl, NullEntriesOutsideTheRange)
{
    Tbl *p = newtbl(0);
    EXPECT_EQ(gettbl(p, -1), nullptr);
    EXPECT_EQ(gettbl(p, 0), nullptr);
    EXPECT_EQ(poptbl(p), nullptr);
    EXPECT_EQ(shifttbl(p), nullptr);
    EXPECT_EQ(addrtbl(p, 0), nullptr);
    // A pointer list is measured in pointers, whatever size was asked for; another test here
    // passes 0.
    EXPECT_EQ(p->entry_size, static_cast<int>(sizeof(void *)));

    Rec null = kNullRec;
    Tbl *d = inittbl(0, 0, 1, &null, sizeof(Rec));
    // Reads outside a direct list give the address of the list's own null record, so callers may
    // read through the result but must not take it for a stored entry.
    EXPECT_EQ(gettbl(d, -1), d->null);
    EXPECT_EQ(gettbl(d, 0), d->null);
    EXPECT_NE(d->null, reinterpret_cast<char *>(&null)) << "the null record is copied";
    EXPECT_EQ(*static_cast<Rec *>(gettbl(d, 0)), kNullRec);

    Rec v = {1, 2, 3};
    // Setting entry 5 of an empty list makes entries 0 to 4 exist as well, filled with the null
    // record.
    EXPECT_EQ(settbl(d, 5, &v), 5);
    EXPECT_EQ(d->active_right, 6);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(*static_cast<Rec *>(gettbl(d, i)), kNullRec);
    EXPECT_EQ(*static_cast<Rec *>(gettbl(d, 5)), v);
    EXPECT_EQ(addrtbl(d, 5), gettbl(d, 5));

    Tbl *z = inittbl(0, 0, 1, nullptr, sizeof(Rec)); // no null record: reads outside give null
    EXPECT_EQ(gettbl(z, 0), nullptr);
    settbl(z, 2, &v);
    // Without a null record the gap is filled with zero bytes, although a read outside the list
    // gives a null pointer.
    EXPECT_EQ(*static_cast<Rec *>(gettbl(z, 0)), (Rec{0, 0, 0}));
    freetbl(p, nullptr);
    freetbl(d, nullptr);
    freetbl(z, nullptr);
}

TEST(Tbl, SettblPastEndNeverShowsStaleEntries)
{
    Tbl *t = newtbl(0);
    for (int i = 1; i <= 8; i++)
        pushtbl(t, P(i));
    for (int i = 0; i < 6; i++)
        poptbl(t); // the slots keep their old pointers
    // Two entries are left after the pops and this leaves one, while slots 1 to 7 lie within the
    // 10 already allocated. Setting entry 7 must therefore clear slots 1 to 6 itself, as no growth
    // does it.
    trunctbl(t, 1, nullptr);
    settbl(t, 7, P(99)); // within capacity: no growth
    EXPECT_EQ(t->right, 10);
    for (int i = 1; i < 7; i++)
        EXPECT_EQ(gettbl(t, i), nullptr) << i;
    EXPECT_EQ(I(gettbl(t, 7)), 99);
    freetbl(t, nullptr);
}

TEST(Tbl, DeltblReturnsEntryAndResetsVacatedSlot)
{
    Rec null = kNullRec;
    Tbl *d = inittbl(0, 0, 1, &null, sizeof(Rec));
    for (int i = 0; i < 3; i++) {
        Rec v = {i, i, i};
        pushtbl(d, &v);
    }
    Rec *last = static_cast<Rec *>(deltbl(d, 2));
    EXPECT_EQ(*last, (Rec{2, 2, 2}));
    // The removed record is handed back in the list's deleted buffer, because its own slot is
    // reset before the caller can read it.
    EXPECT_EQ(last, reinterpret_cast<Rec *>(d->deleted));
    // This looks at the raw slot behind the live entries, which gettbl would not show, as it
    // answers such an index with the null record anyway.
    EXPECT_EQ(*reinterpret_cast<Rec *>(d->base + 2 * sizeof(Rec)), kNullRec);
    EXPECT_EQ(deltbl(d, d->active_right), d->null);
    EXPECT_EQ(*static_cast<Rec *>(deltbl(d, 0)), (Rec{0, 0, 0}));
    EXPECT_EQ(*static_cast<Rec *>(gettbl(d, 0)), (Rec{1, 1, 1}));
    // Deleting entry 0 moved {1, 1, 1} down to slot 0, so slot 1 is the one vacated and reset.
    EXPECT_EQ(*reinterpret_cast<Rec *>(d->base + sizeof(Rec)), kNullRec);
    freetbl(d, nullptr);

    Tbl *p = newtbl(0);
    pushtbl(p, P(1));
    pushtbl(p, P(2));
    EXPECT_EQ(I(deltbl(p, 1)), 2);
    EXPECT_EQ(reinterpret_cast<void **>(p->base)[1], nullptr);
    EXPECT_EQ(deltbl(p, 1), nullptr);
    freetbl(p, nullptr);
}

// A direct list's shift keeps the taken records where they are (a queue reads them there).
TEST(Tbl, ShiftOfDirectListIsInPlace)
{
    Tbl *t = inittbl(0, 0, 1, nullptr, sizeof(Rec));
    for (int i = 0; i < 1000; i++) {
        Rec v = {i, -i, 0};
        pushtbl(t, &v);
    }
    char *block = t->base;
    std::vector<Rec *> taken;
    for (int i = 0; i < 600; i++) {
        char *before = t->base;
        auto *r = static_cast<Rec *>(shifttbl(t));
        // The shift moves base one record on and returns the old position, so nothing is copied.
        EXPECT_EQ(reinterpret_cast<char *>(r), before);
        taken.push_back(r);
    }
    // The 600 taken slots have become spare room at the left, and the block still starts where it
    // did. The collected pointers stay good as long as the list is not made to move or reuse that
    // room.
    EXPECT_EQ(t->base + t->left * t->entry_size, block);
    EXPECT_EQ(t->left, -600);
    EXPECT_EQ(t->active_right, 400);
    for (int i = 0; i < 600; i++)
        EXPECT_EQ(*taken[static_cast<size_t>(i)], (Rec{i, -i, 0}));
    EXPECT_EQ(static_cast<Rec *>(gettbl(t, 0))->a, 600);
    freetbl(t, nullptr);
}

// Records handed back to the list from its own storage survive the storage moving.
TEST(Tbl, EntriesTakenFromTheListItself)
{
    Tbl *t = inittbl(0, 0, 1, nullptr, sizeof(Rec));
    for (int i = 0; i < 10; i++) {
        Rec v = {i, i, i};
        pushtbl(t, &v);
    }
    // The list has to be exactly full, or the push below would not grow it and the source record
    // would stay where it is.
    ASSERT_EQ(t->active_right, t->right);
    pushtbl(t, gettbl(t, 0)); // grows
    EXPECT_EQ(*static_cast<Rec *>(gettbl(t, 10)), (Rec{0, 0, 0}));
    // The insertion moves the source record from slot 3 to slot 4 while it is being copied from.
    // The list begins 0 3 1 2 3 4 afterwards, so entries 1 and 4 are both 3.
    instbl(t, 1, gettbl(t, 3));
    EXPECT_EQ(*static_cast<Rec *>(gettbl(t, 1)), (Rec{3, 3, 3}));
    EXPECT_EQ(*static_cast<Rec *>(gettbl(t, 4)), (Rec{3, 3, 3}));
    unshifttbl(t, gettbl(t, 5)); // left grows
    EXPECT_EQ(*static_cast<Rec *>(gettbl(t, 0)), (Rec{4, 4, 4}));
    // Ten pushes and three additions make n 13. The pop leaves 12 entries, so setting entry 43
    // fills 12 to 42 as the gap, and slot 12 is the one the popped record still points to.
    int n = t->active_right;
    settbl(t, n + 30, poptbl(t)); // the popped slot is inside the gap being filled
    EXPECT_EQ(*static_cast<Rec *>(gettbl(t, n + 30)), (Rec{0, 0, 0}));
    EXPECT_EQ(*static_cast<Rec *>(gettbl(t, n - 1)), (Rec{0, 0, 0})) << "gap is zero-filled";
    freetbl(t, nullptr);
}

// The free functions take just the entry and no context, so what they see has to be collected in a
// global. It is cleared before each use to keep the calls apart.
std::vector<intptr_t> g_freed;
// The entries are numbers dressed as pointers, so they are recorded and must not be passed to the
// real free.
void record_free(void *p) { g_freed.push_back(I(p)); }
void record_rec_free(void *p) { g_freed.push_back(static_cast<Rec *>(p)->a); }

TEST(Tbl, FreeFunctionsSeeOnlyNonNullEntriesInOrder)
{
    Tbl *t = newtbl(0);
    for (intptr_t v : {1, 0, 2, 3, 0, 4})
        pushtbl(t, P(v));
    g_freed.clear();
    // The list is 1 0 2 3 0 4; cutting at 3 removes 3, 0 and 4, and the null among them is
    // skipped.
    trunctbl(t, 3, record_free);
    EXPECT_EQ(g_freed, (std::vector<intptr_t>{3, 4}));
    EXPECT_EQ(t->active_right, 3);
    g_freed.clear();
    // Clearing returns the list itself and leaves it usable, as the pushes below show.
    EXPECT_EQ(clrtbl(t, record_free), t);
    EXPECT_EQ(g_freed, (std::vector<intptr_t>{1, 2}));
    EXPECT_EQ(t->active_right, 0);
    for (intptr_t v : {5, 0, 6})
        pushtbl(t, P(v));
    g_freed.clear();
    freetbl(t, record_free);
    EXPECT_EQ(g_freed, (std::vector<intptr_t>{5, 6}));

    Rec null = kNullRec;
    Tbl *d = inittbl(0, 0, 1, &null, sizeof(Rec));
    Rec a = {1, 0, 0}, b = {2, 0, 0};
    pushtbl(d, &a);
    // In a direct list an entry counts as null when its bytes equal the null record, so the free
    // function does not see this one.
    pushtbl(d, &null);
    pushtbl(d, &b);
    g_freed.clear();
    trunctbl(d, 0, record_rec_free);
    EXPECT_EQ(g_freed, (std::vector<intptr_t>{1, 2}));
    for (int i = 0; i < 3; i++) // direct slots are reset to the null record
        EXPECT_EQ(*reinterpret_cast<Rec *>(d->base + i * sizeof(Rec)), kNullRec);
    freetbl(d, record_rec_free);
}

// The return values are added up by applytbl, while priv counts the calls; 3 and 4 give a sum of 7
// in two calls.
int add_value(void *e, void *priv)
{
    *static_cast<int *>(priv) += 1;
    return static_cast<int>(I(e));
}

TEST(Tbl, ApplyJoinStrAndAlign)
{
    Tbl *t = newtbl(0);
    for (intptr_t v : {3, 0, 4})
        pushtbl(t, P(v));
    int calls = 0;
    EXPECT_EQ(applytbl(t, add_value, &calls), 7);
    EXPECT_EQ(calls, 2) << "null pointers are skipped";
    freetbl(t, nullptr);

    // The null ends the argument list and is not stored as an entry.
    Tbl *s = strtbl(const_cast<char *>("a"), const_cast<char *>("b"), nullptr);
    ASSERT_EQ(s->active_right, 2);
    char *j = jointbl(s, ",");
    // The separator follows each string, the last one included, so an empty list joins to an empty
    // string. The result is allocated and belongs to the caller.
    EXPECT_STREQ(j, "a,b,");
    free(j);
    freetbl(s, nullptr);
    Tbl *e = strtbl(nullptr);
    j = jointbl(e, ",");
    EXPECT_STREQ(j, "");
    free(j);
    freetbl(e, nullptr);

    // Sizes are rounded up to a multiple of 4 and of 8: 9 gives 12 and 16, while 8 stays 8 and 0
    // stays 0.
    struct {
        int n, i4, d8;
    } cases[] = {{0, 0, 0}, {1, 4, 8}, {4, 4, 8}, {5, 8, 8}, {8, 8, 8}, {9, 12, 16}, {17, 20, 24}};
    for (auto c : cases) {
        EXPECT_EQ(align_int(c.n), c.i4) << c.n;
        EXPECT_EQ(align_double(c.n), c.d8) << c.n;
    }
}

TEST(Tbl, CatCmpDup)
{
    Rec null = kNullRec, other = {9, 9, 9};
    Tbl *a = inittbl(5, 5, 1, &null, sizeof(Rec));
    Tbl *b = inittbl(40, 3, 1, &null, sizeof(Rec));
    for (int i = 0; i < 4; i++) {
        Rec v = {i, 0, 0}, w = {100 + i, 0, 0};
        pushtbl(a, &v);
        pushtbl(b, &w);
    }
    for (int i = 4; i < 30; i++) {
        Rec w = {100 + i, 0, 0};
        pushtbl(b, &w);
    }
    int bgrow = b->right_grow;
    EXPECT_EQ(cattbl(a, b), 0);
    EXPECT_EQ(a->active_right, 34);
    EXPECT_EQ(a->left_grow, 40);
    EXPECT_GE(a->right_grow, bgrow);
    // The first four entries are a's own; entry i after them is b's entry i - 4, whose value 100 +
    // i - 4 is 96 + i.
    for (int i = 0; i < 34; i++)
        EXPECT_EQ(static_cast<Rec *>(gettbl(a, i))->a, i < 4 ? i : 96 + i);

    int mark = elog_mark();
    // Each refused pair differs in one property: wide in entry size, ptrs and direct8 in the way
    // they store entries of equal size, otherz in the value of the null record, and nonull in
    // having none.
    char wide_null[16] = {0};
    Tbl *wide = inittbl(0, 0, 1, wide_null, 16);
    Tbl *ptrs = newtbl(0);
    Tbl *direct8 = inittbl(0, 0, 1, nullptr, sizeof(void *));
    Tbl *otherz = inittbl(0, 0, 1, &other, sizeof(Rec));
    Tbl *nonull = inittbl(0, 0, 1, nullptr, sizeof(Rec));
    EXPECT_EQ(cattbl(a, wide), 1);
    EXPECT_EQ(cattbl(ptrs, direct8), 1);
    EXPECT_EQ(cattbl(a, otherz), 1);
    EXPECT_EQ(cattbl(a, nonull), 1);
    // The refusals come before anything is copied, so a still has its 34 entries.
    EXPECT_EQ(a->active_right, 34);
    std::string log = logged_since(mark);
    EXPECT_NE(log.find("tbl lists have different entry sizes: 12 16\n"), std::string::npos) << log;
    EXPECT_NE(log.find("tbl lists are not both direct or indirect.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("tbl lists have different null values.\n"), std::string::npos) << log;
    elog_clear();

    Tbl *d = duptbl(a, nullptr);
    EXPECT_EQ(cmptbl(a, d), 0);
    EXPECT_EQ(d->direct, 1);
    EXPECT_EQ(*reinterpret_cast<Rec *>(d->null), kNullRec);
    Rec big = {1000, 0, 0};
    // The last entry was 129 and becomes 1000, which makes d the greater of two lists of equal
    // length.
    settbl(d, 33, &big);
    EXPECT_LT(cmptbl(a, d), 0);
    EXPECT_GT(cmptbl(d, a), 0);
    pushtbl(d, &big);
    // With unequal counts the result is a plain 1 and no ordering, since a is the shorter list
    // here.
    EXPECT_EQ(cmptbl(a, d), 1) << "counts differ";

    // A copy function replaces the pointers of a pointer list; a direct list's records get it
    // in place. Null entries are left alone.
    Tbl *s = strtbl(const_cast<char *>("x"), const_cast<char *>("yz"), nullptr);
    pushtbl(s, nullptr);
    Tbl *sd = duptbl(s, [](void *e) -> void * { return strdup(static_cast<char *>(e)); });
    ASSERT_EQ(sd->active_right, 3);
    EXPECT_STREQ(static_cast<char *>(gettbl(sd, 1)), "yz");
    EXPECT_NE(gettbl(sd, 1), gettbl(s, 1));
    EXPECT_EQ(gettbl(sd, 2), nullptr);
    // sd owns the strings made by strdup, so they are freed with it, whereas s holds literals and
    // is freed without a function.
    freetbl(sd, free);
    // The counter is static because a lambda that captures nothing can still use it, and just such
    // a lambda converts to a plain function pointer.
    static int copies;
    copies = 0;
    // The list is empty here, so this covers a copy in which the function has no entry to work on.
    Tbl *dd = duptbl(otherz, [](void *) -> void * { return nullptr; });
    freetbl(dd, nullptr);
    // For otherz the null record is {9, 9, 9}, so {-1, -2, -3} is an ordinary entry and the next
    // push adds the null one. The copy function is therefore called once, and what it returns is
    // ignored for a direct list.
    pushtbl(otherz, &null);
    pushtbl(otherz, &other);
    dd = duptbl(otherz, [](void *e) -> void * {
        static_cast<Rec *>(e)->b = 1;
        copies++;
        return nullptr;
    });
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(static_cast<Rec *>(gettbl(dd, 0))->b, 1);
    EXPECT_EQ(static_cast<Rec *>(gettbl(otherz, 0))->b, -2) << "the source is untouched";
    for (Tbl *x : {a, b, wide, ptrs, direct8, otherz, nonull, d, s, dd})
        freetbl(x, nullptr);
}

// The fixed value of priv checks that sorting and searching pass the caller's pointer through
// unchanged. Subtracting is fine for the small values used here; large ones of opposite sign would
// overflow.
int rec_cmp(const void *x, const void *y, void *priv)
{
    EXPECT_EQ(priv, P(77));
    return static_cast<const Rec *>(x)->a - static_cast<const Rec *>(y)->a;
}

TEST(Tbl, SortAndSearch)
{
    Tbl *t = inittbl(0, 0, 1, nullptr, sizeof(Rec));
    for (int v : {5, 1, 4, 1, 3, 9, 4, 4}) {
        Rec r = {v, 0, 0};
        pushtbl(t, &r);
    }
    sorttbl(t, rec_cmp, P(77));
    for (int i = 1; i < t->active_right; i++)
        EXPECT_LE(static_cast<Rec *>(gettbl(t, i - 1))->a, static_cast<Rec *>(gettbl(t, i))->a);
    Rec key = {4, 0, 0};
    // The starting values are not possible answers, so they show whether searchtbl stores both
    // indices.
    int first = -9, last = -9;
    EXPECT_EQ(searchtbl(&key, t, rec_cmp, P(77), &first, &last), 3); // 1 1 3 4 4 4 5 9
    EXPECT_EQ(first, 3);
    EXPECT_EQ(last, 5);
    key.a = 2;
    // For a key that is absent, first is where it would be inserted and last is one less. The
    // sorted list is 1 1 3 4 4 4 5 9, so 2 belongs at index 2 and the range 2 to 1 is empty.
    EXPECT_EQ(searchtbl(&key, t, rec_cmp, P(77), &first, &last), 0);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(last, 1);
    freetbl(t, nullptr);
}

// ---- list images ----

void le32(std::vector<unsigned char> &v, int32_t w)
{
    // The lowest byte goes first. The cast to unsigned keeps the shift of a negative number well
    // defined: -1 becomes four bytes of 0xff.
    for (int i = 0; i < 4; i++)
        v.push_back(static_cast<unsigned char>((static_cast<uint32_t>(w) >> (8 * i)) & 0xff));
}

// A direct list of three int32 records with null record -1, 10 slots, header "abc".
std::vector<unsigned char> golden_image()
{
    // The image has 120 bytes: the magic and the header length take 8, the padded header 8, the
    // list record 14 words or 56 bytes, the null record 8 with its padding, and ten 4-byte slots
    // 40.
    std::vector<unsigned char> v = {'#', 't', 'b', 'l'};
    le32(v, 8);
    for (char c : {'a', 'b', 'c', '\0', '\0', '\0', '\0', '\0'})
        v.push_back(static_cast<unsigned char>(c));
    // The words that matter are left 0, active_right 3, right 10, entry size 4, direct 1,
    // left_grow 10, right_grow 20 and the null flag 1. The others are written as 0, so no address
    // from the saving process gets into the file.
    for (int32_t w : {0, 3, 10, 4, 1, 0, 0, 0, 0, 10, 20, 1, 0, 0})
        le32(v, w);
    le32(v, -1); // the null record, padded to 8
    le32(v, 0);
    // The seven spare slots are saved too and hold the null record, so they are ready for use when
    // the image is mapped.
    for (int32_t w : {1, 2, 3, -1, -1, -1, -1, -1, -1, -1})
        le32(v, w);
    return v;
}

// This has to build the list that golden_image() spells out byte by byte; a change to one needs
// the same change to the other.
Tbl *golden_list()
{
    int32_t null = -1;
    Tbl *t = inittbl(0, 0, 1, &null, 4);
    for (int32_t v : {1, 2, 3})
        pushtbl(t, &v);
    return t;
}

TEST(TblImage, ByteExactGoldenAndReadBack)
{
    TempFile tmp_file("golden.tbl");
    const std::string &path = tmp_file.path;
    Tbl *t = golden_list();
    ASSERT_EQ(savetbl(t, path.c_str(), "abc"), 0);
    EXPECT_EQ(file_bytes(path), golden_image());
    freetbl(t, nullptr);

    for (int writable : {0, 1}) {
        char *header = nullptr;
        Tbl *r = readtbl(path.c_str(), &header, writable);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(header, "abc");
        EXPECT_EQ(r->active_right, 3);
        EXPECT_EQ(r->right, 10);
        EXPECT_EQ(r->right_grow, 20);
        EXPECT_EQ(r->direct, 1);
        // On this platform 1 is PROT_READ and 3 is PROT_READ with PROT_WRITE, so prot records how
        // the image was mapped.
        EXPECT_EQ(r->prot, writable ? 3 : 1);
        EXPECT_EQ(*static_cast<int32_t *>(gettbl(r, 2)), 3);
        EXPECT_EQ(*static_cast<int32_t *>(gettbl(r, 3)), -1) << "null record read from the image";
        EXPECT_EQ(r->deleted, nullptr);
        freetbl(r, nullptr);
    }
    EXPECT_EQ(file_bytes(path), golden_image()) << "reading changes nothing";
}

TEST(TblImage, NoHeaderAndLeftSpareRoomRoundTrip)
{
    TempFile tmp_file("noheader.tbl");
    const std::string &path = tmp_file.path;
    Tbl *t = inittbl(0, 0, 1, nullptr, 8);
    for (int64_t v = 0; v < 5; v++)
        pushtbl(t, &v);
    // Adding at the front creates spare slots at the left and puts -3 first. The save must write
    // those slots as well, and reading back must find entry 0 behind them.
    for (int64_t v = -1; v > -4; v--)
        unshifttbl(t, &v);
    ASSERT_LT(t->left, 0);
    ASSERT_EQ(savetbl(t, path.c_str(), nullptr), 0);
    std::vector<unsigned char> img = file_bytes(path);
    ASSERT_GE(img.size(), 8u);
    EXPECT_EQ(img[4], 0) << "H is 0 without a header";
    // The 64 bytes are the 8 at the start and the 56 of the list record; the slots follow
    // directly.
    EXPECT_EQ(img.size(), 64u + static_cast<size_t>(t->right - t->left) * 8) << "no null record";

    // The impossible pointer shows that readtbl itself stores null when the image has no header.
    char *header = reinterpret_cast<char *>(1);
    Tbl *r = readtbl(path.c_str(), &header, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(header, nullptr);
    EXPECT_EQ(r->null, nullptr);
    EXPECT_EQ(r->left, t->left);
    EXPECT_EQ(cmptbl(r, t), 0);
    EXPECT_EQ(*static_cast<int64_t *>(gettbl(r, 0)), -3);
    EXPECT_EQ(gettbl(r, 99), nullptr);
    freetbl(r, nullptr);
    freetbl(t, nullptr);
}

TEST(TblImage, BadMagicIsRefused)
{
    TempFile tmp_file("magic.tbl");
    const std::string &path = tmp_file.path;
    std::vector<unsigned char> img = golden_image();
    // One wrong byte of the magic is enough; the rest of the image is still correct.
    img[3] = 'x';
    put_file(path, img);
    int mark = elog_mark();
    EXPECT_EQ(readtbl(path.c_str(), nullptr, 0), nullptr);
    EXPECT_NE(logged_since(mark).find("Bad magic number while trying to read tbl.\n"), std::string::npos)
        << logged_since(mark);
    elog_clear();

    mark = elog_mark();
    EXPECT_EQ(readtbl(temp_path("absent.tbl").c_str(), nullptr, 0), nullptr);
    EXPECT_NE(logged_since(mark).find("Can't open " + temp_path("absent.tbl") + " to read tbl.\n"),
              std::string::npos)
        << logged_since(mark);
    elog_clear();
}

// Truncated and corrupted images must be refused without reading outside the file.
TEST(TblImage, CorruptImagesAreRefused)
{
    const std::vector<unsigned char> good = golden_image();
    // The image is passed by value, so each call patches its own copy and good stays intact for
    // the next case.
    auto word = [](std::vector<unsigned char> img, size_t off, int32_t w) {
        for (int i = 0; i < 4; i++)
            img[off + static_cast<size_t>(i)] = static_cast<unsigned char>((static_cast<uint32_t>(w) >> (8 * i)) & 0xff);
        return img;
    };
    const size_t rec = 16; // offset of the stored list record (8 + H)
    struct Case {
        const char *what;
        std::vector<unsigned char> img;
    };
    std::vector<Case> cases;
    // The lengths fall just inside and at the end of each section: the magic at 4, the header
    // length at 8, the header at 16, the list record at 72, the null record at 80, and one byte
    // short of the full 120.
    for (size_t n : {0, 3, 4, 7, 8, 15, 16, 71, 72, 79, 80, 119})
        cases.push_back({"truncated", std::vector<unsigned char>(good.begin(), good.begin() + static_cast<long>(n))});
    std::vector<unsigned char> unterminated = good;
    // Filling all 8 header bytes leaves no terminator, so using it as a string would read on into
    // the list record.
    for (size_t i = 8; i < 16; i++)
        unterminated[i] = 'x';
    cases.push_back({"header without NUL", unterminated});
    cases.push_back({"H not a multiple of 8", word(good, 4, 4)});
    cases.push_back({"H negative", word(good, 4, -8)});
    // This is a multiple of 8, so it passes the alignment rule and must be caught by comparing it
    // with the file size.
    cases.push_back({"H past the end", word(good, 4, 1 << 30)});
    cases.push_back({"left positive", word(good, rec, 1)});
    // right minus left does not fit in an int here, so the slot count has to be checked without
    // relying on that subtraction.
    cases.push_back({"left far below", word(good, rec, INT_MIN)});
    cases.push_back({"active negative", word(good, rec + 4, -1)});
    cases.push_back({"active past right", word(good, rec + 4, 11)});
    cases.push_back({"right past the file", word(good, rec + 8, 11)});
    // Multiplied by the entry size this overflows an int, which could otherwise make a huge list
    // look small enough for the file.
    cases.push_back({"right huge", word(good, rec + 8, INT_MAX)});
    cases.push_back({"entry size 0", word(good, rec + 12, 0)});
    cases.push_back({"entry size negative", word(good, rec + 12, -4)});
    // Ten slots of 8 bytes would need 80 bytes where the image holds 40.
    cases.push_back({"entry size too big", word(good, rec + 12, 8)});
    cases.push_back({"pointer list of 4-byte pointers", word(good, rec + 16, 0)});
    cases.push_back({"left grow 0", word(good, rec + 36, 0)});
    cases.push_back({"right grow negative", word(good, rec + 40, -20)});
    std::vector<unsigned char> nonull = word(good, rec + 44, 0); // storage now starts 8 bytes early
    cases.push_back({"null flag cleared keeps size", nonull});
    std::vector<unsigned char> short_null = good;
    // The image shrinks from 120 to 116 bytes, which is room for nine slots when the list record
    // promises ten.
    short_null.resize(good.size() - 4);
    cases.push_back({"null flag set, one slot short", short_null});

    TempFile tmp_file("corrupt.tbl");
    const std::string &path = tmp_file.path;
    for (const Case &c : cases) {
        put_file(path, c.img);
        for (int writable : {0, 1}) {
            int mark = elog_mark();
            char *header = nullptr;
            Tbl *t = readtbl(path.c_str(), &header, writable);
            if (std::string(c.what) == "null flag cleared keeps size") {
                // Still a consistent image (one more slot's worth of bytes than it needs).
                ASSERT_NE(t, nullptr);
                EXPECT_EQ(t->null, nullptr);
                freetbl(t, nullptr);
                continue;
            }
            EXPECT_EQ(t, nullptr) << c.what << " (" << c.img.size() << " bytes)";
            std::string log = logged_since(mark);
            // An image cut short within its first bytes may be refused for its magic and the
            // others for their contents, so either message will do.
            EXPECT_TRUE(log.find("Bad tbl image " + path) != std::string::npos ||
                        log.find("Bad magic number while trying to read tbl.") != std::string::npos)
                << c.what << ": " << log;
            elog_clear();
            if (t != nullptr)
                freetbl(t, nullptr);
        }
    }
}

TEST(TblImage, EveryMutationOfReadOnlyMappedListDies)
{
    TempFile tmp_file("readonly.tbl");
    const std::string &path = tmp_file.path;
    Tbl *g = golden_list();
    ASSERT_EQ(savetbl(g, path.c_str(), "abc"), 0);
    freetbl(g, nullptr);
    int32_t v = 7;
    struct Case {
        const char *what;
        // The cases use plain function pointers, which is possible because the lambdas capture
        // nothing; the value to store comes in as an argument.
        void (*op)(Tbl *, int32_t *);
    } cases[] = {
        {"settbl", [](Tbl *t, int32_t *e) { settbl(t, 0, e); }},
        {"pushtbl", [](Tbl *t, int32_t *e) { pushtbl(t, e); }},
        {"instbl", [](Tbl *t, int32_t *e) { instbl(t, 1, e); }},
        {"unshifttbl", [](Tbl *t, int32_t *e) { unshifttbl(t, e); }},
        {"deltbl", [](Tbl *t, int32_t *) { deltbl(t, 0); }},
        {"poptbl", [](Tbl *t, int32_t *) { poptbl(t); }},
        {"shifttbl", [](Tbl *t, int32_t *) { shifttbl(t); }},
        {"trunctbl", [](Tbl *t, int32_t *) { trunctbl(t, 1, nullptr); }},
        {"clrtbl", [](Tbl *t, int32_t *) { clrtbl(t, nullptr); }},
        {"sorttbl", [](Tbl *t, int32_t *) { sorttbl(t, rec_cmp, nullptr); }},
        {"right_growtbl", [](Tbl *t, int32_t *) { right_growtbl(t, 1); }},
    };
    for (const Case &c : cases) {
        // Each operation runs in a child, as the refusal ends the process. The exit codes keep the
        // outcomes apart: 3 if the image could not be read, 0 if the operation went through, and 1
        // with the message for the expected refusal.
        EXPECT_EXIT(
            {
                Tbl *t = readtbl(path.c_str(), nullptr, 0);
                if (t == nullptr)
                    _exit(3);
                c.op(t, &v);
                _exit(0);
            },
            testing::ExitedWithCode(1), "Can't extend read-only list\\.\n")
            << c.what;
    }
    // After all those children the file must still have its original bytes, so no operation
    // changed it before being refused.
    EXPECT_EQ(file_bytes(path), golden_image());
}

// The image's stored list record, as the file holds it now.
std::vector<int32_t> stored_record(const std::string &path)
{
    std::vector<unsigned char> img = file_bytes(path);
    // The top byte is cast before its shift because 24 places could push a promoted int into the
    // sign bit. h is the header length, and the list record starts right behind the header at 8 +
    // h.
    uint32_t h = img[4] | img[5] << 8 | img[6] << 16 | static_cast<uint32_t>(img[7]) << 24;
    std::vector<int32_t> w;
    for (size_t i = 0; i < 14; i++) {
        size_t o = 8 + h + 4 * i;
        w.push_back(static_cast<int32_t>(img[o] | img[o + 1] << 8 | img[o + 2] << 16 |
                                         static_cast<uint32_t>(img[o + 3]) << 24));
    }
    return w;
}

TEST(TblImage, WritableMappedListGrowsFileAndRereads)
{
    TempFile tmp_file("writable.tbl");
    const std::string &path = tmp_file.path;
    int64_t null = -1;
    Tbl *t = inittbl(0, 0, 1, &null, 8);
    for (int64_t v = 0; v < 10; v++)
        pushtbl(t, &v); // exactly full: right == active_right == 10, right_grow 20
    ASSERT_EQ(savetbl(t, path.c_str(), "#Index x 0 0\nkey"), 0);
    freetbl(t, nullptr);
    long size = file_size(path);

    char *header = nullptr;
    Tbl *w = readtbl(path.c_str(), &header, 1);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(header, "#Index x 0 0\nkey");
    int64_t v = 10;
    pushtbl(w, &v);
    // The list was full, so the first push extends the file by the step of 20 entries of 8 bytes,
    // which is 160.
    EXPECT_EQ(file_size(path), size + 20 * 8) << "grows by right_grow entries";
    EXPECT_EQ(w->right, 30);
    EXPECT_EQ(w->right_grow, 40);
    EXPECT_EQ(w->mapped_size, static_cast<size_t>(size + 160));
    for (v = 11; v < 200; v++)
        pushtbl(w, &v); // several more remaps
    // The steps 20, 40, 80 and 160 take right from 10 to 30, 70, 150 and 310. Together they add
    // 300 slots and leave a next step of 320.
    EXPECT_EQ(w->right, 310);
    EXPECT_EQ(file_size(path), size + 300 * 8);
    for (int i = 0; i < 200; i++)
        ASSERT_EQ(*static_cast<int64_t *>(gettbl(w, i)), i);
    EXPECT_EQ(*static_cast<int64_t *>(gettbl(w, 200)), -1);

    // The file's header follows every change, with pointer words 0 and the null flag kept.
    std::vector<int32_t> words = stored_record(path);
    EXPECT_EQ(words, (std::vector<int32_t>{0, 200, 310, 8, 1, 0, 0, 0, 0, 10, 320, 1, 0, 0}));
    v = -5;
    unshifttbl(w, &v); // no spare room worth reusing: the file grows at the left
    // The list now begins -5 0 1 -5. The shift below takes the first -5, so the inserted one ends
    // up at index 2, where it is looked for after the reread.
    instbl(w, 3, &v);
    deltbl(w, 100);
    shifttbl(w);
    words = stored_record(path);
    EXPECT_EQ(words[0], w->left);
    EXPECT_EQ(words[1], w->active_right);
    EXPECT_EQ(words[2], w->right);
    EXPECT_EQ(words[9], w->left_grow);
    std::vector<int64_t> expect;
    // The values are copied out because gettbl points into the mapping, which is gone after
    // freetbl.
    for (int i = 0; i < w->active_right; i++)
        expect.push_back(*static_cast<int64_t *>(gettbl(w, i)));
    freetbl(w, nullptr);

    Tbl *r = readtbl(path.c_str(), &header, 0);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->active_right, static_cast<int>(expect.size()));
    for (int i = 0; i < r->active_right; i++)
        EXPECT_EQ(*static_cast<int64_t *>(gettbl(r, i)), expect[static_cast<size_t>(i)]);
    EXPECT_EQ(*static_cast<int64_t *>(gettbl(r, 2)), -5);
    freetbl(r, nullptr);
}

// As on a full disk: the file may not grow, and the extension must be caught at once.
void push_with_file_size_limit(const std::string &path, long size)
{
    // Growing a file past the limit raises SIGXFSZ, which would kill the process. With the signal
    // ignored the call fails with an error instead, and the list code has to notice it.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(size);
    // The hard limit is lowered too, and an ordinary process can't raise it again, so this
    // function is meant to run in a child.
    setrlimit(RLIMIT_FSIZE, &lim);
    Tbl *w = readtbl(path.c_str(), nullptr, 1);
    if (w == nullptr)
        _exit(3);
    // The saved list is full, so this one push already has to extend the file. Reaching the exit
    // with 0 below would mean the failure went unnoticed.
    int64_t v = 10;
    pushtbl(w, &v);
    _exit(0);
}

TEST(TblImage, FailedFileExtensionDies)
{
    TempFile tmp_file("full.tbl");
    const std::string &path = tmp_file.path;
    int64_t null = -1;
    Tbl *t = inittbl(0, 0, 1, &null, 8);
    for (int64_t v = 0; v < 10; v++)
        pushtbl(t, &v);
    ASSERT_EQ(savetbl(t, path.c_str(), nullptr), 0);
    freetbl(t, nullptr);
    long size = file_size(path);
    EXPECT_EXIT(push_with_file_size_limit(path, size), testing::ExitedWithCode(1), "Couldn't remap tbl\\.\n");
    // The failed attempt must not leave the file longer than its stored list record says.
    EXPECT_EQ(file_size(path), size);
}

TEST(TblImage, SaveFailuresAreReported)
{
    Tbl *t = golden_list();
    int mark = elog_mark();
    // The directory in this path does not exist, so the save fails at opening, before anything is
    // written.
    std::string dir = temp_path("nodir") + "/x.tbl";
    EXPECT_EQ(savetbl(t, dir.c_str(), nullptr), -1);
    EXPECT_NE(logged_since(mark).find("Can't open " + dir + " to write tbl.\n"), std::string::npos);
    elog_clear();
    // On Linux, writing to this device fails as if the disk were full, which tests an error that
    // comes after a successful open. The check skips systems without it.
    if (access("/dev/full", W_OK) == 0) {
        mark = elog_mark();
        EXPECT_EQ(savetbl(t, "/dev/full", "abc"), -1);
        EXPECT_NE(logged_since(mark).find("Errors while writing tbl to /dev/full.\n"), std::string::npos)
            << logged_since(mark);
        elog_clear();
    }
    freetbl(t, nullptr);
}

// A direct list of n 8-byte entries counting from first.
Tbl *counting_list(int n, int64_t first)
{
    int64_t null = -1;
    Tbl *t = inittbl(0, 0, 1, &null, 8);
    for (int64_t v = first; v < first + n; v++)
        pushtbl(t, &v);
    return t;
}

TEST(TblImage, SaveNeverWritesThroughALink)
{
    vorn_test::TempDir d;
    namespace fs = std::filesystem;
    vorn_test::write_file(d / "thesis", "chapter 1\n");
    fs::create_symlink(d / "thesis", d / "linked");
    fs::create_symlink(d / "nowhere", d / "dangling");
    Tbl *t = golden_list();
    for (const char *name : {"linked", "dangling"}) {
        const int mark = elog_mark();
        EXPECT_EQ(savetbl(t, (d / name).c_str(), "abc"), -1) << name;
        EXPECT_NE(logged_since(mark).find("Can't open " + d / name + " to write tbl.\n"), std::string::npos)
            << logged_since(mark);
        // The link must also survive: refusing to write through it does not mean replacing it with
        // a regular file.
        EXPECT_TRUE(fs::is_symlink(d / name));
    }
    elog_clear();
    EXPECT_EQ(vorn_test::read_file(d / "thesis"), "chapter 1\n");
    EXPECT_FALSE(fs::exists(d / "nowhere"));
    // An existing image is replaced and keeps its mode; a device is written into.
    ASSERT_EQ(savetbl(t, (d / "x.tbl").c_str(), nullptr), 0);
    // A mode set by hand shows after the second save whether it was carried over to the new image
    // or came from the defaults.
    ASSERT_EQ(chmod((d / "x.tbl").c_str(), 0640), 0);
    Tbl *u = counting_list(3, 7);
    ASSERT_EQ(savetbl(u, (d / "x.tbl").c_str(), "new"), 0);
    Tbl *back = readtbl((d / "x.tbl").c_str(), nullptr, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(cmptbl(back, u), 0);
    freetbl(back, nullptr);
    struct stat st;
    ASSERT_EQ(stat((d / "x.tbl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(savetbl(u, "/dev/null", "abc"), 0);
    // The exact listing also shows that no temporary file stays behind, neither from the refused
    // saves nor from the completed ones.
    EXPECT_EQ(vorn_test::dir_names(d.path), (std::vector<std::string>{"dangling", "linked", "thesis", "x.tbl"}));
    freetbl(u, nullptr);
    freetbl(t, nullptr);
}

// A save killed at any moment, or stopped by a file-size limit, leaves the old image or the
// whole new one.
TEST(TblImage, SaveIsWholeOrOldWhenKilledOrLimited)
{
    vorn_test::TempDir d;
    const std::string path = d / "x.tbl";
    Tbl *a = counting_list(100, 0);
    // 60000 entries of 8 bytes make 480000 bytes, large enough that a kill has a fair chance to
    // land in the middle of a save.
    Tbl *b = counting_list(60000, 1000000);
    ASSERT_EQ(savetbl(a, (d / "a").c_str(), "old"), 0);
    ASSERT_EQ(savetbl(b, (d / "b").c_str(), "new"), 0);
    const std::vector<unsigned char> old_image = file_bytes(d / "a"), new_image = file_bytes(d / "b");
    // The two reference images are held in memory from here on. Their files must go, since the
    // directory is later expected to contain x.tbl and temporary names alone.
    unlink((d / "a").c_str());
    unlink((d / "b").c_str());
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(savetbl(b, path.c_str(), "new"), 0);
    // The time of one large save, in microseconds, scales the kill delay to the speed of the
    // machine.
    const long once = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();

    std::mt19937 rng(51);
    int interrupted = 0;
    for (int round = 0; round < 24; round++) {
        // Each round starts again from the small image, so what the previous round left behind has
        // no influence.
        ASSERT_EQ(savetbl(a, path.c_str(), "old"), 0);
        // The child saves the two images in turn until it is killed.
        interrupted += vorn_test::killed_after(std::uniform_int_distribution<long>(0, 3 * once + 1000)(rng), [&] {
            for (int i = 0;; i++)
                savetbl(i % 2 == 0 ? b : a, path.c_str(), i % 2 == 0 ? "new" : "old");
        });
        // Just two contents are acceptable, complete to the last byte; a mixture or a shortened
        // file fails.
        const std::vector<unsigned char> now = file_bytes(path);
        ASSERT_TRUE(now == old_image || now == new_image) << "round " << round << ": " << now.size() << " bytes";
        // A name the save had not yet renamed into place holds a whole image too.
        for (const std::string &name : vorn_test::dir_names(d.path)) {
            if (name == "x.tbl")
                continue;
            // Leftovers of a killed save are allowed, but only under the hidden name derived from
            // the target, so a file with another name is a failure.
            ASSERT_EQ(name.rfind(".x.tbl.", 0), 0u) << name;
            EXPECT_TRUE(file_bytes(d / name) == old_image || file_bytes(d / name) == new_image) << name;
            // Leftovers are removed so that the next round sees its own, and so that the listing
            // after the size limits can demand x.tbl alone.
            unlink((d / name).c_str());
        }
    }
    // If no round had been interrupted, the checks above would have looked at finished saves and
    // shown nothing about killed ones.
    EXPECT_GT(interrupted, 0);

    ASSERT_EQ(savetbl(a, path.c_str(), "old"), 0);
    // The limits stop the large save at its first byte, after 4096 bytes and one byte before its
    // end, where a missed error would be easiest to overlook.
    for (rlim_t limit : {rlim_t{0}, rlim_t{4096}, static_cast<rlim_t>(new_image.size() - 1)}) {
        const int status = vorn_test::under_size_limit(limit, [&] {
            const int mark = elog_mark();
            const bool refused = savetbl(b, path.c_str(), "new") == -1 &&
                                 logged_since(mark).find("Errors while writing tbl to " + path + ".\n") != std::string::npos;
            // A new image under the limit is never made either.
            return refused && savetbl(b, (d / "fresh").c_str(), "new") == -1 ? 0 : 1;
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "limit " << limit << ": status " << status;
        EXPECT_EQ(file_bytes(path), old_image) << "limit " << limit;
        // After a refusal the directory holds the old image alone, with neither a temporary file
        // nor a partial "fresh".
        EXPECT_EQ(vorn_test::dir_names(d.path), std::vector<std::string>{"x.tbl"}) << "limit " << limit;
    }
    freetbl(a, nullptr);
    freetbl(b, nullptr);
}

} // namespace
