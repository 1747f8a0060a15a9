// Files replaced whole. The new contents go to a file in the target's directory that has no
// name yet (or a temporary one where the file system cannot do that), and take the target's
// name by rename only once they are complete and on disc: a failure, a kill or a file-size
// limit leaves the old file, or none, and never a part of the new one. A symbolic link at the
// name is refused, never followed; a device or a pipe there is written in place.
#ifndef VORN_WHOLEFILE_HPP
#define VORN_WHOLEFILE_HPP

#include <cstdio>
#include <string>

namespace vorn {

// Syncs a directory, so that a name made or changed in it just before survives a crash. False
// when it cannot be opened or synced (a file system that cannot sync directories counts as
// synced).
bool sync_directory(const std::string &dir);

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

    // The stream to write the new contents to, or null with errno set: ELOOP for a symbolic
    // link at the name, EISDIR for a directory, EACCES for a file the caller may not write
    // (it is not replaced through its directory either), or why the file could not be made.
    FILE *open();

    // Flushes and syncs the new contents and puts them under the name. On failure the old
    // file (or none) stays and errno tells why; close_error when only the close failed.
    Result commit();

private:
    static bool name_it(int fd, const std::string &name);
    void drop();

    std::string path_;
    unsigned flags_;
    std::string dir_;
    std::string temp_; // the temporary name while one exists
    FILE *fp_ = nullptr;
    bool in_place_ = false;
    bool unnamed_ = false;
};

} // namespace vorn

#endif
