// One channel of one station, as recorded or rotated from its orthogonal components, and its
// segments.
#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "elog.h"
#include "fwgather.h"
#include "gather_internal.h"
#include "tr.h"

using namespace vorn::gather;

namespace {

// Delivers one channel of one station as time segments, either as recorded or projected onto a
// requested direction from two or three orthogonal components. getchannel loads the rows into a
// private trace database, keeps the first station, and then keeps its first channel or rotates.
// Rotation scales copies of the best aligned channel, adds the other components through
// traccumulate, frees the inputs and splits the sums at their gaps. The returned pointer holds the
// first new row in record and the end of the rows in field, and getsegment relies on that pair to
// step through the segments.
Dbptr row_of(Dbptr t, int i)
{
    t.field = dbALL;
    t.record = i;
    return t;
}

// The gap table's t4 row, read once per operation: the marker a gap gets (the one the split
// operation splits at) and the bounds that make a sample a gap.
struct Gaps {
    // These defaults stay when the table has no t4 row. The marker must itself test as a gap,
    // because traccumulate skips samples marked in an earlier pass; FLT_MAX, about 3.4e38, lies
    // above hi.
    float mark = FLT_MAX, lo = -1e38f, hi = 1e38f;
    Gaps()
    {
        if (const Trdatagap *t4 = trdatagap("t4")) {
            mark = t4->gap;
            lo = t4->lo;
            hi = t4->hi;
        }
    }
    // Both bounds count as gaps themselves.
    bool operator()(float v) const { return v <= lo || v >= hi; } // NaN never is
};

// Frees rows from .. n-1 of the trace table and compacts it.
void free_from(Dbptr tr, int from)
{
    const int n = record_count(tr);
    // Rows are packed once after the loop, since packing renumbers them. When from equals the row
    // count nothing happens.
    for (int i = from; i < n; i++)
        trfree(row_of(tr, i));
    if (from < n)
        packrows(row_of(tr, dbALL));
}

// The first row whose fields differ from row 0's, or the row count.
int first_other(Dbptr tr, std::initializer_list<const char *> fields, bool *failed)
{
    // Each row is compared with row 0, not with the row before it. Keys A, A, B, A give 2, and a
    // caller that frees from there on also drops the last A.
    const int n = record_count(tr);
    std::string first;
    for (int i = 0; i < n; i++) {
        std::string key;
        for (const char *f : fields) {
            char v[64] = "";
            // The flag is set here but not cleared on success, so the caller has to start it as
            // false.
            if (dbgetv(row_of(tr, i), nullptr, f, v, nullptr) != 0) {
                *failed = true;
                // The row count alone would mean that the rows are alike, so the caller must look
                // at the flag before using it.
                return n;
            }
            key += v;
            key += '\n';
        }
        if (i == 0)
            first = key;
        else if (key != first)
            return i;
    }
    return n;
}

// Puts the rows in time order (the split operation appends the pieces it makes at the end).
bool order_by_time(Dbptr tr)
{
    const int n = record_count(tr);
    std::vector<double> t(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        if (dbgetv(row_of(tr, i), nullptr, "time", &t[static_cast<size_t>(i)], nullptr) != 0)
            return false;
    std::vector<int> order(static_cast<size_t>(n));
    // After sorting, order[i] is the old row that belongs at place i: the times 30, 10, 20 give 1,
    // 2, 0.
    std::iota(order.begin(), order.end(), 0);
    auto earlier = [&](int a, int b) { return t[static_cast<size_t>(a)] < t[static_cast<size_t>(b)]; };
    if (std::is_sorted(order.begin(), order.end(), earlier))
        return true;
    // The stable sort keeps rows with equal times in their table order.
    std::stable_sort(order.begin(), order.end(), earlier);
    int size = 0;
    if (dbquery(row_of(tr, dbALL), dbRECORD_SIZE, &size) < 0 || size <= 0)
        return false;
    // One byte more than the record leaves room for a terminating zero after its text.
    const size_t w = static_cast<size_t>(size) + 1;
    std::vector<char> text(static_cast<size_t>(n) * w);
    // The records are read completely before the first one is written, because a write may replace
    // a row that is still needed at another place.
    for (int i = 0; i < n; i++)
        if (dbget(row_of(tr, i), &text[static_cast<size_t>(i) * w]) != 0)
            return false;
    for (int i = 0; i < n; i++)
        if (dbput(row_of(tr, i), &text[static_cast<size_t>(order[static_cast<size_t>(i)]) * w]) != 0)
            return false;
    return true;
}

// The rows of one channel are first to last - 1. d is the sensor's direction, and w is the
// projection of the target direction on it, which is the factor its samples get in the sum.
struct Group {
    int first, last;
    std::string chan;
    Vec3 d;
    double w;
};

// Rotates the channel groups of the trace table into the direction (az, dip) under the name
// rotate. 0 or -1 after the message.
int rotate_groups(Dbptr tr, const char *rotate, double az, double dip)
{
    const int n = record_count(tr);
    std::vector<Group> groups;
    int count = 0;
    {
        std::string prev;
        for (int i = 0; i < n; i++) {
            char chan[64] = "";
            if (dbgetv(row_of(tr, i), nullptr, "chan", chan, nullptr) != 0) {
                elog_log(0, "getchannel: dbgetv() error.\n");
                return -1;
            }
            if (i == 0 || prev != chan) {
                // The seventh group is counted but not stored, which has no effect because a count
                // above 3 is refused below. An empty table ends with count 0 and is refused there
                // too, so groups[best] exists afterwards.
                if (++count >= 7) // the count stops when the seventh group begins
                    break;
                groups.push_back(Group{i, i + 1, chan, {}, 0});
                prev = chan;
            } else {
                groups.back().last = i + 1;
            }
        }
    }
    if (count < 2 || count > 3) {
        elog_log(0, "getchannel: Cannot rotate with %d input channels.\n", count);
        return -1;
    }
    const Vec3 u = target_direction(az, dip);
    size_t best = 0;
    for (size_t i = 0; i < groups.size(); i++) {
        Group &g = groups[i];
        double hang = 0, vang = 0;
        char chan[64] = "";
        if (dbgetv(row_of(tr, g.first), nullptr, "hang", &hang, "vang", &vang, "chan", chan, nullptr) != 0) {
            elog_log(0, "getchannel: dbgetv() error.\n");
            return -1;
        }
        // The null orientation (-1) would rotate with a made-up direction.
        if (hang < 0.0 || vang < 0.0) {
            elog_log(0, "getchannel: Channel %s has no orientation (hang %.1f, vang %.1f).\n", chan, hang, vang);
            return -1;
        }
        g.d = sensor_direction(hang, vang);
        g.w = dot(u, g.d);
        // The size of the projection decides, not its sign: a sensor with w = -0.9 is preferred to
        // one with 0.4, and its negative weight turns the samples round. The winner's rows supply
        // the times and sample rates of the output.
        if (std::fabs(g.w) > std::fabs(groups[best].w))
            best = i;
    }
    // Summing the components with their projections as weights gives the motion along the target
    // only if the sensors are perpendicular to each other. kOrthogonal is the largest dot product
    // accepted.
    auto orthogonal = [&](size_t a, size_t b) {
        if (std::fabs(dot(groups[a].d, groups[b].d)) > kOrthogonal) {
            elog_log(0, "getchannel: Channels %s and %s are not orthogonal.\n", groups[a].chan.c_str(),
                     groups[b].chan.c_str());
            return false;
        }
        return true;
    };
    // The size is tested before the pairs that use index 2, which does not exist with two
    // channels.
    if (!orthogonal(0, 1) || (groups.size() == 3 && (!orthogonal(1, 2) || !orthogonal(0, 2))))
        return -1;

    const Group &b = groups[best];
    const Gaps gap;
    // New rows are appended behind the inputs, so the inputs keep their numbers 0 to n - 1 until
    // they are freed.
    const int first_new = n;
    Dbptr scratch = row_of(tr, dbSCRATCH);
    for (int i = b.first; i < b.last; i++) {
        const Dbptr row = row_of(tr, i);
        // Without a buffer dbget fills the table's scratch record, so fields not set below, such
        // as time and samprate, carry over from the source row.
        if (dbget(row, nullptr) != 0) {
            elog_log(0, "getchannel: dbget() error.\n");
            return -1;
        }
        int nsamp = 0;
        dbgetv(row, nullptr, "nsamp", &nsamp, nullptr);
        const float *src = trdata(row);
        if (src == nullptr)
            nsamp = 0;
        // At least one float is requested, because malloc(0) may return null and would then look
        // like a failure.
        auto *data = static_cast<float *>(std::malloc(static_cast<size_t>(nsamp > 0 ? nsamp : 1) * sizeof(float)));
        if (data == nullptr) {
            elog_log(1, "getchannel: malloc() error.\n");
            return -1;
        }
        // Gap samples are replaced and not scaled. With the default bounds and a weight of 0.5, a
        // gap value of 1.5e38 would become 7.5e37 and pass as data.
        for (int k = 0; k < nsamp; k++)
            data[k] = gap(src[k]) ? gap.mark : static_cast<float>(src[k] * b.w);
        // The row is labelled with the requested direction. vang is counted from the vertical, so
        // dip 0 is stored as 90 and dip -90 as 0.
        const int h = trhandle_new(data, TRHANDLE_DATA);
        // The scratch copy shares the source row's data handle: it gets a handle of its own.
        if (dbputv(scratch, nullptr, "chan", rotate, "datatype", "t4", "hang", az, "vang", dip + 90.0, "data", h,
                   "nsamp", nsamp, nullptr) != 0 ||
            dbadd(row_of(tr, dbALL), nullptr) < 0) {
            // No row was added to own the buffer, so it is taken back from the handle and freed
            // here.
            std::free(trhandle_release(h, TRHANDLE_DATA));
            elog_log(0, "getchannel: dbadd() error.\n");
            return -1;
        }
    }
    // A row range travels in one pointer, with the start in record and the end in field. Four
    // input rows, two of them from the best channel, give 4 and 6 here.
    const Dbptr rotated{tr.database, tr.table, record_count(tr), first_new};
    for (size_t i = 0; i < groups.size(); i++) {
        // A component perpendicular to the target is left out and not added with a weight near
        // zero, because traccumulate would still mark a gap wherever that component has no data.
        if (i == best || std::fabs(groups[i].w) <= 1e-10)
            continue;
        const Dbptr src{tr.database, tr.table, groups[i].last, groups[i].first};
        traccumulate(rotated, src, groups[i].w);
    }
    // The inputs can go now that traccumulate has read them. They must go before the split, which
    // works on the whole table and should see the rotated rows alone.
    for (int i = 0; i < n; i++)
        trfree(row_of(tr, i));
    packrows(row_of(tr, dbALL));
    trsplit(row_of(tr, dbALL), nullptr, nullptr);
    if (!order_by_time(tr)) {
        elog_log(0, "getchannel: Can't put the rotated rows in time order.\n");
        return -1;
    }
    return 0;
}

// A cursor over the source rows, where row is the current one and last is the end of the range.
// data points into the trace row's buffer and is not owned here.
struct Source {
    Dbptr tr;
    int row, last;
    double time = 0, samprate = 0, end = 0;
    int nsamp = 0;
    const float *data = nullptr;
    void read()
    {
        const Dbptr r = row_of(tr, row);
        data = nullptr;
        nsamp = 0;
        // The negated comparison also rejects a NaN sample rate.
        if (dbgetv(r, nullptr, "time", &time, "samprate", &samprate, "nsamp", &nsamp, nullptr) != 0 ||
            !(samprate > 0.0) || nsamp <= 0 || (data = trdata(r)) == nullptr) {
            nsamp = 0;
            end = -HUGE_VAL; // holds no time: passed over
            time = HUGE_VAL;
            return;
        }
        // This is the time of the last sample, not one interval after it: 100 samples at 10 per
        // second from time 0 end at 9.9.
        end = time + (nsamp - 1) / samprate;
    }
};

} // namespace

extern "C" {

// Adds src times weight to the samples of dst in place. Both ranges must be in time order, because
// the source cursor moves forward and is not reset between destination rows. Where the source has
// no sample the destination becomes a gap, so the sum keeps the times that all its components
// cover.
void traccumulate(Dbptr dst, Dbptr src, double weight)
{
    int d0 = 0, d1 = 0, s0 = 0, s1 = 0;
    dbget_range(dst, &d0, &d1);
    dbget_range(src, &s0, &s1);
    const Gaps gap;
    Source s{src, s0, s1};
    if (s0 < s1)
        s.read();
    for (int r = d0; r < d1; r++) {
        const Dbptr row = row_of(dst, r);
        double time = 0, samprate = 0;
        int nsamp = 0;
        float *data = trdata(row);
        if (data == nullptr ||
            dbgetv(row, nullptr, "time", &time, "samprate", &samprate, "nsamp", &nsamp, nullptr) != 0 ||
            !(samprate > 0.0))
            continue;
        for (int k = 0; k < nsamp; k++) {
            if (gap(data[k]))
                continue;
            // From the first sample each time: a running sum of intervals drifts over a long row.
            const double t = time + k / samprate;
            // The cursor stops at the last row so that it stays in range; a later time then fails
            // the test below and becomes a gap.
            while (s0 < s1 && t > s.end && s.row < s1 - 1) {
                s.row++;
                s.read();
            }
            // A tenth of an interval is tolerated before the row's start. At 10 samples per second
            // and a start of 100, the time 99.995 takes sample 0, while 99.98 becomes a gap.
            if (s0 >= s1 || s.nsamp <= 0 || t > s.end || t < s.time - 0.1 / s.samprate) {
                data[k] = gap.mark;
                continue;
            }
            // Rounded half away from zero; x is above -0.1 here.
            const double x = (t - s.time) * s.samprate;
            // The nearest sample is taken without interpolation: x = 2.7 gives sample 3. The clamp
            // keeps the index inside the row when rounding pushes x past an end.
            const long j = std::clamp<long>(static_cast<long>(x + 0.5), 0, s.nsamp - 1);
            const float v = s.data[j];
            data[k] = gap(v) ? gap.mark : static_cast<float>(data[k] + v * weight);
        }
    }
}

// Nonzero returns leave *tr and *nsegs unset. On success the caller's trace table has the new
// segments after its old rows, or *tr names a new database if it came in without one.
int getchannel(Dbptr view, const char *net, const char *sta, const char *chan, double t0, double t1,
               const char *gap, int calib, const char *rotate, double az, double dip, int /*unused*/,
               int *nsegs, Dbptr *tr)
{
    const char *nn = net != nullptr ? net : "NULL";
    const char *sn = sta != nullptr ? sta : "NULL";
    const char *cn = chan != nullptr ? chan : "NULL";
    Dbptr caller = *tr;
    if (caller.database >= 0 && caller.table < 0)
        caller = dblookup(caller, nullptr, "trace", nullptr, nullptr);
    // The count is taken before anything is added, so it is also the number of the first new row.
    const int n0 = caller.database >= 0 && caller.table >= 0 ? record_count(caller) : 0;
    // The rows are made, filtered and rotated in a trace database of their own.
    Dbptr work = dbinvalid();
    if (grtr_sc_create(view, net, sta, chan, t0, t1, gap, calib, 0, &work) != 0) {
        elog_log(0, "getchannel: grtr_sc_create(%s, %s, %s) error.\n", nn, sn, cn);
        return -1;
    }
    auto fail = [&]() {
        trdestroy(&work);
        return -1;
    };
    bool failed = false;
    // The selection may match several stations, and the rows from the first change of network or
    // station on are dropped.
    const int other_sta = first_other(work, {"net", "sta"}, &failed);
    if (failed) {
        elog_log(0, "getchannel: dbgetv() error.\n");
        return fail();
    }
    free_from(work, other_sta);
    // Without rotation one channel is wanted, so the rows after the first are cut. Rotation needs
    // the other channels and therefore gets them all.
    if (rotate == nullptr) {
        const int other_chan = first_other(work, {"chan"}, &failed);
        if (failed) {
            elog_log(0, "getchannel: dbgetv() error.\n");
            return fail();
        }
        free_from(work, other_chan);
    } else if (rotate_groups(work, rotate, az, dip) != 0) {
        return fail();
    }
    Dbptr result = work;
    if (caller.database >= 0) {
        result = caller;
        if (move_rows(work, &result) != 0) {
            elog_log(0, "getchannel: Can't move the trace rows.\n");
            return fail();
        }
        trdestroy(&work);
    }
    const int n = record_count(result);
    // With 5 rows there before and 3 new ones, record is 5, field is 8 and *nsegs is 3.
    result.record = n0;
    result.field = n;
    *tr = result;
    *nsegs = n - n0;
    return 0;
}

// With k at 0 or above, k counts from the record in the pointer; a negative k reads that record
// itself. *data points to the trace row's own buffer, so the caller must not free it. *dt is 0
// when the sample rate is not positive, which avoids the division.
int getsegment(Dbptr tr, int k, double *time, double *dt, int *nsamp, float **data)
{
    // The end of the range is saved before field is overwritten with dbALL for reading. A negative
    // field sets no bound.
    const int end = tr.field;
    if (k >= 0)
        tr.record += k;
    tr.field = dbALL;
    double t = 0, samprate = 0;
    int n = 0;
    // The bound is tested before the read, so stepping past the last segment fails even if the
    // table has more rows.
    if ((end >= 0 && k >= 0 && tr.record >= end) ||
        dbgetv(tr, nullptr, "time", &t, "nsamp", &n, "samprate", &samprate, nullptr) != 0) {
        elog_log(0, "getsegment: dbgetv() error.\n");
        return -1;
    }
    *time = t;
    *dt = samprate > 0 ? 1.0 / samprate : 0.0;
    *nsamp = n;
    *data = trdata(tr);
    return 0;
}

} // extern "C"
