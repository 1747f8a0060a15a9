// The link layer's waveform side: file names, the samples of one wfdisc row as floats and raw
// values, writing a row's samples to a new file, gain-ranged and IDA-compressed samples.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <cstdio>
#include <string>
#include <vector>

#include "datatypes.hpp"
#include "dbl.h"
#include "elog.h"
#include "events_internal.hpp"
#include "tr.h"
#include "wfstage.hpp"

using namespace vorn::events;

namespace {

// Turns wfdisc rows into sample arrays and back, builds the paths of their files and decodes two
// packed sample formats. Reading goes from getwf_ through get_wfdisc30_trace_data to read_row,
// which fetches floats; raw values are derived from these before calib is applied. putwf_ runs the
// other way: it divides by calib, packs every sample with put_word and only then creates the file,
// which gets its final name once it is complete. Arrays handed out by get_wfdisc30_trace_data are
// malloc blocks that the caller frees, while DBL_compose_filename returns a shared static buffer.
constexpr size_t kPathMax = 4096;
constexpr size_t kTableMax = 255; // characters of dbcomposefname_'s texts
constexpr size_t kDirMax = 1023;

// The composed path, or false when there is none to make.
bool compose(const DblHandle *dbl, const char *dir, const char *dfile, std::string &out)
{
    const std::string file = dfile != nullptr ? dfile : "";
    // Three cases: no directory gives the bare file name; an absolute one is used as it is; a
    // relative one is taken from the table's own directory. With the table in /db, "wf" and "a.w"
    // give /db/wf/a.w, and without a usable table just wf/a.w.
    if (dir == nullptr || dir[0] == '\0') {
        out = file;
    } else if (dir[0] == '/') {
        out = std::string(dir) + "/" + file;
    } else {
        char *tdir = nullptr;
        // The tests run from left to right, so a null or failed handle is never queried. A failed
        // query also resets tdir, which then falls back to the plain relative path.
        if (dbl == nullptr || db_failed(*dbl) || dbl->table < 0 || dbquery(*dbl, dbTABLE_DIRNAME, &tdir) < 0)
            tdir = nullptr;
        out = tdir != nullptr && tdir[0] != '\0' ? std::string(tdir) + "/" + dir + "/" + file
                                                 : std::string(dir) + "/" + file;
    }
    return true;
}

bool readable(const std::string &path) { return access(path.c_str(), R_OK) == 0; }

// Rounds half away from zero into [lo, hi] (NaN gives nan_value).
long long round_clamped(double v, long long lo, long long hi, long long nan_value)
{
    if (std::isnan(v))
        return nan_value;
    const double r = std::round(v);
    if (r <= static_cast<double>(lo))
        return lo;
    if (r >= static_cast<double>(hi))
        return hi;
    return static_cast<long long>(r);
}

// The word putwf_ writes for a sample of t4, s4 or s2 (the low 16 bits for s2): the value times
// factor, rounded half away from zero for the integers; a gap marker as the datatype's gap value.
// False for a value the datatype cannot hold, which is never clipped.
bool put_word(float sample, double factor, const vorn::trace::Datatype &type, uint32_t &u)
{
    // The marker is recognised on the raw float, before scaling, because multiplying it by factor
    // would turn it into an ordinary value.
    const bool marker = vorn::trace::gap_marker(sample);
    const double v = marker ? static_cast<double>(type.gap) : sample * factor;
    if (type.value == vorn::trace::Value::float32) {
        // The product is a double, so a value too large for a float is still seen here: 1e38 with
        // a factor of 10 is refused. Infinities and NaN are not finite and pass through.
        if (!marker && std::isfinite(v) && std::fabs(v) > FLT_MAX)
            return false;
        const float f = static_cast<float>(v);
        std::memcpy(&u, &f, 4);
        return true;
    }
    const bool wide = type.value == vorn::trace::Value::int32;
    const double lo = wide ? INT32_MIN : INT16_MIN, hi = wide ? INT32_MAX : INT16_MAX;
    double r = 0;
    if (marker)
        r = std::clamp(v, lo, hi);
    else if (!vorn::trace::rounded_within(v, lo, hi, r))
        return false;
    // Going through the signed type keeps the two's complement bits: -2 becomes 0xfffe for s2 and
    // 0xfffffffe for s4.
    u = wide ? static_cast<uint32_t>(static_cast<int32_t>(r)) : static_cast<uint16_t>(static_cast<int16_t>(r));
    return true;
}

// Raw values of floats read from a row of the given datatype. Null after a message.
void *raw_samples(const char *datatype, const float *x, int n)
{
    const std::string t = datatype;
    // At least one element is allocated, so an empty row does not depend on what malloc(0)
    // returns, and null can only mean failure.
    const size_t count = n > 0 ? static_cast<size_t>(n) : 1;
    if (t == "t4") {
        auto *out = static_cast<float *>(std::malloc(count * sizeof(float)));
        if (out != nullptr)
            std::memcpy(out, x, static_cast<size_t>(n) * sizeof(float));
        else
            elog_complain(0, "get_wfdisc30_trace_data: malloc() error.\n");
        return out;
    }
    if (t == "s2" || t == "c2") {
        auto *out = static_cast<int16_t *>(std::malloc(count * sizeof(int16_t)));
        if (out == nullptr) {
            elog_complain(0, "get_wfdisc30_trace_data: malloc() error.\n");
            return nullptr;
        }
        for (int i = 0; i < n; ++i) {
            // Both ends of the range are gap values; beyond them a value is clamped onto them.
            const long long v = round_clamped(x[i], -32768, 32767, 32767);
            // -32768 is folded onto 32767, so the output holds a single gap value: 40000, -40000
            // and NaN all come out as 32767.
            out[i] = static_cast<int16_t>(v == -32768 ? 32767 : v);
        }
        return out;
    }
    // From this limit upwards a float counts as a gap and becomes INT32_MAX; sd has a lower limit
    // than s4 and c4. The -1 marks a datatype this function does not know.
    const double limit = t == "sd" ? 2.6e8 : (t == "s4" || t == "c4") ? 2.1474e9 : -1;
    if (limit < 0) {
        elog_complain(0, "get_wfdisc30_trace_data: unknown wfdisc datatype '%s'.\n", datatype);
        return nullptr;
    }
    auto *out = static_cast<int32_t *>(std::malloc(count * sizeof(int32_t)));
    if (out == nullptr) {
        elog_complain(0, "get_wfdisc30_trace_data: malloc() error.\n");
        return nullptr;
    }
    // NaN fails the comparison with limit and reaches round_clamped, whose nan_value gives the
    // same INT32_MAX.
    for (int i = 0; i < n; ++i)
        out[i] = x[i] >= limit ? INT32_MAX : static_cast<int32_t>(round_clamped(x[i], INT32_MIN, INT32_MAX, INT32_MAX));
    return out;
}

// Samples of a wfdisc row clipped to [t0, t1] (t1 <= t0: the whole row) as floats: the codes
// of trgetwf2 (0; -4 no waveform file and -9 no sample in the window are not failures).
int read_row(Dbptr row, double t0, double t1, float **out, double *start, double *end, int *n)
{
    *out = nullptr;
    float *x = nullptr;
    const int rc = trgetwf2(row, nullptr, &x, 0, t0, t1, start, end, n, nullptr, nullptr);
    if (rc != 0) {
        *n = 0;
        return rc;
    }
    *out = x;
    return 0;
}

} // namespace

