// Text state: font selection, character size and direction.
#include <cmath>

#include "elog.h"
#include "zid_internal.h"

using namespace zid;

namespace {

// Stores text settings in the process's one Plot. A font request sets the stroke font and a
// pointer to its block, while size and direction become pixels and trigonometric terms.
bool valid_font(int f) { return (f >= 0 && f <= 21) || (f >= 112 && f <= 117) || (f >= 130 && f <= 132); }

// The stroke font that draws a font number on the screen.
int stroke_font_of(int f)
{
    if ((f >= 1 && f <= 11) || (f >= 13 && f <= 21))
        return f;
    if (f >= 112 && f <= 114)
        return 12;
    if (f == 115 || f == 117 || f == 130 || f == 132)
        return 15;
    if (f == 116 || f == 131)
        return 16;
    return 1;
}

} // namespace

extern "C" {

int cfont_(int *reqfontp)
{
    Plot &p = plot();
    const int f = *reqfontp;
    if (valid_font(f)) {
        // Numbers up to 100 are passed on as 0: font 7 sends 0, font 115 sends 115.
        int lfont = f > 100 ? f : 0;
        hdstlf_(&lfont);
        p.font = f;
    } else {
        elog_log(0, "invalid font #%d\n", f);
    }
    // A rejected number such as 50 keeps the old p.font but selects stroke font 1.
    p.stroke_font = stroke_font_of(f);
    // font_block gives null before the load.
    fonts_load();
    p.font_base = font_block(p.stroke_font);
    return 0;
}

int chrsiz_(float *height, float *ratio, float *slant)
{
    Plot &p = plot();
    // Inches become pixels: 0.5 at 80 pixels per inch and scale 1 gives 40.
    p.partxt.hite = *height * p.spc.xc * p.npchr2_scale;
    p.partxt.rat = *ratio;
    p.partxt.tansln = std::tan(*slant * static_cast<float>(M_PI) / 180.0f);
    return 0;
}

int chrdir_(float *angle)
{
    Partxt &t = plot().partxt;
    const float a = *angle * static_cast<float>(M_PI) / 180.0f;
    t.sinang = std::sin(a);
    t.cosang = std::cos(a);
    return 0;
}

} // extern "C"
