// libs: db coords utility
// Schema compiler on arbitrary text: as a schema file after a small base schema, or as a
// run-time text of an open database; then every relation's null record is built and one
// relation is taken out again. Includes resolve next to the staged standard schemas.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "db.h"
#include "db_internal.hpp"
#include "elog.h"

namespace {

const char kBase[] = "Schema base Timedate lddate ;\n"
                     "Attribute sta String ( 6 ) Format ( \"%-6s\" ) Null ( \"-\" ) ;\n"
                     "Attribute chan String ( 8 ) Format ( \"%-8s\" ) Null ( \"-\" ) ;\n"
                     "Attribute time Time ( 17 ) Format ( \"%17.5f\" ) Null ( \"-9999999999.999\" ) ;\n"
                     "Attribute endtime Time ( 17 ) Format ( \"%17.5f\" ) Null ( \"9999999999.999\" ) ;\n"
                     "Attribute wfid Integer ( 8 ) Format ( \"%8d\" ) Null ( \"-1\" ) ;\n"
                     "Attribute lddate Time ( 17 ) Format ( \"%17.5f\" ) Null ( \"-9999999999.999\" ) ;\n"
                     "Relation wfdisc Fields ( sta chan time wfid endtime lddate ) Primary ( sta chan time::endtime "
                     ")"
                     " Defines wfid ;\n"
                     "Relation site Fields ( sta lddate ) Primary ( sta ) ;\n";

const std::string kDbname = std::string(VORN_TEST_ROOT) + "/data/schemas2/db";

Database *database()
{
    static Database *d = [] {
        db_init_registries();
        Database *db = new_database();
        strdup_or_die(db->path, kDbname.c_str());
        db->index = maxtbl(Databases_tbl);
        pushtbl(Databases_tbl, db);
        Ndatabases = maxtbl(Databases_tbl);
        return db;
    }();
    return d;
}

void exercise(Schema *schema)
{
    for (int i = 0; i < maxtbl(schema->relation_list); ++i)
        if (auto *r = static_cast<Relation *>(gettbl(schema->relation_list, i)))
            (void)dbnull_record(r);
    if (maxtbl(schema->relation_list) > 0) {
        auto *first = static_cast<Relation *>(gettbl(schema->relation_list, 0));
        dbfree_relation(schema, first);
    }
    for (int i = 0; i < maxtbl(schema->relation_list); ++i)
        if (auto *r = static_cast<Relation *>(gettbl(schema->relation_list, i))) {
            Table t{};
            t.relation = r;
            new_scratch(&t);
            std::free(t.scratch);
        }
}

} // namespace

// The error log ends a process that holds too many messages; a fuzz input may log hundreds.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    elog_set(ELOG_MAXMSG, 0, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    setenv("SCHEMA_DIR", "", 1);
    Schema *schema = new_schema();
    compile_schema(schema, nullptr, kBase, kDbname.c_str(), "base");
    if (data[0] & 1) {
        // Run-time text: stops at a zero byte, as a C string does.
        std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
        Database *d = database();
        d->schema = schema;
        dbcompile(Dbptr{d->index, dbALL, dbALL, dbALL}, text.c_str());
        d->schema = nullptr;
    } else {
        int fd = memfd_create("schema", MFD_CLOEXEC);
        if (fd >= 0) {
            if (write(fd, data + 1, size - 1) == static_cast<ssize_t>(size - 1) && lseek(fd, 0, SEEK_SET) == 0) {
                if (FILE *fp = fdopen(fd, "r")) {
                    compile_schema(schema, fp, nullptr, kDbname.c_str(), "fuzz");
                    std::fclose(fp);
                    fd = -1;
                }
            }
            if (fd >= 0)
                close(fd);
        }
    }
    exercise(schema);
    free_schema(schema);
    elog_clear();
    return 0;
}
