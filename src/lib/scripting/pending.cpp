// Commands whose bodies are still to come: their argument counts are checked already.
#include "script_internal.hpp"

using namespace vorn::script;

namespace {

// The count includes the command word, so four coordinates make 5. Only the count is looked at:
// "dbdist a b c d" passes it too, since no argument is read as a number here.
int Tcl_DBDist_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 5)
        return usage(interp, "bad # args: usage: dbdist lat1 long1 lat2 long2");
    // The result is this text alone and the log is left as it is, where fail would add the log's
    // messages. Both ways out of the body return TCL_ERROR, so a script stops here unless it
    // catches the error.
    return error(interp, "not available yet");
}

int Tcl_DBLatLon_body(Tcl_Interp *interp, Args &a)
{
    // Four values after the command word, the same count as dbdist.
    if (a.size() != 5)
        return usage(interp, "bad # args: usage: dblatlon lat1 long1 del az");
    return error(interp, "not available yet");
}

int Tcl_sphcar_body(Tcl_Interp *interp, Args &a)
{
    // Two angles and the command word.
    if (a.size() != 3)
        return usage(interp, "Usage: sphcar lat lon");
    return error(interp, "not available yet");
}

int Tcl_carsph_body(Tcl_Interp *interp, Args &a)
{
    // One word more than sphcar, for the third coordinate.
    if (a.size() != 4)
        return usage(interp, "Usage: carsph x y z");
    return error(interp, "not available yet");
}

int Tcl_clear_register_body(Tcl_Interp *interp, Args &a)
{
    // The flag is required; the bare command, with a count of 1, gets the usage text.
    if (a.size() != 2)
        return usage(interp, "Usage: clear_register flag");
    return error(interp, "not available yet");
}

int Tcl_datafile_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 3)
        return usage(interp, "Usage: datafile envname filename");
    return error(interp, "not available yet");
}

int Tcl_db2pipe_body(Tcl_Interp *interp, Args &a)
{
    // Only a lower bound, because the record numbers are optional and may be many: "db2pipe db
    // file" is 3 and "db2pipe db file 4 7" is 5, and both pass.
    if (a.size() < 3)
        return usage(interp, "Usage: db2pipe db file [record# ...]");
    return error(interp, "not available yet");
}

int Tcl_dbcompile_body(Tcl_Interp *interp, Args &a)
{
    // The expression must arrive as one word, so a script has to quote or brace one that holds
    // blanks.
    if (a.size() != 3)
        return usage(interp, "Usage: dbcompile dbptr string");
    return error(interp, "not available yet");
}

int Tcl_dbeval_body(Tcl_Interp *interp, Args &a)
{
    // The type may be left out, so 3 and 4 both pass; a count of 5, as from an expression with an
    // unquoted blank and a type, is refused.
    if (a.size() != 3 && a.size() != 4)
        return usage(interp, "Usage: dbeval db expression [type]");
    return error(interp, "not available yet");
}

int Tcl_dbfind_body(Tcl_Interp *interp, Args &a)
{
    // The four required arguments make 5 and the optional n makes 6.
    if (a.size() != 5 && a.size() != 6)
        return usage(interp, "Usage: dbfind db first backwards expression [n]");
    return error(interp, "not available yet");
}

int Tcl_dbgroup_body(Tcl_Interp *interp, Args &a)
{
    // At least one field is required: "dbgroup db type" is 3 and is refused.
    if (a.size() < 4)
        return usage(interp, "Usage: dbgroup db type field [field ..]");
    return error(interp, "not available yet");
}

int Tcl_dbjoin_body(Tcl_Interp *interp, Args &a)
{
    // The option takes up a word, so it raises the minimum from 3 to 4: "dbjoin db1 db2" passes,
    // while "dbjoin -o db1" has the same count and is refused. The size is tested first, so
    // argument 1 is known to exist when it is compared.
    if (a.size() < 3 || (a.is(1, "-o") && a.size() < 4))
        return usage(interp, "Usage: dbjoin [-o] db1 db2 [field ...]\n");
    return error(interp, "not available yet");
}

int Tcl_dbjoin_tables_body(Tcl_Interp *interp, Args &a)
{
    // Takes a single handle and no options.
    if (a.size() != 2)
        return usage(interp, "Usage: dbjoin_tables dbptr");
    return error(interp, "not available yet");
}

