// The entries of a mapped-file cache.
#ifndef VORN_MAPFILE_INTERNAL_H
#define VORN_MAPFILE_INTERNAL_H

#include <cstddef>

// One cache entry, keyed by path. The file's identity at mapping time is kept so that a file
// that changed since is mapped afresh on the next hit.
struct MappedFile {
    char *addr; // read-only shared mapping
    size_t len; // bytes
    int refs;
    unsigned long long dev;
    unsigned long long ino;
    long long size;
    long long mtime_ns;
    void *retired; // older mappings of a changed file, unmapped with the entry
};

#endif
