/* Whether a descriptor is open at the file a preload shim watches (stop_at_lock.c,
 * stop_at_write.c): the file named by an environment variable, both resolved as the kernel
 * names them. */
#ifndef VORN_NAMED_FILE_SHIM_H
#define VORN_NAMED_FILE_SHIM_H

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* 1 when the file open at fd is the one the environment variable env names. */
static int opens_named_file(int fd, const char *env)
{
    const char *file = getenv(env);
    char link[64], path[PATH_MAX], want[PATH_MAX];
    if (file == NULL || realpath(file, want) == NULL)
        return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return 0;
    path[n] = '\0';
    return strcmp(path, want) == 0;
}

#endif
