// Copying a source row (of a table or a view) into a new trace row.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db.h"
#include "elog.h"
#include "tr.h"
#include "trrows_internal.h"

namespace {

struct Entry {
    int src_field;  // field of the source (or base) table; -1 for an expression
    int tr_field;
    int from_table; // 1: read from the base row
    int mode;       // 0 copy the text, 1 copy the value, 2 evaluate expr
    ExprNode *expr;
    int size;       // text copies: bytes of the source field
};

// The plan with the identities it was made for: a hook reused with other tables is rebuilt.
struct Plan {
    std::vector<Entry> entries;
    int src_db, src_table, tr_db, tr_table;
    std::string table;
    Arr *map;
};

void free_plan(void *p)
{
    auto *plan = static_cast<Plan *>(p);
    if (plan == nullptr)
        return;
    for (Entry &e : plan->entries)
        if (e.expr != nullptr)
            dbex_free(e.expr);
    delete plan;
}

int field_type(Dbptr f)
{
    int type = 0;
    dbquery(f, dbFIELD_TYPE, &type);
    return type;
}

int field_size(Dbptr f)
{
    int size = 0;
    dbquery(f, dbFIELD_SIZE, &size);
    return size;
}

// Builds the plan; null after the compile messages.
Plan *make_plan(Dbptr src, Dbptr tr, Dbptr base, const char *table, Arr *map)
{
    auto *plan = new Plan{{}, src.database, src.table, tr.database, tr.table, table ? table : "", map};
    int nfields = 0;
    Dbptr trt = tr;
    trt.field = trt.record = dbALL;
    dbquery(trt, dbFIELD_COUNT, &nfields);
    int errors = 0;
    for (int i = 0; i < nfields; i++) {
        Dbptr tf = trt;
        tf.field = i;
        char *name = nullptr;
        if (dbquery(tf, dbFIELD_NAME, &name) < 0 || name == nullptr)
            continue;
        const int ttype = field_type(tf);
        Entry e{-1, i, 0, 0, nullptr, 0};
        const char *text = nullptr;
        Dbptr on = src; // the table an entry is read from
        on.record = dbALL;
        Dbptr sf;
        if (map != nullptr && getarr(map, name) != nullptr) {
            text = static_cast<const char *>(getarr(map, name));
            e.mode = 2;
        } else if (base.table >= 0 && (sf = dblookup(base, nullptr, nullptr, name, nullptr)).field >= 0) {
            e.src_field = sf.field;
            e.from_table = 1;
            on = base;
        } else if ((sf = dblookup(src, nullptr, nullptr, name, nullptr)).field >= 0) {
            e.src_field = sf.field;
        } else {
            continue; // stays null
        }
        if (e.mode != 2) {
            const int stype = field_type(sf);
            e.size = field_size(sf);
            if (stype != ttype) {
                e.mode = 2;
                text = name; // converted through an expression of the trace field's type
            } else if (ttype != dbSTRING && e.size != field_size(tf)) {
                e.mode = 1; // same type, other width: the value, not a cut text
            }
        }
        if (e.mode == 2) {
            on.field = dbALL;
            if (dbex_compile(on, text, &e.expr, ttype) < 0 || e.expr == nullptr) {
                elog_log(0, "Can't compile expression '%s'\n", text);
                e.expr = nullptr;
                errors++;
            }
        }
        plan->entries.push_back(e);
    }
    if (errors > 0) {
        free_plan(plan);
        return nullptr;
    }
    return plan;
}

bool plan_fits(const Plan *p, Dbptr src, Dbptr tr, const char *table, Arr *map)
{
    return p->src_db == src.database && p->src_table == src.table && p->tr_db == tr.database &&
           p->tr_table == tr.table && p->table == (table ? table : "") && p->map == map;
}

// Copies one entry into the trace row: true on success.
bool copy_entry(const Entry &e, Dbptr from, Dbptr trrow, std::vector<char> &buf)
{
    Dbptr tf = trrow;
    tf.field = e.tr_field;
    if (e.mode == 2) {
        union {
            double d;
            int32_t i;
            char *s;
            unsigned char cell[16];
        } v{};
        if (dbex_eval(from, e.expr, 0, &v) == dbINVALID)
            return false;
        int type = field_type(tf);
        const bool ok = dbputx(tf, &v) == 0;
        if (type == dbSTRING)
            std::free(v.s);
        return ok;
    }
    Dbptr sf = from;
    sf.field = e.src_field;
    if (e.mode == 1) {
        union {
            double d;
            int32_t i;
            Dbptr p;
        } v{};
        char *name = nullptr;
        dbquery(sf, dbFIELD_NAME, &name);
        Dbptr rec = from;
        rec.field = dbALL;
        return name != nullptr && dbgetv(rec, nullptr, name, &v, nullptr) == 0 && dbputx(tf, &v) == 0;
    }
    buf.resize(static_cast<size_t>(e.size) + 1);
    return dbget(sf, buf.data()) == 0 && dbput(tf, buf.data()) == 0;
}

} // namespace

extern "C" {

int db2tr1(Dbptr src, Dbptr tr, const char *table, Arr *map, Hook **hook)
{
    // The base table; the source's own table counts as none.
    Dbptr base = dbinvalid();
    if (table != nullptr && table[0] != '\0') {
        Dbptr b = dblookup(src, nullptr, table, nullptr, nullptr);
        Dbptr link = dblookup(src, nullptr, nullptr, table, nullptr);
        if (b.table >= 0 && b.table != src.table && link.field >= 0) {
            base = b;
            base.field = base.record = dbALL;
        }
    }
    Plan *plan = nullptr;
    Hook *local = nullptr;
    Hook **hp = hook != nullptr ? hook : &local;
    if (*hp != nullptr && (*hp)->free == free_plan && (*hp)->p != nullptr &&
        plan_fits(static_cast<Plan *>((*hp)->p), src, tr, table, map)) {
        plan = static_cast<Plan *>((*hp)->p);
    } else {
        if (*hp != nullptr)
            free_hook(hp);
        plan = make_plan(src, tr, base, table, map);
        if (plan == nullptr)
            return -1; // the caller's hook is null now
        *hp = new_hook(free_plan);
        (*hp)->p = plan;
    }

    Dbptr trt = tr;
    trt.field = dbALL;
    trt.record = dbALL;
    const int rec = dbaddnull(trt);
    int result = rec;
    if (rec >= 0) {
        Dbptr row = trt;
        row.record = rec;
        bool ok = dbputv(row, nullptr, "bundletype", 0, nullptr) == 0;
        Dbptr baserow = dbinvalid();
        if (base.table >= 0) {
            Dbptr s = src;
            s.field = dbALL;
            ok = ok && dbgetv(s, nullptr, table, &baserow, nullptr) == 0;
        }
        std::vector<char> buf;
        for (size_t k = 0; ok && k < plan->entries.size(); k++) {
            const Entry &e = plan->entries[k];
            Dbptr from = e.from_table ? baserow : src;
            from.field = dbALL;
            ok = copy_entry(e, from, row, buf);
        }
        if (!ok) {
            // A partial row is not a result.
            elog_log(0, "Can't copy row %d into the trace table\n", src.record);
            std::vector<char> drop(static_cast<size_t>(rec) + 1, 0);
            drop[static_cast<size_t>(rec)] = 1;
            vorn::trace::drop_rows(trt, drop);
            result = -1;
        }
    } else {
        result = -1;
    }
    if (hook == nullptr)
        free_hook(&local);
    return result;
}

} // extern "C"
