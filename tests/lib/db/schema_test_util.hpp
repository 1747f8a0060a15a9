// Helpers shared by the schema tests: compiling text as a file, reading the error log.
#ifndef VORN_SCHEMA_TEST_UTIL_HPP
#define VORN_SCHEMA_TEST_UTIL_HPP

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db.h"
#include "db_internal.hpp"
#include "elog.h"
#include "testutil.hpp"

namespace schema_test {

using vorn_test::take_log;

inline std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const auto &m : v)
        s += m;
    return s;
}

struct Compiled {
    Schema *schema = nullptr;
    int rc = 0;
    std::vector<std::string> log;
    ~Compiled() { free_schema(schema); }
    Relation *rel(const char *name) const { return static_cast<Relation *>(getarr(schema->relations, name)); }
    Attribute *att(const char *name) const { return static_cast<Attribute *>(getarr(schema->attributes, name)); }
};

// Compiles text as the content of a schema file named "test.schema" (or into an existing
// schema), with dbname anchoring includes.
inline void compile_into(Compiled &c, const std::string &text, const char *dbname = nullptr,
                         const char *filename = "test.schema")
{
    if (c.schema == nullptr)
        c.schema = new_schema();
    elog_clear();
    FILE *fp = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), fp);
    std::fflush(fp);
    std::rewind(fp);
    c.rc = compile_schema(c.schema, fp, nullptr, dbname, filename);
    std::fclose(fp);
    c.log = take_log();
}

inline Field *field_at(const Relation *r, int i) { return static_cast<Field *>(gettbl(r->fields, i)); }

inline Field *field_named(const Relation *r, const char *name)
{
    return static_cast<Field *>(getarr(field_map_of(r), name));
}

inline relref *relref_at(const Relation *r, int i) { return static_cast<relref *>(gettbl(r->relrefs, i)); }

inline std::vector<std::string> names(Tbl *t)
{
    std::vector<std::string> v;
    for (int i = 0; i < maxtbl(t); ++i)
        v.emplace_back(static_cast<char *>(gettbl(t, i)));
    return v;
}

// Enters a database record for schema in the engine's registry (what the opener does).
inline Dbptr register_database(Schema *schema, const char *path)
{
    db_init_registries();
    Database *d = new_database();
    d->schema = schema;
    strdup_or_die(d->path, path);
    d->index = maxtbl(Databases_tbl);
    pushtbl(Databases_tbl, d);
    Ndatabases = maxtbl(Databases_tbl);
    return Dbptr{d->index, dbALL, dbALL, dbALL};
}

using vorn_test::scratch_dir;
using vorn_test::write_file;

} // namespace schema_test

#endif
