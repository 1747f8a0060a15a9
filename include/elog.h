/* The error log: tagged messages kept in memory and delivered by severity. */
#ifndef VORN_ELOG_H
#define VORN_ELOG_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ELOG_PRINTF(f, a) __attribute__((format(printf, f, a)))
#define ELOG_NORETURN __attribute__((noreturn))
#else
#define ELOG_PRINTF(f, a)
#define ELOG_NORETURN
#endif

enum { ELOG_LOG = 0, ELOG_NOTIFY = 1, ELOG_COMPLAIN = 2, ELOG_DIE = 3, ELOG_FAULT = 4, ELOG_NSEVERITY = 5 };

typedef struct Elog_msg {
    char *tag;    /* the expanded tag */
    char *msg;    /* the formatted text, with its own newline */
    char *sys;    /* system error text, or null */
    int severity; /* 0-4 */
    int n;        /* times the text was logged in a row */
} Elog_msg;

typedef enum Elog_code {
    ELOG_TBL = 0,
    ELOG_ARGV = 1,
    ELOG_ARGC = 2,
    ELOG_COUNT = 3,
    ELOG_VERSION = 4,
    ELOG_MAXMSG = 5,
    ELOG_TAG = 6,
    ELOG_DELIVER = 7,
    ELOG_DEBUG = 8,
    ELOG_SIGNALS = 9,
    ELOG_RTMSEND = 10
} Elog_code;

typedef struct Signal_info {
    int sig;
    const char *name;
    const char *description;
} Signal_info;

extern char *Program_Name;

int elog_init(int argc, char **argv);
int elog_log(int sys, const char *format, ...) ELOG_PRINTF(2, 3);
int elog_notify(int sys, const char *format, ...) ELOG_PRINTF(2, 3);
int elog_complain(int sys, const char *format, ...) ELOG_PRINTF(2, 3);
void elog_die(int sys, const char *format, ...) ELOG_PRINTF(2, 3) ELOG_NORETURN;
void elog_fault(int sys, const char *format, ...) ELOG_PRINTF(2, 3) ELOG_NORETURN;
int register_error(int sys, const char *format, ...) ELOG_PRINTF(2, 3);
int complain(int sys, const char *format, ...) ELOG_PRINTF(2, 3);
void die(int sys, const char *format, ...) ELOG_PRINTF(2, 3) ELOG_NORETURN;

int elog_mark(void);
int elog_flush(int deliver, int first);
void elog_clear(void);
void elog_print(FILE *fp, int first);
void elog_clear_register(int print);
void clear_register(int deliver);
int get_register(char ***messages, int **counts, int *limit, int *count, int *wrapped);

/* out points to the item's type: Tbl*, char**, int, or char* (by severity where one is needed). */
int elog_query(int code, int severity, void *out);
/* value: Tbl* (ELOG_TBL), char** (ELOG_ARGV), int (ELOG_ARGC, ELOG_COUNT, ELOG_MAXMSG),
 * const char* (the per-severity texts and ELOG_SIGNALS); strings are copied, the argument
 * vector is kept by reference as elog_init keeps it. ELOG_TBL takes a direct list of Elog_msg
 * whose strings the log then owns (-1 otherwise); the previous list passes to the caller. */
int elog_set(int code, int severity, ...);

/* The signal table, in the documented order; lookups return null when absent. */
const Signal_info *elog_signal_by_name(const char *name);
const Signal_info *elog_signal_by_number(int sig);

#ifdef __cplusplus
}
#endif

#endif
