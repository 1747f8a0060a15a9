/* The error log: tagged messages kept in memory and delivered by severity.
 *
 * Every library of the suite reports a failure here before it returns its failure value. A
 * message is held in the log (the same text logged again right after itself only counts a
 * repeat) and delivered as its severity's setting says: by default log keeps it, the other
 * severities print it and every held message before it on standard error and empty the log.
 * Die and fault end the process with status 1 after delivery; so does a log that comes to
 * hold its limit of messages (ELOG_MAXMSG, 50 by default). The reporting calls themselves
 * never fail. The first report sets the log up from the environment when elog_init was not
 * called. One mutex makes the calls safe from several threads; the strings the log gives out
 * stay its own. */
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

/* The program's name, as the tag %P expands it: argv[0] once elog_init has it, else "***". */
extern char *Program_Name;

/* Sets the log up from the environment (ELOG_DELIVER, ELOG_TAG, ELOG_MAXMSG, ELOG_SIGNALS,
 * ELOG_DEBUG, ELOG_WAIT, ELOG_TKSEND) and keeps argc and argv (by reference) for the tags and
 * the product root; installs the fault handler on the listed signals. A later call only takes
 * the new arguments. 0. */
int elog_init(int argc, char **argv);
/* Report a message at severity log, notify, complain, die or fault: the printf format (its own
 * newline included; kept up to 10239 bytes), with the system error text of errno when sys is
 * non-zero and one is pending. 0; die and fault do not return. */
int elog_log(int sys, const char *format, ...) ELOG_PRINTF(2, 3);
int elog_notify(int sys, const char *format, ...) ELOG_PRINTF(2, 3);
int elog_complain(int sys, const char *format, ...) ELOG_PRINTF(2, 3);
void elog_die(int sys, const char *format, ...) ELOG_PRINTF(2, 3) ELOG_NORETURN;
void elog_fault(int sys, const char *format, ...) ELOG_PRINTF(2, 3) ELOG_NORETURN;
/* Older names: elog_log, elog_complain and elog_die. */
int register_error(int sys, const char *format, ...) ELOG_PRINTF(2, 3);
int complain(int sys, const char *format, ...) ELOG_PRINTF(2, 3);
void die(int sys, const char *format, ...) ELOG_PRINTF(2, 3) ELOG_NORETURN;

/* The number of messages held: a mark that elog_flush and elog_print take as first. */
int elog_mark(void);
/* Delivers the messages from first on as complain would (deliver non-zero) and removes them. 0. */
int elog_flush(int deliver, int first);
/* Removes every held message. */
void elog_clear(void);
/* Prints the messages from first on to fp (null: nothing); they stay held. */
void elog_print(FILE *fp, int first);
/* Removes every held message, printing them on standard error first when print is set. */
void elog_clear_register(int print);
/* Removes every held message, delivering them as complain would first when deliver is set. */
void clear_register(int deliver);
/* The held messages as printed lines with their repeat counts, in arrays the log keeps until
 * the next call; *limit the message limit, *count the number, *wrapped 0. 0. */
int get_register(char ***messages, int **counts, int *limit, int *count, int *wrapped);

/* out points to the item's type: Tbl*, char**, int, or char* (by severity where one is needed);
 * what it receives stays the log's. 0, or -1 for an unknown code or severity. */
int elog_query(int code, int severity, void *out);
/* value: Tbl* (ELOG_TBL), char** (ELOG_ARGV), int (ELOG_ARGC, ELOG_COUNT, ELOG_MAXMSG),
 * const char* (the per-severity texts and ELOG_SIGNALS); strings are copied, the argument
 * vector is kept by reference as elog_init keeps it. ELOG_TBL takes a direct list of Elog_msg
 * whose strings the log then owns (-1 otherwise); the previous list passes to the caller.
 * ELOG_COUNT removes the messages from that index on. 0, or -1 for an unknown code or
 * severity and for ELOG_VERSION. */
int elog_set(int code, int severity, ...);

/* The signal table (SIGHUP first): a row by name, or by number the first row of that number,
 * which several names may share (6 gives SIGIOT's row); a static row, or null when absent. */
const Signal_info *elog_signal_by_name(const char *name);
const Signal_info *elog_signal_by_number(int sig);

#ifdef __cplusplus
}
#endif

#endif
