// The event library's by-reference entries: loading into integer handles and reading
// attributes by code into blank-padded texts and numbers.
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "ev_internal.hpp"

using namespace vorn::events;

namespace {

constexpr size_t kSchemaMax = 31; // the texts of the conversion buffers (32, 512, 64 bytes)
constexpr size_t kTextMax = 511;
constexpr size_t kStaMax = 63;
constexpr size_t kMaxPending = 100;

// String outputs are written once the list has ended and their lengths are known.
struct Pending {
    char *out;
    std::string value;
};

// One request list being read: its name for messages, the items' arguments, the strings.
class Request {
public:
    Request(const char *who, va_list &ap) : who_(who), ap_(ap) {}

    int code()
    {
        const int *c = va_arg(ap_, const int *);
        return c != nullptr ? *c : 0;
    }
    // A 1-based index argument checked against count: the 0-based index, or -1 after a
    // message.
    int index(int count, const char *what)
    {
        const int *p = va_arg(ap_, const int *);
        const int i = p != nullptr ? *p : 0;
        if (i < 1 || i > count) {
            std::fprintf(stderr, "%s: %s index %d is out of range (1 to %d).\n", who_, what, i, count);
            return -1;
        }
        return i - 1;
    }
    void put_int(int v) { *va_arg(ap_, int *) = v; }
    void put_double(double v) { *va_arg(ap_, double *) = v; }
    void put_float(float v) { *va_arg(ap_, float *) = v; }
    void skip() { (void)va_arg(ap_, void *); }
    int *int_array() { return va_arg(ap_, int *); }
    bool put_text(std::string_view v)
    {
        char *out = va_arg(ap_, char *);
        if (pending_.size() >= kMaxPending) {
            std::fprintf(stderr, "%s: more than %zu string attributes in one call.\n", who_, kMaxPending);
            return false;
        }
        pending_.push_back({out, std::string(v)});
        return true;
    }
    // At the terminator: each string output blank-padded to its length, then the value.
    void finish()
    {
        for (const Pending &p : pending_)
            put_fortran(p.out, va_arg(ap_, int), p.value);
    }
    bool unknown()
    {
        std::fprintf(stderr, "%s: Unknown attribute.\n", who_);
        return false;
    }

private:
    const char *who_;
    va_list &ap_;
    std::vector<Pending> pending_;
};

// Hypocentre codes 4-13, 37 and 38; -1 for another code, 0 after a failure, 1 done.
int hypo_attribute(Request &r, int code, const EVHypo *h)
{
    switch (code) {
    case EV_HYPO_TIME: r.put_double(h->time); return 1;
    case EV_HYPO_LAT: r.put_double(h->lat); return 1;
    case EV_HYPO_LON: r.put_double(h->lon); return 1;
    case EV_HYPO_DEPTH: r.put_double(h->depth); return 1;
    case EV_HYPO_MB: r.put_float(h->mb); return 1;
    case EV_HYPO_MS: r.put_float(h->ms); return 1;
    case EV_HYPO_ML: r.put_float(h->ml); return 1;
    case EV_HYPO_AUTH: return r.put_text(h->auth) ? 1 : 0;
    case EV_HYPO_NSVS: r.put_int(h->nsvs); return 1;
    case EV_HYPO_MARK: r.put_int(h->mark); return 1;
    case EV_HYPO_ROW: r.put_int(h->orrow); return 1;
    case EV_HYPO_ORID: r.put_int(h->orid); return 1;
    default: return -1;
    }
}

bool is_hypo_code(int c) { return (c >= EV_HYPO_TIME && c <= EV_HYPO_MARK) || c == EV_HYPO_ROW || c == EV_HYPO_ORID; }
bool is_view_code(int c) { return (c >= EV_SV_STA && c <= EV_SV_ELEV) || c == EV_SV_NASSOCS; }
bool is_assoc_code(int c)
{
    return (c >= EV_ARR_CHAN && c <= EV_ASSOC_AZDEF) || (c >= EV_ASSOC_ARID && c <= EV_ARR_ROW);
}

// Station view codes 14-17 and 50: site values stay unchanged without a site.
int view_attribute(Request &r, int code, const EVSV *sv)
{
    switch (code) {
    case EV_SV_STA: return r.put_text(sv->sta) ? 1 : 0;
    case EV_SV_LAT:
    case EV_SV_LON:
    case EV_SV_ELEV:
        if (sv->site == nullptr)
            r.skip();
        else
            r.put_double(code == EV_SV_LAT ? sv->site->lat : code == EV_SV_LON ? sv->site->lon : sv->site->elev);
        return 1;
    case EV_SV_NASSOCS: r.put_int(sv->nassocs); return 1;
    default: return -1;
    }
}

// Association codes 18-33 and 39-41: arrival values stay unchanged, arrival texts blank,
// without an arrival.
int assoc_attribute(Request &r, int code, const EVAssoc *as)
{
    const EVArrV *arr = as->arr;
    switch (code) {
    case EV_ARR_CHAN: return r.put_text(arr != nullptr ? arr->chan : "") ? 1 : 0;
    case EV_ASSOC_PHASE: return r.put_text(as->phase) ? 1 : 0;
    case EV_ARR_IPHASE: return r.put_text(arr != nullptr ? arr->iphase : "") ? 1 : 0;
    case EV_ARR_TIME:
        if (arr == nullptr)
            r.skip();
        else
            r.put_double(arr->time);
        return 1;
    case EV_ARR_AZIMUTH:
    case EV_ARR_EMA:
    case EV_ARR_RECT:
    case EV_ARR_DELTIM:
        if (arr == nullptr)
            r.skip();
        else
            r.put_float(code == EV_ARR_AZIMUTH ? arr->azimuth
                        : code == EV_ARR_EMA   ? arr->ema
                        : code == EV_ARR_RECT  ? arr->rect
                                               : arr->deltim);
        return 1;
    case EV_ARR_ROW:
        if (arr == nullptr)
            r.skip();
        else
            r.put_int(arr->arrow);
        return 1;
    case EV_ASSOC_FLAG: r.put_int(as->flag); return 1;
    case EV_ASSOC_DELTA: r.put_double(as->delta); return 1;
    case EV_ASSOC_TIMERES: r.put_double(as->timeres); return 1;
    case EV_ASSOC_SEAZ: r.put_float(as->seaz); return 1;
    case EV_ASSOC_ESAZ: r.put_float(as->esaz); return 1;
    case EV_ASSOC_AZRES: r.put_float(as->azres); return 1;
    case EV_ASSOC_TIMEDEF: r.put_float(as->timedef); return 1;
    case EV_ASSOC_AZDEF: r.put_float(as->azdef); return 1;
    case EV_ASSOC_ARID: r.put_int(as->arid); return 1;
    case EV_ASSOC_ROW: r.put_int(as->asrow); return 1;
    default: return -1;
    }
}

// The event's attribute list; false when the call ended early.
bool event_request(Request &r, const EV *ev)
{
    for (int code; (code = r.code()) != 0;) {
        switch (code) {
        case EV_EVNAME:
            if (!r.put_text(ev->evname))
                return false;
            continue;
        case EV_NHYPOS: r.put_int(ev->nhypos); continue;
        case EV_PREFHYPO: r.put_int(ev->prefhypo + 1); continue;
        case EV_DB: r.put_int(dbl_to_handle(ev->dbl)); continue;
        case EV_EVROW: r.put_int(ev->evrow + 1); continue;
        case EV_EVID: r.put_int(ev->evid); continue;
        default: break;
        }
        if (!is_hypo_code(code) && !is_view_code(code) && !is_assoc_code(code))
            return r.unknown();
        const int h = r.index(ev->nhypos, "hypocentre");
        if (h < 0)
            return false;
        const EVHypo *hypo = ev->hypos[h];
        if (is_hypo_code(code)) {
            if (hypo_attribute(r, code, hypo) != 1)
                return false;
            continue;
        }
        const int v = r.index(hypo->nsvs, "station view");
        if (v < 0)
            return false;
        const EVSV *sv = hypo->svs[v];
        if (is_view_code(code)) {
            if (view_attribute(r, code, sv) != 1)
                return false;
            continue;
        }
        const int a = r.index(sv->nassocs, "association");
        if (a < 0 || assoc_attribute(r, code, sv->assocs[a]) != 1)
            return false;
    }
    return true;
}

bool view_request(Request &r, const EVSV *sv)
{
    for (int code; (code = r.code()) != 0;) {
        if (is_hypo_code(code)) {
            if (hypo_attribute(r, code, sv->hypo) != 1)
                return false;
            continue;
        }
        if (is_view_code(code)) {
            if (view_attribute(r, code, sv) != 1)
                return false;
            continue;
        }
        if (is_assoc_code(code)) {
            const int a = r.index(sv->nassocs, "association");
            if (a < 0 || assoc_attribute(r, code, sv->assocs[a]) != 1)
                return false;
            continue;
        }
        switch (code) {
        case EV_DB: r.put_int(dbl_to_handle(sv->dbl)); break;
        case EV_SV_PREFERRED: {
            const EV *ev = sv->hypo->ev;
            const bool preferred =
                ev->prefhypo >= 0 && ev->prefhypo < ev->nhypos && ev->hypos[ev->prefhypo] == sv->hypo;
            r.put_int(preferred ? 1 : 0);
            break;
        }
        case EV_SV_NSCVS: r.put_int(sv->nscvs); break;
        case EV_SV_SCVS: {
            int *count = r.int_array();
            int *handles = r.int_array();
            int stored = 0;
            for (int i = 0; i < sv->nscvs && stored < *count; ++i) {
                const int h = handle_of(Kind::ChannelView, sv->scvs[i]);
                if (h > 0)
                    handles[stored++] = h;
            }
            *count = stored;
            break;
        }
        default: return r.unknown();
        }
    }
    return true;
}

} // namespace

