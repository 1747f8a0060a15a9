// The parameter-file registry of the commands.
#ifndef VORN_PFNAMES_INTERNAL_HPP
#define VORN_PFNAMES_INTERNAL_HPP

#include "kelsh.h"

namespace vorn::script {

// A new empty registry, freeing the old one with its values.
void new_pfnames();
void ensure_pfnames();
// Frees the value registered under name, if any, and forgets the name.
void forget_pf(const char *name);
// The name without its nesting marker.
const char *pf_prefix(const char *name);
// tcl_pflookup; *read_status receives what pfread answered when a file was read (-1: no
// file), else 0.
int lookup_pf(Tcl_Interp *interp, const char *name, Pf **pf, int *read_status);

} // namespace vorn::script

#endif