int Tcl_dbmatches_body(Tcl_Interp *interp, Args &a)
{
    // The hook is required, so the minimum is one more than for dbnojoin; fields after it are
    // optional and have no upper limit.
    if (a.size() < 4)
        return usage(interp, "Usage: dbmatches db1 db2 hook [field ...]\n");
    return error(interp, "not available yet");
}

int Tcl_dbnojoin_body(Tcl_Interp *interp, Args &a)
{
    // There is no option to allow for here, so the plain minimum of two handles is enough.
    if (a.size() < 3)
        return usage(interp, "Usage: dbnojoin db1 db2 [field ...]\n");
    return error(interp, "not available yet");
}

int Tcl_dbsample_body(Tcl_Interp *interp, Args &a)
{
    // Both variable names are required along with the handle.
    if (a.size() != 4)
        return usage(interp, "Usage: dbsample dbptr widthvar nullvar");
    return error(interp, "not available yet");
}

int Tcl_dbsave_view_body(Tcl_Interp *interp, Args &a)
{
    // Written as the accepted forms, negated: three words, or four when the first argument is
    // "-f". So "dbsave_view db name more" is refused although its count is 4.
    if (!(a.size() == 3 || (a.size() == 4 && a.is(1, "-f"))))
        return usage(interp, "Usage: dbsave_view [-f] db name");
    return error(interp, "not available yet");
}

int Tcl_dbselect_body(Tcl_Interp *interp, Args &a)
{
    // The minimum covers the file name and the handle. Options count like any other word, and none
    // is looked at here.
    if (a.size() < 3)
        return usage(interp, "Usage: dbselect [-b] [-F separator] [-t] filename db [field ...]");
    return error(interp, "not available yet");
}

int Tcl_dbsort_body(Tcl_Interp *interp, Args &a)
{
    // The handle alone is enough, as "dbsort db" has a count of 2; options and fields only add to
    // it.
    if (a.size() < 2)
        return usage(interp, "Usage: dbsort [-r] [-u] db [fields ..]");
    return error(interp, "not available yet");
}

int Tcl_dbsubset_body(Tcl_Interp *interp, Args &a)
{
    // Exact, so a subset expression with blanks has to be quoted into one word.
    if (a.size() != 3)
        return usage(interp, "Usage: dbsubset db expression");
    return error(interp, "not available yet");
}

int Tcl_dbsever_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 3)
        return usage(interp, "Usage: dbsever db table");
    return error(interp, "not available yet");
}

int Tcl_dbtheta_body(Tcl_Interp *interp, Args &a)
{
    // The expression is optional: two handles make 3, and with an expression 4.
    if (a.size() != 3 && a.size() != 4)
        return usage(interp, "Usage: dbtheta dbptr1 dbptr2 [expression]");
    return error(interp, "not available yet");
}

int Tcl_flatview_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 3)
        return usage(interp, "Usage: flatview dbptr output");
    return error(interp, "not available yet");
}

int Tcl_epoch_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 2)
        return usage(interp, "Usage: epoch yearday");
    return error(interp, "not available yet");
}

int Tcl_pfget_body(Tcl_Interp *interp, Args &a)
{
    // The parameter file comes first here, before the name; pfgetarr takes its array first.
    if (a.size() != 3)
        return usage(interp, "Usage: pfget pf name");
    return error(interp, "not available yet");
}

int Tcl_pfgetarr_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 3)
        return usage(interp, "Usage: pfgetarr array pfname");
    return error(interp, "not available yet");
}

int Tcl_pfgetlist_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 2)
        return usage(interp, "Usage: pfgetlist pfname");
    return error(interp, "not available yet");
}

int Tcl_pfput_body(Tcl_Interp *interp, Args &a)
{
    // The value is one word; a list of several elements has to be braced to keep the count at 4.
    if (a.size() != 4)
        return usage(interp, "Usage: pfput pf name value");
    return error(interp, "not available yet");
}

int Tcl_pfread_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 2)
        return usage(interp, "Usage: pfread pf");
    return error(interp, "not available yet");
}

int Tcl_pfwrite_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 3)
        return usage(interp, "Usage: pfwrite pf filename");
    return error(interp, "not available yet");
}

