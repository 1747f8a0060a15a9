// The graph commands. Each looks up all its vectors before it changes any, so a missing
// vector leaves every vector as it was.
#include "graph.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <blt.h>

#include "elog.h"
#include "response.h"
#include "script_command.hpp"
#include "stock.h"

using namespace vorn::script;

namespace {

// BLT frees the arrays it was given through this, with the allocator that made them.
void free_values(char *values)
{
    std::free(values);
}

// An array of doubles that a BLT vector takes over.
class Values {
public:
    Values(size_t room, const char *name) : room_(room)
    {
        p_ = static_cast<double *>(vorn_malloc((room > 0 ? room : 1) * sizeof(double), name, __LINE__, __FILE__));
    }
    ~Values() { std::free(p_); }
    Values(const Values &) = delete;
    Values &operator=(const Values &) = delete;
    double &operator[](size_t i) { return p_[i]; }
    // The first n values become the vector's contents; the array is BLT's from then on.
    int give(Blt_Vector *vector, int n)
    {
        if (Blt_ResetVector(vector, p_, n, static_cast<int>(room_), free_values) != TCL_OK)
            return TCL_ERROR;
        p_ = nullptr;
        return TCL_OK;
    }

private:
    size_t room_;
    double *p_ = nullptr;
};

// The existing vector element + suffix; BLT's message in the result when there is none (a
// vector is never created here).
bool find_vector(Tcl_Interp *interp, const char *element, const char *suffix, Blt_Vector *&vector)
{
    std::string name = std::string(element) + suffix;
    return Blt_GetVector(interp, name.data(), &vector) == TCL_OK;
}

int db2gr_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 5 && a.size() != 6)
        return usage(interp, "Usage: db2gr element dbptr xexpr yexpr [ subset ] ");
    Dbptr db;
    if (!get_db(interp, a.raw(2), db))
        return TCL_ERROR;
    const bool has_x = a[3][0] != '\0';
    const bool has_y = a[4][0] != '\0';
    const bool has_subset = a.size() == 6;
    Compiled x, y, subset;
    if ((has_x && !x.compile(db, a[3], dbREAL)) || (has_y && !y.compile(db, a[4], dbREAL)) ||
        (has_subset && !subset.compile(db, a[5], dbBOOLEAN)))
        return fail(interp);
    int count = 0;
    if (dbquery(db, dbRECORD_COUNT, &count) == dbINVALID)
        return fail(interp);
    Values xs(static_cast<size_t>(count), "x.valueArr");
    Values ys(static_cast<size_t>(count), "y.valueArr");
    int n = 0;
    const int mark = elog_mark();
    for (int r = 0; r < count; ++r) {
        db.record = r;
        if (has_subset) {
            ExprValue keep(dbBOOLEAN);
            // A failed evaluation leaves the row out, as a false one does.
            if (dbex_eval(db, subset.tree, 0, keep.raw) <= 0)
                continue;
        }
        // x = n without an x expression, so the numbering has no gap where a row was bad.
        auto value = [&](bool has, const Compiled &ex, Values &out) {
            if (!has) {
                out[n] = n;
                return true;
            }
            ExprValue v(dbREAL);
            if (dbex_eval(db, ex.tree, 0, v.raw) < 0)
                return false;
            out[n] = v.d;
            return true;
        };
        const bool good_x = value(has_x, x, xs);
        const bool good_y = value(has_y, y, ys);
        if (good_x && good_y)
            ++n;
    }
    // Rows left out are expected: their messages would otherwise surface in a later error.
    elog_flush(0, mark);
    if (n == 0)
        return error(interp, "No points selected");
    Blt_Vector *vx = nullptr, *vy = nullptr;
    if (!find_vector(interp, a.raw(1), ".x", vx) || !find_vector(interp, a.raw(1), ".y", vy))
        return TCL_ERROR;
    if (xs.give(vx, n) != TCL_OK || ys.give(vy, n) != TCL_OK)
        return TCL_ERROR;
    Tcl_ResetResult(interp);
    return TCL_OK;
}

