// The X test harness: a private Xvfb on a free display (never the host's), pixels read back
// from windows and pixmaps, PNG files of what was drawn, XTest input, and ghostscript checks
// and renderings of PostScript files.
#ifndef VORN_XHARNESS_HPP
#define VORN_XHARNESS_HPP

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace xh {

// An Xvfb server started on a free display number (-displayfd) with one screen of the given
// size and depth (8, 16, 24 or 30), killed when the object goes; it also dies with the process.
// extra: further server options (such as "-cc", "5" for a DirectColor default visual).
class Xvfb {
public:
    explicit Xvfb(int width = 1280, int height = 1024, int depth = 24, const std::vector<std::string> &extra = {});
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;

    bool running() const { return pid_ > 0 && !name_.empty(); }
    const std::string &display() const { return name_; } // ":N"
    pid_t pid() const { return pid_; }
    // Sets DISPLAY for this process and the children it starts.
    void use() const;
    // A new connection; the caller closes it.
    Display *connect() const;

private:
    pid_t pid_ = -1;
    std::string name_;
};

// Pixels as 0xRRGGBB, 8 bits per channel whatever the visual.
struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
    long count(uint32_t colour) const;
    bool operator==(const Image &o) const { return width == o.width && height == o.height && rgb == o.rgb; }
};

// Size and depth of a window or pixmap.
struct Geometry {
    int width = 0, height = 0, depth = 0;
};
Geometry geometry(Display *dpy, Drawable d);

// Reads a rectangle of a window or pixmap of the default screen's depth.
Image grab(Display *dpy, Drawable d, int x, int y, int w, int h);
bool write_png(const std::string &path, const Image &img);
// A path for a file the tests leave for inspection: <working directory>/artifacts/<name>.
std::string artifact(const std::string &name);

// Input through XTest.
void pointer_to(Display *dpy, int x, int y);
void key(Display *dpy, unsigned long keysym);
void button(Display *dpy, unsigned int button);

// The process exists and is not a zombie (orphans may wait long for their reaper).
bool running(pid_t pid);

// Polls cond every 20 ms until it holds or the time is up.
bool wait_until(const std::function<bool()> &cond, double seconds);

// A program's exit status (or -1) and everything it wrote to standard output and error.
struct Run {
    int status = -1;
    std::string output;
};
Run run(const std::vector<std::string> &argv);

// Ghostscript over a PostScript file on the nullpage and bbox devices: empty when both end
// without error, else what went wrong.
std::string gs_errors(const std::string &ps);
// The pages rendered as PNG (%d in png numbers the pages); true on success.
bool gs_png(const std::string &ps, const std::string &png, int dpi = 40);

} // namespace xh

#endif
