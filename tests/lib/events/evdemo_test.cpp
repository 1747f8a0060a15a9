// Loading real and large databases: the demo database (28 earthquakes, their predicted
// arrivals at GSN stations and the COLA recording of the 2010 Maule earthquake) and a
// generated catalogue of 100,000 origins.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalog_fixture.h"
#include "ev.h"
#include "events_fixture.h"

namespace {

namespace fs = std::filesystem;
using ev_test::stderr_of;

// The path may name a file that is absent: Demo checks for it and leaves waveforms false, so a
// missing recording shows up as a failed expectation and not as an exception from the copy.
const std::string kMseed = std::string(VORN_REFDATA) + "/mseed/IU.COLA.00.LH.testdata-3channel-signal.mseed";

// A copy of demo/db, with the COLA waveforms of refdata/mseed staged next to it.
struct Demo {
    // Must stay ahead of path: members are initialised in declaration order, and path is built
    // from d.
    vorn_test::TempDir d;
    std::string path = d / "demo";
    bool waveforms = false;
    Demo()
    {
        for (const auto &e : fs::directory_iterator(std::string(VORN_SOURCE_DIR) + "/demo/db"))
            fs::copy_file(e.path(), d / e.path().filename().string());
        if (fs::exists(kMseed)) {
            fs::copy_file(kMseed, d / "IU.COLA.00.LH.2010058.mseed");
            waveforms = true;
        }
    }
};

// The box covers the whole globe, so only t0 and t1 can sift origins, and a null time leaves that
// end open. The caller frees the result with EV_free_all and the count written to n.
EV **load(const std::string &path, int *n, const char *t0 = nullptr, const char *t1 = nullptr)
{
    char *names[1] = {const_cast<char *>(path.c_str())};
    return EV_create("css3.0", 1, names, t0, t1, -90, 90, -180, 180, n);
}

TEST(EvDemo, MauleAtColaWithItsWaveforms)
{
    Demo demo;
    int n = 0;
    EV **evs = load(demo.path, &n);
    ASSERT_NE(evs, nullptr);
    ASSERT_EQ(n, 28);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(evs[i]->evid, i + 1) << "origin-row order";
    // Events come in origin-row order with evid i + 1, so index 17 is evid 18.
    EV *maule = evs[17];
    EXPECT_STREQ(maule->evname, "Maule");
    ASSERT_EQ(maule->nhypos, 1);
    EXPECT_EQ(maule->prefhypo, 0);
    const EVHypo *h = maule->hypos[0];
    EXPECT_EQ(h->orid, 18);
    EXPECT_DOUBLE_EQ(h->time, 1267252451.53);
    // The row's text passes through single precision before it is widened. The expected value
    // takes the same route, because -36.122 as a double differs from -36.122f and an exact
    // comparison would fail.
    EXPECT_EQ(h->lat, static_cast<double>(-36.122f));
    EXPECT_EQ(h->depth, static_cast<double>(22.9f));
    EXPECT_STREQ(h->auth, "USGS");
    ASSERT_EQ(h->nsvs, 3);
    EXPECT_STREQ(h->svs[0]->sta, "ANMO");
    EXPECT_STREQ(h->svs[1]->sta, "HRV");
    const EVSV *cola = h->svs[2];
    EXPECT_STREQ(cola->sta, "COLA");
    ASSERT_EQ(cola->nassocs, 4);
    const char *phases[4] = {"PP", "SKS", "Sdiff", "SS"};
    for (int k = 0; k < 4; ++k) {
        EXPECT_STREQ(cola->assocs[k]->phase, phases[k]);
        ASSERT_NE(cola->assocs[k]->arr, nullptr);
        EXPECT_STREQ(cola->assocs[k]->arr->chan, "LHZ");
        EXPECT_EQ(cola->assocs[k]->arr->nrefs, 1);
    }
    // The PP arrival's row as the engine reads it (the demo's predicted times may be regenerated).
    double pp = 0;
    // The lookup takes the arid as text and leaves the row number in row.record, which is what
    // arrow has to equal.
    const Dbptr row = dblookup(*maule->dbl, nullptr, "arrival", "arid", "16");
    ASSERT_EQ(dbgetv(row, nullptr, "time", &pp, nullptr), 0);
    EXPECT_EQ(cola->assocs[0]->arr->time, pp);
    EXPECT_EQ(cola->assocs[0]->arr->arrow, row.record);
    ASSERT_NE(cola->site, nullptr);
    EXPECT_EQ(cola->site->lat, static_cast<double>(64.87f));
    EXPECT_EQ(cola->site->lon, static_cast<double>(-147.86f));
    // COLA is seen from three events: one site record for all its views.
    int nviews = 0;
    // Only the array belongs to the caller and is freed below. The views in it still belong to
    // their events, cola among them.
    EVSV **svs = EV_create_evsvs(maule, "COLA", &nviews);
    EXPECT_EQ(nviews, 3);
    EXPECT_EQ(cola->site->nrefs, 3);
    std::free(svs);

    // The channel views: the recording's three channels for the Maule view of COLA.
    stderr_of([&] { EV_load_evstav_scvs(maule); });
    ASSERT_EQ(cola->nscvs, 3);
    EXPECT_EQ(h->svs[0]->nscvs, 0) << "no waveforms at ANMO";
    SCV *lhz = nullptr;
    // Searched by name, so the test does not depend on the order of the three channel views.
    for (int k = 0; k < cola->nscvs; ++k)
        if (std::string(cola->scvs[k]->chan) == "LHZ")
            lhz = cola->scvs[k];
    ASSERT_NE(lhz, nullptr);
    EXPECT_EQ(lhz->lat, static_cast<double>(64.87f));
    ASSERT_EQ(lhz->nsegs, 1);
    EXPECT_EQ(lhz->segs[0].nsamp, 4200);
    EXPECT_STREQ(lhz->segs[0].datatype, "s4") << "sd is read as s4";
    EXPECT_EQ(lhz->segs[0].vang, 0.0) << "from sitechan";
    ASSERT_EQ(lhz->narrs, 4);
    // An expectation and not an assertion, so a missing recording is reported with its path before
    // the failed read on the next line ends the test.
    EXPECT_TRUE(demo.waveforms) << "no " << kMseed;
    ASSERT_EQ(SCV_read_wfs(lhz), 1);
    // Checked again after the read because indexes 0 and 4199 below are only in range if the
    // segment still has 4200 samples.
    ASSERT_EQ(lhz->segs[0].nsamp, 4200);
    EXPECT_EQ(lhz->segs[0].data[0], -231946.0f);
    EXPECT_EQ(lhz->segs[0].data[4199], -208785.0f);
    // The window of the SKS arrival, two samples either side.
    const double sks = cola->assocs[1]->arr->time;
    // At the nominal one sample a second of an LH channel, 20 seconds hold 20 or 21 samples, and
    // two more on each side make 24 or 25. The bounds of 20 and 26 leave room for rounding at the
    // ends.
    Trace *t = SCV_get_trace(lhz, sks - 10, sks + 10);
    ASSERT_NE(t, nullptr);
    EXPECT_GE(t->nsamp, 20);
    EXPECT_LE(t->nsamp, 26);
    SCV_free_trace(t);
    EV_free_all(evs, n);
}

TEST(EvDemo, ByReferenceAsEpimarkLoads)
{
    Demo demo;
    std::vector<int> h(100, 0);
    const int ndbs = 1;
    const double latmin = -40, latmax = -30, lonmin = -80, lonmax = -60;
    // Goes in as the room in h, 100 handles, and comes back as the number of events loaded.
    int n = 100;
    // Called as Fortran would: each argument by address, then the lengths of the four strings by
    // value, in order. The two time strings have length 0, so they set no window.
    evcreate_("css3.0", &ndbs, demo.path.c_str(), "", "", &latmin, &latmax, &lonmin, &lonmax, &n, h.data(), 6,
              static_cast<int>(demo.path.size()), 0, 0);
    // Valdivia, Maule and Illapel lie in the box.
    ASSERT_EQ(n, 3);
    // The attribute codes are passed by address too, so they need to be variables, and a 0 ends
    // the list. The hypocentre number counts from 1: one picks the event's first and only
    // hypocentre.
    static const int kName = EV_EVNAME, kSvs = EV_HYPO_NSVS, kEnd = 0;
    const int one = 1;
    char name[16];
    int nsvs = 0;
    evget_(&h[1], &kName, name, &kSvs, &one, &nsvs, &kEnd, 16);
    // The name is padded with blanks to the 16 bytes passed as its length, with no terminating
    // null: "Maule" and 11 blanks. Hence the string built from a pointer and a count.
    EXPECT_EQ(std::string(name, 16), "Maule           ");
    EXPECT_EQ(nsvs, 3);
}

TEST(EvCatalog, HundredThousandOrigins)
{
    vorn_test::TempDir d;
    ev_test::Db layouts; // an open css3.0 database for the row layouts
    catalog::Shape shape;
    shape.origins = 100000;
    shape.origins_per_event = 2;
    shape.assocs_per_origin = 1;
    shape.stations = 1000;
    const std::string path = catalog::write(layouts.db, d.path, shape);
    int n = 0;
    EV **evs = load(path, &n);
    ASSERT_NE(evs, nullptr);
    ASSERT_EQ(n, 50000);
    long hypos = 0;
    // Results are gathered in flags and checked once after the loop, so a systematic error gives
    // one failure per flag and not one per event.
    bool order = true, pref = true, links = true;
    for (int i = 0; i < n; ++i) {
        const EV *ev = evs[i];
        // With two origins to an event, event i holds orids 2i + 1 and 2i + 2: index 0 has 1 and
        // 2, index 49999 has 99999 and 100000.
        order = order && ev->evid == i + 1 && ev->nhypos == 2 && ev->hypos[0]->orid == 2 * i + 1 &&
                ev->hypos[1]->orid == 2 * i + 2;
        pref = pref && ev->prefhypo == 1 && ev->evrow == i;
        hypos += ev->nhypos;
        for (int k = 0; k < ev->nhypos; ++k) {
            const EVHypo *hy = ev->hypos[k];
            const std::string sta = catalog::station(catalog::station_of(shape, hy->orid, 0));
            // The order of the tests matters: the counts and the null check come before the
            // members they guard, and && stops at the first that fails.
            links = links && hy->nsvs == 1 && sta == hy->svs[0]->sta && hy->svs[0]->nassocs == 1 &&
                    hy->svs[0]->assocs[0]->arr != nullptr && hy->svs[0]->site != nullptr &&
                    hy->svs[0]->assocs[0]->arr->time == catalog::time_of(hy->orid) + 100.0;
        }
    }
    EXPECT_TRUE(order);
    EXPECT_TRUE(pref);
    EXPECT_TRUE(links);
    EXPECT_EQ(hypos, 100000);
    // The registry counts 50,000 events, 100,000 hypocentres and 100,000 station views, one view
    // for the single association of each origin.
    EXPECT_EQ(evs[0]->evl->nrefs, 50000 + 100000 + 100000);
    EV_free_all(evs, n);

    // A box and a window: the events with any origin inside both.
    char t0[32], t1[32];
    std::snprintf(t0, sizeof t0, "%.5f", catalog::time_of(20001));
    std::snprintf(t1, sizeof t1, "%.5f", catalog::time_of(60000));
    char *names[1] = {const_cast<char *>(path.c_str())};
    evs = EV_create("css3.0", 1, names, t0, t1, 0, 45, -100, 100, &n);
    ASSERT_NE(evs, nullptr);
    int want = 0, last = 0;
    // Walks the orids that the window's two end times were taken from, both included, as the
    // loader's sift includes its ends.
    for (int i = 20001; i <= 60000; ++i) {
        // Narrowed to float as the loaded coordinates are, so an origin near the edge of the box
        // falls on the same side here as in the load.
        const double lat = static_cast<float>(catalog::lat_of(i)), lon = static_cast<float>(catalog::lon_of(i));
        // Origins of one event are neighbours, so comparing with the last evid counted is enough:
        // orids 20001 and 20002 both give 10001, which adds one. The starting 0 matches no evid.
        if (lat >= 0 && lat <= 45 && lon >= -100 && lon <= 100 && catalog::evid_of(shape, i) != last) {
            ++want;
            last = catalog::evid_of(shape, i);
        }
    }
    EXPECT_EQ(n, want);
    EV_free_all(evs, n);
}

} // namespace
