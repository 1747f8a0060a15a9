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

/* Fixed-width, blank-padded fields. A width below 0 counts as 0. */
int blank(const char *s);      /* 1: empty or only blanks */
int whitespace(const char *s); /* 1: empty or only blanks, tabs and newlines */
/* Cuts s in place at runs of sep; a new pointer list of the non-empty words. */
Tbl *split(char *s, int sep);
/* Blank-pads to exactly width bytes; writes no terminator. */
char *sncopy(char *dest, const char *src, int width);
/* Copies up to width bytes (stopping at the source's end), zero-fills, and terminates:
 * dest holds width + 1 bytes. */
char *szcopy(char *dest, const char *src, int width);
/* The width-byte field without leading and trailing blanks, terminated: dest holds width + 1. */
char *copystrip(char *dest, const char *src, int width);
void *memdup(const void *p, size_t n); /* dies when memory runs out */

/* Command-line templates. kind: 0 no argument, 1 one argument not starting with "-",
 * 2 an optional argument, 3 one argument that may start with "-", 4 a list. */
typedef struct Option_desc {
    char letter;      /* returned by get_option; matched as "-<letter>" */
    const char *name; /* also matched as "-<name>"; may be null */
    int kind;
} Option_desc;

/* The next option's letter, 0 when the options are exhausted (argc and argv then hold the
 * ordinary arguments), '-' on an error. argv is rearranged in place. */
int get_option(int *argc, char **argv, const Option_desc *table, int nrows);
/* Forgets the parse in progress (a call with another argv also starts a new one). */
void get_option_reset(void);
char *get_argument(void);
char *get_directory(void);
char *get_input_file(FILE **fp);
char *get_output_file(FILE **fp);
char *last_argument(void);
char *last_input_file(FILE **fp);
char *last_output_file(FILE **fp);
FILE *open_file(FILE *old, const char *path, const char *mode);
int readable_file(const char *path);
int writable_file(const char *path);

/* Routines that fill a caller's buffer take its size; a result that does not fit is an
 * error (null or -1) and the buffer then holds the empty string. */
/* Splits at the last "/"; returns the end of the directory text in dir, or null. */
char *parse_path(const char *path, char *dir, size_t dirsize, char *base, size_t basesize);
/* dir joined with path; returns out, or null when it does not fit. */
char *concat_paths(const char *dir, const char *path, char *out, size_t outsize);
char *clean_path(char *path); /* normalises in place (the result is never longer) */
int add_slash(char *s, size_t size); /* 0, or -1 (s unchanged) when the slash does not fit */
char *del_slash(char *s);

/* ---- regular expressions, substitution and globbing ---- */

/* The C library declares GNU functions named re_compile_pattern, re_search and re_match
 * (and BSD re_comp, re_exec) with other arguments; <regex.h> is read first so that these
 * names can stand for the suite's own entries wherever both are seen. */
#include <regex.h>
#define re_compile_pattern vorn_re_compile_pattern
#define re_search vorn_re_search
#define re_match vorn_re_match
#define re_comp vorn_re_comp
#define re_exec vorn_re_exec

#define VORN_NSUBEXP 10

/* A compiled pattern: captures (0 = whole match) into the last subject matched. */
typedef struct Regexp {
    const char *startp[VORN_NSUBEXP];
    const char *endp[VORN_NSUBEXP];
    char regstart;   /* every match starts with it, or 0 */
    char reganch;    /* the pattern starts with "^" */
    char *regmust;   /* a literal every match holds, or null */
    int regmlen;     /* its length */
    char program[];  /* the node program, from the magic byte on */
} Regexp;

/* Pattern buffer of the re_compile_pattern family. */
typedef struct Re_buffer {
    Regexp *program;
} Re_buffer;

Regexp *vorn_regcomp(const char *pattern); /* free() it; null (and logged) on error */
int vorn_regexec(Regexp *prog, const char *string);
/* The buffer's program is replaced (not freed); length is not used. */
const char *re_compile_pattern(const char *pattern, int length, Re_buffer *buffer);
int re_search(Re_buffer *buffer, const char *string);
int re_match(Re_buffer *buffer, const char *string);
void re_free(Re_buffer *buffer); /* frees the program and the buffer */
const char *re_comp(const char *pattern);
int re_exec(const char *string);
/* 1 substituted, 0 no match (out is a copy of string), -1 when the result does not fit
 * in outsize bytes (out then holds the empty string) or on bad arguments. */
