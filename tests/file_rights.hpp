// Root held to a file's mode bits as any user is: a test that puts a file out of a user's reach
// gives it to another user (65534) with the mode that shuts others out, then drops, in the
// process that reads it, the rights that pass over mode bits. Changing to user 65534 instead
// would leave the test's own build out of reach wherever the clone lies in a directory only root
// may enter (root's home, a mktemp -d).
#ifndef VORN_FILE_RIGHTS_HPP
#define VORN_FILE_RIGHTS_HPP

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace file_rights {

constexpr uid_t kAnotherUser = 65534;

// Only root can give a file away and drop rights: elsewhere such a test skips.
inline bool can_act_for_others() { return geteuid() == 0; }

// The file (or directory) belongs to another user and has the mode given.
inline bool give_away(const std::string &path, mode_t mode)
{
    return chown(path.c_str(), kAnotherUser, kAnotherUser) == 0 && chmod(path.c_str(), mode) == 0;
}

// From now on this process, and every program it runs, passes no mode bit by right: the files
// of another user are out of its reach as they are out of that user's colleagues'.
inline bool drop_rights_over_modes()
{
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
            return false;
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &head, data) != 0)
        return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        const unsigned bit = 1u << (cap % 32);
        __user_cap_data_struct &d = data[cap / 32];
        d.effective &= ~bit;
        d.permitted &= ~bit;
        d.inheritable &= ~bit;
    }
    return syscall(SYS_capset, &head, data) == 0;
}

} // namespace file_rights

#endif
