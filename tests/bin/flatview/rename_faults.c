/* Loaded into a program by the tests (LD_PRELOAD): its Nth call of renameat2 kills it first
 * (SIGKILL, N from VORN_KILL_AT_RENAME), as a kill between two renames would, or fails with
 * EIO (N from VORN_FAIL_AT_RENAME). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>

int renameat2(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, unsigned int flags)
{
    static int calls;
    const char *kill_at = getenv("VORN_KILL_AT_RENAME");
    const char *fail_at = getenv("VORN_FAIL_AT_RENAME");
    ++calls;
    if (kill_at != NULL && calls == atoi(kill_at))
        raise(SIGKILL);
    if (fail_at != NULL && calls == atoi(fail_at)) {
        errno = EIO;
        return -1;
    }
    int (*real)(int, const char *, int, const char *, unsigned int) =
        (int (*)(int, const char *, int, const char *, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    return real(olddirfd, oldpath, newdirfd, newpath, flags);
}
