// Sorted sets: a tree of caller elements (first of equal elements kept) read by position.
#include <cstdlib>

#include "arrays.h"
#include "rb_internal.h"
#include "stock.h"

namespace {

void push_element(void *key, void *, void *priv) { pushtbl(static_cast<Tbl *>(priv), key); }

void free_element(void *key, void *, void *priv)
{
    Freefn free_fn = *static_cast<Freefn *>(priv);
    if (free_fn != nullptr)
        free_fn(key);
}

// Brings the order list up to date with the tree.
void rebuild(Stbl *set)
{
    if (!set->changed && set->tbl != nullptr)
        return;
    if (set->tbl == nullptr)
        set->tbl = newtbl(rb_count(set->arr));
    else
        clrtbl(set->tbl, nullptr);
    rb_traverse(set->arr, push_element, set->tbl);
    set->changed = 0;
}

} // namespace

extern "C" {

Stbl *newstbl(Rbcmp cmp)
{
    Stbl *set;
    allot(Stbl *, set, 1);
    set->tbl = nullptr;
    set->arr = rb_init(cmp, -1);
    set->changed = 1;
    return set;
}

// The order list is marked stale only when the tree really changes, so that adding elements
// already present does not force a rebuild of the list.
void *addstbl(Stbl *set, void *element)
{
    Rb_node *equal;
    if (rb_insert_node(set->arr, element, element, &equal) == nullptr)
        return equal->key;
    set->changed = 1;
    return element;
}

void *delstbl(Stbl *set, void *element)
{
    Rb_node *old = rb_delete(set->arr, element);
    if (old == nullptr)
        return nullptr;
    set->changed = 1;
    void *removed = old->key;
    old->key = nullptr;
    old->value = nullptr;
    return removed;
}

void *tststbl(Stbl *set, void *element) { return rb_search(set->arr, element); }

int maxstbl(Stbl *set)
{
    rebuild(set);
    return maxtbl(set->tbl);
}

void *getstbl(Stbl *set, int i)
{
    rebuild(set);
    if (i < 0 || i >= maxtbl(set->tbl))
        return nullptr;
    return gettbl(set->tbl, i);
}

int applystbl(Stbl *set, int (*fn)(void *element, void *priv), void *priv)
{
    rebuild(set);
    applytbl(set->tbl, fn, priv);
    return 0;
}

int freestbl(Stbl *set, Freefn free_fn)
{
    if (set == nullptr)
        return 0;
    if (set->tbl != nullptr)
        freetbl(set->tbl, nullptr);
    rb_free(set->arr, free_element, &free_fn);
    std::free(set);
    return 0;
}

} // extern "C"
