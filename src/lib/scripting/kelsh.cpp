// Registration of the script commands.
#include "pfnames.hpp"
#include "script_internal.hpp"

namespace {

struct Command {
    const char *name;
    Tcl_CmdProc *proc;
};

// In registration order.
const Command commands[] = {
    {"dbdist", Tcl_DBDist},
    {"dblatlon", Tcl_DBLatLon},
    {"sphcar", Tcl_sphcar},
    {"carsph", Tcl_carsph},
    {"clear_register", Tcl_clear_register},
    {"datafile", Tcl_datafile},
    {"db2pipe", Tcl_db2pipe},
    {"dbadd", Tcl_dbadd},
    {"dbadd_remark", Tcl_dbadd_remark},
    {"dbaddnull", Tcl_dbaddnull},
    {"dbaddv", Tcl_dbaddv},
    {"dbclose", Tcl_dbclose},
    {"dbcompile", Tcl_dbcompile},
    {"packrows", Tcl_packrows},
    {"dbdelete", Tcl_dbdelete},
    {"dbeval", Tcl_dbeval},
    {"dbfind", Tcl_dbfind},
    {"dbfree", Tcl_dbfree},
    {"dbget", Tcl_dbget},
    {"dbget_remark", Tcl_dbget_remark},
    {"dbgetr", Tcl_dbgetr},
    {"dbgetv", Tcl_dbgetv},
    {"dbgroup", Tcl_dbgroup},
    {"dbinvalid", Tcl_dbinvalid},
    {"dbjoin", Tcl_dbjoin},
    {"dbjoin_tables", Tcl_dbjoin_tables},
    {"dblookup", Tcl_dblookup},
    {"dbmark", Tcl_dbmark},
    {"dbmatches", Tcl_dbmatches},
    {"dbnextid", Tcl_dbnextid},
    {"dbnojoin", Tcl_dbnojoin},
    {"dbopen", Tcl_dbopen},
    {"dbopen_table", Tcl_dbopen_table},
    {"dbopen_database", Tcl_dbopen_database},
    {"dbput", Tcl_dbput},
    {"dbputv", Tcl_dbputv},
    {"dbquery", Tcl_dbquery},
    {"dbsample", Tcl_dbsample},
    {"dbsave_view", Tcl_dbsave_view},
    {"dbselect", Tcl_dbselect},
    {"dbsetr", Tcl_dbsetr},
    {"dbsort", Tcl_dbsort},
    {"dbsubset", Tcl_dbsubset},
    {"dbsever", Tcl_dbsever},
    {"dbtruncate", Tcl_dbtruncate},
    {"dbtheta", Tcl_dbtheta},
    {"flatview", Tcl_flatview},
    {"epoch", Tcl_epoch},
    {"pfget", Tcl_pfget},
    {"pfgetarr", Tcl_pfgetarr},
    {"pfgetlist", Tcl_pfgetlist},
    {"pfput", Tcl_pfput},
    {"pfread", Tcl_pfread},
    {"pfwrite", Tcl_pfwrite},
    {"str2epoch", Tcl_str2epoch},
    {"strdate", Tcl_strdate},
    {"strtime", Tcl_strtime},
    {"strydtime", Tcl_strydtime},
    {"yearday", Tcl_yearday},
};

} // namespace

extern "C" int kelsh_init(Tcl_Interp *interp)
{
    // Table text crosses into the interpreter as ISO 8859-1; without that encoding bytes
    // above 0x7f would not survive a read and write.
    Tcl_Encoding latin1 = Tcl_GetEncoding(interp, "iso8859-1");
    if (latin1 == nullptr)
        return TCL_ERROR;
    Tcl_FreeEncoding(latin1);
    for (const Command &c : commands)
        Tcl_CreateCommand(interp, c.name, c.proc, nullptr, nullptr);
    vorn::script::new_pfnames();
    return TCL_OK;
}
