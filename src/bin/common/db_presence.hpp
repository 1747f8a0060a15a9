// What is missing of a database that a program only reads, or damaged in it, to be said before
// anything else: the engine opens a path without a descriptor as an empty database whose tables
// have no files, so a mistyped path would otherwise show only later, as empty tables.
#ifndef VORN_DB_PRESENCE_HPP
#define VORN_DB_PRESENCE_HPP

#include <string>
#include <vector>

#include "db.h"

// Empty when the database's descriptor file or the file of any table of its schema is there;
// else "No database descriptor '<descriptor>' and no table file '<file>'[ or '<file>' ...]",
// naming the files of the tables given (the ones the program reads).
std::string missing_database(Dbptr db, const std::vector<std::string> &tables);
// Empty when the table's file is there (or the table is not known); else "Table file '<file>'
// does not exist".
std::string missing_table(Dbptr db, const char *table);
// Empty when every table given (those of the schema) can be read as a whole; else the engine's
// message of the first that cannot (what is wrong with its file, its first line that is wrong,
// what to do; or that its file can't be opened, and why), taken out of the log, without its last
// line end. Said before a program reads anything, so that it writes nothing from a damaged table.
std::string damaged_table(Dbptr db, const std::vector<std::string> &tables);

#endif
