// Associative arrays: a red-black tree from private copies of string keys to caller pointers.
// With the byte-wise comparison the copy lives in the node's own block (one allocation per
// key, and an equal key is the same text, so the copy never changes); a map with a comparison
// of its own keeps each copy apart, as a new spelling of an equal key replaces it.
#include <cstdlib>
#include <cstring>

#include "arrays.h"
#include "rb_internal.h"
#include "stock.h"

namespace {

int arr_strcmp(const void *a, const void *b)
{
    return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

void push_key(void *key, void *, void *priv) { pushtbl(static_cast<Tbl *>(priv), key); }
void push_value(void *, void *value, void *priv) { pushtbl(static_cast<Tbl *>(priv), value); }

// Rb_tree.flag of a map whose key copies are in their nodes.
constexpr int kKeysInNodes = 1;

bool keys_in_nodes(const Arr *arr) { return arr->flag == kKeysInNodes; }

struct FreeArr {
    Freefn free_fn;
    bool keys_in_nodes;
};

void free_pair(void *key, void *value, void *priv)
{
    const auto *f = static_cast<FreeArr *>(priv);
    if (f->free_fn != nullptr)
        f->free_fn(value);
    if (!f->keys_in_nodes)
        std::free(key);
}

Tbl *list_of(Arr *arr, void (*push)(void *, void *, void *))
{
    Tbl *list = newtbl(rb_count(arr));
    rb_traverse(arr, push, list);
    return list;
}

} // namespace

extern "C" {

Arr *newarr(Rbcmp cmp)
{
    Arr *arr = rb_init(cmp != nullptr ? cmp : arr_strcmp, 1);
    if (cmp == nullptr)
        arr->flag = kKeysInNodes;
    return arr;
}

void *setarr(Arr *arr, const char *key, void *value)
{
    Rb_node *equal;
    if (keys_in_nodes(arr)) {
        const size_t n = std::strlen(key) + 1;
        Rb_node *node = rb_insert_text(arr, key, value, &equal, n);
        if (node != nullptr) {
            char *copy = reinterpret_cast<char *>(node + 1);
            std::memcpy(copy, key, n);
            node->key = copy;
            return nullptr;
        }
        void *previous = equal->value;
        equal->value = value;
        return previous;
    }
    Rb_node *node = rb_insert_node(arr, const_cast<char *>(key), value, &equal);
    if (node != nullptr) {
        strdup_or_die(node->key, key);
        return nullptr;
    }
    void *previous = equal->value;
    equal->value = value;
    // The stored copy stays when it is the same text, so key pointers handed out by keysarr
    // stay valid while the key is in the map; a comparison that finds different texts equal
    // takes the new spelling.
    if (std::strcmp(static_cast<const char *>(equal->key), key) != 0) {
        char *copy;
        strdup_or_die(copy, key);
        std::free(equal->key);
        equal->key = copy;
    }
    return previous;
}

void *getarr(Arr *arr, const char *key)
{
    return keys_in_nodes(arr) ? rb_search_text(arr, key) : rb_search(arr, key);
}

void *delarr(Arr *arr, const char *key)
{
    Rb_node *old = rb_delete(arr, key);
    if (old == nullptr)
        return nullptr;
    // A copy kept in the node went with it.
    if (!keys_in_nodes(arr))
        std::free(old->key);
    old->key = nullptr;
    return old->value;
}

Tbl *keysarr(Arr *arr) { return list_of(arr, push_key); }

Tbl *valsarr(Arr *arr) { return list_of(arr, push_value); }

int cntarr(Arr *arr) { return rb_count(arr); }

int applyarr(Arr *arr, void (*fn)(void *key, void *value, void *priv), void *priv)
{
    rb_traverse(arr, fn, priv);
    return 0;
}

int freearr(Arr *arr, Freefn free_fn)
{
    if (arr == nullptr)
        return 0;
    FreeArr f{free_fn, keys_in_nodes(arr)};
    rb_free(arr, free_pair, &f);
    return 0;
}

} // extern "C"
