// The field codec in both directions, for every field type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "coords.h"
#include "dbcore_util.hpp"

using namespace dbcore;

namespace {

// Holds one test value in whichever C form its field type is passed: the integer types share an
// int32_t, the real types a double. The defaults let a refused type be written as {}.
struct Cell {
    int32_t i = 0;
    double d = 0;
    const char *s = nullptr;
    Dbptr p = {0, 0, 0, 0};
};

// The codec takes a pointer to the value, so this gives the address of the member that fits the
// type. For dbSTRING that is the address of the char pointer, not of the text. The result points
// into c, which must outlive its use; types without a case get the integer, since they are
// expected to be refused anyway.
const void *cell_for(int type, const Cell &c)
{
    switch (type) {
    case dbINTEGER:
    case dbYEARDAY:
    case dbBSHORT:
    case dbBINT: return &c.i;
    case dbREAL:
    case dbTIME:
    case dbBFLOAT:
    case dbBDOUBLE: return &c.d;
    case dbSTRING: return &c.s;
    case dbDBPTR: return &c.p;
    default: return &c.i;
    }
}

// The bytes follow the machine's own order, and T alone sets their number: bytes_of(1.5f) is 4
// bytes, bytes_of(-2.25) is 8. INFINITY is a float, so it too gives 4.
template <class T>
std::string bytes_of(T v)
{
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

} // namespace

TEST(DbCodec, ValuesToFieldText)
{
    struct Case {
        int type;
        int width;
        const char *format;
        Cell value;
        std::string text; // expected field bytes; empty: refused, field untouched
        // Compared with the whole log, so an empty string demands that nothing was logged.
        std::string message;
    };
    // Without a format, or with an empty one, numbers go in left-justified and padded with blanks.
    // Texts are cut to the width, but numbers are not: -123 fills 4 characters exactly, while
    // -1234 needs 5 and is refused. Binary fields narrow without complaint: 70000 - 65536 leaves
    // 4464 in a short, and 1e300 becomes infinity in a float.
    const std::vector<Case> cases = {
        {dbINTEGER, 8, "%8d", {.i = 144000}, "  144000", ""},
        {dbINTEGER, 4, "%4d", {.i = -123}, "-123", ""},
        {dbINTEGER, 6, nullptr, {.i = 42}, "42    ", ""},
        {dbINTEGER, 6, "", {.i = -7}, "-7    ", ""},
        {dbYEARDAY, 8, "%8d", {.i = 1998274}, " 1998274", ""},
        {dbREAL, 9, "%9.4f", {.d = 42.639}, "  42.6390", ""},
        {dbREAL, 12, nullptr, {.d = 1.5}, "1.500000e+00", ""},
        {dbTIME, 17, "%17.5f", {.d = 907200000.0}, "  907200000.00000", ""},
        {dbSTRING, 6, "%-6s", {.s = "ANMO"}, "ANMO  ", ""},
        {dbSTRING, 3, "%-3s", {.s = "ANMO"}, "ANM", ""},
        {dbSTRING, 4, nullptr, {.s = nullptr}, "    ", ""},
        {dbBFLOAT, 4, nullptr, {.d = 1.5}, bytes_of(1.5f), ""},
        {dbBFLOAT, 4, nullptr, {.d = 1e300}, bytes_of(INFINITY), ""},
        {dbBDOUBLE, 8, nullptr, {.d = -2.25}, bytes_of(-2.25), ""},
        {dbBSHORT, 2, nullptr, {.i = 70000}, bytes_of(int16_t{4464}), ""},
        {dbBSHORT, 2, nullptr, {.i = -2}, bytes_of(int16_t{-2}), ""},
        {dbBINT, 4, nullptr, {.i = -5}, bytes_of(int32_t{-5}), ""},
        {dbDBPTR, 16, nullptr, {.p = {0, 3, -501, 5}}, bytes_of(Dbptr{0, 3, -501, 5}), ""},
        // Numbers too wide for their field are refused, never cut.
        {dbINTEGER, 4, "%4d", {.i = 1234567}, "", "Value 1234567 does not fit in a field of 4 characters\n"},
        {dbINTEGER, 4, "%4d", {.i = -1234}, "", "Value -1234 does not fit in a field of 4 characters\n"},
        {dbREAL, 9, "%9.4f", {.d = 123456.5}, "", "Value 123456.5000 does not fit in a field of 9 characters\n"},
        {dbTIME, 17, "%17.5f", {.d = 1e13}, "", "Value 10000000000000.00000 does not fit in a field of 17 characters\n"},
        {dbINTEGER, 8, "%8.3f", {.i = 1}, "", "Format '%8.3f' can't print a value of type 2\n"},
        {dbWAVEFORM, 8, nullptr, {}, "", "Waveform not implemented yet.\n"},
        {dbRESPONSE, 8, nullptr, {}, "", "Response not implemented yet.\n"},
        {dbBOOLEAN, 8, nullptr, {}, "", "bad type 1\n"},
        {dbBINT, 2, nullptr, {.i = 1}, "", "A field of 2 bytes can't hold a value of type 141\n"},
    };
    // Drops whatever was logged earlier, so that the first case is compared with its own messages
    // only.
    take_log();
    for (const auto &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " width " + std::to_string(c.width));
        // Two extra '?' bytes follow the field, so a write past the width shows up as a changed
        // byte.
        std::string field(static_cast<size_t>(c.width) + 2, '?');
        const int rc = dbc2d(cell_for(c.type, c.value), field.data(), c.width, c.format, c.type);
        if (c.text.empty()) {
            EXPECT_EQ(rc, dbINVALID);
            // A refusal must come before the first byte is stored, so the whole buffer is still
            // '?'.
            EXPECT_EQ(field, std::string(field.size(), '?'));
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(field.substr(0, static_cast<size_t>(c.width)), c.text);
            EXPECT_EQ(field.substr(static_cast<size_t>(c.width)), "??"); // nothing beyond the field
        }
        // Reading the log also empties it, which readies it for the next case.
        EXPECT_EQ(log_text(), c.message);
    }
}

