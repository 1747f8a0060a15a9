// Parameter-file commands over the pfnames registry. Arrays and lists never reach a script
// themselves, only their nested names (%pf#key, @pf#key).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "elog.h"
#include "pfnames_internal.hpp"
#include "script_internal.hpp"

using namespace vorn::script;

namespace {

const char *as_key(int index) { return reinterpret_cast<const char *>(static_cast<intptr_t>(index)); }

// The script's text for a value found under key (its own text, or a nested name); false for
// values that have no such text.
bool value_text(int type, void *value, const std::string &prefix, const std::string &key, std::string &out)
{
    switch (type) {
    case PFSTRING: out = static_cast<const char *>(value); return true;
    case PFPROMPT:
        // A prompt's answer is a new string each time.
        out = static_cast<const char *>(value);
        std::free(value);
        return true;
    case PFTBL: out = "@" + prefix + "#" + key; return true;
    case PFARR:
    case PFFILE: out = "%" + prefix + "#" + key; return true;
    default: return false;
    }
}

int pfread_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 2)
        return usage(interp, "Usage: pfread pf");
    const char *name = a[1];
    forget_pf(name);
    Pf *pf = nullptr;
    const int rc = pfread(name, &pf);
    if (rc == 0) {
        setarr(pfnames, name, pf);
        return TCL_OK;
    }
    pffree(pf);
    if (rc == -1) {
        tcl_clear_register(interp, 1);
        return error(interp, std::string("Can't find parameter file ") + name + "\n");
    }
    // The file is there but does not read: its messages tell why.
    Tcl_ResetResult(interp);
    tcl_clear_register(interp, 1);
    append_result(interp, std::string("Errors in parameter file ") + name + "\n");
    return TCL_ERROR;
}

// A list's element index: the interpreter's integer message and the command's text otherwise.
bool list_index(Tcl_Interp *interp, const char *command, const char *text, int &index)
{
    if (get_int(interp, text, index))
        return true;
    append_result(interp, std::string(command) + " expected integer, got " + text);
    return false;
}

int pfget_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 3)
        return usage(interp, "Usage: pfget pf name");
    const char *name = a[2];
    Pf *pf = nullptr;
    if (tcl_pflookup(interp, a[1], &pf) != 0)
        return TCL_ERROR;
    void *value = nullptr;
    int type;
    std::string key = name;
    if (pf->type == PFTBL) {
        int index;
        if (!list_index(interp, "pfget", a.raw(2), index))
            return TCL_ERROR;
        key = std::to_string(index);
        type = pfget(pf, as_key(index), &value);
    } else {
        type = pfget(pf, name, &value);
    }
    if (type == PFINVALID)
        return TCL_OK;
    std::string text;
    if (!value_text(type, value, pf_prefix(a[1]), key, text))
        return error(interp, "pfget : invalid result (this should not happen)");
    set_result(interp, text);
    return TCL_OK;
}

int pfgetarr_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 3)
        return usage(interp, "Usage: pfgetarr array pfname");
    Pf *pf = nullptr;
    if (tcl_pflookup(interp, a[2], &pf) != 0)
        return TCL_ERROR;
    const std::string prefix = pf_prefix(a[2]);
    if (pf->type != PFFILE && pf->type != PFARR)
        return error(interp, std::string("pfgetarr: ") + a[1] + " in file " + prefix + ": value is not an array");
    Tbl *keys = keysarr(pf->value.arr);
    int rc = TCL_OK;
    for (int i = 0; rc == TCL_OK && i < maxtbl(keys); ++i) {
        const std::string key = static_cast<const char *>(gettbl(keys, i));
        void *value = nullptr;
        std::string text;
        const int type = pfget(pf, key.c_str(), &value);
        if (!value_text(type, value, prefix, key, text))
            continue;
        const std::string k = from_table(key), v = from_table(text);
        if (Tcl_SetVar2(interp, a.raw(1), k.c_str(), v.c_str(), TCL_LEAVE_ERR_MSG) == nullptr)
            rc = TCL_ERROR;
    }
    freetbl(keys, nullptr);
    if (rc == TCL_OK)
        Tcl_ResetResult(interp);
    return rc;
}

int pfgetlist_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 2)
        return usage(interp, "Usage: pfgetlist pfname");
    Pf *pf = nullptr;
    if (tcl_pflookup(interp, a[1], &pf) != 0)
        return TCL_ERROR;
    const std::string prefix = pf_prefix(a[1]);
    if (pf->type != PFTBL)
        return error(interp, "pfgetlist : " + prefix + " is not a list");
    ListResult out;
    for (int i = 0; i < maxtbl(pf->value.tbl); ++i) {
        void *value = nullptr;
        std::string text;
        // An entry without a value keeps its place, empty.
        const int type = pfget(pf, as_key(i), &value);
        if (!value_text(type, value, prefix, std::to_string(i), text))
            text.clear();
        out.element(text);
    }
    out.set(interp);
    return TCL_OK;
}

int pfput_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 4)
        return usage(interp, "Usage: pfput pf name value");
    const char *name = a[1];
    Pf *pf = nullptr;
    int read_status = 0;
    if (lookup_pf(interp, name, &pf, &read_status) != 0) {
        // Only a file that is nowhere starts empty: one that does not read, or a nested name
        // that leads nowhere, would be replaced by the new keys alone at the next pfwrite.
        const bool nested = name[0] == '%' || name[0] == '@';
        if (nested || read_status != -1)
            return TCL_ERROR;
        Tcl_ResetResult(interp);
        elog_clear();
        pf = pfnew(PFFILE);
        setarr(pfnames, name, pf);
    }
    if (pf->type == PFTBL) {
        int index;
        if (!list_index(interp, "pfput", a.raw(2), index))
            return TCL_ERROR;
        pfput_string(pf, as_key(index), a[3]);
    } else {
        pfput_string(pf, a[2], a[3]);
    }
    return TCL_OK;
}

int pfwrite_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 3)
        return usage(interp, "Usage: pfwrite pf filename");
    ensure_pfnames();
    Pf *pf = static_cast<Pf *>(getarr(pfnames, a[1]));
    if (pf == nullptr)
        return error(interp, "pf not found");
    // A write that failed has said why; nodes without a value are written empty, quietly.
    const int mark = elog_mark();
    if (pfwrite(a.path(2), pf) < 0 && elog_mark() > mark)
        return fail(interp);
    return TCL_OK;
}

} // namespace

KELSH_OBJ_COMMAND(Tcl_pfread, pfread_body)
KELSH_OBJ_COMMAND(Tcl_pfget, pfget_body)
KELSH_OBJ_COMMAND(Tcl_pfgetarr, pfgetarr_body)
KELSH_OBJ_COMMAND(Tcl_pfgetlist, pfgetlist_body)
KELSH_OBJ_COMMAND(Tcl_pfput, pfput_body)
KELSH_OBJ_COMMAND(Tcl_pfwrite, pfwrite_body)
