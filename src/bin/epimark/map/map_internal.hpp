// Seams of the map for tests and benchmarks: every segment read for drawing is reported with
// its entry name, layer name and point count; the map file can be closed so that the next use
// opens it again.
#ifndef VORN_EPIMARK_MAP_INTERNAL_HPP
#define VORN_EPIMARK_MAP_INTERNAL_HPP

namespace epimap {

using SegmentHook = void (*)(const char *entry, const char *layer, int npts);
// Installs the hook (null: none) and returns the previous one.
SegmentHook set_segment_hook(SegmentHook hook);
// Drops the selection and the dictionary and closes the file.
void map_close();

} // namespace epimap

#endif
