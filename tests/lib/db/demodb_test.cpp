// The committed demo database (demo/db) opens with the engine, every row of every table reads
// back exactly as stored, and its ids link origins, events, assocs, arrivals, stations,
// channels and waveforms.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "dbcore_util.hpp"
#include "tt.h"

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
    const std::map<std::string, int> counts = {{"site", 13},  {"sitechan", 42}, {"origin", 28},
                                               {"event", 28}, {"arrival", 19},  {"assoc", 19},
                                               {"wfdisc", 6}, {"remark", 2},    {"lastid", 6}};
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
    for (const auto &[key, expected] : std::map<std::string, int>{
             {"arid", 19}, {"chanid", 42}, {"commid", 2}, {"evid", 28}, {"orid", 28}, {"wfid", 6}}) {
        Dbptr lastid = dblookup(table(db, "lastid"), nullptr, nullptr, "keyname", key.c_str());
        ASSERT_GE(lastid.record, 0) << key;
        int value = 0;
        dbgetv(lastid, nullptr, "keyvalue", &value, nullptr);
        EXPECT_EQ(value, expected) << key;
    }
    EXPECT_EQ(log_text(), "");
}

TEST(DemoDb, ColaWaveformRows)
{
    const Dbptr db = open_demo();
    // One sd row per channel of the miniSEED file, each one contiguous segment of 4200 samples
    // at 1 sps from the first record's header time; foff is the channel's first record.
    struct Want {
        const char *chan;
        int wfid, chanid;
        long foff;
        const char *descrip;
    };
    const Want want[] = {{"LH1", 1, 40, 0, "IU.COLA.00.LH1 horizontal, azimuth unknown"},
                         {"LH2", 2, 41, 36 * 512, "IU.COLA.00.LH2 horizontal, azimuth unknown"},
                         {"LHZ", 3, 42, 71 * 512, "IU.COLA.00.LHZ vertical"}};
    Dbptr wfdisc = table(db, "wfdisc");
    Dbptr sitechan = table(db, "sitechan");
    for (const Want &w : want) {
        SCOPED_TRACE(w.chan);
        wfdisc.record = w.wfid - 1;
        int wfid = 0, chanid = 0, jdate = 0, nsamp = 0, commid = 0;
        long foff = 0;
        double time = 0, endtime = 0, samprate = 0, calib = 0, calper = 0;
        dbgetv(wfdisc, nullptr, "wfid", &wfid, "chanid", &chanid, "jdate", &jdate, "nsamp", &nsamp,
               "commid", &commid, "foff", &foff, "time", &time, "endtime", &endtime, "samprate",
               &samprate, "calib", &calib, "calper", &calper, nullptr);
        EXPECT_EQ(get_string(wfdisc, "sta"), "COLA");
        EXPECT_EQ(get_string(wfdisc, "chan"), w.chan);
        EXPECT_EQ(get_string(wfdisc, "datatype"), "sd");
        EXPECT_EQ(get_string(wfdisc, "dir"), ".");
        EXPECT_EQ(get_string(wfdisc, "dfile"), "IU.COLA.00.LH.2010058.mseed");
        EXPECT_EQ(wfid, w.wfid);
        EXPECT_EQ(chanid, w.chanid);
        EXPECT_EQ(foff, w.foff);
        EXPECT_EQ(nsamp, 4200);
        EXPECT_EQ(jdate, 2010058);
        EXPECT_NEAR(time, 1267253400.0695, 1e-6); // 2010-058 06:50:00.0695
        EXPECT_NEAR(endtime, time + 4199.0, 1e-6);
        EXPECT_DOUBLE_EQ(samprate, 1.0);
        EXPECT_DOUBLE_EQ(calib, 1.0);
        EXPECT_DOUBLE_EQ(calper, -1.0); // null: no calibration period without a response
        // The calib's note.
        Dbptr remark = dblookup(table(db, "remark"), nullptr, nullptr, "commid", std::to_string(commid).c_str());
        ASSERT_GE(remark.record, 0);
        EXPECT_EQ(get_string(remark, "remark"), "calib 1: samples are raw counts; no instrument response is known here");

        // Its channel: the horizontals' azimuths are unknown (null), vang from the SEED codes.
        sitechan = dblookup(sitechan, nullptr, nullptr, "chanid", std::to_string(chanid).c_str());
        ASSERT_GE(sitechan.record, 0);
        double hang = 0, vang = 0;
        dbgetv(sitechan, nullptr, "hang", &hang, "vang", &vang, nullptr);
        EXPECT_EQ(get_string(sitechan, "sta"), "COLA");
        EXPECT_EQ(get_string(sitechan, "chan"), w.chan);
        EXPECT_EQ(get_string(sitechan, "descrip"), w.descrip);
        EXPECT_DOUBLE_EQ(hang, w.chan[2] == 'Z' ? 0.0 : -1.0);
        EXPECT_DOUBLE_EQ(vang, w.chan[2] == 'Z' ? 0.0 : 90.0);
    }
    EXPECT_EQ(log_text(), "");
}

