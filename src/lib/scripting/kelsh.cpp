// Registration of the script commands.
#include "pfnames_internal.hpp"
#include "script_internal.hpp"

// In registration order: name and handler; each is registered as the object command
// handler##Obj, which runs the same body.
#define KELSH_COMMANDS(X) \
    X("dbdist", Tcl_DBDist) \
    X("dblatlon", Tcl_DBLatLon) \
    X("sphcar", Tcl_sphcar) \
    X("carsph", Tcl_carsph) \
    X("clear_register", Tcl_clear_register) \
    X("datafile", Tcl_datafile) \
    X("db2pipe", Tcl_db2pipe) \
    X("dbadd", Tcl_dbadd) \
    X("dbadd_remark", Tcl_dbadd_remark) \
    X("dbaddnull", Tcl_dbaddnull) \
    X("dbaddv", Tcl_dbaddv) \
    X("dbclose", Tcl_dbclose) \
    X("dbcompile", Tcl_dbcompile) \
    X("packrows", Tcl_packrows) \
    X("dbdelete", Tcl_dbdelete) \
    X("dbeval", Tcl_dbeval) \
    X("dbfind", Tcl_dbfind) \
    X("dbfree", Tcl_dbfree) \
    X("dbget", Tcl_dbget) \
    X("dbget_remark", Tcl_dbget_remark) \
    X("dbgetr", Tcl_dbgetr) \
    X("dbgetv", Tcl_dbgetv) \
    X("dbgroup", Tcl_dbgroup) \
    X("dbinvalid", Tcl_dbinvalid) \
    X("dbjoin", Tcl_dbjoin) \
    X("dbjoin_tables", Tcl_dbjoin_tables) \
    X("dblookup", Tcl_dblookup) \
    X("dbmark", Tcl_dbmark) \
    X("dbmatches", Tcl_dbmatches) \
    X("dbnextid", Tcl_dbnextid) \
    X("dbnojoin", Tcl_dbnojoin) \
    X("dbopen", Tcl_dbopen) \
    X("dbopen_table", Tcl_dbopen_table) \
    X("dbopen_database", Tcl_dbopen_database) \
    X("dbput", Tcl_dbput) \
    X("dbputv", Tcl_dbputv) \
    X("dbquery", Tcl_dbquery) \
    X("dbsample", Tcl_dbsample) \
    X("dbsave_view", Tcl_dbsave_view) \
    X("dbselect", Tcl_dbselect) \
    X("dbsetr", Tcl_dbsetr) \
    X("dbsort", Tcl_dbsort) \
    X("dbsubset", Tcl_dbsubset) \
    X("dbsever", Tcl_dbsever) \
    X("dbtruncate", Tcl_dbtruncate) \
    X("dbtheta", Tcl_dbtheta) \
    X("flatview", Tcl_flatview) \
    X("epoch", Tcl_epoch) \
    X("pfget", Tcl_pfget) \
    X("pfgetarr", Tcl_pfgetarr) \
    X("pfgetlist", Tcl_pfgetlist) \
    X("pfput", Tcl_pfput) \
    X("pfread", Tcl_pfread) \
    X("pfwrite", Tcl_pfwrite) \
    X("str2epoch", Tcl_str2epoch) \
    X("strdate", Tcl_strdate) \
    X("strtime", Tcl_strtime) \
    X("strydtime", Tcl_strydtime) \
    X("yearday", Tcl_yearday)

#define DECLARE(name, handler) extern "C" Tcl_ObjCmdProc handler##Obj;
KELSH_COMMANDS(DECLARE)
#undef DECLARE

namespace {

struct Command {
    const char *name;
    Tcl_ObjCmdProc *proc;
};

const Command commands[] = {
#define ENTRY(name, handler) {name, handler##Obj},
    KELSH_COMMANDS(ENTRY)
#undef ENTRY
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
        Tcl_CreateObjCommand(interp, c.name, c.proc, nullptr, nullptr);
    vorn::script::new_pfnames();
    return TCL_OK;
}
