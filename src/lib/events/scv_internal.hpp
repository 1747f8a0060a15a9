// Internals shared by the station-channel view sources.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "events_internal.hpp"
#include "scv.h"

namespace vorn::events {

// Records a block made outside the tracker, so that my_free can release it (tracking on).
void track_block(const char *label, void *block, size_t size);

// Width in bytes of one raw sample: the datatype's last digit, 0 when it has none.
int raw_width(const char *datatype);
// The double truncated toward zero and clamped to the int range (NaN gives 0).
int trunc_int(double v);

// ---- views ----

bool is_css28(const DblHandle *dbl);
// A new view (tag, texts, times and coordinates initialised; css3.0 positions -999.0), or null.
SCV *new_scv(DblHandle *dbl, const char *table, std::string_view sta, std::string_view chan, bool css30);
// A new zeroed segment at the end of the view's list (capacity doubling), or null.
SEG *new_segment(SCV *scv);
// Fills the unit texts of a segment from its datatype and segtype.
void set_units(SEG *seg);
void sort_segments(SCV *scv);
void sort_arrivals(SCV *scv);
// Appends a new arrival record (capacity doubling): null when memory runs out.
ARR *new_arrival(SCV *scv);
// The in-memory arrival at time: its index in the time-sorted list, or -1 after a message.
int scv_add_arrival(SCV *scv, double time);
// Gives the segment its own reference of the response and of a shared copy of its path.
void seg_set_response(SEG *seg, Response *response, const char *path);
// Frees the segment's sample blocks and drops its response references.
void seg_release(SEG *seg);
// Drops a response that no segment took (one that was read and then never assigned).
void response_unused(Response *response);
// The views of one reader's build, in creation order, by station and channel and by station;
// those not handed out are freed with the set.
struct ViewSet {
    DblHandle *dbl = nullptr;
    const char *table = "wfdisc"; // the table the segments come from
    bool css30 = true;
    std::vector<SCV *> views;
    std::unordered_map<std::string, SCV *> by_stachan;
    std::unordered_map<std::string, std::vector<SCV *>> by_sta;

    ViewSet(DblHandle *d, const char *t, bool c) : dbl(d), table(t), css30(c) {}
    ViewSet(const ViewSet &) = delete;
    ViewSet &operator=(const ViewSet &) = delete;
    ~ViewSet();
    SCV *find(std::string_view sta, std::string_view chan) const;
    SCV *make(std::string_view sta, std::string_view chan); // null when memory runs out
    SCV **release(int *n);                                  // a new array, or null
};

// Views with no segment of positive data state are freed; the array is compacted.
void keep_with_data(SCV **scvs, int *n);

// ---- arrival writers ----

struct PutItem {
    int code = 0;
    double value = 0;
    const char *text = nullptr;
};
// One item written into the arrival and its row: 1, or 0 (unknown code or a failed write).
int arr30_put(ARR *arr, const PutItem &item);
int arr28_put(ARR *arr, const PutItem &item);
using ArrivalWriter = int (*)(ARR *arr, const PutItem &item);
// Gives a new arrival its new row: the view's station and channel and the arrival's time (so
// that row and memory agree from the start), written with writer.
void fill_new_row(ARR *arr, int row, ArrivalWriter writer);
// The view's arrival iarr, or null when there is none.
ARR *arrival_or_null(SCV *scv, int iarr);
// Reads the code and value list up to its 0 and writes each item with writer: the last result.
// -1 after a message: the unknown text (through the error log when logged) for an unknown
// code, the index message for a null arr (iarr outside the view's arrivals).
int put_list(ARR *arr, int iarr, va_list &ap, ArrivalWriter writer, const char *unknown, bool logged);

// Writes fields of the arrival's row (an arrival without a row lives in memory only): true
// when every one converted.
template <class... A>
bool write_arrival_row(const ARR *arr, A... fields)
{
    if (arr->arrow < 0)
        return true;
    return DBL_put_attrs(arr->scv->dbl, "arrival", arr->arrow, fields..., static_cast<char *>(nullptr)) == 1;
}
inline const char *text_or_null(const char *s) { return s != nullptr ? s : "-"; }

// Reads the remark's arrival uncertainty in either written form, or -1.0.
double remark_deltim(std::string_view remark);

} // namespace vorn::events
