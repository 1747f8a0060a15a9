// The EDR line decoders: Fortran edit descriptors, implied decimals, blanks, refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "edr.h"

namespace {

// Columns 1-60 of the line, blank-padded.
std::string padded(std::string s)
{
    // The readers are told a length of 60, so the string must hold that many characters; resize
    // also cuts a longer one down to 60.
    s.resize(60, ' ');
    return s;
}

// Character outputs are bare column copies without a terminating NUL, so the width comes from the
// caller and trailing blanks take part in the comparison.
std::string text(const char *p, size_t n) { return std::string(p, n); }

} // namespace

TEST(EdrDecoders, RealFieldsTable)
{
    struct Case {
        const char *layout, *field;
        double value;
        bool ok;
    } cases[] = {
        {"(f5.1)", "  123", 12.3, true},      // implied decimal
        {"(f5.1)", " 12.3", 12.3, true},
        {"(f5.1)", "1.234", 1.234, true},     // an explicit point wins
        {"(f5.1)", "     ", 0.0, true},       // all blank
        {"(f5.1)", " -12 ", -1.2, true},      // blanks are ignored, also inside
        {"(f5.1)", "1 2 3", 12.3, true},
        {"(F4.1)", "  12", 1.2, true},        // either case
        {"(f6.2)", "1.5E2 ", 150.0, true},    // exponents
        {"(f6.2)", "1.5+2 ", 150.0, true},
        {"(f6.2)", "1.5D-1", 0.15, true},
        {"(f6.2)", "  25E1", 2.5, true},      // implied decimal, then the exponent
        {"(f9.2)", "235959.99", 235959.99, true}, // double precision keeps the hundredths
        {"(f7.2)", "   1234", 12.34, true},
        {"(2X,F3.1)", "xx123", 12.3, true},   // a skip before the field
        {"(f5.1)", "12a.5", 0.0, false},
        {"(f5.1)", "  -  ", 0.0, false},
        {"(f5.1)", "1.2.3", 0.0, false},
        {"(f5.1)", "  .  ", 0.0, false},
        {"(f6.2)", "1.5E  ", 0.0, false},
        {"(f7.2)", "*******", 0.0, false},
    };
    for (const Case &c : cases) {
        // No accepted case expects -1, so a decoder that returns 0 without storing a value fails
        // the check below.
        double v = -1;
        // The length covers the whole field, skipped columns included: "xx123" passes 5 although
        // F3.1 reads only the last three.
        const int rc = edr_real(c.field, static_cast<int>(std::strlen(c.field)), c.layout, &v);
        EXPECT_EQ(rc == 0, c.ok) << c.layout << " '" << c.field << "'";
        // For a refused field only the nonzero return code is checked; what v then holds is left
        // open.
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.layout << " '" << c.field << "'";
        }
    }
}

TEST(EdrDecoders, MystrncpyFillsPastTheEndAndAdvances)
{
    char out[8];
    int pos = 2;
    EXPECT_STREQ(mystrncpy(out, "abcdef", 6, &pos, 3), "cde");
    EXPECT_EQ(pos, 5);
    // Only 'f' is left at offset 5 of the six characters, so three blanks complete the four asked
    // for. The position still moves by the full count, 5 + 4 = 9, beyond the source's end.
    EXPECT_STREQ(mystrncpy(out, "abcdef", 6, &pos, 4), "f   ");
    EXPECT_EQ(pos, 9);
}

