// Files replaced whole: written unnamed (O_TMPFILE) beside the target, synced, linked under a
// temporary name and renamed over the target; and where a writer's output for a name goes.
#include "wholefile.hpp"

#include "elog.h"
#include "pathutil_internal.hpp"
#include "tempfiles.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

namespace {

// The mode a plain creation would give: with a mask of 022, 0644. open needs it because it sets
// the mode with fchmod, which ignores the mask. The mask can only be read by setting it, hence the
// second call that puts it back.
mode_t new_file_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Six letters or digits for a temporary name. They need not be unique: commit tries again when the
// name is taken.
std::string suffix()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char r[6];
    if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
        // Without random bytes, the process id keeps processes apart and the counter makes the
        // next try differ.
        static unsigned counter;
        const unsigned long v = static_cast<unsigned long>(getpid()) * 7919u + ++counter;
        for (size_t i = 0; i < sizeof r; i++)
            r[i] = static_cast<unsigned char>(v >> (5 * i));
    }
    std::string s;
    // sizeof counts the closing NUL, so one less leaves the 62 characters.
    for (unsigned char c : r)
        s += letters[c % (sizeof letters - 1)];
    return s;
}

// The link by which /proc shows an open descriptor; name_it links an unnamed file through it.
std::string proc_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

} // namespace

// "a/b" gives "a", "/b" gives "/" and "b" gives ".", so the result can always be opened as a
// directory name.
std::string directory_of(const std::string &path)
{
    const size_t k = path.rfind('/');
    if (k == std::string::npos)
        return ".";
    return k == 0 ? "/" : path.substr(0, k);
}

// Empty for a path that ends in a slash; remove_at_signal refuses such a path.
std::string base_of(const std::string &path)
{
    const size_t k = path.rfind('/');
    return k == std::string::npos ? path : path.substr(k + 1);
}

// Makes a new or changed name in the directory last through a crash. EINVAL means the file system
// can't sync a directory, which counts as done.
bool sync_directory(const std::string &dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0 || errno == EINVAL;
    close(fd);
    return ok;
}

// Goes on after a partial write until all n bytes are down, leaving the descriptor's own position
// alone. On failure, part of the data may already be written.
bool write_all_at(int fd, const void *p, size_t n, off_t offset)
{
    const char *c = static_cast<const char *>(p);
    while (n > 0) {
        const ssize_t put = pwrite(fd, c, n, offset);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // A write of nothing sets no errno, so one is supplied for the caller to report.
            if (put == 0)
                errno = ENOSPC;
            return false;
        }
        c += put;
        n -= static_cast<size_t>(put);
        offset += put;
    }
    return true;
}

// Appends all or, where it can, nothing; end is the file's size before the call. With end 100 and
// 20 bytes written when an error comes, a size of 120 is cut back to 100, while any other size
// means that someone else wrote too, and the file is left as it is.
bool append_whole(int fd, const void *p, size_t n, off_t end)
{
    const char *c = static_cast<const char *>(p);
    size_t done = 0;
    while (done < n) {
        const ssize_t k = write(fd, c + done, n - done);
        if (k > 0) {
            done += static_cast<size_t>(k);
            continue;
        }
        if (k < 0 && errno == EINTR)
            continue;
        // Kept here because fstat and ftruncate may overwrite errno.
        const int err = k == 0 ? ENOSPC : errno;
        // Unless someone else appended after the part meanwhile.
        struct stat st;
        if (done > 0 && fstat(fd, &st) == 0 && st.st_size == end + static_cast<off_t>(done))
            while (ftruncate(fd, end) != 0 && errno == EINTR) {
            }
        errno = err;
        return false;
    }
    return true;
}

