// Shared between the response model and its stage types: the line reader that knows the file
// name and line number for messages, and the allocation complaint.
#ifndef VORN_RESPONSE_INTERNAL_H
#define VORN_RESPONSE_INTERNAL_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

#include "response.h"

// Source kinds of a stage (Response_group's src): 0 "theoretical", 1 "measured", 2 "unknown".
struct Response_srctype {
    int id;
    const char *name;
};

enum { Nsrctypes = 3 };
extern "C" const Response_srctype Srctypes[Nsrctypes];

namespace rsp {

constexpr int kLineMax = 1024; // buffer size: 1023 characters and the terminator

enum StageType { kPaz = 0, kFap = 1, kFir = 2, kIir = 3, kNtypes = 4 };

struct Reader {
    FILE *fp;
    std::string name; // file name for messages
    int line = 0;     // lines read so far
};

// Name of the file behind a stream, for messages ("stream" when it has none).
std::string stream_name(FILE *fp);

// 0 with the next non-comment line, 1 at the end of the stream, -1 after a logged format or
// read error, -2 after the out-of-memory complaint.
int next_line(Reader &rd, char *line, Tbl *comments, Arr *pairs);

// A format error at the reader's current line, logged.
void format_error(const Reader &rd, const char *what);

// The out-of-memory complaint of the response library.
void nomem(size_t nbytes, const char *var, int line, const char *file);

// malloc that complains naming var; n elements of size bytes (n may be 0).
void *alloc(size_t n, size_t size, const char *var, int line, const char *file);

#define RSP_ALLOC(PTR, N)                                                                                              \
    ((PTR) = static_cast<decltype(PTR)>(rsp::alloc((N), sizeof(*(PTR)), #PTR, __LINE__, __FILE__)))

// Stage block readers on a reader (the public read_xxx wrap these).
int read_paz_block(Reader &rd, Response_group *gp);
int read_fap_block(Reader &rd, Response_group *gp);
int read_fir_block(Reader &rd, Response_group *gp);
int read_iir_block(Reader &rd, Response_group *gp);

// A double as a float, saturating to infinity rather than leaving the float range.
inline float narrow(double v)
{
    if (v > FLT_MAX)
        return HUGE_VALF;
    if (v < -FLT_MAX)
        return -HUGE_VALF;
    return static_cast<float>(v);
}

// Drops any cached working table of this record (called when it is freed).
void fap_forget(const Fap *fap);

} // namespace rsp

#endif
