// Tau-p tables: the header reader, the mapped table file and phase selection.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "elog.h"
#include "tt.h"
#include "tt_internal.hpp"

extern "C" {
Tt_tabc tabc_;
Tt_pcdc pcdc_;
// Segments start enabled, so calling brnset_ is optional. The list must grow with TT_MAX_SEGMENT,
// because entries left out of an initializer become 0, which means disabled.
Tt_prtflc prtflc_ = {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                     {0, 0}};
Tt_brkc brkc_;
Tt_umdc umdc_;
Tt_pdec pdec_;
}

namespace {

// The table file in use. tabin_ replaces it and bkin_ reads from it; a null addr means that
// nothing is mapped, and records counts whole records only.
struct Mapping {
    char *addr = nullptr;
    size_t size = 0;
    long records = 0;
} table_map;

} // namespace

// Bit 0 of flags asks for write access, bit 1 for an exclusive lock. On success the caller owns
// both the mapping and the returned descriptor; on failure the result is -1, addr and size are
// untouched, and whatever was acquired has been released.
extern "C" int mapafile(const char *path, char **addr, size_t *size, int flags)
{
    int rw = flags & 1;
    int fd = open(path, rw ? O_RDWR : O_RDONLY);
    if (fd < 0) {
        elog_log(1, "Couldn't open %s\n", path);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        elog_log(1, "fstat failed for '%s'\n", path);
        close(fd);
        return -1;
    }
    size_t n = static_cast<size_t>(st.st_size);
    // The mapping is shared, so writes through a writable one reach the file. An empty file fails
    // here, since mmap refuses a length of zero.
    void *p = mmap(nullptr, n, rw ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        elog_log(1, "Can't memory map '%s'\n", path);
        close(fd);
        return -1;
    }
    // flock works on a read-only descriptor, where a POSIX write lock would not.
    if ((flags & 2) && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        elog_log(1, "Can't lock '%s' for exclusive use\n", path);
        munmap(p, n);
        close(fd);
        return -1;
    }
    *addr = static_cast<char *>(p);
    *size = n;
    // The lock lasts only while the descriptor is open, whereas the mapping survives its closing.
    return fd;
}

namespace {

// Little-endian fields of a header record.
int32_t get_i32(const unsigned char *b)
{
    // Each byte is widened to unsigned first, so a top byte of 0x80 or more does not shift into
    // the sign bit of an int. Four bytes of FF give -1.
    uint32_t v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
                 static_cast<uint32_t>(b[3]) << 24;
    int32_t r;
    std::memcpy(&r, &v, 4);
    return r;
}

float get_f32(const unsigned char *b)
{
    // The bits pass through the integer reader and are copied, not converted, so the value does
    // not depend on the byte order of the host.
    uint32_t v = static_cast<uint32_t>(get_i32(b));
    float r;
    std::memcpy(&r, &v, 4);
    return r;
}

double get_f64(const unsigned char *b)
{
    uint64_t v = 0;
    // Starts at the last byte, the most significant one, so each shift makes room for the next
    // lower byte.
    for (int i = 7; i >= 0; i--)
        v = v << 8 | b[i];
    double r;
    std::memcpy(&r, &v, 8);
    return r;
}

// One Fortran sequential record of at least `size` bytes; a longer record is read to its end.
void read_record(FILE *fp, const std::string &path, std::vector<unsigned char> &buf, size_t size)
{
    unsigned char cnt[4];
    // fread need not set errno at end of file, so a stale value could otherwise be taken for the
    // cause.
    errno = 0;
    if (fread(cnt, 1, 4, fp) != 4)
        elog_die(1, "failure reading header file '%s'\n", path.c_str());
    int32_t lead = get_i32(cnt);
    if (lead < 0 || static_cast<size_t>(lead) < size)
        elog_die(0, "failure reading header file '%s'\n", path.c_str());
    // The buffer holds just the requested bytes. With size 100 and a record of 120, 100 are read
    // and 20 skipped before the trailing count is compared.
    buf.resize(size);
    if (fread(buf.data(), 1, size, fp) != size)
        elog_die(1, "failure reading header file '%s'\n", path.c_str());
    if (static_cast<size_t>(lead) > size &&
        fseek(fp, static_cast<long>(static_cast<size_t>(lead) - size), SEEK_CUR) != 0)
        elog_die(1, "failure reading header file '%s'\n", path.c_str());
    if (fread(cnt, 1, 4, fp) != 4)
        elog_die(1, "failure reading header file '%s'\n", path.c_str());
    // The record length is stored before and after the data; equal values show that the skip ended
    // at the record's true end.
    if (get_i32(cnt) != lead)
        elog_die(0, "record lengths don't match -- can't read '%s'\n", path.c_str());
}

[[noreturn]] void bad_header(const std::string &path)
{
    elog_die(0, "failure reading header file '%s'\n", path.c_str());
}

// Index of p in the up-going grid of wave w (from 0, the surface slot included), or -1.
int find_p(const double *grid, int n, double p)
{
    // Binary search for the first entry not below p minus the tolerance, so the grid must ascend.
    // An empty grid leaves hi at -1, skips the loop and returns -1.
    int lo = 0, hi = n - 1;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (grid[mid] < p - tt_detail::kSameP)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < n && std::fabs(grid[lo] - p) <= tt_detail::kSameP)
        return lo;
    return -1;
}

