// Station-channel views: making and freeing them, the schema dispatch, sifting by key, the
// attribute getters, shared responses and the in-memory arrivals.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "elog.h"
#include "scv.h"
#include "scv_internal.hpp"

using namespace vorn::events;

namespace {

// Responses shared by segments, with the number of segments holding each; the last one to let
// go frees it. The response file paths are shared copies in the library's reference list.
std::unordered_map<Response *, int> &responses()
{
    // The map is never deleted, so it still exists while static objects are destroyed at process
    // exit.
    static auto *m = new std::unordered_map<Response *, int>;
    return *m;
}

RefList *library_refs()
{
    // Made on first use. If rl_create fails, the next call tries again, and rl_alloc and rl_free
    // both accept the null list in the meantime.
    static RefList *refs = nullptr;
    if (refs == nullptr)
        refs = rl_create();
    return refs;
}

void drop_response(Response *r)
{
    if (r == nullptr)
        return;
    auto &m = responses();
    auto it = m.find(r);
    // A response that no segment was counted for is not this function's to free.
    if (it == m.end())
        return;
    // With two segments holding r, the first call leaves 1 and the second reaches 0. The entry is
    // erased before the response is freed, so the map never holds a dead pointer.
    if (--it->second <= 0) {
        m.erase(it);
        free_response(r);
    }
}

// The open database behind a create call: null after the call's message.
DblHandle *open_first(const char *who, const char *schema_word, int ndbs, char **dbnames)
{
    auto *h = static_cast<DblHandle *>(std::malloc(sizeof(DblHandle)));
    if (h == nullptr) {
        std::fprintf(stderr, "%s: %s_create() error.\n", who, schema_word);
        return nullptr;
    }
    // Only the first database name is opened; ndbs merely has to be at least 1. The checks run
    // left to right, so dbnames is not read when ndbs is below 1.
    if (ndbs < 1 || dbnames == nullptr || dbnames[0] == nullptr || dbopen(dbnames[0], "r+", h) != 0) {
        std::fprintf(stderr, "%s: DBL_read() error.\n", who);
        std::free(h);
        return nullptr;
    }
    // It lives for the process, as the views made from it may.
    handle_of(Kind::Dbl, h);
    return h;
}

// Reads scv without a check, so the caller must have ruled out null.
bool valid_arrival(const SCV *scv, int i) { return i >= 0 && i < scv->narrs; }

} // namespace

