/* Associative arrays (string keys) and sorted sets on the red-black tree. */
#ifndef VORN_ARRAYS_H
#define VORN_ARRAYS_H

#include "rb.h"
#include "stock.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef Rb_tree Arr;

Arr *newarr(Rbcmp cmp); /* null cmp: byte-wise string comparison */
void *setarr(Arr *arr, const char *key, void *value);
void *getarr(Arr *arr, const char *key);
void *delarr(Arr *arr, const char *key);
Tbl *keysarr(Arr *arr);
Tbl *valsarr(Arr *arr);
int cntarr(Arr *arr);
int applyarr(Arr *arr, void (*fn)(void *key, void *value, void *priv), void *priv);
int freearr(Arr *arr, Freefn free_fn);

typedef struct Stbl {
    Tbl *tbl;    /* elements in sorted order, rebuilt on demand */
    Arr *arr;    /* keyed by the elements, unique -1 */
    int changed; /* tbl is stale */
} Stbl;

Stbl *newstbl(Rbcmp cmp);
void *addstbl(Stbl *set, void *element);
void *delstbl(Stbl *set, void *element);
void *tststbl(Stbl *set, void *element);
int maxstbl(Stbl *set);
void *getstbl(Stbl *set, int i);
int applystbl(Stbl *set, int (*fn)(void *element, void *priv), void *priv);
int freestbl(Stbl *set, Freefn free_fn);

#ifdef __cplusplus
}
#endif

#endif
