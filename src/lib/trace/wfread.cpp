// The read core that trgetwf and trgetwf2 share: fields, datatype row, fills, file, decode.
#include <cerrno>
#include <cmath>
#include <string>

#include "elog.h"
#include "trrows_internal.h"
#include "wfread.hpp"

namespace vorn::trace {

// Turns one waveform row into samples in a caller's buffer, padded where the data do not reach.
// The row's fields are read first, and both the datatype lookup and the decoding work from them;
// wf_extent turns the missing time at either end into sample counts, and wf_decode writes front
// fill, data and back fill in that order. A WfFile passed to wf_decode is closed there whether or
// not decoding succeeds.
bool wf_fields(Dbptr row, WfFields &f)
{
    if (dbgetv(row, nullptr, "time", &f.time, "endtime", &f.endtime, "nsamp", &f.nsamp, "samprate", &f.samprate, "foff",
               &f.foff, nullptr) != 0)
        return false;
    f.datatype = field_text(row, "datatype");
    return true;
}

std::string wf_stachan(Dbptr row) { return field_text(row, "sta") + ":" + field_text(row, "chan"); }

const Datatype *wf_datatype(Dbptr row, const WfFields &f, bool generated)
{
    const Datatype *type = datatype_named(f.datatype.c_str());
    // A type that is not stored passes only when the caller accepts generated data and the type
    // has a generate function, which wf_decode calls when it gets no file.
    if (type != nullptr && (stored(*type) || (generated && type->generate != nullptr)))
        return type;
    const Strtime t(f.time);
    elog_log(0, "Unknown datatype '%s' for %s at %s\n", f.datatype.c_str(), wf_stachan(row).c_str(), t.s);
    return nullptr;
}

namespace {

// floor(x + 0.5) as a count within [0, limit] (NaN gives 0).
long long samples(double x, long long limit)
{
    const double v = std::floor(x + 0.5);
    if (!(v > 0))
        return 0;
    // Compared as doubles before the cast, because converting a double too large for long long is
    // undefined.
    if (v >= static_cast<double>(limit))
        return limit;
    return static_cast<long long>(v);
}

} // namespace

WfExtent wf_extent(double start, double end, double t0, double t1, double samprate, long long limit)
{
    WfExtent x;
    x.start = start;
    x.end = end;
    if (start > t0) {
        x.front = samples((start - t0) * samprate, limit);
        // Moved by whole samples, not set to t0, so the grid is kept: start 10, t0 7.9 and
        // samprate 2 give 4.2, so 4 samples and a new start of 8.
        x.start = start - static_cast<double>(x.front) / samprate;
    }
    if (end < t1) {
        x.back = samples((t1 - end) * samprate, limit);
        x.end = end + static_cast<double>(x.back) / samprate;
    }
    return x;
}

WfFile::Status WfFile::open(Dbptr row, Arr **cache, bool system_error)
{
    // Must come before dbfilename overwrites path_, since close unmaps by that name.
    close();
    if (dbfilename(row, path_, sizeof path_) <= 0) {
        if (system_error)
            errno = ENOENT;
        elog_log(system_error ? 1 : 0, "Can't find waveform file %s\n", path_);
        return Status::no_file;
    }
    length_ = mapfile(path_, cache, &bytes_);
    if (length_ < 0)
        return Status::unmapped;
    cache_ = cache;
    mapped_ = true;
    return Status::ok;
}

void WfFile::close()
{
    // With a cache the mapping is left in place; only one made without a cache is undone here.
    if (mapped_ && cache_ == nullptr)
        unmapfile(path_, nullptr);
    mapped_ = false;
}

bool wf_fits(long long total, int capacity)
{
    if (total <= capacity)
        return true;
    elog_log(0, "waveform buffer is too small (%d points) to hold %d points\n", capacity, static_cast<int>(total));
    return false;
}

int wf_decode(const Datatype &type, const WfFields &f, WfFile *file, long long first, int count, float *out,
              long long front, int total, const WfFill &fill)
{
    int itotal = total;
    if (front > 0) {
        int f0 = 0, f1 = static_cast<int>(front);
        fill.fill(fill.row, out, &f0, &f1, &itotal, fill.priv);
    }
    // With front 10, count 70 and total 100, the samples start at out + 10 and the back fill runs
    // from 80 to 100.
    float *dst = out + front;
    const Segment segment{file != nullptr ? file->bytes() : nullptr,
                          file != nullptr ? file->length() : 0,
                          file != nullptr ? f.foff : 0,
                          static_cast<int>(first),
                          count,
                          f.samprate,
                          f.nsamp,
                          f.time,
                          f.time + static_cast<double>(first) / f.samprate};
    const int rc = file != nullptr ? type.decode(segment, dst) : type.generate(segment, dst);
    if (rc != 0) {
        const std::string from = file != nullptr ? file->path() : "a " + f.datatype + " row";
        elog_log(0, "Can't read the %s samples of %s\n", f.datatype.c_str(), from.c_str());
        if (file != nullptr)
            file->close();
        return rc;
    }
    if (file != nullptr) {
        // Runs on samples read from a file only; generated ones are left as they come.
        gaps2tr(dst, count, f.datatype.c_str());
        file->close();
    }
    if (total - front - count > 0) {
        int b0 = static_cast<int>(front) + count, b1 = itotal;
        fill.fill(fill.row, out, &b0, &b1, &itotal, fill.priv);
    }
    return 0;
}

} // namespace vorn::trace
