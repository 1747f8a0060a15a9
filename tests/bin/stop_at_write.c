/* Loaded into a program by the tests (LD_PRELOAD): VORN_STOP_AT_WRITE=<file> stops the program
 * (SIGSTOP, as Ctrl-Z would) at its Nth write to that file (write, pwrite, ftruncate; N from
 * VORN_STOP_AT_WRITE_N, 1 when unset), before the write, or just after it when
 * VORN_STOP_AT_WRITE_AFTER is set; so that a test kills it between two steps it takes. With
 * VORN_STOP_AT_WRITE_LOG=<log> it stops nowhere and adds a line to the log for each write to the
 * file instead, so that a test learns how many a run makes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include "named_file_shim.h"

static int writes = 0;

/* 1 when the file open at fd is the one named. */
static int named(int fd) { return opens_named_file(fd, "VORN_STOP_AT_WRITE"); }

/* Before (after = 0) or after a write to fd: stops there when it is the one asked for. */
static void at_write(int fd, int after)
{
    if (!named(fd))
        return;
    const char *log = getenv("VORN_STOP_AT_WRITE_LOG");
    if (log != NULL) {
        if (!after) {
            const int l = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (l >= 0) {
                (void)!write(l, "w\n", 2);
                close(l);
            }
        }
        return;
    }
    if (!after)
        ++writes;
    const char *n = getenv("VORN_STOP_AT_WRITE_N");
    const int wanted = n != NULL ? atoi(n) : 1;
    if (writes == wanted && after == (getenv("VORN_STOP_AT_WRITE_AFTER") != NULL))
        raise(SIGSTOP);
}

#define REAL(name, type) ((type)dlsym(RTLD_NEXT, name))

ssize_t write(int fd, const void *buf, size_t n)
{
    at_write(fd, 0);
    const ssize_t rc = REAL("write", ssize_t(*)(int, const void *, size_t))(fd, buf, n);
    at_write(fd, 1);
    return rc;
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t offset)
{
    at_write(fd, 0);
    const ssize_t rc = REAL("pwrite", ssize_t(*)(int, const void *, size_t, off_t))(fd, buf, n, offset);
    at_write(fd, 1);
    return rc;
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off64_t offset)
{
    at_write(fd, 0);
    const ssize_t rc = REAL("pwrite64", ssize_t(*)(int, const void *, size_t, off64_t))(fd, buf, n, offset);
    at_write(fd, 1);
    return rc;
}

int ftruncate(int fd, off_t length)
{
    at_write(fd, 0);
    const int rc = REAL("ftruncate", int (*)(int, off_t))(fd, length);
    at_write(fd, 1);
    return rc;
}

int ftruncate64(int fd, off64_t length)
{
    at_write(fd, 0);
    const int rc = REAL("ftruncate64", int (*)(int, off64_t))(fd, length);
    at_write(fd, 1);
    return rc;
}
