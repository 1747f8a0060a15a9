// Read-only mappings of waveform files, cached by path with reference counts and ageing.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "elog.h"
#include "mapfile_internal.h"
#include "tr.h"

namespace {

// Hands out read-only mappings of waveform files and shares one mapping among callers that ask for
// the same path. Each successful mapfile call takes a reference on a path-keyed entry, unmapfile
// gives one back and drops the entry at zero, and unmapparr ages a whole cache at once. A null
// cache argument selects the static cache declared here, so a caller must pass the same cache to
// all three. When a file changes, its entry gets a new mapping and keeps the old ones until the
// entry itself goes.
Arr *Maparr = nullptr;

// An empty file cannot be mapped; it is given this address and length 0.
char empty_file[1];

struct Region {
    char *addr;
    size_t len;
};

// Taken by stat on the path, so for a compressed file it describes the compressed file, not the
// copy that is mapped.
struct Identity {
    unsigned long long dev = 0, ino = 0;
    long long size = 0, mtime_ns = 0;
};

Identity identity_of(const struct stat &st)
{
    Identity id;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    // Nanoseconds reveal a rewrite of equal size within the same second: 5 s and 20 ns become
    // 5000000020.
    id.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return id;
}

bool same_file(const MappedFile *mf, const Identity &id)
{
    return mf->dev == id.dev && mf->ino == id.ino && mf->size == id.size && mf->mtime_ns == id.mtime_ns;
}

int unmap_region(char *addr, size_t len)
{
    // The empty-file address did not come from mmap, and munmap rejects a zero length.
    if (addr == empty_file || len == 0)
        return 0;
    return munmap(addr, len);
}

bool compressed_name(const std::string &p)
{
    // The size tests come first because p.size() - 3 would wrap round for a shorter name and
    // compare would throw.
    return (p.size() >= 2 && p.compare(p.size() - 2, 2, ".Z") == 0) ||
           (p.size() >= 3 && p.compare(p.size() - 3, 3, ".gz") == 0);
}

// Maps path afresh: 0, or -1 after the message. Only a plain file is read: a pipe or a device
// at the name would never end, or never answer.
int map_new(const char *path, Region *r)
{
    // O_NONBLOCK keeps the open of a pipe without a writer from waiting, so the plain-file test
    // below is reached.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        elog_log(1, "Couldn't open %s\n", path);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        elog_complain(1, "fstat failed for '%s'\n", path);
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        elog_log(0, "%s is not a plain file.\n", path);
        return -1;
    }
    if (compressed_name(path)) {
        // Mapped through its decompressed copy.
        close(fd);
        FILE *fp = gz_open(path, "r");
        if (fp == nullptr) {
            elog_log(1, "Couldn't open %s\n", path);
            return -1;
        }
        // fclose closes the stream's own descriptor, so a duplicate is kept; fstat runs again
        // because the mapping needs the decompressed size.
        fd = dup(fileno(fp));
        std::fclose(fp);
        if (fd < 0 || fstat(fd, &st) != 0) {
            elog_complain(1, "fstat failed for '%s'\n", path);
            if (fd >= 0)
                close(fd);
            return -1;
        }
    }
    if (st.st_size == 0) {
        close(fd);
        r->addr = empty_file;
        r->len = 0;
        return 0;
    }
    void *a = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    // A mapping outlives the descriptor it was made from.
    close(fd);
    if (a == MAP_FAILED) {
        elog_log(1, "Can't map waveform file %s\n", path);
        return -1;
    }
    r->addr = static_cast<char *>(a);
    r->len = static_cast<size_t>(st.st_size);
    return 0;
}

std::vector<Region> *retired_of(MappedFile *mf) { return static_cast<std::vector<Region> *>(mf->retired); }

// Unmaps every mapping of the entry and frees it: 0, or -1 after the message.
int release(const char *path, MappedFile *mf)
{
    // A failed unmap does not stop the others, and the entry is freed either way, so the caller
    // must already have taken it out of the cache.
    int rc = unmap_region(mf->addr, mf->len);
    if (auto *old = retired_of(mf)) {
        for (const Region &r : *old)
            if (unmap_region(r.addr, r.len) != 0)
                rc = -1;
        delete old;
    }
    std::free(mf);
    if (rc != 0) {
        elog_log(1, "Failed to unmap file %s\n", path);
        return -1;
    }
    return 0;
}

