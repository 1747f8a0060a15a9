// The helpers the ledger's files share (run_ledger.cpp, run_ledger_ids.cpp,
// run_ledger_takeback.cpp): the files of the tables and of lastid read, cut and locked as the
// engine does, and the fields and texts of the record.
#ifndef VORN_RUN_LEDGER_INTERNAL_HPP
#define VORN_RUN_LEDGER_INTERNAL_HPP

#include <fcntl.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "db.h"

namespace ledger {

// The first block of ids a counter reserves, and the largest: a block's ids cost one sync of
// the record, and those a run does not use are given back at its end.
constexpr int kFirstBlock = 256;
constexpr int kLargestBlock = 32768;

// The engine's id lock of the lastid table file at path open at fd (lockf's lock of the whole
// file, and the table lock where the file takes whole-file locks), waited for as the engine waits
// (a stop signal ends the wait: false). Closing any descriptor of the file lets lockf's part go.
bool lock_ids(int fd, const std::string &path);
void unlock_ids(int fd, const std::string &path);
// n bytes at offset into out; the whole file open at fd; false after a failed read (errno).
bool read_at(int fd, long long offset, size_t n, std::string &out);
bool read_all(int fd, std::string &text);
// The file open at fd cut at length (going on after interruptions).
bool cut_at(int fd, long long length);
// The file a run wrote, opened again to take back its part or to sync it: never through a
// symbolic link, and only while it is the same file with no other name. -1 with the reason.
int open_own(const std::string &path, unsigned long long dev, unsigned long long ino, std::string &why,
             int flags = O_RDWR);
// The text of a field of a row, blanks around it dropped.
std::string_view trimmed_field(std::string_view row, size_t at, size_t width);
// A counter's text as a number; false when it is none.
bool number_of(std::string_view text, long long &value);
// dbquery of code for table (and field) of db; -1 when it fails.
int field_query(Dbptr db, const char *table, const char *field, int code);
// The mark of a row's n bytes the record notes (a 64-bit hash, a word at a time), and its text
// of 16 hexadecimal digits.
unsigned long long row_mark(const char *row, size_t n);
void mark_text(unsigned long long mark, char out[16]);
// Texts of the record in hexadecimal, so that blanks and line ends in them are kept.
std::string hex(const std::string &s);
bool unhex(const std::string &h, std::string &out);

} // namespace ledger

#endif
