// How wide a text comes out, for callers that place texts beside each other (axis numbers and
// the titles beyond them, labels in a pane of fixed width).
#ifndef VORN_ZID_TEXT_HPP
#define VORN_ZID_TEXT_HPP

#include <string>

namespace zid {

// The length in inches of a text as text_ would draw it now (the selected font, character height
// and width ratio; trailing blanks ignored): its strokes at the stroke font's widths; on the
// screen, those with the room small punctuation gets there; on the page, from the widths of the
// PostScript font when one is selected (Helvetica and its bold forms exactly, the other fonts
// bounded by one em a character) and the strokes otherwise. The strokes measure 0 before the
// fonts are loaded.
struct TextWidth {
    double screen = 0, page = 0, strokes = 0;
};
TextWidth text_width(const std::string &text);

} // namespace zid

#endif
