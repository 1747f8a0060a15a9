// The file that holds a loader run's record (see run_ledger.hpp): made whole under a temporary
// name and then named, locked for the run's life, appended to in blocks that each end with their
// checksum, removed at the run's end; and its blocks read back.
#ifndef VORN_RUN_RECORD_HPP
#define VORN_RUN_RECORD_HPP

#include <string>
#include <vector>

class RunRecord {
public:
    RunRecord() = default;
    ~RunRecord();
    RunRecord(const RunRecord &) = delete;
    RunRecord &operator=(const RunRecord &) = delete;

    // Makes this process's record beside the database at dbpath with head as its first block:
    // never through a link, never over another file; locked, synced, named, and its directory
    // synced before it returns. False with errno (no record then).
    bool make(const char *dbpath, const std::string &head);
    // Takes over the record of a run cut short at path, open for appending at fd (its flock
    // held), whose whole blocks end at end: what follows them (a block a kill cut short) is cut
    // off first, so that the blocks appended are read back. False with errno (fd stays the
    // caller's then).
    bool adopt(int fd, const std::string &path, long long end);
    // Appends a block, synced when sync is set. False with errno; a block written in part is
    // cut off again, and nothing more is appended after a failure.
    bool append(const std::string &block, bool sync);
    // Removes the record and syncs its directory (the lock goes with the descriptor). False with
    // errno: the record may then come back after a power loss.
    bool remove();
    bool open() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    long long end_ = 0;
    bool failed_ = false;
    std::string dir_, path_;
};

// The text of a record cut into its whole blocks, without their checksums; a block cut short
// (no checksum, or one that does not match) ends the list. end: where the whole blocks end.
std::vector<std::string> record_blocks(const std::string &text, size_t *end = nullptr);
// A block as the record holds it: its text, then its checksum line.
std::string framed_block(const std::string &block);

// The start of the names of the records beside the database at dbpath (".<name>-takeback-"),
// and the end of the name of one not made whole yet.
std::string record_prefix(const char *dbpath);
extern const char kUnfinishedRecord[];

#endif
