/* Associative arrays (string keys) and sorted sets on the red-black tree.
 *
 * As every container of the foundation library (stock.h): nothing here fails or logs but by
 * ending the process when memory runs out; a lookup of what is not there gives null. A container
 * belongs to its maker and never owns the values it holds (the free calls take a function for
 * them); an Arr owns its private copies of the keys. */
#ifndef VORN_ARRAYS_H
#define VORN_ARRAYS_H

#include "rb.h"
#include "stock.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef Rb_tree Arr;

Arr *newarr(Rbcmp cmp); /* a new empty map; null cmp: byte-wise string comparison */
/* Maps a copy of key to value; the value it replaced, or null when the key is new. */
void *setarr(Arr *arr, const char *key, void *value);
/* The value of key, or null. */
void *getarr(Arr *arr, const char *key);
/* Removes key (its copy freed); its value, or null when absent. */
void *delarr(Arr *arr, const char *key);
/* New lists of the keys (the map's copies, valid while each key stays) and of the values, in
 * key order; the caller frees the lists, not their entries. */
Tbl *keysarr(Arr *arr);
Tbl *valsarr(Arr *arr);
/* The number of keys (counted by a walk of the tree). */
int cntarr(Arr *arr);
/* fn(key, value, priv) for each pair in key order; 0. */
int applyarr(Arr *arr, void (*fn)(void *key, void *value, void *priv), void *priv);
/* Frees the map and its key copies, each value passed to free_fn first when given (null arr is
 * allowed); 0. */
int freearr(Arr *arr, Freefn free_fn);

typedef struct Stbl {
    Tbl *tbl;    /* elements in sorted order, rebuilt on demand */
    Arr *arr;    /* keyed by the elements, unique -1 */
    int changed; /* tbl is stale */
} Stbl;

/* A new empty set ordered by cmp, which must be given. The set holds the caller's elements. */
Stbl *newstbl(Rbcmp cmp);
/* Adds element unless an equal one is there: the element held (the earlier one, if any). */
void *addstbl(Stbl *set, void *element);
/* Removes the element equal to element; the one removed, or null. */
void *delstbl(Stbl *set, void *element);
/* The element equal to element, or null. */
void *tststbl(Stbl *set, void *element);
/* The number of elements. */
int maxstbl(Stbl *set);
/* Element i in sorted order, or null outside 0 .. maxstbl - 1. */
void *getstbl(Stbl *set, int i);
/* fn(element, priv) for each element in order; 0. */
int applystbl(Stbl *set, int (*fn)(void *element, void *priv), void *priv);
/* Frees the set (null is allowed), each element passed to free_fn first when given; 0. */
int freestbl(Stbl *set, Freefn free_fn);

#ifdef __cplusplus
}
#endif

#endif
