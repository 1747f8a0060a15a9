// The datatype table, which the trace library publishes to the suite's other libraries: one row
// per sample format of wfdisc rows, with its sample width and encoding, value width, built-in gap
// values, decoder and encoder. It is the one place that knows the formats: every reader takes
// what it needs from the rows, so a datatype is added by adding its row (and its decoder). The
// table and its rows are static; decoders and encoders report failure as their comments say.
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
// message. Integer formats round half away from zero and write a gap marker (gap_marker) as
// the row's gap value; a sample they cannot hold (NaN among them) fails with a message naming
// it. sd holds any 32-bit sample; where the Steim compressor has to clamp a difference it does,
// logs the first, and the row is written with a line that says how many samples it clamped.
using Encoder = int (*)(const float *samples, int count, const Destination &to);

// Value width of the conversions into a datatype's values (trfill_buf, tr2ext, itr2ext).
enum class Value { none, float32, int32, int16, text };

// What one sample of a fixed-width datatype is, and the order of its bytes in the file (host: the
// words are read as the host stores them, never swapped). Sequential datatypes have none.
enum class Sample { none, int16, int32, float32, gain_ranged16 };
enum class Order { none, big, little, host };

// Bytes of one sample of a kind: a fixed-width row's width (the table is checked against it
// when it is compiled); 0 for none.
constexpr int sample_width(Sample s)
{
    switch (s) {
    case Sample::none: return 0;
    case Sample::int16:
    case Sample::gain_ranged16: return 2;
    case Sample::int32:
    case Sample::float32: return 4;
    }
    return -1;
}

struct Datatype {
    char name[4];
    int code;
    // Bytes of one sample, which lies at foff + k * width, so that any window is decoded alone;
    // 0: the samples are read sequentially from foff by the decoder, which skips to the first
    // one wanted and finds the end of the data itself.
    int width;
    Sample sample;
    Order order;
    Value value;
    float gap; // built-in gap table: the marker written for a gap
    float lo;  // a sample <= lo or >= hi is a gap
    float hi;
    Decoder decode; // null: no reader (refused as unknown)
    Encoder encode; // null: not written (refused)
    // Samples that no file holds, made from the segment's times alone (its file and bytes are
    // null), for the reader that generates them; null: none.
    Decoder generate;
};

// Whether the datatype's samples are read from a file, and whether sequentially from foff.
inline bool stored(const Datatype &t) { return t.decode != nullptr; }
inline bool sequential(const Datatype &t) { return t.width == 0 && t.decode != nullptr; }

// Every row, in the order of the datatype table (a search by code finds the first row).
std::span<const Datatype> datatypes();
// The row named name exactly, or null.
const Datatype *datatype_named(const char *name);
// The first row of that code, or null.
const Datatype *datatype_coded(int code);

// Whether a trace row's sample marks a gap: at or beyond the limits of t4, the format of the
// rows' samples. Writers put the datatype's gap value for it.
bool gap_marker(float x);
// x rounded half away from zero, into out when the result lies in [lo, hi]; false for NaN and
// for values beyond, which a writer does not clip.
bool rounded_within(double x, double lo, double hi, double &out);

} // namespace vorn::trace

#endif