// Every count and index is used as an array bound later: refuse a header that breaks one.
void validate(const std::string &path, Tt_brkc &h)
{
    auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    if (h.table_record_length <= 0)
        bad_header(path);
    if (!in(h.segment_count, 0, TT_MAX_SEGMENT) || !in(h.branch_count, 0, TT_MAX_BRANCH))
        bad_header(path);
    for (int w = 0; w < 2; w++) {
        if (!in(h.model_count[w], 1, TT_MAX_MODEL) || !in(h.upgoing_count[w], 0, TT_MAX_UPGOING) ||
            !in(h.branch_end_count[w], 0, TT_MAX_BRANCH_END))
            bad_header(path);
        // A table record holds the up-going tau values followed by room for the branch-end
        // distances, 8 bytes each: counts of 100 and 20 need at least 960 bytes.
        if (static_cast<long>(h.table_record_length) < 8L * (h.upgoing_count[w] + h.branch_end_count[w]))
            bad_header(path);
        // Depths must be finite and must not increase from one model entry to the next; equal
        // neighbours are allowed.
        for (int i = 0; i < h.model_count[w]; i++)
            if (h.model_record[w][i] < 0 || !std::isfinite(h.model_depth[w][i]) ||
                (i > 0 && !(h.model_depth[w][i] <= h.model_depth[w][i - 1])))
                bad_header(path);
    }
    for (int s = 0; s < h.segment_count; s++) {
        // The sign carries a direction and the magnitude the wave type, so zero is refused; code
        // below subtracts 1 from the magnitude to get a subscript.
        int w1 = h.segment_wave[s][0];
        if (!(w1 == 1 || w1 == 2 || w1 == -1 || w1 == -2))
            bad_header(path);
        for (int c = 1; c < 3; c++)
            if (!in(h.segment_wave[s][c], 0, 2))
                bad_header(path);
        if (!in(h.segment_samples[s][0], 1, TT_MAX_SAMPLE) ||
            !in(h.segment_samples[s][1], h.segment_samples[s][0], TT_MAX_SAMPLE))
            bad_header(path);
        // The upper bound is one more than the largest up-going count because the surface slot is
        // part of the grid.
        if (!in(h.segment_upgoing[s][0], 1, TT_MAX_UPGOING + 1) ||
            !in(h.segment_upgoing[s][1], h.segment_upgoing[s][0], TT_MAX_UPGOING + 1))
            bad_header(path);
    }
    for (int b = 0; b < h.branch_count; b++) {
        int f = h.branch_samples[b][0], l = h.branch_samples[b][1];
        if (!in(f, 1, TT_MAX_SAMPLE) || !in(l, f, TT_MAX_SAMPLE))
            bad_header(path);
        int seg = 0;
        // Picks the first segment whose last sample reaches the branch's last one. The branch must
        // also start inside it, so a branch that straddles two segments is refused.
        for (int s = 0; s < h.segment_count; s++)
            if (h.segment_samples[s][1] >= l) {
                seg = s + 1;
                break;
            }
        if (seg == 0 || f < h.segment_samples[seg - 1][0])
            bad_header(path);
        // This is the one field that validate fills in; tabin_ and brnset_ rely on it for the way
        // from a branch to its segment.
        h.branch_segment[b] = seg;
        // The depth correction needs the up-going tau at every sample and the up-going
        // distance at both branch ends, for the wave type at the source.
        int w = std::abs(h.segment_wave[seg - 1][0]) - 1;
        for (int k = f; k <= l; k++)
            if (find_p(h.upgoing_p[w], h.upgoing_count[w] + 1, h.sample_p[k - 1]) < 0)
                bad_header(path);
        for (int e = 0; e < 2; e++)
            if (tt_detail::find_end(h, w, h.branch_p[b][e]) < 0)
                bad_header(path);
    }
}

} // namespace

