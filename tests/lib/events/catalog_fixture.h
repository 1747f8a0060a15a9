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
    template <class V>
    void put(std::string &row, const char *field, V value) const
    {
        const Field &f = fields_.at(field);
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

private:
    struct Field {
        int offset = 0, width = 0, type = 0;
        std::string format;
    };
    std::string null_;
    std::map<std::string, Field> fields_;
};

struct Spec {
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
inline int evid_of(const Spec &s, int i) { return (i - 1) / s.origins_per_event + 1; }
inline double time_of(int i) { return kT0 + 60.0 * i; }
inline double lat_of(int i) { return -80.0 + (i * 37 % 1600) / 10.0; }
inline double lon_of(int i) { return -170.0 + (i * 53 % 3400) / 10.0; }
inline int station_of(const Spec &s, int i, int k) { return (i * 7 + k * 13) % s.stations; }

// Writes the catalogue as database dir/name (schema css3.0); layouts come from db, an open
// css3.0 database elsewhere. The path of the descriptor.
inline std::string write(Dbptr db, const std::string &dir, const Spec &s, const std::string &name = "cat")
{
    const std::string base = dir + "/" + name;
    if (FILE *d = std::fopen(base.c_str(), "w")) {
        std::fputs("css3.0\n\n", d);
        std::fclose(d);
    }
    auto table = [&](const char *t) { return std::fopen((base + "." + t).c_str(), "w"); };
    const Layout lo(db, "origin"), le(db, "event"), la(db, "assoc"), lr(db, "arrival"), ls(db, "site");
    FILE *fo = table("origin"), *fe = table("event"), *fa = table("assoc"), *fr = table("arrival");
    int arid = 0;
    for (int i = 1; i <= s.origins; ++i) {
        std::string r = lo.row();
        lo.put(r, "orid", i);
        lo.put(r, "evid", evid_of(s, i));
        lo.put(r, "time", time_of(i));
        lo.put(r, "lat", lat_of(i));
        lo.put(r, "lon", lon_of(i));
        lo.put(r, "depth", 10.0 + i % 600);
        lo.put(r, "mb", 4.0 + (i % 30) / 10.0);
        lo.put(r, "auth", "gen");
        std::fputs(r.c_str(), fo);
        if (i % s.origins_per_event == 0 || i == s.origins) {
            std::string e = le.row();
            le.put(e, "evid", evid_of(s, i));
            le.put(e, "prefor", i);
            le.put(e, "evname", "gen");
            std::fputs(e.c_str(), fe);
        }
        for (int k = 0; k < s.assocs_per_origin; ++k) {
            ++arid;
            const std::string sta = station(station_of(s, i, k));
            std::string a = la.row();
            la.put(a, "arid", arid);
            la.put(a, "orid", i);
            la.put(a, "sta", sta.c_str());
            la.put(a, "phase", "P");
            la.put(a, "delta", 10.0 + k);
            la.put(a, "timedef", "d");
            std::fputs(a.c_str(), fa);
            std::string w = lr.row();
            lr.put(w, "arid", arid);
            lr.put(w, "sta", sta.c_str());
            lr.put(w, "chan", "BHZ");
            lr.put(w, "time", time_of(i) + 100.0 + k);
            lr.put(w, "iphase", "P");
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
