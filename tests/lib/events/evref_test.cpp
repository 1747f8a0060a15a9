// The event library's by-reference entries, called as a by-reference caller calls them: every
// argument by address, request lists ended by a pointer to 0 and followed by the int lengths
// of their text outputs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ev.h"
#include "events_fixture.h"

namespace {

using ev_test::Db;
using ev_test::stderr_of;
using ev_test::T0;

// Codes and indexes live in variables: they are passed by address.
struct C {
    int v;
    C(int x) : v(x) {}
    // Taking the address of a C yields the address of the int inside it, so &C(EV_EVID) can be
    // written in an argument list although C(EV_EVID) is a temporary. The temporary lives until
    // the whole call expression ends, so the pointer must not be kept longer than that.
    const int *operator&() const { return &v; }
};
// A request list ends with the address of this variable, not with a null pointer; the text lengths
// come after it.
const int kEnd = 0;

// The fixture event: evid 5 with origins 11 and 12 (prefor 12), origin 12 with station views
// AAA (P with an arrival, S without) and BBB (no site row).
struct Fixture : Db {
    Fixture()
    {
        // The order of the rows matters: origin 11 becomes hypocentre 1 and origin 12 hypocentre
        // 2, and the row numbers expected below follow from it.
        origin(11, 5, T0, 10.0, 20.0);
        origin(12, 5, T0 + 1, 11.0, 21.0, 33.0);
        event(5, 12, "fixture-event");
        // This row is written field by field because the test reads each of these values back. The
        // numbers all differ, so an output filled from the wrong column shows.
        add("assoc", {{"arid", 100},
                      {"orid", 12},
                      {"sta", std::string("AAA")},
                      {"phase", std::string("P")},
                      {"delta", 12.5},
                      {"seaz", 30.0},
                      {"esaz", 210.0},
                      {"timeres", 0.25},
                      {"azres", 1.5},
                      {"timedef", std::string("n")},
                      {"azdef", std::string("d")}});
        // Associations 101 and 102 get no arrival row, which gives AAA a second association
        // without arrival data and BBB a view with neither arrival nor site.
        assoc(101, 12, "AAA", "S");
        assoc(102, 12, "BBB", "Pn");
        arrival(100, "AAA", "BHZ", T0 + 60, "Pg");
        site("AAA", 1.25, 2.5, 0.75);
    }
    // evcreate_ with one database name.
    int load(int capacity, std::vector<int> &handles, const char *t0 = "", const char *t1 = "")
    {
        // At least one element is made even for a capacity of zero or less, so handles[0] and
        // data() stay usable.
        handles.assign(static_cast<size_t>(capacity > 0 ? capacity : 1), 0);
        const int ndbs = 1;
        const double latmin = -90, latmax = 90, lonmin = -180, lonmax = 180;
        // n goes in as the capacity and comes out as the number of events stored, or as -1 after
        // an error.
        int n = capacity;
        std::string name = path;
        // The name is passed as a fixed field of 80 characters filled with blanks. resize would
        // also cut a longer path, so the path has to fit in 80.
        name.resize(80, ' ');
        // The lengths at the end follow the order of the text arguments: 8 for the schema with its
        // two blanks, 80 for the name, then the two time texts, whose length is 0 by default.
        evcreate_("css3.0  ", &ndbs, name.c_str(), t0, t1, &latmin, &latmax, &lonmin, &lonmax, &n, handles.data(), 8,
                  80, static_cast<int>(std::strlen(t0)), static_cast<int>(std::strlen(t1)));
        return n;
    }
};

TEST(EvRef, CodeTableOfOneEvent)
{
    Fixture db;
    std::vector<int> h;
    // This has to be an ASSERT: with no event loaded, h[0] would be 0, a null handle, and the
    // requests below would leave their outputs alone.
    ASSERT_EQ(db.load(10, h), 1);
    const int ev = h[0];
    const int one = 1, two = 2;
    // The text outputs are blank-padded and get no terminating zero, so they are compared through
    // std::string with an explicit length.
    char name[20], auth[6];
    int nhypos = 0, pref = 0, row = -5, evid = 0, dbh = 0, orow = 0, orid = 0, nsvs = 0, mark = 0;
    double time = 0, lat = 0, lon = 0, depth = 0;
    float mb = 0, ms = 0, ml = 0;
    // Each request is a code, then its indexes, then the output. Event codes take no index and
    // hypocentre codes take one, so &two selects origin 12, while the last request uses &one and
    // reads origin 11 in the same call. The lengths 20 and 6 belong to name and auth, in the order
    // of their requests.
    ASSERT_EQ(evget_(&ev, &C(EV_EVNAME), name, &C(EV_NHYPOS), &nhypos, &C(EV_PREFHYPO), &pref, &C(EV_EVROW), &row,
                     &C(EV_EVID), &evid, &C(EV_DB), &dbh, &C(EV_HYPO_TIME), &two, &time, &C(EV_HYPO_LAT), &two, &lat,
                     &C(EV_HYPO_LON), &two, &lon, &C(EV_HYPO_DEPTH), &two, &depth, &C(EV_HYPO_MB), &two, &mb,
                     &C(EV_HYPO_MS), &two, &ms, &C(EV_HYPO_ML), &two, &ml, &C(EV_HYPO_AUTH), &two, auth,
                     &C(EV_HYPO_NSVS), &two, &nsvs, &C(EV_HYPO_MARK), &two, &mark, &C(EV_HYPO_ROW), &two, &orow,
                     &C(EV_HYPO_ORID), &one, &orid, &kEnd, 20, 6),
              0);
    EXPECT_EQ(std::string(name, 20), "fixture-event       ") << "blank-padded";
    EXPECT_EQ(nhypos, 2);
    EXPECT_EQ(pref, 2) << "1-based";
    EXPECT_EQ(row, 1) << "event row index + 1";
    EXPECT_EQ(evid, 5);
    ASSERT_NE(dbl_from_handle(dbh), nullptr);
    EXPECT_EQ(time, T0 + 1);
    EXPECT_EQ(lat, 11.0);
    EXPECT_EQ(lon, 21.0);
    EXPECT_EQ(depth, 33.0);
    // The fixture gives no magnitudes or author, so the values expected from here to auth are the
    // ones Db::origin fills in by itself.
    EXPECT_EQ(mb, 5.5f);
    EXPECT_EQ(ms, -999.0f);
    EXPECT_EQ(ml, -999.0f);
    EXPECT_EQ(std::string(auth, 6), "test  ");
    EXPECT_EQ(nsvs, 2);
    EXPECT_EQ(mark, 1);
    // Origin rows are counted from 0, so the second origin reads 1. The event row above is one
    // higher than its index.
    EXPECT_EQ(orow, 1);
    EXPECT_EQ(orid, 11);

    // Station view and association codes (h 2, v 1 AAA, a 1 P with an arrival).
    char sta[4], chan[8], phase[3], iphase[8];
    double slat = 0, slon = 0, selev = 0, atime = 0, delta = 0, timeres = 0;
    // tdef and adef start at 9 because 0 is a valid result: an output that was never written would
    // otherwise pass as timedef n.
    float az = 0, ema = 0, rect = 0, deltim = 0, seaz = 0, esaz = 0, azres = 0, tdef = 9, adef = 9;
    int nassocs = 0, flag = 0, arid = 0, asrow = 0, arow = 0;
    // Station view codes take two indexes, hypocentre and view; arrival and association codes take
    // a third, the association. The lengths 4, 8, 3 and 8 belong to sta, chan, phase and iphase,
    // in request order.
    ASSERT_EQ(evget_(&ev, &C(EV_SV_STA), &two, &one, sta, &C(EV_SV_LAT), &two, &one, &slat, &C(EV_SV_LON), &two, &one,
                     &slon, &C(EV_SV_ELEV), &two, &one, &selev, &C(EV_SV_NASSOCS), &two, &one, &nassocs,
                     &C(EV_ARR_CHAN), &two, &one, &one, chan, &C(EV_ASSOC_PHASE), &two, &one, &one, phase,
                     &C(EV_ARR_IPHASE), &two, &one, &one, iphase, &C(EV_ARR_TIME), &two, &one, &one, &atime,
                     &C(EV_ARR_AZIMUTH), &two, &one, &one, &az, &C(EV_ARR_EMA), &two, &one, &one, &ema, &C(EV_ARR_RECT),
                     &two, &one, &one, &rect, &C(EV_ARR_DELTIM), &two, &one, &one, &deltim, &C(EV_ASSOC_FLAG), &two,
                     &one, &one, &flag, &C(EV_ASSOC_DELTA), &two, &one, &one, &delta, &C(EV_ASSOC_TIMERES), &two, &one,
                     &one, &timeres, &C(EV_ASSOC_SEAZ), &two, &one, &one, &seaz, &C(EV_ASSOC_ESAZ), &two, &one, &one,
                     &esaz, &C(EV_ASSOC_AZRES), &two, &one, &one, &azres, &C(EV_ASSOC_TIMEDEF), &two, &one, &one, &tdef,
                     &C(EV_ASSOC_AZDEF), &two, &one, &one, &adef, &C(EV_ASSOC_ARID), &two, &one, &one, &arid,
                     &C(EV_ASSOC_ROW), &two, &one, &one, &asrow, &C(EV_ARR_ROW), &two, &one, &one, &arow, &kEnd, 4, 8,
                     3, 8),
              0);
    EXPECT_EQ(std::string(sta, 4), "AAA ");
    EXPECT_EQ(slat, 1.25);
    EXPECT_EQ(slon, 2.5);
    EXPECT_EQ(selev, 0.75);
    EXPECT_EQ(nassocs, 2);
    EXPECT_EQ(std::string(chan, 8), "BHZ     ");
    EXPECT_EQ(std::string(phase, 3), "P  ");
    EXPECT_EQ(std::string(iphase, 8), "Pg      ");
    EXPECT_EQ(atime, T0 + 60);
    // Azimuth, ema, rect and deltim are not set in the fixture; they are what Db::arrival writes
    // by default.
    EXPECT_EQ(az, 45.0f);
    EXPECT_EQ(ema, 20.0f);
    EXPECT_EQ(rect, 0.5f);
    EXPECT_EQ(deltim, 0.1f);
    EXPECT_EQ(flag, 1);
    // The one-letter columns come back as floats: the fixture's n reads as 0 and its d as 1.
    EXPECT_EQ(tdef, 0.0f) << "timedef n";
    EXPECT_EQ(adef, 1.0f) << "azdef d";
    EXPECT_EQ(delta, 12.5);
    EXPECT_EQ(timeres, 0.25);
    EXPECT_EQ(seaz, 30.0f);
    EXPECT_EQ(esaz, 210.0f);
    EXPECT_EQ(azres, 1.5f);
    EXPECT_EQ(arid, 100);
    // Both rows are counted from 0: association 100 is the first assoc row and its arrival is the
    // only arrival row.
    EXPECT_EQ(asrow, 0);
    EXPECT_EQ(arow, 0);

    // Without an arrival or a site: numbers unchanged, arrival texts blank.
    atime = -1;
    az = -2;
    arow = -3;
    slat = -4;
    // Filling chan with x proves that the blanks expected below were written by the call, whereas
    // the numbers above must keep their start values.
    std::memset(chan, 'x', sizeof chan);
    // The third index is now 2, which selects association 101, the S of AAA without an arrival.
    // The last request takes view 2 of the same hypocentre, which is BBB. The call still returns
    // 0, so missing rows are no error.
    ASSERT_EQ(evget_(&ev, &C(EV_ARR_TIME), &two, &one, &two, &atime, &C(EV_ARR_AZIMUTH), &two, &one, &two, &az,
                     &C(EV_ARR_ROW), &two, &one, &two, &arow, &C(EV_ARR_CHAN), &two, &one, &two, chan, &C(EV_SV_LAT),
                     &two, &two, &slat, &kEnd, 8),
              0);
    EXPECT_EQ(atime, -1);
    EXPECT_EQ(az, -2.0f);
    EXPECT_EQ(arow, -3);
    EXPECT_EQ(slat, -4) << "BBB has no site row";
    EXPECT_EQ(std::string(chan, 8), std::string(8, ' '));
}

TEST(EvRef, TextsAndUnknownCodes)
{
    Fixture db;
    std::vector<int> h;
    ASSERT_EQ(db.load(10, h), 1);
    const int ev = h[0];
    char cut[7], long_out[30];
    // The same code may be asked for twice in one call, each time with its own length: the name
    // has 13 characters, so 7 cuts it and 30 adds 17 blanks.
    ASSERT_EQ(evget_(&ev, &C(EV_EVNAME), cut, &C(EV_EVNAME), long_out, &kEnd, 7, 30), 0);
    EXPECT_EQ(std::string(cut, 7), "fixture") << "a shorter output takes the first characters";
    EXPECT_EQ(std::string(long_out, 30), "fixture-event" + std::string(17, ' '));

    char untouched[8];
    std::memset(untouched, '#', sizeof untouched);
    int n = -1;
    // The valid request stands before the bad code on purpose. Text may reach its output only when
    // the whole list has been accepted, so one unknown code must leave the earlier buffer as it
    // was.
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(evget_(&ev, &C(EV_EVNAME), untouched, &C(42), &n, &kEnd, 8), -1); }),
              "evget: Unknown attribute.\n");
    EXPECT_EQ(std::string(untouched, 8), "########") << "the string request is never written";
    for (int code : {43, 49, 51, 60, 61})
        EXPECT_EQ(stderr_of([&] { evget_(&ev, &C(code), &n, &kEnd); }), "evget: Unknown attribute.\n") << code;

    // Indexes out of range are refused.
    const int three = 3, one = 1;
    double t = 7;
    // The fixture has two hypocentres, so 3 is the first index past the end; the output keeps its
    // 7.
    const std::string err = stderr_of([&] { EXPECT_EQ(evget_(&ev, &C(EV_HYPO_TIME), &three, &t, &kEnd), -1); });
    EXPECT_NE(err.find("index 3 is out of range"), std::string::npos);
    EXPECT_EQ(t, 7);
    int zero_index = 0;
    // Indexes start at 1, so 0 is refused as well. Only the presence of a message is checked here,
    // not its wording.
    EXPECT_EQ(stderr_of([&] { evget_(&ev, &C(EV_SV_STA), &one, &zero_index, untouched, &kEnd, 8); }).empty(), false);

    // At most 100 texts in one call: 101 requests are refused.
    static const int code1 = EV_EVNAME;
    char b[101][4];
    // Argument j of the 202: the code at even places, the text of pair j/2 at odd ones.
    const auto arg = [&]<size_t J>() {
        // if constexpr lets each J have its own return type, a code address or a text buffer. For
        // example J = 4 gives the code of pair 2 and J = 5 gives b[2].
        if constexpr (J % 2 == 0)
            return &code1;
        else
            return static_cast<char *>(b[J / 2]);
    };
    int rc = 0;
    // stderr_of returns the captured text, so the return code has to leave the lambda through rc.
    const std::string over = stderr_of([&] {
        // The indexes 0 to 201 expand to 202 arguments, which are 101 pairs of code and text, one
        // more than allowed. No lengths follow the end mark, so the refusal has to come before
        // they are needed.
        rc = [&]<size_t... J>(std::index_sequence<J...>) {
            return evget_(&ev, arg.template operator()<J>()..., &kEnd);
        }(std::make_index_sequence<202>());
    });
    EXPECT_EQ(rc, -1);
    EXPECT_NE(over.find("more than 100 string attributes"), std::string::npos);

    int zero = 0;
    EXPECT_EQ(evget_(&zero, &C(EV_NHYPOS), &n, &kEnd), 0) << "a null handle returns at once";
    // A nonzero handle that was never given out is an error with a message, unlike the 0 above,
    // which returns 0.
    const int stale = 999999;
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(evget_(&stale, &C(EV_NHYPOS), &n, &kEnd), -1); }).empty(), false);
}

