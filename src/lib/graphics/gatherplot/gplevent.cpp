// Event dispatch. Only keys and the toolkit's widgets are handled yet: the panes' handlers
// (scrolling, zooming, moveout, station labels, arrivals) and the exposure of a new window size
// come with the event handlers.
#include <X11/Xutil.h>

#include "gplp.h"

extern "C" int GPL_event(GatherPlot *w, XEvent *event)
{
    if (w == nullptr || event == nullptr || event->xany.window != w->window)
        return 0;
    if (event->type == KeyPress) {
        char text[33];
        KeySym sym;
        const int n = XLookupString(&event->xkey, text, 32, &sym, nullptr);
        if (n > 0 && w->key_proc != nullptr) {
            text[n] = '\0';
            return w->key_proc(w, &event->xkey, text, n);
        }
        return 0;
    }
    return ol_event(w->ol, event) > 0 ? 1 : 0;
}

int gpl_key_event_proc_def(GatherPlot *w, XKeyEvent *event, char *chars, int nchars)
{
    (void)w;
    (void)event;
    (void)chars;
    (void)nchars;
    return 0;
}
