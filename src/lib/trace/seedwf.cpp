// Finding and decoding a time window of a miniSEED volume that a wfdisc row points to.
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "coords.h"
#include "elog.h"
#include "seed_internal.h"
#include "tr.h"
#include "trrows_internal.h"

// Headers parsed by the last find_last (watched by the tests: the search must stay O(log n)).
extern "C" int trace_find_last_parses;
int trace_find_last_parses = 0;

namespace {

bool same_names(const SDH &a, const SDH &b)
{
    return std::strcmp(a.sta, b.sta) == 0 && std::strcmp(a.chan, b.chan) == 0 &&
           std::strcmp(a.loc, b.loc) == 0 && std::strcmp(a.net, b.net) == 0;
}

const unsigned char *record_at(const char *vol, long i, int reclen)
{
    return reinterpret_cast<const unsigned char *>(vol) + i * static_cast<long>(reclen);
}

// Samples from the segment's start to the end of record h, as in the search; a double so
// that a wild header cannot overflow it.
double samples_to_end(const SDH &h, const SDH &first, double rate)
{
    // Rounding to the nearest sample absorbs small errors in the header times: at 100 samples per
    // second, a record starting 5.001 s after the first and holding 412 samples gives 500 + 412 =
    // 912.
    return std::floor((h.time - first.time) * rate + 0.5) + h.nsamp;
}

// Converting a double outside the int range is undefined behaviour, so the limits are tested
// before the cast; NaN, the one value unequal to itself, becomes 0.
int clamp_int(double v)
{
    if (!(v == v))
        return 0;
    if (v > 2147483647.0)
        return 2147483647;
    if (v < -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(v);
}

using vorn::trace::Strtime;

// The decoding state borrows the volume's bytes; they are never freed with it.
struct Reader {
    Steim *conf = newsteim();
    ~Reader()
    {
        // Detached before freesteim gets the state, so that it then holds no pointer into the
        // caller's buffer.
        conf->record = nullptr;
        freesteim(conf);
    }
    Reader() = default;
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Each record's blockette walk starts from the default record length, as on a new state.
    int parse(const char *vol, long nbytes, long offset)
    {
        conf->record = const_cast<unsigned char *>(
            reinterpret_cast<const unsigned char *>(vol) + offset);
        // usteim compares the record length with these remaining bytes, so a record cut off by the
        // end of the volume is refused rather than read past it.
        conf->avail = nbytes - offset;
        conf->record_length = kDefaultRecordLength;
        return parse_seed_data_header(conf);
    }
};

} // namespace

extern "C" {

// Index of the record in which the segment's nsamp samples end, found by stepping ahead by
// estimate and halving back on an overshoot. With 100 samples in each record and nsamp 1000, a
// long enough volume is tried at record 10 (end 1100), then at 4 (500), from where 500 / 100 = 5
// steps lead to record 9 (1000). A final record that does not fit is logged and its index still
// returned.
int find_last(const SDH *first, int reclen, const char *vol, long nbytes, double samprate,
              int nsamp)
{
    trace_find_last_parses = 0;
    if (first->nsamp >= nsamp)
        return 0;
    if (reclen <= 0 || nbytes < reclen)
        return -1;
    long nrec = nbytes / reclen;
    if (nrec > 2147483647L)
        nrec = 2147483647L;
    int lo = 0, hi = static_cast<int>(nrec - 1);
    // An empty first record gives no step; the search then starts from the middle.
    int mid = first->nsamp > 0 ? nsamp / first->nsamp : (lo + hi) / 2;
    if (mid > hi)
        mid = hi;
    SDH h;
    while (lo != hi) {
        trace_find_last_parses++;
        // An unreadable record or one of another channel is taken to lie past the segment, so the
        // search goes on below it.
        if (parse_SDH(record_at(vol, mid, reclen), &h) != 0 || !same_names(h, *first)) {
            hi = mid - 1 > lo ? mid - 1 : lo;
            mid = (lo + hi) / 2;
            continue;
        }
        double k = samples_to_end(h, *first, samprate);
        if (k < nsamp) {
            lo = mid + 1 < hi ? mid + 1 : hi;
            int step = clamp_int((nsamp - k) / (h.nsamp > 0 ? h.nsamp : 1));
            // Compared with the distance left, as mid + step could overflow when clamp_int has
            // returned the largest int.
            mid = step > hi - mid ? hi : mid + step;
            // A shortfall of less than one record gives step 0, which would leave mid on the
            // record just ruled out, below lo.
            if (mid < lo)
                mid = lo;
        } else if (k > nsamp) {
            hi = mid - 1 > lo ? mid - 1 : lo;
            mid = (lo + hi) / 2;
        } else {
            lo = hi = mid;
        }
    }

    // The loop can end on a record it has not parsed, so the result is checked here; this parse is
    // not counted.
    const unsigned char *rec = record_at(vol, hi, reclen);
    if (parse_SDH(rec, &h) != 0) {
        elog_complain(0, "failed to parse seed record #%d for %s:%s:%s\n", hi, first->net,
                      first->sta, first->chan);
        long left = nbytes - static_cast<long>(hi) * reclen;
        hexdump(stderr, rec, left < 128 ? static_cast<int>(left) : 128);
    } else if (!same_names(h, *first)) {
        elog_complain(0, "found record #%d for %s:%s:%s while searching for last record for %s:%s:%s\n",
                      hi, h.net, h.sta, h.chan, first->net, first->sta, first->chan);
    } else {
        double k = samples_to_end(h, *first, samprate);
        if (k != nsamp)
            elog_complain(0, "at record #%d for %s:%s:%s, seed claims %d samples, but wfdisc says %d\n",
                          hi, first->net, first->sta, first->chan, clamp_int(k), nsamp);
    }
    return hi;
}

// Copies count samples starting at time tstart into out. find_last gives the number of records,
// first only seeds a guess at the starting record, and the header times then settle it; from there
// records are decoded in order. Returns 0 when all samples were delivered, 1 when the data ended
// or broke off early, and -1 on an error, when out may already hold some samples.
int trgetSEEDwf(const char *vol, long nbytes, double samprate, int nsamp, double time,
                double tstart, int first, int count, float *out)
{
    if (vol == nullptr || nbytes < kFixedHeader || out == nullptr) {
        elog_log(0, "Problems parsing SEED header or 1000 blockette.\n");
        return -1;
    }
    if (!(std::isfinite(samprate) && samprate > 0) || !std::isfinite(time) ||
        !std::isfinite(tstart)) {
        elog_log(0, "trgetSEEDwf: bad sample rate %g or time\n", samprate);
        return -1;
    }
    Reader rd;
    Steim *conf = rd.conf;
    if (rd.parse(vol, nbytes, 0) != 0) {
        elog_log(0, "Problems parsing SEED header or 1000 blockette.\n");
        return -1;
    }
    // Copied, since each later rd.parse overwrites conf->sdh.
    const SDH first_hdr = conf->sdh;
    const int reclen = conf->record_length;
    if (conf->level != 1 && conf->level != 2) {
        elog_log(0, "Can't decode miniseed encoding %d for %s_%s_%s: only Steim-1 and Steim-2\n",
                 conf->s1000.encoding, first_hdr.net, first_hdr.sta, first_hdr.chan);
        return -1;
    }

    double corr = 0;
    // Times agree when less than half a sample apart, which is 5 ms at 100 samples per second.
    // Otherwise the wfdisc time wins, and corr shifts header times onto its clock.
    if (std::fabs(first_hdr.time - time) * samprate >= 0.5) {
        Strtime wt(time), st(first_hdr.time);
        elog_complain(0, "wfdisc time %s doesn't agree with mseed time %s for %s_%s_%s\n", wt.s,
                      st.s, first_hdr.net, first_hdr.sta, first_hdr.chan);
        corr = time - first_hdr.time;
    }

    int nrec = find_last(&first_hdr, reclen, vol, nbytes, samprate, nsamp) + 1;
    if (nrec < 1)
        nrec = 1;
    // An average serves for a first guess: 5000 samples in 12 records give 416, so sample 2000 is
    // looked for in record 4.
    int per = nsamp / nrec;
    if (per < 1)
        per = 1;
    int i = first > 0 ? first / per : 0;
    if (i > nrec - 1)
        i = nrec - 1;

    SDH cur = first_hdr;
    auto header = [&](int r) {
        if (parse_SDH(record_at(vol, r, reclen), &cur) != 0) {
            elog_log(0, "Problem parsing SEED header");
            return false;
        }
        if (!same_names(cur, first_hdr)) {
            elog_log(0, "miniseed record #%d is for %s_%s_%s, not %s_%s_%s\n", r, cur.net, cur.sta,
                     cur.chan, first_hdr.net, first_hdr.sta, first_hdr.chan);
            return false;
        }
        return true;
    };
    if (i > 0 && !header(i))
        return -1;
    if (cur.time + corr > tstart) {
        // Stops at record 0 at the latest; a tstart more than half a sample before the segment is
        // then refused by the check on off.
        while (i > 0 && cur.time + corr > tstart)
            if (!header(--i))
                return -1;
    } else if (cur.time + corr + cur.nsamp / samprate < tstart) {
        while (i < nrec - 1 && cur.time + corr + cur.nsamp / samprate < tstart)
            if (!header(++i))
                return -1;
    }

    double off = std::floor((tstart - (cur.time + corr)) * samprate + 0.5);
    // In this form the test also rejects NaN, and it keeps the cast below within the int range.
    if (!(off >= 0 && off <= nsamp - 1.0)) {
        Strtime ws(tstart);
        elog_log(0,
                 "interpolation to find time %s for %s_%s_%s in a miniseed volume fails,\n\tfinding "
                 "sample #%d out of %d total samples\n",
                 ws.s, first_hdr.net, first_hdr.sta, first_hdr.chan, clamp_int(off), nsamp);
        return -1;
    }
    int offset = static_cast<int>(off);

    int j = 0;
    double expected = 0;
    bool have_expected = false;
    while (j < count && i < nrec) {
        long at = static_cast<long>(i) * reclen;
        // Every record is checked on its own: encodings may change from record to record.
        if (rd.parse(vol, nbytes, at) != 0 || conf->record_length != reclen) {
            elog_log(0, "Problems parsing SEED header or 1000 blockette.\n");
            return -1;
        }
        const SDH &h = conf->sdh;
        if (!same_names(h, first_hdr)) {
            elog_log(0, "miniseed record #%d is for %s_%s_%s, not %s_%s_%s\n", i, h.net, h.sta,
                     h.chan, first_hdr.net, first_hdr.sta, first_hdr.chan);
            break;
        }
        // Samples after a gap or an overlap would be given the wrong times.
        if (have_expected && std::fabs(h.time - expected) * samprate >= 0.5) {
            Strtime es(expected + corr), fs(h.time + corr);
            elog_log(0, "miniseed volume for %s_%s_%s is not continuous at record #%d: %s expected, %s found\n",
                     h.net, h.sta, h.chan, i, es.s, fs.s);
            break;
        }
        // These will point into conf->data, which the next usteim call reuses, so they are copied
        // out before the loop goes on.
        int *samples = nullptr;
        int n = 0;
        if (usteim(conf, &samples, &n) != 0)
            return -1;
        // Zero when tstart falls exactly at this record's end: nothing is copied, and the next
        // record is read from its first sample.
        int take = n - offset;
        if (take > count - j)
            take = count - j;
        for (int m = 0; m < take; ++m)
            out[j + m] = static_cast<float>(samples[offset + m]);
        if (take > 0)
            j += take;
        expected = h.time + n / samprate;
        have_expected = true;
        offset = 0;
        ++i;
    }
    return j == count ? 0 : 1;
}

} // extern "C"