// Searches the published header, so it gives results for a new table only after tabin_ has copied
// the header into brkc_.
int tt_detail::find_upgoing(int w, double p) { return find_p(brkc_.upgoing_p[w], brkc_.upgoing_count[w] + 1, p); }

// Takes the header as an argument because validate calls it on the scratch copy. The scan is
// linear and needs no order among the entries.
int tt_detail::find_end(const Tt_brkc &h, int w, double p)
{
    for (int i = 0; i < h.branch_end_count[w]; i++)
        if (std::fabs(h.branch_end_p[w][i] - p) <= tt_detail::kSameP)
            return i;
    return -1;
}

// Loads path.hed and path.tbl and resets everything that belongs to a source depth. The header is
// read and checked first, then the table is mapped, and only then are the shared groups replaced.
// A depth must be set up again before trtm_ finds arrivals.
extern "C" void tabin_(int *unit, const char *path)
{
    (void)unit;
    std::string hed = std::string(path) + ".hed";
    std::string tbl = std::string(path) + ".tbl";
    FILE *fp = fopen(hed.c_str(), "rb");
    if (!fp)
        elog_die(1, "Can't open '%s'\n", hed.c_str());
    std::memset(umdc_.tau_up, 0, sizeof umdc_.tau_up);
    std::memset(umdc_.x_up, 0, sizeof umdc_.x_up);

    // Read into a scratch header so that a refused table leaves nothing half replaced.
    static Tt_brkc h;
    // The scratch header is static and still holds the previous load, so it is cleared before each
    // use.
    std::memset(&h, 0, sizeof h);
    std::vector<unsigned char> r;
    using namespace tt_layout;
    read_record(fp, hed, r, kRecord1);
    const unsigned char *b = r.data();
    h.table_record_length = get_i32(b + kTableRecordLength);
    float rs = get_f32(b + kRadiusScale), ss = get_f32(b + kSlownessScale), ts = get_f32(b + kTimeScale);
    for (int w = 0; w < 2; w++) {
        h.model_count[w] = get_i32(b + kModelCount + kI32 * w);
        h.upgoing_count[w] = get_i32(b + kUpgoingCount + kI32 * w);
        h.branch_end_count[w] = get_i32(b + kBranchEndCount + kI32 * w);
    }
    h.segment_count = get_i32(b + kSegmentCount);
    h.branch_count = get_i32(b + kBranchCount);
    for (int c = 0; c < 3; c++)
        for (int s = 0; s < TT_MAX_SEGMENT; s++) {
            h.segment_factor[s][c] = get_f32(b + at(kSegmentFactor, kF32, TT_MAX_SEGMENT, c, s));
            h.segment_wave[s][c] = get_i32(b + at(kSegmentWave, kI32, TT_MAX_SEGMENT, c, s));
        }
    for (int c = 0; c < 2; c++)
        for (int s = 0; s < TT_MAX_SEGMENT; s++) {
            h.segment_samples[s][c] = get_i32(b + at(kSegmentSamples, kI32, TT_MAX_SEGMENT, c, s));
            h.segment_upgoing[s][c] = get_i32(b + at(kSegmentUpgoing, kI32, TT_MAX_SEGMENT, c, s));
        }

    read_record(fp, hed, r, kRecord2);
    b = r.data();
    for (int w = 0; w < 2; w++)
        for (int i = 0; i < TT_MAX_MODEL; i++) {
            h.model_slowness[w][i] = get_f64(b + at(kModelSlowness, kF64, TT_MAX_MODEL, w, i));
            h.model_depth[w][i] = get_f64(b + at(kModelDepth, kF64, TT_MAX_MODEL, w, i));
            h.model_record[w][i] = get_i32(b + at(kModelRecord, kI32, TT_MAX_MODEL, w, i));
        }

    read_record(fp, hed, r, kRecord3);
    b = r.data();
    for (int w = 0; w < 2; w++) {
        for (size_t i = 0; i < kUpgoingRows; i++)
            h.upgoing_p[w][i] = get_f64(b + at(kUpgoingP, kF64, kUpgoingRows, w, i));
        for (int i = 0; i < TT_MAX_BRANCH_END; i++)
            h.branch_end_p[w][i] = get_f64(b + at(kBranchEndP, kF64, TT_MAX_BRANCH_END, w, i));
    }

    read_record(fp, hed, r, kRecord4);
    b = r.data();
    // Kept locally until the header has been accepted, like the other header values.
    char codes[TT_MAX_BRANCH][TT_CODE_LEN];
    std::memcpy(codes, b + kBranchCode, sizeof codes);
    for (int c = 0; c < 2; c++)
        for (int i = 0; i < TT_MAX_BRANCH; i++) {
            h.branch_p[i][c] = get_f64(b + at(kBranchP, kF64, TT_MAX_BRANCH, c, i));
            h.branch_x[i][c] = get_f64(b + at(kBranchX, kF64, TT_MAX_BRANCH, c, i));
            h.branch_samples[i][c] = get_i32(b + at(kBranchSamples, kI32, TT_MAX_BRANCH, c, i));
        }

    read_record(fp, hed, r, kRecord5);
    b = r.data();
    for (int i = 0; i < TT_MAX_SAMPLE; i++) {
        h.sample_p[i] = get_f64(b + kSampleP + kF64 * i);
        h.surface_tau[i] = get_f64(b + kSurfaceTau + kF64 * i);
    }

    read_record(fp, hed, r, kRecord6);
    b = r.data();
    for (int i = 0; i < TT_MAX_SAMPLE; i++)
        for (size_t c = 0; c < kBasisValues; c++)
            h.spline_basis[i][c] = get_f64(b + at(kSplineBasis, kF64, kBasisValues, i, c));
    fclose(fp);

    // The surface slot completes each up-going grid.
    if (h.model_count[0] >= 1 && h.model_count[0] <= TT_MAX_MODEL && h.model_count[1] >= 1 &&
        h.model_count[1] <= TT_MAX_MODEL && h.upgoing_count[0] >= 0 && h.upgoing_count[0] <= TT_MAX_UPGOING &&
        h.upgoing_count[1] >= 0 && h.upgoing_count[1] <= TT_MAX_UPGOING)
        for (int w = 0; w < 2; w++)
            h.upgoing_p[w][h.upgoing_count[w]] = h.model_slowness[w][0];
    // Must follow the surface slots, because the sample search covers count + 1 grid entries.
    validate(hed, h);

    // The old mapping goes before the new one is made. Resetting the record keeps a stale address
    // from being unmapped twice.
    if (table_map.addr) {
        munmap(table_map.addr, table_map.size);
        table_map = Mapping();
    }
    char *addr = nullptr;
    size_t size = 0;
    int fd = mapafile(tbl.c_str(), &addr, &size, 0);
    if (fd < 0)
        elog_die(0, "Couldn't open table file '%s'\n", tbl.c_str());
    // The mapping stays valid without its descriptor, and no lock was requested that closing would
    // release.
    close(fd);
    table_map.addr = addr;
    table_map.size = size;
    // The division drops a trailing partial record: 1000 bytes with records of 300 give 3.
    // validate has made sure that the divisor is positive.
    table_map.records = static_cast<long>(size / static_cast<size_t>(h.table_record_length));

    brkc_ = h;
    std::memcpy(pcdc_.branch_code, codes, sizeof codes);
    tabc_.radius_scale = rs;
    tabc_.slowness_scale = ss;
    tabc_.time_scale = 1.0f / ts;
    tabc_.deg_scale = 3.1415927f / (180.0f * ss * rs);
    tabc_.depth_scale = 1.0f / ss;
    std::memcpy(tabc_.sample_p, brkc_.sample_p, sizeof tabc_.sample_p);
    // First above last makes an empty range, and a last_branch of 0 makes trtm_ return no arrivals
    // until a depth is set up.
    tabc_.first_branch = brkc_.branch_count + 1;
    tabc_.last_branch = 0;
    for (int i = 0; i < TT_MAX_BRANCH; i++) {
        tabc_.branch_samples[i][0] = brkc_.branch_samples[i][0];
        // Only the first sample is taken over; trtm_ skips a branch whose last sample is not
        // positive.
        tabc_.branch_samples[i][1] = -1;
    }
    brkc_.source_depth_in_use = -1;
    brkc_.last_wave = 0;
    brkc_.loaded = 1;
    std::memset(brkc_.segment_done, 0, sizeof brkc_.segment_done);
    // Neither the surface (0) nor a sample number, so no record counts as used for this table yet.
    umdc_.source_index[0] = umdc_.source_index[1] = -1;
    umdc_.extended[0] = umdc_.extended[1] = 0;
    pdec_.slot_kind[0] = pdec_.slot_kind[1] = 0;
    pdec_.slot_n[0] = pdec_.slot_n[1] = 0;

    // The first branch named after each direct phase has a diffracted extension.
    static const char *const diffracted[6] = {"P", "S", "pP", "sP", "pS", "sS"};
    bool used[6] = {false, false, false, false, false, false};
    for (int i = 0; i < brkc_.branch_count; i++) {
        // Equal limits form an empty range in findtt_, which excludes the lower one.
        tabc_.diff_range[i][0] = tabc_.diff_range[i][1] = -1;
        brkc_.diff_mark[i] = 0;
        int seg = brkc_.branch_segment[i] - 1;
        const char *code = pcdc_.branch_code[i];
        // A positive wave type gives a positive dt/dh in findtt_, as for a ray that leaves the
        // source upward. Such branches with a code in P or S get no extension and do not use up
        // the name.
        if (brkc_.segment_wave[seg][0] > 0 && (code[0] == 'P' || code[0] == 'S'))
            continue;
        std::string name = tt_detail::code_string(code);
        for (int k = 0; k < 6; k++)
            if (!used[k] && name == diffracted[k]) {
                used[k] = true;
                // With the upper limit still at -1 the range remains empty, so marking the branch
                // does not by itself produce a diffracted arrival.
                tabc_.diff_range[i][0] = 1;
                brkc_.diff_mark[i] = 1;
                break;
            }
    }
}

