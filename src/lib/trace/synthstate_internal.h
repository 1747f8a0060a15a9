// The process-wide state of the synthetic signals (the pattern's image and generator, the
// offset of the next ran series, the count of pkt series), put back as a new process has it:
// for tests that run one after another in one process.
#ifndef VORN_SYNTHSTATE_INTERNAL_H
#define VORN_SYNTHSTATE_INTERNAL_H

namespace vorn::trace {

// randpattern.cpp: the image not made yet, the generator not seeded, the image's smallest size
// back to WAVSYNTH_RANDOM_WORDS.
void reset_pattern();
// wavsynth.cpp: the pattern as above, and the ran offset and pkt count back to 0.
void reset_synthetic_signals();

} // namespace vorn::trace

#endif
