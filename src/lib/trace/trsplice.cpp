// Segment tests, and splicing and gluing the pieces of a channel back into continuous rows.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "db.h"
#include "elog.h"
#include "field_text.hpp"
#include "tr.h"
#include "tredit_internal.h"

namespace {

using vorn::trace::record_count;

// A row's summary for the segment tests, with its station and channel codes whole: codes wider
// than the summary's texts (a schema's own widths) are compared as they are, never cut, so that
// two channels never become one.
struct Piece {
    Trsegment seg{};
    std::string sta, chan;
};

bool read_piece(Dbptr row, Piece &p)
{
    p = Piece{};
    row.field = dbALL;
    Trsegment &s = p.seg;
    if (dbgetv(row, nullptr, "time", &s.time, "endtime", &s.endtime, "samprate", &s.samprate, "calib", &s.calib,
               "nsamp", &s.nsamp, nullptr) != 0 ||
        !vorn::db::field_text(row, "sta", p.sta) || !vorn::db::field_text(row, "chan", p.chan))
        return false;
    // The summary's texts as far as they hold (the segment tests do not look at them).
    std::snprintf(s.sta, sizeof s.sta, "%.*s", static_cast<int>(sizeof s.sta - 1), p.sta.c_str());
    std::snprintf(s.chan, sizeof s.chan, "%.*s", static_cast<int>(sizeof s.chan - 1), p.chan.c_str());
    return true;
}

bool same_channel(const Piece &a, const Piece &b) { return a.sta == b.sta && a.chan == b.chan; }

// Puts the rows in station, channel and time order (equal keys keep their order) when they
// are not: the walk below needs the pieces of a channel next to each other, and the split
// operation appends the pieces it makes at the end of the table.
bool order_rows(Dbptr tr, int n)
{
    std::vector<Piece> pieces(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        Dbptr row = tr;
        row.record = i;
        if (!read_piece(row, pieces[static_cast<size_t>(i)]))
            return false;
    }
    auto before = [&](int a, int b) {
        const Piece &x = pieces[static_cast<size_t>(a)], &y = pieces[static_cast<size_t>(b)];
        if (int c = x.sta.compare(y.sta))
            return c < 0;
        if (int c = x.chan.compare(y.chan))
            return c < 0;
        return x.seg.time < y.seg.time;
    };
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    if (std::is_sorted(order.begin(), order.end(), before))
        return true;
    std::stable_sort(order.begin(), order.end(), before);
    int size = 0;
    Dbptr t = tr;
    t.record = dbALL;
    if (dbquery(t, dbRECORD_SIZE, &size) < 0 || size <= 0)
        return false;
    // The records move with their texts, handles included.
    std::vector<char> text(static_cast<size_t>(n) * static_cast<size_t>(size + 1));
    for (int i = 0; i < n; i++) {
        Dbptr row = tr;
        row.record = i;
        if (dbget(row, &text[static_cast<size_t>(i) * static_cast<size_t>(size + 1)]) != 0)
            return false;
    }
    for (int i = 0; i < n; i++) {
        Dbptr row = tr;
        row.record = i;
        const size_t from = static_cast<size_t>(order[static_cast<size_t>(i)]);
        if (dbput(row, &text[from * static_cast<size_t>(size + 1)]) != 0)
            return false;
    }
    return true;
}

[[noreturn]] void out_of_memory(size_t count)
{
    elog_die(0, "Out of memory at line %d in '%s'\n\tCan't malloc %d bytes for data\n", __LINE__, __FILE__,
             static_cast<int>(std::min<size_t>(count * sizeof(float), 0x7fffffff)));
}

int bundletype_of(Dbptr row)
{
    int bt = 0;
    row.field = dbALL;
    dbgetv(row, nullptr, "bundletype", &bt, nullptr);
    return bt;
}

} // namespace

