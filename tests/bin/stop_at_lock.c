/* Loaded into a program by the tests (LD_PRELOAD): VORN_STOP_AT_LOCK=<file> stops the program
 * (SIGSTOP, as Ctrl-Z would) the first time it holds the engine's table lock of that file, a
 * write lock of its second byte (an edit once it has let go of the turnstile, the third), so that
 * a test has a stopped holder of the lock in any program, in the middle of whatever it locked the
 * table for. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "named_file_shim.h"

/* 1 once stopped; 1 while the process holds the turnstile byte of an edit of the file, and then
 * whether it holds the lock too (it stops when it lets the turnstile go, in the middle of the
 * edit). */
static int stopped = 0, turnstile = 0, locked = 0;

/* 1 when the file open at fd is the one named. */
static int named(int fd) { return opens_named_file(fd, "VORN_STOP_AT_LOCK"); }

static void stop(void)
{
    stopped = 1;
    raise(SIGSTOP);
}

static int pass(const char *name, int fd, int cmd, void *arg)
{
    int (*real)(int, int, ...) = (int (*)(int, int, ...))dlsym(RTLD_NEXT, name);
    const int rc = real(fd, cmd, arg);
    const struct flock *fl = arg;
    if (rc != 0 || stopped || (cmd != F_OFD_SETLK && cmd != F_OFD_SETLKW) || fl->l_len != 1 || !named(fd))
        return rc;
    if (fl->l_start == 2) {
        turnstile = fl->l_type == F_WRLCK;
        if (!turnstile && locked)
            stop();
    } else if (fl->l_start == 1 && fl->l_type == F_WRLCK) {
        locked = 1;
        if (!turnstile)
            stop();
    }
    return rc;
}

#include "fcntl_shim.h"