extern "C" {

// The result stays valid only until the next call, which overwrites the buffer; DBL_check_file and
// dbcomposefname_ go through it as well. A path of up to 4095 characters fits; a longer one gives
// null and leaves the buffer empty.
char *DBL_compose_filename(DblHandle *dbl, const char *dir, const char *dfile)
{
    static char buffer[kPathMax];
    std::string path;
    compose(dbl, dir, dfile, path);
    if (path.size() >= sizeof buffer) {
        elog_complain(0, "DBL_compose_filename: path of %zu characters does not fit in %zu.\n", path.size(),
                      sizeof buffer - 1);
        buffer[0] = '\0';
        return nullptr;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return buffer;
}

// Returns 1 for a readable plain file, 2 when only a .Z or .gz copy is readable, and 0 otherwise.
// The plain file wins when both are there.
int DBL_check_file(DblHandle *dbl, const char *dir, const char *dfile)
{
    const char *p = DBL_compose_filename(dbl, dir, dfile);
    if (p == nullptr)
        return 0;
    const std::string path = p;
    if (readable(path))
        return 1;
    if (readable(path + ".Z") || readable(path + ".gz"))
        return 2;
    return 0;
}

// Returns the length of the path, or -1 when an input is too long or the path does not fit. It is
// not cut to fit, since a shortened path would name another file.
int dbcomposefname_(const int *handle, const char *table, const char *dir, const char *dfile, char *path, int table_len,
                    int dir_len, int dfile_len, int path_len)
{
    const std::string t = fortran_text(table, table_len);
    const std::string d = fortran_text(dir, dir_len);
    const std::string f = fortran_text(dfile, dfile_len);
    // Emptied before any check, so no failing return leaves an old path in the caller's text.
    put_fortran(path, path_len, "");
    if (t.size() > kTableMax || d.size() > kDirMax || f.size() > kDirMax) {
        elog_complain(0, "dbcomposefname: table, dir or dfile text too long.\n");
        return -1;
    }
    DblHandle *dbl = dbl_from_handle(*handle);
    DblHandle rel = dbl != nullptr ? dblookup(*dbl, nullptr, t.c_str(), nullptr, nullptr) : dbinvalid();
    // With an unknown handle a null goes on instead of rel, and a relative dir is then used
    // without a table directory.
    const char *p = DBL_compose_filename(dbl != nullptr ? &rel : nullptr, d.empty() ? nullptr : d.c_str(), f.c_str());
    if (p == nullptr)
        return -1;
    const size_t n = std::strlen(p);
    if (path_len < 0 || n > static_cast<size_t>(path_len)) {
        elog_complain(0, "dbcomposefname: path of %zu characters does not fit in %d.\n", n, path_len);
        return -1;
    }
    put_fortran(path, path_len, p);
    return static_cast<int>(n);
}

// Returns 1 on success and 0 on failure. No file, or no sample in the window, is a success with
// nsamp 0 and null arrays. data and raw may each be null when not wanted. row counts from 0, and
// tend at or before tstart asks for the whole row.
int get_wfdisc30_trace_data(DblHandle *dbl, int row, double tstart, double tend, int, int *reserved, double *start,
                            double *dt, int *nsamp, float **data, void **raw)
{
    // The outputs are cleared first, so an early return leaves no stale pointer for the caller to
    // free.
    if (reserved != nullptr)
        *reserved = 0;
    *start = 0;
    *dt = 0;
    *nsamp = 0;
    if (data != nullptr)
        *data = nullptr;
    if (raw != nullptr)
        *raw = nullptr;
    Dbptr r = dbl != nullptr ? dblookup(*dbl, nullptr, "wfdisc", nullptr, nullptr) : dbinvalid();
    r.record = row;
    r.field = dbALL;
    char datatype[8] = "";
    double samprate = 0, calib = 0;
    if (db_failed(r) || r.table < 0 ||
        dbgetv(r, nullptr, "datatype", datatype, "samprate", &samprate, "calib", &calib,
               static_cast<char *>(nullptr)) != 0) {
        elog_complain(0, "get_wfdisc30_trace_data: trgetwf() error.\n");
        return 0;
    }
    float *x = nullptr;
    double t0 = 0, t1 = 0;
    int n = 0;
    const int rc = read_row(r, tstart, tend, &x, &t0, &t1, &n);
    if (rc == -4 || rc == -9) {
        // No file or no sample in the window: nothing to read, which is not an error.
        elog_clear_register(0);
        return 1;
    }
    if (rc != 0) {
        elog_complain(0, "get_wfdisc30_trace_data: trgetwf() error.\n");
        return 0;
    }
    // Both times at zero also count as nothing read, and the caller gets the same empty success.
    if (t0 == 0.0 && t1 == 0.0) {
        std::free(x);
        return 1;
    }
    *start = t0;
    *dt = samprate > 0 ? 1.0 / samprate : 0.0;
    // Must come before the calib loop, which changes x in place: raw holds unscaled values, data
    // the calibrated ones.
    if (raw != nullptr) {
        *raw = raw_samples(datatype, x, n);
        if (*raw == nullptr) {
            // The raw array failed, so the floats go too and start and dt return to 0; nsamp is
            // still 0 at this point.
            std::free(x);
            *start = 0;
            *dt = 0;
            return 0;
        }
    }
    *nsamp = n;
    if (data == nullptr) {
        std::free(x);
        return 1;
    }
    // Gap markers stay markers; a calib of 0 leaves the samples as counts.
    const Trdatagap *gap = trdatagap("t4");
    // With calib 0.5 a stored 10 becomes 5. A factor of exactly 1 skips the loop.
    const float factor = calib != 0.0 ? to_float(calib) : 1.0f;
    if (factor != 1.0f)
        for (int i = 0; i < n; ++i)
            if (gap == nullptr || !trisgap(gap, x[i]))
                x[i] *= factor;
    *data = x;
    return 1;
}

// Reads nothing: it clears the outputs the same way as get_wfdisc30_trace_data and returns that
// function's failure code.
int get_wfdisc28_trace_data(DblHandle *, int, double, double, int, int *reserved, double *start, double *dt, int *nsamp,
                            float **data, void **raw)
{
    if (reserved != nullptr)
        *reserved = 0;
    *start = 0;
    *dt = 0;
    *nsamp = 0;
    if (data != nullptr)
        *data = nullptr;
    if (raw != nullptr)
        *raw = nullptr;
    return 0;
}

// row counts from 1. nsamp is 0 on every failing return and is set only after the samples are
// copied. samples must have room for capacity values.
void getwf_(const int *handle, const int *row, const double *tstart, const double *tend, const int *unused,
            int *reserved, double *start, double *dt, int *nsamp, const int *capacity, float *samples)
{
    *nsamp = 0;
    DblHandle *dbl = dbl_from_handle(*handle);
    const int n = DBL_get_ntuples(dbl, "wfdisc");
    if (n <= 0) {
        std::fprintf(stderr, "getwf: wfdisc table doesn't exist.\n");
        return;
    }
    if (*row < 1 || *row > n) {
        std::fprintf(stderr, "getwf: tuple index outside of range.\n");
        return;
    }
    float *x = nullptr;
    int count = 0;
    if (get_wfdisc30_trace_data(dbl, *row - 1, *tstart, *tend, unused != nullptr ? *unused : 0, reserved, start, dt,
                                &count, &x, nullptr) == 0) {
        std::fprintf(stderr, "getwf: error return from get_wfdisc30_trace_data.\n");
        return;
    }
    const int cap = *capacity > 0 ? *capacity : 0;
    // Too many samples are cut to the caller's capacity with a message; with room for 100 and 250
    // read, the first 100 are kept.
    if (count > cap) {
        std::fprintf(stderr, "getwf: Truncating data array.\n");
        count = cap;
    }
    // x is null when nothing was read, so the copy is skipped; free accepts null.
    if (count > 0)
        std::memcpy(samples, x, static_cast<size_t>(count) * sizeof(float));
    std::free(x);
    *nsamp = count;
}

// Writes nsamp samples, as the wfdisc row gives them, to a file that must not exist yet. samples
// has to hold that many values. Returns 0 on success and -1 after a message.
int putwf_(const int *handle, const int *row, const float *samples)
{
    DblHandle *dbl = dbl_from_handle(*handle);
    const int nrows = DBL_get_ntuples(dbl, "wfdisc");
    if (nrows <= 0) {
        std::fprintf(stderr, "putwf: wfdisc table doesn't exist.\n");
        return -1;
    }
    if (*row < 1 || *row > nrows) {
        std::fprintf(stderr, "putwf: tuple index outside of range.\n");
        return -1;
    }
    Dbptr r = dblookup(*dbl, nullptr, "wfdisc", nullptr, nullptr);
    r.record = *row - 1;
    r.field = dbALL;
    int nsamp = 0, foff = 0;
    double calib = 0;
    char datatype[8] = "";
    if (dbgetv(r, nullptr, "nsamp", &nsamp, "datatype", datatype, "calib", &calib, "foff", &foff,
               static_cast<char *>(nullptr)) != 0) {
        std::fprintf(stderr, "putwf: wfdisc table doesn't exist.\n");
        return -1;
    }
    // Undoes the scaling that get_wfdisc30_trace_data applies, with the same rule that a calib of
    // 0 means 1. With calib 0.5 a sample of 5 is stored as 10.
    const double factor = calib != 0.0 ? 1.0 / calib : 1.0;
    if (nsamp <= 0) {
        std::fprintf(stderr, "putwf: Illegal no. of samples.\n");
        return -1;
    }
    if (foff < 0) {
        std::fprintf(stderr, "putwf: Illegal foff %d.\n", foff);
        return -1;
    }
    char path[kPathMax];
    int found = dbfilename(r, path, sizeof path);
    if (found < 0) {
        elog_complain(0, "putwf: Can't write file %s\n", path);
        return -1;
    }
    // The file is made whole under a temporary name and then given its own, never over a file
    // nor through a link: the row's file is never found torn. What an interrupted write of
    // this file left goes first.
    vorn::trace::StagedFile file;
    using vorn::trace::Stage;
    if (file.prepare(path) != Stage::ok) {
        std::fprintf(stderr, "putwf: Error opening file %s.\n", path);
        return -1;
    }
    // Asked again after prepare, so leftovers it removed no longer count; a file that is still
    // there ends the call.
    found = dbfilename(r, path, sizeof path);
    if (found > 0) {
        elog_complain(0, "putwf: Won't overwrite existing file %s.\n", path);
        return -1;
    }
    const std::string t = datatype;
    // Only the uncompressed types s2, s4 and t4 can be written, though raw_samples also knows c2,
    // c4 and sd.
    const int width = t == "s2" ? 2 : (t == "s4" || t == "t4") ? 4 : 0;
    if (width == 0) {
        std::fprintf(stderr, "putwf: Unknown datatype %s.\n", datatype);
        return -1;
    }
    std::vector<unsigned char> bytes;
    try {
        bytes.resize(static_cast<size_t>(nsamp) * static_cast<size_t>(width));
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "putwf: Malloc error.\n");
        return -1;
    }
    const vorn::trace::Datatype *type = vorn::trace::datatype_named(datatype);
    // All samples are packed in memory before the file is created, so a value that does not fit
    // ends the call with nothing written.
    for (int i = 0; i < nsamp; ++i) {
        uint32_t u = 0;
        if (!put_word(samples[i], factor, *type, u)) {
            std::fprintf(stderr, "putwf: Sample #%d is %.9g, which datatype %s can't hold.\n", i,
                         static_cast<double>(samples[i]) * factor, datatype);
            return -1;
        }
        unsigned char *p = bytes.data() + static_cast<size_t>(i) * static_cast<size_t>(width);
        // Stores the highest byte first on any machine: 0x1234 with width 2 becomes 12 34.
        for (int k = 0; k < width; ++k)
            p[k] = static_cast<unsigned char>(u >> (8 * (width - 1 - k)));
    }
    const Stage made = file.create(path, 0644);
    if (made != Stage::ok) {
        std::fprintf(stderr, "putwf: Error opening file %s.\n", path);
        return -1;
    }
    const int fd = file.fd();
    size_t done = 0;
    // pwrite may take only part of the data, so the loop carries on from done. The position is
    // counted from foff, which puts the first sample at the offset the row names.
    while (done < bytes.size()) {
        const ssize_t w =
            pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(foff) + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0) {
            std::fprintf(stderr, "putwf: Error writing file %s.\n", path);
            return -1;
        }
        if (w == 0) {
            std::fprintf(stderr, "putwf: output writing file %s truncated.\n", path);
            return -1;
        }
        done += static_cast<size_t>(w);
    }
    switch (file.publish()) {
    case Stage::ok: break;
    // A file of that name can still appear between the check above and this step, and it is left
    // alone.
    case Stage::exists: elog_complain(0, "putwf: Won't overwrite existing file %s.\n", path); return -1;
    default: std::fprintf(stderr, "putwf: Error writing file %s.\n", path); return -1;
    }
    file.keep();
    return 0;
}

