// phaselink's reads of its databases.
//
// The tables a run reads (dbin's assoc, arrival and site tables, the catalogue's origins) are
// indexed once and kept while their row counts stay the same, so that -evid all does not scan
// every table once per event. Lookups give rows back in table order, so the output is the same
// as that of full scans.
#include "tables.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "arrays.h"
#include "phaselink.hpp"
#include "strformat.hpp"

using namespace linkdb;

namespace {

// The limit counts the terminating null, so the longest expression accepted is 2047 characters.
constexpr size_t kSubsetMax = 2048; // bytes of the arrival subset expression, its end included

// ---- indexes kept between runs ----

Key key_of(Dbptr t) { return {t.database, t.table, rows_of(t)}; }

// Filled by assoc_index_of alone. The arids of one orid stay in row order because each row is
// appended as the scan reaches it.
struct AssocIndex {
    Key key;
    std::unordered_map<int, std::vector<int>> arids; // orid: defining arids in table order
};

// One type serves two tables: the arrival index fills only first and the site index only last, so
// the other map stays empty in each.
struct RowIndex {
    Key key;
    std::unordered_map<int, int> first;           // arid: its first row
    std::unordered_map<std::string, int> last;    // sta: its last row
};

// The index of table t kept while its row count stays the same; else rebuilt with fill(x, row)
// for every row in table order.
template <class Index, class Fill>
const Index &kept_index(Index &x, Dbptr t, Fill fill)
{
    // The key is taken before the scan and its count also bounds the loop, so the stored count is
    // the number of rows indexed. A fresh index has rows -1, while rows_of gives 0 or more, so the
    // first call builds.
    const Key k = key_of(t);
    if (x.key == k)
        return x;
    // The whole object is replaced, not just its key, because the fill functions add to what is
    // there and would otherwise mix old rows with new.
    x = Index();
    x.key = k;
    // The scan moves a copy, which leaves the caller's record number alone.
    Dbptr r = t;
    for (r.record = 0; r.record < k.rows; ++r.record)
        fill(x, r);
    return x;
}

// The reference is to a static that a later call may refill in place, so a caller that needs the
// list beyond that must copy it, as get_arids does.
const AssocIndex &assoc_index_of(Dbptr assoc)
{
    static AssocIndex x;
    return kept_index(x, assoc, [](AssocIndex &i, Dbptr r) {
        int arid = -1, orid = -1;
        char timedef[8] = "";
        dbgetv(r, nullptr, "arid", &arid, "orid", &orid, "timedef", timedef, nullptr);
        // Only an exact "n" excludes a row. Every other timedef, an empty one included, counts as
        // defining.
        if (std::strcmp(timedef, "n") != 0)
            i.arids[orid].push_back(arid);
    });
}

const RowIndex &arrival_index_of(Dbptr arrival)
{
    static RowIndex x;
    return kept_index(x, arrival, [](RowIndex &i, Dbptr r) {
        int arid = -1;
        dbgetv(r, nullptr, "arid", &arid, nullptr);
        // emplace leaves an existing entry as it is, so the first row wins when an arid occurs
        // twice.
        i.first.emplace(arid, r.record);
    });
}

const RowIndex &site_index_of(Dbptr site)
{
    static RowIndex x;
    return kept_index(x, site, [](RowIndex &i, Dbptr r) {
        char sta[64] = "";
        dbgetv(r, nullptr, "sta", sta, nullptr);
        // Assignment overwrites, so the last row wins: a sta in rows 3 and 7 ends up as 7.
        i.last[sta] = r.record;
    });
}
} // namespace

