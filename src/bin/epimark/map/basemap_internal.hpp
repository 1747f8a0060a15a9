// A seam of the base map for tests and benchmarks: every segment read for drawing is reported
// with its entry name, layer name and point count.
#ifndef VORN_EPIMARK_BASEMAP_INTERNAL_HPP
#define VORN_EPIMARK_BASEMAP_INTERNAL_HPP

namespace epimap {

using SegmentHook = void (*)(const char *entry, const char *layer, int npts);
// Installs the hook (null: none) and returns the previous one.
SegmentHook set_segment_hook(SegmentHook hook);

} // namespace epimap

#endif
