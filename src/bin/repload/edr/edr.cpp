// Fixed-column decoders of EDR bulletin lines: a small interpreter of Fortran edit descriptors.
#include "edr.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
// Fields are paired with the outputs of readhy_ by order, so a field added, removed or moved here
// needs the same change there. The date is in columns 3 to 10, the time in 12 to 20 and the
// latitude in 22 to 27.
const char edr_hy_layout[] = "(2X,I8,1X,F9.2,A1,F6.3,A1,1X,F7.3,A1,1X,F5.1,A1,1X,F3.1,I3,1X,I3,1X,A3,A1)";
const char edr_e_layout[] =
    "(2X,F5.2,1X,F6.2,1X,F6.2,1X,F5.1,1X,F3.1,1X,I3,1X,F3.1,1X,I2,1X,F3.1,A2,A3,1X,F3.1,A2,A3)";
// Only the time is decoded as a number. The other numeric columns are A fields, so a malformed one
// does not make the line fail.
const char edr_p_layout[] = "(2X,A5,A8,F9.2,1X,A5,A1,1X,A6,1X,A5,A4,A7,1X,A3,A1)";
// The first 7 columns are skipped, which puts the first phase and time in columns 8 and 16, just
// as on a P line.
const char edr_s_layout[] = "(2X,5X,A8,F9.2,1X,A8,F9.2,1X,A8,F9.2)";
const char edr_m_layout[] = "(2X,5X,A1,1X,F4.1,F7.2,1X,A1,1X,F4.1,F7.2,1X,A1,1X,F4.1,F7.2,1X,A3,1X,F3.1,A1)";
const char edr_d_layout[] = "(2X,F5.1,A1)";
}