namespace linkdb {

// The pointers are borrowed, not owned. Held's destructor cuts its own count off the end, so Held
// objects must end in the reverse order of their making.
std::vector<Dbptr *> &held()
{
    static std::vector<Dbptr *> h;
    return h;
}

bool open_again_held(Dbptr &db)
{
    // Saved first, because opening again changes db.database and the held handles can only be
    // matched by the old number.
    const int was = db.database;
    if (!vorn::db::open_again(db))
        return false;
    // Only handles with the old number follow. If dbin and dbcat are both on 2 and dbout is on 3,
    // reopening 2 as 5 changes the first two and leaves dbout alone.
    for (Dbptr *h : held())
        if (h->database == was)
            h->database = db.database;
    return true;
}

bool origin_ids(Dbptr &origin, std::vector<int> &orids, std::vector<int> &evids)
{
    // settled may run this a second time, so it starts by emptying both vectors; otherwise the
    // rows of the abandoned reading would stay in front.
    const auto read = [&] {
        orids.clear();
        evids.clear();
        // Copied inside the lambda, since origin may have been given a new database number between
        // two runs.
        Dbptr r = origin;
        const int n = rows_of(origin);
        for (r.record = 0; r.record < n; ++r.record) {
            int orid = -1, evid = -1;
            dbgetv(r, nullptr, "orid", &orid, "evid", &evid, nullptr);
            // Both vectors grow together, so index i in either one is table row i.
            orids.push_back(orid);
            evids.push_back(evid);
        }
        return true;
    };
    // On false the vectors may still hold an abandoned reading; callers use them only on true.
    return settled(origin, read) == ReadEnd::read;
}

bool input_origins(const char *dbin, const char *who, Dbptr &origin)
{
    Dbptr db;
    if (!open_db(dbin, Dbin_mode, db)) {
        elog_clear_register(1);
        std::fprintf(stderr, "%s: Unable to open input database %s.\n", who, dbin);
        return false;
    }
    origin = lookup(db, "origin");
    // rows_of gives 0 for a failed count too, so a table that can't be counted gets the same
    // message as an empty one.
    if (rows_of(origin) <= 0) {
        std::fprintf(stderr, "%s: No origin table rows in %s.\n", who, dbin);
        return false;
    }
    return true;
}

const Catalogue &catalogue_of(Dbptr origin)
{
    static Catalogue c;
    // A copy, because kept_index overwrites c.key on a rebuild. Comparing the two afterwards is
    // how this function learns that by_time has to be made again.
    const Key before = c.key;
    kept_index(c, origin, [](Catalogue &x, Dbptr r) {
        // The record number is kept with the values so that a user of the catalogue can get back
        // to the table row.
        CatRow row{r.record, -1, 0, 0, 0, 0};
        dbgetv(r, nullptr, "orid", &row.orid, "time", &row.time, "lat", &row.lat, "lon", &row.lon, "depth",
               &row.depth, nullptr);
        x.rows.push_back(row);
    });
    if (!(c.key == before)) {
        // A rebuild also emptied by_time. It is refilled as 0, 1, 2 and so on, then sorted in
        // place of the rows, which stay in table order.
        c.by_time.resize(c.rows.size());
        for (size_t i = 0; i < c.rows.size(); ++i)
            c.by_time[i] = static_cast<int>(i);
        // Stability is what keeps ties in table order: times 50, 20, 20 give by_time 1, 2, 0.
        std::stable_sort(c.by_time.begin(), c.by_time.end(), [&](int a, int b) {
            return c.rows[static_cast<size_t>(a)].time < c.rows[static_cast<size_t>(b)].time;
        });
    }
    return c;
}

} // namespace linkdb

namespace {

// ---- the integer-list accumulator ----

Stbl *Accumulator = nullptr;

} // namespace

// Comparing instead of subtracting avoids overflow for values far apart, such as INT_MIN and 1.
int myi_compare(const void *a, const void *b)
{
    const int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return (x > y) - (x < y);
}

