// The toolkit context, widget records and their attribute lists.
#include "ol.h"

#include <X11/cursorfont.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "hls.h"
#include "toolkit_internal.h"

using gpltk::copy_text;

namespace {

// Creates and frees the context and its widgets, and reads and writes widget attributes through
// varargs lists. ol_create collects fonts and colours in a temporary context and moves them to the
// heap once they are complete, so a failure part way can give back what it holds. Widgets hang in
// the context's doubly linked list from oldest to newest, and each pairs a common Olwidget with a
// zero-filled record whose type follows from its kind. ol_set_widget walks a list ended by 0 and
// hands the open va_list to the setter of that kind. The context must outlive its widgets, because
// freeing them still uses its display.
const char *const kTextFonts[] = {"lucidasans-bold-12", "fixed"};
// Tried from first to last; ol_create passes the number of names by hand, so a change in length
// must be repeated there.
const char *const kGlyphFonts[] = {"olglyph", "olglyph-12", "--sun-open look glyph-----12-120-75-75-p-116-sunolglyph-1",
                                   "-sun-open look glyph-----12-120-75-75-p-116-sunolglyph-1"};

// The name serves only the message printed when the colour can't be had; h, l and s go to
// hls_to_pixel.
struct PixelSpec {
    const char *name;
    double h, l, s;
};
// Entry i becomes pixels[i], which ol_create then reads by the OL_ constants, so the order here
// must match their values. Saturation is 0 throughout, which leaves greys told apart by lightness
// alone.
const PixelSpec kPixels[OL_NPIXELS] = {
    {"OL_WHITE", 0, 1, 0}, {"OL_BLACK", 0, 0, 0}, {"OL_BG1", 0, 0.9, 0}, {"OL_BG2", 0, 0.8, 0}, {"OL_BG3", 0, 0.5, 0}};

// Returns the first font the server can load; the caller owns it and must release it with
// XFreeFont.
XFontStruct *load_first(Display *d, const char *const *names, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (XFontStruct *f = XLoadQueryFont(d, names[i]))
            return f;
    return nullptr;
}

// Gives back n colour cells, except on a TrueColor visual, where pixel values follow from the
// colour masks and no cells are held. The cast is needed because XFreeColors takes a non-const
// pointer.
void free_pixels(Display *d, const Ol *c, const unsigned long *pixels, int n)
{
    if (n > 0 && c->visual->c_class != TrueColor)
        XFreeColors(d, c->colormap, const_cast<unsigned long *>(pixels), n, 0);
}

// Releases whatever part of a context exists: null fonts are skipped and npixels counts only the
// colours obtained so far. It serves both the half-built context in ol_create and the finished one
// in ol_free, and leaves the structure itself alone.
void free_context_parts(Ol *c, const unsigned long *pixels, int npixels)
{
    if (c->text_font != nullptr)
        XFreeFont(c->display, c->text_font);
    if (c->glyph_font != nullptr)
        XFreeFont(c->display, c->glyph_font);
    free_pixels(c->display, c, pixels, npixels);
}

// Falls back to the fixed height while the context has no drawing record yet.
int standard_height(const Olwidget *w)
{
    return w->context != nullptr && w->context->olgx != nullptr ? w->context->olgx->button_height : OLBP_BUTTON_HEIGHT;
}

// Stacks the shown items at x 10 from y 10 down, each as wide as the menu button and of the
// standard height, one pixel apart.
void layout_items(Olwidget *w)
{
    auto *m = static_cast<OlMenu *>(w->record);
    int y = 10;
    const int h = standard_height(w);
    for (int i = 0; i < m->nitems; ++i) {
        OlMenuItem &it = m->items[i];
        // Hidden items take no space, so the ones below move up. With a height of 20 and items 0
        // and 2 shown, item 0 lands at y 10 and item 2 at y 31.
        if (!it.shown)
            continue;
        it.x = 10;
        it.y = y;
        // The width is copied now, so a later OL_WIDTH reaches the items only at the next layout;
        // in an attribute list the width belongs before the items.
        it.width = m->width;
        it.height = h;
        y += h + 1;
    }
}

// Grows the item list to n entries (new ones hidden and empty); false when memory is short, and
// then the list is emptied.
bool grow_items(OlMenu *m, int n)
{
    if (n <= m->nitems)
        return true;
    auto *items = static_cast<OlMenuItem *>(std::realloc(m->items, static_cast<size_t>(n) * sizeof(OlMenuItem)));
    if (items == nullptr) {
        std::fprintf(stderr, "ol_set: Unable to allocate single menu item.\n");
        // A failed realloc leaves the old block allocated, so it has to be freed here before the
        // pointer is dropped.
        std::free(m->items);
        m->items = nullptr;
        m->nitems = 0;
        return false;
    }
    // realloc leaves the added tail uninitialised; clearing it makes skipped entries hidden.
    // Setting item 3 of an empty menu creates four entries, of which 0 to 2 stay hidden until they
    // are set.
    for (int i = m->nitems; i < n; ++i)
        items[i] = OlMenuItem{};
    m->items = items;
    m->nitems = n;
    return true;
}

// Goes through intptr_t so that a negative number survives the widening to pointer size; the
// caller of ol_get_widget casts back the same way. A value of 0 comes out as a null pointer.
void *int_value(int v) { return reinterpret_cast<void *>(static_cast<intptr_t>(v)); }
void *window_value(Window w) { return reinterpret_cast<void *>(static_cast<uintptr_t>(w)); }

// The attributes that buttons, menus and boxes share: window, position, size, shown flag and
// client data; false for any other.
template <class R>
bool set_common(Olwidget *w, R *r, int attr, va_list &ap)
{
    // The list is passed by reference so that each argument read here also advances it for the
    // caller. An unknown attribute consumes nothing, which lets the setter of the kind try it
    // next. The type given to va_arg must be exactly what callers pass.
    switch (attr) {
    case OL_WINDOW: w->window = va_arg(ap, Window); return true;
    case OL_X: r->x = va_arg(ap, int); return true;
    case OL_Y: r->y = va_arg(ap, int); return true;
    case OL_WIDTH: r->width = va_arg(ap, int); return true;
    case OL_HEIGHT: r->height = va_arg(ap, int); return true;
    case OL_SHOWN: r->shown = va_arg(ap, int); return true;
    case OL_CLIENT_DATA: r->client_data = va_arg(ap, void *); return true;
    case OL_CLIENT_DATA2: r->client_data2 = va_arg(ap, void *); return true;
    default: return false;
    }
}

// The reading twin of set_common: value is written only when the attribute is known, and integers
// and window ids come back packed into a pointer.
template <class R>
bool get_common(const Olwidget *w, const R *r, int attr, void *&value)
{
    switch (attr) {
    case OL_WINDOW: value = window_value(w->window); return true;
    case OL_X: value = int_value(r->x); return true;
    case OL_Y: value = int_value(r->y); return true;
    case OL_WIDTH: value = int_value(r->width); return true;
    case OL_HEIGHT: value = int_value(r->height); return true;
    case OL_SHOWN: value = int_value(r->shown); return true;
    case OL_CLIENT_DATA: value = r->client_data; return true;
    case OL_CLIENT_DATA2: value = r->client_data2; return true;
    default: return false;
    }
}

// One attribute of a button; false when the kind does not know it.
bool set_button(Olwidget *w, int attr, va_list &ap)
{
    auto *b = static_cast<OlButton *>(w->record);
    if (set_common(w, b, attr, ap))
        return true;
    switch (attr) {
    case OL_LABEL: copy_text(b->label, sizeof b->label, va_arg(ap, const char *)); break;
    case OL_CALLBACK: b->callback = va_arg(ap, OlButtonProc); break;
    case OL_STATE:
        b->state = va_arg(ap, int);
        // A new state shows at once, but only if label and window are already set; within one list
        // OL_WINDOW and OL_LABEL must therefore come before OL_STATE for the redraw to happen.
        if (b->shown && b->label[0] != '\0' && w->window != 0)
            ol_draw_button(w);
        break;
    case OL_LATCH: b->latch = va_arg(ap, int); break;
    default: return false;
    }
    return true;
}

// One attribute of a menu; false when the kind does not know it (ok false: item storage failed).
bool set_menu(Olwidget *w, int attr, va_list &ap, bool &ok)
{
    auto *m = static_cast<OlMenu *>(w->record);
    if (set_common(w, m, attr, ap))
        return true;
    switch (attr) {
    case OL_LABEL: copy_text(m->label, sizeof m->label, va_arg(ap, const char *)); break;
    case OL_CALLBACK: m->callback = va_arg(ap, OlMenuProc); break;
    case OL_ITEM: {
        // Both arguments are read before the index is checked, so the list stays aligned and a
        // rejected item doesn't disturb the attributes after it.
        const int index = va_arg(ap, int);
        const char *text = va_arg(ap, const char *);
        // A wild index would be an allocation without bound.
        if (index < 0 || index >= OL_MAX_MENU_ITEMS) {
            std::fprintf(stderr, "ol_set: Menu item index %d out of range.\n", index);
            break;
        }
        if (!grow_items(m, index + 1)) {
            // The attribute itself was known, so the function still returns true; ok is what makes
            // ol_set_widget stop and return 0.
            ok = false;
            break;
        }
        copy_text(m->items[index].text, sizeof m->items[index].text, text);
        m->items[index].shown = 1;
        layout_items(w);
        break;
    }
    case OL_ITEM_SHOWN: {
        const int index = va_arg(ap, int);
        const int shown = va_arg(ap, int);
        // Showing or hiding never creates items: an index beyond the present list is ignored after
        // its arguments have been read.
        if (index >= 0 && index < m->nitems) {
            m->items[index].shown = shown;
            layout_items(w);
        }
        break;
    }
    default: return false;
    }
    return true;
}

// Sets one attribute of a box; false when the kind does not know it.
bool set_box(Olwidget *w, int attr, va_list &ap)
{
    auto *b = static_cast<OlBox *>(w->record);
    if (set_common(w, b, attr, ap))
        return true;
    switch (attr) {
    case OL_CALLBACK: b->callback = va_arg(ap, OlBoxProc); break;
    case OL_GC:
        // Only a GC that ol_draw_box created is freed. The new one stays the caller's property,
        // and passing null makes the next drawing create its own again.
        if (b->own_gc && b->gc != nullptr)
            XFreeGC(w->context->display, b->gc);
        b->gc = va_arg(ap, GC);
        b->own_gc = 0;
        break;
    default: return false;
    }
    return true;
}

// Sets one attribute of a scrollbar. Position and length are stored as requests, and ol_set_widget
// runs ol_scrollbar_scale after the whole list. Range, view, step and undo values are read as
// double, so a caller must write 0.0 and not 0.
bool set_scrollbar(Olwidget *w, int attr, va_list &ap)
{
    auto *s = static_cast<OlScrollbar *>(w->record);
    switch (attr) {
    case OL_WINDOW:
        w->window = va_arg(ap, Window);
        // The pop-up menu is a widget of its own and has to follow the scrollbar to its new
        // window.
        if (s->popup != nullptr)
            s->popup->window = w->window;
        break;
    case OL_X: s->req_x = va_arg(ap, int); break;
    case OL_Y: s->req_y = va_arg(ap, int); break;
    case OL_LENGTH: s->req_length = va_arg(ap, int); break;
    case OL_RANGE_START: s->range_start = va_arg(ap, double); break;
    case OL_RANGE_END: s->range_end = va_arg(ap, double); break;
    case OL_CALLBACK: s->callback = va_arg(ap, OlScrollProc); break;
    case OL_SHOWN: s->shown = va_arg(ap, int); break;
    case OL_CLIENT_DATA: s->client_data = va_arg(ap, void *); break;
    case OL_CLIENT_DATA2: s->client_data2 = va_arg(ap, void *); break;
    case OL_VIEW_START: s->view_start = va_arg(ap, double); break;
    case OL_VIEW_END: s->view_end = va_arg(ap, double); break;
    case OL_ARROW_STEP: s->arrow_step = va_arg(ap, double); break;
    case OL_REPORT_DRAG: s->report_drag = va_arg(ap, int); break;
    case OL_UNDO_START: s->undo_start = va_arg(ap, double); break;
    case OL_UNDO_END: s->undo_end = va_arg(ap, double); break;
    default: return false;
    }
    return true;
}

} // namespace

