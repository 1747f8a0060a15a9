// Growable lists of pointers or of fixed-size records, and their "#tbl" file images.
//
// Storage is one block of slots left .. right-1 around entry 0 at base. A list mapped from an
// image file keeps its handle in memory (the mapping may move when the file grows) and writes
// the stored list record back into the image after every change.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "elog.h"
#include "stock.h"
#include "wholefile.hpp"

namespace {

// Keeps an array that can grow at both ends: live entries are slots 0 to active_right - 1, and
// spare slots on either side take new entries without moving the block. Direct lists copy records
// into the slots; the others hold the caller's pointers. The short paths serve lists with room,
// while the slow helpers call right_growtbl or left_growtbl when a side is full. Operations that
// change the counts or bounds of a mapped list check write permission first and end by rewriting
// its stored record. writetbl lays out an image, savetbl puts it in a file, and readtbl checks and
// maps it.
constexpr int kDefaultGrow = 10;
constexpr size_t kRecordWords = 14;             // the stored list record: 14 32-bit words
constexpr size_t kRecordBytes = kRecordWords * 4;

inline size_t esize(const Tbl *t) { return static_cast<size_t>(t->entry_size); }

// Indexes may be negative, down to left, for the spare slots before entry 0, so the offset is
// computed as a signed value.
inline char *slot(const Tbl *t, long i) { return t->base + i * static_cast<ptrdiff_t>(t->entry_size); }

inline char *block_start(const Tbl *t) { return slot(t, t->left); }

// The answer for a missing entry: a direct list's null record, if it has one, and otherwise a null
// pointer.
inline void *null_entry(const Tbl *t) { return t->direct ? t->null : nullptr; }

// Grow steps double after each use and stay at INT_MAX instead of overflowing.
inline int doubled(int g) { return g > INT_MAX / 2 ? INT_MAX : 2 * g; }

[[noreturn]] void readonly_die() { elog_die(0, "Can't extend read-only list.\n"); }

[[noreturn]] void remap_die() { elog_die(1, "Couldn't remap tbl.\n"); }

// A list of more slots than an int can index, or of more bytes than memory can address.
[[noreturn]] void too_big(const Tbl *t, long long slots)
{
    // The product is formed in 128 bits so that it cannot wrap; a size beyond size_t is reported
    // as SIZE_MAX.
    unsigned __int128 bytes = static_cast<unsigned __int128>(slots < 0 ? 0 : slots) * esize(t);
    vorn_nomem(bytes > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(bytes), "base", __LINE__, __FILE__);
    __builtin_unreachable();
}

inline void check_mutable(const Tbl *t)
{
    // Only a mapped list can be read-only. Bit 2 of prot is the write permission, which readtbl
    // sets by storing 3 for a writable list and 1 otherwise.
    if (t->mapped != nullptr && !(t->prot & 2))
        readonly_die();
}

void put_le32(char *p, uint32_t v)
{
    // Writing byte by byte fixes the record's byte order whatever the host uses, and needs no
    // alignment of p.
    p[0] = static_cast<char>(v & 0xff);
    p[1] = static_cast<char>((v >> 8) & 0xff);
    p[2] = static_cast<char>((v >> 16) & 0xff);
    p[3] = static_cast<char>((v >> 24) & 0xff);
}

int32_t get_le32(const char *p)
{
    // Unsigned bytes matter here: a plain char of 0xff could widen to 0xffffffff and overwrite the
    // higher bytes of the result.
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return static_cast<int32_t>(static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8 |
                                static_cast<uint32_t>(u[2]) << 16 | static_cast<uint32_t>(u[3]) << 24);
}

// The stored list record. Pointer and descriptor words mean nothing in a file and are written
// as 0; the null word only says whether a null record follows.
void encode_record(const Tbl *t, char *out)
{
    // The position of each word is the file format: readtbl takes the bounds, entry size and
    // direct flag from words 0 to 4, and the grow steps and null flag from words 9 to 11.
    const int32_t words[kRecordWords] = {t->left,      t->active_right, t->right,     t->entry_size,
                                         t->direct,    0,               0,            0,
                                         0,            t->left_grow,    t->right_grow, t->null ? 1 : 0,
                                         0,            0};
    for (size_t i = 0; i < kRecordWords; i++)
        put_le32(out + 4 * i, static_cast<uint32_t>(words[i]));
}

// After every change of a writable mapped list: keep the file's header current.
inline void touched(Tbl *t)
{
    // The record is found by offset, not by a kept pointer, because growing the file can move the
    // mapping.
    if (t->mapped != nullptr && (t->prot & 2))
        encode_record(t, t->mapped + t->image_offset);
}

// Sets slots [from, to) to the null entry.
void fill_null(Tbl *t, long from, long to)
{
    if (from >= to)
        return;
    size_t es = esize(t);
    char *p = slot(t, from);
    // In a pointer list, or a direct list without a null record, the null entry is all zero bytes,
    // so one memset does the whole range.
    if (!t->direct || t->null == nullptr) {
        std::memset(p, 0, static_cast<size_t>(to - from) * es);
        return;
    }
    for (long i = from; i < to; i++, p += es)
        std::memcpy(p, t->null, es);
}

// A direct entry counts as null by its bytes: equal to the null record, or all zero if there is
// none. A real record with those same bytes is therefore passed over by trunctbl, freetbl and
// duptbl.
bool is_null(const Tbl *t, int i)
{
    if (!t->direct)
        return reinterpret_cast<void **>(t->base)[i] == nullptr;
    const char *p = slot(t, i);
    if (t->null != nullptr)
        return std::memcmp(p, t->null, esize(t)) == 0;
    for (size_t k = 0; k < esize(t); k++)
        if (p[k] != 0)
            return false;
    return true;
}

// A direct list yields an address inside its own storage, which goes stale when the block moves; a
// pointer list yields the stored pointer.
inline void *entry_at(const Tbl *t, int i)
{
    return t->direct ? static_cast<void *>(slot(t, i)) : reinterpret_cast<void **>(t->base)[i];
}

// A null entry pointer given to a direct list stores the null entry.
inline void store(Tbl *t, int i, const void *e)
{
    if (!t->direct) {
        reinterpret_cast<void **>(t->base)[i] = const_cast<void *>(e);
    } else if (e != nullptr) {
        std::memmove(slot(t, i), e, esize(t)); // e may be this very slot (poptbl then pushtbl)
    } else {
        fill_null(t, i, i + 1);
    }
}

// A record given to a direct list may live in the list's own storage (an address from gettbl
// or poptbl); copy it aside before the storage moves or is overwritten.
class EntryCopy {
public:
    // Redirects e to a private copy if it points anywhere into the block, spare slots included,
    // and otherwise leaves it alone. The copy belongs to this object, which must stay in scope
    // until store has run.
    void take(const Tbl *t, void *&e)
    {
        if (!t->direct || t->base == nullptr || e == nullptr)
            return;
        // The addresses are compared as integers because ordering pointers to unrelated objects
        // has no defined result.
        auto p = reinterpret_cast<uintptr_t>(e);
        if (p < reinterpret_cast<uintptr_t>(block_start(t)) || p >= reinterpret_cast<uintptr_t>(slot(t, t->right)))
            return;
        const char *c = static_cast<const char *>(e);
        buf_.assign(c, c + t->entry_size);
        e = buf_.data();
    }

private:
    std::vector<char> buf_;
};

// Makes the image file hold new_size bytes and maps it again; base and null keep their
// offsets. The space is reserved, so a full disk is reported here rather than as a later SIGBUS.
void extend_image(Tbl *t, size_t new_size)
{
    check_mutable(t);
    // Offsets are taken before mremap, since afterwards base and null may point into an address
    // range that is no longer mapped.
    size_t base_off = static_cast<size_t>(t->base - t->mapped);
    size_t null_off = t->null ? static_cast<size_t>(t->null - t->mapped) : 0;
    if (new_size <= t->mapped_size)
        return;
    int rc = posix_fallocate(t->fd, static_cast<off_t>(t->mapped_size),
                             static_cast<off_t>(new_size - t->mapped_size));
    if (rc != 0) {
        // posix_fallocate returns its error code instead of setting errno, so it is put there
        // before the failure is reported.
        errno = rc;
        remap_die();
    }
    struct stat st;
    if (fstat(t->fd, &st) != 0 || static_cast<size_t>(st.st_size) < new_size)
        remap_die();
    void *m = mremap(t->mapped, t->mapped_size, new_size, MREMAP_MAYMOVE);
    if (m == MAP_FAILED)
        remap_die();
    t->mapped = static_cast<char *>(m);
    t->mapped_size = new_size;
    t->base = t->mapped + base_off;
    if (t->null)
        t->null = t->mapped + null_off;
}

// Takes the pushes that pushtbl does not finish itself: lists with no free slot, including those
// not yet allocated, and mapped lists, whose stored record must follow the new count.
int push_slow(Tbl *t, void *e)
{
    check_mutable(t);
    int i = t->active_right;
    EntryCopy keep;
    if (i >= t->right) {
        // The copy must come before the growth, which may move the block that e points into.
        keep.take(t, e);
        right_growtbl(t, 1);
    }
    store(t, i, e);
    t->active_right = i + 1;
    touched(t);
    return i;
}

} // namespace