// With a null count this adds value to the shared list; otherwise it ignores value, hands the list
// over and ends it. Adding 7, 3, 7 and then collecting gives count 2 and the list 3, 7. There is
// one list at a time, so a caller must collect before another starts adding. Any failure discards
// all that was added.
int make_int_list(int value, int *count, int **list)
{
    if (count == nullptr) {
        if (Accumulator == nullptr && (Accumulator = newstbl(myi_compare)) == nullptr)
            return 0;
        int *v = static_cast<int *>(std::malloc(sizeof(int)));
        if (v == nullptr) {
            freestbl(Accumulator, std::free);
            Accumulator = nullptr;
            return 0;
        }
        *v = value;
        void *kept = addstbl(Accumulator, v);
        if (kept == nullptr) {
            std::free(v);
            freestbl(Accumulator, std::free);
            Accumulator = nullptr;
            return 0;
        }
        // addstbl gives back the element already there when the value is a duplicate, so the new
        // copy is not in the table and has to be freed here.
        if (kept != v)
            std::free(v);
        return 1;
    }
    // Nothing was added. *list is left untouched, so the caller must have set it beforehand if it
    // means to read it.
    if (Accumulator == nullptr) {
        *count = 0;
        return 1;
    }
    const int n = maxstbl(Accumulator);
    // At least one int is asked for, because malloc of zero bytes may return null and would look
    // like a failure.
    int *out = static_cast<int *>(std::malloc(sizeof(int) * static_cast<size_t>(n > 0 ? n : 1)));
    if (out == nullptr) {
        freestbl(Accumulator, std::free);
        Accumulator = nullptr;
        *count = 0;
        return 0;
    }
    for (int i = 0; i < n; ++i)
        out[i] = *static_cast<int *>(getstbl(Accumulator, i));
    // The values are copied by now, so the table and its ints can go. The next add then starts a
    // new list.
    freestbl(Accumulator, std::free);
    Accumulator = nullptr;
    *count = n;
    *list = out;
    return 1;
}

int get_orids(const char *dbin, int nevids, const int *evids, int *count, int **orids, int **evids_out)
{
    Dbptr origin;
    if (!input_origins(dbin, "get_orids", origin))
        return 0;
    std::vector<int> row_orid, row_evid;
    if (!origin_ids(origin, row_orid, row_evid))
        return 0;
    const int n = static_cast<int>(row_orid.size());
    // A negative nevids must not move the pointer, so it gives an empty set. Of the negative
    // values only -1 asks for all events, through the test below.
    const std::unordered_set<int> wanted(evids, evids + (nevids > 0 ? nevids : 0));
    for (const int evid : row_evid) {
        if (evid <= -1 || (nevids != -1 && wanted.count(evid) == 0))
            continue;
        // Going through the accumulator makes the evids distinct and ascending, however many
        // origins an event has.
        if (!make_int_list(evid, nullptr, nullptr)) {
            std::fprintf(stderr, "get_orids: make_int_list error.\n");
            return 0;
        }
    }
    int m = 0;
    // Must start as null, since collecting an empty list does not set it.
    int *list = nullptr;
    if (!make_int_list(0, &m, &list)) {
        std::fprintf(stderr, "get_orids: make_int_list error.\n");
        return 0;
    }
    int *out = static_cast<int *>(std::malloc(sizeof(int) * static_cast<size_t>(m > 0 ? m : 1)));
    if (out == nullptr) {
        std::free(list);
        std::fprintf(stderr, "get_orids: Malloc error.\n");
        return 0;
    }
    // Maps each evid to its place in the sorted list, so that orids and evids come out side by
    // side.
    std::unordered_map<int, int> position;
    for (int i = 0; i < m; ++i) {
        position[list[i]] = i;
        out[i] = -1;
    }
    // From the last row to the first: each event gets the orid of its first row.
    for (int i = n - 1; i >= 0; --i) {
        // Later writes replace earlier ones. Rows (orid 11, evid 4), (12, 4), (13, 9) write 13 for
        // event 9, then 12 and finally 11 for event 4, giving orids 11, 13.
        const auto p = position.find(row_evid[static_cast<size_t>(i)]);
        if (row_evid[static_cast<size_t>(i)] > -1 && p != position.end())
            out[p->second] = row_orid[static_cast<size_t>(i)];
    }
    *count = m;
    *orids = out;
    *evids_out = m > 0 ? list : (std::free(list), nullptr);
    // The caller frees both arrays. With no events *evids_out is null, but *orids is still an
    // allocated block.
    return 1;
}

