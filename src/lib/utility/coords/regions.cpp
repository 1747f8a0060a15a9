// Flinn-Engdahl geographic and seismic regions, from the region tables under the product's
// data directory. The tables are loaded on first use and kept for the life of the process.
#include "coords.h"
#include "elog.h"
#include "stock.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kQlindexFile = "regions/qlindex.fer";
constexpr const char *kLonindexFile = "regions/lonindex.fer";
constexpr const char *kGrnamesFile = "regions/grnames.fer";
constexpr const char *kSrnumsFile = "regions/srnums.fer";
constexpr const char *kSrnamesFile = "regions/srnames.fer";

constexpr int kRows = 91;              // whole-degree latitude bands 0 to 90
constexpr int kQlRecords = 4 * kRows;  // four quadrants
constexpr int kRecordBytes = 4;        // {int16, int16}
constexpr int kNameBytes = 32;         // one grnames.fer record
constexpr int kSeismicRegions = 50;
constexpr int kSrnameMax = 49;         // callers hold 50-byte buffers

constexpr const char *base_name(const char *path)
{
    const char *b = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/')
            b = p + 1;
    return b;
}

#define UNEXPECTED() \
    elog_die(1, "Unexpected failure: file %s, line %d\n", base_name(__FILE__), __LINE__)

// Process-wide tables; see the loaders.
int16_t *Qlindex = nullptr;   // kQlRecords x {index (from 1), nboundaries}
int16_t *Lonindex = nullptr;  // nlon x {lon, grn}
size_t Nlon = 0;
int16_t *Srnums = nullptr;
size_t Nsrnums = 0;
char *Srnames = nullptr;
const char *Srlines[kSeismicRegions];
int Grnames_fd = -1;
long long Ngrnames = 0;

// Opens a region file found by the data-file search; -1 (logged) when there is none.
int open_region(const char *name, size_t *size)
{
    errno = 0;
    char *path = datafile(nullptr, name);
    int fd = -1;
    if (path != nullptr) {
        // Non-blocking so that a stray FIFO cannot hang the open.
        fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } else if (errno == 0) {
        errno = ENOENT;
    }
    const int saved = errno;
    free(path);
    struct stat st;
    if (fd >= 0) {
        if (fstat(fd, &st) != 0)
            UNEXPECTED();
        if (!S_ISREG(st.st_mode)) {
            close(fd);
            fd = -1;
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        }
    } else {
        errno = saved;
    }
    if (fd < 0) {
        elog_log(1, "Can't open data file %s\n", name);
        return -1;
    }
    *size = (size_t)st.st_size;
    return fd;
}

// A file too short for its layout is as good as missing: logged, and nothing kept.
void short_file(int fd, const char *name)
{
    if (fd >= 0 && close(fd) != 0)
        UNEXPECTED();
    elog_log(0, "Can't open data file %s\n", name);
}

// Reads exactly n bytes from the start; false when the file ends first.
bool read_whole(int fd, void *buf, size_t n)
{
    char *p = static_cast<char *>(buf);
    size_t got = 0;
    while (got < n) {
        const ssize_t k = read(fd, p + got, n - got);
        if (k < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            UNEXPECTED();
        }
        if (k == 0)
            return false;
        got += (size_t)k;
    }
    return true;
}

int16_t get16(const unsigned char *b)
{
    return (int16_t)(uint16_t)(b[0] | (b[1] << 8));
}

// Loads a whole file of little-endian int16 values made of records of unit bytes: the
// first limit bytes at most, whole records only, at least min_bytes. The allocation is
// named table for the out-of-memory message. nullptr (logged) on failure.
int16_t *load_int16(const char *name, const char *table, size_t unit, size_t min_bytes,
                    size_t limit, size_t *nvalues)
{
    size_t size;
    const int fd = open_region(name, &size);
    if (fd < 0)
        return nullptr;
    if (size > limit)
        size = limit;
    size -= size % unit;
    if (size < min_bytes) {
        short_file(fd, name);
        return nullptr;
    }
    auto *v = static_cast<int16_t *>(vorn_malloc(size, table, __LINE__, __FILE__));
    if (!read_whole(fd, v, size)) {
        free(v);
        short_file(fd, name);
        return nullptr;
    }
    if (close(fd) != 0)
        UNEXPECTED();
    auto *bytes = reinterpret_cast<unsigned char *>(v);
    for (size_t i = 0; i < size / 2; ++i) {
        unsigned char b[2] = {bytes[2 * i], bytes[2 * i + 1]};
        v[i] = get16(b);
    }
    *nvalues = size / 2;
    return v;
}

// Counts stay in int range whatever the file size.
constexpr size_t kMaxBytes = (size_t)INT_MAX;

bool load_boundaries()
{
    size_t n;
    int16_t *qlindex = load_int16(kQlindexFile, "qlindex", kRecordBytes,
                                  kQlRecords * kRecordBytes, kQlRecords * kRecordBytes, &n);
    if (qlindex == nullptr)
        return false;
    int16_t *lonindex = load_int16(kLonindexFile, "lonindex", kRecordBytes, kRecordBytes,
                                   kMaxBytes, &n);
    if (lonindex == nullptr) {
        free(qlindex); // both or neither
        return false;
    }
    Qlindex = qlindex;
    Lonindex = lonindex;
    Nlon = n / 2;
    return true;
}

