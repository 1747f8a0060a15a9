/* Loaded into a program by the tests (LD_PRELOAD), a failing disc under one file: with
 * VORN_OPEN_EIO=<file>, every open of that file (by any of its names) fails with EIO, as a read
 * of its inode from a failing disc does; a look at it (stat) still finds it there. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>
#include <unistd.h>

#include "named_file_shim.h"

/* The descriptor, or -1 with EIO when it is open at the file named. */
static int failing(int fd)
{
    if (fd < 0 || !opens_named_file(fd, "VORN_OPEN_EIO"))
        return fd;
    close(fd);
    errno = EIO;
    return -1;
}

/* The mode argument, which only a call that may create a file passes. */
#define VORN_MODE(flags, last)                                                                                         \
    mode_t mode = 0;                                                                                                   \
    if ((flags) & (O_CREAT | O_TMPFILE)) {                                                                             \
        va_list ap;                                                                                                    \
        va_start(ap, last);                                                                                            \
        mode = (mode_t)va_arg(ap, int);                                                                                \
        va_end(ap);                                                                                                    \
    }

#define VORN_SHIM_OPEN(fn)                                                                                             \
    int fn(const char *path, int flags, ...)                                                                           \
    {                                                                                                                  \
        VORN_MODE(flags, flags)                                                                                        \
        int (*real)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, #fn);                  \
        return failing(real(path, flags, mode));                                                                       \
    }

#define VORN_SHIM_OPENAT(fn)                                                                                           \
    int fn(int dir, const char *path, int flags, ...)                                                                  \
    {                                                                                                                  \
        VORN_MODE(flags, flags)                                                                                        \
        int (*real)(int, const char *, int, ...) = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, #fn);        \
        return failing(real(dir, path, flags, mode));                                                                  \
    }

VORN_SHIM_OPEN(open)
VORN_SHIM_OPEN(open64)
VORN_SHIM_OPENAT(openat)
VORN_SHIM_OPENAT(openat64)