TEST(DbCodec, FieldTextToValues)
{
    struct Case {
        int type;
        std::string text;
        // A double holds each int32_t exactly, INT32_MIN and INT32_MAX included, so one column
        // serves both kinds.
        double value; // integers and reals
        std::string string;
        int rc;
    };
    // 1998-10-01 is day 10500 of the epoch, and 10500 * 86400 is 907200000. The date cases below
    // are built on this value, so the test stops if it is wrong.
    const double oct1 = str2epoch("1998-10-01");
    ASSERT_EQ(oct1, 907200000.0);
    // A refused number still stores what was read before the bad character: "12ab" fails but
    // leaves 12, and an integer out of range leaves the nearest limit. Blanks depend on the type:
    // they read as 0 for integers and times but fail for reals, and "-" is good only as a time.
    // Strings lose their outer blanks and keep the inner ones.
    const std::vector<Case> cases = {
        {dbINTEGER, "  144000", 144000, "", 0},
        {dbINTEGER, "      -1", -1, "", 0},
        {dbINTEGER, "+17", 17, "", 0},
        {dbINTEGER, "        ", 0, "", 0},
        {dbINTEGER, "12ab    ", 12, "", dbINVALID},
        {dbINTEGER, "abc", 0, "", dbINVALID},
        {dbINTEGER, "-", 0, "", dbINVALID},
        {dbINTEGER, "12.5", 12, "", dbINVALID},
        {dbINTEGER, "99999999999", INT32_MAX, "", dbINVALID},
        {dbINTEGER, "-99999999999", INT32_MIN, "", dbINVALID},
        {dbYEARDAY, " 1998274", 1998274, "", 0},
        {-357, " 2002100", 2002100, "", 0},
        {dbREAL, "  42.6390", 42.639, "", 0},
        {dbREAL, "1e+5", 1e5, "", 0},
        {dbREAL, "+2.5 ", 2.5, "", 0},
        {dbREAL, "12x", 12, "", dbINVALID},
        {dbREAL, "-", 0, "", dbINVALID},
        {dbREAL, "     ", 0, "", dbINVALID},
        {dbREAL, "1 2", 1, "", dbINVALID},
        {dbTIME, "  907200000.00000", 907200000.0, "", 0},
        {dbTIME, "-", 0, "", 0},
        {dbTIME, "        ", 0, "", 0},
        {dbTIME, "  -  ", 0, "", 0},
        {dbTIME, "1998-10-01", oct1, "", 0},
        {dbTIME, "1998-10-01 12:00", oct1 + 43200, "", 0},
        {dbSTRING, "  AB  ", 0, "AB", 0},
        {dbSTRING, "A B   ", 0, "A B", 0},
        {dbSTRING, "      ", 0, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " '" + c.text + "'");
        // The width comes from the text and not from the longer record. If it were ignored, "+17"
        // would run on into the 999 and read as 17999.
        const int width = static_cast<int>(c.text.size());
        // The field is followed by other text, as in a record: only width characters count.
        const std::string record = c.text + "999 x\n";
        if (c.type == dbSTRING) {
            // The extra byte is for the closing NUL, needed when the text has no blanks to strip.
            std::string out(c.text.size() + 1, '?');
            EXPECT_EQ(dbd2c(record.c_str(), width, c.type, out.data()), c.rc);
            EXPECT_STREQ(out.c_str(), c.string.c_str());
        } else if (c.type == dbREAL || c.type == dbTIME) {
            // Starting from -1 shows that a result of 0 was really stored, also when the call
            // fails.
            double d = -1;
            EXPECT_EQ(dbd2c(record.c_str(), width, c.type, &d), c.rc);
            EXPECT_EQ(d, c.value);
        } else {
            int32_t i = -1;
            EXPECT_EQ(dbd2c(record.c_str(), width, c.type, &i), c.rc);
            EXPECT_EQ(i, static_cast<int32_t>(c.value));
        }
    }
    // Looked at once after all cases: refused texts log nothing here, in contrast to the bad type
    // codes in BinaryTypesAndBadCodes.
    EXPECT_EQ(log_text(), "");
}

