// Files a process makes for itself alone (a temporary trace database with what the engine keeps
// beside it), taken with it when a signal ends it: the signal's own end, or the error log's fault
// handler, removes them first, and the process then ends as the signal would have ended it.
// SIGKILL can't be met.
#ifndef VORN_TEMPFILES_HPP
#define VORN_TEMPFILES_HPP

#include <string>

#include <signal.h>

namespace vorn {

// The directory for temporary files: TMPDIR when it is set and not empty, else /tmp.
std::string temporary_directory();

// From now until forget_at_signal(path), a signal that ends the process removes the file at path
// and the files beside it named after it (path.*, and the hidden .name.* of the engine), as long
// as path is still the file it is now (the same device and inode: a name another program took
// since is left alone). The ending signals get a handler of their own where the program left the
// default; ignored ones and the program's own handlers are kept. False when path can't be looked
// at or the process keeps too many already (nothing is then removed at a signal).
bool remove_at_signal(const std::string &path);
void forget_at_signal(const std::string &path);

// Removes what remove_at_signal keeps now; async-signal-safe, for a handler that ends the process.
void remove_temporaries() noexcept;

// The ending signals blocked in the calling thread while it lives: a file made and kept in its
// time is removed at a signal, or never made.
class EndingSignalsHeld {
public:
    EndingSignalsHeld();
    ~EndingSignalsHeld();
    EndingSignalsHeld(const EndingSignalsHeld &) = delete;
    EndingSignalsHeld &operator=(const EndingSignalsHeld &) = delete;

private:
    sigset_t was_;
};

} // namespace vorn

#endif