// False also when the file ends before n bytes; errno is then not set by the read.
bool read_all_at(int fd, void *p, size_t n, off_t offset)
{
    auto *c = static_cast<char *>(p);
    while (n > 0) {
        const ssize_t got = pread(fd, c, n, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        c += got;
        n -= static_cast<size_t>(got);
        offset += got;
    }
    return true;
}

namespace {

// The common way out of open_plain on failure: closes what was opened, and sets errno last because
// close may change it. A null why takes the system's text; an empty one tells that no file has
// that name.
int refuse_plain(PlainFile &out, int err, const char *why)
{
    if (out.fd >= 0)
        close(out.fd);
    out.fd = -1;
    out.made = false;
    out.why = why != nullptr ? why : std::strerror(err);
    errno = err;
    return -1;
}

} // namespace

// Opens a regular file and nothing else, giving its descriptor or -1 with errno and out.why. The
// checks are made on the open descriptor rather than the name, so they hold for the very file
// returned, even if the name is moved meanwhile.
int open_plain(const std::string &path, int flags, mode_t mode, PlainFile &out, unsigned checks,
               const struct stat *expect)
{
    out = PlainFile{};
    // A symbolic link as the last component is refused, and opening a FIFO does not wait for its
    // other end.
    flags |= O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = -1;
    if (flags & O_CREAT) {
        // Made new where nothing stands; an O_CREAT without O_EXCL then opens what does.
        fd = ::open(path.c_str(), flags | O_EXCL, mode);
        // O_EXCL is what makes this certain: success means that this call created the file.
        out.made = fd >= 0;
        if (fd < 0 && errno == EEXIST && !(flags & O_EXCL))
            fd = ::open(path.c_str(), flags & ~O_CREAT);
    } else {
        fd = ::open(path.c_str(), flags);
    }
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT)
            return refuse_plain(out, e, "");
        // A FIFO or device opened for writing without a reader, or a directory opened for writing.
        if (e == ELOOP)
            return refuse_plain(out, e, "is a symbolic link");
        if (e == EISDIR || e == ENXIO)
            return refuse_plain(out, EISDIR, "is not a plain file");
        return refuse_plain(out, e, nullptr);
    }
    out.fd = fd;
    if (fstat(fd, &out.st) != 0)
        return refuse_plain(out, errno, nullptr);
    if (!S_ISREG(out.st.st_mode))
        return refuse_plain(out, EISDIR, "is not a plain file");
    // Device and inode together identify a file, so a different one put under the same name since
    // the caller looked is found out.
    if (expect != nullptr && (out.st.st_dev != expect->st_dev || out.st.st_ino != expect->st_ino))
        return refuse_plain(out, ESTALE, "is not the same file any more");
    // Removed while it was opened: there is none by that name.
    if ((checks & plain_one_name) && out.st.st_nlink == 0)
        return refuse_plain(out, ENOENT, "");
    if ((checks & plain_one_name) && out.st.st_nlink != 1)
        return refuse_plain(out, EMLINK, "has another name (a hard link)");
    return fd;
}

namespace {

// The descriptor that /dev/stdout, /dev/stderr, /dev/fd/N or /proc/self/fd/N names; -1 for any
// other name.
int descriptor_named(const std::string &path)
{
    if (path == "/dev/stdout")
        return 1;
    if (path == "/dev/stderr")
        return 2;
    for (const char *prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const size_t n = std::strlen(prefix);
        // At most nine digits are taken, so the number can't overflow an int.
        if (path.compare(0, n, prefix) != 0 || path.size() == n || path.size() > n + 9)
            continue;
        int fd = 0;
        for (size_t i = n; i < path.size(); i++) {
            // Anything but digits, as in "/dev/fd/3/x", names no descriptor.
            if (path[i] < '0' || path[i] > '9')
                return -1;
            fd = fd * 10 + (path[i] - '0');
        }
        return fd;
    }
    return -1;
}

} // namespace

