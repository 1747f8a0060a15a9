// Loading the event model of a css3.0 database: origins sifted by time and box and grouped by
// evid, event rows, associations grouped by station under their origins, the arrivals they
// name and the stations' site rows.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "elog.h"
#include "ev_internal.hpp"
#include "reread.hpp"

using namespace vorn::events;

namespace {

// Loads the origins of a css3.0 database that fall within a time span and a box, and builds events
// with hypocentres, station views, associations, arrivals and sites below them. EV_create opens a
// database and hands it to EV30_create, which runs load_tables under read_unmoved so that a load
// disturbed by another writer starts again. The steps in load_tables depend on their order, since
// each one attaches its rows to records made by an earlier one. A Load object holds the work in
// progress, and its discard frees everything after a failure, so each record must be linked to its
// parent as soon as it is made.
constexpr const char *kSource = "EV30_create";
constexpr double kInf = std::numeric_limits<double>::infinity();

// Both ends of each range are included. The ranges are compared as plain numbers, so lonmin has to
// be no greater than lonmax for an origin to pass.
struct Box {
    double t0, t1, latmin, latmax, lonmin, lonmax;
};

// One load in progress: the events in creation order and the maps that replace the linear
// searches (the observable order is the creation order all the same).
struct Load {
    DblHandle *dbl = nullptr;
    EVList *evl = nullptr;
    // Also the list of what discard frees: an event missing from it would be lost when a load
    // fails.
    std::vector<EV *> events;
    std::unordered_map<int, EV *> by_evid;

    // Adds a record to the list's refs; events, hypocentres and station views are entered there,
    // associations are not. On failure the record stays with its parent, and discard frees it from
    // there.
    bool enrol(void *record)
    {
        if (append(evl->refs, evl->nrefs, record))
            return true;
        complain_nomem(__LINE__, kSource, evl->nrefs + 1L, "evl->refs");
        return false;
    }

