// The built-in function table of the expression language and its arithmetic, time and
// pattern functions (the others are in expr_builtins.cpp). Generic rows have no operation:
// compiling replaces them by their group or whole-table row.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "coords.h"
#include "elog.h"
#include "expr_builtins_internal.hpp"
#include "expr_internal.hpp"

using namespace vorn::db::expr;

namespace {

// Supplies the callable rows of one function table, each pairing a name with its types, kind,
// argument count and an operation of the common ExOp shape. An operation reads already converted
// arguments from a, writes one member of out and returns 0, or -1 to fail the evaluation. The
// row's type numbers and the union members its operation touches must agree, since nothing here
// checks them. Strings made here go through keep, which holds them until the evaluation ends.
// eqfunct turns a name into an index into the table.
constexpr double PI = 3.141592653589793;
constexpr double RAD = PI / 180.0;
constexpr size_t SSUB_SIZE = 1024;      // first substitution result buffer
constexpr size_t SSUB_LIMIT = 1 << 26; // largest

// Wraps a plain double function as an ExOp, one instantiation per table row. It always returns 0,
// so a domain error such as sqrt of -1 comes back as NaN and not as a failed evaluation.
template <double (*F)(double)> int real1(EvalState &, const ExValue *a, int, ExValue &out)
{
    out.d = F(a[0].d);
    return 0;
}

// Angles are in degrees: 60 * RAD is about 1.0472, whose cosine is 0.5.
double dbcos(double x) { return std::cos(x * RAD); }
double dbsin(double x) { return std::sin(x * RAD); }
double dbtan(double x) { return std::tan(x * RAD); }
// NaN fails both comparisons and so gives 0.
double dbsign(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }
double dbfabs(double x) { return std::fabs(x); }
double dbceil(double x) { return std::ceil(x); }
double dbfloor(double x) { return std::floor(x); }
// Cuts toward zero, unlike dbfloor: -2.7 gives -2 here and -3 there.
double aint(double x) { return std::trunc(x); }
double dbsqrt(double x) { return std::sqrt(x); }
double dblog(double x) { return std::log(x); }
double dblog10(double x) { return std::log10(x); }
double dbexp(double x) { return std::exp(x); }

// The first argument is y and the second x, so the signs pick the quadrant: (1, -1) gives 135
// degrees.
int dbatan(EvalState &, const ExValue *a, int, ExValue &out)
{
    out.d = std::atan2(a[0].d, a[1].d) / RAD;
    return 0;
}

// When either argument is NaN the comparison is false and the first is returned; amax returns the
// second.
int amin(EvalState &, const ExValue *a, int, ExValue &out)
{
    out.d = a[0].d > a[1].d ? a[1].d : a[0].d;
    return 0;
}

int amax(EvalState &, const ExValue *a, int, ExValue &out)
{
    out.d = a[0].d > a[1].d ? a[0].d : a[1].d;
    return 0;
}

int ex_epoch(EvalState &, const ExValue *a, int, ExValue &out)
{
    out.d = epoch(a[0].i);
    return 0;
}

int ex_now(EvalState &, const ExValue *, int, ExValue &out)
{
    out.d = now();
    return 0;
}

// A date part given as a real: its integer part, when it has one.
bool date_part(double d, int lo, int hi, int &out)
{
    // Written as a negated range test so that NaN is refused too. It must precede the cast, which
    // is undefined for values an int cannot hold.
    if (!(d >= lo && d <= hi))
        return false;
    out = static_cast<int>(d);
    return true;
}

int ex_date2e(EvalState &, const ExValue *a, int, ExValue &out)
{
    int year, month, day;
    // A bad date fails the evaluation without a message: a run over many rows must not fill
    // the error log.
    if (!date_part(a[0].d, -1000000, 1000000, year) || !date_part(a[1].d, 1, 12, month) ||
        !date_part(a[2].d, -1000000, 1000000, day))
        return -1;
    // The fourth argument is added after the conversion, without a range check.
    out.d = h2e(year, mday2doy(year, month, day), 0, 0, 0.0) + a[3].d;
    return 0;
}

int ex_yearday(EvalState &, const ExValue *a, int, ExValue &out)
{
    out.i = yearday(a[0].d);
    return 0;
}

int ex_strdate(EvalState &st, const ExValue *a, int, ExValue &out)
{
    out.s = keep(st, strdate(a[0].d));
    return 0;
}

int ex_strtime(EvalState &st, const ExValue *a, int, ExValue &out)
{
    out.s = keep(st, strtime(a[0].d));
    return 0;
}

int ex_str2epoch(EvalState &, const ExValue *a, int, ExValue &out)
{
    out.d = str2epoch(a[0].s);
    return 0;
}

// The second argument is read as a compiled pattern, though the table row gives 6 as its argument
// type.
int ssub(EvalState &st, const ExValue *a, int, ExValue &out)
{
    // Long results get a larger buffer; one past any sane size fails the evaluation.
    for (size_t size = SSUB_SIZE; size <= SSUB_LIMIT; size *= 4) {
        std::string buf(size, '\0');
        if (patsub(a[0].s, a[1].re, a[2].s, buf.data(), size) >= 0) {
            char *s;
            // Copies only the text up to its terminator, so the large work buffer is not held
            // until the evaluation ends.
            strdup_or_die(s, buf.c_str());
            out.s = keep(st, s);
            return 0;
        }
    }
    return -1;
}

} // namespace

