// ttgen: the table writer for spherical earths with a fluid core (earth.cpp).
#ifndef VORN_TTGEN_HPP
#define VORN_TTGEN_HPP

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// True when the model text has a fluid shell (vs 0) below the surface.
bool ttgen_has_fluid_core(const std::string &path);
// Writes out.hed and out.tbl for such a model; exits with a message on failure.
int ttgen_earth(const std::string &model, const std::string &out, double radius, double ss,
                double maxdepth, bool verbose);

// Shared by both table writers: the message-and-exit of the tool, and the little-endian record
// layout of the header file.
[[noreturn]] void ttgen_fail(const std::string &msg);
void put_i32(std::vector<unsigned char> &b, size_t off, int32_t v);
void put_f32(std::vector<unsigned char> &b, size_t off, float v);
void put_f64(std::vector<unsigned char> &b, size_t off, double v);
// One Fortran-sequential record: its length, its bytes, its length again.
void write_record(FILE *fp, const std::vector<unsigned char> &b);

// A segment as the header file stores it.
struct TtSegment {
    float factor;
    int wave[3], s[2], up[2];
};
// Header record 1: the record length of the table file, the scales, the counts per wave type
// and the segments.
void write_first_record(FILE *fp, int trl, float rs, float ss, const int nmod[2], const int nup[2],
                        const int nend[2], const std::vector<TtSegment> &segs, size_t nbranches);

// A branch as the header file stores it.
struct TtBranch {
    std::string code;
    double p[2], x[2];
    int s[2];
};
// Header records 4 to 6: branch codes and ranges, the branch samples with their surface tau,
// and the spline basis.
void write_branch_records(FILE *fp, const std::vector<TtBranch> &brs, const std::vector<double> &sp,
                          const std::vector<double> &stau, const std::vector<double> &basis);

#endif