extern "C" {

char *evstrf2c(const char *field, int len)
{
    static char buffer[kTextMax + 1];
    put_text(buffer, fortran_text(field, len));
    return buffer;
}

void evcreate_(const char *schema, const int *ndbs, const char *dbnames, const char *tstart, const char *tend,
               const double *latmin, const double *latmax, const double *lonmin, const double *lonmax, int *n,
               int *handles, int schema_len, int dbname_len, int tstart_len, int tend_len)
{
    const int capacity = *n;
    *n = -1;
    try {
        const std::string s = fortran_text(schema, schema_len);
        const std::string t0 = fortran_text(tstart, tstart_len), t1 = fortran_text(tend, tend_len);
        std::vector<std::string> names;
        for (int i = 0; i < *ndbs; ++i)
            names.push_back(
                fortran_text(dbnames + static_cast<size_t>(i) * static_cast<size_t>(dbname_len), dbname_len));
        bool fits = s.size() <= kSchemaMax && t0.size() <= kTextMax && t1.size() <= kTextMax;
        for (const std::string &name : names)
            fits = fits && name.size() <= kTextMax;
        if (!fits) {
            std::fprintf(stderr, "evcreate: a text is longer than its buffer.\n");
            return;
        }
        std::vector<char *> list;
        for (std::string &name : names)
            list.push_back(name.data());
        int count = 0;
        EV **evs = EV_create(s.c_str(), static_cast<int>(list.size()), list.data(), t0.empty() ? nullptr : t0.c_str(),
                             t1.empty() ? nullptr : t1.c_str(), *latmin, *latmax, *lonmin, *lonmax, &count);
        if (evs == nullptr) {
            if (count < 0)
                std::fprintf(stderr, "evcreate: Error return from EV_create.\n");
            *n = count < 0 ? -1 : 0;
            return;
        }
        // Every event gets its handle, so that the whole load stays reachable.
        int stored = 0;
        for (int i = 0; i < count; ++i) {
            const int h = handle_of(Kind::Event, evs[i]);
            if (h > 0 && stored < capacity)
                handles[stored++] = h;
        }
        std::free(evs);
        *n = stored;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "evcreate: Malloc error.\n");
        *n = -1;
    }
}

