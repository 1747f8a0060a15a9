/* Loaded into a program by the tests (LD_PRELOAD), faults of file systems:
 * - VORN_NO_LOCKS=<dir>: the files below dir lie on a file system without open-file-description
 *   locks (they fail with EINVAL, as where only whole-file locks are kept); <dir>:none, on one
 *   that keeps no locks at all (ENOLCK, as an NFS mount without its lock service);
 * - VORN_FAIL_SETXATTR=N: the Nth fsetxattr of the process fails with ENOSPC (a full disc); with
 *   VORN_FAIL_SETXATTR_NAME, the Nth of that attribute;
 * - VORN_NETWORK_FS=<dir>: the files below dir lie on another machine's file system (fstatfs
 *   says NFS). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

/* 1 when the file open at fd lies below the directory dir. */
static int below_dir(int fd, const char *dir)
{
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return 0;
    path[n] = '\0';
    const size_t k = strlen(dir);
    return strncmp(path, dir, k) == 0 && path[k] == '/';
}

/* 1 when the file open at fd lies below the directory of VORN_NO_LOCKS; *none: no locks at all
 * there. */
static int below(int fd, int *none)
{
    const char *where = getenv("VORN_NO_LOCKS");
    char dir[4096];
    if (where == NULL || strlen(where) >= sizeof dir)
        return 0;
    strcpy(dir, where);
    char *colon = strrchr(dir, ':');
    *none = colon != NULL && strcmp(colon, ":none") == 0;
    if (*none)
        *colon = '\0';
    return below_dir(fd, dir);
}

static int ofd(int cmd) { return cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW || cmd == F_OFD_GETLK; }

static int pass(const char *name, int fd, int cmd, void *arg)
{
    int none = 0;
    if (ofd(cmd) && below(fd, &none)) {
        errno = none ? ENOLCK : EINVAL;
        return -1;
    }
    int (*real)(int, int, ...) = (int (*)(int, int, ...))dlsym(RTLD_NEXT, name);
    return real(fd, cmd, arg);
}

#include "fcntl_shim.h"

int flock(int fd, int operation)
{
    int none = 0;
    if (below(fd, &none) && none) {
        errno = ENOLCK;
        return -1;
    }
    int (*real)(int, int) = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
    return real(fd, operation);
}

int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags)
{
    static int calls = 0;
    const char *nth = getenv("VORN_FAIL_SETXATTR");
    const char *only = getenv("VORN_FAIL_SETXATTR_NAME");
    if (nth != NULL && (only == NULL || strcmp(only, name) == 0) && ++calls == atoi(nth)) {
        errno = ENOSPC;
        return -1;
    }
    int (*real)(int, const char *, const void *, size_t, int) =
        (int (*)(int, const char *, const void *, size_t, int))dlsym(RTLD_NEXT, "fsetxattr");
    return real(fd, name, value, size, flags);
}

/* 1 when the file open at fd is to seem to lie on another machine's file system. */
static int on_network(int fd)
{
    const char *where = getenv("VORN_NETWORK_FS");
    return where != NULL && below_dir(fd, where);
}

int fstatfs(int fd, struct statfs *buf)
{
    int (*real)(int, struct statfs *) = (int (*)(int, struct statfs *))dlsym(RTLD_NEXT, "fstatfs");
    const int rc = real(fd, buf);
    if (rc == 0 && on_network(fd))
        buf->f_type = 0x6969; /* NFS */
    return rc;
}

int fstatfs64(int fd, struct statfs64 *buf)
{
    int (*real)(int, struct statfs64 *) = (int (*)(int, struct statfs64 *))dlsym(RTLD_NEXT, "fstatfs64");
    const int rc = real(fd, buf);
    if (rc == 0 && on_network(fd))
        buf->f_type = 0x6969;
    return rc;
}
