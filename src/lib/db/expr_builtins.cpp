// Built-ins that call the geodesy, region and travel-time libraries, read joined origin and site
// rows, count and aggregate over a table or a group, and name a row's external file.
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "coords.h"
#include "db.h"
#include "elog.h"
#include "expr_builtins_internal.hpp"
#include "field_text.hpp"
#include "stock.h"
#include "table_files_internal.hpp"
#include "tt.h"

using namespace vorn::db;
using namespace vorn::db::expr;

namespace vorn::db::expr {

struct ExContext {
    // (aggregate node, database, table, first row, end row)
    using Key = std::tuple<const ExprNode *, int, int, int, int>;
    struct Done {
        double value;
        int errors;      // failing rows
        int count;       // record count of the table then
        const char *data; // its rows then: a remap or a move drops the result
        size_t size;
    };
    std::map<Key, Done> done;
};

} // namespace vorn::db::expr

namespace {

constexpr double PI = 3.141592653589793;
constexpr double RAD = PI / 180.0;
constexpr size_t REGION_SIZE = 50;
constexpr size_t PATH_SIZE = 4096;

RowLoop *g_loops = nullptr; // innermost open row loop

// A copy of s, kept until the evaluation ends.
char *kept_text(EvalState &st, const char *s)
{
    char *c;
    strdup_or_die(c, s);
    return keep(st, c);
}

// ---- geodesy, in degrees ----

void dist_deg(const ExValue *a, double &del, double &az)
{
    dist(a[0].d * RAD, a[1].d * RAD, a[2].d * RAD, a[3].d * RAD, &del, &az);
    del /= RAD;
    az /= RAD;
}

void latlon_deg(const ExValue *a, double &lat, double &lon)
{
    latlon(a[0].d * RAD, a[1].d * RAD, a[2].d * RAD, a[3].d * RAD, &lat, &lon);
    lat /= RAD;
    lon /= RAD;
}

// ---- predicted arrivals ----

// Origin time, origin-site distance (degrees) and depth of a row joining origin and site.
bool origin_site(EvalState &st, double &time, double &delta, double &depth)
{
    double olat = 0, olon = 0, slat = 0, slon = 0;
    time = delta = depth = 0;
    if (dbgetv(st.row, nullptr, "origin.time", &time, "origin.lat", &olat, "origin.lon", &olon,
               "origin.depth", &depth, "site.lat", &slat, "site.lon", &slon, nullptr) != 0)
        return false;
    double az;
    dist(olat * RAD, olon * RAD, slat * RAD, slon * RAD, &delta, &az);
    delta /= RAD;
    return true;
}

// ---- rows of a table or a group ----

struct Rows {
    Dbptr base; // table the rows are records of
    int first;
    int end;
};

int record_count(Dbptr t)
{
    t.field = t.record = dbALL;
    int n = 0;
    if (dbquery(t, dbRECORD_COUNT, &n) < 0 || n < 0)
        return -1;
    return n;
}

bool table_rows(const EvalState &st, Rows &rows)
{
    rows.base = st.row;
    rows.base.field = dbALL;
    rows.first = 0;
    rows.end = record_count(rows.base);
    // Every row of a damaged table is not to be had.
    return rows.end >= 0 && !refuse_damaged_rows(rows.base);
}

// The rows of the group a grouped-view row stands for: its bundle names the grouped table, the
// first row (record part) and one past the last (field part).
bool group_rows(const EvalState &st, Rows &rows)
{
    Dbptr bundle = dbinvalid();
    if (dbgetv(st.row, nullptr, "bundle", &bundle, nullptr) != 0)
        return false;
    const int n = record_count(bundle);
    if (n < 0 || bundle.record < 0 || bundle.field < bundle.record || bundle.field > n)
        return false;
    rows.base = bundle;
    rows.base.field = dbALL;
    rows.first = bundle.record;
    rows.end = bundle.field;
    return true;
}

// False when the tree may give another value for the same row: programs and the clock.
bool repeatable(const ExprNode *n)
{
    if (n == nullptr)
        return true;
    if (n->kind == EX_EXEC || n->kind == EX_PIPE || n->kind == EX_FUNCTION0)
        return false;
    if (!repeatable(n->left) || !repeatable(n->right) || !repeatable(n->third))
        return false;
    for (int i = 0; n->args != nullptr && i < maxtbl(n->args); i++)
        if (!repeatable(static_cast<const ExprNode *>(gettbl(n->args, i))))
            return false;
    return true;
}

enum class Fold { sum, max, min };

long aggregate_scan_count = 0;

// Evaluates the aggregate's argument for every row of rows and folds the values. The first row
// gives the starting value even when it fails; later failing rows leave it; every failing row
// counts one error. An empty set sums to 0 and has no maximum or minimum (an error).
int aggregate(EvalState &st, Fold how, const Rows &rows, ExValue &out)
{
    out.d = 0.0;
    ExprNode *arg = st.node != nullptr && st.node->args != nullptr && maxtbl(st.node->args) == 1
                        ? static_cast<ExprNode *>(gettbl(st.node->args, 0))
                        : nullptr;
    if (arg == nullptr)
        return -1;
    if (rows.first >= rows.end)
        return how == Fold::sum ? 0 : -1;

    const Table *t = table_of(database_of(rows.base.database), rows.base.table);
    const char *data = t != nullptr ? t->data : nullptr;
    const size_t size = t != nullptr ? t->size : 0;
    const int count = record_count(rows.base);
    // An evaluation that may write fields could change the rows between two aggregates.
    const bool cache = st.assign == 0 && repeatable(arg);
    if (st.assign == 0 && st.context == nullptr)
        st.context = std::make_shared<ExContext>();
    const ExContext::Key key{st.node, rows.base.database, rows.base.table, rows.first, rows.end};
    if (cache) {
        auto it = st.context->done.find(key);
        if (it != st.context->done.end()) {
            const ExContext::Done &d = it->second;
            if (d.count == count && d.data == data && d.size == size) {
                out.d = d.value;
                st.errors += d.errors;
                return 0;
            }
            st.context->done.erase(it);
        }
    }

    ++aggregate_scan_count;
    // The argument's rows are evaluated with assignments refused; nested aggregates share the
    // results of this evaluation.
    EvalState sub;
    sub.row = rows.base;
    sub.assign = 0;
    sub.context = st.context;
    const bool wide = arg->type == dbREAL || arg->type == dbTIME;
    double value = 0.0;
    int bad = 0;
    for (int r = rows.first; r < rows.end; r++) {
        sub.row.record = r;
        sub.errors = 0;
        sub.level = 0;
        sub.node = nullptr;
        ExValue v;
        v.raw = 0;
        eval_node(arg, sub, v);
        for (char *s : sub.temps)
            std::free(s);
        sub.temps.clear();
        const bool failed = sub.errors != 0 || !(wide || arg->type == dbINTEGER || arg->type == dbBOOLEAN ||
                                                 arg->type == dbYEARDAY);
        const double x = failed ? HUGE_VAL : wide ? v.d : static_cast<double>(v.i);
        if (failed)
            bad++;
        if (r == rows.first)
            value = x;
        else if (!failed)
            value = how == Fold::sum ? value + x : how == Fold::max ? (x > value ? x : value) : (x < value ? x : value);
    }
    if (cache)
        st.context->done[key] = ExContext::Done{value, bad, count, data, size};
    out.d = value;
    st.errors += bad;
    return 0;
}

int fold_table(EvalState &st, Fold how, ExValue &out)
{
    Rows rows;
    if (!table_rows(st, rows)) {
        out.d = 0.0;
        return -1;
    }
    // Every row of a table, by the numbers they have now (a view's slots pass the door as read;
    // a group's rows are numbers it holds).
    const TodaysRows today(table_of(database_of(rows.base.database), rows.base.table));
    return aggregate(st, how, rows, out);
}

int fold_group(EvalState &st, Fold how, ExValue &out)
{
    Rows rows;
    if (!group_rows(st, rows)) {
        out.d = 0.0;
        return -1;
    }
    return aggregate(st, how, rows, out);
}

// ---- external files ----

bool readable(const std::string &p) { return access(p.c_str(), R_OK) == 0; }

} // namespace

