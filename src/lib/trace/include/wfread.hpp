// The read core of the waveform-row readers, which the trace library publishes to the suite's
// other libraries: trgetwf and the events library's trgetwf2 are policies over it. Each reader
// keeps its own window, result codes, buffer allocation and the messages that differ between
// them; the core holds the row's fields, the choice of datatype row, the samples a fill adds
// around a window, the mapped file and the decode between the fills. Everything about a sample
// format comes from its row of the datatype table, so no reader knows a format by name.
#ifndef VORN_WFREAD_HPP
#define VORN_WFREAD_HPP

#include <string>

#include "datatypes.hpp"
#include "db.h"
#include "tr.h"

namespace vorn::trace {

// The fields of a wfdisc row that its samples are read by.
struct WfFields {
    double time = 0, endtime = 0, samprate = 0;
    int nsamp = 0, foff = 0;
    std::string datatype; // without trailing blanks
};

// The row's fields into f: false when dbgetv cannot read them (after the engine's messages).
bool wf_fields(Dbptr row, WfFields &f);

// "sta:chan" of the row, for messages.
std::string wf_stachan(Dbptr row);

// The datatype row that reads the row's samples: one with a decoder, or, when generated is set,
// one whose samples are made without a file. Null after "Unknown datatype '%s' for %s:%s at %s\n".
const Datatype *wf_datatype(Dbptr row, const WfFields &f, bool generated);

// Samples a fill adds before and after a read spanning start .. end so that the whole covers
// t0 .. t1 (each floor(x + 0.5) of the gap in samples, within 0 .. limit), and the times the
// whole then spans.
struct WfExtent {
    long long front = 0, back = 0;
    double start = 0, end = 0;
};
WfExtent wf_extent(double start, double end, double t0, double t1, double samprate, long long limit);

// The waveform file of one read, mapped through the caller's cache (or mapfile's own); the
// read's reference is dropped by close(), or at destruction, unless the caller's cache keeps it.
class WfFile {
public:
    enum class Status { ok, no_file, unmapped };

    WfFile() = default;
    WfFile(const WfFile &) = delete;
    WfFile &operator=(const WfFile &) = delete;
    ~WfFile() { close(); }

    // The row's file (dbfilename) mapped. no_file after "Can't find waveform file %s\n" (logged
    // with the system error ENOENT when system_error is set); unmapped after mapfile's message.
    Status open(Dbptr row, Arr **cache, bool system_error);
    void close();

    const char *path() const { return path_; }
    const char *bytes() const { return bytes_; }
    long length() const { return length_; }

private:
    char path_[4096] = "";
    char *bytes_ = nullptr;
    long length_ = 0;
    Arr **cache_ = nullptr;
    bool mapped_ = false;
};

// Whether total samples fit a caller's buffer of capacity; false after "waveform buffer is too
// small (%d points) to hold %d points\n".
bool wf_fits(long long total, int capacity);

// The fill function of a read, its private pointer and the row handle whose address it gets.
struct WfFill {
    Trwf_fill fill;
    void *priv;
    Dbptr *row;
};

// One read into out[0 .. total-1]: out[0 .. front-1] from the fill, samples first .. first +
// count - 1 of the segment decoded into out[front ..] with their gap values marked, the file's
// reference dropped, then the rest from the fill. A generated datatype reads from no file (null)
// and has no gap values. 0, or the decoder's non-zero result after "Can't read the %s samples of
// %s\n" (the file's reference dropped, nothing after the samples filled).
int wf_decode(const Datatype &type, const WfFields &f, WfFile *file, long long first, int count, float *out,
              long long front, int total, const WfFill &fill);

} // namespace vorn::trace

#endif
