// What the scene builder and the renderer share.
#ifndef VORN_SOLID_INTERNAL_H
#define VORN_SOLID_INTERNAL_H

#include <cstddef>

namespace solid {

// Zeroed room for count records; on failure the message on stderr and exit(1).
void *xalloc(size_t count, size_t size, const char *message);

} // namespace solid

#endif
