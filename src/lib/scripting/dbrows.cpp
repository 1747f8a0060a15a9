// Database commands: opening and handles, rows as wholes, ids and remarks, row maintenance.
#include <cstdlib>
#include <cstring>
#include <string>

#include "script_internal.hpp"

using namespace vorn::script;

namespace {

// An engine status: non-zero (or negative, where said) fails with the log's messages.
int status(Tcl_Interp *interp, int rc)
{
    // The engine's code itself never reaches the script: 1 and -1 both end as TCL_ERROR with the
    // log's messages, and 0 adds nothing to the result.
    return rc != 0 ? fail(interp) : TCL_OK;
}

// For engine calls whose return value is also the answer: 0 is a valid number and goes into the
// result, and only a negative value fails.
int number(Tcl_Interp *interp, int n)
{
    if (n < 0)
        return fail(interp);
    return set_int_result(interp, n);
}

// The engine call is a template argument, so the three open commands share the argument handling
// and differ only in the call, the usage text and the failure test.
template <int (*open)(const char *, const char *, Dbptr *)>
int open_body(Tcl_Interp *interp, Args &a, const char *use, bool zero_only)
{
    // The count includes the command word, so "dbopen path opentype" is 3.
    if (a.size() != 3)
        return usage(interp, use);
    Dbptr db;
    const int rc = open(a.path(1), a[2], &db);
    // A return of 1 fails with zero_only set and passes without it; -1 fails either way.
    if (zero_only ? rc != 0 : rc < 0)
        return fail(interp);
    return set_handle_result(interp, db);
}

int dbopen_body(Tcl_Interp *interp, Args &a)
{
    return open_body<dbopen>(interp, a, "Usage: dbopen path opentype", true);
}

int dbopen_table_body(Tcl_Interp *interp, Args &a)
{
    return open_body<dbopen_table>(interp, a, "Usage: dbopen_table path opentype", false);
}

int dbopen_database_body(Tcl_Interp *interp, Args &a)
{
    return open_body<dbopen_database>(interp, a, "Usage: dbopen_database path opentype", false);
}

int dblookup_body(Tcl_Interp *interp, Args &a)
{
    // All four names must be given; one that is not wanted is written as "0".
    if (a.size() != 6)
        return usage(interp, "Usage: dblookup dbptr database table field record");
    Dbptr db;
    if (!a.db(interp, 1, db))
        return TCL_ERROR;
    // The database name is converted as a file name, the other three as table text. Only the exact
    // text "0" becomes null; "00" is still a name. Converted copies belong to the Args object, so
    // these pointers must not outlive it.
    const char *database = name_or_null(a.path(2)), *table = name_or_null(a[3]);
    const Dbptr found = dblookup(db, database, table, name_or_null(a[4]), name_or_null(a[5]));
    // The engine's lookup logs nothing: what was not found is said here.
    if (found.database == dbINVALID || found.table == dbINVALID)
        log_not_found(db, database, table, found);
    // A lookup that found nothing does not return through fail: its handle goes to dbset_result
    // like one that was found.
    return dbset_result(interp, found);
}

int dbinvalid_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 1)
        return usage(interp, "Usage: dbinvalid ** no arguments ** ");
    return set_handle_result(interp, dbinvalid());
}

// Commands of one handle and one engine call with a status.
template <int (*op)(Dbptr)>
int handle_body(Tcl_Interp *interp, Args &a, const char *use)
{
    if (a.size() != 2)
        return usage(interp, use);
    Dbptr db;
    // The converter has already left its message in the result, so this returns TCL_ERROR
    // directly; fail would add the log's messages after it.
    if (!a.db(interp, 1, db))
        return TCL_ERROR;
    return status(interp, op(db));
}