TEST(EdrDecoders, HypocentreLine)
{
    const std::string line = padded("HY20040315 123456.78F12.345N 123.456W  33.0G 1.2 25 123 ABCZ");
    int date = 0, ndef = 0, grn = 0;
    double time, lat, lon, depth, sdobs;
    char tflag, ns, ew, dflag, text3[3], text1;
    // The trailing integers follow the Fortran convention: the line's length, then the length of
    // each character argument in order (four flags of 1, text3 of 3, text1 of 1). ASSERT stops the
    // test on a refusal, because several outputs start uninitialised.
    ASSERT_EQ(readhy_(line.data(), &date, &time, &tflag, &lat, &ns, &lon, &ew, &depth, &dflag, &sdobs, &ndef, &grn,
                      text3, &text1, 60, 1, 1, 1, 1, 3, 1),
              0);
    EXPECT_EQ(date, 20040315);
    EXPECT_EQ(date / 10000, 2004);
    EXPECT_EQ((date / 100) % 100, 3);
    EXPECT_EQ(date % 100, 15);
    // The time stays packed as hhmmss.ss, here 12:34:56.78; it is not a count of seconds.
    EXPECT_DOUBLE_EQ(time, 123456.78);
    EXPECT_EQ(tflag, 'F');
    EXPECT_DOUBLE_EQ(lat, 12.345);
    EXPECT_EQ(ns, 'N');
    // The reader applies no sign for west: the longitude stays positive and the hemisphere letter
    // comes back separately.
    EXPECT_DOUBLE_EQ(lon, 123.456);
    EXPECT_EQ(ew, 'W');
    EXPECT_DOUBLE_EQ(depth, 33.0);
    EXPECT_EQ(dflag, 'G');
    EXPECT_DOUBLE_EQ(sdobs, 1.2);
    EXPECT_EQ(ndef, 25);
    EXPECT_EQ(grn, 123);
    EXPECT_EQ(text(text3, 3), "ABC");
    EXPECT_EQ(text1, 'Z');

    // A short line reads blank (zero) past its end; a bad integer is reported by its column.
    const std::string short_line = "HY19991231 235950.00";
    // The length of 20 ends the line right after the time. The outputs still hold the first call's
    // values (12.345, 25, 'N'), so the checks below show that absent fields are overwritten.
    ASSERT_EQ(readhy_(short_line.data(), &date, &time, &tflag, &lat, &ns, &lon, &ew, &depth, &dflag, &sdobs, &ndef,
                      &grn, text3, &text1, static_cast<int>(short_line.size()), 1, 1, 1, 1, 3, 1),
              0);
    EXPECT_EQ(date, 19991231);
    EXPECT_DOUBLE_EQ(lat, 0.0);
    EXPECT_EQ(ndef, 0);
    EXPECT_EQ(ns, ' ');
    // The ndef field spans columns 49-51 and holds " 2x". The result is the column where the field
    // starts, 49, not that of the 'x', 51.
    const std::string bad = padded("HY20040315 123456.78F12.345N 123.456W  33.0G 1.2 2x 123");
    EXPECT_EQ(readhy_(bad.data(), &date, &time, &tflag, &lat, &ns, &lon, &ew, &depth, &dflag, &sdobs, &ndef, &grn,
                      text3, &text1, 60, 1, 1, 1, 1, 3, 1),
              49);
}

TEST(EdrDecoders, ErrorAndPhaseLines)
{
    const std::string e = padded("E  0.45   5.50   7.25   4.5 5.2  12 4.8  7 4.9MLNEI 4.1MDGS");
    double stime, laterr, lonerr, deperr, mb, ms, m1, m2;
    int nmb, nms;
    char t1[2], x1[3], t2[2], x2[3];
    ASSERT_EQ(reader_(e.data(), &stime, &laterr, &lonerr, &deperr, &mb, &nmb, &ms, &nms, &m1, t1, x1, &m2, t2, x2,
                      60, 2, 3, 2, 3),
              0);
    EXPECT_DOUBLE_EQ(stime, 0.45);
    EXPECT_DOUBLE_EQ(laterr, 5.5);
    EXPECT_DOUBLE_EQ(lonerr, 7.25);
    EXPECT_DOUBLE_EQ(deperr, 4.5);
    EXPECT_DOUBLE_EQ(mb, 5.2);
    EXPECT_EQ(nmb, 12);
    EXPECT_DOUBLE_EQ(ms, 4.8);
    EXPECT_EQ(nms, 7);
    EXPECT_DOUBLE_EQ(m1, 4.9);
    EXPECT_EQ(text(t1, 2), "ML");
    EXPECT_EQ(text(x1, 3), "NEI");
    EXPECT_DOUBLE_EQ(m2, 4.1);
    EXPECT_EQ(text(t2, 2), "MD");
    // The literal ends at column 59, so the third character is the padding blank of column 60.
    EXPECT_EQ(text(x2, 3), "GS ");

    // Fields are split by column alone, so "COLA5eS" parts after five characters. Only the time is
    // converted; residual, distance, azimuth, period, amplitude and magnitude come back as text,
    // which is why the starred amplitude does not make the reader fail.
    const std::string p = padded("P COLA5eS      124010.5   -0.3X  23.45  45.6 1.2*******  45X");
    char sta[5], ph[8], res[5], xf, dist[6], az[5], per[4], amp[7], mag[3], fl;
    double t;
    ASSERT_EQ(readpp_(p.data(), sta, ph, &t, res, &xf, dist, az, per, amp, mag, &fl, 60, 5, 8, 5, 1, 6, 5, 4, 7, 3, 1),
              0);
    EXPECT_EQ(text(sta, 5), "COLA5");
    EXPECT_EQ(text(ph, 8), "eS      ");
    EXPECT_DOUBLE_EQ(t, 124010.5);
    EXPECT_EQ(text(res, 5), " -0.3");
    EXPECT_EQ(xf, 'X');
    EXPECT_EQ(text(dist, 6), " 23.45");
    EXPECT_EQ(text(az, 5), " 45.6");
    EXPECT_EQ(text(per, 4), " 1.2");
    EXPECT_EQ(text(amp, 7), "*******");
    EXPECT_EQ(text(mag, 3), " 45");
    EXPECT_EQ(fl, 'X');
}