namespace vorn::events {

bool is_css28(const DblHandle *dbl)
{
    char *name = nullptr;
    // A null handle or a failed query counts as not css2.8, which sends the dispatching functions
    // below to their css3.0 side.
    if (dbl == nullptr || dbquery(*dbl, dbSCHEMA_NAME, &name) < 0 || name == nullptr)
        return false;
    return std::strcmp(name, "css2.8") == 0;
}

// Makes an empty view with room for one segment and one arrival pointer. The counts stay at the
// zero calloc gave; new_segment and new_arrival raise them. The caller owns the view and ends it
// with SCV_free, but dbl is only borrowed.
SCV *new_scv(DblHandle *dbl, const char *table, std::string_view sta, std::string_view chan, bool css30)
{
    auto *scv = static_cast<SCV *>(std::calloc(1, sizeof(SCV)));
    if (scv == nullptr)
        return nullptr;
    scv->segs = static_cast<SEG *>(std::calloc(1, sizeof(SEG)));
    scv->arrs = static_cast<ARR **>(std::calloc(1, sizeof(ARR *)));
    if (scv->segs == nullptr || scv->arrs == nullptr) {
        // free accepts null, so one cleanup serves whichever of the two allocations failed.
        std::free(scv->segs);
        std::free(scv->arrs);
        std::free(scv);
        return nullptr;
    }
    scv->tag = SCV_TAG;
    scv->dbl = dbl;
    put_text(scv->sta, sta);
    put_text(scv->chan, chan);
    put_text(scv->chan2, chan);
    scv->tstart = -9999999999.999;
    scv->tend = 9999999999.999;
    // A view whose position is never filled in keeps these values: -999.0 under css3.0, 0.0
    // otherwise.
    const double unknown = css30 ? -999.0 : 0.0;
    scv->lat = scv->lon = scv->elev = unknown;
    scv->segcap = 1;
    scv->arrcap = 1;
    scv->wfdisc = DBL_get_rel(dbl, table);
    return scv;
}

// Appends a segment and returns its place in the array. The pointer holds only until the next
// call, which may move the array, or until sort_segments reorders it.
SEG *new_segment(SCV *scv)
{
    if (scv->nsegs >= scv->segcap) {
        // Capacity doubles, so the third segment takes it from 2 to 4. A failed realloc leaves the
        // old array and segcap as they were, and the view stays usable.
        const int cap = scv->segcap > 0 ? scv->segcap * 2 : 1;
        auto *p = static_cast<SEG *>(std::realloc(scv->segs, sizeof(SEG) * static_cast<size_t>(cap)));
        if (p == nullptr)
            return nullptr;
        scv->segs = p;
        scv->segcap = cap;
    }
    SEG *seg = &scv->segs[scv->nsegs++];
    // Memory from realloc is not cleared. Without this, seg_release would free garbage data, raw
    // and respfile pointers.
    std::memset(seg, 0, sizeof *seg);
    // These fields start at something other than zero, so they have to be set after the memset.
    seg->hang = 360.0;
    seg->vang = 360.0;
    seg->inid = -1;
    seg->chanid = -1;
    return seg;
}

// Looks only at the first letters of datatype and segtype, so both must be filled in before the
// call. A datatype of s4 gives cts, and a segtype of V gives nm/sec; an empty or other segtype
// gives nm.
void set_units(SEG *seg)
{
    put_text(seg->rawunits, seg->datatype[0] == 's' ? "cts" : "unk");
    const char *units = seg->segtype[0] == 'A' ? "nm/s^2" : seg->segtype[0] == 'V' ? "nm/sec" : "nm";
    put_text(seg->units, units);
}

void sort_segments(SCV *scv)
{
    // Segments with equal start times keep the order they were added in. The structures themselves
    // move, so a SEG pointer taken earlier may now show another segment.
    std::stable_sort(scv->segs, scv->segs + scv->nsegs, [](const SEG &a, const SEG &b) { return a.time < b.time; });
}

void sort_arrivals(SCV *scv)
{
    // Only the pointers move: an ARR pointer stays good across the sort, but an arrival's index
    // may change.
    std::stable_sort(scv->arrs, scv->arrs + scv->narrs, [](const ARR *a, const ARR *b) { return a->time < b->time; });
}

// Appends a zeroed arrival without sorting; the caller sets its time and then calls sort_arrivals.
// Each arrival is its own allocation, so growing the array does not move it.
ARR *new_arrival(SCV *scv)
{
    if (scv->narrs >= scv->arrcap) {
        const int cap = scv->arrcap > 0 ? scv->arrcap * 2 : 1;
        auto *p = static_cast<ARR **>(std::realloc(scv->arrs, sizeof(ARR *) * static_cast<size_t>(cap)));
        if (p == nullptr)
            return nullptr; // the capacity stays what the array has
        scv->arrs = p;
        scv->arrcap = cap;
    }
    auto *arr = static_cast<ARR *>(std::calloc(1, sizeof(ARR)));
    if (arr == nullptr)
        return nullptr;
    // Zero could be a real row number, so an arrival not yet tied to a row starts at -1.
    // fill_new_row sets the row.
    arr->arrow = -1;
    // The link back to the view lets ARR_put and fill_new_row find the database from the arrival
    // alone.
    arr->scv = scv;
    scv->arrs[scv->narrs++] = arr;
    return arr;
}

// Adds an arrival in memory only and returns its index after sorting, or -1. With arrivals at 10
// and 30, adding 20 returns 1, and the one at 30 moves from index 1 to 2, so indexes kept from
// before may be stale.
int scv_add_arrival(SCV *scv, double time)
{
    // Growing here first gives a failed realloc its own message; new_arrival then finds room and
    // can fail only on the arrival itself.
    if (scv->narrs >= scv->arrcap) {
        const int cap = scv->arrcap > 0 ? scv->arrcap * 2 : 1;
        auto *p = static_cast<ARR **>(std::realloc(scv->arrs, sizeof(ARR *) * static_cast<size_t>(cap)));
        if (p == nullptr) {
            std::fprintf(stderr, "scv_add_arrival: realloc error.\n");
            return -1;
        }
        scv->arrs = p;
        scv->arrcap = cap;
    }
    ARR *arr = new_arrival(scv);
    if (arr == nullptr) {
        std::fprintf(stderr, "scv_add_arrival: malloc error.\n");
        return -1;
    }
    arr->time = time;
    arr->deltim = 0.0;
    put_text(arr->iphase, "-");
    sort_arrivals(scv);
    // The search is by pointer because several arrivals may share a time. The new one lands after
    // those already there.
    for (int i = 0; i < scv->narrs; ++i)
        if (scv->arrs[i] == arr)
            return i;
    return -1;
}

// Replaces both the response and its path. The old ones are let go, the new response is counted
// for this segment, and the path is kept as a shared copy. Passing null for both just releases
// what the segment holds, as seg_release does.
void seg_set_response(SEG *seg, Response *response, const char *path)
{
    drop_response(seg->response);
    rl_free(library_refs(), seg->respfile);
    seg->response = nullptr;
    seg->respfile = nullptr;
    if (response != nullptr) {
        ++responses()[response];
        seg->response = response;
    }
    // The length includes the terminator, 6 bytes for a path of 5 characters, so the copy can be
    // read as a string. If the copy fails, respfile stays null while the response remains
    // attached.
    if (path != nullptr)
        seg->respfile = static_cast<char *>(rl_alloc(library_refs(), path, static_cast<int>(std::strlen(path) + 1)));
}

// Frees a response that no segment took. Call it once attaching is over, since a response not yet
// attached has no count and would be freed.
void response_unused(Response *response)
{
    if (response != nullptr && responses().count(response) == 0)
        free_response(response);
}

// Frees what the segment holds but not the segment, which lives inside the view's array. The
// pointers are cleared, so a second call does nothing more.
void seg_release(SEG *seg)
{
    std::free(seg->data);
    std::free(seg->raw);
    seg->data = nullptr;
    seg->raw = nullptr;
    seg_set_response(seg, nullptr, nullptr);
}

void keep_with_data(SCV **scvs, int *n)
{
    // Views are packed in place, in their order. With data in views 0 and 2 of four, the array
    // becomes those two and *n becomes 2. kept never passes i, so no unread entry is overwritten.
    int kept = 0;
    for (int i = 0; i < *n; ++i) {
        SCV *scv = scvs[i];
        bool data = false;
        // One segment with a datastate above 0 is enough to keep the view.
        for (int k = 0; k < scv->nsegs && !data; ++k)
            data = scv->segs[k].datastate > 0;
        if (data)
            scvs[kept++] = scv;
        else
            SCV_free(scv);
    }
    *n = kept;
}

namespace {

std::string stachan(std::string_view sta, std::string_view chan)
{
    std::string k(sta);
    // The zero byte keeps the parts apart: without it, AB with C and A with BC would give the same
    // key.
    k.push_back('\0');
    k.append(chan);
    return k;
}

} // namespace

ViewSet::~ViewSet()
{
    // Only views not handed over by release are still listed here.
    for (SCV *scv : views)
        SCV_free(scv);
}

SCV *ViewSet::find(std::string_view sta, std::string_view chan) const
{
    auto it = by_stachan.find(stachan(sta, chan));
    return it != by_stachan.end() ? it->second : nullptr;
}

// Makes a view that the set owns and lists it by station and by station and channel.
SCV *ViewSet::make(std::string_view sta, std::string_view chan)
{
    SCV *scv = new_scv(dbl, table, sta, chan, css30);
    if (scv == nullptr)
        return nullptr;
    views.push_back(scv);
    // emplace does not overwrite: if a pair is made twice, find keeps returning the first view,
    // while views and by_sta hold both.
    by_stachan.emplace(stachan(sta, chan), scv);
    by_sta[std::string(sta)].push_back(scv);
    return scv;
}

// Hands the views and a new array to the caller, who can end them with SCV_free_all. On failure *n
// is untouched and the set still owns its views.
SCV **ViewSet::release(int *n)
{
    // An empty set still gets a one-element array, so null means only that the allocation failed.
    auto **out = static_cast<SCV **>(std::malloc(sizeof(SCV *) * (views.empty() ? 1 : views.size())));
    if (out == nullptr)
        return nullptr;
    for (size_t i = 0; i < views.size(); ++i)
        out[i] = views[i];
    *n = static_cast<int>(views.size());
    // This must follow the copying and come before the set ends, or the destructor would free
    // views the caller now owns.
    views.clear();
    return out;
}

namespace {

// Reads code and value pairs up to the terminating 0; false at the first unknown code.
bool collect_puts(va_list &ap, std::vector<PutItem> &items)
{
    for (;;) {
        PutItem item;
        // The code decides the type of the argument after it. Past an unknown code that type is
        // not known, so reading cannot go on.
        item.code = va_arg(ap, int);
        switch (item.code) {
        case 0: return true;
        case SCV_ARR_TIME:
        case SCV_ARR_AMP:
        case SCV_ARR_DELTIM:
        case SCV_ARR_PER: item.value = va_arg(ap, double); break;
        case SCV_ARR_IPHASE:
        case SCV_ARR_AUTH:
        case SCV_ARR_REMARK:
        case SCV_ARR_FM: item.text = va_arg(ap, const char *); break;
        default: return false;
        }
        items.push_back(item);
    }
}

} // namespace

void fill_new_row(ARR *arr, int row, ArrivalWriter writer)
{
    SCV *scv = arr->scv;
    // The arrival relation is looked up once per view and kept; SCV_free frees it.
    if (scv->arrtable == nullptr)
        scv->arrtable = DBL_get_rel(scv->dbl, "arrival");
    // The row is set before anything is written, because write_arrival_row and the writer are
    // given the arrival and no separate row number.
    arr->arrow = row;
    write_arrival_row(arr, "sta", scv->sta, "chan", scv->chan);
    PutItem item;
    item.code = SCV_ARR_TIME;
    item.value = arr->time;
    writer(arr, item);
}

// Gives null for a bad index and leaves the message to put_list.
ARR *arrival_or_null(SCV *scv, int iarr)
{
    return scv != nullptr && iarr >= 0 && iarr < scv->narrs ? scv->arrs[iarr] : nullptr;
}

int put_list(ARR *arr, int iarr, va_list &ap, ArrivalWriter writer, const char *unknown, bool logged)
{
    std::vector<PutItem> items;
    // The whole list is read before anything is written, so an unknown code in the third pair also
    // keeps the first two from being written.
    if (!collect_puts(ap, items)) {
        if (logged)
            elog_complain(0, "%s", unknown);
        else
            std::fputs(unknown, stderr);
        return -1;
    }
    // Tested after the codes, so a call with both a bad code and a bad index reports the code.
    if (arr == nullptr) {
        std::fprintf(stderr, "SCV_get_arrival: arr is not a valid index: %i\n", iarr);
        return -1;
    }
    // An empty list writes nothing and counts as success.
    int result = 1;
    for (const PutItem &item : items)
        result = writer(arr, item);
    return result;
}

} // namespace vorn::events