// Codes need not end in a NUL, so the length is found by walking back from the full width. A code
// of blanks gives an empty string.
std::string tt_detail::code_string(const char *code)
{
    int n = TT_CODE_LEN;
    while (n > 0 && (code[n - 1] == ' ' || code[n - 1] == '\0'))
        n--;
    return std::string(code, static_cast<size_t>(n));
}

// Copies count doubles from table record rec, counted from 1. Record 0 stands for all zeros, and a
// count of zero or less leaves buf untouched. tabin_ must have mapped a table before a record
// above 0 is asked for.
extern "C" void bkin_(int *unit, int *rec, int *count, double *buf)
{
    (void)unit;
    int n = *count;
    if (n <= 0)
        return;
    if (*rec == 0) {
        for (int i = 0; i < n; i++)
            buf[i] = 0;
        return;
    }
    if (*rec < 0 || *rec > table_map.records)
        elog_die(0, "bkin called with record #=%d, MAX record =%d\n", *rec, static_cast<int>(table_map.records));
    // Never read past the record (and so past the mapping).
    size_t len = static_cast<size_t>(brkc_.table_record_length);
    size_t want = static_cast<size_t>(n) * 8;
    size_t take = want < len ? want : len;
    const char *src = table_map.addr + static_cast<size_t>(*rec - 1) * len;
    // The doubles are taken in the byte order of the host, unlike the header fields, which are
    // assembled byte by byte.
    std::memcpy(buf, src, take);
    // Clears what the record could not supply, including a value copied only in part: for 3 values
    // and a 20-byte record, clearing starts at index 2.
    for (size_t i = take / 8; i < static_cast<size_t>(n); i++)
        buf[i] = 0;
}

