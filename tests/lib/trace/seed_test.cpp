// miniSEED header codec, sample-rate factors, Steim decoding and windowed reads of volumes.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "coords.h"
#include "elog.h"
#include "seed_internal.h"
#include "steim_fixture.h"
#include "testutil.hpp"
#include "tr.h"

// Checks the miniSEED code from single header fields up to windowed reads of whole volumes. The
// tests build records with the fixture helpers, often overwrite a few bytes at fixed offsets, then
// run the parser, the decoder or the window reader and compare samples, return values and log
// text. Random walks with fixed seeds supply the samples, so the expected output is the input
// series itself. The log and the counter declared here are shared by the whole process, so tests
// that compare them reset them first.
extern "C" int trace_find_last_parses;

namespace {

using Bytes = std::vector<unsigned char>;


// Complaints stay in the log, where the tests read them.
void keep_messages()
{
    elog_set(ELOG_DELIVER, ELOG_COMPLAIN, "log");
    elog_set(ELOG_MAXMSG, 0, 0);
    // Several tests compare the whole log text for equality, so text left by an earlier test would
    // make them fail.
    elog_clear();
}

std::string stime(double t)
{
    // strtime returns heap memory that the caller must free, so the text is copied into a
    // std::string first.
    char *s = strtime(t);
    std::string r = s;
    std::free(s);
    return r;
}

std::vector<std::int32_t> walk(size_t n, int bits, unsigned seed, std::int32_t start = 0)
{
    // A fixed seed repeats the same series on each run, so a failure can be reproduced.
    std::mt19937 rng(seed);
    // Limits each step to what fits in a signed field of the given width: bits=8 gives 127, bits=4
    // gives 7. The width of 32 is handled apart because 1 << 31 does not fit in an int.
    std::int32_t lim = bits >= 32 ? std::numeric_limits<std::int32_t>::max() : (1 << (bits - 1)) - 1;
    std::uniform_int_distribution<std::int64_t> step(-static_cast<std::int64_t>(lim), lim);
    std::vector<std::int32_t> x(n);
    // The running value is unsigned so that long or wide walks wrap modulo 2^32; the same sum in a
    // signed type would be undefined on overflow.
    std::uint32_t v = static_cast<std::uint32_t>(start);
    for (auto &s : x) {
        // The value is stored before the step is added, so the first sample is exactly start.
        s = static_cast<std::int32_t>(v);
        v += static_cast<std::uint32_t>(step(rng));
    }
    return x;
}

struct Decoded {
    // Errors come from usteim and problems from the header parser. They are kept apart because a
    // record can have a valid header and still be refused or damaged in its frames.
    int errors;
    int problems;
    std::vector<int> samples;
};

// Parses and decodes one record of the bytes at offset.
Decoded decode_record(const Bytes &vol, size_t offset = 0, long avail = -1)
{
    Steim *conf = newsteim();
    // The state only borrows the vector's bytes here; the cast is needed because record is a
    // non-const pointer.
    conf->record = const_cast<unsigned char *>(vol.data() + offset);
    // A negative avail means everything from offset to the end of the volume, which may span more
    // than the one record being decoded.
    conf->avail = avail >= 0 ? avail : static_cast<long>(vol.size() - offset);
    Decoded d;
    // The header has to be parsed first, since usteim takes the encoding level, record length and
    // sample count from the state. Decoding goes on even when problems were counted.
    d.problems = parse_seed_data_header(conf);
    int *s = nullptr, n = 0;
    d.errors = usteim(conf, &s, &n);
    // The samples are copied out before the state is freed. With no output, s stays null and n
    // zero, which gives an empty vector.
    d.samples.assign(s, s + n);
    // Detaches the borrowed bytes so that freesteim does not release memory owned by the vector.
    conf->record = nullptr;
    freesteim(conf);
    return d;
}

std::vector<float> as_floats(const std::vector<std::int32_t> &x, size_t from, size_t n)
{
    // Applies the int-to-float conversion to the expected samples so they can be compared exactly
    // with the reader's float output. The caller must keep from + n within x, as there is no
    // check.
    std::vector<float> f;
    for (size_t i = from; i < from + n; ++i)
        f.push_back(static_cast<float>(x[i]));
    return f;
}

// Control-word code and word of frame 0 of the record at r (data at offset 64).
void set_word(Bytes &v, size_t r, int word, unsigned code, std::uint32_t value)
{
    unsigned char *fr = v.data() + r + 64;
    // The control word is put together byte by byte because it is stored big-endian, whatever the
    // host's order.
    std::uint32_t ctrl = (std::uint32_t(fr[0]) << 24) | (std::uint32_t(fr[1]) << 16) |
                         (std::uint32_t(fr[2]) << 8) | fr[3];
    // Sixteen two-bit codes fill the control word from the top, code 0 standing for the control
    // word itself. Word 3 is at shift 24 and word 15 at shift 0.
    int shift = 30 - 2 * word;
    // The old code is cleared before the new one is set, leaving the other fifteen as they were. A
    // code above 3 would spill into its neighbour.
    ctrl = (ctrl & ~(3u << shift)) | (code << shift);
    fixture::be(fr, ctrl, 4);
    fixture::be(fr + 4 * word, value, 4);
}

} // namespace

TEST(SeedCodec, BigEndianFields)
{
    // One byte string serves each width, read from its start. Its top bit is set, so signed reads
    // must extend the sign: three bytes give 0xfffe01 = 16776705, and less 2^24 that is -511.
    const unsigned char b[4] = {0xff, 0xfe, 0x01, 0x80};
    const struct {
        int n;
        unsigned u;
        int s;
    } cases[] = {{1, 0xff, -1}, {2, 0xfffe, -2}, {3, 0xfffe01, -511}, {4, 0xfffe0180u, static_cast<int>(0xfffe0180u)}};
    for (const auto &c : cases) {
        unsigned u = 0;
        int s = 0;
        EXPECT_EQ(buf2int_unsigned(&u, b, c.n), 0);
        EXPECT_EQ(buf2int(&s, b, c.n), 0);
        EXPECT_EQ(u, c.u) << c.n;
        EXPECT_EQ(s, c.s) << c.n;
        unsigned char out[4] = {0, 0, 0, 0};
        EXPECT_EQ(int2buf(out, c.s, c.n), 0);
        // Only the first n bytes are compared, as a narrower write leaves the rest of out alone.
        EXPECT_EQ(std::memcmp(out, b, static_cast<size_t>(c.n)), 0) << c.n;
    }
    unsigned char f[4];
    float2buf(f, 40.0);
    // 40.0 is 1.25 * 2^5, so the single-precision exponent is 127 + 5 = 132 and the word is
    // 0x42200000, high byte first.
    const unsigned char want[4] = {0x42, 0x20, 0, 0};
    EXPECT_EQ(std::memcmp(f, want, 4), 0);
    double d = 0;
    buf2float(&d, f);
    EXPECT_EQ(d, 40.0);
    float2buf(f, 1e300); // beyond single precision: an infinity, not undefined behaviour
    buf2float(&d, f);
    EXPECT_TRUE(std::isinf(d));

    int v = 0;
    // The width argument ends the number, not a terminator: six characters of this text give 123,
    // and one character of "12" gives 1.
    ascii2int(&v, "000123xyz", 6);
    EXPECT_EQ(v, 123);
    ascii2int(&v, "  -42", 5);
    EXPECT_EQ(v, -42);
    ascii2int(&v, "12", 1);
    EXPECT_EQ(v, 1);
    std::string longer(150, '1');
    ascii2int(&v, longer.c_str(), 150); // at most 100 characters, clamped to the int range
    EXPECT_EQ(v, std::numeric_limits<int>::max());
    ascii2int(&v, "abc", 3);
    EXPECT_EQ(v, 0);
}

