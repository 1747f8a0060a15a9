/* Lists, sorting and searching, hooks, allocation and string helpers of the foundation library
 * (with arrays.h, rb.h, elog.h, pf.h and coords.h).
 *
 * Failures. Operations that can fail return -1 or a null pointer, or the value their comment
 * names, after logging the reason to the error log (elog.h) at log severity; the caller shows
 * it (elog_complain, elog_flush) or drops it (elog_clear). Reads and searches report absence
 * quietly: a list read outside its range gives the null entry, a data-file search null. Running
 * out of memory ends the process with the out-of-memory message (elog_die), and so does a
 * misused container (a read-only list image extended, a hook that is not one).
 *
 * Ownership. A container belongs to whoever made it and is freed with its own free call; it
 * never owns what a pointer entry points to (the free calls take a function for that). A
 * returned "new" string or list is the caller's; other returned pointers are not to be freed. */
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

/* Entries are passed by address. A pointer list stores the pointer itself; a direct list copies
 * entry_size bytes from it (a null entry stores the null record) and gives back the address of
 * the copy inside the list, valid until the list next grows, shrinks or is freed. A read
 * outside 0 .. maxtbl - 1 gives the null entry: null, or a direct list's null record. None of
 * these fail but by ending the process (memory, or a change to a read-only image). */

/* A new list: grow steps of 0 or less become 10; a direct list copies null_record (may be
 * null: zero bytes then). A pointer list holds whole pointers whatever entry_size says. */
Tbl *inittbl(int left_grow, int right_grow, int direct, void *null_record, int entry_size);
/* A new empty pointer list. */
Tbl *newtbl(int right_grow);
Tbl *strtbl(void *first, ...); /* a new pointer list of the pointers up to a null pointer */
/* Stores entry at i (i < 0: appends), growing the list to i + 1 with null entries. i. */
int settbl(Tbl *tbl, int i, void *entry);
/* Entry i, or the null entry. */
void *gettbl(Tbl *tbl, int i);
/* Address of slot i (of the pointer, in a pointer list), or null outside the list. */
void *addrtbl(Tbl *tbl, int i);
/* Appends entry; its index. */
int pushtbl(Tbl *tbl, void *entry);
/* Removes and returns the last entry (the null entry when empty). */
void *poptbl(Tbl *tbl);
/* Inserts entry before entry 0 (every index moves up one); 0. */
int unshifttbl(Tbl *tbl, void *entry);
/* Removes and returns entry 0 (the null entry when empty). */
void *shifttbl(Tbl *tbl);
/* Inserts entry at i (i < 0: at the front; past the end: appended); the index used. */
int instbl(Tbl *tbl, int i, void *entry);
/* Removes entry i and returns it (a direct list: a copy valid until the next deltbl); out of
 * range, the null entry and no change. */
void *deltbl(Tbl *tbl, int i);
/* Drops the entries from first on (first < 0: all), each entry that is not null passed to
 * free_fn when given. */
void trunctbl(Tbl *tbl, int first, Freefn free_fn);
/* trunctbl from 0; the list. */
Tbl *clrtbl(Tbl *tbl, Freefn free_fn);
/* Frees the list (null is allowed), each entry that is not null passed to free_fn first when
 * given; a mapped image is unmapped and closed instead, its entries never freed. */
void freetbl(Tbl *tbl, Freefn free_fn);
/* fn(entry, priv) for each entry that reads as a non-null pointer, in order; the sum. */
int applytbl(Tbl *tbl, int (*fn)(void *entry, void *priv), void *priv);
/* Appends b's entries to a. 0, or 1 after a message when their entry sizes, kinds or null
 * records differ. */
int cattbl(Tbl *a, Tbl *b);
/* 0 when the two lists hold the same bytes, 1 when their counts or entry sizes differ, else
 * the sign of the byte comparison. */
int cmptbl(Tbl *a, Tbl *b);
/* A new list like tbl with its entries; copy (may be null) replaces each non-null pointer with
 * its result, or is called on each copied non-null record of a direct list. */
Tbl *duptbl(Tbl *tbl, void *(*copy)(void *entry));
/* Sorts the entries in place (shellsort: equal entries may change order). */
void sorttbl(Tbl *tbl, Cmpfn cmp, void *priv);
/* ssearch over the entries of a sorted list. */
int searchtbl(const void *key, Tbl *tbl, Cmpfn cmp, void *priv, int *first, int *last);
/* A new string of the entries (strings; null ones as empty), each followed by separator (null:
 * none), the last one too. */