namespace {

// Generic name of a branch code: drop g, b and n after the first character, then cut where
// "ab", "ac" or "df" begins.
std::string generic_name(const char *code)
{
    char c[TT_CODE_LEN + 1];
    std::memcpy(c, code, TT_CODE_LEN);
    c[TT_CODE_LEN] = 0;
    for (int i = 0; i < TT_CODE_LEN; i++)
        if (c[i] == '\0')
            c[i] = ' ';
    // Starting at 1 keeps the first character whatever it is. After a removal i stays put, because
    // the next character has moved into its place; Pn becomes P.
    int i = 1;
    while (i < TT_CODE_LEN) {
        if (c[i] == 'g' || c[i] == 'b' || c[i] == 'n') {
            std::memmove(c + i, c + i + 1, static_cast<size_t>(TT_CODE_LEN - 1 - i));
            c[TT_CODE_LEN - 1] = ' ';
        } else {
            i++;
        }
    }
    for (int k = 1; k <= 6; k++)
        if ((c[k] == 'a' && (c[k + 1] == 'b' || c[k + 1] == 'c')) || (c[k] == 'd' && c[k + 1] == 'f')) {
            for (int m = k; m < TT_CODE_LEN; m++)
                c[m] = ' ';
            break;
        }
    return tt_detail::code_string(c);
}

// A selection word and the generic names it stands for; brnset_ compares both exactly, including
// case.
struct Keyword {
    const char *name;
    std::vector<const char *> group;
};

const Keyword keywords[] = {
    {"P", {"P", "PKiKP"}},
    {"P+", {"P", "PKiKP", "PcP", "pP", "pPKiKP", "sP", "sPKiKP"}},
    {"basic", {"P", "PKiKP", "PcP", "pP", "pPKiKP", "sP", "sPKiKP", "ScP", "SKP", "PKKP", "SKKP", "PP", "S"}},
    {"S+", {"S", "ScS", "sS", "pS"}},
};

} // namespace