TEST(SeedCodec, BadWidthsEndTheProgram)
{
    unsigned char b[8] = {};
    unsigned u;
    int s;
    // Each call runs in a child process, because a width outside 1 to 4 ends the program instead
    // of returning an error. The message is matched against that child's stderr.
    EXPECT_EXIT(buf2int_unsigned(&u, b, 0), testing::ExitedWithCode(1), "Bad call to buf2int_unsigned: n=0");
    EXPECT_EXIT(buf2int(&s, b, 5), testing::ExitedWithCode(1), "Bad call to buf2int: n=5");
    EXPECT_EXIT(int2buf(b, 1, -1), testing::ExitedWithCode(1), "Bad call to int2buf: n=-1");
}

TEST(SeedRates, FactorAndMultiplierTable)
{
    keep_messages();
    // With a positive factor, a positive multiplier multiplies and a negative one divides: (2, 50)
    // is 100 and (20480, -512) is 20480 / 512 = 40. The pairs (20480, -512) and (32760, -819) show
    // that one rate can have several encodings.
    const struct {
        int f, m;
        double rate;
    } cases[] = {
        {20480, -512, 40.0}, {-20480, -2048, 0.1}, {10, 1, 10.0},  {2, 50, 100.0},
        {1, -10, 0.1},       {-10, 1, 0.1},        {-10, -10, 1.0}, {32760, -819, 40.0},
    };
    for (const auto &c : cases) {
        double r = 0;
        EXPECT_EQ(seed2samprate(c.f, c.m, &r), 0);
        // The tolerance scales with the rate, so that 0.1 is checked as strictly as 100.
        EXPECT_NEAR(r, c.rate, c.rate * 1e-12) << c.f << " " << c.m;
    }
    double r = 0;
    EXPECT_EQ(seed2samprate(0, 5, &r), -1);
    // A refused pair still writes 1.0 to the output, so callers must look at the return value to
    // tell it from a real rate of 1.
    EXPECT_EQ(r, 1.0);
    EXPECT_EQ(seed2samprate(7, 0, &r), -1);
    EXPECT_EQ(vorn_test::logged(), "seed2samprate: bad values: factor=0, multiplier=5\n"
                               "seed2samprate: bad values: factor=7, multiplier=0\n");

    int f = 0, m = 0;
    EXPECT_EQ(samprate2seed(40, &f, &m), 0);
    EXPECT_EQ(f, 20480);
    EXPECT_EQ(m, -512);
    EXPECT_EQ(samprate2seed(0.1, &f, &m), 0);
    EXPECT_EQ(f, -20480);
    EXPECT_EQ(m, -2048);
    // Each rate goes to a factor pair and back. The relative tolerance of 1e-4 leaves room for
    // rounding to integers, and the bounds keep both numbers within the header's two-byte signed
    // fields.
    for (double rate : {1.0, 20.0, 100.0, 200.0, 1.0 / 3, 0.01, 5000.0, 1e-4, 123456.0, 1e8}) {
        // An assertion stops the loop here, since a failed conversion would leave nothing useful
        // to convert back.
        ASSERT_EQ(samprate2seed(rate, &f, &m), 0) << rate;
        double back = 0;
        ASSERT_EQ(seed2samprate(f, m, &back), 0);
        EXPECT_NEAR(back / rate, 1.0, 1e-4) << rate;
        EXPECT_LE(std::abs(f), 32767);
        EXPECT_LE(std::abs(m), 32768);
    }
}

TEST(SeedRates, RatesWithoutAFactorAreRefused)
{
    keep_messages();
    // The last three are positive but out of reach: two 16-bit numbers multiply to about 1.07e9 at
    // most, so neither 1e300 nor the tiny values have a pair.
    const double bad[] = {0.0, -1.0, -40.0, std::nan(""), INFINITY, -INFINITY, 5e-324, 1e300, 1e-300};
    for (double rate : bad) {
        // Starting from 99 shows that the zeros are written by the failing call and were not there
        // before.
        int f = 99, m = 99;
        EXPECT_EQ(samprate2seed(rate, &f, &m), -1) << rate;
        EXPECT_EQ(f, 0);
        EXPECT_EQ(m, 0);
    }
    EXPECT_NE(vorn_test::logged().find("Bad sample rate conversion: samprate =      0.000 factor=0 multiplier=0 "
                                   "new rate=     0.000\n"),
              std::string::npos);
}