namespace {

// For X the width is the number of columns to skip; decimals matters only for F.
struct Descriptor {
    char kind; // 'X', 'I', 'F' or 'A'
    int width;
    int decimals;
};

// The descriptors of a layout such as "(2X,I8,F9.2,A1)"; letters in either case.
std::vector<Descriptor> parse_layout(const char *layout)
{
    std::vector<Descriptor> out;
    const char *p = layout;
    while (*p != '\0') {
        // Punctuation is merely skipped, so "(F5.1)" and "F5.1" give the same result.
        if (*p == '(' || *p == ')' || *p == ',' || *p == ' ') {
            ++p;
            continue;
        }
        int count = 0;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            count = count * 10 + (*p++ - '0');
        const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        // The end of the string must not be stepped over, or the loop would read past it.
        if (*p != '\0')
            ++p;
        if (kind == 'X') {
            // The number before X is a width, not a repeat: 2X becomes one skip of 2 columns, and
            // a bare X skips 1.
            out.push_back({'X', count > 0 ? count : 1, 0});
            continue;
        }
        int width = 0, decimals = 0;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            width = width * 10 + (*p++ - '0');
        if (*p == '.') {
            ++p;
            while (std::isdigit(static_cast<unsigned char>(*p)))
                decimals = decimals * 10 + (*p++ - '0');
        }
        // The number before any other letter repeats the field, so 2F6.2 gives two fields of width
        // 6 with 2 decimals.
        for (int i = 0; i < (count > 0 ? count : 1); ++i)
            out.push_back({kind, width, decimals});
    }
    return out;
}

// The field's characters without blanks.
std::string packed(const char *field, int width)
{
    // Blanks inside the field go too, so "1 2" reads as 12.
    std::string s;
    for (int i = 0; i < width; ++i)
        if (field[i] != ' ')
            s += field[i];
    return s;
}

// Gives 0 when i is at or past the end, so callers need no bounds check of their own.
size_t digits_at(const std::string &s, size_t i)
{
    size_t n = 0;
    while (i + n < s.size() && std::isdigit(static_cast<unsigned char>(s[i + n])))
        ++n;
    return n;
}

// Iw: an optional sign and digits.
bool read_integer(const char *field, int width, int *value)
{
    const std::string s = packed(field, width);
    *value = 0;
    if (s.empty())
        return true;
    size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    // The digits must reach the end of the text. strtoll alone would accept "12a" as 12 and a lone
    // sign as 0.
    if (digits_at(s, i) == 0 || i + digits_at(s, i) != s.size())
        return false;
    // strtoll sets errno on overflow but does not clear it, so an old error would otherwise be
    // taken for a new one.
    errno = 0;
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    // The value is parsed as long long so that one just outside int can be seen and refused
    // instead of being cut down.
    if (errno != 0 || v > INT_MAX || v < INT_MIN)
        return false;
    *value = static_cast<int>(v);
    return true;
}

// Fw.d: [sign] digits [. digits] [exponent], the exponent as E or D with an optional sign, or a
// bare sign; without a point the last d digits of the mantissa are its fraction.
bool read_real(const char *field, int width, int decimals, double *value)
{
    const std::string s = packed(field, width);
    *value = 0.0;
    if (s.empty())
        return true;
    size_t i = 0;
    std::string sign;
    // The sign is set aside as text, so that the zeros put in front of the digits below come after
    // it.
    if (s[i] == '+' || s[i] == '-')
        sign = s[i++] == '-' ? "-" : "";
    std::string whole = s.substr(i, digits_at(s, i));
    i += whole.size();
    std::string fraction;
    const bool point = i < s.size() && s[i] == '.';
    if (point) {
        ++i;
        fraction = s.substr(i, digits_at(s, i));
        i += fraction.size();
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and "-" do
    // not.
    if (whole.empty() && fraction.empty())
        return false;
    std::string exponent = "0";
    if (i < s.size()) {
        // strchr would also match a null character, but mystrncpy turns those into blanks, so none
        // reaches this point.
        if (std::strchr("EeDd", s[i]) != nullptr)
            ++i;
        else if (s[i] != '+' && s[i] != '-')
            return false;
        // The exponent is taken from after its letter, sign included. "1.5D+3" and "1.5+3" both
        // give "+3", and the letter is written as e below, since strtod does not know D.
        const size_t start = i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        const size_t n = digits_at(s, i);
        if (n == 0 || i + n != s.size())
            return false;
        exponent = s.substr(start, s.size() - start);
        i = s.size();
    }
    if (!point) {
        const size_t d = static_cast<size_t>(decimals);
        // Zeros in front supply missing decimals. With d = 2, "1234" splits into 12 and 34, while
        // "5" becomes "05" and reads as 0.05.
        if (whole.size() < d)
            whole.insert(0, d - whole.size(), '0');
        fraction = whole.substr(whole.size() - d);
        whole.erase(whole.size() - d);
    }
    const std::string text = sign + (whole.empty() ? "0" : whole) + "." + fraction + "e" + exponent;
    errno = 0;
    const double v = std::strtod(text.c_str(), nullptr);
    // ERANGE is set for both ends of the range. A huge result is refused, but one too small for a
    // double is accepted as the tiny value or zero that strtod gives.
    if (errno == ERANGE && (v > 1.0 || v < -1.0))
        return false;
    *value = v;
    return true;
}

// One output of a decoder: int*, double* or a text of a given length.
struct Out {
    char kind;
    void *at;
    int length;
};

Out I(int *p) { return {'I', p, 0}; }
Out F(double *p) { return {'F', p, 0}; }
// n is the full size of the text, all of which is written, with no terminator.
Out A(char *p, int n) { return {'A', p, n}; }

// Applies the layout to the line; 0, or the first column of a numeric field that is not a number.
int decode(const char *line, int line_len, const char *layout, const std::vector<Out> &outs)
{
    const std::vector<Descriptor> ds = parse_layout(layout);
    // pos counts from 0, while the columns reported to callers count from 1.
    int pos = 0;
    size_t next = 0;
    int bad = 0;
    std::string field;
    for (const Descriptor &d : ds) {
        if (d.kind == 'X') {
            pos += d.width;
            continue;
        }
        // Fields left over once the outputs run out are not decoded.
        if (next >= outs.size())
            break;
        // The output's kind, not the layout's letter, chooses the conversion below, so the two
        // must agree.
        const Out &o = outs[next++];
        // Taken before mystrncpy moves pos past the field.
        const int column = pos + 1;
        // One more than the width, for the terminator that mystrncpy writes.
        field.assign(static_cast<size_t>(d.width) + 1, ' ');
        mystrncpy(field.data(), line, line_len, &pos, d.width);
        switch (o.kind) {
        case 'I':
            if (!read_integer(field.data(), d.width, static_cast<int *>(o.at)) && bad == 0)
                bad = column;
            break;
        case 'F':
            if (!read_real(field.data(), d.width, d.decimals, static_cast<double *>(o.at)) && bad == 0)
                bad = column;
            break;
        default: {
            // Into a longer text left-justified and blank-filled, into a shorter one its last characters.
            char *to = static_cast<char *>(o.at);
            // A field "ABCDE" put into 3 characters gives "CDE", and into 8 gives "ABCDE" and
            // three blanks.
            if (d.width >= o.length) {
                std::memcpy(to, field.data() + (d.width - o.length), static_cast<size_t>(o.length));
            } else {
                std::memcpy(to, field.data(), static_cast<size_t>(d.width));
                std::memset(to + d.width, ' ', static_cast<size_t>(o.length - d.width));
            }
            break;
        }
        }
        // Decoding stops at the first bad field. That output has been set to 0, and those after it
        // keep what the caller had in them.
        if (bad != 0)
            return bad;
    }
    return bad;
}

} // namespace

extern "C" {

char *mystrncpy(char *dest, const char *text, int textlen, int *pos, int n)
{
    for (int i = 0; i < n; ++i) {
        const int at = *pos + i;
        // A null character inside the length reads as a blank without ending the copy, so later
        // columns keep their places.
        dest[i] = (at >= 0 && at < textlen && text[at] != '\0') ? text[at] : ' ';
    }
    // dest must therefore have room for n + 1 characters.
    dest[n] = '\0';
    *pos += n;
    return dest;
}

int edr_real(const char *text, int textlen, const char *layout, double *value)
{
    *value = 0.0;
    // Only the columns of the field are looked at; text after them is ignored.
    return decode(text, textlen, layout, {F(value)}) == 0 ? 0 : -1;
}

int readhy_(const char *line, int *date, double *time, char *tflag, double *lat, char *ns, double *lon, char *ew,
            double *depth, char *dflag, double *sdobs, int *ndef, int *grn, char *text3, char *text1, int line_len,
            int tflag_len, int ns_len, int ew_len, int dflag_len, int text3_len, int text1_len)
{
    // The 14 outputs stand in the order of the layout's 14 fields. A latitude that is not a
    // number, for example, returns 22.
    return decode(line, line_len, edr_hy_layout,
                  {I(date), F(time), A(tflag, tflag_len), F(lat), A(ns, ns_len), F(lon), A(ew, ew_len), F(depth),
                   A(dflag, dflag_len), F(sdobs), I(ndef), I(grn), A(text3, text3_len), A(text1, text1_len)});
}

int reader_(const char *line, double *stime, double *laterr, double *lonerr, double *deperr, double *mb, int *nmb,
            double *ms, int *nms, double *mag1, char *type1, char *text1, double *mag2, char *type2, char *text2,
            int line_len, int type1_len, int text1_len, int type2_len, int text2_len)
{
    // A blank magnitude or count is stored as 0, so the caller can't tell it from a written 0.
    return decode(line, line_len, edr_e_layout,
                  {F(stime), F(laterr), F(lonerr), F(deperr), F(mb), I(nmb), F(ms), I(nms), F(mag1),
                   A(type1, type1_len), A(text1, text1_len), F(mag2), A(type2, type2_len), A(text2, text2_len)});
}

int readpp_(const char *line, char *sta, char *phase, double *time, char *res, char *xflag, char *dist, char *azim,
            char *per, char *amp, char *mag, char *flag, int line_len, int sta_len, int phase_len, int res_len,
            int xflag_len, int dist_len, int azim_len, int per_len, int amp_len, int mag_len, int flag_len)
{
    // The time is the only output that can fail, so the result is 0 or its column, 16.
    return decode(line, line_len, edr_p_layout,
                  {A(sta, sta_len), A(phase, phase_len), F(time), A(res, res_len), A(xflag, xflag_len),
                   A(dist, dist_len), A(azim, azim_len), A(per, per_len), A(amp, amp_len), A(mag, mag_len),
                   A(flag, flag_len)});
}

int readsp_(const char *line, char *phase1, double *time1, char *phase2, double *time2, char *phase3, double *time3,
            int line_len, int phase1_len, int phase2_len, int phase3_len)
{
    // On a line with one phase the other two come back blank with time 0, and the result is still
    // 0. A bad time returns 16, 34 or 52.
    return decode(line, line_len, edr_s_layout,
                  {A(phase1, phase1_len), F(time1), A(phase2, phase2_len), F(time2), A(phase3, phase3_len),
                   F(time3)});
}

int readmp_(const char *line, char *comp1, double *per1, double *amp1, char *comp2, double *per2, double *amp2,
            char *comp3, double *per3, double *amp3, char *text, double *mag, char *flag, int line_len,
            int comp1_len, int comp2_len, int comp3_len, int text_len, int flag_len)
{
    // Three groups of component, period and amplitude start in columns 8, 22 and 36. The magnitude
    // in 54 to 56 has one implied decimal, so "56" without a point reads as 5.6.
    return decode(line, line_len, edr_m_layout,
                  {A(comp1, comp1_len), F(per1), F(amp1), A(comp2, comp2_len), F(per2), F(amp2),
                   A(comp3, comp3_len), F(per3), F(amp3), A(text, text_len), F(mag), A(flag, flag_len)});
}

int readdp_(const char *line, double *value, char *flag, int line_len, int flag_len)
{
    // The value is in columns 3 to 7, where "125" reads as 12.5, and the flag is in column 8.
    return decode(line, line_len, edr_d_layout, {F(value), A(flag, flag_len)});
}

} // extern "C"
