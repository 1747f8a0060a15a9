// Device layer, page side: the PostScript document written beside the screen drawing. Paths
// are compact: a relative step of at most 2 units each way costs one letter.
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

#include "elog.h"
#include "who.hpp"
#include "wholefile.hpp"
#include "zid_internal.h"

using namespace zid;

namespace {

// Buffered text is written out once it reaches 65536 bytes.
constexpr size_t kFlushAt = 1 << 16;
constexpr int kMargin = 150;  // half an inch of units
constexpr int kStrokeEvery = 1000; // segments per path, for the interpreter's limits

// Overrides for the header lines. A member left empty means the system is asked when the header is
// written.
struct Identity {
    std::optional<std::string> host, user, login;
    std::optional<std::time_t> when;
};
Identity g_identity;

// Letters of the relative steps, by dy + 2 and dx + 2.
const char kStep[5][5] = {{'T', 'U', 'V', 'W', 'X'},
                          {'O', 'P', 'Q', 'R', 'S'},
                          {'K', 'L', 0, 'M', 'N'},
                          {'F', 'G', 'H', 'I', 'J'},
                          {'A', 'B', 'C', 'D', 'E'}};

// Comment text: a control character would end the comment and let the rest run as code.
std::string comment_text(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

// A PostScript string's body: backslash and parentheses escaped, other bytes outside the
// printable range as octal escapes.
std::string ps_string(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + 8);
    for (char ch : s) {
        // Taken as unsigned, since a negative char would be sign-extended and print as far more
        // than three octal digits.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == '(' || c == ')') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7f) {
            // Room for the backslash, three digits and the terminator: byte 233 becomes \351. With
            // three digits each time, a digit that follows in the text can't be read as part of
            // the escape.
            char oct[5];
            std::snprintf(oct, sizeof oct, "\\%03o", c);
            out += oct;
        } else {
            out += ch;
        }
    }
    return out;
}

