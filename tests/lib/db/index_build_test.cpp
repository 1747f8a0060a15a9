// Indexes built over thousands of rows, by keys of few distinct values (the keys a table is
// grouped by) and of many: the order of the sorted view against the rows read one by one and
// sorted by plain comparisons (texts as signed bytes without their blanks, integers by value,
// then record number), and the groups over them against runs of equal values (the texts as
// dbgetv reads them) counted by hand, each group holding the texts of its first row.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "db.h"
#include "views_util.hpp"

using namespace dbcore;
using views::view_records;

namespace {

const char *kLay = "Relation lay Fields ( sta chan jdate time wfid chanid nsamp samprate calib calper endtime "
                   "ondate offdate commid ) ;";

// Texts compared as signed bytes, as keys are.
int signed_cmp(const std::string &a, const std::string &b)
{
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const auto x = static_cast<signed char>(a[i]), y = static_cast<signed char>(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

std::string stripped(const std::string &s)
{
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

struct Row {
    std::string sta, chan; // the key texts, without blanks
    int wfid;
    std::string group; // the bytes of sta and chan, which a group row holds
};

struct Case {
    const char *what;
    std::vector<std::string> stas, chans;
    int wfids; // distinct wfid values (negative ones too)
    int rows;
};

std::string field_bytes(Dbptr row, const char *field)
{
    char text[64] = "";
    dbget(dblookup(row, nullptr, nullptr, field, nullptr), text);
    return text;
}

} // namespace

TEST(IndexBuild, SortedViewsAndGroupsAgreeWithTheRows)
{
    const Case cases[] = {
        {"few plain keys", {"AAK", "ANMO", "BFO", "S0001", "S0002", "S0010"}, {"BHZ", "BHN", "BHE", "HHZ"}, 5, 5000},
        {"signed bytes, blanks, nulls",
         {"AB", " AB", "AB ", "\xe9T", "\x7fZ", "-", "A", "Ab"},
         {"BHZ", "B HZ", "-", "\xc3\xa9"},
         7,
         4000},
        {"a key of many values", {"AAA", "BBB"}, {"BHZ"}, 3000, 4000},
        {"just past the few", {"S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8"}, {"C1", "C2", "C3", "C4"}, 9, 2048},
    };
    std::mt19937 rng(4);
    for (const Case &c : cases) {
        TmpDir tmp;
        Dbptr db = open_db(tmp / "k");
        ASSERT_EQ(dbcompile(db, kLay), 0) << log_text();
        Dbptr lay = table(db, "lay");
        Dbptr s = lay;
        s.record = dbSCRATCH;
        for (int i = 0; i < c.rows; ++i) {
            const std::string &sta = c.stas[rng() % c.stas.size()];
            const std::string &chan = c.chans[rng() % c.chans.size()];
            const int wfid = static_cast<int>(rng() % static_cast<unsigned>(c.wfids)) - c.wfids / 2;
            ASSERT_EQ(dbputv(s, nullptr, "sta", sta.c_str(), "chan", chan.c_str(), "wfid", wfid, nullptr), 0);
            // Texts with their blanks as given, written into the scratch record's bytes.
            ASSERT_EQ(dbput(dblookup(s, nullptr, nullptr, "sta", nullptr), sta.c_str()), 0);
            ASSERT_GE(dbadd(lay, nullptr), 0);
        }
        std::vector<Row> rows;
        for (int r = 0; r < c.rows; ++r) {
            Dbptr t = lay;
            t.record = r;
            char sta[16], chan[16];
            int wfid = 0;
            dbgetv(t, nullptr, "sta", sta, "chan", chan, "wfid", &wfid, nullptr);
            rows.push_back({stripped(sta), stripped(chan), wfid, field_bytes(t, "sta") + "/" + field_bytes(t, "chan")});
        }
        for (const bool with_wfid : {false, true}) {
            Tbl *keys = with_wfid ? key_list({"sta", "chan", "wfid"}) : key_list({"sta", "chan"});
            std::vector<int> want(rows.size());
            for (size_t i = 0; i < want.size(); ++i)
                want[i] = static_cast<int>(i);
            std::sort(want.begin(), want.end(), [&](int a, int b) {
                const Row &x = rows[static_cast<size_t>(a)], &y = rows[static_cast<size_t>(b)];
                if (const int k = signed_cmp(x.sta, y.sta))
                    return k < 0;
                if (const int k = signed_cmp(x.chan, y.chan))
                    return k < 0;
                if (with_wfid && x.wfid != y.wfid)
                    return x.wfid < y.wfid;
                return a < b;
            });
            const Dbptr sorted = dbsort(lay, keys, 0, nullptr);
            ASSERT_EQ(view_records(sorted)[0], want) << c.what << (with_wfid ? ", with wfid" : "");
            if (!with_wfid) {
                // The groups: runs of equal values of sta and chan in that order (a text with a
                // leading blank is the value of the text without it), each named by the bytes
                // of its first row.
                std::vector<std::pair<std::string, int>> runs;
                const Row *first = nullptr;
                for (size_t i = 0; i < want.size(); ++i) {
                    const Row &w = rows[static_cast<size_t>(want[i])];
                    if (first == nullptr || first->sta != w.sta || first->chan != w.chan) {
                        first = &w;
                        runs.emplace_back(w.group, 0);
                    }
                    ++runs.back().second;
                }
                const Dbptr g = dbgroup(sorted, keys, nullptr, 0);
                int n = 0;
                dbquery(g, dbRECORD_COUNT, &n);
                std::vector<std::pair<std::string, int>> got;
                Dbptr gr = g;
                for (gr.record = 0; gr.record < n; ++gr.record) {
                    char sta[16], chan[16];
                    Dbptr bundle{};
                    dbgetv(gr, nullptr, "sta", sta, "chan", chan, "bundle", &bundle, nullptr);
                    int first = 0, last = 0;
                    dbget_range(bundle, &first, &last);
                    got.emplace_back(field_bytes(gr, "sta") + "/" + field_bytes(gr, "chan"), last - first);
                }
                EXPECT_EQ(got, runs) << c.what << [&] {
                    for (size_t i = 0; i < std::min(got.size(), runs.size()); ++i)
                        if (got[i] != runs[i])
                            return "first difference at group " + std::to_string(i) + ": " + got[i].first + " " +
                                   std::to_string(got[i].second) + " against " + runs[i].first + " " +
                                   std::to_string(runs[i].second);
                    return std::string("sizes ") + std::to_string(got.size()) + " " + std::to_string(runs.size());
                }();
            }
            freetbl(keys, nullptr);
        }
        dbclose(db);
    }
}
