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
