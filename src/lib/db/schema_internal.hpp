// Schema compiler internals shared by the scanner, the parser and the schema records.
#ifndef VORN_SCHEMA_INTERNAL_HPP
#define VORN_SCHEMA_INTERNAL_HPP

#include <string>
#include <vector>

#include "db_internal.hpp"
#include "elog.h"

// The compiler's reports, counted for the cache of compiled schemas.
#define schema_report(...) (++vorn::schema::reports, elog_log(__VA_ARGS__))

namespace vorn::schema {

// What compiles did, read by the cache of compiled schemas: a compile that reported anything or
// read an include is done afresh at every open (so its messages, and the include's resolution
// relative to the database, stay as they were).
extern unsigned long reports;
extern unsigned long includes;

// A compiled schema found again for these files (stamps checked), or null: a copy of it.
Schema *cached_schema(const std::vector<std::string> &paths);
// Keeps a copy of a schema just compiled from these files, unchanged since the stamps taken.
void remember_schema(const std::vector<std::string> &paths, const Schema *schema);
// A deep copy: attributes, relations, fields and every list and map of them.
Schema *clone_schema(const Schema *schema);


enum Tok {
    T_EOF = 0,
    // keywords, in the scanner's table order
    T_SCHEMA,
    T_ATTRIBUTE,
    T_RELATION,
    T_DESCRIPTION,
    T_DETAIL,
    T_LIKE,
    T_TIMEDATE,
    T_UNITS,
    T_NULL,
    T_FORMAT,
    T_RANGE,
    T_SEPARATOR,
    T_REAL,
    T_INTEGER,
    T_TIME,
    T_YEARDAY,
    T_STRING,
    T_BFLOAT,
    T_BDOUBLE,
    T_BSHORT,
    T_BINT,
    T_DBPTR,
    T_FIELDS,
    T_PRIMARY,
    T_ALTERNATE,
    T_FOREIGN,
    T_DEFINES,
    T_TRANSIENT,
    // values
    T_NUMBER,
    T_WORD,
    T_TEXT, // quoted string or brace text
    T_CHAR  // any other single character
};

struct Token {
    Tok kind = T_EOF;
    int ch = 0;        // T_CHAR
    int number = 0;    // T_NUMBER (saturated)
    std::string value; // words and texts
    std::string raw;   // the source text, shortened, for messages
};

// One input being scanned: the file (or run-time text) and the includes open inside it.
class Scanner {
  public:
    Scanner(std::string text, std::string filename, std::string dbname);
    Token next();
    // Current position, for messages.
    int line() const;
    const std::string &filename() const;
    int errors() const { return errors_; }

  private:
    struct Source {
        std::string buf;
        size_t pos = 0;
        int line = 1;
        std::string filename;
    };
    std::vector<Source> stack_;
    std::string dbname_;
    int errors_ = 0;
    bool ended_ = false;

    bool include(Source &src, size_t name_begin, size_t name_end, int include_line);
    Token quoted(Source &src);
    Token brace(Source &src);
    void keep_text(std::string &out, const Source &src, int start_line);
};

// Reads the whole of a file through its descriptor; false after a read error (logged, the
// text read so far kept).
bool read_all(int fd, std::string &out);

// Bytes a binary field's value takes; 0 for the text types.
int native_size(int type);

// Parses and enters every statement of the scanner's input. Returns the error count.
int parse(Scanner &scanner, Schema *schema, bool added);

} // namespace vorn::schema

#endif