int get_evids(const char *dbin, int norids, const int *orids, int **evids)
{
    int *out = static_cast<int *>(std::malloc(sizeof(int) * static_cast<size_t>(norids > 0 ? norids : 1)));
    if (out == nullptr) {
        std::fprintf(stderr, "get_evids: Malloc error.\n");
        return 0;
    }
    // The array is filled with -1 and handed over before the database is opened, so a later
    // failure returns 0 with an array that the caller still has to free.
    for (int i = 0; i < norids; ++i)
        out[i] = -1;
    *evids = out;
    Dbptr origin;
    std::vector<int> row_orid, row_evid;
    if (!input_origins(dbin, "get_evids", origin) || !origin_ids(origin, row_orid, row_evid))
        return 0;
    std::unordered_map<int, int> evid_of; // orid: evid of its first row
    // Backwards, so that the first row of an orid is written last and stays. The test comes before
    // the decrement, which lets the unsigned index reach 0 and stop.
    for (size_t i = row_orid.size(); i-- > 0;)
        evid_of[row_orid[i]] = row_evid[i];
    // An orid asked for twice is answered only at its first position: orids 5, 5 with evid 8 give
    // 8, -1.
    std::unordered_set<int> filled;
    for (int i = 0; i < norids; ++i) {
        const auto e = evid_of.find(orids[i]);
        if (e != evid_of.end() && filled.insert(orids[i]).second)
            out[i] = e->second;
    }
    return 1;
}

int get_arids(const char *dbin, int orid, int *count, int **arids)
{
    Dbptr db;
    if (!open_db(dbin, Dbin_mode, db)) {
        elog_clear_register(1);
        std::fprintf(stderr, "get_arids: Unable to open input database %s.\n", dbin);
        return 0;
    }
    Dbptr assoc = lookup(db, "assoc");
    if (rows_of(assoc) <= 0) {
        std::fprintf(stderr, "get_arids: No assoc table rows in %s.\n", dbin);
        return 0;
    }
    std::vector<int> found;
    const auto read = [&] {
        const AssocIndex &x = assoc_index_of(assoc);
        const auto f = x.arids.find(orid);
        // Copied out of the kept index and assigned afresh on each run, so a repeated reading
        // replaces the first. An orid without defining rows gives an empty list, which is not an
        // error.
        found = f != x.arids.end() ? f->second : std::vector<int>();
        return true;
    };
    if (settled(assoc, read) != ReadEnd::read)
        return 0;
    // The accumulator sorts the arids and drops repeats, so the result is in ascending order, not
    // table order.
    for (int arid : found)
        if (!make_int_list(arid, nullptr, nullptr)) {
            std::fprintf(stderr, "get_arids: make_int_list error.\n");
            return 0;
        }
    *count = 0;
    // With no arids found this succeeds with count 0 and leaves *arids as the caller had it.
    if (!make_int_list(0, count, arids)) {
        std::fprintf(stderr, "get_arids: make_int_list error.\n");
        return 0;
    }
    return 1;
}

