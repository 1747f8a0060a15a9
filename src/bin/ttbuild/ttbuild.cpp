// ttbuild: writes a travel-time and slowness grid of one phase as a parameter file.
//
// The grid goes to standard output. A write that fails there (a full disc, a file size limit)
// ends the run with a message and status 1, and when standard output is a regular file that the
// grid was being added to at its end, what it got of the grid is taken back: the file is left as
// it was before, never with a grid cut short that would read as a smaller one. So is a run that
// fails otherwise (a source below the model, which the travel-time library ends the program at).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "elog.h"
#include "loader_util.hpp"
#include "program_output.hpp"
#include "ttbuild.hpp"

namespace {

// Standard output, counting what reached it.
struct Sink {
    off_t written = 0;
    int error = 0;
};

ssize_t sink_write(void *cookie, const char *buf, size_t n)
{
    auto *s = static_cast<Sink *>(cookie);
    size_t done = 0;
    while (done < n && s->error == 0) {
        const ssize_t k = ::write(1, buf + done, n - done);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0) {
            s->error = k < 0 ? errno : ENOSPC;
            errno = s->error;
            break;
        }
        done += static_cast<size_t>(k);
        s->written += k;
    }
    return static_cast<ssize_t>(done);
}

// Where the grid starts in standard output's file, when it is a regular file written at its end.
struct Start {
    bool regular = false;
    off_t at = -1;
};

Start start_of_output()
{
    Start s;
    struct stat st;
    const int flags = fcntl(1, F_GETFL);
    if (flags < 0 || fstat(1, &st) != 0 || !S_ISREG(st.st_mode))
        return s;
    s.regular = true;
    const off_t at = (flags & O_APPEND) != 0 ? st.st_size : lseek(1, 0, SEEK_CUR);
    if (at == st.st_size)
        s.at = at;
    return s;
}

// Takes back what a failed run added, unless something else wrote to the file meanwhile.
void take_back(const Start &s, const Sink &sink)
{
    if (!s.regular || sink.written == 0)
        return;
    struct stat st;
    if (s.at >= 0 && fstat(1, &st) == 0 && st.st_size == s.at + sink.written && ftruncate(1, s.at) == 0) {
        lseek(1, s.at, SEEK_SET);
        return;
    }
    std::fprintf(stderr, "ttbuild: The grid is incomplete in standard output.\n");
}

// The run's output, for a take-back at an exit in the middle of the run.
struct Run {
    Start start;
    Sink sink;
    bool over = false;
};
Run g_run;

// An exit that cuts the run short (the library's die) takes back what the grid put in the file;
// what stdio still holds of it is dropped.
void cut_short(int status, void *)
{
    if (g_run.over || status == 0)
        return;
    if (g_run.sink.error == 0)
        g_run.sink.error = ECANCELED;
    take_back(g_run.start, g_run.sink);
}

} // namespace

int main(int argc, char **argv)
{
    // Standard output holds the grid (written and checked through the sink below) or nothing.
    check_output_at_exit();
    // The travel-time library's messages carry the name the program's own carry.
    Program_Name = const_cast<char *>("ttbuild");
    fail_writes_at_size_limit();
    g_run.start = start_of_output();
    Sink &sink = g_run.sink;
    FILE *out = fopencookie(&sink, "w", cookie_io_functions_t{nullptr, sink_write, nullptr, nullptr});
    if (out == nullptr)
        return ttbuild(argc, argv, stdout, stderr, taup_service());
    on_exit(cut_short, nullptr);
    setvbuf(out, nullptr, _IOFBF, 1 << 16);
    const int status = ttbuild(argc, argv, out, stderr, taup_service());
    // A failed run writes no more of its grid.
    if (status != 0 && sink.error == 0)
        sink.error = ECANCELED;
    std::fclose(out);
    g_run.over = true;
    if (sink.error != 0) {
        if (status == 0)
            std::fprintf(stderr, "ttbuild: Can't write the grid: %s\n", std::strerror(sink.error));
        take_back(g_run.start, sink);
        return 1;
    }
    return status;
}