extern "C" {

// No slots are allocated here: base stays null until the first growth. Grow steps of zero or less
// become 10, and the null record is copied, so the caller keeps its own.
Tbl *inittbl(int left_grow, int right_grow, int direct, void *null_record, int entry_size)
{
    if (direct && entry_size < 0)
        elog_die(0, "inittbl: bad entry size %d\n", entry_size);
    Tbl *tbl;
    callot(Tbl *, tbl, 1);
    tbl->left_grow = left_grow > 0 ? left_grow : kDefaultGrow;
    tbl->right_grow = right_grow > 0 ? right_grow : kDefaultGrow;
    tbl->direct = direct ? 1 : 0;
    // Pointer lists hold whole pointers whatever size the caller names.
    tbl->entry_size = direct ? entry_size : static_cast<int>(sizeof(void *));
    tbl->fd = -1;
    if (direct && null_record != nullptr) {
        char *null;
        allot(char *, null, tbl->entry_size);
        std::memcpy(null, null_record, esize(tbl));
        tbl->null = null;
    }
    return tbl;
}

Tbl *newtbl(int right_grow) { return inittbl(0, right_grow, 0, nullptr, sizeof(void *)); }

// The arguments must be pointers ending with a null pointer, which stops the loop; a null first
// argument gives an empty list.
Tbl *strtbl(void *first, ...)
{
    Tbl *t = newtbl(0);
    va_list ap;
    va_start(ap, first);
    for (void *p = first; p != nullptr; p = va_arg(ap, void *))
        pushtbl(t, p);
    va_end(ap);
    return t;
}

// Adds at least n slots beyond the current right end, or ends in an error exit. It makes the first
// allocation, slides the entries into spare room on the left, or enlarges the block. Afterwards
// every slot from active_right to right holds the null entry.
void right_growtbl(Tbl *t, int n)
{
    check_mutable(t);
    if (n < 1)
        n = 1;
    // Raising the step first means one growth is enough: with a step of 10 and n of 25, 25 slots
    // are added and the next step is 50.
    if (t->right_grow < n)
        t->right_grow = n;
    size_t es = esize(t);
    if (t->base == nullptr) {
        int g = t->right_grow;
        char *base;
        allot(char *, base, static_cast<size_t>(g) * es);
        t->base = base;
        t->left = 0;
        t->right = g;
        t->right_grow = doubled(g);
    } else {
        long long room = -static_cast<long long>(t->left);
        // Sliding is chosen only if it gains more than half a grow step and enough slots for n.
        // With a step of 10 and n of 1, room of 6 is reused (12 > 10), while room of 5 is not (10
        // > 10 fails) and the block is enlarged.
        if (room * 2 > t->right_grow && room >= n) {
            // Reuse the spare room at the left: the block stays, the grow step too.
            char *start = block_start(t);
            if (t->active_right > 0)
                std::memmove(start, t->base, static_cast<size_t>(t->active_right) * es);
            t->base = start;
            t->right += static_cast<int>(room);
            t->left = 0;
        } else {
            long long g = t->right_grow;
            long long slots = static_cast<long long>(t->right) - t->left;
            // Near the int limit the step is cut to what still fits: with INT_MAX - 5 slots and a
            // step of 20, only 5 are added, which is an error if n is more than 5.
            if (t->right + g > INT_MAX || slots + g > INT_MAX) {
                g = INT_MAX - slots; // slots >= right, as left <= 0
                if (g < n)
                    too_big(t, slots + t->right_grow);
            }
            size_t bytes = static_cast<size_t>(slots + g) * es;
            if (t->mapped != nullptr) {
                // The slots are the last part of an image, so the file must reach from its start
                // to the end of the enlarged block. extend_image sets base again itself.
                size_t block_off = static_cast<size_t>(block_start(t) - t->mapped);
                extend_image(t, block_off + bytes);
            } else {
                char *start = block_start(t);
                reallot(char *, start, bytes);
                // Reallocation keeps the spare slots on the left, so entry 0 is still room slots
                // into the block.
                t->base = start + static_cast<size_t>(room) * es;
            }
            t->right += static_cast<int>(g);
            t->right_grow = doubled(t->right_grow);
        }
    }
    fill_null(t, t->active_right, t->right);
    touched(t);
}

// Makes at least one free slot before entry 0, by a first allocation, by moving spare room over
// from the right, or by enlarging the block. The slots from left up to entry 0 end up null.
void left_growtbl(Tbl *t)
{
    check_mutable(t);
    size_t es = esize(t);
    if (t->base == nullptr) {
        int g = t->left_grow;
        char *base;
        allot(char *, base, static_cast<size_t>(g) * es);
        // All g slots lie before entry 0, so base points just past the block and right stays 0. A
        // push onto this list has to go through right_growtbl.
        t->base = base + static_cast<size_t>(g) * es;
        t->left = -g;
        t->left_grow = doubled(g);
    } else {
        long long room = static_cast<long long>(t->right) - t->active_right;
        if (room * 2 > t->left_grow) {
            // Reuse the spare room at the right: move the entries to the end of the block.
            size_t shift = static_cast<size_t>(room) * es;
            if (t->active_right > 0)
                std::memmove(t->base + shift, t->base, static_cast<size_t>(t->active_right) * es);
            t->base += shift;
            // With left 0, active_right 8, right 20 and a step of 10, the 12 spare slots change
            // sides: left becomes -12 and right becomes 8.
            t->left -= static_cast<int>(room);
            t->right = t->active_right;
        } else {
            long long g = t->left_grow;
            long long slots = static_cast<long long>(t->right) - t->left;
            if (slots + g > INT_MAX) {
                g = INT_MAX - slots;
                if (g < 1)
                    too_big(t, slots + t->left_grow);
            }
            size_t old_bytes = static_cast<size_t>(slots) * es;
            size_t bytes = static_cast<size_t>(slots + g) * es;
            char *start;
            if (t->mapped != nullptr) {
                size_t block_off = static_cast<size_t>(block_start(t) - t->mapped);
                extend_image(t, block_off + bytes);
                start = t->mapped + block_off;
            } else {
                start = block_start(t);
                reallot(char *, start, bytes);
            }
            // Enlarging adds space only at the end, so the whole old block moves up by g slots to
            // bring that space to the front. The ranges can overlap, hence memmove.
            std::memmove(start + static_cast<size_t>(g) * es, start, old_bytes);
            t->left -= static_cast<int>(g);
            // base is worked out from the new left, so left has to be updated first.
            t->base = start + static_cast<size_t>(-static_cast<long long>(t->left)) * es;
            t->left_grow = doubled(t->left_grow);
        }
    }
    fill_null(t, t->left, 0);
    touched(t);
}

// Stores e at i and returns the index used; a negative i appends. Setting index 6 in a list of 3
// entries makes entries 3 to 5 null and the count 7.
int settbl(Tbl *t, int i, void *e)
{
    check_mutable(t);
    if (i < 0)
        i = t->active_right;
    // The count becomes i + 1, which would overflow for INT_MAX.
    if (i == INT_MAX)
        too_big(t, static_cast<long long>(i) + 1);
    EntryCopy keep;
    // Besides growth, filling the gap can overwrite e when it is the address of a popped record,
    // so it is copied in that case too.
    if (i >= t->right || i > t->active_right)
        keep.take(t, e);
    // Slots past the end may hold stale entries (popped, truncated): never expose them.
    // Growth resets every slot past the end itself.
    if (i >= t->right)
        right_growtbl(t, i + 1 - t->right);
    else if (i > t->active_right)
        fill_null(t, t->active_right, i);
    store(t, i, e);
    if (i >= t->active_right)
        t->active_right = i + 1;
    touched(t);
    return i;
}

void *gettbl(Tbl *t, int i)
{
    // As unsigned, a negative index becomes a huge one, so a single comparison rejects both ends.
    if (static_cast<unsigned>(i) >= static_cast<unsigned>(t->active_right))
        return null_entry(t);
    return entry_at(t, i);
}

// Gives the address of the slot itself, even in a pointer list, where gettbl gives the pointer
// stored there. Out of range the result is null, not the null record.
void *addrtbl(Tbl *t, int i)
{
    if (static_cast<unsigned>(i) >= static_cast<unsigned>(t->active_right))
        return nullptr;
    return slot(t, i);
}

int pushtbl(Tbl *t, void *e)
{
    int i = t->active_right;
    // An unallocated list has right 0 and so takes the slow path too.
    if (i >= t->right || t->mapped != nullptr)
        return push_slow(t, e);
    store(t, i, e);
    t->active_right = i + 1;
    return i;
}

void *poptbl(Tbl *t)
{
    check_mutable(t);
    if (t->active_right <= 0)
        return null_entry(t);
    // The slot is left as it was, so a popped direct record can still be read at its address until
    // the slot is reused or the storage moves.
    t->active_right--;
    void *e = entry_at(t, t->active_right);
    touched(t);
    return e;
}

namespace {

// The growing, mapped and direct cases, out of line so that the common ones stay leaves.
__attribute__((noinline)) int unshift_slow(Tbl *t, void *e)
{
    check_mutable(t);
    EntryCopy keep;
    if (t->left == 0) {
        keep.take(t, e);
        left_growtbl(t);
    }
    // Stepping base back one slot renumbers everything, so the three counts each rise by one: left
    // -3, active_right 4 and right 7 become -2, 5 and 8, still a block of 10 slots.
    t->base -= t->entry_size;
    t->left++;
    t->right++;
    t->active_right++;
    store(t, 0, e);
    touched(t);
    return 0;
}

__attribute__((noinline)) void *shift_slow(Tbl *t)
{
    if (t->mapped != nullptr)
        check_mutable(t);
    int n = t->active_right;
    if (n <= 0)
        return null_entry(t);
    // The entry is fetched before base advances, because afterwards index 0 means the next one.
    void *e = entry_at(t, 0);
    t->base += t->entry_size;
    t->left--;
    t->right--;
    t->active_right = n - 1;
    touched(t);
    return e;
}

} // namespace

// The counts are updated one by one: packed into one wide store (as gcc's vectorizer would),
// the next call's narrower loads of them could not be forwarded from it and would stall.
// Other compilers have no such switch per function.
#if defined(__GNUC__) && !defined(__clang__)
#define VORN_SCALAR_COUNTS __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define VORN_SCALAR_COUNTS
#endif

// The parentheses around the name keep a function-like macro of the same name from being expanded
// here.
VORN_SCALAR_COUNTS int(unshifttbl)(Tbl *t, void *e)
{
    // A pointer list with room at the front: entry 0 is the slot before the old one.
    if (t->left < 0 && t->mapped == nullptr && !t->direct) {
        void **p = reinterpret_cast<void **>(t->base) - 1;
        *p = e;
        t->base = reinterpret_cast<char *>(p);
        t->left++;
        t->right++;
        t->active_right++;
        return 0;
    }
    return unshift_slow(t, e);
}

// O(1) on every list: entry 0 leaves by advancing base, so a direct record's address stays
// valid until the next append.
VORN_SCALAR_COUNTS void *(shifttbl)(Tbl *t)
{
    const int n = t->active_right;
    if (n > 0 && t->mapped == nullptr) {
        void *e = t->direct ? static_cast<void *>(t->base) : *reinterpret_cast<void **>(t->base);
        // The vacated slot becomes spare room on the left, which unshifttbl can fill and
        // right_growtbl can reclaim by sliding.
        t->base += t->entry_size;
        t->left--;
        t->right--;
        t->active_right = n - 1;
        return e;
    }
    return shift_slow(t);
}

// Indexes outside the list are accepted: a negative one prepends and one at or past the end
// appends. The return value is the index where the entry really went.
int instbl(Tbl *t, int i, void *e)
{
    if (i < 0)
        return unshifttbl(t, e);
    if (i >= t->active_right)
        return pushtbl(t, e);
    check_mutable(t);
    EntryCopy keep;
    // The copy is made even when no growth is needed, since shifting the tail up would change the
    // record that e points to.
    keep.take(t, e);
    if (t->active_right >= t->right)
        right_growtbl(t, 1);
    std::memmove(slot(t, i + 1), slot(t, i), static_cast<size_t>(t->active_right - i) * esize(t));
    store(t, i, e);
    t->active_right++;
    touched(t);
    return i;
}

void *deltbl(Tbl *t, int i)
{
    check_mutable(t);
    if (i < 0 || i >= t->active_right)
        return null_entry(t);
    void *e;
    if (t->direct) {
        // A deleted direct record is handed back in one buffer per list, allocated on first use.
        // The next deltbl on this list that removes a record overwrites it, and freetbl releases
        // it.
        if (t->deleted == nullptr) {
            char *deleted;
            allot(char *, deleted, t->entry_size);
            t->deleted = deleted;
        }
        std::memcpy(t->deleted, slot(t, i), esize(t));
        e = t->deleted;
    } else {
        e = reinterpret_cast<void **>(t->base)[i];
    }
    std::memmove(slot(t, i), slot(t, i + 1), static_cast<size_t>(t->active_right - i - 1) * esize(t));
    // Closing the gap leaves a second copy of the last entry in the vacated slot, which is reset
    // to null here.
    fill_null(t, t->active_right - 1, t->active_right);
    t->active_right--;
    touched(t);
    return e;
}

// Drops the entries from first on but keeps their storage. With free_fn, each dropped entry that
// is not null is passed to it; a first past the end changes nothing.
void trunctbl(Tbl *t, int first, Freefn free_fn)
{
    check_mutable(t);
    if (first < 0)
        first = 0;
    if (free_fn != nullptr) {
        for (int i = first; i < t->active_right; i++) {
            if (is_null(t, i))
                continue;
            free_fn(entry_at(t, i));
            // Resetting the slot keeps the bytes of a freed record, and any pointers in them, from
            // lingering in the spare room.
            if (t->direct)
                fill_null(t, i, i + 1);
        }
    }
    if (first < t->active_right)
        t->active_right = first;
    touched(t);
}

Tbl *clrtbl(Tbl *t, Freefn free_fn)
{
    trunctbl(t, 0, free_fn);
    return t;
}

void freetbl(Tbl *t, Freefn free_fn)
{
    if (t == nullptr)
        return;
    if (t->mapped != nullptr) {
        // The image's header is already current; its entries are not ours to free.
        std::free(t->deleted);
        close(t->fd);
        // base and null point into the mapping and go away with it, which is why null is not freed
        // in this branch.
        munmap(t->mapped, t->mapped_size);
        std::free(t);
        return;
    }
    if (free_fn != nullptr)
        for (int i = 0; i < t->active_right; i++)
            if (!is_null(t, i))
                free_fn(entry_at(t, i));
    // The allocation begins at slot left, not at base, which moves as entries are shifted and
    // unshifted.
    if (t->base != nullptr)
        std::free(block_start(t));
    std::free(t->null);
    std::free(t->deleted);
    std::free(t);
}

// Returns the sum of fn's results. Null pointers in a pointer list are skipped, but a direct entry
// is passed on even if it equals the null record, because its address is not null.
int applytbl(Tbl *t, int (*fn)(void *entry, void *priv), void *priv)
{
    int sum = 0;
    for (int i = 0; i < t->active_right; i++) {
        void *e = gettbl(t, i);
        if (e != nullptr)
            sum += fn(e, priv);
    }
    return sum;
}

// Appends b's entries to a and leaves b as it is, returning 1 with a logged message if the two
// differ in kind. In pointer lists only the pointers are copied, so both then refer to the same
// objects.
int cattbl(Tbl *a, Tbl *b)
{
    if (a->entry_size != b->entry_size) {
        elog_log(0, "tbl lists have different entry sizes: %d %d\n", a->entry_size, b->entry_size);
        return 1;
    }
    if (!a->direct != !b->direct) {
        elog_log(0, "tbl lists are not both direct or indirect.\n");
        return 1;
    }
    if (a->null != b->null &&
        !(a->null != nullptr && b->null != nullptr && std::memcmp(a->null, b->null, esize(a)) == 0)) {
        elog_log(0, "tbl lists have different null values.\n");
        return 1;
    }
    check_mutable(a);
    a->left_grow = std::max(a->left_grow, b->left_grow);
    a->right_grow = std::max(a->right_grow, b->right_grow);
    // The count is read before a grows, and b->base only afterwards, so a list can also be
    // appended to itself.
    int n = b->active_right;
    if (static_cast<long long>(a->active_right) + n > INT_MAX)
        too_big(a, static_cast<long long>(a->active_right) + n);
    if (a->right - a->active_right < n)
        right_growtbl(a, n);
    if (n > 0)
        std::memmove(slot(a, a->active_right), b->base, static_cast<size_t>(n) * esize(a));
    a->active_right += n;
    touched(a);
    return 0;
}

// Compares raw slot bytes, so pointer lists are equal only if they hold the same pointers. Lists
// of different length or entry size give 1 whichever is larger.
int cmptbl(Tbl *a, Tbl *b)
{
    if (a->active_right != b->active_right || a->entry_size != b->entry_size)
        return 1;
    // An empty list may have no storage, so its null base is kept away from memcmp.
    if (a->active_right == 0)
        return 0;
    int c = std::memcmp(a->base, b->base, static_cast<size_t>(a->active_right) * esize(a));
    return (c > 0) - (c < 0);
}

Tbl *duptbl(Tbl *t, void *(*copy)(void *entry))
{
    // The duplicate is an ordinary heap list even when t is mapped, with its own copy of the null
    // record.
    Tbl *d = inittbl(t->left_grow, t->right_grow, t->direct, t->null, t->entry_size);
    for (int i = 0; i < t->active_right; i++)
        pushtbl(d, entry_at(t, i));
    if (copy != nullptr) {
        for (int i = 0; i < d->active_right; i++) {
            if (is_null(d, i))
                continue;
            // copy has two uses: for a direct list it gets the address of the new record, must
            // adjust it in place, and its result is ignored; for a pointer list its result
            // replaces the pointer.
            if (d->direct)
                copy(slot(d, i));
            else
                reinterpret_cast<void **>(d->base)[i] = copy(reinterpret_cast<void **>(d->base)[i]);
        }
    }
    return d;
}

void sorttbl(Tbl *t, Cmpfn cmp, void *priv)
{
    check_mutable(t);
    // Only the order of entries changes, nothing in the stored list record, so touched is not
    // needed.
    shellsort(t->base, t->active_right, t->entry_size, cmp, priv);
}

int searchtbl(const void *key, Tbl *t, Cmpfn cmp, void *priv, int *first, int *last)
{
    return ssearch(key, t->entry_size, t->base, t->active_right, 0, cmp, priv, first, last);
}

// The separator follows every entry, the last one included: "a" and "b" joined with "," give
// "a,b,". Null entries add only a separator. The result is newly allocated and belongs to the
// caller.
char *jointbl(Tbl *t, const char *separator)
{
    if (separator == nullptr)
        separator = "";
    size_t sl = std::strlen(separator);
    size_t total = 1;
    for (int i = 0; i < t->active_right; i++) {
        const char *s = static_cast<const char *>(gettbl(t, i));
        total += (s ? std::strlen(s) : 0) + sl;
    }
    char *result;
    allot(char *, result, total);
    char *p = result;
    for (int i = 0; i < t->active_right; i++) {
        const char *s = static_cast<const char *>(gettbl(t, i));
        size_t n = s ? std::strlen(s) : 0;
        // memcpy may not be given a null pointer even for zero bytes, hence the empty string.
        std::memcpy(p, s ? s : "", n);
        p += n;
        std::memcpy(p, separator, sl);
        p += sl;
    }
    *p = '\0';
    return result;
}

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
int align_int(int n) { return (n + 3) & ~3; }

int align_double(int n) { return (n + 7) & ~7; }

// ---- list images ----

int writetbl(Tbl *t, FILE *fp, const char *header)
{
    static const char zeros[8] = {0};
    size_t text = header ? std::strlen(header) + 1 : 0;
    // The header text with its zero byte is padded to a multiple of 8, as readtbl requires: 10
    // characters take 11 bytes and are stored as 16. The null record is padded likewise, so the
    // slots start at a multiple of 8 in the file.
    size_t h = (text + 7) & ~static_cast<size_t>(7);
    if (h > INT32_MAX)
        return -1;
    char word[4];
    char record[kRecordBytes];
    // Once a write fails, ok stays false and the later writes are skipped.
    bool ok = std::fwrite("#tbl", 1, 4, fp) == 4;
    put_le32(word, static_cast<uint32_t>(h));
    ok = ok && std::fwrite(word, 1, 4, fp) == 4;
    if (text > 0) {
        ok = ok && std::fwrite(header, 1, text, fp) == text;
        ok = ok && (h == text || std::fwrite(zeros, 1, h - text, fp) == h - text);
    }
    encode_record(t, record);
    ok = ok && std::fwrite(record, 1, kRecordBytes, fp) == kRecordBytes;
    size_t es = esize(t);
    if (t->null != nullptr) {
        size_t pad = ((es + 7) & ~static_cast<size_t>(7)) - es;
        ok = ok && (es == 0 || std::fwrite(t->null, 1, es, fp) == es);
        ok = ok && (pad == 0 || std::fwrite(zeros, 1, pad, fp) == pad);
    }
    // The whole block is written, spare slots on both sides included, because the stored left and
    // right describe all of it.
    size_t bytes = static_cast<size_t>(static_cast<long long>(t->right) - t->left) * es;
    if (bytes > 0)
        ok = ok && std::fwrite(block_start(t), 1, bytes, fp) == bytes;
    return ok ? 0 : -1;
}

// The image replaces the file whole, so that a failure or a kill never leaves a torn image
// that readtbl would map.
int savetbl(Tbl *t, const char *path, const char *header)
{
    vorn::WholeFile out(path != nullptr ? path : "");
    FILE *fp = out.open();
    if (fp == nullptr) {
        elog_log(1, "Can't open %s to write tbl.\n", path);
        return -1;
    }
    // Buffered data meets a full disk only when it is flushed.
    if (writetbl(t, fp, header) != 0 || out.commit() != vorn::WholeFile::Result::ok) {
        elog_log(1, "Errors while writing tbl to %s.\n", path);
        return -1;
    }
    return 0;
}

// On failure it logs a message and returns null with *header null. On success the list works
// directly on the file's mapping, and *header points into it, so that text must not be freed and
// goes stale when the mapping moves or the list is freed.
Tbl *readtbl(const char *path, char **header, int writable)
{
    if (header != nullptr)
        *header = nullptr;
    int fd = open(path, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        elog_log(1, "Can't open %s to read tbl.\n", path);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        elog_log(1, "Error trying to stat %s", path);
        close(fd);
        return nullptr;
    }
    size_t size = static_cast<size_t>(st.st_size);
    if (size < 4) {
        elog_log(0, "Bad magic number while trying to read tbl.\n");
        close(fd);
        return nullptr;
    }
    int prot = writable ? 3 : 1;
    // With MAP_SHARED, changes made through a writable list reach the file itself.
    void *m = mmap(nullptr, size, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
        elog_log(1, "Error trying to mmap %s.\n", path);
        close(fd);
        return nullptr;
    }
    const char *img = static_cast<const char *>(m);
    // Each rejection after the mapping exists goes through here, so that both the mapping and the
    // descriptor are released.
    auto refuse = [&](const char *why) -> Tbl * {
        if (why)
            elog_log(0, "Bad tbl image %s: %s.\n", path, why);
        else
            elog_log(0, "Bad magic number while trying to read tbl.\n");
        munmap(m, size);
        close(fd);
        return nullptr;
    };
    if (std::memcmp(img, "#tbl", 4) != 0)
        return refuse(nullptr);
    // Nothing in the file is trusted: every field is checked against the file's size.
    if (size < 8)
        return refuse("truncated header");
    int32_t h = get_le32(img + 4);
    // The sum is taken in 64 bits so that a huge length cannot wrap around and pass; the sign test
    // has to come first because of the cast.
    if (h < 0 || h % 8 != 0 || 8 + static_cast<uint64_t>(h) + kRecordBytes > size)
        return refuse("bad header length");
    // The text is handed out as a C string, so it must end inside its own area.
    if (h > 0 && std::memchr(img + 8, 0, static_cast<size_t>(h)) == nullptr)
        return refuse("unterminated header text");
    const char *rec = img + 8 + h;
    int32_t w[kRecordWords];
    for (size_t i = 0; i < kRecordWords; i++)
        w[i] = get_le32(rec + 4 * i);
    int32_t left = w[0], active = w[1], right = w[2], es = w[3], direct = w[4];
    int32_t left_grow = w[9], right_grow = w[10], null_word = w[11];
    // These are the bounds the rest of the code relies on: entry 0 lies within the block or at its
    // end, the live entries fit before right, and the slot count fits an int.
    if (!(left <= 0 && 0 <= active && active <= right) ||
        static_cast<int64_t>(right) - left > INT_MAX)
        return refuse("bad list bounds");
    if (es <= 0 || (!direct && es != static_cast<int32_t>(sizeof(void *))))
        return refuse("bad entry size");
    if (left_grow <= 0 || right_grow <= 0)
        return refuse("bad grow steps");
    uint64_t n = null_word ? (static_cast<uint64_t>(es) + 7) & ~static_cast<uint64_t>(7) : 0;
    uint64_t storage = 8 + static_cast<uint64_t>(h) + kRecordBytes + n;
    // With h 16, entry size 12 and a null record, n is 16 and storage is 8 + 16 + 56 + 16 = 96.
    // Bounds of -2 and 10 add 12 slots of 12 bytes, so need is 240. A longer file is accepted.
    uint64_t need = storage + static_cast<uint64_t>(static_cast<int64_t>(right) - left) * es;
    if (need > size)
        return refuse("file too short");

    Tbl *t;
    callot(Tbl *, t, 1);
    t->left = left;
    t->active_right = active;
    t->right = right;
    t->entry_size = es;
    t->direct = direct ? 1 : 0;
    t->mapped = static_cast<char *>(m);
    t->mapped_size = size;
    t->fd = fd;
    t->prot = prot;
    t->left_grow = left_grow;
    t->right_grow = right_grow;
    t->null = null_word ? t->mapped + 8 + h + kRecordBytes : nullptr;
    t->deleted = nullptr;
    // Entry 0 comes after the spare slots on the left: with storage 96, left -2 and 12-byte
    // entries, it is at offset 120.
    t->base = t->mapped + storage + static_cast<size_t>(-static_cast<int64_t>(left)) * es;
    t->image_offset = 8 + static_cast<size_t>(h);
    if (header != nullptr && h > 0)
        *header = t->mapped + 8;
    return t;
}

} // extern "C"