int patsub(const char *string, Re_buffer *buffer, const char *tmpl, char *out, size_t outsize);

/* csh-style expansion: a null-terminated vector of new strings, or null. */
char **vorn_glob(const char *pattern);
/* The same for literal (never a pattern) followed by pattern. */
char **vorn_glob_prefix(const char *literal, const char *pattern);
extern const char *globerr; /* error of the last expansion, or null */

/* ---- product root, data files, environment files and paths ---- */

const char *getvorn(void); /* the product root; not to be freed */
/* Paths of readable files, new strings the caller frees, or null. */
char *datafile(const char *var, const char *file);
char *datapath(const char *var, const char *dir, const char *name, const char *suffix);
char *expand_env(const char *s); /* a new string */
int envfile(const char *program);

typedef struct Env_default {
    const char *name; /* variable */
    const char *path; /* relative to the product root */
} Env_default;

int fixup_env(const Env_default *items, int count, int force);
int dirbase(const char *path, char *dir, size_t dirsize, char *base, size_t basesize);
int abspath(const char *path, char *out, size_t outsize);
void setmapcf(const char *path);
int mappath(const char *path, char *out, size_t outsize);
int makedir(const char *path);
FILE *zopen(const char *path, const char *mode); /* .Z and .gz are read-only */
/* Starts the compress program on the file in the background. zlib has a compress() of its
 * own: a file that includes <zlib.h> cannot include this declaration too. */
int compress(const char *path);

/* The common cases of shifttbl and unshifttbl (a list in memory; for unshifttbl a pointer list
 * with room before entry 0) inline at the caller, so that a queue keeps its counts in registers;
 * every other case calls the functions. */
/* Keeps the compiler from packing the counts into one wide store, which the next call's
 * narrower loads of them could not be forwarded from. */
#if defined(__GNUC__)
#define VORN_TBL_OPAQUE(x) __asm__("" : "+r"(x))
#else
#define VORN_TBL_OPAQUE(x) (void)0
#endif
static inline void *vorn_shifttbl_inline(Tbl *t)
{
    int n = t->active_right;
    if (n > 0 && t->mapped == 0) {
        void *e = t->direct ? (void *)t->base : *(void **)t->base;
        int left = t->left - 1, right = t->right - 1;
        VORN_TBL_OPAQUE(left);
        VORN_TBL_OPAQUE(right);
        t->base += t->entry_size;
        t->left = left;
        t->right = right;
        t->active_right = n - 1;
        return e;
    }
    return (shifttbl)(t);
}

static inline int vorn_unshifttbl_inline(Tbl *t, void *e)
{
    if (t->left < 0 && t->mapped == 0 && !t->direct) {
        int left = t->left + 1, count = t->active_right + 1, right = t->right + 1;
        VORN_TBL_OPAQUE(left);
        VORN_TBL_OPAQUE(right);
        t->base -= sizeof(void *);
        *(void **)t->base = e;
        t->left = left;
        t->right = right;
        t->active_right = count;
        return 0;
    }
    return (unshifttbl)(t, e);
}
#define shifttbl(t) vorn_shifttbl_inline(t)
#define unshifttbl(t, e) vorn_unshifttbl_inline((t), (e))

#ifdef __cplusplus
}

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorn {

/* Sorts n keys of W 64-bit words (W from 1 to 8), ordered as the string of their bytes, the
 * most significant byte of word 0 first, of which the first `bytes` decide; tmp holds n keys
 * of scratch. A most-significant-byte-first radix sort: bytes every key shares are skipped
 * without moving anything, and small runs are finished by comparison. */
template <size_t W>
void radix_sort(std::array<uint64_t, W> *keys, std::array<uint64_t, W> *tmp, size_t n, size_t bytes);

} // namespace vorn
#endif

#endif