TEST(SeedHeader, FillGoldenImageAndParseBack)
{
    SDH h = {};
    // One more than six digits can hold. Only the low six are kept, so the image carries 000000
    // and parses back as 0.
    h.seq = 1000000;
    std::strcpy(h.net, "XXY"); // wider than the field: cut, the later bytes keep their places
    std::strcpy(h.sta, "ABCDEF");
    std::strcpy(h.loc, "001");
    std::strcpy(h.chan, "BHZX");
    h.year = 2024;
    h.doy = 60;
    h.hour = 12;
    h.minute = 34;
    h.second = 56;
    h.fraction = 7890;
    h.nsamp = 1000;
    h.factor = 20480;
    h.multiplier = -512;
    h.nblockettes = 2;
    h.timecorr = 0x01020304;
    h.data_offset = 128;
    h.first_blockette = 48;
    S1000 b1000 = {1000, 64, 11, 1, 12};
    S100 b100 = {100, 0, 40.0, 0, 0};
    // The 48-byte fixed header, 8 bytes of blockette 1000 and 12 of blockette 100 make 68 bytes;
    // the extra byte is a guard.
    unsigned char img[68 + 1];
    // A nonzero filler also exposes a reserved or padding byte that a fill function forgot to
    // write, since it would differ from the golden image.
    std::memset(img, 0xee, sizeof img);
    EXPECT_EQ(fill_SDH(&h, img), 0);
    EXPECT_EQ(fill_S1000(&b1000, img + 48), 0);
    EXPECT_EQ(fill_S100(&b100, img + 56), 0);
    EXPECT_EQ(img[68], 0xee); // nothing written past the image

    std::ifstream in(std::string(VORN_TEST_DATA) + "/trace/fill_sdh.hex");
    std::string line, hex;
    // Lines starting with # are skipped. The blank added after each line keeps its last hex number
    // from running into the first of the next.
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            hex += line + " ";
    std::istringstream ss(hex);
    std::vector<unsigned char> golden;
    unsigned v;
    while (ss >> std::hex >> v)
        golden.push_back(static_cast<unsigned char>(v));
    // The size has to be settled before memcmp reads 68 bytes from the golden vector.
    ASSERT_EQ(golden.size(), 68u);
    EXPECT_EQ(std::memcmp(img, golden.data(), 68), 0);

    SDH p = {};
    EXPECT_EQ(parse_SDH(img, &p), 0);
    EXPECT_EQ(p.seq, 0);
    EXPECT_STREQ(p.net, "XX");
    EXPECT_STREQ(p.sta, "ABCDE");
    EXPECT_STREQ(p.loc, "00");
    EXPECT_STREQ(p.chan, "BHZ");
    EXPECT_EQ(p.nsamp, 1000);
    EXPECT_EQ(p.factor, 20480);
    EXPECT_EQ(p.multiplier, -512);
    EXPECT_EQ(p.timecorr, 0x01020304);
    EXPECT_EQ(p.samprate, 40.0);
    // The fraction counts units of 0.0001 s, so 56 s and 7890 give 56.789. The nonzero time
    // correction is reported in its own field and is not added to the time.
    EXPECT_DOUBLE_EQ(p.time, h2e(2024, 60, 12, 34, 56.789));
    S1000 q;
    EXPECT_EQ(parse_S1000(img + 48, &q), 0);
    EXPECT_EQ(q.encoding, 11);
    EXPECT_EQ(q.exponent, 12);
    S100 r;
    EXPECT_EQ(parse_S100(img + 56, &r), 0);
    EXPECT_EQ(r.samprate, 40.0);

    // A negative sequence number still gives six digits.
    h.seq = -1;
    // The number wraps modulo one million, so -1 is written as 999999. A plain minus sign would
    // break the digits-only field.
    fill_SDH(&h, img);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(img), 8), "999999D ");
}

TEST(SeedHeader, FillSeedHeaderFromTheWriterContext)
{
    Steim *conf = newsteim();
    // The defaults have to agree with each other: (4096 - 128) / 64 is 62 frames, and the
    // blockette 1000 exponent 12 stands for the same 4096 bytes.
    EXPECT_EQ(conf->frames_per_record, 62);
    EXPECT_EQ(conf->data_offset, 128);
    EXPECT_EQ(conf->level, 2);
    EXPECT_EQ(conf->record_length, 4096);
    EXPECT_EQ(conf->new_record, 1);
    EXPECT_EQ(conf->s1000.type, 1000);
    EXPECT_EQ(conf->s1000.next, 64);
    EXPECT_EQ(conf->s1000.exponent, 12);
    EXPECT_EQ(conf->s100.type, 100);
    // The table is indexed by compression level and gives the encoding code for blockette 1000:
    // level 1 is 10, level 2 is 11 and level 3 is 19.
    EXPECT_EQ(encoding_format[0], 0);
    EXPECT_EQ(encoding_format[1], 10);
    EXPECT_EQ(encoding_format[2], 11);
    EXPECT_EQ(encoding_format[3], 19);

    // This buffer is handed over to the state and goes with it in freesteim, so it is not freed
    // separately.
    callot(unsigned char *, conf->record, 4096);
    Steim_context ctx = {h2e(2010, 365, 23, 59, 59.99996), 40.0, nullptr};
    // The state keeps a pointer and not a copy, so ctx must outlive its use, and the later change
    // to ctx.samprate is seen by the next fill.
    conf->context = &ctx;
    std::strcpy(conf->sdh.sta, "STA");
    std::strcpy(conf->sdh.chan, "BHZ");
    conf->sdh.seq = 1;
    conf->sdh.nblockettes = 2;
    conf->sdh.first_blockette = 48;
    conf->sdh.data_offset = 128;
    conf->s1000.encoding = encoding_format[2];
    conf->s1000.word_order = 1;
    conf->s100.samprate = 40.0;
    // Rounded to 0.0001 s, the start carries into the next year without a fraction of 10000.
    ASSERT_EQ(fill_seed_header(conf, 0, 500), 0);
    SDH h;
    EXPECT_EQ(parse_SDH(conf->record, &h), 0);
    EXPECT_EQ(h.year, 2011);
    EXPECT_EQ(h.doy, 1);
    EXPECT_EQ(h.hour, 0);
    EXPECT_EQ(h.second, 0);
    EXPECT_EQ(h.fraction, 0);
    EXPECT_EQ(h.nsamp, 500);
    EXPECT_EQ(h.factor, 20480);
    EXPECT_EQ(h.multiplier, -512);
    conf->avail = 4096;
    EXPECT_EQ(parse_seed_data_header(conf), 0);
    EXPECT_EQ(conf->has_b100, 1);
    EXPECT_EQ(conf->has_b1000, 1);
    EXPECT_EQ(conf->level, 2);

    ASSERT_EQ(fill_seed_header(conf, 41, 100), 0); // start of the 42nd sample
    parse_SDH(conf->record, &h);
    // Sample 41 is 41 / 40 = 1.025 s after 23:59:59.99996, which is 1.02496 s into the new year.
    // Rounded to 0.0001 s that is second 1 and fraction 250, so rounding comes after the offset is
    // added.
    EXPECT_EQ(h.fraction, 250);
    EXPECT_EQ(h.second, 1);

    ctx.samprate = 0; // no factor for it: nothing written
    keep_messages();
    EXPECT_EQ(fill_seed_header(conf, 0, 10), -1);
    freesteim(conf);
}

