// A seam of the page drawing for tests: every map symbol (events, stations, the network of a
// reference origin, the legend) is reported with its name, position, size and fill colour,
// and every line joining the hypocentres of an event with its end point ("line").
#ifndef VORN_EPIMARK_PLOT_INTERNAL_HPP
#define VORN_EPIMARK_PLOT_INTERNAL_HPP

#include "epimark.hpp"

namespace epimark {

using DrawHook = void (*)(const char *what, float x, float y, float size, const Hls &fill);
// Installs the hook (null: none) and returns the previous one.
DrawHook set_draw_hook(DrawHook hook);

} // namespace epimark

#endif
