// What the toolkit shares with the widget built over it: the scoped X error trap, the report
// of a failed pointer grab and the copy of a text into a fixed field. None of them fails.
#ifndef VORN_GPLTK_HPP
#define VORN_GPLTK_HPP

#include <X11/Xlib.h>

#include <cstddef>
#include <cstring>

namespace gpltk {

// Catches the X errors of one display while it lives instead of letting Xlib's default handler
// end the process; errors of other displays go on to the handler it replaced. Traps nest.
class XErrorTrap {
public:
    explicit XErrorTrap(Display *display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap &) = delete;
    XErrorTrap &operator=(const XErrorTrap &) = delete;
    // Waits for the server and returns the first error code caught so far (0: none).
    int error();

private:
    static int handler(Display *display, XErrorEvent *event);
    Display *display_;
    XErrorHandler previous_;
    XErrorTrap *outer_;
    int error_ = 0;
};

// Copies a text into a fixed field of size bytes, cut to size - 1 characters and terminated.
inline void copy_text(char *dst, size_t size, const char *src)
{
    if (src == nullptr)
        src = "";
    size_t n = std::strlen(src);
    if (n > size - 1)
        n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Prints the reason of a failed pointer grab on standard output.
void grab_failed(int status);

} // namespace gpltk

#endif