bool load_srnums()
{
    size_t n;
    int16_t *srnums = load_int16(kSrnumsFile, "srnums", 2, 2, kMaxBytes, &n);
    if (srnums == nullptr)
        return false;
    Srnums = srnums;
    Nsrnums = n;
    return true;
}

bool load_srnames()
{
    size_t size;
    const int fd = open_region(kSrnamesFile, &size);
    if (fd < 0)
        return false;
    if (size >= kMaxBytes) {
        short_file(fd, kSrnamesFile); // no real name list is that long
        return false;
    }
    char *names;
    allot(char *, names, size + 1);
    if (!read_whole(fd, names, size)) {
        free(names);
        short_file(fd, kSrnamesFile);
        return false;
    }
    if (close(fd) != 0)
        UNEXPECTED();
    names[size] = '\0';
    // Split the first 50 lines; an unterminated last line still counts. A file with
    // fewer lines is short: nothing may point outside the buffer.
    const char *lines[kSeismicRegions];
    char *p = names, *end = names + size;
    int n = 0;
    while (n < kSeismicRegions && p < end) {
        lines[n++] = p;
        char *nl = static_cast<char *>(memchr(p, '\n', (size_t)(end - p)));
        if (nl == nullptr)
            break;
        *nl = '\0';
        p = nl + 1;
    }
    if (n < kSeismicRegions) {
        free(names);
        short_file(-1, kSrnamesFile);
        return false;
    }
    Srnames = names;
    memcpy(Srlines, lines, sizeof lines);
    return true;
}

bool open_grnames()
{
    size_t size;
    const int fd = open_region(kGrnamesFile, &size);
    if (fd < 0)
        return false;
    if (size < (size_t)kNameBytes) {
        short_file(fd, kGrnamesFile);
        return false;
    }
    Grnames_fd = fd;
    Ngrnames = (long long)(size / kNameBytes);
    if (Ngrnames > INT_MAX)
        Ngrnames = INT_MAX;
    return true;
}

} // namespace

extern "C" {

int grnumber(double lat, double lon)
{
    if (Qlindex == nullptr && !load_boundaries())
        return -1;
    if (lon > 180.0)
        lon -= 360.0;
    else if (lon <= -180.0)
        lon += 360.0;
    // Range test in double: NaN, infinities and huge values never reach the conversion.
    const double flat = std::fabs(lat), flon = std::fabs(lon);
    if (!(flat < 91.0) || !(flon < 181.0))
        return -1;
    const int quadrant = (lat >= 0.0 ? 0 : 2) + (lon >= 0.0 ? 0 : 1);
    const int alat = (int)flat, alon = (int)flon;
    const int16_t *rec = Qlindex + 2 * (quadrant * kRows + alat);
    const long first = (long)rec[0] - 1, nb = rec[1];
    if (first < 0 || nb < 1 || (size_t)(first + nb) > Nlon)
        return -1;
    const int16_t *b = Lonindex + 2 * first;
    long k = 0;
    while (k < nb && b[2 * k] <= alon)
        ++k;
    if (k == 0) // the list starts east (west) of the position
        return -1;
    return b[2 * (k - 1) + 1];
}

int grname(int grn, char *name)
{
    name[0] = '\0';
    if (Grnames_fd < 0 && !open_grnames())
        return -1;
    if (grn < 1 || grn > Ngrnames) {
        elog_log(0, "geographic region number %d outside range 1 -- %d\n", grn, (int)Ngrnames);
        return -1;
    }
    char rec[kNameBytes];
    const off_t at = (off_t)(grn - 1) * kNameBytes;
    size_t got = 0;
    while (got < sizeof rec) {
        const ssize_t k = pread(Grnames_fd, rec + got, sizeof rec - got, at + (off_t)got);
        if (k < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (k <= 0)
            UNEXPECTED();
        got += (size_t)k;
    }
    copystrip(name, rec, kNameBytes);
    return 0;
}

int srnumber(int grn)
{
    if (Srnums == nullptr && !load_srnums())
        return -1;
    if (grn < 1 || (size_t)grn > Nsrnums) {
        elog_log(0, "geographic region number %d outside range 1 -- %d\n", grn, (int)Nsrnums);
        return 0;
    }
    return Srnums[grn - 1];
}

int srname(int srn, char *name)
{
    name[0] = '\0';
    if (Srnames == nullptr && !load_srnames())
        return -1;
    if (srn < 1 || srn > kSeismicRegions) {
        elog_log(0, "seismic region number %d outside range 1 -- %d\n", srn, kSeismicRegions);
        return -1;
    }
    const char *line = Srlines[srn - 1];
    const size_t n = strnlen(line, kSrnameMax);
    memcpy(name, line, n);
    name[n] = '\0';
    return 0;
}

} // extern "C"
