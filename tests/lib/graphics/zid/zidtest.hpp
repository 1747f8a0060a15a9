// Helpers of the graphics library's tests: plots opened without a display, PostScript golden
// files, and a private X server with the staged daemon on PATH.
#ifndef VORN_ZIDTEST_HPP
#define VORN_ZIDTEST_HPP

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "testutil.hpp"
#include "xharness.hpp"
#include "zid.h"
#include "zid_internal.h"

namespace zidtest {

inline int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
        ++n;
    return n;
}

// The page code after the document header (everything after the header's "newpath" line).
inline std::string body(const std::string &ps)
{
    const std::string mark = "0 setlinewidth\nnewpath\n";
    const size_t p = ps.find(mark);
    return p == std::string::npos ? ps : ps.substr(p + mark.size());
}

// The date lines do not depend on the clock's seam alone (the time zone): they are blanked.
// ... and the temporary directory becomes TMPDIR.
inline std::string normalise(std::string ps, const std::string &dir = "")
{
    for (size_t p = dir.empty() ? std::string::npos : ps.find(dir); p != std::string::npos; p = ps.find(dir, p))
        ps.replace(p, dir.size(), "TMPDIR");
    for (size_t p = ps.find("%%CreationDate: "); p != std::string::npos; p = ps.find("%%CreationDate: ", p + 1)) {
        const size_t start = p + 16, end = ps.find('\n', start);
        ps.replace(start, end - start, "DATE");
    }
    return ps;
}

// Compares text with tests/data/zid/<name>; ZID_UPDATE_GOLDEN=1 rewrites the file instead.
inline void expect_golden(const std::string &text, const std::string &name)
{
    const std::string path = std::string(VORN_TEST_DATA) + "/zid/" + name;
    if (std::getenv("ZID_UPDATE_GOLDEN") != nullptr) {
        vorn_test::write_file(path, text);
        return;
    }
    EXPECT_EQ(vorn_test::read_file(path), text) << "golden file " << path;
}

inline void expect_gs_clean(const std::string &ps) { EXPECT_EQ(xh::gs_errors(ps), "") << ps; }

// The strings of the texts a page was given, in order (from its text comments).
inline std::vector<std::string> texts(const std::string &ps)
{
    std::vector<std::string> out;
    static const std::regex re("%%       string='([^']*)' iclip=");
    for (auto it = std::sregex_iterator(ps.begin(), ps.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

// The ink boxes of the texts a page sets, as ghostscript sets them (its own fonts and metrics),
// in the page's default units (points), in the order they are set; and the box of everything
// else the page draws.
struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool intersects(const Box &o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    bool inside(const Box &o) const { return x0 >= o.x0 && x1 <= o.x1 && y0 >= o.y0 && y1 <= o.y1; }
};
// The page at ps_path run by ghostscript after prefix (which redefines an operator to report
// each use): every match of re in what it prints, its groups in order (the whole match first).
inline std::vector<std::vector<std::string>> gs_reports(const std::string &ps_path, const std::string &prefix,
                                                        const std::regex &re)
{
    const xh::Run r =
        xh::run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=nullpage", "-c", prefix, "-f", ps_path});
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::vector<std::string>> out;
    for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), re); it != std::sregex_iterator(); ++it)
        out.emplace_back(it->begin(), it->end());
    return out;
}
struct TextBox {
    std::string text;
    Box box;
};
inline std::vector<TextBox> gs_text_boxes(const std::string &ps_path)
{
    // Every show first reports the box of its glyphs' outlines.
    const std::string prefix =
        "/tb_show /show load def "
        "/show { dup gsave false charpath flattenpath matrix defaultmatrix setmatrix pathbbox 4 array astore "
        "(TEXTBOX) print { ( ) print 20 string cvs print } forall ( ) print grestore "
        "dup print (\\n) print tb_show } def";
    static const std::regex re("TEXTBOX (\\S+) (\\S+) (\\S+) (\\S+) ([^\\n]*)");
    std::vector<TextBox> out;
    for (const std::vector<std::string> &m : gs_reports(ps_path, prefix, re))
        out.push_back({m[5], {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])}});
    return out;
}
// The box of every stroke (or fill: op "fill") a page makes, in the order made, in points, with
// the grey level it is painted in.
struct StrokeBox {
    Box box;
    double gray = 0;
};
inline std::vector<StrokeBox> gs_paint_boxes(const std::string &ps_path, const std::string &op)
{
    const std::string prefix = "/vorn_" + op + " /" + op + " load def /" + op +
                               " { gsave flattenpath matrix defaultmatrix setmatrix { pathbbox } stopped not "
                               "{ 4 array astore (PAINTBOX) print { ( ) print 20 string cvs print } forall "
                               "( ) print currentgray 20 string cvs print (\\n) print } if grestore vorn_" +
                               op + " } def";
    static const std::regex re("PAINTBOX (\\S+) (\\S+) (\\S+) (\\S+) (\\S+)");
    std::vector<StrokeBox> out;
    for (const std::vector<std::string> &m : gs_reports(ps_path, prefix, re))
        out.push_back({{std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])}, std::stod(m[5])});
    return out;
}
inline std::vector<StrokeBox> gs_stroke_boxes(const std::string &ps_path) { return gs_paint_boxes(ps_path, "stroke"); }
inline std::vector<StrokeBox> gs_fill_boxes(const std::string &ps_path) { return gs_paint_boxes(ps_path, "fill"); }

