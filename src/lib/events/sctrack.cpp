// The allocation tracker of trace memory and the list of shared byte strings.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arrays.h"
#include "scv.h"
#include "scv_internal.hpp"
#include "wholefile.hpp"

namespace {

// One tracked allocation. record makes it and g_blocks holds it until forget, or a newer record
// for the same address, frees it together with its label.
struct Block {
    void *address;
    char *label; // a copy, or null
    size_t size;
    int kind; // 2
};

// 1 turns tracking on. A block made while this is 0 has no record, so my_realloc and my_free
// refuse it once tracking is on.
int g_state = 0;
Arr *g_blocks = nullptr; // made on the first tracked block

// Keys are the whole address in fixed-width hex, so that their order is the addresses' order.
struct Key {
    char text[2 * sizeof(uintptr_t) + 1];
    explicit Key(const void *p)
    {
        // On a 64-bit platform the text is 16 digits and the terminator. Unpadded, fff would sort
        // after 1000; padded, 0000000000000fff comes before 0000000000001000.
        std::snprintf(text, sizeof text, "%0*" PRIxPTR, static_cast<int>(2 * sizeof(uintptr_t)),
                      reinterpret_cast<uintptr_t>(p));
    }
};

// Records block; false after the message (prefix "my_malloc" or "my_realloc").
bool record(const char *who, const char *label, void *block, size_t size)
{
    if (g_blocks == nullptr && (g_blocks = newarr(nullptr)) == nullptr) {
        std::fprintf(stderr, "%s: newarr() error.\n", who);
        return false;
    }
    auto *b = static_cast<Block *>(std::malloc(sizeof(Block)));
    if (b == nullptr) {
        std::fprintf(stderr, "%s: malloc() error.\n", who);
        return false;
    }
    b->address = block;
    b->size = size;
    b->kind = 2;
    b->label = nullptr;
    if (label != nullptr && (b->label = strdup(label)) == nullptr) {
        std::free(b);
        std::fprintf(stderr, "%s: strdup() error.\n", who);
        return false;
    }
    // The address may still have a record, for example when its block was freed with tracking off
    // and malloc handed the address out again. The stale record comes back from setarr and is
    // freed here.
    Block *old = static_cast<Block *>(setarr(g_blocks, Key(block).text, b));
    if (old != nullptr) {
        std::free(old->label);
        std::free(old);
    }
    return true;
}

// Drops the record of block; false when it has none.
bool forget(void *block)
{
    Block *b = g_blocks != nullptr ? static_cast<Block *>(delarr(g_blocks, Key(block).text)) : nullptr;
    if (b == nullptr)
        return false;
    std::free(b->label);
    std::free(b);
    return true;
}

void print_block(void *, void *value, void *priv)
{
    const auto *b = static_cast<const Block *>(value);
    auto *fp = static_cast<FILE *>(priv);
    // The size is printed as an int in nine digits, so it is capped before the cast: 512 prints as
    // 000000512 and 5000000000 as 999999999.
    const int size = b->size > 999999999u ? 999999999 : static_cast<int>(b->size);
    if (b->label != nullptr)
        std::fprintf(fp, "             %8.8" PRIxPTR " %9.9d %s\n", reinterpret_cast<uintptr_t>(b->address), size,
                     b->label);
    else
        std::fprintf(fp, "             %8.8" PRIxPTR " %9.9d\n", reinterpret_cast<uintptr_t>(b->address), size);
}

} // namespace

namespace vorn::events {

void track_block(const char *label, void *block, size_t size)
{
    // The block already belongs to the caller, so a failed record leaves only its message and the
    // block stays usable.
    if (g_state == 1 && block != nullptr)
        record("my_malloc", label, block, size);
}

} // namespace vorn::events