extern "C" {

int trsamerate(const Trsegment *a, const Trsegment *b, double tol)
{
    return std::fabs(1.0 - a->samprate / b->samprate) < tol ? 1 : 0;
}

int trcontiguous(const Trsegment *a, const Trsegment *b, double tol)
{
    return std::fabs((b->time - a->time) * a->samprate - a->nsamp) < tol ? 1 : 0;
}

int trsameticks(const Trsegment *a, const Trsegment *b, double tol)
{
    const double x = (b->time - a->time) * a->samprate;
    return std::fabs(x - std::trunc(x + 0.5)) < tol ? 1 : 0;
}

int troverlap(double ta0, double ta1, double samprate, double tb0, double tb1, int *i0, double *t0,
              double *t1, int *n)
{
    const double start = tb0 > ta0 ? tb0 : ta0;
    const double end = tb1 < ta1 ? tb1 : ta1;
    // Both ends are samples: spans that touch share one.
    if (!(start <= end)) {
        *n = 0;
        return 0;
    }
    const double first = std::floor((start - ta0) * samprate + 0.5);
    const double last = std::floor((end - ta0) * samprate + 0.5);
    *i0 = static_cast<int>(first);
    *t0 = ta0 + first / samprate;
    *t1 = ta0 + last / samprate;
    *n = static_cast<int>(last - first) + 1;
    return *n;
}

double traligned(double t, double t0, double samprate)
{
    return t0 + std::floor((t - t0) * samprate + 0.5) / samprate;
}

int trglue(Dbptr tr, int first, int last, double tol, Trgap_fill fill, Trresample resample)
{
    tr.field = dbALL;
    Dbptr head = tr;
    head.record = first;
    if (bundletype_of(head) != 0) {
        elog_log(0, "trglue requires the lowest level (ungrouped) traces\n");
        return dbINVALID;
    }
    if (last - first < 2)
        return 0;
    Dbptr tail = tr;
    tail.record = last - 1;
    double E = 0;
    Piece first_piece;
    if (dbgetv(tail, nullptr, "endtime", &E, nullptr) != 0 || !read_piece(head, first_piece))
        return dbINVALID;
    const Trsegment &a = first_piece.seg;
    const double calib0 = a.calib == 0.0 ? 1.0 : a.calib;
    const float *data0 = trdata(head);
    const int n0 = data0 != nullptr ? a.nsamp : 0;
    // The estimate of the glued length; rate changes within the tolerance and filled gaps
    // can go beyond it, and the buffer then grows.
    const double estimate = std::floor((1.0 + tol) * std::floor((E - a.time) * a.samprate + 1.5));
    std::vector<float> glued;
    try {
        glued.reserve(std::max<size_t>(static_cast<size_t>(n0),
                                       estimate > 0 && estimate < 1e9 ? static_cast<size_t>(estimate) : 0));
        glued.assign(data0, data0 + n0);
    } catch (const std::bad_alloc &) {
        out_of_memory(static_cast<size_t>(estimate > 0 ? estimate : n0));
    }
    int count = n0;
    double endtime = a.endtime, samprate = a.samprate;
    double next = a.time + count / a.samprate;
    int glued_rows = 0;
    for (int r = first + 1; r < last; r++) {
        Dbptr row = tr;
        row.record = r;
        Piece piece;
        const Trsegment &b = piece.seg;
        float *data = trdata(row);
        if (read_piece(row, piece) && data != nullptr && b.samprate > 0.0 && b.nsamp > 0) {
            const double calib = b.calib == 0.0 ? 1.0 : b.calib;
            const bool ticks = trsameticks(&a, &b, tol) != 0;
            int i0 = 0, n = 0;
            double t0 = 0, t1 = 0;
            troverlap(b.time, b.endtime, b.samprate, next, E, &i0, &t0, &t1, &n);
            // Never beyond the row's own samples, whatever its endtime says.
            if (i0 < 0)
                i0 = 0;
            n = std::min(n, b.nsamp - i0);
            if (n > 0) {
                try {
                    const double d = t0 - next;
                    if (std::fabs(d) * b.samprate >= 0.5) {
                        const int g = static_cast<int>(std::floor(d * samprate + 0.5));
                        if (g > 0) {
                            int after = count + g;
                            glued.resize(static_cast<size_t>(after), 0.0f);
                            if (fill != nullptr) {
                                int from = count;
                                fill(&head, glued.data(), &from, &after, &after);
                            } else {
                                elog_complain(0, "wanted time %f, got time %f, delta=%f\n", next, t0, d);
                            }
                            count += g;
                        }
                    }
                    glued.resize(static_cast<size_t>(count + n));
                } catch (const std::bad_alloc &) {
                    out_of_memory(static_cast<size_t>(count) + static_cast<size_t>(n));
                }
                float *dst = glued.data() + count;
                if (!ticks && resample != nullptr) {
                    resample(&head, dst, data + i0, n, &row, data, &i0, &t0, &t1);
                } else {
                    if (!ticks)
                        elog_complain(0, "no resample routine, but ticks don't match!\n");
                    std::memcpy(dst, data + i0, static_cast<size_t>(n) * sizeof(float));
                }
                // The glued row carries the first row's calib: each sample keeps its physical
                // value (sample times calib).
                if (calib != calib0) {
                    const Trdatagap *t4 = trdatagap("t4");
                    const float ratio = static_cast<float>(calib / calib0);
                    for (int k = 0; k < n; k++)
                        if (t4 == nullptr || !trisgap(t4, dst[k]))
                            dst[k] *= ratio;
                }
                count += n;
                endtime = t1;
                if (endtime > a.time && count > 1)
                    samprate = (count - 1) / (endtime - a.time);
                next = t1 + 1.0 / b.samprate;
            }
        }
        vorn::trace::free_and_mark(row);
        glued_rows++;
    }
    float *out;
    allot(float *, out, count > 0 ? count : 1);
    if (count > 0)
        std::memcpy(out, glued.data(), static_cast<size_t>(count) * sizeof(float));
    if (trputdata(head, out) != 0) {
        std::free(out);
        return dbINVALID;
    }
    dbputv(head, nullptr, "endtime", endtime, "samprate", samprate, "nsamp", count, nullptr);
    return glued_rows;
}

int trsplice(Dbptr tr, double tol, Trgap_fill fill, Trresample resample)
{
    tr.field = dbALL;
    tr.record = 0;
    const int n = record_count(tr);
    if (n <= 0)
        return 0;
    if (bundletype_of(tr) != 0) {
        elog_log(0, "trsplice requires the lowest level (ungrouped) traces\n");
        return dbINVALID;
    }
    if (!order_rows(tr, n)) {
        elog_log(0, "trsplice: Can't put the trace rows in station, channel and time order\n");
        return dbINVALID;
    }
    Piece prev;
    bool have_prev = false;
    int start = 0, glued = 0;
    // The glue marks every row it takes in: one hold of the table lock for all of them, not
    // a lock and a look at the count of row moves for each.
    dbappend_begin(tr);
    auto glue = [&](int end) {
        if (end - start > 1) {
            const int g = trglue(tr, start, end, tol, fill, resample);
            if (g > 0)
                glued += g;
        }
    };
    for (int i = 0; i < n; i++) {
        Dbptr row = tr;
        row.record = i;
        Piece p;
        const bool ok = read_piece(row, p);
        const Trsegment &s = p.seg, &q = prev.seg;
        const bool continues = ok && have_prev && same_channel(prev, p) && trsamerate(&q, &s, tol) &&
                               (fill != nullptr || trcontiguous(&q, &s, tol)) &&
                               (resample != nullptr || trsameticks(&q, &s, tol));
        if (!continues) {
            glue(i);
            start = i;
        }
        prev = std::move(p);
        have_prev = ok;
    }
    glue(n);
    dbappend_end(tr);
    if (glued > 0)
        packrows(tr);
    return 0;
}

} // extern "C"