// Binary fields widen when read: a 4-byte float arrives as a double and a 2-byte short as an
// int32_t with its sign kept. The reals used are exact in binary, so they can be compared with ==.
TEST(DbCodec, BinaryTypesAndBadCodes)
{
    double d = 0;
    const std::string f = bytes_of(1.5f);
    EXPECT_EQ(dbd2c(f.data(), 4, dbBFLOAT, &d), 0);
    EXPECT_EQ(d, 1.5);
    const std::string dd = bytes_of(-2.25);
    EXPECT_EQ(dbd2c(dd.data(), 8, dbBDOUBLE, &d), 0);
    EXPECT_EQ(d, -2.25);
    int32_t i = 0;
    const std::string s = bytes_of(int16_t{-2});
    EXPECT_EQ(dbd2c(s.data(), 2, dbBSHORT, &i), 0);
    EXPECT_EQ(i, -2);
    const std::string b = bytes_of(int32_t{-5});
    EXPECT_EQ(dbd2c(b.data(), 4, dbBINT, &i), 0);
    EXPECT_EQ(i, -5);
    // Begins as an invalid pointer, so the members checked below must have come from the 16 bytes.
    Dbptr p = dbinvalid();
    const std::string ptr = bytes_of(Dbptr{0, 3, -501, 5});
    EXPECT_EQ(dbd2c(ptr.data(), 16, dbDBPTR, &p), 0);
    EXPECT_EQ(p.table, 3);
    EXPECT_EQ(p.field, -501);
    EXPECT_EQ(p.record, 5);
    take_log();
    EXPECT_EQ(dbd2c("x", 1, 999, &i), dbINVALID);
    EXPECT_EQ(log_text(), "invalid type code 999");
    EXPECT_EQ(dbd2c("x", 1, dbWAVEFORM, &i), dbINVALID);
    EXPECT_EQ(log_text(), "Waveform not implemented yet.\n");
    EXPECT_EQ(dbd2c("x", 1, dbRESPONSE, &i), dbINVALID);
    EXPECT_EQ(log_text(), "Response not implemented yet.\n");
}