    // Frees what a failed load made (nothing when it made no list).
    void discard()
    {
        // evl is set to null at the end, so a second call does nothing. The callers count on this,
        // since load_tables and EV30_create may both discard the same load.
        if (evl == nullptr)
            return;
        evl->nevents = static_cast<int>(events.size());
        // Set before the first EV_free: the whole list is going, so its references need no upkeep
        // on the way.
        if (list_state(evl) != nullptr)
            list_state(evl)->bulk = true;
        // With events present the list is freed along with them; with none there is no EV_free to
        // do it.
        if (events.empty())
            free_evlist(evl);
        for (EV *ev : events)
            EV_free(ev);
        events.clear();
        by_evid.clear();
        evl = nullptr;
    }
};

// The infinities are handed over as defaults; an infinite bound lets every time pass on its side
// of the test in get_evorigin_info.
bool evok_sift_keys(const char *tstart, const char *tend, Box &box)
{
    if (!sift_time(tstart, -kInf, &box.t0)) {
        elog_complain(0, "EV30_create: Unable to convert tstart_sift ('%s').\n", tstart);
        return false;
    }
    if (!sift_time(tend, kInf, &box.t1)) {
        elog_complain(0, "EV30_create: Unable to convert tend_sift ('%s').\n", tend);
        return false;
    }
    return true;
}

EV *new_ev(Load &l, int evid)
{
    auto *ev = static_cast<EV *>(std::calloc(1, sizeof(EV)));
    if (ev == nullptr) {
        complain_nomem(__LINE__, kSource, 1, "ev");
        return nullptr;
    }
    ev->tag = EV_TAG;
    ev->dbl = l.dbl;
    ev->evl = l.evl;
    ev->evid = evid;
    // No event row yet; get_evevent_info fills it in if it finds one.
    ev->evrow = -1;
    try {
        l.events.push_back(ev);
        l.by_evid.emplace(evid, ev);
    } catch (const std::bad_alloc &) {
        complain_nomem(__LINE__, kSource, static_cast<long>(l.events.size()) + 1, "*evs");
        // The event may already be in the vector when the map insertion fails. It is taken out
        // before it is freed, or discard would free it a second time.
        if (!l.events.empty() && l.events.back() == ev)
            l.events.pop_back();
        std::free(ev);
        return nullptr;
    }
    // When enrol fails, the event remains in l.events and is left for discard.
    return l.enrol(ev) ? ev : nullptr;
}

bool get_evorigin_info(Load &l, const Box &box)
{
    RowReader o(*l.dbl, "origin", {"orid", "evid", "time", "lat", "lon", "depth", "mb", "ms", "ml", "auth"});
    if (!o.ok()) {
        elog_complain(0, "EV30_create: origin has no field %s.\n", o.missing().c_str());
        return false;
    }
    for (int row = 0; row < o.count(); ++row) {
        if (!o.read(row))
            continue;
        const int orid = o.i(0);
        int evid = o.i(1);
        // An origin without an event id goes under its own orid: orid 57 with evid -1 lands in
        // event 57, together with any origin whose evid is 57.
        if (evid < 1)
            evid = orid;
        const double time = o.d(2), lat = o.d(3), lon = o.d(4);
        // Written as a negated test so that a NaN, which fails every comparison, leaves the origin
        // out.
        if (!(box.t0 <= time && time <= box.t1 && box.latmin <= lat && lat <= box.latmax && box.lonmin <= lon &&
              lon <= box.lonmax))
            continue;
        auto it = l.by_evid.find(evid);
        EV *ev = it != l.by_evid.end() ? it->second : new_ev(l, evid);
        if (ev == nullptr)
            return false;
        auto *hypo = static_cast<EVHypo *>(std::calloc(1, sizeof(EVHypo)));
        if (hypo == nullptr) {
            complain_nomem(__LINE__, kSource, 1, "ev->hypos[newhypo]");
            return false;
        }
        // From here on the event owns the hypocentre, so later failures do not free it directly.
        if (!append(ev->hypos, ev->nhypos, hypo)) {
            complain_nomem(__LINE__, kSource, ev->nhypos + 1L, "ev->hypos");
            std::free(hypo);
            return false;
        }
        hypo->tag = EVHYPO_TAG;
        hypo->dbl = l.dbl;
        hypo->evl = l.evl;
        hypo->ev = ev;
        hypo->orid = orid;
        hypo->orrow = row;
        hypo->mark = 1;
        hypo->time = time;
        hypo->lat = lat;
        hypo->lon = lon;
        hypo->depth = o.d(5);
        hypo->mb = o.f(6);
        hypo->ms = o.f(7);
        hypo->ml = o.f(8);
        put_text(hypo->auth, o.s(9));
        if (!l.enrol(hypo))
            return false;
    }
    return true;
}

// Returns nothing because event rows are optional: without the table or its fields the events keep
// evrow at -1 and empty names. If two rows share an evid, the later one overwrites the earlier.
void get_evevent_info(Load &l)
{
    if (DBL_get_ntuples(l.dbl, "event") <= 0)
        return;
    RowReader e(*l.dbl, "event", {"evid", "prefor", "evname", "auth"});
    for (int row = 0; e.ok() && row < e.count(); ++row) {
        if (!e.read(row))
            continue;
        auto it = l.by_evid.find(e.i(0));
        if (it == l.by_evid.end())
            continue;
        EV *ev = it->second;
        ev->evrow = row;
        const int prefor = e.i(1);
        // If the preferred origin was sifted out or is not there, prefhypo stays at 0 from calloc,
        // which is the first hypocentre loaded.
        for (int h = 0; h < ev->nhypos; ++h) {
            if (ev->hypos[h]->orid == prefor) {
                ev->prefhypo = h;
                break;
            }
        }
        put_text(ev->evname, e.s(2));
        put_text(ev->auth, e.s(3));
    }
}

// The pointer's bytes have a fixed length, so the station name behind them cannot blur into them.
// The same station under two origins gives two keys and therefore two views.
std::string view_key(const EVHypo *hypo, std::string_view sta)
{
    std::string k(reinterpret_cast<const char *>(&hypo), sizeof hypo);
    k.append(sta);
    return k;
}

// Gives each origin one view per station and hangs the association rows below it. Rows whose
// origin was not loaded are passed over. A missing or empty assoc table counts as success, and the
// events then have no views.
bool get_evassoc_info(Load &l)
{
    if (DBL_get_ntuples(l.dbl, "assoc") <= 0)
        return true;
    RowReader a(*l.dbl, "assoc",
                {"orid", "arid", "sta", "phase", "delta", "seaz", "esaz", "timeres", "azres", "timedef", "azdef"});
    if (!a.ok()) {
        elog_complain(0, "EV30_create: assoc has no field %s.\n", a.missing().c_str());
        return false;
    }
    std::vector<EVHypo *> hypos;
    std::unordered_map<std::string, EVSV *> views;
    try {
        for (EV *ev : l.events)
            hypos.insert(hypos.end(), ev->hypos, ev->hypos + ev->nhypos);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "get_evassoc_info: Malloc error.\n");
        return false;
    }
    // Sorted once so that each row finds its origin by binary search. The sort is stable, so when
    // an orid occurs twice lower_bound picks the hypocentre created first.
    std::stable_sort(hypos.begin(), hypos.end(), [](const EVHypo *x, const EVHypo *y) { return x->orid < y->orid; });
    for (int row = 0; row < a.count(); ++row) {
        if (!a.read(row))
            continue;
        const int orid = a.i(0);
        auto h = std::lower_bound(hypos.begin(), hypos.end(), orid, [](const EVHypo *x, int v) { return x->orid < v; });
        if (h == hypos.end() || (*h)->orid != orid)
            continue;
        EVHypo *hypo = *h;
        const std::string_view sta = a.s(2);
        const std::string key = view_key(hypo, sta);
        auto it = views.find(key);
        EVSV *sv = it != views.end() ? it->second : nullptr;
        if (sv == nullptr) {
            sv = static_cast<EVSV *>(std::calloc(1, sizeof(EVSV)));
            if (sv == nullptr) {
                complain_nomem(__LINE__, kSource, 1, "evsv");
                return false;
            }
            // Linked to the hypocentre before the map and enrol steps, which can fail: discard
            // then reaches the view through its parent.
            if (!append(hypo->svs, hypo->nsvs, sv)) {
                complain_nomem(__LINE__, kSource, hypo->nsvs + 1L, "*evsvs");
                std::free(sv);
                return false;
            }
            sv->tag = EVSV_TAG;
            sv->dbl = l.dbl;
            sv->evl = l.evl;
            sv->hypo = hypo;
            put_text(sv->sta, sta);
            try {
                views.emplace(key, sv);
            } catch (const std::bad_alloc &) {
                complain_nomem(__LINE__, kSource, 1, "evsv");
                return false;
            }
            if (!l.enrol(sv))
                return false;
        }
        auto *as = static_cast<EVAssoc *>(std::calloc(1, sizeof(EVAssoc)));
        if (as == nullptr) {
            complain_nomem(__LINE__, kSource, 1, "evsv->assocs[newassoc]");
            return false;
        }
        if (!append(sv->assocs, sv->nassocs, as)) {
            complain_nomem(__LINE__, kSource, sv->nassocs + 1L, "evsv->assocs");
            std::free(as);
            return false;
        }
        as->tag = EVASSOC_TAG;
        as->dbl = l.dbl;
        as->sv = sv;
        as->arid = a.i(1);
        as->asrow = row;
        as->delta = a.d(4);
        as->seaz = a.f(5);
        as->esaz = a.f(6);
        as->timeres = a.d(7);
        as->azres = a.f(8);
        const bool timedef = a.s(9) == "d", azdef = a.s(10) == "d";
        as->timedef = timedef ? 1.0f : 0.0f;
        as->azdef = azdef ? 1.0f : 0.0f;
        // Set when either the time or the azimuth is marked "d": timedef "d" with azdef "n" gives
        // 1.0, 0.0 and flag 1.
        as->flag = timedef || azdef ? 1 : 0;
        put_text(as->phase, a.s(3));
    }
    return true;
}