extern "C" {

// Returns null after printing a message when a font, a colour, memory or the drawing record is not
// to be had, having released what was obtained before. The display stays the caller's and is never
// closed here.
Ol *ol_create(Display *display, int screen, Visual *visual, int depth, Colormap colormap)
{
    if (display == nullptr || visual == nullptr)
        return nullptr;
    // Lives on the stack so that the early failures have one place to release from and no heap
    // block to free.
    Ol probe{};
    probe.display = display;
    probe.visual = visual;
    probe.colormap = colormap;
    probe.text_font = load_first(display, kTextFonts, 2);
    if (probe.text_font == nullptr) {
        std::fprintf(stderr, "%s: Unable to load ol text font '%s'.\n", "ol_create", kTextFonts[0]);
        return nullptr;
    }
    probe.glyph_font = load_first(display, kGlyphFonts, 4);
    if (probe.glyph_font == nullptr) {
        std::fprintf(stderr, "%s: Unable to load ol glyph font '%s'.\n", "ol_create", "olglyph-12");
        free_context_parts(&probe, nullptr, 0);
        return nullptr;
    }
    unsigned long pixels[OL_NPIXELS];
    for (int i = 0; i < OL_NPIXELS; ++i) {
        const long p = hls_to_pixel(display, visual, colormap, kPixels[i].h, kPixels[i].l, kPixels[i].s);
        if (p < 0) {
            std::fprintf(stderr, "%s: Unable to get %s pixel.\n", "ol_create", kPixels[i].name);
            std::fprintf(stderr,
                         "\n** Quit netscape, mosaic, xv and other applications which use up the color table. **\n\n");
            // i is the number of colours obtained before the failing one. If OL_BG2, the fourth in
            // the table, fails, then i is 3 and three pixels are freed.
            free_context_parts(&probe, pixels, i);
            return nullptr;
        }
        pixels[i] = static_cast<unsigned long>(p);
    }
    auto *c = static_cast<Ol *>(std::calloc(1, sizeof(Ol)));
    if (c == nullptr) {
        std::fprintf(stderr, "%s: Unable to malloc ol structure.\n", "ol_create");
        free_context_parts(&probe, pixels, OL_NPIXELS);
        return nullptr;
    }
    *c = probe;
    c->screen = screen;
    c->depth = depth;
    c->background = pixels[OL_BG1];
    // The bevelled colour look needs a depth of at least 4; at a depth of 1 to 3 the widgets are
    // drawn in plain black and white.
    c->olgx = olbp_initialize(display, screen, depth > 3, c->glyph_font, c->text_font, pixels[OL_WHITE],
                              pixels[OL_BLACK], pixels[OL_BG1], pixels[OL_BG2], pixels[OL_BG3]);
    if (c->olgx == nullptr) {
        std::fprintf(stderr, "%s: Unable to initialize ol.\n", "ol_create");
        free_context_parts(c, pixels, OL_NPIXELS);
        std::free(c);
        return nullptr;
    }
    // Created last, so none of the failure paths above has a cursor to release.
    c->cursor = XCreateFontCursor(display, XC_hand2);
    return c;
}

// Frees the widgets first, since that still needs the display, then the cursor, fonts and colours,
// and at the end the drawing record and the context. Null is accepted.
void ol_free(Ol *context)
{
    if (context == nullptr)
        return;
    // Each call unlinks the widget it frees, so oldest moves on. A scrollbar is older than its own
    // pop-up menu and takes it along, which is why the loop rereads the head instead of keeping a
    // next pointer.
    while (context->oldest != nullptr)
        ol_free_widget(context->oldest);
    if (context->cursor != 0)
        XFreeCursor(context->display, context->cursor);
    if (context->olgx != nullptr) {
        // The pixel values are kept only in the drawing record, so they must be used before
        // olbp_destroy frees it.
        free_context_parts(context, context->olgx->pixel, OL_NPIXELS);
        olbp_destroy(context->olgx);
    }
    std::free(context);
}

// Returns null for a null context, an unknown kind or lack of memory. The new widget starts shown,
// without a window, and belongs to the context until ol_free_widget or ol_free. A scrollbar also
// creates its pop-up menu by calling this function again.
Olwidget *ol_create_widget(Ol *context, int kind, const char *name)
{
    // The range test relies on OL_BUTTON being the lowest kind and OL_BOX the highest.
    if (context == nullptr || kind < OL_BUTTON || kind > OL_BOX)
        return nullptr;
    auto *w = static_cast<Olwidget *>(std::calloc(1, sizeof(Olwidget)));
    if (w == nullptr)
        return nullptr;
    size_t size = 0;
    switch (kind) {
    case OL_BUTTON: size = sizeof(OlButton); break;
    case OL_MENU: size = sizeof(OlMenu); break;
    case OL_BOX: size = sizeof(OlBox); break;
    default: size = sizeof(OlScrollbar); break;
    }
    w->record = std::calloc(1, size);
    if (w->record == nullptr) {
        std::free(w);
        return nullptr;
    }
    w->context = context;
    w->kind = kind;
    copy_text(w->name, sizeof w->name, name);
    // Linking happens before the scrollbar's menu is created: the scrollbar is then the older of
    // the two, and ol_free_widget can undo a failure further down.
    w->older = context->newest;
    (context->newest != nullptr ? context->newest->newer : context->oldest) = w;
    context->newest = w;
    switch (kind) {
    case OL_BUTTON: {
        auto *b = static_cast<OlButton *>(w->record);
        b->widget = w;
        b->shown = 1;
        break;
    }
    case OL_MENU: {
        auto *m = static_cast<OlMenu *>(w->record);
        m->widget = w;
        m->shown = 1;
        break;
    }
    case OL_BOX: {
        auto *b = static_cast<OlBox *>(w->record);
        b->widget = w;
        b->shown = 1;
        break;
    }
    default: {
        auto *s = static_cast<OlScrollbar *>(w->record);
        s->widget = w;
        s->shown = 1;
        s->horizontal = kind == OL_HSCROLLBAR;
        s->state = s->horizontal ? OLBP_HORIZONTAL : OLBP_VERTICAL;
        // With the starts left at 0, a new scrollbar has the range 0 to 1 and a view that covers
        // all of it.
        s->range_end = 1;
        s->view_end = 1;
        // The label stays empty, so this menu neither draws a button nor opens by a press on one.
        // Its width is given before the items because their layout copies it, and the client data
        // leads ol_scroll_popup_proc back to the scrollbar.
        s->popup = ol_create_widget(context, OL_MENU, "scrpop");
        if (s->popup == nullptr ||
            !ol_set_widget(s->popup, OL_LABEL, "", OL_X, 0, OL_Y, 0, OL_WIDTH, 100, OL_HEIGHT, 0, OL_ITEM, 0, "Fit",
                           OL_ITEM, 1, "ZoomIn", OL_ITEM, 2, "ZoomOut", OL_ITEM, 3, "Undo", OL_CALLBACK,
                           ol_scroll_popup_proc, OL_CLIENT_DATA, static_cast<void *>(w), 0)) {
            ol_free_widget(w);
            return nullptr;
        }
        ol_scrollbar_scale(w);
        break;
    }
    }
    return w;
}

// Releases what the record owns, then the record, the list links and the widget. Null is accepted,
// which a scrollbar whose menu could not be created depends on.
void ol_free_widget(Olwidget *widget)
{
    if (widget == nullptr)
        return;
    Ol *c = widget->context;
    switch (widget->kind) {
    case OL_MENU: {
        auto *m = static_cast<OlMenu *>(widget->record);
        if (m->popup != 0)
            XDestroyWindow(c->display, m->popup);
        std::free(m->items);
        break;
    }
    case OL_BOX: {
        auto *b = static_cast<OlBox *>(widget->record);
        if (b->own_gc && b->gc != nullptr)
            XFreeGC(c->display, b->gc);
        break;
    }
    case OL_HSCROLLBAR:
    // The menu must go before this widget's own links are read below: it usually is the next newer
    // widget, and its removal corrects widget->newer.
    case OL_VSCROLLBAR: ol_free_widget(static_cast<OlScrollbar *>(widget->record)->popup); break;
    default: break;
    }
    // A missing neighbour means that the widget is at an end of the list, so the context's oldest
    // or newest pointer is changed in its place.
    std::free(widget->record);
    (widget->older != nullptr ? widget->older->newer : c->oldest) = widget->newer;
    (widget->newer != nullptr ? widget->newer->older : c->newest) = widget->older;
    std::free(widget);
}

// Applies attribute and value pairs in the order given until a 0. The result is 0 only for a null
// widget or failed item storage; attributes applied before a stop keep their new values.
int ol_set_widget(Olwidget *widget, ...)
{
    if (widget == nullptr)
        return 0;
    va_list ap;
    va_start(ap, widget);
    bool ok = true;
    for (;;) {
        const int attr = va_arg(ap, int);
        if (attr == 0)
            break;
        bool known = false;
        switch (widget->kind) {
        case OL_BUTTON: known = set_button(widget, attr, ap); break;
        case OL_MENU: known = set_menu(widget, attr, ap, ok); break;
        case OL_BOX: known = set_box(widget, attr, ap); break;
        default: known = set_scrollbar(widget, attr, ap); break;
        }
        // The size of an unknown attribute's argument isn't known, so nothing after it could be
        // read correctly and the walk has to end.
        if (!known || !ok)
            break;
    }
    va_end(ap);
    // One rescale after the whole list lets the caller change range, view and length together
    // without passing through mixed states.
    if (widget->kind == OL_HSCROLLBAR || widget->kind == OL_VSCROLLBAR)
        ol_scrollbar_scale(widget);
    return ok ? 1 : 0;
}

// Returns the value packed into a pointer, so null means either an unknown attribute or a value of
// 0. Labels and item texts point into the widget's own storage: they change with the next set, and
// an item text may move when the item list grows.
void *ol_get_widget(Olwidget *widget, int attribute, ...)
{
    if (widget == nullptr)
        return nullptr;
    void *value = nullptr;
    switch (widget->kind) {
    case OL_BUTTON: {
        auto *b = static_cast<OlButton *>(widget->record);
        if (get_common(widget, b, attribute, value))
            return value;
        if (attribute == OL_LABEL)
            return b->label;
        return attribute == OL_STATE ? int_value(b->state) : nullptr;
    }
    case OL_MENU: {
        auto *m = static_cast<OlMenu *>(widget->record);
        if (get_common(widget, m, attribute, value))
            return value;
        if (attribute == OL_LABEL)
            return m->label;
        if (attribute != OL_ITEM_TEXT)
            return nullptr;
        // The item index is the only extra argument, and it is read only for OL_ITEM_TEXT; other
        // queries need not pass one.
        va_list ap;
        va_start(ap, attribute);
        const int index = va_arg(ap, int);
        va_end(ap);
        return index >= 0 && index < m->nitems ? m->items[index].text : nullptr;
    }
    case OL_BOX: {
        const auto *b = static_cast<OlBox *>(widget->record);
        return get_common(widget, b, attribute, value) ? value : nullptr;
    }
    case OL_HSCROLLBAR:
    case OL_VSCROLLBAR: {
        const auto *s = static_cast<OlScrollbar *>(widget->record);
        switch (attribute) {
        case OL_WINDOW: return window_value(widget->window);
        // Reports where the scrollbar is drawn, which need not equal the x and y last requested.
        case OL_X: return int_value(s->drawn.x);
        case OL_Y: return int_value(s->drawn.y);
        case OL_SHOWN: return int_value(s->shown);
        case OL_CLIENT_DATA: return s->client_data;
        case OL_CLIENT_DATA2: return s->client_data2;
        default: return nullptr;
        }
    }
    default: return nullptr;
    }
}

// Behaves like XGetGeometry except that x and y are counted from the root window. It climbs the
// parents and adds each one's position: a window at (5, 7) in a top-level window at (100, 50)
// gives (105, 57). Returns 0 as soon as a request fails.
Status XGetGeometryRelativeToRoot(Display *display, Window window, Window *root, int *x, int *y, unsigned int *width,
                                  unsigned int *height, unsigned int *border, unsigned int *depth)
{
    Status st = XGetGeometry(display, window, root, x, y, width, height, border, depth);
    if (st == 0)
        return 0;
    for (Window w = window;;) {
        Window r, parent, *children = nullptr;
        unsigned n = 0;
        st = XQueryTree(display, w, &r, &parent, &children, &n);
        // The server's child list isn't needed, but Xlib allocates it and the caller must free it.
        if (children != nullptr)
            XFree(children);
        // A parent of 0 means that the window asked about is the root itself, whose position needs
        // no correction.
        if (st == 0 || parent == 0 || parent == *root)
            return st;
        int px, py;
        unsigned pw, ph, pb, pd;
        st = XGetGeometry(display, parent, &r, &px, &py, &pw, &ph, &pb, &pd);
        if (st == 0)
            return 0;
        *x += px;
        *y += py;
        w = parent;
    }
}

} // extern "C"