namespace vorn::db::expr {

RowLoop::RowLoop(ExprNode *t) : tree(t), context(std::make_shared<ExContext>()), outer(g_loops) { g_loops = this; }

RowLoop::~RowLoop()
{
    // Loops end in the reverse order of their start.
    if (g_loops == this)
        g_loops = outer;
}

std::shared_ptr<ExContext> loop_context(ExprNode *tree, int assign)
{
    if (assign != 0)
        return nullptr;
    for (RowLoop *l = g_loops; l != nullptr; l = l->outer)
        if (l->tree == tree)
            return l->context;
    return nullptr;
}

int ex_distance(EvalState &, const ExValue *a, int, ExValue &out)
{
    double del, az;
    dist_deg(a, del, az);
    out.d = del;
    return 0;
}

int ex_azimuth(EvalState &, const ExValue *a, int, ExValue &out)
{
    double del, az;
    dist_deg(a, del, az);
    out.d = az;
    return 0;
}

int ex_latitude(EvalState &, const ExValue *a, int, ExValue &out)
{
    double lat, lon;
    latlon_deg(a, lat, lon);
    out.d = lat;
    return 0;
}

int ex_longitude(EvalState &, const ExValue *a, int, ExValue &out)
{
    double lat, lon;
    latlon_deg(a, lat, lon);
    out.d = lon;
    return 0;
}

int ex_pphasetime(EvalState &, const ExValue *a, int, ExValue &out)
{
    out.d = pphasetime(a[0].d, a[1].d);
    return 0;
}

int ex_pphase_slowness(EvalState &, const ExValue *a, int, ExValue &out)
{
    out.d = pphase_slowness(a[0].d, a[1].d);
    return 0;
}

int ex_sphasetime(EvalState &, const ExValue *a, int, ExValue &out)
{
    out.d = sphasetime(a[0].d, a[1].d);
    return 0;
}

int ex_sphase_slowness(EvalState &, const ExValue *a, int, ExValue &out)
{
    out.d = sphase_slowness(a[0].d, a[1].d);
    return 0;
}

int ex_grn(EvalState &, const ExValue *a, int, ExValue &out)
{
    out.i = grnumber(a[0].d, a[1].d);
    return 0;
}

// Region names are copied per call: two names in one expression must not share a buffer.
int ex_gregion(EvalState &st, const ExValue *a, int, ExValue &out)
{
    char name[REGION_SIZE] = "";
    grname(grnumber(a[0].d, a[1].d), name);
    out.s = kept_text(st, name);
    return 0;
}

int ex_srn(EvalState &, const ExValue *a, int, ExValue &out)
{
    out.i = srnumber(grnumber(a[0].d, a[1].d));
    return 0;
}

int ex_sregion(EvalState &st, const ExValue *a, int, ExValue &out)
{
    char name[REGION_SIZE] = "";
    srname(srnumber(grnumber(a[0].d, a[1].d)), name);
    out.s = kept_text(st, name);
    return 0;
}

int ex_arrival(EvalState &st, const ExValue *a, int, ExValue &out)
{
    double time, delta, depth;
    out.d = 0.0;
    if (!origin_site(st, time, delta, depth))
        return -1;
    out.d = time + phasetime(a[0].s, delta, depth);
    return 0;
}

int ex_parrival(EvalState &st, const ExValue *, int, ExValue &out)
{
    double time, delta, depth;
    out.d = 0.0;
    if (!origin_site(st, time, delta, depth))
        return -1;
    out.d = time + pphasetime(delta, depth);
    return 0;
}

int ex_sarrival(EvalState &st, const ExValue *, int, ExValue &out)
{
    double time, delta, depth;
    out.d = 0.0;
    if (!origin_site(st, time, delta, depth))
        return -1;
    out.d = time + sphasetime(delta, depth);
    return 0;
}

int ex_phase_arrival(EvalState &st, const ExValue *a, int, ExValue &out)
{
    double time, delta, depth;
    out.d = 0.0;
    if (!origin_site(st, time, delta, depth))
        return -1;
    out.d = time + delta / a[0].d;
    return 0;
}

// The count is asked every time: it is cheap, and a remembered count goes stale once rows are
// added.
int count_table(EvalState &st, const ExValue *, int, ExValue &out)
{
    out.i = record_count(st.row);
    return out.i < 0 ? -1 : 0;
}

int count_group(EvalState &st, const ExValue *, int, ExValue &out)
{
    Rows rows;
    out.i = 0;
    if (!group_rows(st, rows))
        return -1;
    out.i = rows.end - rows.first;
    return 0;
}

int ex_dbfilename(EvalState &st, const ExValue *, int, ExValue &out)
{
    char path[PATH_SIZE] = "";
    dbfilename(st.row, path, sizeof path);
    out.s = kept_text(st, path);
    return 0;
}

int ex_dbextfile(EvalState &st, const ExValue *a, int, ExValue &out)
{
    char path[PATH_SIZE] = "";
    dbextfile(st.row, a[0].s, path, sizeof path);
    out.s = kept_text(st, path);
    return 0;
}

int sum_table(EvalState &st, const ExValue *, int, ExValue &out) { return fold_table(st, Fold::sum, out); }
int max_table(EvalState &st, const ExValue *, int, ExValue &out) { return fold_table(st, Fold::max, out); }
int min_table(EvalState &st, const ExValue *, int, ExValue &out) { return fold_table(st, Fold::min, out); }
int sum_group(EvalState &st, const ExValue *, int, ExValue &out) { return fold_group(st, Fold::sum, out); }
int max_group(EvalState &st, const ExValue *, int, ExValue &out) { return fold_group(st, Fold::max, out); }
int min_group(EvalState &st, const ExValue *, int, ExValue &out) { return fold_group(st, Fold::min, out); }

} // namespace vorn::db::expr

