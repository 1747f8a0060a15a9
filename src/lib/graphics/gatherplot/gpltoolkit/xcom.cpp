// Messaging between X clients: the name registry on the root window and messages as window
// properties. Every X call that can meet a vanished peer runs under an error trap.
#include "xcom.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "toolkit_internal.h"

using gpltk::XErrorTrap;

namespace {

// One root window property holds the whole registry, so every client of the display that uses this
// name reads and rewrites the same text.
constexpr const char *kRegisterProp = "XCOM_REGISTER_PROP";

// The failures are kept apart because callers judge them differently: a missing property is an
// empty registry to read_registry but a failed read to xcom_getmsg.
enum class Read { ok, bad_window, error, mismatch, missing };

// The result of read_text. The text is filled only when status is ok, and code carries a number
// only for Read::error.
struct Property {
    Read status = Read::ok;
    int code = 0; // the X error or request status of Read::error
    std::string text;
};

// Reads a STRING/8 property: all of it for limit < 0, else at most limit bytes.
Property read_text(Display *d, Window w, Atom atom, long limit)
{
    Property p;
    XErrorTrap trap(d);
    // XGetWindowProperty takes its length in units of 4 bytes, so a byte limit is rounded up: a
    // limit of 10 asks for 3 units, or 12 bytes. The unlimited read starts with 64 units, or 256
    // bytes.
    long units = limit < 0 ? 64 : (limit + 3) / 4;
    // A registry longer than the first read is read again whole: entries past a fixed size
    // would otherwise be lost when the text is written back.
    for (int attempt = 0; attempt < 4; ++attempt) {
        Atom type = None;
        int format = 0;
        unsigned long nitems = 0, after = 0;
        unsigned char *data = nullptr;
        const int st =
            XGetWindowProperty(d, w, atom, 0, units, False, XA_STRING, &type, &format, &nitems, &after, &data);
        // The trap takes the place of Xlib's default handler, which would end the program on a
        // BadWindow. Both the trapped code and the return status are tested, as either can report
        // the failure.
        const int err = trap.error();
        if (err != 0 || st != Success) {
            if (data != nullptr)
                XFree(data);
            p.status = err == BadWindow ? Read::bad_window : Read::error;
            p.code = err != 0 ? err : st;
            return p;
        }
        if (type == None) {
            p.status = Read::missing;
        } else if (type != XA_STRING || format != 8) {
            // This test comes before the one for leftover bytes: on a type mismatch the server
            // returns no data but reports the property's length in after, which would otherwise
            // look like a long registry.
            p.status = Read::mismatch;
        } else if (limit < 0 && after > 0) {
            if (data != nullptr)
                XFree(data);
            // With format 8, nitems counts bytes, so nitems + after is the full length. For 256
            // bytes read and 100 left, (356 + 3) / 4 + 1 gives 90 units, enough for 360 bytes.
            units = static_cast<long>((nitems + after + 3) / 4 + 1);
            continue;
        } else {
            // The rounding up to whole units can bring in up to 3 bytes more than the limit, which
            // are cut off here.
            const size_t n = limit < 0 ? nitems : std::min<size_t>(nitems, static_cast<size_t>(limit));
            p.text.assign(reinterpret_cast<const char *>(data), n);
            p.status = Read::ok;
        }
        if (data != nullptr)
            XFree(data);
        return p;
    }
    // Reached when the property outgrew the requested length on each of the four reads, which
    // another client can cause while the server is not grabbed.
    p.status = Read::error;
    p.code = BadLength;
    return p;
}

// The registry's text; false after a message (prefix is the caller's "name:func" or "func:").
bool read_registry(Display *d, Atom atom, const std::string &prefix, std::string &text)
{
    const Property p = read_text(d, DefaultRootWindow(d), atom, -1);
    switch (p.status) {
    case Read::ok: text = p.text; return true;
    // No property yet means that nobody has registered: an empty text and success, so that the
    // first xcom_register can create it.
    case Read::missing: text.clear(); return true;
    case Read::bad_window: std::fprintf(stderr, "%s Bad window.\n", prefix.c_str()); return false;
    case Read::mismatch: std::fprintf(stderr, "%s XCOM_REGISTER_PROP type mismatch.\n", prefix.c_str()); return false;
    default: std::fprintf(stderr, "%s Unknown XGetWindowProperty error (%d).\n", prefix.c_str(), p.code); return false;
    }
}

// Replaces the whole property, so the text must come from a read made under the same server grab,
// or entries written by others in between are lost.
void write_registry(Display *d, Atom atom, const std::string &text)
{
    XChangeProperty(d, DefaultRootWindow(d), atom, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
}

// A display for the calls that take one or null: the given one, or the default one opened here.
struct Connection {
    Display *display;
    bool own;
    // own is set even if the opening fails, so display must be tested before use, as registry_atom
    // and the destructor do.
    explicit Connection(Display *d) : display(d != nullptr ? d : XOpenDisplay(nullptr)), own(d == nullptr) {}
    ~Connection()
    {
        if (own && display != nullptr)
            XCloseDisplay(display);
    }
    // A copy would close the same display a second time.
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
};

// The registry's atom on the caller's connection; None after a message.
Atom registry_atom(const Connection &c, const char *func)
{
    if (c.display == nullptr) {
        std::fprintf(stderr, "%s: XOpenDisplay error.\n", func);
        return None;
    }
    // False makes the server create an atom that does not exist yet, so a server without a
    // registry still gives an atom and the property read then reports it as missing.
    const Atom atom = XInternAtom(c.display, kRegisterProp, False);
    if (atom == None)
        std::fprintf(stderr, "%s: Unable to get %s atom.\n", func, kRegisterProp);
    return atom;
}

// XUngrabServer only queues its request. Without the flush the other clients would stay blocked
// until this one next sends its buffer. Every path after XGrabServer has to come through here.
void ungrab(Display *d)
{
    XUngrabServer(d);
    XFlush(d);
}

} // namespace

extern "C" {

// Builds a handle on the given display and window, or on ones made here when they are null or 0.
// The own_display and own_window flags record which of them xcom_free has to give back. Returns
// null after a message on failure.
Xcom *xcom_create(const char *name, Display *display, Window window)
{
    if (name == nullptr)
        name = "";
    // Zeroed memory leaves both ownership flags off until the resource exists, so a failure part
    // way releases only what was made here.
    auto *h = static_cast<Xcom *>(std::calloc(1, sizeof(Xcom)));
    if (h == nullptr) {
        std::fprintf(stderr, "%s:xcom_create Malloc error.\n", name);
        return nullptr;
    }
    gpltk::copy_text(h->name, sizeof h->name, name);
    h->display = display;
    if (h->display == nullptr) {
        h->display = XOpenDisplay(nullptr);
        if (h->display == nullptr) {
            std::fprintf(stderr, "%s:xcom_create XOpenDisplay error.\n", h->name);
            std::free(h);
            return nullptr;
        }
        h->own_display = 1;
    }
    {
        XErrorTrap trap(h->display);
        h->window = window;
        if (h->window == 0) {
            // An InputOnly window is enough, as it only carries the message property and receives
            // its events. It is never mapped.
            h->window = XCreateWindow(h->display, DefaultRootWindow(h->display), 0, 0, 100, 100, 0, CopyFromParent,
                                      InputOnly, CopyFromParent, 0, nullptr);
            if (h->window == 0 || trap.error() != 0) {
                std::fprintf(stderr, "%s:xcom_create XCreateWindow error.\n", h->name);
                h->window = 0;
                xcom_free(h);
                return nullptr;
            }
            h->own_window = 1;
        }
        // Keep the mask this client already has on the window.
        XWindowAttributes a{};
        if (XGetWindowAttributes(h->display, h->window, &a) == 0 || trap.error() != 0) {
            std::fprintf(stderr, "%s:xcom_create Bad window.\n", h->name);
            xcom_free(h);
            return nullptr;
        }
        // XSelectInput replaces this client's mask instead of adding to it. PropertyChangeMask
        // brings the PropertyNotify events that xcom_msg_event looks for.
        XSelectInput(h->display, h->window, a.your_event_mask | PropertyChangeMask);
    }
    h->status = 0;
    h->msg[0] = '\0';
    if (!xcom_getatoms(h)) {
        std::fprintf(stderr, "%s:xcom_create xcom_getatoms error.\n", h->name);
        xcom_free(h);
        return nullptr;
    }
    return h;
}

// Destroys the window before closing the connection it was made on. A borrowed display stays open
// and is flushed so that the destroy request goes out. The registry is not touched: a registered
// name stays until xcom_clear_register removes it.
void xcom_free(Xcom *handle)
{
    if (handle == nullptr)
        return;
    if (handle->own_window && handle->window != 0)
        XDestroyWindow(handle->display, handle->window);
    if (handle->own_display)
        XCloseDisplay(handle->display);
    else if (handle->display != nullptr)
        XFlush(handle->display);
    std::free(handle);
}

int xcom_getatoms(Xcom *handle)
{
    if (handle == nullptr || handle->display == nullptr)
        return 0;
    // Pairs each property name with the handle's field for its atom. The loop stops at the first
    // failure, and fields after it stay unset.
    struct {
        const char *name;
        Atom *atom;
    } atoms[] = {{"XCOM_WINDOW_PROP", &handle->window_prop},
                 {"XCOM_STATUS_PROP", &handle->status_prop},
                 {"XCOM_MSG_PROP", &handle->msg_prop},
                 {kRegisterProp, &handle->register_prop}};
    for (auto &a : atoms) {
        *a.atom = XInternAtom(handle->display, a.name, False);
        if (*a.atom == None) {
            std::fprintf(stderr, "%s:xcom_getatoms Unable to get %s atom.\n", handle->name, a.name);
            return 0;
        }
    }
    return 1;
}

// Adds the name with the handle's window to the registry. Returns 1 on success and 0 after a bad
// or used name or an unreadable registry.
int xcom_register(Xcom *handle, const char *name)
{
    if (handle == nullptr || name == nullptr)
        return 0;
    const std::string prefix = std::string(handle->name) + ":xcom_register";
    if (!gpltk::registry_name_ok(name)) {
        std::fprintf(stderr, "%s Bad name '%s'.\n", prefix.c_str(), name);
        return 0;
    }
    Display *d = handle->display;
    // The grab makes reading, checking and writing one step. Without it two clients could read the
    // same text, and the later write would drop the other's entry or register a name twice.
    XGrabServer(d);
    std::string text;
    if (!read_registry(d, handle->register_prop, prefix, text)) {
        ungrab(d);
        return 0;
    }
    if (gpltk::registry_find(text, name) != std::string::npos) {
        std::fprintf(stderr, "%s Name '%s' already used.\n", prefix.c_str(), name);
        ungrab(d);
        return 0;
    }
    write_registry(d, handle->register_prop, gpltk::registry_add(text, name, handle->window));
    ungrab(d);
    return 1;
}

// Removes one entry, or the whole registry when name is null. A name that is not registered counts
// as done and returns 1 without a write.
int xcom_clear_register(Display *display, const char *name)
{
    Connection c(display);
    const Atom atom = registry_atom(c, "xcom_clear_register");
    if (atom == None)
        return 0;
    Display *d = c.display;
    XGrabServer(d);
    std::string text;
    if (!read_registry(d, atom, "xcom_clear_register:", text)) {
        ungrab(d);
        return 0;
    }
    if (name != nullptr) {
        if (gpltk::registry_find(text, name) == std::string::npos) {
            ungrab(d);
            return 1;
        }
        text = gpltk::registry_remove(text, name);
    } else {
        text.clear();
    }
    write_registry(d, atom, text);
    ungrab(d);
    return 1;
}

// Returns the window registered under the name, 0 when there is none or its window is gone, and -1
// when the display, the atom or the registry cannot be had. It only reads, so the server is not
// grabbed.
long xcom_lookup(Display *display, const char *name)
{
    Connection c(display);
    const Atom atom = registry_atom(c, "xcom_lookup");
    if (atom == None)
        return -1;
    Display *d = c.display;
    std::string text;
    if (!read_registry(d, atom, "xcom_lookup:", text))
        return -1;
    if (name == nullptr || !gpltk::registry_name_ok(name))
        return 0;
    const Window w = gpltk::registry_window(text, name);
    if (w == 0)
        return 0;
    // An entry left behind by a client that died names a window that is gone.
    XErrorTrap trap(d);
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, w, &a) == 0 || trap.error() != 0)
        return 0;
    return static_cast<long>(w);
}