TEST(EdrDecoders, SecondaryAmplitudeAndValueLines)
{
    // Three phase and time pairs share one layout, starting at columns 8, 26 and 44.
    const std::string s = padded("S      S       124301.10 SS      124500.00 LR      125000.00");
    char p1[8], p2[8], p3[8];
    double t1, t2, t3;
    ASSERT_EQ(readsp_(s.data(), p1, &t1, p2, &t2, p3, &t3, 60, 8, 8, 8), 0);
    EXPECT_EQ(text(p1, 8), "S       ");
    EXPECT_EQ(text(p2, 8), "SS      ");
    EXPECT_EQ(text(p3, 8), "LR      ");
    EXPECT_DOUBLE_EQ(t1, 124301.10);
    EXPECT_DOUBLE_EQ(t2, 124500.0);
    EXPECT_DOUBLE_EQ(t3, 125000.0);

    const std::string m = padded("M      Z  1.0  12.50 N  2.0   1250 E  3.5 -12.50 MBZ 5.0X");
    char c1, c2, c3, txt[3], flag;
    double per1, amp1, per2, amp2, per3, amp3, mag;
    ASSERT_EQ(readmp_(m.data(), &c1, &per1, &amp1, &c2, &per2, &amp2, &c3, &per3, &amp3, txt, &mag, &flag, 60, 1, 1, 1,
                      3, 1),
              0);
    EXPECT_EQ(std::string({c1, c2, c3}), "ZNE");
    EXPECT_DOUBLE_EQ(per1, 1.0);
    EXPECT_DOUBLE_EQ(amp1, 12.5);
    EXPECT_DOUBLE_EQ(per2, 2.0);
    // The field holds 1250 without a point, so two implied decimals give 12.5, the same value as
    // the explicit 12.50 in the first group.
    EXPECT_DOUBLE_EQ(amp2, 12.5);
    EXPECT_DOUBLE_EQ(per3, 3.5);
    EXPECT_DOUBLE_EQ(amp3, -12.5);
    EXPECT_EQ(text(txt, 3), "MBZ");
    EXPECT_DOUBLE_EQ(mag, 5.0);
    EXPECT_EQ(flag, 'X');

    const std::string d = padded("D  12.5Q");
    double v;
    char f;
    ASSERT_EQ(readdp_(d.data(), &v, &f, 60, 1), 0);
    EXPECT_DOUBLE_EQ(v, 12.5);
    EXPECT_EQ(f, 'Q');
    const std::string dbad = padded("D 1x2.5Q");
    // Again the field's first column is returned: the number starts at column 3, while the 'x'
    // stands in column 4.
    EXPECT_EQ(readdp_(dbad.data(), &v, &f, 60, 1), 3);
}