void evsvcreate_(const int *event, const char *sta, const double *latmin, const double *latmax, const double *lonmin,
                 const double *lonmax, int *n, int *handles, int sta_len)
{
    const int capacity = *n;
    *n = 0;
    auto *ev = static_cast<EV *>(handle_record(Kind::Event, *event));
    if (ev == nullptr || ev->tag != EV_TAG)
        return;
    const std::string s = fortran_text(sta, sta_len);
    if (s.size() > kStaMax) {
        std::fprintf(stderr, "evsvcreate: station name longer than %zu characters.\n", kStaMax);
        return;
    }
    int count = 0;
    EVSV **svs = EV_create_evsvs(ev, s.empty() ? nullptr : s.c_str(), &count);
    if (svs == nullptr)
        return;
    int stored = 0;
    for (int i = 0; i < count && stored < capacity; ++i) {
        const EVHypo *h = svs[i]->hypo;
        if (*latmax > *latmin && (h->lat < *latmin || h->lat > *latmax))
            continue;
        if (*lonmax > *lonmin && (h->lon < *lonmin || h->lon > *lonmax))
            continue;
        const int id = handle_of(Kind::StationView, svs[i]);
        if (id > 0)
            handles[stored++] = id;
    }
    std::free(svs);
    *n = stored;
}

int evloadscvs_(const int *event)
{
    auto *ev = static_cast<EV *>(handle_record(Kind::Event, *event));
    if (ev != nullptr && ev->tag == EV_TAG)
        EV_load_evstav_scvs(ev);
    return 1;
}

int evget_(const int *event, ...)
{
    if (event == nullptr || *event == 0)
        return 0;
    const auto *ev = static_cast<const EV *>(handle_record(Kind::Event, *event));
    if (ev == nullptr || ev->tag != EV_TAG) {
        std::fprintf(stderr, "evget: no event of handle %d.\n", *event);
        return -1;
    }
    va_list ap;
    va_start(ap, event);
    Request r("evget", ap);
    const bool ok = event_request(r, ev);
    if (ok)
        r.finish();
    va_end(ap);
    return ok ? 0 : -1;
}

int evsvget_(const int *view, ...)
{
    if (view == nullptr || *view == 0)
        return 0;
    const auto *sv = static_cast<const EVSV *>(handle_record(Kind::StationView, *view));
    if (sv == nullptr || sv->tag != EVSV_TAG)
        return -1;
    va_list ap;
    va_start(ap, view);
    Request r("evsvget", ap);
    const bool ok = view_request(r, sv);
    if (ok)
        r.finish();
    va_end(ap);
    return ok ? 0 : -1;
}

} // extern "C"