namespace {

// The records of fill_arrivals from one reading of the tables of db, what is wrong said in said.
bool read_arrivals(Dbptr db, int n, const int *arids, AssocArrival *arrivals, std::string &said)
{
    Dbptr arrival = lookup(db, "arrival");
    // arid -1 marks a position not yet filled and slat 1000.0 one without a site. Both are set
    // again on each run, because a repeated reading must not see the results of the one before.
    for (int i = 0; i < n; ++i) {
        arrivals[i].arid = -1;
        arrivals[i].slat = 1000.0;
    }
    // The arrivals of one run are limited to what the subset expression "( arid == a || arid
    // == b ... )" of 2048 bytes holds.
    size_t length = std::strlen("( ") + std::strlen(")") + 1;
    // snprintf with no buffer only measures. With five-digit arids the first term takes 14
    // characters and each further one 17, so 120 arids need 2041 bytes and fit, while 121 need
    // 2058 and do not.
    for (int i = 0; i < n; ++i)
        length += static_cast<size_t>(std::snprintf(nullptr, 0, i == 0 ? "arid == %d " : "|| arid == %d ", arids[i]));
    if (length > kSubsetMax) {
        said += vorn::format("fill_arrivals: %d arids are more than one run takes (the arrival subset holds %zu "
                             "characters).\n",
                             n, kSubsetMax - 1);
        return false;
    }
    // No row to look for, or none to find it in; otherwise each arid not found is named.
    if (n == 0 || rows_of(arrival) <= 0) {
        said += "fill_arrivals: No arrival table rows\n";
        return false;
    }
    const RowIndex &index = arrival_index_of(arrival);
    std::vector<int> records;
    for (int i = 0; i < n; ++i) {
        const auto r = index.first.find(arids[i]);
        if (r != index.first.end())
            records.push_back(r->second);
    }
    // Sorting brings the rows into table order and puts equal record numbers together, which
    // unique needs to drop them.
    std::sort(records.begin(), records.end());
    records.erase(std::unique(records.begin(), records.end()), records.end());
    char iphase[64], sta[64], chan[64];
    for (int record : records) {
        Dbptr r = arrival;
        r.record = record;
        int arid = -1;
        double time = 0;
        // Emptied for every row, so that no text of the row before can carry over.
        iphase[0] = sta[0] = chan[0] = '\0';
        dbgetv(r, nullptr, "arid", &arid, "time", &time, "iphase", iphase, "sta", sta, "chan", chan, nullptr);
        // The first position that asks for the arid.
        for (int i = 0; i < n; ++i)
            if (arids[i] == arid) {
                if (arrivals[i].arid == -1) {
                    arrivals[i].arid = arid;
                    arrivals[i].time = time;
                    arrivals[i].iphase = iphase;
                    arrivals[i].sta = sta;
                    arrivals[i].chan = chan;
                }
                break;
            }
    }
    // An arid asked for twice fills only its first position, so the second is still -1 here and is
    // named as missing.
    bool missing = false;
    for (int i = 0; i < n; ++i)
        if (arrivals[i].arid == -1) {
            said += vorn::format("fill_arrivals: No arrival for arid = %d\n", arids[i]);
            missing = true;
        }
    // The site step looks stations up by the sta of each arrival, so it runs only when all of them
    // are filled.
    if (missing)
        return false;
    Dbptr site = lookup(db, "site");
    if (rows_of(site) <= 0) {
        said += "fill_arrivals: No site table rows\n";
        return false;
    }
    const RowIndex &sites = site_index_of(site);
    for (int i = 0; i < n; ++i) {
        const auto s = sites.last.find(arrivals[i].sta);
        // Skipped without a message here; slat stays 1000.0 and the next loop names the station.
        if (s == sites.last.end())
            continue;
        Dbptr r = site;
        r.record = s->second;
        dbgetv(r, nullptr, "lat", &arrivals[i].slat, "lon", &arrivals[i].slon, "elev", &arrivals[i].selev, nullptr);
    }
    // No real latitude exceeds 90, so a value above 100 can only be the mark set at the start.
    for (int i = 0; i < n; ++i)
        if (arrivals[i].slat > 100.0) {
            said += vorn::format("fill_arrivals: No site for sta = %s\n", arrivals[i].sta.c_str());
            missing = true;
        }
    return !missing;
}

} // namespace

int fill_arrivals(Dbptr db, int n, const int *arids, AssocArrival *arrivals)
{
    // What a reading that rows moved under found is not said.
    std::string said;
    // db is captured by reference, so a second run looks its tables up on the reopened database.
    const auto read = [&] {
        said.clear();
        return read_arrivals(db, n, arids, arrivals, said);
    };
    // db names no single table here, so the two that are read are listed for the check on moved
    // rows.
    const ReadEnd end = settled(db, read, {"arrival", "site"});
    if (end != ReadEnd::moved)
        std::fputs(said.c_str(), stderr);
    return end == ReadEnd::read ? 1 : 0;
}