// The call given to handle_body must have the form int(Dbptr) and report failure by a non-zero
// value. One that takes more, such as dbtruncate, or returns a number, such as dbaddnull, needs a
// body of its own.
int dbfree_body(Tcl_Interp *interp, Args &a) { return handle_body<dbfree>(interp, a, "Usage: dbfree dbptr"); }
int dbclose_body(Tcl_Interp *interp, Args &a) { return handle_body<dbclose>(interp, a, "Usage: dbclose dbptr"); }
int dbmark_body(Tcl_Interp *interp, Args &a) { return handle_body<dbmark>(interp, a, "Usage: dbmark dbptr"); }
int dbdelete_body(Tcl_Interp *interp, Args &a) { return handle_body<dbdelete>(interp, a, "Usage: dbdelete dbptr"); }
int packrows_body(Tcl_Interp *interp, Args &a) { return handle_body<packrows>(interp, a, "Usage: packrows dbptr"); }

int dbtruncate_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 3)
        return usage(interp, "Usage: dbtruncate dbptr n");
    Dbptr db;
    int n;
    // The number is read only once the handle is good, so the result holds the message for the
    // first bad argument.
    if (!a.db(interp, 1, db) || !a.integer(interp, 2, n))
        return TCL_ERROR;
    return status(interp, dbtruncate(db, n));
}

int dbget_body(Tcl_Interp *interp, Args &a)
{
    // The third word must be exactly "0"; "dbget db 1" gets the usage text.
    const bool to_scratch = a.size() == 3 && a.is(2, "0");
    if (a.size() != 2 && !to_scratch)
        return usage(interp, "Usage: dbget db [0]");
    Dbptr db;
    if (!a.db(interp, 1, db))
        return TCL_ERROR;
    int size = 0;
    // The size is asked for in the scratch case too, so a handle the engine can give no size for
    // fails before dbget is called.
    if (dbquery(db, dbSIZE, &size) == dbINVALID)
        return fail(interp);
    if (to_scratch)
        return status(interp, dbget(db, nullptr));
    // The buffer starts as zeros and is longer than the value: for a size of 10 it has 13 bytes,
    // and those the engine leaves alone end the text.
    std::string text(static_cast<size_t>(size) + 3, '\0');
    if (dbget(db, text.data()) != 0)
        return fail(interp);
    // Cuts the string at its first zero byte; without this the spare zeros would go into the
    // script's result.
    text.resize(std::strlen(text.c_str()));
    // A single field comes without its padding; a record keeps its blanks.
    set_result(interp, db.field != dbALL ? strip(text) : text);
    return TCL_OK;
}

// Text blank-padded to size bytes so the engine never reads past its end; a short record
// still ends with its newline.
std::string padded(const char *text, int size, bool record)
{
    std::string out = text;
    // With size 8, "ab" becomes "ab" and six blanks, or as a record "ab", five blanks and a
    // newline. Text of 8 bytes or more is returned unchanged, neither cut nor given a newline.
    if (out.size() < static_cast<size_t>(size)) {
        out.resize(static_cast<size_t>(size), ' ');
        if (record)
            out.back() = '\n';
    }
    return out;
}

int dbput_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 3)
        return usage(interp, "Usage: dbput dbptr value");
    Dbptr db;
    if (!a.db(interp, 1, db))
        return TCL_ERROR;
    // Tested before the size and fit checks, so a lone "0" hands the engine a null pointer for a
    // field as well as for a record.
    if (a.is(2, "0"))
        return status(interp, dbput(db, nullptr));
    int size = 0;
    if (dbquery(db, dbSIZE, &size) == dbINVALID)
        return fail(interp);
    if (db.field != dbALL) {
        char *name = nullptr;
        // The order matters: fits_whole needs the name that the query fills in. Only single fields
        // are checked this way; a whole record goes straight to the padding.
        if (dbquery(db, dbFIELD_NAME, &name) == dbINVALID || !fits_whole(db, name != nullptr ? name : "", a[2]))
            return fail(interp);
    }
    // The padded string is a temporary that lives until the end of this statement, long enough for
    // dbput to read it.
    return status(interp, dbput(db, padded(a[2], size, db.field == dbALL).c_str()));
}

