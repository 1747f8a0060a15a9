// A staged program run under rename_faults.c (LD_PRELOAD): its at-th renameat2 kills it first
// (fault "VORN_KILL_AT_RENAME") or fails (fault "VORN_FAIL_AT_RENAME"), so that a test cuts a
// run between two renames. Needs RENAME_FAULTS, the shim's path.
#ifndef VORN_RENAME_FAULTS_HPP
#define VORN_RENAME_FAULTS_HPP

#include <cstdlib>
#include <string>
#include <vector>

#include "program_run.hpp"

inline Outcome run_with_rename_fault(const char *path, const char *argv0, const std::vector<std::string> &args,
                                     const std::string &dir, const std::string &input, const char *fault, int at)
{
    const char *asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_options = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
    setenv("LD_PRELOAD", RENAME_FAULTS, 1);
    setenv(fault, std::to_string(at).c_str(), 1);
    setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
    const Outcome o = run_program(path, argv0, args, dir, input);
    unsetenv("LD_PRELOAD");
    unsetenv(fault);
    if (asan != nullptr)
        setenv("ASAN_OPTIONS", asan, 1);
    else
        unsetenv("ASAN_OPTIONS");
    return o;
}

#endif