char *jointbl(Tbl *tbl, const char *separator);
/* Writes the list image ("#tbl", header text (may be null), the list record, the null record,
 * every slot) to fp. 0, or -1 on a short write (not logged). */
int writetbl(Tbl *tbl, FILE *fp, const char *header);
/* Writes the image to path, created or truncated in place. 0, or -1 after a message. */
int savetbl(Tbl *tbl, const char *path, const char *header);
/* Maps an image file as a list (writable: changes go to the file, which grows as needed); the
 * header text, inside the mapping, in *header (null when none). Every field is checked against
 * the file's size. The list, or null after a message. */
Tbl *readtbl(const char *path, char **header, int writable);
/* Makes room for n more slots at the right end (used directly by list-queue users). */
void right_growtbl(Tbl *tbl, int n);
/* Makes room at the left end. */
void left_growtbl(Tbl *tbl);
/* n rounded up to a multiple of 4 and of 8. */
int align_int(int n);
int align_double(int n);

#define maxtbl(t) ((t)->active_right)

/* ---- sorting and searching of fixed-size records ----
 * count records of size bytes at base, compared by cmp(a, b, priv); fewer than 2 records, or a
 * size of 0 or less, are left alone. None fail or log. */

/* Sorts in place; not stable, but the order it leaves equal records in is fixed. */
void quicksort(void *base, int count, int size, Cmpfn cmp, void *priv);
void qsort_(void *base, int count, int size, Cmpfn cmp); /* by value; null private pointer */
/* Straight insertion: stable, for short or nearly sorted runs. */
void isort(void *base, int count, int size, Cmpfn cmp, void *priv);
/* Shell's sort (gaps 1, 4, 13, ...); not stable. */
void shellsort(void *base, int count, int size, Cmpfn cmp, void *priv);
/* Binary search of sorted records for key (cmp(key, record, priv)): the number of equal
 * records, *first .. *last spanning them (unique non-zero: the first one found only); none
 * found: 0, *first the place key would go and *last = *first - 1. Either output may be null. */
int ssearch(const void *key, int size, const void *base, int count, int unique,
            Cmpfn cmp, void *priv, int *first, int *last);

/* ---- hooks: private state a library operation keeps for its caller ---- */

#define HOOK_MAGIC 0x308e0bc3

typedef struct Hook {
    int magic;
    Freefn free;
    void *p;
} Hook;

/* A new empty hook (p null) whose state free_fn frees. */
Hook *new_hook(Freefn free_fn);
/* Frees the hook at *hookp and its state, and sets *hookp null (a null hook is allowed); a
 * pointer that is not a hook ends the process. */
void free_hook(Hook **hookp);

/* ---- allocation: failure ends the program with the out-of-memory message ---- */

/* malloc, zeroed calloc, realloc and strdup that never return null: a request of 0 bytes gets
 * one; the result is freed with free(). var, line and file name the caller in the message. */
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
/* The argument of the option just returned, by its kind (a list: one word per call, null at
 * its end), or, once the options are exhausted, the next ordinary argument; null when there is
 * none, or after a message when none is expected now or a kind-1 argument starts with "-".
 * The words are argv's. */
char *get_argument(void);
/* get_argument when it names a directory; null otherwise (logged only for a missing word). */
char *get_directory(void);
/* get_argument, opened for reading or writing through open_file into *fp (fp may be null);
 * null after a message when there is no word or it cannot be opened. */
char *get_input_file(FILE **fp);
char *get_output_file(FILE **fp);
/* The last ordinary argument not yet taken (argv's), or null after a message. */
char *last_argument(void);
/* last_argument, opened as get_input_file and get_output_file open theirs. */
char *last_input_file(FILE **fp);
char *last_output_file(FILE **fp);
/* Closes old (unless null, stdin or stdout) and opens path with mode ("r..." or "w..."); "-"
 * gives stdin or stdout. Null after a message when path is null, the mode is neither, or the
 * file is not readable_file or writable_file. Only regular files are opened: a device, pipe or
 * FIFO (/dev/stdout among them) is refused, and so is a symbolic link written through; a file
 * opened for writing is truncated and written in place, not replaced whole. */
FILE *open_file(FILE *old, const char *path, const char *mode);
/* 1 when path is a regular file that opens for reading; 0 after a message (none when only
 * the open fails). */
