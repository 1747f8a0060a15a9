// Registration of the script commands.
#include "pfnames_internal.hpp"
#include "script_internal.hpp"

// Each command of KELSH_COMMANDS (kelsh.h) is registered as the object command handler##Obj,
// which runs the same body as handler.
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
    // Table text crosses into the interpreter as UTF-8 or ISO 8859-1, by the locale; without
    // those encodings bytes above 0x7f would not survive a read and write.
    for (const char *name : {"iso8859-1", "utf-8"}) {
        Tcl_Encoding enc = Tcl_GetEncoding(interp, name);
        if (enc == nullptr)
            return TCL_ERROR;
        Tcl_FreeEncoding(enc);
    }
    vorn::script::choose_table_encoding();
    for (const Command &c : commands)
        Tcl_CreateObjCommand(interp, c.name, c.proc, nullptr, nullptr);
    vorn::script::new_pfnames();
    return TCL_OK;
}
