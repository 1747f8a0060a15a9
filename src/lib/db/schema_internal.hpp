// Schema compiler internals shared by the scanner, the parser and the schema records.
#ifndef VORN_SCHEMA_INTERNAL_HPP
#define VORN_SCHEMA_INTERNAL_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>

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

// What a compile's input file was when it was read (taken from its open descriptor).
struct Stamp {
    dev_t dev;
    ino_t ino;
    off_t size;
    long mtime_s, mtime_ns, ctime_s, ctime_ns;
    bool operator==(const Stamp &o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtime_s == o.mtime_s && mtime_ns == o.mtime_ns &&
               ctime_s == o.ctime_s && ctime_ns == o.ctime_ns;
    }
};
Stamp stamp_of(const struct stat &st);

// A compiled schema found again for these files (stamps checked), or null: a copy of it.
Schema *cached_schema(const std::vector<std::string> &paths);
// Keeps a copy of a schema just compiled from these files, which were as stamps tell when the
// compile read them.
void remember_schema(const std::vector<std::string> &paths, const std::vector<Stamp> &stamps,
                     const Schema *schema);
// A deep copy: attributes, relations, fields and every list and map of them; relations, when
// given, maps each relation of schema to its copy.
Schema *clone_schema(const Schema *schema,
                     std::unordered_map<const Relation *, Relation *> *relations = nullptr);

// Databases opened with the same unchanged schema files share one compile: each database's
// Schema record is its own, but holds the lists, maps and records of the shared compile. What
// the compile left for later is read or made in the shared records themselves, the same for
// every holder (its texts, users lists and field maps: see db_internal.hpp); nothing else of them
// changes. The first change of a database's schema (a view, a relation compiled at run time, a
// table freed) first gives it records of its own (own_schema).
//
// The schema of a database opened with these schema files: the shared compile when there is
// one (compiled now when there is none yet), or a compile of its own when the compile
// reported something or read an include. Null after a message.
Schema *database_schema(const char *names, const char *dbname);
// Before d's schema changes: makes its records its own. Nobody else holding the shared compile
// (a program that compiled these files once), they are taken over as they are; otherwise they
// are copied, the database's tables are given the copies of their relations, and the shared
// records stay (pointers taken into them before stay good until the database is closed).
void own_schema(Database *d);
// Frees the schema of a database being closed (a shared compile when nobody holds it any more).
void release_schema(Schema *schema);
// The shared compile of these files (stamps checked), or null.
Schema *shared_schema(const std::vector<std::string> &paths);
// A compile of these files just made for a database (in Schemas_tbl), which were as stamps
// tell when it read them: kept as their shared compile, and a database's record of it
// returned; the compile itself when it cannot be kept.
Schema *share_schema(const std::vector<std::string> &paths, const std::vector<Stamp> &stamps,
                     Schema *compiled);
// A database's record of a shared compile.
Schema *schema_record(Schema *shared);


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
    std::string value;    // words and texts
    std::string_view raw; // the source text, shortened, for messages (the scanner's own bytes)
    // A T_TEXT not read yet: its opening quote or brace in the source, whose bytes end at
    // pending_end. Scanner::fill reads it into value.
    const char *pending = nullptr;
    const char *pending_end = nullptr;
};

// The text of a quoted or brace text in source bytes ending at end (where a NUL follows):
// at is its opening quote or brace. Returns where the text ends in the source.
const char *read_text(const char *at, const char *end, std::string &out);

// One input being scanned: the file (or run-time text) and the includes open inside it.
class Scanner {
  public:
    Scanner(std::string text, std::string filename, std::string dbname);
    ~Scanner();
    Scanner(const Scanner &) = delete;
    Scanner &operator=(const Scanner &) = delete;
    // The next token into t (whose text's room is used again). A quoted or brace text that
    // cannot be cut is left unread (pending).
    void next(Token &t);
    // Reads a pending text into t.value.
    void fill(Token &t);
    // A text of a schema record for the pending text that started at: the source stays until
    // that text is freed or read (settle_text).
    char *keep(const char *at);
    // Current position, for messages.
    int line() const;
    const std::string &filename() const;
    int errors() const { return errors_; }

  private:
    struct Source {
        std::string buf;
        size_t pos = 0;
        std::string filename;
        // Lines are counted when a message asks: the line at counted (1 + its newlines).
        size_t counted = 0;
        int counted_line = 1;
        void *kept = nullptr; // the block holding texts kept from it
    };
    // Sources read to their end stay until the scanner goes: tokens point into their bytes.
    std::vector<std::unique_ptr<Source>> stack_, finished_;
    std::string dbname_;
    int errors_ = 0;
    bool ended_ = false;