extern "C" {

SCV **SCV_create(const char *schema, int ndbs, char **dbnames, const char *key, const char *tstart, const char *tend,
                 const void *keep, int *n)
{
    *n = 0;
    // A null schema becomes an empty string, which the test below refuses with the usual message.
    const std::string s = schema != nullptr ? schema : "";
    if (s != "css2.8" && s != "css3.0") {
        std::fprintf(stderr, "SCV_create: Unrecognized Schema '%s'.\n", s.c_str());
        return nullptr;
    }
    const bool css30 = s == "css3.0";
    DblHandle *dbl = open_first("SCV_create", css30 ? "CSS30" : "CSS28", ndbs, dbnames);
    if (dbl == nullptr)
        return nullptr;
    SCV **scvs = css30 ? SCV30_create(dbl, key, tstart, tend, n) : SCV28_create(dbl, key, tstart, tend, n);
    // keep is only a flag: it is never read through, and any non-null pointer drops the views
    // without data.
    if (scvs != nullptr && keep != nullptr)
        keep_with_data(scvs, n);
    return scvs;
}

// Only css2.8 yields views here; a css3.0 call ends with null and *n at 0.
SCV **SCV_create_from_wftar(const char *schema, int ndbs, char **dbnames, const char *key, const char *tstart,
                            const char *tend, const char *tarname, int first, int last, int *n)
{
    *n = 0;
    const std::string s = schema != nullptr ? schema : "";
    if (s != "css2.8" && s != "css3.0") {
        std::fprintf(stderr, "SCV_create_from_wftar: Unrecognized Schema '%s'.\n", s.c_str());
        return nullptr;
    }
    const bool css30 = s == "css3.0";
    DblHandle *dbl = open_first("SCV_create_from_wftar", css30 ? "CSS30" : "CSS28", ndbs, dbnames);
    if (dbl == nullptr || css30)
        return nullptr;
    return SCV28_create_from_wftar(dbl, key, tstart, tend, tarname, first, last, n);
}

// Picks the views whose station and channel match key. The result holds the same pointers as scvs,
// not copies, so free the array alone while the originals are in use. No match gives null with *n
// at 0.
SCV **SCV_sift_stachan(int nscvs, SCV **scvs, const char *key, int *n)
{
    *n = 0;
    if (scvs == nullptr) {
        std::fprintf(stderr, "SCV_sift_stachan(): NULL scv passed\n");
        return nullptr;
    }
    if (nscvs < 1) {
        std::fprintf(stderr, "SCV_sift_stachan(): (nscvs < 1)\n");
        return nullptr;
    }
    if (key == nullptr)
        return nullptr;
    SCV **out = nullptr;
    int count = 0;
    for (int i = 0; i < nscvs; ++i) {
        const int m = match_stachans(key, scvs[i]->sta, scvs[i]->chan);
        // An error on any view discards the matches so far; *n is still 0 from the top.
        if (m < 0) {
            std::fprintf(stderr, "SCV_sift_stachan: error return from match_stachans.\n");
            std::free(out);
            return nullptr;
        }
        if (m == 0)
            continue;
        if (!append(out, count, scvs[i])) {
            std::fprintf(stderr,
                         count == 0 ? "SCV_sift_stachan: malloc error.\n" : "SCV_sift_stachan: realloc error.\n");
            std::free(out);
            return nullptr;
        }
    }
    *n = count;
    return out;
}

void SCV_free(SCV *scv)
{
    if (scv == nullptr)
        return;
    // Released first, while the pointer still names a live view.
    handle_release(Kind::ChannelView, scv);
    // Segments are released before their array, since that is where the pointers to data,
    // responses and paths are. The database handle is left open, as other views may share it.
    for (int i = 0; i < scv->nsegs; ++i)
        seg_release(&scv->segs[i]);
    std::free(scv->segs);
    for (int i = 0; i < scv->narrs; ++i)
        std::free(scv->arrs[i]);
    std::free(scv->arrs);
    std::free(scv->wfdisc);
    std::free(scv->arrtable);
    std::free(scv);
}

void SCV_free_all(SCV **scvs, int n)
{
    if (scvs == nullptr)
        return;
    for (int i = 0; i < n; ++i)
        SCV_free(scvs[i]);
    std::free(scvs);
}

// Takes pairs of a code and a pointer for the result, ended by 0, as in SCV_get(scv, SCV_STA,
// &sta, SCV_NSEGS, &n, 0). Strings come back as pointers into the view and last only as long as it
// does.
SCV *SCV_get(SCV *scv, ...)
{
    if (scv == nullptr) {
        std::fprintf(stderr, "SCV_get: NULL scv passed.\n");
        return nullptr;
    }
    va_list ap;
    va_start(ap, scv);
    for (int code; (code = va_arg(ap, int)) != 0;) {
        switch (code) {
        case SCV_STA: *va_arg(ap, char **) = scv->sta; break;
        case SCV_CHAN: *va_arg(ap, char **) = scv->chan; break;
        case SCV_CHAN2: *va_arg(ap, char **) = scv->chan2; break;
        case SCV_TSTART: *va_arg(ap, double *) = scv->tstart; break;
        case SCV_TEND: *va_arg(ap, double *) = scv->tend; break;
        case SCV_LAT: *va_arg(ap, float *) = to_float(scv->lat); break;
        case SCV_LON: *va_arg(ap, float *) = to_float(scv->lon); break;
        case SCV_ELEV: *va_arg(ap, float *) = to_float(scv->elev); break;
        case SCV_DEAST: *va_arg(ap, float *) = to_float(scv->deast); break;
        case SCV_DNORTH: *va_arg(ap, float *) = to_float(scv->dnorth); break;
        case SCV_NSEGS: *va_arg(ap, int *) = scv->nsegs; break;
        case SCV_NARRS: *va_arg(ap, int *) = scv->narrs; break;
        case SCV_DB: *va_arg(ap, DblHandle **) = scv->dbl; break;
        // The pairs before the unknown code have already been stored when null is returned.
        default:
            std::fprintf(stderr, "SCV_get: Unknown attribute.\n");
            va_end(ap);
            return nullptr;
        }
    }
    va_end(ap);
    return scv;
}

// Returns the address of the field inside the view, so the value is as stored, without the
// to_float step of SCV_get, and writing through the pointer changes the view.
void *SCV_return(SCV *scv, int code)
{
    if (scv == nullptr) {
        std::fprintf(stderr, "SCV_return(): NULL scv passed\n");
        return nullptr;
    }
    switch (code) {
    case SCV_STA: return scv->sta;
    case SCV_CHAN: return scv->chan;
    case SCV_CHAN2: return scv->chan2;
    case SCV_TSTART: return &scv->tstart;
    case SCV_TEND: return &scv->tend;
    case SCV_LAT: return &scv->lat;
    case SCV_LON: return &scv->lon;
    case SCV_ELEV: return &scv->elev;
    case SCV_DEAST: return &scv->deast;
    case SCV_DNORTH: return &scv->dnorth;
    case SCV_NSEGS: return &scv->nsegs;
    case SCV_NARRS: return &scv->narrs;
    default: std::fprintf(stderr, "SCV_return(): unknown attribute requested\n"); return nullptr;
    }
}

SEG *SCV_get_segment(SCV *scv, int iseg, ...)
{
    if (scv == nullptr) {
        std::fprintf(stderr, "SCV_get_segment: NULL scv passed.\n");
        return nullptr;
    }
    if (iseg < 0 || iseg >= scv->nsegs) {
        std::fprintf(stderr, "SCV_get_segment: NULL seg is out of range: %i\n", iseg);
        return nullptr;
    }
    // The segment and its data, response and strings still belong to the view; the caller must not
    // free them.
    SEG *seg = &scv->segs[iseg];
    va_list ap;
    va_start(ap, iseg);
    for (int code; (code = va_arg(ap, int)) != 0;) {
        switch (code) {
        case SCV_SEG_STATE: *va_arg(ap, int *) = seg->datastate; break;
        case SCV_SEG_RESERVED: *va_arg(ap, int *) = seg->reserved; break;
        case SCV_SEG_TIME: *va_arg(ap, double *) = seg->time; break;
        case SCV_SEG_ENDTIME: *va_arg(ap, double *) = seg->endtime; break;
        case SCV_SEG_NSAMP: *va_arg(ap, int *) = seg->nsamp; break;
        case SCV_SEG_RESPONSE: *va_arg(ap, Response **) = seg->response; break;
        case SCV_SEG_DT: *va_arg(ap, double *) = seg->dt; break;
        case SCV_SEG_DATA: *va_arg(ap, float **) = seg->data; break;
        case SCV_SEG_HANG: *va_arg(ap, float *) = to_float(seg->hang); break;
        case SCV_SEG_VANG: *va_arg(ap, float *) = to_float(seg->vang); break;
        case SCV_SEG_EDEPTH: *va_arg(ap, float *) = to_float(seg->edepth); break;
        case SCV_SEG_CALIB: *va_arg(ap, float *) = seg->calib; break;
        case SCV_SEG_CALPER: *va_arg(ap, float *) = seg->calper; break;
        case SCV_SEG_RESPFILE: *va_arg(ap, char **) = seg->respfile; break;
        case SCV_SEG_UNITS: *va_arg(ap, char **) = seg->units; break;
        case SCV_SEG_RAWUNITS: *va_arg(ap, char **) = seg->rawunits; break;
        case SCV_SEG_SEGTYPE: *va_arg(ap, char **) = seg->segtype; break;
        default:
            std::fprintf(stderr, "SCV_get_segment: Unknown attribute.\n");
            va_end(ap);
            return nullptr;
        }
    }
    va_end(ap);
    return seg;
}

void *SEG_return(SEG *seg, int code)
{
    if (seg == nullptr) {
        std::fprintf(stderr, "SEG_get: NULL seg passed.\n");
        return nullptr;
    }
    switch (code) {
    case SCV_SEG_STATE: return &seg->datastate;
    case SCV_SEG_RESERVED: return &seg->reserved;
    case SCV_SEG_TIME: return &seg->time;
    case SCV_SEG_ENDTIME: return &seg->endtime;
    case SCV_SEG_NSAMP: return &seg->nsamp;
    // The response and the data are returned as the pointers they are, not as addresses of fields,
    // so null may also mean that the segment has none.
    case SCV_SEG_RESPONSE: return seg->response;
    case SCV_SEG_DT: return &seg->dt;
    case SCV_SEG_DATA: return seg->data;
    case SCV_SEG_HANG: return &seg->hang;
    case SCV_SEG_VANG: return &seg->vang;
    case SCV_SEG_EDEPTH: return &seg->edepth;
    case SCV_SEG_CALIB: return &seg->calib;
    case SCV_SEG_CALPER: return &seg->calper;
    default: std::fprintf(stderr, "SEG_get: Unknown attribute.\n"); return nullptr;
    }
}

} // extern "C"

