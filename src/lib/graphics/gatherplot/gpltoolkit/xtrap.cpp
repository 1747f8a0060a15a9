// The scoped X error trap.
#include "toolkit_internal.h"

namespace gpltk {

namespace {
XErrorTrap *g_innermost = nullptr;
}

XErrorTrap::XErrorTrap(Display *display) : display_(display), previous_(nullptr), outer_(g_innermost)
{
    // Errors of requests made before the trap belong to whoever made them.
    XSync(display_, False);
    previous_ = XSetErrorHandler(handler);
    g_innermost = this;
}

XErrorTrap::~XErrorTrap()
{
    XSync(display_, False);
    g_innermost = outer_;
    XSetErrorHandler(previous_);
}

int XErrorTrap::error()
{
    XSync(display_, False);
    return error_;
}

int XErrorTrap::handler(Display *display, XErrorEvent *event)
{
    for (XErrorTrap *t = g_innermost; t != nullptr; t = t->outer_) {
        if (t->display_ == display) {
            if (t->error_ == 0)
                t->error_ = event->error_code;
            return 0;
        }
    }
    // Not ours: the handler in place before the outermost trap decides.
    XErrorTrap *outermost = g_innermost;
    while (outermost != nullptr && outermost->outer_ != nullptr)
        outermost = outermost->outer_;
    return outermost != nullptr && outermost->previous_ != nullptr ? outermost->previous_(display, event) : 0;
}

} // namespace gpltk