int output_target(const std::string &path, bool in_place, OutputTarget &t)
{
    t = OutputTarget{};
    // explained marks a reason worded here rather than by the system; WholeFile::open logs only
    // those.
    auto fail = [&](int e, std::string why) {
        t.explained = !why.empty();
        t.why = why.empty() ? std::strerror(e) : std::move(why);
        errno = e;
        return -1;
    };
    auto not_plain = [&] { return fail(EINVAL, path + " is not a regular file"); };
    auto link_to_file = [&] {
        return fail(ELOOP, path + " is a symbolic link to a regular file, which is never replaced through a link");
    };

    // The caller's own descriptor, as a shell's redirection to these names would take it.
    if (const int n = descriptor_named(path); n >= 0) {
        const int fl = fcntl(n, F_GETFL);
        if (fl < 0 || (fl & O_ACCMODE) == O_RDONLY)
            return fail(EBADF, path + " names descriptor " + std::to_string(n) + ", which is not open for writing");
        if (!in_place)
            return not_plain();
        // A duplicate, so that closing the output leaves the caller's own descriptor open.
        t.fd = fcntl(n, F_DUPFD_CLOEXEC, 0);
        return t.fd >= 0 ? 0 : fail(errno, "");
    }

    struct stat st;
    // lstat sees a link itself, not its target. A name that does not exist is no failure: the file
    // will be new.
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : fail(errno, "");
    if (S_ISREG(st.st_mode)) {
        t.exists = true;
        t.st = st;
        return 0;
    }
    if (S_ISDIR(st.st_mode))
        return fail(EISDIR, "");
    // O_NOCTTY keeps a terminal opened for output from becoming the controlling one.
    int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    if (S_ISLNK(st.st_mode)) {
        struct stat to;
        if (stat(path.c_str(), &to) != 0)
            return fail(ELOOP, path + " is a symbolic link that leads nowhere; no file is made through a link");
        if (S_ISREG(to.st_mode))
            return link_to_file();
        if (S_ISDIR(to.st_mode))
            return fail(EISDIR, "");
    } else {
        // Refuses a link put in place since the lstat. The flag also records, for the check after
        // the open, that the name was not a link.
        flags |= O_NOFOLLOW;
    }
    if (!in_place)
        return not_plain();
    // For a FIFO this waits until someone opens it for reading.
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0)
        return fail(errno, "");
    struct stat now {};
    // The type is asked again of what was really opened, since the name may have changed since the
    // lstat.
    if (fstat(fd, &now) != 0) {
        const int e = errno;
        close(fd);
        return fail(e, "");
    }
    if (S_ISREG(now.st_mode)) {
        // A file took the name meanwhile: one of its own is the caller's to replace, one reached
        // through a link is not written.
        close(fd);
        if ((flags & O_NOFOLLOW) == 0)
            return link_to_file();
        t.exists = true;
        t.st = now;
        return 0;
    }
    t.fd = fd;
    return 0;
}

WholeFile::WholeFile(std::string path, unsigned flags) : path_(std::move(path)), flags_(flags) {}

// Output that was never committed is discarded and the target stays as it was; an unnamed file
// vanishes with its last descriptor.
WholeFile::~WholeFile() { drop(); }

// Closes the stream and removes the temporary file, if any. errno is kept throughout, so a caller
// can clean up and still report the first error.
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
        // Removed before it is forgotten: the other way round, a signal in between would leave the
        // file behind.
        unlink(temp_.c_str());
        forget_temp();
        errno = e;
    }
}

// Only ends the bookkeeping, for a temporary name that is gone from the disc; it removes no file
// itself.
void WholeFile::forget_temp()
{
    if (kept_)
        forget_at_signal(temp_);
    kept_ = false;
    temp_.clear();
}

// Gives the stream to write to, or null with errno and why_. Nothing shows under the target's name
// until commit, except for output written in place. A second call discards what an earlier one
// began.
FILE *WholeFile::open()
{
    drop();
    in_place_ = unnamed_ = false;
    why_.clear();
    auto refuse = [this](int e) -> FILE * {
        if (why_.empty())
            why_ = std::strerror(e);
        errno = e;
        return nullptr;
    };
    if (path_.empty())
        return refuse(ENOENT);
    std::string base;
    dirbase(path_, dir_, base);
    struct stat st;
    if ((flags_ & new_file) != 0) {
        // Whatever stands at the name, a link too, keeps it.
        if (lstat(path_.c_str(), &st) == 0)
            return refuse(EEXIST);
        if (errno != ENOENT)
            return refuse(errno);
    }
    OutputTarget t;
    if (output_target(path_, (flags_ & plain_file) == 0, t) != 0) {
        const int e = errno;
        why_ = t.why;
        if (t.explained)
            elog_log(0, "%s\n", why_.c_str());
        return refuse(e);
    }
    // A device or pipe can't be replaced by a rename, so it is written directly and commit neither
    // syncs nor renames it.
    if (t.fd >= 0) {
        fp_ = fdopen(t.fd, "w");
        if (fp_ == nullptr) {
            const int e = errno;
            close(t.fd);
            return refuse(e);
        }
        in_place_ = true;
        return fp_;
    }
    const bool exists = t.exists;
    st = t.st;
    // A rename needs write permission on the directory only; this check keeps a file the user may
    // not write from being replaced.
    if (exists && faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0)
        return refuse(errno);
    const mode_t mode = exists ? (st.st_mode & 07777) : new_file_mode();

    // In the target's own directory, because links and renames work only within one file system.
    // Private to the user until fchmod below; where O_TMPFILE is not supported, the named way
    // follows.
    int fd = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    unnamed_ = fd >= 0;
    // Naming it later goes through /proc; without that, a temporary name from the start.
    if (unnamed_ && access(proc_name(fd).c_str(), F_OK) != 0) {
        close(fd);
        unnamed_ = false;
    }
    if (!unnamed_) {
        std::string templ = dir_ + "/." + base + ".XXXXXX";
        // Named from the start: a signal that ends the process takes it (held until it is kept).
        const EndingSignalsHeld held;
        fd = mkostemp(templ.data(), O_CLOEXEC);
        if (fd < 0)
            return refuse(errno);
        temp_ = templ;
        // False when it could not be registered, for instance with the table full; the output
        // still works, but a signal won't remove it.
        kept_ = remove_at_signal(temp_);
    }
    // Sets the exact mode of the file to be replaced or, for a new one, that of new_file_mode.
    fchmod(fd, mode);
    fp_ = fdopen(fd, "w+");
    if (fp_ == nullptr) {
        const int e = errno;
        close(fd);
        drop();
        return refuse(e);
    }
    return fp_;
}

