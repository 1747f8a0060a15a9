// The model of the row-move stress (rowmove_stress_test.cpp): origin and origerr rows written
// from the css3.0 schema's formats by the model's own code (it shares none with the engine),
// the rows each program owns with the values it last wrote to them, kept in a file between
// its sessions, and the check of a table file's bytes against the models of all programs.
#ifndef VORN_ROWMOVE_MODEL_HPP
#define VORN_ROWMOVE_MODEL_HPP

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.hpp"

namespace rowmove_model {

inline std::string printed(const char *format, ...) __attribute__((format(printf, 1, 2)));
inline std::string printed(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char buf[1024];
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// A css3.0 origin row; the defaults are the schema's null values.
struct OriginRow {
    double lat = -999.0, lon = -999.0, depth = -999.0, time = -9999999999.999;
    int orid = -1, evid = -1, jdate = -1, nass = -1, ndef = -1, ndp = -1, grn = -1, srn = -1;
    std::string etype = "-";
    double depdp = -999.0;
    std::string dtype = "-";
    double mb = -999.0;
    int mbid = -1;
    double ms = -999.0;
    int msid = -1;
    double ml = -999.0;
    int mlid = -1;
    std::string algorithm = "-", auth = "-";
    int commid = -1;
    double lddate = -9999999999.999;

    // The row's text, field by field in the schema's formats, one blank between, and its newline.
    std::string text() const
    {
        return printed("%9.4f %9.4f %9.4f %17.5f %8d %8d %8d %4d %4d %4d %8d %8d %-7s %9.4f %-1s %7.2f %8d %7.2f "
                       "%8d %7.2f %8d %-15s %-15s %8d %17.5f\n",
                       lat, lon, depth, time, orid, evid, jdate, nass, ndef, ndp, grn, srn, etype.c_str(), depdp,
                       dtype.c_str(), mb, mbid, ms, msid, ml, mlid, algorithm.c_str(), auth.c_str(), commid, lddate);
    }
};

// Where the orid stands in an origin row's text (after lat, lon, depth and time).
constexpr size_t kOridAt = 9 + 1 + 9 + 1 + 9 + 1 + 17 + 1, kOridWidth = 8;

inline int orid_of(const std::string &origin_text)
{
    return std::atoi(origin_text.substr(kOridAt, kOridWidth).c_str());
}

// A css3.0 origerr row; the defaults are the schema's null values.
struct OrigerrRow {
    int orid = -1;
    double cov[10] = {-999999999.9999, -999999999.9999, -999999999.9999, -999999999.9999, -999999999.9999,
                      -999999999.9999, -999999999.9999, -999999999.9999, -999999999.9999, -999999999.9999};
    double sdobs = -1.0, smajax = -1.0, sminax = -1.0, strike = -1.0, sdepth = -1.0, stime = -1.0, conf = 0.0;
    int commid = -1;
    double lddate = -9999999999.999;

    std::string text() const
    {
        std::string t = printed("%8d", orid);
        for (double c : cov)
            t += printed(" %15.4f", c);
        return t + printed(" %9.4f %9.4f %9.4f %6.2f %9.4f %8.2f %5.3f %8d %17.5f\n", sdobs, smajax, sminax, strike,
                           sdepth, stime, conf, commid, lddate);
    }
};

// What the programs write to a row: the fields they change, each write with values of its own.
struct Values {
    std::string auth = "initial";
    int commid = -1, nass = 0;
    double lddate = 1.0e9;
    bool operator==(const Values &) const = default;
};
struct ErrValues {
    int commid = -1;
    double conf = 0.5, lddate = 1.0e9;
    bool operator==(const ErrValues &) const = default;
};

// The etypes of the rows, a few shared by every program's rows: orid % 7 chooses.
inline const char *etype_of(int orid)
{
    static const char *const etypes[] = {"eq", "ex", "qb", "me", "ge", "ke", "r"};
    return etypes[orid % 7];
}

// The rows of the stress: the fields no program writes follow from the orid. Primary keys
// (time, lat, lon, depth) differ with it, so that checked appends never meet an equal row.
inline OriginRow origin_row(int orid, const Values &v)
{
    OriginRow r;
    r.etype = etype_of(orid);
    r.lat = 10.0 + (orid % 5000) * 0.01;
    r.lon = -75.25;
    r.depth = 33.0;
    r.time = 1.0e9 + orid * 10.0;
    r.orid = orid;
    r.evid = orid / 4;
    r.jdate = 2001244;
    r.nass = v.nass;
    r.ndef = 0;
    r.algorithm = "model";
    r.auth = v.auth;
    r.commid = v.commid;
    r.lddate = v.lddate;
    return r;
}

inline OrigerrRow origerr_row(int orid, const ErrValues &e)
{
    OrigerrRow r;
    r.orid = orid;
    for (double &c : r.cov)
        c = 1.0;
    r.sdobs = r.smajax = r.sminax = r.strike = r.sdepth = r.stime = 1.0;
    r.conf = e.conf;
    r.commid = e.commid;
    r.lddate = e.lddate;
    return r;
}

enum class State { live, marked, gone };

// A row a program owns: only it writes, marks or deletes it.
struct Owned {
    Values v;
    State state = State::live;
    bool has_err = false; // it has an origerr row (never moved: origerr is only written)
    ErrValues e;
};

// What a program did, counted for the summary.
struct Stats {
    long sessions = 0, reads = 0, writes = 0, refused = 0, marks = 0, deletes = 0, packs = 0, appends = 0,
         nulls = 0, views = 0, unlearned = 0, matches = 0, joins = 0, scans = 0, sorts = 0;
    Stats &operator+=(const Stats &o)
    {
        sessions += o.sessions, reads += o.reads, writes += o.writes, refused += o.refused, marks += o.marks;
        deletes += o.deletes, packs += o.packs, appends += o.appends, nulls += o.nulls, views += o.views;
        unlearned += o.unlearned, matches += o.matches, joins += o.joins, scans += o.scans, sorts += o.sorts;
        return *this;
    }
};

// The model of one program: its rows by orid, the counter its writes take their values from,
// the next of the orids it appends. Kept in a file between its sessions; within a session each
// change goes at once to a log beside it, so that a session that crashes loses none.
struct Model {
    std::map<int, Owned> rows;
    long counter = 0;
    int next_append = 0;
    Stats stats;
    std::string log_path; // set: changes are logged there

    // Logs the row's state now (and the counters): a line read back by load.
    void changed(int orid) const
    {
        if (log_path.empty())
            return;
        std::string line = "N " + std::to_string(counter) + ' ' + std::to_string(next_append) + '\n';
        const auto o = rows.find(orid);
        if (o != rows.end())
            line += row_line(orid, o->second);
        if (FILE *f = std::fopen(log_path.c_str(), "a")) {
            std::fputs(line.c_str(), f);
            std::fclose(f);
        }
    }

    void save(const std::string &path) const
    {
        std::ostringstream s;
        s << "N " << counter << ' ' << next_append << '\n'
          << "S " << stats.sessions << ' ' << stats.reads << ' ' << stats.writes << ' ' << stats.refused << ' '
          << stats.marks << ' ' << stats.deletes << ' ' << stats.packs << ' ' << stats.appends << ' ' << stats.nulls
          << ' ' << stats.views << ' ' << stats.unlearned << ' ' << stats.matches << ' ' << stats.joins << ' '
          << stats.scans << ' ' << stats.sorts << '\n';
        for (const auto &[orid, o] : rows)
            s << row_line(orid, o);
        const std::string tmp = path + ".new";
        vorn_test::write_file(tmp, s.str());
        std::rename(tmp.c_str(), path.c_str());
        std::remove((path + ".log").c_str());
    }

    // The model saved at path, with the changes logged since.
    static Model load(const std::string &path)
    {
        Model m;
        m.read(vorn_test::read_file(path));
        m.read(vorn_test::read_file(path + ".log"));
        return m;
    }

private:
    static std::string row_line(int orid, const Owned &o)
    {
        return printed("R %d %d %d %s %d %d %.17g %d %.17g %.17g\n", orid, static_cast<int>(o.state), o.has_err ? 1 : 0,
                       o.v.auth.c_str(), o.v.commid, o.v.nass, o.v.lddate, o.e.commid, o.e.conf, o.e.lddate);
    }

    void read(const std::string &text)
    {
        std::istringstream s(text);
        std::string kind;
        while (s >> kind) {
            if (kind == "N") {
                s >> counter >> next_append;
            } else if (kind == "S") {
                Stats &st = stats;
                s >> st.sessions >> st.reads >> st.writes >> st.refused >> st.marks >> st.deletes >> st.packs >>
                    st.appends >> st.nulls >> st.views >> st.unlearned >> st.matches >> st.joins >> st.scans >>
                    st.sorts;
            } else {
                int orid, state;
                Owned o;
                s >> orid >> state >> o.has_err >> o.v.auth >> o.v.commid >> o.v.nass >> o.v.lddate >> o.e.commid >>
                    o.e.conf >> o.e.lddate;
                o.state = static_cast<State>(state);
                rows[orid] = o;
            }
        }
    }
};

// The origin file's bytes against the models: each living row once, as its owner last wrote
// it; initial rows (orid below appended_from) in their order and before every appended row; the
// rows each program appended in the order it appended them (rising orids); no row torn; no
// other rows but null ones (marked, or added by dbaddnull), at most nulls of them. What is
// wrong, one line each (at most a few of each kind); empty when the file agrees.
inline std::vector<std::string> origin_disagreements(const std::string &bytes, const std::vector<Model> &models,
                                                     int appended_from, int appended_step, long nulls)
{
    std::vector<std::string> wrong;
    const std::string null_text = OriginRow{}.text();
    const size_t rs = null_text.size();
    if (bytes.size() % rs != 0)
        wrong.push_back(printed("the file holds %zu bytes past its last whole row", bytes.size() % rs));
    std::map<int, std::string> expected;
    for (const Model &m : models)
        for (const auto &[orid, o] : m.rows)
            if (o.state == State::live)
                expected[orid] = origin_row(orid, o.v).text();
    std::set<int> seen;
    std::map<int, int> last_of_owner; // appended rows: the last orid seen of each program
    long null_rows = 0;
    bool appended_seen = false;
    int last_initial = 0;
    auto note = [&](std::string w) {
        if (wrong.size() < 40)
            wrong.push_back(std::move(w));
    };
    for (size_t at = 0; at + rs <= bytes.size(); at += rs) {
        const std::string row = bytes.substr(at, rs);
        const size_t r = at / rs;
        if (row == null_text) {
            ++null_rows;
            continue;
        }
        const int orid = orid_of(row);
        const auto e = expected.find(orid);
        if (e == expected.end()) {
            note(printed("row %zu holds orid %d, which the models hold no living row of: %s", r, orid, row.c_str()));
            continue;
        }
        if (!seen.insert(orid).second)
            note(printed("row %zu: orid %d a second time", r, orid));
        if (row != e->second)
            note(printed("row %zu, orid %d:\n   is %s  not %s", r, orid, row.c_str(), e->second.c_str()));
        if (orid < appended_from) {
            if (appended_seen || orid < last_initial)
                note(printed("row %zu: initial orid %d out of its order", r, orid));
            last_initial = orid;
        } else {
            appended_seen = true;
            int &last = last_of_owner[orid / appended_step];
            if (orid < last)
                note(printed("row %zu: appended orid %d after orid %d of the same program", r, orid, last));
            last = orid;
        }
    }
    for (const auto &[orid, text] : expected)
        if (seen.count(orid) == 0)
            note(printed("orid %d is lost: %s", orid, text.c_str()));
    if (null_rows > nulls)
        note(printed("%ld null rows, but only %ld rows were marked or added null", null_rows, nulls));
    return wrong;
}

} // namespace rowmove_model

#endif