// Sets the segment mask from np names of len characters, each ended by a NUL, by len or by the
// code length. The table must be loaded first, since names are matched against its branch codes.
extern "C" void brnset_(int *np, const char *names, int *prflags, int len)
{
    (void)prflags;
    int n = *np;
    if (n > TT_MAX_NAMES)
        n = TT_MAX_NAMES;
    if (n < 0)
        n = 0;
    std::vector<std::string> list;
    for (int i = 0; i < n && len > 0; i++) {
        const char *name = names + static_cast<size_t>(i) * static_cast<size_t>(len);
        char c[TT_CODE_LEN];
        bool ended = false;
        for (int k = 0; k < TT_CODE_LEN; k++) {
            if (k >= len || name[k] == '\0')
                ended = true;
            c[k] = ended ? ' ' : name[k];
        }
        list.push_back(tt_detail::code_string(c));
    }
    // Works only as the sole entry and enables even segments the table does not use. In a longer
    // list the word is looked up like a phase name.
    if (list.size() == 1 && (list[0] == "all" || list[0] == "ALL")) {
        for (int s = 0; s < TT_MAX_SEGMENT; s++)
            prtflc_.segment_mask[s] = 1;
        return;
    }
    std::vector<std::pair<std::string, int>> generic;
    for (int s = 0; s < brkc_.segment_count; s++)
        for (int b = 0; b < brkc_.branch_count; b++) {
            if (brkc_.branch_segment[b] != s + 1)
                continue;
            std::string g = generic_name(pcdc_.branch_code[b]);
            if (!generic.empty() && generic.back().first == g)
                continue;
            generic.emplace_back(g, s);
        }
    // Each call replaces the previous selection, so an empty list leaves no segment enabled.
    // Within one call the names add up.
    for (int s = 0; s < TT_MAX_SEGMENT; s++)
        prtflc_.segment_mask[s] = 0;
    for (const std::string &name : list) {
        const Keyword *kw = nullptr;
        for (const Keyword &k : keywords)
            if (name == k.name)
                kw = &k;
        // Keywords take precedence over phase names, so P also selects PKiKP. Group members that
        // the table lacks are passed over without a message.
        if (kw) {
            for (const auto &g : generic)
                for (const char *m : kw->group)
                    if (g.first == m)
                        prtflc_.segment_mask[g.second] = 1;
            continue;
        }
        bool found = false;
        // The search continues after a match, because the same generic name can be listed for more
        // than one segment.
        for (const auto &g : generic)
            if (g.first == name) {
                prtflc_.segment_mask[g.second] = 1;
                found = true;
            }
        if (!found)
            elog_log(0, "Brnset:  phase %s not found", name.c_str());
    }
}
