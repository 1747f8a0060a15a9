// What the toolkit's files share: what it publishes to the widget (gpltk.hpp), the modal event
// loop, the drawing layer's plain fills and the client registry's text.
#ifndef VORN_TOOLKIT_INTERNAL_H
#define VORN_TOOLKIT_INTERNAL_H

#include <X11/Xlib.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "gpltk.hpp"
#include "ol.h"

namespace gpltk {

// Hands every event of the context's display to ol_event until done(status) holds. Every event
// that is not a pointer event (exposures, keys, property changes of the embedding program's
// windows) goes back to the head of the queue afterwards in its order, so that the embedding
// program still sees it. Returns the status that ended the loop.
int modal_loop(Ol *context, const std::function<bool(int status)> &done);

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
