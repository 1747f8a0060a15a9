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

/* Registers the 59 commands with the interpreter and starts an empty pfnames registry.
 * TCL_OK, or TCL_ERROR with the reason in the interpreter's result. */
int kelsh_init(Tcl_Interp *interp);

/* A handle list ("%d %d %d %d") to a Dbptr. Text that is not four integers gives a handle
 * whose parts are all dbINVALID, with the reason in the interpreter's result (interp may be
 * null). */
Dbptr list2db(Tcl_Interp *interp, const char *list);
/* The handle list of db in *list, a new string the caller frees with free(). 0. */
int db2list(Dbptr db, char **list);
/* A failed handle (database or table part dbINVALID): the log's messages as the result and
 * TCL_ERROR; otherwise the handle list as the result and TCL_OK. */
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

/* The command handlers, in registration order. */
Tcl_CmdProc Tcl_DBDist, Tcl_DBLatLon, Tcl_sphcar, Tcl_carsph, Tcl_clear_register, Tcl_datafile,
    Tcl_db2pipe, Tcl_dbadd, Tcl_dbadd_remark, Tcl_dbaddnull, Tcl_dbaddv, Tcl_dbclose,
    Tcl_dbcompile, Tcl_packrows, Tcl_dbdelete, Tcl_dbeval, Tcl_dbfind, Tcl_dbfree, Tcl_dbget,
    Tcl_dbget_remark, Tcl_dbgetr, Tcl_dbgetv, Tcl_dbgroup, Tcl_dbinvalid, Tcl_dbjoin,
    Tcl_dbjoin_tables, Tcl_dblookup, Tcl_dbmark, Tcl_dbmatches, Tcl_dbnextid, Tcl_dbnojoin,
    Tcl_dbopen, Tcl_dbopen_table, Tcl_dbopen_database, Tcl_dbput, Tcl_dbputv, Tcl_dbquery,
    Tcl_dbsample, Tcl_dbsave_view, Tcl_dbselect, Tcl_dbsetr, Tcl_dbsort, Tcl_dbsubset,
    Tcl_dbsever, Tcl_dbtruncate, Tcl_dbtheta, Tcl_flatview, Tcl_epoch, Tcl_pfget, Tcl_pfgetarr,
    Tcl_pfgetlist, Tcl_pfput, Tcl_pfread, Tcl_pfwrite, Tcl_str2epoch, Tcl_strdate, Tcl_strtime,
    Tcl_strydtime, Tcl_yearday;

#ifdef __cplusplus
}
#endif

#endif