// Goes on after short writes until all n bytes are out. The failed flag sticks: once it is set,
// later calls write nothing, so one bad document gives one complaint from here.
void write_all(int fd, const char *p, size_t n, const std::string &name, bool &failed)
{
    while (n > 0 && !failed) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as a failure too, or the loop could spin without progress.
        if (w <= 0) {
            failed = true;
            elog_complain(1, "Can't write PostScript file %s\n", name.c_str());
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Scales to page units, rounds and adds the margin: a scaled value of 10.6 gives 11 + 150 = 161.
// Both ends of a line must go through here so that they meet on the same whole units.
int units(float p, float fl) { return trunc_int(p * fl + 0.5f) + kMargin; }

// The longest int, -2147483648, takes 11 characters, so the buffer can't run out and the error
// code needs no test.
void put_int(std::string &out, int v)
{
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Appends straight to the buffer, without the descriptor test and the flush of ps_put; the callers
// test ps() first.
void put_move(int x, int y)
{
    std::string &out = dev().out;
    put_int(out, x);
    out += ' ';
    put_int(out, y);
    out += " m\n";
}

// The colour line of a colour: grey for lightness 0 or 1 or saturation 0, else RGB.
std::string colour_line(float light, float sat, float r, float g, float b)
{
    char buf[64];
    // Clamped for the grey case: a lightness of 1.3 is written as 1.000. With saturation 0, a
    // lightness of 0.4 is written as 0.400.
    if (light <= 0 || light >= 1 || sat == 0)
        std::snprintf(buf, sizeof buf, "%.3f setgray\n", std::fmin(std::fmax(light, 0.0f), 1.0f));
    else
        std::snprintf(buf, sizeof buf, "%.3f %.3f %.3f setrgbcolor\n", r, g, b);
    return buf;
}

std::string back_colour_line()
{
    const Device &d = dev();
    return colour_line(d.back_light, d.back_sat, hd_back_red, hd_back_green, hd_back_blue);
}

// Pending segments are stroked first because PostScript paints a path in the colour in force at
// the stroke. The line is remembered so that fills and a new page can put the colour back.
void set_line_colour(const std::string &line)
{
    Device &d = dev();
    hdstrkl_();
    ps_put(line);
    d.line_colour = line;
}

std::string host_name()
{
    if (g_identity.host)
        return *g_identity.host;
    struct utsname u;
    if (uname(&u) != 0)
        return "NULL";
    // At most 32 characters are used, and strnlen keeps the read inside them.
    return std::string(u.nodename, strnlen(u.nodename, 32));
}

std::string user_name() { return g_identity.user ? *g_identity.user : vorn::user_name(); }

// A program without a terminal has no login of its own: the user's name stands for it.
std::string login_name() { return g_identity.login ? *g_identity.login : vorn::login_name(); }

std::string creation_date()
{
    const std::time_t t = g_identity.when ? *g_identity.when : std::time(nullptr);
    char buf[32];
    if (ctime_r(&t, buf) == nullptr)
        return "NULL";
    // ctime_r ends its 24 characters with a newline; cutting there keeps the newline out of the
    // header comment.
    return std::string(buf, strnlen(buf, 24));
}

std::string creator_lines(const std::string &prname, const std::string &fname)
{
    std::string s = "%%Creator: " + comment_text(host_name()) + ":" + comment_text(user_name()) + " (" +
                    comment_text(login_name()) + ")\n";
    s += "%%Title: " + comment_text(fname) + " (" + comment_text(prname) + ")\n";
    s += "%%CreationDate: " + creation_date() + "\n";
    return s;
}

// Writes header text to fd: into the document's buffer when fd is the document's.
void put_to(int fd, const std::string &s)
{
    // The document's own header must pass through the buffer, or it would land in the file ahead
    // of text still waiting there.
    if (fd == dev().fd && fd >= 0) {
        ps_put(s);
        return;
    }
    // A local flag: a failure on some other descriptor is complained of but does not mark the
    // document as bad.
    bool failed = false;
    write_all(fd, s.data(), s.size(), "(descriptor)", failed);
}

// The page setup that showpage resets along with the rest of the graphics state.
void page_setup()
{
    const Device &d = dev();
    // Must come before the scale, as the shift is given in points and not in page units.
    if (d.itran == 1)
        ps_put("603.5 0 translate 90 rotate\n");
    ps_put(".236667 .236667 scale\n");
    // After hdinit_ the remembered width is -1, meaning none set yet, and is written as 0.
    ps_printf("%d setlinewidth\n", d.lastth > 0 ? d.lastth : 0);
    ps_put(d.dash_line);
    ps_put(d.line_colour);
}

// The fonts that hdtext_ sets as PostScript text; for the others the strokes drawn for the screen
// also go to the page.
bool ps_font(int f) { return (f >= 112 && f <= 117) || (f >= 130 && f <= 132); }

} // namespace

namespace zid {

// Text is dropped when no document is open, so callers may write without testing for one.
void ps_put(std::string_view s)
{
    Device &d = dev();
    if (d.fd < 0)
        return;
    d.out.append(s);
    if (d.out.size() >= kFlushAt)
        ps_flush();
}

void ps_printf(const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    // A result of exactly 512 has already been cut, as the terminator needs a byte, so only
    // shorter ones are taken from the stack buffer.
    if (static_cast<size_t>(n) < sizeof buf) {
        ps_put(std::string_view(buf, static_cast<size_t>(n)));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The first pass used up the argument list, so it has to be started again for the second.
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    big.resize(static_cast<size_t>(n));
    ps_put(big);
}

void ps_flush()
{
    Device &d = dev();
    if (d.fd >= 0 && !d.out.empty())
        write_all(d.fd, d.out.data(), d.out.size(), d.filename, d.werr);
    // Cleared even after a failed write, so a document that can't be written does not grow in
    // memory.
    d.out.clear();
}

// Safe to repeat: with no descriptor it returns at once, which lets hdend_, the opening of the
// next document and the exit handler all call it. The error flag is left set so that hdend_ can
// report it.
void ps_close()
{
    Device &d = dev();
    if (d.fd < 0)
        return;
    ps_flush();
    // A document not written whole never takes the name of a regular file.
    if (!d.werr && d.page->commit() != vorn::WholeFile::Result::ok) {
        d.werr = true;
        elog_complain(1, "Can't write PostScript file %s\n", d.filename.c_str());
    }
    // Has to be asked before the page is deleted below.
    d.partial = d.werr && d.page->in_place();
    delete d.page;
    d.page = nullptr;
    d.fd = -1;
}

// Writes the drawing colour to the page in modes 1 and 3 only. Mode 1 takes the colour as it is;
// modes 0 and 2 leave the line colour alone.
void ps_fore()
{
    Device &d = dev();
    if (!ps() || d.pscolor == 0 || d.pscolor == 2)
        return;
    float light = d.fore_light, r = d.fore_red, g = d.fore_green, b = d.fore_blue;
    if (d.pscolor == 3) {
        // Mode 3 turns light colours and hues between 30 and 90 black: a lightness of 0.7 becomes
        // 0 and is written as 0.000 setgray, while hue 120 at lightness 0.4 keeps its colour.
        if (light > 0.5f)
            light = 0;
        if (d.fore_hue > 30 && d.fore_hue < 90)
            light = 0;
        hdhls_to_rgb(d.fore_hue, light, d.fore_sat, &r, &g, &b);
    }
    set_line_colour(colour_line(light, d.fore_sat, r, g, b));
}

void set_ps_identity(const char *host, const char *user, const char *login, const std::time_t *when)
{
    // Each call replaces the whole identity: a null argument drops an earlier override and does
    // not keep it.
    g_identity = {};
    if (host != nullptr)
        g_identity.host = host;
    if (user != nullptr)
        g_identity.user = user;
    if (login != nullptr)
        g_identity.login = login;
    if (when != nullptr)
        g_identity.when = *when;
}

} // namespace zid

extern "C" {

int pscreate(int fd, const char *prname, const char *fname)
{
    put_to(fd, creator_lines(prname != nullptr ? prname : "", fname != nullptr ? fname : ""));
    return 0;
}

int epsfpro(int fd, int llx, int lly, int urx, int ury, const char *prname, const char *fname)
{
    // Four full-length ints make a line of 63 characters, so the buffer holds it.
    char box[96];
    std::snprintf(box, sizeof box, "%%%%BoundingBox: %d %d %d %d\n", llx, lly, urx, ury);
    put_to(fd, std::string("%!PS-Adobe-3.0 EPSF-3.0\n") + box);
    pscreate(fd, prname, fname);
    put_to(fd, "%%EndComments\n");
    return 0;
}

// Resets the page state even when there is no document, then writes the header. The remembered
// colour and dash must match what the header sets, as page_setup() repeats them after showpage.
int hdinit_(int *itran, const char *fname, const char *prname, int fname_len, int prname_len)
{
    Device &d = dev();
    d.npts = 0;
    d.nptsl = 0;
    d.lpath = false;
    d.ldraw = 0;
    d.von = 1;
    // No real width equals -1, so the first hdthik_ call is sure to write its line.
    d.lastth = -1;
    d.polyfill = false;
    d.itran = *itran;
    d.line_colour = "0 setgray\n";
    d.dash_line = "[] 0 setdash\n";
    d.last_style = -1; // the new document starts solid: the next style must be written
    if (d.fd < 0)
        return 0;
    std::string name = fstr(fname, fname_len);
    if (name.empty())
        name = "raravozu.ps";
    const std::string prog = fstr(prname, prname_len);
    ps_put("%!PS-Adobe-3.0\n");
    pscreate(d.fd, prog.c_str(), name.c_str());
    ps_put("%%EndComments\n");
    ps_put("initmatrix newpath initclip\n");
    ps_put("1 setlinewidth 0 setlinecap 0 setlinejoin\n");
    ps_put("[] 0 setdash 0 setgray 10 setmiterlimit\n");
    if (*itran == 1)
        ps_put("603.5 0 translate 90 rotate\n");
    // The drawing is wrapped as an EPSF document inside the outer one; hdend_ writes the matching
    // %%EndDocument.
    ps_put("%%BeginDocument: " + comment_text(name) + "\n");
    if (*itran == 1)
        epsfpro(d.fd, 0, 0, 720, 540, prog.c_str(), name.c_str());
    else
        epsfpro(d.fd, 0, 0, 540, 720, prog.c_str(), name.c_str());
    ps_put("%%BeginProlog\n");
    ps_put("% Start of raravozu.pro -- prolog for raravozu PostScript\n");
    for (int i = 0; i < ps_prolog_lines; ++i) {
        ps_put(ps_prolog[i]);
        ps_put("\n");
    }
    ps_put("%%EndProlog\n");
    // From here on coordinates are page units: the margin of 150 comes to about 35.5 points.
    ps_put(".236667 .236667 scale\n");
    ps_put("0 setlinewidth\n");
    ps_put("newpath\n");
    return 0;
}

int hdcmnt_(const char *comment, int comment_len)
{
    if (dev().fd < 0)
        return 0;
    ps_put("%");
    ps_put(comment_text(fstr(comment, comment_len)));
    ps_put("\n");
    return 0;
}

// Begins a new path at the point, stroking what was pending. While von is 0, between hdtext_ and
// hdtxtf_, the strokes of text already set as PostScript text are ignored.
int hdmovel_(float *fx, float *fy, float *fl)
{
    Device &d = dev();
    if (!ps() || d.von == 0)
        return 0;
    const int ix = units(*fx, *fl), iy = units(*fy, *fl);
    hdstrkl_();
    if (d.polyfill)
        ps_put("%% Start polyfill\n");
    put_move(ix, iy);
    d.oldx = ix;
    d.oldy = iy;
    d.lpath = true;
    return 0;
}

int hddrawl_(float *fx, float *fy, float *fl)
{
    Device &d = dev();
    if (!ps() || d.von == 0)
        return 0;
    const int ix = units(*fx, *fl), iy = units(*fy, *fl);
    // Steps are taken between rounded positions, so rounding errors don't add up along a path.
    const int dx = ix - d.oldx, dy = iy - d.oldy;
    // The old position is kept when a short step is dropped, so short steps add up: after a
    // dropped dx of 2, another 2 is seen as 4 and written.
    if (d.polyfill && std::abs(dx) <= 3 && std::abs(dy) <= 3)
        return 0;
    if (dx == 0 && dy == 0)
        return 0;
    // A line needs a current point: after a stroke or a fill the path starts afresh.
    if (!d.lpath)
        put_move(d.oldx, d.oldy);
    std::string &out = d.out;
    // A step of dx = 1, dy = -2 picks kStep[0][3], the letter W. The zero in the middle of the
    // table is never reached, since a step of 0, 0 has returned above.
    if (dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2) {
        out += kStep[dy + 2][dx + 2];
        out += '\n';
    } else if (dy == 0) {
        put_int(out, dx);
        out += " x\n";
    } else if (dx == 0) {
        put_int(out, dy);
        out += " y\n";
    } else {
        put_int(out, dx);
        out += ' ';
        put_int(out, dy);
        out += " r\n";
    }
    d.oldx = ix;
    d.oldy = iy;
    d.lpath = true;
    d.ldraw = 1;
    // Long lines are cut into paths of 1000 segments, each new one starting where the last ended.
    // In fill mode the path must stay whole, or only its tail would be filled.
    if (++d.nptsl >= kStrokeEvery && !d.fill) {
        hdstrkl_();
        put_move(d.oldx, d.oldy);
        d.lpath = true;
    }
    // The steps went into the buffer without ps_put, so its size has to be tested here.
    if (out.size() >= kFlushAt)
        ps_flush();
    return 0;
}

// Called before each change of width, dash, colour or clipping, because PostScript applies those
// when the path is stroked. With no segments pending it writes nothing; afterwards the next line
// must write its own move.
int hdstrkl_(void)
{
    Device &d = dev();
    if (!ps() || d.nptsl == 0)
        return 0;
    ps_put("stroke\nnewpath\n");
    d.nptsl = 0;
    d.lpath = false;
    return 0;
}

// A pattern of 12 and 6 gives "[12 6] 0 setdash", and n of 0 or less gives a solid line. The text
// is kept so that page_setup() can repeat it on a new page.
int hddashl(int n, const int *pat)
{
    Device &d = dev();
    if (!ps())
        return 0;
    hdstrkl_();
    std::string line;
    if (n <= 0) {
        line = "[] 0 setdash\n";
    } else {
        line = "[";
        for (int i = 0; i < n; ++i) {
            if (i > 0)
                line += ' ';
            put_int(line, pat[i]);
        }
        line += "] 0 setdash\n";
    }
    ps_put(line);
    d.dash_line = line;
    return 0;
}

int hdthik_(int *n)
{
    Device &d = dev();
    if (!ps())
        return 0;
    // Clamped before the comparison, so -3 and 0 count as the same width and write nothing twice.
    const int w = *n < 0 ? 0 : *n;
    if (w == d.lastth)
        return 0;
    hdstrkl_();
    ps_printf("%d setlinewidth\n", w);
    d.lastth = w;
    return 0;
}

// The gsave written here is undone by the grestore of hdclrclpl_, so the two calls must come in
// pairs.
int hdsetclpl_(void)
{
    if (!ps())
        return 0;
    hdstrkl_();
    const Plot &p = plot();
    const float fl = p.spc.fl;
    ps_printf("gsave %.1f %.1f %.1f %.1f rectcl\n", (p.pdim.rxlow + p.spc.xll) * fl + kMargin,
              (p.pdim.rylow + p.spc.yll) * fl + kMargin, (p.pdim.rxdim + 1) * fl, (p.pdim.rydim + 1) * fl);
    dev().lpath = false;
    return 0;
}

int hdclrclpl_(void)
{
    if (!ps())
        return 0;
    hdstrkl_();
    ps_put("grestore\n");
    dev().lpath = false;
    return 0;
}

int hdcirclel_(float *x, float *y, float *r, int *, int *iclip)
{
    Device &d = dev();
    if (!ps())
        return 0;
    hdstrkl_();
    const Plot &p = plot();
    const float fl = p.spc.fl;
    if (*iclip == 0)
        hdsetclpl_();
    // The radius is in plot coordinates and scaled by the x axis; fabs keeps it positive when that
    // scale is negative.
    ps_printf("newpath %.1f %.1f %.1f 0 360 arc closepath stroke\n", *x * fl + kMargin, *y * fl + kMargin,
              std::fabs(*r * p.pscl.xscale * fl));
    if (*iclip == 0)
        hdclrclpl_();
    d.lpath = false;
    d.ldraw = 1;
    return 0;
}

// Fills the pending path with the background colour. A plain fill sits between gsave and grestore,
// so the path survives and can still be stroked; a polyfill uses the path up. A nonzero iclr drops
// the path in either case.
int hdfilll_(int *iclr)
{
    Device &d = dev();
    if (!ps())
        return 0;
    if (d.nptsl == 0) {
        d.polyfill = false; // nothing to fill: later lines must not lose their short steps
        return 0;
    }
    if (!d.polyfill)
        ps_put("gsave\n");
    if (d.pscolor != 0) {
        ps_put(back_colour_line());
    } else {
        // Grey from the hue, except for greys, whose lightness is their shade (black stays black).
        double g;
        if (d.back_sat == 0 || d.back_light <= 0 || d.back_light >= 1)
            g = std::fmin(std::fmax(d.back_light, 0.0f), 1.0f);
        else
            g = std::sqrt(std::fmin(std::fmax((240 - d.back_hue) / 240.0, 0.0), 1.0));
        ps_printf("%.3f setgray\n", g);
    }
    ps_put("closepath\nfill\n");
    // A polyfill has no grestore to bring the line colour back, so it is written again.
    ps_put(d.line_colour);
    if (d.polyfill) {
        ps_put("%% End polyfill\n");
        d.polyfill = false;
        d.nptsl = 0; // fill used up the path
        d.lpath = false;
    } else {
        ps_put("grestore\n");
    }
    if (*iclr != 0) {
        ps_put("newpath\n");
        d.nptsl = 0;
        d.lpath = false;
    }
    d.ldraw = 1;
    return 0;
}

int hdclrl_(int *x, int *y, int *w, int *h)
{
    Device &d = dev();
    if (!ps())
        return 0;
    hdstrkl_();
    // showpage is written only if something was drawn since the last page, so clearing twice does
    // not put out a blank sheet.
    if (d.ldraw != 0) {
        ps_put("showpage\n");
        page_setup();
    }
    d.lstart = 0;
    d.ldraw = 0;
    hdclrgl_(x, y, w, h);
    return 0;
}

int hdclrgl_(int *x, int *y, int *w, int *h)
{
    Device &d = dev();
    // Only mode 1 paints the background on the page; in the other modes clearing a region leaves
    // the paper as it is.
    if (!ps() || d.pscolor != 1)
        return 0;
    hdstrkl_();
    ps_put("gsave\nnewpath\n");
    ps_put(back_colour_line());
    ps_printf("%d %d moveto\n%d 0 rlineto\n0 %d rlineto\n%d neg 0 rlineto\n", *x + kMargin, *y + kMargin, *w, *h, *w);
    ps_put("closepath\nfill\n");
    ps_put(d.line_colour);
    ps_put("grestore\n");
    d.lpath = false;
    return 0;
}

// Writes the text with a PostScript font where lfont has one. The two comment lines are written
// for every font.
int hdtext_(float *x, float *y, float *angle, int *iref, const char *string, int *iclip, int string_len)
{
    Device &d = dev();
    if (!ps())
        return 0;
    hdstrkl_();
    const std::string text = fstr(string, string_len);
    ps_printf("%%%% text: x=%f y=%f angle=%f iref=%d\n", *x, *y, *angle, *iref);
    ps_printf("%%%%       string='%s' iclip=%d\n", comment_text(text).c_str(), *iclip);
    // Returning with von unchanged lets the character strokes that follow draw the text on the
    // page.
    if (!ps_font(d.lfont))
        return 0;
    // Stays 0 until hdtxtf_, so the strokes drawn for the screen are not added on top of the
    // PostScript text.
    d.von = 0;
    const Plot &p = plot();
    const float fl = p.spc.fl;
    const float left = (p.pdim.rxlow + p.spc.xll) * fl + kMargin;
    const float right = (p.pdim.rxlow + p.pdim.rxdim + p.spc.xll) * fl + kMargin;
    const float bottom = (p.pdim.rylow + p.spc.yll) * fl + kMargin;
    const float top = (p.pdim.rylow + p.pdim.rydim + p.spc.yll) * fl + kMargin;
    ps_printf("npfont%d\n", d.lfont);
    ps_printf("%.0f %.0f %.0f npchsc %.0f %d %.0f %.0f %.0f %.0f %d (", *x * fl + kMargin, *y * fl + kMargin,
              p.partxt.hite * fl, *angle, *iref, left, right, bottom, top, *iclip == 0 ? 1 : 0);
    ps_put(ps_string(text));
    ps_put(") nptext\n");
    d.lpath = false;
    d.ldraw = 1;
    return 0;
}

// Must follow hdtext_ once the text's strokes are done, or later lines would be missing from the
// page.
int hdtxtf_(void)
{
    Device &d = dev();
    if (!ps())
        return 0;
    ps_put("%% text: finished\n");
    d.von = 1;
    return 0;
}

int hdstlf_(int *lfont)
{
    dev().lfont = *lfont;
    return 0;
}

// The trailer has to be in the buffer before ps_close() flushes it. Returns 1 if the document
// failed, then clears the error so that the next one starts fresh.
int hdend_(void)
{
    Device &d = dev();
    if (!ps())
        return 0;
    hdstrkl_();
    ps_put("%%EndDocument\nshowpage\n%%EOF\n");
    ps_close();
    d.ldraw = 0;
    const int failed = d.werr ? 1 : 0;
    // Output written in place, such as to a device, can't be taken back, so it is reported as
    // incomplete and not as unwritten.
    if (failed != 0 && d.partial)
        elog_complain(0, "PostScript file %s is incomplete\n", d.filename.c_str());
    else if (failed != 0)
        elog_complain(0, "PostScript file %s was not written\n", d.filename.c_str());
    d.werr = false;
    return failed;
}

int hdpscolorset_(int *i)
{
    // Values other than 1, 2 and 3 count as 0, no colour.
    dev().pscolor = *i == 1 || *i == 2 || *i == 3 ? *i : 0;
    return 0;
}

int hdpscoloron_(void)
{
    dev().pscolor = 1;
    return 0;
}

int hdpscoloroff_(void)
{
    Device &d = dev();
    d.pscolor = 0;
    // Lines on an open page must go back to black as well, since the colour last written there
    // would stay in force.
    if (ps())
        set_line_colour("0 setgray\n");
    return 0;
}

} // extern "C"
