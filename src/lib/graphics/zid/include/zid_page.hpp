// Pages whose PostScript file the caller opened, for code that prints through the graphics
// library (the trace widget's print, which checks the file before the library writes it).
#ifndef VORN_ZID_PAGE_HPP
#define VORN_ZID_PAGE_HPP

namespace zid {

// The next initt_ for the PostScript file name writes to fd, which its caller opened (and
// checked) for that name, instead of opening the name again; the library owns fd from now on.
void hand_page(int fd, const char *name);

} // namespace zid

#endif
