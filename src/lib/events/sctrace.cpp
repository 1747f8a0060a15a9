// Trace nodes and lists: copying, byte order, raw and float conversion, gap repair, filling
// and gluing.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "datatypes.hpp"
#include "dbl.h"
#include "scv.h"
#include "scv_internal.hpp"

using namespace vorn::events;

namespace {

bool is(const char *datatype, const char *name) { return std::strcmp(datatype, name) == 0; }

// What a node's raw samples are, in host order, as the datatype table describes its format: the
// integers and floats of the network-order formats (s2, s4, t4), which are brought to host
// order, made from floats and gap-repaired, and the gain-ranged words (g2), which are only made
// into floats. Nodes hold one more raw format, "s3", 24-bit big-endian integers made into floats
// as well: no wfdisc row is read in it (the views read such rows as s4), so it has no row.
enum class Raw { none, int16, int32, float32, gain16, int24 };

// Gain-ranged words are recognised before the byte order is looked at; the other formats count
// only when the table gives them as big-endian, otherwise the result is none.
Raw raw_kind(const char *datatype)
{
    using vorn::trace::Order;
    using vorn::trace::Sample;
    const vorn::trace::Datatype *t = vorn::trace::datatype_named(datatype);
    if (t == nullptr)
        return is(datatype, "s3") ? Raw::int24 : Raw::none;
    if (t->sample == Sample::gain_ranged16)
        return Raw::gain16;
    if (t->order != Order::big)
        return Raw::none;
    switch (t->sample) {
    case Sample::int16: return Raw::int16;
    case Sample::int32: return Raw::int32;
    case Sample::float32: return Raw::float32;
    default: return Raw::none;
    }
}

// The network-order formats: converted both ways, repaired and filled.
bool plain(Raw k) { return k == Raw::int16 || k == Raw::int32 || k == Raw::float32; }

// Frees through data_free, not data: a node made by segment() may point into the middle of a block
// that another node owns.
void release_floats(Trace *t)
{
    my_free(t->data_free);
    t->data = nullptr;
    t->data_free = nullptr;
    t->data_size = 0;
}

void release_raw(Trace *t)
{
    my_free(t->raw_free);
    t->raw = nullptr;
    t->raw_free = nullptr;
    t->raw_size = 0;
}

// The node's blocks pass to another node: this one releases nothing any more.
void disown(Trace *t)
{
    t->data_free = nullptr;
    t->data_size = 0;
    t->raw_free = nullptr;
    t->raw_size = 0;
}

// The next pointer is read before the node is freed. A block must be owned by one node of the list
// at most, or it would be freed twice here.
void free_list(Trace *list)
{
    while (list != nullptr) {
        Trace *next = list->next;
        my_free(list->data_free);
        my_free(list->raw_free);
        my_free(list);
        list = next;
    }
}

// A negative sample count becomes 0 instead of wrapping to a huge size_t in the size computations.
size_t count_of(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// Gap values of the raw formats that gaps are repaired in.
bool gap16(int16_t v) { return v == INT16_MAX || v == INT16_MIN; }
// Both extremes count as gaps, so a sample that set() or round_to() clamps to the end of the range
// reads as a gap afterwards.
bool gap32(int32_t v) { return v == INT32_MAX || v == INT32_MIN; }
// The threshold lies a little under the 1e30 that SCV_trace_toraw and SCV_trace_fillgaps store as
// the gap value.
bool gapf(float v) { return v >= 9e29f; }

bool repairable(const Trace *t) { return t->raw != nullptr && plain(raw_kind(t->datatype)); }

// A node's raw samples of a format gaps are repaired in, its kind looked up once.
struct Samples {
    // Borrows the raw pointer as it is at construction: the object must be built after the node's
    // raw block is set and dropped before that block is released.
    Raw kind;
    void *raw;
    explicit Samples(const Trace *t) : kind(raw_kind(t->datatype)), raw(t->raw) {}

    bool gap(int i) const
    {
        if (kind == Raw::int16)
            return gap16(static_cast<const int16_t *>(raw)[i]);
        if (kind == Raw::int32)
            return gap32(static_cast<const int32_t *>(raw)[i]);
        // Whatever is not int16 or int32 is read as float, so callers make sure beforehand that
        // the format is one of the three plain ones.
        return gapf(static_cast<const float *>(raw)[i]);
    }
    // Sample i as a double, and stored back (integers truncated toward zero and clamped).
    double at(int i) const
    {
        if (kind == Raw::int16)
            return static_cast<const int16_t *>(raw)[i];
        if (kind == Raw::int32)
            return static_cast<const int32_t *>(raw)[i];
        return static_cast<const float *>(raw)[i];
    }
    void set(int i, double v) const
    {
        if (kind == Raw::int16) {
            // Clamped before the cast, because converting an out-of-range double to an integer
            // type is undefined.
            const double c = v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v;
            static_cast<int16_t *>(raw)[i] = static_cast<int16_t>(c);
        } else if (kind == Raw::int32) {
            const double c = v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v;
            static_cast<int32_t *>(raw)[i] = static_cast<int32_t>(c);
        } else {
            static_cast<float *>(raw)[i] = to_float(v);
        }
    }
};

// Each run of gaps [i, j) is replaced: between good neighbours left + k (right - left) / L for
// k = 1 .. L (so the run's last sample equals the right neighbour), at the start the first good
// value after it, at the end the last good value before it, 0 in a node without good samples.
void interpolate(Trace *t)
{
    const Samples x(t);
    const int n = t->nsamp;
    for (int i = 0; i < n;) {
        if (!x.gap(i)) {
            ++i;
            continue;
        }
        // The run is taken at full length, so i - 1 and j, where they exist, are good samples.
        // Neither is written below, and both keep their values while the run is filled.
        int j = i;
        while (j < n && x.gap(j))
            ++j;
        const int len = j - i;
        for (int k = 1; k <= len; ++k) {
            const int at = i + k - 1;
            double r = 0, f = 0;
            if (i > 0 && j < n) {
                // Between 10 and 20, a run of four gets 12.5, 15, 17.5 and 20, stored in an
                // integer format as 12, 15, 17 and 20.
                const double left = x.at(i - 1), right = x.at(j);
                r = left + k * (right - left) / len;
                // The floats are interpolated between their own neighbours rather than derived
                // from the raw result, since they may carry the calibration factor.
                if (t->data != nullptr)
                    f = t->data[i - 1] + k * (static_cast<double>(t->data[j]) - t->data[i - 1]) / len;
            } else if (j < n) {
                r = x.at(j);
                f = t->data != nullptr ? t->data[j] : 0;
            } else if (i > 0) {
                r = x.at(i - 1);
                f = t->data != nullptr ? t->data[i - 1] : 0;
            }
            x.set(at, x.kind == Raw::float32 ? r : std::trunc(r));
            if (t->data != nullptr)
                t->data[at] = to_float(f);
        }
        i = j;
    }
}

void zero_gaps(Trace *t)
{
    const Samples x(t);
    for (int i = 0; i < t->nsamp; ++i) {
        if (!x.gap(i))
            continue;
        // Raw sample and float are cleared together so that both arrays go on describing the same
        // signal.
        x.set(i, 0.0);
        if (t->data != nullptr)
            t->data[i] = 0.0f;
    }
}

// One node per run of good samples, pointing into the old blocks; the first run's node owns
// them. Null when nothing is left or on failure (both lists are then freed).
Trace *segment(Trace *list)
{
    Trace *head = nullptr, *tail = nullptr;
    bool failed = false;
    // Appends a copy of src that shares its blocks. copytr returns its first argument on failure,
    // so getting tail back, which is null for the first node, means that no node was made.
    auto add = [&](Trace *src) -> Trace * {
        Trace *t = copytr(tail, src, 0);
        if (t == tail) {
            failed = true;
            return nullptr;
        }
        if (head == nullptr)
            head = t;
        tail = t;
        return t;
    };
    for (Trace *node = list; node != nullptr && !failed; node = node->next) {
        // Nodes without raw samples or in a format that is not repaired move over whole. The copy
        // takes the ownership, and freeing the old list later removes just the old node.
        if (!repairable(node)) {
            if (add(node) != nullptr)
                disown(node);
            continue;
        }
        const int w = raw_width(node->datatype);
        const Samples x(node);
        bool first = true;
        for (int i = 0; i < node->nsamp && !failed;) {
            if (x.gap(i)) {
                ++i;
                continue;
            }
            int j = i;
            while (j < node->nsamp && !x.gap(j))
                ++j;
            Trace *t = add(node);
            if (t == nullptr)
                break;
            // The new start is that of the run's first sample: with tstart 100, dt 0.5 and i = 4
            // it is 102.
            t->tstart = node->tstart + i * node->dt;
            t->nsamp = j - i;
            t->data = node->data != nullptr ? node->data + i : nullptr;
            // The raw pointer is untyped, so the offset is counted in bytes; the float pointer
            // above advances by samples.
            t->raw = static_cast<char *>(node->raw) + static_cast<size_t>(i) * static_cast<size_t>(w);
            if (first) {
                // Ownership moves with the first run. Later runs borrow from that node's blocks,
                // so the resulting nodes have to be kept and freed together.
                first = false;
                disown(node);
            } else {
                disown(t);
            }
            i = j;
        }
    }
    // Blocks handed over so far belong to the new nodes and the rest to the old ones, so freeing
    // both lists releases each block once.
    if (failed) {
        free_list(head);
        head = nullptr;
    }
    // A node consisting of gaps alone produced no new node and still owns its blocks, which go
    // here.
    free_list(list);
    return head;
}

// Rounds half away from zero into T's range (NaN gives the largest value, a gap).
template <class T>
T round_to(double v)
{
    // The limits of int16_t and int32_t are both exact as doubles, so the comparisons below are
    // exact as well.
    constexpr double lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    if (std::isnan(v))
        return std::numeric_limits<T>::max();
    // 2.5 becomes 3 and -2.5 becomes -3.
    const double r = std::round(v);
    return static_cast<T>(r <= lo ? lo : r >= hi ? hi : r);
}

} // namespace

namespace vorn::events {

// The width is the last digit of the format name: s4 gives 4, g2 gives 2, s3 gives 3. A null or
// empty name, or one not ending in 1 to 9, gives 0, which callers take as unknown.
int raw_width(const char *datatype)
{
    const size_t n = datatype != nullptr ? std::strlen(datatype) : 0;
    if (n == 0 || datatype[n - 1] < '1' || datatype[n - 1] > '9')
        return 0;
    return datatype[n - 1] - '0';
}

// Cuts toward zero (2.9 gives 2, -2.9 gives -2) and saturates at the int limits, since a direct
// cast beyond them is undefined; NaN gives 0.
int trunc_int(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}

} // namespace vorn::events

extern "C" {

Trace *newtrace(void)
{
    auto *t = static_cast<Trace *>(my_malloc("newtrace: trace", sizeof(Trace)));
    if (t == nullptr) {
        std::fprintf(stderr, "newtrace: Malloc error on Trace structure.\n");
        return nullptr;
    }
    // Zeroed owner pointers mean that the node owns nothing yet, which the release functions and
    // free_list rely on.
    std::memset(t, 0, sizeof *t);
    return t;
}

// Returns the new node linked after prev, or prev itself on failure; callers detect a failure by
// comparing the result with the prev they passed, null included.
Trace *copytr(Trace *prev, Trace *src, int copydata)
{
    Trace *t = newtrace();
    if (t == nullptr) {
        std::fprintf(stderr, "copytr: newtrace() error.\n");
        return prev;
    }
    if (src != nullptr) {
        t->scv = src->scv;
        t->tstart = src->tstart;
        t->dt = src->dt;
        t->nsamp = src->nsamp;
        t->calib = src->calib;
        t->calper = src->calper;
        std::memcpy(t->datatype, src->datatype, sizeof t->datatype);
        std::memcpy(t->segtype, src->segtype, sizeof t->segtype);
        std::memcpy(t->rawunits, src->rawunits, sizeof t->rawunits);
        std::memcpy(t->units, src->units, sizeof t->units);
        // Without copydata both nodes name the same blocks as their own. The caller must then take
        // the ownership from one of them, as segment() does with disown(), before either is freed.
        if (copydata == 0) {
            t->data = src->data;
            t->data_free = src->data_free;
            t->data_size = src->data_size;
            t->raw = src->raw;
            t->raw_free = src->raw_free;
            t->raw_size = src->raw_size;
        } else {
            const size_t n = count_of(src->nsamp);
            // Floats without an owner pointer are borrowed, and the copy borrows them too. Raw
            // samples are duplicated below whether src owns them or not.
            if (src->data != nullptr && src->data_free == nullptr) {
                t->data = src->data;
            } else if (src->data != nullptr) {
                auto *p = static_cast<float *>(my_malloc("copytr: next->data", n * sizeof(float)));
                if (p == nullptr) {
                    std::fprintf(stderr, "copytr: Malloc error.\n");
                    my_free(t);
                    return prev;
                }
                std::memcpy(p, src->data, n * sizeof(float));
                t->data = p;
                t->data_free = p;
                t->data_size = static_cast<int>(n * sizeof(float));
            }
            const size_t w = static_cast<size_t>(raw_width(src->datatype));
            // A format name without a width digit gives no size to copy, so the new node is left
            // without raw samples.
            if (src->raw != nullptr && w > 0) {
                void *p = my_malloc("copytr: next->raw_data", w * n);
                if (p == nullptr) {
                    std::fprintf(stderr, "copytr: Malloc error.\n");
                    // The node is not linked yet, so giving up here leaves the list at prev as it
                    // was.
                    my_free(t->data_free);
                    my_free(t);
                    return prev;
                }
                std::memcpy(p, src->raw, w * n);
                t->raw = p;
                t->raw_free = p;
                t->raw_size = static_cast<int>(w * n);
            }
        }
    }
    // Linked last, after the allocations have succeeded. The new node becomes the end of the list;
    // whatever prev->next held before is replaced.
    t->prev = prev;
    t->next = nullptr;
    if (prev != nullptr)
        prev->next = t;
    return t;
}

void SCV_free_trace(Trace *list) { free_list(list); }

// Swaps in place and leaves the datatype name alone, so on a little-endian host a second call
// would turn the samples back to network order.
int SCV_trace_tohostbyteorder(Trace *list)
{
    static int little = -1;
    if (little < 0) {
        const uint16_t one = 1;
        unsigned char b;
        // The lowest-addressed byte of the 16-bit value 1 is 1 on a little-endian host and 0 on a
        // big-endian one.
        std::memcpy(&b, &one, 1);
        little = b == 1 ? 1 : 0;
    }
    for (Trace *t = list; t != nullptr; t = t->next) {
        if (t->raw == nullptr)
            continue;
        const Raw k = raw_kind(t->datatype);
        if (!plain(k)) {
            std::fprintf(stderr, "SCV_trace_tohostbyteorder: Unknown data format %s.\n", t->datatype);
            return 0;
        }
        // Tested after the format check, so that an unknown format is refused on big-endian hosts
        // as well.
        if (!little)
            continue;
        auto *b = static_cast<unsigned char *>(t->raw);
        const size_t w = k == Raw::int16 ? 2 : 4;
        for (size_t i = 0; i < count_of(t->nsamp); ++i, b += w) {
            if (w == 2) {
                std::swap(b[0], b[1]);
            } else {
                std::swap(b[0], b[3]);
                std::swap(b[1], b[2]);
            }
        }
    }
    return 1;
}

Trace *SCV_trace_tofloat(Trace *list, int uncalibrated)
{
    for (Trace *t = list; t != nullptr; t = t->next) {
        release_floats(t);
        if (t->raw == nullptr)
            continue;
        float factor = t->calib;
        // A calib of 0 stands for no calibration: the samples pass unscaled and the units are set
        // to counts.
        if (t->calib == 0.0f || uncalibrated != 0) {
            factor = 1.0f;
            put_text(t->units, "cts");
        }
        const size_t n = count_of(t->nsamp);
        const Raw k = raw_kind(t->datatype);
        if (k == Raw::none) {
            std::fprintf(stderr, "SCV_trace_tofloat: Unknown data format %s.\n", t->datatype);
            continue;
        }
        // Room for at least one float, so that a node without samples does not request 0 bytes.
        auto *f = static_cast<float *>(my_malloc("SCV_trace_tofloat: trace->data", (n > 0 ? n : 1) * sizeof(float)));
        if (f == nullptr) {
            std::fprintf(stderr, "SCV_trace_tofloat: Malloc error.\n");
            continue;
        }
        for (size_t i = 0; i < n; ++i) {
            double v;
            if (k == Raw::int16)
                v = static_cast<const int16_t *>(t->raw)[i];
            else if (k == Raw::int32)
                v = static_cast<const int32_t *>(t->raw)[i];
            else if (k == Raw::float32)
                v = static_cast<const float *>(t->raw)[i];
            else if (k == Raw::gain16)
                v = tg_g2_to_int(static_cast<const uint16_t *>(t->raw)[i]);
            else {
                const auto *b = static_cast<const unsigned char *>(t->raw) + 3 * i;
                // Three bytes, most significant first, with the sign taken from bit 23: FF FF FE
                // is 16777214, less 16777216 gives -2.
                int32_t x = (b[0] << 16) | (b[1] << 8) | b[2];
                if (x & 0x800000)
                    x -= 0x1000000;
                v = x;
            }
            f[i] = to_float(factor * v);
        }
        t->data = f;
        t->data_free = f;
        t->data_size = static_cast<int>(n * sizeof(float));
    }
    // Raw blocks are released after the whole list is converted, because nodes made by segment()
    // read from a block owned by an earlier node.
    for (Trace *t = list; t != nullptr; t = t->next)
        release_raw(t);
    return list;
}

Trace *SCV_trace_toraw(Trace *list, int uncalibrated)
{
    // The formats are checked for the whole list before anything is released, so a list refused
    // for its format comes back unchanged to the caller.
    for (Trace *t = list; t != nullptr; t = t->next) {
        if (!plain(raw_kind(t->datatype))) {
            std::fprintf(stderr, "SCV_trace_toraw: Unknown data format %s.\n", t->datatype);
            return nullptr;
        }
    }
    for (Trace *t = list; t != nullptr; t = t->next) {
        release_raw(t);
        if (t->data == nullptr)
            continue;
        // The inverse of the factor in SCV_trace_tofloat: with calib 0.5 a raw 10 became 5.0, and
        // 5.0 times 2 is 10 again.
        const double factor = t->calib == 0.0f || uncalibrated != 0 ? 1.0 : 1.0 / t->calib;
        const size_t n = count_of(t->nsamp);
        const Raw k = raw_kind(t->datatype);
        const size_t w = k == Raw::int16 ? 2 : 4;
        void *raw = my_malloc("SCV_trace_toraw: trace->raw_data", (n > 0 ? n : 1) * w);
        if (raw == nullptr) {
            std::fprintf(stderr, "SCV_trace_toraw: Malloc error.\n");
            return nullptr;
        }
        for (size_t i = 0; i < n; ++i) {
            const double v = t->data[i];
            // Values from 9e29 up, and NaN, for which the comparison is false, are stored as 1e30
            // without scaling, so gapf() still sees a gap. Integer formats are scaled in single
            // precision and then rounded.
            if (k == Raw::float32)
                static_cast<float *>(raw)[i] = v < 9e29 ? to_float(v * factor) : 1e30f;
            else if (w == 2)
                static_cast<int16_t *>(raw)[i] = round_to<int16_t>(to_float(v * factor));
            else
                static_cast<int32_t *>(raw)[i] = round_to<int32_t>(to_float(v * factor));
        }
        t->raw = raw;
        t->raw_free = raw;
        t->raw_size = static_cast<int>(n * w);
    }
    // Done in a second pass for the same reason as in SCV_trace_tofloat: several nodes may read
    // from one float block.
    for (Trace *t = list; t != nullptr; t = t->next)
        release_floats(t);
    return list;
}

Trace *SCV_trace_fixgaps(Trace *list, const char *kind)
{
    // A null kind becomes the empty text, which is reported as unknown and leaves the list alone.
    const std::string k = kind != nullptr ? kind : "";
    if (k == "none")
        return list;
    // This kind frees the old nodes and builds new ones, so the caller must go on with the
    // returned list; zero and interp work in place.
    if (k == "segment")
        return segment(list);
    if (k != "zero" && k != "interp") {
        std::fprintf(stderr, "SCV_trace_fixgaps: Unknown type %s.\n", k.c_str());
        return list;
    }
    for (Trace *t = list; t != nullptr; t = t->next) {
        if (!repairable(t))
            continue;
        if (k == "zero")
            zero_gaps(t);
        else
            interpolate(t);
    }
    return list;
}

// Joins the nodes into one on the sample grid of the first. A list that was filled is freed and
// replaced by the result; on a null return the caller still owns it.
Trace *SCV_trace_fillgaps(Trace *list)
{
    if (list == nullptr)
        return nullptr;
    if (list->raw != nullptr && raw_kind(list->datatype) == Raw::int24)
        return list;
    for (Trace *t = list; t != nullptr; t = t->next) {
        if (t->raw == nullptr) {
            std::fprintf(stderr, "SCV_trace_fillgaps: Missing raw data.\n");
            return nullptr;
        }
        if (!is(t->datatype, list->datatype)) {
            std::fprintf(stderr, "SCV_trace_fillgaps: raw data format inconsistancy.\n");
            return nullptr;
        }
        if (t->dt != list->dt) {
            std::fprintf(stderr, "SCV_trace_fillgaps: raw data dt inconsistancy.\n");
            return nullptr;
        }
        // A node must start within a tenth of a sample of the first node's grid: an offset of
        // 10.05 or 10.95 samples passes, 10.5 is refused.
        const double f = (t->tstart - list->tstart) / list->dt;
        const double frac = f - std::floor(f);
        if (frac > 0.1 && frac < 0.9) {
            std::fprintf(stderr, "SCV_trace_fillgaps: raw data time inconsistancy.\n");
            return nullptr;
        }
    }
    if (list->next == nullptr)
        return list;
    int w = 0;
    double fill = 0;
    // The fill values are ones that gap16, gap32 and gapf recognise, so SCV_trace_fixgaps can
    // repair the filled stretches afterwards.
    const Raw k = raw_kind(list->datatype);
    if (k == Raw::int16) {
        w = 2;
        fill = 32767;
    } else if (k == Raw::int32) {
        w = 4;
        fill = 2147483647;
    } else if (k == Raw::float32) {
        w = 4;
        fill = 1e30;
    } else {
        std::fprintf(stderr, "SCV_trace_fillgaps: Illegal data format '%s'.\n", list->datatype);
        return nullptr;
    }
    const Trace *last = list;
    while (last->next != nullptr)
        last = last->next;
    // The time of the last sample of the last node. The length is taken from it, so the nodes are
    // expected in time order.
    const double end = last->tstart + (last->nsamp - 1) * last->dt;
    // One more than the number of steps, rounded: start 0, dt 1 and a last sample at 199 give
    // trunc(200.5), or 200 samples.
    const double wanted = std::trunc((end - list->tstart) / list->dt + 1.5);
    // The filled node's size must stay a byte count: a gap that spans more is refused.
    if (!(wanted >= 1) || wanted * w > INT_MAX) {
        std::fprintf(stderr, "SCV_trace_fillgaps: %.0f samples are too many to fill.\n", wanted);
        return nullptr;
    }
    const int count = static_cast<int>(wanted);
    // Copied for the header values. The block pointers are cleared at once, since the blocks still
    // belong to the old list.
    Trace *out = copytr(nullptr, list, 0);
    if (out == nullptr) {
        std::fprintf(stderr, "SCV_trace_fillgaps: copytr() error.\n");
        return nullptr;
    }
    out->data = nullptr;
    out->raw = nullptr;
    disown(out);
    void *raw = my_malloc("SCV_trace_fillgaps: trout->raw_data", static_cast<size_t>(count) * static_cast<size_t>(w));
    if (raw == nullptr) {
        std::fprintf(stderr, "SCV_trace_fillgaps: Malloc error.\n");
        my_free(out);
        return nullptr;
    }
    out->raw = raw;
    out->raw_free = raw;
    out->raw_size = count * w;
    out->nsamp = count;
    // Built here because it takes over the raw pointer, which has just been set.
    const Samples filled(out);
    for (int i = 0; i < count; ++i)
        filled.set(i, fill);
    for (const Trace *t = list; t != nullptr; t = t->next) {
        // Rounded to the nearest grid position. Where nodes overlap, the later one in the list
        // overwrites the earlier.
        const int at = trunc_int((t->tstart - list->tstart) / list->dt + 0.5);
        if (at < 0 || at >= count)
            continue;
        // Samples that would run past the end of the filled block are cut off.
        const int n = t->nsamp < count - at ? t->nsamp : count - at;
        if (n > 0)
            std::memcpy(static_cast<char *>(raw) + static_cast<size_t>(at) * static_cast<size_t>(w), t->raw,
                        static_cast<size_t>(n) * static_cast<size_t>(w));
    }
    free_list(list);
    return out;
}

// Joins nodes that continue or repeat each other and keeps real gaps as separate nodes. On a null
// return the caller still owns the list; on success the returned list replaces it.
Trace *SCV_trace_glue(Trace *list)
{
    if (list == nullptr)
        return nullptr;
    // Samples are compared and moved as bytes, so any format with a width digit can be glued, not
    // just the plain ones.
    const int w = raw_width(list->datatype);
    for (Trace *t = list; t != nullptr; t = t->next) {
        if (t->raw == nullptr) {
            std::fprintf(stderr, "SCV_trace_glue: Missing raw data.\n");
            return nullptr;
        }
        if (!is(t->datatype, list->datatype) || w == 0) {
            std::fprintf(stderr, "SCV_trace_glue: raw data format inconsistancy.\n");
            return nullptr;
        }
        if (std::fabs(t->dt - list->dt) > 0.01) {
            std::fprintf(stderr, "SCV_trace_glue: raw data dt inconsistancy.\n");
            return nullptr;
        }
    }
    if (list->next == nullptr)
        return list;
    // A full copy: the loop resizes the raw block through raw_free, which must therefore be the
    // node's own, and the old list stays intact should a later step fail.
    Trace *head = copytr(nullptr, list, 1);
    if (head == nullptr) {
        std::fprintf(stderr, "SCV_trace_glue: copytr() error.\n");
        return nullptr;
    }
    Trace *last = head;
    const size_t sw = static_cast<size_t>(w);
    for (Trace *next = list->next; next != nullptr; next = next->next) {
        // The sample index in last at which next begins, rounded. With 100 samples in last, 100
        // means it follows directly, 90 an overlap of ten, 103 a gap.
        const int c = trunc_int((next->tstart - last->tstart) / last->dt + 0.5);
        int overlap = -1; // -1: a new node
        if (c == last->nsamp) {
            overlap = 0;
        } else if (c >= 0 && c < last->nsamp) {
            // The shared stretch is shorter than the rest of last when next lies wholly inside it.
            // Differing bytes leave overlap at -1, and next becomes a node of its own.
            const int common = last->nsamp - c < next->nsamp ? last->nsamp - c : next->nsamp;
            if (std::memcmp(static_cast<char *>(last->raw) + static_cast<size_t>(c) * sw, next->raw,
                            count_of(common) * sw) == 0)
                overlap = last->nsamp - c;
        }
        if (overlap < 0) {
            Trace *t = copytr(last, next, 1);
            if (t == last) {
                std::fprintf(stderr, "SCV_trace_glue: copytr() error.\n");
                free_list(head);
                return nullptr;
            }
            last = t;
            continue;
        }
        const int add = next->nsamp - overlap;
        // Next brings nothing new: with 100 samples in last, c = 20 and 30 in next, overlap is 80
        // and add is -50.
        if (add <= 0)
            continue;
        // The interval is refitted to the two start times, so that a small drift does not add up
        // over many nodes: 100 samples spanning 100.2 s give dt 1.002. The divisor equals c, hence
        // the test against 0.
        if (c > 0)
            last->dt = (next->tstart - last->tstart) / (last->nsamp - overlap);
        const size_t bytes = (count_of(last->nsamp) + count_of(add)) * sw;
        void *p = my_realloc("SCV_trace_glue: trlast->raw_data", last->raw_free, bytes);
        if (p == nullptr || bytes > static_cast<size_t>(INT_MAX)) {
            std::fprintf(stderr, "SCV_trace_glue: Malloc error.\n");
            // The old block is gone once the reallocation has succeeded, so the new one is stored
            // in the node for free_list to release.
            if (p != nullptr)
                last->raw = last->raw_free = p;
            free_list(head);
            return nullptr;
        }
        std::memcpy(static_cast<char *>(p) + count_of(last->nsamp) * sw,
                    static_cast<const char *>(next->raw) + count_of(overlap) * sw, count_of(add) * sw);
        last->raw = p;
        last->raw_free = p;
        last->raw_size = static_cast<int>(bytes);
        last->nsamp += add;
        // The floats no longer cover the node's samples.
        release_floats(last);
    }
    free_list(list);
    return head;
}

} // extern "C"
