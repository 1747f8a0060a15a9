// Pixel coordinates from reals as the graphics library makes them, for code that draws beside
// it (the trace widget) and must land on the same pixels.
#ifndef VORN_ZID_COORD_HPP
#define VORN_ZID_COORD_HPP

namespace zid {

// Truncation of a real to int as the C cast does, held inside the int range (and 0 for NaN),
// so that coordinates far outside the screen cannot overflow.
inline int trunc_int(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(v);
}

} // namespace zid

#endif