namespace {

// The arrival codes shared by SCV_get_arrival and ARR_get; false for another code.
bool arrival_attribute(ARR *arr, int code, va_list &ap)
{
    // The list is taken by reference, so the caller goes on reading after the pointer used here.
    // For an unknown code nothing is taken from it.
    switch (code) {
    case SCV_ARR_TIME: *va_arg(ap, double *) = arr->time; return true;
    case SCV_ARR_IPHASE: *va_arg(ap, char **) = arr->iphase; return true;
    case SCV_ARR_FM: *va_arg(ap, char **) = arr->fm; return true;
    case SCV_ARR_AMP: *va_arg(ap, double *) = arr->amp; return true;
    case SCV_ARR_DELTIM: *va_arg(ap, double *) = arr->deltim; return true;
    case SCV_ARR_ROW: *va_arg(ap, int *) = arr->arrow; return true;
    case SCV_ARR_PER: *va_arg(ap, double *) = arr->per; return true;
    default: return false;
    }
}

} // namespace

extern "C" {

ARR *SCV_get_arrival(SCV *scv, int iarr, ...)
{
    if (scv == nullptr) {
        std::fprintf(stderr, "SCV_get_arrival: NULL scv passed.\n");
        return nullptr;
    }
    if (!valid_arrival(scv, iarr)) {
        std::fprintf(stderr, "SCV_get_arrival: arr is not a valid index: %i\n", iarr);
        return nullptr;
    }
    ARR *arr = scv->arrs[iarr];
    va_list ap;
    va_start(ap, iarr);
    for (int code; (code = va_arg(ap, int)) != 0;) {
        // Handled here because it needs the view's segments. The result is -1 when no segment
        // covers the arrival time.
        if (code == SCV_ARR_SEG) {
            *va_arg(ap, int *) = SCV_get_seg_from_time(scv, arr->time);
        } else if (!arrival_attribute(arr, code, ap)) {
            std::fprintf(stderr, "SCV_get_arrival: Unknown attribute.\n");
            va_end(ap);
            return nullptr;
        }
    }
    va_end(ap);
    return arr;
}

ARR *ARR_get(ARR *arr, ...)
{
    if (arr == nullptr) {
        std::fprintf(stderr, "ARR_get: NULL arr passed.\n");
        return nullptr;
    }
    va_list ap;
    va_start(ap, arr);
    for (int code; (code = va_arg(ap, int)) != 0;) {
        // The segment code is not one of the shared ones, so it counts as unknown here.
        if (!arrival_attribute(arr, code, ap)) {
            std::fprintf(stderr, "ARR_get: Unknown attribute.\n");
            va_end(ap);
            return nullptr;
        }
    }
    va_end(ap);
    return arr;
}

int SCV_get_seg_from_time(SCV *scv, double t)
{
    if (scv == nullptr)
        return -1;
    // The end time is outside the segment: with segments from 0 to 10 and 10 to 20, a t of 10
    // gives index 1. A time in a gap gives -1, and where segments overlap the first in the array
    // wins.
    for (int i = 0; i < scv->nsegs; ++i)
        if (scv->segs[i].time <= t && t < scv->segs[i].endtime)
            return i;
    return -1;
}

int SCV_read_wfs(SCV *scv)
{
    if (scv == nullptr)
        return 0;
    return is_css28(scv->dbl) ? SCV28_read_wfs(scv) : SCV30_read_wfs(scv, 0, 1);
}

int SCV_read_rawwfs(SCV *scv)
{
    if (scv == nullptr)
        return 0;
    // css2.8 uses the same reader as SCV_read_wfs; only the css3.0 reader gets its last two
    // arguments swapped.
    return is_css28(scv->dbl) ? SCV28_read_wfs(scv) : SCV30_read_wfs(scv, 1, 0);
}

Trace *SCV_get_trace(SCV *scv, double tstart, double tend)
{
    if (scv == nullptr) {
        std::fprintf(stderr, "SCV_get_trace: NULL scv passed.\n");
        return nullptr;
    }
    return is_css28(scv->dbl) ? SCV28_get_trace(scv, tstart, tend) : SCV30_get_trace(scv, tstart, tend, 0, 1);
}

Trace *SCV_get_rawtrace(SCV *scv, double tstart, double tend)
{
    if (scv == nullptr) {
        std::fprintf(stderr, "SCV_get_trace: NULL scv passed.\n");
        return nullptr;
    }
    // As with the readers, css2.8 gives the same trace as SCV_get_trace, and the difference lies
    // in the last two css3.0 arguments.
    return is_css28(scv->dbl) ? SCV28_get_trace(scv, tstart, tend) : SCV30_get_trace(scv, tstart, tend, 1, 0);
}

Trace *SCV_get_rawtrace_nodata(SCV *scv, double tstart, double tend)
{
    if (scv == nullptr) {
        std::fprintf(stderr, "SCV_get_rawtrace_nodata: NULL scv passed.\n");
        return nullptr;
    }
    return SCV30_get_trace_nodata(scv, tstart, tend, 1, 0);
}

int SCV_add_arrival(SCV *scv, double time)
{
    if (scv == nullptr)
        return -1;
    return is_css28(scv->dbl) ? SCV28_add_arrival(scv, time) : SCV30_add_arrival(scv, time);
}

int SCV_put_arrival(SCV *scv, int iarr, ...)
{
    if (scv == nullptr)
        return 0;
    va_list ap;
    va_start(ap, iarr);
    // The schema picks the writer, and put_list applies it to each pair. A bad index arrives there
    // as null.
    const int result = put_list(arrival_or_null(scv, iarr), iarr, ap, is_css28(scv->dbl) ? arr28_put : arr30_put,
                                "SCV_put_arrival: Unknown attribute.\n", false);
    va_end(ap);
    if (result == 0)
        std::fprintf(stderr, "SCV_put_arrival: Unknown error discovered...\n");
    // Callers see 0 for failure. The -1 of put_list, which has already printed its message, is
    // folded into it.
    return result < 0 ? 0 : result;
}

int ARR_put(ARR *arr, ...)
{
    if (arr == nullptr || arr->scv == nullptr)
        return 0;
    va_list ap;
    va_start(ap, arr);
    // The arrival is known to be non-null, so the index, used only in the message for a null one,
    // can be 0.
    const int result = put_list(arr, 0, ap, is_css28(arr->scv->dbl) ? arr28_put : arr30_put,
                                "SCV_put_arrival: Unknown attribute.\n", false);
    va_end(ap);
    return result < 0 ? 0 : result;
}

} // extern "C"
