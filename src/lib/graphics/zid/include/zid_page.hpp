// Pages whose PostScript file the caller opened, for code that prints through the graphics
// library (the trace widget's print, which checks the file before the library writes it).
#ifndef VORN_ZID_PAGE_HPP
#define VORN_ZID_PAGE_HPP

namespace vorn {
class WholeFile;
}

namespace zid {

// The next initt_ for the PostScript file name writes to page, which its caller opened (and
// checked) for that name, instead of opening the name again; the library owns page from now on
// and puts it under its name (or drops it after a failed write) when the document ends.
void hand_page(vorn::WholeFile *page, const char *name);

} // namespace zid

#endif
