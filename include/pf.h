/* Parameter files: the value tree, the reader, lookup and editing, prompts and the writer.
 *
 * Failures. The readers return 0, or a negative code after logging each error; lookups report
 * absence quietly (pfget the type PFINVALID, pfresolve PFRESOLVE_NOTFOUND or _MISMATCH, the
 * others null or -1). The typed getters pfget_int, pfget_double and pfget_boolean treat a
 * missing parameter as fatal (elog_die), as does a malformed call to pfput. Running out of
 * memory ends the process.
 *
 * Ownership. A tree belongs to whoever read or made it and is freed with pffree; strings and
 * nodes that the getters return stay the tree's unless the comment says new. */
#ifndef VORN_PF_H
#define VORN_PF_H

#include <stdio.h>

#include "arrays.h"
#include "stock.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Node types. */
#define PFFILE 0    /* top level of a read file: value.arr */
#define PFSTRING 1  /* value.s */
#define PFTBL 2     /* list: value.tbl of Pf* (an entry may be null: no value) */
#define PFARR 3     /* array: value.arr of Pf* */
#define PFPROMPT 4  /* value.s, the prompt text; asked for on every read */
#define PFINVALID 5 /* no value */
#define PFANY 6     /* lookup selector; also the placeholder that path creation leaves */

/* Resolution results. */
#define PFRESOLVE_NOTFOUND (-31)
#define PFRESOLVE_MISMATCH (-32)

typedef union Pfvalue {
    char *s;
    Arr *arr;
    Tbl *tbl;
} Pfvalue;

typedef struct Pf {
    int type;
    Pfvalue value;
} Pf;

/* In every call below that takes a key, a list takes its index in the key's place:
 * pass (const char *)(intptr_t)index. */

/* ---- reading ---- */

/* Reads every file of that name along PFPATH (default "$VORN/data/pf:."), then the name
 * itself, into one new tree (later files override keys of earlier ones). An earlier tree at
 * *pf is not freed. 0 clean, -1 no file could be opened, else negative (errors logged). */
int pfread(const char *name, Pf **pf);
/* One file found with datapath(var, dir, name, "pf"): 0, -1 not found or not readable, -2. */
int pfload(const char *var, const char *dir, const char *name, Pf **pf);
/* Reads the stream into *pf (a new top level when *pf is null): 0 clean, -2 on errors
 * (format, nesting, unterminated containers, a read failure). */
int pfin(FILE *fp, Pf **pf);
/* As pfin, from text (null: empty). */
int pfcompile(const char *text, Pf **pf);
/* The first n characters of src (up to its end) without surrounding white space. */
char *copytrim(char *dest, const char *src, int n);

/* ---- getting ---- */

/* The child's type and value: a string for a string, a newly allocated answer for a prompt
 * (the caller frees it), else the node. 5 and a null *out when absent. */
int pfget(Pf *pf, const char *key, void **out);
/* Null when absent. A prompt's answer is a new string that is never freed by the tree. */
char *pfget_string(Pf *pf, const char *key);
/* These end the program when the value is absent or not a string (or prompt). A value that does
 * not read as the type is complained about and what was read (an integer out of range clamped;
 * a boolean false) is returned. */
int pfget_int(Pf *pf, const char *key);
double pfget_double(Pf *pf, const char *key);
int pfget_boolean(Pf *pf, const char *key); /* -1 true, 0 false */
/* A new pointer list of what pfget gives per entry (the strings stay the tree's). */
Tbl *pfget_tbl(Pf *pf, const char *key);
/* A new map from keys to the array's string values (the strings stay the tree's). */
Arr *pfget_arr(Pf *pf, const char *key);
/* The number of entries of a list node; 0 for anything else. */
int pfmaxtbl(Pf *pf);
/* A new list of the keys of an array or file node, sorted (the tree's own key strings); null for
 * other nodes. */
Tbl *pfkeys(Pf *pf);
/* The string at path (pfresolve, nothing created) in *out: 0, or -1 with *out null. */
int pfeval(Pf *pf, const char *path, char **out);
/* Asks on the controlling terminal; a new string (empty at end of input). */
char *pfprompt(const char *prompt);

/* ---- paths: name{key}[index] ---- */

/* The node at path below pf (blanks between steps ignored; an empty path gives pf): 0 with
 * *out, or PFRESOLVE_NOTFOUND, or PFRESOLVE_MISMATCH when a step meets a node of the other
 * kind, quietly. create non-zero makes missing steps as PFANY placeholders that become arrays
 * or lists as the next step needs. */
int pfresolve(Pf *pf, const char *path, int create, Pf **out);
/* One step: 0 and the child, or -1 and a null *out. */
int pfvalue(Pf *pf, const char *key, Pf **out);
/* Puts a PFANY placeholder at key of an array (or at index of a list; a placeholder pf becomes
 * one). 0, or -1 for another kind of node or (logged) an index too far past the end. */
int pfadd_arr(Pf *pf, const char *key);
int pfadd_tbl(Pf *pf, int index);

/* ---- putting ---- */

/* A new node of the type, an empty map or list for PFFILE, PFARR and PFTBL. */
Pf *pfnew(int type);
/* For PFTBL and PFARR the value is the Tbl or Arr of Pf nodes itself, which the tree then
 * owns; for the other types the string is copied. A negative list index appends. */
/* pf must be an array, file or list node, and the type PFFILE to PFPROMPT (else the process ends).
 * The node replaced at key is freed. */
void pfput(Pf *pf, const char *key, void *value, int type);
/* pfput of a copy of the string, of "%d", of "%g", and of "True" or "False". */
void pfput_string(Pf *pf, const char *key, const char *value);
void pfput_int(Pf *pf, const char *key, int value);
void pfput_double(Pf *pf, const char *key, double value);
void pfput_boolean(Pf *pf, const char *key, int value);
/* The strings are NOT copied: they pass to the tree, which frees them in pffree. Give only
 * strings from malloc that nothing else frees. The list or map itself stays the caller's. */
void pfput_tbl(Pf *pf, const char *key, Tbl *strings);
void pfput_arr(Pf *pf, const char *key, Arr *strings);
/* Makes the node at the path (creating it) a string holding a copy of value: 0, or -1. */
int pfset(Pf *pf, const char *path, const char *value);
/* Frees the node and everything below it (null, PFINVALID and PFANY nodes are left alone). */
void pffree(Pf *pf);

/* ---- writing ---- */

/* Replaces the file as a whole (temporary file, fsync, rename): pfout's result, or -1. */
int pfwrite(const char *path, Pf *pf);
/* 0, or minus the number of nodes without a value (each written as an empty value). */
int pfout(FILE *fp, Pf *pf);
/* The compact form, a new string; null when nothing was written. */
char *pf2string(Pf *pf);

#ifdef __cplusplus
}
#endif

#endif
