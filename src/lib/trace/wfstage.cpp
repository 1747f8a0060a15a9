// Waveform files made whole before they get their names; see wfstage.hpp.
#include "wfstage.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "elog.h"
#include "trrows_internal.h"
#include "wholefile.hpp"

namespace vorn::trace {

namespace {

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A write lock on the whole file, held as long as this descriptor (or a copy of it) is open,
// whatever else the process opens and closes; the plain process lock on kernels without it.
bool lock(int fd)
{
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &l) == 0)
        return true;
    if (errno != EINVAL)
        return false;
    l = {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    return fcntl(fd, F_SETLK, &l) == 0;
}

} // namespace

std::string partial_name(const std::string &path)
{
    const size_t k = path.rfind('/') + 1; // 0 without a directory
    return path.substr(0, k) + "." + path.substr(k) + ".partial";
}

StagedFile::~StagedFile()
{
    if (fd_ >= 0 || linked_)
        withdraw();
}

void StagedFile::close_fd()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

Stage StagedFile::prepare(const std::string &path)
{
    const std::string temp = partial_name(path);
    struct stat ts;
    if (::lstat(temp.c_str(), &ts) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Stage::ok : Stage::failed;
    if (!S_ISREG(ts.st_mode))
        return Stage::in_way;
    // Never through a link, and never waiting on something that is not a file.
    const int fd = ::open(temp.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return Stage::ok;
        return errno == ELOOP ? Stage::in_way : Stage::failed;
    }
    struct stat fs;
    if (::fstat(fd, &fs) != 0 || !S_ISREG(fs.st_mode)) {
        ::close(fd);
        return Stage::in_way;
    }
    if (!lock(fd)) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return e == EAGAIN || e == EACCES ? Stage::busy : Stage::failed;
    }
    // Taken back by another save meanwhile: whatever holds the name now is that one's.
    if (::lstat(temp.c_str(), &ts) != 0 || !same_file(ts, fs)) {
        ::close(fd);
        return Stage::ok;
    }
    // Only the mark goes. A file under the final name stays whatever it is: a row of another
    // database, or of this table's other rows, may name it, and rows are not all to be seen
    // from here; the save then refuses to write over it.
    if (::unlink(temp.c_str()) == 0)
        elog_log(0, "Removed '%s', left by an interrupted save\n", temp.c_str());
    ::close(fd);
    return Stage::ok;
}

Stage StagedFile::create(const std::string &path, mode_t mode)
{
    path_ = path;
    temp_ = partial_name(path);
    linked_ = false;
    fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ < 0) {
        temp_.clear();
        return errno == EEXIST ? Stage::exists : Stage::failed;
    }
    struct stat st;
    if (!lock(fd_) || ::fstat(fd_, &st) != 0) {
        // Another save that found it unlocked takes it back.
        const int e = errno;
        close_fd();
        temp_.clear();
        errno = e;
        return e == EAGAIN || e == EACCES ? Stage::exists : Stage::failed;
    }
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return Stage::ok;
}

Stage StagedFile::publish()
{
    if (fd_ < 0)
        return Stage::failed;
    if (::fsync(fd_) != 0)
        return Stage::failed;
    if (::link(temp_.c_str(), path_.c_str()) == 0) {
        linked_ = true;
    } else if (errno == EEXIST) {
        return Stage::exists;
    } else if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == ENOSYS) {
        // A file system without hard links: renamed instead, still never over a file (no
        // temporary name is then left to mark an interrupted save).
        if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0)
            return errno == EEXIST ? Stage::exists : Stage::failed;
        linked_ = true;
        temp_.clear();
    } else {
        return Stage::failed;
    }
    return Stage::ok;
}

void StagedFile::keep()
{
    // The new name reaches the disc before the mark of an unfinished save goes (it is synced
    // only here, so that the file is without its row for as short a time as can be).
    if (linked_ && !sync_directory(parent_of(path_)))
        elog_log(1, "Couldn't sync the directory of '%s'\n", path_.c_str());
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
    linked_ = false;
    close_fd();
}

void StagedFile::withdraw()
{
    const int e = errno;
    auto ours = [&](const std::string &name) {
        struct stat st;
        return !name.empty() && ::lstat(name.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
    };
    if (linked_ && ours(path_))
        ::unlink(path_.c_str());
    if (ours(temp_))
        ::unlink(temp_.c_str());
    linked_ = false;
    temp_.clear();
    close_fd();
    errno = e;
}

} // namespace vorn::trace