TEST(DbCodec, RoundTrips)
{
    // Every value a field can hold comes back as it went in.
    for (int v : {0, 1, -1, 42, 99999999, -9999999, INT32_MAX / 100}) {
        char field[9];
        int32_t back = 0;
        const int rc = dbc2d(&v, field, 8, "%8d", dbINTEGER);
        // A refused value leaves nothing to read back and is passed over. The values listed need
        // at most 8 characters; INT32_MAX / 100 is 21474836, exactly 8.
        if (rc == 0) {
            EXPECT_EQ(dbd2c(field, 8, dbINTEGER, &back), 0);
            EXPECT_EQ(back, v);
        }
    }
    for (double v : {0.0, 907200000.0, 907200000.125, -1.5, 1e9 + 0.00001, -9999999999.999}) {
        char field[17];
        double back = 0;
        ASSERT_EQ(dbc2d(&v, field, 17, "%17.5f", dbTIME), 0);
        EXPECT_EQ(dbd2c(field, 17, dbTIME, &back), 0);
        // Five decimals put the printed value at most half of 0.00001 away from the original. The
        // longest value, -9999999999.99900, fills the 17 characters exactly.
        EXPECT_NEAR(back, v, 5e-6);
    }
    // Both types use a field of 8 bytes, so a float is also tried in a field wider than its 4
    // bytes. 0.25 survives the narrowing to float unchanged, which allows an exact comparison.
    for (int type : {dbBFLOAT, dbBDOUBLE}) {
        const double v = 0.25;
        char field[8];
        double back = 0;
        ASSERT_EQ(dbc2d(&v, field, 8, nullptr, type), 0);
        EXPECT_EQ(dbd2c(field, 8, type, &back), 0);
        EXPECT_EQ(back, v);
    }
}

// dbc2p and dbp2c write and read as text the types that dbc2d and dbd2c keep as raw bytes. A
// pointer becomes its four numbers in the order database, table, field, record.
TEST(DbCodec, PrintableTwins)
{
    const Dbptr p = {0, 3, -501, 5};
    char text[32];
    Dbptr back = dbinvalid();
    ASSERT_EQ(dbc2p(&p, text, 20, nullptr, dbDBPTR), 0);
    EXPECT_EQ(std::string(text, 20), "0 3 -501 5          ");
    EXPECT_EQ(dbp2c(text, 20, &back, dbDBPTR), 0);
    EXPECT_EQ(back.database, 0);
    EXPECT_EQ(back.table, 3);
    EXPECT_EQ(back.field, -501);
    EXPECT_EQ(back.record, 5);
    // Four numbers of 4 characters and three blanks make 19, the exact width; the same format is
    // refused below with 16.
    ASSERT_EQ(dbc2p(&p, text, 19, "%4i %4i %4i %4i", dbDBPTR), 0);
    EXPECT_EQ(std::string(text, 19), "   0    3 -501    5");
    // Cleared so that the values of the first read can't pass for those of the second.
    back = dbinvalid();
    EXPECT_EQ(dbp2c(text, 19, &back, dbDBPTR), 0);
    EXPECT_EQ(back.record, 5);
    take_log();
    EXPECT_EQ(dbc2p(&p, text, 16, "%4i %4i %4i %4i", dbDBPTR), dbINVALID);
    EXPECT_EQ(log_text(), "Value    0    3 -501    5 does not fit in a field of 16 characters\n");
    // All four numbers are required; two are not a pointer.
    EXPECT_EQ(dbp2c("1 2", 3, &back, dbDBPTR), dbINVALID);

    const int32_t n = 12;
    ASSERT_EQ(dbc2p(&n, text, 4, "%4d", dbBSHORT), 0);
    EXPECT_EQ(std::string(text, 4), "  12");
    int32_t i = 0;
    // The text carries no trace of the binary size, so what is printed as a short or float may be
    // read as an int or double.
    EXPECT_EQ(dbp2c(" 12 ", 4, &i, dbBINT), 0);
    EXPECT_EQ(i, 12);
    const double x = 1.5;
    ASSERT_EQ(dbc2p(&x, text, 6, "%6.2f", dbBFLOAT), 0);
    EXPECT_EQ(std::string(text, 6), "  1.50");
    double y = 0;
    EXPECT_EQ(dbp2c(text, 6, &y, dbBDOUBLE), 0);
    EXPECT_EQ(y, 1.5);
    EXPECT_EQ(dbp2c("1.5z", 4, &y, dbBFLOAT), dbINVALID);
    const char *s = "AB";
    // The format right-justifies the text, and reading it back strips the leading blanks.
    ASSERT_EQ(dbc2p(&s, text, 4, "%4s", dbSTRING), 0);
    EXPECT_EQ(std::string(text, 4), "  AB");
    char out[8];
    EXPECT_EQ(dbp2c(text, 4, out, dbSTRING), 0);
    EXPECT_STREQ(out, "AB");
    EXPECT_EQ(dbp2c("-", 1, &y, dbTIME), 0);
    EXPECT_EQ(y, 0.0);
}

