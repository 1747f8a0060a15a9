// The committed demo database (demo/db) opens with the engine, every row of every table reads
// back exactly as stored, and its ids link origins, events, assocs, arrivals and stations.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "dbcore_util.hpp"

using namespace dbcore;

namespace {

const std::string demo_path = std::string(VORN_SOURCE_DIR) + "/demo/db/demo";

// Read-only, so no test can change the committed files.
Dbptr open_demo()
{
    Dbptr db;
    EXPECT_EQ(dbopen(demo_path.c_str(), "r", &db), 0) << log_text();
    return db;
}

int count_of(Dbptr t)
{
    t.record = dbALL;
    return int_of(t, dbRECORD_COUNT);
}

} // namespace

TEST(DemoDb, EveryRowOfEveryTableReadsBack)
{
    const Dbptr db = open_demo();
    EXPECT_EQ(text_of(db, dbSCHEMA_NAME), "css3.0");
    const std::map<std::string, int> counts = {{"site", 13},   {"sitechan", 39}, {"origin", 28},
                                               {"event", 28},  {"arrival", 15},  {"assoc", 15},
                                               {"lastid", 4}};
    for (const auto &[name, expected] : counts) {
        SCOPED_TRACE(name);
        Dbptr t = table(db, name.c_str());
        ASSERT_GE(t.table, 0);
        ASSERT_EQ(count_of(t), expected) << log_text();
        const std::string file = read_file(demo_path + "." + name);
        const int size = int_of(t, dbRECORD_SIZE);
        // The file is exactly count whole rows, each ending in a newline.
        ASSERT_EQ(file.size(), static_cast<size_t>(expected) * static_cast<size_t>(size));
        const Dbptr null_row = row(db, name.c_str(), dbNULL);
        char null_text[1024];
        ASSERT_EQ(dbget(null_row, null_text), 0);
        int fields = 0;
        t.field = dbALL;
        dbquery(t, dbFIELD_COUNT, &fields);
        for (int r = 0; r < expected; ++r) {
            t.record = r;
            t.field = dbALL;
            char text[1024];
            ASSERT_EQ(dbget(t, text), 0) << r;
            const std::string line = file.substr(static_cast<size_t>(r * size), static_cast<size_t>(size));
            EXPECT_EQ(std::string(text), line) << r; // the record text keeps its newline
            EXPECT_NE(std::string(text), null_text) << "row " << r << " is the null row";
            EXPECT_EQ(line.back(), '\n');
            for (int f = 0; f < fields; ++f) {
                t.field = f;
                char cell[256];
                EXPECT_EQ(dbget(t, cell), 0) << r << " " << f;
            }
        }
    }
    EXPECT_EQ(log_text(), "");
}

TEST(DemoDb, KnownValues)
{
    const Dbptr db = open_demo();
    Dbptr site = table(db, "site");
    site = dblookup(site, nullptr, nullptr, "sta", "ANMO");
    ASSERT_GE(site.record, 0);
    double lat = 0, lon = 0;
    dbgetv(site, nullptr, "lat", &lat, "lon", &lon, nullptr);
    EXPECT_DOUBLE_EQ(lat, 34.95);
    EXPECT_DOUBLE_EQ(lon, -106.46);

    // Tohoku: 2011-03-11 05:46:24.12 UTC, 38.297 N 142.373 E, 29 km; its event prefers it.
    Dbptr origin = dblookup(table(db, "origin"), nullptr, nullptr, "orid", "20");
    ASSERT_GE(origin.record, 0);
    double time = 0, depth = 0;
    int evid = 0, jdate = 0;
    dbgetv(origin, nullptr, "time", &time, "lat", &lat, "lon", &lon, "depth", &depth, "evid", &evid,
           "jdate", &jdate, nullptr);
    EXPECT_NEAR(time, 1299822384.12, 1e-6);
    EXPECT_DOUBLE_EQ(lat, 38.297);
    EXPECT_DOUBLE_EQ(lon, 142.373);
    EXPECT_DOUBLE_EQ(depth, 29.0);
    EXPECT_EQ(jdate, 2011070);
    Dbptr event = dblookup(table(db, "event"), nullptr, nullptr, "evid", std::to_string(evid).c_str());
    ASSERT_GE(event.record, 0);
    EXPECT_EQ(get_string(event, "evname"), "Tohoku");
    int prefor = 0;
    dbgetv(event, nullptr, "prefor", &prefor, nullptr);
    EXPECT_EQ(prefor, 20);

    // The 1960 and 1964 origins are before the epoch.
    origin = dblookup(table(db, "origin"), nullptr, nullptr, "orid", "1");
    dbgetv(origin, nullptr, "time", &time, nullptr);
    EXPECT_NEAR(time, -303281320.0, 1e-6);

    // lastid holds the largest id of each kind.
    Dbptr lastid = dblookup(table(db, "lastid"), nullptr, nullptr, "keyname", "arid");
    int value = 0;
    dbgetv(lastid, nullptr, "keyvalue", &value, nullptr);
    EXPECT_EQ(value, 15);
    EXPECT_EQ(log_text(), "");
}

TEST(DemoDb, IdsLinkTheTables)
{
    const Dbptr db = open_demo();
    // Every assoc finds its origin and its arrival: the demo's join keeps all 15 rows.
    Dbptr j = dbjoin(table(db, "origin"), table(db, "assoc"), nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_FALSE(db_failed(j)) << log_text();
    j = dbjoin(j, table(db, "arrival"), nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_FALSE(db_failed(j)) << log_text();
    EXPECT_EQ(count_of(j), 15);
    for (int r = 0; r < 15; ++r) {
        j.record = r;
        char asta[16], rsta[16];
        double otime = 0, atime = 0, delta = 0;
        dbgetv(j, nullptr, "assoc.sta", asta, "arrival.sta", rsta, "origin.time", &otime,
               "arrival.time", &atime, "delta", &delta, nullptr);
        EXPECT_STREQ(asta, rsta) << r;
        // First P arrives some minutes after the origin time at teleseismic distances.
        EXPECT_GT(atime - otime, 100.0) << r;
        EXPECT_LT(atime - otime, 800.0) << r;
        EXPECT_LE(delta, 90.0) << r;
    }
    // Every arrival's station and channel have a site and a sitechan row covering its time.
    const Dbptr withsite = dbjoin(table(db, "arrival"), table(db, "site"), nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_FALSE(db_failed(withsite)) << log_text();
    EXPECT_EQ(count_of(withsite), 15);
    const Dbptr withchan = dbjoin(table(db, "arrival"), table(db, "sitechan"), nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_FALSE(db_failed(withchan)) << log_text();
    // The automatic keys are sta and time (chan is not in arrival's keys): one row per channel.
    EXPECT_EQ(count_of(withchan), 45);
    // Every origin has its event.
    const Dbptr withevent = dbjoin(table(db, "origin"), table(db, "event"), nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_FALSE(db_failed(withevent)) << log_text();
    EXPECT_EQ(count_of(withevent), 28);
}