// Puts the text on the handle's own window, cut to XCOM_MSG_MAX bytes. A new message replaces the
// last one whether or not it was read: there is no queue.
int xcom_setmsg(Xcom *handle, const char *text)
{
    if (handle == nullptr)
        return 0;
    if (text == nullptr)
        text = "";
    const size_t n = std::min<size_t>(std::char_traits<char>::length(text), XCOM_MSG_MAX);
    XErrorTrap trap(handle->display);
    XChangeProperty(handle->display, handle->window, handle->msg_prop, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(text), static_cast<int>(n));
    XFlush(handle->display);
    if (const int err = trap.error()) {
        if (err == BadWindow)
            std::fprintf(stderr, "%s:xcom_setmsg Bad window.\n", handle->name);
        else
            std::fprintf(stderr, "%s:xcom_setmsg X error (%d).\n", handle->name, err);
        return 0;
    }
    return 1;
}

// Returns the handle's own buffer, which the next successful call overwrites and xcom_free
// releases, so the caller must not free it. The property is left in place, and a second call reads
// the same message again.
char *xcom_getmsg(Xcom *handle)
{
    if (handle == nullptr)
        return nullptr;
    // Any client can make the property as long as it likes: no more than the buffer is read.
    const Property p = read_text(handle->display, handle->window, handle->msg_prop, sizeof handle->msg - 1);
    switch (p.status) {
    case Read::ok: break;
    case Read::bad_window: std::fprintf(stderr, "%s:xcom_getmsg Bad window.\n", handle->name); return nullptr;
    case Read::missing:
        std::fprintf(stderr, "%s:xcom_getmsg XCOM_MSG_PROP does not exist.\n", handle->name);
        return nullptr;
    case Read::mismatch:
        std::fprintf(stderr, "%s:xcom_getmsg XCOM_MSG_PROP type mismatch.\n", handle->name);
        return nullptr;
    default:
        std::fprintf(stderr, "%s:xcom_getmsg Unknown XGetWindowProperty error (%d).\n", handle->name, p.code);
        return nullptr;
    }
    gpltk::copy_text(handle->msg, sizeof handle->msg, p.text.c_str());
    return handle->msg;
}

// Returns the new message if the event announces one on this handle's window, else null. Deletions
// of the property are passed over, as there is nothing to read after them.
char *xcom_msg_event(Xcom *handle, XEvent *event)
{
    if (handle == nullptr || event == nullptr || event->type != PropertyNotify)
        return nullptr;
    const XPropertyEvent &e = event->xproperty;
    if (e.window != handle->window || e.atom != handle->msg_prop || e.state != PropertyNewValue)
        return nullptr;
    return xcom_getmsg(handle);
}

} // extern "C"
