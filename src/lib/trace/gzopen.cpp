// Compressed waveform input.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "elog.h"
#include "tr.h"

namespace {

bool compressed_name(const char *path)
{
    size_t n = std::strlen(path);
    return (n >= 2 && std::strcmp(path + n - 2, ".Z") == 0) ||
           (n >= 3 && std::strcmp(path + n - 3, ".gz") == 0);
}

} // namespace

extern "C" {

// One decompression routine serves the whole suite.
FILE *gz_open(const char *path, const char *mode) { return zopen(path, mode); }

FILE *gz_cat(const char *path, const char *mode)
{
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (!compressed_name(path))
        return std::fopen(path, mode);
    if (std::strpbrk(mode, "wa+") != nullptr) {
        errno = EINVAL;
        elog_log(0, "gz_cat: can't open compressed file %s for '%s'\n", path, mode);
        return nullptr;
    }
    // zcat runs in a grandchild that init reaps, so the stream is closed with fclose and no
    // zombie is left behind; the name goes after "--" so that it is never taken as an option.
    int pfd[2];
    if (pipe2(pfd, O_CLOEXEC) != 0) {
        elog_log(1, "gz_cat: can't run zcat for %s\n", path);
        return nullptr;
    }
    char arg0[] = "zcat", dashes[] = "--";
    char *argv[] = {arg0, dashes, const_cast<char *>(path), nullptr};
    pid_t child = fork();
    if (child == 0) {
        pid_t grandchild = fork();
        if (grandchild == 0) {
            close(pfd[0]);
            if (dup2(pfd[1], STDOUT_FILENO) >= 0)
                execvp("zcat", argv);
            _exit(127);
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    close(pfd[1]);
    if (child < 0) {
        close(pfd[0]);
        elog_log(1, "gz_cat: can't run zcat for %s\n", path);
        return nullptr;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    FILE *fp = fdopen(pfd[0], "r");
    if (fp == nullptr) {
        elog_log(1, "gz_cat: can't run zcat for %s\n", path);
        close(pfd[0]);
    }
    return fp;
}

} // extern "C"