// The low 14 bits are a number offset by 8191 and the top two select its factor. 0x6000 has factor
// 4 and 8192 - 8191 = 1, so it gives 4; 0x5fff gives 0. Bits above the low 16 are ignored.
int tg_g2_to_int(int sample)
{
    static const int factor[4] = {1, 4, 16, 128};
    const int s = sample & 0xffff;
    return ((s & 0x3fff) - 8191) * factor[(s >> 14) & 3];
}

// Decodes second differences and adds them up twice. The first byte of a value holds a continue
// bit (0x80), a sign bit (0x40) and 6 bits of magnitude; later bytes add 7 bits each. Bytes 05 42
// 00 are 5, -2, 0: the first differences are 5, 3, 3 and the samples 5, 8, 11. Returns the number
// of samples stored, which is below count when nbytes runs out between values, or -1 on bad
// arguments or a broken value.
int read_idacompress(FILE *fp, int nbytes, int skip, int count, int width, void *out)
{
    if (fp == nullptr || out == nullptr || (width != 2 && width != 4))
        return -1;
    // Sums wrap rather than overflow: corrupt input gives wrong values, never undefined ones.
    uint64_t sample = 0, first_difference = 0;
    int consumed = 0, stored = 0;
    long long index = 0;
    while (stored < count && consumed < nbytes) {
        int c = std::fgetc(fp);
        if (c == EOF)
            return -1;
        ++consumed;
        uint64_t magnitude = static_cast<unsigned>(c) & 0x3fu;
        const bool negative = (c & 0x40) != 0;
        bool more = (c & 0x80) != 0;
        for (int extra = 0; more; ++extra) {
            // 6 + 4 x 7 bits hold every 32-bit second difference; more is corrupt input.
            if (extra == 4) {
                elog_complain(0, "read_idacompress: corrupt compressed value.\n");
                return -1;
            }
            // The data ends in the middle of a value, which is an error, unlike running out
            // between two values.
            if (consumed >= nbytes || (c = std::fgetc(fp)) == EOF)
                return -1;
            ++consumed;
            // The high bits come first: 81 02 gives (1 << 7) | 2 = 130.
            magnitude = (magnitude << 7) | (static_cast<unsigned>(c) & 0x7fu);
            more = (c & 0x80) != 0;
        }
        const uint64_t value = negative ? 0 - magnitude : magnitude;
        first_difference += value;
        sample += first_difference;
        // Skipped samples are decoded all the same, because each sample builds on the sums of
        // those before it.
        if (index++ < skip)
            continue;
        if (width == 2)
            static_cast<int16_t *>(out)[stored++] = static_cast<int16_t>(sample);
        else
            static_cast<int32_t *>(out)[stored++] = static_cast<int32_t>(sample);
    }
    return stored;
}

} // extern "C"