int dbadd_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 3)
        return usage(interp, "Usage: dbadd dbptr record");
    Dbptr db;
    if (!a.db(interp, 1, db))
        return TCL_ERROR;
    if (a.is(2, "0"))
        return number(interp, dbadd(db, nullptr));
    int size = 0;
    // The text is padded as a record whatever field part the handle has, hence the record size
    // here and not dbSIZE as in dbput.
    if (dbquery(db, dbRECORD_SIZE, &size) == dbINVALID)
        return fail(interp);
    return number(interp, dbadd(db, padded(a[2], size, true).c_str()));
}

int dbaddnull_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 2)
        return usage(interp, "Usage: dbaddnull dbptr");
    Dbptr db;
    if (!a.db(interp, 1, db))
        return TCL_ERROR;
    return number(interp, dbaddnull(db));
}

int dbnextid_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 3)
        return usage(interp, "Usage: dbnextid dbptr name");
    Dbptr db;
    if (!a.db(interp, 1, db))
        return TCL_ERROR;
    return number(interp, dbnextid(db, a[2]));
}

int dbadd_remark_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 3)
        return usage(interp, "Usage: dbadd_remark dbptr remark");
    Dbptr db;
    if (!a.db(interp, 1, db))
        return TCL_ERROR;
    // Only a negative return fails; any other value is dropped and the result gets nothing.
    return dbadd_remark(db, a[2]) < 0 ? fail(interp) : TCL_OK;
}

int dbget_remark_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 2)
        return usage(interp, "Usage: dbget_remark db");
    Dbptr db;
    if (!a.db(interp, 1, db))
        return TCL_ERROR;
    // Starts as null so that the free on the failure path does nothing if the engine set no text.
    char *text = nullptr;
    if (dbget_remark(db, &text) < 0) {
        std::free(text);
        return fail(interp);
    }
    // Success without a text leaves the result as it was. The text is freed here, so it must be
    // put in the result first.
    if (text != nullptr)
        set_result(interp, text);
    std::free(text);
    return TCL_OK;
}

} // namespace

// Each line defines a string handler and an object handler over one body; kelsh_init registers the
// object one. They stand outside the unnamed namespace because its internal linkage would hide
// them from other files.
KELSH_OBJ_COMMAND(Tcl_dbopen, dbopen_body)
KELSH_OBJ_COMMAND(Tcl_dbopen_table, dbopen_table_body)
KELSH_OBJ_COMMAND(Tcl_dbopen_database, dbopen_database_body)
KELSH_OBJ_COMMAND(Tcl_dblookup, dblookup_body)
KELSH_OBJ_COMMAND(Tcl_dbinvalid, dbinvalid_body)
KELSH_OBJ_COMMAND(Tcl_dbfree, dbfree_body)
KELSH_OBJ_COMMAND(Tcl_dbclose, dbclose_body)
KELSH_OBJ_COMMAND(Tcl_dbget, dbget_body)
KELSH_OBJ_COMMAND(Tcl_dbput, dbput_body)
KELSH_OBJ_COMMAND(Tcl_dbadd, dbadd_body)
KELSH_OBJ_COMMAND(Tcl_dbaddnull, dbaddnull_body)
KELSH_OBJ_COMMAND(Tcl_dbnextid, dbnextid_body)
KELSH_OBJ_COMMAND(Tcl_dbadd_remark, dbadd_remark_body)
KELSH_OBJ_COMMAND(Tcl_dbget_remark, dbget_remark_body)
KELSH_OBJ_COMMAND(Tcl_dbmark, dbmark_body)
KELSH_OBJ_COMMAND(Tcl_dbdelete, dbdelete_body)
KELSH_OBJ_COMMAND(Tcl_dbtruncate, dbtruncate_body)
KELSH_OBJ_COMMAND(Tcl_packrows, packrows_body)
