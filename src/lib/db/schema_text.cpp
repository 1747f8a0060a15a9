// The text pool of schema records. The texts of schema files being compiled, and their
// attribute, field and relref records, are taken from blocks the compile shares rather than
// allocated one by one, each still freed alone; a block goes when the last of its texts does.
// A Description or Detail of an attribute or relation is not even copied: it stays unread in
// the file's text (a block made of the source's bytes) until someone asks for it through
// description_of or detail_of, which read it then.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db_internal.hpp"
#include "schema_internal.hpp"
#include "stock.h"

namespace vorn::schema {

namespace {

// A block of pooled texts: live counts the texts in it not yet freed; open while the compile
// that fills it runs.
struct TextBlock {
    char *base;
    size_t size, used;
    long live;
    bool open;
    // A source's bytes, which release(owner) frees (else base is freed).
    void (*release)(void *) = nullptr;
    void *owner = nullptr;
};

constexpr size_t kBlockSize = 16384;
// Longer texts are allocated alone: a block is not kept for one text.
constexpr size_t kPooledMost = 1024;

// Every block with texts in use, by address; the one being filled is the last opened. Never
// destroyed: schemas may still be freed while the program ends.
std::vector<TextBlock *> &text_blocks = *new std::vector<TextBlock *>;
TextBlock *filling = nullptr;
int pooling_depth = 0;

bool by_base(const TextBlock *x, const TextBlock *y) { return x->base < y->base; }

void drop_block(TextBlock *b)
{
    const auto it = std::lower_bound(text_blocks.begin(), text_blocks.end(), b, by_base);
    if (it != text_blocks.end() && *it == b)
        text_blocks.erase(it);
    if (b->release != nullptr)
        b->release(b->owner);
    else
        std::free(b->base);
    delete b;
}

// The block holding p, or null.
TextBlock *block_of(const char *p)
{
    // The last block whose start is not above p.
    auto it = std::upper_bound(text_blocks.begin(), text_blocks.end(), p,
                               [](const char *q, const TextBlock *b) { return q < b->base; });
    if (it == text_blocks.begin())
        return nullptr;
    TextBlock *b = *(it - 1);
    return p < b->base + b->used ? b : nullptr;
}

void close_filling()
{
    if (filling == nullptr)
        return;
    TextBlock *b = filling;
    filling = nullptr;
    b->open = false;
    if (b->live == 0)
        drop_block(b);
}

char *pooled(size_t n, size_t align = 1)
{
    if (filling != nullptr)
        filling->used = (filling->used + align - 1) & ~(align - 1);
    if (filling == nullptr || filling->size - filling->used < n) {
        close_filling();
        auto *b = new TextBlock{nullptr, kBlockSize, 0, 0, true};
        allot(char *, b->base, kBlockSize);
        const auto it = std::lower_bound(text_blocks.begin(), text_blocks.end(), b, by_base);
        text_blocks.insert(it, b);
        filling = b;
    }
    char *p = filling->base + filling->used;
    filling->used += n;
    ++filling->live;
    return p;
}

} // namespace

TextPooling::TextPooling() { ++pooling_depth; }

TextPooling::~TextPooling()
{
    if (--pooling_depth == 0)
        close_filling();
}

char *text_copy(const char *s)
{
    const size_t n = std::strlen(s) + 1;
    if (pooling_depth == 0 || n > kPooledMost) {
        char *cp;
        strdup_or_die(cp, s);
        return cp;
    }
    char *p = pooled(n);
    std::memcpy(p, s, n);
    return p;
}

void *record_alloc(size_t n)
{
    if (pooling_depth == 0 || n > kPooledMost)
        return vorn_malloc(n, "record", __LINE__, __FILE__);
    return pooled(n, alignof(std::max_align_t));
}

void text_free(char *p)
{
    if (p == nullptr || p == db_empty_text)
        return;
    if (TextBlock *b = block_of(p)) {
        if (--b->live == 0 && !b->open)
            drop_block(b);
        return;
    }
    std::free(p);
}

void *keep_source(const char *base, size_t size, void (*release)(void *), void *owner)
{
    auto *b = new TextBlock{const_cast<char *>(base), size, size, 0, true, release, owner};
    const auto it = std::lower_bound(text_blocks.begin(), text_blocks.end(), b, by_base);
    text_blocks.insert(it, b);
    return b;
}

void close_source(void *block)
{
    auto *b = static_cast<TextBlock *>(block);
    b->open = false;
    if (b->live == 0)
        drop_block(b);
}

char *kept_text(void *block, const char *at)
{
    ++static_cast<TextBlock *>(block)->live;
    return const_cast<char *>(at);
}

void settle_text(char *&slot)
{
    if (slot == nullptr || slot == db_empty_text)
        return;
    const TextBlock *b = block_of(slot);
    if (b == nullptr || b->release == nullptr)
        return;
    std::string text;
    read_text(slot, b->base + b->size, text);
    char *const read = text.empty() ? db_empty_text : text_copy(text.c_str());
    text_free(slot);
    slot = read;
}

bool texts_pooled() { return pooling_depth > 0; }

} // namespace vorn::schema

namespace vorn::db {

const char *description_of(const Attribute *a)
{
    vorn::schema::settle_text(const_cast<Attribute *>(a)->description);
    return a->description;
}

const char *description_of(const Relation *r)
{
    vorn::schema::settle_text(const_cast<Relation *>(r)->description);
    return r->description;
}

const char *detail_of(const Attribute *a)
{
    vorn::schema::settle_text(const_cast<Attribute *>(a)->detail);
    return a->detail;
}

const char *detail_of(const Relation *r)
{
    vorn::schema::settle_text(const_cast<Relation *>(r)->detail);
    return r->detail;
}

} // namespace vorn::db