// Boxes in inches of a landscape page whose frame (the largest stroke) is 10 by 7.5 inches with
// its origin at the lower left as the page is read: x along the long side, y up the short one.
struct LandscapeInches {
    Box frame; // in points
    explicit LandscapeInches(const std::vector<StrokeBox> &strokes)
    {
        double most = -1;
        for (const StrokeBox &s : strokes) {
            const double area = (s.box.x1 - s.box.x0) * (s.box.y1 - s.box.y0);
            if (area > most) {
                most = area;
                frame = s.box;
            }
        }
    }
    // The page turned a quarter: its x runs up the device and its y to the device's left.
    Box operator()(const Box &b) const
    {
        const double sx = 10.0 / (frame.y1 - frame.y0), sy = 7.5 / (frame.x1 - frame.x0);
        return {(b.y0 - frame.y0) * sx, (frame.x1 - b.x1) * sy, (b.y1 - frame.y0) * sx, (frame.x1 - b.x0) * sy};
    }
};

inline Box gs_drawing_box(const std::string &ps_path)
{
    const xh::Run r = xh::run(
        {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=bbox", "-c", "/show { pop } def", "-f", ps_path});
    static const std::regex re("%%HiResBoundingBox: (\\S+) (\\S+) (\\S+) (\\S+)");
    std::smatch m;
    Box b;
    if (std::regex_search(r.output, m, re))
        b = {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
    else
        ADD_FAILURE() << r.output;
    return b;
}

// Device points of movev_/drawv_ as pieces: a move starts one, draws extend it (a draw to the
// last point adds nothing). zid::set_point_hook(record_point) starts the recording.
struct DevicePoint {
    float x, y;
};
using Pieces = std::vector<std::vector<DevicePoint>>;
inline Pieces &recorded()
{
    static Pieces p;
    return p;
}
inline void record_point(bool draw, float x, float y)
{
    Pieces &p = recorded();
    if (!draw || p.empty())
        p.push_back({});
    if (!p.back().empty() && p.back().back().x == x && p.back().back().y == y)
        return;
    p.back().push_back({x, y});
}

// A plot on the page alone, with a fixed creator and date.
struct PagePlot {
    vorn_test::TempDir dir;
    std::string path;
    explicit PagePlot(const std::string &name, int itran = 0, const char *program = "zidtest")
    {
        ::unsetenv("ZID_PSCOLOR");
        path = dir / name;
        const std::time_t epoch = 0;
        zid::set_ps_identity("testhost", "tester", "tester", &epoch);
        float size = 1, x = 0, y = 0;
        initt_(&itran, path.c_str(), "none", program, &size, &x, &y, static_cast<int>(path.size()), 4,
               static_cast<int>(std::strlen(program)));
    }
    // Ends the document and returns it (after checking ghostscript reads it without error).
    std::string finish()
    {
        EXPECT_EQ(finitt_(), 0);
        expect_gs_clean(path);
        return vorn_test::read_file(path);
    }
};

// A private X server of the given depth for the test process, with the staged programs first
// on PATH so that the library finds the daemon.
struct XServer {
    xh::Xvfb server;
    explicit XServer(int depth = 24, int width = 1280, int height = 1024) : server(width, height, depth)
    {
        server.use();
        const char *old = std::getenv("PATH");
        const std::string path = std::string(VORN_TEST_ROOT) + "/bin" + (old != nullptr ? std::string(":") + old : "");
        ::setenv("PATH", path.c_str(), 1);
    }
};

// Opens a plot on the private server's default display; the page goes to plotfile.
inline void open_screen_plot(const std::string &plotfile, const char *title = "zid screen", float size = 0.5f)
{
    int itran = 0;
    float x = 0.05f, y = 0.05f;
    initt_(&itran, plotfile.c_str(), "", title, &size, &x, &y, static_cast<int>(plotfile.size()), 0,
           static_cast<int>(std::strlen(title)));
}

// Standard input from a pipe holding text (then its end).
struct Stdin {
    int saved;
    explicit Stdin(const std::string &text)
    {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fds[1]);
        saved = ::dup(0);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
        std::clearerr(stdin);
    }
    ~Stdin()
    {
        ::dup2(saved, 0);
        ::close(saved);
        std::clearerr(stdin);
    }
};

} // namespace zidtest

#endif
