// The check of standard output at a program's exit.
#include "program_output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "elog.h"

namespace {

// The first reason a write to standard output failed, kept: stdio remembers only that one did,
// and drops what it could not write, so a later flush may well succeed.
int g_write_error = 0;

ssize_t write_out(void *, const char *buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t k = ::write(1, buf + done, n - done);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0) {
            const int e = k < 0 ? errno : ENOSPC;
            if (g_write_error == 0)
                g_write_error = e;
            errno = e;
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        }
        done += static_cast<size_t>(k);
    }
    return static_cast<ssize_t>(done);
}

// The reason standard output could not be written, or 0; -1 when stdio knows only that a write
// failed.
int output_error()
{
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (g_write_error != 0)
        return g_write_error;
    if (!flushed)
        return errno != 0 ? errno : -1;
    if (std::ferror(stdout))
        return -1;
    // A file system that writes back late (NFS) tells its failure at the close.
    const int fd = dup(1);
    if (fd >= 0 && close(fd) != 0 && errno != EINTR)
        return errno;
    return 0;
}

// An exit handler that knows the status: the only way to end with another one is _exit.
void at_exit(int status, void *)
{
    const int e = output_error();
    if (e == 0)
        return;
    errno = e > 0 ? e : 0;
    elog_complain(e > 0, "Can't write standard output.\n");
    std::fflush(nullptr);
    _exit(status != 0 ? status : 1);
}

} // namespace

void check_output_at_exit()
{
    static bool registered = false;
    if (registered)
        return;
    registered = on_exit(at_exit, nullptr) == 0;
    // Standard output through a stream of the program's own that keeps why a write failed,
    // buffered as stdio buffers it (by lines on a terminal). Nothing has been written yet.
    if (FILE *out = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, write_out, nullptr, nullptr})) {
        setvbuf(out, nullptr, isatty(1) ? _IOLBF : _IOFBF, BUFSIZ);
        stdout = out;
    }
}
