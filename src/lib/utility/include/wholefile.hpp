// Files replaced whole. The new contents go to a file in the target's directory that has no
// name yet (or a temporary one where the file system cannot do that, which a signal that ends
// the process takes with it: tempfiles.hpp), and take the target's name by rename only once
// they are complete and on disc: a failure, a kill or a file-size limit leaves the old file, or
// none, and never a part of the new one. A name that leads,
// through links or not, to a terminal, a pipe or a device is written in place; a symbolic link
// that leads to a regular file, or to nothing, is refused, never followed.
#ifndef VORN_WHOLEFILE_HPP
#define VORN_WHOLEFILE_HPP

#include <cstdio>
#include <string>

#include <sys/stat.h>

namespace vorn {

// Where the output for a name goes, for every writer of the suite.
struct OutputTarget {
    // >= 0: the descriptor to write to in place (open for writing, close-on-exec; the caller
    // closes it). That is what the name leads to when it is not a regular file (a terminal, a
    // pipe, a character device, through any links), and the caller's own descriptor N for the
    // names /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N (a copy of it: the writes go
    // where that descriptor writes, at its offset, nothing truncated).
    int fd = -1;
    // fd < 0: a regular file of its own stands at the name (st says what), else nothing does.
    // The caller makes or replaces it without following a link (O_NOFOLLOW, O_EXCL or a rename).
    bool exists = false;
    struct stat st {};
    // After a refusal: why; explained (naming the file) when that says more than the system's
    // reason for errno (a link, a descriptor, something not a regular file), else that reason.
    std::string why;
    bool explained = false;
};

// Looks at the name and, for output in place, opens it. 0, or -1 with errno and t.why: ELOOP for
// a symbolic link that leads to a regular file or to nothing (so that no file is replaced, cut or
// made through a planted link), EISDIR for a directory, EINVAL for something written in place
// when in_place is false (nothing is opened then), or why the name could not be looked at or
// opened. A pipe without a reader blocks the open until one comes, as for any Unix writer.
int output_target(const std::string &path, bool in_place, OutputTarget &t);

// The directory of a path: "." when it has none.
std::string directory_of(const std::string &path);
// The last part of a path: the path itself when it has no directory.
std::string base_of(const std::string &path);

// Syncs a directory, so that a name made or changed in it just before survives a crash. False
// when it cannot be opened or synced (a file system that cannot sync directories counts as
// synced).
bool sync_directory(const std::string &dir);

// Writes n bytes at offset, going on after interruptions and short writes: true when all are
// written, else false with errno (ENOSPC for a write that took nothing).
bool write_all_at(int fd, const void *p, size_t n, off_t offset);

// Appends n bytes (a row) to the file open for appending at fd, whose end was at end: one
// write(2) where it can, so that a reader or a kill sees the row whole, going on after
// interruptions and short writes. True when all went in, else false with errno (ENOSPC for a
// write that took nothing), the part written cut off again as long as it still ends the file.
bool append_whole(int fd, const void *p, size_t n, off_t end);

// Reads n bytes at offset, going on after interruptions and short reads: true when all are
// read, else false (with errno after a failed read; errno as it was when the file ends first).
bool read_all_at(int fd, void *p, size_t n, off_t offset);

// One plain file by one name, never through a link: the journal beside a table, the count of
// its row moves, a loader's records and its outputs. flags are open(2)'s, with O_NOFOLLOW,
// O_NONBLOCK (no wait at a FIFO) and O_CLOEXEC added; O_CREAT makes the file with mode when there
// is none (made tells it was made now; O_EXCL: only then). What is found must be a regular file;
// with plain_one_name, one with no other name (a hard link); with expect, the very file it
// describes (device and inode). The descriptor, or -1 with errno and why: ENOENT (why empty) when
// there is none (with plain_one_name, also when it was removed as it was opened), ELOOP "is a
// symbolic link", EISDIR "is not a plain file", EMLINK "has another name (a hard link)", ESTALE
// "is not the same file any more", else the system's reason.
struct PlainFile {
    int fd = -1;
    struct stat st {};
    bool made = false;
    std::string why;
};
constexpr unsigned plain_one_name = 1;
int open_plain(const std::string &path, int flags, mode_t mode, PlainFile &out, unsigned checks = 0,
               const struct stat *expect = nullptr);

class WholeFile {
public:
    enum class Result { ok, write_error, close_error };

    // new_file: the name must not exist, neither when opened nor when the file takes it
    // (EEXIST); the file is linked in and never replaces anything. plain_file: a device or a
    // pipe at the name is refused (EINVAL) instead of written in place.
    static constexpr unsigned new_file = 1, plain_file = 2;

    explicit WholeFile(std::string path, unsigned flags = 0);
    // Without a successful commit the new contents are dropped and the old file stays.
    ~WholeFile();
    WholeFile(const WholeFile &) = delete;
    WholeFile &operator=(const WholeFile &) = delete;

    // The stream to write the new contents to, or null with errno set and why() telling it:
    // output_target's refusals (an explained one also logged, so that it comes with the
    // caller's own message and system error), EACCES for a file the caller may not write (it is
    // not replaced through its directory either), or why the file could not be made.
    FILE *open();

    // Why the last open failed: output_target's explanation or the system's reason.
    const std::string &why() const { return why_; }
    // The stream of the last successful open until commit, else null.
    FILE *stream() const { return fp_; }
    // The stream writes in place (a terminal, a pipe, a device): a failure can leave part.
    bool in_place() const { return in_place_; }

    // Flushes and syncs the new contents and puts them under the name. On failure the old
    // file (or none) stays and errno tells why; close_error when only the close failed;
    // write_error too when the new file is under the name but its directory could not be
    // synced (a power loss may still bring the old file back).
    Result commit();

private:
    static bool name_it(int fd, const std::string &name);
    void drop();
    void forget_temp(); // the temporary name is gone, or the file's own now

    std::string path_;
    unsigned flags_;
    std::string dir_;
    std::string temp_; // the temporary name while one exists
    bool kept_ = false; // temp_ is taken with the process by a signal that ends it
    std::string why_;
    FILE *fp_ = nullptr;
    bool in_place_ = false;
    bool unnamed_ = false;
};

} // namespace vorn

#endif