TEST(DemoDb, SyntheticWaveformRows)
{
    // wavsynth's rows for tools/demodb/synth.args (their files are written by the build), with
    // the ids and the remark that make_demodb.py gives them.
    const Dbptr db = open_demo();
    struct Want {
        const char *chan, *datatype, *dfile;
        int nsamp;
        double samprate;
    };
    const Want want[] = {{"FHZ", "sd", "FAKE.FHZ.2010058.sd", 60000, 100.0},
                         {"FHN", "t4", "FAKE.FHN.2010058.t4", 12000, 20.0},
                         {"FHE", "s4", "FAKE.FHE.2010058.s4", 24000, 40.0}};
    Dbptr wfdisc = table(db, "wfdisc");
    for (int i = 0; i < 3; ++i) {
        const Want &w = want[i];
        SCOPED_TRACE(w.chan);
        wfdisc.record = 3 + i;
        int wfid = 0, chanid = 0, jdate = 0, nsamp = 0, commid = 0, foff = -1;
        double time = 0, endtime = 0, samprate = 0, calib = 0;
        dbgetv(wfdisc, nullptr, "wfid", &wfid, "chanid", &chanid, "jdate", &jdate, "nsamp", &nsamp, "commid", &commid,
               "foff", &foff, "time", &time, "endtime", &endtime, "samprate", &samprate, "calib", &calib, nullptr);
        EXPECT_EQ(get_string(wfdisc, "sta"), "FAKE");
        EXPECT_EQ(get_string(wfdisc, "chan"), w.chan);
        EXPECT_EQ(get_string(wfdisc, "datatype"), w.datatype);
        EXPECT_EQ(get_string(wfdisc, "segtype"), "V");
        EXPECT_EQ(get_string(wfdisc, "dir"), "synth");
        EXPECT_EQ(get_string(wfdisc, "dfile"), w.dfile);
        EXPECT_EQ(wfid, 4 + i);
        EXPECT_EQ(chanid, -1);
        EXPECT_EQ(jdate, 2010058);
        EXPECT_EQ(nsamp, w.nsamp);
        EXPECT_EQ(foff, 0);
        EXPECT_DOUBLE_EQ(time, 1267253400.0); // 2010-058 06:50:00, with the COLA recording
        EXPECT_NEAR(endtime, time + (w.nsamp - 1) / w.samprate, 1e-5);
        EXPECT_DOUBLE_EQ(samprate, w.samprate);
        EXPECT_DOUBLE_EQ(calib, 1.0);
        Dbptr remark = dblookup(table(db, "remark"), nullptr, nullptr, "commid", std::to_string(commid).c_str());
        ASSERT_GE(remark.record, 0);
        EXPECT_EQ(get_string(remark, "remark"),
                  "synthetic: written by wavsynth (tools/demodb/synth.args), not a recording");
    }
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
    EXPECT_EQ(count_of(j), 19);
    // The later phases at COLA are read from the iasp91 tables' branches at the stored delta
    // and the origin's depth (SKS is the outer-core branch).
    const std::map<std::string, std::string> branch = {{"PP", "PP"}, {"SKS", "SKSac"}, {"Sdiff", "Sdiff"}, {"SS", "SS"}};
    std::map<int, int> assocs; // per orid
    for (int r = 0; r < 19; ++r) {
        j.record = r;
        char asta[16], rsta[16], phase[16], iphase[16], auth[32];
        int orid = 0;
        double otime = 0, atime = 0, delta = 0, depth = 0;
        dbgetv(j, nullptr, "assoc.sta", asta, "arrival.sta", rsta, "origin.time", &otime,
               "arrival.time", &atime, "delta", &delta, "phase", phase, "iphase", iphase, "arrival.auth", auth,
               "origin.orid", &orid, "depth", &depth, nullptr);
        ++assocs[orid];
        EXPECT_STREQ(asta, rsta) << r;
        EXPECT_STREQ(phase, iphase) << r;
        EXPECT_STREQ(auth, "predicted") << r;
        if (std::string(phase) == "P") {
            // First P arrives some minutes after the origin time at teleseismic distances.
            EXPECT_GT(atime - otime, 100.0) << r;
            EXPECT_LT(atime - otime, 800.0) << r;
            EXPECT_LE(delta, 90.0) << r;
            continue;
        }
        EXPECT_EQ(orid, 18) << r;
        EXPECT_STREQ(asta, "COLA") << r;
        EXPECT_DOUBLE_EQ(delta, 116.404) << r;
        ASSERT_EQ(branch.count(phase), 1u) << phase;
        const double tt = phasetime(branch.at(phase).c_str(), delta, depth);
        ASSERT_GT(tt, 0) << phase << log_text();
        EXPECT_NEAR(atime - otime, tt, 0.005 + 1e-6) << phase; // rounded to 0.01 s
    }
    EXPECT_EQ(assocs[18], 6);
    // Every origin counts its assocs.
    Dbptr origin = table(db, "origin");
    for (origin.record = 0; origin.record < 28; ++origin.record) {
        int orid = 0, nass = 0, ndef = 0;
        dbgetv(origin, nullptr, "orid", &orid, "nass", &nass, "ndef", &ndef, nullptr);
        EXPECT_EQ(nass, assocs[orid]) << orid;
        EXPECT_EQ(ndef, assocs[orid]) << orid;
    }
    // Every arrival's station and channel have a site and a sitechan row covering its time.
    const Dbptr withsite = dbjoin(table(db, "arrival"), table(db, "site"), nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_FALSE(db_failed(withsite)) << log_text();
    EXPECT_EQ(count_of(withsite), 19);
    const Dbptr withchan = dbjoin(table(db, "arrival"), table(db, "sitechan"), nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_FALSE(db_failed(withchan)) << log_text();
    // The automatic keys are sta and time (chan is not in arrival's keys): one row per channel,
    // six at COLA (6 arrivals) and three elsewhere (13).
    EXPECT_EQ(count_of(withchan), 6 * 6 + 13 * 3);
    // Every recorded waveform has its station and a channel covering its time; the synthetic
    // station FAKE has neither.
    const Dbptr wfsite = dbjoin(table(db, "wfdisc"), table(db, "site"), nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_FALSE(db_failed(wfsite)) << log_text();
    EXPECT_EQ(count_of(wfsite), 3);
    const Dbptr wfchan = dbjoin(table(db, "wfdisc"), table(db, "sitechan"), nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_FALSE(db_failed(wfchan)) << log_text();
    EXPECT_EQ(count_of(wfchan), 3);
    // Every origin has its event.
    const Dbptr withevent = dbjoin(table(db, "origin"), table(db, "event"), nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_FALSE(db_failed(withevent)) << log_text();
    EXPECT_EQ(count_of(withevent), 28);
}
