// Internal C++ forms of the string, pattern and path routines; the C entries in stock.h
// copy their results into caller buffers through put_result.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "stock.h"

namespace vorn {

// Copies s into out (size bytes) and returns true; when it does not fit, logs for who,
// leaves the empty string (when size > 0) and returns false.
bool put_result(std::string_view s, char *out, size_t size, const char *who);

// patsub into a string: 1 substituted, 0 no match (out = string).
int patsub(std::string &out, const char *string, Regexp *prog, const char *tmpl);

// Sets after how many node visits a search starts remembering the states it tries (tests set
// 0 to match every subject that way); returns the previous setting.
long regex_memo_after(long steps);

// The path rewritten by the first matching path-map entry, or the path itself.
std::string mappath(const std::string &path);

// Directory and base of a path split at its last "/" ("/" for a name at the root, "."
// without a "/").
void dirbase(std::string_view path, std::string &dir, std::string &base);

// A PATH-only search for an executable; empty when not found.
std::string find_on_path(const char *name);

// The running program's own file (symbolic links resolved); empty when unknown.
std::string own_file();

} // namespace vorn
