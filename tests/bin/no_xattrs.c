/* Loaded into a program by the tests (LD_PRELOAD): every look at or change of an extended
 * attribute fails with ENOTSUP, as on a file system that keeps none (NFSv3, vfat, ramfs). */
#define _GNU_SOURCE
#include <errno.h>
#include <sys/types.h>
#include <sys/xattr.h>

static int refuse(void)
{
    errno = ENOTSUP;
    return -1;
}

ssize_t getxattr(const char *path, const char *name, void *value, size_t size)
{
    (void)path, (void)name, (void)value, (void)size;
    return refuse();
}

ssize_t lgetxattr(const char *path, const char *name, void *value, size_t size)
{
    (void)path, (void)name, (void)value, (void)size;
    return refuse();
}

ssize_t fgetxattr(int fd, const char *name, void *value, size_t size)
{
    (void)fd, (void)name, (void)value, (void)size;
    return refuse();
}

int setxattr(const char *path, const char *name, const void *value, size_t size, int flags)
{
    (void)path, (void)name, (void)value, (void)size, (void)flags;
    return refuse();
}

int lsetxattr(const char *path, const char *name, const void *value, size_t size, int flags)
{
    (void)path, (void)name, (void)value, (void)size, (void)flags;
    return refuse();
}

int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags)
{
    (void)fd, (void)name, (void)value, (void)size, (void)flags;
    return refuse();
}
