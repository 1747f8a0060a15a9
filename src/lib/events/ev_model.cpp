// The loaded event model: attributes of events, the station views of a load, their channel
// views, and freeing.
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "dbl.h"
#include "ev_internal.hpp"

using namespace vorn::events;

namespace vorn::events {

ListState *list_state(EVList *evl)
{
    if (evl->priv == nullptr)
        evl->priv = new (std::nothrow) ListState;
    return static_cast<ListState *>(evl->priv);
}

bool registered_alive(EVList *evl, void *record)
{
    const auto *st = static_cast<const ListState *>(evl->priv);
    return st == nullptr || st->freed.count(record) == 0;
}

void registered_freed(EVList *evl, void *record)
{
    if (evl == nullptr || evl->nevents <= 0)
        return;
    ListState *st = list_state(evl);
    if (st == nullptr || st->bulk)
        return;
    try {
        st->freed.insert(record);
    } catch (const std::bad_alloc &) {
        // The record cannot be marked: take it out of the registry instead.
        remove_one(evl->refs, evl->nrefs, record);
    }
}

void free_evlist(EVList *evl)
{
    if (evl == nullptr)
        return;
    SCV_free_all(evl->scvs, evl->nscvs);
    std::free(evl->refs);
    delete static_cast<ListState *>(evl->priv);
    std::free(evl);
}

} // namespace vorn::events

namespace {

bool bulk(const EVList *evl)
{
    return evl != nullptr && evl->priv != nullptr && static_cast<const ListState *>(evl->priv)->bulk;
}

// Drops item's reference of a shared record (taking it out of the record's list unless the
// whole load goes); the record goes with its last reference.
template <class R, class I>
void release(R *rec, I *item, bool quick, void (*drop)(R *))
{
    if (rec == nullptr)
        return;
    if (!quick && remove_one(rec->refs, rec->nrefs, item)) {
        if (rec->nrefs == 0) {
            std::free(rec->refs);
            std::free(rec);
        }
        return;
    }
    drop(rec);
}

void free_assoc(EVAssoc *as, bool quick)
{
    release(as->arr, as, quick, EVArrV_free);
    std::free(as);
}

void free_view(EVSV *sv, bool quick)
{
    handle_release(Kind::StationView, sv);
    registered_freed(sv->evl, sv);
    for (int i = 0; i < sv->nassocs; ++i)
        free_assoc(sv->assocs[i], quick);
    std::free(sv->assocs);
    release(sv->site, sv, quick, EVSV_free);
    std::free(sv->scvs);
    std::free(sv);
}

void free_hypo(EVHypo *hypo, bool quick)
{
    registered_freed(hypo->evl, hypo);
    for (int i = 0; i < hypo->nsvs; ++i)
        free_view(hypo->svs[i], quick);
    std::free(hypo->svs);
    std::free(hypo);
}

// The channel-view key of a station view: its station, and the channel of the arrival of its
// first association with the last two characters matching any character (BHZ gives B..).
std::string channel_key(const EVSV *sv)
{
    std::string key = sv->sta;
    const EVArrV *arr = sv->nassocs > 0 ? sv->assocs[0]->arr : nullptr;
    if (arr != nullptr) {
        std::string chan = arr->chan;
        for (size_t i = chan.size() > 2 ? chan.size() - 2 : 0; i < chan.size(); ++i)
            chan[i] = '.';
        key += ":" + chan;
    }
    // Built in 32 bytes: at most 31 characters.
    if (key.size() > 31)
        key.resize(31);
    return key;
}

} // namespace