// Gives the unnamed file behind fd the name; false with errno (EEXIST when it is taken).
bool WholeFile::name_it(int fd, const std::string &name)
{
    // AT_SYMLINK_FOLLOW makes the link lead to the file rather than to the entry in /proc. linkat
    // never replaces an existing name.
    return linkat(AT_FDCWD, proc_name(fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Puts the finished output in place, in an order that matters: data synced, stream closed, name
// given, directory synced. A failure up to the naming leaves the target untouched; one in the last
// step returns write_error though the new file already has its name.
WholeFile::Result WholeFile::commit()
{
    if (fp_ == nullptr) {
        errno = EBADF;
        return Result::write_error;
    }
    // Without this sync a crash after the rename could leave the name on a file whose data never
    // reached the disc. Output in place is only flushed, since pipes and terminals can't be
    // synced.
    bool written = std::fflush(fp_) == 0 && !std::ferror(fp_) && (in_place_ || fsync(fileno(fp_)) == 0);
    // The unnamed file is named through a second descriptor once the stream is closed, so that
    // a failing close never leaves it under a name.
    const int keep = written && unnamed_ ? fcntl(fileno(fp_), F_DUPFD_CLOEXEC, 0) : -1;
    written = written && (!unnamed_ || keep >= 0);
    int e = errno;
    FILE *fp = fp_;
    // Cleared first, because a stream is gone after fclose even when that fails, and drop must not
    // close it again.
    fp_ = nullptr;
    const bool closed = std::fclose(fp) == 0;
    if (!written || !closed) {
        // An earlier write error is reported rather than whatever fclose left in errno.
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
        // The link gave the file a second name; the temporary one goes.
        if (placed && !unnamed_)
            unlink(temp_.c_str());
        if (placed)
            forget_temp();
    } else {
        std::string base, unused;
        dirbase(path_, unused, base);
        // An unnamed file can't be renamed, so it is first linked under a hidden name beside the
        // target. Only a taken name is worth another try. A file that was named from the start
        // skips this loop.
        for (int tries = 0; unnamed_ && temp_.empty() && tries < 100; tries++) {
            std::string name = dir_ + "/." + base + "." + suffix();
            if (name_it(keep, name))
                temp_ = std::move(name);
            else if (errno != EEXIST)
                break;
        }
        // The rename swaps old for new in one step: a reader finds either whole file, never a
        // part.
        placed = !temp_.empty() && rename(temp_.c_str(), path_.c_str()) == 0;
        if (placed)
            forget_temp();
    }
    e = errno;
    if (keep >= 0)
        close(keep);
    if (!placed) {
        // Removes the temporary name if the file had got one, so a failed rename leaves nothing
        // behind.
        drop();
        errno = e;
        return Result::write_error;
    }
    // The new name reaches the disc with the directory.
    if (!sync_directory(dir_))
        return Result::write_error;
    return Result::ok;
}

} // namespace vorn
