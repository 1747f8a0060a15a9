// Plain-value forms of the graphics library's by-reference calls that fenwave's page uses.
#ifndef VORN_FENWAVE_PLOTCALLS_INTERNAL_HPP
#define VORN_FENWAVE_PLOTCALLS_INTERNAL_HPP

#include <string>

namespace fwplot {

void dim(float w, float h, float l, float b);
void scl(float x0, float x1, float y0, float y1);
void colour(float h, float l, float s);
void font(int f);
void size(float h); // character height, ratio 1, no slant
void text(float x, float y, float angle, int ref, const std::string &s, int clip);
void line(float x1, float y1, float x2, float y2, float thick); // clipped to the frame
void frame();                                                   // a box around the world limits in force

// The frame and world limits of the moment, put back when the object goes.
struct Saved {
    float w = 0, h = 0, l = 0, b = 0, x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    Saved();
    ~Saved();
    Saved(const Saved &) = delete;
    Saved &operator=(const Saved &) = delete;
};

} // namespace fwplot

#endif