Arr **cache_of(Arr **cache) { return cache != nullptr ? cache : &Maparr; }

} // namespace

extern "C" {

// Returns the length in bytes, where 0 is a valid empty file, or -1 on failure.
long mapfile(const char *path, Arr **cache, char **addr)
{
    if (path == nullptr || addr == nullptr) {
        errno = EINVAL;
        return -1;
    }
    Arr **cp = cache_of(cache);
    if (*cp == nullptr)
        *cp = newarr(nullptr);
    struct stat st;
    // The identity is read before the file is opened, so a change in between shows up as a
    // mismatch on the next call. If stat fails, an existing entry is served as it is.
    bool have_id = stat(path, &st) == 0;
    Identity id = have_id ? identity_of(st) : Identity{};

    auto *mf = static_cast<MappedFile *>(getarr(*cp, path));
    if (mf != nullptr) {
        // A file that was replaced or has grown is mapped again; the old mapping stays valid
        // for whoever still holds it until the entry goes.
        if (have_id && !same_file(mf, id)) {
            Region r;
            // A failed remap leaves the entry, its old mapping and its count as they were.
            if (map_new(path, &r) != 0)
                return -1;
            auto *old = retired_of(mf);
            if (old == nullptr)
                mf->retired = old = new std::vector<Region>;
            old->push_back({mf->addr, mf->len});
            mf->addr = r.addr;
            mf->len = r.len;
            mf->dev = id.dev;
            mf->ino = id.ino;
            mf->size = id.size;
            mf->mtime_ns = id.mtime_ns;
        }
        // One count covers holders of the current and the retired mappings alike.
        mf->refs++;
        *addr = mf->addr;
        return static_cast<long>(mf->len);
    }

    Region r;
    if (map_new(path, &r) != 0)
        return -1;
    callot(MappedFile *, mf, 1);
    mf->addr = r.addr;
    mf->len = r.len;
    mf->refs = 1;
    mf->dev = id.dev;
    mf->ino = id.ino;
    mf->size = id.size;
    mf->mtime_ns = id.mtime_ns;
    setarr(*cp, path, mf);
    *addr = mf->addr;
    return static_cast<long>(mf->len);
}

// Returns 0 while references remain: after two mapfile calls the first unmapfile leaves 1, and the
// second reaches 0 and unmaps.
int unmapfile(const char *path, Arr **cache)
{
    Arr **cp = cache_of(cache);
    if (path == nullptr || *cp == nullptr)
        return -1;
    auto *mf = static_cast<MappedFile *>(getarr(*cp, path));
    if (mf == nullptr)
        return -1;
    if (--mf->refs > 0)
        return 0;
    delarr(*cp, path);
    return release(path, mf);
}

void unmapparr(Arr **cache)
{
    Arr **cp = cache_of(cache);
    if (*cp == nullptr)
        return;
    // Names are collected first: removing entries would disturb the walk over the cache.
    std::vector<std::string> expired;
    Tbl *keys = keysarr(*cp);
    for (int i = 0; i < maxtbl(keys); ++i) {
        const char *key = static_cast<const char *>(gettbl(keys, i));
        auto *mf = static_cast<MappedFile *>(getarr(*cp, key));
        // The cap makes busy entries age too: a count of 5 becomes 2, then 1 and stays, and the
        // next pass removes it unless mapfile was called again. Addresses from mapfile end with
        // the entry, whoever still holds them.
        if (mf->refs > 2)
            mf->refs = 2;
        if (--mf->refs <= 0)
            expired.emplace_back(key);
    }
    freetbl(keys, nullptr);
    for (const std::string &name : expired) {
        auto *mf = static_cast<MappedFile *>(delarr(*cp, name.c_str()));
        if (mf != nullptr)
            release(name.c_str(), mf);
    }
}

} // extern "C"

namespace vorn {

// The last member tells an empty file (true, size 0) from a failure (false). The reference taken
// is still dropped through unmapfile.
Mapping map_file(const char *path, Arr **cache)
{
    char *addr = nullptr;
    long n = mapfile(path, cache, &addr);
    if (n < 0)
        return {nullptr, 0, false};
    return {addr, static_cast<size_t>(n), true};
}

} // namespace vorn