TEST(EvRef, CapacityAndFailedLoads)
{
    Db db;
    // Each origin gets its own event, with evid equal to i, so the order of the loaded handles can
    // be read from their evids.
    for (int i = 1; i <= 25; ++i)
        db.origin(i, i, T0 + i, 0, 0);
    const int ndbs = 1;
    const double lo = -90, hi = 90, wlo = -180, whi = 180;
    // The array has 25 zeros although only 10 are offered as capacity, so a write past the
    // capacity shows in h[10] instead of running off the array.
    std::vector<int> h(25, 0);
    int n = 10;
    std::string name = db.path;
    evcreate_("css3.0", &ndbs, name.c_str(), "", "", &lo, &hi, &wlo, &whi, &n, h.data(), 6,
              static_cast<int>(name.size()), 0, 0);
    EXPECT_EQ(n, 10);
    EXPECT_EQ(h[10], 0) << "nothing stored beyond the capacity";
    for (int i = 0; i < 10; ++i) {
        int evid = 0;
        evget_(&h[static_cast<size_t>(i)], &C(EV_EVID), &evid, &kEnd);
        EXPECT_EQ(evid, i + 1) << "load order";
    }

    // A broken database is an error, not "no events".
    Db empty;
    name = empty.path;
    // n is both input and output, so the capacity has to be set again before each call.
    n = 10;
    EXPECT_NE(stderr_of([&] {
                  evcreate_("css3.0", &ndbs, name.c_str(), "", "", &lo, &hi, &wlo, &whi, &n, h.data(), 6,
                            static_cast<int>(name.size()), 0, 0);
              }).find("evcreate: Error return from EV_create."),
              std::string::npos);
    EXPECT_EQ(n, -1);
    // No origin in range: 0.
    name = db.path;
    n = 10;
    // The origins all lie at latitude 0, outside 80 to 89. An empty result gives 0, which a caller
    // can tell from the -1 of a failed load.
    const double far_lo = 80, far_hi = 89;
    evcreate_("css3.0", &ndbs, name.c_str(), "", "", &far_lo, &far_hi, &wlo, &whi, &n, h.data(), 6,
              static_cast<int>(name.size()), 0, 0);
    EXPECT_EQ(n, 0);
    // A schema name longer than its 31 characters is refused.
    n = 10;
    const std::string schema(40, 'c');
    evcreate_(schema.c_str(), &ndbs, name.c_str(), "", "", &lo, &hi, &wlo, &whi, &n, h.data(), 40,
              static_cast<int>(name.size()), 0, 0);
    EXPECT_EQ(n, -1);
}

