/*
 * Lets tests drive a private X server and look at what is drawn there. An Xvfb object starts the
 * server and learns its display name, which use() hands to programs through the environment and
 * connect() opens for the test itself. Pointer, key and button events then go in through XTest,
 * and grab() turns a drawable into 0xRRGGBB pixels that can be counted or written as a PNG. Beside
 * this, run() captures another program's output, and the Ghostscript helpers are built on it.
 */
#include "xharness.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

namespace xh {

namespace {

// Counts the zero bits below the mask's lowest set bit: 0xff00 gives 8. A zero mask gives 0;
// without that test the loop would never end.
int mask_shift(unsigned long mask)
{
    int s = 0;
    while (mask != 0 && (mask & 1UL) == 0) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// A channel value scaled to 8 bits.
uint32_t channel8(unsigned long pixel, unsigned long mask)
{
    // A zero mask would make top 0 and the division below fail.
    if (mask == 0)
        return 0;
    const int shift = mask_shift(mask);
    const unsigned long top = mask >> shift;
    const unsigned long v = (pixel & mask) >> shift;
    // Adding top / 2 rounds to nearest, and the full value reaches 255 exactly. In a 5-bit channel
    // top is 31, so 16 becomes (4080 + 15) / 31 = 132 and 31 becomes 255.
    return static_cast<uint32_t>((v * 255 + top / 2) / top);
}

} // namespace

// The server picks a free display number itself and writes it to the descriptor given with
// -displayfd, so servers running at once don't collide. When no number arrives, name_ is left
// unset, but pid_ is kept so that the destructor still ends the child.
Xvfb::Xvfb(int width, int height, int depth, const std::vector<std::string> &extra)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    const std::string fd = std::to_string(fds[1]);
    // Built before the fork: the child of a threaded process must not allocate.
    std::vector<const char *> argv = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                                      "-nolisten", "tcp", "-noreset"};
    for (const std::string &e : extra)
        argv.push_back(e.c_str());
    // The array holds only pointers into fd, screen and extra, so those strings must stay alive
    // and unchanged until the child has called execvp.
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    // The death signal ends the server when the thread that forked it ends, even if no destructor
    // runs. The pipe's write end stays open across the exec, since the server reports through it.
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(fds[0]);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execvp("Xvfb", const_cast<char *const *>(argv.data()));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return;
    }
    pid_ = pid;
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits in slices of 100 ms so that the deadline is looked at even while the server is silent.
    // A server that could not be started closes the pipe, which read shows as end of file, without
    // waiting out the 20 seconds.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char c;
        const ssize_t n = ::read(fds[0], &c, 1);
        if (n <= 0)
            break;
        if (c == '\n')
            break;
        number += c;
    }
    ::close(fds[0]);
    if (!number.empty())
        name_ = ":" + number;
}

// Asks with SIGTERM first and polls for about 2 seconds (200 times 10 ms) before SIGKILL. Both
// ways reap the child, so no zombie is left.
Xvfb::~Xvfb()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

// Changes this process's own environment, so programs started afterwards, through run() for one,
// inherit the display.
void Xvfb::use() const { ::setenv("DISPLAY", name_.c_str(), 1); }

// The caller owns the connection and must close it; it is null when the server can't be reached.
Display *Xvfb::connect() const { return XOpenDisplay(name_.c_str()); }

long Image::count(uint32_t colour) const
{
    long n = 0;
    for (uint32_t v : rgb)
        n += v == colour;
    return n;
}

// A failed query leaves the Geometry at its defaults. An invalid drawable also reaches Xlib's
// error handler, which by default ends the program.
Geometry geometry(Display *dpy, Drawable d)
{
    Window root;
    int x, y;
    unsigned w = 0, h = 0, bw, depth = 0;
    Geometry g;
    if (XGetGeometry(dpy, d, &root, &x, &y, &w, &h, &bw, &depth) != 0)
        g = {static_cast<int>(w), static_cast<int>(h), static_cast<int>(depth)};
    return g;
}

