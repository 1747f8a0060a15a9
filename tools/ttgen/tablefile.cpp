// Byte layout shared by the table writers.
#include <cstring>

#include "tt.h"
#include "ttgen.hpp"

[[noreturn]] void ttgen_fail(const std::string &msg)
{
    fprintf(stderr, "ttgen: %s\n", msg.c_str());
    exit(1);
}

void put_i32(std::vector<unsigned char> &b, size_t off, int32_t v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int i = 0; i < 4; i++) b[off + (size_t)i] = (unsigned char)(u >> (8 * i));
}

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
    for (int i = 0; i < 8; i++) b[off + (size_t)i] = (unsigned char)(u >> (8 * i));
}

void write_record(FILE *fp, const std::vector<unsigned char> &b)
{
    std::vector<unsigned char> cnt(4);
    put_i32(cnt, 0, (int32_t)b.size());
    if (fwrite(cnt.data(), 1, 4, fp) != 4 || fwrite(b.data(), 1, b.size(), fp) != b.size() ||
        fwrite(cnt.data(), 1, 4, fp) != 4)
        ttgen_fail("write error");
}

void write_first_record(FILE *fp, int trl, float rs, float ss, const int nmod[2], const int nup[2],
                        const int nend[2], const std::vector<TtSegment> &segs, size_t nbranches)
{
    std::vector<unsigned char> r(1256, 0);
    put_i32(r, 0, trl);
    put_f32(r, 12, rs);
    put_f32(r, 16, ss);
    put_f32(r, 20, ss * rs);
    for (int w = 0; w < 2; w++) {
        put_i32(r, 24 + 4 * (size_t)w, nmod[w]);
        put_i32(r, 40 + 4 * (size_t)w, nup[w]);
        put_i32(r, 48 + 4 * (size_t)w, nend[w]);
    }
    put_i32(r, 32, (int)segs.size());
    put_i32(r, 36, (int)nbranches);
    for (size_t s = 0; s < segs.size(); s++) {
        put_f32(r, 56 + 4 * s, segs[s].factor);
        for (size_t c = 0; c < 3; c++) put_i32(r, 416 + 4 * (c * 30 + s), segs[s].wave[c]);
        for (size_t c = 0; c < 2; c++) {
            put_i32(r, 776 + 4 * (c * 30 + s), segs[s].s[c]);
            put_i32(r, 1016 + 4 * (c * 30 + s), segs[s].up[c]);
        }
    }
    write_record(fp, r);
}

void write_branch_records(FILE *fp, const std::vector<TtBranch> &brs, const std::vector<double> &sp,
                          const std::vector<double> &stau, const std::vector<double> &basis)
{
    std::vector<unsigned char> r(4800, 0);
    for (size_t b = 0; b < brs.size(); b++) {
        std::string c = brs[b].code;
        c.resize(TT_CODE_LEN, ' ');
        std::memcpy(&r[8 * b], c.data(), TT_CODE_LEN);
        for (size_t k = 0; k < 2; k++) {
            put_f64(r, 800 + 8 * (k * 100 + b), brs[b].p[k]);
            put_f64(r, 2400 + 8 * (k * 100 + b), brs[b].x[k]);
            put_i32(r, 4000 + 4 * (k * 100 + b), brs[b].s[k]);
        }
    }
    write_record(fp, r);

    r.assign(36000, 0);
    for (size_t i = 0; i < sp.size(); i++) {
        put_f64(r, 8 * i, sp[i]);
        put_f64(r, 18000 + 8 * i, stau[i]);
    }
    write_record(fp, r);

    r.assign(90000, 0);
    for (size_t i = 0; i < basis.size(); i++) put_f64(r, 8 * i, basis[i]);
    write_record(fp, r);
}
