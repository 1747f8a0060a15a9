// The files of tables: where a table's file is found, and the file a row names (dbopen.cpp).
#ifndef VORN_TABLE_FILES_INTERNAL_HPP
#define VORN_TABLE_FILES_INTERNAL_HPP

#include <sys/stat.h>

#include <string>

#include "db_internal.hpp"

namespace vorn::db {

// The file of a table as find_path finds it, each candidate looked at (look_at_table_file):
// found, with the stat of path; else path is <database path>.<table> and error the errno of its
// stat, or the first candidate that could not be looked at (not for its absence), or a link to
// nothing (link), with that errno.
struct TableFile {
    std::string path;
    bool found = false;
    struct stat st {};
    int error = 0;
    bool link = false;
};
TableFile find_table_file(const char *dbname, const char *table, const char *dbpath);
// stat of a table file's name in one look where it is no symbolic link (link: it is one, and st
// is its target's, or -1 with the errno of its target). 0 or -1.
int look_at_table_file(const char *path, struct stat &st, bool &link);

// The file a row's dir and dfile name from its table's directory, joined as concat_paths joins
// them (an absolute dir starts afresh) but without the "." and empty components of dir and
// dfile, so that a message names the path the user would write (db/IU.COLA..., not
// db/./IU.COLA...); the same file. dbfilename and dbextfile.
std::string row_file(const char *tabledir, const std::string &dir, const std::string &dfile);

} // namespace vorn::db

#endif