// Attaches one record per arrival row to all associations with its arid, and refs in that record
// points back at them. It needs the finished association lists, so it runs after get_evassoc_info.
bool get_evarrival_info(Load &l)
{
    if (DBL_get_ntuples(l.dbl, "arrival") <= 0)
        return true;
    RowReader ar(*l.dbl, "arrival", {"arid", "time", "azimuth", "ema", "rect", "deltim", "sta", "chan", "iphase"});
    if (!ar.ok()) {
        elog_complain(0, "EV30_create: arrival has no field %s.\n", ar.missing().c_str());
        return false;
    }
    std::vector<EVAssoc *> assocs;
    std::unordered_map<int, EVArrV *> current; // arid -> record of the latest row
    try {
        for (EV *ev : l.events)
            for (int h = 0; h < ev->nhypos; ++h)
                for (int v = 0; v < ev->hypos[h]->nsvs; ++v) {
                    const EVSV *sv = ev->hypos[h]->svs[v];
                    assocs.insert(assocs.end(), sv->assocs, sv->assocs + sv->nassocs);
                }
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "get_evarrival_info: Malloc error.\n");
        return false;
    }
    std::stable_sort(assocs.begin(), assocs.end(),
                     [](const EVAssoc *x, const EVAssoc *y) { return x->arid < y->arid; });
    for (int row = 0; row < ar.count(); ++row) {
        if (!ar.read(row))
            continue;
        const int arid = ar.i(0);
        auto lo =
            std::lower_bound(assocs.begin(), assocs.end(), arid, [](const EVAssoc *x, int v) { return x->arid < v; });
        // lo to hi covers all associations of this arid. If two origins use arid 12, both point to
        // one arrival record with nrefs 2.
        auto hi = std::upper_bound(lo, assocs.end(), arid, [](int v, const EVAssoc *x) { return v < x->arid; });
        if (lo == hi)
            continue; // no association names it
        auto *arrv = static_cast<EVArrV *>(std::calloc(1, sizeof(EVArrV)));
        const size_t nrefs = static_cast<size_t>(hi - lo);
        auto **refs = static_cast<EVAssoc **>(std::malloc(sizeof(EVAssoc *) * nrefs));
        // The two allocations are tested together; free accepts null, so whichever one succeeded
        // is released.
        if (arrv == nullptr || refs == nullptr) {
            complain_nomem(__LINE__, kSource, arrv == nullptr ? 1L : static_cast<long>(nrefs),
                           arrv == nullptr ? "arrv" : "arrv->refs");
            std::free(arrv);
            std::free(refs);
            return false;
        }
        arrv->dbl = l.dbl;
        arrv->arrow = row;
        put_text(arrv->sta, ar.s(6));
        put_text(arrv->chan, ar.s(7));
        put_text(arrv->iphase, ar.s(8));
        arrv->time = ar.d(1);
        arrv->azimuth = ar.f(2);
        arrv->ema = ar.f(3);
        arrv->rect = ar.f(4);
        arrv->deltim = ar.f(5);
        arrv->refs = refs;
        // The associations are pointed at the new record before the earlier one is freed below, so
        // none is left with a dangling arr.
        for (auto it = lo; it != hi; ++it) {
            (*it)->arr = arrv;
            refs[arrv->nrefs++] = *it;
        }
        // A later row of the same arid takes every association over: the earlier record is
        // left without references.
        EVArrV *&slot = current[arid];
        if (slot != nullptr) {
            std::free(slot->refs);
            std::free(slot);
        }
        slot = arrv;
    }
    return true;
}

