/* The fcntl and fcntl64 of a preload shim (fs_faults.c, stop_at_lock.c), included after its own
 *     static int pass(const char *name, int fd, int cmd, void *arg);
 * which calls the real function of that name (dlsym(RTLD_NEXT, name)) and does what the shim
 * does around it. */
#ifndef VORN_FCNTL_SHIM_H
#define VORN_FCNTL_SHIM_H

#include <stdarg.h>

#define VORN_SHIM_FCNTL(fn)                                                                                            \
    int fn(int fd, int cmd, ...)                                                                                       \
    {                                                                                                                  \
        va_list ap;                                                                                                    \
        va_start(ap, cmd);                                                                                             \
        void *arg = va_arg(ap, void *);                                                                                \
        va_end(ap);                                                                                                    \
        return pass(#fn, fd, cmd, arg);                                                                                \
    }

VORN_SHIM_FCNTL(fcntl)
VORN_SHIM_FCNTL(fcntl64)

#endif