extern "C" {

void set_malloc_state(int state) { g_state = state == 1 ? 1 : 0; }

void *my_malloc(const char *label, size_t size)
{
    // malloc(0) may return null, which would look like a failure, so one byte is asked for. The
    // record still keeps the requested size of 0.
    void *p = std::malloc(size > 0 ? size : 1);
    if (g_state != 1 || p == nullptr) {
        if (p == nullptr && g_state == 1)
            std::fprintf(stderr, "my_malloc: malloc() error.\n");
        return p;
    }
    // my_free would refuse a block without a record, so the block is given back and the call fails
    // as a whole.
    if (!record("my_malloc", label, p, size)) {
        std::free(p);
        return nullptr;
    }
    return p;
}

void *my_realloc(const char *label, void *block, size_t size)
{
    if (g_state != 1)
        return std::realloc(block, size > 0 ? size : 1);
    // The record must go before realloc runs, because afterwards the old address may no longer be
    // the caller's. Unlike plain realloc, a null block is refused while tracking is on.
    if (block == nullptr || !forget(block)) {
        std::fprintf(stderr, "my_realloc: No initial allocation.\n");
        return nullptr;
    }
    void *p = std::realloc(block, size > 0 ? size : 1);
    if (p == nullptr) {
        // The old block is still there and still the caller's.
        record("my_realloc", label, block, size);
        std::fprintf(stderr, "my_realloc: malloc() error.\n");
        return nullptr;
    }
    if (!record("my_realloc", label, p, size)) {
        std::free(p);
        return nullptr;
    }
    return p;
}

void my_free(void *block)
{
    if (block == nullptr)
        return;
    if (g_state != 1) {
        std::free(block);
        return;
    }
    // An address without a record is reported and left alone, not passed to free.
    if (!forget(block)) {
        std::fprintf(stderr, "my_free: No initial allocation.\n");
        return;
    }
    std::free(block);
}

int list_allocs(const char *path)
{
    if (path == nullptr)
        return 0;
    // The word stdout selects the standard stream, which is only flushed; any other path is opened
    // through WholeFile and has to be committed.
    const bool out = std::strcmp(path, "stdout") == 0;
    vorn::WholeFile file(path);
    FILE *fp = out ? stdout : file.open();
    if (fp == nullptr)
        return 0;
    std::fprintf(fp, "list_allocs: Open allocations:\n");
    if (g_blocks == nullptr)
        std::fprintf(fp, "             None\n");
    else
        applyarr(g_blocks, print_block, fp);
    if (out)
        return std::fflush(fp) == 0 ? 1 : 0;
    // A listing that could not be written whole is not reported as written.
    return file.commit() == vorn::WholeFile::Result::ok ? 1 : 0;
}

RefList *rl_create(void)
{
    // Zeroed memory is a valid empty list: no entries and a null array.
    auto *rl = static_cast<RefList *>(std::calloc(1, sizeof(RefList)));
    return rl;
}

void *rl_alloc(RefList *rl, const void *bytes, int len)
{
    if (rl == nullptr || bytes == nullptr || len <= 0)
        return nullptr;
    // Equal bytes of equal length share one copy. Two calls with the same 3 bytes return the same
    // pointer with refs at 2, so holders must not change the bytes, and each call needs its own
    // rl_free.
    for (int i = 0; i < rl->n; ++i) {
        RLEntry &e = rl->entries[i];
        if (e.len == len && std::memcmp(e.copy, bytes, static_cast<size_t>(len)) == 0) {
            ++e.refs;
            return e.copy;
        }
    }
    void *copy = std::malloc(static_cast<size_t>(len));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, bytes, static_cast<size_t>(len));
    if (!vorn::events::append(rl->entries, rl->n, RLEntry{copy, 1, len})) {
        std::free(copy);
        return nullptr;
    }
    return copy;
}

int rl_free(RefList *rl, void *copy)
{
    // A null copy is refused without a search, which lets seg_set_response call this for a segment
    // that has no path.
    if (rl == nullptr || copy == nullptr)
        return 0;
    for (int i = 0; i < rl->n; ++i) {
        RLEntry &e = rl->entries[i];
        // Entries are matched by the address rl_alloc returned, not by content.
        if (e.copy != copy)
            continue;
        if (--e.refs <= 0) {
            std::free(e.copy);
            // Closes the gap: with n at 4 and i at 1, the 2 entries behind it move down. The
            // reference e no longer means the freed entry after this.
            std::memmove(rl->entries + i, rl->entries + i + 1, sizeof(RLEntry) * static_cast<size_t>(rl->n - i - 1));
            // An emptied list goes back to the state rl_create made.
            if (--rl->n == 0) {
                std::free(rl->entries);
                rl->entries = nullptr;
            }
        }
        return 1;
    }
    return 1;
}

void rl_destroy(RefList *rl)
{
    if (rl == nullptr)
        return;
    // Copies are freed whatever their count, so pointers from rl_alloc end with the list.
    for (int i = 0; i < rl->n; ++i)
        std::free(rl->entries[i].copy);
    std::free(rl->entries);
    std::free(rl);
}

} // extern "C"
