/* Lists, sorting and searching, hooks, allocation and string helpers. */
#ifndef VORN_STOCK_H
#define VORN_STOCK_H

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Comparison of two records (or of a key and a record) with the caller's private pointer. */
typedef int (*Cmpfn)(const void *a, const void *b, void *priv);
/* Destructor of one entry of a container. */
typedef void (*Freefn)(void *entry);

/* ---- Tbl: growable list of pointers or of fixed-size records (direct) ---- */

typedef struct Tbl {
    int left;           /* first storage slot relative to entry 0 (<= 0) */
    int active_right;   /* entries in use: the list's count */
    int right;          /* one past the last storage slot */
    int entry_size;     /* bytes per entry: sizeof(void*) for pointer lists */
    int direct;         /* non-zero: entries are records copied into the list */
    char *mapped;       /* start of the mapping of an image file, else null */
    size_t mapped_size; /* length of that mapping */
    int fd;             /* descriptor of the open image file */
    int prot;           /* 1 read, 3 read and write */
    int left_grow;      /* slots added by the next growth at the left */
    int right_grow;     /* slots added by the next growth at the right */
    char *null;         /* the null record of a direct list, or null */
    char *deleted;      /* scratch copy of the entry deltbl removed last */
    char *base;         /* address of entry 0 */
    size_t image_offset; /* writable image: offset of the stored list record (private) */
} Tbl;

Tbl *inittbl(int left_grow, int right_grow, int direct, void *null_record, int entry_size);
Tbl *newtbl(int right_grow);
Tbl *strtbl(void *first, ...); /* pointers ending with a null pointer */
int settbl(Tbl *tbl, int i, void *entry);
void *gettbl(Tbl *tbl, int i);
void *addrtbl(Tbl *tbl, int i);
int pushtbl(Tbl *tbl, void *entry);
void *poptbl(Tbl *tbl);
int unshifttbl(Tbl *tbl, void *entry);
void *shifttbl(Tbl *tbl);
int instbl(Tbl *tbl, int i, void *entry);
void *deltbl(Tbl *tbl, int i);
void trunctbl(Tbl *tbl, int first, Freefn free_fn);
Tbl *clrtbl(Tbl *tbl, Freefn free_fn);
void freetbl(Tbl *tbl, Freefn free_fn);
int applytbl(Tbl *tbl, int (*fn)(void *entry, void *priv), void *priv);
int cattbl(Tbl *a, Tbl *b);
int cmptbl(Tbl *a, Tbl *b);
Tbl *duptbl(Tbl *tbl, void *(*copy)(void *entry));
void sorttbl(Tbl *tbl, Cmpfn cmp, void *priv);
int searchtbl(const void *key, Tbl *tbl, Cmpfn cmp, void *priv, int *first, int *last);
char *jointbl(Tbl *tbl, const char *separator);
int writetbl(Tbl *tbl, FILE *fp, const char *header);
int savetbl(Tbl *tbl, const char *path, const char *header);
Tbl *readtbl(const char *path, char **header, int writable);
/* Makes room for n more slots at the right end (used directly by list-queue users). */
void right_growtbl(Tbl *tbl, int n);
void left_growtbl(Tbl *tbl);
int align_int(int n);
int align_double(int n);

#define maxtbl(t) ((t)->active_right)

/* ---- sorting and searching of fixed-size records ---- */

void quicksort(void *base, int count, int size, Cmpfn cmp, void *priv);
void qsort_(void *base, int count, int size, Cmpfn cmp); /* by value; null private pointer */
void isort(void *base, int count, int size, Cmpfn cmp, void *priv);
void shellsort(void *base, int count, int size, Cmpfn cmp, void *priv);
int ssearch(const void *key, int size, const void *base, int count, int unique,
            Cmpfn cmp, void *priv, int *first, int *last);

/* ---- hooks: private state a library operation keeps for its caller ---- */

#define HOOK_MAGIC 0x308e0bc3

typedef struct Hook {
    int magic;
    Freefn free;
    void *p;
} Hook;

Hook *new_hook(Freefn free_fn);
void free_hook(Hook **hookp);

/* ---- allocation: failure ends the program with the out-of-memory message ---- */

void *vorn_malloc(size_t nbytes, const char *var, int line, const char *file);
void *vorn_calloc(size_t nbytes, const char *var, int line, const char *file);
void *vorn_realloc(void *p, size_t nbytes, const char *var, int line, const char *file);
char *vorn_strdup(const char *s, const char *var, int line, const char *file);
/* Dies with the out-of-memory message for var (also used on size overflow). */
void vorn_nomem(size_t nbytes, const char *var, int line, const char *file);

/* allot(type, p, n): p = n elements of *p, or the program ends naming p. */
#define allot(TYPE, PTR, N) \
    ((PTR) = (TYPE)vorn_malloc((size_t)(N) * sizeof(*(PTR)), #PTR, __LINE__, __FILE__))
#define reallot(TYPE, PTR, N) \
    ((PTR) = (TYPE)vorn_realloc((PTR), (size_t)(N) * sizeof(*(PTR)), #PTR, __LINE__, __FILE__))
#define callot(TYPE, PTR, N) \
    ((PTR) = (TYPE)vorn_calloc((size_t)(N) * sizeof(*(PTR)), #PTR, __LINE__, __FILE__))
#define strdup_or_die(PTR, S) \
    ((PTR) = vorn_strdup((S), #PTR, __LINE__, __FILE__))

/* ---- strings, command-line templates and paths ---- */
/* (declarations of the string, pattern and path utilities follow here) */

#ifdef __cplusplus
}
#endif

#endif