// A state made by initsteim writes a record that the reader takes back unchanged.
TEST(SeedHeader, InitsteimPreparesAWritingState)
{
    EXPECT_EQ(initsteim(nullptr), nullptr);
    // Value initialisation leaves loc empty, which is what the later check on the location code
    // relies on.
    Steim_source src{};
    std::strcpy(src.net, "IUX"); // wider than the header's field: cut
    std::strcpy(src.sta, "ANMO");
    std::strcpy(src.chan, "BHZ");
    src.context = {h2e(2011, 70, 5, 46, 24.5), 20.0, nullptr};
    Steim *conf = initsteim(&src);
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(conf->level, 2);
    // The context is shared with the source, so src has to stay alive while the state is writing.
    EXPECT_EQ(conf->context, &src.context);
    EXPECT_EQ(conf->sdh.seq, 1);
    EXPECT_STREQ(conf->sdh.net, "IU");
    EXPECT_STREQ(conf->sdh.loc, "");
    EXPECT_EQ(conf->s1000.encoding, 11);
    EXPECT_EQ(conf->s1000.exponent, 12);
    // A next offset of zero ends the blockette chain.
    EXPECT_EQ(conf->s100.next, 0);

    callot(unsigned char *, conf->record, 4096);
    // The arguments are the first sample and the one after the last: 120 - 20 gives the 100
    // samples checked below.
    ASSERT_EQ(fill_seed_header(conf, 20, 120), 0);
    Steim *back = newsteim();
    // Both states now point at one buffer, which still belongs to conf.
    back->record = conf->record;
    back->avail = 4096;
    EXPECT_EQ(parse_seed_data_header(back), 0);
    const SDH &h = back->sdh;
    // Fields are padded with blanks, not terminators: six digits, D and a blank, five bytes of
    // station, two of location, three of channel and two of network. The three blanks after ANMO
    // are one of station padding and two of empty location.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(conf->record), 20), "000001D ANMO   BHZIU");
    EXPECT_STREQ(h.sta, "ANMO");
    EXPECT_STREQ(h.chan, "BHZ");
    EXPECT_STREQ(h.net, "IU");
    EXPECT_EQ(h.nsamp, 100);
    EXPECT_EQ(h.nblockettes, 2);
    EXPECT_EQ(h.first_blockette, 48);
    EXPECT_EQ(h.data_offset, 128);
    EXPECT_EQ(h.activity + h.ioflags + h.quality + h.timecorr, 0);
    EXPECT_DOUBLE_EQ(h.time, src.context.time + 1.0); // sample 20 at 20 per second
    EXPECT_EQ(back->has_b100, 1);
    EXPECT_EQ(back->has_b1000, 1);
    EXPECT_EQ(back->level, 2);
    EXPECT_EQ(back->record_length, 4096);
    EXPECT_EQ(back->s100.next, 0);
    EXPECT_DOUBLE_EQ(back->s100.samprate, 20.0);
    // Only conf may release the shared buffer, so back lets go of it before it is freed.
    back->record = nullptr;
    freesteim(back);
    freesteim(conf);
}

