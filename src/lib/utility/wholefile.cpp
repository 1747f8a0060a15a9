// Files replaced whole: written unnamed (O_TMPFILE) beside the target, synced, linked under a
// temporary name and renamed over the target.
#include "wholefile.hpp"

#include "pathutil_internal.hpp"

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

namespace {

mode_t new_file_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::string suffix()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char r[6];
    if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
        static unsigned counter;
        const unsigned long v = static_cast<unsigned long>(getpid()) * 7919u + ++counter;
        for (size_t i = 0; i < sizeof r; i++)
            r[i] = static_cast<unsigned char>(v >> (5 * i));
    }
    std::string s;
    for (unsigned char c : r)
        s += letters[c % (sizeof letters - 1)];
    return s;
}

std::string proc_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

} // namespace

bool sync_directory(const std::string &dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0 || errno == EINVAL;
    close(fd);
    return ok;
}

WholeFile::WholeFile(std::string path, unsigned flags) : path_(std::move(path)), flags_(flags) {}

WholeFile::~WholeFile() { drop(); }

void WholeFile::drop()
{
    if (fp_ != nullptr) {
        const int e = errno;
        std::fclose(fp_);
        fp_ = nullptr;
        errno = e;
    }
    if (!temp_.empty()) {
        const int e = errno;
        unlink(temp_.c_str());
        temp_.clear();
        errno = e;
    }
}

FILE *WholeFile::open()
{
    drop();
    in_place_ = unnamed_ = false;
    if (path_.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    std::string base;
    dirbase(path_, dir_, base);
    struct stat st;
    bool exists = lstat(path_.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        return nullptr;
    if (exists && (flags_ & new_file) != 0) {
        errno = EEXIST;
        return nullptr;
    }
    if (exists && S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return nullptr;
    }
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    if (exists && !S_ISREG(st.st_mode) && (flags_ & plain_file) != 0) {
        errno = EINVAL;
        return nullptr;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // There is no file to replace: write into the device or pipe itself.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        struct stat now;
        if (fstat(fd, &now) != 0) {
            const int e = errno;
            close(fd);
            errno = e;
            return nullptr;
        }
        if (!S_ISREG(now.st_mode)) {
            fp_ = fdopen(fd, "w");
            if (fp_ == nullptr) {
                close(fd);
                return nullptr;
            }
            in_place_ = true;
            return fp_;
        }
        // A plain file took the name meanwhile; it is replaced like any other.
        close(fd);
        st = now;
    }
    if (exists && faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0)
        return nullptr;
    const mode_t mode = exists ? (st.st_mode & 07777) : new_file_mode();

    int fd = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    unnamed_ = fd >= 0;
    // Naming it later goes through /proc; without that, a temporary name from the start.
    if (unnamed_ && access(proc_name(fd).c_str(), F_OK) != 0) {
        close(fd);
        unnamed_ = false;
    }
    if (!unnamed_) {
        std::string templ = dir_ + "/." + base + ".XXXXXX";
        fd = mkostemp(templ.data(), O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        temp_ = templ;
    }
    fchmod(fd, mode);
    fp_ = fdopen(fd, "w+");
    if (fp_ == nullptr) {
        const int e = errno;
        close(fd);
        drop();
        errno = e;
    }
    return fp_;
}

// Gives the unnamed file behind fd the name; false with errno (EEXIST when it is taken).
bool WholeFile::name_it(int fd, const std::string &name)
{
    return linkat(AT_FDCWD, proc_name(fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

WholeFile::Result WholeFile::commit()
{
    if (fp_ == nullptr) {
        errno = EBADF;
        return Result::write_error;
    }
    bool written = std::fflush(fp_) == 0 && !std::ferror(fp_) && (in_place_ || fsync(fileno(fp_)) == 0);
    // The unnamed file is named through a second descriptor once the stream is closed, so that
    // a failing close never leaves it under a name.
    const int keep = written && unnamed_ ? fcntl(fileno(fp_), F_DUPFD_CLOEXEC, 0) : -1;
    written = written && (!unnamed_ || keep >= 0);
    int e = errno;
    FILE *fp = fp_;
    fp_ = nullptr;
    const bool closed = std::fclose(fp) == 0;
    if (!written || !closed) {
        if (!written)
            errno = e;
        e = errno;
        if (keep >= 0)
            close(keep);
        drop();
        errno = e;
        return written ? Result::close_error : Result::write_error;
    }
    if (in_place_)
        return Result::ok;

    bool placed = false;
    if ((flags_ & new_file) != 0) {
        // Linked in, never renamed: a file that took the name meanwhile stays.
        placed = unnamed_ ? name_it(keep, path_) : link(temp_.c_str(), path_.c_str()) == 0;
        if (placed && !unnamed_)
            unlink(temp_.c_str());
        if (placed)
            temp_.clear();
    } else {
        std::string base, unused;
        dirbase(path_, unused, base);
        for (int tries = 0; unnamed_ && temp_.empty() && tries < 100; tries++) {
            std::string name = dir_ + "/." + base + "." + suffix();
            if (name_it(keep, name))
                temp_ = std::move(name);
            else if (errno != EEXIST)
                break;
        }
        placed = !temp_.empty() && rename(temp_.c_str(), path_.c_str()) == 0;
        if (placed)
            temp_.clear();
    }
    e = errno;
    if (keep >= 0)
        close(keep);
    if (!placed) {
        drop();
        errno = e;
        return Result::write_error;
    }
    // The new name reaches the disc with the directory.
    sync_directory(dir_);
    return Result::ok;
}

} // namespace vorn