namespace vorn::db::expr {

// Columns are name, result type, argument type, node kind, argument count and operation. For
// example, epoch has argument type 2 and result type 4, so it reads i and writes d. Rows of kind
// 120 have a null operation and must not be called.
ExFunction functions[] = {
    {"distance", 3, 3, 108, 4, ex_distance},
    {"azimuth", 3, 3, 108, 4, ex_azimuth},
    {"latitude", 3, 3, 108, 4, ex_latitude},
    {"longitude", 3, 3, 108, 4, ex_longitude},
    {"abs", 3, 3, 104, 1, real1<dbfabs>},
    {"ceil", 3, 3, 104, 1, real1<dbceil>},
    {"floor", 3, 3, 104, 1, real1<dbfloor>},
    {"int", 3, 3, 104, 1, real1<aint>},
    {"sqrt", 3, 3, 104, 1, real1<dbsqrt>},
    {"cos", 3, 3, 104, 1, real1<dbcos>},
    {"sin", 3, 3, 104, 1, real1<dbsin>},
    {"tan", 3, 3, 104, 1, real1<dbtan>},
    {"atan", 3, 3, 106, 2, dbatan},
    {"log", 3, 3, 104, 1, real1<dblog>},
    {"log10", 3, 3, 104, 1, real1<dblog10>},
    {"sign", 3, 3, 104, 1, real1<dbsign>},
    {"exp", 3, 3, 104, 1, real1<dbexp>},
    {"epoch", 4, 2, 104, 1, ex_epoch},
    {"ptime", 3, 3, 106, 2, ex_pphasetime},
    {"pphasetime", 3, 3, 106, 2, ex_pphasetime},
    {"pphase_slowness", 3, 3, 106, 2, ex_pphase_slowness},
    {"stime", 3, 3, 106, 2, ex_sphasetime},
    {"sphasetime", 3, 3, 106, 2, ex_sphasetime},
    {"sphase_slowness", 3, 3, 106, 2, ex_sphase_slowness},
    {"min", 3, 3, 106, 2, amin},
    {"max", 3, 3, 106, 2, amax},
    {"grn", 2, 3, 106, 2, ex_grn},
    {"gregion", 6, 3, 106, 2, ex_gregion},
    {"srn", 2, 3, 106, 2, ex_srn},
    {"sregion", 6, 3, 106, 2, ex_sregion},
    {"now", 4, 3, 111, 0, ex_now},
    {"arrival", 4, 6, 113, 1, ex_arrival},
    {"parrival", 4, 3, 112, 0, ex_parrival},
    {"sarrival", 4, 3, 112, 0, ex_sarrival},
    {"phase_arrival", 4, 3, 113, 1, ex_phase_arrival},
    {"date2e", 4, 3, 108, 4, ex_date2e},
    {"yearday", 5, 4, 104, 1, ex_yearday},
    {"strdate", 6, 4, 104, 1, ex_strdate},
    {"strtime", 6, 4, 104, 1, ex_strtime},
    {"str2epoch", 4, 6, 104, 1, ex_str2epoch},
    {"patsub", 6, 6, 110, 3, ssub},
    {"count", 2, 0, 120, 0, nullptr},
    {"%count_group", 2, 0, 112, 0, count_group},
    {"count_table", 2, 0, 112, 0, count_table},
    {"extfile", 6, 0, 120, 0, nullptr},
    {"%dbfilename", 6, 0, 112, 0, ex_dbfilename},
    {"%dbextfile", 6, 6, 113, 1, ex_dbextfile},
    {"sum", 3, 3, 120, 1, nullptr},
    {"%sum_group", 3, 3, 119, 1, sum_group},
    {"sum_table", 3, 3, 119, 1, sum_table},
    {"%MAX", 3, 3, 120, 1, nullptr},
    {"%max_group", 3, 3, 119, 1, max_group},
    {"max_table", 3, 3, 119, 1, max_table},
    {"%MIN", 3, 3, 120, 1, nullptr},
    {"%min_group", 3, 3, 119, 1, min_group},
    {"min_table", 3, 3, 119, 1, min_table},
};

const int nfunctions = static_cast<int>(sizeof functions / sizeof functions[0]);

} // namespace vorn::db::expr

// Returns the index of the exact, case-sensitive name, or -1 for null or an unknown one. Indexes
// follow table order: "distance" is 0, and reordering rows changes them.
extern "C" int eqfunct(const char *name)
{
    if (name == nullptr)
        return -1;
    for (int i = 0; i < nfunctions; i++)
        if (std::strcmp(functions[i].name, name) == 0)
            return i;
    return -1;
}