// Gives all views of a station one shared site record, which lists them in refs. Without site rows
// the views simply keep a null site.
bool get_evsite_info(Load &l)
{
    if (DBL_get_ntuples(l.dbl, "site") <= 0)
        return true;
    RowReader s(*l.dbl, "site", {"sta", "ondate", "offdate", "lat", "lon", "elev"});
    if (!s.ok()) {
        elog_complain(0, "EV30_create: site has no field %s.\n", s.missing().c_str());
        return false;
    }
    // Lists the views by station name, so every site row finds them in one lookup. A name enters
    // the map together with its first view, so a list found here is never empty and the malloc
    // size below is above zero.
    std::unordered_map<std::string, std::vector<EVSV *>> by_sta;
    std::unordered_map<std::string, EVSta *> current;
    try {
        for (EV *ev : l.events)
            for (int h = 0; h < ev->nhypos; ++h)
                for (int v = 0; v < ev->hypos[h]->nsvs; ++v) {
                    EVSV *sv = ev->hypos[h]->svs[v];
                    by_sta[sv->sta].push_back(sv);
                }
    } catch (const std::bad_alloc &) {
        complain_nomem(__LINE__, kSource, 1, "sv->refs");
        return false;
    }
    for (int row = 0; row < s.count(); ++row) {
        if (!s.read(row))
            continue;
        const std::string sta(s.s(0));
        auto it = by_sta.find(sta);
        if (it == by_sta.end())
            continue; // no view of the station: the record would have no reference
        const std::vector<EVSV *> &svs = it->second;
        auto *rec = static_cast<EVSta *>(std::calloc(1, sizeof(EVSta)));
        auto **refs = static_cast<EVSV **>(std::malloc(sizeof(EVSV *) * svs.size()));
        if (rec == nullptr || refs == nullptr) {
            complain_nomem(__LINE__, kSource, rec == nullptr ? 1L : static_cast<long>(svs.size()),
                           rec == nullptr ? "sv" : "sv->refs");
            std::free(rec);
            std::free(refs);
            return false;
        }
        rec->dbl = l.dbl;
        put_text(rec->sta, sta);
        rec->lat = s.d(3);
        rec->lon = s.d(4);
        rec->elev = s.d(5);
        rec->refs = refs;
        // As with the arrivals, the views move to the new record first, and the earlier one is
        // freed only afterwards.
        for (EVSV *sv : svs) {
            sv->site = rec;
            refs[rec->nrefs++] = sv;
        }
        // The last site row of a station wins: an earlier record loses every view.
        EVSta *&slot = current[sta];
        if (slot != nullptr) {
            std::free(slot->refs);
            std::free(slot);
        }
        slot = rec;
    }
    return true;
}