TEST(SeedHeader, ProblemsCounted)
{
    fixture::Layout s;
    Bytes v = fixture::volume(walk(50, 8, 1), s);
    SDH h;
    EXPECT_EQ(parse_SDH(v.data(), &h), 0);
    EXPECT_STREQ(h.sta, "TEST");
    EXPECT_STREQ(h.loc, "");
    EXPECT_EQ(h.time, s.time);

    Bytes q = v;
    for (char quality : {'R', 'Q', 'M'}) {
        // Byte 6 is the quality indicator and byte 7 must be a blank. Each is damaged alone first,
        // so that one fault is seen to count one problem.
        q[6] = quality;
        EXPECT_EQ(parse_SDH(q.data(), &h), 0) << quality;
    }
    q[6] = 'X';
    EXPECT_EQ(parse_SDH(q.data(), &h), 1);
    q = v;
    q[7] = 'x';
    EXPECT_EQ(parse_SDH(q.data(), &h), 1);
    q = v;
    q[32] = q[33] = 0; // factor 0
    keep_messages();
    EXPECT_EQ(parse_SDH(q.data(), &h), 1);
    // The zero factor from above is still in q, so the bad quality, the bad byte 7 and the factor
    // add up to 3: the parser goes on after the first problem.
    q[6] = '?';
    q[7] = 0;
    EXPECT_EQ(parse_SDH(q.data(), &h), 3);

    S1000 b;
    EXPECT_EQ(parse_S1000(v.data() + 48, &b), 0);
    q = v;
    q[53] = 0; // little-endian word order
    EXPECT_EQ(parse_S1000(q.data() + 48, &b), 1);
    // Type 1000 is 0x03E8; clearing its low byte leaves 0x0300 = 768. The word order is still
    // wrong from the previous step, hence 2.
    q[49] = 0x00; // type 768
    EXPECT_EQ(parse_S1000(q.data() + 48, &b), 2);
    S100 c;
    // An otherwise well-formed blockette with type 101, so the type alone is counted.
    const unsigned char b100[12] = {0, 101, 0, 0, 0x42, 0x20, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(parse_S100(b100, &c), 1);
}

TEST(SeedHeader, LevelsRecordLengthsAndBlocketteWalk)
{
    fixture::Layout s;
    s.reclen = 1024;
    Bytes v = fixture::volume(walk(50, 8, 2), s);
    // An encoding that is not a Steim level gives level -1 without counting a problem. The header
    // is still valid; refusing the data is left to usteim.
    const struct {
        int encoding, level;
    } levels[] = {{10, 1}, {11, 2}, {19, 3}, {0, -1}, {3, -1}, {20, -1}};
    for (const auto &c : levels) {
        Bytes q = v;
        q[52] = static_cast<unsigned char>(c.encoding);
        Steim *conf = newsteim();
        conf->record = q.data();
        conf->avail = static_cast<long>(q.size());
        EXPECT_EQ(parse_seed_data_header(conf), 0);
        EXPECT_EQ(conf->level, c.level) << c.encoding;
        EXPECT_EQ(conf->record_length, 1024);
        // The fixture puts its data at offset 64, which leaves 15 frames of 64 bytes in a
        // 1024-byte record.
        EXPECT_EQ(conf->frames_per_record, (1024 - 64) / 64);
        conf->record = nullptr;
        freesteim(conf);
    }

    // Cases that must count a problem, and end: none of them may loop or read past the bytes.
    auto problems = [](Bytes q, long avail = -1) {
        Steim *conf = newsteim();
        // q is the lambda's own copy, so the pointer has to be dropped from the state before the
        // copy goes away.
        conf->record = q.data();
        conf->avail = avail >= 0 ? avail : static_cast<long>(q.size());
        int p = parse_seed_data_header(conf);
        conf->record = nullptr;
        freesteim(conf);
        return p;
    };
    Bytes q = v;
    // Byte 54 is the power of two of the record length, 10 for these 1024 bytes. Exponents 6 and
    // 17 lie just outside the 128 to 65536 bytes that other tests read, and 0 and 40 lie far
    // outside.
    q[54] = 0; // exponent 0
    EXPECT_GT(problems(q), 0);
    q[54] = 40;
    EXPECT_GT(problems(q), 0);
    q[54] = 6;
    EXPECT_GT(problems(q), 0);
    q[54] = 17;
    EXPECT_GT(problems(q), 0);
    q = v;
    // Bytes 50 and 51 hold the offset of the blockette after the 1000 at 48. A walk that accepts
    // an offset not beyond the current one would never end.
    fixture::be(q.data() + 50, 48, 2); // next blockette is itself
    EXPECT_GT(problems(q), 0);
    q = v;
    fixture::be(q.data() + 50, 56, 2); // forward to a blockette pointing back
    fixture::be(q.data() + 56, 2000, 2);
    fixture::be(q.data() + 58, 48, 2);
    EXPECT_GT(problems(q), 0);
    q = v;
    // Bytes 46 and 47 hold the first blockette's offset. The fixed header takes 48 bytes, so 20
    // would read header fields as a blockette.
    fixture::be(q.data() + 46, 20, 2); // into the fixed header
    EXPECT_GT(problems(q), 0);
    q = v;
    fixture::be(q.data() + 46, 0, 2); // no blockette 1000 at all
    EXPECT_GT(problems(q), 0);
    q = v;
    // Bytes 44 and 45 hold the start of the data, which has to lie after the fixed header and
    // inside the record.
    fixture::be(q.data() + 44, 2000, 2); // data beyond the record
    EXPECT_GT(problems(q), 0);
    q = v;
    fixture::be(q.data() + 44, 20, 2); // data inside the fixed header
    EXPECT_GT(problems(q), 0);
    EXPECT_GT(problems(v, 600), 0); // fewer bytes than the record length
    // Blockette 1000 takes bytes 48 to 55, so 52 available bytes cover its type and next offset
    // but not its encoding or length.
    EXPECT_GT(problems(v, 52), 0);  // blockette 1000 cut
    EXPECT_GT(problems(v, 40), 0);  // not even a fixed header
    q = v;
    fixture::be(q.data() + 50, 1000, 2); // a next offset past the bytes ends the walk
    EXPECT_EQ(problems(q), 0);
}

TEST(Steim, EveryWordClassDecodes)
{
    // The widths are those of the packed differences, 4 to 30 bits for Steim-2 and 8, 16 and 32
    // for Steim-1, so each case leans on its own packing.
    struct Case {
        int level, bits, reclen;
    } cases[] = {
        {2, 4, 256}, {2, 5, 512}, {2, 6, 512}, {2, 8, 1024}, {2, 10, 4096}, {2, 15, 4096},
        {2, 30, 8192}, {1, 8, 256}, {1, 16, 4096}, {1, 32, 8192},
    };
    for (const auto &c : cases) {
        fixture::Layout s;
        s.level = c.level;
        s.reclen = c.reclen;
        auto x = walk(20000, c.bits, static_cast<unsigned>(c.bits * 7 + c.reclen));
        Bytes v = fixture::volume(x, s);
        size_t pos = 0;
        for (size_t r = 0; r < v.size(); r += static_cast<size_t>(c.reclen)) {
            // Each record is decoded with a new state, so it must be complete by itself and cannot
            // lean on the last sample of the record before.
            Decoded d = decode_record(v, r);
            ASSERT_EQ(d.problems, 0);
            ASSERT_EQ(d.errors, 0) << c.level << "/" << c.bits << "/" << c.reclen;
            ASSERT_TRUE(std::equal(d.samples.begin(), d.samples.end(), x.begin() + static_cast<long>(pos)));
            pos += d.samples.size();
        }
        // Matching records are not enough; the total shows that no samples were lost at the end of
        // the volume.
        EXPECT_EQ(pos, x.size());
    }
}

TEST(Steim, ExtremeValuesAndJumps)
{
    // The largest signed 30-bit difference, 536870911. The first series steps by exactly this and
    // by -536870912, for example from 0 to -s2max - 1 and then up to -1.
    const std::int32_t s2max = (1 << 29) - 1;
    // Going from i32max to -i32max is a difference of -4294967294, which is 2 modulo 2^32. Steim-1
    // gets these jumps back only if the decoder's sums wrap.
    const std::int32_t i32max = std::numeric_limits<std::int32_t>::max();
    struct Case {
        int level;
        std::vector<std::int32_t> x;
    } cases[] = {
        {2, {0, s2max, 0, -s2max - 1, -1, s2max - 1, s2max - 1, 0, 1}},
        {2, std::vector<std::int32_t>(500, s2max)},
        {2, std::vector<std::int32_t>(500, 0)},
        {1, {i32max, -i32max, i32max, std::numeric_limits<std::int32_t>::min(), 0, -1, i32max}},
        {1, std::vector<std::int32_t>(300, std::numeric_limits<std::int32_t>::min())},
    };
    for (auto &c : cases) {
        // A single large jump in a quiet series.
        auto quiet = walk(400, 4, 3);
        // Moving one sample makes a jump up and another back down. The quiet walk stays within 399
        // * 7 = 2793 of zero, so neither sum overflows, and 400000000 still fits in 30 bits.
        quiet[200] += c.level == 2 ? 400000000 : 2000000000;
        for (const auto &x : {c.x, quiet}) {
            fixture::Layout s;
            s.level = c.level;
            s.reclen = 4096;
            Bytes v = fixture::volume(x, s);
            std::vector<int> all;
            for (size_t r = 0; r < v.size(); r += 4096) {
                Decoded d = decode_record(v, r);
                ASSERT_EQ(d.errors, 0);
                all.insert(all.end(), d.samples.begin(), d.samples.end());
            }
            EXPECT_EQ(all, std::vector<int>(x.begin(), x.end()));
        }
    }
}

TEST(Steim, DecoderErrors)
{
    keep_messages();
    fixture::Layout s;
    auto x = walk(60, 8, 4, 1000);
    Bytes v = fixture::volume(x, s); // one record, data at 64
    // The offsets below are meant for a single record, so the test stops if the fixture made more.
    ASSERT_EQ(v.size(), 512u);

    Bytes q = v;
    // In frame 0, words 1 and 2 hold the first and last sample, so word 3 is the first with
    // differences. The top two bits of the value are its sub-code, here 00, and the log shows the
    // remaining 30 bits.
    set_word(q, 0, 3, 2, 0x01234567); // Steim-2 code 2 with sub-code 0
    Decoded d = decode_record(q);
    EXPECT_GT(d.errors, 0);
    EXPECT_NE(vorn_test::logged().find("**ERROR: ck=2, dnib=0  1234567\n"), std::string::npos);

    elog_clear();
    q = v;
    // 0xC0ABCDEF starts with bits 11, which is sub-code 3; without them 0xABCDEF is left for the
    // message.
    set_word(q, 0, 4, 3, 0xC0ABCDEF); // code 3 with sub-code 3
    d = decode_record(q);
    EXPECT_GT(d.errors, 0);
    EXPECT_NE(vorn_test::logged().find("**ERROR: ck=3, dnib=3   ABCDEF\n"), std::string::npos);

    elog_clear();
    q = v;
    fixture::be(q.data() + 64 + 8, 777, 4); // Xn
    d = decode_record(q);
    // Only the stored last sample was changed, so the differences decode as before and the final
    // comparison is the single error.
    EXPECT_EQ(d.errors, 1);
    EXPECT_EQ(vorn_test::logged(), "Computed last sample differs from stored sample " + std::to_string(x.back()) +
                                   " 777\n");

    // Header sample counts the frames cannot hold, and none at all.
    q = v;
    // Bytes 30 and 31 hold the sample count.
    fixture::be(q.data() + 30, 65535, 2);
    d = decode_record(q);
    EXPECT_GT(d.errors, 0);
    // A Steim-2 word carries up to seven differences, so the bound allows one word beyond the 60
    // real samples but not an output padded to the claimed 65535.
    EXPECT_LE(d.samples.size(), 60u + 7);
    q = v;
    fixture::be(q.data() + 30, 0, 2);
    d = decode_record(q);
    EXPECT_EQ(d.errors, 0);
    EXPECT_TRUE(d.samples.empty());
    // Fewer samples than the frames hold: the last one is still checked against Xn.
    q = v;
    fixture::be(q.data() + 30, 59, 2);
    elog_clear();
    d = decode_record(q);
    EXPECT_EQ(d.errors, 1);
    EXPECT_NE(vorn_test::logged().find("Computed last sample differs"), std::string::npos);

    // Steim-3 and uncompressed encodings are refused, not decoded as garbage.
    for (int enc : {19, 3, 4, 0}) {
        // Starting again from v undoes the earlier damage, so the encoding is the only thing
        // wrong.
        q = v;
        q[52] = static_cast<unsigned char>(enc);
        d = decode_record(q);
        // The header parser accepts these encodings; the refusal comes from the decoder and shows
        // up in errors.
        EXPECT_EQ(d.problems, 0);
        EXPECT_GT(d.errors, 0) << enc;
        EXPECT_TRUE(d.samples.empty());
    }

    // Many damaged words log one line, but every one counts.
    q = v;
    // Words 3 to 15 are all 13 data words of frame 0. Values this small have 00 as their top bits,
    // an invalid sub-code for code 2.
    for (int w = 3; w < 16; ++w)
        set_word(q, 0, w, 2, 0x00000100u + static_cast<unsigned>(w));
    elog_clear();
    d = decode_record(q);
    EXPECT_GE(d.errors, 13);
    EXPECT_EQ(elog_mark(), 2); // that line and the short-record line
}

namespace {

// A volume of nrec records of n samples each.
struct Volume {
    fixture::Layout layout;
    std::vector<std::int32_t> x;
    Bytes bytes;
    int per = 100;
    Volume(int nrec, int per_record = 100, int reclen = 512) : per(per_record)
    {
        // The layout must be complete before the bytes are built from it. Changing it afterwards
        // does not touch bytes, so a caller has to build them again.
        layout.reclen = reclen;
        layout.max_samples = per_record;
        x = walk(static_cast<size_t>(nrec * per_record), 8, 11, -5000);
        bytes = fixture::volume(x, layout);
    }
    const char *data() const { return reinterpret_cast<const char *>(bytes.data()); }
    long size() const { return static_cast<long>(bytes.size()); }
    // The time of a sample counted from the volume's start; at 20 per second t(250) is 12.5 s in.
    // Negative numbers give times before the volume.
    double t(double sample) const { return layout.time + sample / layout.rate; }
};

} // namespace

TEST(TrgetSEEDwf, WindowsAndOffsets)
{
    keep_messages();
    Volume v(5);
    ASSERT_EQ(v.size(), 5 * 512);
    const int nsamp = 500;
    // The filler makes it visible how far a read wrote into the output.
    std::vector<float> out(600, -1);

    // Inside the third record.
    EXPECT_EQ(trgetSEEDwf(v.data(), v.size(), 20.0, nsamp, v.layout.time, v.t(250), 250, 120, out.data()), 0);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 120), as_floats(v.x, 250, 120));
    EXPECT_EQ(vorn_test::logged(), "");

    // The whole segment, and a window running past its end.
    EXPECT_EQ(trgetSEEDwf(v.data(), v.size(), 20.0, nsamp, v.layout.time, v.t(0), 0, 500, out.data()), 0);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 500), as_floats(v.x, 0, 500));
    // Only samples 450 to 499 exist. A short read returns 1 and still delivers those 50, unlike a
    // failure, which returns -1.
    EXPECT_EQ(trgetSEEDwf(v.data(), v.size(), 20.0, nsamp, v.layout.time, v.t(450), 450, 100, out.data()), 1);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 50), as_floats(v.x, 450, 50));

    // A first guess that has to step back, and one that has to step forward.
    EXPECT_EQ(trgetSEEDwf(v.data(), v.size(), 20.0, nsamp, v.layout.time, v.t(120), 399, 10, out.data()), 0);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 10), as_floats(v.x, 120, 10));
    EXPECT_EQ(trgetSEEDwf(v.data(), v.size(), 20.0, nsamp, v.layout.time, v.t(420), 0, 10, out.data()), 0);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 10), as_floats(v.x, 420, 10));
    // An empty window inside the segment is a success, not an error.
    EXPECT_EQ(trgetSEEDwf(v.data(), v.size(), 20.0, nsamp, v.layout.time, v.t(7), 7, 0, out.data()), 0);

    // A window start before the volume.
    elog_clear();
    EXPECT_EQ(trgetSEEDwf(v.data(), v.size(), 20.0, nsamp, v.layout.time, v.t(-3), 0, 10, out.data()), -1);
    EXPECT_EQ(vorn_test::logged(), "interpolation to find time " + stime(v.t(-3)) +
                                   " for XX_TEST_BHZ in a miniseed volume fails,\n\tfinding sample #-3 out "
                                   "of 500 total samples\n");
}

