// The model text and the files of a table, shared by the table writers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tt.h"
#include "tt_layout.hpp"
#include "ttgen.hpp"

using namespace tt_layout;

// Ends the process with status 1, so callers need no error return, and a function such as
// ttgen_upgoing_index can finish in it without a value. Files already opened for writing stay on
// disk, complete or not.
[[noreturn]] void ttgen_fail(const std::string &msg)
{
    fprintf(stderr, "ttgen: %s\n", msg.c_str());
    exit(1);
}

std::vector<TtPoint> ttgen_read_points(const std::string &path)
{
    std::ifstream in(path);
    if (!in) {
        ttgen_fail("can't read " + path);
    }
    std::vector<TtPoint> pts;
    std::string line;
    while (std::getline(in, line)) {
        size_t hash = line.find('#');
        if (hash != std::string::npos) {
            line.resize(hash);
        }
        std::istringstream ls(line);
        TtPoint p{};
        // A line whose first field isn't a number is skipped without a message; that covers blank
        // lines and those holding only a comment. Once a depth has been read, both velocities must
        // follow.
        if (!(ls >> p.depth)) {
            continue;
        }
        if (!(ls >> p.v[0] >> p.v[1])) {
            ttgen_fail("bad line in " + path + ": " + line);
        }
        // Equal depths pass, since a repeated depth marks a discontinuity: 35 then 35 is accepted,
        // 35 then 20 is fatal.
        if (!pts.empty() && p.depth < pts.back().depth) {
            ttgen_fail("depths must not decrease");
        }
        pts.push_back(p);
    }
    // The size is tested first, so pts[0] is read only when it exists. Two points are the least
    // that bound a layer.
    if (pts.size() < 2 || pts[0].depth != 0) {
        ttgen_fail("the model must start at depth 0");
    }
    return pts;
}