int Tcl_str2epoch_body(Tcl_Interp *interp, Args &a)
{
    // A time written with blanks must be quoted: str2epoch {a b} has a count of 2, while str2epoch
    // a b has 3 and gets the usage text.
    if (a.size() != 2)
        return usage(interp, "Usage: str2epoch string");
    return error(interp, "not available yet");
}

int Tcl_strdate_body(Tcl_Interp *interp, Args &a)
{
    // This and the three conversions after it take exactly one epoch and no format argument.
    if (a.size() != 2)
        return usage(interp, "Usage: strdate epoch");
    return error(interp, "not available yet");
}

int Tcl_strtime_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 2)
        return usage(interp, "Usage: strtime epoch");
    return error(interp, "not available yet");
}

int Tcl_strydtime_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 2)
        return usage(interp, "Usage: strydtime epoch");
    return error(interp, "not available yet");
}

int Tcl_yearday_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 2)
        return usage(interp, "Usage: yearday epoch");
    return error(interp, "not available yet");
}

} // namespace

// KELSH_COMMAND defines the string handler alone. The table in kelsh_init names handler##Obj for
// each entry of KELSH_COMMANDS, so a command listed there needs KELSH_OBJ_COMMAND, which defines
// both handlers over the same body.
KELSH_COMMAND(Tcl_DBDist, Tcl_DBDist_body)
KELSH_COMMAND(Tcl_DBLatLon, Tcl_DBLatLon_body)
KELSH_COMMAND(Tcl_sphcar, Tcl_sphcar_body)
KELSH_COMMAND(Tcl_carsph, Tcl_carsph_body)
KELSH_COMMAND(Tcl_clear_register, Tcl_clear_register_body)
KELSH_COMMAND(Tcl_datafile, Tcl_datafile_body)
KELSH_COMMAND(Tcl_db2pipe, Tcl_db2pipe_body)
KELSH_COMMAND(Tcl_dbcompile, Tcl_dbcompile_body)
KELSH_COMMAND(Tcl_dbeval, Tcl_dbeval_body)
KELSH_COMMAND(Tcl_dbfind, Tcl_dbfind_body)
KELSH_COMMAND(Tcl_dbgroup, Tcl_dbgroup_body)
KELSH_COMMAND(Tcl_dbjoin, Tcl_dbjoin_body)
KELSH_COMMAND(Tcl_dbjoin_tables, Tcl_dbjoin_tables_body)
KELSH_COMMAND(Tcl_dbmatches, Tcl_dbmatches_body)
KELSH_COMMAND(Tcl_dbnojoin, Tcl_dbnojoin_body)
KELSH_COMMAND(Tcl_dbsample, Tcl_dbsample_body)
KELSH_COMMAND(Tcl_dbsave_view, Tcl_dbsave_view_body)
KELSH_COMMAND(Tcl_dbselect, Tcl_dbselect_body)
KELSH_COMMAND(Tcl_dbsort, Tcl_dbsort_body)
KELSH_COMMAND(Tcl_dbsubset, Tcl_dbsubset_body)
KELSH_COMMAND(Tcl_dbsever, Tcl_dbsever_body)
KELSH_COMMAND(Tcl_dbtheta, Tcl_dbtheta_body)
KELSH_COMMAND(Tcl_flatview, Tcl_flatview_body)
KELSH_COMMAND(Tcl_epoch, Tcl_epoch_body)
KELSH_COMMAND(Tcl_pfget, Tcl_pfget_body)
KELSH_COMMAND(Tcl_pfgetarr, Tcl_pfgetarr_body)
KELSH_COMMAND(Tcl_pfgetlist, Tcl_pfgetlist_body)
KELSH_COMMAND(Tcl_pfput, Tcl_pfput_body)
KELSH_COMMAND(Tcl_pfread, Tcl_pfread_body)
KELSH_COMMAND(Tcl_pfwrite, Tcl_pfwrite_body)
KELSH_COMMAND(Tcl_str2epoch, Tcl_str2epoch_body)
KELSH_COMMAND(Tcl_strdate, Tcl_strdate_body)
KELSH_COMMAND(Tcl_strtime, Tcl_strtime_body)
KELSH_COMMAND(Tcl_strydtime, Tcl_strydtime_body)
KELSH_COMMAND(Tcl_yearday, Tcl_yearday_body)
