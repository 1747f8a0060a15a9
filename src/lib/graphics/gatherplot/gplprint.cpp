// Printing: the widget's picture on a PostScript page through the graphics library, with a
// header, then handed to a print program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "elog.h"
#include "gpl_internal.h"
#include "who.hpp"
#include "wholefile.hpp"
#include "zid.h"
#include "zid_page.hpp"

extern char **environ;

namespace {

int g_plots = 0; // generated file names so far

// Set while the redraw goes to paper; put back on every way out.
struct PaperSwitch {
    PaperSwitch() { postscript_plot = 1; }
    ~PaperSwitch() { postscript_plot = 0; }
    PaperSwitch(const PaperSwitch &) = delete;
    PaperSwitch &operator=(const PaperSwitch &) = delete;
};

std::string base_name(const char *name)
{
    const char *slash = std::strrchr(name, '/');
    return slash != nullptr ? slash + 1 : name;
}

std::string now_text()
{
    const std::time_t t = std::time(nullptr);
    char buf[64];
    const char *s = ctime_r(&t, buf);
    std::string text = s != nullptr ? s : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

void text_at(float x, float y, const std::string &s)
{
    float angle = 0;
    int just = 0, clip = 1;
    text_(&x, &y, &angle, &just, s.c_str(), &clip, static_cast<int>(s.size()));
}

void font(int number)
{
    cfont_(&number);
}

// The file is opened here (a regular file is written whole and takes the name when the page
// ends; a terminal, a pipe or a device is written in place; a link planted under the
// predictable name to a regular file is refused), and the graphics library writes through this
// very descriptor, never the name again; null after a message.
vorn::WholeFile *open_page(const std::string &file)
{
    auto *page = new vorn::WholeFile(file);
    const int mark = elog_mark();
    if (page->open() == nullptr) {
        std::fprintf(stderr, "GPL_print: Unable to open %s: %s\n", file.c_str(), page->why().c_str());
        elog_flush(0, mark); // told here already
        delete page;
        return nullptr;
    }
    return page;
}

void run_program(const char *program, const std::string &file)
{
    char *argv[] = {const_cast<char *>(program), const_cast<char *>(file.c_str()), nullptr};
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
    if (err != 0) {
        std::fprintf(stderr, "GPL_print: Unable to run %s: %s\n", program, std::strerror(err));
        return;
    }
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return; // the program reaps its children itself
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        std::fprintf(stderr, "GPL_print: Unable to run %s.\n", program);
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "GPL_print: %s %s ended with status %d.\n", program, file.c_str(), WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        std::fprintf(stderr, "GPL_print: %s %s ended by signal %d.\n", program, file.c_str(), WTERMSIG(status));
}

} // namespace

const char *gpl_amp_word(int amp_mode)
{
    switch (amp_mode) {
    case GPL_AMP_FIXED: return "Fixed";
    case GPL_AMP_AUTO0: return "Auto0";
    case GPL_AMP_AUTO1: return "Auto1";
    case GPL_AMP_AUTOA: return "AutoA";
    case GPL_AMP_AGC: return "AGC";
    default: return "Auto";
    }
}

extern "C" void GPL_print(GatherPlot *w, const char *file, const char *program)
{
    if (w == nullptr)
        return;
    std::string name;
    if (file != nullptr && file[0] != '\0') {
        name = file;
    } else {
        char buf[128];
        std::snprintf(buf, sizeof buf, "%s.%d.%d.ps", base_name(w->name).c_str(), static_cast<int>(getpid()),
                      ++g_plots);
        name = buf;
    }
    vorn::WholeFile *page = open_page(name);
    if (page == nullptr)
        return;
    zid::hand_page(page, name.c_str());
    bool written = false;
    {
        int orientation = 1;
        float size = 1.0f, x = 0.0f, y = 0.0f;
        initt_(&orientation, name.c_str(), "none", w->name, &size, &x, &y, static_cast<int>(name.size()), 4,
               static_cast<int>(std::strlen(w->name)));
        float xd = 10.0f, yd = 7.5f, lo = 0.0f, one = 1.0f;
        setdim_(&xd, &yd, &lo, &lo);
        setscl_(&lo, &one, &lo, &one);
        float thick = 0.0f;
        int fill = 0, style = 1;
        box_(&lo, &one, &lo, &one, &thick, &fill, &style);
        float hx = 9.8f, hy = 7.3f, margin = 0.2f;
        setdim_(&hx, &hy, &margin, &margin);
        setscl_(&lo, &hx, &lo, &hy);
        font(113);
        float height = 0.1f, ratio = 1.0f, slant = 0.0f;
        chrsiz_(&height, &ratio, &slant);
        text_at(0.0f, 0.0f, "VORN");
        font(115);
        text_at(0.5f, 0.0f, std::string(w->title) + " " + name + " " + vorn::login_name() + " " + now_text());
        const GplFilter *f = gpl_active_filter(w);
        const std::string line =
            std::string("Filter: ") + (f != nullptr ? f->label : "None") + ", Amp: " + gpl_amp_word(w->amp_mode);
        text_at(0.0f, 0.18f, line);
        PaperSwitch paper;
        Plotink(w);
        written = finitt_() == 0;
    }
    // A page that was not written whole is not printed.
    if (written && program != nullptr && program[0] != '\0')
        run_program(program, name);
}
