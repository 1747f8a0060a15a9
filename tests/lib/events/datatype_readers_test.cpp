// Every row of the datatype table through both waveform-row readers, trgetwf and trgetwf2, and
// through the trace nodes' raw conversions: a file of each format (fixed-width samples made here
// from the row's encoding, sequential ones by the row's encoder or the format's definition), the
// same samples from every reader, and no reader with a list of formats of its own.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "datatypes.hpp"
#include "dbl.h"
#include "events_fixture.h"
#include "lib/trace/wfdisc_fixture.h"
#include "scv.h"
#include "tr.h"

namespace {

using vorn::trace::Datatype;
using vorn::trace::Order;
using vorn::trace::Sample;
using vorn::trace::Value;
using vorn_test::TempDir;

constexpr int kN = 8;
constexpr double kTime = 1000000000.0, kRate = 10.0;

// Samples of a value width that lie inside every format's gap bounds.
std::vector<float> values(Value v)
{
    switch (v) {
    case Value::int16: return {-3, 7, 1200, -32000, 5, 0, 31000, -1};
    case Value::int32: return {-3, 7, 100000, -200000000, 5, 0, 250000000, -1};
    case Value::float32:
    case Value::text: return {-3.5f, 7, 1e-3f, 2e6f, 5, 0, -1e30f, 0.25f};
    case Value::none: break;
    }
    return {};
}

struct File {
    wf::Bytes bytes;
    std::vector<float> want;
};

// The word of a sample of a kind, by the kind's definition: a new kind of sample gets its case.
uint64_t word_of(Sample kind, float x)
{
    switch (kind) {
    case Sample::float32: return wf::bits(x);
    case Sample::int32: return static_cast<uint32_t>(static_cast<int32_t>(x));
    case Sample::int16: return static_cast<uint16_t>(static_cast<int16_t>(x));
    case Sample::gain_ranged16: // words of their own (fixed_width)
    case Sample::none: break;
    }
    ADD_FAILURE() << "no words of this kind of sample";
    return 0;
}

// Fixed-width samples from the row's encoding: integers and floats in its byte order, and
// gain-ranged words (gain code in bits 15-14, value (mantissa - 8191) x 1, 4, 16 or 128) as the
// host stores them.
File fixed_width(const Datatype &t)
{
    File f;
    if (t.sample == Sample::gain_ranged16) {
        const unsigned words[kN][2] = {{0, 8188}, {1, 8193}, {2, 8116}, {3, 8441},
                                       {0, 8196}, {0, 8191}, {3, 7941}, {1, 8190}};
        const float factor[4] = {1, 4, 16, 128};
        for (const auto &[g, m] : words) {
            const uint16_t w = static_cast<uint16_t>(g << 14 | m);
            f.bytes.append(reinterpret_cast<const char *>(&w), 2);
            f.want.push_back((static_cast<float>(m) - 8191.0f) * factor[g]);
        }
        return f;
    }
    f.want = values(t.value);
    for (float x : f.want) {
        const uint64_t word = word_of(t.sample, x);
        t.order == Order::big ? wf::put_be(f.bytes, word, t.width) : wf::put_le(f.bytes, word, t.width);
    }
    return f;
}

// Sequential samples written by the row's encoder.
File encoded(const Datatype &t, const TempDir &d)
{
    File f;
    f.want = values(t.value);
    const std::string path = d / (std::string("enc.") + t.name);
    FILE *fp = std::fopen(path.c_str(), "w+b");
    if (fp == nullptr)
        return f;
    const vorn::trace::Destination to{fp, path.c_str(), "AAK", "BHZ", kTime, kRate, &t};
    const int rc = t.encode(f.want.data(), kN, to);
    std::fclose(fp);
    f.bytes = rc == 0 ? vorn_test::read_file(path) : "";
    return f;
}

// The file of a row that is read from one, or false (with the reason) when the test cannot make
// one: a new sequential datatype without an encoder needs a builder here.
bool make_file(const Datatype &t, const TempDir &d, File &f, std::string &why)
{
    if (t.width > 0) {
        f = fixed_width(t);
    } else if (t.encode != nullptr) {
        f = encoded(t, d);
    } else if (std::strcmp(t.name, "c2") == 0 || std::strcmp(t.name, "c4") == 0) {
        // IDA second differences, by the format's own definition.
        f.want = values(t.value);
        f.bytes = wf::ida(std::vector<long long>(f.want.begin(), f.want.end()));
    } else {
        why = "no way to write a file of datatype " + std::string(t.name);
        return false;
    }
    if (f.bytes.empty()) {
        why = "the encoder of " + std::string(t.name) + " wrote nothing";
        return false;
    }
    return true;
}

struct Got {
    bool ok = false;
    std::vector<float> x;
    std::string log;
};

Got by_trgetwf(Dbptr row, double t0, double t1)
{
    Got g;
    double ts = 0, te = 0;
    int n = 0;
    float *p = trgetwf(row, nullptr, nullptr, 0, t0, t1, &ts, &te, &n, nullptr, nullptr);
    g.ok = p != nullptr && p != TRNOSAMPLES;
    if (g.ok)
        g.x.assign(p, p + n);
    if (g.ok)
        std::free(p);
    g.log = vorn_test::logged();
    return g;
}

Got by_trgetwf2(Dbptr row, double t0, double t1, int *rc = nullptr)
{
    Got g;
    double ts = 0, te = 0;
    int n = 0;
    float *p = nullptr;
    const int r = trgetwf2(row, nullptr, &p, 0, t0, t1, &ts, &te, &n, nullptr, nullptr);
    if (rc != nullptr)
        *rc = r;
    g.ok = r == 0;
    if (g.ok)
        g.x.assign(p, p + n);
    std::free(p);
    g.log = vorn_test::logged();
    return g;
}

TEST(DatatypeRows, AreReadFromAFileOrMadeNotBoth)
{
    for (const Datatype &t : vorn::trace::datatypes()) {
        SCOPED_TRACE(t.name);
        EXPECT_TRUE(t.decode == nullptr || t.generate == nullptr) << "read from a file or made, not both";
    }
}

// Each row read whole and in a window, at foff 0 and 3 (unaligned), through both readers: the
// same samples from each, and the ones written. A datatype made without a file is generated by
// trgetwf2 (a 1 Hz sine of amplitude 1000, phase zero at epoch 0) and refused by trgetwf; one
// neither read from a file nor made is refused by both.
TEST(DatatypeRows, EveryRowReadsAlikeThroughBothReaders)
{
    TempDir d;
    std::vector<wf::Row> rows;
    std::vector<File> files;
    std::vector<const Datatype *> types;
    for (const Datatype &t : vorn::trace::datatypes()) {
        File f;
        std::string why;
        if (vorn::trace::stored(t) && !make_file(t, d, f, why)) {
            ADD_FAILURE() << why;
            continue;
        }
        for (int foff : {0, 3}) {
            wf::Row r;
            r.datatype = t.name;
            r.dfile = std::string(t.name) + std::to_string(foff);
            r.nsamp = kN;
            r.foff = foff;
            if (vorn::trace::stored(t))
                d.write("wf/" + r.dfile, std::string(static_cast<size_t>(foff), '\x55') + f.bytes);
            rows.push_back(r);
            files.push_back(f);
            types.push_back(&t);
        }
    }
    Dbptr wfd = wf::open_wfdisc(d, rows);
    ASSERT_GE(wfd.table, 0);
    elog_clear();
    for (size_t i = 0; i < rows.size(); ++i) {
        const Datatype &t = *types[i];
        SCOPED_TRACE(rows[i].dfile);
        wfd.record = static_cast<int>(i);
        const double w0 = kTime + 2 / kRate, w1 = kTime + 5 / kRate;
        if (vorn::trace::stored(t)) {
            const std::vector<float> &want = files[i].want;
            const Got a = by_trgetwf(wfd, 0, 0), b = by_trgetwf2(wfd, 0, 0);
            ASSERT_TRUE(a.ok) << a.log;
            ASSERT_TRUE(b.ok) << b.log;
            EXPECT_EQ(a.x, want);
            EXPECT_EQ(b.x, want);
            const Got wa = by_trgetwf(wfd, w0, w1), wb = by_trgetwf2(wfd, w0, w1);
            const std::vector<float> part(want.begin() + 2, want.begin() + 5);
            EXPECT_EQ(wa.x, part) << wa.log;
            EXPECT_EQ(wb.x, part) << wb.log;
            continue;
        }
        const Got a = by_trgetwf(wfd, 0, 0);
        EXPECT_FALSE(a.ok);
        EXPECT_NE(a.log.find("Unknown datatype '" + std::string(t.name) + "' for AAK:BHZ at "), std::string::npos)
            << a.log;
        int rc = 0;
        const Got b = by_trgetwf2(wfd, w0, w1, &rc);
        if (t.generate == nullptr) {
            EXPECT_EQ(rc, -2);
            continue;
        }
        ASSERT_TRUE(b.ok) << b.log;
        ASSERT_EQ(b.x.size(), 3u);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(b.x[static_cast<size_t>(k)], 1000 * std::sin(2 * M_PI * (2 + k) / kRate), 1e-3) << k;
    }
}

// A trace node holding a fixed-width row's file words raw: the network-order formats are brought
// to host order and then to floats, the gain-ranged words (host order) only to floats, and the
// floats are those the readers decode; the other formats are refused.
TEST(DatatypeRows, RawNodesConvertAsTheReadersDecode)
{
    TempDir d;
    std::string swapped, floats_only; // names, to see that the known ones are among them
    for (const Datatype &t : vorn::trace::datatypes()) {
        if (t.width == 0)
            continue;
        SCOPED_TRACE(t.name);
        const File f = fixed_width(t);
        Trace *node = newtrace();
        ASSERT_NE(node, nullptr);
        std::snprintf(node->datatype, sizeof node->datatype, "%s", t.name);
        node->tstart = kTime;
        node->dt = 1 / kRate;
        node->nsamp = kN;
        node->calib = 1.0f;
        node->raw = node->raw_free = my_malloc("test raw", f.bytes.size());
        node->raw_size = static_cast<int>(f.bytes.size());
        std::memcpy(node->raw, f.bytes.data(), f.bytes.size());
        int host = -1;
        const std::string order = ev_test::stderr_of([&] { host = SCV_trace_tohostbyteorder(node); });
        const std::string conv = ev_test::stderr_of([&] { SCV_trace_tofloat(node, 1); });
        const bool network = t.order == Order::big && t.sample != Sample::gain_ranged16;
        EXPECT_EQ(host, network ? 1 : 0) << order;
        if (network || t.sample == Sample::gain_ranged16) {
            ASSERT_NE(node->data, nullptr) << conv;
            EXPECT_EQ(std::vector<float>(node->data, node->data + kN), f.want);
            (network ? swapped : floats_only) += std::string(t.name) + " ";
        } else {
            EXPECT_EQ(node->data, nullptr);
            EXPECT_EQ(order, "SCV_trace_tohostbyteorder: Unknown data format " + std::string(t.name) + ".\n");
            EXPECT_EQ(conv, "SCV_trace_tofloat: Unknown data format " + std::string(t.name) + ".\n");
        }
        SCV_free_trace(node);
    }
    for (const char *name : {"s2 ", "s4 ", "t4 "})
        EXPECT_NE(swapped.find(name), std::string::npos) << swapped;
    EXPECT_NE(floats_only.find("g2 "), std::string::npos) << floats_only;
}

// The readers take every format from the table: none names a datatype or its code.
TEST(DatatypeRows, NoReaderKeepsAListOfItsOwn)
{
    for (const char *source : {"src/lib/trace/trgetwf.cpp", "src/lib/trace/wfread.cpp", "src/lib/events/trgetwf2.cpp",
                               "src/lib/events/sctrace.cpp"}) {
        SCOPED_TRACE(source);
        std::ifstream in(std::string(VORN_SOURCE_DIR) + "/" + source);
        ASSERT_TRUE(in.good());
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        for (const Datatype &t : vorn::trace::datatypes()) {
            std::string code = std::string("tr") + t.name;
            for (size_t k = 2; k < code.size(); ++k)
                code[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(code[k])));
            EXPECT_EQ(s.find('"' + std::string(t.name) + '"'), std::string::npos) << t.name;
            EXPECT_FALSE(std::regex_search(s, std::regex("\\b" + code + "\\b"))) << code;
        }
    }
}

} // namespace