int readable_file(const char *path);
/* 1 when path does not exist or is a regular file that opens for appending; 0 otherwise, as
 * readable_file logs. */
int writable_file(const char *path);

/* Routines that fill a caller's buffer take its size; a result that does not fit is an
 * error (null or -1) and the buffer then holds the empty string. */
/* Splits at the last "/"; returns the end of the directory text in dir, or null. */
char *parse_path(const char *path, char *dir, size_t dirsize, char *base, size_t basesize);
/* dir joined with path (an absolute path, or an empty dir or path, stands alone); returns out,
 * or null when it does not fit. */
char *concat_paths(const char *dir, const char *path, char *out, size_t outsize);
/* Drops empty and "." components and folds "x/.." in place (a relative path keeps its leading
 * ".."; nothing left gives "."); the result is never longer. path. */
char *clean_path(char *path);
int add_slash(char *s, size_t size); /* 0, or -1 (s unchanged) when the slash does not fit */
char *del_slash(char *s); /* drops one trailing "/" in place; s */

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
/* 1 when the pattern matches somewhere in string (captures in prog), else 0; a null or
 * damaged program or subject is logged. */
int vorn_regexec(Regexp *prog, const char *string);
/* Compiles into buffer: null, or a static error text (the compiler's reason is logged). The
 * buffer's program is replaced (not freed); length is not used. */
const char *re_compile_pattern(const char *pattern, int length, Re_buffer *buffer);
/* Offset of the first match in string, or -1. */
int re_search(Re_buffer *buffer, const char *string);
/* Length of the match at the start of string, or -1. */
int re_match(Re_buffer *buffer, const char *string);
void re_free(Re_buffer *buffer); /* frees the program and the buffer */
/* re_compile_pattern and vorn_regexec on the one pattern re_comp keeps (the last compiled). */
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

/* The product root: VORN, else the directory above the program's bin/ directory, else
 * "/opt/vorn". A program that did not hand its arguments to elog_init takes the directory
 * above its own file's bin/ only when that holds the product's data (data/schemas2). Not to
 * be freed. */
const char *getvorn(void);
/* Paths of readable files, new strings the caller frees, or null (quietly). datafile looks
 * along the directories or files in variable var, then in data/ under the product root;
 * datapath looks for dir/name.suffix (dir and suffix may be null or empty) the same way. */
char *datafile(const char *var, const char *file);
char *datapath(const char *var, const char *dir, const char *name, const char *suffix);
/* $name and ${name} references replaced by their values (unset ones kept as written); a new
 * string, or null for a null s. */
char *expand_env(const char *s);
/* Sets the variables of env/<program>.env (a data file), values expanded. 0, also when there
 * is no such file. */
int envfile(const char *program);

typedef struct Env_default {
    const char *name; /* variable */
    const char *path; /* relative to the product root */
} Env_default;

/* Sets each named variable to its path under the product root, unless it is set already and
 * force is 0. 0, or the sum of failed setenv results. */
int fixup_env(const Env_default *items, int count, int force);
/* Splits path at its last "/" into dir ("." when none) and base. 0, or -1 (dir empty) after a
 * message when one does not fit. */
int dirbase(const char *path, char *dir, size_t dirsize, char *base, size_t basesize);
/* The absolute path of path (its directory must exist; links resolved), rewritten by the path
 * map. 0, or -1 after a message (out empty when it does not fit). */
int abspath(const char *path, char *out, size_t outsize);
/* Reloads the path map from path (null or empty: wd.cf along MAPPATH); a pattern that does not
 * compile ends the process. */
void setmapcf(const char *path);
/* path rewritten by the first path-map entry that matches (else unchanged). 0, or -1 for a null
 * path or after a message when the result does not fit. */
int mappath(const char *path, char *out, size_t outsize);
/* Creates path and its missing parents (mode 0775). 0 when it ends a writable directory, else
 * -1 after a message. */
int makedir(const char *path);
/* fopen, but a .Z or .gz file is decompressed by zcat into an unlinked temporary file and
 * opened for reading only (any writing mode is refused). Null (errno set; logged for the
 * compressed case) on failure. */
FILE *zopen(const char *path, const char *mode);
/* Starts the compress program on the file in the background: 0 when it started, -1 after a
 * message otherwise. zlib has a compress() of its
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
/* shifttbl: entry 0 leaves by advancing base. */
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

/* unshifttbl into the room before entry 0. */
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
