/* Script bindings: the database, parameter-file, time, geometry, error-log and data-file
 * commands of the script shells, and the conventions they share.
 *
 * A command fails with TCL_ERROR and the reason in the interpreter's result: a usage text, its
 * own message, or the error log's messages moved there; a command that succeeds drops what it
 * logged. Results are the interpreter's; the commands never end the process themselves. */
#ifndef VORN_KELSH_H
#define VORN_KELSH_H

#include <tcl.h>

#include "arrays.h"
#include "db.h"
#include "pf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the commands of KELSH_COMMANDS (below) with the interpreter and starts an empty
 * pfnames registry. Table text then crosses in the encoding of the user's locale as Tcl's
 * system encoding names it now: UTF-8 bytes under a UTF-8 locale, ISO 8859-1 under any other.
 * TCL_OK, or TCL_ERROR with the reason in the interpreter's result. */
int kelsh_init(Tcl_Interp *interp);

/* A handle list ("%d %d %d %d") to a Dbptr. Text that is not four integers gives a handle
 * whose parts are all dbINVALID, with the reason in the interpreter's result (interp may be
 * null). */
Dbptr list2db(Tcl_Interp *interp, const char *list);
/* The handle list of db in *list, a new string the caller frees with free(). 0. */
int db2list(Dbptr db, char **list);
/* A failed handle (database or table part dbINVALID): the log's messages as the result (without
 * the line end that ends the last) and TCL_ERROR; otherwise the handle list as the result and
 * TCL_OK. */
int dbset_result(Tcl_Interp *interp, Dbptr db);
/* Moves the error log's messages to the end of the result (flag non-zero) or discards them
 * (flag 0); the log is empty afterwards. */
void tcl_clear_register(Tcl_Interp *interp, int flag);

/* The code of the first keystring row with exactly that name, or dbINVALID. */
int dbstring2code(const char *name);
/* The name of the first keystring row with that code, or "dbINVALID". */
const char *dbcode2string(int code);

/* Default print formats of expression values by type 0 .. dbSTRING. */
extern const char *const DbtFormat[7];

/* Parameter files known to the commands: name to Pf (the values belong to the registry). */
extern Arr *pfnames;
/* The value that a registered or readable parameter-file name, or a nested name such as
 * %pf#key or @pf#key#2, denotes: 0, or 1 with the reason in the interpreter's result. */
int tcl_pflookup(Tcl_Interp *interp, const char *name, Pf **pf);

/* Names of the tables of db's database (but its own) that join db's table: a new list whose
 * names belong to the engine. */
Tbl *dbfind_join_tables(Dbptr db);

/* The script commands, in registration order: X(name, handler) for each. This list is the one
 * place a command is named: kelsh_init registers each name as an object command running the
 * handler's body, and the handlers (string arguments, for programs that register a command
 * themselves) are declared from it. */
#define KELSH_COMMANDS(X) \
    X("dbdist", Tcl_DBDist)                    \
    X("dblatlon", Tcl_DBLatLon)                \
    X("sphcar", Tcl_sphcar)                    \
    X("carsph", Tcl_carsph)                    \
    X("clear_register", Tcl_clear_register)    \
    X("datafile", Tcl_datafile)                \
    X("db2pipe", Tcl_db2pipe)                  \
    X("dbadd", Tcl_dbadd)                      \
    X("dbadd_remark", Tcl_dbadd_remark)        \
    X("dbaddnull", Tcl_dbaddnull)              \
    X("dbaddv", Tcl_dbaddv)                    \
    X("dbclose", Tcl_dbclose)                  \
    X("dbcompile", Tcl_dbcompile)              \
    X("packrows", Tcl_packrows)                \
    X("dbdelete", Tcl_dbdelete)                \
    X("dbeval", Tcl_dbeval)                    \
    X("dbfind", Tcl_dbfind)                    \
    X("dbfree", Tcl_dbfree)                    \
    X("dbget", Tcl_dbget)                      \
    X("dbget_remark", Tcl_dbget_remark)        \
    X("dbgetr", Tcl_dbgetr)                    \
    X("dbgetv", Tcl_dbgetv)                    \
    X("dbgroup", Tcl_dbgroup)                  \
    X("dbinvalid", Tcl_dbinvalid)              \
    X("dbjoin", Tcl_dbjoin)                    \
    X("dbjoin_tables", Tcl_dbjoin_tables)      \
    X("dblookup", Tcl_dblookup)                \
    X("dbmark", Tcl_dbmark)                    \
    X("dbmatches", Tcl_dbmatches)              \
    X("dbnextid", Tcl_dbnextid)                \
    X("dbnojoin", Tcl_dbnojoin)                \
    X("dbopen", Tcl_dbopen)                    \
    X("dbopen_table", Tcl_dbopen_table)        \
    X("dbopen_database", Tcl_dbopen_database)  \
    X("dbput", Tcl_dbput)                      \
    X("dbputv", Tcl_dbputv)                    \
    X("dbquery", Tcl_dbquery)                  \
    X("dbsample", Tcl_dbsample)                \
    X("dbsave_view", Tcl_dbsave_view)          \
    X("dbselect", Tcl_dbselect)                \
    X("dbsetr", Tcl_dbsetr)                    \
    X("dbsort", Tcl_dbsort)                    \
    X("dbsubset", Tcl_dbsubset)                \
    X("dbsever", Tcl_dbsever)                  \
    X("dbtruncate", Tcl_dbtruncate)            \
    X("dbtheta", Tcl_dbtheta)                  \
    X("flatview", Tcl_flatview)                \
    X("epoch", Tcl_epoch)                      \
    X("pfget", Tcl_pfget)                      \
    X("pfgetarr", Tcl_pfgetarr)                \
    X("pfgetlist", Tcl_pfgetlist)              \
    X("pfput", Tcl_pfput)                      \
    X("pfread", Tcl_pfread)                    \
    X("pfwrite", Tcl_pfwrite)                  \
    X("str2epoch", Tcl_str2epoch)              \
    X("strdate", Tcl_strdate)                  \
    X("strtime", Tcl_strtime)                  \
    X("strydtime", Tcl_strydtime)              \
    X("yearday", Tcl_yearday)

#define KELSH_DECLARE_HANDLER(name, handler) Tcl_CmdProc handler;
KELSH_COMMANDS(KELSH_DECLARE_HANDLER)
#undef KELSH_DECLARE_HANDLER

#ifdef __cplusplus
}
#endif

#endif
