// Who holds a table file's lock: the process /proc names for it, with its command and whether it
// is stopped, for the words of a wait.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db_internal.hpp"

namespace vorn::db {

namespace {

// A lock line of /proc/locks or of a descriptor's fdinfo ("1: OFDLCK ADVISORY WRITE 123
// 08:02:4567 1 1") on the file st describes over byte: the pid it names (-1 when it names
// none), or 0 when it is of another file or range.
pid_t lock_line_pid(const char *line, const struct stat &st, off_t byte)
{
    char kind[16], mode[16], access[16], start[32], end[32];
    long pid = 0;
    unsigned maj = 0, min = 0;
    unsigned long long ino = 0;
    const char *p = std::strchr(line, ':');
    if (p == nullptr || std::sscanf(p + 1, "%15s %15s %15s %ld %x:%x:%llu %31s %31s", kind, mode, access, &pid, &maj,
                                    &min, &ino, start, end) != 9)
        return 0;
    if (ino != static_cast<unsigned long long>(st.st_ino) || maj != major(st.st_dev) || min != minor(st.st_dev))
        return 0;
    const bool whole = std::strcmp(kind, "FLOCK") == 0;
    const long long from = std::atoll(start);
    if (!whole && (byte < from || (std::strcmp(end, "EOF") != 0 && byte > std::atoll(end))))
        return 0;
    return pid > 0 ? static_cast<pid_t>(pid) : -1;
}

// The process that holds a lock of the file st describes over byte, or 0 when it can't be
// told: /proc/locks names the holders of most locks; an open-file-description lock is found in
// the fdinfo of a descriptor of its holder.
pid_t lock_holder(const struct stat &st, off_t byte)
{
    char line[512];
    if (FILE *fp = std::fopen("/proc/locks", "re")) {
        pid_t found = 0;
        while (found <= 0 && std::fgets(line, sizeof line, fp) != nullptr) {
            const pid_t pid = lock_line_pid(line, st, byte);
            if (pid > 0 && pid != getpid())
                found = pid;
        }
        std::fclose(fp);
        if (found > 0)
            return found;
    }
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return 0;
    pid_t found = 0;
    while (found == 0) {
        const dirent *e = readdir(proc);
        if (e == nullptr)
            break;
        const long pid = std::atol(e->d_name);
        if (pid <= 0 || pid == getpid())
            continue;
        const std::string dir = "/proc/" + std::string(e->d_name) + "/fdinfo";
        DIR *fds = opendir(dir.c_str());
        if (fds == nullptr)
            continue;
        while (found == 0) {
            const dirent *f = readdir(fds);
            if (f == nullptr)
                break;
            if (f->d_name[0] == '.')
                continue;
            FILE *fp = std::fopen((dir + "/" + f->d_name).c_str(), "re");
            if (fp == nullptr)
                continue;
            while (std::fgets(line, sizeof line, fp) != nullptr)
                if (std::strncmp(line, "lock:", 5) == 0 && lock_line_pid(line + 5, st, byte) != 0)
                    found = static_cast<pid_t>(pid);
            std::fclose(fp);
        }
        closedir(fds);
    }
    closedir(proc);
    return found;
}

} // namespace

std::string holder_words(int fd, off_t byte)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return "";
    const pid_t pid = lock_holder(st, byte);
    if (pid <= 0)
        return "";
    std::string words = " (process " + std::to_string(pid);
    char name[64] = "";
    if (FILE *fp = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re")) {
        if (std::fgets(name, sizeof name, fp) != nullptr)
            name[std::strcspn(name, "\n")] = '\0';
        std::fclose(fp);
    }
    if (name[0] != '\0')
        words += std::string(", ") + name;
    char stat_line[512] = "";
    if (FILE *fp = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re")) {
        if (std::fgets(stat_line, sizeof stat_line, fp) == nullptr)
            stat_line[0] = '\0';
        std::fclose(fp);
    }
    // The state follows the command's closing parenthesis.
    const char *paren = std::strrchr(stat_line, ')');
    if (paren != nullptr && (paren[1] == ' ' && (paren[2] == 'T' || paren[2] == 't')))
        words += ", stopped";
    return words + ")";
}

} // namespace vorn::db