namespace {

// Stores the low byte first whatever the host's byte order: 258 becomes 2, 1, 0, 0. The offset
// isn't checked, so the caller must have sized the buffer for off + 4 bytes.
void put_i32(std::vector<unsigned char> &b, size_t off, int32_t v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    for (size_t i = 0; i < 4; i++) {
        b[off + i] = static_cast<unsigned char>(u >> (8 * i));
    }
}

// Passes the bit pattern, not a converted value, to put_i32: 1.0f is stored as 00 00 80 3F.
void put_f32(std::vector<unsigned char> &b, size_t off, float v)
{
    int32_t i;
    std::memcpy(&i, &v, 4);
    put_i32(b, off, i);
}

void put_f64(std::vector<unsigned char> &b, size_t off, double v)
{
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (size_t i = 0; i < 8; i++) {
        b[off + i] = static_cast<unsigned char>(u >> (8 * i));
    }
}

int count(const std::vector<double> &v) { return static_cast<int>(v.size()); }

// One Fortran-sequential record: its length, its bytes, its length again.
void write_record(FILE *fp, const std::vector<unsigned char> &b)
{
    // The length counts only the payload, so an 800-byte record takes 808 bytes in the file.
    std::vector<unsigned char> cnt(4);
    put_i32(cnt, 0, static_cast<int32_t>(b.size()));
    if (fwrite(cnt.data(), 1, 4, fp) != 4 || fwrite(b.data(), 1, b.size(), fp) != b.size() ||
        fwrite(cnt.data(), 1, 4, fp) != 4) {
        ttgen_fail("write error");
    }
}

// Record 1: the record length of the table file, the scales, the counts per wave type and the
// segments.
void write_first_record(FILE *fp, const TtTables &t, int trl)
{
    // Zero-filled at full size, so the slots of unused segments read as zeros.
    std::vector<unsigned char> r(kRecord1, 0);
    put_i32(r, kTableRecordLength, trl);
    put_f32(r, kRadiusScale, t.rs);
    put_f32(r, kSlownessScale, t.ss);
    put_f32(r, kTimeScale, t.ss * t.rs);
    for (size_t w = 0; w < 2; w++) {
        put_i32(r, kModelCount + kI32 * w, count(t.zs[w]));
        put_i32(r, kUpgoingCount + kI32 * w, count(t.grid[w]));
        put_i32(r, kBranchEndCount + kI32 * w, count(t.ends[w]));
    }
    put_i32(r, kSegmentCount, static_cast<int>(t.segs.size()));
    put_i32(r, kBranchCount, static_cast<int>(t.brs.size()));
    for (size_t s = 0; s < t.segs.size(); s++) {
        const TtSegment &sg = t.segs[s];
        // The table capacity, not the number of segments in use, is passed as the extent, so a
        // slot's place doesn't depend on how many segments there are.
        put_f32(r, at(kSegmentFactor, kF32, TT_MAX_SEGMENT, 0, s), sg.factor);
        for (size_t c = 0; c < 3; c++) {
            put_i32(r, at(kSegmentWave, kI32, TT_MAX_SEGMENT, c, s), sg.wave[c]);
        }
        for (size_t c = 0; c < 2; c++) {
            put_i32(r, at(kSegmentSamples, kI32, TT_MAX_SEGMENT, c, s), sg.s[c]);
            // These are positions from ttgen_upgoing_index, counted from 1, where one past the
            // grid means the surface slowness.
            put_i32(r, at(kSegmentUpgoing, kI32, TT_MAX_SEGMENT, c, s), sg.up[c]);
        }
    }
    write_record(fp, r);
}

// Record 2: the model samples; the first of each wave type is the surface (record 0, which
// reads as zeros), the others take the table-file records in order.
void write_model_record(FILE *fp, const TtTables &t)
{
    std::vector<unsigned char> r(kRecord2, 0);
    // Declared outside the wave loop so that numbering runs on: with three samples per wave type
    // the first gets 0, 1, 2 and the second 0, 3, 4. write_table_file must write its records in
    // this same order.
    int rec = 0;
    for (size_t w = 0; w < 2; w++) {
        for (size_t i = 0; i < t.zs[w].size(); i++) {
            put_f64(r, at(kModelSlowness, kF64, TT_MAX_MODEL, w, i), t.us[w][i]);
            put_f64(r, at(kModelDepth, kF64, TT_MAX_MODEL, w, i), t.zs[w][i]);
            put_i32(r, at(kModelRecord, kI32, TT_MAX_MODEL, w, i), i == 0 ? 0 : ++rec);
        }
    }
    write_record(fp, r);
}

// Record 3: the up-going grids and the branch-end ray parameters.
void write_grid_record(FILE *fp, const TtTables &t)
{
    std::vector<unsigned char> r(kRecord3, 0);
    for (size_t w = 0; w < 2; w++) {
        for (size_t i = 0; i < t.grid[w].size(); i++) {
            put_f64(r, at(kUpgoingP, kF64, kUpgoingRows, w, i), t.grid[w][i]);
        }
        for (size_t i = 0; i < t.ends[w].size(); i++) {
            put_f64(r, at(kBranchEndP, kF64, TT_MAX_BRANCH_END, w, i), t.ends[w][i]);
        }
    }
    write_record(fp, r);
}

// Records 4 to 6: branch codes and ranges, the branch samples with their surface tau, and
// the spline basis.
void write_branch_records(FILE *fp, const TtTables &t, const std::vector<double> &basis)
{
    std::vector<unsigned char> r(kRecord4, 0);
    for (size_t b = 0; b < t.brs.size(); b++) {
        std::string c = t.brs[b].code;
        // Pads a short code with blanks and cuts a long one, so exactly TT_CODE_LEN bytes can be
        // copied; no terminating null is stored.
        c.resize(TT_CODE_LEN, ' ');
        std::memcpy(&r[kBranchCode + TT_CODE_LEN * b], c.data(), TT_CODE_LEN);
        for (size_t k = 0; k < 2; k++) {
            put_f64(r, at(kBranchP, kF64, TT_MAX_BRANCH, k, b), t.brs[b].p[k]);
            put_f64(r, at(kBranchX, kF64, TT_MAX_BRANCH, k, b), t.brs[b].x[k]);
            put_i32(r, at(kBranchSamples, kI32, TT_MAX_BRANCH, k, b), t.brs[b].s[k]);
        }
    }
    write_record(fp, r);

    // assign both resizes and clears the buffer, so nothing of the previous record is carried
    // over.
    r.assign(kRecord5, 0);
    for (size_t i = 0; i < t.sp.size(); i++) {
        put_f64(r, kSampleP + kF64 * i, t.sp[i]);
        put_f64(r, kSurfaceTau + kF64 * i, t.stau[i]);
    }
    write_record(fp, r);

    r.assign(kRecord6, 0);
    for (size_t i = 0; i < basis.size(); i++) {
        put_f64(r, kSplineBasis + kF64 * i, basis[i]);
    }
    write_record(fp, r);
}

// Table records: for each wave type and model sample below the surface, the up-going tau on
// the grid and the up-going distance at the branch ends, summed layer by layer from the top.
void write_table_file(const std::string &path, const TtTables &t, int trl)
{
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp) {
        ttgen_fail("can't write " + path);
    }
    for (size_t w = 0; w < 2; w++) {
        size_t nup = t.grid[w].size(), nend = t.ends[w].size();
        // The sums start afresh for each wave type and are kept across its layers, so record i
        // holds the integral from the surface down to sample i.
        std::vector<double> tau_acc(nup, 0.0), x_acc(nend, 0.0);
        // Starts at 1 because the surface has no record. A repeated depth still gets one, which
        // keeps the numbers given in write_model_record valid.
        for (size_t i = 1; i < t.zs[w].size(); i++) {
            double u1 = t.us[w][i - 1], u2 = t.us[w][i], z1 = t.zs[w][i - 1], z2 = t.zs[w][i];
            // Both wave types use the same record length; the one with fewer values leaves zeros
            // at the end.
            std::vector<unsigned char> rr(static_cast<size_t>(trl), 0);
            for (size_t k = 0; k < nup; k++) {
                double tau, x, p = t.grid[w][k];
                tauint_(&p, &u1, &u2, &z1, &z2, &tau, &x);
                tau_acc[k] += tau;
                put_f64(rr, kF64 * k, tau_acc[k]);
            }
            for (size_t k = 0; k < nend; k++) {
                double tau, x, p = t.ends[w][k];
                tauint_(&p, &u1, &u2, &z1, &z2, &tau, &x);
                x_acc[k] += x;
                // Distances start right after this wave type's own nup tau values, so a reader
                // needs the up-going count from the header to find them.
                put_f64(rr, kF64 * (nup + k), x_acc[k]);
            }
            if (fwrite(rr.data(), 1, rr.size(), fp) != rr.size()) {
                ttgen_fail("write error");
            }
        }
    }
    // Buffered data may reach the disk only here, so a full disk can first show up at the close.
    if (fclose(fp) != 0) {
        ttgen_fail("write error on " + path);
    }
}

} // namespace