// Plain decimals take a short road; every text must read as the C library reads it, and
// anything else (exponents, long digit strings, junk) as it did before.
TEST(DbCodec, RealsReadAsStrtodDoes)
{
    struct Case {
        const char *text;
        int rc;
    } cases[] = {
        {"1064966400.00000", 0}, {"  -0.0   ", 0},         {"-0", 0},         {".5", 0},
        {"-.5", 0},              {"1.", 0},                {"+1.25", 0},      {"123456789012345", 0},
        {"0.1", 0},              {"9007199254740993", 0},  {"1234567890.123456", 0},
        {"0.000000000000000001", 0}, {"1.5e3", 0},         {"\t12.5\t", 0},   {"12.5x", dbINVALID},
        {"1.2.3", dbINVALID},    {"-", dbINVALID},         {".", dbINVALID},  {"--1", dbINVALID},
    };
    for (const Case &c : cases) {
        const std::string text = c.text;
        // No case reads as -7, so a cell left unwritten can't match.
        double got = -7;
        EXPECT_EQ(dbd2c(text.c_str(), static_cast<int>(text.size()), dbREAL, &got), c.rc) << text;
        // For a refused text only the return code counts: strtod would accept the 12.5 of "12.5x".
        if (c.rc != 0)
            continue;
        const double want = std::strtod(text.c_str(), nullptr);
        // Compares bits because == treats -0.0 and 0.0 as equal, and "-0" must keep its sign.
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << text << ": " << got << " vs " << want;
    }
    // Random decimals of up to 15 digits, correctly rounded.
    uint64_t x = 88172645463325252ull;
    for (int n = 0; n < 20000; ++n) {
        // A xorshift generator with a fixed start: each run tries the same 20000 texts, so a
        // failure can be repeated. Its state must not be zero, or it would stay zero.
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The point may stand before any digit; when it equals digits, the loop never reaches it
        // and the text is a whole number.
        const int digits = 1 + static_cast<int>(x % 15), point = static_cast<int>((x >> 8) % (digits + 1));
        std::string t = (x >> 20) & 1 ? "-" : "";
        uint64_t y = x >> 24;
        // Digits are taken from the low end of y: 503 with 4 digits and the point at 1 gives
        // "3.050". y has 40 bits, at most 13 digits, so longer texts end in zeros.
        for (int k = 0; k < digits; ++k, y /= 10) {
            if (k == point)
                t += '.';
            t += static_cast<char>('0' + y % 10);
        }
        double got = 0;
        ASSERT_EQ(dbd2c(t.c_str(), static_cast<int>(t.size()), dbREAL, &got), 0) << t;
        const double want = std::strtod(t.c_str(), nullptr);
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << t;
    }
}

// A Time field that is neither a number, "-", blanks nor a date the scanner understands is a
// failed conversion like a bad Integer or Real, and so is one that reads as no finite time.
TEST(DbCodec, TimeTextThatIsNoTimeIsRefused)
{
    // A good beginning is not enough, as "12:00 xyzzy" shows, and neither is a readable number:
    // 1e400 overflows a double to infinity and is refused like "inf".
    struct Case {
        const char *text;
        int rc;
    } cases[] = {
        {"garbage", dbINVALID},    {"12:00 xyzzy", dbINVALID}, {"2000-13-01", dbINVALID},
        {"1998-10-01 #", dbINVALID}, {"1e400", dbINVALID},      {"-1e400", dbINVALID},
        {"nan", dbINVALID},        {"inf", dbINVALID},         {"-infinity", dbINVALID},
        {"1998-10-01", 0},         {"907200000.5", 0},         {"-", 0},
        {"  ", 0},                 {"12/31/1999 23:59:59.5", 0},
    };
    for (const Case &c : cases) {
        const std::string text = c.text;
        double got = -7;
        EXPECT_EQ(dbd2c(text.c_str(), static_cast<int>(text.size()), dbTIME, &got), c.rc) << text;
        // A Time field is text in both forms, so the printable reader must give the same verdict.
        EXPECT_EQ(dbp2c(text.c_str(), static_cast<int>(text.size()), &got, dbTIME), c.rc) << text;
        if (c.rc == 0) {
            // Only finiteness is asked here; FieldTextToValues compares exact times.
            EXPECT_TRUE(std::isfinite(got)) << text;
        }
    }
    // The codec itself logs nothing (its callers name the field); the scanner's own messages
    // about the text are not left behind either.
    EXPECT_EQ(log_text(), "");
}
