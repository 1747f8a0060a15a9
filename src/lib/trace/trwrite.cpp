// Writing trace rows as wfdisc rows and waveform files: file names from patterns, the samples
// in a datatype of the datatype table. A row is added only once its file is whole under its
// name, so that a reader never meets a row without its samples; the rows of a save are added in
// batches of the table's lock.
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "coords.h"
#include "datatypes_internal.h"
#include "db.h"
#include "elog.h"
#include "stock.h"
#include "tr.h"
#include "trrows_internal.h"
#include "wfstage.hpp"

namespace {

constexpr const char *kDefaultPattern = "%Y/%j/%{sta}.%{chan}.%Y:%j:%H:%M:%S";

using vorn::trace::Strtime;
using vorn::trace::parent_of;

std::string trimmed(std::string s)
{
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos)
        return std::string();
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// The writable datatype of that name, or null.
const vorn::trace::Datatype *writable(const char *name)
{
    const vorn::trace::Datatype *t = vorn::trace::datatype_named(name);
    return t != nullptr && t->encode != nullptr ? t : nullptr;
}

void refused(const char *datatype, const char *sta, const char *chan, double time)
{
    const Strtime t(time);
    elog_log(0, "Don't support datatype '%s' for %s:%s at %s\n", datatype, sta, chan, t.s);
}

// The pattern with its field names replaced by the row's values (a "%" in a value is kept as
// one) and a trailing "%" by the default pattern; false after a message.
bool expand(Dbptr row, const char *pattern, std::string &out)
{
    for (const char *p = pattern; *p != '\0'; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (p[1] == '\0')
            return expand(row, kDefaultPattern, out);
        if (p[1] != '{') {
            // Other %-codes are epoch2str's.
            out += *p;
            out += *++p;
            continue;
        }
        const char *name = p + 2;
        const char *close = std::strchr(name, '}');
        if (close == nullptr) {
            elog_log(0, "Unterminated field name in file name pattern '%s'\n", pattern);
            return false;
        }
        const std::string field(name, static_cast<size_t>(close - name));
        if (dblookup(row, nullptr, nullptr, field.c_str(), nullptr).field < 0) {
            elog_log(0, "Unknown field '%s' in file name pattern '%s'\n", field.c_str(), pattern);
            return false;
        }
        const std::string value = trimmed(vorn::trace::field_text(row, field.c_str()));
        // A value names one file name component: it may not lead out of the directory.
        if (value.find('/') != std::string::npos || value.compare(0, 2, "..") == 0) {
            elog_log(0, "The %s value '%s' can't be part of a file name\n", field.c_str(), value.c_str());
            return false;
        }
        for (char c : value) {
            out += c;
            if (c == '%')
                out += '%';
        }
        p = close;
    }
    return true;
}

// Width of a string field, or 0.
int field_size(Dbptr f)
{
    int size = 0;
    return dbquery(f, dbFIELD_SIZE, &size) < 0 ? 0 : size;
}

// Writes the samples of a wfdisc row into its new file, which has its final name on success
// (and its temporary name as well, until file.keep()); on failure nothing is left. 0, -1 on a
// file failure, dbINVALID when the row cannot be read or its datatype is refused.
int put_samples(Dbptr row, const float *data, vorn::trace::StagedFile &file)
{
    using vorn::trace::Stage;
    row.field = dbALL;
    char sta[32] = "", chan[32] = "", datatype[8] = "";
    double time = 0, samprate = 0;
    int nsamp = 0, foff = 0;
    if (dbgetv(row, nullptr, "sta", sta, "chan", chan, "time", &time, "nsamp", &nsamp, "samprate", &samprate,
               "datatype", datatype, "foff", &foff, nullptr) != 0)
        return dbINVALID;
    // Refused before anything is made, so that no empty file blocks a later save.
    const vorn::trace::Datatype *type = writable(datatype);
    if (type == nullptr) {
        refused(datatype, sta, chan, time);
        return dbINVALID;
    }
    const Strtime when(time);
    if (nsamp < 0 || (nsamp > 0 && data == nullptr)) {
        elog_log(0, "No samples to write for %s:%s at %s\n", sta, chan, when.s);
        return dbINVALID;
    }
    char path[PATH_MAX];
    int exists = dbfilename(row, path, sizeof path);
    if (path[0] == '\0') {
        elog_log(0, "Can't name the file to write trace data for %s:%s at %s.\n", sta, chan, when.s);
        return -1;
    }
    switch (file.prepare(path)) {
    case Stage::ok: break;
    case Stage::busy:
        elog_log(0, "'%s' is being written by another process\n", path);
        return -1;
    case Stage::in_way:
        elog_log(0, "Can't write '%s': '%s' is in the way\n", path, vorn::trace::partial_name(path).c_str());
        return -1;
    default:
        elog_log(1, "Can't open %s to write trace data for %s:%s at %s.\n", path, sta, chan, when.s);
        return -1;
    }
    exists = dbfilename(row, path, sizeof path);
    // A compressed file of that name counts: readers would take it for this row's.
    if (exists > 0) {
        errno = EEXIST;
        elog_log(1, "Won't overwrite existing file '%s'\n", path);
        return -1;
    }
    const std::string dir = parent_of(path);
    if (makedir(dir.c_str()) != 0) {
        elog_log(1, "Can't create directories %s to write trace data for %s:%s at %s.\n", dir.c_str(), sta, chan,
                 when.s);
        return -1;
    }
    const Stage made = file.create(path);
    if (made != Stage::ok) {
        if (made == Stage::exists)
            elog_log(0, "'%s' is being written by another process\n", path);
        else
            elog_log(1, "Can't open %s to write trace data for %s:%s at %s.\n", path, sta, chan, when.s);
        return -1;
    }
    // The stream writes through a copy of the descriptor, which keeps the lock when it closes.
    const int copy = dup(file.fd());
    FILE *fp = copy >= 0 ? fdopen(copy, "w+") : nullptr;
    if (fp == nullptr) {
        elog_log(1, "Can't open %s to write trace data for %s:%s at %s.\n", path, sta, chan, when.s);
        if (copy >= 0)
            close(copy);
        file.withdraw();
        return -1;
    }
    setvbuf(fp, nullptr, _IOFBF, 1 << 16);
    int rc = 0;
    if (foff != 0 && fseeko(fp, foff, SEEK_SET) != 0) {
        elog_log(1, "Can't seek %d bytes in %s to write trace data for %s:%s at %s.\n", foff, path, sta, chan,
                 when.s);
        rc = -1;
    }
    if (rc == 0) {
        const vorn::trace::Destination to{fp, path, sta, chan, time, samprate, type};
        if (type->encode(data, nsamp, to) != 0)
            rc = -1;
    }
    if (std::fclose(fp) != 0) {
        elog_log(1, "Couldn't close %s (%s:%s at %s).\n", path, sta, chan, when.s);
        rc = -1;
    }
    if (rc == 0) {
        switch (file.publish()) {
        case Stage::ok: break;
        case Stage::exists:
            errno = EEXIST;
            elog_log(1, "Won't overwrite existing file '%s'\n", path);
            rc = -1;
            break;
        default:
            elog_log(1, "Couldn't finish %s (%s:%s at %s).\n", path, sta, chan, when.s);
            rc = -1;
            break;
        }
    }
    // What a failed save wrote goes: no row may name a file without its samples.
    if (rc != 0)
        file.withdraw();
    return rc;
}

// The wfdisc rows of one save in batches of the table's lock (dbappend_begin): a batch begins at
// a row's add and goes on while the rows follow quickly. It ends once it has been held for
// kHold, and before a waveform file when the file before took that long, so that a row move of
// another program waits for a moment, never for the files.
class RowBatch {
public:
    explicit RowBatch(Dbptr wfdisc) : wfdisc_(wfdisc) {}
    ~RowBatch() { end(); }
    RowBatch(const RowBatch &) = delete;
    RowBatch &operator=(const RowBatch &) = delete;
    void before_file()
    {
        const auto now = Clock::now();
        if (held_ && (now - since_ >= kHold || last_file_ >= kHold))
            end();
        file_start_ = now;
    }
    // Without the batch (its lock could not be had) the add takes the lock itself.
    void before_row()
    {
        const auto now = Clock::now();
        last_file_ = now - file_start_;
        if (!held_ && dbappend_begin(wfdisc_) == 0) {
            held_ = true;
            since_ = now;
        }
    }
    void end()
    {
        if (held_)
            dbappend_end(wfdisc_);
        held_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::microseconds kHold{5000};
    Dbptr wfdisc_;
    bool held_ = false;
    Clock::time_point since_{}, file_start_{};
    Clock::duration last_file_{};
};

struct Sample_row {
    char sta[32] = "", chan[32] = "", datatype[8] = "", segtype[8] = "";
    double time = 0, endtime = 0, samprate = 0, calib = 0;
    int nsamp = 0;
};

// One row of samples: its wfdisc row and file, or neither. 0, or 1 when it failed.
int save_row(Dbptr row, Dbptr wfdisc, const char *datatype, const char *pattern, RowBatch &batch)
{
    Sample_row s;
    if (dbgetv(row, nullptr, "sta", s.sta, "chan", s.chan, "time", &s.time, "endtime", &s.endtime, "nsamp", &s.nsamp,
               "samprate", &s.samprate, "calib", &s.calib, "datatype", s.datatype, "segtype", s.segtype,
               nullptr) != 0) {
        elog_log(0, "Couldn't read trace row %d\n", row.record);
        return 1;
    }
    const float *data = trdata(row);
    const char *chosen = datatype != nullptr ? datatype : std::strcmp(s.datatype, "-") == 0 ? "s4" : s.datatype;
    // Checked before the row is added: the datatype field would cut a longer name.
    if (writable(chosen) == nullptr) {
        refused(chosen, s.sta, s.chan, s.time);
        return 1;
    }
    // The row is made in the table's scratch record and added only once its file is whole.
    Dbptr wf = wfdisc;
    wf.field = dbALL;
    wf.record = dbNULL;
    if (dbget(wf, nullptr) != 0) {
        elog_log(0, "Couldn't add new record to table\n");
        return 1;
    }
    wf.record = dbSCRATCH;
    if (dbputv(wf, nullptr, "sta", s.sta, "chan", s.chan, "time", s.time, "endtime", s.endtime, "nsamp", s.nsamp,
               "samprate", s.samprate, "calib", s.calib, "segtype", s.segtype, "datatype", chosen, nullptr) != 0) {
        elog_log(0, "Couldn't write to table\n");
        return 1;
    }
    char *path = nullptr;
    int failed = 0;
    vorn::trace::StagedFile file;
    batch.before_file();
    if (trwfname(wf, pattern, &path) < 0) {
        failed = 1;
    } else if (put_samples(wf, data, file) != 0) {
        const Strtime t(s.time);
        elog_log(0, "Couldn't save data for %s:%s at %s in '%s'.\n", s.sta, s.chan, t.s, path);
        failed = 1;
    } else {
        batch.before_row();
        if (dbadd(wfdisc, nullptr) < 0) {
            elog_log(0, "Couldn't add new record to table\n");
            file.withdraw();
            failed = 1;
        } else {
            file.keep();
        }
    }
    std::free(path);
    return failed;
}

} // namespace

extern "C" {

int trwfname(Dbptr row, const char *pattern, char **path)
{
    if (path != nullptr)
        *path = nullptr;
    row.field = dbALL;
    if (pattern == nullptr || pattern[0] == '\0')
        pattern = kDefaultPattern;
    std::string expanded;
    if (!expand(row, pattern, expanded))
        return -1;
    double time = 0;
    if (dbgetv(row, nullptr, "time", &time, nullptr) != 0) {
        elog_log(0, "Couldn't read the time of the row to name its file\n");
        return -1;
    }
    char *converted = epoch2str(time, expanded.c_str());
    const std::string name = converted;
    std::free(converted);

    const Dbptr dirf = dblookup(row, nullptr, nullptr, "dir", nullptr);
    const Dbptr dfilef = dblookup(row, nullptr, nullptr, "dfile", nullptr);
    if (dirf.field < 0 || dfilef.field < 0)
        return -1;
    char *base = nullptr;
    char *tabledir = nullptr;
    if (dbquery(dirf, dbFIELD_BASE_TABLE, &base) < 0 ||
        dbquery(dblookup(row, nullptr, base, nullptr, nullptr), dbTABLE_DIRNAME, &tabledir) < 0) {
        elog_log(0, "Can't find the directory of the table of '%s'\n", name.c_str());
        return -1;
    }

    const size_t k = name.rfind('/');
    const std::string dir = k == std::string::npos ? std::string(".") : k == 0 ? std::string("/") : name.substr(0, k);
    const std::string dfile = k == std::string::npos ? name : name.substr(k + 1);
    // The engine would cut a longer value without a word, and the row would name another file.
    const int dirsize = field_size(dirf), dfilesize = field_size(dfilef);
    if (dfile.empty()) {
        elog_log(0, "File name pattern '%s' gives no file name\n", pattern);
        return -1;
    }
    if (dir.size() > static_cast<size_t>(dirsize)) {
        elog_log(0, "Directory '%s' is longer than the %d characters of dir\n", dir.c_str(), dirsize);
        return -1;
    }
    if (dfile.size() > static_cast<size_t>(dfilesize)) {
        elog_log(0, "File name '%s' is longer than the %d characters of dfile\n", dfile.c_str(), dfilesize);
        return -1;
    }
    if (dbputv(row, nullptr, "dir", dir.c_str(), "dfile", dfile.c_str(), nullptr) != 0) {
        elog_log(0, "Couldn't write to table\n");
        return -1;
    }

    const char *from = tabledir != nullptr && tabledir[0] != '\0' ? tabledir : ".";
    char full[PATH_MAX];
    if (concat_paths(from, name.c_str(), full, sizeof full) == nullptr)
        return -1;
    int rc = 0;
    const std::string parent = parent_of(full);
    if (access(parent.c_str(), W_OK) != 0) {
        if (errno == ENOENT) {
            rc = makedir(parent.c_str());
        } else {
            elog_log(1, "Can't write to directory %s\n", parent.c_str());
            rc = -1;
        }
    }
    if (path != nullptr)
        strdup_or_die(*path, full);
    return rc;
}

int trputwf(Dbptr row, const float *data)
{
    vorn::trace::StagedFile file;
    const int rc = put_samples(row, data, file);
    // The caller's row names the file already.
    if (rc == 0)
        file.keep();
    return rc;
}

int trsave_wf(Dbptr tr, Dbptr wfdisc, const char *datatype, const char *pattern)
{
    wfdisc.field = wfdisc.record = dbALL;
    if (datatype != nullptr && datatype[0] == '\0')
        datatype = nullptr;
    RowBatch batch(wfdisc);
    return vorn::trace::each_sample_row(tr,
                                        [&](Dbptr row) { return save_row(row, wfdisc, datatype, pattern, batch); });
}

} // extern "C"