// Returns a position counted from 1. With 150 grid values the last is 150 and the surface
// slowness, which isn't stored in the grid, is 151. The grid is searched first, so it wins if both
// lie within kSameP.
int ttgen_upgoing_index(const std::vector<double> &grid, double surface_u, double p)
{
    for (size_t k = 0; k < grid.size(); k++) {
        if (std::fabs(grid[k] - p) <= kSameP) {
            return static_cast<int>(k) + 1;
        }
    }
    if (std::fabs(surface_u - p) <= kSameP) {
        return static_cast<int>(grid.size()) + 1;
    }
    ttgen_fail("sample not on the up-going grid");
}

void ttgen_write_tables(const TtTables &t, const std::string &out)
{
    for (int w = 0; w < 2; w++) {
        // The limits are checked before a file is opened, because the record writers store into
        // fixed-size buffers without checking.
        if (t.zs[w].size() > TT_MAX_MODEL) {
            ttgen_fail("too many model samples");
        }
        if (t.grid[w].size() > TT_MAX_UPGOING) {
            ttgen_fail("too many up-going ray parameters (" + std::to_string(t.grid[w].size()) + ")");
        }
        if (t.ends[w].size() > TT_MAX_BRANCH_END) {
            ttgen_fail("too many branch ends");
        }
    }
    if (t.segs.size() > TT_MAX_SEGMENT || t.brs.size() > TT_MAX_BRANCH || t.sp.size() > TT_MAX_SAMPLE) {
        ttgen_fail("table limits exceeded (" + std::to_string(t.segs.size()) + " segments, " +
                   std::to_string(t.brs.size()) + " branches, " + std::to_string(t.sp.size()) + " samples)");
    }
    std::vector<double> basis(kBasisValues * TT_MAX_SAMPLE, 0.0);
    for (const TtBranch &b : t.brs) {
        int i1 = b.s[0], i2 = b.s[1];
        // Branch sample numbers count from 1, hence the i1 - 1: a branch starting at sample 11
        // fills the basis from entry kBasisValues * 10. Entries past the last sample stay zero.
        tauspl_(&i1, &i2, t.sp.data(), &basis[kBasisValues * static_cast<size_t>(i1 - 1)]);
    }
    // The longer of the two wave types sets the length: 100 + 20 values against 90 + 15 gives 120
    // values, or 960 bytes. The header and the table file must get the same trl.
    size_t longest = std::max(t.grid[0].size() + t.ends[0].size(), t.grid[1].size() + t.ends[1].size());
    int trl = static_cast<int>(kF64 * longest);

    std::string hed = out + ".hed";
    FILE *fp = fopen(hed.c_str(), "wb");
    if (!fp) {
        ttgen_fail("can't write " + hed);
    }
    write_first_record(fp, t, trl);
    write_model_record(fp, t);
    write_grid_record(fp, t);
    write_branch_records(fp, t, basis);
    if (fclose(fp) != 0) {
        ttgen_fail("write error on " + hed);
    }
    write_table_file(out + ".tbl", t, trl);
}