TEST(TrgetSEEDwf, WfdiscTimeCorrection)
{
    keep_messages();
    Volume v(3);
    std::vector<float> out(50);
    // wfdisc says the segment starts one second (20 samples) later than the records do.
    double wtime = v.layout.time + 1.0;
    EXPECT_EQ(trgetSEEDwf(v.data(), v.size(), 20.0, 300, wtime, wtime + 2.0, 40, 30, out.data()), 0);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 30), as_floats(v.x, 40, 30));
    EXPECT_EQ(vorn_test::logged(), "wfdisc time " + stime(wtime) + " doesn't agree with mseed time " +
                                   stime(v.layout.time) + " for XX_TEST_BHZ\n");
    // Less than half a sample apart: no correction, no complaint.
    elog_clear();
    // 0.02 s is 0.4 of a sample at 20 per second.
    EXPECT_EQ(trgetSEEDwf(v.data(), v.size(), 20.0, 300, v.layout.time + 0.02, v.t(40), 40, 30, out.data()), 0);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 30), as_floats(v.x, 40, 30));
    EXPECT_EQ(vorn_test::logged(), "");
}

TEST(TrgetSEEDwf, SearchCostAndOneRecordVolumes)
{
    keep_messages();
    Volume one(1);
    std::vector<float> out(100);
    // The odd starting value shows that the search sets the counter itself, and that one record
    // needs no further header parsed.
    trace_find_last_parses = -1;
    EXPECT_EQ(trgetSEEDwf(one.data(), one.size(), 20.0, 100, one.layout.time, one.t(10), 10, 50, out.data()), 0);
    EXPECT_EQ(trace_find_last_parses, 0);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 50), as_floats(one.x, 10, 50));

    // A 1 GiB volume of 64 KiB records of varying length: headers only, the frames are not read.
    const long reclen = 65536, nrec = 16384;
    void *mem = mmap(nullptr, static_cast<size_t>(reclen * nrec), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto *base = static_cast<unsigned char *>(mem);
    fixture::Layout s;
    s.reclen = static_cast<int>(reclen);
    std::mt19937 rng(5);
    long total = 0;
    SDH first = {};
    for (long r = 0; r < nrec; ++r) {
        // Between 5000 and 14999 samples per record, so the record number cannot be had by simply
        // dividing the sample count.
        int n = 5000 + static_cast<int>(rng() % 10000);
        // The start time uses the total before this record's samples are added; the other order
        // would leave the times one record late.
        fixture::header(base + r * reclen, s, static_cast<int>(r + 1), s.time + total / s.rate, n);
        total += n;
    }
    parse_SDH(base, &first);
    int last = find_last(&first, static_cast<int>(reclen), reinterpret_cast<const char *>(base), reclen * nrec,
                         s.rate, static_cast<int>(total));
    EXPECT_EQ(last, nrec - 1);
    // Reading headers one after another would take thousands of parses, so a limit of 40 holds the
    // search to a fast narrowing.
    EXPECT_LE(trace_find_last_parses, 40);
    EXPECT_GT(trace_find_last_parses, 0);
    // The segment ending in the middle of the volume.
    long half = 0;
    SDH h;
    for (long r = 0; r < nrec / 2; ++r) {
        parse_SDH(base + r * reclen, &h);
        // Adding up the first 8192 sample counts gives a segment that ends exactly with record
        // 8191.
        half += h.nsamp;
    }
    last = find_last(&first, static_cast<int>(reclen), reinterpret_cast<const char *>(base), reclen * nrec, s.rate,
                     static_cast<int>(half));
    EXPECT_EQ(last, nrec / 2 - 1);
    EXPECT_LE(trace_find_last_parses, 40);
    munmap(mem, static_cast<size_t>(reclen * nrec));
}