TEST(EvRef, StationViewHandles)
{
    Db db;
    // Origin 1 is seen by AAA only and origin 2 by AAA and BBB, which makes three station views.
    // Their latitudes have opposite signs so that a box can separate the two origins.
    db.origin(1, 1, T0, 10.0, 20.0);
    db.origin(2, 1, T0 + 1, -10.0, -20.0);
    db.event(1, 2);
    db.assoc(100, 1, "AAA");
    db.assoc(101, 2, "AAA");
    db.assoc(102, 2, "BBB");
    db.arrival(100, "AAA", "BHZ", T0 + 60);
    // The waveform row gives AAA a BHZ channel, which the channel view part at the end depends on.
    db.wfdisc_stub("AAA", "BHZ");
    std::vector<int> h(4, 0);
    const int ndbs = 1;
    const double lo = -90, hi = 90, wlo = -180, whi = 180;
    int n = 4;
    evcreate_("css3.0", &ndbs, db.path.c_str(), "", "", &lo, &hi, &wlo, &whi, &n, h.data(), 6,
              static_cast<int>(db.path.size()), 0, 0);
    ASSERT_EQ(n, 1);
    const double zero = 0;
    std::vector<int> sv(8, 0);
    // count works like the capacity of evcreate_: room in the array on entry, number of handles
    // stored on return.
    int count = 8;
    evsvcreate_(&h[0], "AAA ", &zero, &zero, &zero, &zero, &count, sv.data(), 4);
    EXPECT_EQ(count, 2) << "a zero box does not filter";
    count = 8;
    evsvcreate_(&h[0], "    ", &zero, &zero, &zero, &zero, &count, sv.data(), 4);
    EXPECT_EQ(count, 3) << "a blank station: every view";
    count = 1;
    evsvcreate_(&h[0], "", &zero, &zero, &zero, &zero, &count, sv.data(), 0);
    EXPECT_EQ(count, 1) << "up to the capacity";
    count = 8;
    // Only latitudes -20 to 0 are selected. Origin 2 at -10 passes with both of its views and
    // origin 1 at 10 does not. The longitude pair stays 0 and 0 and does not filter, although
    // origin 2 lies at -20.
    const double south = -20, equator = 0;
    evsvcreate_(&h[0], "", &south, &equator, &zero, &zero, &count, sv.data(), 0);
    ASSERT_EQ(count, 2) << "the box applies to the hypocentre";
    // The handles are copied out because sv is filled again further down.
    const int aaa2 = sv[0], bbb = sv[1];

    int pref = -1, nassocs = 0, orid = 0, dbh = 0, nscvs = -1;
    char sta[4];
    // A view handle already fixes the hypocentre and the view, so these requests carry no such
    // indexes; association codes keep just the association index, as in the call for bbb below.
    ASSERT_EQ(evsvget_(&aaa2, &C(EV_SV_PREFERRED), &pref, &C(EV_SV_NASSOCS), &nassocs, &C(EV_HYPO_ORID), &orid,
                       &C(EV_SV_STA), sta, &C(EV_DB), &dbh, &C(EV_SV_NSCVS), &nscvs, &kEnd, 4),
              0);
    EXPECT_EQ(pref, 1);
    EXPECT_EQ(nassocs, 1);
    EXPECT_EQ(orid, 2);
    EXPECT_EQ(std::string(sta, 4), "AAA ");
    EXPECT_NE(dbl_from_handle(dbh), nullptr);
    // Nothing has loaded channel views yet, so the count is 0; nscvs began at -1 to show that it
    // was written.
    EXPECT_EQ(nscvs, 0);
    int flag = 0;
    const int a1 = 1;
    // Association 102 of BBB has no arrival row, and its flag still reads 1.
    ASSERT_EQ(evsvget_(&bbb, &C(EV_ASSOC_FLAG), &a1, &flag, &kEnd), 0);
    EXPECT_EQ(flag, 1);
    int x = 0;
    for (int code : {1, 2, 3, 35, 36, 43, 59, 62})
        EXPECT_EQ(stderr_of([&] { evsvget_(&aaa2, &C(code), &x, &kEnd); }), "evsvget: Unknown attribute.\n") << code;
    EXPECT_EQ(evsvget_(&h[0], &C(EV_SV_NASSOCS), &x, &kEnd), -1) << "an event handle is no station view";

    // Channel views: loaded once, then handed out as handles.
    EXPECT_EQ(evloadscvs_(&h[0]), 1);
    int first_view = 0;
    count = 8;
    // The station is given without padding and with its exact length, 3. The first match is the
    // view of AAA under origin 1.
    evsvcreate_(&h[0], "AAA", &zero, &zero, &zero, &zero, &count, sv.data(), 3);
    first_view = sv[0];
    int cap = 4;
    std::vector<int> scvs(4, 0);
    // EV_SV_SCVS takes two arguments, the capacity and the handle array. cap goes in as 4 and
    // comes back as 1, the number stored.
    ASSERT_EQ(evsvget_(&first_view, &C(EV_SV_NSCVS), &nscvs, &C(EV_SV_SCVS), &cap, scvs.data(), &kEnd), 0);
    EXPECT_EQ(nscvs, 1);
    EXPECT_EQ(cap, 1);
    EXPECT_GT(scvs[0], 0);
}

} // namespace
