// A generated css3.0 catalogue for the large-load tests and benchmarks: origins, events,
// assocs, arrivals and sites written straight as table text in the schema's own row layout
// (the null record with each field put by the engine's value-to-text conversion), so that
// hundreds of thousands of rows take a fraction of a second. Used by the tests and the
// benchmarks alike: it needs nothing but the engine.
#ifndef VORN_TESTS_CATALOG_FIXTURE_H
#define VORN_TESTS_CATALOG_FIXTURE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>

#include "db.h"

namespace catalog {

constexpr double kT0 = 1262304000.0; // 2010-01-01

// One table's row layout in a schema, from an open database of that schema.
class Layout {
public:
    Layout(Dbptr db, const char *table)
    {
        Dbptr t = dblookup(db, nullptr, table, nullptr, nullptr);
        int size = 0;
        dbquery(t, dbRECORD_SIZE, &size);
        std::string null(static_cast<size_t>(size) + 2, '\0');
        Dbptr n = t;
        n.record = dbNULL;
        dbget(n, null.data());
        null_ = null.c_str();
        Tbl *names = nullptr;
        dbquery(t, dbTABLE_FIELDS, &names);
        for (int i = 0; names != nullptr && i < maxtbl(names); ++i) {
            const char *name = static_cast<const char *>(gettbl(names, i));
            Dbptr f = dblookup(t, nullptr, nullptr, name, nullptr);
            Field x;
            char *format = nullptr;
            dbquery(f, dbFIELD_INDEX, &x.offset);
            dbquery(f, dbFIELD_SIZE, &x.width);
            dbquery(f, dbFIELD_TYPE, &x.type);
            dbquery(f, dbFIELD_FORMAT, &format);
            x.format = format != nullptr ? format : "";
            fields_[name] = x;
        }
    }
    // A new row of null values.
    std::string row() const { return null_; }
    struct Field {
        int offset = 0, width = 0, type = 0;
        std::string format;
    };
    const Field &field(const char *name) const { return fields_.at(name); }
    // Puts value into the row's field by the engine's conversion.
    template <class V>
    static void put(std::string &row, const Field &f, V value)
    {
        if constexpr (std::is_same_v<V, const char *>)
            dbc2d(&value, row.data() + f.offset, f.width, f.format.c_str(), f.type);
        else if constexpr (std::is_integral_v<V>) {
            const int v = static_cast<int>(value);
            dbc2d(&v, row.data() + f.offset, f.width, f.format.c_str(), f.type);
        } else {
            const double v = value;
            dbc2d(&v, row.data() + f.offset, f.width, f.format.c_str(), f.type);
        }
    }
    template <class V>
    void put(std::string &row, const char *name, V value) const
    {
        put(row, field(name), value);
    }

private:
    std::string null_;
    std::map<std::string, Field> fields_;
};

struct Shape {
    int origins = 100000;
    int origins_per_event = 2; // consecutive orids share an evid; the event row prefers the last
    int assocs_per_origin = 3; // each with its own arrival
    int stations = 5000;
};

inline std::string station(int k)
{
    char b[16];
    std::snprintf(b, sizeof b, "S%04d", k);
    return b;
}

// Origin i (1-based): its evid, time and position.
inline int evid_of(const Shape &s, int i) { return (i - 1) / s.origins_per_event + 1; }
inline double time_of(int i) { return kT0 + 60.0 * i; }
inline double lat_of(int i) { return -80.0 + (i * 37 % 1600) / 10.0; }
inline double lon_of(int i) { return -170.0 + (i * 53 % 3400) / 10.0; }
inline int station_of(const Shape &s, int i, int k) { return (i * 7 + k * 13) % s.stations; }

// Writes the catalogue as database dir/name (schema css3.0); layouts come from db, an open
// css3.0 database elsewhere. The path of the descriptor.
inline std::string write(Dbptr db, const std::string &dir, const Shape &s, const std::string &name = "cat")
{
    const std::string base = dir + "/" + name;
    if (FILE *d = std::fopen(base.c_str(), "w")) {
        std::fputs("css3.0\n\n", d);
        std::fclose(d);
    }
    auto table = [&](const char *t) { return std::fopen((base + "." + t).c_str(), "w"); };
    const Layout lo(db, "origin"), le(db, "event"), la(db, "assoc"), lr(db, "arrival"), ls(db, "site");
    // Fields looked up once: hundreds of thousands of rows are put.
    const auto &o_orid = lo.field("orid"), &o_evid = lo.field("evid"), &o_time = lo.field("time");
    const auto &o_lat = lo.field("lat"), &o_lon = lo.field("lon"), &o_depth = lo.field("depth");
    const auto &o_mb = lo.field("mb"), &o_auth = lo.field("auth");
    const auto &e_evid = le.field("evid"), &e_prefor = le.field("prefor"), &e_name = le.field("evname");
    const auto &a_arid = la.field("arid"), &a_orid = la.field("orid"), &a_sta = la.field("sta");
    const auto &a_phase = la.field("phase"), &a_delta = la.field("delta"), &a_timedef = la.field("timedef");
    const auto &r_arid = lr.field("arid"), &r_sta = lr.field("sta"), &r_chan = lr.field("chan");
    const auto &r_time = lr.field("time"), &r_iphase = lr.field("iphase");
    FILE *fo = table("origin"), *fe = table("event"), *fa = table("assoc"), *fr = table("arrival");
    int arid = 0;
    for (int i = 1; i <= s.origins; ++i) {
        std::string r = lo.row();
        Layout::put(r, o_orid, i);
        Layout::put(r, o_evid, evid_of(s, i));
        Layout::put(r, o_time, time_of(i));
        Layout::put(r, o_lat, lat_of(i));
        Layout::put(r, o_lon, lon_of(i));
        Layout::put(r, o_depth, 10.0 + i % 600);
        Layout::put(r, o_mb, 4.0 + (i % 30) / 10.0);
        Layout::put(r, o_auth, "gen");
        std::fputs(r.c_str(), fo);
        if (i % s.origins_per_event == 0 || i == s.origins) {
            std::string e = le.row();
            Layout::put(e, e_evid, evid_of(s, i));
            Layout::put(e, e_prefor, i);
            Layout::put(e, e_name, "gen");
            std::fputs(e.c_str(), fe);
        }
        for (int k = 0; k < s.assocs_per_origin; ++k) {
            ++arid;
            const std::string sta = station(station_of(s, i, k));
            std::string a = la.row();
            Layout::put(a, a_arid, arid);
            Layout::put(a, a_orid, i);
            Layout::put(a, a_sta, sta.c_str());
            Layout::put(a, a_phase, "P");
            Layout::put(a, a_delta, 10.0 + k);
            Layout::put(a, a_timedef, "d");
            std::fputs(a.c_str(), fa);
            std::string w = lr.row();
            Layout::put(w, r_arid, arid);
            Layout::put(w, r_sta, sta.c_str());
            Layout::put(w, r_chan, "BHZ");
            Layout::put(w, r_time, time_of(i) + 100.0 + k);
            Layout::put(w, r_iphase, "P");
            std::fputs(w.c_str(), fr);
        }
    }
    std::fclose(fo);
    std::fclose(fe);
    std::fclose(fa);
    std::fclose(fr);
    FILE *fs = table("site");
    for (int k = 0; k < s.stations; ++k) {
        std::string r = ls.row();
        ls.put(r, "sta", station(k).c_str());
        ls.put(r, "ondate", 1970001);
        ls.put(r, "lat", -60.0 + k % 120);
        ls.put(r, "lon", -150.0 + k % 300);
        ls.put(r, "elev", 0.5);
        std::fputs(r.c_str(), fs);
    }
    std::fclose(fs);
    return base;
}

} // namespace catalog

#endif
