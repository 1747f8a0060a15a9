// The registry of parameter files the commands know, and the resolution of nested names
// (%pf#key for arrays, @pf#key for lists, a list element's key being its index).
#include <cstring>
#include <string>
#include <vector>

#include "elog.h"
#include "pfnames_internal.hpp"
#include "script_internal.hpp"

extern "C" {
// Keeps parameter files in memory under their names and turns a script's name, plain or nested,
// into a Pf. lookup_pf reads a file when its name is not registered yet and stores it in pfnames,
// so later lookups share one tree and see the changes made to it. The registry owns these trees: a
// Pf handed out is borrowed, and is gone once forget_pf or new_pfnames frees its file.
Arr *pfnames = nullptr;
}

namespace vorn::script {

namespace {

void free_pf(void *p) { pffree(static_cast<Pf *>(p)); }

// A list index: an integer, refused otherwise (atoi would quietly read element 0).
bool list_index(const std::string &piece, int &index)
{
    if (piece.empty())
        return false;
    size_t i = piece[0] == '-' ? 1 : 0;
    // A lone minus sign has no digits after it and is refused here.
    if (i == piece.size())
        return false;
    for (; i < piece.size(); ++i)
        if (piece[i] < '0' || piece[i] > '9' || i > 9)
            return false;
    index = std::atoi(piece.c_str());
    return true;
}

} // namespace

void new_pfnames()
{
    if (pfnames != nullptr)
        freearr(pfnames, free_pf);
    pfnames = newarr(nullptr);
}

void ensure_pfnames()
{
    if (pfnames == nullptr)
        pfnames = newarr(nullptr);
}

void forget_pf(const char *name)
{
    ensure_pfnames();
    if (Pf *old = static_cast<Pf *>(delarr(pfnames, name)))
        pffree(old);
}

const char *pf_prefix(const char *name) { return name[0] == '%' || name[0] == '@' ? name + 1 : name; }

// For %site#sta#2 the pieces are site, sta and 2: the call for site gets the file, sta must lead
// to an array or list in it, and 2 is then a key or an index by that node's type. Returns 0 with
// *pf set, or 1 with a message appended to the result.
int lookup_pf(Tcl_Interp *interp, const char *name, Pf **pf, int *read_status)
{
    ensure_pfnames();
    if (read_status != nullptr)
        *read_status = 0;
    if (name[0] == '@' || name[0] == '%') {
        std::string copy = name + 1;
        std::vector<std::string> pieces;
        Tbl *t = split(copy.data(), '#');
        for (int i = 0; i < maxtbl(t); ++i)
            pieces.emplace_back(static_cast<char *>(gettbl(t, i)));
        // The pieces were copied into strings above, so the table can go before they are used.
        freetbl(t, nullptr);
        if (pieces.empty()) {
            append_result(interp, std::string("Bad parameter file name ") + name);
            return 1;
        }
        Pf *value = nullptr;
        if (lookup_pf(interp, pieces[0].c_str(), &value, read_status) != 0)
            return 1;
        for (size_t k = 1; k < pieces.size(); ++k) {
            void *out = nullptr;
            int got;
            if (value->type == PFFILE || value->type == PFARR) {
                got = pfget(value, pieces[k].c_str(), &out);
            } else if (value->type == PFTBL) {
                int index;
                if (!list_index(pieces[k], index)) {
                    append_result(interp, std::string("Bad parameter file name ") + name);
                    return 1;
                }
                // For a list the key argument carries the index itself, cast to a pointer, not its
                // text.
                got = pfget(value, reinterpret_cast<const char *>(static_cast<intptr_t>(index)), &out);
            } else {
                append_result(interp, std::string("Bad parameter file name ") + name);
                return 1;
            }
            if (got != PFARR && got != PFTBL) {
                // A prompt's answer is a new string that is ours to free.
                if (got == PFPROMPT)
                    std::free(out);
                append_result(interp, std::string("pfname ") + name + " is not an array or list");
                return 1;
            }
            value = static_cast<Pf *>(out);
        }
        *pf = value;
        return 0;
    }

    Pf *value = static_cast<Pf *>(getarr(pfnames, name));
    if (value == nullptr) {
        const int rc = pfread(name, &value);
        if (read_status != nullptr)
            *read_status = rc;
        // A failed read is not registered, so the next lookup of the name tries the file again.
        if (rc < 0) {
            pffree(value);
            tcl_clear_register(interp, 1);
            append_result(interp, std::string("Can't find parameter file ") + name);
            return 1;
        }
        setarr(pfnames, name, value);
    }
    *pf = value;
    return 0;
}

} // namespace vorn::script

extern "C" int tcl_pflookup(Tcl_Interp *interp, const char *name, Pf **pf)
{
    return vorn::script::lookup_pf(interp, name, pf, nullptr);
}