// One reading of the tables into l (a new list): false, with what it made freed, when a reader
// fails. A checked read runs it again from its start when another program wrote the tables
// meanwhile: what an earlier run made goes first.
bool load_tables(Load &l, const Box &box)
{
    l.discard();
    l.evl = static_cast<EVList *>(std::calloc(1, sizeof(EVList)));
    if (l.evl == nullptr) {
        complain_nomem(__LINE__, kSource, 1, "*evl");
        return false;
    }
    l.evl->tag = EVLIST_TAG;
    // Origins come first because they create the events and hypocentres that the later steps
    // search. Associations need the hypocentres, arrivals need the associations, and sites need
    // the station views.
    if (!get_evorigin_info(l, box)) {
        l.discard();
        return false;
    }
    get_evevent_info(l);
    if (!get_evassoc_info(l) || !get_evarrival_info(l) || !get_evsite_info(l)) {
        l.discard();
        return false;
    }
    return true;
}

} // namespace

extern "C" {

// Only css3.0 is accepted, and only the first of the database names is opened. On failure the
// result is null and n is -1; otherwise both come from EV30_create.
EV **EV_create(const char *schema, int ndbs, char **dbnames, const char *tstart, const char *tend, double latmin,
               double latmax, double lonmin, double lonmax, int *n)
{
    *n = 0;
    if (schema == nullptr || std::strcmp(schema, "css3.0") != 0) {
        std::fprintf(stderr, "EV_create: Unrecognized Schema '%s'.\n", schema != nullptr ? schema : "");
        *n = -1;
        return nullptr;
    }
    auto *dbl = static_cast<DblHandle *>(std::malloc(sizeof(DblHandle)));
    if (dbl == nullptr) {
        std::fprintf(stderr, "EV_create: CSS30_create() error.\n");
        *n = -1;
        return nullptr;
    }
    // The load only reads: a read-only database opens too.
    if (ndbs < 1 || dbnames == nullptr || dbnames[0] == nullptr || dbopen(dbnames[0], "r", dbl) != 0) {
        std::fprintf(stderr, "EV_create: DBL_read() error.\n");
        std::free(dbl);
        *n = -1;
        return nullptr;
    }
    // Kept for the life of the process, like every record of the load that points to it.
    handle_of(Kind::Dbl, dbl);
    return EV30_create(dbl, tstart, tend, latmin, latmax, lonmin, lonmax, n);
}

// Null with n at -1 means failure. When no origin passes the sift, the result is an array that is
// not null, with n at 0. The array is a malloc block of its own, holding the events in creation
// order.
EV **EV30_create(DblHandle *dbl, const char *tstart, const char *tend, double latmin, double latmax, double lonmin,
                 double lonmax, int *n)
{
    *n = -1;
    if (!good_dbl(dbl, "EV30_create", "origin"))
        return nullptr;
    Box box{0, 0, latmin, latmax, lonmin, lonmax};
    if (!evok_sift_keys(tstart, tend, box))
        return nullptr;
    Load l;
    l.dbl = dbl;
    // Read again from the database opened again when another program moved rows meanwhile.
    const auto end = vorn::db::read_unmoved(
        *dbl, {"origin", "event", "assoc", "arrival", "site"}, [&] { return load_tables(l, box); },
        [&](Dbptr &) {
            // What was built from the old rows goes before the database is opened again, and the
            // next run starts from an empty Load.
            l.discard();
            return open_again(dbl);
        });
    if (end != vorn::db::ReadEnd::read) {
        // A load that failed by itself has already discarded its records in load_tables. After
        // moved the last run may have completed, so its records are still there and are freed
        // here.
        if (end == vorn::db::ReadEnd::moved) {
            l.discard();
            elog_flush(1, 0);
        }
        return nullptr;
    }
    const size_t count = l.events.size();
    // Room for at least one pointer, so an empty result is not mistaken for a failed allocation.
    auto **evs = static_cast<EV **>(std::malloc(sizeof(EV *) * (count > 0 ? count : 1)));
    if (evs == nullptr) {
        complain_nomem(__LINE__, kSource, static_cast<long>(count), "*evs");
        l.discard();
        return nullptr;
    }
    std::copy(l.events.begin(), l.events.end(), evs);
    l.evl->nevents = static_cast<int>(count);
    if (count == 0) {
        // No event holds the list: it goes now.
        free_evlist(l.evl);
    }
    *n = static_cast<int>(count);
    return evs;
}

} // extern "C"
