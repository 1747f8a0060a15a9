// A waveform file that no reader sees until it is whole: it is written under a temporary name
// beside its final one, synced, and then linked to the final name, which never replaces a file.
// The temporary name stays until the row that names the file is in its table, so that a save
// stopped at any moment leaves either nothing, an unfinished temporary file, or the file with
// its temporary name as well. The next save of the same file removes what holds the temporary
// name, and only that name: a file under the final name is never taken away or written over,
// since a row of any database may name it. The trace library publishes it for the other writers
// of waveform files (the database link layer's).
//
// Failures come back as Stage values (errno tells for failed); the caller names the file in its
// own message. Only the clean-ups of earlier saves and a directory that cannot be synced are
// logged here.
#ifndef VORN_WFSTAGE_HPP
#define VORN_WFSTAGE_HPP

#include <sys/types.h>

#include <string>

namespace vorn::trace {

enum class Stage {
    ok,
    exists, // create: the temporary name is taken (a save running now); publish: the file exists
    busy,   // prepare: another process is writing the file now
    in_way, // prepare: something that is not an unfinished save holds the temporary name
    failed, // errno tells why
};

// The temporary name of a waveform file: ".<name>.partial" in the same directory.
std::string partial_name(const std::string &path);

class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile(); // withdraw() unless kept
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    // Clears the temporary name of path that an earlier save left behind (the name only, also
    // when it is another name of the file under the final name). ok when nothing is in the way.
    Stage prepare(const std::string &path);
    // Creates and locks the temporary file (its directory must exist) with the permissions
    // mode as the process's mask leaves them.
    Stage create(const std::string &path, mode_t mode = 0666);
    // The temporary file's descriptor, open for reading and writing.
    int fd() const { return fd_; }
    const std::string &temporary() const { return temp_; }
    // Syncs the file and gives it its final name: exists when a file of that name appeared.
    Stage publish();
    // The file's row is in its table: the directory is synced and the temporary name goes.
    void keep();
    // Takes everything back: the final name (when it is still this file's) and the temporary one.
    void withdraw();

private:
    std::string path_, temp_;
    int fd_ = -1;
    bool linked_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    void close_fd();
};

} // namespace vorn::trace

#endif