    bool include(Source &src, size_t name_begin, size_t name_end, int include_line);
    void text(Source &src, Token &t);
    void keep_text(std::string &out, Source &src, size_t start);
    // The line of a position of a source, counted on from where it was counted last.
    static int line_at(Source &src, size_t pos);
    static void release_source(void *source);
};

// Reads the whole of a file through its descriptor; false after a read error (logged, the
// text read so far kept). known: the descriptor's fstat when the caller has it.
bool read_all(int fd, std::string &out, const struct stat *known = nullptr);

// compile_schema of a text already read: added marks everything added (a run-time text).
int compile_text(Schema *schema, std::string text, bool added, const char *dbname, const char *schemafile);

// Bytes a binary field's value takes; 0 for the text types.
int native_size(int type);

// While schema files are compiled: the attributes and relations of the schema by name, in hash
// maps that the definitions entered keep current (the schema's own maps are searched by
// comparing names).
//
// Names to records in one open-addressed array: a compile enters a few hundred names and looks
// each up a few times, so one allocation serves them all. Keys are the records' own names.
template <class T>
class NameIndex {
  public:
    void reserve(size_t n)
    {
        size_t cap = 16;
        while (cap < 2 * n)
            cap *= 2;
        if (cap > slots_.size())
            rehash(cap);
    }
    T *find(std::string_view key) const
    {
        if (slots_.empty())
            return nullptr;
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
            const Slot &s = slots_[i];
            if (s.value == nullptr)
                return nullptr;
            if (s.key == key)
                return s.value;
        }
    }
    void set(std::string_view key, T *value)
    {
        if (2 * (used_ + 1) > slots_.size())
            rehash(slots_.empty() ? 16 : 2 * slots_.size());
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
            Slot &s = slots_[i];
            if (s.value == nullptr) {
                s = {key, value};
                ++used_;
                return;
            }
            if (s.key == key) {
                s = {key, value};
                return;
            }
        }
    }

  private:
    struct Slot {
        std::string_view key;
        T *value = nullptr;
    };
    std::vector<Slot> slots_;
    size_t used_ = 0;

    static size_t hash(std::string_view k)
    {
        // FNV-1a
        uint64_t h = 14695981039346656037ull;
        for (const char c : k)
            h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return static_cast<size_t>(h ^ (h >> 29));
    }
    void rehash(size_t cap)
    {
        std::vector<Slot> old(cap);
        old.swap(slots_);
        used_ = 0;
        for (const Slot &s : old)
            if (s.value != nullptr)
                set(s.key, s.value);
    }
};

struct CompileIndex {
    const Schema *schema = nullptr;
    NameIndex<Attribute> attributes;
    NameIndex<Relation> relations;
};
extern CompileIndex *compile_index;

// The text pool (schema_text.cpp). Texts of schema files being compiled are taken from blocks
// shared by the compile rather than allocated one by one; each is still freed alone
// (text_free), and a block goes when the last of its texts does. Run-time texts (views,
// dbcompile) are allocated one by one.
//
// A copy of s (the text's own copy when it is pooled), never null.
char *text_copy(const char *s);
// Room for a Field or relref record, pooled like texts; freed by text_free.
void *record_alloc(size_t n);
// Frees a text of a schema record (pooled or not); null and db_empty_text are left alone.
void text_free(char *p);
// Texts of schema records kept unread in a source (a Description or Detail that most programs
// never ask for): the source's bytes [base, base + size) become a block its texts are freed
// into; release(owner) frees the source when the block goes. Open until close_source.
void *keep_source(const char *base, size_t size, void (*release)(void *), void *owner);
void close_source(void *block);
// A text of the block for the unread text at at.
char *kept_text(void *block, const char *at);
// A record's text read now if it was kept unread (its source freed when it was the last);
// description_of and detail_of read through it.
void settle_text(char *&slot);
// Every kept text of the schema's attributes and relations read, the attributes' lists of the
// relations using them and the relations' field maps made: before its records leave the engine
// (dbresolve), and for users_of (schema.cpp).
void settle_schema(Schema *schema);
// Whether schema files are being compiled (their texts pooled, users lists made later).
bool texts_pooled();
// While one is alive, text_copy pools (schema files are being compiled).
class TextPooling {
  public:
    TextPooling();
    ~TextPooling();
    TextPooling(const TextPooling &) = delete;
    TextPooling &operator=(const TextPooling &) = delete;
};

// Parses and enters every statement of the scanner's input. Returns the error count.
int parse(Scanner &scanner, Schema *schema, bool added);

} // namespace vorn::schema

#endif