TEST(TrgetSEEDwf, FindLastComplaints)
{
    keep_messages();
    const int n = 100;
    // Record 1 does not parse; the search ends on it.
    Volume v(3);
    Bytes bad = v.bytes;
    // Byte 6 of the record at 512 is its quality indicator, which makes that header fail to parse.
    bad[512 + 6] = 'X';
    SDH first;
    parse_SDH(bad.data(), &first);
    // The bad header is dumped to stderr and not to the log, so it has to be captured separately.
    testing::internal::CaptureStderr();
    // 250 samples would end in record #2. The result is 1 because the search returns the record it
    // stopped on, not an error code.
    int last = find_last(&first, 512, reinterpret_cast<const char *>(bad.data()), 3 * 512, 20.0, 2 * n + n / 2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(last, 1);
    EXPECT_EQ(vorn_test::logged(), "failed to parse seed record #1 for XX:TEST:BHZ\n");
    char *dump = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&dump, &len);
    hexdump(fp, bad.data() + 512, 128);
    // The stream has to be closed before dump and len can be relied on. The buffer then belongs to
    // the test, which frees it after the comparison.
    std::fclose(fp);
    EXPECT_EQ(err, std::string(dump, len));
    std::free(dump);

    // Record 1 is another channel's.
    elog_clear();
    Bytes other = v.bytes;
    // The channel code sits at byte 15 of the header, after the 8 leading bytes, 5 of station and
    // 2 of location.
    std::memcpy(other.data() + 512 + 15, "BHN", 3);
    last = find_last(&first, 512, reinterpret_cast<const char *>(other.data()), 3 * 512, 20.0, 2 * n + n / 2);
    EXPECT_EQ(last, 1);
    EXPECT_EQ(vorn_test::logged(), "found record #1 for XX:TEST:BHN while searching for last record for XX:TEST:BHZ\n");

    // The wfdisc row claims more samples than the volume holds.
    elog_clear();
    // Only two of the three records are offered, so the search settles for the last one present
    // and reports the 200 samples it accounts for.
    last = find_last(&first, 512, v.data(), 2 * 512, 20.0, 3 * n);
    EXPECT_EQ(last, 1);
    EXPECT_EQ(vorn_test::logged(), "at record #1 for XX:TEST:BHZ, seed claims 200 samples, but wfdisc says 300\n");

    // 500 bytes do not hold one 512-byte record, so 300 samples cannot be placed. The next call
    // asks for only 100, which the already parsed first header covers, and gets 0.
    EXPECT_EQ(find_last(&first, 512, v.data(), 500, 20.0, 3 * n), -1);
    EXPECT_EQ(find_last(&first, 512, v.data(), 500, 20.0, n), 0);
}

TEST(TrgetSEEDwf, MultiplexedGappyAndMixedVolumes)
{
    keep_messages();
    std::vector<float> out(400, -1);
    // Two channels one after the other; the wfdisc row of the first claims too much.
    Volume a(2), b(2);
    b.layout.chan = "BHN";
    // The constructor already built b's bytes for the old channel, so they are built again after
    // the change.
    b.bytes = fixture::volume(b.x, b.layout);
    Bytes both = a.bytes;
    both.insert(both.end(), b.bytes.begin(), b.bytes.end());
    const char *p = reinterpret_cast<const char *>(both.data());
    // The count of 400 covers all four records, but two belong to BHN. The read must stop at the
    // change of channel and return 1.
    EXPECT_EQ(trgetSEEDwf(p, static_cast<long>(both.size()), 20.0, 400, a.layout.time, a.t(0), 0, 400, out.data()), 1);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 200), as_floats(a.x, 0, 200));
    EXPECT_EQ(out[200], -1); // nothing of the other channel
    // The second channel read from its own offset.
    EXPECT_EQ(trgetSEEDwf(p + 1024, 1024, 20.0, 200, b.layout.time, b.t(50), 50, 150, out.data()), 0);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 150), as_floats(b.x, 50, 150));

    // A time gap between records 1 and 2: the samples after it are not given the wrong times.
    elog_clear();
    Volume g(3);
    Bytes gap = g.bytes;
    // Rewrites the third record's header to start 3 s late. That is 60 missing samples at 20 per
    // second, hence the 360 claimed below for 300 stored.
    fixture::header(gap.data() + 1024, g.layout, 3, g.t(200) + 3.0, 100);
    std::fill(out.begin(), out.end(), -1.0f);
    // The wfdisc row spans the gap, so the search takes in the record after it.
    EXPECT_EQ(trgetSEEDwf(reinterpret_cast<const char *>(gap.data()), 1536, 20.0, 360, g.layout.time, g.t(150), 150,
                          100, out.data()),
              1);
    // Samples 150 to 199 come before the gap. The rest of the window stays at the filler instead
    // of being taken from the late record.
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 50), as_floats(g.x, 150, 50));
    EXPECT_EQ(out[50], -1);
    EXPECT_NE(vorn_test::logged().find("is not continuous at record #2"), std::string::npos);

    // Steim-1 and Steim-2 records in one segment each decode with their own encoding.
    fixture::Layout s1;
    s1.level = 1;
    s1.max_samples = 100;
    Volume m(2);
    Bytes r0 = fixture::volume(std::vector<std::int32_t>(m.x.begin(), m.x.begin() + 100), s1);
    // Replaces the first record with a Steim-1 version of the same 100 samples, so the expected
    // series does not change.
    std::copy(r0.begin(), r0.end(), m.bytes.begin());
    ASSERT_EQ(m.bytes[52], 10);
    ASSERT_EQ(m.bytes[512 + 52], 11);
    EXPECT_EQ(trgetSEEDwf(m.data(), m.size(), 20.0, 200, m.layout.time, m.t(50), 50, 150, out.data()), 0);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 150), as_floats(m.x, 50, 150));
}