// Pixels are decoded with the default visual and colormap of the default screen, so the drawable
// should use those. The rectangle must lie inside the drawable. An image that can't be fetched
// comes back as a default Image.
Image grab(Display *dpy, Drawable d, int x, int y, int w, int h)
{
    Image img;
    XImage *xi = XGetImage(dpy, d, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (xi == nullptr)
        return img;
    const int scr = DefaultScreen(dpy);
    Visual *vis = DefaultVisual(dpy, scr);
    img.width = w;
    img.height = h;
    img.rgb.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    // XQueryColor is a round trip to the server; remembering the answers asks once for each
    // distinct pixel value instead of once per pixel.
    std::map<unsigned long, uint32_t> palette;
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            const unsigned long p = XGetPixel(xi, i, j);
            uint32_t v;
            if (vis->c_class == TrueColor) {
                v = channel8(p, vis->red_mask) << 16 | channel8(p, vis->green_mask) << 8 |
                    channel8(p, vis->blue_mask);
            } else {
                auto it = palette.find(p);
                if (it == palette.end()) {
                    XColor c{};
                    c.pixel = p;
                    XQueryColor(dpy, DefaultColormap(dpy, scr), &c);
                    // XColor channels have 16 bits; the upper 8 are kept, so 0xffff becomes 0xff.
                    it = palette.emplace(p, (c.red >> 8) << 16 | (c.green >> 8) << 8 | (c.blue >> 8)).first;
                }
                v = it->second;
            }
            img.rgb[static_cast<size_t>(j) * static_cast<size_t>(w) + static_cast<size_t>(i)] = v;
        }
    }
    XDestroyImage(xi);
    return img;
}

bool write_png(const std::string &path, const Image &img)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back to this setjmp, which then returns nonzero, so a
    // failure in any later png call takes this same cleanup path.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(img.width) * 3);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const uint32_t v = img.at(x, y);
            row[static_cast<size_t>(x) * 3] = static_cast<png_byte>(v >> 16);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<png_byte>(v >> 8);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<png_byte>(v);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only here, so a full disk can first show as a failing
    // fclose.
    return std::fclose(f) == 0;
}

// The directory is made below the current directory at the time of the call; the file itself is
// left to the caller. A directory that can't be made throws.
std::string artifact(const std::string &name)
{
    const std::filesystem::path dir = std::filesystem::current_path() / "artifacts";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// The coordinates are those of the whole screen, not of a window. XFlush sends the request without
// waiting for its effect, so a test has to wait for the result, with wait_until() for example.
void pointer_to(Display *dpy, int x, int y)
{
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
    XFlush(dpy);
}

// No modifier is pressed: a keysym that needs Shift presses its key unshifted.
void key(Display *dpy, unsigned long keysym)
{
    const KeyCode code = XKeysymToKeycode(dpy, keysym);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XFlush(dpy);
}

// The click lands wherever the pointer is, so pointer_to() comes first.
void button(Display *dpy, unsigned int b)
{
    XTestFakeButtonEvent(dpy, b, True, CurrentTime);
    XTestFakeButtonEvent(dpy, b, False, CurrentTime);
    XFlush(dpy);
}

// A zombie still answers signal 0, so the state letter in /proc decides. Where that can't be read,
// the process counts as running.
bool running(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return false;
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr)
        return true;
    char line[512] = {0};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // The program name in parentheses may itself hold spaces or a ')', so the last one is sought:
    // in "12 (a) b) Z 1" the state stands two characters after it.
    const char *paren = got ? std::strrchr(line, ')') : nullptr;
    return paren == nullptr || paren[1] == '\0' || paren[2] != 'Z';
}

// The condition is tested before the clock, so it runs at least once, even with 0 seconds, and
// once more after the last sleep.
bool wait_until(const std::function<bool()> &cond, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Run run(const std::vector<std::string> &argv)
{
    Run r;
    int out[2];
    if (::pipe(out) != 0)
        return r;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char buf[4096];
    ssize_t n;
    // Reads to the end before waiting: a child blocked on a full pipe would never exit. The end
    // comes when no process holds the write end, so a background process left by the child
    // prolongs this.
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        r.output.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    // A child ended by a signal leaves r.status at its default; a program that can't be executed
    // gives 127.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    return r;
}

// An empty result means both devices passed. The output is searched as well as the status, so an
// error that is printed while the exit status is 0 still counts.
std::string gs_errors(const std::string &ps)
{
    std::string errors;
    for (const char *device : {"-sDEVICE=nullpage", "-sDEVICE=bbox"}) {
        const Run r = run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", device, ps});
        const bool bad = r.status != 0 || r.output.find("Error") != std::string::npos ||
                         r.output.find("error") != std::string::npos;
        if (bad)
            errors += std::string(device) + " (status " + std::to_string(r.status) + "): " + r.output + "\n";
    }
    return errors;
}

// At 100 dpi a page 612 points wide becomes 612 / 72 * 100 = 850 pixels wide. Only the exit status
// is judged; the messages are dropped.
bool gs_png(const std::string &ps, const std::string &png, int dpi)
{
    const Run r = run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m",
                       "-r" + std::to_string(dpi), "-sOutputFile=" + png, ps});
    return r.status == 0;
}

} // namespace xh