constexpr double pi = 3.141592653589793;

// The amplitude and phase of the response at f Hz; false when a stage cannot be evaluated
// there (the curve would be drawn from undefined values).
bool evaluate(Response *rp, double f, double &amp, double &phase)
{
    double re = 0, im = 0;
    if (eval_response(2.0 * pi * f, rp, &re, &im) != 0)
        return false;
    to_polar(re, im, &amp, &phase);
    return true;
}

int dbresp2gr_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 3)
        return usage(interp, "Usage: dbresp2gr element dbptr");
    Dbptr db;
    if (!get_db(interp, a.raw(2), db))
        return TCL_ERROR;
    char path[4096], stage_path[4096];
    if (dbextfile(db, "instrument", path, sizeof path) < 1) {
        // The message names the instrument's file unless a stage row named one.
        if (dbextfile(db, "stage", stage_path, sizeof stage_path) < 1) {
            if (stage_path[0] != '\0')
                std::strcpy(path, stage_path);
            return fail(interp, std::string("Can't find response file") + path);
        }
        std::strcpy(path, stage_path);
    }
    FILE *fp = zopen(path, "r");
    if (fp == nullptr)
        return fail(interp, std::string("Can't open response file ") + path);
    Response *rp = nullptr;
    const int rc = read_response(fp, &rp);
    std::fclose(fp);
    if (rc != 0 || rp == nullptr)
        return fail(interp, std::string("Can't read response file ") + path + "\n");
    struct Owner {
        Response *rp;
        ~Owner() { free_response(rp); }
    } owner{rp};

    // Without a rate in either table the curve runs to 1000 Hz; the failed reads say nothing.
    const int mark = elog_mark();
    double samprate = 0;
    if (dbgetv(db, nullptr, "instrument.samprate", &samprate, nullptr) != 0 &&
        dbgetv(db, nullptr, "stage.samprate", &samprate, nullptr) != 0)
        samprate = 0;
    elog_flush(0, mark);
    const double top = samprate > 0 ? samprate / 2 : 1000.0;

    std::string bad = "Can't evaluate the response at ";
    double amp = 0, phase = 0, largest = 0, f = 1e-10;
    for (; f < top; f *= 10) {
        if (!evaluate(rp, f, amp, phase))
            return error(interp, bad + print_double(f) + " Hz");
        largest = std::max(largest, amp);
    }
    // The first decade whose amplitude reaches a millionth of the largest starts the curve.
    const double threshold = largest * 1e-6;
    f = 1e-10;
    amp = threshold / 10;
    while (amp < threshold && f < top) {
        f *= 10;
        if (!evaluate(rp, f, amp, phase))
            return error(interp, bad + print_double(f) + " Hz");
    }
    const size_t room = f < top ? static_cast<size_t>(std::log(top / f) / std::log(1.07) + 5) : 1;
    Values fs(room, "frequency.valueArr"), ms(room, "fmagnitude.valueArr"), ps(room, "fphase.valueArr");
    int n = 0;
    if (amp >= threshold) {
        for (; f < top && static_cast<size_t>(n) < room; f *= 1.07, ++n) {
            if (!evaluate(rp, f, amp, phase))
                return error(interp, bad + print_double(f) + " Hz");
            fs[n] = f;
            ms[n] = amp;
            ps[n] = phase * 180.0 / pi;
        }
    }
    Blt_Vector *vf = nullptr, *vm = nullptr, *vp = nullptr;
    if (!find_vector(interp, a.raw(1), ".f", vf) || !find_vector(interp, a.raw(1), ".m", vm) ||
        !find_vector(interp, a.raw(1), ".p", vp))
        return TCL_ERROR;
    if (fs.give(vf, n) != TCL_OK || ms.give(vm, n) != TCL_OK || ps.give(vp, n) != TCL_OK)
        return TCL_ERROR;
    Tcl_ResetResult(interp);
    return TCL_OK;
}

} // namespace

KELSH_COMMAND(Tcl_db2gr, db2gr_body)
KELSH_COMMAND(Tcl_dbresp2gr, dbresp2gr_body)
