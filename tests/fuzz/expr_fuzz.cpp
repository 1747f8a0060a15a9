// libs: db coords utility
// Expression compiler on arbitrary text, in the mode that refuses program runs and include
// files; every tree that compiles is printed, evaluated on a wfdisc row (assignments not
// written) and released.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "db.h"
#include "db_internal.hpp"
#include "elog.h"

namespace {

Dbptr row_handle()
{
    static Dbptr row = dbinvalid();
    static bool done = false;
    if (done)
        return row;
    done = true;
    // The source tree holds the schemas under data/ as a product root does.
    setenv("VORN", VORN_SOURCE_DIR, 0);
    // Messages stay in the log, which is emptied after each input.
    elog_set(ELOG_MAXMSG, 0, 0);
    elog_set(ELOG_DELIVER, ELOG_COMPLAIN, "log");
    elog_set(ELOG_DELIVER, ELOG_NOTIFY, "log");
    char tmpl[] = "/tmp/expr_fuzz.XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (dir == nullptr)
        return row;
    const std::string base = std::string(dir) + "/db";
    if (FILE *fp = std::fopen(base.c_str(), "w")) {
        std::fputs("css3.0\n\n", fp);
        std::fclose(fp);
    }
    // The test fixture's rows.
    FILE *in = std::fopen(VORN_SOURCE_DIR "/tests/data/expr/exdb.wfdisc", "r");
    FILE *out = std::fopen((base + ".wfdisc").c_str(), "w");
    if (in != nullptr && out != nullptr) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
            std::fwrite(buf, 1, n, out);
    }
    if (in != nullptr)
        std::fclose(in);
    if (out != nullptr)
        std::fclose(out);
    Dbptr db;
    if (dbopen(base.c_str(), "r", &db) != 0) {
        std::fprintf(stderr, "expr_fuzz: can't open %s\n", base.c_str());
        std::abort();
    }
    row = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
    row.record = 0;
    return row;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Dbptr row = row_handle();
    const std::string text(reinterpret_cast<const char *>(data), size);
    ExprNode *tree = nullptr;
    const int type = dbex_compile_safe(row, text.c_str(), &tree, 0);
    if (type > 0 && tree != nullptr) {
        FILE *saved = stdout;
        static FILE *null = std::fopen("/dev/null", "w");
        stdout = null;
        exshow_expression(tree, 1);
        stdout = saved;
        union {
            int32_t i;
            double d;
            char *s;
        } cell;
        cell.s = nullptr;
        const int rc = dbex_eval(row, tree, 0, &cell);
        if (type == dbSTRING && (rc >= 0 || rc == dbINVALID))
            std::free(cell.s);
        dbex_free(tree);
    }
    elog_clear();
    return 0;
}