extern "C" int dbextfile(Dbptr db, const char *table, char *path, size_t pathsize)
{
    if (path == nullptr || pathsize == 0)
        return -1;
    path[0] = '\0';
    const bool named = table != nullptr && table[0] != '\0';
    const std::string prefix = named ? std::string(table) + "." : std::string();
    std::string dir, dfile;
    if (!field_text(db, (prefix + "dir").c_str(), dir) || !field_text(db, (prefix + "dfile").c_str(), dfile))
        return -1;
    Dbptr t = named ? dblookup(db, nullptr, table, nullptr, nullptr) : db;
    if (db_failed(t))
        return -1;
    t.field = t.record = dbALL;
    char *tabledir = nullptr;
    if (dbquery(t, dbTABLE_DIRNAME, &tabledir) < 0 || tabledir == nullptr)
        return -1;
    const std::string p = vorn::db::row_file(tabledir, dir, dfile);
    if (p.size() >= PATH_MAX || p.size() >= pathsize)
        return -1;
    if (readable(p)) {
        std::memcpy(path, p.c_str(), p.size() + 1);
        return 1;
    }
    for (const char *suffix : {".Z", ".gz"}) {
        const std::string z = p + suffix;
        if (z.size() < pathsize && readable(z)) {
            std::memcpy(path, z.c_str(), z.size() + 1);
            return 2;
        }
    }
    std::memcpy(path, p.c_str(), p.size() + 1);
    // A file in the root has "/" as its directory, one without a slash the current directory.
    const size_t k = p.rfind('/');
    const std::string parent = k == std::string::npos ? std::string(".") : k == 0 ? std::string("/") : p.substr(0, k);
    return access(parent.c_str(), W_OK) == 0 ? 0 : -1;
}

long vorn::db::expr::aggregate_scans() { return aggregate_scan_count; }
