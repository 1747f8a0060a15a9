// The datatype table, which the trace library publishes to the suite's other libraries: one row
// per sample format of wfdisc rows, with its sample width, value width, built-in gap values,
// decoder and encoder. A datatype is added by adding its row (and its decoder).
#ifndef VORN_DATATYPES_HPP
#define VORN_DATATYPES_HPP

#include <cstdio>
#include <span>

namespace vorn::trace {

// One segment of a mapped waveform file, and the samples of it a decoder reads.
struct Segment {
    const char *file; // the mapped file
    long length;      // its bytes
    long long foff;   // the segment's first byte
    int first;        // first sample read, counted from the segment's start
    int count;        // samples read
    double samprate;
    int nsamp;     // samples of the whole segment
    double time;   // time of the segment's first sample
    double tstart; // time of sample first
};

// Decodes the segment's samples first .. first + count - 1 into out: 0, or non-zero when the
// data could not be read (after any message of the format's reader).
using Decoder = int (*)(const Segment &segment, float *out);

struct Datatype;

// Where an encoder writes a row's samples (the names and time are for messages and headers).
struct Destination {
    FILE *file;
    const char *path;
    const char *sta;
    const char *chan;
    double time;
    double samprate;
    const Datatype *type; // the row being written
};

// Writes count samples in the datatype's format at the file's position: 0, or -1 after a
// message. Integer formats round half away from zero and saturate at the row's lo and hi
// (NaN becomes its gap value), so that out-of-range samples read back as gaps.
using Encoder = int (*)(const float *samples, int count, const Destination &to);

// Value width of the conversions into a datatype's values (trfill_buf, tr2ext, itr2ext).
enum class Value { none, float32, int32, int16, text };

struct Datatype {
    char name[4];
    int code;
    int width; // bytes of one sample at foff + k * width; 0: read sequentially from foff
    Value value;
    float gap; // built-in gap table: the marker written for a gap
    float lo;  // a sample <= lo or >= hi is a gap
    float hi;
    Decoder decode; // null: no reader (refused as unknown)
    Encoder encode; // null: not written (refused)
};

// Every row, in the order of the datatype table (a search by code finds the first row).
std::span<const Datatype> datatypes();
// The row named name exactly, or null.
const Datatype *datatype_named(const char *name);
// The first row of that code, or null.
const Datatype *datatype_coded(int code);

} // namespace vorn::trace

#endif
