// What the toolkit's files share: the scoped X error trap, the modal event loop and the drawing
// layer's plain fills.
#ifndef VORN_TOOLKIT_INTERNAL_H
#define VORN_TOOLKIT_INTERNAL_H

#include <X11/Xlib.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "ol.h"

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

// Hands every event of the context's display to ol_event until done(status) holds. Every event
// that is not a pointer event (exposures, keys, property changes of the embedding program's
// windows) goes back to the head of the queue afterwards in its order, so that the embedding
// program still sees it. Returns the status that ended the loop.
int modal_loop(Ol *context, const std::function<bool(int status)> &done);

// Prints the reason of a failed pointer grab on standard output.
void grab_failed(int status);

// The drawing layer's GC for a drawable (made at the first drawing).
GC olbp_gc(Olbp *olgx, Drawable drawable);
// Fills a rectangle with one of the record's pixels (OL_WHITE ... OL_BG3).
void olbp_fill(Olbp *olgx, Drawable drawable, int pixel, int x, int y, int width, int height);

// ---- the client registry's text: entries ": <name> <window id> " one after another ----

// Names hold no blanks, control characters or colons (they would corrupt the entries).
bool registry_name_ok(std::string_view name);
// The offset of the colon of name's entry, or npos.
size_t registry_find(std::string_view text, std::string_view name);
// The text with name's entry appended.
std::string registry_add(std::string_view text, std::string_view name, unsigned long window);
// The text without name's entry (from its colon to the blank after the window id).
std::string registry_remove(std::string_view text, std::string_view name);
// The window id of name's entry, 0 when there is none.
unsigned long registry_window(std::string_view text, std::string_view name);

} // namespace gpltk

#endif