TEST(TrgetSEEDwf, DamagedVolumesFailCleanly)
{
    keep_messages();
    Volume v(3);
    std::vector<float> out(400);
    // Reads through a separate byte count, so a volume can be cut short without copying it. Times
    // come from the undamaged v.
    auto read = [&](const Bytes &b, long nbytes, int nsamp = 300, int first = 0, int count = 300) {
        return trgetSEEDwf(reinterpret_cast<const char *>(b.data()), nbytes, 20.0, nsamp, v.layout.time,
                           v.t(first), first, count, out.data());
    };
    const long all = v.size();
    // Each case overwrites bytes at one offset; records start at 0, 512 and 1024. Unreadable
    // headers in the first record and decoding errors in any record used give -1, while records
    // that are intact but do not continue the segment give 1.
    struct Case {
        const char *what;
        int at;
        std::vector<unsigned char> bytes;
        int want;
        const char *message;
    } cases[] = {
        {"quality X", 6, {'X'}, -1, "Problems parsing SEED header or 1000 blockette.\n"},
        {"byte 7", 7, {'x'}, -1, "Problems parsing SEED header or 1000 blockette.\n"},
        {"word order 0", 53, {0}, -1, "Problems parsing SEED header or 1000 blockette.\n"},
        {"exponent 0", 54, {0}, -1, "Problems parsing SEED header or 1000 blockette.\n"},
        {"exponent 40", 54, {40}, -1, "Problems parsing SEED header or 1000 blockette.\n"},
        {"blockette loop", 50, {0, 48}, -1, "Problems parsing SEED header or 1000 blockette.\n"},
        {"data beyond record", 44, {0x10, 0}, -1, "Problems parsing SEED header or 1000 blockette.\n"},
        {"Steim-3", 52, {19}, -1, "Can't decode miniseed encoding 19 for XX_TEST_BHZ: only Steim-1 and Steim-2\n"},
        {"nsamp 65535", 30, {0xff, 0xff}, -1, "usteim: record claims 65535 samples"},
        {"nsamp 0 in the second record", 512 + 30, {0, 0}, 1, "is not continuous at record #2"},
        {"bad sub-code in record 2", 1024 + 64 + 12, {0x00, 0x12, 0x34, 0x56}, -1, "**ERROR"},
        {"damaged Xn in record 1", 512 + 64 + 8, {0x7f}, -1, "Computed last sample differs"},
        {"third record of another station", 1024 + 8, {'O', 'T', 'H', 'E', 'R'}, 1,
         "at record #1 for XX:TEST:BHZ, seed claims 200 samples, but wfdisc says 300\n"},
    };
    for (const auto &c : cases) {
        Bytes b = v.bytes;
        std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + c.at);
        if (std::string(c.what) == "bad sub-code in record 2") {
            // make word 3's code 2 in the control word
            unsigned char *fr = b.data() + 1024 + 64;
            // The code for word 3 is the lowest two bits of the control word's first byte. The
            // case itself only writes the word at 64 + 12, whose leading 00 bits are an invalid
            // sub-code once the code is 2.
            fr[0] = static_cast<unsigned char>((fr[0] & ~0x03) | 0x02);
        }
        elog_clear();
        EXPECT_EQ(read(b, all), c.want) << c.what;
        EXPECT_NE(vorn_test::logged().find(c.message), std::string::npos) << c.what << ": " << vorn_test::logged();
    }

    // A truncated last record: its samples are missing, the rest is read.
    elog_clear();
    // 1336 bytes hold two full records and part of a third, so 200 of the 300 samples can be read.
    EXPECT_EQ(read(v.bytes, all - 200), 1);
    EXPECT_NE(vorn_test::logged().find("seed claims 200 samples, but wfdisc says 300"), std::string::npos);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 200), as_floats(v.x, 0, 200));
    // A file shorter than one record.
    elog_clear();
    EXPECT_EQ(read(v.bytes, 300), -1);
    EXPECT_EQ(vorn_test::logged(), "Problems parsing SEED header or 1000 blockette.\n");
    EXPECT_EQ(read(v.bytes, 20), -1);
    // Fewer wfdisc samples than records (no division by zero) and bad rates.
    EXPECT_EQ(read(v.bytes, all, 2, 0, 2), 0);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 2), as_floats(v.x, 0, 2));
    // A wfdisc row without samples is refused, although the volume itself has data.
    EXPECT_EQ(read(v.bytes, all, 0, 0, 1), -1);
    // The rate is checked before it is used to turn times into sample numbers; zero, negative, NaN
    // and infinite values all fail.
    for (double rate : {0.0, -20.0, std::nan(""), static_cast<double>(INFINITY)})
        EXPECT_EQ(trgetSEEDwf(v.data(), all, rate, 300, v.layout.time, v.layout.time, 0, 10, out.data()), -1);
}

TEST(TrgetSEEDwf, ShortestAndLongestRecords)
{
    keep_messages();
    for (int reclen : {128, 65536}) {
        // A 128-byte record has one frame of 13 data words after the header. Steps of at most 127
        // pack at least four to a word, so 40 samples need no more than 10 words.
        Volume v(4, reclen == 128 ? 40 : 3000, reclen);
        const int n = static_cast<int>(v.x.size());
        std::vector<float> out(static_cast<size_t>(n));
        // For the short records n is 160, so the window runs from sample 53 to 132; for the long
        // ones it runs from 4000 to 9999. Either way it starts inside record #1 and ends inside
        // record #3.
        EXPECT_EQ(trgetSEEDwf(v.data(), v.size(), 20.0, n, v.layout.time, v.t(n / 3), n / 3, n / 2, out.data()), 0)
            << reclen << vorn_test::logged();
        EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + n / 2), as_floats(v.x, static_cast<size_t>(n / 3),
                                                                                  static_cast<size_t>(n / 2)));
    }
}