extern "C" {

int EV_get(EV *ev, ...)
{
    if (ev == nullptr) {
        std::fprintf(stderr, "EV_get: NULL ev passed.\n");
        return -1;
    }
    va_list ap;
    va_start(ap, ev);
    for (int code; (code = va_arg(ap, int)) != 0;) {
        switch (code) {
        case EV_EVNAME: *va_arg(ap, char **) = ev->evname; break;
        case EV_NHYPOS: *va_arg(ap, int *) = ev->nhypos; break;
        case EV_PREFHYPO: *va_arg(ap, int *) = ev->prefhypo; break;
        case EV_DB: *va_arg(ap, DblHandle **) = ev->dbl; break;
        case EV_EVROW: *va_arg(ap, int *) = ev->evrow; break;
        case EV_EVID: *va_arg(ap, int *) = ev->evid; break;
        default:
            std::fprintf(stderr, "EV_get: Unknown attribute.\n");
            va_end(ap);
            return -1;
        }
    }
    va_end(ap);
    return 0;
}

EVSV **EV_create_evsvs(EV *ev, const char *sta, int *n)
{
    *n = 0;
    if (ev == nullptr || ev->evl == nullptr)
        return nullptr;
    EVList *evl = ev->evl;
    EVSV **out = nullptr;
    int count = 0;
    // A freed record is looked up before anything of it is read.
    for (int i = 0; i < evl->nrefs; ++i) {
        void *rec = evl->refs[i];
        if (!registered_alive(evl, rec) || *static_cast<const int32_t *>(rec) != EVSV_TAG)
            continue;
        auto *sv = static_cast<EVSV *>(rec);
        if (sta != nullptr && std::strcmp(sv->sta, sta) != 0)
            continue;
        if (!append(out, count, sv)) {
            std::fprintf(stderr, "EV_create_evsvs: malloc error.\n");
            std::free(out);
            return nullptr;
        }
    }
    *n = count;
    return out;
}

int EV_load_evstav_scvs(EV *ev)
{
    if (ev == nullptr || ev->evl == nullptr)
        return 1;
    EVList *evl = ev->evl;
    ListState *st = list_state(evl);
    if (st != nullptr && !st->scvs_loaded) {
        st->scvs_loaded = true;
        char *schema = nullptr, *name = nullptr;
        if (dbquery(*ev->dbl, dbSCHEMA_NAME, &schema) >= 0 && dbquery(*ev->dbl, dbDATABASE_NAME, &name) >= 0 &&
            schema != nullptr && name != nullptr) {
            const std::string s = schema, d = name;
            char *names[1] = {const_cast<char *>(d.c_str())};
            static const int keep = 1;
            evl->scvs = SCV_create(s.c_str(), 1, names, nullptr, nullptr, nullptr, &keep, &evl->nscvs);
        }
    }
    for (int i = 0; i < evl->nrefs; ++i) {
        void *rec = evl->refs[i];
        if (!registered_alive(evl, rec) || *static_cast<const int32_t *>(rec) != EVSV_TAG)
            continue;
        auto *sv = static_cast<EVSV *>(rec);
        std::free(sv->scvs);
        sv->scvs = nullptr;
        sv->nscvs = 0;
        if (evl->nscvs > 0)
            sv->scvs = SCV_sift_stachan(evl->nscvs, evl->scvs, channel_key(sv).c_str(), &sv->nscvs);
    }
    return 1;
}

void EV_free_all(EV **evs, int n)
{
    if (evs == nullptr)
        return;
    // When the call frees every live event of a load, the shared records are freed without
    // the upkeep of their reference lists.
    for (int i = 0; i < n; ++i) {
        EVList *evl = evs[i] != nullptr ? evs[i]->evl : nullptr;
        if (evl == nullptr || bulk(evl))
            continue;
        int mine = 0;
        for (int k = 0; k < n; ++k)
            if (evs[k] != nullptr && evs[k]->evl == evl)
                ++mine;
        if (mine == evl->nevents && list_state(evl) != nullptr)
            list_state(evl)->bulk = true;
    }
    for (int i = 0; i < n; ++i)
        EV_free(evs[i]);
    std::free(evs);
}

void EV_free(EV *ev)
{
    if (ev == nullptr)
        return;
    handle_release(Kind::Event, ev);
    EVList *evl = ev->evl;
    const bool quick = bulk(evl);
    registered_freed(evl, ev);
    for (int i = 0; i < ev->nhypos; ++i)
        free_hypo(ev->hypos[i], quick);
    std::free(ev->hypos);
    std::free(ev);
    if (evl != nullptr && --evl->nevents <= 0)
        free_evlist(evl);
}

void EVHypo_free(EVHypo *hypo)
{
    if (hypo != nullptr)
        free_hypo(hypo, bulk(hypo->evl));
}

void EVSta_free(EVSV *sv)
{
    if (sv != nullptr)
        free_view(sv, bulk(sv->evl));
}

void EVSV_free(EVSta *site)
{
    if (site == nullptr || site->nrefs <= 0)
        return;
    if (--site->nrefs == 0) {
        std::free(site->refs);
        std::free(site);
    }
}

void EVAssoc_free(EVAssoc *as)
{
    if (as != nullptr)
        free_assoc(as, bulk(as->sv != nullptr ? as->sv->evl : nullptr));
}

void EVArrV_free(EVArrV *arr)
{
    if (arr == nullptr || arr->nrefs <= 0)
        return;
    if (--arr->nrefs == 0) {
        std::free(arr->refs);
        std::free(arr);
    }
}

} // extern "C"
